// Tests of the probability tables and of the arithmetic decoder and encoder, alone and as a pair.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "ArithDecoding.h"
#include "ArithEncoding.h"
#include "TestSupport.h"

namespace {

// Checks the probability tables against known rows, then runs the arithmetic encoder and decoder
// alone and as a pair. randomDecisions makes reproducible input, encodeStripe turns it into bytes
// through a MemorySink, and decodeInPieces hands those bytes to a decoder in chunks and collects
// the bits. The adaptive state lives in a Contexts object that the coder merely points to, so it
// has to outlive the coder, and the begin call for a stripe must come before its first decision.
// Later tests set registers by hand or call the decoder's inner steps, to reach carries, markers
// and interrupted refills directly.
TEST(ProbabilityTables, checkRowsAndRanges)
{
    const struct {
        int state;
        std::uint16_t qe;
        int nmps;
        int nlps;
        int swtch;
    } rows[] = {{0, 0x5A1D, 1, 1, 1},
                {1, 0x2586, 2, 14, 0},
                {13, 0x0001, 13, 12, 0},
                {14, 0x5A7F, 15, 15, 1},
                {112, 0x59EB, 111, 112, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state);
        EXPECT_EQ(ProbQe[r.state], r.qe);
        EXPECT_EQ(ProbNextMps[r.state], r.nmps);
        // ProbNextLps packs two things into one byte: the next state in the bits of StateMask and
        // the switch flag in bit 7. State 14 therefore has to give 15 from the low bits and 1 from
        // the top bit.
        EXPECT_EQ(ProbNextLps[r.state] & StateMask, r.nlps);
        EXPECT_EQ(ProbNextLps[r.state] >> 7, r.swtch);
    }
    // Each share must be nonzero and below 0x8000, so that a renormalised interval, at least
    // 0x8000 wide, can be split into two nonempty parts. Each successor must again be a valid row
    // number.
    for (int s = 0; s < ProbStateCount; ++s) {
        EXPECT_GT(ProbQe[s], 0);
        EXPECT_LT(ProbQe[s], 0x8000);
        EXPECT_LT(ProbNextMps[s], ProbStateCount);
        EXPECT_LT(ProbNextLps[s] & StateMask, ProbStateCount);
    }
}

// The in-line decoder must renew contexts exactly as decodePixel does.
TEST(ProbabilityTables, fastTablesAgreeWithRenewals)
{
    for (int s = 0; s < 256; ++s) {
        SCOPED_TRACE(s);
        const int state = s & StateMask;
        EXPECT_EQ(FastMpsDecision[s], static_cast<std::uint32_t>(s >> 7));
        EXPECT_EQ(FastLpsDecision[s], static_cast<std::uint32_t>(1 - (s >> 7)));
        if (state < ProbStateCount) {
            EXPECT_EQ(FastMpsNext[s], (s & MpsBit) | ProbNextMps[state]);
            // The XOR lets the switch flag in bit 7 flip the MPS while the low bits supply the new
            // state. For s = 0x80 (state 0, MPS 1) the entry is 0x81, and 0x80 ^ 0x81 = 0x01:
            // state 1 with MPS 0.
            EXPECT_EQ(FastLpsNext[s], (s & MpsBit) ^ ProbNextLps[state]);
        } else {
            // Numbers without a row in the probability tables still have entries here, because the
            // fast tables are indexed by the whole byte; those entries are required to be 0.
            EXPECT_EQ(FastMpsNext[s], 0);
            EXPECT_EQ(FastLpsNext[s], 0);
        }
    }
}

}   // namespace

namespace {

using testsupport::XorShift;

struct Decision {
    int context;
    int bit;
};

// Contexts drawn from `contexts`, each with a probability of black that moves every 4096
// decisions among very skewed, even and inverted values.
std::vector<Decision> randomDecisions(std::uint32_t seed, std::size_t count, int contexts)
{
    static const std::uint32_t thresholds[] = {1, 3, 8, 20, 60, 128, 200, 250, 254};
    XorShift rng{seed};
    std::vector<Decision> decisions(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t r = rng.next();
        // The context comes from the bits above the low byte and the decision from the low byte
        // itself, so the two use separate parts of one random number. contexts must be positive.
        const std::uint32_t context = (r >> 8) % static_cast<std::uint32_t>(contexts);
        const std::uint32_t phase = static_cast<std::uint32_t>(i / 4096);
        // The phase counts decisions over all contexts together, so the probabilities shift for
        // all of them at the same moment, even for contexts that have seen few decisions.
        const std::uint32_t threshold = thresholds[(context * 7 + phase) % 9];
        // The threshold is a probability of 1 in 256ths. Context 0 starts with threshold 1, so one
        // low byte value in 256 gives a 1; from decision 4096 on it has 3, and in phase 8 it
        // reaches 254.
        decisions[i] = {static_cast<int>(context), (r & 0xFF) < threshold ? 1 : 0};
    }
    return decisions;
}

// The kernel-backed memory sink, sized generously, as the encoder's byte destination.
class MemorySink {
public:
    // size_ goes in as the capacity of bytes_. The sink writes into memory this object owns, so
    // the object must stay in place until it is closed.
    explicit MemorySink(std::uint32_t capacity = 1u << 22) : bytes_(capacity), size_(capacity)
    {
        EXPECT_EQ(openMemorySink(&sink_, bytes_.data(), &size_), JbgOk);
    }
    ~MemorySink()
    {
        // A set staging buffer marks a sink that is still open, as when a test leaves before
        // calling close(). The result is discarded because a destructor has no caller to report
        // to.
        if (sink_.stagingBuffer != nullptr)
            static_cast<void>(closeMemorySink(&sink_));   // drains into memory do not fail
    }
    OutputSink* get() { return &sink_; }
    std::vector<std::uint8_t> close()
    {
        EXPECT_EQ(closeMemorySink(&sink_), JbgOk);
        // After the sink is closed, size_ is read as the number of bytes written, so the close has
        // to come before the resize.
        bytes_.resize(size_);
        return bytes_;
    }

private:
    OutputSink sink_{};
    std::vector<std::uint8_t> bytes_;
    std::uint32_t size_;
};

// A zero byte means state 0 with MPS 0, so a new object is a set of contexts that has learned
// nothing. Encoder and decoder keep a raw pointer into the vector, which must therefore not be
// resized or destroyed while they run.
struct Contexts {
    std::vector<std::uint8_t> states = std::vector<std::uint8_t>(ContextCount);
};

ArithEncoder makeEncoder(Contexts& contexts)
{
    // Value initialisation leaves keepStates at 0, so beginStripeCoding clears the contexts unless
    // a test sets the flag first. The registers get their starting values from that call, not from
    // here.
    ArithEncoder encoder{};
    encoder.contextStates = contexts.states.data();
    return encoder;
}

ArithDecoder makeDecoder(Contexts& contexts)
{
    ArithDecoder decoder{};
    decoder.contextStates = contexts.states.data();
    return decoder;
}

// The decoder reads `bytes` next; they must outlive its reading.
void readFrom(ArithDecoder& decoder, const std::vector<std::uint8_t>& bytes)
{
    decoder.readPos = bytes.data();
    decoder.readEnd = bytes.data() + bytes.size();
}

// One stripe's PSCD.
std::vector<std::uint8_t> encodeStripe(const std::vector<Decision>& decisions, ArithEncoder& encoder)
{
    // A new sink for each stripe keeps the stripes' bytes apart, while the encoder and its
    // contexts belong to the caller and carry over.
    MemorySink sink;
    beginStripeCoding(&encoder);
    for (const Decision& d : decisions)
        encodePixel(&encoder, d.context, d.bit, sink.get());
    // The encoder still holds back a byte, and possibly a run of 0xFF, that a later carry could
    // change. Finishing settles them, so it must precede the closing of the sink.
    finishStripeCoding(&encoder, sink.get());
    return sink.close();
}

std::vector<std::uint8_t> encodeStripe(const std::vector<Decision>& decisions)
{
    Contexts contexts;
    ArithEncoder encoder = makeEncoder(contexts);
    return encodeStripe(decisions, encoder);
}

// The marker tells the decoder that the stripe's data has ended. Without it, running out of bytes
// means waiting for more, and the last decisions could stay undecided.
std::vector<std::uint8_t> withMarker(std::vector<std::uint8_t> pscd)
{
    pscd.push_back(MarkerESC);
    pscd.push_back(MarkerSDNORM);
    return pscd;
}

// After a failure, bits holds the decisions decoded up to that point and consumed stays 0.
struct DecodeResult {
    std::vector<int> bits;
    std::size_t consumed = 0;   // bytes taken when the last decision returned
    bool failed = false;
};

// Decodes `count` decisions from `stream` handed over in pieces that end at the given
// positions. Each piece is a fresh copy starting at the first byte not yet taken, so a
// decoder that kept a pointer into an earlier piece is caught.
DecodeResult decodeInPieces(const std::vector<std::uint8_t>& stream, const std::vector<Decision>& decisions,
                            std::vector<std::size_t> ends, ArithDecoder& decoder)
{
    ends.push_back(stream.size());
    DecodeResult result;
    std::size_t start = 0;
    std::size_t endIndex = 0;
    std::vector<std::uint8_t> piece(stream.begin(),
                                    stream.begin() + static_cast<std::ptrdiff_t>(std::min(ends[0], stream.size())));
    readFrom(decoder, piece);
    for (const Decision& d : decisions) {
        int bit = -1;
        JbgResult status = decodePixel(&decoder, d.context, &bit);
        while (status == JbgErrBadParameter && decoder.status == ArithNeedData && endIndex + 1 < ends.size()) {
            start += static_cast<std::size_t>(decoder.readPos - piece.data());
            ++endIndex;
            const std::size_t end = std::max(start, std::min(ends[endIndex], stream.size()));
            piece.assign(stream.begin() + static_cast<std::ptrdiff_t>(start),
                         stream.begin() + static_cast<std::ptrdiff_t>(end));
            readFrom(decoder, piece);
            status = decodePixel(&decoder, d.context, &bit);
        }
        if (status != JbgOk) {
            result.failed = true;
            return result;
        }
        result.bits.push_back(bit);
    }
    result.consumed = start + static_cast<std::size_t>(decoder.readPos - piece.data());
    return result;
}

// Starts with fresh contexts and begins the stripe itself. The overload that takes a decoder does
// neither, so its callers must call beginStripeDecoding first.
DecodeResult decodeInPieces(const std::vector<std::uint8_t>& stream, const std::vector<Decision>& decisions,
                            const std::vector<std::size_t>& ends)
{
    Contexts contexts;
    ArithDecoder decoder = makeDecoder(contexts);
    beginStripeDecoding(&decoder);
    return decodeInPieces(stream, decisions, ends, decoder);
}

std::vector<int> bitsOf(const std::vector<Decision>& decisions)
{
    std::vector<int> bits;
    for (const Decision& d : decisions)
        bits.push_back(d.bit);
    return bits;
}

// Every 0xFF of coded data must be a stuffed data byte, or a reader would see a marker.
bool everyFfIsStuffed(const std::vector<std::uint8_t>& pscd)
{
    for (std::size_t i = 0; i < pscd.size(); ++i)
        if (pscd[i] == MarkerESC && (i + 1 >= pscd.size() || pscd[i + 1] != MarkerSTUFF))
            return false;
        else if (pscd[i] == MarkerESC)
            ++i;
    return true;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes)
{
    // The product wraps modulo 2^64, as the hash requires. The result depends on the order of the
    // bytes as well as on their values.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::uint8_t b : bytes)
        hash = (hash ^ b) * 0x100000001B3ull;
    return hash;
}

// Length and FNV-1a hash of the PSCD that an independently written encoder produced for each
// sequence, so that a fault shared by our encoder and decoder cannot pass.
const struct {
    const char* name;
    std::uint32_t seed;
    std::size_t count;
    int contexts;
    std::size_t referenceSize;
    std::uint64_t referenceHash;
} sequenceCases[] = {
    {"one context", 0x1234567u, 200000, 1, 9726, 0x9B7800C0A5223E45ull},
    {"sixteen contexts", 0x9E3779B9u, 200000, 16, 11074, 0x225E9662EC464BC4ull},
    {"all 4096 contexts", 0xC0FFEEu, 300000, 4096, 38808, 0x503829350D300E5Eull},
    {"short", 0x5EEDu, 37, 3, 4, 0xBBE7D66E8F99CF2Full},
    {"medium", 0xBADC0DEu, 6000, 8, 336, 0x07A1F9F1D495B352ull},
};

TEST(ArithEncoder, writesTheReferenceBytes)
{
    for (const auto& c : sequenceCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> pscd = encodeStripe(randomDecisions(c.seed, c.count, c.contexts));
        EXPECT_EQ(pscd.size(), c.referenceSize);
        EXPECT_EQ(fnv1a(pscd), c.referenceHash);
    }
}

TEST(ArithCoder, longRandomSequencesDecodeIdentically)
{
    for (const auto& c : sequenceCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Decision> decisions = randomDecisions(c.seed, c.count, c.contexts);
        const std::vector<std::uint8_t> pscd = encodeStripe(decisions);
        EXPECT_TRUE(everyFfIsStuffed(pscd));
        // The empty list of ends hands over the stream as a single piece.
        const DecodeResult whole = decodeInPieces(withMarker(pscd), decisions, {});
        ASSERT_FALSE(whole.failed);
        EXPECT_EQ(whole.bits, bitsOf(decisions));
        // The segment reader expects the marker right behind the last decision's bytes.
        EXPECT_EQ(whole.consumed, pscd.size());

        // The changed seed makes the piece lengths follow a different sequence from the one that
        // produced the decisions.
        XorShift rng{c.seed ^ 0xA5A5A5A5u};
        std::vector<std::size_t> ends;
        // Each piece adds 1 to 17 bytes. The last end may lie past the two marker bytes, which
        // decodeInPieces cuts back.
        for (std::size_t end = 0; end < pscd.size() + 2;)
            ends.push_back(end += 1 + rng.next() % 17);
        const DecodeResult pieces = decodeInPieces(withMarker(pscd), decisions, ends);
        ASSERT_FALSE(pieces.failed);
        EXPECT_EQ(pieces.bits, bitsOf(decisions));
    }
}

TEST(ArithCoder, decodesAlikeForEverySplitPosition)
{
    const std::vector<Decision> decisions = randomDecisions(0xBADC0DEu, 6000, 8);
    const std::vector<std::uint8_t> stream = withMarker(encodeStripe(decisions));
    ASSERT_GT(stream.size(), 100u);
    // Split 0 makes the first piece empty, and a split at the full length makes the second one
    // empty, so both borders are covered. The last two splits fall inside and right behind the
    // marker.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        const DecodeResult result = decodeInPieces(stream, decisions, {split});
        ASSERT_FALSE(result.failed);
        ASSERT_EQ(result.bits, bitsOf(decisions));
    }
    // One byte per call: every decision may be interrupted anywhere in its renormalisation.
    std::vector<std::size_t> single;
    // Each piece offers one new byte. Where the decoder leaves an 0xFF untaken, the next piece
    // holds two bytes: that 0xFF and the one behind it.
    for (std::size_t end = 1; end <= stream.size(); ++end)
        single.push_back(end);
    EXPECT_EQ(decodeInPieces(stream, decisions, single).bits, bitsOf(decisions));
}

TEST(ArithCoder, keepStatesCarriesContextsIntoTheNextStripe)
{
    const std::vector<Decision> first = randomDecisions(0x77u, 5000, 32);
    const std::vector<Decision> second = randomDecisions(0x78u, 5000, 32);
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        Contexts encoderContexts;
        ArithEncoder encoder = makeEncoder(encoderContexts);
        const std::vector<std::uint8_t> pscd1 = encodeStripe(first, encoder);
        EXPECT_EQ(fnv1a(pscd1), 0x0A192A9BCF2FDD60ull);
        // This copy has to be taken before the next begin call, which may clear the contexts. It
        // later serves as the reference for the decoder's states too.
        const std::vector<std::uint8_t> learned = encoderContexts.states;
        encoder.keepStates = keep;
        // Begun here so that the contexts can be inspected between the stripes. encodeStripe
        // begins the stripe again, which changes nothing because no decision has been coded in
        // between.
        beginStripeCoding(&encoder);
        EXPECT_EQ(encoderContexts.states, keep ? learned : std::vector<std::uint8_t>(ContextCount));
        const std::vector<std::uint8_t> pscd2 = encodeStripe(second, encoder);
        EXPECT_EQ(fnv1a(pscd2), keep ? 0x198E7A6EA207E869ull : 0x7C5789279168B70Aull);

        Contexts decoderContexts;
        ArithDecoder decoder = makeDecoder(decoderContexts);
        beginStripeDecoding(&decoder);
        EXPECT_EQ(decodeInPieces(withMarker(pscd1), first, {}, decoder).bits, bitsOf(first));
        // The decoder must have learned exactly the states the encoder did; otherwise a stripe
        // that keeps them would be decoded with the wrong probabilities.
        EXPECT_EQ(decoderContexts.states, learned);
        decoder.keepStates = keep;
        beginStripeDecoding(&decoder);
        EXPECT_EQ(decoderContexts.states, keep ? learned : std::vector<std::uint8_t>(ContextCount));
        EXPECT_EQ(decodeInPieces(withMarker(pscd2), second, {}, decoder).bits, bitsOf(second));
    }
}

// Encoder registers set by hand just before a byte completes or a stripe ends, with the bytes
// the carry and hold-back rules give.
struct RegisterCase {
    const char* name;
    // A completed byte stands in bits 19 to 26, and a carry shows in bit 27. Thus 0x4000000
    // shifted left once is 0x8000000, a carry with a zero byte.
    std::uint32_t codeRegister;
    std::uint32_t intervalSize;
    // Counts the left shifts still to come before a byte is complete; a new stripe starts with 11.
    std::int32_t bitsUntilByte;
    // The last completed byte, kept because a carry may still add 1 to it; -1 means that there is
    // none yet.
    std::int32_t pendingByte;
    // Counts completed 0xFF bytes waiting behind pendingByte. A carry runs through them and turns
    // each into 0x00; without one they go out stuffed.
    std::uint32_t pendingFFCount;
    std::vector<std::uint8_t> expected;
};

// An encoder placed in the register state of a case, as if earlier decisions had left it there.
ArithEncoder encoderWithRegisters(Contexts& contexts, const RegisterCase& c)
{
    ArithEncoder encoder = makeEncoder(contexts);
    encoder.codeRegister = c.codeRegister;
    encoder.intervalSize = c.intervalSize;
    encoder.bitsUntilByte = c.bitsUntilByte;
    encoder.pendingByte = c.pendingByte;
    encoder.pendingFFCount = c.pendingFFCount;
    return encoder;
}

TEST(ArithEncoder, finishAppliesCarryAndDropRules)
{
    // Finishing picks the value in the final interval with the most trailing zeros, then aligns
    // it. For 0x23456 with size 0x8000, the top is 0x2B455; cleared to 0x20000 it falls below the
    // start, so 0x8000 is added. 0x28000 shifted by 8 is 0x2800000, whose byte at bit 19 is 0x50
    // and whose next byte is zero and dropped. Shifted by 1 it gives 0x00 and 0xA0 instead.
    const RegisterCase cases[] = {
        {"nothing coded writes nothing", 0, 0x10000, 11, -1, 0, {}},
        {"carry with zeros behind drops the held-back bytes", 0x7FFF0, 0x8000, 8, 0x12, 3, {0x13}},
        {"carried 0xFE becomes a stuffed 0xFF", 0x7FFF0, 0x8000, 8, 0xFE, 0, {0xFF, 0x00}},
        {"carry with a code byte behind keeps the zeros", 0x80010, 0x8000, 8, 0x12, 3, {0x13, 0x00, 0x00, 0x00, 0x10}},
        {"no carry writes the held-back 0xFF bytes stuffed",
         0x1000,
         0x8000,
         8,
         0x12,
         2,
         {0x12, 0xFF, 0x00, 0xFF, 0x00, 0x10}},
        {"second code byte only when nonzero", 0x23456, 0x8000, 8, 0x12, 0, {0x12, 0x50}},
        {"both code bytes, the first zero", 0x23456, 0x8000, 1, 0x12, 0, {0x12, 0x00, 0xA0}},
        {"a final 0xFF code byte is stuffed", 0x7F8000, 0x8000, 4, 0x12, 0, {0x12, 0xFF, 0x00}},
    };
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Contexts contexts;
        ArithEncoder encoder = encoderWithRegisters(contexts, c);
        MemorySink sink;
        finishStripeCoding(&encoder, sink.get());
        EXPECT_EQ(sink.close(), c.expected);
    }
}

// One LPS in a fresh context (A 0x8000 - 0x5A1D keeps the LPS share, two shifts) completes a
// byte on the first shift.
TEST(ArithEncoder, byteOutputHoldsBackAndCarries)
{
    // The stripe is not finished here, so the expected bytes are just those released by one
    // decision. In the first case the carry makes 0x12 into 0x13 and both 0xFF into 0x00, while
    // the new zero byte stays held back.
    const RegisterCase cases[] = {
        {"a carry turns held-back 0xFF into 0x00", 0x4000000, 0x8000, 1, 0x12, 2, {0x13, 0x00, 0x00}},
        {"a carry into 0xFE gives a stuffed 0xFF", 0x4000000, 0x8000, 1, 0xFE, 0, {0xFF, 0x00}},
        {"no carry writes the held-back 0xFF bytes stuffed",
         0x0100000,
         0x8000,
         1,
         0x12,
         2,
         {0x12, 0xFF, 0x00, 0xFF, 0x00}},
        {"a completed 0xFF is held back", 0x3FC0000, 0x8000, 1, 0x12, 0, {}},
        {"the first completed byte is only held", 0x0100000, 0x8000, 1, -1, 0, {}},
    };
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Contexts contexts;
        ArithEncoder encoder = encoderWithRegisters(contexts, c);
        MemorySink sink;
        encodePixel(&encoder, 0, 1, sink.get());
        EXPECT_EQ(sink.close(), c.expected);
        // The first shift completes a byte and sets the count back to 8; the second shift takes it
        // to 7.
        EXPECT_EQ(encoder.bitsUntilByte, 7);
        // The remaining share is 0x25E3. One shift gives 0x4BC6, still below 0x8000, and the
        // second gives 0x978C, which ends the renormalisation.
        EXPECT_EQ(encoder.intervalSize, (0x8000u - 0x5A1Du) << 2);
        EXPECT_EQ(contexts.states[0], ProbNextLps[0]);   // SWTCH of state 0: the MPS is now 1
    }
}

TEST(ArithEncoder, mpsKeepingHalfTheIntervalChangesOnlyTheInterval)
{
    Contexts contexts;
    contexts.states[5] = MpsBit | 13;   // Qe 0x0001
    ArithEncoder encoder = makeEncoder(contexts);
    // Without this flag the begin call would clear the contexts, and with them the state just
    // placed in context 5.
    encoder.keepStates = 1;
    beginStripeCoding(&encoder);
    MemorySink sink;
    encodePixel(&encoder, 5, 1, sink.get());
    // 0x10000 - 1 is still at least 0x8000, so there is no shift, no output and no change of
    // state; the other registers keep their starting values.
    EXPECT_EQ(encoder.intervalSize, 0xFFFFu);
    EXPECT_EQ(encoder.codeRegister, 0u);
    EXPECT_EQ(encoder.bitsUntilByte, 11);
    EXPECT_EQ(contexts.states[5], MpsBit | 13);
    EXPECT_TRUE(sink.close().empty());
}

// One decision as these tests record it: the bit, or JbgErrBadParameter where decodePixel refused.
int decisionOf(ArithDecoder* decoder, int context)
{
    int bit = -1;
    const JbgResult status = decodePixel(decoder, context, &bit);
    return status == JbgOk ? bit : status.code();
}

// Decodes `count` decisions in context 0 from the bytes, all in one piece.
std::vector<int> decodeBytes(const std::vector<std::uint8_t>& bytes, std::size_t count, ArithDecoder* out = nullptr)
{
    Contexts contexts;
    ArithDecoder decoder = makeDecoder(contexts);
    beginStripeDecoding(&decoder);
    readFrom(decoder, bytes);
    std::vector<int> bits;
    for (std::size_t i = 0; i < count; ++i)
        bits.push_back(decisionOf(&decoder, static_cast<int>(i % 7)));
    if (out != nullptr)
        *out = decoder;
    return bits;
}

TEST(ArithDecoder, markerMeansZeroBitsToTheStripeEnd)
{
    // Real zero bytes serve as the yardstick: what the decoder supplies behind a marker has to
    // give the same decisions as these.
    const std::vector<std::uint8_t> zeros(4096, 0x00);
    const std::vector<int> fromZeros = decodeBytes(zeros, 3000);
    for (const auto& data :
         {std::vector<std::uint8_t>{0xFF, 0x02}, std::vector<std::uint8_t>{0x00, 0x00, 0xFF, 0x03, 0x12}}) {
        ArithDecoder decoder{};
        EXPECT_EQ(decodeBytes(data, 3000, &decoder), fromZeros);
        EXPECT_EQ(decoder.status, ArithMarkerSeen);
        EXPECT_EQ(*decoder.readPos, 0xFF);   // left for the segment reader
        EXPECT_LT(decoder.bitCount, 0);
    }
}

// A huge stripe read on past its marker must not run the bit count out of range.
TEST(ArithDecoder, zeroBitsCanRunIndefinitely)
{
    Contexts contexts;
    ArithDecoder decoder = makeDecoder(contexts);
    beginStripeDecoding(&decoder);
    const std::vector<std::uint8_t> data = {0xFF, 0x02};
    readFrom(decoder, data);
    ASSERT_EQ(decisionOf(&decoder, 0), 0);
    decoder.bitCount = INT32_MIN + 3;
    std::vector<int> bits = {0};
    for (int i = 1; i < 3000; ++i)
        bits.push_back(decisionOf(&decoder, static_cast<int>(i % 7)));
    EXPECT_EQ(bits, decodeBytes(std::vector<std::uint8_t>(4096, 0x00), 3000));
    EXPECT_LT(decoder.bitCount, 0);
    EXPECT_EQ(decoder.status, ArithMarkerSeen);
}

// The renormalisation as one shift at a time, which the leading-zero count must reproduce.
bool renormaliseBitByBit(ArithDecoder& a)
{
    while (arithdecoding::owesRenormalisation(a)) {
        if (a.bitCount <= 0) {
            arithdecoding::refill(a);
            // Stops with the registers partly shifted. A later call carries on from there, so the
            // caller must not reset anything in between.
            if (a.status == ArithNeedData)
                return false;
        }
        a.codeRegister <<= 1;
        a.intervalSize <<= 1;
        a.bitCount -= 1;
        // An ordinary renormalisation begins below 0x8000 and stops before the interval can reach
        // the whole 0x10000. Reaching it marks the end of the initial loading at a stripe's start.
        if (a.intervalSize == arithdecoding::WholeInterval)
            a.startPending = 0;
    }
    return true;
}

// Both renormalisations over the same data, cut in two at every position so that a refill
// runs dry at every point of a start, of a stuffed byte and of a marker: the registers must
// agree after every decision, and so must the decisions.
TEST(ArithDecoder, leadingZeroRenormalisationMatchesBitByBit)
{
    std::vector<std::uint8_t> data = {0x3C, 0xFF, 0x00, 0x01, 0x80, 0xFF, 0x00, 0xFF, 0x00, 0x00};
    std::uint32_t seed = 12345;
    for (int i = 0; i < 40; ++i) {
        seed = seed * 1103515245u + 12345u;
        data.push_back(static_cast<std::uint8_t>(seed >> 24));
        // Stuffs a random 0xFF, which would otherwise read as the start of a marker and end the
        // data early.
        if (data.back() == 0xFF)
            data.push_back(0x00);
    }
    data.insert(data.end(), {0xFF, 0x02});
    for (std::size_t cut = 0; cut <= data.size(); ++cut) {
        Contexts fastContexts;
        Contexts plainContexts;
        ArithDecoder fast = makeDecoder(fastContexts);
        ArithDecoder plain = makeDecoder(plainContexts);
        beginStripeDecoding(&fast);
        beginStripeDecoding(&plain);
        // Both decoders read the same buffer, which is what makes their read positions comparable
        // as pointers.
        fast.readPos = plain.readPos = data.data();
        fast.readEnd = plain.readEnd = data.data() + cut;
        for (int i = 0; i < 700; ++i) {
            std::uint8_t* const fastState = fast.contextStates + i % 5;
            std::uint8_t* const plainState = plain.contextStates + i % 5;
            bool fastDone = arithdecoding::renormalise(fast);
            bool plainDone = renormaliseBitByBit(plain);
            ASSERT_EQ(fastDone, plainDone) << "cut " << cut << " decision " << i;
            if (!fastDone) {
                // The rest of the data is released by moving the end alone. Both decoders resume
                // from their own half-finished registers, and this second attempt must succeed.
                fast.readEnd = plain.readEnd = data.data() + data.size();
                fastDone = arithdecoding::renormalise(fast);
                ASSERT_EQ(fastDone, renormaliseBitByBit(plain));
                ASSERT_TRUE(fastDone);
            }
            ASSERT_EQ(fast.codeRegister, plain.codeRegister) << "cut " << cut << " decision " << i;
            ASSERT_EQ(fast.intervalSize, plain.intervalSize);
            ASSERT_EQ(fast.startPending, plain.startPending);
            ASSERT_EQ(fast.status, plain.status);
            ASSERT_EQ(fast.readPos, plain.readPos);
            // Past the marker the number of supplied zero bits may differ between the two methods.
            // The exact count is compared just before that point; afterwards it matters only
            // whether bits remain.
            if (plain.status != ArithMarkerSeen) {
                ASSERT_EQ(fast.bitCount, plain.bitCount);
            }
            ASSERT_EQ(fast.bitCount > 0, plain.bitCount > 0);
            // decideRenormalised relies on the renormalisation being complete, which the
            // assertions above have established for both decoders.
            ASSERT_EQ(arithdecoding::decideRenormalised(fast, fastState),
                      arithdecoding::decideRenormalised(plain, plainState));
            ASSERT_EQ(*fastState, *plainState);
        }
        EXPECT_EQ(fast.status, ArithMarkerSeen);
    }
}

// A run of MPS decisions taken at once must be exactly the decisions one at a time give before
// the first that renews the context, owes a renormalisation or decodes the LPS; the interval
// boundary and the code register boundary are both met on the way.
TEST(ArithDecoder, mpsRunsMatchSingleDecisions)
{
    std::vector<std::uint8_t> data;
    std::uint32_t seed = 99;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        data.push_back(static_cast<std::uint8_t>(seed >> 24));
        if (data.back() == 0xFF)
            data.push_back(0x00);
    }
    for (const std::uint8_t state : {std::uint8_t{0}, std::uint8_t{9}, std::uint8_t{29}, std::uint8_t{40},
                                     std::uint8_t{46}, std::uint8_t{MpsBit | 44}}) {
        Contexts contexts;
        ArithDecoder single = makeDecoder(contexts);
        beginStripeDecoding(&single);
        single.readPos = data.data();
        single.readEnd = data.data() + data.size();
        std::size_t runs = 0;
        std::size_t endsAtCode = 0;
        for (int step = 0; step < 2000; ++step) {
            // Puts the state back at each step, since the decision that ended the previous run may
            // have renewed it. Thus each run is measured with the same share.
            contexts.states[0] = state;
            // Also checks that the data lasts: the 2000 steps have to finish before the bytes run
            // out.
            ASSERT_TRUE(arithdecoding::renormalise(single));
            const std::uint32_t qe = ProbQe[state & StateMask];
            const std::uint32_t count = arithdecoding::mpsRunLength(single, qe);
            // The run is taken on a copy while the original goes through the same decisions
            // singly, so both start from identical registers.
            ArithDecoder run = single;
            arithdecoding::takeMpsRun(run, qe, count);
            for (std::uint32_t k = 0; k < count; ++k) {
                ASSERT_EQ(arithdecoding::decide(single, contexts.states.data()),
                          static_cast<arithdecoding::Decision>(state >> 7));
                ASSERT_EQ(contexts.states[0], state) << "decision " << k << " of " << count;
            }
            ASSERT_EQ(single.intervalSize, run.intervalSize);
            ASSERT_EQ(single.codeRegister, run.codeRegister);
            // The next decision is no such plain MPS.
            const std::uint32_t codeHigh = single.codeRegister >> 16;
            // Captured before the next decision, which changes both registers; the count below
            // needs the values at which the run stopped.
            const std::uint32_t interval = single.intervalSize;
            const arithdecoding::Decision next = arithdecoding::decide(single, contexts.states.data());
            ASSERT_TRUE(contexts.states[0] != state || arithdecoding::owesRenormalisation(single) ||
                        next != static_cast<arithdecoding::Decision>(state >> 7));
            runs += count > 0 ? 1 : 0;
            // Counts runs stopped by the code value while the interval could still shrink. With a
            // share of 0x10, interval 0x9008 and code 0x9000, the MPS part would end at 0x8FF8,
            // still above half, but the code lies beyond it and the LPS follows.
            endsAtCode += codeHigh + qe >= interval && codeHigh >= arithdecoding::HalfInterval ? 1 : 0;
        }
        EXPECT_GT(runs, 0u);
        // The lower states, 0 and 9, are required to produce runs but not to end one at the code
        // value.
        if ((state & StateMask) >= 29) {
            EXPECT_GT(endsAtCode, 0u) << int{state};
        }
    }
}

TEST(ArithDecoder, stuffedFfIsOneDataByte)
{
    ArithDecoder decoder{};
    const std::vector<std::uint8_t> data = {0xFF, 0x00, 0x7F, 0xFF, 0x02};
    // Both bytes loaded, the stuffing skipped: C is above the MPS share, so an LPS.
    EXPECT_EQ(decodeBytes(data, 1, &decoder)[0], 1);
    // 0xFF7F less the MPS share 0xA5E3 leaves 0x599C in the upper half. The value is not shifted
    // yet, because the renormalisation is left to the next decision.
    EXPECT_EQ(decoder.codeRegister, 0xFF7F0000u - ((0x10000u - ProbQe[0]) << 16));
    EXPECT_EQ(decoder.readPos, decoder.readEnd - 2);
    // The marker lies right behind the two loaded bytes, but no further byte has been needed, so
    // it has not been noticed yet.
    EXPECT_EQ(decoder.status, ArithReading);
}

TEST(ArithDecoder, waitsForTheByteBehindAnFf)
{
    Contexts contexts;
    ArithDecoder decoder = makeDecoder(contexts);
    beginStripeDecoding(&decoder);
    const std::vector<std::uint8_t> head = {0x12, 0xFF};
    readFrom(decoder, head);
    int bit = 7;
    EXPECT_EQ(decodePixel(&decoder, 0, &bit), JbgErrBadParameter);
    EXPECT_EQ(bit, 7);   // no bit is given with a refusal
    EXPECT_EQ(decoder.status, ArithNeedData);
    EXPECT_EQ(decoder.readPos, head.data() + 1);
    EXPECT_EQ(contexts.states[0], 0);   // the interrupted decision has not touched its context

    const std::vector<std::uint8_t> tail = {0xFF, 0x00, 0x34, 0xFF, 0x02};
    readFrom(decoder, tail);
    EXPECT_EQ(decisionOf(&decoder, 0), 0);   // 0x12FF lies below the MPS share 0xA5E3
    EXPECT_EQ(decoder.codeRegister >> 16, 0x12FFu);
    EXPECT_EQ(decoder.readPos, tail.data() + 2);
}

TEST(ArithDecoder, emptyDataNeedsMoreData)
{
    ArithDecoder decoder{};
    const std::vector<int> bits = decodeBytes({}, 1, &decoder);
    EXPECT_EQ(bits[0], JbgErrBadParameter);
    EXPECT_EQ(decoder.status, ArithNeedData);
}

TEST(ArithDecoder, stateOutsideTheTableIsRefused)
{
    Contexts contexts;
    ArithDecoder decoder = makeDecoder(contexts);
    beginStripeDecoding(&decoder);
    const std::vector<std::uint8_t> data = {0x00, 0x00, 0xFF, 0x02};
    readFrom(decoder, data);
    contexts.states[9] = MpsBit | ProbStateCount;
    int bit = 7;
    EXPECT_EQ(decodePixel(&decoder, 9, &bit), JbgErrBadParameter);
    EXPECT_EQ(bit, 7);
    EXPECT_NE(decoder.status, ArithNeedData);
    EXPECT_EQ(contexts.states[9], MpsBit | ProbStateCount);
    EXPECT_EQ(decisionOf(&decoder, 8), 0);   // a fresh context: state 0, MPS 0
}

}   // namespace
