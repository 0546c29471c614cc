// Pass 1 of the stripe encoders: how often each candidate AT pixel agrees with the pixel it
// would predict, counted 64 columns at a time, and the decision whether the AT pixel moves.
#include <bit>
#include <cstring>

#include "EncoderLineCoding.h"
#include "JbgHints.h"

namespace {

using coding::pixelAt;

// Eight bytes as one word, the first byte in the top bits, in one load where the compiler can.
inline std::uint64_t loadWord(const std::uint8_t* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
        word = __builtin_bswap64(word);
#else
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i)
            swapped = (swapped << 8) | ((word >> (8 * i)) & 0xFFu);
        word = swapped;
#endif
    }
    return word;
}

// Pixels start .. start+63 of a line of `width` pixels, pixel start in bit 63; pixels at or past
// the width read white, whatever the padding holds. Null reads white.
inline std::uint64_t pixelWord(const std::uint8_t* line, std::uint32_t start, std::uint32_t width)
{
    if (line == nullptr || start >= width)
        return 0;
    const std::size_t lineBytes = packedLineBytes(width);
    const std::size_t first = start >> 3;
    const unsigned offset = start & 7;
    std::uint64_t word;
    if (first + 8 < lineBytes) {
        word = loadWord(line + first);
        if (offset != 0)
            word = (word << offset) | (line[first + 8] >> (8 - offset));
    } else if (lineBytes >= 8) {
        // The word runs past the line: the line's last eight bytes, moved up to the start.
        const std::size_t last = lineBytes - 8;
        word = loadWord(line + last) << (8 * (first - last) + offset);
    } else {
        word = 0;
        for (std::size_t i = 0; i < 8; ++i)
            word = (word << 8) | (first + i < lineBytes ? line[first + i] : 0u);
        word <<= offset;
    }
    const std::uint32_t left = width - start;
    return left >= 64 ? word : word & ~(~std::uint64_t{0} >> left);
}

// The largest offset every encode has unless asked otherwise, which gets a loop of its own.
constexpr unsigned UsualLargestOffset = 8;

// The pixels of a line of at most 64, pixel 0 in bit 63 and white past the width; null reads white.
inline std::uint64_t lineWord(const std::uint8_t* line, std::uint32_t width)
{
    if (line == nullptr)
        return 0;
    const std::size_t lineBytes = packedLineBytes(width);
    std::uint64_t word = 0;
    if (lineBytes == 8) {
        word = loadWord(line);
    } else {
        for (std::size_t i = 0; i < lineBytes; ++i)
            word = (word << 8) | line[i];
        word <<= 8 * (8 - lineBytes);
    }
    return width >= 64 ? word : word & ~(~std::uint64_t{0} >> width);
}

// Adds the agreements of the columns largestOffset <= x < end, 64 at a time: each candidate's
// agreements are the zero bits of the line XOR the line moved by the candidate's offset. The
// moved line is this word and the one before it joined, so that a line is read once per word;
// only offsets of a word or more read it again. A FixedOffset other than 0 is the largest offset
// made a constant, so that the candidates' loop unrolls.
template <unsigned (*Popcount)(std::uint64_t), unsigned FixedOffset>
JBG_ALWAYS_INLINE inline void countAgreementsWith(AtStatistics* statistics, const std::uint8_t* line,
                                                  const std::uint8_t* above, std::uint32_t width,
                                                  unsigned largestOffset, std::uint32_t end)
{
    if (FixedOffset != 0)
        largestOffset = FixedOffset;
    std::uint32_t* c = statistics->agreements;
    const unsigned nearest = largestOffset < 63 ? largestOffset : 63;
    std::uint32_t x = largestOffset;
    if (width <= 64) {
        // A line of one word, read once: every candidate and the line above are that word moved.
        // Here x < end <= width, so every move stays below the word's size.
        const std::uint64_t whole = lineWord(line, width);
        const std::uint64_t pixels = whole << x;
        const std::uint64_t before = x != 0 ? whole >> (64 - x) : 0;
        const std::uint64_t abovePixels = x + 2 < 64 ? lineWord(above, width) << (x + 2) : 0;
        const std::uint64_t counted = end - x >= 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (end - x));
        c[0] += Popcount(~(pixels ^ abovePixels) & counted);
        for (unsigned k = 3; k <= largestOffset; ++k)
            c[k] += Popcount(~(pixels ^ ((pixels >> k) | (before << (64 - k)))) & counted);
        statistics->counted += end - largestOffset;
        return;
    }
    // Pixels x-64 .. x-1, those left of the line as white; only the last `largestOffset` are read.
    std::uint64_t before = x >= 64  ? pixelWord(line, x - 64, width)
                           : x != 0 ? pixelWord(line, 0, width) >> (64 - x)
                                    : 0;
    for (; x < end; x += 64) {
        const std::uint32_t columns = end - x < 64 ? end - x : 64;
        const std::uint64_t counted = columns == 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> columns);
        const std::uint64_t pixels = pixelWord(line, x, width);
        c[0] += Popcount(~(pixels ^ pixelWord(above, x + 2, width)) & counted);
        for (unsigned k = 3; k <= nearest; ++k)
            c[k] += Popcount(~(pixels ^ ((pixels >> k) | (before << (64 - k)))) & counted);
        for (unsigned k = 64; FixedOffset == 0 && k <= largestOffset; ++k)
            c[k] += Popcount(~(pixels ^ pixelWord(line, x - k, width)) & counted);
        before = pixels;
    }
    statistics->counted += end - largestOffset;
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && !defined(__POPCNT__)
// Built for a machine without the instruction, the count would be a library call per word; the
// loop is built twice, with the instruction and with a count in registers, and the machine picks.
unsigned registerPopulationCount(std::uint64_t word)
{
    return portablePopulationCount(word);
}

__attribute__((target("popcnt"))) unsigned hardwarePopulationCount(std::uint64_t word)
{
    return static_cast<unsigned>(__builtin_popcountll(word));
}

__attribute__((target("popcnt"))) void countAgreementsByHardware(AtStatistics* statistics, const std::uint8_t* line,
                                                                 const std::uint8_t* above, std::uint32_t width,
                                                                 unsigned largestOffset, std::uint32_t end)
{
    if (largestOffset == UsualLargestOffset)
        countAgreementsWith<hardwarePopulationCount, UsualLargestOffset>(statistics, line, above, width, largestOffset,
                                                                         end);
    else
        countAgreementsWith<hardwarePopulationCount, 0>(statistics, line, above, width, largestOffset, end);
}

void countAgreementsByRegisters(AtStatistics* statistics, const std::uint8_t* line, const std::uint8_t* above,
                                std::uint32_t width, unsigned largestOffset, std::uint32_t end)
{
    countAgreementsWith<registerPopulationCount, 0>(statistics, line, above, width, largestOffset, end);
}

using CountWords = void (*)(AtStatistics* statistics, const std::uint8_t* line, const std::uint8_t* above,
                            std::uint32_t width, unsigned largestOffset, std::uint32_t end);

CountWords chooseCountWords()
{
    // The machine's features may not be read yet while constructors run, as this one does.
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") ? countAgreementsByHardware : countAgreementsByRegisters;
}

// Chosen once, as the module loads, so that a line's count asks nothing of the machine.
const CountWords countAgreementsByWords = chooseCountWords();
#else
unsigned populationCount(std::uint64_t word)
{
    return static_cast<unsigned>(std::popcount(word));
}

void countAgreementsByWords(AtStatistics* statistics, const std::uint8_t* line, const std::uint8_t* above,
                            std::uint32_t width, unsigned largestOffset, std::uint32_t end)
{
    if (largestOffset == UsualLargestOffset)
        countAgreementsWith<populationCount, UsualLargestOffset>(statistics, line, above, width, largestOffset, end);
    else
        countAgreementsWith<populationCount, 0>(statistics, line, above, width, largestOffset, end);
}
#endif

}   // namespace

int decideAtMove(const AtStatistics* statistics, unsigned largestOffset, unsigned currentOffset,
                 unsigned smallestOffset)
{
    const std::uint32_t* c = statistics->agreements;
    const std::uint32_t j = statistics->counted;
    std::uint32_t cmax = 0;
    std::uint32_t cmin = 0xFFFFFFFFu;
    unsigned best = 0;
    for (unsigned k = smallestOffset; k <= largestOffset; ++k) {
        if (c[k] > cmax)
            cmax = c[k];
        if (c[k] < cmin)
            cmin = c[k];
        if (c[k] > c[best])   // the default pixel is the first to beat; ties keep the earlier offset
            best = k;
    }
    const std::uint32_t cmin2 = c[0] < cmin ? c[0] : cmin;
    const std::uint32_t cmax2 = c[0] > cmax ? c[0] : cmax;
    const std::uint32_t current = c[currentOffset & 0xFFu];
    // Every difference wraps modulo 2^32 on purpose: streams written elsewhere by the same rule
    // depend on these exact comparisons.
    const std::uint32_t misses = j - cmax;
    const std::uint32_t gainOverCurrent = cmax - current;
    const std::uint32_t gainOverInverse = cmax - (j - current);
    const bool moves = misses < (j >> 3) && gainOverCurrent > misses && gainOverCurrent > (j >> 4) &&
                       gainOverInverse > misses && gainOverInverse > (j >> 4) && cmax - cmin > (j >> 2) &&
                       (currentOffset != 0 || cmax2 - cmin2 > (j >> 3));
    return moves ? static_cast<int>(best) : NoAtMove;
}

void writeAtMove(OutputSink* sink, std::uint32_t stripeLine, unsigned offset)
{
    // A failed drain stays recorded in the sink and is reported by the flush that ends the stripe.
    putCodedByte(sink, MarkerESC);
    putCodedByte(sink, MarkerATMOVE);
    putCodedByte(sink, static_cast<std::uint8_t>(stripeLine >> 24));
    putCodedByte(sink, static_cast<std::uint8_t>(stripeLine >> 16));
    putCodedByte(sink, static_cast<std::uint8_t>(stripeLine >> 8));
    putCodedByte(sink, static_cast<std::uint8_t>(stripeLine));
    putCodedByte(sink, static_cast<std::uint8_t>(offset));
    putCodedByte(sink, 0);
}

AtMove planAtMove(const StripeLines& lines, CountAgreements count, std::uint32_t width, unsigned largestOffset,
                  unsigned currentOffset, OutputSink* sink, unsigned smallestOffset)
{
    AtMove move{NoAtMove, 0};
    // A largest offset below the smallest leaves no candidate: the pixel stays where it is.
    if (largestOffset < smallestOffset)
        return move;
    AtStatistics statistics;
    std::memset(&statistics, 0, sizeof statistics);
    for (std::uint32_t n = 0; n < lines.count; ++n) {
        if (statistics.counted > AtDecisionMinimum) {
            move.offset = decideAtMove(&statistics, largestOffset, currentOffset, smallestOffset);
            JBG_ASSERT(move.offset == NoAtMove || (move.offset >= 0 && move.offset <= static_cast<int>(largestOffset)));
            if (move.offset != NoAtMove) {
                move.line = n;
                writeAtMove(sink, n, static_cast<unsigned>(move.offset));
            }
            break;
        }
        count(&statistics, lines.at(n), lines.above(n, 1), width, largestOffset);
    }
    return move;
}

void countLowestAgreements(AtStatistics* statistics, const std::uint8_t* line, const std::uint8_t* above,
                           std::uint32_t width, unsigned largestOffset)
{
    const std::uint32_t end = width > 2 ? width - 2 : 0;
    if (end <= largestOffset)
        return;
    countAgreementsByWords(statistics, line, above, width, largestOffset, end);
    // At x = k the candidate (0, y) is compared as white, not as the pixel it is; streams made
    // by the same rule carry this, so it stays. Only the largest offset meets it, at the first
    // counted column.
    if (largestOffset >= 3) {
        const unsigned pk = pixelAt(line, largestOffset);
        std::uint32_t& c = statistics->agreements[largestOffset];
        c = c + (pk == 0 ? 1u : 0u) - (pk == pixelAt(line, 0) ? 1u : 0u);
    }
}

void countDifferentialAgreements(AtStatistics* statistics, const std::uint8_t* line, const std::uint8_t* above,
                                 std::uint32_t width, unsigned largestOffset)
{
    if (width <= largestOffset)
        return;
    countAgreementsByWords(statistics, line, above, width, largestOffset, width);
}
