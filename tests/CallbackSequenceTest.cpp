// The callbacks a save and a load make, in order and with every argument, compared with the
// sequences stored in tests/data/callbacks/: the codec's inner interfaces may be redrawn, but what
// a host sees of a save or a load must not move. Set JBG_RECORD_CALLBACK_SEQUENCES=1 to write the
// stored sequences anew from the code as it stands (and review the difference before keeping it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EncoderTestImages.h"
#include "JbgFormat.h"
#include "TestSupport.h"

using namespace encodertest;

namespace {

// FNV-1a over bytes, to keep a line's content in the record as one number.
std::uint64_t fnv(const std::uint8_t* bytes, std::size_t count, std::uint64_t hash = 0xCBF29CE484222325ull)
{
    for (std::size_t i = 0; i < count; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

// One line of the record per callback. Addresses change from run to run, so a pointer argument
// is recorded as whether it is the one the callback is due to get (the request's record, or what
// the start callback handed out).
// Runs of line calls that differ in nothing but a line number one above the last are kept as one
// entry, their content numbers folded, so that the stored record stays short.
struct CallRecord {
    std::ostringstream text;
    std::string kind;
    std::string attributes;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint64_t content = 0;
    bool open = false;

    void line(const std::string& lineKind, std::uint32_t number, const std::string& lineAttributes,
              std::uint64_t lineContent)
    {
        if (open && lineKind == kind && lineAttributes == attributes && number == last + 1) {
            last = number;
            content = fnv(reinterpret_cast<const std::uint8_t*>(&lineContent), sizeof lineContent, content);
            return;
        }
        close();
        kind = lineKind;
        attributes = lineAttributes;
        first = last = number;
        content = fnv(reinterpret_cast<const std::uint8_t*>(&lineContent), sizeof lineContent);
        open = true;
    }
    void close()
    {
        if (open) {
            text << kind << " " << first << ".." << last << " " << attributes;
            if (kind == "deliver")
                text << " content=" << std::hex << content << std::dec;
            text << "\n";
        }
        open = false;
    }
    std::ostringstream& event()
    {
        close();
        return text;
    }
    std::string str()
    {
        close();
        return text.str();
    }
};

struct Recorder {
    CallRecord text;
    std::int64_t declineLoadLine = -1;   // this load line call (0 = the first) returns JbgFailure
    std::int64_t loadLineCalls = 0;
    std::size_t loadLineBytes = 0;
    const FileInfoRecord* fileInfo = nullptr;
    const KernelBitmap* bitmap = nullptr;
    LineFormat* lineFormat = nullptr;
    std::uint8_t* lineBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    std::int64_t failSaveLine = -1;   // this save line call (0 = the first) returns JbgFailure
    std::int64_t saveLineCalls = 0;
};

Recorder& recorder()
{
    static Recorder r;
    return r;
}

int recordStart(KernelBitmap* bitmap, LineFormat** lineFormat, std::int32_t bitsPerPixel, std::uint32_t* flags,
                std::uint8_t** lineBuffer, std::int32_t one, std::intptr_t relayWord1, std::intptr_t relayWord2,
                PaletteRecord** palette)
{
    Recorder& r = recorder();
    r.text.event() << "start bitmap=" << (bitmap == r.bitmap) << " bpp=" << bitsPerPixel << " flags=" << *flags
                   << " one=" << one << " relay=" << relayWord1 << "," << relayWord2 << "\n";
    const int status =
        kernelSaveStart(bitmap, lineFormat, bitsPerPixel, flags, lineBuffer, one, relayWord1, relayWord2, palette);
    r.lineFormat = *lineFormat;
    r.lineBuffer = *lineBuffer;
    r.palette = *palette;
    r.text.event() << "  started status=" << status << " invert=" << (*lineFormat)->invertFlag
                   << " lineBytes=" << (*lineFormat)->lineBytes << " flags=" << *flags << "\n";
    return status;
}

int recordSaveLine(KernelBitmap* bitmap, LineFormat* lineFormat, std::uint8_t* lineBuffer, std::uint32_t lineNumber,
                   std::int32_t one, std::uint32_t flags, std::intptr_t relayWord1, std::intptr_t relayWord2,
                   PaletteRecord* palette)
{
    Recorder& r = recorder();
    const bool fails = r.saveLineCalls++ == r.failSaveLine;
    std::ostringstream attributes;
    attributes << "same=" << (bitmap == r.bitmap) << (lineFormat == r.lineFormat) << (lineBuffer == r.lineBuffer)
               << (palette == r.palette) << " one=" << one << " flags=" << flags << " relay=" << relayWord1 << ","
               << relayWord2 << (fails ? " fails" : "");
    r.text.line("line", lineNumber, attributes.str(), 0);
    if (fails)
        return JbgFailure;
    return kernelSaveLine(bitmap, lineFormat, lineBuffer, lineNumber, one, flags, relayWord1, relayWord2, palette);
}

int recordFinish(KernelBitmap* bitmap, LineFormat** lineFormat, std::uint32_t* flags, std::uint8_t** lineBuffer,
                 PaletteRecord** palette)
{
    Recorder& r = recorder();
    r.text.event() << "finish same=" << (bitmap == r.bitmap) << (*lineFormat == r.lineFormat)
                   << (*lineBuffer == r.lineBuffer) << (*palette == r.palette) << " flags=" << *flags << "\n";
    return kernelSaveFinish(bitmap, lineFormat, flags, lineBuffer, palette);
}

int recordLoadLine(FileInfoRecord* fileInfo, KernelBitmap* bitmap, const std::uint8_t* line, std::uint32_t flags,
                   std::uint32_t lineNumber, std::uint32_t lineCount, std::intptr_t userValue)
{
    Recorder& r = recorder();
    const bool declines = r.loadLineCalls++ == r.declineLoadLine;
    std::ostringstream attributes;
    attributes << "same=" << (fileInfo == r.fileInfo) << (bitmap == r.bitmap) << " flags=" << flags
               << " count=" << lineCount << " user=" << userValue << (declines ? " declined" : "");
    r.text.line("deliver", lineNumber, attributes.str(), fnv(line, r.loadLineBytes));
    if (declines)
        return JbgFailure;
    return kernelLoadLine(fileInfo, bitmap, line, flags, lineNumber, lineCount, userValue);
}

struct SaveCase {
    const char* name;
    TestImage (*image)();
    std::int32_t formatCode;
    std::uint32_t layers;
    std::uint32_t flags;
    std::uint32_t requestedWidth;   // 0: none asked for
    std::int64_t failSaveLine;
};

TestImage textPage()
{
    return textLikeImage(203, 157, 4);
}
TestImage dithered3()
{
    return ditheredImage(77, 61, 3, 9);
}
TestImage dithered8()
{
    return ditheredImage(90, 70, 8, 5);
}
TestImage dithered12()
{
    return ditheredImage(41, 39, 12, 2);
}

const SaveCase saveCases[] = {
    {"bilevel_115", textPage, FormatJbigFile, 0, 0, 0, -1},
    {"bilevel_271_layers_once", textPage, FormatJbigBitReversed, 3, SaveFlagLinesOnce, 0, -1},
    {"bilevel_270_half", textPage, FormatJbigPlain, 2, 0, 101, -1},
    {"planes3_270", dithered3, FormatJbigPlain, 0, 0, 0, -1},
    {"planes8_115_layers", dithered8, FormatJbigFile, 3, SaveFlagLinesOnce, 0, -1},
    {"planes12_115", dithered12, FormatJbigFile, 1, 0, 0, -1},
    {"bilevel_line_fails", textPage, FormatJbigFile, 2, 0, 0, 40},
};

struct LoadCase {
    const char* save;   // the saved file to load
    std::int32_t formatCode;
    std::int32_t passCount;
    std::uint32_t width;   // of the bitmap, and so the size asked for; 0: the stored size
    std::uint32_t height;
    std::int64_t declineLoadLine;
};

const LoadCase loadCases[] = {
    {"bilevel_115", FormatJbigFile, 0, 0, 0, -1},
    {"bilevel_115", FormatJbigFile, 0, 0, 0, 17},
    {"bilevel_271_layers_once", FormatJbigBitReversed, 3, 0, 0, -1},
    {"bilevel_271_layers_once", FormatJbigBitReversed, 1, 51, 40, 30},
    {"bilevel_270_half", FormatJbigPlain, 2, 0, 0, -1},
    {"planes3_270", FormatJbigPlain, 0, 0, 0, -1},
    {"planes8_115_layers", FormatJbigFile, 3, 0, 0, -1},
    {"planes8_115_layers", FormatJbigPlain, 2, 45, 35, -1},
    {"planes12_115", FormatJbigFile, 2, 0, 0, 25},
};

std::string storedPath()
{
    return testsupport::dataPath("callbacks/sequences.txt");
}

bool recording()
{
    const char* value = std::getenv("JBG_RECORD_CALLBACK_SEQUENCES");
    return value != nullptr && value[0] == '1';
}

// The stored records, each under a line "== name".
std::map<std::string, std::string> storedRecords()
{
    std::map<std::string, std::string> records;
    std::ifstream in(storedPath(), std::ios::binary);
    std::string line;
    std::string name;
    while (std::getline(in, line)) {
        if (line.rfind("== ", 0) == 0)
            name = line.substr(3);
        else
            records[name] += line + "\n";
    }
    return records;
}

// Saves the case's image into `path`; the record holds the callbacks, the status, the layers and
// size stored, and the file's bytes as one number.
std::string recordSave(const SaveCase& c, const std::string& path)
{
    const TestImage image = c.image();
    KernelBitmap* bitmap =
        makeBitmap(image, c.formatCode == FormatJbigBitReversed ? KernelLsbFirst : KernelMsbFirst, false);
    EXPECT_NE(bitmap, nullptr);
    if (bitmap == nullptr)
        return {};
    Recorder& r = recorder();
    r = Recorder{};
    r.bitmap = bitmap;
    r.failSaveLine = c.failSaveLine;
    std::uint32_t size[2] = {c.requestedWidth, 0};
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = bitmap;
    request.bitsPerPixel = image.planes;
    request.formatCode = c.formatCode;
    request.flags = c.flags;
    request.relayWord1 = c.formatCode;
    request.relayWord2 = 77;
    request.layerCount = c.layers;
    request.requestedSize = size;
    request.startCallback = recordStart;
    request.finishCallback = recordFinish;
    request.lineCallback = recordSaveLine;
    const int status = fltSave(&request);
    const std::vector<std::uint8_t> file = testsupport::readFile(path);
    r.text.event() << "status=" << status << " layers=" << request.layerCount << " size=" << size[0] << "x" << size[1]
                   << " flags=" << request.flags << " file=" << file.size() << ":" << std::hex
                   << fnv(file.data(), file.size()) << std::dec << "\n";
    kernelDestroyBitmap(bitmap);
    return r.text.str();
}

std::string recordLoad(const LoadCase& c, const std::string& path)
{
    const std::vector<std::uint8_t> file = testsupport::readFile(path);
    EXPECT_GE(file.size(), 20u);
    if (file.size() < 20)
        return {};
    const int planes = file[2];
    const std::uint32_t width = c.width != 0 ? c.width : readBigEndian32(file.data() + 4);
    const std::uint32_t height = c.height != 0 ? c.height : readBigEndian32(file.data() + 8);
    KernelBitmap* bitmap = kernelCreateBitmap(width, height, planes);
    EXPECT_NE(bitmap, nullptr);
    if (bitmap == nullptr)
        return {};
    if (c.formatCode == FormatJbigBitReversed)
        bitmap->bitOrder = KernelLsbFirst;
    FileInfoRecord fileInfo{};
    fileInfo.formatCode = c.formatCode;
    LoadOptions options{c.passCount};
    Recorder& r = recorder();
    r = Recorder{};
    r.fileInfo = &fileInfo;
    r.bitmap = bitmap;
    r.declineLoadLine = c.declineLoadLine;
    r.loadLineBytes = (std::size_t{width} + 7) / 8 * static_cast<std::size_t>(planes);
    LoadRequest request{path.c_str(), bitmap, recordLoadLine, 4242, &fileInfo, &options};
    const int status = fltLoad(&request);
    // The delivered lines are in the record; the rows are the kernel's, with bytes no line
    // reaches (declined lines, bits past the planes) left as the kernel made them.
    r.text.event() << "status=" << status << " palette=" << bitmap->paletteCount << ":" << std::hex
                   << fnv(bitmap->palette, static_cast<std::size_t>(bitmap->paletteCount) * KernelPaletteEntryBytes)
                   << std::dec << "\n";
    kernelDestroyBitmap(bitmap);
    return r.text.str();
}

}   // namespace

TEST(CallbackSequence, savesAndLoadsCallAsStored)
{
    const std::size_t allocationsBefore = kernelOutstandingAllocations();
    std::vector<std::unique_ptr<testsupport::TempFile>> files;
    std::vector<std::pair<std::string, std::string>> records;
    std::map<std::string, std::string> paths;
    for (const SaveCase& c : saveCases) {
        SCOPED_TRACE(c.name);
        files.push_back(std::make_unique<testsupport::TempFile>(std::string(c.name) + ".jbg"));
        paths[c.name] = files.back()->path();
        records.emplace_back(std::string("save ") + c.name, recordSave(c, files.back()->path()));
    }
    int n = 0;
    for (const LoadCase& c : loadCases) {
        records.emplace_back("load " + std::to_string(n++) + " " + c.save, recordLoad(c, paths.at(c.save)));
    }
    if (recording()) {
        std::ofstream out(storedPath(), std::ios::binary | std::ios::trunc);
        for (const auto& [name, record] : records)
            out << "== " << name << "\n" << record;
        GTEST_SKIP() << "recorded " << storedPath();
    }
    const std::map<std::string, std::string> stored = storedRecords();
    ASSERT_EQ(stored.size(), records.size()) << "stored sequences in " << storedPath();
    for (const auto& [name, record] : records) {
        SCOPED_TRACE(name);
        ASSERT_EQ(stored.count(name), 1u);
        EXPECT_EQ(record, stored.at(name));
    }
    EXPECT_EQ(kernelOutstandingAllocations(), allocationsBefore);
}
