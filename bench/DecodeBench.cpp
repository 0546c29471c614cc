// Decoding speed from memory, in Mpixel/s, over a large text page and a dithered photograph.
// The streams come from JBG_BENCH_STREAMS (a colon-separated list of .jbg files), or are made
// once from the corpus (JBG_CORPUS_DIR) by the reference encoder (JBG_ORACLE, the path of
// oracle.py) into the temporary directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DecoderInternal.h"
#include "LoadLines.h"

namespace {

// A file that cannot be opened gives an empty vector, which decodeFromMemory later reports as a
// stream that is too short.
std::vector<std::uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A variable set to the empty string counts as unset, so callers need only test for null.
const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Encodes a corpus image with the reference encoder, once per set of options.
std::string makeStream(const std::string& image, const std::string& tag, const std::string& options)
{
    const char* corpus = environment("JBG_CORPUS_DIR");
    const char* oracle = environment("JBG_ORACLE");
    if (corpus == nullptr || oracle == nullptr)
        return {};
    // The name holds only the tag, so each pairing of image and options needs a tag of its own; an
    // existing file is reused without encoding again.
    const std::string output = (std::filesystem::temp_directory_path() / ("jbgbench-" + tag + ".jbg")).string();
    if (std::filesystem::exists(output))
        return output;
    // The encoder writes to a .part file that is renamed only on success, so an interrupted run
    // leaves nothing the existence check above would take for a finished stream.
    const std::string command = std::string("python3 '") + oracle + "' encode '" + corpus + "/" + image + "' '" +
                                output + ".part' " + options + " > /dev/null && mv '" + output + ".part' '" + output +
                                "'";
    if (std::system(command.c_str()) != 0)
        return {};
    return output;
}

struct BenchStream {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<BenchStream> benchStreams()
{
    std::vector<BenchStream> streams;
    // A list given here replaces the corpus streams altogether.
    if (const char* list = environment("JBG_BENCH_STREAMS")) {
        std::string rest = list;
        while (!rest.empty()) {
            // For "a.jbg::b.jbg" the first pass takes a.jbg and leaves ":b.jbg", the second finds
            // an empty path and skips it, and the third takes b.jbg, where no colon is found and
            // the rest becomes empty.
            const std::size_t colon = rest.find(':');
            const std::string path = rest.substr(0, colon);
            rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
            if (!path.empty())
                streams.push_back({std::filesystem::path(path).stem().string(), readAll(path)});
        }
        return streams;
    }
    // Three entries share one page, so their results differ by coding options and not by picture.
    const struct {
        const char* tag;
        const char* image;
        const char* options;
    } made[] = {
        {"text", "text_maximabook_p009_300dpi.pbm", "--l0 128 --tpbon"},
        {"dither", "dither_fs_ladybird_2560x1600.pbm", "--l0 128 --tpbon"},
        {"text_lrltwo", "text_maximabook_p009_300dpi.pbm", "--l0 128 --tpbon --lrltwo"},
        {"text_d3", "text_maximabook_p009_300dpi.pbm", "--layers 3 --l0 16 --tpbon --tpdon"},
    };
    for (const auto& m : made) {
        // An image that could not be encoded is left out, and the others still run.
        const std::string path = makeStream(m.image, m.tag, m.options);
        if (!path.empty())
            streams.push_back({m.tag, readAll(path)});
    }
    return streams;
}

void decodeFromMemory(benchmark::State& state, const std::vector<std::uint8_t>& stream)
{
    // The header is parsed straight from the first BIHSize bytes, so a stream must be longer than
    // that before parseHeader may read it.
    if (stream.size() <= BIHSize) {
        state.SkipWithError("stream too short");
        return;
    }
    const JbgHeader header = parseHeader(stream.data());
    // Allocated once, before the loop, so that its cost stays out of the timing; each iteration
    // decodes into the same buffer.
    std::vector<std::uint8_t> image(packedLineBytes(header.XD) * header.P * std::size_t{header.YD});
    for (auto _ : state) {
        // Every iteration starts with a fresh decoder, so set-up and release are timed along with
        // decoding.
        JbgDecoder decoder;
        const DecoderTarget target{header.XD, header.YD, 0};
        int status = setupDecoder(&decoder, stream.data(), &target).code();
        if (status == JbgOk) {
            std::uint32_t position = 0;
            MemoryRows rows{image.data()};
            // All the data after the header goes in as a single chunk.
            status = decodeChunk(&decoder, stream.data() + BIHSize, static_cast<std::uint32_t>(stream.size() - BIHSize),
                                 &position, memoryRowSink(&rows))
                         .code();
            // Runs after a successful set-up whether or not decoding worked, and before the status
            // test that may leave the loop.
            releaseDecoder(&decoder);
        }
        if (status != JbgOk) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(image.data());
    }
    // Counts the full-size image only, times its planes: 2560x1600 in one plane is 4.096 Mpixel
    // per iteration. Lower layers of a progressive stream add time but no pixels.
    const double pixels = static_cast<double>(header.XD) * header.YD * header.P;
    // kIsRate divides by elapsed time alone, so the iterations are multiplied in here.
    state.counters["Mpixel/s"] =
        benchmark::Counter(pixels / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Bytes per second refer to the coded stream, header included, not to the decoded image.
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}

}   // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The registered lambdas hold references to these elements, so the vector must stay alive and
    // unchanged until the benchmarks have run.
    static const std::vector<BenchStream> streams = benchStreams();
    // Only a message: the run goes on with nothing registered and still returns 0.
    if (streams.empty())
        std::fprintf(stderr, "no streams: set JBG_BENCH_STREAMS, or JBG_CORPUS_DIR and JBG_ORACLE\n");
    for (const BenchStream& stream : streams)
        benchmark::RegisterBenchmark(("BM_decodeFromMemory/" + stream.name).c_str(), [&stream](
                                                                                         benchmark::State& state) {
            decodeFromMemory(state, stream.bytes);
        })->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
