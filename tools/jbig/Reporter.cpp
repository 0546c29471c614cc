// Messages on the standard streams, one writer at a time, and the failure path of every command.
#include "Reporter.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string>

namespace jbigtool {

// Builds the tool's message lines and writes them to the standard streams under one mutex, so that
// lines from several threads don't mix. Free functions make the text and touch no shared state;
// the Reporter methods take lock_, erase a pending progress line through clearProgressLocked,
// which relies on the caller holding the lock, and write the finished line. tally gathers counts
// that batchSummary prints, so the summary belongs after the last tally. The first failure of
// standard output stays in outFailure_ until finishOutput returns it. runReported turns an outcome
// or an exception into an error line and an exit status.
void Reporter::clearProgressLocked()
{
    if (progressShown_) {
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }
}

std::string escapeForTerminal(const std::string& text)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        // The length of a well-formed UTF-8 sequence at i (no overlong form, no surrogate, at
        // most U+10FFFF), 0 for a byte that starts none.
        std::size_t length = 0;
        // Tab, newline and DEL fall in none of these ranges, so they keep length 0 and are
        // escaped. C0 and C1 could only start overlong forms, and leads above F4 would pass
        // U+10FFFF.
        if (lead >= 0x20 && lead < 0x7F)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        // The bound is tested before any continuation byte is read, so a sequence cut off by the
        // end of the text is never read past it.
        bool wellFormed = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k)
            wellFormed = (byte(i + k) & 0xC0) == 0x80;
        if (wellFormed && length >= 3) {
            const unsigned char second = byte(i + 1);
            // The second byte settles what the lead leaves open: ED A0 80, for one, would be the
            // surrogate U+D800.
            wellFormed = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0) &&
                         !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
        }
        // C1 controls are as able to move a terminal as C0 ones.
        if (wellFormed && length == 2 && lead == 0xC2 && byte(i + 1) < 0xA0)
            wellFormed = false;
        // Only the lead byte is escaped and the scan resumes one byte on, so valid text after a
        // broken sequence survives. C2 9B comes out as \xC2\x9B, since 9B starts no sequence
        // either.
        if (!wellFormed) {
            out += "\\x";
            out += Hex[lead >> 4];
            out += Hex[lead & 0x0F];
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

namespace {

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A size in the largest of `units` units, each `step` times the one before, that leaves at
// least 1 of it.
struct ScaledSize {
    double value;
    std::size_t unit;
};

ScaledSize scaleSize(std::uint64_t bytes, double step, std::size_t units)
{
    ScaledSize scaled{double(bytes), 0};
    // The second condition stops at the last unit, so the index stays valid for the caller's table
    // however large the size. 1536 with step 1024 gives 1.5 and unit 1.
    while (scaled.value >= step && scaled.unit + 1 < units) {
        scaled.value /= step;
        ++scaled.unit;
    }
    return scaled;
}

}   // namespace

std::string sizeText(std::uint64_t bytes)
{
    static const char* const Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    const ScaledSize scaled = scaleSize(bytes, 1024.0, std::size(Units));
    std::string number = fixed(scaled.value, 1);
    // A whole number loses its decimal: 1073741824 bytes become "1.0", then "1 GiB", while "3.4"
    // stays.
    if (number.size() > 2 && number.compare(number.size() - 2, 2, ".0") == 0)
        number.resize(number.size() - 2);
    return number + " " + Units[scaled.unit];
}

std::string countText(std::uint64_t count)
{
    const std::string digits = std::to_string(count);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A space goes in where the digits left are a multiple of three: 8415713 has 7 digits, so
        // at i = 1 and i = 4. Without i > 0, a six-digit count would start with a space.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ' ';
        text += digits[i];
    }
    return text;
}

namespace {

// Decimal units, as file managers and disk sizes show them: "101.2 MB".
std::string decimalSizeText(std::uint64_t bytes)
{
    static const char* const Units[] = {"B", "kB", "MB", "GB", "TB"};
    const ScaledSize scaled = scaleSize(bytes, 1000.0, std::size(Units));
    // Below 1000 bytes the count is exact and is printed without a decimal.
    return (scaled.unit == 0 ? std::to_string(bytes) : fixed(scaled.value, 1)) + " " + Units[scaled.unit];
}

std::string secondsText(double seconds)
{
    return fixed(seconds, seconds < 10.0 ? 2 : 1) + " s";
}

}   // namespace

// Parts the note leaves empty or zero are dropped, each with its own trailing comma. Names go in
// unescaped; Reporter::verbose escapes the text it is given.
std::string conversionLine(const std::string& input, const ConversionNote& note, double seconds)
{
    std::string line = input + " -> " + note.output + ": ";
    if (note.width != 0 || note.height != 0)
        line += std::to_string(note.width) + "x" + std::to_string(note.height) + ", ";
    if (!note.planes.empty())
        line += note.planes + ", ";
    if (note.layers != 0)
        line += std::to_string(note.layers) + (note.layers == 1 ? " layer, " : " layers, ");
    line += (note.bytesIn != 0 ? countText(note.bytesIn) : "?") + " -> " +
            (note.bytesOut != 0 ? countText(note.bytesOut) : "?") + " bytes";
    // Both sizes must be known, which also keeps the divisor from being zero. 8415713 to 36117
    // gives "(233.0:1)", the reverse "(1:233.0)".
    if (note.bytesIn != 0 && note.bytesOut != 0) {
        const bool shrank = note.bytesIn >= note.bytesOut;
        const double ratio =
            shrank ? double(note.bytesIn) / double(note.bytesOut) : double(note.bytesOut) / double(note.bytesIn);
        line += " (" + (shrank ? fixed(ratio, 1) + ":1" : "1:" + fixed(ratio, 1)) + ")";
    }
    return line + ", " + secondsText(seconds);
}

std::string batchSummaryLine(std::size_t files, std::size_t failed, std::uint64_t bytesIn, std::uint64_t bytesOut,
                             double seconds, std::size_t existing, std::size_t skipped)
{
    const std::string exists =
        existing == 0 ? "" : " (" + std::to_string(existing) + " exist" + (existing == 1 ? "s)" : ")");
    const std::string skips = skipped == 0 ? "" : std::to_string(skipped) + " skipped, ";
    return std::to_string(files) + (files == 1 ? " file, " : " files, ") + skips + std::to_string(failed) + " failed" +
           exists + ", " + decimalSizeText(bytesIn) + " -> " + decimalSizeText(bytesOut) + ", " + secondsText(seconds);
}

void Reporter::error(const std::string& file, const std::string& what)
{
    std::lock_guard<std::mutex> guard(lock_);
    clearProgressLocked();
    // The newline is added after escaping, which would otherwise turn it into \x0A.
    const std::string line = "jbig: " + escapeForTerminal(file) + ": " + escapeForTerminal(what) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void Reporter::toolError(const std::string& what)
{
    std::lock_guard<std::mutex> guard(lock_);
    clearProgressLocked();
    const std::string line = "jbig: " + escapeForTerminal(what) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

// One pointer per thread, not owning, so each worker's warnings are checked against its own file's
// set.
thread_local WarningsOfOneFile* fileWarnings = nullptr;

}   // namespace

WarningsOfOneFile::WarningsOfOneFile()
{
    fileWarnings = this;
}

WarningsOfOneFile::~WarningsOfOneFile()
{
    // Resets to null, not to an earlier object, so two of these must not nest on a thread, and
    // each must be destroyed on the thread that made it.
    fileWarnings = nullptr;
}

void Reporter::warning(const std::string& file, const std::string& what)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (quiet_)
        return;
    const std::string line = "jbig: " + escapeForTerminal(file) + ": warning: " + escapeForTerminal(what) + "\n";
    // The whole line, file name included, is the key. With no object alive on this thread,
    // repeated warnings are all printed.
    if (fileWarnings != nullptr && !fileWarnings->firstTime(line))
        return;
    // Cleared only once the warning is sure to be printed, so a dropped one leaves the progress
    // line standing.
    clearProgressLocked();
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void Reporter::verbose(const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!verbose_)
        return;
    clearProgressLocked();
    const std::string line = "jbig: " + escapeForTerminal(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void Reporter::tally(bool failed, std::uint64_t bytesIn, std::uint64_t bytesOut, bool exists, bool skipped)
{
    std::lock_guard<std::mutex> guard(lock_);
    ++files_;
    skipped_ += skipped ? 1 : 0;
    // A failed file adds no sizes, and `exists` counts only here, so existing_ never exceeds
    // failed_.
    if (failed) {
        ++failed_;
        existing_ += exists ? 1 : 0;
        return;
    }
    bytesIn_ += bytesIn;
    bytesOut_ += bytesOut;
}

void Reporter::batchSummary(double seconds)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (quiet_)
        return;
    clearProgressLocked();
    const std::string line =
        "jbig: " + batchSummaryLine(files_, failed_, bytesIn_, bytesOut_, seconds, existing_, skipped_) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void Reporter::out(const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Cleared so that an old errno is not taken for this write's; EIO stands in when the library
    // sets none.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // fflush comes first in the condition so that it runs even after a short write.
    if ((std::fflush(stdout) != 0 || !written) && outFailure_ == 0)
        outFailure_ = errno != 0 ? errno : EIO;
}

// Call this last: standard output is closed even when a failure is already recorded. ferror also
// catches an earlier write error that a successful flush would hide.
int Reporter::finishOutput()
{
    std::lock_guard<std::mutex> guard(lock_);
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!flushed && outFailure_ == 0)
        outFailure_ = errno != 0 ? errno : EIO;
    // The close reports what the file system refused only now (a full disk, a quota).
    if (std::fclose(stdout) != 0 && outFailure_ == 0)
        outFailure_ = errno != 0 ? errno : EIO;
    return outFailure_;
}

void Reporter::progress(std::size_t done, std::size_t total)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!progressEnabled_ || quiet_)
        return;
    // The line has no newline; returning to the first column and erasing lets the next count or
    // message replace it.
    std::fprintf(stderr, "\r\033[Kjbig: %zu of %zu files", done, total);
    std::fflush(stderr);
    progressShown_ = true;
}

void Reporter::endProgress()
{
    std::lock_guard<std::mutex> guard(lock_);
    clearProgressLocked();
}

int runReported(Reporter& reporter, const std::string& input, const std::function<Outcome()>& work, Failure* failed)
{
    Outcome outcome;
    try {
        outcome = work();
    } catch (const std::exception& e) {
        // Made into an Outcome so that it is reported below like a returned failure; exceptions
        // not derived from std::exception pass through to the caller.
        outcome = fail(input, std::string("failed: ") + e.what());
    }
    if (!outcome)
        return ExitSuccess;
    reporter.error(outcome->file, outcome->what);
    // Written on failure only; after a success the caller's object is unchanged.
    if (failed != nullptr)
        *failed = *outcome;
    return ExitFailure;
}

}   // namespace jbigtool
