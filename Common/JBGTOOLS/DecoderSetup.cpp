// Building the decoder's record from a header and a target, releasing it, and finding a
// decoded line of one plane in its buffers.
#include "DecoderInternal.h"
#include "JbgHints.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint32_t SingleStripe = 0xFFFFFFFF;

// Layer sizes are ceil-shifts by up to D; the helper is exact for counts up to 31.
constexpr std::uint8_t MaxSupportedD = 31;

// Larger blocks are refused before they reach the allocator: no host holds a plane of more
// than 1 TiB, and some allocators abort instead of failing on such requests.
constexpr std::uint64_t MaxBlockBytes = std::uint64_t{1} << 40;

// count * size bytes, or null when the product exceeds what can be addressed. Sizes come from
// header values, so they are multiplied in 64 bits and checked before the kernel sees them.
void* allocateChecked(std::uint64_t count, std::uint64_t size)
{
    if (size != 0 && count > MaxBlockBytes / size)
        return nullptr;
    return jbgToolsAllocate(static_cast<std::size_t>(count), static_cast<std::size_t>(size));
}

// Zeroing runs ahead of decoding by at least this much, so that it is not a call per line.
constexpr std::uint64_t ClearStep = 64 * 1024;

// A zero-filled block: lines that a cut or corrupt stream never decodes are still defined.
void* allocateCleared(std::uint64_t bytes)
{
    void* block = allocateChecked(bytes, 1);
    if (block != nullptr && bytes != 0)
        std::memset(block, 0, static_cast<std::size_t>(bytes));
    return block;
}

template <typename T>
T* allocateArray(std::uint64_t count)
{
    return static_cast<T*>(allocateChecked(count, sizeof(T)));
}

// The fields the decoder keeps of the header; the fill byte is not read.
void copyHeader(JbgDecoder* decoder, const JbgHeader& header)
{
    decoder->DL = header.DL;
    decoder->D = header.D;
    decoder->P = header.P;
    decoder->XD = header.XD;
    decoder->YD = header.YD;
    decoder->L0 = header.L0;
    decoder->MX = header.MX;
    decoder->MY = header.MY;
    decoder->order = header.order;
    decoder->options = header.options;
}

std::uint32_t layerCount(const JbgDecoder* decoder)
{
    return static_cast<std::uint32_t>(decoder->D - decoder->DL) + 1u;
}

// An MX above this makes no JBIG header; an MY above 0 (an AT pixel on a line above) is valid
// but not decoded here.
constexpr std::uint8_t MaxMX = 127;

// The header checks of the set-up, in the order their results are reported.
JbgResult checkHeader(const JbgDecoder* decoder)
{
    if (decoder->MX > MaxMX)
        return JbgErrNotJbig;
    if (decoder->MY > 0)
        return JbgErrUnsupported;
    const std::uint8_t order = decoder->order;
    if ((order & 7) == 1 || (order & 7) == 7)
        return JbgErrNotJbig;
    // A zero width or height would leave no line to decode and wrap the stripe arithmetic.
    if (decoder->L0 == 0 || decoder->DL > decoder->D || decoder->P == 0 || decoder->XD == 0 || decoder->YD == 0)
        return JbgErrNotJbig;
    if (decoder->D > MaxSupportedD)
        return JbgErrUnsupported;
    // Lower layers that are not in the stream are not decoded, nor is a stream that predicts
    // with the table of an earlier image, which no single stream carries.
    if (decoder->DL > 0)
        return JbgErrUnsupported;
    if ((decoder->options & (OptionDPON | OptionDPPRIV | OptionDPLAST)) == (OptionDPON | OptionDPPRIV | OptionDPLAST))
        return JbgErrUnsupported;
    return JbgOk;
}

// The layer, the early passes and the size that bounds the delivery, fixed here for the whole
// decoding. A single layer is decoded whole, without a target.
void applyPlan(JbgDecoder* decoder, const DecoderTarget* target)
{
    const JbgPlanStream stream{decoder->XD, decoder->YD, decoder->D};
    const JbgPlanRequest request{target->width, target->height, target->passCount, target->rule};
    const JbgPlan plan = jbgPlanDecode(&stream, &request);
    decoder->requestedWidth = plan.width;
    decoder->requestedHeight = plan.height;
    if (decoder->D == 0)
        return;
    decoder->targetLayer = plan.layer;
    decoder->earlyPassesLeft = plan.earlyPasses;
    decoder->earlyPassCount = static_cast<std::uint32_t>(plan.earlyPasses);
}

// P pointers, each null until its block is allocated, so that a half-built record releases.
template <typename T>
T** allocatePointerArray(std::uint32_t planes)
{
    T** array = allocateArray<T*>(planes);
    if (array != nullptr)
        for (std::uint32_t p = 0; p < planes; ++p)
            array[p] = nullptr;
    return array;
}

JbgResult allocatePointerArrays(JbgDecoder* decoder)
{
    const std::uint32_t planes = decoder->P;
    decoder->arith = allocatePointerArray<ArithDecoder>(planes);
    if (decoder->arith == nullptr)
        return JbgErrNoMemory;
    decoder->atColumn = allocatePointerArray<std::uint32_t>(planes);
    if (decoder->atColumn == nullptr)
        return JbgErrNoMemory;
    decoder->sdrstSeen = allocatePointerArray<std::uint8_t>(planes);
    if (decoder->sdrstSeen == nullptr)
        return JbgErrNoMemory;
    decoder->lineNotTypical = allocatePointerArray<std::uint8_t>(planes);
    if (decoder->lineNotTypical == nullptr)
        return JbgErrNoMemory;
    const std::uint64_t buffers = decoder->D == 0 ? 1u : decoder->layerBufferCount;
    decoder->clearedBytes = static_cast<std::uint64_t*>(allocateCleared(std::uint64_t{planes} * buffers * 8));
    if (decoder->clearedBytes == nullptr)
        return JbgErrNoMemory;
    if (decoder->D == 0) {
        decoder->stripeBuffer = allocatePointerArray<std::uint8_t>(planes);
        return decoder->stripeBuffer != nullptr ? JbgOk : JbgErrNoMemory;
    }
    for (std::uint32_t i = 0; i < decoder->layerBufferCount; ++i) {
        decoder->layerImage[i] = allocatePointerArray<std::uint8_t>(planes);
        if (decoder->layerImage[i] == nullptr)
            return JbgErrNoMemory;
    }
    decoder->decodedStripes = allocatePointerArray<std::uint32_t>(planes);
    if (decoder->decodedStripes == nullptr)
        return JbgErrNoMemory;
    // Only layers that come from the top wait for the layer below; in every other order the
    // stripes a stripe depends on come before it.
    if ((decoder->order & OrderHITOLO) != 0) {
        decoder->keptStripes = allocatePointerArray<KeptStripes>(planes);
        if (decoder->keptStripes == nullptr)
            return JbgErrNoMemory;
    }
    return JbgOk;
}

std::uint64_t layerBytes(const JbgDecoder* decoder, std::uint32_t layer)
{
    return std::uint64_t{packedLineBytes(layerSize(decoder, decoder->XD, layer))} *
           layerSize(decoder, decoder->YD, layer);
}

// Two buffers in turn need room for the highest layer decoded and the layer below it: every layer
// under them is no larger than the one of its parity. A thumbnail of a huge page so takes the
// memory of the thumbnail, not of the page. Without a layer below, the second buffer stays empty.
void twoBufferSizes(const JbgDecoder* decoder, std::uint64_t* bytes)
{
    const std::uint32_t top = highestLayerDecoded(decoder);
    bytes[top & 1u] = layerBytes(decoder, top);
    bytes[(top & 1u) ^ 1u] = top > 0 ? layerBytes(decoder, top - 1) : 0;
}

void sizeLineBuffers(JbgDecoder* decoder)
{
    if (decoder->D == 0) {
        const std::uint64_t lineBytes = packedLineBytes(decoder->XD);
        std::uint64_t rows = decoder->YD;
        if (!decoder->wholePlanes && decoder->L0 < rows)
            rows = decoder->L0;                                // stripes never hold lines below the image
        decoder->stripeBufferBytes = (rows + 2) * lineBytes;   // at most 2^33 lines of 2^29 bytes
        return;
    }
    if (decoder->bufferPerLayer) {
        decoder->layerBufferCount = std::uint32_t{decoder->D} + 1;
        for (std::uint32_t d = 0; d < decoder->layerBufferCount; ++d)
            decoder->layerBufferBytes[d] = layerBytes(decoder, d);
        return;
    }
    decoder->layerBufferCount = 2;
    twoBufferSizes(decoder, decoder->layerBufferBytes);
}

// Per layer of plane p: the coders (their contexts still to come), the AT column, the SDRST
// mark and LNTP.
JbgResult allocateCodingState(JbgDecoder* decoder, std::uint32_t p, std::uint32_t layers)
{
    decoder->arith[p] = allocateArray<ArithDecoder>(layers);
    if (decoder->arith[p] == nullptr)
        return JbgErrNoMemory;
    for (std::uint32_t d = 0; d < layers; ++d)
        decoder->arith[p][d] = ArithDecoder{};   // every context pointer null until allocated
    decoder->atColumn[p] = static_cast<std::uint32_t*>(allocateCleared(std::uint64_t{layers} * 4));
    decoder->sdrstSeen[p] = static_cast<std::uint8_t*>(allocateCleared(layers));
    decoder->lineNotTypical[p] = static_cast<std::uint8_t*>(allocateCleared(layers));
    if (decoder->atColumn[p] == nullptr || decoder->sdrstSeen[p] == nullptr || decoder->lineNotTypical[p] == nullptr)
        return JbgErrNoMemory;
    if (decoder->decodedStripes != nullptr) {
        decoder->decodedStripes[p] = static_cast<std::uint32_t*>(allocateCleared(std::uint64_t{layers} * 4));
        if (decoder->decodedStripes[p] == nullptr)
            return JbgErrNoMemory;
    }
    if (decoder->keptStripes != nullptr) {
        decoder->keptStripes[p] =
            static_cast<KeptStripes*>(allocateCleared(std::uint64_t{layers} * sizeof(KeptStripes)));
        if (decoder->keptStripes[p] == nullptr)
            return JbgErrNoMemory;
    }
    return JbgOk;
}

// The line buffers of plane p: its stripe buffer (D = 0) or its two layer images.
JbgResult allocatePlaneImage(JbgDecoder* decoder, std::uint32_t p)
{
    if (decoder->D == 0) {
        decoder->stripeBuffer[p] = static_cast<std::uint8_t*>(allocateChecked(decoder->stripeBufferBytes, 1));
        if (decoder->stripeBuffer[p] == nullptr)
            return JbgErrNoMemory;
        // The two context rows above the first stripe.
        clearPlaneBuffer(decoder, 0, p, 2 * std::uint64_t{packedLineBytes(decoder->XD)});
        return JbgOk;
    }
    if (decoder->bufferPerLayer)
        return JbgOk;
    for (std::uint32_t i = 0; i < decoder->layerBufferCount; ++i) {
        if (decoder->layerBufferBytes[i] == 0)
            continue;
        decoder->layerImage[i][p] = static_cast<std::uint8_t*>(allocateChecked(decoder->layerBufferBytes[i], 1));
        if (decoder->layerImage[i][p] == nullptr)
            return JbgErrNoMemory;
    }
    return JbgOk;
}

// The contexts of each coder of plane p, cleared by the coder's first start.
JbgResult allocateContexts(JbgDecoder* decoder, std::uint32_t p, std::uint32_t layers)
{
    for (std::uint32_t d = 0; d < layers; ++d) {
        ArithDecoder* arith = &decoder->arith[p][d];
        arith->contextStates = static_cast<std::uint8_t*>(allocateChecked(ContextCount, 1));
        if (arith->contextStates == nullptr)
            return JbgErrNoMemory;
        arith->keepStates = 0;
        beginStripeDecoding(arith);
    }
    return JbgOk;
}

JbgResult allocatePlaneBuffers(JbgDecoder* decoder)
{
    const std::uint32_t layers = layerCount(decoder);
    JbgResult status = JbgOk;
    for (std::uint32_t p = 0; p < decoder->P && jbgIsReady(status); ++p) {
        status = allocateCodingState(decoder, p, layers);
        if (jbgIsReady(status))
            status = allocatePlaneImage(decoder, p);
        if (jbgIsReady(status))
            status = allocateContexts(decoder, p, layers);
    }
    return status;
}

// The bytes of a merged line of the widest layer decoded; 0 for one plane, which is not merged.
std::uint64_t mergedLineBytesFor(const JbgDecoder* decoder)
{
    if (decoder->P == 1)
        return 0;
    const std::uint32_t width =
        decoder->D == 0 ? decoder->XD : layerSize(decoder, decoder->XD, highestLayerDecoded(decoder));
    return std::uint64_t{packedLineBytes(width)} * decoder->P;
}

JbgResult allocateMergedLine(JbgDecoder* decoder, std::uint64_t bytes)
{
    decoder->mergedLine = static_cast<std::uint8_t*>(allocateChecked(bytes, 1));
    decoder->mergedLineBytes = decoder->mergedLine != nullptr ? bytes : 0;
    return decoder->mergedLine != nullptr ? JbgOk : JbgErrNoMemory;
}

// The buffers of line delivery, for the widest layer decoded.
JbgResult allocateDeliveryBuffers(JbgDecoder* decoder)
{
    const std::uint32_t planes = decoder->P;
    decoder->deliveryPlaneLines =
        static_cast<const std::uint8_t**>(allocateCleared(std::uint64_t{planes} * sizeof(void*)));
    if (decoder->deliveryPlaneLines == nullptr)
        return JbgErrNoMemory;
    if (planes > 1)
        return allocateMergedLine(decoder, mergedLineBytesFor(decoder));
    return JbgOk;
}

}   // namespace

std::uint32_t stripeCountFor(const JbgDecoder* decoder)
{
    const std::uint32_t lowestHeight = ceilShift(decoder->YD, decoder->D);
    if (decoder->L0 == SingleStripe)
        return lowestHeight != 0 ? 1u : 0u;
    return static_cast<std::uint32_t>((std::uint64_t{lowestHeight} + decoder->L0 - 1) / decoder->L0);
}

JbgResult setupDecoder(JbgDecoder* decoder, const std::uint8_t* header, const DecoderTarget* target)
{
    if (decoder == nullptr)
        return JbgErrBadParameter;
    *decoder = JbgDecoder{};   // every pointer null: releaseDecoder is safe from here on
    decoder->targetLayer = NoTargetLayer;
    if (header == nullptr || target == nullptr)
        return JbgErrBadParameter;

    copyHeader(decoder, parseHeader(header));
    decoder->requestedWidth = target->width;
    decoder->requestedHeight = target->height;

    JbgResult status = checkHeader(decoder);
    if (!jbgIsReady(status))
        return status;
    applyPlan(decoder, target);

    decoder->stripeCount = stripeCountFor(decoder);
    const std::uint8_t* loops = stripeOrderTable[decoder->order & 7];
    decoder->loopCounter[loops[LayerLoop]] = decoder->DL;
    decoder->wholePlanes = decoder->D == 0 && decoder->P > 1 && loops[PlaneLoop] < loops[StripeLoop];
    decoder->bufferPerLayer = decoder->D > 0 && !layersOutermost(decoder) ? 1 : 0;
    sizeLineBuffers(decoder);

    status = allocatePointerArrays(decoder);
    if (jbgIsReady(status))
        status = allocatePlaneBuffers(decoder);
    if (jbgIsReady(status))
        status = allocateDeliveryBuffers(decoder);
    if (!jbgIsReady(status)) {
        releaseDecoder(decoder);   // a failed set-up leaves nothing allocated
        return status;
    }

    decoder->dpTable = defaultDPTable();
    if ((decoder->options & (OptionDPON | OptionDPPRIV | OptionDPLAST)) == (OptionDPON | OptionDPPRIV)) {
        // Its entries arrive with the first bytes behind the header; until then no stripe
        // decodes, so the table is in place before any prediction reads it.
        decoder->privateDpTable = static_cast<std::uint8_t*>(allocateChecked(DPTableSize, 1));
        if (decoder->privateDpTable == nullptr) {
            releaseDecoder(decoder);
            return JbgErrNoMemory;
        }
        decoder->privateTableLeft = PrivateDPTableSize;
        decoder->dpTable = decoder->privateDpTable;
    }
    decoder->tpPending = 1;
    return JbgOk;
}

void releaseDecoder(JbgDecoder* decoder)
{
    if (decoder == nullptr)
        return;
    const std::uint32_t layers = layerCount(decoder);
    for (std::uint32_t p = 0; p < decoder->P; ++p) {
        if (decoder->arith != nullptr && decoder->arith[p] != nullptr)
            for (std::uint32_t d = 0; d < layers; ++d)
                releaseBlock(decoder->arith[p][d].contextStates);
        if (decoder->arith != nullptr)
            releaseBlock(decoder->arith[p]);
        if (decoder->atColumn != nullptr)
            releaseBlock(decoder->atColumn[p]);
        if (decoder->sdrstSeen != nullptr)
            releaseBlock(decoder->sdrstSeen[p]);
        if (decoder->lineNotTypical != nullptr)
            releaseBlock(decoder->lineNotTypical[p]);
        if (decoder->stripeBuffer != nullptr)
            releaseBlock(decoder->stripeBuffer[p]);
        for (std::uint32_t i = 0; i < MaxLayerBuffers; ++i)
            if (decoder->layerImage[i] != nullptr)
                releaseBlock(decoder->layerImage[i][p]);
        if (decoder->decodedStripes != nullptr)
            releaseBlock(decoder->decodedStripes[p]);
        if (decoder->keptStripes != nullptr && decoder->keptStripes[p] != nullptr) {
            for (std::uint32_t d = 0; d < layers; ++d)
                releaseBlock(decoder->keptStripes[p][d].bytes);
            releaseBlock(decoder->keptStripes[p]);
        }
    }
    releaseBlock(decoder->arith);
    releaseBlock(decoder->atColumn);
    releaseBlock(decoder->sdrstSeen);
    releaseBlock(decoder->lineNotTypical);
    releaseBlock(decoder->clearedBytes);
    releaseBlock(decoder->stripeBuffer);
    for (std::uint32_t i = 0; i < MaxLayerBuffers; ++i) {
        releaseBlock(decoder->layerImage[i]);
        decoder->layerImage[i] = nullptr;
    }
    releaseBlock(decoder->decodedStripes);
    releaseBlock(decoder->keptStripes);
    decoder->decodedStripes = nullptr;
    decoder->keptStripes = nullptr;
    releaseBlock(decoder->deliveryPlaneLines);
    releaseBlock(decoder->mergedLine);
    releaseBlock(decoder->privateDpTable);
    decoder->privateDpTable = nullptr;
    decoder->privateTableLeft = 0;
    decoder->dpTable = nullptr;
    decoder->deliveryPlaneLines = nullptr;
    decoder->mergedLine = nullptr;
    decoder->mergedLineBytes = 0;
    decoder->arith = nullptr;
    decoder->atColumn = nullptr;
    decoder->sdrstSeen = nullptr;
    decoder->lineNotTypical = nullptr;
    decoder->clearedBytes = nullptr;
    decoder->stripeBuffer = nullptr;
}

JbgResult provideLayerBuffer(JbgDecoder* decoder, std::uint32_t layer, std::uint32_t plane)
{
    const unsigned buffer = layerBufferOf(decoder, layer);
    if (buffer >= decoder->layerBufferCount || decoder->layerImage[buffer] == nullptr)
        return JbgErrBadParameter;
    // The buffers are sized at set-up for the highest layer that can be decoded, which the plan
    // fixes there for the whole decoding.
    JBG_ASSERT(layerBytes(decoder, layer) <= decoder->layerBufferBytes[buffer]);
    if (decoder->layerImage[buffer][plane] == nullptr) {
        decoder->layerImage[buffer][plane] =
            static_cast<std::uint8_t*>(allocateChecked(decoder->layerBufferBytes[buffer], 1));
        if (decoder->layerImage[buffer][plane] == nullptr)
            return JbgErrNoMemory;
    }
    return JbgOk;
}

void clearPlaneBuffer(JbgDecoder* decoder, unsigned buffer, std::uint32_t plane, std::uint64_t end)
{
    if (decoder->clearedBytes == nullptr)
        return;
    std::uint64_t& cleared = decoder->clearedBytes[buffer * decoder->P + plane];
    if (end <= cleared)
        return;
    std::uint8_t* base = decoder->D == 0 ? decoder->stripeBuffer[plane] : decoder->layerImage[buffer][plane];
    const std::uint64_t capacity = decoder->D == 0 ? decoder->stripeBufferBytes : decoder->layerBufferBytes[buffer];
    std::uint64_t target = end > cleared + ClearStep ? end : cleared + ClearStep;
    if (target > capacity)
        target = capacity;
    if (base == nullptr || target <= cleared)
        return;
    std::memset(base + cleared, 0, static_cast<std::size_t>(target - cleared));
    cleared = target;
}

std::uint8_t* decoderLinePointer(const JbgDecoder* decoder, int plane, std::uint32_t line, std::size_t bytesPerLine)
{
    if (decoder == nullptr || plane < 0 || plane >= decoder->P)
        return nullptr;
    std::uint8_t* base = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t capacity = 0;
    if (decoder->D == 0) {
        if (decoder->stripeBuffer == nullptr)
            return nullptr;
        base = decoder->stripeBuffer[plane];
        offset = (std::uint64_t{line} + 2) * bytesPerLine;
        capacity = decoder->stripeBufferBytes;
        if (decoder->clearedBytes != nullptr && decoder->clearedBytes[plane] < capacity)
            capacity = decoder->clearedBytes[plane];   // nothing beyond was decoded
    } else {
        const unsigned buffer = layerBufferOf(decoder, decoder->linesLayer);
        if (buffer >= decoder->layerBufferCount)
            return nullptr;
        if (decoder->layerImage[buffer] == nullptr)
            return nullptr;
        base = decoder->layerImage[buffer][plane];
        offset = std::uint64_t{line} * bytesPerLine;
        capacity = decoder->layerBufferBytes[buffer];
        const std::uint64_t cleared = decoder->clearedBytes != nullptr
                                          ? decoder->clearedBytes[buffer * decoder->P + static_cast<unsigned>(plane)]
                                          : 0;
        if (cleared < capacity)
            capacity = cleared;
    }
    if (base == nullptr || offset + bytesPerLine > capacity)
        return nullptr;
    return base + offset;
}
