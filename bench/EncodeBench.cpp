// Encoding speed in Mpixel/s over a large text page, a dithered image and an 8-bit photograph
// from the corpus folder JBG_CORPUS_DIR (generated stand-ins when it is not set): into memory,
// into a file at full size, and into a file with four layers. The peak of the module's own
// allocations is sampled at every line fetch of one extra save before the timed runs.
// `EncodeBench --once KIND LAYERS` makes a single encode of one image and nothing else, for an
// instruction count: run it under callgrind with --toggle-collect=fltSaveBuffer (LAYERS 0, into
// memory) or --toggle-collect=fltSave (LAYERS above 0, into a file).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "EncoderTestImages.h"

using namespace encodertest;

namespace {

// One picture in the two forms the encoder entry points take: `rows` for fltSaveBuffer and
// `bitmap` for fltSave.
struct BenchImage {
    TestImage image;
    std::vector<std::uint8_t> rows;   // the layout fltSaveBuffer reads
    KernelBitmap* bitmap = nullptr;
};

const BenchImage& benchImage(const std::string& kind)
{
    // The library may call a benchmark function several times while it looks for an iteration
    // count, so each image is loaded or generated once and kept. Returned references stay valid
    // because a std::map does not move its elements when others are added.
    static std::map<std::string, BenchImage> images;
    auto found = images.find(kind);
    if (found != images.end())
        return found->second;
    const char* corpus = std::getenv("JBG_CORPUS_DIR");
    const std::map<std::string, std::string> files = {{"text", "text_maximabook_p009_300dpi.pbm"},
                                                      {"dither", "dither_fs_ladybird_2560x1600.pbm"},
                                                      {"photo", "grey_storm_1920x1280.pgm"}};
    BenchImage bench;
    if (corpus != nullptr && std::filesystem::exists(std::filesystem::path(corpus) / files.at(kind)))
        bench.image = readNetpbm((std::filesystem::path(corpus) / files.at(kind)).string());
    else if (kind == "text")
        bench.image = textLikeImage(2550, 3300, 1);
    else if (kind == "dither")
        bench.image = ditheredImage(2560, 1600, 1, 2);
    else
        bench.image = ditheredImage(1920, 1280, 8, 3);
    // Both forms are derived from `bench.image`, which must be filled by now.
    bench.rows = memoryImage(bench.image);
    bench.bitmap = makeBitmap(bench.image);
    return images.emplace(kind, std::move(bench)).first->second;
}

std::size_t outstandingBytes()
{
    // The array is sized before the listing is made, with 64 records to spare. The loop also stops
    // at the array's end, in case the returned count is larger than the array.
    std::vector<KernelAllocationInfo> records(kernelOutstandingAllocations() + 64);
    const std::size_t count = kernelListOutstanding(records.data(), records.size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count && i < records.size(); ++i)
        bytes += records[i].bytes;
    return bytes;
}

// Shared by samplingLine, which raises it, and BM_encodeFile, which clears and reads it. The line
// callback has no parameter of its own for the peak.
std::size_t& peakBytes()
{
    static std::size_t peak = 0;
    return peak;
}

int samplingLine(KernelBitmap* bitmap, LineFormat* lineFormat, std::uint8_t* lineBuffer, std::uint32_t lineNumber,
                 std::int32_t one, std::uint32_t flags, std::intptr_t relayWord1, std::intptr_t relayWord2,
                 PaletteRecord* palette)
{
    // Samples before passing the call on to kernelSaveLine unchanged. Memory both taken and given
    // back between two line fetches does not show in the peak.
    const std::size_t now = outstandingBytes();
    if (now > peakBytes())
        peakBytes() = now;
    return kernelSaveLine(bitmap, lineFormat, lineBuffer, lineNumber, one, flags, relayWord1, relayWord2, palette);
}

int saveFile(const BenchImage& bench, const std::string& path, std::uint32_t layers, SaveLineCallback line)
{
    // The request points to this array and to the characters of `path`; both outlive the fltSave
    // call. Callers treat a result of 1 as success.
    std::uint32_t size[2] = {0, 0};
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = bench.bitmap;
    request.bitsPerPixel = bench.image.planes;
    request.formatCode = 115;
    request.flags = SaveFlagLinesOnce;
    request.relayWord1 = 115;
    request.layerCount = layers;
    request.requestedSize = size;
    request.startCallback = kernelSaveStart;
    request.finishCallback = kernelSaveFinish;
    request.lineCallback = line;
    return fltSave(&request);
}

void reportRates(benchmark::State& state, const BenchImage& bench)
{
    // A pixel counts once whatever its depth, so an 8-bit photograph is not multiplied by eight.
    // DecodeBench does multiply by the planes, so the two rates differ in meaning for such images.
    const double pixels = static_cast<double>(bench.image.width) * bench.image.height;
    state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 51200 is reported as 50 MiB. It is the high-water mark of
    // the whole process: it includes the test images and does not fall between benchmarks.
    state.counters["peakRssMiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_encodeMemory(benchmark::State& state, const std::string& kind)
{
    const BenchImage& bench = benchImage(kind);
    // Room for twice the raw rows plus 64 KiB, and 20 bytes that are left out of the capacity
    // passed in sizeWord. With 1,000,000 bytes of rows the buffer has 2,065,556 bytes and sizeWord
    // starts at 2,065,536.
    std::vector<std::uint8_t> out(20 + bench.rows.size() * 2 + 65536);
    BufferImageHeader header{};
    header.width = static_cast<std::int32_t>(bench.image.width);
    header.height = static_cast<std::int32_t>(bench.image.height);
    header.bitsPerPixel = static_cast<std::int16_t>(bench.image.planes);
    std::uint32_t sizeWord = 0;
    for (auto _ : state) {
        // The word carries the capacity in and the stream's length out, so it is set again before
        // each call. Otherwise the second pass would be offered no more room than the first stream
        // took.
        sizeWord = static_cast<std::uint32_t>(out.size() - 20);
        const int status = fltSaveBuffer(
            reinterpret_cast<std::intptr_t>(bench.rows.data()), reinterpret_cast<std::intptr_t>(&header),
            reinterpret_cast<std::intptr_t>(out.data()), reinterpret_cast<std::intptr_t>(&sizeWord), 0, 0, 0, 0, 0);
        if (status != 1)
            state.SkipWithError("fltSaveBuffer failed");
        benchmark::DoNotOptimize(out.data());
    }
    reportRates(state, bench);
    state.counters["streamBytes"] = sizeWord;
}

void BM_encodeFile(benchmark::State& state, const std::string& kind, std::uint32_t layers)
{
    const BenchImage& bench = benchImage(kind);
    // The process id keeps benchmark processes running at the same time from writing to the same
    // file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("jbgbench-encode-" + std::to_string(::getpid()) + ".jbg")).string();
    // The peak is cleared, then measured by one untimed save with samplingLine. The timed saves
    // use kernelSaveLine directly, so listing the allocations at each line does not slow them.
    peakBytes() = 0;
    if (saveFile(bench, path, layers, samplingLine) != 1)
        state.SkipWithError("fltSave failed");
    const std::size_t peak = peakBytes();
    for (auto _ : state) {
        if (saveFile(bench, path, layers, kernelSaveLine) != 1)
            state.SkipWithError("fltSave failed");
    }
    reportRates(state, bench);
    state.counters["peakModuleKiB"] = static_cast<double>(peak) / 1024.0;
    // The size must be read before the file is removed.
    state.counters["fileBytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}

BENCHMARK_CAPTURE(BM_encodeMemory, text, std::string("text"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encodeMemory, dither, std::string("dither"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encodeMemory, photo, std::string("photo"))->Unit(benchmark::kMillisecond);
// The last argument is the layer count: 0 saves at full size, and the two cases at the end use 4.
BENCHMARK_CAPTURE(BM_encodeFile, text, std::string("text"), 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encodeFile, dither, std::string("dither"), 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encodeFile, photo, std::string("photo"), 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encodeFile, text_4layers, std::string("text"), 4u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encodeFile, photo_4layers, std::string("photo"), 4u)->Unit(benchmark::kMillisecond);

int encodeOnce(const std::string& kind, std::uint32_t layers)
{
    const BenchImage& bench = benchImage(kind);
    int status = 0;
    // Zero layers selects the memory path with the same buffer sizes as BM_encodeMemory; any other
    // count goes through a temporary file.
    if (layers == 0) {
        std::vector<std::uint8_t> out(20 + bench.rows.size() * 2 + 65536);
        BufferImageHeader header{};
        header.width = static_cast<std::int32_t>(bench.image.width);
        header.height = static_cast<std::int32_t>(bench.image.height);
        header.bitsPerPixel = static_cast<std::int16_t>(bench.image.planes);
        std::uint32_t sizeWord = static_cast<std::uint32_t>(out.size() - 20);
        status = fltSaveBuffer(reinterpret_cast<std::intptr_t>(bench.rows.data()),
                               reinterpret_cast<std::intptr_t>(&header), reinterpret_cast<std::intptr_t>(out.data()),
                               reinterpret_cast<std::intptr_t>(&sizeWord), 0, 0, 0, 0, 0);
        std::printf("%s: %u x %u, %u bytes\n", kind.c_str(), bench.image.width, bench.image.height, sizeWord);
    } else {
        const std::string path =
            (std::filesystem::temp_directory_path() / ("jbgbench-once-" + std::to_string(::getpid()) + ".jbg"))
                .string();
        status = saveFile(bench, path, layers, kernelSaveLine);
        std::printf("%s: %u x %u, %u layers, %ju bytes\n", kind.c_str(), bench.image.width, bench.image.height, layers,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(path)));
        std::filesystem::remove(path);
    }
    // Turns the encoder's success value of 1 into exit code 0, and anything else into 1.
    return status == 1 ? 0 : 1;
}

}   // namespace

int main(int argc, char** argv)
{
    // Handled before the library sees the arguments, and only with exactly two values after
    // --once. A LAYERS text that is not a number becomes 0 and so selects the memory path.
    if (argc == 4 && std::string(argv[1]) == "--once")
        return encodeOnce(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
