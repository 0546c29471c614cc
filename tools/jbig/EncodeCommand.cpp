// jbig encode: an image file read into bit planes and saved as JBIG through fltSave, or through
// fltSaveBuffer with --in-memory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "Commands.h"
#include "ConversionCommandLine.h"
#include "ModuleCalls.h"
#include "StatusMessages.h"

namespace jbigtool {

namespace {

// The image file's bytes as the bit planes the module codes. The bytes and the picture go as
// soon as they are used, so that only the planes stay in memory while the module works.
Outcome readPlanes(const std::string& input, std::vector<std::uint8_t> bytes, bool bilevel, PlaneImage& planes)
{
    Image image;
    std::string error = readImage(bytes, image);
    bytes = {};
    if (error.empty())
        error = imageToPlanes(image, bilevel, planes);
    if (!error.empty())
        return fail(input, error);
    return Done;
}

Outcome saveThroughMemory(const FilterModule& module, const PlaneImage& planes, const std::string& input,
                          const std::string& output)
{
    std::vector<std::uint8_t> stream;
    const int status = encodeInMemory(module, planes, stream);
    if (!jbgIsOk(status))
        return fail(input, saveStatusMessage(status));
    std::string error;
    if (!writeOutputFile(output, stream, error))
        return fail(output, error);
    return Done;
}

// The module writes into a file beside the output, which becomes the output only once complete.
Outcome saveThroughFile(const FilterModule& module, const PlaneImage& planes, const std::string& input,
                        const std::string& output, const EncodeOptions& options)
{
    TempFile temp;
    std::string error;
    if (!temp.createBeside(output, error))
        return fail(output, error);
    const int status = encodeWithSave(module, planes, temp.path(), options);
    if (!jbgIsOk(status))
        return fail(input, saveStatusMessage(status));
    if (!temp.commit(output, error))
        return fail(output, error);
    return Done;
}

// A raw PBM goes to the module row by row from its file, its rows being the plane's rows.
Outcome encodeRows(const FilterModule& module, const std::string& input, const std::string& source,
                   const RawPbmLayout& layout, const std::string& output, const EncodeOptions& options)
{
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(input, "cannot open: " + std::string(std::strerror(errno)));
    Outcome outcome = Done;
    if (options.inMemory) {
        // The buffer entry point takes the whole picture: the rows are read into it as they are.
        PlaneImage planes;
        planes.width = layout.width;
        planes.height = layout.height;
        planes.planes = 1;
        planes.palette = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
        planes.pixels.resize(planes.rowBytes() * layout.height);
        const std::size_t size = planes.pixels.size();
        std::size_t filled = 0;
        while (filled < size) {
            const ssize_t got = ::pread(fd, planes.pixels.data() + filled, size - filled,
                                        static_cast<off_t>(layout.dataStart + filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += std::size_t(got);
        }
        outcome = filled == size ? saveThroughMemory(module, planes, input, output)
                                 : fail(input, "cannot read: " + std::string(std::strerror(errno)));
    } else {
        TempFile temp;
        std::string error;
        if (!temp.createBeside(output, error)) {
            outcome = fail(output, error);
        } else {
            const int status = encodeRowsWithSave(module, fd, layout, temp.path(), options);
            if (!jbgIsOk(status))
                outcome = fail(input, saveStatusMessage(status));
            else if (!temp.commit(output, error))
                outcome = fail(output, error);
        }
    }
    ::close(fd);
    return outcome;
}

Outcome encodeFile(const FilterModule& module, const std::string& input, const OutputTarget& target,
                   const EncodeOptions& options)
{
    const std::string output = outputName(input, target, ".jbg");
    std::string error;
    // Standard input is spooled to a file, so that its rows can be read as the module asks for
    // them; where no such file can be made, it is read whole as any other image.
    TempFile spooled;
    std::string source = input;
    if (isStdio(input)) {
        std::string ignored;
        bool consumed = false;
        if (spooled.createInTempDir(ignored)) {
            if (!spooled.spoolStandardInput(error, consumed))
                return fail(input, error);
            source = spooled.path();
        }
    }
    std::vector<std::uint8_t> bytes;
    std::uint64_t fileSize = 0;
    // Enough for any header but one padded with very long comments, which is read whole.
    constexpr std::size_t HeaderLook = 1 << 16;
    if (!isStdio(source) && !readFilePrefix(source, HeaderLook, bytes, fileSize, error))
        return fail(input, error);
    RawPbmLayout layout;
    const bool rawRows = !isStdio(source) && findRawPbm(bytes, fileSize, layout, error);
    if (!rawRows && !readWholeFile(source, bytes, error))
        return fail(input, error);
    if (Outcome refused = checkOutput(input, output, target))
        return refused;
    if (rawRows) {
        if (!error.empty())
            return fail(input, error);
        return encodeRows(module, input, source, layout, output, options);
    }
    PlaneImage planes;
    if (Outcome unreadable = readPlanes(input, std::move(bytes), options.bilevel, planes))
        return unreadable;
    return options.inMemory ? saveThroughMemory(module, planes, input, output)
                            : saveThroughFile(module, planes, input, output, options);
}

// The encode command line: the options, checked and turned into the save request's values.
class EncodeCommandLine : public Conversion {
public:
    EncodeOptions options;
    std::string size;
    std::string format = "file";

    std::string optionProblem() override
    {
        options.formatCode = formatCodeFor(format);
        if (!size.empty() && !parseSize(size, options.size))
            return "--size wants WIDTHxHEIGHT, e.g. 640x480";
        if (options.size.given && options.layers == 0)
            return "--size needs --layers 1 or more";
        if (options.inMemory && (options.layers != 0 || options.size.given))
            return "--in-memory writes one layer at full size: no --layers or --size";
        return {};
    }
    Outcome convert(const FilterModule& module, const std::string& input, const OutputTarget& target,
                    Reporter&) const override
    {
        return encodeFile(module, input, target, options);
    }
};

}   // namespace

Command addEncodeCommand(CLI::App& app)
{
    auto line = std::make_shared<EncodeCommandLine>();
    EncodeOptions& options = line->options;
    CLI::App* encode = app.add_subcommand("encode", "Encode an image file (PBM, PGM, PPM, PAM, PNG) as JBIG");
    encode
        ->add_option("--layers", options.layers,
                     "Resolution layers to write (the save request's layer count; 0 = one layer)")
        ->check(CLI::Range(0u, 31u));
    encode->add_option("--size", line->size,
                       "Stored size WxH, reduced from the input by halving (needs --layers 1 or more)");
    addFormatOption(*encode, line->format);
    encode->add_flag("--lines-once", options.linesOnce, "Ask the module to fetch every bitmap line once");
    encode->add_flag("--in-memory", options.inMemory,
                     "Encode from memory (fltSaveBuffer): one layer, bare stream without palette segment");
    encode->add_flag("--bilevel", options.bilevel, "Threshold a grey image at half its maxval to one plane");
    line->files.addOptions(*encode, "Batch: write DIR/NAME.jbg for every INPUT");
    return conversionCommand(encode, line);
}

}   // namespace jbigtool
