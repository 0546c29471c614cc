// jbig decode: a JBIG file decoded through fltLoad, or fltLoadBuffer with --in-memory, at the
// layer that --size names, and written as an image file with its progressive passes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Commands.h"
#include "ConversionCommandLine.h"
#include "FileTypes.h"
#include "InspectedStream.h"
#include "MemoryBudget.h"
#include "ModuleCalls.h"
#include "NetpbmRows.h"
#include "StatusMessages.h"
#include <jbgfilter/JbgStreamFacts.h>
#include <jbghost/LayerRequests.h>
#include <jbghost/PackedLines.h>

namespace jbigtool {

namespace {

std::string sizeName(std::uint32_t width, std::uint32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string layerList(const std::vector<SizePair>& layers)
{
    std::string text;
    for (const SizePair& layer : layers)
        text += (text.empty() ? "" : ", ") + sizeName(layer.width, layer.height);
    return "the file's layers: " + text;
}

// A layer stands for the size asked when each of its sides is at least half and at most twice
// the asked one: a thumbnail from it looks like the one asked for.
bool layerIsNear(const SizePair& layer, const SizeOption& size)
{
    // A side asked as 0 leaves the layer to the other side: it is no distance from anything.
    auto near = [](std::uint64_t side, std::uint64_t asked) {
        return asked == 0 || (2 * side >= asked && side <= 2 * asked);
    };
    return near(layer.width, size.width) && near(layer.height, size.height);
}

// The height to ask the module for so that it decodes layer `target`; 0 when none does.
std::uint32_t requestHeightFor(const InspectedStream& stream, unsigned target);

// The layer of `width` x `height` to decode. Small pictures repeat a size from layer to layer
// (a 1x1 picture stored in two layers has two 1x1 layers), and the decoder reaches only some of
// them by a requested height: of the layers of that size, the highest that one reaches, else
// the highest. False when no layer has that size.
bool matchingLayer(const InspectedStream& stream, std::uint32_t width, std::uint32_t height, unsigned& target)
{
    bool found = false;
    for (unsigned d = static_cast<unsigned>(stream.layers.size()); d-- > 0;) {
        if (stream.layers[d].width != width || stream.layers[d].height != height)
            continue;
        if (!found)
            target = d;
        found = true;
        if (requestHeightFor(stream, d) != 0) {
            target = d;
            return true;
        }
    }
    return found;
}

// The layer that --size names: one that `jbig info` lists by that size, else the one the module
// picks for it; without --size, the full size. A layer far from the size asked is still decoded,
// with a warning that lists the layers there are; under --exact-size only a listed size is.
Outcome chooseLayer(const FilterModule& module, const std::string& input, const InspectedStream& stream,
                    const DecodeOptions& options, Reporter& reporter, unsigned& target)
{
    const std::vector<SizePair>& layers = stream.layers;
    const SizeOption& size = options.size;
    target = stream.facts.D;
    if (!size.given)
        return Done;
    if (matchingLayer(stream, size.width, size.height, target))
        return Done;
    const std::string asked = sizeName(size.width, size.height);
    if (options.exactSize)
        return fail(input, "no layer of " + asked + " (" + layerList(layers) + ")");
    // A single layer is decoded whole whatever the size.
    if (stream.facts.D != 0) {
        FileInfoRecord chosen{};
        const int status = callInfo(module, stream.name, size.width, size.height, chosen);
        if (!jbgIsOk(status))
            return fail(input, statusMessage(status));
        matchingLayer(stream, chosen.width, chosen.height, target);
    }
    if (target < layers.size() && !layerIsNear(layers[target], size))
        reporter.warning(input, "no layer near " + asked + "; wrote " +
                                    sizeName(layers[target].width, layers[target].height) + " (" + layerList(layers) +
                                    ")");
    return Done;
}

// The height both loaders set their decoder up for: the header's, or where that is 0xFFFF or
// more, the NEWLEN's that fltInfo found.
std::uint32_t recoveredHeight(const InspectedStream& stream)
{
    return stream.facts.YD >= 0xFFFFu ? stream.info.height : stream.facts.YD;
}

// The height to ask the module for so that it decodes layer `target`; 0 when none does.
std::uint32_t requestHeightFor(const InspectedStream& stream, unsigned target)
{
    const StreamFacts& facts = stream.facts;
    // A single layer is decoded whole whatever the height asked for.
    if (facts.D == 0)
        return stream.layers[0].height;
    // Both loaders recover a height of 0xFFFF or more as fltInfo does before setting up the
    // decoder: the halving rule meets the height fltInfo reported.
    return jbghost::heightForLayer(recoveredHeight(stream), facts.D, target);
}

// The plan of the stream for a request by one of the module's rules.
JbgPlan planFor(const InspectedStream& stream, std::uint32_t width, std::uint32_t height, JbgPlanRule rule)
{
    const JbgPlanStream facts{stream.facts.XD, recoveredHeight(stream), stream.facts.D};
    const JbgPlanRequest request{width, height, 0, rule};
    return jbgPlanDecode(&facts, &request);
}

// What fltLoad is asked for, so that it decodes layer `target`: a bitmap of the layer's own size
// where the load aims at it, else of the height the halving rule maps to it (0: none does).
std::uint32_t loadHeightFor(const InspectedStream& stream, unsigned target)
{
    const SizePair layer = stream.layers[target];
    if (stream.facts.D == 0 || planFor(stream, layer.width, layer.height, JbgPlanAtBitmap).layer == target)
        return layer.height;
    return requestHeightFor(stream, target);
}

// What fltLoadBuffer is asked for, so that it decodes layer `target` into the size fltInfo gives
// for the same request: a height alone where one reaches the layer, else the layer's own size
// where both rules take it to that layer. {0, 0} where neither does.
SizePair bufferRequestFor(const InspectedStream& stream, unsigned target)
{
    if (const std::uint32_t height = requestHeightFor(stream, target); height != 0)
        return {0, height};
    const SizePair layer = stream.layers[target];
    const JbgPlan described = planFor(stream, layer.width, layer.height, JbgPlanByWidthFirst);
    if (planFor(stream, layer.width, layer.height, JbgPlanInBuffer).layer == target && described.layer == target &&
        described.width == layer.width && described.height == layer.height)
        return layer;
    return {0, 0};
}

// The image file of a decode: named by --to, else by the output's extension, else (a batch
// into a directory) the one that holds the decoded picture; a bi-level picture whose file notes
// the grey maxval it came from goes back to grey.
ImageFormat chooseFormat(const DecodeOptions& options, const OutputTarget& target, const Image& image,
                         const PictureNotes& notes)
{
    if (options.to != ImageFormat::Unknown)
        return options.to;
    if (target.batch == nullptr) {
        const ImageFormat byName = formatFromExtension(target.path);
        if (byName != ImageFormat::Unknown)
            return byName;
    }
    if (image.kind == ImageKind::Bilevel && notes.maxval != 0 && !options.raw)
        return ImageFormat::Pgm;
    return naturalFormat(image);
}

// The picture a decode writes, without its samples. Asked for as PGM (or as the netpbm type
// that fits, where the file notes a grey maxval), a bi-level picture is grey: black 0, white
// the noted maxval or 255.
Image describeOutput(std::uint32_t width, std::uint32_t height, int planes, const std::vector<std::uint8_t>& palette,
                     const PictureNotes& notes, const DecodeOptions& options, ImageFormat format)
{
    Image description = describePlanes(width, height, planes, palette, options.raw, notes);
    const bool asGrey = format == ImageFormat::Pgm || (format == ImageFormat::Pnm && notes.maxval != 0 && !options.raw);
    if (description.kind == ImageKind::Bilevel && asGrey) {
        description.kind = ImageKind::Grey;
        description.maxval = notes.maxval != 0 && !options.raw ? notes.maxval : 255;
    }
    return description;
}

// The reason the picture `description` describes cannot be written as `format`, known from its
// kind, maxval and palette alone: a one-pixel picture of them meets the writer's refusals.
std::string formatProblem(const Image& description, ImageFormat format)
{
    Image probe = description;
    probe.width = 1;
    probe.height = 1;
    probe.allocate();
    std::vector<std::uint8_t> ignored;
    return writeImage(probe, format, ignored);
}

Outcome writePicture(const Image& image, ImageFormat format, const std::string& output)
{
    std::vector<std::uint8_t> bytes;
    std::string error = writeImage(image, format, bytes);
    if (error.empty() && writeOutputFile(output, bytes, error))
        return Done;
    return fail(output, error);
}

std::string pbmHeader(std::uint32_t width, std::uint32_t height)
{
    return "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
}

// A bi-level picture needs no conversion at all: its packed lines are the PBM rows.
bool writesPackedRows(const Image& description, ImageFormat format)
{
    return description.kind == ImageKind::Bilevel && (format == ImageFormat::Pbm || format == ImageFormat::Pnm);
}

// The PBM of a pass, written row by row from the lines it kept; the lines that never came are
// generated white on the way.
Outcome writePackedPbm(const PassLines& pass, const std::string& output)
{
    OutputFile file;
    std::string error;
    if (file.create(output, OutputFile::Access::Sequential, error)) {
        const std::string header = pbmHeader(pass.width, pass.height);
        file.append(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
        const std::size_t rowBytes = jbghost::packedLineBytes(pass.width);
        for (std::uint32_t y = 0; y < pass.height; ++y) {
            if (const std::uint8_t* line = pass.lines.find(y))
                file.append(line, rowBytes);
            else
                file.appendZeros(rowBytes);
        }
        if (file.commit(output, error))
            return Done;
    }
    return fail(output, error);
}

// A netpbm file of any other kind, each row's samples made from its pixels on the way out.
Outcome writeNetpbmRows(const PassLines& pass, const NetpbmRowWriter& writer, const std::string& output)
{
    OutputFile file;
    std::string error;
    if (file.create(output, OutputFile::Access::Sequential, error)) {
        file.append(reinterpret_cast<const std::uint8_t*>(writer.header().data()), writer.header().size());
        // A line that never came is white: 0 at one plane, all ones (the top of the grey ramp) at more.
        const std::vector<std::uint8_t> white(std::max<std::size_t>(pass.lines.stride(), 1),
                                              pass.planes == 1 ? 0x00 : 0xFF);
        std::vector<std::uint8_t> samples(writer.rowBytes());
        for (std::uint32_t y = 0; y < pass.height; ++y) {
            const std::uint8_t* line = pass.lines.find(y);
            writer.convert(line != nullptr ? line : white.data(), samples.data());
            file.append(samples.data(), samples.size());
        }
        if (file.commit(output, error))
            return Done;
    }
    return fail(output, error);
}

Outcome writePass(const PassLines& pass, const std::vector<std::uint8_t>& palette, const PictureNotes& notes,
                  const DecodeOptions& options, ImageFormat format, const std::string& output)
{
    const Image description = describeOutput(pass.width, pass.height, pass.planes, palette, notes, options, format);
    if (writesPackedRows(description, format))
        return writePackedPbm(pass, output);
    NetpbmRowWriter writer;
    if (writer.prepare(description, format, pass.planes))
        return writeNetpbmRows(pass, writer, output);
    if (format == ImageFormat::Png) {
        // Only the compressed file is held; its rows are made from the lines one at a time.
        const std::vector<std::uint8_t> white(std::max<std::size_t>(pass.lines.stride(), 1),
                                              pass.planes == 1 ? 0x00 : 0xFF);
        std::vector<std::uint8_t> bytes;
        std::string error = writePngRows(
            description,
            [&](std::uint32_t y, std::uint16_t* samples) {
                const std::uint8_t* line = pass.lines.find(y);
                pixelsToSamples(description, pass.planes, line != nullptr ? line : white.data(), samples);
            },
            bytes);
        if (error.empty() && writeOutputFile(output, bytes, error))
            return Done;
        return fail(output, error);
    }
    return writePicture(planesToImage(planesOf(pass), palette, options.raw, notes), format, output);
}

// The decoded picture, then every pass as PREFIX-K.EXT when --pass-files asks for them.
Outcome writePictures(const std::string& input, const std::string& output, const DecodeOptions& options,
                      const StreamFacts& facts, const PictureNotes& notes, ImageFormat format,
                      const DecodedPicture& picture)
{
    const std::vector<std::uint8_t> palette = paletteFor(facts);
    std::vector<const PassLines*> passes;
    if (!options.passPrefix.empty()) {
        for (const PassLines& pass : picture.passes)
            passes.push_back(&pass);
        if (picture.finalPassSeen)
            passes.push_back(&picture.picture);
    }
    std::vector<std::string> passNames;
    for (std::size_t k = 0; k < passes.size(); ++k)
        passNames.push_back(options.passPrefix + "-" + std::to_string(k + 1) + extensionOf(format));
    // Every name is checked before anything is written, so that a refusal leaves all files as they were.
    for (const std::string& passName : passNames) {
        if (sameTarget(passName, input))
            return fail(input, "the pass file " + passName + " would overwrite the input");
        if (sameTarget(passName, output))
            return fail(input, "the pass file " + passName + " would overwrite the output");
        if (Outcome refused = checkWritable(passName, Writes::Image))
            return refused;
    }
    if (Outcome failed = writePass(picture.picture, palette, notes, options, format, output))
        return failed;
    for (std::size_t k = 0; k < passes.size(); ++k)
        if (Outcome failed = writePass(*passes[k], palette, notes, options, format, passNames[k]))
            return failed;
    return Done;
}

// Rows that went straight into the file sit behind a header of the declared height; a stream
// that ended lower needs them behind a header of its own.
bool rewriteShorter(const std::string& written, std::uint64_t dataStart, const std::string& header,
                    std::uint64_t dataBytes, OutputFile& file, const std::string& output, std::string& error)
{
    if (!file.create(output, OutputFile::Access::Sequential, error))
        return false;
    file.append(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read: " + std::string(std::strerror(errno));
        return false;
    }
    std::vector<std::uint8_t> block(std::size_t(1) << 16);
    bool ok = true;
    for (std::uint64_t done = 0; done < dataBytes && ok;) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), dataBytes - done));
        const ssize_t got = ::pread(fd, block.data(), size, static_cast<off_t>(dataStart + done));
        ok = got == ssize_t(size);
        file.append(block.data(), size);
        done += size;
    }
    if (!ok)
        error = "cannot read: " + std::string(std::strerror(errno));
    ::close(fd);
    return ok;
}

// The rows that never came, as white rows of the file. A PBM's white rows are zeros, which the
// file reads back where nothing was written; other files get them written, in large pieces.
void writeWhiteRest(OutputFile& file, std::uint64_t dataStart, const PassLines& pass, const NetpbmRowWriter* writer,
                    std::uint32_t height)
{
    if (writer == nullptr) {
        file.extendTo(dataStart + std::uint64_t(height) * jbghost::packedLineBytes(pass.width));
        return;
    }
    const std::size_t rowBytes = writer->rowBytes();
    const std::vector<std::uint8_t> white(std::max<std::size_t>(pass.lines.stride(), 1),
                                          pass.planes == 1 ? 0x00 : 0xFF);
    const std::size_t rowsPerBlock =
        std::max<std::size_t>(1, (std::size_t(1) << 20) / std::max<std::size_t>(rowBytes, 1));
    std::vector<std::uint8_t> block(rowsPerBlock * rowBytes);
    writer->convert(white.data(), block.data());
    for (std::size_t k = 1; k < rowsPerBlock; ++k)
        std::memcpy(block.data() + k * rowBytes, block.data(), rowBytes);
    for (std::uint32_t y = 0; y < height;) {
        if (pass.lines.delivered(y)) {
            ++y;
            continue;
        }
        std::uint32_t run = 0;
        while (y + run < height && run < rowsPerBlock && !pass.lines.delivered(y + run))
            ++run;
        file.writeAt(dataStart + std::uint64_t(y) * rowBytes, block.data(), std::size_t(run) * rowBytes);
        y += run;
    }
}

// The failure of a picture cut short. Its output is only made, the lines decoded and the rest
// white, under --keep-partial: a file that looks whole would pass for the picture, and a rerun
// of a batch would take it as done. The status's name, where it is shown, stays last.
Outcome cutShort(const std::string& input, const DecodedPicture& picture, const DecodeOptions& options)
{
    if (options.keepPartial)
        return fail(input, picture.shortfall);
    std::string what = picture.shortfall;
    const std::size_t name = what.rfind(" (Jbg");
    const std::string statusName = name == std::string::npos ? "" : what.substr(name);
    if (name != std::string::npos)
        what.erase(name);
    return fail(input,
                what + "; nothing written (--keep-partial writes the lines decoded, the rest white)" + statusName);
}

// A picture whose height no NEWLEN can change, written as PBM rows or by `writer`: the rows go
// into the output file as the line callback delivers them, and nothing of the picture is held.
Outcome decodeStraightToFile(const FilterModule& module, const std::string& input, const DecodeOptions& options,
                             const InspectedStream& stream, unsigned layer, std::uint32_t requestHeight,
                             const std::string& output, OutputFile& file, const Image& description, ImageFormat format,
                             const NetpbmRowWriter* writer)
{
    const SizePair size = stream.layers[layer];
    const std::string header = writer != nullptr ? writer->header() : pbmHeader(size.width, size.height);
    file.writeAt(0, reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    const DirectRows direct{&file, header.size(), writer};
    DecodedPicture picture;
    const int status = decodeWithLoad(module, stream.name, stream.facts, stream.layers, layer, requestHeight, options,
                                      direct, false, picture);
    if (!jbgIsOk(status))
        return fail(input, statusMessage(status));
    if (!picture.complete && !options.keepPartial)
        return cutShort(input, picture, options);   // the file made so far goes with `file`
    writeWhiteRest(file, header.size(), picture.picture, writer, size.height);
    std::string error;
    OutputFile shorter;
    OutputFile* finished = &file;
    const std::uint32_t height = picture.picture.height;
    if (height != size.height) {
        Image lower = description;
        lower.height = height;
        NetpbmRowWriter lowerWriter;
        if (writer != nullptr)
            lowerWriter.prepare(lower, format, stream.facts.P);
        const std::string lowerHeader = writer != nullptr ? lowerWriter.header() : pbmHeader(size.width, height);
        const std::size_t rowBytes = writer != nullptr ? writer->rowBytes() : jbghost::packedLineBytes(size.width);
        file.flush();
        if (!rewriteShorter(file.path(), header.size(), lowerHeader, std::uint64_t(height) * rowBytes, shorter, output,
                            error))
            return fail(output, error);
        finished = &shorter;
    }
    if (!finished->commit(output, error))
        return fail(output, error);
    if (!picture.complete)
        return cutShort(input, picture, options);
    return Done;
}

// Refuses, before the module is called, a decode whose buffers would be over the budget.
Outcome checkDecodeMemory(const std::string& input, const InspectedStream& stream, const DecodeOptions& options,
                          unsigned layer, const Image& description, ImageFormat format, bool rowWriter, bool rowsToFile)
{
    const StreamFacts& facts = stream.facts;
    DecodeNeed need;
    need.facts = facts;
    need.height = recoveredHeight(stream);
    need.targetLayer = layer;
    need.targetWidth = stream.layers[layer].width;
    need.targetHeight = stream.layers[layer].height;
    need.keepsStream = !rowsToFile;
    need.inMemory = options.inMemory;
    need.rowsToFile = rowsToFile;
    const std::uint64_t planes = std::max<std::uint64_t>(facts.P, 1);
    if (!options.passPrefix.empty())
        for (unsigned d = 0; d < layer && d < stream.layers.size(); ++d)
            need.passLines +=
                std::uint64_t(jbghost::packedLineBytes(stream.layers[d].width)) * stream.layers[d].height * planes;
    // A file not written row by row is made whole first: its samples and its bytes, or for PNG
    // its compressed bytes, which stay below the raw samples.
    const std::uint64_t samples =
        std::uint64_t(description.width) * description.height * std::uint64_t(description.channels());
    const std::uint64_t sampleBytes = description.maxval > 255 ? 2 : 1;
    if (format == ImageFormat::Png) {
        // Rows of 1, 8 or 16 bits a sample and their filter bytes: deflate keeps close to them at worst.
        const std::uint64_t bits = description.kind == ImageKind::Bilevel ? 1 : 8 * sampleBytes;
        const std::uint64_t rowBytes =
            (std::uint64_t(description.width) * std::uint64_t(description.channels()) * bits + 7) / 8 + 1;
        need.pictureFile = rowBytes * description.height + rowBytes * description.height / 64;
    } else if (!rowWriter) {
        need.pictureFile = samples * 2 + samples * sampleBytes;
    }
    return checkMemoryNeed(input, decodeNeed(need));
}

// Refuses, before anything is written, a decode whose picture and pass files would be more than
// --max-output allows, counted as raw netpbm rows whatever the format: a few header bytes can
// declare terabytes of white.
Outcome checkDecodeOutput(const std::string& input, const InspectedStream& stream, const DecodeOptions& options,
                          unsigned layer, const Image& description, const PictureNotes& notes, ImageFormat format)
{
    const int planes = stream.facts.P;
    const std::vector<std::uint8_t> palette = paletteFor(stream.facts);
    std::uint64_t need = rawNetpbmBytes(description);
    if (!options.passPrefix.empty()) {
        // Every pass the file can deliver before the layer written, and that layer once more.
        for (unsigned d = 0; d < layer && d < stream.layers.size(); ++d) {
            const SizePair& pass = stream.layers[d];
            need += rawNetpbmBytes(describeOutput(pass.width, pass.height, planes, palette, notes, options, format));
        }
        need += rawNetpbmBytes(description);
    }
    const std::string size = sizeName(description.width, description.height) + " with " + std::to_string(planes) +
                             (planes == 1 ? " plane" : " planes");
    return checkOutputNeed(input, size, need, options.maxOutput);
}

// What the verbose line says of a decode: "1 plane, layer 1 of 0..2, bi-level PBM".
std::string deliveredText(int planes, unsigned layer, std::size_t layers, const Image& description, ImageFormat format)
{
    std::string text = std::to_string(planes) + (planes == 1 ? " plane, " : " planes, ");
    if (layers > 1)
        text += "layer " + std::to_string(layer) + " of 0.." + std::to_string(layers - 1) + ", ";
    switch (description.kind) {
    case ImageKind::Bilevel:
        text += "bi-level ";
        break;
    case ImageKind::Grey:
        text += "grey ";
        break;
    case ImageKind::Indexed:
        text += "paletted ";
        break;
    case ImageKind::Rgba:
        text += "colour and alpha ";
        break;
    case ImageKind::GreyAlpha:
        text += "grey and alpha ";
        break;
    default:
        text += "colour ";
    }
    std::string name = extensionOf(format);
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text + name.substr(name.empty() ? 0 : 1);
}

Outcome decodeFile(const FilterModule& module, const std::string& input, const OutputTarget& target,
                   const DecodeOptions& options, Reporter& reporter, ConversionNote& note)
{
    InspectedStream stream;
    if (Outcome failed = inspectStream(module, input, stream))
        return failed;
    const StreamFacts& facts = stream.facts;
    unsigned layer = facts.D;
    if (Outcome failed = chooseLayer(module, input, stream, options, reporter, layer))
        return failed;
    // N passes from the smallest layer up end at layer N - 1: that is the picture written.
    if (options.passesGiven && options.passes > 0)
        layer = std::min<unsigned>(layer, static_cast<unsigned>(options.passes - 1));
    const SizePair bufferRequest = options.inMemory ? bufferRequestFor(stream, layer) : SizePair{0, 0};
    const std::uint32_t requestHeight = options.inMemory ? bufferRequest.height : loadHeightFor(stream, layer);
    if (requestHeight == 0)
        return fail(input, "no requested height reaches layer " + std::to_string(layer));
    // A stream that carries its own table is predicted with it; only the default table is ours.
    if ((facts.options & (JbgOptionDPON | JbgOptionDPPRIV)) == JbgOptionDPON && facts.D > 0)
        reporter.warning(input, "differential layers use deterministic prediction, whose table is not "
                                "verified against other encoders");

    const SizePair size = stream.layers[layer];
    const PictureNotes notes = readNotes(stream.bytes.data(), stream.bytes.size());
    const ImageFormat format =
        chooseFormat(options, target,
                     describePlanes(size.width, size.height, facts.P, paletteFor(facts), options.raw, notes), notes);
    const Image description =
        describeOutput(size.width, size.height, facts.P, paletteFor(facts), notes, options, format);
    const std::string output = outputName(input, target, extensionOf(format));
    note.output = output;
    note.width = size.width;
    note.height = size.height;
    note.planes = deliveredText(facts.P, layer, stream.layers.size(), description, format);
    note.bytesIn = facts.fileBytes;
    // Found before the module is called, not after a decode that may be long and large.
    if (Outcome refused = checkOutput(input, output, target, Writes::Image))
        return refused;
    if (const std::string problem = formatProblem(description, format); !problem.empty())
        return fail(output, problem);
    if (Outcome refused = checkDecodeOutput(input, stream, options, layer, description, notes, format))
        return refused;
    NetpbmRowWriter writer;
    const bool packed = writesPackedRows(description, format);
    const bool rowWriter = packed || writer.prepare(description, format, facts.P);
    const bool rowsToFile =
        !options.inMemory && options.passPrefix.empty() && (facts.options & JbgOptionVLENGTH) == 0 && rowWriter;
    if (Outcome refused = checkDecodeMemory(input, stream, options, layer, description, format, rowWriter, rowsToFile))
        return refused;
    if (rowsToFile) {
        // Where no file can be made beside the output, the usual path reports it at the usual point.
        OutputFile file;
        std::string ignored;
        if (file.create(output, OutputFile::Access::AnyOffset, ignored)) {
            stream.bytes = {};
            return decodeStraightToFile(module, input, options, stream, layer, requestHeight, output, file, description,
                                        format, packed ? nullptr : &writer);
        }
    }

    DecodedPicture picture;
    const int status = options.inMemory
                           ? decodeInMemory(module, stream.name, stream.bytes, facts, size, bufferRequest, picture)
                           : decodeWithLoad(module, stream.name, facts, stream.layers, layer, requestHeight, options,
                                            DirectRows{}, !options.passPrefix.empty(), picture);
    if (!jbgIsOk(status))
        return fail(input, statusMessage(status));
    stream.bytes = {};

    if (!picture.complete && !options.keepPartial)
        return cutShort(input, picture, options);
    if (Outcome failed = writePictures(input, output, options, facts, notes, format, picture))
        return failed;
    if (!picture.complete)
        return cutShort(input, picture, options);
    return Done;
}

// The decode command line: the options, checked and turned into the load request's values.
class DecodeCommandLine : public Conversion {
public:
    DecodeOptions options;
    std::string size;
    std::string format = "file";
    std::string to;
    std::string maxOutput;
    CLI::Option* passes = nullptr;

    std::string optionProblem() override
    {
        options.formatCode = formatCodeFor(format);
        options.passesGiven = passes->count() > 0;
        options.to = formatFromName(to);
        if (!size.empty() && !parseSize(size, options.size))
            return "--size wants WIDTHxHEIGHT, e.g. 640x480";
        if (std::string problem =
                sizeLimitFrom(maxOutput, "--max-output", "JBIG_MAX_OUTPUT", DefaultOutputLimit, options.maxOutput);
            !problem.empty())
            return problem;
        if (options.exactSize && !options.size.given)
            return "--exact-size needs --size";
        if (options.passesGiven && options.passes == 0)
            return "--passes wants 1 or more passes, or a negative number for every layer up to the one written";
        if (options.inMemory && (options.passesGiven || !options.passPrefix.empty()))
            return "--in-memory decodes one pass: no --passes or --pass-files";
        if (files.isBatch() && !options.passPrefix.empty())
            return "--pass-files names one file's passes: not with -o";
        if (!files.isBatch() && files.files().size() == 2 && options.to == ImageFormat::Unknown &&
            formatFromExtension(files.files()[1]) == ImageFormat::Unknown)
            return "cannot tell the image format of '" + files.files()[1] + "': give it an extension (" +
                   imageExtensionList() + ") or --to";
        return {};
    }
    Outcome convert(const FilterModule& module, const std::string& input, const OutputTarget& target,
                    Reporter& reporter, ConversionNote& note) const override
    {
        return decodeFile(module, input, target, options, reporter, note);
    }
};

}   // namespace

Command addDecodeCommand(CLI::App& app)
{
    auto line = std::make_shared<DecodeCommandLine>();
    DecodeOptions& options = line->options;
    CLI::App* decode =
        app.add_subcommand("decode", "Decode a JBIG file to an image file (" + imageFormatTitles(", ") + ")");
    decode
        ->add_option("--size", line->size,
                     "Write a smaller layer of a file stored with several: WxH as 'jbig info' lists it, or any "
                     "size. For any other size the full width divided by W, rounded up, picks the layer (the "
                     "height divided by H when W is 0): 1 the full size, 2 or 3 the full size halved once, 4 to 7 "
                     "halved twice, 8 to 15 three times, and so on down to the smallest layer; a quotient less "
                     "than 0.05 above a whole number is not rounded up. So 700x300 of a 2550x1000 page in 4 "
                     "layers gives 638x250 (2550 / 700 = 3.6, rounded up 4: halved twice). Where no layer has "
                     "both sides within half to twice the size, the layer written is named with the file's "
                     "layers on standard error. Only the layers up to it are decoded")
        ->type_name("WxH");
    line->passes = decode
                       ->add_option("--passes", options.passes,
                                    "Stop after N progressive passes, from the smallest layer up: the picture "
                                    "written is layer N-1 (1: the smallest), or the layer --size picks where that "
                                    "is lower; negative: every layer up to the one written. With --pass-files, "
                                    "the passes are layers 0 .. N-2 and the layer written")
                       ->check(numberIn(-2147483647LL - 1, 2147483647LL).description(""))
                       ->type_name("N");
    decode
        ->add_option("--pass-files", options.passPrefix,
                     "Also write each pass delivered as PREFIX-1.EXT, PREFIX-2.EXT, ...: with --passes K, K passes "
                     "(layers 0 .. K-2, then the layer written; a negative K: every layer up to it), without "
                     "--passes only the layer written; holds every pass in memory")
        ->type_name("PREFIX");
    addFormatOption(*decode, line->format, false);
    decode->add_flag("--in-memory", options.inMemory,
                     "Read the whole file and decode it in one go: holds the whole picture in memory; one pass only");
    decode
        ->add_option("--max-output", line->maxOutput,
                     "Refuse a file whose picture (with its pass files) is over SIZE as raw netpbm rows, whatever "
                     "the format written (K, M or G; default 4G or $JBIG_MAX_OUTPUT; 0: no limit); checked before "
                     "anything is written")
        ->type_name("SIZE");
    decode->add_flag("--raw", options.raw,
                     "Write the stored pixel values as grey levels, not the colours of the file's palette");
    decode->add_flag("--keep-partial", options.keepPartial,
                     "Write a picture cut short (a truncated or aborted stream) anyway: the lines decoded, the rest "
                     "white; without it the file fails and no output is left, none on standard output either. "
                     "A picture goes out only once decoded, but what reached standard output, a FIFO or a "
                     "device before a write to it failed cannot be taken back");
    decode->add_flag("--exact-size", options.exactSize,
                     "Fail unless --size is the size of a layer the file holds ('jbig info' lists them)");
    decode
        ->add_option("--to", line->to,
                     "Image format to write: " + imageFormatNameList() +
                         " (default: OUTPUT's extension; in a batch the netpbm type that fits); needed for "
                         "standard output")
        ->check(oneOf(imageFormatNames(), true))
        ->type_name("FORMAT");
    line->files.addOptions(*decode, "Batch: write DIR/NAME.EXT for every INPUT");
    return conversionCommand(decode, line);
}

}   // namespace jbigtool
