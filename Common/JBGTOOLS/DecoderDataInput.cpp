// The decoder's data-input stage: splits each chunk into stripe data for the stripe decoder
// and marker segments, which it assembles across chunk boundaries and interprets, and drives
// the stripe, layer and plane counters through the stream's stripe order.
#include <cstring>

#include "DecoderInternal.h"
#include "JbgHints.h"

namespace {

// What a step of the main loop leaves it to do: go on with the next byte, or return the status
// the step has set. Kept apart from the statuses, which decodeChunk alone returns.
enum class SegmentResult { KeepDecoding, Finished };

SegmentResult finishWith(JbgResult* status, JbgResult value)
{
    *status = value;
    return SegmentResult::Finished;
}

constexpr std::uint8_t MaxAtMoveEntries = MaxAtMoves;

// Bytes of a marker segment up to its variable part; 0 for codes that may not appear.
std::uint8_t markerSegmentLength(std::uint8_t code)
{
    switch (code) {
    case MarkerSTUFF:
    case MarkerSDNORM:
    case MarkerSDRST:
    case MarkerABORT:
        return 2;
    case MarkerNEWLEN:
    case MarkerCOMMENT:
        return 6;
    case MarkerATMOVE:
        return 8;
    default:
        return 0;
    }
}

std::uint32_t upperBound(const JbgDecoder* decoder, int variable)
{
    switch (variable) {
    case StripeLoop:
        return decoder->stripeCount > 0 ? decoder->stripeCount - 1 : 0;
    case LayerLoop:
        return decoder->D;
    default:
        return static_cast<std::uint32_t>(decoder->P) - 1u;
    }
}

std::uint32_t lowerBound(const JbgDecoder* decoder, int variable)
{
    return variable == LayerLoop ? decoder->DL : 0u;
}

constexpr int EveryCounterWrapped = -1;

// Steps the counters like an odometer, innermost position first. Returns the position that
// was advanced, or EveryCounterWrapped: every stripe has been decoded.
[[nodiscard]] int advanceCounters(JbgDecoder* decoder)
{
    const std::uint8_t* loops = stripeOrderTable[decoder->order & 7];
    for (int position = 2; position >= 0; --position) {
        int variable = StripeLoop;
        while (loops[variable] != position)
            ++variable;
        const std::uint32_t value = decoder->loopCounter[position];
        // After NEWLEN the stripe counter may already stand beyond the new last stripe.
        if (value < upperBound(decoder, variable)) {
            decoder->loopCounter[position] = value + 1;
            return position;
        }
        decoder->loopCounter[position] = lowerBound(decoder, variable);
    }
    return EveryCounterWrapped;
}

// The lines a finished stripe of a single-layer image completed, delivered when its plane is
// the last; the stripe buffer keeps the stripe's last two lines as the next one's context.
JbgResult deliverLowestStripe(const StripeRun& run, std::uint32_t s, std::uint32_t p, bool lastStripe)
{
    JbgDecoder* decoder = run.decoder;
    const std::uint64_t first = std::uint64_t{s} * decoder->L0;
    const std::uint64_t count = linesInStripe(first, decoder->L0, decoder->YD);
    if (!lastStripe && !decoder->wholePlanes) {
        // The next stripe's two lines above move to rows 0 and 1 (the rows overlap when L0 is 1).
        const std::size_t b = packedLineBytes(decoder->XD);
        std::uint8_t* rows = decoder->stripeBuffer[p];
        std::memmove(rows, rows + std::uint64_t{decoder->L0} * b, 2 * b);
    }
    if (p + 1 != decoder->P || count == 0)
        return JbgOk;
    return deliverLines(decoder, run.sink, static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(first),
                        DecodedFirstPass | DecodedLastPass);
}

SegmentResult endLowestStripe(const StripeRun& run, bool reset, JbgResult* status)
{
    JbgDecoder* decoder = run.decoder;
    const std::uint32_t s = currentStripe(decoder);
    const std::uint32_t p = currentPlane(decoder);
    // The marker makes the arithmetic decoder read zero bits for whatever lines remain.
    run.stripeDecoder(decoder, decoder->markerBuffer, 2);
    const bool lastStripe = std::uint64_t{s} + 1 >= decoder->stripeCount;
    const JbgResult delivered = deliverLowestStripe(run, s, p, lastStripe);
    if (!jbgIsReady(delivered))
        return finishWith(status, delivered);

    restartFinishedStripe(decoder, 0, p, lastStripe, reset);
    const int advanced = advanceCounters(decoder);
    decoder->markerLength = 0;
    if (advanced == EveryCounterWrapped)
        return finishWith(status, JbgOk);
    return SegmentResult::KeepDecoding;
}

// A progressive image's stripe ends: it is decoded, kept or skipped as its mode says, with
// whatever kept stripes it makes ready; decoding stops once the last layer asked for is
// delivered, which the order may allow long before the stream ends.
SegmentResult endStripe(const StripeRun& run, bool reset, JbgResult* status)
{
    JbgDecoder* decoder = run.decoder;
    if (decoder->D == 0)
        return endLowestStripe(run, reset, status);
    const JbgResult ended = endLayerStripe(run, reset);
    decoder->markerLength = 0;
    if (!jbgIsReady(ended))
        return finishWith(status, ended);
    if (finalLayerDone(decoder))
        return finishWith(status, JbgOk);
    // Every stripe is in, and still a layer asked for is incomplete: its data never came.
    if (advanceCounters(decoder) == EveryCounterWrapped)
        return finishWith(status, JbgErrCorrupt);
    const JbgResult begun = beginStreamStripe(decoder);
    if (!jbgIsReady(begun))
        return finishWith(status, begun);
    return SegmentResult::KeepDecoding;
}

SegmentResult handleSegment(const StripeRun& run, JbgResult* status)
{
    JbgDecoder* decoder = run.decoder;
    const std::uint8_t* segment = decoder->markerBuffer;
    switch (segment[1]) {
    case MarkerSDNORM:
    case MarkerSDRST:
        return endStripe(run, segment[1] == MarkerSDRST, status);
    case MarkerABORT:
        return finishWith(status, JbgAborted);
    case MarkerNEWLEN: {
        const std::uint32_t height = readBigEndian32(segment + 2);
        if (height > decoder->YD || (decoder->options & OptionVLENGTH) == 0)
            return finishWith(status, JbgErrCorrupt);
        decoder->YD = height;
        decoder->stripeCount = stripeCountFor(decoder);
        return SegmentResult::KeepDecoding;
    }
    case MarkerATMOVE: {
        if (decoder->atMoveCount >= MaxAtMoveEntries)
            return finishWith(status, JbgErrCorrupt);
        const std::uint8_t tx = segment[6];
        if (tx > decoder->MX)
            return finishWith(status, JbgErrCorrupt);
        decoder->atMoveLine[decoder->atMoveCount] = readBigEndian32(segment + 2);
        decoder->atMoveColumn[decoder->atMoveCount] = tx;
        decoder->atMoveCount += 1;
        return SegmentResult::KeepDecoding;
    }
    case MarkerCOMMENT:
        decoder->commentSkip = readBigEndian32(segment + 2);
        return SegmentResult::KeepDecoding;
    default:
        return finishWith(status, JbgErrCorrupt);
    }
}

// Copies bytes of the chunk into the open marker segment until it holds `total`; false when the
// chunk ends first, to go on with the next one.
bool fillMarker(JbgDecoder* decoder, const std::uint8_t* chunk, std::uint32_t length, std::uint32_t& pos,
                std::uint8_t total)
{
    while (decoder->markerLength < total && pos < length)
        decoder->markerBuffer[decoder->markerLength++] = chunk[pos++];
    return decoder->markerLength >= total;
}

// Takes the chunk's bytes into the open marker segment, and handles the segment once it is
// complete. A stuffed 0xFF is no segment: it goes to the stripe decoder as one data byte.
SegmentResult continueMarker(const StripeRun& run, const std::uint8_t* chunk, std::uint32_t length, std::uint32_t& pos,
                             JbgResult* status)
{
    JbgDecoder* decoder = run.decoder;
    if (!fillMarker(decoder, chunk, length, pos, 2))
        return SegmentResult::KeepDecoding;
    const std::uint8_t total = markerSegmentLength(decoder->markerBuffer[1]);
    if (total == 0)
        return finishWith(status, JbgErrCorrupt);
    if (decoder->markerBuffer[1] == MarkerSTUFF) {
        decoder->markerLength = 0;
        if (decoder->stripeMode == StripeMode::Decode) {
            run.stripeDecoder(decoder, decoder->markerBuffer, 2);
        } else if (decoder->stripeMode == StripeMode::Keep) {
            const JbgResult kept = keepStripeBytes(decoder, decoder->markerBuffer, 2);
            if (!jbgIsReady(kept))
                return finishWith(status, kept);
        }
        return SegmentResult::KeepDecoding;
    }
    if (!fillMarker(decoder, chunk, length, pos, total))
        return SegmentResult::KeepDecoding;
    const SegmentResult result = handleSegment(run, status);
    decoder->markerLength = 0;
    return result;
}

// The bytes from pos up to the next marker or the chunk's end, kept or skipped as the stripe's
// mode says; the position moves behind them.
SegmentResult setStripeDataAside(JbgDecoder* decoder, const std::uint8_t* chunk, std::uint32_t length,
                                 std::uint32_t& pos, JbgResult* status)
{
    const void* next = std::memchr(chunk + pos, MarkerESC, length - pos);
    const std::uint32_t end =
        next != nullptr ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(next) - chunk) : length;
    if (decoder->stripeMode == StripeMode::Keep) {
        const JbgResult kept = keepStripeBytes(decoder, chunk + pos, end - pos);
        if (!jbgIsReady(kept))
            return finishWith(status, kept);
    }
    pos = end;
    return SegmentResult::KeepDecoding;
}

// Hands the rest of the chunk to the stripe decoder; returns the position behind what it took.
std::uint32_t decodeStripeData(const StripeRun& run, const std::uint8_t* chunk, std::uint32_t length, std::uint32_t pos)
{
    pos += run.stripeDecoder(run.decoder, chunk + pos, length - pos);
    if (pos < length && chunk[pos] != MarkerESC) {
        // The stripe is complete and its data go on: another encoder may flush more code bytes
        // than decoding needs. They carry no pixels; skip to the next marker.
        const void* next = std::memchr(chunk + pos, MarkerESC, length - pos);
        pos = next != nullptr ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(next) - chunk) : length;
    }
    return pos;
}

// Skips what the chunk holds of the COMMENT segment being skipped; returns the bytes skipped.
std::uint32_t skipComment(JbgDecoder* decoder, std::uint32_t left)
{
    const std::uint32_t skip = decoder->commentSkip < left ? decoder->commentSkip : left;
    decoder->commentSkip -= skip;
    return skip;
}

// A table entry that leaves the pixel to be coded.
constexpr std::uint8_t DpCodedEntry = 2;

// Unpacks what the chunk holds of the private prediction table: four two-bit entries to a byte,
// the first in the two most significant bits. The value 3 predicts nothing, so the pixel is
// coded, as for an entry that says so. Returns the bytes taken.
std::uint32_t takePrivateTable(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t left)
{
    const std::uint32_t take = decoder->privateTableLeft < left ? decoder->privateTableLeft : left;
    const std::uint32_t done = static_cast<std::uint32_t>(PrivateDPTableSize) - decoder->privateTableLeft;
    std::uint8_t* entries = decoder->privateDpTable + 4 * std::size_t{done};
    for (std::uint32_t i = 0; i < take; ++i)
        for (unsigned k = 0; k < 4; ++k) {
            const auto entry = static_cast<std::uint8_t>((bytes[i] >> (6 - 2 * k)) & 3u);
            entries[4 * std::size_t{i} + k] = entry < DpCodedEntry ? entry : DpCodedEntry;
        }
    decoder->privateTableLeft -= take;
    return take;
}

// The first stripe's fate, once a stream, so kept out of the chunk loop's way.
JBG_NOINLINE JbgResult beginFirstStripe(JbgDecoder* decoder)
{
    decoder->firstStripeBegun = 1;
    return beginStreamStripe(decoder);
}

}   // namespace

JbgResult decodeChunk(JbgDecoder* decoder, const std::uint8_t* chunk, std::uint32_t length, std::uint32_t* position,
                      const DecoderLineSink& sink)
{
    if (decoder == nullptr || chunk == nullptr || position == nullptr || length == 0 || sink.deliver == nullptr)
        return JbgErrBadParameter;
    const StripeRun run{decoder, sink, decoder->D == 0 ? decodeLowestStripe : decodeLayerStripe};
    std::uint32_t pos = *position;
    JbgResult status = JbgNeedMoreData;   // unless a step finishes first, the chunk is used up
    SegmentResult result = SegmentResult::KeepDecoding;
    // The first stripe's buffer or frame is allocated with the first data, so that a stream
    // without any is refused before the decoder holds a layer's memory.
    if (decoder->D > 0 && decoder->firstStripeBegun == 0) {
        const JbgResult begun = beginFirstStripe(decoder);
        if (!jbgIsReady(begun))
            return begun;
    }
    while (result == SegmentResult::KeepDecoding && pos < length) {
        if (decoder->privateTableLeft > 0) {
            pos += takePrivateTable(decoder, chunk + pos, length - pos);
        } else if (decoder->commentSkip > 0) {
            pos += skipComment(decoder, length - pos);
        } else if (decoder->markerLength > 0) {
            result = continueMarker(run, chunk, length, pos, &status);
        } else if (chunk[pos] == MarkerESC) {
            decoder->markerBuffer[0] = MarkerESC;
            decoder->markerLength = 1;
            pos += 1;
        } else if (decoder->stripeMode != StripeMode::Decode) {
            result = setStripeDataAside(decoder, chunk, length, pos, &status);
        } else {
            pos = decodeStripeData(run, chunk, length, pos);
        }
    }
    *position = pos;
    return status;
}
