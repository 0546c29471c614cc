// Messages on the standard streams, one writer at a time, and the failure path of every command.
#include "Reporter.h"

#include <cerrno>
#include <cstdio>
#include <exception>

namespace jbigtool {

void Reporter::clearProgressLocked()
{
    if (progressShown_) {
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }
}

void Reporter::error(const std::string& file, const std::string& what)
{
    std::lock_guard<std::mutex> guard(lock_);
    clearProgressLocked();
    std::fprintf(stderr, "jbig: %s: %s\n", file.c_str(), what.c_str());
}

void Reporter::warning(const std::string& file, const std::string& what)
{
    std::lock_guard<std::mutex> guard(lock_);
    clearProgressLocked();
    std::fprintf(stderr, "jbig: %s: warning: %s\n", file.c_str(), what.c_str());
}

void Reporter::out(const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock_);
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if ((std::fflush(stdout) != 0 || !written) && outFailure_ == 0)
        outFailure_ = errno != 0 ? errno : EIO;
}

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
    if (!progressEnabled_)
        return;
    std::fprintf(stderr, "\r\033[Kjbig: %zu of %zu files", done, total);
    std::fflush(stderr);
    progressShown_ = true;
}

void Reporter::endProgress()
{
    std::lock_guard<std::mutex> guard(lock_);
    clearProgressLocked();
}

int runReported(Reporter& reporter, const std::string& input, const std::function<Outcome()>& work)
{
    Outcome outcome;
    try {
        outcome = work();
    } catch (const std::exception& e) {
        outcome = fail(input, std::string("failed: ") + e.what());
    }
    if (!outcome)
        return ExitSuccess;
    reporter.error(outcome->file, outcome->what);
    return ExitFailure;
}

}   // namespace jbigtool
