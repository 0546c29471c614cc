// jbig info: what a JBIG file holds, from the module's description and the tool's reading of
// the header, as text or as JSON, without decoding it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "Commands.h"
#include "FileSummary.h"
#include "InspectedStream.h"
#include "Json.h"

namespace jbigtool {

namespace {

// Registers the info command and runs it over the files named. The parser fills one shared
// InfoCommandLine, which the run callback reads later. Each file goes through inspectStream, then
// summarize derives the figures no header field holds, and the summary is rendered as text or as a
// JSON object. A file that fails does not stop the loop; the highest status becomes the command's
// result.
struct InfoCommandLine {
    bool json = false;
    std::vector<std::string> files;
};

FileSummary summarize(const std::string& input, const InspectedStream& stream)
{
    FileSummary summary;
    summary.file = input;
    summary.width = stream.info.width;
    summary.height = stream.info.height;
    summary.facts = stream.facts;
    summary.layers = stream.layers;
    summary.layersFromHeader = stream.layersFromHeader;
    const StreamFacts& facts = stream.facts;
    // Layer 0 comes first and is the lowest, the one whose lines L0 divides into stripes; without
    // a layer list the full height stands in.
    const std::uint32_t lowestHeight = summary.layers.empty() ? summary.height : summary.layers.front().height;
    // Rounds up, so a partly filled last stripe counts: 100 lines with L0 = 32 give (100 + 31) /
    // 32 = 4. The sum is made in 64 bits because a height near the 32-bit limit would wrap, and L0
    // = 0 must not reach the division.
    summary.stripes = facts.L0 == 0 ? 0 : (std::uint64_t(lowestHeight) + facts.L0 - 1) / facts.L0;
    const double pixels = double(summary.width) * double(summary.height);
    const double bitsPerPixel = pixels > 0 ? double(facts.fileBytes) * 8.0 / pixels : 0.0;
    // Kept as text so that both output forms show the same digits: 1000 bytes for 100 x 80 pixels
    // give "1.0000", a picture without pixels "0.0000".
    char bpp[32];
    std::snprintf(bpp, sizeof bpp, "%.4f", bitsPerPixel);
    summary.bitsPerPixel = bpp;
    summary.heightRecovered = facts.YD >= 0xFFFFu;
    return summary;
}

std::string summaryText(const FileSummary& summary)
{
    const StreamFacts& facts = summary.facts;
    const std::vector<SizePair>& layers = summary.layers;
    std::ostringstream text;
    // The one-byte header fields go through int, since a stream would print a std::uint8_t as a
    // character.
    text << "file: " << summary.file << "\n"
         << "width: " << summary.width << "\n"
         << "height: " << summary.height << "\n"
         << "planes: " << int(facts.P) << "\n"
         << "layers: " << layers.size() << "\n";
    for (std::size_t d = 0; d < layers.size(); ++d)
        text << "layer " << d << ": " << layers[d].width << "x" << layers[d].height
             << (summary.layersFromHeader ? " (from the header)" : "") << "\n";
    if (facts.DL != 0)
        text << "lowest layer stored: " << int(facts.DL) << "\n";
    text << "stripe height: " << facts.L0 << "\n"
         << "stripes: " << summary.stripes << "\n"
         << "order: " << orderNames(facts.order) << "\n"
         << "options: " << optionNames(facts.options) << "\n"
         << "adaptive template: MX " << int(facts.MX) << ", MY " << int(facts.MY) << "\n";
    if (facts.hasPaletteSegment)
        text << "palette: " << facts.paletteEntryCount << " entries (order code " << int(facts.paletteOrderCode)
             << ")\n";
    else
        text << "palette: none\n";
    text << "bytes: " << facts.fileBytes << "\n"
         << "bits per pixel: " << summary.bitsPerPixel << "\n";
    if (summary.heightRecovered)
        text << "height recovered: " << summary.height << "\n";
    return text.str();
}

// The file's description, as text or as the JSON element of the file; nothing is printed here.
Outcome describeFile(const FilterModule& module, const std::string& input, bool json, std::string& text)
{
    InspectedStream stream;
    // An Outcome that tests true is a failure; it is passed on with `text` left untouched.
    if (Outcome failed = inspectStream(module, input, stream))
        return failed;
    const FileSummary summary = summarize(input, stream);
    text = json ? summaryJson(summary) : summaryText(summary);
    return Done;
}

}   // namespace

Command addInfoCommand(CLI::App& app)
{
    // The parser writes into these fields after this function has returned, so they live on the
    // heap. Only the copy captured by command.run keeps them alive from then on: the Command must
    // outlast the parse.
    auto line = std::make_shared<InfoCommandLine>();
    CLI::App* info = app.add_subcommand("info", "Describe JBIG files without decoding them");
    info->add_flag("--json", line->json,
                   "Print one JSON array with an object per file, in the order given; a file that cannot be read "
                   "is an object with only \"file\" and \"error\"");
    info->add_option("files", line->files, "JBIG files ('-' is standard input)")->required()->type_name("FILE");

    Command command;
    command.subcommand = info;
    // Nothing is left to refuse here, as the parser itself insists on at least one file.
    command.usageProblem = [] { return std::string(); };
    command.run = [line](const FilterModule& module, Reporter& reporter) {
        int result = ExitSuccess;
        // Each file is printed as soon as it is described, so that a long list shows progress;
        // as JSON the elements of one array, one a line.
        if (line->json)
            reporter.out("[");
        for (std::size_t i = 0; i < line->files.size(); ++i) {
            const std::string& input = line->files[i];
            // Text descriptions are separated by an empty line.
            if (i > 0 && !line->json)
                reporter.out("\n");
            std::string text;
            Failure failure;
            const int status = runReported(
                reporter, input, [&] { return describeFile(module, input, line->json, text); }, &failure);
            result = std::max(result, status);
            if (line->json) {
                // The separator precedes an element, since the one before is already printed. A
                // failed file still gets its object, so two files give "[", two lines joined by a
                // comma, and "]" whatever their status.
                reporter.out((i > 0 ? ",\n" : "\n") +
                             (status == ExitSuccess ? text : failureJson(input, failure.what)));
            } else if (status == ExitSuccess) {
                reporter.out(text);
            }
        }
        if (line->json)
            reporter.out(line->files.empty() ? "]\n" : "\n]\n");
        return result;
    };
    return command;
}

}   // namespace jbigtool
