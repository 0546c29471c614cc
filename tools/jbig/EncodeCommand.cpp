// jbig encode: an image file read into bit planes and saved as JBIG through fltSave, or through
// fltSaveBuffer with --in-memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

#include "Commands.h"
#include "ConversionCommandLine.h"
#include "FileTypes.h"
#include "MemoryBudget.h"
#include "ModuleCalls.h"
#include "StatusMessages.h"

namespace jbigtool {

namespace {

DepthRule depthRule(const EncodeOptions& options)
{
    if (options.bilevel)
        return DepthRule::Bilevel;
    return options.keepDepth ? DepthRule::Keep : DepthRule::Fit;
}

// A palette's transparency lives in the palette segment: a save that writes none would drop it.
std::string transparencyProblem(const std::vector<std::uint8_t>& palette, int planes, const EncodeOptions& options)
{
    bool transparent = false;
    for (std::size_t i = 3; i < palette.size(); i += PaletteEntryBytes)
        transparent = transparent || palette[i] != 0;
    if (!transparent)
        return {};
    if (options.inMemory)
        return "the palette's transparency (PNG tRNS) is kept in the palette segment, which --in-memory does not "
               "write (--flatten composes it onto white)";
    if (planes == 1 && (options.formatCode != FormatJbigFile || options.profile == "fax"))
        return "the palette's transparency (PNG tRNS) is kept in the palette segment, which a one-plane picture "
               "gets only with --format file (--flatten composes it onto white)";
    return {};
}

// The image file's bytes as the bit planes the module codes. The bytes and the picture go as
// soon as they are used, so that only the planes stay in memory while the module works.
Outcome readPlanes(const std::string& input, std::vector<std::uint8_t> bytes, const EncodeOptions& options,
                   PlaneImage& planes, ConversionNote& note)
{
    Image image;
    std::string error = readImage(bytes, image);
    bytes = {};
    if (error.empty() && options.flatten)
        flattenImage(image);
    if (error.empty())
        error = imageToPlanes(image, depthRule(options), planes);
    if (error.empty())
        error = transparencyProblem(planes.palette, planes.planes, options);
    if (!error.empty())
        return fail(input, error);
    note.width = planes.width;
    note.height = planes.height;
    note.planes = planes.choice;
    return Done;
}

// A save that failed in its writes names the file it could not write and the system's reason;
// any other failure is the input's, told by what in the picture or the options caused it.
Outcome saveFailed(int status, int writeErrno, const std::string& input, const std::string& output,
                   const SaveRequestFacts& facts)
{
    if (status != JbgErrWrite)
        return fail(input, saveStatusMessage(status, facts));
    if (writeErrno == 0)
        return fail(output, saveStatusMessage(status, facts));
    return fail(output, "cannot write: " + std::string(std::strerror(writeErrno)) + statusNameNote(status));
}

// Refuses, before the module is called, an encode whose buffers with the tool's `held` bytes
// would be over the budget.
Outcome checkEncodeMemory(const std::string& input, std::uint32_t width, std::uint32_t height, int planes,
                          const EncodeOptions& options, std::uint64_t held)
{
    EncodeNeed need;
    need.width = width;
    need.height = height;
    need.planes = static_cast<std::uint32_t>(std::max(planes, 1));
    need.layers = options.layers;
    need.held = held;
    need.moduleCopiesPicture = options.formatCode == FormatJbigPlain && planes == 3;
    need.inMemory = options.inMemory;
    return checkMemoryNeed(input, encodeNeed(need));
}

// Refuses, before a picture is read whole, a read whose buffers would be over the budget: the
// file's bytes, its reader's, and the samples, which take two bytes each whatever the file
// spends on them (a plain PBM pixel is one digit). The planes are counted at the most the
// picture can need, as nothing is known of its samples yet.
Outcome checkWholeRead(const std::string& input, const Image& description, std::uint64_t fileBytes,
                       std::uint64_t readerBytes)
{
    PlaneMapping widest;
    if (!planeMappingFor(description, DepthRule::Keep, SampleScan{}, widest).empty())
        widest.planes = 0;   // refused once read, as before: only the samples are held first
    return checkMemoryNeed(input, wholeReadNeed(description, fileBytes, readerBytes, widest.planes));
}

Outcome saveThroughMemory(const FilterModule& module, const PlaneImage& planes, const std::string& input,
                          const std::string& output, const EncodeOptions& options)
{
    if (Outcome refused = checkEncodeMemory(input, planes.width, planes.height, planes.planes, options,
                                            planes.pixels.size() + planes.palette.size()))
        return refused;
    std::vector<std::uint8_t> stream;
    errno = 0;
    const int status = encodeInMemory(module, planes, stream);
    const int writeErrno = errno;
    if (!jbgIsOk(status))
        return saveFailed(status, writeErrno, input, output,
                          {planes.width, planes.height, static_cast<std::uint32_t>(planes.planes), &options});
    std::string error;
    if (!insertNotes(stream, planes.notes))
        return fail(output, "the stream written is too short for its notes");
    if (!writeOutputFile(output, stream, error))
        return fail(output, error);
    return Done;
}

// The header of a stream the module has written, read back from its file.
bool readWrittenFacts(const std::string& path, StreamFacts& facts, std::string& error)
{
    std::vector<std::uint8_t> header;
    std::uint64_t fileSize = 0;
    bool regular = false;
    return readFilePrefix(path, 20, header, fileSize, regular, error) && readStreamFacts(header, facts);
}

// Why a picture of `width` x `height` holds `stored` layers, not the `asked` ones: every layer
// below the top halves the one above it, and the lowest keeps at least 8 pixels a side, so
// that n layers need a smaller side of 2^(n+3) pixels.
std::string storedLayersShortfall(std::uint32_t width, std::uint32_t height, std::uint32_t stored, std::uint32_t asked)
{
    const std::uint64_t needed = std::uint64_t(1) << (asked + 3);
    return "a " + std::to_string(width) + "x" + std::to_string(height) + " picture takes " + std::to_string(stored) +
           (stored == 1 ? " layer" : " layers") + " at most, not the " + std::to_string(asked) +
           " asked for: n layers need a smaller side of at least 2^(n+3) pixels (" + std::to_string(needed) + " for " +
           std::to_string(asked) + ")";
}

// The module stores fewer layers than asked where the picture is too small for them, as each
// layer halves the one above and the lowest must keep 8 pixels a side: the file written is
// read back before it becomes the output, so that a lowered count fails the file rather than
// passing unnoticed. `written` is the file the module wrote.
Outcome checkStoredLayers(const std::string& input, const std::string& written, const EncodeOptions& options,
                          ConversionNote& note)
{
    if (options.layers == 0)
        return Done;
    std::string error;
    StreamFacts facts;
    if (!readWrittenFacts(written, facts, error))
        return fail(input, error.empty() ? "cannot read back the file written" : error);
    const std::uint32_t stored = std::uint32_t(facts.D) + 1;
    note.layers = stored;
    if (stored >= options.layers)
        return Done;
    return fail(input, storedLayersShortfall(note.width, note.height, stored, options.layers));
}

// What the planes cannot say goes into the file beside them, behind what the module wrote
// ahead of the stripes.
bool addNotes(TempFile& temp, const PictureNotes& notes, std::string& error)
{
    return notes.empty() || insertNotes(temp.descriptor(), notes, error);
}

// The module writes into a file beside the output, which becomes the output only once complete.
Outcome saveThroughFile(const FilterModule& module, const PlaneImage& planes, const std::string& input,
                        const std::string& output, const EncodeOptions& options, ConversionNote& note)
{
    if (Outcome refused = checkEncodeMemory(input, planes.width, planes.height, planes.planes, options,
                                            planes.pixels.size() + planes.palette.size()))
        return refused;
    TempFile temp;
    std::string error;
    if (!temp.createBeside(output, error))
        return fail(output, error);
    errno = 0;
    const int status = encodeWithSave(module, planes, temp.path(), options);
    const int writeErrno = errno;
    if (!jbgIsOk(status))
        return saveFailed(status, writeErrno, input, output,
                          {planes.width, planes.height, static_cast<std::uint32_t>(planes.planes), &options});
    if (Outcome refused = checkStoredLayers(input, temp.path(), options, note))
        return refused;
    if (!addNotes(temp, planes.notes, error) || !temp.commit(output, error))
        return fail(output, error);
    return Done;
}

// A sample above maxval makes the whole file unreadable, and must be found before anything is
// written: the rows are read once ahead, a block at a time, wherever a sample can exceed it.
// The same reading gathers what the plane mapping needs to know of the samples, where it needs
// anything; it stops early once nothing it could still find matters.
std::string checkSamples(int fd, const RawNetpbmLayout& layout, bool scanWanted, SampleScan& scan)
{
    const Image& image = layout.description;
    const bool wide = image.maxval > 255;
    const bool rangeChecked = image.kind != ImageKind::Bilevel && image.maxval != (wide ? 65535u : 255u);
    if (!rangeChecked && !scanWanted)
        return {};
    const std::uint64_t total = std::uint64_t(layout.rowBytes) * image.height;
    std::vector<std::uint8_t> block(std::size_t(1) << 16);   // even: no sample straddles two blocks
    std::vector<std::uint16_t> samples(wide ? block.size() / 2 : block.size());
    for (std::uint64_t done = 0; done < total;) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - done));
        if (!readFully(fd, block.data(), size, layout.dataStart + done))
            return "cannot read: " + std::string(std::strerror(errno));
        const std::size_t count = wide ? size / 2 : size;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t v = wide ? std::uint32_t(block[2 * i] << 8) | block[2 * i + 1] : block[i];
            if (v > image.maxval)
                return "sample above maxval";
            samples[i] = static_cast<std::uint16_t>(v);
        }
        if (scanWanted) {
            scan.add(image, samples.data(), count);
            if (!rangeChecked && scan.settled(image))
                return {};
        }
        done += size;
    }
    return {};
}

// The buffer entry point takes the whole picture: each row is read and turned into pixel values.
Outcome encodeRowsInMemory(const FilterModule& module, int fd, const RawNetpbmLayout& layout,
                           const PlaneMapping& mapping, const std::string& input, const std::string& output,
                           const EncodeOptions& options)
{
    const Image& image = layout.description;
    const std::uint64_t pictureBytes =
        std::uint64_t(jbghost::packedLineBytes(std::uint64_t(image.width) * std::uint64_t(mapping.planes))) *
        image.height;
    if (Outcome refused = checkEncodeMemory(input, image.width, image.height, mapping.planes, options, pictureBytes))
        return refused;
    PlaneImage planes;
    planes.width = image.width;
    planes.height = image.height;
    planes.planes = mapping.planes;
    planes.palette = mapping.palette;
    planes.notes = mapping.notes;
    const std::size_t rowBytes = planes.rowBytes();
    planes.pixels.resize(rowBytes * image.height);
    std::vector<std::uint8_t> stored(layout.rowBytes);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (!readFully(fd, stored.data(), stored.size(), layout.dataStart + std::uint64_t(y) * layout.rowBytes))
            return fail(input, "cannot read: " + std::string(std::strerror(errno)));
        rawRowToPixels(image, mapping, stored.data(), planes.pixels.data() + rowBytes * y);
    }
    return saveThroughMemory(module, planes, input, output, options);
}

// A raw netpbm file goes to the module row by row from its file. Format 270 at 3 planes is the
// exception: the module converts the whole bitmap to its fixed palette, so it gets one.
Outcome encodeRows(const FilterModule& module, const std::string& input, const std::string& source,
                   const RawNetpbmLayout& layout, const std::string& output, const EncodeOptions& options,
                   ConversionNote& note)
{
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(input, "cannot open: " + std::string(std::strerror(errno)));
    // Closed however the conversion leaves, a file that starts again for memory included.
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    Outcome outcome = Done;
    PlaneMapping mapping;
    SampleScan scan;
    std::string error = checkSamples(fd, layout, mappingScansSamples(layout.description, depthRule(options)), scan);
    if (error.empty())
        error = planeMappingFor(layout.description, depthRule(options), scan, mapping);
    if (error.empty())
        error = transparencyProblem(mapping.palette, mapping.planes, options);
    note.width = layout.description.width;
    note.height = layout.description.height;
    note.planes = mapping.choice;
    if (!error.empty()) {
        outcome = fail(input, error);
    } else if (options.formatCode == FormatJbigPlain && mapping.planes == 3) {
        std::vector<std::uint8_t> bytes;
        PlaneImage planes;
        const std::uint64_t fileBytes = layout.dataStart + std::uint64_t(layout.rowBytes) * layout.description.height;
        if (Outcome refused = checkWholeRead(input, layout.description, fileBytes, 0)) {
            outcome = refused;
        } else if (!readWholeFile(source, bytes, error)) {
            outcome = fail(input, error);
        } else {
            outcome = readPlanes(input, std::move(bytes), options, planes, note);
            if (!outcome)
                outcome = saveThroughFile(module, planes, input, output, options, note);
        }
    } else if (options.inMemory) {
        outcome = encodeRowsInMemory(module, fd, layout, mapping, input, output, options);
    } else if (Outcome refused = checkEncodeMemory(input, layout.description.width, layout.description.height,
                                                   mapping.planes, options, layout.rowBytes)) {
        outcome = refused;
    } else {
        TempFile temp;
        if (!temp.createBeside(output, error)) {
            outcome = fail(output, error);
        } else {
            std::vector<std::uint8_t> stored(layout.rowBytes);
            const PixelRowSource rows = [&](std::uint32_t y, std::uint8_t* pixels) {
                if (!readFully(fd, stored.data(), stored.size(), layout.dataStart + std::uint64_t(y) * layout.rowBytes))
                    return false;
                rawRowToPixels(layout.description, mapping, stored.data(), pixels);
                return true;
            };
            errno = 0;
            const int status = encodeRowsWithSave(module, layout.description, mapping, rows, temp.path(), options);
            const int writeErrno = errno;
            if (!jbgIsOk(status))
                outcome = saveFailed(status, writeErrno, input, output,
                                     {layout.description.width, layout.description.height,
                                      static_cast<std::uint32_t>(mapping.planes), &options});
            else if (Outcome lowered = checkStoredLayers(input, temp.path(), options, note))
                outcome = lowered;
            else if (!addNotes(temp, mapping.notes, error) || !temp.commit(output, error))
                outcome = fail(output, error);
        }
    }
    return outcome;
}

// A PNG is read forward only. The module fetches each line once, but for the few that two
// stripe windows share; those come from a ring of the last lines, and a line older than the
// ring (which the windows never ask for) reads the file again from the top.
class PngLines {
public:
    // The ring and the row of samples, beside the file's bytes; `file` is the picture as the
    // file holds it, `image` as it is coded (without alpha under --flatten).
    static std::uint64_t heldBytes(const Image& file, const PlaneMapping& mapping)
    {
        return RingLines *
                   std::uint64_t(jbghost::packedLineBytes(std::uint64_t(file.width) * std::uint64_t(mapping.planes))) +
               2 * (std::uint64_t(file.width) * std::uint64_t(file.channels()) + 1);
    }

    PngLines(const std::vector<std::uint8_t>& bytes, const Image& file, const Image& image, const PlaneMapping& mapping)
        : bytes_(bytes), file_(file), image_(image), mapping_(mapping),
          pixelBytes_(jbghost::packedLineBytes(std::uint64_t(image.width) * std::uint64_t(mapping.planes))),
          ring_(RingLines * pixelBytes_), samples_(std::size_t(file.width) * std::size_t(file.channels()) + 1)
    {
    }

    bool fetch(std::uint32_t y, std::uint8_t* pixels)
    {
        if (y + RingLines < next_ || !opened_) {
            Image again;
            if (!reader_.open(bytes_, again).empty())
                return false;
            opened_ = true;
            next_ = 0;
        }
        while (next_ <= y) {
            if (!reader_.next(samples_.data()).empty())
                return false;
            if (file_.channels() != image_.channels())
                flattenRow(file_, samples_.data(), file_.width);
            samplesToPixels(image_, mapping_, samples_.data(), slot(next_));
            ++next_;
        }
        std::memcpy(pixels, slot(y), pixelBytes_);
        return true;
    }

private:
    static constexpr std::uint32_t RingLines = 8;   // two windows share 3 lines
    std::uint8_t* slot(std::uint32_t y) { return ring_.data() + (y % RingLines) * pixelBytes_; }

    const std::vector<std::uint8_t>& bytes_;
    const Image& file_;
    const Image& image_;
    const PlaneMapping& mapping_;
    std::size_t pixelBytes_;
    std::vector<std::uint8_t> ring_;
    std::vector<std::uint16_t> samples_;
    PngRowReader reader_;
    bool opened_ = false;
    std::uint32_t next_ = 0;   // the row the reader gives next
};

// A PNG goes to the module row by row. It is read through once first, so that a damaged file
// is refused, as a whole read refuses it, before anything is written; the same pass gathers
// what the plane mapping needs to know of the samples. The buffer entry point, format 270 at 3
// planes and interlaced files take the whole picture.
Outcome encodePngRows(const FilterModule& module, const std::string& input, std::vector<std::uint8_t> bytes,
                      const std::string& output, const EncodeOptions& options, ConversionNote& note)
{
    PngRowReader reader;
    Image file;
    std::string error = reader.open(bytes, file);
    const bool flattening = options.flatten && hasAlpha(file);
    const Image image = flattening ? flattenedDescription(file) : file;
    bool whole = reader.interlaced() || options.inMemory;
    const std::uint64_t wholeRows = reader.wholeRowBytes();
    const bool scanWanted = mappingScansSamples(image, depthRule(options));
    SampleScan scan;
    if (error.empty() && !whole) {
        const std::size_t perRow = std::size_t(image.width) * std::size_t(image.channels());
        std::vector<std::uint16_t> samples(std::size_t(file.width) * std::size_t(file.channels()) + 1);
        for (std::uint32_t y = 0; y < image.height && error.empty(); ++y) {
            error = reader.next(samples.data());
            if (flattening)
                flattenRow(file, samples.data(), file.width);
            if (scanWanted && !scan.settled(image))
                scan.add(image, samples.data(), perRow);
        }
        if (error.empty())
            error = reader.finish();
    }
    reader.close();
    PlaneMapping mapping;
    if (error.empty() && !whole)
        error = planeMappingFor(image, depthRule(options), scan, mapping);
    if (error.empty() && !whole)
        error = transparencyProblem(mapping.palette, mapping.planes, options);
    if (!error.empty())
        return fail(input, error);
    note.width = image.width;
    note.height = image.height;
    note.planes = mapping.choice;
    if (whole || (options.formatCode == FormatJbigPlain && mapping.planes == 3)) {
        if (Outcome refused = checkWholeRead(input, file, bytes.size(), wholeRows))
            return refused;
        PlaneImage planes;
        if (Outcome unreadable = readPlanes(input, std::move(bytes), options, planes, note))
            return unreadable;
        return options.inMemory ? saveThroughMemory(module, planes, input, output, options)
                                : saveThroughFile(module, planes, input, output, options, note);
    }
    if (Outcome refused = checkEncodeMemory(input, image.width, image.height, mapping.planes, options,
                                            bytes.size() + PngLines::heldBytes(file, mapping)))
        return refused;
    TempFile temp;
    if (!temp.createBeside(output, error))
        return fail(output, error);
    PngLines lines(bytes, file, image, mapping);
    const PixelRowSource rows = [&](std::uint32_t y, std::uint8_t* pixels) { return lines.fetch(y, pixels); };
    errno = 0;
    const int status = encodeRowsWithSave(module, image, mapping, rows, temp.path(), options);
    const int writeErrno = errno;
    if (!jbgIsOk(status))
        return saveFailed(status, writeErrno, input, output,
                          {image.width, image.height, static_cast<std::uint32_t>(mapping.planes), &options});
    if (Outcome refused = checkStoredLayers(input, temp.path(), options, note))
        return refused;
    if (!addNotes(temp, mapping.notes, error) || !temp.commit(output, error))
        return fail(output, error);
    return Done;
}

// One image of the input: its rows where they lie in the source file, or its bytes.
struct InputImage {
    std::uint64_t start = 0;   // rows: the offset of the image's header in the file
    bool rows = false;
    RawNetpbmLayout layout;   // rows: where they are, the offsets from the file's start
    std::string rowsError;    // rows: what the header says is wrong with them
    std::vector<std::uint8_t> bytes;
};

// The images of a whole netpbm stream held in `bytes`; anything else is one image.
void splitWholeStream(std::vector<std::uint8_t> bytes, std::vector<InputImage>& images)
{
    std::vector<std::size_t> starts{0};
    for (std::size_t end = netpbmImageEnd(bytes, 0); end != std::string::npos && end < bytes.size();) {
        const std::size_t gap = nextNetpbmImage(bytes.data() + end, bytes.size() - end);
        if (gap == std::string::npos || end + gap >= bytes.size())
            break;
        starts.push_back(end + gap);
        end = netpbmImageEnd(bytes, end + gap);
    }
    images.clear();
    if (starts.size() == 1) {
        images.emplace_back();
        images.back().bytes = std::move(bytes);
        return;
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t stop = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
        images.emplace_back();
        images.back().bytes.assign(bytes.begin() + long(starts[k]), bytes.begin() + long(stop));
    }
}

// Where the next image of a raw netpbm file starts after the image that ends at `end`: 0 when
// none follows.
std::uint64_t nextImageInFile(int fd, std::uint64_t end, std::uint64_t fileSize)
{
    std::uint8_t look[4096];
    while (end < fileSize) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof look, fileSize - end));
        if (!readFully(fd, look, size, end))
            return 0;
        const std::size_t gap = nextNetpbmImage(look, size);
        if (gap == std::string::npos)
            return 0;
        if (gap < size) {
            // A header's first two bytes may lie across the look's end.
            if (gap + 1 == size && size == sizeof look) {
                end += gap;
                continue;
            }
            return gap + 1 < size ? end + gap : 0;
        }
        end += size;
    }
    return 0;
}

// The images of a regular file whose first image is a raw netpbm one (`first`): each found by
// its header, its rows left in the file. False when an image further on must be read whole.
bool findRawImages(const std::string& source, const RawNetpbmLayout& first, const std::string& firstError,
                   std::uint64_t fileSize, std::vector<InputImage>& images)
{
    images.clear();
    images.emplace_back();
    images.back().rows = true;
    images.back().layout = first;
    images.back().rowsError = firstError;
    if (!firstError.empty())
        return true;
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;   // the conversion opens it again and says why it cannot
    bool raw = true;
    for (;;) {
        const RawNetpbmLayout& last = images.back().layout;
        const std::uint64_t end = last.dataStart + std::uint64_t(last.rowBytes) * last.description.height;
        const std::uint64_t next = nextImageInFile(fd, end, fileSize);
        if (next == 0)
            break;
        constexpr std::size_t HeaderLook = 1 << 16;
        std::vector<std::uint8_t> prefix(
            static_cast<std::size_t>(std::min<std::uint64_t>(HeaderLook, fileSize - next)));
        InputImage image;
        image.rows = true;
        if (!readFully(fd, prefix.data(), prefix.size(), next) ||
            !findRawNetpbm(prefix, fileSize - next, image.layout, image.rowsError)) {
            raw = false;
            break;
        }
        image.layout.dataStart += next;
        image.start = next;
        const bool cutShort = !image.rowsError.empty();
        images.push_back(std::move(image));
        if (cutShort)
            break;
    }
    ::close(fd);
    return raw;
}

Outcome encodeImage(const FilterModule& module, const std::string& input, const std::string& source, InputImage& image,
                    const std::string& output, const EncodeOptions& options, ConversionNote& note)
{
    if (image.rows) {
        if (!image.rowsError.empty())
            return fail(input, image.rowsError);
        return encodeRows(module, input, source, image.layout, output, options, note);
    }
    std::vector<std::uint8_t> bytes = std::move(image.bytes);
    const ImageFormatInfo* content = imageFormatOfContent(bytes);
    if (content != nullptr && content->family == ImageFamily::Png)
        return encodePngRows(module, input, std::move(bytes), output, options, note);
    if (content != nullptr && content->family == ImageFamily::Netpbm) {
        Image description;
        if (const std::string problem = describeNetpbm(bytes, description); !problem.empty())
            return fail(input, problem);
        if (Outcome refused = checkWholeRead(input, description, bytes.size(), 0))
            return refused;
    }
    PlaneImage planes;
    if (Outcome unreadable = readPlanes(input, std::move(bytes), options, planes, note))
        return unreadable;
    return options.inMemory ? saveThroughMemory(module, planes, input, output, options)
                            : saveThroughFile(module, planes, input, output, options, note);
}

std::uint64_t writtenBytes(const std::string& path)
{
    struct stat info {};
    return !isStdio(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? std::uint64_t(info.st_size)
                                                                                       : 0;
}

Outcome encodeFile(const FilterModule& module, const std::string& input, const OutputTarget& target,
                   const EncodeOptions& options, ConversionNote& note)
{
    const std::string output = outputName(input, target, ".jbg");
    note.output = output;
    std::string error;
    // Standard input is spooled to a file, so that its rows can be read as the module asks for
    // them; where no such file can be made, it is read whole as any other image.
    TempFile spooled;
    std::string source = input;
    if (isStdio(input)) {
        std::string ignored;
        if (spooled.createInTempDir(ignored, "the copy of standard input")) {
            if (!spooled.spoolStandardInput(error))
                return fail(input, error);
            source = spooled.path();
        }
    }
    std::vector<std::uint8_t> bytes;
    std::uint64_t fileSize = 0;
    bool regular = false;
    // Enough for any header but one padded with very long comments, which is read whole.
    constexpr std::size_t HeaderLook = 1 << 16;
    if (!isStdio(source) && !readFilePrefix(source, HeaderLook, bytes, fileSize, regular, error))
        return fail(input, error);
    RawNetpbmLayout layout;
    // Alpha to flatten is composed over the whole picture read, not in the raw rows.
    const bool rawRows =
        regular && findRawNetpbm(bytes, fileSize, layout, error) && !(options.flatten && hasAlpha(layout.description));
    const bool haveWhole = !isStdio(source) && !regular;
    std::vector<InputImage> images;
    if (!rawRows || !findRawImages(source, layout, error, fileSize, images)) {
        if (!haveWhole && !readWholeFile(source, bytes, error))
            return fail(input, error);
        note.bytesIn = bytes.size();
        splitWholeStream(std::move(bytes), images);
    } else {
        note.bytesIn = fileSize;
    }
    // A stream of several images is never cut to its first: each goes to a file of its own, or
    // the conversion fails before anything is written.
    if (images.size() > 1 && !options.pages)
        return fail(input, "holds " + std::to_string(images.size()) + " images; --pages writes one JBIG file for each");
    std::vector<std::string> outputs;
    for (std::size_t k = 0; k < images.size(); ++k)
        outputs.push_back(options.pages ? pageName(output, k, images.size()) : output);
    // Under --skip-existing the pages already made are left alone and the others made, so that
    // a run stopped between two pages is finished by the next.
    std::vector<bool> made(outputs.size(), false);
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        Outcome refused = checkOutput(input, outputs[k], target, Writes::Jbig);
        made[k] = refused && refused->what == OutputSkipped;
        if (refused && !made[k])
            return refused;
    }
    if (options.pages) {
        note.output = outputs.size() == 1 ? outputs.front() : outputs.front() + " .. " + outputs.back();
        note.bytesOut = 0;
    }
    if (std::find(made.begin(), made.end(), false) == made.end())
        return fail(note.output, OutputSkipped);
    for (std::size_t k = 0; k < images.size(); ++k) {
        if (made[k])
            continue;
        if (!options.pages)
            return encodeImage(module, input, source, images[k], outputs[k], options, note);
        // Each page has a verbose line of its own, as a file converted alone would.
        ConversionNote page;
        page.output = outputs[k];
        page.bytesIn = images[k].rows ? (k + 1 < images.size() ? images[k + 1].start : fileSize) - images[k].start
                                      : images[k].bytes.size();
        const auto start = std::chrono::steady_clock::now();
        if (Outcome failed = encodeImage(module, input, source, images[k], outputs[k], options, page))
            return failed;
        page.bytesOut = writtenBytes(outputs[k]);
        note.width = page.width;
        note.height = page.height;
        note.planes = page.planes;
        note.layers = page.layers;
        note.bytesOut += page.bytesOut;
        note.pageLines.push_back(conversionLine(
            input, page, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
    }
    return Done;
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
        if (options.inMemory && (options.layers != 0 || options.size.given))
            return "--in-memory writes one layer at full size: no --layers or --size";
        // The reduced size is reached by halvings below the top layer: the default one layer is that.
        if (options.size.given && options.layers == 0)
            options.layers = 1;
        if (options.bilevel && options.keepDepth)
            return "--bilevel and --keep-depth ask for different plane counts: give one";
        if (options.pages && !files.isBatch() && files.files().size() == 2 && isStdio(files.files()[1]))
            return "--pages writes a file for each image: not to standard output";
        return codingChoiceProblem();
    }
    // The coding choices against the format's rules, one rule a message.
    std::string codingChoiceProblem()
    {
        if (!order.empty()) {
            const std::string problem = parseOrder(order, options.orderBits);
            if (!problem.empty())
                return problem;
        }
        const bool layered = options.layers > 1;
        if (options.inMemory && options.asksForSettings())
            return "--in-memory writes the module's one stream shape: no coding choices";
        if (options.profile == "fax") {
            if (layered)
                return "--profile fax is single-layer sequential coding: no --layers";
            if (options.orderBits >= 0)
                return "--profile fax has stripe order 0: no --order";
            if (!options.deterministicPrediction.empty())
                return "--profile fax has no deterministic prediction: no --deterministic-prediction";
            if (options.stripeLines >= 0 && options.stripeLines != 128)
                return "--profile fax has stripes of 128 lines: no other --stripe-lines";
        }
        if (!options.deterministicPrediction.empty() && !layered)
            return "--deterministic-prediction applies to layers: give --layers 2 or more";
        if (options.heightAtEnd && layered)
            return "--height-at-end writes one layer: no --layers";
        if (options.best && options.heightAtEnd)
            return "--best reads the picture once a trial: not with --height-at-end";
        return {};
    }
    // "ileave,smid" and the like into order bits; "none" is 0.
    static std::string parseOrder(const std::string& list, std::int32_t& bits)
    {
        bits = 0;
        std::istringstream names(list);
        std::string name;
        while (std::getline(names, name, ',')) {
            if (name == "hitolo")
                bits |= 0x08;
            else if (name == "seq")
                bits |= 0x04;
            else if (name == "ileave")
                bits |= 0x02;
            else if (name == "smid")
                bits |= 0x01;
            else if (name != "none")
                return "--order takes ileave, smid, seq, hitolo or none, comma-separated: not '" + name + "'";
        }
        if ((bits & 7) == 1)
            return "--order: smid needs ileave (smid alone is no stripe order)";
        if ((bits & 7) == 7)
            return "--order: seq, ileave and smid together are no stripe order";
        return {};
    }
    std::string order;
    Outcome convert(const FilterModule& module, const std::string& input, const OutputTarget& target,
                    Reporter& reporter, ConversionNote& note) const override
    {
        Outcome outcome = encodeFile(module, input, target, options, note);
        // A picture stored reduced is told at the size the header gives, which halving may
        // have made smaller than the size asked for; only the verbose line tells it. What the
        // coding choices (or --best) made of the stream is told from the same header.
        const bool tellChoices = options.asksForSettings() && !options.pages;
        if (outcome || (!options.size.given && !tellChoices) || !reporter.isVerbose() || isStdio(note.output))
            return outcome;
        std::string ignored;
        StreamFacts facts;
        if (readWrittenFacts(note.output, facts, ignored)) {
            if (options.size.given) {
                note.width = facts.XD;
                note.height = facts.YD;
            }
            if (tellChoices)
                reporter.verbose(note.output + ": coded with the " +
                                 ((facts.options & JbgOptionLRLTWO) != 0 ? "two" : "three") + "-line template, MX " +
                                 std::to_string(facts.MX) + ", " + std::to_string(facts.L0) + "-line stripes, order " +
                                 orderNames(facts.order) + ", options " + optionNames(facts.options));
        }
        return outcome;
    }
};

}   // namespace

Command addEncodeCommand(CLI::App& app)
{
    auto line = std::make_shared<EncodeCommandLine>();
    EncodeOptions& options = line->options;
    CLI::App* encode = app.add_subcommand("encode", "Encode an image file (" + imageFormatTitles(", ") + ") as JBIG");
    encode
        ->add_option("--layers", options.layers,
                     "Store the picture as N resolution layers, each half the size of the one above, so that a "
                     "viewer can show a small picture first and 'decode --size' makes thumbnails (0 or 1, the "
                     "default: one layer); costs some bytes, time and memory for every layer. N layers need a "
                     "smaller side of at least 2^(N+3) pixels (2 layers: 32, 3: 64); a file that cannot hold "
                     "the N asked for fails, naming the most it takes")
        ->check(numberIn(0, 31))
        ->type_name("N");
    encode
        ->add_option("--size", line->size,
                     "Store the picture reduced to WxH by halving, dropping the larger layers; lossy")
        ->type_name("WxH");
    addFormatOption(*encode, line->format, true);
    encode->add_flag("--lines-once", options.linesOnce,
                     "Hand every row to the coder once, which then keeps the rows it needs again; the file is the "
                     "same");
    encode->add_flag("--in-memory", options.inMemory,
                     "Code the picture in one go from memory: holds the whole picture in memory; one layer only, "
                     "and no palette is stored");
    encode->add_flag("--bilevel", options.bilevel,
                     "Make a grey image black and white at half its maximum, one plane; lossy");
    encode->add_flag("--flatten", options.flatten,
                     "Compose alpha and transparency (PNG tRNS, a palette's alpha) onto white and store the picture "
                     "without them: for pictures whose alpha no plane count holds (16-bit grey with alpha), or "
                     "where the alpha is not wanted; lossy where anything is transparent");
    encode->add_flag("--keep-depth", options.keepDepth,
                     "Keep the planes of the maxval or palette length (8 for 8-bit grey) even where fewer hold "
                     "the samples: grey of only black and white, palette indices of fewer bits");
    encode->add_flag("--pages", options.pages,
                     "An input of several images (netpbm images one after another, as from pdftoppm): write each "
                     "as OUTPUT's name numbered, doc-1.jbg, doc-2.jbg ... (DIR/NAME-1.jbg ... with -o), the "
                     "number padded to the count's digits; without it such an input fails");
    encode
        ->add_option("--template", options.templateName,
                     "Context template of the lowest layer: three (the default) or two lines; two is often "
                     "smaller on dithered pictures")
        ->check(CLI::IsMember({"two", "three"}))
        ->type_name("two|three");
    encode
        ->add_option("--stripe-lines", options.stripeLines,
                     "Lines per stripe of the lowest layer, 1 to 65535 (default: from the picture's height)")
        ->check(numberIn(1, 65535))
        ->type_name("N");
    encode
        ->add_option("--at-max", options.atMax,
                     "How far left the adaptive template pixel may move, 0 to 127 (default 8; 0: never)")
        ->check(numberIn(0, 127))
        ->type_name("N");
    encode
        ->add_option("--typical-prediction", options.typicalPrediction,
                     "Skip lines like the one above (and typical areas of layers): on (default) or off")
        ->check(CLI::IsMember({"on", "off"}))
        ->type_name("on|off");
    encode
        ->add_option("--deterministic-prediction", options.deterministicPrediction,
                     "With layers: skip the pixels the layer below determines, writing the prediction table "
                     "into the file (default off with layers; a file of one layer has the DPON flag set, "
                     "which 'jbig info' shows, and no layer to predict)")
        ->check(CLI::IsMember({"on", "off"}))
        ->type_name("on|off");
    encode
        ->add_option("--order", line->order,
                     "Stripe order bits, comma-separated ileave, smid, seq, hitolo, or none (default "
                     "ileave,smid)")
        ->type_name("LIST");
    encode->add_flag("--height-at-end", options.heightAtEnd,
                     "One layer: the header leaves the height open (0xFFFFFFFF) and a NEWLEN segment in front "
                     "of the last stripe tells it, as a scanner writes a page");
    encode
        ->add_option("--profile", options.profile,
                     "fax: the single-progression stream fax receivers take (one plane, one layer, order 0, "
                     "128-line stripes, no palette segment); with --template, --at-max, --typical-prediction "
                     "and --height-at-end")
        ->check(CLI::IsMember({"fax"}))
        ->type_name("fax");
    encode->add_flag("--best", options.best,
                     "Try both templates, --at-max 0, 8, 16, 32, 64 and 127 and typical prediction on and off "
                     "(those not given) and keep the smallest file; slower");
    line->files.addOptions(*encode, "Batch: write DIR/NAME.jbg for every INPUT");
    return conversionCommand(encode, line);
}

}   // namespace jbigtool
