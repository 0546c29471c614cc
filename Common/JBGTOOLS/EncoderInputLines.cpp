// The encoder's input stage: one stripe window of input lines at a time, fetched from the
// kernel's line callback (through an optional line cache) or from an image in memory, brought
// into coder form (bit order, polarity, cleared padding) and split into bit planes.
#include <algorithm>
#include <cstring>

#include "EncoderInternal.h"

namespace {

// Keeps the pixels 0 .. width-1 of a packed line's last byte and clears the bits behind them.
inline std::uint8_t lastByteMask(std::uint64_t lineBytes, std::uint32_t width)
{
    const std::uint64_t unused = lineBytes * 8 - width;
    return static_cast<std::uint8_t>(0xFFu << unused);
}

// An 8 x 8 bit transpose: byte k of the input (counted from the most significant end) holds
// bit 7 - t of row k at column t; the output holds row t in byte t.
inline std::uint64_t transposeBits8x8(std::uint64_t x)
{
    x = (x & 0xAA55AA55AA55AA55ull) | ((x & 0x00AA00AA00AA00AAull) << 7) | ((x >> 7) & 0x00AA00AA00AA00AAull);
    x = (x & 0xCCCC3333CCCC3333ull) | ((x & 0x0000CCCC0000CCCCull) << 14) | ((x >> 14) & 0x0000CCCC0000CCCCull);
    x = (x & 0xF0F0F0F00F0F0F0Full) | ((x & 0x00000000F0F0F0F0ull) << 28) | ((x >> 28) & 0x00000000F0F0F0F0ull);
    return x;
}

// Whole-byte pixels (8, 16, 24, 32 planes): every byte lane of eight pixels is one 8 x 8
// transpose that yields one byte of eight planes.
void splitByteLanes(int planes, const std::uint8_t* source, std::uint8_t* const* planeBuffers,
                    std::size_t planeLineBytes, std::size_t lineOffset)
{
    const int lanes = planes / 8;
    for (std::size_t j = 0; j < planeLineBytes; ++j) {
        const std::uint8_t* group = source + j * 8 * static_cast<std::size_t>(lanes);
        for (int lane = 0; lane < lanes; ++lane) {
            std::uint64_t rows = 0;
            for (int k = 0; k < 8; ++k)
                rows = (rows << 8) | group[k * lanes + lane];
            const std::uint64_t columns = transposeBits8x8(rows);
            // Lane 0 carries the most significant byte of every pixel: planes P-1 down to P-8.
            const int topPlane = planes - 1 - 8 * lane;
            for (int t = 0; t < 8; ++t)
                planeBuffers[topPlane - t][lineOffset + j] = static_cast<std::uint8_t>(columns >> (56 - 8 * t));
        }
    }
}

// Pixels of 2 to 7 bits: eight pixels are exactly P bytes, read at once into one register.
std::size_t splitSmallPixels(int planes, const std::uint8_t* source, std::size_t sourceLineBytes,
                             std::uint8_t* const* planeBuffers, std::size_t planeLineBytes, std::size_t lineOffset)
{
    const std::size_t groupBytes = static_cast<std::size_t>(planes);
    const std::size_t groups = std::min(planeLineBytes, sourceLineBytes / groupBytes);
    const std::uint64_t pixelMask = (std::uint64_t{1} << planes) - 1;
    for (std::size_t j = 0; j < groups; ++j) {
        const std::uint8_t* group = source + j * groupBytes;
        std::uint64_t bits = 0;
        for (std::size_t b = 0; b < groupBytes; ++b)
            bits = (bits << 8) | group[b];
        std::uint32_t out[8] = {};
        for (int k = 0; k < 8; ++k) {
            const std::uint32_t pixel = static_cast<std::uint32_t>((bits >> ((7 - k) * planes)) & pixelMask);
            for (int q = 0; q < planes; ++q)
                out[q] |= ((pixel >> q) & 1u) << (7 - k);
        }
        for (int q = 0; q < planes; ++q)
            planeBuffers[q][lineOffset + j] = static_cast<std::uint8_t>(out[q]);
    }
    return groups;
}

// The bit-by-bit split of one line from pixel `firstPixel` on.
void splitLinePlain(int planes, const std::uint8_t* source, std::size_t sourceLineBytes,
                    std::uint8_t* const* planeBuffers, std::size_t planeLineBytes, std::size_t lineOffset,
                    std::uint64_t firstPixel)
{
    const std::uint64_t bySource = std::uint64_t{sourceLineBytes} * 8 / static_cast<std::uint64_t>(planes);
    const std::uint64_t byPlane = std::uint64_t{planeLineBytes} * 8;
    const std::uint64_t pixels = bySource < byPlane ? bySource : byPlane;
    std::uint64_t bitPosition = firstPixel * static_cast<std::uint64_t>(planes);
    for (std::uint64_t x = firstPixel; x < pixels; ++x) {
        const std::size_t target = lineOffset + static_cast<std::size_t>(x >> 3);
        const std::uint8_t targetBit = static_cast<std::uint8_t>(0x80u >> (x & 7));
        for (int q = planes - 1; q >= 0; --q, ++bitPosition) {
            if ((source[bitPosition >> 3] >> (7 - (bitPosition & 7))) & 1u)
                planeBuffers[q][target] |= targetBit;
        }
    }
}

bool allocateWindows(JbgEncoder* encoder, std::uint32_t stripe, std::uint64_t windowBytes)
{
    std::uint8_t** planes = encoder->stripeBuffers[stripe][encoder->R];
    for (std::uint32_t p = 0; p < encoder->P; ++p) {
        if (planes[p] != nullptr)
            continue;
        planes[p] = static_cast<std::uint8_t*>(jbgToolsAllocate(static_cast<std::size_t>(windowBytes), 1));
        if (planes[p] == nullptr)
            return false;
    }
    return true;
}

// The split ORs bits into the planes, so they start white; false when there is nothing to split.
bool clearPlaneBuffers(int planes, const std::uint8_t* source, std::uint8_t* const* planeBuffers,
                       std::size_t planeLineBytes, std::uint32_t lineCount)
{
    if (source == nullptr || planeBuffers == nullptr || planes < 1)
        return false;
    for (int q = 0; q < planes; ++q) {
        if (planeBuffers[q] == nullptr)
            return false;
        std::memset(planeBuffers[q], 0, planeLineBytes * lineCount);
    }
    return true;
}

}   // namespace

void invertBytes(std::uint8_t* bytes, std::int64_t count)
{
    if (bytes == nullptr)
        return;
    for (std::int64_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
}

int splitPlanesPlain(int planes, const std::uint8_t* source, std::size_t sourceLineBytes,
                     std::uint8_t* const* planeBuffers, std::size_t planeLineBytes, std::uint32_t lineCount)
{
    if (!clearPlaneBuffers(planes, source, planeBuffers, planeLineBytes, lineCount))
        return JbgErrBadParameter;
    for (std::uint32_t line = 0; line < lineCount; ++line)
        splitLinePlain(planes, source + std::size_t{line} * sourceLineBytes, sourceLineBytes, planeBuffers,
                       planeLineBytes, std::size_t{line} * planeLineBytes, 0);
    return JbgOk;
}

int splitPlanes(int planes, const std::uint8_t* source, std::size_t sourceLineBytes, std::uint8_t* const* planeBuffers,
                std::size_t planeLineBytes, std::uint32_t lineCount)
{
    if (!clearPlaneBuffers(planes, source, planeBuffers, planeLineBytes, lineCount))
        return JbgErrBadParameter;
    const bool wholeBytes = planes % 8 == 0 && sourceLineBytes / static_cast<std::size_t>(planes) >= planeLineBytes;
    for (std::uint32_t line = 0; line < lineCount; ++line) {
        const std::uint8_t* sourceLine = source + std::size_t{line} * sourceLineBytes;
        const std::size_t lineOffset = std::size_t{line} * planeLineBytes;
        std::uint64_t done = 0;
        if (wholeBytes) {
            splitByteLanes(planes, sourceLine, planeBuffers, planeLineBytes, lineOffset);
            continue;
        }
        if (planes < 8)
            done = 8 * std::uint64_t{splitSmallPixels(planes, sourceLine, sourceLineBytes, planeBuffers, planeLineBytes,
                                                      lineOffset)};
        splitLinePlain(planes, sourceLine, sourceLineBytes, planeBuffers, planeLineBytes, lineOffset, done);
    }
    return JbgOk;
}

StripeWindow stripeWindow(const JbgEncoder* encoder, std::uint32_t stripe)
{
    const std::uint64_t h = inputLinesPerStripe(encoder);
    const std::uint64_t start = std::uint64_t{stripe} * h;
    StripeWindow window{};
    window.first = static_cast<std::uint32_t>(start >= 2 ? start - 2 : 0);
    std::uint64_t count = h + 3;
    if (stripe + 1 >= encoder->stripeCount) {
        const std::uint64_t lastStart = std::uint64_t{encoder->stripeCount - 1} * h;
        count = lastStart < encoder->Y ? encoder->Y - lastStart + 2 : 2;
    }
    window.count = static_cast<std::uint32_t>(count);
    return window;
}

void initInputLineCache(InputLineCache* cache)
{
    *cache = InputLineCache{};
    cache->lastFetched = -1;
}

void releaseInputLineCache(InputLineCache* cache)
{
    if (cache == nullptr)
        return;
    if (cache->lines != nullptr)
        jbgToolsRelease(cache->lines);
    initInputLineCache(cache);
}

int loadInputStripe(JbgEncoder* encoder, std::uint32_t stripe, SaveRequest* request, LineFormat* lineFormat,
                    PaletteRecord* palette, std::uint8_t* lineBuffer, const std::uint8_t* memoryImage,
                    InputLineCache* cache)
{
    if (encoder == nullptr || encoder->stripeBuffers == nullptr || stripe >= encoder->stripeCount ||
        encoder->stripeBuffers[stripe] == nullptr || encoder->stripeBuffers[stripe][encoder->R] == nullptr)
        return JbgErrBadParameter;
    const bool fromMemory = encoder->inputInMemory != 0;
    if (fromMemory ? memoryImage == nullptr
                   : (request == nullptr || request->lineCallback == nullptr || lineFormat == nullptr ||
                      lineBuffer == nullptr))
        return JbgErrBadParameter;

    const StripeWindow window = stripeWindow(encoder, stripe);
    if (std::uint64_t{window.first} + window.count > encoder->Y)
        return JbgErrBadParameter;

    const int planes = encoder->P;
    const std::uint64_t bpl = lineBytesFor(encoder->X);
    const std::uint64_t interleavedBytes = bpl * static_cast<std::uint64_t>(planes);
    const std::uint8_t mask = lastByteMask(bpl, encoder->X);
    const bool useCache = !fromMemory && cache != nullptr && (request->flags & SaveFlagLinesOnce) != 0;
    const std::uint64_t h = inputLinesPerStripe(encoder);
    const std::uint64_t rowBytes =
        fromMemory ? (std::uint64_t{encoder->X} * encoder->P + 31) / 32 * 4 : std::uint64_t{lineFormat->lineBytes};
    std::uint8_t* interleaved = nullptr;
    std::uint8_t** windows = encoder->stripeBuffers[stripe][encoder->R];
    int status = JbgOk;

    if (!allocateWindows(encoder, stripe, bpl * window.count)) {
        status = JbgErrNoMemory;
        goto done;
    }
    if (planes > 1) {
        interleaved =
            static_cast<std::uint8_t*>(jbgToolsAllocate(static_cast<std::size_t>(interleavedBytes * window.count), 1));
        if (interleaved == nullptr) {
            status = JbgErrNoMemory;
            goto done;
        }
    }
    if (useCache && cache->lines == nullptr) {
        cache->lineBytes = lineFormat->lineBytes;
        cache->lineCount = static_cast<std::uint32_t>(h + 3);
        cache->lines = static_cast<std::uint8_t*>(
            jbgToolsAllocate(static_cast<std::size_t>(std::uint64_t{cache->lineBytes} * cache->lineCount), 1));
        if (cache->lines == nullptr) {
            status = JbgErrNoMemory;
            goto done;
        }
    }
    if (useCache && cache->stripesLoaded > 0) {
        // The lines this window shares with the previous one move to its front, in order.
        const std::uint32_t shift = (window.first - cache->previousFirst) % cache->lineCount;
        kernelCopy(cache->lines, cache->lines + std::size_t{shift} * cache->lineBytes,
                   std::size_t{cache->lineCount - shift} * cache->lineBytes);
    }

    for (std::uint32_t i = 0; i < window.count; ++i) {
        const std::uint32_t y = window.first + i;
        const std::uint8_t* line = nullptr;
        if (fromMemory) {
            line = memoryImage + std::size_t{y} * static_cast<std::size_t>(rowBytes);
        } else {
            int fetched = JbgOk;
            std::uint8_t* cached = useCache ? cache->lines + std::size_t{i} * cache->lineBytes : nullptr;
            if (!useCache || static_cast<std::int64_t>(y) > cache->lastFetched) {
                fetched = request->lineCallback(request->bitmap, lineFormat, lineBuffer, y, 1, request->flags,
                                                request->relayWord1, request->relayWord2, palette);
                if (useCache) {
                    kernelCopy(cached, lineBuffer, cache->lineBytes);
                    cache->lastFetched = y;
                }
            } else {
                kernelCopy(lineBuffer, cached, cache->lineBytes);
            }
            if (request->formatCode == FormatJbigBitReversed)
                reverseBitsInBytes(lineBuffer, static_cast<std::int64_t>(lineFormat->lineBytes));
            if (lineFormat->invertFlag == 1)
                invertBytes(lineBuffer, static_cast<std::int64_t>(lineFormat->lineBytes));
            if (fetched != JbgOk) {
                status = fetched;
                goto done;
            }
            line = lineBuffer;
        }

        if (planes == 1) {
            std::uint8_t* target = windows[0] + std::size_t{i} * static_cast<std::size_t>(bpl);
            const std::size_t m = static_cast<std::size_t>(bpl < rowBytes ? bpl : rowBytes);
            kernelCopy(target, line, m);
            // A row shorter than the image counts as white, never as whatever memory held.
            if (m < bpl)
                kernelFill(target + m, 0, static_cast<std::size_t>(bpl) - m);
            if (encoder->invertInput != 0)
                invertBytes(target, static_cast<std::int64_t>(m));
            target[bpl - 1] &= mask;
        } else {
            std::uint8_t* target = interleaved + std::size_t{i} * static_cast<std::size_t>(interleavedBytes);
            const std::size_t m = static_cast<std::size_t>(interleavedBytes < rowBytes ? interleavedBytes : rowBytes);
            kernelCopy(target, line, m);
            if (m < interleavedBytes)
                kernelFill(target + m, 0, static_cast<std::size_t>(interleavedBytes) - m);
        }
    }

    if (planes > 1) {
        status = splitPlanes(planes, interleaved, static_cast<std::size_t>(interleavedBytes), windows,
                             static_cast<std::size_t>(bpl), window.count);
        if (status != JbgOk)
            goto done;
        for (int p = 0; p < planes; ++p)
            for (std::uint32_t i = 0; i < window.count; ++i)
                windows[p][std::size_t{i} * static_cast<std::size_t>(bpl) + static_cast<std::size_t>(bpl) - 1] &= mask;
    }
    if (useCache) {
        cache->previousFirst = window.first;
        ++cache->stripesLoaded;
    }

done:
    if (interleaved != nullptr)
        jbgToolsRelease(interleaved);
    return status;
}
