// PackBits, LZW and Deflate for TIFF strips. Each decoder writes into a buffer sized from the
// tags and stops when it is full, so that no stream, however it expands, can take more memory
// than the page was checked for.
#include "TiffCompression.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include <zlib.h>

namespace jbgtiff::strips {

// Takes packets of a signed header n and its data: n of 0 to 127 copies the next n + 1 bytes, n of
// -127 to -1 repeats the next byte 1 - n times. So 0x02 copies three bytes, and 0xFE, which is -2,
// repeats one byte three times. With outSize 0 the answer is Full and `in` is not touched.
StripOutcome unpackBits(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t outSize,
                        std::size_t& written)
{
    std::size_t at = 0, o = 0;
    while (o < outSize) {
        if (at >= size) {
            written = o;
            return StripOutcome::Short;
        }
        const auto header = static_cast<std::int8_t>(in[at++]);
        if (header >= 0) {
            std::size_t count = static_cast<std::size_t>(header) + 1;
            // A copy packet cut off by the end of the data still gives the bytes it has. `at` then
            // equals `size`, so the next turn returns Short unless the buffer is full by now.
            if (count > size - at) {
                count = size - at;
            }
            if (count > outSize - o)
                count = outSize - o;
            std::memcpy(out + o, in + at, count);
            o += count;
            at += count;
        } else if (header != -128) {   // -128 is a no-op by convention
            if (at >= size) {
                written = o;
                return StripOutcome::Short;
            }
            std::size_t count = static_cast<std::size_t>(1 - header);
            if (count > outSize - o)
                count = outSize - o;
            std::memset(out + o, in[at++], count);
            o += count;
        }
    }
    written = o;
    return StripOutcome::Full;
}

namespace {

constexpr unsigned LzwClear = 256;
constexpr unsigned LzwEnd = 257;
constexpr unsigned LzwFirstFree = 258;
constexpr unsigned LzwTableSize = 4096;

// A string is a chain: `suffix` is its last byte and `prefix` the code of the string without that
// byte. `first` and `length` spare a walk down the chain when an entry is added or written out.
// Entries from `next` upward hold no meaningful values until decodeLzw fills them.
struct LzwTable {
    std::uint16_t prefix[LzwTableSize];
    std::uint8_t suffix[LzwTableSize];
    std::uint8_t first[LzwTableSize];
    std::uint16_t length[LzwTableSize];
};

}   // namespace

StripOutcome decodeLzw(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t outSize,
                       std::size_t& written)
{
    written = 0;
    // A Clear code (256) in nine bits, least significant bit first, gives the bytes 0x00 0x01;
    // most significant bit first, the data would begin with 0x80.
    if (size >= 2 && in[0] == 0 && (in[1] & 1))
        return StripOutcome::OldLzw;
    std::unique_ptr<LzwTable> table(new (std::nothrow) LzwTable);
    if (!table)
        return StripOutcome::Corrupt;
    LzwTable& t = *table;
    // The single-byte strings are set once. A Clear code merely resets `next`, so they stay valid
    // through the whole strip.
    for (unsigned c = 0; c < 256; ++c) {
        t.prefix[c] = 0;
        t.suffix[c] = static_cast<std::uint8_t>(c);
        t.first[c] = static_cast<std::uint8_t>(c);
        t.length[c] = 1;
    }
    std::uint64_t cache = 0;
    int bits = 0;
    std::size_t at = 0, o = 0;
    unsigned width = 9, next = LzwFirstFree;
    int previous = -1;
    while (o < outSize) {
        // Takes bytes until one code fits, so at most 11 + 8 = 19 unread bits are held. Bits
        // already used move up in `cache` and are masked off below.
        while (bits < static_cast<int>(width) && at < size) {
            cache = (cache << 8) | in[at++];
            bits += 8;
        }
        if (bits < static_cast<int>(width))
            break;   // out of data without an end code
        const auto code = static_cast<unsigned>((cache >> (bits - static_cast<int>(width))) & ((1u << width) - 1));
        bits -= static_cast<int>(width);
        if (code == LzwEnd)
            break;
        if (code == LzwClear) {
            width = 9;
            next = LzwFirstFree;
            previous = -1;
            continue;
        }
        // The first code after a Clear, or at the start of data without one, has no string before
        // it: it must be a plain byte, and it adds no table entry.
        if (previous < 0) {
            if (code > 255)
                return written = o, StripOutcome::Corrupt;
            out[o++] = static_cast<std::uint8_t>(code);
            previous = static_cast<int>(code);
            continue;
        }
        // A code equal to `next` is legal, as it names the entry this very step creates. After 65
        // the code 258 gives "AA", the previous string plus its own first byte. Anything higher
        // names a string that does not exist yet.
        if (code > next || (code == next && next >= LzwTableSize))
            return written = o, StripOutcome::Corrupt;
        const auto prior = static_cast<unsigned>(previous);
        // Once 4096 entries exist nothing more is added, and codes stay 12 bits wide until a
        // Clear.
        if (next < LzwTableSize) {
            // The new entry is the previous string and the first byte of this one, which, for
            // the code not yet in the table, is the previous string's own first byte.
            t.prefix[next] = static_cast<std::uint16_t>(prior);
            t.first[next] = t.first[prior];
            t.suffix[next] = code == next ? t.first[prior] : t.first[code];
            t.length[next] = static_cast<std::uint16_t>(t.length[prior] + 1);
            ++next;
            // The step from 9 to 10 bits comes when `next` reaches 511, not 512.
            if (next >= (1u << width) - 1 && width < 12)
                ++width;   // the code width grows one code early, as TIFF writers do
        }
        // Write the string back to front; whatever passes the buffer's end is dropped.
        const std::size_t length = t.length[code];
        unsigned walk = code;
        // The chain yields the last byte first, so `length` fixes where each byte goes.
        for (std::size_t i = length; i-- > 0;) {
            if (o + i < outSize)
                out[o + i] = t.suffix[walk];
            walk = t.prefix[walk];
        }
        o = o + length < outSize ? o + length : outSize;
        previous = static_cast<int>(code);
    }
    written = o;
    return o == outSize ? StripOutcome::Full : StripOutcome::Short;
}

// Full means `out` was filled, whatever zlib would say about the rest of the stream; Short means
// the stream or the data ended first. In both cases, and after Corrupt, `written` counts the bytes
// produced.
StripOutcome inflateStrip(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t outSize,
                          std::size_t& written)
{
    written = 0;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return StripOutcome::Corrupt;
    StripOutcome outcome = StripOutcome::Short;
    std::size_t inLeft = size, outLeft = outSize;
    stream.next_in = const_cast<Bytef*>(in);
    stream.next_out = out;
    for (;;) {
        // zlib counts in unsigned int; large strips go through in slices.
        const uInt inSlice = inLeft > UINT_MAX ? UINT_MAX : static_cast<uInt>(inLeft);
        const uInt outSlice = outLeft > UINT_MAX ? UINT_MAX : static_cast<uInt>(outLeft);
        stream.avail_in = inSlice;
        stream.avail_out = outSlice;
        const int status = inflate(&stream, Z_NO_FLUSH);
        inLeft -= inSlice - stream.avail_in;
        outLeft -= outSlice - stream.avail_out;
        // Tested before `status`, so an error zlib reports on the call that fills the buffer does
        // not cost the strip.
        if (outLeft == 0) {
            outcome = StripOutcome::Full;
            break;
        }
        // With no input left, zlib answers Z_BUF_ERROR when it can make no progress; that is a
        // strip cut short, not a damaged one.
        if (status == Z_STREAM_END || (status == Z_BUF_ERROR && inLeft == 0)) {
            outcome = StripOutcome::Short;
            break;
        }
        if (status != Z_OK) {
            outcome = StripOutcome::Corrupt;
            break;
        }
    }
    // The loop is left by `break` alone, so zlib's state is freed on each outcome.
    inflateEnd(&stream);
    written = outSize - outLeft;
    return outcome;
}

// Adds to each sample the same channel of the pixel to its left, in place and from left to right,
// as each sum feeds the next. Sums wrap: stored 8-bit values 10, 5, 250 become 10, 15, 9. Every
// row starts afresh with its first pixel as stored. Any depth other than 8 is handled as 16.
void undoPredictor(std::uint8_t* rows, std::size_t rowCount, std::size_t stride, std::uint32_t width,
                   std::uint16_t samplesPerPixel, std::uint16_t bitsPerSample)
{
    const std::size_t samples = std::size_t{width} * samplesPerPixel;
    for (std::size_t y = 0; y < rowCount; ++y) {
        std::uint8_t* row = rows + y * stride;
        if (bitsPerSample == 8) {
            for (std::size_t i = samplesPerPixel; i < samples; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - samplesPerPixel]);
        } else {
            for (std::size_t i = samplesPerPixel; i < samples; ++i) {
                const auto left =
                    static_cast<unsigned>((row[2 * (i - samplesPerPixel)] << 8) | row[2 * (i - samplesPerPixel) + 1]);
                // Both bytes are joined before adding so that the carry crosses them: 0x00FF plus
                // 0x0001 gives 0x0100.
                const auto value = static_cast<unsigned>((row[2 * i] << 8) | row[2 * i + 1]) + left;
                row[2 * i] = static_cast<std::uint8_t>(value >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(value);
            }
        }
    }
}

// Appends to `out` and leaves what it already held; on failure `out` is back at its old length.
bool deflateStrip(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out)
{
    // Keeps the size and its compressBound within uLong on platforms where that has 32 bits.
    if (size > UINT_MAX / 2)
        return false;
    try {
        uLongf bound = compressBound(static_cast<uLong>(size));
        const std::size_t start = out.size();
        out.resize(start + bound);
        // `bound` goes in as the room available and comes back as the length used, which the
        // resize below trims to.
        if (compress2(out.data() + start, &bound, in, static_cast<uLong>(size), Z_DEFAULT_COMPRESSION) != Z_OK) {
            out.resize(start);
            return false;
        }
        out.resize(start + bound);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}   // namespace jbgtiff::strips
