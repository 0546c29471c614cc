// fltLoadBuffer against a destination sized exactly as its header says (h lines of
// P x ceil(w / 8) bytes, w x h as fltInfo reports it for the same request) with an inaccessible
// page right behind it, so that a write past it stops the test in every build; and fltLoad
// delivering no line at or past the height fltInfo reports. The streams are the hostile ones
// that once wrote past such a destination: lines decoded before a late NEWLEN, several planes at
// a width that is not a multiple of 8, and progressive images whose layer a width picks.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "EncoderTestImages.h"
#include "JbgFilter.h"
#include "StreamBuilder.h"
#include "TestManifests.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::HeaderFields;
using testsupport::StreamBuilder;

// `size` usable bytes that end exactly where a PROT_NONE page begins. The bytes in front of them
// on the same pages are filled with a pattern that a stray write before the start would change.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size) : size_(size)
    {
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        usablePages_ = (size + page_ - 1) / page_ + 1;   // at least one byte of slack in front
        void* mapped =
            ::mmap(nullptr, (usablePages_ + 1) * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        base_ = static_cast<std::uint8_t*>(mapped);
        if (::mprotect(base_ + usablePages_ * page_, page_, PROT_NONE) != 0) {
            ::munmap(base_, (usablePages_ + 1) * page_);
            base_ = nullptr;
        }
    }
    ~GuardedBuffer()
    {
        if (base_ != nullptr)
            ::munmap(base_, (usablePages_ + 1) * page_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool ready() const { return base_ != nullptr; }
    std::uint8_t* data() const { return base_ + usablePages_ * page_ - size_; }
    void fill(std::uint8_t value) const
    {
        std::fill(base_, data(), SlackByte);
        std::fill(data(), data() + size_, value);
    }
    Bytes contents() const { return Bytes(data(), data() + size_); }
    bool slackIntact() const
    {
        return std::all_of(base_, data(), [](std::uint8_t b) { return b == SlackByte; });
    }

private:
    static constexpr std::uint8_t SlackByte = 0x5A;
    std::size_t size_;
    std::size_t page_ = 0;
    std::size_t usablePages_ = 0;
    std::uint8_t* base_ = nullptr;
};

std::size_t strideOf(std::uint32_t width, std::int32_t planes)
{
    return (std::size_t{width} + 7) / 8 * static_cast<std::size_t>(planes);
}

struct ConformanceLayerSize {
    std::uint32_t width;
    std::uint32_t height;
};

struct Description {
    int status = 0;
    FileInfoRecord info{};
};

// fltInfo over the stream as a file, for the requested size.
Description describe(const Bytes& stream, std::uint32_t width, std::uint32_t height)
{
    testsupport::TempFile file("bounds.jbg");
    testsupport::writeFile(file.path(), stream);
    Description described;
    const std::int32_t handle = kernelOpen(file.c_str(), KernelOpenRead, KernelPermissionRead);
    if (handle == -1)
        return described;
    InfoRequest request{handle, &described.info, width, height};
    described.status = fltInfo(&request);
    kernelClose(handle);
    return described;
}

int loadInto(const Bytes& stream, std::uint8_t* destination, std::intptr_t width, std::intptr_t height)
{
    return fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                         reinterpret_cast<std::intptr_t>(destination), 0, width, height, 0, 0, 0);
}

struct GuardedLoad {
    int status = 0;
    int secondStatus = 0;
    Bytes lines;               // as decoded over a fill of 0x00
    std::size_t written = 0;   // bytes equal over both fills: every byte of a line delivered
    bool slackIntact = false;
};

// Decodes twice over opposite fills: a byte that keeps its fill was never written.
GuardedLoad loadGuarded(const Bytes& stream, std::size_t size, std::intptr_t width, std::intptr_t height)
{
    GuardedLoad load;
    GuardedBuffer buffer(size);
    if (!buffer.ready())
        return load;
    buffer.fill(0x00);
    load.status = loadInto(stream, buffer.data(), width, height);
    load.lines = buffer.contents();
    buffer.fill(0xFF);
    load.secondStatus = loadInto(stream, buffer.data(), width, height);
    const Bytes second = buffer.contents();
    for (std::size_t i = 0; i < size; ++i)
        load.written += load.lines[i] == second[i] ? 1 : 0;
    load.slackIntact = buffer.slackIntact();
    return load;
}

Bytes emptyStripes(std::size_t count)
{
    Bytes stripes(2 * count, MarkerESC);
    for (std::size_t i = 1; i < stripes.size(); i += 2)
        stripes[i] = MarkerSDNORM;
    return stripes;
}

// YD 70000, one line a stripe, `stripes` empty stripes and then NEWLEN(1): the image is one line.
Bytes lateNewLength(std::uint32_t width, std::size_t stripes, std::uint8_t D = 0)
{
    HeaderFields fields{.D = D, .XD = width, .YD = 70000, .L0 = 1, .MX = 0, .options = OptionVLENGTH};
    fields.order = D > 0 ? OrderILEAVE : OrderILEAVE | OrderSMID;
    return StreamBuilder(fields).raw(emptyStripes(stripes)).newLength(1).bytes;
}

// An image of `planes` planes encoded by fltSaveBuffer.
Bytes encoded(const encodertest::TestImage& image)
{
    int status = 0;
    Bytes stream = encodertest::saveToMemory(image, &status);
    EXPECT_EQ(status, JbgOk);
    return stream;
}

encodertest::TestImage rampImage(std::uint32_t width, std::uint32_t height, int planes)
{
    encodertest::TestImage image{width, height, planes, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            image.pixels.push_back((x * 37 + y * 11 + 5) & ((1u << planes) - 1));
    return image;
}

// The lines of `image` as fltLoadBuffer writes them: P-bit pixels merged as plain binary, the
// line padded with pixels of 0 to P x ceil(w / 8) bytes.
Bytes expectedLines(const encodertest::TestImage& image)
{
    const std::size_t stride = strideOf(image.width, image.planes);
    Bytes lines(stride * image.height, 0);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint64_t bit = 0;
        for (std::uint32_t x = 0; x < image.width; ++x)
            for (int b = image.planes - 1; b >= 0; --b, ++bit)
                if ((image.at(x, y) >> b) & 1u)
                    lines[y * stride + bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    }
    return lines;
}

Bytes conformanceLayer(const std::string& name, std::size_t layer)
{
    return testsupport::conformanceFile(testsupport::conformanceCase(name).layers[layer].raw);
}

// A progressive image of empty stripes, one stripe a layer, which decodes at any size.
Bytes emptyProgressive(std::uint32_t width, std::uint32_t height, std::uint8_t D)
{
    const HeaderFields fields{.D = D,
                              .XD = width,
                              .YD = height,
                              .L0 = ceilShift(height, D),
                              .MX = 0,
                              .order = OrderILEAVE | OrderSMID,
                              .options = 0};
    return StreamBuilder(fields).raw(emptyStripes(D + 1u)).bytes;
}

TEST(fltLoadBuffer, neverWritesPastTheLayerItDelivers)
{
    const encodertest::TestImage ninePlanes8 = rampImage(9, 9, 8);
    const encodertest::TestImage ninePlanes3 = rampImage(9, 9, 3);
    const Bytes text = testsupport::conformanceFile("v70_d3_600x400_text.jbg");
    const ConformanceLayerSize p8Layer0{testsupport::conformanceCase("v68_d2_p8").layers[0].width,
                                        testsupport::conformanceCase("v68_d2_p8").layers[0].height};
    const struct {
        const char* name;
        Bytes stream;
        std::uint32_t width;   // requested from fltInfo and fltLoadBuffer alike
        std::uint32_t height;
        ConformanceLayerSize reported;    // what fltInfo reports for the request
        ConformanceLayerSize delivered;   // the layer fltLoadBuffer writes; the destination's size
        Bytes lines;                      // the lines expected, when they are known
    } cases[] = {
        {"YD 70000, 16 empty stripes, NEWLEN(1)", lateNewLength(16, 16), 0, 0, {16, 1}, {16, 1}, {}},
        {"the same with 3000 stripes", lateNewLength(1000, 3000), 0, 0, {1000, 1}, {1000, 1}, {}},
        {"YD 0x12345, NEWLEN(1) after two stripes",
         [] {
             HeaderFields f{.XD = 40, .YD = 0x12345, .L0 = 2, .MX = 0, .options = OptionVLENGTH};
             return StreamBuilder(f).raw(emptyStripes(2)).newLength(1).bytes;
         }(),
         0,
         0,
         {40, 1},
         {40, 1},
         {}},
        {"D = 1, the lowest layer's stripes before NEWLEN(1)", lateNewLength(16, 16, 1), 0, 0, {16, 1}, {16, 1}, {}},
        {"D = 1, NEWLEN(1), asked for 16 x 1", lateNewLength(16, 16, 1), 16, 1, {16, 1}, {16, 1}, {}},
        {"9 x 9 in 8 planes", encoded(ninePlanes8), 0, 0, {9, 9}, {9, 9}, expectedLines(ninePlanes8)},
        {"9 x 9 in 3 planes", encoded(ninePlanes3), 0, 0, {9, 9}, {9, 9}, expectedLines(ninePlanes3)},
        // The width counts first: a height that alone would pick the full size changes nothing.
        {"D = 3, width 150 and height 400",
         text,
         150,
         400,
         {150, 100},
         {150, 100},
         conformanceLayer("v70_d3_600x400_text", 1)},
        {"D = 3, height 100 alone", text, 0, 100, {150, 100}, {150, 100}, conformanceLayer("v70_d3_600x400_text", 1)},
        {"D = 3, width 600 and height 50",
         text,
         600,
         50,
         {600, 400},
         {600, 400},
         testsupport::conformanceFile(testsupport::conformanceCase("v70_d3_600x400_text").raw)},
        {"D = 2 with 8 planes, width 4", testsupport::conformanceFile("v68_d2_p8.jbg"), 4, 0, p8Layer0, p8Layer0,
         conformanceLayer("v68_d2_p8", 0)},
        {"64 x 16, D = 2, width 16 and height 16", emptyProgressive(64, 16, 2), 16, 16, {16, 4}, {16, 4}, {}},
        // 5 x 40, D = 2: a requested width of 1 reports the layer 2 wide, one of 2 the layer 3
        // wide. Asked for exactly, 2 x 10 is that layer, smaller than the width alone picks.
        {"5 x 40, D = 2, width 1", emptyProgressive(5, 40, 2), 1, 0, {2, 10}, {2, 10}, {}},
        {"5 x 40, D = 2, width 2", emptyProgressive(5, 40, 2), 2, 0, {3, 20}, {3, 20}, {}},
        {"5 x 40, D = 2, asked for 2 x 10", emptyProgressive(5, 40, 2), 2, 10, {3, 20}, {2, 10}, {}},
        {"5 x 40, D = 2, asked for 9 x 90, lowered to the full size",
         emptyProgressive(5, 40, 2),
         9,
         90,
         {5, 40},
         {5, 40},
         {}},
        // 5 x 5, D = 2: the height 1 picks the layer 2 x 2, whose width is the one asked for;
        // the width 2 alone picks 3 x 3.
        {"5 x 5, D = 2, asked for 2 x 1", emptyProgressive(5, 5, 2), 2, 1, {3, 3}, {2, 2}, {}},
        // 9 x 7, D = 2: the lowest layer, 3 x 2, asked for by its size; a width of 3 alone
        // picks the layer of 5 x 4.
        {"9 x 7, D = 2, asked for 3 x 2",
         testsupport::conformanceFile("v64_d2_9x7.jbg"),
         3,
         2,
         {5, 4},
         {3, 2},
         conformanceLayer("v64_d2_9x7", 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Description described = describe(c.stream, c.width, c.height);
        ASSERT_EQ(described.status, JbgOk);
        ASSERT_EQ(described.info.width, c.reported.width);
        ASSERT_EQ(described.info.height, c.reported.height);
        const std::int32_t planes = described.info.bitsPerPixel;
        const std::size_t size = strideOf(c.delivered.width, planes) * c.delivered.height;
        ASSERT_LE(size, strideOf(c.reported.width, planes) * c.reported.height);
        const GuardedLoad load = loadGuarded(c.stream, size, c.width, c.height);
        EXPECT_EQ(load.status, JbgOk);
        EXPECT_EQ(load.secondStatus, JbgOk);
        EXPECT_TRUE(load.slackIntact);
        // A complete image has every byte of every line written.
        EXPECT_EQ(load.written, size);
        if (!c.lines.empty()) {
            EXPECT_EQ(load.lines, c.lines);
        }
        // The size fltInfo reported, asked for again, is the layer it reported.
        const GuardedLoad again = loadGuarded(c.stream, strideOf(c.reported.width, planes) * c.reported.height,
                                              c.reported.width, c.reported.height);
        EXPECT_EQ(again.status, JbgOk);
        EXPECT_EQ(again.written, strideOf(c.reported.width, planes) * c.reported.height);
    }
}

TEST(fltLoadBuffer, sizeInBytesDescribesTheBitmapNotTheDestination)
{
    // 9 pixels of 8 planes: the bitmap's lines of 72 bits padded to 4 bytes, 12 bytes; the
    // destination's two plane bytes a plane, 16. Of 3 planes: 4 bytes against 6.
    const struct {
        int planes;
        std::uint32_t sizeInBytes;
        std::size_t destination;
    } cases[] = {{8, 108, 144}, {3, 36, 54}, {1, 36, 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planes);
        const Description described = describe(encoded(rampImage(9, 9, c.planes)), 0, 0);
        ASSERT_EQ(described.status, JbgOk);
        EXPECT_EQ(described.info.sizeInBytes, c.sizeInBytes);
        EXPECT_EQ(strideOf(described.info.width, described.info.bitsPerPixel) * described.info.height, c.destination);
    }
}

TEST(fltLoadBuffer, openHeightWithoutUsableNewLengthWritesNothing)
{
    // fltInfo finds no height for these, so no size bounds the lines: refused before decoding.
    const HeaderFields open{.XD = 16, .YD = 0xFFFF, .L0 = 1, .MX = 0, .options = OptionVLENGTH};
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"ABORT before any NEWLEN", StreamBuilder(open).raw(emptyStripes(3)).marker(MarkerABORT).newLength(1).bytes},
        {"stripe data at the end", StreamBuilder(open).raw(emptyStripes(3)).raw({0x12, 0x34}).bytes},
        {"a cut-off NEWLEN", StreamBuilder(open).raw(emptyStripes(3)).raw({MarkerESC, MarkerNEWLEN, 0, 0}).bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(c.stream, 0, 0).status, JbgFailure);
        const GuardedLoad load = loadGuarded(c.stream, 64, 16, 1);
        EXPECT_EQ(load.status, JbgErrCorrupt);
        EXPECT_TRUE(jbgIsError(load.status));
        EXPECT_EQ(load.written, 0u);
        EXPECT_TRUE(load.slackIntact);
    }
}

// The lines fltLoad delivers for a bitmap of the size fltInfo reports.
struct DeliveredLines {
    std::size_t lineBytes = 0;
    std::uint32_t count = 0;
    std::uint32_t highest = 0;
    std::uint32_t flags = 0;   // of every line, ORed
    Bytes rows;                // the lines, one after another, in the order delivered
};

int countLine(FileInfoRecord*, KernelBitmap*, const std::uint8_t* line, std::uint32_t flags, std::uint32_t lineNumber,
              std::uint32_t, std::intptr_t userValue)
{
    auto* lines = reinterpret_cast<DeliveredLines*>(userValue);
    lines->count += 1;
    lines->highest = std::max(lines->highest, lineNumber);
    lines->flags |= flags;
    lines->rows.insert(lines->rows.end(), line, line + lines->lineBytes);
    return JbgOk;
}

DeliveredLines loadAtReportedSize(const Bytes& stream, const FileInfoRecord& info)
{
    DeliveredLines lines;
    lines.lineBytes = strideOf(info.width, info.bitsPerPixel);
    testsupport::TempFile file("bounds-load.jbg");
    testsupport::writeFile(file.path(), stream);
    KernelBitmap* bitmap = kernelCreateBitmap(info.width, info.height, info.bitsPerPixel);
    if (bitmap == nullptr)
        return lines;
    FileInfoRecord fileInfo{};
    fileInfo.formatCode = FormatJbigFile;
    LoadOptions options{};
    LoadRequest request{file.c_str(), bitmap, countLine, reinterpret_cast<std::intptr_t>(&lines), &fileInfo, &options};
    EXPECT_EQ(fltLoad(&request), JbgOk);
    kernelDestroyBitmap(bitmap);
    return lines;
}

TEST(fltLoad, deliversNoLineAtOrPastTheHeightFltInfoReports)
{
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"YD 70000, 16 empty stripes, NEWLEN(1)", lateNewLength(16, 16)},
        {"the same with 3000 stripes", lateNewLength(1000, 3000)},
        {"D = 1", lateNewLength(16, 16, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Description described = describe(c.stream, 0, 0);
        ASSERT_EQ(described.status, JbgOk);
        ASSERT_EQ(described.info.height, 1u);
        const DeliveredLines lines = loadAtReportedSize(c.stream, described.info);
        EXPECT_EQ(lines.count, 1u);
        EXPECT_EQ(lines.highest, 0u);
    }
}

TEST(fltLoad, deliversTheLayerOfTheBitmapFltInfoSized)
{
    // A bitmap at the size fltInfo reports whose height alone picks a larger layer: 40 x 5 at
    // D = 2, requested width 10, is the layer 10 x 2, whose height 2 alone picks 20 x 3.
    const struct {
        const char* name;
        Bytes stream;
        std::uint32_t width;   // requested from fltInfo
        std::uint32_t height;
        std::uint32_t lines;
        Bytes rows;   // when known
    } cases[] = {
        {"40 x 5, D = 2, width 10", emptyProgressive(40, 5, 2), 10, 0, 2, {}},
        {"9 x 7, D = 2, width 1", testsupport::conformanceFile("v64_d2_9x7.jbg"), 1, 0, 2,
         conformanceLayer("v64_d2_9x7", 0)},
        {"600 x 400, D = 3, width 150", testsupport::conformanceFile("v70_d3_600x400_text.jbg"), 150, 0, 100,
         conformanceLayer("v70_d3_600x400_text", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Description described = describe(c.stream, c.width, c.height);
        ASSERT_EQ(described.status, JbgOk);
        const DeliveredLines lines = loadAtReportedSize(c.stream, described.info);
        EXPECT_EQ(lines.count, c.lines);
        EXPECT_EQ(lines.highest + 1, described.info.height);
        EXPECT_EQ(lines.flags, LineFlagFirstPass | LineFlagLastPass | LineFlagFirstLine | LineFlagLastLine);
        if (!c.rows.empty()) {
            EXPECT_EQ(lines.rows, c.rows);
        }
    }
}

}   // namespace
