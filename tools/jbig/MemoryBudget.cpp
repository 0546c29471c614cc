// The memory budget and the foreseen needs of decodes and encodes. The module's part follows
// the buffers its decoder and encoder set up; the small fixed parts (coders, contexts, chunks)
// are folded into one allowance.
#include "MemoryBudget.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include <jbgfilter/JbgStreamFacts.h>
#include <jbghost/PackedLines.h>

namespace jbigtool {

namespace {

std::atomic<std::uint64_t> budget{DefaultMemoryBudget};

// The coders' contexts (4096 bytes a layer and plane), line buffers and the load chunk.
constexpr std::uint64_t ContextBytes = 4096;
constexpr std::uint64_t FixedAllowance = std::uint64_t(1) << 20;
// The encoder's stripe window: at most this many lines of a plane, whatever the stripe height.
constexpr std::uint64_t EncoderWindowLines = 260;

// Sums and products saturate: a claim of 2^32 lines of 2^29 bytes is simply too much.
std::uint64_t add(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
    return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b;
}

std::uint64_t planeBytes(std::uint64_t width, std::uint64_t height)
{
    return times(jbghost::packedLineBytes(width), height);
}

// Nesting of the plane and stripe loops for each order (SEQ, ILEAVE, SMID): the plane loop
// outside the stripe loop sends plane after plane, each whole before the next.
bool planeAfterPlane(std::uint8_t order)
{
    switch (order & 7) {
    case 0:   // plane, layer, stripe
    case 2:   // layer, plane, stripe
    case 5:   // plane, stripe, layer
        return true;
    default:
        return false;
    }
}

}   // namespace

bool layersOneAfterAnother(const StreamFacts& facts)
{
    return jbgLayersOneAfterAnother(facts.order, facts.P) != 0;
}

bool keepsCodedStripes(const StreamFacts& facts)
{
    return facts.D > 0 && (facts.order & 8) != 0;
}

bool parseMemorySize(const std::string& text, std::uint64_t& bytes)
{
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0)
        ++digits;
    if (digits == 0 || digits > 15 || text.size() > digits + 1)
        return false;
    std::uint64_t value = std::stoull(text.substr(0, digits));
    if (text.size() == digits + 1) {
        const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(text[digits])));
        const unsigned shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
        if (shift == 0 || value > (UINT64_MAX >> shift))
            return false;
        value <<= shift;
    }
    bytes = value;
    return true;
}

void setMemoryBudget(std::uint64_t bytes)
{
    budget.store(bytes);
}

std::uint64_t memoryBudget()
{
    return budget.load();
}

Outcome checkMemoryNeed(const std::string& input, std::uint64_t need)
{
    const std::uint64_t limit = budget.load();
    if (limit == 0)
        return Done;
    if (need <= limit) {
        holdFromPool(need);
        return Done;
    }
    return fail(input, "needs " + sizeText(need) + ", over the " + sizeText(limit) + " memory limit (--max-memory)");
}

namespace {

// The pool that every file's share comes from, and the turn in which files start.
struct Pool {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t held = 0;   // the shares of every file now converting
    std::uint64_t nextTurn = 0;
    std::uint64_t turnServed = 0;
};

Pool& pool()
{
    static Pool shared;
    return shared;
}

// This thread's share while it converts a file; false outside of one.
thread_local bool hasShare = false;
thread_local std::uint64_t share = 0;

}   // namespace

PoolShare::PoolShare(std::uint64_t bytes)
{
    Pool& p = pool();
    std::unique_lock<std::mutex> guard(p.lock);
    const std::uint64_t turn = p.nextTurn++;
    // A share above the budget is never asked for: the check refuses such a file first.
    p.changed.wait(guard, [&] {
        const std::uint64_t limit = budget.load();
        return turn == p.turnServed && (limit == 0 || p.held == 0 || p.held + bytes <= limit);
    });
    ++p.turnServed;
    p.held += bytes;
    share = bytes;
    hasShare = true;
    p.changed.notify_all();
}

PoolShare::~PoolShare()
{
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.held -= share;
        share = 0;
        hasShare = false;
    }
    p.changed.notify_all();
}

void holdFromPool(std::uint64_t bytes)
{
    const std::uint64_t limit = budget.load();
    if (!hasShare || limit == 0 || bytes <= share)
        return;
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.held - share + bytes > limit)
        throw StartAgain{std::min(bytes, limit)};
    p.held += bytes - share;
    share = bytes;
}

std::uint64_t rawNetpbmBytes(const Image& description)
{
    if (description.kind == ImageKind::Bilevel)
        return planeBytes(description.width, description.height);
    // A palette picture leaves as the RGB colours of its entries.
    const std::uint64_t channels = description.kind == ImageKind::Indexed ? 3 : std::uint64_t(description.channels());
    const std::uint64_t sampleBytes = description.maxval > 255 ? 2 : 1;
    return times(times(std::uint64_t(description.width) * description.height, channels), sampleBytes);
}

Outcome checkOutputNeed(const std::string& input, const std::string& size, std::uint64_t need, std::uint64_t limit)
{
    if (limit == 0 || need <= limit)
        return Done;
    return fail(input, size + " needs " + sizeText(need) + " of output, over the " + sizeText(limit) +
                           " output limit (--max-output)");
}

std::uint64_t decodeNeed(const DecodeNeed& need)
{
    const StreamFacts& facts = need.facts;
    const std::uint64_t planes = std::max<std::uint64_t>(facts.P, 1);
    const std::uint64_t lineBytes = jbghost::packedLineBytes(facts.XD);
    std::uint64_t perPlane = 0;
    if (facts.D == 0) {
        const bool whole = planes > 1 && planeAfterPlane(facts.order);
        const std::uint64_t rows = whole ? need.height : std::min<std::uint64_t>(facts.L0, need.height);
        perPlane = times(rows + 2, lineBytes);
    } else if (layersOneAfterAnother(facts)) {
        // The layer delivered and the one below it, in turn the layer being decoded and its
        // reference; every layer under them fits, and those above are never decoded.
        const unsigned target = std::min<unsigned>(need.targetLayer, facts.D);
        perPlane = planeBytes(jbgCeilShift(facts.XD, facts.D - target), jbgCeilShift(need.height, facts.D - target));
        if (target > 0)
            perPlane = add(perPlane, planeBytes(jbgCeilShift(facts.XD, facts.D - target + 1),
                                                jbgCeilShift(need.height, facts.D - target + 1)));
    } else {
        // Stripes of every layer arrive in turn, so each layer up to the one delivered has a buffer
        // of its own; the layers above it are never decoded.
        const unsigned target = std::min<unsigned>(need.targetLayer, facts.D);
        for (unsigned d = 0; d <= target; ++d)
            perPlane =
                add(perPlane, planeBytes(jbgCeilShift(facts.XD, facts.D - d), jbgCeilShift(need.height, facts.D - d)));
    }
    std::uint64_t total = times(perPlane, planes);
    total = add(total, times(times(planes, std::uint64_t(facts.D) + 1), ContextBytes));
    // The lines of delivery (the module's merged line, the request's line, the tool's row), each
    // as wide as the layer delivered.
    const std::uint64_t deliveredLineBytes =
        facts.D == 0
            ? lineBytes
            : jbghost::packedLineBytes(jbgCeilShift(facts.XD, facts.D - std::min<unsigned>(need.targetLayer, facts.D)));
    total = add(total, times(3 * planes, deliveredLineBytes));
    total = add(total, FixedAllowance);
    if (keepsCodedStripes(facts))
        total = add(total, times(facts.fileBytes, KeptStripesPerFileByte));
    if (need.keepsStream)
        total = add(total, facts.fileBytes);
    const std::uint64_t picture = times(planeBytes(need.targetWidth, need.targetHeight), planes);
    if (need.inMemory)
        total = add(total, picture);   // the module's bitmap
    if (!need.rowsToFile)
        total = add(add(total, picture), need.passLines);
    return add(total, need.pictureFile);
}

std::uint64_t wholeReadNeed(const Image& description, std::uint64_t fileBytes, std::uint64_t readerBytes, int planes)
{
    const std::uint64_t samples =
        times(times(std::uint64_t(description.width) * description.height, std::uint64_t(description.channels())), 2);
    const std::uint64_t reading = add(add(fileBytes, readerBytes), samples);
    const std::uint64_t planing = add(
        samples, times(jbghost::packedLineBytes(std::uint64_t(description.width) * std::uint64_t(std::max(planes, 1))),
                       description.height));
    return std::max(reading, planing);
}

std::uint64_t encodeNeed(const EncodeNeed& need)
{
    const std::uint64_t planes = std::max<std::uint32_t>(need.planes, 1);
    const std::uint64_t lineBytes = jbghost::packedLineBytes(need.width);
    const std::uint64_t picture = times(planeBytes(need.width, need.height), planes);
    // The layers below the full one, each a quarter of the one above.
    std::uint64_t layers = 0;
    std::uint32_t width = need.width, height = need.height;
    for (std::uint32_t d = 0; d < need.layers; ++d) {
        width = jbgCeilShift(width, 1);
        height = jbgCeilShift(height, 1);
        layers = add(layers, times(planeBytes(width, height), planes));
    }
    std::uint64_t total = add(layers, times(times(EncoderWindowLines, lineBytes), 2 * planes));
    total = add(total, times(times(planes, std::uint64_t(need.layers) + 1), ContextBytes));
    total = add(total, FixedAllowance);
    total = add(total, need.held);
    if (need.moduleCopiesPicture)
        total = add(total, picture);
    // The entry point's copy of the bitmap, and the room it makes for the stream coming back,
    // about the planes' size again.
    if (need.inMemory)
        total = add(total, times(picture, 2));
    return total;
}

}   // namespace jbigtool
