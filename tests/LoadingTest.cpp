// Loading a JBIG file into a kernel bitmap and a stream in memory into a buffer: the
// conformance streams at every layer, format codes, palette segments, the header retry, the
// height recovery, and every way a load can fail without leaking memory or a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "JbgFilter.h"
#include "JbgFilterInternal.h"
#include "KernelHost.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct LayerSize {
    std::uint32_t width;
    std::uint32_t height;
};

struct ConformanceCase {
    const char* name;
    const char* raw;           // lines merged as plain binary
    const char* grayRaw;       // lines merged as Gray code, for 2 to 8 planes without palette segment
    std::uint32_t infoWidth;   // the bitmap a kernel creates from the file information
    std::uint32_t infoHeight;
    std::uint32_t width;   // the image as decoded
    std::uint32_t height;
    int planes;
    bool paletteSegment;
    int loadStatus;
    int bufferStatus;
    std::uint32_t lines;             // full-resolution lines delivered before the status
    std::vector<LayerSize> layers;   // progressive streams: layers 0 to D - 1
};

const ConformanceCase conformanceCases[] = {
    {"v01_1x1_white", "v01_1x1_white.raw", nullptr, 1, 1, 1, 1, 1, false, 1, 1, 1, {}},
    {"v03_w1_h37_noise", "v03_w1_h37_noise.raw", nullptr, 1, 37, 1, 37, 1, false, 1, 1, 37, {}},
    {"v04_7x9_text", "v04_7x9_text.raw", nullptr, 7, 9, 7, 9, 1, false, 1, 1, 9, {}},
    {"v06_9x31_lrltwo", "v06_9x31_lrltwo.raw", nullptr, 9, 31, 9, 31, 1, false, 1, 1, 31, {}},
    {"v08_64x64_text_tpbon", "v08_64x64_text_tpbon.raw", nullptr, 64, 64, 64, 64, 1, false, 1, 1, 64, {}},
    {"v10_200x151_single_stripe",
     "v10_200x151_single_stripe.raw",
     nullptr,
     200,
     151,
     200,
     151,
     1,
     false,
     1,
     1,
     151,
     {}},
    {"v12_40x25_l0_1", "v12_40x25_l0_1.raw", nullptr, 40, 25, 40, 25, 1, false, 1, 1, 25, {}},
    {"v13_600x400_text", "v13_600x400_text.raw", nullptr, 600, 400, 600, 400, 1, false, 1, 1, 400, {}},
    {"v14_50x41_order0", "v14_50x41_order0.raw", nullptr, 50, 41, 50, 41, 1, false, 1, 1, 41, {}},
    {"v15_50x41_order2", "v15_50x41_order2.raw", nullptr, 50, 41, 50, 41, 1, false, 1, 1, 41, {}},
    {"v16_100x50_white_tpbon", "v16_100x50_white_tpbon.raw", nullptr, 100, 50, 100, 50, 1, false, 1, 1, 50, {}},
    {"v19_at_mx8_moves", "v19_at_mx8_moves.raw", nullptr, 128, 96, 128, 96, 1, false, 1, 1, 96, {}},
    {"v20_at_tx127", "v20_at_tx127.raw", nullptr, 300, 60, 300, 60, 1, false, 1, 1, 60, {}},
    {"v22_at_lrltwo", "v22_at_lrltwo.raw", nullptr, 256, 48, 256, 48, 1, false, 1, 1, 48, {}},
    {"v24_at_64_entries", "v24_at_64_entries.raw", nullptr, 40, 16, 40, 16, 1, false, 1, 1, 16, {}},
    {"v26_at_persist_and_reset", "v26_at_persist_and_reset.raw", nullptr, 96, 64, 96, 64, 1, false, 1, 1, 64, {}},
    {"v27_sdrst_every_stripe", "v27_sdrst_every_stripe.raw", nullptr, 80, 70, 80, 70, 1, false, 1, 1, 70, {}},
    {"v30_comments", "v30_comments.raw", nullptr, 64, 40, 64, 40, 1, false, 1, 1, 40, {}},
    {"v32_palette_p1_black_white", "v32_palette_p1_black_white.raw", nullptr, 48, 20, 48, 20, 1, true, 1, 1, 20, {}},
    {"v34_palette_p8", "v34_palette_p8.raw", nullptr, 64, 48, 64, 48, 8, true, 1, 1, 48, {}},
    {"v36_jbg_tag_p16", "v36_jbg_tag_p16.raw", nullptr, 24, 10, 24, 10, 16, true, 1, 1, 10, {}},
    {"v38_newlen_before_last", "v38_newlen_before_last.raw", nullptr, 150, 300, 150, 237, 1, false, 1, 1, 237, {}},
    {"v40_newlen_in_last_stripe", "v40_newlen_in_last_stripe.raw", nullptr, 64, 200, 64, 123, 1, false, 1, 1, 123, {}},
    {"v42_yd_all_ones_newlen", "v42_yd_all_ones_newlen.raw", nullptr, 64, 50, 64, 50, 1, false, 1, 1, 50, {}},
    {"v44_vlength_without_newlen", "v44_vlength_without_newlen.raw", nullptr, 32, 30, 32, 30, 1, false, 1, 1, 30, {}},
    {"v46_p2_gradient", "v46_p2_gradient.raw", "v46_p2_gradient.gray.raw", 65, 40, 65, 40, 2, false, 1, 1, 40, {}},
    {"v48_p4_gray_coded",
     "v48_p4_gray_coded.raw",
     "v48_p4_gray_coded.gray.raw",
     64,
     48,
     64,
     48,
     4,
     false,
     1,
     1,
     48,
     {}},
    {"v54_p12", "v54_p12.raw", nullptr, 64, 48, 64, 48, 12, false, 1, 1, 48, {}},
    {"v56_p24", "v56_p24.raw", nullptr, 65, 33, 65, 33, 24, false, 1, 1, 33, {}},
    {"v58_d1_text", "v58_d1_text.raw", nullptr, 64, 64, 64, 64, 1, false, 1, 1, 64, {{32, 32}}},
    {"v60_d3_lrltwo",
     "v60_d3_lrltwo.raw",
     nullptr,
     200,
     150,
     200,
     150,
     1,
     false,
     1,
     1,
     150,
     {{25, 19}, {50, 38}, {100, 75}}},
    {"v62_d2_p2_sdrst",
     "v62_d2_p2_sdrst.raw",
     "v62_d2_p2_sdrst.gray.raw",
     64,
     48,
     64,
     48,
     2,
     false,
     1,
     1,
     48,
     {{16, 12}, {32, 24}}},
    {"v64_d2_9x7", "v64_d2_9x7.raw", nullptr, 9, 7, 9, 7, 1, false, 1, 1, 7, {{3, 2}, {5, 4}}},
    {"v66_d2_w1", "v66_d2_w1.raw", nullptr, 1, 40, 1, 40, 1, false, 1, 1, 40, {{1, 10}, {1, 20}}},
    {"v68_d2_p8", "v68_d2_p8.raw", "v68_d2_p8.gray.raw", 128, 96, 128, 96, 8, false, 1, 1, 96, {{32, 24}, {64, 48}}},
    {"v70_d3_600x400_text",
     "v70_d3_600x400_text.raw",
     nullptr,
     600,
     400,
     600,
     400,
     1,
     false,
     1,
     1,
     400,
     {{75, 50}, {150, 100}, {300, 200}}},
    {"v72_profile_p1", "v72_profile_p1.raw", nullptr, 100, 100, 100, 100, 1, true, 1, 1, 100, {}},
    {"e01_marker_reserve", "base_A.raw", nullptr, 64, 40, 64, 40, 1, false, -23, -23, 16, {}},
    {"e04_atmove_tx_above_mx", "base_A.raw", nullptr, 64, 40, 64, 40, 1, false, -23, -23, 16, {}},
    {"e06_newlen_larger", "base_AV.raw", nullptr, 64, 40, 64, 40, 1, false, -23, -23, 24, {}},
    {"e09_abort_after_stripe_2", "base_A.raw", nullptr, 64, 40, 64, 40, 1, false, 1, 106, 24, {}},
    {"e11_cut_mid_stripe", "base_A.raw", nullptr, 64, 40, 64, 40, 1, false, 1, 105, 24, {}},
    {"e25_empty_pscd", "e25_empty_pscd.raw", nullptr, 16, 4, 16, 4, 1, false, 1, 1, 4, {}},
};

std::string conformancePath(const std::string& file)
{
    return testsupport::dataPath("conformance/" + file);
}

Bytes conformanceBytes(const std::string& file)
{
    Bytes bytes = testsupport::readFile(conformancePath(file));
    EXPECT_FALSE(bytes.empty()) << file;
    return bytes;
}

const ConformanceCase& conformanceCase(const std::string& name)
{
    for (const ConformanceCase& c : conformanceCases)
        if (name == c.name)
            return c;
    ADD_FAILURE() << "no conformance case " << name;
    return conformanceCases[0];
}

std::size_t rawLineBytes(std::uint32_t width, int planes)
{
    return ((width + 7) / 8) * static_cast<std::size_t>(planes);
}

Bytes reversedBits(Bytes bytes)
{
    for (std::uint8_t& b : bytes) {
        std::uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = static_cast<std::uint8_t>(r | (((b >> i) & 1) << (7 - i)));
        b = r;
    }
    return bytes;
}

void patch32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    writeBigEndian32(bytes.data() + offset, value);
}

void insertAt(Bytes& bytes, std::size_t offset, const Bytes& inserted)
{
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offset), inserted.begin(), inserted.end());
}

// Marker codes other than STUFF never occur inside coded data, so the first ESC followed by
// the code is the segment itself.
std::size_t findMarker(const Bytes& bytes, std::uint8_t code)
{
    for (std::size_t i = BIHSize; i + 1 < bytes.size(); ++i)
        if (bytes[i] == MarkerESC && bytes[i + 1] == code)
            return i;
    ADD_FAILURE() << "marker not found";
    return bytes.size();
}

Bytes paletteSegment(std::uint32_t lc, const Bytes& entries)
{
    // Sized once and filled in place: growing a 10-byte vector by insertion trips a false
    // out-of-bounds warning of some optimising compilers.
    Bytes segment(PaletteSegmentHeadSize + entries.size(), 0);
    segment[0] = MarkerESC;
    segment[1] = MarkerCOMMENT;
    writeBigEndian32(segment.data() + 2, lc);
    segment[7] = 'J';
    segment[8] = 'B';
    segment[9] = 'G';
    std::copy(entries.begin(), entries.end(), segment.begin() + PaletteSegmentHeadSize);
    return segment;
}

// ---------------------------------------------------------------------------------------------
// fltLoad through a recording line callback

struct DeliveredLine {
    std::uint32_t flags;
    std::uint32_t number;
    Bytes bytes;   // the first bytesPerRow bytes of the delivery buffer
};

struct LoadRecord {
    FileInfoRecord* fileInfo = nullptr;
    KernelBitmap* bitmap = nullptr;
    bool argumentsMismatched = false;
    std::vector<DeliveredLine> lines;
};

int recordLine(FileInfoRecord* fileInfo, KernelBitmap* bitmap, const std::uint8_t* line, std::uint32_t flags,
               std::uint32_t lineNumber, std::uint32_t lineCount, std::intptr_t userValue)
{
    auto* record = reinterpret_cast<LoadRecord*>(userValue);
    if (fileInfo != record->fileInfo || bitmap != record->bitmap || lineCount != 1)
        record->argumentsMismatched = true;
    record->lines.push_back({flags, lineNumber, Bytes(line, line + bitmap->bytesPerRow)});
    return kernelLoadLine(fileInfo, bitmap, line, flags, lineNumber, lineCount, 0);
}

constexpr std::int32_t SentinelPaletteCount = -5;
constexpr std::int32_t SentinelOrderCode = 77;
constexpr std::int32_t SentinelRowOrder = 2;
constexpr std::uint8_t SentinelPaletteByte = 0x5A;

struct LoadOutcome {
    int status = 0;
    LoadRecord record;
    std::vector<Bytes> rows;   // the bitmap's rows, top line first
    Bytes palette;
    std::int32_t paletteCount = 0;
    std::int32_t orderCode = 0;
    std::int32_t rowOrder = 0;
};

// Loads into a bitmap whose palette and codes hold sentinels, so that what the load leaves
// alone can be told from what it writes.
LoadOutcome loadFile(const char* path, std::int32_t formatCode, std::uint32_t width, std::uint32_t height, int planes,
                     std::int32_t passCount = 0)
{
    LoadOutcome outcome;
    KernelBitmap* bitmap = kernelCreateBitmap(width, height, planes);
    EXPECT_NE(bitmap, nullptr);
    if (bitmap == nullptr)
        return outcome;
    std::memset(bitmap->palette, SentinelPaletteByte, sizeof bitmap->palette);
    bitmap->paletteCount = SentinelPaletteCount;
    bitmap->orderCode = SentinelOrderCode;
    bitmap->rowOrder = SentinelRowOrder;

    FileInfoRecord fileInfo{};
    fileInfo.formatCode = formatCode;
    LoadOptions options{passCount};
    outcome.record.fileInfo = &fileInfo;
    outcome.record.bitmap = bitmap;
    LoadRequest request{path,      bitmap,  recordLine, reinterpret_cast<std::intptr_t>(&outcome.record),
                        &fileInfo, &options};
    outcome.status = fltLoad(&request);

    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = kernelBitmapRow(bitmap, y);
        outcome.rows.emplace_back(row, row + bitmap->bytesPerRow);
    }
    outcome.palette.assign(bitmap->palette, bitmap->palette + sizeof bitmap->palette);
    outcome.paletteCount = bitmap->paletteCount;
    outcome.orderCode = bitmap->orderCode;
    outcome.rowOrder = bitmap->rowOrder;
    kernelDestroyBitmap(bitmap);
    EXPECT_EQ(kernelOpenFileCount(), 0u);
    return outcome;
}

LoadOutcome loadBytes(const Bytes& stream, std::int32_t formatCode, std::uint32_t width, std::uint32_t height,
                      int planes, std::int32_t passCount = 0)
{
    testsupport::TempFile file("load.jbg");
    testsupport::writeFile(file.path(), stream);
    return loadFile(file.c_str(), formatCode, width, height, planes, passCount);
}

// Rows of a raw file cut to the bitmap's row length (P bits a pixel, no padding inside a line).
std::vector<Bytes> expectedRows(const Bytes& raw, std::uint32_t width, std::uint32_t lines, int planes)
{
    const std::size_t lineBytes = rawLineBytes(width, planes);
    const std::size_t rowBytes = (std::size_t{width} * static_cast<std::size_t>(planes) + 7) / 8;
    std::vector<Bytes> rows;
    for (std::uint32_t y = 0; y < lines && (y + 1) * lineBytes <= raw.size(); ++y)
        rows.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(y * lineBytes),
                          raw.begin() + static_cast<std::ptrdiff_t>(y * lineBytes + rowBytes));
    EXPECT_EQ(rows.size(), lines) << "raw file too short";
    return rows;
}

// Lines 0 .. lines - 1 delivered once each, in order, as the only pass of a layer of `height`
// lines, each equal to its expected row.
void expectSinglePass(const LoadOutcome& outcome, const std::vector<Bytes>& rows, std::uint32_t height)
{
    EXPECT_FALSE(outcome.record.argumentsMismatched);
    ASSERT_EQ(outcome.record.lines.size(), rows.size());
    for (std::uint32_t y = 0; y < rows.size(); ++y) {
        const DeliveredLine& line = outcome.record.lines[y];
        SCOPED_TRACE("line " + std::to_string(y));
        EXPECT_EQ(line.number, y);
        const std::uint32_t flags = LineFlagFirstPass | LineFlagLastPass | (y == 0 ? LineFlagFirstLine : 0) |
                                    (y + 1 == height ? LineFlagLastLine : 0);
        EXPECT_EQ(line.flags, flags);
        EXPECT_EQ(outcome.rows[y], rows[y]);
    }
}

Bytes defaultPalette(int planes)
{
    KernelBitmap* fresh = kernelCreateBitmap(1, 1, planes);
    Bytes palette(fresh->palette, fresh->palette + sizeof fresh->palette);
    kernelDestroyBitmap(fresh);
    return palette;
}

Bytes sentinelPalette()
{
    return Bytes(KernelMaxPaletteEntries * KernelPaletteEntryBytes, SentinelPaletteByte);
}

// ---------------------------------------------------------------------------------------------
// fltLoadBuffer into a destination with a guard behind the expected lines

constexpr std::uint8_t GuardByte = 0xA5;
constexpr std::size_t GuardBytes = 64;

struct BufferOutcome {
    int status = 0;
    Bytes lines;   // the destination up to the expected size
    bool guardIntact = true;
};

BufferOutcome loadBuffer(const Bytes& stream, std::intptr_t width, std::intptr_t height, std::size_t expectedBytes)
{
    BufferOutcome outcome;
    Bytes destination(expectedBytes + GuardBytes, GuardByte);
    outcome.status =
        fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                      reinterpret_cast<std::intptr_t>(destination.data()), 0, width, height, 0, 0, 0);
    outcome.lines.assign(destination.begin(), destination.begin() + static_cast<std::ptrdiff_t>(expectedBytes));
    outcome.guardIntact = std::all_of(destination.begin() + static_cast<std::ptrdiff_t>(expectedBytes),
                                      destination.end(), [](std::uint8_t b) { return b == GuardByte; });
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Conformance streams

TEST(fltLoad, conformanceStreamsAtFullSize)
{
    for (const ConformanceCase& c : conformanceCases) {
        SCOPED_TRACE(c.name);
        const std::string path = conformancePath(std::string(c.name) + ".jbg");
        const LoadOutcome outcome = loadFile(path.c_str(), FormatJbigFile, c.infoWidth, c.infoHeight, c.planes);
        EXPECT_EQ(outcome.status, c.loadStatus);
        // Format 115 merges the planes of a stream without palette segment as Gray code.
        const Bytes raw = conformanceBytes(c.grayRaw != nullptr ? c.grayRaw : c.raw);
        expectSinglePass(outcome, expectedRows(raw, c.width, c.lines, c.planes), c.height);
        EXPECT_EQ(outcome.rowOrder, 1);
        EXPECT_EQ(outcome.orderCode, 0);
    }
}

TEST(fltLoadBuffer, conformanceStreamsAtFullSize)
{
    for (const ConformanceCase& c : conformanceCases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = conformanceBytes(std::string(c.name) + ".jbg");
        const Bytes raw = conformanceBytes(c.raw);
        const std::size_t imageBytes = rawLineBytes(c.width, c.planes) * c.height;
        const std::size_t deliveredBytes = rawLineBytes(c.width, c.planes) * c.lines;
        const BufferOutcome outcome = loadBuffer(stream, c.width, c.height, imageBytes);
        EXPECT_EQ(outcome.status, c.bufferStatus);
        EXPECT_TRUE(outcome.guardIntact);
        ASSERT_GE(raw.size(), deliveredBytes);
        EXPECT_TRUE(
            std::equal(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(deliveredBytes), outcome.lines.begin()));
        // Lines never delivered are never written.
        EXPECT_TRUE(std::all_of(outcome.lines.begin() + static_cast<std::ptrdiff_t>(deliveredBytes),
                                outcome.lines.end(), [](std::uint8_t b) { return b == GuardByte; }));
    }
}

TEST(fltLoad, everyLowerLayerSelectedBySize)
{
    for (const ConformanceCase& c : conformanceCases) {
        for (std::size_t d = 0; d < c.layers.size(); ++d) {
            const LayerSize layer = c.layers[d];
            SCOPED_TRACE(std::string(c.name) + " layer " + std::to_string(d));
            const std::string path = conformancePath(std::string(c.name) + ".jbg");
            // Layers come with binary raws: several planes are loaded with format 270, which
            // merges them as plain binary (the Gray merge is checked at full size).
            const std::int32_t formatCode = c.planes == 1 ? FormatJbigFile : FormatJbigPlain;
            const std::string raw = std::string(c.name) + ".layer" + std::to_string(d) + ".raw";
            const LoadOutcome outcome = loadFile(path.c_str(), formatCode, layer.width, layer.height, c.planes);
            EXPECT_EQ(outcome.status, JbgOk);
            expectSinglePass(outcome, expectedRows(conformanceBytes(raw), layer.width, layer.height, c.planes),
                             layer.height);
        }
    }
}

TEST(fltLoadBuffer, everyLowerLayerSelectedBySize)
{
    for (const ConformanceCase& c : conformanceCases) {
        for (std::size_t d = 0; d < c.layers.size(); ++d) {
            const LayerSize layer = c.layers[d];
            SCOPED_TRACE(std::string(c.name) + " layer " + std::to_string(d));
            const Bytes raw = conformanceBytes(std::string(c.name) + ".layer" + std::to_string(d) + ".raw");
            const BufferOutcome outcome = loadBuffer(conformanceBytes(std::string(c.name) + ".jbg"), layer.width,
                                                     layer.height, rawLineBytes(layer.width, c.planes) * layer.height);
            EXPECT_EQ(outcome.status, JbgOk);
            EXPECT_EQ(outcome.lines, raw);
            EXPECT_TRUE(outcome.guardIntact);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Progressive passes

struct PassRun {
    std::uint32_t layer;
    std::uint32_t passFlags;
};

TEST(fltLoad, progressivePassesCarryTheirFlags)
{
    const ConformanceCase& c = conformanceCase("v70_d3_600x400_text");
    const std::vector<LayerSize> sizes = {c.layers[0], c.layers[1], c.layers[2], {c.width, c.height}};
    const struct {
        std::uint32_t target;
        std::int32_t passCount;
        std::vector<PassRun> runs;
    } cases[] = {
        {3, 0, {{3, 3}}},
        {3, 1, {{3, 3}}},
        {3, 2, {{0, 1}, {3, 2}}},
        {3, 3, {{0, 1}, {1, 0}, {3, 2}}},
        {3, -1, {{0, 1}, {1, 0}, {2, 0}, {3, 2}}},
        {3, 4, {{0, 1}, {1, 0}, {2, 0}, {3, 2}}},
        {2, -1, {{0, 1}, {1, 0}, {2, 2}}},
        {0, -1, {{0, 3}}},
    };
    const std::string path = conformancePath("v70_d3_600x400_text.jbg");
    for (const auto& k : cases) {
        SCOPED_TRACE("target " + std::to_string(k.target) + ", passes " + std::to_string(k.passCount));
        const LayerSize target = sizes[k.target];
        const LoadOutcome outcome = loadFile(path.c_str(), FormatJbigFile, target.width, target.height, 1, k.passCount);
        EXPECT_EQ(outcome.status, JbgOk);
        std::size_t next = 0;
        for (const PassRun& run : k.runs) {
            const LayerSize size = sizes[run.layer];
            const std::string raw =
                run.layer == 3 ? std::string(c.raw) : "v70_d3_600x400_text.layer" + std::to_string(run.layer) + ".raw";
            const std::vector<Bytes> rows = expectedRows(conformanceBytes(raw), size.width, size.height, 1);
            for (std::uint32_t y = 0; y < size.height; ++y, ++next) {
                ASSERT_LT(next, outcome.record.lines.size()) << "layer " << run.layer << " line " << y;
                const DeliveredLine& line = outcome.record.lines[next];
                EXPECT_EQ(line.number, y);
                EXPECT_EQ(line.flags, run.passFlags | (y == 0 ? LineFlagFirstLine : 0) |
                                          (y + 1 == size.height ? LineFlagLastLine : 0));
                // A narrower layer fills the start of the delivery buffer, the rest stays 0.
                Bytes expected = rows[y];
                expected.resize(line.bytes.size(), 0);
                EXPECT_EQ(line.bytes, expected) << "layer " << run.layer << " line " << y;
            }
        }
        EXPECT_EQ(next, outcome.record.lines.size());
    }
}

// ---------------------------------------------------------------------------------------------
// Format codes and palettes

TEST(fltLoad, formatCodeChoosesMergeBitOrderAndPalette)
{
    const struct {
        const char* name;
        std::int32_t formatCode;
        bool gray;
        bool reversed;
        bool palette;   // the load installs a palette and sets the bitmap's codes
    } cases[] = {
        {"v48_p4_gray_coded", FormatJbigFile, true, false, true},
        {"v48_p4_gray_coded", FormatJbigPlain, false, false, false},
        {"v48_p4_gray_coded", FormatJbigBitReversed, false, true, false},
        {"v48_p4_gray_coded", 300, true, false, false},
        {"v46_p2_gradient", FormatJbigFile, true, false, true},
        {"v46_p2_gradient", FormatJbigPlain, false, false, false},
        {"v04_7x9_text", FormatJbigFile, false, false, true},
        {"v04_7x9_text", FormatJbigBitReversed, false, true, false},
        // A palette segment means plain binary planes, whatever the format code.
        {"v34_palette_p8", FormatJbigFile, false, false, true},
        {"v34_palette_p8", 300, false, false, false},
        // Beyond 8 planes there is no palette; format 115 still sets the codes.
        {"v56_p24", FormatJbigFile, false, false, false},
        {"v56_p24", FormatJbigBitReversed, false, true, false},
    };
    for (const auto& k : cases) {
        const ConformanceCase& c = conformanceCase(k.name);
        SCOPED_TRACE(std::string(k.name) + " format " + std::to_string(k.formatCode));
        const std::string path = conformancePath(std::string(c.name) + ".jbg");
        const LoadOutcome outcome = loadFile(path.c_str(), k.formatCode, c.width, c.height, c.planes);
        EXPECT_EQ(outcome.status, JbgOk);
        Bytes raw = conformanceBytes(k.gray ? c.grayRaw : c.raw);
        if (k.reversed)
            raw = reversedBits(raw);
        expectSinglePass(outcome, expectedRows(raw, c.width, c.height, c.planes), c.height);

        const bool codesSet = k.formatCode == FormatJbigFile;
        EXPECT_EQ(outcome.rowOrder, codesSet ? 1 : SentinelRowOrder);
        EXPECT_EQ(outcome.orderCode, codesSet ? 0 : SentinelOrderCode);
        if (!k.palette) {
            EXPECT_EQ(outcome.palette, sentinelPalette());
            EXPECT_EQ(outcome.paletteCount, SentinelPaletteCount);
        }
    }
}

TEST(fltLoad, installsThePaletteOfTheStreamOrOfItsPlanes)
{
    const Bytes white = {0xFF, 0xFF, 0xFF, 0x00};
    const Bytes black = {0x00, 0x00, 0x00, 0x00};
    {
        SCOPED_TRACE("one plane without palette segment: white, then black");
        const LoadOutcome outcome = loadFile(conformancePath("v04_7x9_text.jbg").c_str(), FormatJbigFile, 7, 9, 1);
        EXPECT_EQ(Bytes(outcome.palette.begin(), outcome.palette.begin() + 4), white);
        EXPECT_EQ(Bytes(outcome.palette.begin() + 4, outcome.palette.begin() + 8), black);
    }
    {
        SCOPED_TRACE("four planes without palette segment: the kernel's default palette");
        const LoadOutcome outcome =
            loadFile(conformancePath("v48_p4_gray_coded.jbg").c_str(), FormatJbigFile, 64, 48, 4);
        const Bytes expected = defaultPalette(4);
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.begin() + 16 * KernelPaletteEntryBytes, outcome.palette.begin()));
    }
    {
        SCOPED_TRACE("eight planes: the 256 entries of the segment (LC 1028)");
        const Bytes stream = conformanceBytes("v34_palette_p8.jbg");
        ASSERT_EQ(readBigEndian32(stream.data() + BIHSize + 2), 1028u);
        const LoadOutcome outcome = loadFile(conformancePath("v34_palette_p8.jbg").c_str(), FormatJbigFile, 64, 48, 8);
        EXPECT_EQ(outcome.paletteCount, 256);
        EXPECT_EQ(outcome.palette, Bytes(stream.begin() + 30, stream.begin() + 30 + 1024));
    }

    // Bi-level segments: black first is installed white first, its fourth bytes staying put.
    const struct {
        const char* name;
        Bytes stored;
        Bytes installed;
    } biLevel[] = {
        {"black, white", {0, 0, 0, 0x11, 0xFF, 0xFF, 0xFF, 0x22}, {0xFF, 0xFF, 0xFF, 0x11, 0, 0, 0, 0x22}},
        {"white, black", {0xFF, 0xFF, 0xFF, 0x11, 0, 0, 0, 0x22}, {0xFF, 0xFF, 0xFF, 0x11, 0, 0, 0, 0x22}},
        {"black, grey", {0, 0, 0, 0, 0x80, 0x80, 0x80, 0}, {0, 0, 0, 0, 0x80, 0x80, 0x80, 0}},
    };
    const ConformanceCase& c = conformanceCase("v32_palette_p1_black_white");
    for (const auto& k : biLevel) {
        SCOPED_TRACE(k.name);
        Bytes stream = conformanceBytes(std::string(c.name) + ".jbg");
        std::copy(k.stored.begin(), k.stored.end(), stream.begin() + 30);
        const LoadOutcome outcome = loadBytes(stream, FormatJbigFile, c.width, c.height, 1);
        EXPECT_EQ(outcome.status, JbgOk);
        EXPECT_EQ(outcome.paletteCount, 2);
        EXPECT_EQ(Bytes(outcome.palette.begin(), outcome.palette.begin() + 8), k.installed);
        expectSinglePass(outcome, expectedRows(conformanceBytes(c.raw), c.width, c.height, 1), c.height);
    }
}

TEST(fltLoad, paletteSegmentsThatCannotBeInstalledAreRefused)
{
    const ConformanceCase& c = conformanceCase("v04_7x9_text");
    const Bytes plain = conformanceBytes("v04_7x9_text.jbg");
    const Bytes twoEntries = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        Bytes segment;
        std::int32_t formatCode;
        int status;
    } cases[] = {
        {"LC 4: no entry", paletteSegment(4, {}), FormatJbigFile, JbgErrCorrupt},
        {"LC 7: less than an entry", paletteSegment(7, {1, 2, 3}), FormatJbigFile, JbgErrCorrupt},
        {"LC 0", paletteSegment(0, {}), FormatJbigPlain, JbgErrCorrupt},
        {"LC 0xFFFFFFF0", paletteSegment(0xFFFFFFF0u, twoEntries), FormatJbigFile, JbgErrCorrupt},
        {"four entries for one plane", paletteSegment(20, Bytes(16, 0)), FormatJbigFile, JbgErrCorrupt},
        {"four entries for one plane, format 270", paletteSegment(20, Bytes(16, 0)), FormatJbigPlain, JbgErrCorrupt},
        {"two entries", paletteSegment(12, twoEntries), FormatJbigFile, JbgOk},
        // The byte beyond the last whole entry belongs to the segment, not to the stripe data.
        {"two entries and a stray byte", paletteSegment(13, {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0x99}), FormatJbigFile,
         JbgOk},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes stream = plain;
        insertAt(stream, BIHSize, k.segment);
        const LoadOutcome outcome = loadBytes(stream, k.formatCode, c.width, c.height, 1);
        EXPECT_EQ(outcome.status, k.status);
        if (k.status == JbgOk)
            expectSinglePass(outcome, expectedRows(conformanceBytes(c.raw), c.width, c.height, 1), c.height);
        else
            EXPECT_TRUE(outcome.record.lines.empty());
    }

    SCOPED_TRACE("257 entries for eight planes");
    Bytes stream = conformanceBytes("v34_palette_p8.jbg");
    patch32(stream, BIHSize + 2, 4 * 257 + 4);
    insertAt(stream, BIHSize + 10 + 1024, Bytes(4, 0));
    EXPECT_EQ(loadBytes(stream, FormatJbigFile, 64, 48, 8).status, JbgErrCorrupt);
}

// ---------------------------------------------------------------------------------------------
// Header retry and height recovery

TEST(fltLoad, secondHeaderTryReadsTheTwentyBytesBefore)
{
    const Bytes stream = conformanceBytes("v04_7x9_text.jbg");
    Bytes file(stream.begin(), stream.begin() + BIHSize);
    file.insert(file.end(), BIHSize, 0xEE);   // fill byte 0xEE: refused
    testsupport::TempFile temp("retry.jbg");
    testsupport::writeFile(temp.path(), file);

    const struct {
        std::int32_t formatCode;
        int status;
    } cases[] = {{FormatJbigPlain, JbgOk}, {FormatJbigBitReversed, JbgOk}, {0, JbgOk}, {FormatJbigFile, JbgErrNotJbig}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.formatCode);
        const std::int32_t handle = kernelOpen(temp.c_str(), KernelOpenRead, KernelPermissionRead);
        ASSERT_NE(handle, -1);
        ASSERT_EQ(kernelSeek(handle, BIHSize, KernelSeekStart), 20);
        std::uint8_t header[BIHSize] = {};
        EXPECT_EQ(readLoadHeader(handle, k.formatCode, header), k.status);
        if (k.status == JbgOk) {
            EXPECT_TRUE(std::equal(header, header + BIHSize, stream.begin()));
            EXPECT_EQ(kernelSeek(handle, 0, KernelSeekCurrent), 20);
        }
        kernelClose(handle);
    }
}

TEST(fltLoad, refusedHeaderAtTheStartOfTheFile)
{
    // fltLoad opens the file itself, so reading starts at byte 0 and a second try has nothing
    // before it: every format code ends with -9.
    Bytes stream = conformanceBytes("v04_7x9_text.jbg");
    stream[3] = 1;
    for (std::int32_t formatCode : {FormatJbigFile, FormatJbigPlain, FormatJbigBitReversed}) {
        SCOPED_TRACE(formatCode);
        EXPECT_EQ(loadBytes(stream, formatCode, 7, 9, 1).status, JbgErrNotJbig);
    }
}

TEST(fltLoad, openHeightComesFromTheFirstNewlen)
{
    const ConformanceCase& c = conformanceCase("v42_yd_all_ones_newlen");
    const std::vector<Bytes> rows = expectedRows(conformanceBytes(c.raw), c.width, c.height, 1);
    // 0x12345 is not scanned for; the decoder meets the NEWLEN on its own.
    for (std::uint32_t yd : {0xFFFFFFFFu, 0xFFFFu, 0x12345u}) {
        SCOPED_TRACE(yd);
        Bytes stream = conformanceBytes(std::string(c.name) + ".jbg");
        patch32(stream, 8, yd);
        const LoadOutcome outcome = loadBytes(stream, FormatJbigFile, c.width, c.height, 1);
        EXPECT_EQ(outcome.status, JbgOk);
        expectSinglePass(outcome, rows, c.height);
    }

    // Layers above the lowest are decoded into whole-image buffers, sized by the height the
    // scan found rather than by the open one.
    const ConformanceCase& p = conformanceCase("v58_d1_text");
    const std::vector<Bytes> progressiveRows = expectedRows(conformanceBytes(p.raw), p.width, p.height, 1);
    for (std::uint32_t yd : {0xFFFFFFFFu, 0xFFFFu}) {
        SCOPED_TRACE("progressive, YD " + std::to_string(yd));
        Bytes stream = conformanceBytes(std::string(p.name) + ".jbg");
        patch32(stream, 8, yd);
        stream[19] |= OptionVLENGTH;
        insertAt(stream, BIHSize, {MarkerESC, MarkerNEWLEN, 0, 0, 0, static_cast<std::uint8_t>(p.height)});
        const LoadOutcome outcome = loadBytes(stream, FormatJbigFile, p.width, p.height, 1);
        EXPECT_EQ(outcome.status, JbgOk);
        expectSinglePass(outcome, progressiveRows, p.height);
    }

    // The scan passes over the palette segment behind the header and puts the position back,
    // so the segment is still found and installed, and decoding starts behind it.
    const ConformanceCase& s = conformanceCase("v34_palette_p8");
    const Bytes withSegment = conformanceBytes(std::string(s.name) + ".jbg");
    const std::size_t segmentEnd = BIHSize + PaletteSegmentHeadSize + 256 * KernelPaletteEntryBytes;
    const Bytes entries(withSegment.begin() + BIHSize + PaletteSegmentHeadSize,
                        withSegment.begin() + static_cast<std::ptrdiff_t>(segmentEnd));
    for (std::uint32_t yd : {0xFFFFFFFFu, 0xFFFFu}) {
        SCOPED_TRACE("palette segment, YD " + std::to_string(yd));
        Bytes stream = withSegment;
        patch32(stream, 8, yd);
        stream[19] |= OptionVLENGTH;
        insertAt(stream, segmentEnd, {MarkerESC, MarkerNEWLEN, 0, 0, 0, static_cast<std::uint8_t>(s.height)});
        const LoadOutcome outcome = loadBytes(stream, FormatJbigFile, s.width, s.height, 8);
        EXPECT_EQ(outcome.status, JbgOk);
        EXPECT_EQ(outcome.paletteCount, 256);
        EXPECT_EQ(Bytes(outcome.palette.begin(), outcome.palette.begin() + 1024), entries);
        expectSinglePass(outcome, expectedRows(conformanceBytes(s.raw), s.width, s.height, 8), s.height);
    }
}

TEST(fltLoad, openHeightWithoutUsableNewlen)
{
    const Bytes original = conformanceBytes("v42_yd_all_ones_newlen.jbg");
    const std::size_t newlen = findMarker(original, MarkerNEWLEN);

    Bytes abortFirst = original;
    abortFirst.erase(abortFirst.begin() + static_cast<std::ptrdiff_t>(newlen) + 2,
                     abortFirst.begin() + static_cast<std::ptrdiff_t>(newlen) + 6);
    abortFirst[newlen + 1] = MarkerABORT;

    Bytes noNewlen = original;
    noNewlen.erase(noNewlen.begin() + static_cast<std::ptrdiff_t>(newlen),
                   noNewlen.begin() + static_cast<std::ptrdiff_t>(newlen) + 6);
    Bytes trailingData = noNewlen;
    trailingData.push_back(0x12);

    Bytes cutNewlen(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(newlen) + 4);
    // With the height left open no stripe is the last: each delivers all of its 8 lines.
    std::size_t stripes = 0;
    for (std::size_t i = BIHSize; i + 1 < noNewlen.size(); ++i)
        stripes += noNewlen[i] == MarkerESC && noNewlen[i + 1] == MarkerSDNORM ? 1 : 0;

    const struct {
        const char* name;
        Bytes stream;
        int status;
        std::size_t lines;
    } cases[] = {
        {"ABORT before the NEWLEN", abortFirst, JbgFailure, 0},
        {"stripe data behind the last marker", trailingData, JbgFailure, 0},
        {"file ends inside the NEWLEN", cutNewlen, JbgFailure, 0},
        // The height stays open: the stripes decode until the file ends.
        {"no NEWLEN, ending with SDNORM", noNewlen, JbgOk, 8 * stripes},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const LoadOutcome outcome = loadBytes(k.stream, FormatJbigFile, 64, 50, 1);
        EXPECT_EQ(outcome.status, k.status);
        EXPECT_EQ(outcome.record.lines.size(), k.lines);
    }
}

// ---------------------------------------------------------------------------------------------
// Failures and partial files

TEST(fltLoad, truncatedFileKeepsTheStripesCompletedBeforeTheCut)
{
    const ConformanceCase& c = conformanceCase("v13_600x400_text");
    const Bytes stream = conformanceBytes(std::string(c.name) + ".jbg");
    const std::vector<Bytes> rows = expectedRows(conformanceBytes(c.raw), c.width, c.height, 1);
    // Each stripe of 50 lines ends with ESC SDNORM; cutting one byte after an SDNORM keeps
    // that stripe, cutting just before it drops it.
    std::vector<std::size_t> stripeEnds;
    for (std::size_t i = BIHSize; i + 1 < stream.size(); ++i)
        if (stream[i] == MarkerESC && stream[i + 1] == MarkerSDNORM)
            stripeEnds.push_back(i);
    ASSERT_EQ(stripeEnds.size(), 8u);
    for (std::size_t s : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
        SCOPED_TRACE("stripe " + std::to_string(s));
        for (const std::size_t cut : {stripeEnds[s] - 1, stripeEnds[s] + 2}) {
            const std::size_t complete = cut > stripeEnds[s] ? s + 1 : s;
            const LoadOutcome outcome =
                loadBytes(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), FormatJbigFile,
                          c.width, c.height, 1);
            EXPECT_EQ(outcome.status, JbgOk);
            expectSinglePass(
                outcome, std::vector<Bytes>(rows.begin(), rows.begin() + 50 * static_cast<std::ptrdiff_t>(complete)),
                c.height);
        }
    }
}

TEST(fltLoad, shortReadsInTheMiddleLoseNothing)
{
    const ConformanceCase& c = conformanceCase("v13_600x400_text");
    const std::vector<Bytes> rows = expectedRows(conformanceBytes(c.raw), c.width, c.height, 1);
    const std::string path = conformancePath(std::string(c.name) + ".jbg");
    // Reads: the header, the 10 bytes looked at for a palette segment, then the chunks.
    for (std::uint32_t read : {3u, 4u, 9u}) {
        for (std::int32_t limit : {0, 1, 7, 1023}) {
            SCOPED_TRACE("read " + std::to_string(read) + " limited to " + std::to_string(limit));
            kernelInjectFileFault(KernelFileRead, read, limit);
            const LoadOutcome outcome = loadFile(path.c_str(), FormatJbigFile, c.width, c.height, 1);
            kernelClearFileFaults();
            EXPECT_EQ(outcome.status, JbgOk);
            // A read of 0 bytes looks like the end of the file: the load ends there.
            if (limit != 0)
                expectSinglePass(outcome, rows, c.height);
        }
    }
}

TEST(fltLoad, failures)
{
    const Bytes v04 = conformanceBytes("v04_7x9_text.jbg");
    Bytes mxTooLarge = v04;
    mxTooLarge[16] = 200;
    Bytes myNotZero = v04;
    myNotZero[17] = 1;
    const Bytes v32 = conformanceBytes("v32_palette_p1_black_white.jbg");
    const Bytes cutPalette(v32.begin(), v32.begin() + 36);

    const struct {
        const char* name;
        Bytes stream;
        std::uint32_t faultRead;   // 0: none
        std::int32_t faultLimit;
        int status;
    } cases[] = {
        {"file of 10 bytes", Bytes(v04.begin(), v04.begin() + 10), 0, 0, JbgErrRead},
        {"header read fails", v04, 1, -1, JbgErrRead},
        {"palette bytes read fails", v04, 2, -1, JbgErrRead},
        {"chunk read fails", v04, 3, -1, JbgErrRead},
        {"palette entries cut by the end of the file", cutPalette, 0, 0, JbgErrRead},
        {"palette entries read short", v32, 3, 5, JbgErrRead},
        {"height scan read fails", conformanceBytes("v42_yd_all_ones_newlen.jbg"), 2, -1, JbgErrRead},
        {"MX above 127", mxTooLarge, 0, 0, JbgErrNotJbig},
        {"MY above 0", myNotZero, 0, 0, JbgErrUnsupported},
        {"reserved marker", conformanceBytes("e01_marker_reserve.jbg"), 0, 0, JbgErrCorrupt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.faultRead != 0)
            kernelInjectFileFault(KernelFileRead, k.faultRead, k.faultLimit);
        EXPECT_EQ(loadBytes(k.stream, FormatJbigFile, 64, 40, 1).status, k.status);
        kernelClearFileFaults();
    }

    SCOPED_TRACE("requests");
    KernelBitmap* bitmap = kernelCreateBitmap(7, 9, 1);
    FileInfoRecord fileInfo{};
    fileInfo.formatCode = FormatJbigFile;
    LoadOptions options{0};
    LoadRecord record;
    const std::string path = conformancePath("v04_7x9_text.jbg");
    LoadRequest request{path.c_str(), bitmap,  recordLine, reinterpret_cast<std::intptr_t>(&record),
                        &fileInfo,    &options};
    EXPECT_EQ(fltLoad(nullptr), JbgErrBadParameter);
    LoadRequest noName = request;
    noName.fileName = nullptr;
    EXPECT_EQ(fltLoad(&noName), JbgErrNoFileName);
    testsupport::TempFile missing("missing.jbg");
    LoadRequest noFile = request;
    noFile.fileName = missing.c_str();
    EXPECT_EQ(fltLoad(&noFile), JbgErrOpen);
    LoadRequest noBitmap = request;
    noBitmap.bitmap = nullptr;
    EXPECT_EQ(fltLoad(&noBitmap), JbgErrBadParameter);
    LoadRequest noCallback = request;
    noCallback.lineCallback = nullptr;
    EXPECT_EQ(fltLoad(&noCallback), JbgErrBadParameter);
    LoadRequest noInfo = request;
    noInfo.fileInfo = nullptr;
    EXPECT_EQ(fltLoad(&noInfo), JbgErrBadParameter);
    EXPECT_TRUE(record.lines.empty());
    kernelDestroyBitmap(bitmap);
    EXPECT_EQ(kernelOpenFileCount(), 0u);
}

TEST(fltLoad, tinyFilesHaveNoPaletteSegment)
{
    const Bytes v01 = conformanceBytes("v01_1x1_white.jbg");   // 2 bytes behind the header
    const struct {
        const char* name;
        Bytes stream;
        std::size_t lines;
    } cases[] = {
        {"header alone", Bytes(v01.begin(), v01.begin() + BIHSize), 0},
        {"two bytes of stripe data", v01, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const LoadOutcome outcome = loadBytes(k.stream, FormatJbigFile, 1, 1, 1);
        EXPECT_EQ(outcome.status, JbgOk);
        EXPECT_EQ(outcome.record.lines.size(), k.lines);
        EXPECT_EQ(Bytes(outcome.palette.begin(), outcome.palette.begin() + 8),
                  (Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}));
    }
}

TEST(fltLoadBuffer, failuresAndEarlyEnds)
{
    const Bytes v04 = conformanceBytes("v04_7x9_text.jbg");
    Bytes l0Zero = v04;
    patch32(l0Zero, 12, 0);
    Bytes myNotZero = v04;
    myNotZero[17] = 1;
    const struct {
        const char* name;
        Bytes stream;
        int status;
    } cases[] = {
        {"19 bytes", Bytes(v04.begin(), v04.begin() + 19), JbgErrBadParameter},
        {"header alone", Bytes(v04.begin(), v04.begin() + 20), JbgErrBadParameter},
        {"L0 of 0", l0Zero, JbgErrNotJbig},
        {"MY above 0", myNotZero, JbgErrUnsupported},
        {"cut after the first stripe", Bytes(v04.begin(), v04.begin() + 23), JbgNeedMoreData},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(loadBuffer(k.stream, 7, 9, 9).status, k.status);
    }

    std::uint8_t destination[16];
    EXPECT_EQ(fltLoadBuffer(0, 40, reinterpret_cast<std::intptr_t>(destination), 0, 7, 9, 0, 0, 0), JbgErrBadParameter);
    EXPECT_EQ(fltLoadBuffer(reinterpret_cast<std::intptr_t>(v04.data()), static_cast<std::intptr_t>(v04.size()), 0, 0,
                            7, 9, 0, 0, 0),
              JbgErrBadParameter);
}

TEST(fltLoadBuffer, negativeHeightCountsAsItsMagnitude)
{
    const ConformanceCase& c = conformanceCase("v70_d3_600x400_text");
    const Bytes stream = conformanceBytes(std::string(c.name) + ".jbg");
    const struct {
        std::intptr_t width;
        std::intptr_t height;
        const char* raw;
        std::size_t bytes;
    } cases[] = {
        {600, -400, c.raw, 75 * 400},
        {300, -200, "v70_d3_600x400_text.layer2.raw", 38 * 200},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.height);
        const BufferOutcome outcome = loadBuffer(stream, k.width, k.height, k.bytes);
        EXPECT_EQ(outcome.status, JbgOk);
        EXPECT_EQ(outcome.lines, conformanceBytes(k.raw));
        EXPECT_TRUE(outcome.guardIntact);
    }
}

TEST(fltLoadBuffer, streamsOfMoreThan65535BytesAreNotCut)
{
    const ConformanceCase& c = conformanceCase("v13_600x400_text");
    const Bytes raw = conformanceBytes(c.raw);
    // A COMMENT in front pushes the stripes past the first 65535 bytes behind the header; the
    // second length makes the first stripe's data straddle that boundary.
    for (std::uint32_t commentLength : {70000u, 65500u, 65529u}) {
        SCOPED_TRACE(commentLength);
        Bytes stream = conformanceBytes(std::string(c.name) + ".jbg");
        Bytes comment = {MarkerESC, MarkerCOMMENT, 0, 0, 0, 0};
        writeBigEndian32(comment.data() + 2, commentLength);
        comment.resize(comment.size() + commentLength, 0xFF);
        insertAt(stream, BIHSize, comment);
        const BufferOutcome outcome = loadBuffer(stream, c.width, c.height, raw.size());
        EXPECT_EQ(outcome.status, JbgOk);
        EXPECT_EQ(outcome.lines, raw);
    }
}

// ---------------------------------------------------------------------------------------------
// Resolution enumeration over the same files

TEST(fltEnumDimensions, layersAndFailuresOfTheLoadFixtures)
{
    const Bytes v42 = conformanceBytes("v42_yd_all_ones_newlen.jbg");
    Bytes abortFirst = v42;
    const std::size_t newlen = findMarker(v42, MarkerNEWLEN);
    abortFirst.erase(abortFirst.begin() + static_cast<std::ptrdiff_t>(newlen) + 2,
                     abortFirst.begin() + static_cast<std::ptrdiff_t>(newlen) + 6);
    abortFirst[newlen + 1] = MarkerABORT;
    Bytes refused = conformanceBytes("v70_d3_600x400_text.jbg");
    refused[3] = 1;
    Bytes sdrstLast = conformanceBytes("v04_7x9_text.jbg");
    sdrstLast.back() = MarkerSDRST;
    const Bytes v70 = conformanceBytes("v70_d3_600x400_text.jbg");

    const struct {
        const char* name;
        Bytes file;
        std::uint32_t faultRead;
        int status;
        std::vector<LayerSize> pairs;
    } cases[] = {
        {"progressive", v70, 0, JbgOk, {{75, 50}, {150, 100}, {300, 200}, {600, 400}}},
        {"open height from NEWLEN", v42, 0, JbgOk, {{64, 50}}},
        {"ending with SDRST", sdrstLast, 0, JbgOk, {{7, 9}}},
        {"one byte", Bytes(1, MarkerESC), 0, JbgErrRead, {}},
        {"header cut short", Bytes{0, 0, 1, 0, 0, 0, 0, 7, MarkerESC, MarkerSDNORM}, 0, JbgErrRead, {}},
        {"height scan read fails", v42, 3, JbgErrRead, {}},
        {"cut inside stripe data", Bytes(v70.begin(), v70.end() - 3), 0, JbgErrNotJbig, {}},
        {"header refused", refused, 0, JbgErrNotJbig, {}},
        {"ABORT before the NEWLEN", abortFirst, 0, JbgFailure, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        testsupport::TempFile file("enum.jbg");
        testsupport::writeFile(file.path(), k.file);
        std::int32_t count = -1;
        std::vector<SizePair> pairs(8, SizePair{7777, 7777});
        EnumRequest request{file.c_str(), pairs.data(), &count};
        if (k.faultRead != 0)
            kernelInjectFileFault(KernelFileRead, k.faultRead, -1);
        EXPECT_EQ(fltEnumDimensions(&request), k.status);
        kernelClearFileFaults();
        EXPECT_EQ(kernelOpenFileCount(), 0u);
        // On failure neither the count nor the pairs are written.
        EXPECT_EQ(count, k.status == JbgOk ? static_cast<std::int32_t>(k.pairs.size()) : -1);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const LayerSize expected = i < k.pairs.size() ? k.pairs[i] : LayerSize{7777, 7777};
            EXPECT_EQ(pairs[i].width, expected.width) << i;
            EXPECT_EQ(pairs[i].height, expected.height) << i;
        }
    }

    testsupport::TempFile missing("missing.jbg");
    std::int32_t count = -1;
    EnumRequest noFile{missing.c_str(), nullptr, &count};
    EXPECT_EQ(fltEnumDimensions(&noFile), JbgErrOpen);
    EXPECT_EQ(count, -1);
}

// ---------------------------------------------------------------------------------------------
// Every allocation of a load failing in turn

std::size_t allocationsOf(const std::function<int()>& run)
{
    const std::size_t before = kernelAllocationCount();
    EXPECT_EQ(run(), JbgOk);
    return kernelAllocationCount() - before;
}

TEST(fltLoad, releasesEverythingWhenAnyAllocationFails)
{
    const struct {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        int planes;
        std::int32_t passCount;
        bool scans;   // the height scan's own buffer fails with 0
    } cases[] = {
        {"v13_600x400_text", 600, 400, 1, 0, false},    {"v70_d3_600x400_text", 300, 200, 1, -1, false},
        {"v34_palette_p8", 64, 48, 8, 0, false},        {"v48_p4_gray_coded", 64, 48, 4, 0, false},
        {"v42_yd_all_ones_newlen", 64, 50, 1, 0, true}, {"v56_p24", 65, 33, 24, 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = conformancePath(std::string(k.name) + ".jbg");
        KernelBitmap* bitmap = kernelCreateBitmap(k.width, k.height, k.planes);
        FileInfoRecord fileInfo{};
        fileInfo.formatCode = FormatJbigFile;
        LoadOptions options{k.passCount};
        LoadRecord record;
        record.fileInfo = &fileInfo;
        record.bitmap = bitmap;
        LoadRequest request{path.c_str(), bitmap,  recordLine, reinterpret_cast<std::intptr_t>(&record),
                            &fileInfo,    &options};
        const std::size_t blocks = kernelOutstandingAllocations();
        const std::size_t count = allocationsOf([&] { return fltLoad(&request); });
        ASSERT_GT(count, 2u);
        for (std::size_t n = 1; n <= count; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            kernelFailAllocationAt(n);
            const int status = fltLoad(&request);
            kernelFailAllocationAt(0);
            if (k.scans && n == 1)
                EXPECT_EQ(status, JbgFailure);
            else
                EXPECT_EQ(status, JbgErrNoMemory);
            EXPECT_EQ(kernelOutstandingAllocations(), blocks);
            EXPECT_EQ(kernelOpenFileCount(), 0u);
        }
        kernelDestroyBitmap(bitmap);
    }
}

TEST(fltLoadBuffer, releasesEverythingWhenAnyAllocationFails)
{
    for (const char* name : {"v13_600x400_text", "v70_d3_600x400_text", "v68_d2_p8", "v56_p24"}) {
        SCOPED_TRACE(name);
        const ConformanceCase& c = conformanceCase(name);
        const Bytes stream = conformanceBytes(std::string(name) + ".jbg");
        Bytes destination(rawLineBytes(c.width, c.planes) * c.height);
        const auto run = [&] {
            return fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()),
                                 static_cast<std::intptr_t>(stream.size()),
                                 reinterpret_cast<std::intptr_t>(destination.data()), 0, c.width, c.height, 0, 0, 0);
        };
        const std::size_t blocks = kernelOutstandingAllocations();
        const std::size_t count = allocationsOf(run);
        ASSERT_GT(count, 1u);
        for (std::size_t n = 1; n <= count; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            kernelFailAllocationAt(n);
            EXPECT_EQ(run(), JbgErrNoMemory);
            kernelFailAllocationAt(0);
            EXPECT_EQ(kernelOutstandingAllocations(), blocks);
        }
    }
}

}   // namespace
