// Loading the filter module, status names, and the tool's own reading of the header and the
// palette segment for the descriptive fields.
#include "FilterHost.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace jbigtool {

// Returns string literals, so the pointer stays valid for the life of the process and must not be
// freed. A value outside the list still gives a printable text, never null.
const char* statusName(int status)
{
    switch (status) {
    case JbgOk:
        return "JbgOk";
    case JbgFailure:
        return "JbgFailure";
    case JbgNeedMoreData:
        return "JbgNeedMoreData";
    case JbgAborted:
        return "JbgAborted";
    case JbgErrNoMemory:
        return "JbgErrNoMemory";
    case JbgErrWrite:
        return "JbgErrWrite";
    case JbgErrRead:
        return "JbgErrRead";
    case JbgErrNoFileName:
        return "JbgErrNoFileName";
    case JbgErrNotJbig:
        return "JbgErrNotJbig";
    case JbgErrOpen:
        return "JbgErrOpen";
    case JbgErrBadParameter:
        return "JbgErrBadParameter";
    case JbgErrCreate:
        return "JbgErrCreate";
    case JbgErrUnsupported:
        return "JbgErrUnsupported";
    case JbgErrCorrupt:
        return "JbgErrCorrupt";
    default:
        return "unknown status";
    }
}

// Wording for people, where statusName gives the bare identifier. JbgOk has no case of its own and
// would come out as "failed with status" and its number, so call this for failures only.
std::string statusText(int status)
{
    switch (status) {
    case JbgFailure:
        return "no usable image height";
    case JbgNeedMoreData:
        return "truncated: the stream ends before its last line";
    case JbgAborted:
        return "aborted: the stream holds an ABORT marker";
    case JbgErrNoMemory:
        return "out of memory";
    case JbgErrWrite:
        return "write failed";
    case JbgErrRead:
        return "read failed or file too short";
    case JbgErrNoFileName:
        return "no file name";
    case JbgErrNotJbig:
        return "not a JBIG file";
    case JbgErrOpen:
        return "cannot open file";
    case JbgErrBadParameter:
        return "bad parameter or image too small for the chosen layers";
    case JbgErrCreate:
        return "cannot create output file";
    case JbgErrUnsupported:
        return "unsupported stream";
    case JbgErrCorrupt:
        return "corrupt stream";
    default:
        return "failed with status " + std::to_string(status);
    }
}

namespace {

std::string executableDirectory()
{
    std::vector<char> buffer(4096);
    // readlink writes no terminating zero; the string is therefore built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return {};
    std::string path(buffer.data(), std::size_t(length));
    const std::size_t slash = path.find_last_of('/');
    // For a program directly in the root folder, "/tool", this gives an empty string, and the "/"
    // that loadFilterModule puts before the module name still makes a correct path.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool tryLoad(const std::string& path, FilterModule& module, std::string& error)
{
    // Zeroed first, so that an empty reason can be told from a filled one when the loader fails
    // without writing a text.
    char reason[512] = {0};
    if (kernelLoadFilter(path.c_str(), &module, reason, sizeof reason) == 1)
        return true;
    error = path + ": " + (reason[0] != 0 ? reason : "cannot load");
    return false;
}

// Reads four bytes, which the caller must have checked are there. Each byte is widened before its
// shift, because a promoted int would run into its sign bit for a first byte of 0x80 or more. 00
// 00 06 C0 gives 1728.
std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}   // namespace

// An explicit path wins over the environment variable, and that over the folders near the
// executable. The first two are final: if the named module fails to load, nothing else is tried,
// so the user never gets a different module from the one asked for.
bool loadFilterModule(const std::string& explicitPath, FilterModule& module, std::string& error)
{
    if (!explicitPath.empty())
        return tryLoad(explicitPath, module, error);
    const char* fromEnvironment = std::getenv("JBIG_FILTER_MODULE");
    // A variable that is set but empty counts as unset.
    if (fromEnvironment != nullptr && fromEnvironment[0] != 0)
        return tryLoad(fromEnvironment, module, error);
    const std::string here = executableDirectory();
    const std::string candidates[] = {
        here + "/" JBIG_MODULE_FILE_NAME,
        here + "/" JBIG_MODULE_FROM_BINDIR "/" JBIG_MODULE_FILE_NAME,
    };
    std::string reasons;
    for (const std::string& candidate : candidates) {
        // Candidates that do not exist are passed over silently, so the final error names only
        // modules that were found and would not load.
        if (::access(candidate.c_str(), F_OK) != 0)
            continue;
        std::string reason;
        if (tryLoad(candidate, module, reason))
            return true;
        if (!reasons.empty())
            reasons += "; ";
        reasons += reason;
    }
    error = reasons.empty() ? "filter module " JBIG_MODULE_FILE_NAME " not found beside " + here +
                                  " (use --module or JBIG_FILTER_MODULE)"
                            : reasons;
    return false;
}

// False for fewer than 20 bytes, the length of the header; fileBytes is filled in even then, and
// the other fields keep their defaults.
bool readStreamFacts(const std::vector<std::uint8_t>& bytes, StreamFacts& facts)
{
    facts = StreamFacts{};
    facts.fileBytes = bytes.size();
    if (bytes.size() < 20)
        return false;
    const std::uint8_t* h = bytes.data();
    facts.DL = h[0];
    facts.D = h[1];
    facts.P = h[2];
    facts.XD = bigEndian32(h + 4);
    facts.YD = bigEndian32(h + 8);
    facts.L0 = bigEndian32(h + 12);
    facts.MX = h[16];
    facts.MY = h[17];
    facts.order = h[18];
    facts.options = h[19];
    // The palette segment counts only directly behind the header, recognised by its tag alone.
    if (bytes.size() >= 30 && std::memcmp(h + 27, "JBG", 3) == 0) {
        facts.hasPaletteSegment = true;
        facts.paletteOrderCode = h[26];
        const std::uint32_t length = bigEndian32(h + 22);
        // The length also covers the order code and the three tag bytes, so 1028 means 256
        // entries. A length below 4 would wrap round in the unsigned subtraction and is taken as
        // no entries.
        facts.paletteEntryCount = length >= 4 ? (length - 4) / 4 : 0;
        // The count above stays as declared, while the stored palette is cut to the whole entries
        // present and to 256. A 50-byte file that declares 256 entries keeps 5 of them, 20 bytes.
        const std::size_t available = (bytes.size() - 30) / 4;
        std::size_t keep = facts.paletteEntryCount;
        if (keep > available)
            keep = available;
        if (keep > 256)
            keep = 256;
        facts.palette.assign(h + 30, h + 30 + keep * 4);
    }
    return true;
}

// Divides by 2 to the power of shift, rounding up: 5 shifted by 1 gives 3. The remainder is tested
// apart instead of being added before the shift, which could overflow for values near the 32-bit
// limit.
std::uint32_t ceilShift(std::uint32_t value, unsigned shift)
{
    // Shifting a 32-bit value by 32 or more is undefined, so the rounded-up result is given
    // directly: 1 for anything but zero.
    if (shift >= 32)
        return value != 0 ? 1u : 0u;
    const std::uint32_t low = (std::uint32_t(1) << shift) - 1;
    return (value >> shift) + ((value & low) != 0 ? 1u : 0u);
}

// How often size can be halved towards wanted: the base-2 logarithm, rounded down, of their
// rounded-up ratio. 1000 to 300 is 3.33, rounded up to 4, and gives 2. Returns -1 when the ratio
// rounds to zero, as for a size of 0.
int halvingCount(double size, double wanted)
{
    if (wanted < 1)
        wanted = 1;
    const double quotient = size / wanted;
    const double truncated = static_cast<double>(static_cast<std::int32_t>(quotient));
    const float single = static_cast<float>(quotient);
    const float delta = static_cast<float>(single - truncated);
    // A ratio at most 0.05 above a whole number drops to it before the rounding up. 1020 to 500 is
    // 2.04, taken as 2, which gives 1; without this it would count as 3.
    const double chosen = std::fabs(delta) <= 0.05 ? std::fmin(single, truncated) : std::fmax(single, truncated);
    const double ceiling = std::ceil(chosen);
    if (ceiling < 1)
        return -1;
    int exponent = 0;
    // frexp returns a fraction from 0.5 up to but not including 1, so its exponent is one more
    // than the rounded-down logarithm: 4 is 0.5 times 2 to the 3rd, hence 2.
    std::frexp(ceiling, &exponent);
    return exponent - 1;
}

// Names come in table order, highest bit first, with single spaces between: 0x06 gives "SEQ
// ILEAVE". Bits outside the table are ignored, so 0x10 alone gives "none".
std::string orderNames(std::uint8_t order)
{
    std::string names;
    const struct {
        std::uint8_t bit;
        const char* name;
    } bits[] = {{0x08, "HITOLO"}, {0x04, "SEQ"}, {0x02, "ILEAVE"}, {0x01, "SMID"}};
    for (const auto& b : bits)
        if (order & b.bit) {
            if (!names.empty())
                names += ' ';
            names += b.name;
        }
    return names.empty() ? "none" : names;
}

// Built as in orderNames; the order of the table, not the bit values, decides the order of the
// names.
std::string optionNames(std::uint8_t options)
{
    std::string names;
    const struct {
        std::uint8_t bit;
        const char* name;
    } bits[] = {{OptionLRLTWO, "LRLTWO"}, {OptionVLENGTH, "VLENGTH"}, {OptionTPDON, "TPDON"},  {OptionTPBON, "TPBON"},
                {OptionDPON, "DPON"},     {OptionDPPRIV, "DPPRIV"},   {OptionDPLAST, "DPLAST"}};
    for (const auto& b : bits)
        if (options & b.bit) {
            if (!names.empty())
                names += ' ';
            names += b.name;
        }
    return names.empty() ? "none" : names;
}

}   // namespace jbigtool
