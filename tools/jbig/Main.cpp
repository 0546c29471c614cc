// jbig: converts images to and from JBIG and describes JBIG files, through the filter module
// that it loads at run time the way the imaging toolkit does.
#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "Batch.h"
#include "Commands.h"
#include "FilterHost.h"

using namespace jbigtool;

namespace {

const char* const ShortUsage = "usage: jbig encode [options] INPUT OUTPUT       image file -> JBIG\n"
                               "       jbig decode [options] INPUT OUTPUT       JBIG -> image file\n"
                               "       jbig encode|decode [options] -o DIR INPUT...\n"
                               "       jbig info [--json] INPUT...\n"
                               "Run 'jbig --help' or 'jbig COMMAND --help' for the options.\n";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "jbig: %s\n%s", message.c_str(), ShortUsage);
    return 2;
}

std::int32_t formatCodeFor(const std::string& name)
{
    if (name == "plain")
        return FormatJbigPlain;
    if (name == "reversed")
        return FormatJbigBitReversed;
    return FormatJbigFile;
}

bool ensureDirectory(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    return ::mkdir(path.c_str(), 0777) == 0;
}

}   // namespace

int main(int argc, char** argv)
{
    CLI::App app{"jbig converts netpbm and PNG images to JBIG (ITU-T T.82) files and back, and describes JBIG "
                 "files, through the JBIG filter module.",
                 "jbig"};
    app.footer("INPUT or OUTPUT '-' is standard input or output. Exit status: 0 success, 1 a file failed, "
               "2 usage error.\nThe filter module is looked for with --module, then $JBIG_FILTER_MODULE, then "
               "beside the executable and in the install tree.");
    std::string modulePath;
    app.add_option("--module", modulePath, "Filter module to load instead of the one found beside jbig");
    app.require_subcommand(1, 1);

    const std::vector<std::string> formatNames = {"file", "plain", "reversed"};

    // encode
    EncodeOptions encodeOptions;
    std::string encodeSize, encodeFormat = "file", encodeDirectory;
    unsigned encodeJobs = 0;
    std::vector<std::string> encodeFiles;
    CLI::App* encode = app.add_subcommand("encode", "Encode an image file (PBM, PGM, PPM, PAM, PNG) as JBIG");
    encode
        ->add_option("--layers", encodeOptions.layers,
                     "Resolution layers to write (the save request's layer count; 0 = one layer)")
        ->check(CLI::Range(0u, 31u));
    encode->add_option("--size", encodeSize,
                       "Stored size WxH, reduced from the input by halving (needs --layers 1 or more)");
    encode->add_option("--format", encodeFormat, "Format code: file (115, default), plain (270), reversed (271)")
        ->check(CLI::IsMember(formatNames));
    encode->add_flag("--lines-once", encodeOptions.linesOnce, "Ask the module to fetch every bitmap line once");
    encode->add_flag("--in-memory", encodeOptions.inMemory,
                     "Encode from memory (fltSaveBuffer): one layer, bare stream without palette segment");
    encode->add_flag("--bilevel", encodeOptions.bilevel, "Threshold a grey image at half its maxval to one plane");
    encode->add_option("-o,--output-dir", encodeDirectory, "Batch: write DIR/NAME.jbg for every INPUT");
    encode->add_option("-j,--jobs", encodeJobs, "Batch: files converted in parallel (default: processors)");
    encode->add_option("files", encodeFiles, "INPUT OUTPUT, or INPUT... with -o")->required();

    // decode
    DecodeOptions decodeOptions;
    std::string decodeSize, decodeFormat = "file", decodeDirectory, decodeTo;
    unsigned decodeJobs = 0;
    std::vector<std::string> decodeFiles;
    CLI::App* decode = app.add_subcommand("decode", "Decode a JBIG file to an image file (PBM, PGM, PPM, PAM, PNG)");
    decode->add_option("--size", decodeSize,
                       "Decode a lower layer: WxH as 'jbig info' lists it, or any size (the layer that fits)");
    CLI::Option* passes = decode->add_option("--passes", decodeOptions.passes,
                                             "Progressive passes to deliver (negative: every layer up to the target)");
    decode->add_option("--pass-files", decodeOptions.passPrefix, "Write every pass delivered as PREFIX-K.EXT");
    decode->add_option("--format", decodeFormat, "Format code: file (115, default), plain (270), reversed (271)")
        ->check(CLI::IsMember(formatNames));
    decode->add_flag("--in-memory", decodeOptions.inMemory, "Decode from memory (fltLoadBuffer)");
    decode->add_flag("--raw", decodeOptions.raw, "Write the pixel values, ignoring any palette");
    decode->add_option("--to", decodeTo, "Image format where OUTPUT has no extension: pbm, pgm, ppm, pnm, pam, png")
        ->check(CLI::IsMember({"pbm", "pgm", "ppm", "pnm", "pam", "png"}));
    decode->add_option("-o,--output-dir", decodeDirectory, "Batch: write DIR/NAME.EXT for every INPUT");
    decode->add_option("-j,--jobs", decodeJobs, "Batch: files converted in parallel (default: processors)");
    decode->add_option("files", decodeFiles, "INPUT OUTPUT, or INPUT... with -o")->required();

    // info
    bool json = false;
    std::vector<std::string> infoFiles;
    CLI::App* info = app.add_subcommand("info", "Describe JBIG files without decoding them");
    info->add_flag("--json", json, "One JSON object per file");
    info->add_option("files", infoFiles, "JBIG files")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }

    // Usage checks that the parser cannot express.
    std::vector<std::string>* files = nullptr;
    std::string directory;
    unsigned jobs = 0;
    if (encode->parsed()) {
        files = &encodeFiles;
        directory = encodeDirectory;
        jobs = encodeJobs;
        encodeOptions.formatCode = formatCodeFor(encodeFormat);
        if (!encodeSize.empty() && !parseSize(encodeSize, encodeOptions.size))
            return usageError("--size wants WIDTHxHEIGHT, e.g. 640x480");
        if (encodeOptions.size.given && encodeOptions.layers == 0)
            return usageError("--size needs --layers 1 or more");
        if (encodeOptions.inMemory && (encodeOptions.layers != 0 || encodeOptions.size.given))
            return usageError("--in-memory writes one layer at full size: no --layers or --size");
    } else if (decode->parsed()) {
        files = &decodeFiles;
        directory = decodeDirectory;
        jobs = decodeJobs;
        decodeOptions.formatCode = formatCodeFor(decodeFormat);
        decodeOptions.passesGiven = passes->count() > 0;
        decodeOptions.to = formatFromName(decodeTo);
        if (!decodeSize.empty() && !parseSize(decodeSize, decodeOptions.size))
            return usageError("--size wants WIDTHxHEIGHT, e.g. 640x480");
        if (decodeOptions.inMemory && (decodeOptions.passesGiven || !decodeOptions.passPrefix.empty()))
            return usageError("--in-memory decodes one pass: no --passes or --pass-files");
        if (!directory.empty() && !decodeOptions.passPrefix.empty())
            return usageError("--pass-files names one file's passes: not with -o");
        if (directory.empty() && decodeFiles.size() == 2 && decodeOptions.to == ImageFormat::Unknown &&
            formatFromExtension(decodeFiles[1]) == ImageFormat::Unknown)
            return usageError("cannot tell the image format of '" + decodeFiles[1] +
                              "': give it an extension (.pbm .pgm .ppm .pnm .pam .png) or --to");
    }
    if (files != nullptr) {
        if (directory.empty() && files->size() != 2)
            return usageError("give INPUT and OUTPUT, or -o DIR and the inputs");
        if (directory.empty() && jobs != 0)
            return usageError("-j applies to a batch with -o DIR");
        if (!directory.empty() && !ensureDirectory(directory))
            return usageError("output directory '" + directory + "' cannot be used");
    }

    FilterModule module{};
    std::string error;
    if (!loadFilterModule(modulePath, module, error)) {
        std::fprintf(stderr, "jbig: cannot load the filter module: %s\n", error.c_str());
        return 1;
    }

    Reporter reporter;
    int result = 0;
    if (info->parsed()) {
        for (std::size_t i = 0; i < infoFiles.size(); ++i) {
            if (i > 0 && !json)
                reporter.out("\n");
            result = std::max(result, infoFile(module, infoFiles[i], json, reporter));
        }
    } else if (encode->parsed()) {
        if (directory.empty())
            result = encodeFile(module, encodeFiles[0], encodeFiles[1], false, encodeOptions, reporter);
        else
            result = runBatch(encodeFiles, jobs, reporter, [&](const std::string& input) {
                return encodeFile(module, input, directory, true, encodeOptions, reporter);
            });
    } else {
        if (directory.empty())
            result = decodeFile(module, decodeFiles[0], decodeFiles[1], false, decodeOptions, reporter);
        else
            result = runBatch(decodeFiles, jobs, reporter, [&](const std::string& input) {
                return decodeFile(module, input, directory, true, decodeOptions, reporter);
            });
    }
    kernelUnloadFilter(&module);
    return result;
}
