// Decisions per second of the arithmetic encoder and decoder on a mix like that of a scanned
// page: most decisions are the more probable symbol, in a few hundred contexts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ArithDecoding.h"
#include "ArithEncoding.h"
#include "JbgFormat.h"

namespace {

// One coding step: the context the coder looks up and the pixel value, 0 or 1, to code in it.
struct Decision {
    std::uint16_t context;
    std::uint8_t bit;
};

// Each context has a fixed chance of black; `mpsPercent` of all decisions follow the
// context's usual colour.
std::vector<Decision> makeDecisions(std::size_t count, int mpsPercent)
{
    std::vector<Decision> decisions(count);
    // The fixed nonzero seed makes equal arguments give equal sequences, so the encode and decode
    // benchmarks work on the same decisions; a xorshift state of zero would stay zero.
    std::uint32_t x = 0x2545F491u;
    for (Decision& d : decisions) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Bits 20 to 29 give a context from 0 to 1023, while the test below uses the low 16 bits,
        // so the two picks share no bits of x.
        const std::uint16_t context = static_cast<std::uint16_t>((x >> 20) & 0x3FF);
        const int usual = (context & 7) == 0 ? 1 : 0;   // an eighth of the contexts are mostly black
        // With mpsPercent 95, remainders 0 to 94 follow the usual colour and 95 to 99 flip it.
        const bool follows = static_cast<int>((x & 0xFFFF) % 100) < mpsPercent;
        d = {context, static_cast<std::uint8_t>(follows ? usual : 1 - usual)};
    }
    return decisions;
}

constexpr std::size_t DecisionCount = 1 << 20;

// Codes all decisions as one stripe into `area` and returns a copy of the bytes used, or an empty
// vector when the sink fails to open or close.
std::vector<std::uint8_t> encodeAll(const std::vector<Decision>& decisions, std::uint8_t* contexts,
                                    std::vector<std::uint8_t>& area)
{
    // Goes in as the capacity of `area`; once the sink is closed it is read as the stream's
    // length.
    std::uint32_t size = static_cast<std::uint32_t>(area.size());
    OutputSink sink{};
    if (!jbgIsReady(openMemorySink(&sink, area.data(), &size)))
        return {};
    ArithEncoder encoder{};
    encoder.contextStates = contexts;
    beginStripeCoding(&encoder);
    for (const Decision& d : decisions)
        encodePixel(&encoder, d.context, d.bit, &sink);
    finishStripeCoding(&encoder, &sink);
    // The stripe's end marker is part of the returned stream, so the decoder's range below
    // includes it.
    putCodedByte(&sink, MarkerESC);
    putCodedByte(&sink, MarkerSDNORM);
    if (!jbgIsReady(closeMemorySink(&sink)))
        return {};
    return std::vector<std::uint8_t>(area.begin(), area.begin() + size);
}

void BM_encodePixel(benchmark::State& state)
{
    const std::vector<Decision> decisions = makeDecisions(DecisionCount, static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> contexts(ContextCount);
    std::vector<std::uint8_t> area(DecisionCount);
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = encodeAll(decisions, contexts.data(), area).size();
    state.counters["decisions/s"] =
        benchmark::Counter(static_cast<double>(decisions.size()), benchmark::Counter::kIsIterationInvariantRate);
    // Uses the size from the last iteration; 131072 bytes for 1048576 decisions would give 1.0.
    state.counters["bits/decision"] = static_cast<double>(bytes * 8) / static_cast<double>(decisions.size());
}

void BM_decodePixel(benchmark::State& state)
{
    const std::vector<Decision> decisions = makeDecisions(DecisionCount, static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> contexts(ContextCount);
    std::vector<std::uint8_t> area(DecisionCount);
    // Encoded once, outside the timed loop; the decoder then reuses the same context array.
    const std::vector<std::uint8_t> stream = encodeAll(decisions, contexts.data(), area);
    std::uint32_t mismatches = 0;
    for (auto _ : state) {
        ArithDecoder decoder{};
        decoder.contextStates = contexts.data();
        beginStripeDecoding(&decoder);
        decoder.readPos = stream.data();
        decoder.readEnd = stream.data() + stream.size();
        for (const Decision& d : decisions) {
            // Neither pixel value is -1, so a call that leaves `bit` unset counts as a mismatch.
            int bit = -1;
            const JbgResult status = decodePixel(&decoder, d.context, &bit);
            mismatches += static_cast<std::uint32_t>(status != JbgOk || bit != d.bit);
        }
        benchmark::DoNotOptimize(mismatches);
    }
    if (mismatches != 0)
        state.SkipWithError("decoded decisions differ from the encoded ones");
    state.counters["decisions/s"] =
        benchmark::Counter(static_cast<double>(decisions.size()), benchmark::Counter::kIsIterationInvariantRate);
}

}   // namespace

// The argument is mpsPercent, and one iteration covers all 1048576 decisions.
BENCHMARK(BM_encodePixel)->Arg(95)->Arg(99)->Arg(75)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decodePixel)->Arg(95)->Arg(99)->Arg(75)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
