// The encoding driver: walks the layers from the input resolution down to layer 0, building
// each lower layer by resolution reduction and coding every stripe of every plane of the
// layers written; a progressive file is then rearranged so that its layers run lowest first.
#include "EncoderInternal.h"

namespace {

constexpr std::uint32_t TransferBlock = 1024;

// Buffers of one driver call besides those the encoder record holds.
struct DriverBuffers {
    std::uint8_t** oddLayerImages;    // layers, ...: sized for layer R-1
    std::uint8_t** evenLayerImages;   // layers, ...: sized for layer R-2
    std::int64_t* layerOffsets;       // file position where each coded layer begins
    std::uint8_t* whiteHighLine;      // stands above input line 0
    std::uint8_t* whiteLowLine;       // stands above line 0 of layer R-1
    InputLineCache cache;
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
    buffers->layerOffsets = nullptr;
    buffers->whiteHighLine = nullptr;
    buffers->whiteLowLine = nullptr;
    releaseInputLineCache(&buffers->cache);
}

template <typename T>
T* allocateNulls(std::uint64_t count)
{
    T* table = static_cast<T*>(jbgToolsAllocate(static_cast<std::size_t>(count), sizeof(T)));
    if (table != nullptr)
        for (std::uint64_t i = 0; i < count; ++i)
            table[i] = nullptr;
    return table;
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
    return lineBytesFor(layerWidth(encoder, layer)) * layerHeight(encoder, layer);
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

int buildStripeBufferTable(JbgEncoder* encoder)
{
    encoder->stripeBuffers = allocateNulls<std::uint8_t***>(encoder->stripeCount);
    if (encoder->stripeBuffers == nullptr)
        return JbgErrNoMemory;
    for (std::uint32_t s = 0; s < encoder->stripeCount; ++s) {
        std::uint8_t*** layers = allocateNulls<std::uint8_t**>(std::uint64_t{encoder->R} + 1);
        if (layers == nullptr)
            return JbgErrNoMemory;
        encoder->stripeBuffers[s] = layers;
        for (std::uint32_t layer = 0; layer <= encoder->R; ++layer) {
            layers[layer] = allocateNulls<std::uint8_t*>(encoder->P);
            if (layers[layer] == nullptr)
                return JbgErrNoMemory;
        }
    }
    return JbgOk;
}

// The buffer table that holds layer `layer` < R.
std::uint8_t** layerImagesFor(const JbgEncoder* encoder, DriverBuffers* buffers, int layer)
{
    return ((encoder->R - layer) & 1) != 0 ? buffers->oddLayerImages : buffers->evenLayerImages;
}

// Reduces the stripe's input lines of every plane, line pair by line pair, into layer R-1.
void reduceStripeLines(JbgEncoder* encoder, DriverBuffers* buffers, std::uint32_t stripe)
{
    const StripeWindow window = stripeWindow(encoder, stripe);
    const std::uint64_t h = inputLinesPerStripe(encoder);
    const std::size_t highBytes = static_cast<std::size_t>(lineBytesFor(encoder->X));
    const std::size_t lowBytes = static_cast<std::size_t>(lineBytesFor(layerWidth(encoder, encoder->R - 1)));
    for (int p = 0; p < encoder->P; ++p) {
        const std::uint8_t* lines = encoder->stripeBuffers[stripe][encoder->R][p];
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
        if (status != JbgOk)
            return status;
    }
    return JbgOk;
}

// Points the encoder at the stripe's lines of layer `layer` (and of the layer below) and codes it.
int codeStripe(JbgEncoder* encoder, DriverBuffers* buffers, std::uint32_t stripe, int layer, int plane)
{
    const std::uint64_t linesHere = std::uint64_t{encoder->L0} << layer;
    const std::uint64_t bytesHere = lineBytesFor(layerWidth(encoder, layer));
    if (layer == encoder->R) {
        // In a window the stripe's first line follows the two lines above it, when there are any.
        const std::uint64_t lead = stripe == 0 ? 0 : 2;
        encoder->stripeLines = encoder->stripeBuffers[stripe][layer][plane] + lead * bytesHere;
    } else {
        encoder->stripeLines = layerImagesFor(encoder, buffers, layer)[plane] + stripe * linesHere * bytesHere;
    }
    if (layer == 0)
        return encodeLowestStripe(encoder, stripe, 0, plane);
    const std::uint64_t linesBelow = linesHere / 2;
    const std::uint64_t bytesBelow = lineBytesFor(layerWidth(encoder, layer - 1));
    encoder->lowerLines = layerImagesFor(encoder, buffers, layer - 1)[plane] + stripe * linesBelow * bytesBelow;
    return encodeDifferentialStripe(encoder, stripe, layer, plane);
}

int runLayers(JbgEncoder* encoder, DriverBuffers* buffers, SaveRequest* request, LineFormat* lineFormat,
              PaletteRecord* palette, std::uint8_t* lineBuffer, const std::uint8_t* memoryImage)
{
    const int r = encoder->R;
    const int planes = encoder->P;
    for (int layer = r; layer >= 0; --layer) {
        for (std::uint32_t stripe = 0; stripe < encoder->stripeCount; ++stripe) {
            for (int plane = 0; plane < planes; ++plane) {
                int status = JbgOk;
                if (stripe == 0 && plane == 0 && layer > 0 && layer < r) {
                    status = reduceWholeLayer(encoder, buffers, layer);
                    if (status != JbgOk)
                        return status;
                }
                if (layer == r && plane == 0) {
                    status = loadInputStripe(encoder, stripe, request, lineFormat, palette, lineBuffer, memoryImage,
                                             &buffers->cache);
                    if (status != JbgOk)
                        return status;
                    if (r >= 1)
                        reduceStripeLines(encoder, buffers, stripe);
                }
                if (layer <= encoder->D) {
                    if (r >= 1 && stripe == 0 && plane == 0) {
                        // Every stripe ends with a drain, so the file position is where this layer begins.
                        buffers->layerOffsets[layer] = kernelSeek(encoder->sink->fileHandle, 0, KernelSeekCurrent);
                        if (buffers->layerOffsets[layer] < 0)
                            return JbgErrWrite;
                    }
                    status = codeStripe(encoder, buffers, stripe, layer, plane);
                    if (status < JbgOk)
                        return status;
                }
                std::uint8_t*& window = encoder->stripeBuffers[stripe][layer][plane];
                if (window != nullptr) {
                    jbgToolsRelease(window);
                    window = nullptr;
                }
            }
        }
    }
    if (r >= 1) {
        // Layers are appended at the end of the file: what an older, longer file left behind the
        // last layer must go first, or it would land between the layers.
        std::uint8_t nothing = 0;
        if (kernelWrite(encoder->sink->fileHandle, &nothing, 0) != 0)
            return JbgErrWrite;
        return rearrangeLayers(encoder->sink->fileHandle, buffers->layerOffsets, encoder->D);
    }
    return JbgOk;
}

}   // namespace

int appendFileRegion(std::int32_t fileHandle, std::int64_t position, std::int64_t count)
{
    std::uint8_t block[TransferBlock];
    do {
        const std::uint32_t wanted =
            count < TransferBlock ? static_cast<std::uint32_t>(count > 0 ? count : 0) : TransferBlock;
        if (kernelSeek(fileHandle, position, KernelSeekStart) != position)
            return JbgErrWrite;
        const std::int32_t got = kernelRead(fileHandle, block, wanted);
        if (got != static_cast<std::int32_t>(wanted))
            return JbgErrWrite;
        if (kernelSeek(fileHandle, 0, KernelSeekEnd) < 0)
            return JbgErrWrite;
        if (got > 0 && kernelWrite(fileHandle, block, static_cast<std::uint32_t>(got)) != got)
            return JbgErrWrite;
        position += got;
        count -= TransferBlock;
    } while (count > 0);
    return JbgOk;
}

int moveFileTail(std::int32_t fileHandle, std::int64_t source, std::int64_t destination)
{
    std::uint8_t block[TransferBlock];
    // Knowing where the file ends tells a short read in the middle from the end of the tail.
    const std::int64_t end = kernelSeek(fileHandle, 0, KernelSeekEnd);
    if (end < 0 || end < source)
        return JbgErrWrite;
    std::int32_t got = 0;
    do {
        const std::int64_t remaining = end - source;
        const std::uint32_t wanted = remaining < TransferBlock ? static_cast<std::uint32_t>(remaining) : TransferBlock;
        if (kernelSeek(fileHandle, source, KernelSeekStart) != source)
            return JbgErrWrite;
        got = kernelRead(fileHandle, block, TransferBlock);
        if (got < 0 || static_cast<std::uint32_t>(got) != wanted)
            return JbgErrWrite;
        if (kernelSeek(fileHandle, destination, KernelSeekStart) != destination)
            return JbgErrWrite;
        if (got > 0 && kernelWrite(fileHandle, block, static_cast<std::uint32_t>(got)) != got)
            return JbgErrWrite;
        source += got;
        destination += got;
    } while (got == static_cast<std::int32_t>(TransferBlock));
    // A write of nothing ends the file here: the bytes behind are the copies just moved down.
    if (kernelWrite(fileHandle, block, 0) != 0)
        return JbgErrWrite;
    return JbgOk;
}

int rearrangeLayers(std::int32_t fileHandle, const std::int64_t* offsets, int highestLayer)
{
    for (int l = 0; l < highestLayer; ++l) {
        const int status = appendFileRegion(fileHandle, offsets[l + 1], offsets[l] - offsets[l + 1]);
        if (status != JbgOk)
            return status;
    }
    return moveFileTail(fileHandle, offsets[0], offsets[highestLayer]);
}

int encodeImage(JbgEncoder* encoder, SaveRequest* request, LineFormat* lineFormat, PaletteRecord* palette,
                std::uint8_t* lineBuffer, const std::uint8_t* memoryImage)
{
    if (encoder == nullptr)
        return JbgErrBadParameter;
    DriverBuffers buffers{};
    initInputLineCache(&buffers.cache);
    const int r = encoder->R;
    int status = JbgOk;

    // Progressive layers are put in order by moving bytes inside a file; a memory stream cannot be.
    if (encoder->sink == nullptr || (r >= 1 && encoder->sink->toMemory != 0)) {
        status = JbgErrBadParameter;
        goto done;
    }
    status = buildStripeBufferTable(encoder);
    if (status != JbgOk)
        goto done;
    if (r >= 1) {
        buffers.oddLayerImages = allocateNulls<std::uint8_t*>(encoder->P);
        if (buffers.oddLayerImages == nullptr ||
            !allocatePlaneImages(buffers.oddLayerImages, encoder->P, layerImageBytes(encoder, r - 1))) {
            status = JbgErrNoMemory;
            goto done;
        }
        buffers.layerOffsets = static_cast<std::int64_t*>(jbgToolsAllocate(std::size_t{1} + encoder->R, sizeof(std::int64_t)));
        buffers.whiteHighLine = allocateWhite(lineBytesFor(encoder->X));
        buffers.whiteLowLine = allocateWhite(lineBytesFor(layerWidth(encoder, r - 1)));
        if (buffers.layerOffsets == nullptr || buffers.whiteHighLine == nullptr || buffers.whiteLowLine == nullptr) {
            status = JbgErrNoMemory;
            goto done;
        }
        for (int l = 0; l <= r; ++l)
            buffers.layerOffsets[l] = 0;
        if (r >= 2) {
            buffers.evenLayerImages = allocateNulls<std::uint8_t*>(encoder->P);
            if (buffers.evenLayerImages == nullptr) {
                status = JbgErrNoMemory;
                goto done;
            }
        }
    }
    status = runLayers(encoder, &buffers, request, lineFormat, palette, lineBuffer, memoryImage);

done:
    releaseEncoder(encoder);
    releaseDriverBuffers(&buffers, encoder->P);
    return status;
}
