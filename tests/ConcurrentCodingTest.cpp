// Sixteen threads at once, each saving and loading its own images through the loaded module as a
// host would, through files and in memory, single-layer and progressive, at 1 and 8 planes. Under
// ThreadSanitizer (JBG_SANITIZE=thread) this shows that the module and the kernel share no state
// between conversions without a lock; in every build it shows that nothing leaks across threads.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <sstream>
#include <thread>

#include "EncoderTestImages.h"
#include "JbgFormat.h"
#include "KernelHost.h"
#include "TestSupport.h"

using namespace encodertest;

namespace {

constexpr int ThreadCount = 16;
constexpr int RoundsPerThread = 2;   // a second round overlaps other threads' first
constexpr std::uint32_t ProgressiveLayers = 3;

// What one thread found wrong; checked on the main thread, where a failed assertion is reported.
struct ThreadReport {
    std::ostringstream problems;
    int roundTrips = 0;
};

void note(ThreadReport& report, const std::string& where, const std::string& what)
{
    report.problems << where << ": " << what << "\n";
}

std::string describe(const TestImage& image, const char* path)
{
    std::ostringstream out;
    out << image.width << " x " << image.height << " x " << image.planes << " " << path;
    return out.str();
}

// fltSave to `file` through the kernel's own save callbacks, then fltLoad into a new bitmap.
void fileRoundTrip(const FilterModule& module, const TestImage& image, std::uint32_t layers, const char* file,
                   ThreadReport& report)
{
    const std::string where = describe(image, layers == 0 ? "file, single layer" : "file, progressive");
    KernelBitmap* bitmap = makeBitmap(image);
    if (bitmap == nullptr) {
        note(report, where, "no bitmap");
        return;
    }
    std::uint32_t size[2] = {0, 0};
    SaveRequest save{};
    save.fileName = file;
    save.bitmap = bitmap;
    save.bitsPerPixel = image.planes;
    save.formatCode = FormatJbigFile;
    save.relayWord1 = FormatJbigFile;
    save.layerCount = layers;
    save.requestedSize = size;
    save.startCallback = kernelSaveStart;
    save.finishCallback = kernelSaveFinish;
    save.lineCallback = kernelSaveLine;
    const int saved = module.fltSave(&save);
    kernelDestroyBitmap(bitmap);
    if (saved != JbgOk) {
        note(report, where, "fltSave returned " + std::to_string(saved));
        return;
    }

    KernelBitmap* loaded = kernelCreateBitmap(image.width, image.height, image.planes);
    if (loaded == nullptr) {
        note(report, where, "no bitmap to load into");
        return;
    }
    FileInfoRecord fileInfo{};
    fileInfo.formatCode = FormatJbigFile;
    LoadOptions options{0};
    LoadRequest load{file, loaded, kernelLoadLine, 0, &fileInfo, &options};
    const int status = module.fltLoad(&load);
    if (status != JbgOk)
        note(report, where, "fltLoad returned " + std::to_string(status));
    else if (imageOfBitmap(loaded) != image)
        note(report, where, "loaded image differs");
    else
        ++report.roundTrips;
    kernelDestroyBitmap(loaded);
}

// fltLoadBuffer of a whole stream at the size its header gives.
void decodeInMemory(const FilterModule& module, const std::vector<std::uint8_t>& stream, const TestImage& image,
                    const std::string& where, ThreadReport& report)
{
    if (stream.size() < BIHSize) {
        note(report, where, "stream of " + std::to_string(stream.size()) + " bytes");
        return;
    }
    const JbgHeader header = parseHeader(stream.data());
    if (header.XD != image.width || header.YD != image.height || header.P != image.planes) {
        note(report, where, "header does not give the image's size");
        return;
    }
    const std::size_t lineBytes = (std::size_t{image.width} + 7) / 8 * static_cast<std::size_t>(image.planes);
    std::vector<std::uint8_t> lines(lineBytes * image.height, 0);
    const int status =
        module.fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                             reinterpret_cast<std::intptr_t>(lines.data()), 0, static_cast<std::intptr_t>(image.width),
                             static_cast<std::intptr_t>(image.height), 0, 0, 0);
    if (status != JbgOk)
        note(report, where, "fltLoadBuffer returned " + std::to_string(status));
    else if (fromDecodedLines(lines, image.width, image.height, image.planes) != image)
        note(report, where, "decoded image differs");
    else
        ++report.roundTrips;
}

// fltSaveBuffer into memory, then fltLoadBuffer.
void memoryRoundTrip(const FilterModule& module, const TestImage& image, ThreadReport& report)
{
    const std::string where = describe(image, "memory, single layer");
    std::vector<std::uint8_t> rows = memoryImage(image);
    BufferImageHeader header{};
    header.width = static_cast<std::int32_t>(image.width);
    header.height = static_cast<std::int32_t>(image.height);
    header.bitsPerPixel = static_cast<std::int16_t>(image.planes);
    std::uint32_t capacity = static_cast<std::uint32_t>(rows.size() * 2 + 4096);
    std::vector<std::uint8_t> stream(BIHSize + std::size_t{capacity});
    const int status = module.fltSaveBuffer(
        reinterpret_cast<std::intptr_t>(rows.data()), reinterpret_cast<std::intptr_t>(&header),
        reinterpret_cast<std::intptr_t>(stream.data()), reinterpret_cast<std::intptr_t>(&capacity), 0, 0, 0, 0, 0);
    if (status != JbgOk) {
        note(report, where, "fltSaveBuffer returned " + std::to_string(status));
        return;
    }
    stream.resize(capacity);
    decodeInMemory(module, stream, image, where, report);
}

// Each thread's own images: a text page and an 8-plane photo-like one, different in every thread.
std::vector<TestImage> imagesOfThread(int index)
{
    const std::uint32_t seed = 100u + static_cast<std::uint32_t>(index);
    return {textLikeImage(203 + static_cast<std::uint32_t>(index), 97, seed),
            ditheredImage(41 + static_cast<std::uint32_t>(index) % 5, 33, 8, seed)};
}

void runThread(const FilterModule& module, int index, const std::string& singleFile, const std::string& progressiveFile,
               std::latch& start, ThreadReport& report)
{
    const std::vector<TestImage> images = imagesOfThread(index);
    start.arrive_and_wait();   // all threads convert at once, not one after the other as they are made
    for (int round = 0; round < RoundsPerThread; ++round) {
        for (const TestImage& image : images) {
            fileRoundTrip(module, image, 0, singleFile.c_str(), report);
            fileRoundTrip(module, image, ProgressiveLayers, progressiveFile.c_str(), report);
            // The progressive file again, decoded from memory: the buffer entry point writes no
            // progressive streams, but a host hands it those it has read.
            decodeInMemory(module, testsupport::readFile(progressiveFile), image,
                           describe(image, "memory, progressive"), report);
            memoryRoundTrip(module, image, report);
        }
    }
}

TEST(ConcurrentCoding, sixteenThreadsRoundTripExactlyThroughTheLoadedModule)
{
    FilterModule module{};
    char reason[256] = "";
    ASSERT_EQ(kernelLoadFilter(JBG_FILTER_MODULE_PATH, &module, reason, sizeof reason), 1) << reason;

    // The temporary names are made here: TempFile's counter is not meant for threads.
    std::vector<std::unique_ptr<testsupport::TempFile>> files;
    for (int i = 0; i < 2 * ThreadCount; ++i)
        files.push_back(std::make_unique<testsupport::TempFile>("concurrent.jbg"));
    std::vector<ThreadReport> reports(ThreadCount);
    std::latch start(ThreadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < ThreadCount; ++i)
        threads.emplace_back(runThread, std::cref(module), i, files[2 * i]->path(), files[2 * i + 1]->path(),
                             std::ref(start), std::ref(reports[static_cast<std::size_t>(i)]));
    for (std::thread& thread : threads)
        thread.join();

    const int roundTripsPerThread = RoundsPerThread * 2 * 4;   // rounds, images, ways
    for (int i = 0; i < ThreadCount; ++i) {
        SCOPED_TRACE(testing::Message() << "thread " << i);
        const ThreadReport& report = reports[static_cast<std::size_t>(i)];
        EXPECT_EQ(report.problems.str(), "");
        EXPECT_EQ(report.roundTrips, roundTripsPerThread);
    }
    EXPECT_EQ(kernelOutstandingAllocations(), 0u);
    EXPECT_EQ(kernelOpenFileCount(), 0u);
    kernelUnloadFilter(&module);
}

}   // namespace
