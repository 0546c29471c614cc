// The encoder's input stage: one stripe window of input lines at a time, pulled from the line
// source (through an optional line cache), brought into coder form (polarity, cleared padding)
// and split into bit planes.
#include <algorithm>
#include <cstring>

#include "EncoderInternal.h"
#include "JbgHints.h"
#include "TemplateContexts.h"

namespace {

// Keeps the pixels 0 .. width-1 of a packed line's last byte and clears the bits behind them.
inline std::uint8_t lastByteMask(std::uint64_t lineBytes, std::uint32_t width)
{
    const std::uint64_t unused = lineBytes * 8 - width;
    return static_cast<std::uint8_t>(0xFFu << unused);
}

using coding::transposeBits8x8;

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
            if ((std::uint32_t{source[bitPosition >> 3]} >> (7 - (bitPosition & 7))) & 1u)
                planeBuffers[q][target] |= targetBit;
        }
    }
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

// What one call of loadInputStripe works with, worked out once from the encoder and the input.
struct StripeLoad {
    StripeWindow window;
    std::uint8_t** windows;             // the stripe's window of every plane
    std::uint8_t* interleaved;          // P > 1: the window's lines as delivered, before the split
    std::size_t planeLineBytes;         // bpl, ceil(X / 8)
    std::size_t interleavedLineBytes;   // bpl * P
    std::size_t rowBytes;               // of a line the source hands over
    std::uint8_t paddingMask;           // keeps pixels 0 .. X-1 of a window line's last byte
    bool useCache;
    bool invert;   // P = 1: the source's lines are inverted as placed
};

bool sourceFitsEncoder(const JbgEncoder* encoder, std::uint32_t stripe, const EncoderLineSource& source)
{
    const StripeWindowTable& table = encoder->stripeBuffers;
    if (table.windows == nullptr || stripe >= encoder->stripeCount || stripe >= table.stripeCount ||
        table.planes != encoder->P)
        return false;
    return source.fetch != nullptr;
}

StripeLoad planStripeLoad(const JbgEncoder* encoder, std::uint32_t stripe, const EncoderLineSource& source,
                          const InputLineCache* cache)
{
    StripeLoad load{};
    load.window = stripeWindow(encoder, stripe);
    load.windows = encoder->stripeBuffers.planesOf(stripe);
    load.planeLineBytes = packedLineBytes(encoder->X);
    load.interleavedLineBytes = load.planeLineBytes * encoder->P;
    load.rowBytes = source.lineBytes;
    load.paddingMask = lastByteMask(load.planeLineBytes, encoder->X);
    load.useCache = cache != nullptr && source.deliversOnce;
    load.invert = source.invertsBilevel;
    return load;
}

// The stripe's windows, the interleaved buffer when P > 1, and the line cache at its first use:
// JbgOk or JbgErrNoMemory. What was allocated before a failure stays for the release.
JbgResult allocateStripeLoad(const JbgEncoder* encoder, StripeLoad* load, const EncoderLineSource& source,
                             InputLineCache* cache)
{
    const std::size_t windowBytes = load->planeLineBytes * load->window.count;
    for (std::uint32_t p = 0; p < encoder->P; ++p) {
        if (load->windows[p] == nullptr)
            load->windows[p] = static_cast<std::uint8_t*>(jbgToolsAllocate(windowBytes, 1));
        if (load->windows[p] == nullptr)
            return JbgErrNoMemory;
    }
    if (encoder->P > 1) {
        const std::size_t interleavedBytes = load->interleavedLineBytes * load->window.count;
        if (cache != nullptr && cache->interleaved != nullptr && cache->interleavedBytes >= interleavedBytes) {
            load->interleaved = cache->interleaved;   // the buffer of an earlier stripe serves again
        } else {
            load->interleaved = static_cast<std::uint8_t*>(jbgToolsAllocate(interleavedBytes, 1));
            if (load->interleaved == nullptr)
                return JbgErrNoMemory;
            if (cache != nullptr) {
                if (cache->interleaved != nullptr)
                    jbgToolsRelease(cache->interleaved);
                cache->interleaved = load->interleaved;
                cache->interleavedBytes = interleavedBytes;
            }
        }
    }
    if (load->useCache && cache->lines == nullptr) {
        cache->lineBytes = source.lineBytes;
        // No window is longer than the image and the two lines above its stripe.
        const std::uint64_t full = inputLinesPerStripe(encoder) + 3;
        cache->lineCount = static_cast<std::uint32_t>(full < std::uint64_t{encoder->Y} + 3 ? full : encoder->Y + 3u);
        cache->lines = static_cast<std::uint8_t*>(
            jbgToolsAllocate(static_cast<std::size_t>(std::uint64_t{cache->lineBytes} * cache->lineCount), 1));
        if (cache->lines == nullptr)
            return JbgErrNoMemory;
    }
    return JbgOk;
}

// The lines this window shares with the previous one move to the front of the cache, in order.
void keepSharedLines(InputLineCache* cache, std::uint32_t first)
{
    // A window loaded again (its image ended inside it) finds its lines already in place.
    if (cache->stripesLoaded == 0 || cache->sharedKeptFor == first)
        return;
    cache->sharedKeptFor = first;
    const std::uint32_t shift = (first - cache->previousFirst) % cache->lineCount;
    kernelCopy(cache->lines, cache->lines + std::size_t{shift} * cache->lineBytes,
               std::size_t{cache->lineCount - shift} * cache->lineBytes);
}

// Line y, window line i, from the source, or from the cache when the line was fetched before.
// The source's result, JbgOk for a cached line.
JbgResult fetchLine(const EncoderLineSource& source, InputLineCache* cache, bool useCache, std::uint32_t i,
                    std::uint32_t y, const std::uint8_t** line)
{
    std::uint8_t* cached = useCache ? cache->lines + std::size_t{i} * cache->lineBytes : nullptr;
    if (useCache && static_cast<std::int64_t>(y) <= cache->lastFetched) {
        *line = cached;
        return JbgOk;
    }
    const JbgResult fetched = JbgResult::fromCallback(source.fetch(source.context, y, line));
    if (useCache && jbgIsOk(fetched)) {
        kernelCopy(cached, *line, cache->lineBytes);
        cache->lastFetched = y;
    }
    return fetched;
}

// Copies what the row holds of a target line; a row shorter than the image counts as white,
// never as whatever memory held. The count copied.
std::size_t copyRow(std::uint8_t* target, std::size_t targetBytes, const std::uint8_t* row, std::size_t rowBytes)
{
    const std::size_t m = targetBytes < rowBytes ? targetBytes : rowBytes;
    kernelCopy(target, row, m);
    if (m < targetBytes)
        kernelFill(target + m, 0, targetBytes - m);
    return m;
}

// Window line i from a delivered line or memory row: a bi-level line goes straight into the
// window, in its final polarity and with its padding cleared; a line of several planes waits in
// the interleaved buffer for the split.
void placeLine(const JbgEncoder* encoder, const StripeLoad& load, std::uint32_t i, const std::uint8_t* line)
{
    if (encoder->P == 1) {
        std::uint8_t* target = load.windows[0] + std::size_t{i} * load.planeLineBytes;
        const std::size_t m = copyRow(target, load.planeLineBytes, line, load.rowBytes);
        if (load.invert)
            invertBytes(target, static_cast<std::int64_t>(m));
        target[load.planeLineBytes - 1] &= load.paddingMask;
    } else {
        copyRow(load.interleaved + std::size_t{i} * load.interleavedLineBytes, load.interleavedLineBytes, line,
                load.rowBytes);
    }
}

// Splits the interleaved lines into the planes' windows and clears the padding of every line:
// JbgOk or what the split gave.
JbgResult splitWindow(const JbgEncoder* encoder, const StripeLoad& load)
{
    const JbgResult status = splitPlanes(encoder->P, load.interleaved, load.interleavedLineBytes, load.windows,
                                         load.planeLineBytes, load.window.count);
    if (!jbgIsReady(status))
        return status;
    for (std::uint32_t p = 0; p < encoder->P; ++p)
        for (std::uint32_t i = 0; i < load.window.count; ++i)
            load.windows[p][std::size_t{i} * load.planeLineBytes + load.planeLineBytes - 1] &= load.paddingMask;
    return JbgOk;
}

}   // namespace

void invertBytes(std::uint8_t* bytes, std::int64_t count)
{
    if (bytes == nullptr)
        return;
    for (std::int64_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
}

JbgResult splitPlanesPlain(int planes, const std::uint8_t* source, std::size_t sourceLineBytes,
                           std::uint8_t* const* planeBuffers, std::size_t planeLineBytes, std::uint32_t lineCount)
{
    if (!clearPlaneBuffers(planes, source, planeBuffers, planeLineBytes, lineCount))
        return JbgErrBadParameter;
    for (std::uint32_t line = 0; line < lineCount; ++line)
        splitLinePlain(planes, source + std::size_t{line} * sourceLineBytes, sourceLineBytes, planeBuffers,
                       planeLineBytes, std::size_t{line} * planeLineBytes, 0);
    return JbgOk;
}

JbgResult splitPlanes(int planes, const std::uint8_t* source, std::size_t sourceLineBytes,
                      std::uint8_t* const* planeBuffers, std::size_t planeLineBytes, std::uint32_t lineCount)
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
    // A stripe that ends a line or two before the image's last line: the window stops there.
    if (window.first + count > encoder->Y)
        count = encoder->Y - window.first;
    if (stripe + 1 >= encoder->stripeCount) {
        const std::uint64_t lastStart = std::uint64_t{encoder->stripeCount - 1} * h;
        // Up to the image's last line: the two lines above the stripe where it has them.
        count = lastStart < encoder->Y ? encoder->Y - window.first : 2;
    }
    window.count = static_cast<std::uint32_t>(count);
    return window;
}

void initInputLineCache(InputLineCache* cache)
{
    *cache = InputLineCache{};
    cache->lastFetched = -1;
    cache->sharedKeptFor = -1;
}

void releaseInputLineCache(InputLineCache* cache)
{
    if (cache == nullptr)
        return;
    if (cache->lines != nullptr)
        jbgToolsRelease(cache->lines);
    if (cache->interleaved != nullptr)
        jbgToolsRelease(cache->interleaved);
    initInputLineCache(cache);
}

JbgResult loadInputStripe(JbgEncoder* encoder, std::uint32_t stripe, const EncoderLineSource& source,
                          InputLineCache* cache)
{
    if (encoder == nullptr || !sourceFitsEncoder(encoder, stripe, source))
        return JbgErrBadParameter;
    StripeLoad load = planStripeLoad(encoder, stripe, source, cache);
    if (std::uint64_t{load.window.first} + load.window.count > encoder->Y)
        return JbgErrBadParameter;

    JbgResult status = JbgOk;
    JBG_CHECK(jbgIsReady, allocateStripeLoad(encoder, &load, source, cache));
    if (load.useCache)
        keepSharedLines(cache, load.window.first);
    for (std::uint32_t i = 0; i < load.window.count; ++i) {
        const std::uint32_t y = load.window.first + i;
        const std::uint8_t* line = nullptr;
        status = fetchLine(source, cache, load.useCache, i, y, &line);
        // A source stops the save with anything but JbgOk, passed up as it came.
        if (!jbgIsOk(status)) {
            encoder->stoppedAtLine = y;
            goto done;
        }
        JBG_ASSERT(line != nullptr);
        placeLine(encoder, load, i, line);
    }
    if (encoder->P > 1)
        JBG_CHECK(jbgIsReady, splitWindow(encoder, load));
    if (load.useCache) {
        cache->previousFirst = load.window.first;
        ++cache->stripesLoaded;
    }

done:
    // Without a cache to keep it, the interleaved buffer goes with its stripe.
    if (load.interleaved != nullptr && (cache == nullptr || load.interleaved != cache->interleaved))
        jbgToolsRelease(load.interleaved);
    return status;
}
