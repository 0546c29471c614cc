// How the stripes of a progressive image meet the layers they depend on. A stripe of layer d
// needs the same stripe of layer d - 1 and the stripe above it in its own layer. In the orders
// that bring the lower layers first, every stripe finds them decoded when it arrives; when the
// layers come from the top, a stripe's coded data is kept until the stripe below it is decoded.
// Layers finer than the one asked for are never decoded, whatever the order.
#include <cstring>

#include "DecoderInternal.h"

namespace {

// A kept frame: the stripe data's length, the data, the SDRST mark, the count of ATMOVE
// entries, then each entry as its line and its column.
constexpr std::uint64_t FrameLengthBytes = 4;
constexpr std::uint64_t FrameTailBytes = 2;
constexpr std::uint64_t AtMoveEntryBytes = 5;
constexpr std::uint64_t FirstKeptCapacity = 256;

void writeLittleEndian32(std::uint8_t* to, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        to[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

std::uint32_t readLittleEndian32(const std::uint8_t* from)
{
    return static_cast<std::uint32_t>(from[0]) | static_cast<std::uint32_t>(from[1]) << 8 |
           static_cast<std::uint32_t>(from[2]) << 16 | static_cast<std::uint32_t>(from[3]) << 24;
}

// Room for `more` bytes behind the newest frame. The live frames move to the start of a buffer
// at least twice as large, so that growing costs a copy per doubling; what is held never exceeds
// a few times the data received.
JbgResult reserveKept(KeptStripes& kept, std::uint64_t more)
{
    if (kept.capacity - kept.end >= more)
        return JbgOk;
    const std::uint64_t live = kept.end - kept.begin;
    std::uint64_t capacity = kept.capacity * 2 > FirstKeptCapacity ? kept.capacity * 2 : FirstKeptCapacity;
    if (capacity < live + more)
        capacity = live + more;
    auto* bytes = static_cast<std::uint8_t*>(jbgToolsAllocate(static_cast<std::size_t>(capacity), 1));
    if (bytes == nullptr)
        return JbgErrNoMemory;
    if (live > 0)
        std::memcpy(bytes, kept.bytes + kept.begin, static_cast<std::size_t>(live));
    releaseBlock(kept.bytes);
    kept = KeptStripes{bytes, 0, live, capacity};
    return JbgOk;
}

JbgResult appendKept(KeptStripes& kept, const std::uint8_t* bytes, std::uint64_t count)
{
    const JbgResult status = reserveKept(kept, count);
    if (!jbgIsReady(status))
        return status;
    if (count > 0)
        std::memcpy(kept.bytes + kept.end, bytes, static_cast<std::size_t>(count));
    kept.end += count;
    return JbgOk;
}

KeptStripes& keptAt(const JbgDecoder* decoder, std::uint32_t plane, std::uint32_t layer)
{
    return decoder->keptStripes[plane][layer - decoder->DL];
}

// Whether the lower layer has what stripe `at` reads of it: with two buffers in turn the whole
// layer, in every plane; with a buffer per layer its stripe in the same plane.
bool layerBelowReady(const JbgDecoder* decoder, const StripePlace& at)
{
    if (at.layer == 0)
        return true;
    if (!decoder->bufferPerLayer)
        return decoder->completeLayers >= at.layer;
    const std::uint32_t below = decoder->decodedStripes[at.plane][at.layer - 1];
    return below > at.stripe || below >= decoder->stripeCount;
}

bool readyToDecode(const JbgDecoder* decoder, const StripePlace& at)
{
    return decoder->decodedStripes[at.plane][at.layer] == at.stripe && layerBelowReady(decoder, at);
}

// The stripe's own state, for the next stripe: nothing of it was decoded.
void clearStripeState(JbgDecoder* decoder)
{
    decoder->column = 0;
    decoder->lineInStripe = 0;
    decoder->tpPending = 1;
    decoder->atMoveCount = 0;
}

// The pass flags of layer d's lines, or false when the layer is decoded only as the base of the
// next one. Counts the early passes down as each new layer begins; layers reach it lowest first.
bool passFlagsForLayer(JbgDecoder* decoder, std::uint32_t d, std::uint32_t* passFlags)
{
    if (static_cast<std::int32_t>(d) != decoder->lastLayer) {
        decoder->lastLayer = static_cast<std::int32_t>(d);
        if (decoder->earlyPassesLeft != 0)
            decoder->earlyPassesLeft -= 1;
    }
    if (d == decoder->targetLayer) {
        const bool afterEarlyPasses = decoder->targetLayer != 0 && decoder->earlyPassCount != 0;
        *passFlags = afterEarlyPasses ? DecodedLastPass : DecodedFirstPass | DecodedLastPass;
        return true;
    }
    if (decoder->earlyPassesLeft > 0) {
        *passFlags = d == 0 ? DecodedFirstPass : 0;
        return true;
    }
    return false;
}

// The lines of stripe s of layer d, delivered as one call, as the stripe-by-stripe orders do.
JbgResult deliverStripeLines(const StripeRun& run, std::uint32_t s, std::uint32_t d, std::uint32_t passFlags)
{
    JbgDecoder* decoder = run.decoder;
    const std::uint64_t stripeLines = std::uint64_t{decoder->L0} << d;
    const std::uint64_t first = s * stripeLines;
    const std::uint64_t count = linesInStripe(first, stripeLines, layerSize(decoder, decoder->YD, d));
    if (count == 0)
        return JbgOk;
    decoder->linesLayer = d;
    return deliverLines(decoder, run.sink, static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(first),
                        passFlags);
}

// With two buffers in turn, a finished stripe's lines go out at once when its plane is the last
// and its layer is the target or an early pass.
JbgResult deliverFinishedStripe(const StripeRun& run, const StripePlace& at)
{
    std::uint32_t passFlags = 0;
    const bool delivered = passFlagsForLayer(run.decoder, at.layer, &passFlags);
    if (at.plane + 1 != run.decoder->P || !delivered)
        return JbgOk;
    return deliverStripeLines(run, at.stripe, at.layer, passFlags);
}

// With a buffer per layer, a layer goes out once it is complete in every plane, stripe by stripe
// so that the sink sees the calls the stripe-by-stripe orders make.
JbgResult deliverCompleteLayer(const StripeRun& run, std::uint32_t d)
{
    std::uint32_t passFlags = 0;
    if (!passFlagsForLayer(run.decoder, d, &passFlags))
        return JbgOk;
    for (std::uint32_t s = 0; s < run.decoder->stripeCount; ++s) {
        const JbgResult status = deliverStripeLines(run, s, d, passFlags);
        if (!jbgIsReady(status))
            return status;
    }
    return JbgOk;
}

bool decodedInEveryPlane(const JbgDecoder* decoder, std::uint32_t d)
{
    for (std::uint32_t q = 0; q < decoder->P; ++q)
        if (decoder->decodedStripes[q][d] < decoder->stripeCount)
            return false;
    return true;
}

// Counts the layers that are now complete everywhere, lowest first, delivering each where the
// layers have buffers of their own.
JbgResult settleCompleteLayers(const StripeRun& run)
{
    JbgDecoder* decoder = run.decoder;
    while (decoder->completeLayers <= finalLayerOf(decoder) && decodedInEveryPlane(decoder, decoder->completeLayers)) {
        if (decoder->bufferPerLayer) {
            const JbgResult status = deliverCompleteLayer(run, decoder->completeLayers);
            if (!jbgIsReady(status))
                return status;
        }
        decoder->completeLayers += 1;
    }
    return JbgOk;
}

// What follows the last pixel of a decoded stripe: its lines, its coder's restart and the count
// of its plane and layer.
JbgResult finishDecodedStripe(const StripeRun& run, const StripePlace& at, bool reset)
{
    JbgDecoder* decoder = run.decoder;
    const bool lastStripe = std::uint64_t{at.stripe} + 1 >= decoder->stripeCount;
    if (!decoder->bufferPerLayer) {
        const JbgResult delivered = deliverFinishedStripe(run, at);
        if (!jbgIsReady(delivered))
            return delivered;
    }
    restartFinishedStripe(decoder, at.layer, at.plane, lastStripe, reset);
    decoder->decodedStripes[at.plane][at.layer] = at.stripe + 1;
    return settleCompleteLayers(run);
}

// Puts the loop counters where the stripe lies in the stream's order.
void placeCounters(JbgDecoder* decoder, const StripePlace& at)
{
    const std::uint8_t* loops = stripeOrderTable[decoder->order & 7];
    decoder->loopCounter[loops[StripeLoop]] = at.stripe;
    decoder->loopCounter[loops[LayerLoop]] = (decoder->order & OrderHITOLO) != 0 ? decoder->D - at.layer : at.layer;
    decoder->loopCounter[loops[PlaneLoop]] = at.plane;
}

// Decodes the oldest kept frame of the stripe's plane and layer, as the stripe would have been
// decoded had its data come now: its ATMOVE entries, its data, then its end marker.
JbgResult decodeKeptFrame(const StripeRun& run, const StripePlace& at)
{
    JbgDecoder* decoder = run.decoder;
    KeptStripes& kept = keptAt(decoder, at.plane, at.layer);
    const std::uint8_t* frame = kept.bytes + kept.begin;
    const std::uint32_t length = readLittleEndian32(frame);
    const std::uint8_t* data = frame + FrameLengthBytes;
    const std::uint8_t* tail = data + length;
    const bool reset = tail[0] != 0;
    const std::uint8_t entries = tail[1];
    decoder->atMoveCount = entries;
    for (std::uint8_t k = 0; k < entries; ++k) {
        const std::uint8_t* entry = tail + FrameTailBytes + AtMoveEntryBytes * k;
        decoder->atMoveLine[k] = readLittleEndian32(entry);
        decoder->atMoveColumn[k] = entry[4];
    }
    const JbgResult provided = provideLayerBuffer(decoder, at.layer, at.plane);
    if (!jbgIsReady(provided))
        return provided;
    std::uint32_t streamCounters[3];
    std::memcpy(streamCounters, decoder->loopCounter, sizeof streamCounters);
    placeCounters(decoder, at);
    if (length > 0)
        run.stripeDecoder(decoder, data, length);
    const std::uint8_t end[2] = {MarkerESC, reset ? MarkerSDRST : MarkerSDNORM};
    run.stripeDecoder(decoder, end, 2);
    const JbgResult status = finishDecodedStripe(run, at, reset);
    std::memcpy(decoder->loopCounter, streamCounters, sizeof streamCounters);

    kept.begin += FrameLengthBytes + length + FrameTailBytes + AtMoveEntryBytes * entries;
    if (kept.begin == kept.end) {
        releaseBlock(kept.bytes);
        kept = KeptStripes{};
    }
    return status;
}

// Decodes the kept frames of one plane and layer for as long as the next one is ready; counts
// the frames decoded into `decoded`.
JbgResult decodeReadyFrames(const StripeRun& run, std::uint32_t plane, std::uint32_t layer, std::uint32_t* decoded)
{
    JbgDecoder* decoder = run.decoder;
    const KeptStripes& kept = keptAt(decoder, plane, layer);
    while (kept.begin < kept.end) {
        const StripePlace at{decoder->decodedStripes[plane][layer], layer, plane};
        if (!readyToDecode(decoder, at))
            break;
        const JbgResult status = decodeKeptFrame(run, at);
        if (!jbgIsReady(status))
            return status;
        *decoded += 1;
    }
    return JbgOk;
}

// After stripe `at` was decoded: every kept stripe it makes ready, and those that these make
// ready in turn, up the layers.
JbgResult decodeKeptStripes(const StripeRun& run, const StripePlace& at)
{
    JbgDecoder* decoder = run.decoder;
    if (decoder->keptStripes == nullptr)
        return JbgOk;
    if (decoder->bufferPerLayer) {
        // Only the same plane's layer above can have been waiting for this stripe.
        for (std::uint32_t layer = at.layer + 1; layer <= finalLayerOf(decoder); ++layer) {
            std::uint32_t decoded = 0;
            const JbgResult status = decodeReadyFrames(run, at.plane, layer, &decoded);
            if (!jbgIsReady(status) || decoded == 0)
                return status;
        }
        return JbgOk;
    }
    // With two buffers a layer waits for the whole layer below, in every plane.
    for (std::uint32_t layer = at.layer + 1; layer <= finalLayerOf(decoder) && decoder->completeLayers >= layer;
         ++layer) {
        for (std::uint32_t q = 0; q < decoder->P; ++q) {
            std::uint32_t decoded = 0;
            const JbgResult status = decodeReadyFrames(run, q, layer, &decoded);
            if (!jbgIsReady(status))
                return status;
        }
    }
    return JbgOk;
}

// Ends the kept frame of the stripe the counters stand at.
JbgResult closeKeptFrame(JbgDecoder* decoder, bool reset)
{
    KeptStripes& kept = keptAt(decoder, currentPlane(decoder), currentLayer(decoder));
    const auto entries = static_cast<std::uint8_t>(decoder->atMoveCount);
    const JbgResult status = reserveKept(kept, FrameTailBytes + AtMoveEntryBytes * entries);
    if (!jbgIsReady(status))
        return status;
    const std::uint64_t length = kept.end - decoder->keptFrameStart - FrameLengthBytes;
    writeLittleEndian32(kept.bytes + decoder->keptFrameStart, static_cast<std::uint32_t>(length));
    std::uint8_t* tail = kept.bytes + kept.end;
    tail[0] = reset ? 1 : 0;
    tail[1] = entries;
    for (std::uint8_t k = 0; k < entries; ++k) {
        std::uint8_t* entry = tail + FrameTailBytes + AtMoveEntryBytes * k;
        writeLittleEndian32(entry, decoder->atMoveLine[k]);
        entry[4] = static_cast<std::uint8_t>(decoder->atMoveColumn[k]);
    }
    kept.end += FrameTailBytes + AtMoveEntryBytes * entries;
    return JbgOk;
}

}   // namespace

std::uint64_t keptStripeBytes(const JbgDecoder* decoder)
{
    std::uint64_t bytes = 0;
    if (decoder->keptStripes == nullptr)
        return bytes;
    for (std::uint32_t p = 0; p < decoder->P; ++p)
        for (std::uint32_t d = decoder->DL; d <= decoder->D; ++d)
            bytes += keptAt(decoder, p, d).capacity;
    return bytes;
}

void restartFinishedStripe(JbgDecoder* decoder, std::uint32_t layer, std::uint32_t plane, bool lastStripe, bool reset)
{
    const std::uint32_t layerIndex = layer - decoder->DL;
    ArithDecoder* arith = &decoder->arith[plane][layerIndex];
    arith->keepStates = !lastStripe && !reset ? 1 : 0;
    beginStripeDecoding(arith);
    decoder->sdrstSeen[plane][layerIndex] = reset ? 1 : 0;
    clearStripeState(decoder);   // ATMOVE entries apply to one stripe only
}

JbgResult beginStreamStripe(JbgDecoder* decoder)
{
    const StripePlace at = currentPlace(decoder);
    if (at.layer > finalLayerOf(decoder)) {
        decoder->stripeMode = StripeMode::Skip;
        return JbgOk;
    }
    // Without kept stripes the order brings every stripe after those it needs.
    if (decoder->keptStripes == nullptr || readyToDecode(decoder, at)) {
        decoder->stripeMode = StripeMode::Decode;
        return provideLayerBuffer(decoder, at.layer, at.plane);
    }
    decoder->stripeMode = StripeMode::Keep;
    KeptStripes& kept = keptAt(decoder, at.plane, at.layer);
    const JbgResult status = reserveKept(kept, FrameLengthBytes);
    if (!jbgIsReady(status))
        return status;
    decoder->keptFrameStart = kept.end;
    kept.end += FrameLengthBytes;
    return JbgOk;
}

JbgResult keepStripeBytes(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t count)
{
    // A frame's length is 32 bits: a stripe's data that outgrows it is no stream a writer makes.
    KeptStripes& kept = keptAt(decoder, currentPlane(decoder), currentLayer(decoder));
    if (kept.end - decoder->keptFrameStart - FrameLengthBytes + count > 0xFFFFFFFFu)
        return JbgErrCorrupt;
    return appendKept(kept, bytes, count);
}

JbgResult endLayerStripe(const StripeRun& run, bool reset)
{
    JbgDecoder* decoder = run.decoder;
    const StripePlace at = currentPlace(decoder);
    switch (decoder->stripeMode) {
    case StripeMode::Skip:
        clearStripeState(decoder);
        return JbgOk;
    case StripeMode::Keep: {
        const JbgResult status = closeKeptFrame(decoder, reset);
        clearStripeState(decoder);
        return status;
    }
    case StripeMode::Decode:
        break;
    }
    // The marker makes the arithmetic decoder read zero bits for whatever lines remain.
    run.stripeDecoder(decoder, decoder->markerBuffer, 2);
    const JbgResult status = finishDecodedStripe(run, at, reset);
    if (!jbgIsReady(status))
        return status;
    return decodeKeptStripes(run, at);
}
