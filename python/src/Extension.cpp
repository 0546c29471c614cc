// The jbgfilter package's native part: a host of the filter module through the kernel, as the
// jbig tool is one. It loads the module once, describes, decodes and encodes through the entry
// points, and converts lines between the module's packed pixel values and numpy arrays while the
// interpreter lock is released, so that Python threads code in parallel.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <jbgfilter/JbgFilter.h>
#include <jbgfilter/JbgStreamFacts.h>
#include <jbghost/LayerRequests.h>
#include <jbghost/PackedLines.h>
#include <jbghost/SaveStart.h>
#include <jbghost/StatusWords.h>
#include <jbghost/StreamFacts.h>

namespace py = pybind11;

namespace {

// Written once by loadModule under the interpreter lock and only read afterwards, which is what
// lets several Python threads call through its entry points while the lock is released.
FilterModule theModule{};
// Set only after a successful load, so a failed import leaves it false and a later import attempt
// tries the candidates again.
bool moduleLoaded = false;

// ---------------------------------------------------------------------------------------------
// Finding the module: $JBIG_FILTER_MODULE, else beside the build tree's package, else in the
// install tree's module folder, both relative to this extension's own file.

std::string extensionDirectory()
{
    Dl_info where{};
    // Passing the address of a function of this extension makes dladdr name the shared object that
    // contains it, so the relative module paths do not depend on the working directory or on the
    // Python executable.
    if (dladdr(reinterpret_cast<void*>(&extensionDirectory), &where) == 0 || where.dli_fname == nullptr)
        return {};
    std::string path = where.dli_fname;
    const std::size_t slash = path.find_last_of('/');
    // "/a/b/core.so" gives "/a/b". A name without a slash gives ".", and a file in the root gives
    // an empty string, to which the caller's leading "/" still adds up to an absolute path.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Tries the candidates in order and keeps the first that loads. When none does, it throws an
// ImportError that lists the reason for each candidate.
void loadModule()
{
    if (moduleLoaded)
        return;
    std::vector<std::string> candidates;
    const char* fromEnvironment = std::getenv("JBIG_FILTER_MODULE");
    // A non-empty variable replaces the built-in places instead of going before them: if the named
    // module fails to load, the error says so and no other module is picked up in its stead. An
    // empty variable counts as unset.
    if (fromEnvironment != nullptr && fromEnvironment[0] != 0) {
        candidates.push_back(fromEnvironment);
    } else {
        const std::string here = extensionDirectory();
        candidates.push_back(here + "/" JBGPY_MODULE_FROM_BUILD_PACKAGE);
        candidates.push_back(here + "/" JBGPY_MODULE_FROM_INSTALLED_PACKAGE);
    }
    std::string reasons;
    for (const std::string& candidate : candidates) {
        // Testing for existence first lets the message tell a missing file from one that is there
        // but does not load.
        if (::access(candidate.c_str(), F_OK) != 0) {
            reasons += (reasons.empty() ? "" : "; ") + candidate + ": not found";
            continue;
        }
        char reason[512] = {0};
        if (kernelLoadFilter(candidate.c_str(), &theModule, reason, sizeof reason) != 0) {
            moduleLoaded = true;
            return;
        }
        reasons += (reasons.empty() ? "" : "; ") + candidate + ": " + (reason[0] != 0 ? reason : "cannot load");
    }
    throw py::import_error("jbgfilter: cannot load the filter module (set JBIG_FILTER_MODULE): " + reasons);
}

// ---------------------------------------------------------------------------------------------
// Describing a file

py::dict describe(const std::string& path, std::uint32_t wantWidth, std::uint32_t wantHeight)
{
    FileInfoRecord info{};
    // Stands as the result when kernelOpen returns -1, since fltInfo is then never called.
    int status = JbgErrOpen;
    std::vector<SizePair> layers;
    bool enumerated = false;
    {
        // The interpreter lock is released for the file work, so this block may touch plain C++
        // data only. The dict and the list are built after it closes and the lock is held again.
        py::gil_scoped_release unlocked;
        const std::int32_t handle = kernelOpen(path.c_str(), KernelOpenRead, KernelPermissionRead);
        if (handle != -1) {
            InfoRequest request{handle, &info, wantWidth, wantHeight};
            status = theModule.fltInfo(&request);
            kernelClose(handle);
        }
        if (jbgIsOk(status)) {
            std::int32_t count = 0;
            EnumRequest countRequest{path.c_str(), nullptr, &count};
            // The first call, with a null array, asks only for the count; the second fills an
            // array of that size. The count comes from the file, so it is bounded before it sizes
            // the vector. A count outside 1 to 256 leaves enumerated false.
            if (jbgIsOk(theModule.fltEnumDimensions(&countRequest)) && count > 0 && count <= 256) {
                layers.resize(std::size_t(count));
                EnumRequest request{path.c_str(), layers.data(), &count};
                enumerated = jbgIsOk(theModule.fltEnumDimensions(&request));
            }
        }
    }
    py::dict result;
    result["status"] = status;
    if (!jbgIsOk(status))
        return result;
    result["width"] = info.width;
    result["height"] = info.height;
    result["bits"] = info.bitsPerPixel;
    py::list sizes;
    if (enumerated)
        for (const SizePair& pair : layers)
            sizes.append(py::make_tuple(pair.width, pair.height));
    // None says the layers could not be listed, while the size and depth above it still hold.
    result["layers"] = enumerated ? py::object(sizes) : py::object(py::none());
    return result;
}

// ---------------------------------------------------------------------------------------------
// Decoding: the lines of the final pass converted straight into the array's rows.

enum class OutputKind { Bits, Bytes, Words, Colour, Indexed };

using jbghost::FieldWriter;
using jbghost::packedPixel;
using jbghost::pixelValue;

// State of one decode, shared by decodeFile and the line callback, which gets its address as the
// user value. It borrows the array's data and the colour table, so both must outlive the fltLoad
// call. The vector delivered has lineLimit entries, and deliveredCount is the number of true ones.
struct DecodeSink {
    OutputKind kind = OutputKind::Bytes;
    int planes = 1;
    std::uint32_t width = 0;
    std::uint32_t lineLimit = 0;
    std::size_t rowBytes = 0;              // of the array
    std::uint8_t* rows = nullptr;          // the array's data
    const std::uint8_t* table = nullptr;   // 3 bytes an index, for Indexed
    std::vector<bool> delivered;
    std::uint32_t deliveredCount = 0;
    bool lastLineSeen = false;
    std::uint32_t lastLine = 0;
    bool finalPassSeen = false;
};

// Turns one packed line into one array row. The row must have room for sink.rowBytes, and for
// Indexed the table must be set. decodeFile also runs its white line through here, so that filler
// and real lines get the same conversion.
void convertLine(const DecodeSink& sink, const std::uint8_t* line, std::uint8_t* row)
{
    const std::uint32_t width = sink.width;
    switch (sink.kind) {
    case OutputKind::Bits:
        for (std::uint32_t x = 0; x < width; ++x)
            row[x] = static_cast<std::uint8_t>(packedPixel(line, x));
        break;
    case OutputKind::Bytes:
        for (std::uint32_t x = 0; x < width; ++x)
            row[x] = static_cast<std::uint8_t>(pixelValue(line, x, sink.planes));
        break;
    case OutputKind::Words: {
        // The cast needs rows aligned for 16-bit access. decodeFile pairs Words with a uint16
        // array, whose rows are each an even number of bytes long.
        auto* words = reinterpret_cast<std::uint16_t*>(row);
        for (std::uint32_t x = 0; x < width; ++x)
            words[x] = static_cast<std::uint16_t>(pixelValue(line, x, sink.planes));
        break;
    }
    case OutputKind::Colour:
        std::memcpy(row, line, sink.rowBytes);   // 24 or 32 bits a pixel: its bytes are the channels
        break;
    case OutputKind::Indexed:
        for (std::uint32_t x = 0; x < width; ++x)
            std::memcpy(row + 3 * std::size_t(x), sink.table + 3 * pixelValue(line, x, sink.planes), 3);
        break;
    }
}

// Called by the module during fltLoad, with the interpreter lock released, so it must not touch
// Python objects. Lines it does not want are still answered with JbgOk, because skipping them is
// no reason to end the decode.
int receiveLine(FileInfoRecord*, KernelBitmap*, const std::uint8_t* line, std::uint32_t flags, std::uint32_t lineNumber,
                std::uint32_t, std::intptr_t userValue)
{
    auto* sink = reinterpret_cast<DecodeSink*>(userValue);
    // Only the final pass makes the picture; a progressive file may deliver smaller ones first.
    if ((flags & LineFlagLastPass) == 0)
        return JbgOk;
    // The first line of a final pass opens it. If one was seen before, the delivery marks are
    // cleared, so rows that the new pass does not bring again count as missing and are painted
    // white in the end, although the array still holds their old pixels.
    if (!sink->finalPassSeen || (flags & LineFlagFirstLine) != 0) {
        if (sink->finalPassSeen)   // a second final pass starts over
            std::fill(sink->delivered.begin(), sink->delivered.end(), false), sink->deliveredCount = 0;
        sink->finalPassSeen = true;
    }
    // Noted before the range test below, so the picture's end is known even when the last line
    // itself is not stored.
    if ((flags & LineFlagLastLine) != 0) {
        sink->lastLineSeen = true;
        sink->lastLine = lineNumber;
    }
    if (lineNumber >= sink->lineLimit || line == nullptr)
        return JbgOk;
    convertLine(*sink, line, sink->rows + sink->rowBytes * lineNumber);
    // A row that comes twice is overwritten but counted once; otherwise repeats could make up for
    // missing rows when decodeFile compares the count with the height.
    if (!sink->delivered[lineNumber]) {
        sink->delivered[lineNumber] = true;
        ++sink->deliveredCount;
    }
    return JbgOk;
}

// Decodes the layer of `width` x `height` that `requestHeight` selects into a new array; lines
// that never came are white. Returns (status, array, lines delivered, height of the picture).
py::tuple decodeFile(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t requestHeight,
                     int planes, py::object palette)
{
    DecodeSink sink;
    sink.planes = planes;
    sink.width = width;
    // The array and the line limit use the layer's real height, while the bitmap below carries
    // requestHeight, which only selects the layer. The two may differ and must not be swapped.
    sink.lineLimit = height;
    std::vector<py::ssize_t> shape{py::ssize_t(height), py::ssize_t(width)};
    py::dtype type = py::dtype::of<std::uint8_t>();
    std::string table;
    std::size_t channels = 1, sampleBytes = 1;
    if (!palette.is_none()) {
        table = palette.cast<std::string>();
        // Sizes the table to three bytes for each index: 4 planes give 3 << 4 = 48 bytes for 16
        // colours. A short palette is filled up with black and a long one is cut. The resize has
        // to come before data() is taken, as it may move the storage.
        table.resize(3u << std::min(planes, 8), '\0');
        sink.table = reinterpret_cast<const std::uint8_t*>(table.data());
        sink.kind = OutputKind::Indexed;
        channels = 3;
    } else if (planes == 1) {
        sink.kind = OutputKind::Bits;
        type = py::dtype("bool");
    } else if (planes <= 8) {
        sink.kind = OutputKind::Bytes;
    } else if (planes <= 16) {
        sink.kind = OutputKind::Words;
        type = py::dtype::of<std::uint16_t>();
        sampleBytes = 2;
    } else {
        sink.kind = OutputKind::Colour;
        channels = std::size_t(planes / 8);
    }
    if (channels > 1)
        shape.push_back(py::ssize_t(channels));
    // Must equal the row stride of the new array: a width of 100 gives 300 bytes at 24 planes, 200
    // at 16 and 100 at 8 or fewer without a palette.
    const std::uint64_t rowBytes = std::uint64_t(width) * channels * sampleBytes;
    // Checked before the array is made, so a header that claims a huge size yields a status for
    // the caller to handle rather than an allocation attempt. Exactly 2 to the 40th bytes still
    // passes.
    if (rowBytes * height > (std::uint64_t(1) << 40))
        return py::make_tuple(int(JbgErrNoMemory), py::none(), 0, 0);
    py::array array(type, shape);
    sink.rowBytes = static_cast<std::size_t>(rowBytes);
    // The pointer is taken while the interpreter lock is held; from here on the callback and the
    // white fill work on raw memory.
    sink.rows = static_cast<std::uint8_t*>(array.mutable_data());
    sink.delivered.assign(height, false);

    int status = JbgOk;
    {
        py::gil_scoped_release unlocked;
        KernelBitmap bitmap{};   // carries the size asked for and receives the palette; the lines go to our callback
        bitmap.width = width;
        bitmap.height = requestHeight;
        bitmap.bitsPerPixel = planes;
        bitmap.rowOrder = 1;
        FileInfoRecord info{};
        info.formatCode = FormatJbigFile;
        LoadOptions options{0};
        LoadRequest request{path.c_str(), &bitmap, receiveLine, reinterpret_cast<std::intptr_t>(&sink),
                            &info,        &options};
        status = theModule.fltLoad(&request);
        if (jbgIsOk(status)) {
            // White where no line came: 0 at one plane, the top value at more (white under the
            // grey ramp), as a picture cut short is written.
            std::vector<std::uint8_t> whiteLine(std::size_t(width) * std::size_t(planes) / 8 + 8,
                                                planes == 1 ? 0x00 : 0xFF);
            std::vector<std::uint8_t> whiteRow(sink.rowBytes);
            if (sink.rowBytes > 0)
                convertLine(sink, whiteLine.data(), whiteRow.data());
            // The new array's memory is not initialised, so each row that was not delivered has to
            // be written here before Python sees it.
            for (std::uint32_t y = 0; y < height; ++y)
                if (!sink.delivered[y])
                    std::memcpy(sink.rows + sink.rowBytes * y, whiteRow.data(), sink.rowBytes);
        }
    }
    if (!jbgIsOk(status))
        return py::make_tuple(status, py::none(), 0, 0);
    // With a height of 100 and a last line numbered 59, the picture is 60 lines high, and it is
    // complete once 60 different rows have come. Without a last line the full height stands and
    // complete is false.
    std::uint32_t finalHeight = height;
    if (sink.finalPassSeen && sink.lastLineSeen)
        finalHeight = std::min(height, sink.lastLine + 1);   // a NEWLEN may have shortened the image
    const bool complete = sink.finalPassSeen && sink.lastLineSeen && sink.deliveredCount >= finalHeight;
    return py::make_tuple(status, array, sink.deliveredCount, finalHeight, complete);
}

// ---------------------------------------------------------------------------------------------
// Encoding: each line packed from the array's row when the module asks for it.

enum class InputKind { Bilevel, GreyToBilevel, Values, Colour };

// What sendLine needs to know of the array during one fltSave call. It borrows the array's data;
// encodeFile holds the array until the call has returned.
struct EncodeSource {
    InputKind kind = InputKind::Values;
    int planes = 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 1;
    std::size_t rowBytes = 0;    // of the array
    std::size_t itemBytes = 1;   // of one sample
    const std::uint8_t* rows = nullptr;
};

// Two-byte samples are read in the machine's own byte order, through memcpy so that the row need
// not be aligned. Any other item size is read as one byte a sample.
std::uint32_t sampleAt(const EncodeSource& source, const std::uint8_t* row, std::uint32_t x)
{
    if (source.itemBytes == 2) {
        std::uint16_t word;
        std::memcpy(&word, row + 2 * std::size_t(x), 2);
        return word;
    }
    return row[x];
}

// Stands in for kernelSaveLine and keeps its convention of 1 for a delivered line and 0 for a
// failure. The source comes through relayWord2, as the bitmap has no rows. It runs without the
// interpreter lock.
int sendLine(KernelBitmap*, LineFormat* lineFormat, std::uint8_t* lineBuffer, std::uint32_t lineNumber, std::int32_t,
             std::uint32_t, std::intptr_t, std::intptr_t relayWord2, PaletteRecord*)
{
    const auto* source = reinterpret_cast<const EncodeSource*>(relayWord2);
    if (source == nullptr || lineFormat == nullptr || lineBuffer == nullptr || lineNumber >= source->height)
        return 0;
    const std::uint8_t* row = source->rows + source->rowBytes * lineNumber;
    const std::size_t lineBytes = lineFormat->lineBytes;
    // Clears the whole line first, so that bytes past the packed pixels never carry over from the
    // previous line.
    std::memset(lineBuffer, 0, lineBytes);
    // Rounded up to whole bytes: 10 pixels of 3 planes are 30 bits, so 4 bytes. The test that
    // follows keeps both the copy and the packing within the buffer that the start callback sized.
    const std::size_t needed = (std::uint64_t(source->width) * std::uint64_t(source->planes) + 7) / 8;
    if (needed > lineBytes)
        return 0;
    if (source->kind == InputKind::Colour) {
        std::memcpy(lineBuffer, row, needed);
        return 1;
    }
    FieldWriter out(lineBuffer);
    switch (source->kind) {
    case InputKind::Bilevel:
        for (std::uint32_t x = 0; x < source->width; ++x)
            out.put(row[x] != 0 ? 1u : 0u, 1);
        break;
    // With maxval 255, sample 127 gives 254 < 255 and becomes black, while 128 gives 256 and stays
    // white. Doubling the sample avoids a rounded half; a sample at exactly half is white.
    case InputKind::GreyToBilevel:
        for (std::uint32_t x = 0; x < source->width; ++x)
            out.put(2u * sampleAt(*source, row, x) < source->maxval ? 1u : 0u, 1);   // darker than half is black
        break;
    default:
        for (std::uint32_t x = 0; x < source->width; ++x)
            out.put(sampleAt(*source, row, x), source->planes);
        break;
    }
    out.finish();
    return 1;
}

// The settings record of the coding choices the package checked: a dict of the record's field
// names; a field it leaves out keeps its default.
JbgEncoderSettings settingsOf(const py::dict& choices)
{
    JbgEncoderSettings settings{};
    // The defaults have to be in place before the loop, which overwrites only the fields the dict
    // names.
    jbgDefaultEncoderSettings(&settings);
    struct Field {
        const char* name;
        std::int32_t* target;
    };
    // Pairs each dict key with the address of its member, so a new 32-bit signed field needs just
    // one more row. headerHeight is unsigned and is therefore handled on its own below.
    const Field fields[] = {{"templateLines", &settings.templateLines},
                            {"stripeLines", &settings.stripeLines},
                            {"atMax", &settings.atMax},
                            {"typicalPrediction", &settings.typicalPrediction},
                            {"deterministicPrediction", &settings.deterministicPrediction},
                            {"order", &settings.order},
                            {"heightAtEnd", &settings.heightAtEnd},
                            {"profile", &settings.profile},
                            {"best", &settings.best}};
    std::size_t used = 0;
    for (const Field& field : fields) {
        if (!choices.contains(field.name))
            continue;
        *field.target = choices[field.name].cast<std::int32_t>();
        ++used;
    }
    if (choices.contains("headerHeight")) {
        settings.headerHeight = choices["headerHeight"].cast<std::uint32_t>();
        ++used;
    }
    // Each known key found was counted once, so a difference means an unknown key: three entries
    // of which one is misspelt give used = 2. Without this the misspelt choice would be dropped
    // silently.
    if (used != choices.size())
        throw py::value_error("encode_file: a settings field the record does not have");
    return settings;
}

// fltSave of a C-contiguous array into `path`. kind: 0 bi-level (nonzero = black), 1 grey
// thresholded to one plane, 2 values of `planes` bits, 3 colour bytes. `palette`: 4 bytes an
// entry (red, green, blue, 0). `choices`: None for the module's own stream shape, else the
// settings record's fields (see settingsOf), sent behind the request. Returns (status, layers
// stored).
py::tuple encodeFile(const std::string& path, py::array array, int kind, int planes, std::uint32_t maxval,
                     py::object palette, bool keepIndices, std::uint32_t layers, std::uint32_t sizeWidth,
                     std::uint32_t sizeHeight, py::object choices)
{
    // sendLine finds a row by its offset and walks its samples without gaps, which needs this
    // layout. The two dimensions are the height and width read below; colour arrays have their
    // channels in a third.
    if (!(array.flags() & py::array::c_style) || array.ndim() < 2)
        throw py::value_error("the array must be C-contiguous with at least two dimensions");
    const bool withSettings = !choices.is_none();
    const JbgEncoderSettings settings = withSettings ? settingsOf(choices.cast<py::dict>()) : JbgEncoderSettings{};
    EncodeSource source;
    // The numbers passed from Python are the positions of the InputKind enumerators, so their
    // order must not change.
    source.kind = static_cast<InputKind>(kind);
    source.planes = planes;
    source.height = static_cast<std::uint32_t>(array.shape(0));
    source.width = static_cast<std::uint32_t>(array.shape(1));
    source.maxval = maxval;
    source.itemBytes = static_cast<std::size_t>(array.itemsize());
    source.rowBytes = static_cast<std::size_t>(array.strides(0));
    source.rows = static_cast<const std::uint8_t*>(array.data());
    std::string entries = palette.is_none() ? std::string() : palette.cast<std::string>();

    int status = JbgOk;
    std::uint32_t stored = layers;
    {
        py::gil_scoped_release unlocked;
        KernelBitmap bitmap{};   // no rows: the lines come from our callback
        bitmap.width = source.width;
        bitmap.height = source.height;
        bitmap.rowOrder = 1;
        bitmap.bitsPerPixel = planes;
        bitmap.bitOrder = KernelMsbFirst;
        bitmap.bytesPerRow = (std::uint64_t(source.width) * std::uint64_t(planes) + 7) / 8;
        // Whole entries only, and at most 256: 10 bytes make 2 entries, and 1030 bytes would make
        // 257 but are cut to 256.
        if (!entries.empty())
            kernelSetPalette(&bitmap, reinterpret_cast<const std::uint8_t*>(entries.data()),
                             static_cast<std::int32_t>(std::min<std::size_t>(entries.size() / 4, 256)));
        bitmap.orderCode = 0;
        std::uint32_t requestedSize[2] = {sizeWidth, sizeHeight};
        SaveRequestWithSettings save{};
        save.settings = settings;
        // A reference into save, not a copy: the module gets the address of this member, and the
        // settings are found by their place next to it. A separate SaveRequest would lose them.
        // The flag below says whether they count; without choices the record is all zeros and the
        // flag is clear.
        SaveRequest& request = save.request;
        request.fileName = path.c_str();
        request.bitmap = &bitmap;
        request.bitsPerPixel = planes;
        request.formatCode = FormatJbigFile;
        request.flags = withSettings ? SaveFlagEncoderSettings : 0u;
        // kernelSaveStart takes this word as the format code when it works out the invert flag and
        // checks the depth, so it has to agree with formatCode. The second word is free for the
        // callback's own use and carries the source.
        request.relayWord1 = FormatJbigFile;
        request.relayWord2 = reinterpret_cast<std::intptr_t>(&source);
        request.layerCount = layers;
        request.requestedSize = requestedSize;
        // Whichever start callback is chosen, kernelSaveFinish releases the line format, buffer
        // and palette with std::free, so a start callback must allocate them to match.
        request.startCallback = keepIndices ? jbghost::startKeepingIndices : kernelSaveStart;
        request.finishCallback = kernelSaveFinish;
        request.lineCallback = sendLine;
        status = theModule.fltSave(&request);
        // Read back after the call, because the module may store another number of layers than was
        // asked for.
        stored = request.layerCount;
    }
    return py::make_tuple(status, stored);
}

// The header fields and the palette segment of a stream's first bytes, as the tool reads them;
// None for fewer than 20 bytes.
py::object streamFacts(py::bytes head)
{
    const std::string bytes = head;
    jbghost::StreamFacts facts;
    if (!jbghost::readStreamFacts(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), facts))
        return py::none();
    py::dict result;
    result["DL"] = facts.DL;
    result["D"] = facts.D;
    result["P"] = facts.P;
    result["XD"] = facts.XD;
    result["YD"] = facts.YD;
    result["L0"] = facts.L0;
    result["MX"] = facts.MX;
    result["MY"] = facts.MY;
    result["order"] = facts.order;
    result["options"] = facts.options;
    result["order_names"] = jbghost::orderBitNames(facts.order);
    result["option_names"] = jbghost::optionBitNames(facts.options);
    result["palette_entries"] = facts.paletteEntryCount;
    result["palette_order_code"] = facts.paletteOrderCode;
    if (facts.hasPaletteSegment) {
        py::list entries;
        // Steps over four-byte entries and returns the first three bytes of each; an incomplete
        // entry at the end is left out.
        for (std::size_t at = 0; at + 4 <= facts.palette.size(); at += 4)
            entries.append(py::make_tuple(facts.palette[at], facts.palette[at + 1], facts.palette[at + 2]));
        result["palette"] = entries;
    } else {
        // None means the stream has no palette segment, which is different from a segment without
        // entries.
        result["palette"] = py::none();
    }
    return result;
}

}   // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The filter module hosted through the kernel; use the jbgfilter package, not this.";
    // Comes before the definitions so that a failed load ends the import; no function can then be
    // called with theModule still empty.
    loadModule();
    m.def("describe", &describe, py::arg("path"), py::arg("want_width") = 0, py::arg("want_height") = 0);
    m.def("decode_file", &decodeFile);
    m.def("encode_file", &encodeFile);
    m.def("height_for_layer", &jbghost::heightForLayer);
    m.def("status_name", [](int status) { return std::string(kernelStatusName(status)); });
    m.def("status_text", &jbghost::statusText);
    // The limit holds for the whole process and counts only blocks from kernelAllocate, not numpy
    // arrays or this extension's own vectors. Zero lifts it. A limit below what is already
    // outstanding frees nothing, but new non-empty requests fail until enough is released.
    m.def("set_memory_limit", [](std::size_t bytes) { kernelSetMemoryLimit(bytes); });
    m.def("memory_limit", []() { return kernelMemoryLimit(); });
    // The cast makes plain Python ints, which compare directly with the status values the
    // functions return.
    m.attr("OK") = int(JbgOk);
    m.attr("NEED_MORE_DATA") = int(JbgNeedMoreData);
    m.attr("ABORTED") = int(JbgAborted);
    m.attr("ERR_NO_MEMORY") = int(JbgErrNoMemory);
    m.attr("ERR_READ") = int(JbgErrRead);
    m.attr("ERR_BAD_PARAMETER") = int(JbgErrBadParameter);
    m.def("stream_facts", &streamFacts, py::arg("head"));
    m.def("ceil_shift", [](std::uint32_t value, unsigned shift) { return jbgCeilShift(value, shift); });
    m.def("palette_segment_offset", [](std::uint8_t options) { return jbgPaletteSegmentOffset(options); });
    m.attr("OPTION_VLENGTH") = int(JbgOptionVLENGTH);
    // The bytes that hold every fact stream_facts gives: a host reads this much of a file.
    m.attr("STREAM_FACTS_BYTES") = jbghost::StreamFactsPrefixBytes;
}
