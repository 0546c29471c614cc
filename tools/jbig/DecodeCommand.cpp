// jbig decode: a JBIG file decoded through fltLoad, or fltLoadBuffer with --in-memory, at the
// layer that --size names, and written as an image file with its progressive passes.
#include <algorithm>
#include <memory>

#include "CodecRules.h"
#include "Commands.h"
#include "ConversionCommandLine.h"
#include "InspectedStream.h"
#include "ModuleCalls.h"
#include "StatusMessages.h"

namespace jbigtool {

namespace {

// The layer that --size names: one that `jbig info` lists by that size, else the one the module
// picks for it. Without --size, or for a single layer, the full size.
Outcome chooseLayer(const FilterModule& module, const std::string& input, const InspectedStream& stream,
                    const SizeOption& size, unsigned& target)
{
    const std::vector<SizePair>& layers = stream.layers;
    target = stream.facts.D;
    if (!size.given || stream.facts.D == 0)
        return Done;
    bool listed = false;
    for (unsigned d = 0; d < layers.size(); ++d)
        if (layers[d].width == size.width && layers[d].height == size.height) {
            target = d;
            listed = true;
        }
    if (listed)
        return Done;
    FileInfoRecord chosen{};
    const int status = callInfo(module, stream.name, size.width, size.height, chosen);
    if (!jbgIsOk(status))
        return fail(input, statusMessage(status));
    for (unsigned d = 0; d < layers.size(); ++d)
        if (layers[d].width == chosen.width && layers[d].height == chosen.height)
            target = d;
    return Done;
}

// The decoder picks its layer from the requested height by the halving rule, which for some
// heights lands one layer too high; find a height that the rule maps to layer `target`.
std::uint32_t heightForLayer(std::uint32_t yd, unsigned D, unsigned target)
{
    if (target >= D)
        return yd;
    const int wanted = static_cast<int>(D - target);
    auto reaches = [&](std::uint32_t h) {
        const int levels = std::min(halvingCount(double(yd), double(h)), int(D));
        return levels == wanted;
    };
    const std::uint32_t start = std::max<std::uint32_t>(1, ceilShift(yd, D - target));
    for (std::uint32_t step = 0; step < 4096; ++step) {
        if (start > step && reaches(start - step))
            return start - step;
        if (reaches(start + step))
            return start + step;
    }
    return 0;
}

// The height to ask the module for so that it decodes layer `target`; 0 when none does.
std::uint32_t requestHeightFor(const InspectedStream& stream, const DecodeOptions& options, unsigned target)
{
    const StreamFacts& facts = stream.facts;
    // A single layer is decoded whole whatever the height asked for.
    if (facts.D == 0)
        return stream.layers[0].height;
    // fltLoad recovers only a height of exactly 0xFFFF or 0xFFFFFFFF before setting up the
    // decoder, and fltLoadBuffer none: the halving rule meets the height that each sees.
    const bool loadRecovers = facts.YD == 0xFFFFu || facts.YD == 0xFFFFFFFFu;
    const std::uint32_t ruleHeight = (loadRecovers && !options.inMemory) ? stream.info.height : facts.YD;
    return heightForLayer(ruleHeight, facts.D, target);
}

// The image file of a decode: named by --to, else by the output's extension, else (a batch
// into a directory) the one that holds the decoded picture.
ImageFormat chooseFormat(const DecodeOptions& options, const OutputTarget& target, const Image& image)
{
    if (options.to != ImageFormat::Unknown)
        return options.to;
    if (target.batch == nullptr) {
        const ImageFormat byName = formatFromExtension(target.path);
        if (byName != ImageFormat::Unknown)
            return byName;
    }
    return naturalFormat(image);
}

Outcome writePicture(const Image& image, ImageFormat format, const std::string& output)
{
    std::vector<std::uint8_t> bytes;
    std::string error = writeImage(image, format, bytes);
    if (error.empty() && writeOutputFile(output, bytes, error))
        return Done;
    return fail(output, error);
}

// The decoded picture, then every pass as PREFIX-K.EXT when --pass-files asks for them.
Outcome writePictures(const std::string& input, const OutputTarget& target, const DecodeOptions& options,
                      const StreamFacts& facts, const DecodedPicture& picture)
{
    const std::vector<std::uint8_t> palette = paletteFor(facts);
    const Image image = planesToImage(picture.planes, palette, options.raw);
    const ImageFormat format = chooseFormat(options, target, image);
    const std::string output = outputName(input, target, extensionOf(format));
    if (Outcome refused = checkOutput(input, output, target))
        return refused;
    if (Outcome failed = writePicture(image, format, output))
        return failed;
    if (options.passPrefix.empty())
        return Done;
    for (std::size_t k = 0; k < picture.passes.size(); ++k) {
        const Image passImage = planesToImage(picture.passes[k], palette, options.raw);
        const std::string passName = options.passPrefix + "-" + std::to_string(k + 1) + extensionOf(format);
        if (Outcome failed = writePicture(passImage, format, passName))
            return failed;
    }
    return Done;
}

Outcome decodeFile(const FilterModule& module, const std::string& input, const OutputTarget& target,
                   const DecodeOptions& options, Reporter& reporter)
{
    InspectedStream stream;
    if (Outcome failed = inspectStream(module, input, stream))
        return failed;
    const StreamFacts& facts = stream.facts;
    unsigned layer = facts.D;
    if (Outcome failed = chooseLayer(module, input, stream, options.size, layer))
        return failed;
    const std::uint32_t requestHeight = requestHeightFor(stream, options, layer);
    if (requestHeight == 0)
        return fail(input, "no requested height reaches layer " + std::to_string(layer));
    if ((facts.options & OptionDPON) != 0 && facts.D > 0)
        reporter.warning(input, "differential layers use deterministic prediction, whose table is not "
                                "verified against other encoders");

    DecodedPicture picture;
    const int status =
        options.inMemory
            ? decodeInMemory(module, stream.bytes, facts, stream.layers[layer], requestHeight, layer, picture)
            : decodeWithLoad(module, stream.name, facts, stream.layers, layer, requestHeight, options, picture);
    if (!jbgIsOk(status))
        return fail(input, statusMessage(status));
    stream.bytes = {};

    if (Outcome failed = writePictures(input, target, options, facts, picture))
        return failed;
    // A picture cut short is still written: the lines decoded, the rest white.
    if (!picture.complete)
        return fail(input, picture.shortfall);
    return Done;
}

// The decode command line: the options, checked and turned into the load request's values.
class DecodeCommandLine : public Conversion {
public:
    DecodeOptions options;
    std::string size;
    std::string format = "file";
    std::string to;
    CLI::Option* passes = nullptr;

    std::string optionProblem() override
    {
        options.formatCode = formatCodeFor(format);
        options.passesGiven = passes->count() > 0;
        options.to = formatFromName(to);
        if (!size.empty() && !parseSize(size, options.size))
            return "--size wants WIDTHxHEIGHT, e.g. 640x480";
        if (options.inMemory && (options.passesGiven || !options.passPrefix.empty()))
            return "--in-memory decodes one pass: no --passes or --pass-files";
        if (files.isBatch() && !options.passPrefix.empty())
            return "--pass-files names one file's passes: not with -o";
        if (!files.isBatch() && files.files().size() == 2 && options.to == ImageFormat::Unknown &&
            formatFromExtension(files.files()[1]) == ImageFormat::Unknown)
            return "cannot tell the image format of '" + files.files()[1] +
                   "': give it an extension (.pbm .pgm .ppm .pnm .pam .png) or --to";
        return {};
    }
    Outcome convert(const FilterModule& module, const std::string& input, const OutputTarget& target,
                    Reporter& reporter) const override
    {
        return decodeFile(module, input, target, options, reporter);
    }
};

}   // namespace

Command addDecodeCommand(CLI::App& app)
{
    auto line = std::make_shared<DecodeCommandLine>();
    DecodeOptions& options = line->options;
    CLI::App* decode = app.add_subcommand("decode", "Decode a JBIG file to an image file (PBM, PGM, PPM, PAM, PNG)");
    decode->add_option("--size", line->size,
                       "Decode a lower layer: WxH as 'jbig info' lists it, or any size (the layer that fits)");
    line->passes = decode->add_option("--passes", options.passes,
                                      "Progressive passes to deliver (negative: every layer up to the target)");
    decode->add_option("--pass-files", options.passPrefix, "Write every pass delivered as PREFIX-K.EXT");
    addFormatOption(*decode, line->format);
    decode->add_flag("--in-memory", options.inMemory, "Decode from memory (fltLoadBuffer)");
    decode->add_flag("--raw", options.raw, "Write the pixel values, ignoring any palette");
    decode->add_option("--to", line->to, "Image format where OUTPUT has no extension: pbm, pgm, ppm, pnm, pam, png")
        ->check(CLI::IsMember({"pbm", "pgm", "ppm", "pnm", "pam", "png"}));
    line->files.addOptions(*decode, "Batch: write DIR/NAME.EXT for every INPUT");
    return conversionCommand(decode, line);
}

}   // namespace jbigtool
