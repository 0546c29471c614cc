// The encoding driver: walks the layers from the input resolution down to layer 0, building
// each lower layer by resolution reduction and coding every stripe of every plane of the
// layers written; a progressive file is then rearranged so that its layers run lowest first.
#include "EncoderInternal.h"

namespace {

// Buffers of one driver call besides those the encoder record holds.
struct DriverBuffers {
    std::uint8_t** oddLayerImages;    // layers, ...: sized for layer R-1
    std::uint8_t** evenLayerImages;   // layers, ...: sized for layer R-2
    std::int64_t* layerOffsets;       // file position where each coded layer begins
    std::uint8_t* whiteHighLine;      // stands above input line 0
    std::uint8_t* whiteLowLine;       // stands above line 0 of layer R-1
    // Where each stripe data entity begins in the file, in the order they are written, and
    // behind the last one the end: only when the order byte asks for another arrangement than
    // the layers' lowest first (or the order written), which moves entities one by one.
    std::int64_t* entityStarts;
    InputLineCache cache;
};

// What the order byte asks of the written stripe data entities.
enum class Arrangement {
    AsWritten,       // the order they are coded in: layers from D down, stripes, planes
    LayersInOrder,   // whole layers lowest first, each as written
    ByEntity,        // every entity moved to its place
};

void releasePlaneImages(std::uint8_t**& images, int planes)
{
    if (images == nullptr)
        return;
    for (int p = 0; p < planes; ++p)
        if (images[p] != nullptr)
            jbgToolsRelease(images[p]);
    jbgToolsRelease(images);
    images = nullptr;
}

void releaseDriverBuffers(DriverBuffers* buffers, int planes)
{
    releasePlaneImages(buffers->oddLayerImages, planes);
    releasePlaneImages(buffers->evenLayerImages, planes);
    if (buffers->layerOffsets != nullptr)
        jbgToolsRelease(buffers->layerOffsets);
    if (buffers->whiteHighLine != nullptr)
        jbgToolsRelease(buffers->whiteHighLine);
    if (buffers->whiteLowLine != nullptr)
        jbgToolsRelease(buffers->whiteLowLine);
    if (buffers->entityStarts != nullptr)
        jbgToolsRelease(buffers->entityStarts);
    buffers->entityStarts = nullptr;
    buffers->layerOffsets = nullptr;
    buffers->whiteHighLine = nullptr;
    buffers->whiteLowLine = nullptr;
    releaseInputLineCache(&buffers->cache);
}

std::uint8_t* allocateWhite(std::uint64_t bytes)
{
    std::uint8_t* line = static_cast<std::uint8_t*>(jbgToolsAllocate(static_cast<std::size_t>(bytes), 1));
    if (line != nullptr)
        kernelFill(line, 0, static_cast<std::size_t>(bytes));
    return line;
}

std::uint64_t layerImageBytes(const JbgEncoder* encoder, int layer)
{
    return std::uint64_t{packedLineBytes(layerWidth(encoder, layer))} * layerHeight(encoder, layer);
}

// Allocates the P image buffers of a layer-image table whose entries are still none.
bool allocatePlaneImages(std::uint8_t** images, int planes, std::uint64_t bytes)
{
    for (int p = 0; p < planes; ++p) {
        images[p] = static_cast<std::uint8_t*>(jbgToolsAllocate(static_cast<std::size_t>(bytes), 1));
        if (images[p] == nullptr)
            return false;
    }
    return true;
}

// The driver's own buffers for a reduced input (R >= 1): layer R-1 in full, the file offsets,
// and the white lines above the first input and layer R-1 lines. Layer R-2 is allocated when
// it is first reduced. JbgOk or JbgErrNoMemory; what was allocated stays for the release.
int allocateDriverBuffers(const JbgEncoder* encoder, DriverBuffers* buffers)
{
    const int r = encoder->R;
    if (r == 0)
        return JbgOk;
    buffers->oddLayerImages = allocateNulls<std::uint8_t*>(encoder->P);
    if (buffers->oddLayerImages == nullptr ||
        !allocatePlaneImages(buffers->oddLayerImages, encoder->P, layerImageBytes(encoder, r - 1)))
        return JbgErrNoMemory;
    buffers->layerOffsets =
        static_cast<std::int64_t*>(jbgToolsAllocate(std::size_t{1} + encoder->R, sizeof(std::int64_t)));
    buffers->whiteHighLine = allocateWhite(packedLineBytes(encoder->X));
    buffers->whiteLowLine = allocateWhite(packedLineBytes(layerWidth(encoder, r - 1)));
    if (buffers->layerOffsets == nullptr || buffers->whiteHighLine == nullptr || buffers->whiteLowLine == nullptr)
        return JbgErrNoMemory;
    for (int l = 0; l <= r; ++l)
        buffers->layerOffsets[l] = 0;
    if (r >= 2) {
        buffers->evenLayerImages = allocateNulls<std::uint8_t*>(encoder->P);
        if (buffers->evenLayerImages == nullptr)
            return JbgErrNoMemory;
    }
    return JbgOk;
}

// The buffer table that holds layer `layer` < R.
std::uint8_t** layerImagesFor(const JbgEncoder* encoder, DriverBuffers* buffers, int layer)
{
    return ((encoder->R - layer) & 1) != 0 ? buffers->oddLayerImages : buffers->evenLayerImages;
}

std::uint64_t entityCount(const JbgEncoder* encoder)
{
    return (std::uint64_t{encoder->D} + 1) * encoder->stripeCount * encoder->P;
}

// The place of entity (layer, stripe, plane) among the entities as the driver writes them.
std::uint64_t writtenIndex(const JbgEncoder* encoder, int layer, std::uint32_t stripe, int plane)
{
    return (std::uint64_t(encoder->D - layer) * encoder->stripeCount + stripe) * encoder->P +
           static_cast<std::uint64_t>(plane);
}

// Calls visit(layer, stripe, plane) for every entity in the order the order byte gives: the three
// counters nested as its row of the stripe order table says, the layer counter from 0 up, or
// from D down with HITOLO. Stops at the first visit that returns false; returns whether none did.
template <typename Visit>
bool forEachEntityInStreamOrder(const JbgEncoder* encoder, Visit visit)
{
    const std::uint8_t* position = stripeOrderTable[encoder->order & 7];
    const std::uint64_t counts[3] = {encoder->stripeCount, std::uint64_t{encoder->D} + 1, encoder->P};
    // loops[i]: which counter (0 stripe, 1 layer, 2 plane) runs at depth i.
    int loops[3] = {0, 1, 2};
    for (int counter = 0; counter < 3; ++counter)
        loops[position[counter]] = counter;
    const bool highToLow = (encoder->order & OrderHITOLO) != 0;
    std::uint64_t value[3] = {0, 0, 0};
    for (value[loops[0]] = 0; value[loops[0]] < counts[loops[0]]; ++value[loops[0]])
        for (value[loops[1]] = 0; value[loops[1]] < counts[loops[1]]; ++value[loops[1]])
            for (value[loops[2]] = 0; value[loops[2]] < counts[loops[2]]; ++value[loops[2]]) {
                const int layer = static_cast<int>(highToLow ? encoder->D - value[1] : value[1]);
                if (!visit(layer, static_cast<std::uint32_t>(value[0]), static_cast<int>(value[2])))
                    return false;
            }
    return true;
}

Arrangement arrangementFor(const JbgEncoder* encoder)
{
    // The set-up's order: layers lowest first, within a layer as written.
    if (encoder->order == (OrderILEAVE | OrderSMID))
        return encoder->R >= 1 ? Arrangement::LayersInOrder : Arrangement::AsWritten;
    std::uint64_t next = 0;
    const bool asWritten = forEachEntityInStreamOrder(encoder, [&](int layer, std::uint32_t stripe, int plane) {
        return writtenIndex(encoder, layer, stripe, plane) == next++;
    });
    next = 0;
    const bool layersInOrder = forEachEntityInStreamOrder(encoder, [&](int layer, std::uint32_t stripe, int plane) {
        const std::uint64_t lowestFirst =
            (std::uint64_t(layer) * encoder->stripeCount + stripe) * encoder->P + static_cast<std::uint64_t>(plane);
        return lowestFirst == next++;
    });
    // A reduced input has always had its layers put in order, even a single one; that stays.
    if (layersInOrder && (encoder->R >= 1 || !asWritten))
        return Arrangement::LayersInOrder;
    return asWritten ? Arrangement::AsWritten : Arrangement::ByEntity;
}

// Reduces the stripe's input lines of every plane, line pair by line pair, into layer R-1.
void reduceStripeLines(JbgEncoder* encoder, DriverBuffers* buffers, std::uint32_t stripe)
{
    const StripeWindow window = stripeWindow(encoder, stripe);
    const std::uint64_t h = inputLinesPerStripe(encoder);
    const std::size_t highBytes = packedLineBytes(encoder->X);
    const std::size_t lowBytes = packedLineBytes(layerWidth(encoder, encoder->R - 1));
    for (std::uint32_t p = 0; p < encoder->P; ++p) {
        const std::uint8_t* lines = encoder->stripeBuffers.window(stripe, p);
        std::uint8_t* low = buffers->oddLayerImages[p];
        for (std::uint64_t i = 0; i < h; i += 2) {
            const std::uint64_t y = std::uint64_t{stripe} * h + i;
            if (y >= encoder->Y)
                break;
            const std::size_t at = static_cast<std::size_t>(y - window.first);
            LineReduction reduction{};
            reduction.highCentre = lines + at * highBytes;
            reduction.highBelow = y + 1 < encoder->Y ? lines + (at + 1) * highBytes : reduction.highCentre;
            reduction.highAbove = y == 0 ? buffers->whiteHighLine : lines + (at - 1) * highBytes;
            const std::size_t k = static_cast<std::size_t>(y / 2);
            reduction.lowAbove = y == 0 ? buffers->whiteLowLine : low + (k - 1) * lowBytes;
            reduction.lowLine = low + k * lowBytes;
            reduction.highWidth = encoder->X;
            reduceLine(&reduction);
        }
    }
}

// Reduces the whole image of layer `layer` (0 < layer < R) to layer - 1 for every plane.
int reduceWholeLayer(JbgEncoder* encoder, DriverBuffers* buffers, int layer)
{
    if (layer == encoder->R - 1) {
        if (!allocatePlaneImages(buffers->evenLayerImages, encoder->P, layerImageBytes(encoder, encoder->R - 2)))
            return JbgErrNoMemory;
    }
    std::uint8_t** source = layerImagesFor(encoder, buffers, layer);
    std::uint8_t** target = layerImagesFor(encoder, buffers, layer - 1);
    for (int p = 0; p < encoder->P; ++p) {
        const int status = reduceImage(source[p], target[p], layerWidth(encoder, layer), layerHeight(encoder, layer));
        if (!jbgIsReady(status))
            return status;
    }
    return JbgOk;
}

// Before the first stripe of a layer between the input and layer 0, the whole layer is reduced
// into the one below it; the input layer is reduced stripe by stripe as it is read instead.
int beginLayer(JbgEncoder* encoder, DriverBuffers* buffers, int layer)
{
    if (layer > 0 && layer < encoder->R)
        return reduceWholeLayer(encoder, buffers, layer);
    return JbgOk;
}

// The stripe's input window of every plane, its lines reduced into layer R-1 at once. JbgOk,
// or what the input stage gave, the line source's result among it, unchanged.
int readInputStripe(JbgEncoder* encoder, DriverBuffers* buffers, const EncoderLineSource& source, std::uint32_t stripe)
{
    const JbgResult status = loadInputStripe(encoder, stripe, source, &buffers->cache);
    if (!jbgIsOk(status))
        return status.code();
    if (encoder->R >= 1)
        reduceStripeLines(encoder, buffers, stripe);
    return JbgOk;
}

// Every stripe ends with a drain, so before a layer's first stripe the file position is where
// the layer begins.
int noteLayerStart(JbgEncoder* encoder, DriverBuffers* buffers, int layer)
{
    buffers->layerOffsets[layer] = sinkFilePosition(encoder->sink);
    return buffers->layerOffsets[layer] < 0 ? JbgErrWrite : JbgOk;
}

// Points the encoder at the stripe's lines of layer `layer` (and of the layer below) and codes it.
int codeStripe(JbgEncoder* encoder, DriverBuffers* buffers, std::uint32_t stripe, int layer, int plane)
{
    const std::uint64_t linesHere = std::uint64_t{encoder->L0} << layer;
    const std::uint64_t bytesHere = packedLineBytes(layerWidth(encoder, layer));
    if (layer == encoder->R) {
        // In a window the stripe's first line follows the lines above it that the image has: two,
        // or one for the second stripe of one-line stripes, none for the first.
        const std::uint64_t lead =
            std::uint64_t{stripe} * inputLinesPerStripe(encoder) - stripeWindow(encoder, stripe).first;
        encoder->stripeLines =
            encoder->stripeBuffers.window(stripe, static_cast<std::uint32_t>(plane)) + lead * bytesHere;
    } else {
        encoder->stripeLines = layerImagesFor(encoder, buffers, layer)[plane] + stripe * linesHere * bytesHere;
    }
    if (layer == 0)
        return encodeLowestStripe(encoder, stripe, 0, plane);
    const std::uint64_t linesBelow = linesHere / 2;
    const std::uint64_t bytesBelow = packedLineBytes(layerWidth(encoder, layer - 1));
    encoder->lowerLines = layerImagesFor(encoder, buffers, layer - 1)[plane] + stripe * linesBelow * bytesBelow;
    return encodeDifferentialStripe(encoder, stripe, layer, plane);
}

// Every stripe ends with a drain, so before an entity the file position is where it begins.
int noteEntityStart(JbgEncoder* encoder, DriverBuffers* buffers, std::uint64_t index)
{
    buffers->entityStarts[index] = sinkFilePosition(encoder->sink);
    return buffers->entityStarts[index] < 0 ? JbgErrWrite : JbgOk;
}

// Codes the stripe of a written layer in every plane, in increasing plane order.
int codeStripePlanes(JbgEncoder* encoder, DriverBuffers* buffers, std::uint32_t stripe, int layer)
{
    if (stripe == 0 && encoder->R >= 1) {
        const int status = noteLayerStart(encoder, buffers, layer);
        if (!jbgIsReady(status))
            return status;
    }
    for (int plane = 0; plane < encoder->P; ++plane) {
        if (buffers->entityStarts != nullptr) {
            const int noted = noteEntityStart(encoder, buffers, writtenIndex(encoder, layer, stripe, plane));
            if (!jbgIsReady(noted))
                return noted;
        }
        const int status = codeStripe(encoder, buffers, stripe, layer, plane);
        if (!jbgIsReady(status))
            return status;
    }
    return JbgOk;
}

int putNewLength(JbgEncoder* encoder)
{
    std::uint8_t segment[6] = {MarkerESC, MarkerNEWLEN, 0, 0, 0, 0};
    writeBigEndian32(segment + 2, encoder->Y);
    for (const std::uint8_t byte : segment) {
        const int status = putByte(encoder->sink, byte);
        if (!jbgIsReady(status))
            return status;
    }
    return JbgOk;
}

// A page whose end the source tells: the image ends before the line that answered
// JbgEndOfImage. That line lies below the stripe's first line, which an earlier window has
// fetched, so this stripe is the last: it is loaded again to the new height, and a reader
// learns the height from NEWLEN in front of the stripe's data. The last stripe of a page that
// ran to the bound tells it as well, unless the header already says it.
int readStripeToTheEnd(JbgEncoder* encoder, DriverBuffers* buffers, const EncoderLineSource& source,
                       std::uint32_t stripe)
{
    int status = readInputStripe(encoder, buffers, source, stripe);
    if (status == JbgEndOfImage) {
        const std::uint32_t height = encoder->stoppedAtLine;
        const std::uint64_t stripeStart = std::uint64_t{stripe} * encoder->L0;
        if (height == 0 || height <= stripeStart || height > encoder->Y)
            return JbgErrBadParameter;
        encoder->Y = height;
        encoder->stripeCount = stripe + 1;
        status = readInputStripe(encoder, buffers, source, stripe);
        if (jbgIsOk(status))
            status = putNewLength(encoder);
    } else if (jbgIsOk(status) && stripe + 1 == encoder->stripeCount && encoder->headerHeight != encoder->Y) {
        status = putNewLength(encoder);
    }
    return status;
}

// One stripe of one layer: read at the input resolution, coded where the layer is written
// (layers above D only serve to build the lower ones). A window serves only the input
// resolution, so it goes to the next stripe as soon as its stripe is done there.
int runStripe(JbgEncoder* encoder, DriverBuffers* buffers, const EncoderLineSource& source, int layer,
              std::uint32_t stripe)
{
    int status = JbgOk;
    if (layer == encoder->R && encoder->heightAtEnd != 0 && encoder->R == 0)
        status = readStripeToTheEnd(encoder, buffers, source, stripe);
    else if (layer == encoder->R)
        status = readInputStripe(encoder, buffers, source, stripe);
    if (jbgIsOk(status) && layer <= encoder->D)
        status = codeStripePlanes(encoder, buffers, stripe, layer);
    passStripeWindows(&encoder->stripeBuffers, stripe);
    return status;
}

// Every entity, in the order the order byte gives, copied behind the written ones; then all of
// them moved down over the written ones, the file ending behind the last.
int arrangeEntities(JbgEncoder* encoder, DriverBuffers* buffers)
{
    OutputSink* sink = encoder->sink;
    std::int64_t* starts = buffers->entityStarts;
    const std::uint64_t count = entityCount(encoder);
    starts[count] = sinkFilePosition(sink);
    if (starts[count] < 0)
        return JbgErrWrite;
    int status = JbgOk;
    forEachEntityInStreamOrder(encoder, [&](int layer, std::uint32_t stripe, int plane) {
        const std::uint64_t index = writtenIndex(encoder, layer, stripe, plane);
        status = appendFileRegion(sink, starts[index], starts[index + 1] - starts[index]);
        return jbgIsReady(status);
    });
    if (!jbgIsReady(status))
        return status;
    return moveFileTail(sink, starts[count], starts[0]);
}

// Layers of a reduced input were written highest first; they go into the order the order byte
// gives: lowest first as whole layers, or entity by entity.
int putLayersInOrder(JbgEncoder* encoder, DriverBuffers* buffers, Arrangement arrangement)
{
    if (arrangement == Arrangement::AsWritten)
        return JbgOk;
    // Layers are appended at the end of the file: what an older, longer file left behind the
    // last layer must go first, or it would land between the layers.
    const int status = truncateSinkHere(encoder->sink);
    if (!jbgIsOk(status))
        return status;
    if (arrangement == Arrangement::ByEntity)
        return arrangeEntities(encoder, buffers);
    return rearrangeLayers(encoder->sink, buffers->layerOffsets, encoder->D);
}

// Walks the layers from the input resolution down to layer 0, each stripe by stripe.
int runLayers(JbgEncoder* encoder, DriverBuffers* buffers, const EncoderLineSource& source, Arrangement arrangement)
{
    for (int layer = encoder->R; layer >= 0; --layer) {
        int status = beginLayer(encoder, buffers, layer);
        if (!jbgIsReady(status))
            return status;
        for (std::uint32_t stripe = 0; stripe < encoder->stripeCount; ++stripe) {
            status = runStripe(encoder, buffers, source, layer, stripe);
            // A line source's result other than JbgOk ends the encoding as well as a failure.
            if (!jbgIsOk(status))
                return status;
        }
    }
    return putLayersInOrder(encoder, buffers, arrangement);
}

}   // namespace

int encodeImage(JbgEncoder* encoder, const EncoderLineSource& source)
{
    if (encoder == nullptr)
        return JbgErrBadParameter;
    DriverBuffers buffers{};
    initInputLineCache(&buffers.cache);
    int status = JbgOk;

    // Progressive layers are put in order by moving bytes inside a file; a memory stream cannot
    // be, so it takes only what needs no moving. Orders 1 and 7 have no arrangement at all.
    const unsigned order = encoder->order & 7u;
    Arrangement arrangement = Arrangement::AsWritten;
    if (encoder->sink == nullptr || order == 1 || order == 7 || (encoder->order & 0xF0u) != 0)
        status = JbgErrBadParameter;
    else
        arrangement = arrangementFor(encoder);
    if (jbgIsReady(status) && arrangement != Arrangement::AsWritten && encoder->sink->toMemory != 0)
        status = JbgErrBadParameter;
    if (jbgIsReady(status) && arrangement == Arrangement::ByEntity) {
        buffers.entityStarts = static_cast<std::int64_t*>(
            jbgToolsAllocate(static_cast<std::size_t>(entityCount(encoder) + 1), sizeof(std::int64_t)));
        if (buffers.entityStarts == nullptr)
            status = JbgErrNoMemory;
    }
    if (jbgIsReady(status))
        status = buildStripeWindowTable(&encoder->stripeBuffers, encoder->stripeCount, encoder->P);
    if (jbgIsReady(status))
        status = allocateDriverBuffers(encoder, &buffers);
    if (jbgIsReady(status))
        status = runLayers(encoder, &buffers, source, arrangement);

    // The windows and the driver's buffers are this call's; the set-up's state stays the caller's.
    releaseStripeWindowTable(&encoder->stripeBuffers);
    releaseDriverBuffers(&buffers, encoder->P);
    return status;
}
