// Decoding and encoding of the fax codings, one row at a time through lists of changing
// elements: the positions where a row turns from white to black or back. A row's list serves
// as the reference for the row below, so two-dimensional coding never touches pixels.
#include "FaxCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "FaxTables.h"

namespace jbgtiff {

using namespace faxtables;

const char* faxStatusText(FaxStatus status)
{
    switch (status) {
    case FaxStatus::Ok:
        return "ok";
    case FaxStatus::Truncated:
        return "the coded data end before the last row";
    case FaxStatus::Corrupt:
        return "the coded data hold a code that is not a fax code, or a run past the row";
    case FaxStatus::DamagedRows:
        return "some rows of the coded data are damaged or end early";
    case FaxStatus::Unsupported:
        return "the coded data use uncompressed mode, which is not supported";
    case FaxStatus::BadArgument:
        return "the image size or the row buffer does not fit";
    case FaxStatus::NoMemory:
        return "out of memory";
    }
    return "unknown fax status";
}

namespace {

// Room for a row's changes: at most one per pixel, the end of the row, and the sentinels
// (copies of the width) that stop every search for b1 and b2 without a bounds test.
constexpr std::size_t ChangeSlack = 8;
constexpr int Sentinels = 4;

inline std::uint64_t loadBigEndian64(const std::uint8_t* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return __builtin_bswap64(word);
}

// Reads bits most significant first from a 64-bit cache whose valid bits sit at the top.
// Past the end of the data it reads zeros, which no run code and no mode code consists of, so
// a decoder running off the end meets an invalid code within a few bits.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // At least 32 valid bits afterwards: more than any code or EOL with its tag bit.
    inline void fill()
    {
        if (bits_ >= 32)
            return;
        if (next_ + 8 <= size_) {
            // Bytes only partly taken are taken again, to the same place, by the next fill.
            cache_ |= loadBigEndian64(data_ + next_) >> bits_;
            const int take = (64 - bits_) >> 3;
            next_ += static_cast<std::size_t>(take);
            bits_ += take * 8;
            return;
        }
        while (bits_ <= 56) {
            const std::uint64_t byte = next_ < size_ ? data_[next_] : 0;
            ++next_;
            cache_ |= byte << (56 - bits_);
            bits_ += 8;
        }
    }
    inline unsigned peek(int count) const { return static_cast<unsigned>(cache_ >> (64 - count)); }
    inline std::uint64_t cache() const { return cache_; }
    inline int available() const { return bits_; }
    inline void consume(int count)
    {
        cache_ <<= count;
        bits_ -= count;
    }
    // Any count up to the bits held: the whole cache, where a shift by 64 would be undefined.
    void consumeAny(int count)
    {
        cache_ = count < 64 ? cache_ << count : 0;
        bits_ -= count;
    }
    std::uint64_t consumedBits() const { return std::uint64_t{next_} * 8 - static_cast<std::uint64_t>(bits_); }
    bool pastEnd() const { return consumedBits() > std::uint64_t{size_} * 8; }
    void alignToByte()
    {
        fill();
        consume(static_cast<int>((8 - consumedBits() % 8) % 8));
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
    std::uint64_t cache_ = 0;
    int bits_ = 0;
};

enum class RowOutcome { Done, Invalid, Eol, Uncompressed };

constexpr unsigned UncompressedEntry1D = 0x00F;

// One run of the given colour: make-up codes, then a terminating code.
inline RowOutcome readRun(BitReader& reader, const RunEntry* table, std::int32_t limit, std::int32_t& run)
{
    run = 0;
    for (;;) {
        reader.fill();
        const RunEntry entry = table[reader.peek(LookupBits)];
        // Eleven zeros or more: an EOL, perhaps after fill bits; 000000001111 enters
        // uncompressed mode in one-dimensional rows.
        if (entry.run < 0) {
            if ((reader.cache() >> 53) == 0)
                return RowOutcome::Eol;
            return reader.peek(12) == UncompressedEntry1D ? RowOutcome::Uncompressed : RowOutcome::Invalid;
        }
        reader.consume(entry.length);
        run += entry.run;
        if (run > limit)   // also stops a stream of make-up codes that never ends
            return RowOutcome::Invalid;
        if (entry.run < 64)
            return RowOutcome::Done;
    }
}

RowOutcome decodeRow1D(BitReader& reader, const Tables& t, std::int32_t width, std::int32_t* changes,
                       std::int32_t& count)
{
    std::int32_t position = 0;
    int colour = 0;
    count = 0;
    do {
        std::int32_t run;
        const RowOutcome outcome = readRun(reader, colour ? t.black : t.white, width - position, run);
        if (outcome != RowOutcome::Done) {
            if (count & 1)   // a row cut short is white from where it stopped
                changes[count++] = position;
            return outcome;
        }
        position += run;
        changes[count++] = position;
        colour ^= 1;
    } while (position < width);
    return RowOutcome::Done;
}

// The index in the reference row's change list of b1, the first change right of a0 whose colour
// is the opposite of a0's: changes alternate in colour, so the search goes two at a time from
// `hint`, below which no entry of that parity lies right of a0.
inline std::int32_t findB1(const std::int32_t* reference, std::int32_t hint, int colour, std::int32_t a0)
{
    std::int32_t i = hint;
    if ((i & 1) != colour)
        ++i;
    while (reference[i] <= a0)
        i += 2;
    return i;
}

// `reference` holds the row above's changes followed by Sentinels copies of the width. Its
// even entries turn white to black, its odd ones black to white.
RowOutcome decodeRow2D(BitReader& reader, const Tables& t, std::int32_t width, const std::int32_t* reference,
                       std::int32_t* changes, std::int32_t& count)
{
    const std::int32_t capacity = width + 2;
    std::int32_t a0 = -1;   // just before the first pixel, so that b1 and a1 may be at 0
    int colour = 0;
    std::int32_t hint = 0;   // no entry of the wanted parity below it lies right of a0
    count = 0;
    while (a0 < width) {
        const std::int32_t i = findB1(reference, hint, colour, a0);
        const std::int32_t b1 = reference[i];
        reader.fill();
        const ModeEntry entry = t.modes[reader.peek(ModeLookupBits)];
        switch (entry.mode) {
        case ModePass:
            reader.consume(entry.length);
            a0 = reference[i + 1];
            hint = i + 2;
            break;
        case ModeHorizontal: {
            reader.consume(entry.length);
            const std::int32_t start = a0 < 0 ? 0 : a0;
            std::int32_t first, second;
            RowOutcome outcome = readRun(reader, colour ? t.black : t.white, width - start, first);
            if (outcome == RowOutcome::Done)
                outcome = readRun(reader, colour ? t.white : t.black, width - start - first, second);
            if (outcome != RowOutcome::Done) {
                if (count & 1)
                    changes[count++] = start;
                return outcome;
            }
            if (count + 2 > capacity)
                return RowOutcome::Invalid;
            changes[count++] = start + first;
            changes[count++] = start + first + second;
            a0 = start + first + second;
            hint = i;
            break;
        }
        case ModeExtension:
            return RowOutcome::Uncompressed;
        case ModeInvalid:
            // Eleven zeros or more: an EOL where the row should go on.
            if ((reader.cache() >> 53) != 0)
                return RowOutcome::Invalid;
            if (count & 1)
                changes[count++] = a0 < 0 ? 0 : a0;
            return RowOutcome::Eol;
        default: {
            reader.consume(entry.length);
            const std::int32_t a1 = b1 + (entry.mode - ModeVertical0);
            if (a1 <= a0 || a1 > width || count + 1 > capacity)
                return RowOutcome::Invalid;
            changes[count++] = a1;
            a0 = a1;
            colour ^= 1;
            hint = i > 0 ? i - 1 : 0;
            break;
        }
        }
    }
    return RowOutcome::Done;
}

inline void setBlack(std::uint8_t* row, std::int32_t from, std::int32_t to)
{
    if (from >= to)
        return;
    std::size_t first = static_cast<std::size_t>(from) >> 3;
    const std::size_t last = static_cast<std::size_t>(to - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (from & 7));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= static_cast<std::uint8_t>(head & tail);
        return;
    }
    row[first++] |= head;
    std::memset(row + first, 0xFF, last - first);
    row[last] |= tail;
}

void paintRow(std::uint8_t* row, std::size_t rowBytes, std::int32_t width, const std::int32_t* changes,
              std::int32_t count)
{
    std::memset(row, 0, rowBytes);
    for (std::int32_t k = 0; k < count; k += 2)
        setBlack(row, changes[k], k + 1 < count ? changes[k + 1] : width);
}

inline void addSentinels(std::int32_t* changes, std::int32_t count, std::int32_t width)
{
    for (int s = 0; s < Sentinels; ++s)
        changes[count + s] = width;
}

// EOLs (with any fill bits before them) at the start of a T.4 row; in two-dimensional files
// each is followed by the bit that says how the next row is coded.
struct EolRun {
    int count = 0;
    bool oneDimensional = true;
};

EolRun skipEols(BitReader& reader, bool tagBits)
{
    EolRun eols;
    for (;;) {
        reader.fill();
        const std::uint64_t cache = reader.cache();
        const int zeros = cache == 0 ? 64 : __builtin_clzll(cache);
        if (zeros >= reader.available()) {
            // Fill bits to the end of what is cached: keep reading unless the data are gone.
            reader.consumeAny(reader.available());
            if (reader.pastEnd())
                return eols;
            continue;
        }
        if (zeros < 11)
            return eols;
        reader.consumeAny(zeros + 1);
        ++eols.count;
        if (tagBits) {
            reader.fill();
            eols.oneDimensional = reader.peek(1) != 0;
            reader.consume(1);
        }
    }
}

// Past damage to where the next EOL (eleven zeros or more) starts, or to the data's end.
void skipToEol(BitReader& reader)
{
    for (;;) {
        reader.fill();
        if ((reader.cache() >> 53) == 0 || reader.pastEnd())
            return;
        reader.consume(1);
    }
}

// Six EOLs in a row end a T.4 page (RTC); fewer are a row's start with some to spare.
constexpr int T4EndEols = 6;

}   // namespace

FaxDecodeResult decodeFax(const FaxDecodeParams& params, const std::uint8_t* data, std::size_t size, std::uint8_t* rows,
                          std::size_t rowsSize)
{
    FaxDecodeResult result;
    const std::size_t rowBytes = (std::size_t{params.width} + 7) / 8;
    if (params.width == 0 || params.height == 0 || params.width > FaxMaxWidth || params.stride < rowBytes ||
        rows == nullptr || (data == nullptr && size != 0) || rowsSize / params.stride < params.height - 1 ||
        rowsSize - std::size_t{params.height - 1} * params.stride < rowBytes) {
        result.status = FaxStatus::BadArgument;
        return result;
    }
    const std::size_t changeSlots = std::size_t{params.width} + ChangeSlack;
    std::unique_ptr<std::int32_t[]> storage(new (std::nothrow) std::int32_t[2 * changeSlots]);
    if (!storage) {
        result.status = FaxStatus::NoMemory;
        return result;
    }
    const Tables& t = tables();
    const auto width = static_cast<std::int32_t>(params.width);
    std::int32_t* reference = storage.get();
    std::int32_t* coding = storage.get() + changeSlots;
    addSentinels(reference, 0, width);   // the row above the first is white

    BitReader reader(data, size);
    std::uint32_t y = 0;
    FaxStatus status = FaxStatus::Ok;
    for (; y < params.height; ++y) {
        bool oneDimensional = params.coding == FaxCoding::ModifiedHuffman;
        if (params.coding == FaxCoding::ModifiedHuffman && y > 0)
            reader.alignToByte();
        if (params.coding == FaxCoding::T4) {
            const EolRun eols = skipEols(reader, params.twoDimensional);
            // Without an EOL there is no tag bit either; such writers code every row alone.
            oneDimensional = !params.twoDimensional || eols.count == 0 || eols.oneDimensional;
            if (eols.count >= T4EndEols || reader.pastEnd()) {
                status = FaxStatus::Truncated;
                break;
            }
        }
        std::int32_t count = 0;
        RowOutcome outcome = oneDimensional ? decodeRow1D(reader, t, width, coding, count)
                                            : decodeRow2D(reader, t, width, reference, coding, count);
        if (outcome == RowOutcome::Done && reader.pastEnd())
            outcome = RowOutcome::Invalid;
        // A T.4 row cut short by the next EOL, or damaged, is kept as far as it came, white
        // after that, and decoding goes on at the next EOL: fax machines drop and flip bits on
        // a noisy line, and the rows after the damage are still whole.
        if ((outcome == RowOutcome::Eol || outcome == RowOutcome::Invalid) && params.coding == FaxCoding::T4 &&
            !reader.pastEnd()) {
            if (count & 1) {
                coding[count] = coding[count - 1];
                ++count;
            }
            if (outcome == RowOutcome::Invalid)
                skipToEol(reader);
            ++result.rowsDamaged;
            outcome = RowOutcome::Done;
        }
        if (outcome != RowOutcome::Done) {
            if (outcome == RowOutcome::Uncompressed)
                status = FaxStatus::Unsupported;
            else if (reader.pastEnd() || outcome == RowOutcome::Eol)
                status = FaxStatus::Truncated;   // out of data, or an end-of-page mark
            else
                status = FaxStatus::Corrupt;
            break;
        }
        paintRow(rows + std::size_t{y} * params.stride, rowBytes, width, coding, count);
        addSentinels(coding, count, width);
        std::swap(reference, coding);
        result.bytesUsed = static_cast<std::size_t>((reader.consumedBits() + 7) / 8);
    }
    for (std::uint32_t rest = y; rest < params.height; ++rest)
        std::memset(rows + std::size_t{rest} * params.stride, 0, rowBytes);
    if (status == FaxStatus::Ok && result.rowsDamaged > 0)
        status = FaxStatus::DamagedRows;
    result.status = status;
    result.rowsDecoded = y;
    return result;
}

namespace {

// The first pixel at or after `from` whose colour is not `colour`, or the width. Whole
// 64-bit words of one colour are passed over at once; padding bits past the width may hold
// anything, so the answer is clamped.
inline std::int32_t findChange(const std::uint8_t* row, std::size_t rowBytes, std::int32_t width, std::int32_t from,
                               int colour)
{
    const std::uint8_t flip8 = colour ? 0xFF : 0x00;
    const std::uint64_t flip64 = colour ? ~std::uint64_t{0} : 0;
    std::size_t index = static_cast<std::size_t>(from) >> 3;
    if (index >= rowBytes)
        return width;
    unsigned byte = static_cast<std::uint8_t>(row[index] ^ flip8) & (0xFFu >> (from & 7));
    if (byte != 0) {
        const auto found = static_cast<std::int32_t>(index * 8) + __builtin_clz(byte) - 24;
        return std::min(found, width);
    }
    ++index;
    while (index + 8 <= rowBytes) {
        const std::uint64_t word = loadBigEndian64(row + index) ^ flip64;
        if (word != 0) {
            const auto found = static_cast<std::int32_t>(index * 8) + __builtin_clzll(word);
            return std::min(found, width);
        }
        index += 8;
    }
    for (; index < rowBytes; ++index) {
        byte = static_cast<std::uint8_t>(row[index] ^ flip8);
        if (byte != 0) {
            const auto found = static_cast<std::int32_t>(index * 8) + __builtin_clz(byte) - 24;
            return std::min(found, width);
        }
    }
    return width;
}

std::int32_t rowChanges(const std::uint8_t* row, std::size_t rowBytes, std::int32_t width, std::int32_t* changes)
{
    std::int32_t count = 0;
    std::int32_t position = 0;
    int colour = 0;
    while (position < width) {
        position = findChange(row, rowBytes, width, position, colour);
        changes[count++] = position;
        colour ^= 1;
    }
    return count;
}

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out), startBits_(out.size() * 8) {}
    inline void put(Code code)
    {
        accumulator_ = (accumulator_ << code.length) | code.bits;
        pending_ += code.length;
        while (pending_ >= 8) {
            pending_ -= 8;
            out_.push_back(static_cast<std::uint8_t>(accumulator_ >> pending_));
        }
    }
    void putZeros(int count)
    {
        while (count > 0) {
            const int now = std::min(count, 16);
            put(Code{0, static_cast<std::uint8_t>(now)});
            count -= now;
        }
    }
    std::uint64_t written() const { return out_.size() * 8 + static_cast<std::uint64_t>(pending_) - startBits_; }
    void flush()
    {
        if (pending_ > 0)
            put(Code{0, static_cast<std::uint8_t>(8 - pending_)});
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t startBits_;
    std::uint64_t accumulator_ = 0;
    int pending_ = 0;
};

inline void putRun(BitWriter& writer, const Tables& t, int colour, std::int32_t run)
{
    const Code* makeUp = colour ? t.blackMakeUp : t.whiteMakeUp;
    while (run >= MaxMakeUp) {
        writer.put(makeUp[MaxMakeUp / 64 - 1]);
        run -= MaxMakeUp;
    }
    if (run >= 64) {
        writer.put(makeUp[run / 64 - 1]);
        run %= 64;
    }
    writer.put((colour ? t.blackTerm : t.whiteTerm)[run]);
}

void encodeRow1D(BitWriter& writer, const Tables& t, const std::int32_t* changes, std::int32_t count)
{
    std::int32_t position = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        putRun(writer, t, k & 1, changes[k] - position);
        position = changes[k];
    }
}

void encodeRow2D(BitWriter& writer, const Tables& t, std::int32_t width, const std::int32_t* reference,
                 const std::int32_t* coding)
{
    std::int32_t a0 = -1;
    int colour = 0;
    std::int32_t next = 0;   // the index in `coding` of a1
    std::int32_t hint = 0;
    while (a0 < width) {
        const std::int32_t i = findB1(reference, hint, colour, a0);
        const std::int32_t b1 = reference[i];
        const std::int32_t b2 = reference[i + 1];
        const std::int32_t a1 = coding[next];
        if (b2 < a1) {
            writer.put(t.mode[ModePass]);
            a0 = b2;
            hint = i + 2;
        } else if (a1 - b1 <= 3 && b1 - a1 <= 3) {
            writer.put(t.mode[ModeVertical0 + (a1 - b1)]);
            a0 = a1;
            colour ^= 1;
            ++next;
            hint = i > 0 ? i - 1 : 0;
        } else {
            const std::int32_t a2 = coding[next + 1];
            const std::int32_t start = a0 < 0 ? 0 : a0;
            writer.put(t.mode[ModeHorizontal]);
            putRun(writer, t, colour, a1 - start);
            putRun(writer, t, colour ^ 1, a2 - a1);
            a0 = a2;
            next += 2;
            hint = i;
        }
    }
}

}   // namespace

FaxStatus encodeFax(const FaxEncodeParams& params, const std::uint8_t* rows, std::size_t rowsSize,
                    std::vector<std::uint8_t>& out)
{
    const std::size_t rowBytes = (std::size_t{params.width} + 7) / 8;
    if (params.width == 0 || params.height == 0 || params.width > FaxMaxWidth || params.stride < rowBytes ||
        rows == nullptr || rowsSize / params.stride < params.height - 1 ||
        rowsSize - std::size_t{params.height - 1} * params.stride < rowBytes)
        return FaxStatus::BadArgument;
    const std::size_t changeSlots = std::size_t{params.width} + ChangeSlack;
    std::unique_ptr<std::int32_t[]> storage(new (std::nothrow) std::int32_t[2 * changeSlots]);
    if (!storage)
        return FaxStatus::NoMemory;
    const Tables& t = tables();
    const auto width = static_cast<std::int32_t>(params.width);
    std::int32_t* reference = storage.get();
    std::int32_t* coding = storage.get() + changeSlots;
    addSentinels(reference, 0, width);
    try {
        BitWriter writer(out);
        for (std::uint32_t y = 0; y < params.height; ++y) {
            const std::uint8_t* row = rows + std::size_t{y} * params.stride;
            const std::int32_t count = rowChanges(row, rowBytes, width, coding);
            addSentinels(coding, count, width);
            switch (params.coding) {
            case FaxCoding::ModifiedHuffman:
                encodeRow1D(writer, t, coding, count);
                writer.flush();
                break;
            case FaxCoding::T4: {
                const bool oneDimensional = !params.twoDimensional || (params.k == 0 ? y == 0 : y % params.k == 0);
                if (params.alignEol)
                    writer.putZeros(static_cast<int>((8 - (writer.written() + 12) % 8) % 8));
                writer.put(t.eol);
                if (params.twoDimensional)
                    writer.put(Code{static_cast<std::uint16_t>(oneDimensional ? 1 : 0), 1});
                if (oneDimensional)
                    encodeRow1D(writer, t, coding, count);
                else
                    encodeRow2D(writer, t, width, reference, coding);
                break;
            }
            case FaxCoding::T6:
                encodeRow2D(writer, t, width, reference, coding);
                break;
            }
            std::swap(reference, coding);
        }
        if (params.coding == FaxCoding::T6 && params.endMark) {
            writer.put(t.eol);
            writer.put(t.eol);
        }
        writer.flush();
    } catch (const std::bad_alloc&) {
        return FaxStatus::NoMemory;
    }
    return FaxStatus::Ok;
}

}   // namespace jbgtiff
