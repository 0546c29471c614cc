// The jbig tool end to end: the built executable is run on small stored files and on images
// made here, and its exit status, messages and output files are checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <png.h>

#include "Image.h"
#include "PixelMapping.h"
#include "StreamBuilder.h"
#include "TestManifests.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::sharedDir;
using testsupport::withoutPaletteSegment;
using testsupport::writeFile;

namespace {

// What one run of the tool left behind, filled in by runTool. exitCode stays -1 when the fork
// fails or the tool dies of a signal, so a crash matches none of the statuses 0, 1 and 2 that the
// tests expect. `out` stays empty when the caller sent standard output to a file of its own.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    // Taken from ru_maxrss, which Linux reports in KiB, so a bound of 64 * 1024 in the tests
    // stands for 64 MiB.
    long peakKiB = 0;   // the tool's peak resident memory
};

// Sanitizers reserve and touch shadow memory of their own: peak memory means nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MeasuresMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The question to __has_feature sits in an #if of its own: a preprocessor that lacks it could not
// parse the call, even behind `defined(__has_feature) &&`.
constexpr bool MeasuresMemory = false;
#else
constexpr bool MeasuresMemory = true;
#endif
#else
constexpr bool MeasuresMemory = true;
#endif

// The bytes go into the string as a range, so NULs and bytes above 0x7F survive. That lets the
// same function read messages and raw pictures, and lets a test compare a picture with a string
// built by pgm or patternPbm.
std::string readText(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs the tool with `args`, standard input from `input` (none: /dev/null) and standard output
// into `output` (none: a file read back into `out`), under a file-size limit if one is given.
RunResult runTool(const std::vector<std::string>& args, const std::string& input = "",
                  const std::map<std::string, std::string>& environment = {}, const std::string& output = "",
                  rlim_t fileSizeLimit = RLIM_INFINITY)
{
    // The process id keeps test processes that run side by side apart, and the counter keeps the
    // runs within one process apart. The fixture's folders carry "-dir" in their names, so the two
    // kinds of name cannot meet.
    static int counter = 0;
    const std::string stem =
        (fs::temp_directory_path() / ("jbigtool-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
            .string();
    // Output and messages go to files and not to pipes, so nobody has to drain them while the tool
    // runs. A tool that writes more than a pipe holds would otherwise block, and the plain wait4
    // below would not return.
    const std::string outPath = stem + ".out", errPath = stem + ".err";
    const pid_t child = ::fork();
    // The child leaves through _exit or execv, so neither the test framework's exit handlers nor
    // its buffered output run a second time in the copy. 126 means that a redirection failed and
    // 127 that the tool could not be started, both distinct from the tool's own 0, 1 and 2.
    if (child == 0) {
        const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        // A target named by the caller is opened without O_CREAT and O_TRUNC, so it has to exist
        // already, as the device /dev/full does. A temporary file is created when no target is
        // given.
        const int out = output.empty() ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                       : ::open(output.c_str(), O_WRONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Soft and hard limit are the same, so an unprivileged tool cannot raise the limit again
        // for itself.
        const struct rlimit limit {
            fileSizeLimit, fileSizeLimit
        };
        // The limit is set before the exec and inherited by the tool. It applies to each file the
        // tool writes, its error file included, so a test has to choose a limit that leaves room
        // for the messages.
        if (fileSizeLimit != RLIM_INFINITY)
            ::setrlimit(RLIMIT_FSIZE, &limit);
        // The variables are added to the inherited environment or replace single entries of it.
        // Setting them in the child leaves the environment of the test process, and with it the
        // later runs, as it was.
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        // The entries point into JBIG_TOOL_PATH and `args`, which stay alive until the exec
        // replaces the process. The const_cast is there because execv takes pointers to non-const
        // char, though it does not change the strings.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(JBIG_TOOL_PATH));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(JBIG_TOOL_PATH, argv.data());
        ::_exit(127);
    }
    RunResult result;
    int status = 0;
    struct rusage usage {};
    // wait4 gives the resource usage of this one child, where RUSAGE_CHILDREN would give the
    // largest peak of the children waited for so far. The test of `child > 0` comes first because
    // a failed fork gives -1, which wait4 would take as a request for whichever child ends next.
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.peakKiB = usage.ru_maxrss;
    // With a target of the caller's the temporary output file was not created, so there is nothing
    // to read back. Removing it below is then a no-op, as fs::remove just returns false for a name
    // that does not exist.
    if (output.empty())
        result.out = readText(outPath);
    result.err = readText(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

// Starts the tool with `args` and standard input from `input` (a FIFO blocks it until a writer
// comes), standard output and error discarded; the caller waits for it.
pid_t startTool(const std::vector<std::string>& args, const std::string& input,
                const std::map<std::string, std::string>& environment)
{
    // Nothing is waited for here: the caller gets the process id while the tool runs, can signal
    // it, and has to collect it with waitpid. A failed fork comes back as -1, which callers must
    // rule out before they pass the value to kill, where -1 addresses a whole range of processes.
    const pid_t child = ::fork();
    if (child == 0) {
        // The input is opened in the child. Opening a FIFO for reading blocks until somebody opens
        // it for writing, and here that holds up the child alone, while the test goes on to open
        // the writing end.
        const int in = ::open(input.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(JBIG_TOOL_PATH));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(JBIG_TOOL_PATH, argv.data());
        ::_exit(127);
    }
    return child;
}

// A directory is iterated in no particular order, so the names are sorted to be comparable with a
// fixed list. Dot files and subfolders are listed too, which is how a temporary file left behind
// shows up.
std::vector<std::string> fileNames(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string toolData(const std::string& name)
{
    return testsupport::dataPath("tool/" + name);
}

// A fresh directory per test, removed with everything in it.
class JbigTool : public testing::Test {
protected:
    // The framework makes a new fixture object for each test, so dir_ starts out empty and one
    // test does not see the files of another. A folder that cannot be created throws, and the test
    // fails before its body runs.
    void SetUp() override
    {
        static int counter = 0;
        dir_ =
            fs::temp_directory_path() / ("jbigtool-" + std::to_string(::getpid()) + "-dir" + std::to_string(counter++));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // The error_code form does not throw, so a file that cannot be removed does not turn a
        // passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Builds a name and creates nothing. A name may hold a subfolder, as "jbig/x.jbg" does, and
    // that folder has to be made by the test or by the tool.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Writes the content byte for byte and returns the full path, so a call can stand directly in
    // an argument list or a table of cases. A literal given as `content` ends at its first NUL, so
    // contents that hold a NUL are built as a std::string first.
    std::string put(const std::string& name, const std::string& content) const
    {
        writeFile(path(name), std::vector<std::uint8_t>(content.begin(), content.end()));
        return path(name);
    }

    fs::path dir_;
};

// Makes a raw PGM file from samples given row by row. The count is not checked against width times
// height, which some tests use on purpose: 15 samples for a 4 x 4 picture make a file that is one
// byte short.
std::string pgm(int width, int height, int maxval, const std::vector<int>& samples)
{
    std::string text =
        "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
    for (int v : samples) {
        // Above 255 a sample takes two bytes, the high one first, as the format demands: 1000
        // becomes 0x03 0xE8.
        if (maxval > 255)
            text.push_back(static_cast<char>(v >> 8));
        text.push_back(static_cast<char>(v & 0xFF));
    }
    return text;
}

// Samples that climb by `step` and wrap within 0 to maxval. ramp(64, 200, 29) gives 0, 29, 58 and
// so on up to 174, and then 203 % 201 = 2.
std::vector<int> ramp(int count, int maxval, int step)
{
    std::vector<int> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back((i * step) % (maxval + 1));
    return samples;
}

// ---------------------------------------------------------------------------------------------
// Command line, messages and exit status

TEST_F(JbigTool, usageErrorsExitTwoWithUsage)
{
    // A readable picture, so that a refusal can come from the command line and not from the input.
    const std::string page = toolData("text_333x200.pbm");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"no command", {}, "no command given"},
        {"unknown command", {"frobnicate"}, "unknown command 'frobnicate'"},
        {"one file", {"encode", page}, "needs INPUT OUTPUT"},
        {"three files", {"encode", page, path("a.jbg"), path("b.jbg")}, "needs INPUT OUTPUT"},
        {"unknown option", {"encode", "--bogus", page, path("a.jbg")}, "unknown option '--bogus'"},
        {"bad size", {"encode", "--layers", "1", "--size", "12by5", page, path("a.jbg")}, "--size wants"},
        {"size without layers", {"encode", "--size", "100x50", page, path("a.jbg")}, "--size needs --layers"},
        {"layers in memory", {"encode", "--in-memory", "--layers", "2", page, path("a.jbg")}, "--in-memory"},
        {"bad format", {"encode", "--format", "tiff", page, path("a.jbg")}, "'tiff' is not one of"},
        {"no image extension", {"decode", toolData("text_333x200.r0d0.jbg"), path("page")}, "--to"},
        {"standard output needs --to", {"decode", toolData("text_333x200.r0d0.jbg"), "-"}, "--to"},
        {"passes in memory",
         {"decode", "--in-memory", "--passes", "2", toolData("text_333x200.r2d2.jbg"), path("a.pbm")},
         "--in-memory"},
        {"jobs without batch", {"encode", "-j", "2", page, path("a.jbg")}, "-j applies"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // One line, which points to the help.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Accepts both forms of the hint, "(try --help)" and "(try 'jbig encode --help')", and
        // demands that it ends the message. The exact texts are checked in
        // usageErrorsAreOneLineWithAHint.
        EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(\(try ('jbig [a-z]+ )?--help'?\)\n$)"))) << run.err;
        // The encode cases that name an output name a.jbg first. A usage error has to be found
        // before an output is opened, so the file must not exist afterwards.
        EXPECT_FALSE(fs::exists(path("a.jbg")));
    }
}

// Help that was asked for is a result and not an error: it is looked for on standard output with
// status 0, whereas the usage errors above go to standard error with status 2.
TEST_F(JbigTool, helpDescribesEveryOption)
{
    const struct {
        std::vector<std::string> args;
        std::vector<const char*> options;
    } cases[] = {
        {{"--help"}, {"encode", "decode", "info", "--module"}},
        {{"encode", "--help"},
         {"--layers", "--size", "--format", "--lines-once", "--in-memory", "--bilevel", "--output-dir", "--jobs"}},
        {{"decode", "--help"},
         {"--size", "--passes", "--pass-files", "--format", "--in-memory", "--raw", "--to", "--output-dir", "--jobs"}},
        {{"info", "--help"}, {"--json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 0);
        for (const char* option : c.options)
            EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

// One line per failing file, "jbig: FILE: what" (with -v "what (StatusName)"), exit 1, and no
// output left.
TEST_F(JbigTool, failuresExitOneAndLeaveNoOutput)
{
    // A bi-level picture, which serves twice: as a file that is no JBIG stream for decode and
    // info, and as a readable input for the encode with too many layers for its size.
    const std::string notJbig = toolData("lines_65x63.pbm");
    // The raster is complete, 2 x 1 pixels of 2 samples make 4 bytes, so the refusal is about the
    // alpha channel and not about missing data. The same holds for deep.ppm below: one pixel of
    // three 2-byte samples is 6 bytes.
    const std::string greyAlpha =
        put("ga.pam", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x10\x20\x30\x40");
    const std::string deepColour = put("deep.ppm", "P6\n1 1\n65535\n\x01\x02\x03\x04\x05\x06");
    const std::string shortPgm = put("short.pgm", "P5\n4 4\n255\nabc");
    // 2^31 x 2^31 x 4 samples is 2^64: a size test by multiplication wraps to 0 and passes.
    const std::string wrappingPam = put(
        "wrap.pam", "P7\nWIDTH 2147483648\nHEIGHT 2147483648\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\nabcd");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"header refused", {"-v", "decode", notJbig, path("out.pbm")}, ": not a JBIG file (JbgErrNotJbig)"},
        {"info header refused", {"-v", "info", notJbig}, ": not a JBIG file (JbgErrNotJbig)"},
        {"corrupt stream",
         {"-v", "decode", toolData("e01_marker_reserve.jbg"), path("out.pbm")},
         ": corrupt stream (JbgErrCorrupt)"},
        {"corrupt in memory",
         {"-v", "decode", "--in-memory", toolData("e01_marker_reserve.jbg"), path("out.pbm")},
         "(JbgErrCorrupt)"},
        {"missing input", {"encode", path("missing.pbm"), path("out.jbg")}, "missing.pbm: cannot open"},
        {"not an image", {"encode", toolData("text_333x200.r0d0.jbg"), path("out.jbg")}, "not a netpbm or PNG image"},
        {"truncated image", {"encode", shortPgm, path("out.jbg")}, "truncated image data"},
        {"size that wraps", {"encode", wrappingPam, path("out.jbg")}, "image too large"},
        {"grey with alpha", {"encode", greyAlpha, path("out.jbg")}, "grey with alpha has no plane mapping"},
        {"16-bit colour", {"encode", deepColour, path("out.jbg")}, "16-bit colour has no plane mapping"},
        {"too small for the layers",
         {"-v", "encode", "--layers", "1", "--size", "4x4", notJbig, path("out.jbg")},
         "(JbgErrBadParameter)"},
        {"grey as PBM", {"decode", toolData("grey4_63x100.r0d0.jbg"), path("out.pbm")}, "only a bi-level image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 1);
        // rfind with position 0 can match at the start alone, so this asks whether the message
        // begins with "jbig: ".
        EXPECT_EQ(run.err.rfind("jbig: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(fs::is_empty(dir_) || !fs::exists(path("out.pbm")));
        EXPECT_FALSE(fs::exists(path("out.pbm")));
        EXPECT_FALSE(fs::exists(path("out.jbg")));
        // Temporary output is recognised by its leading dot. The inputs that the test put into the
        // same folder have no such name, so the loop may run over them too.
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "temporary file left: " << entry.path();
    }
}

// A header's claim costs nothing until the file backs it: huge rasters declared and absent are
// refused at once, read from a file or whole from a pipe.
TEST_F(JbigTool, claimedRastersAreNotAllocatedBeforeTheDataIsThere)
{
    // The files hold a few bytes and claim far more than the 64 MiB that a run may use. 65536 x
    // 65536 pixels are 512 MiB as a packed PBM and 4 GiB as a PGM, and 32768 x 32768 pixels are 6
    // GiB as a 16-bit PPM and 4 GiB as a PAM of four channels.
    const struct {
        const char* name;
        std::string content;
        const char* message;
    } cases[] = {
        {"PBM without separator", "P4 65536 65536", "bad PBM header"},
        {"PBM", "P4 65536 65536\n", "truncated image data"},
        {"PGM", "P5 65536 65536 255\n\x01", "truncated image data"},
        {"PPM", "P6 32768 32768 65535\n\x01\x02", "truncated image data"},
        {"PAM", "P7\nWIDTH 32768\nHEIGHT 32768\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
         "truncated image data"},
        {"plain PBM", "P1 65536 65536\n0 1", "bad or missing PBM pixel"},
        {"plain PGM", "P2 65536 65536 255\n0 1", "bad or missing sample"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = put("claim.pnm", c.content);
        // Standard input with no folder to spool it to is read whole, as from a pipe.
        for (const std::map<std::string, std::string>& environment :
             {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"TMPDIR", path("none")}}}) {
            // The empty map marks the pass that opens the file by name. The other pass feeds the
            // same bytes through standard input, with TMPDIR naming a folder that does not exist.
            const RunResult run = environment.empty() ? runTool({"encode", input, path("out.jbg")})
                                                      : runTool({"encode", "-", path("out.jbg")}, input, environment);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            if (MeasuresMemory) {
                EXPECT_LT(run.peakKiB, 64 * 1024);
            }
            EXPECT_FALSE(fs::exists(path("out.jbg")));
        }
    }
}

// Headers alone, each declaring a conversion far over the budget: refused before the module
// is called, quickly and in little memory, with what the conversion would need.
TEST_F(JbigTool, memoryLimitRefusesWhatTheHeaderDeclares)
{
    using testsupport::HeaderFields;
    using testsupport::StreamBuilder;
    // At 8 pixels a byte one such plane takes 450,000,000 bytes and eight take 3,600,000,000,
    // which is the 3.4 GiB that the first case expects to read.
    HeaderFields planeAfterPlane;   // 8 whole planes of 60000 x 60000, each complete before the next
    planeAfterPlane.P = 8;
    planeAfterPlane.XD = planeAfterPlane.YD = 60000;
    planeAfterPlane.order = 0;
    HeaderFields interleaved = planeAfterPlane;   // the same planes a stripe at a time
    interleaved.order = OrderILEAVE | OrderSMID;
    writeFile(path("big.jbg"), StreamBuilder(planeAfterPlane).bytes);
    writeFile(path("stripes.jbg"), StreamBuilder(interleaved).bytes);
    writeFile(path("page.jbg"), StreamBuilder(HeaderFields{}).bytes);   // 1000 x 800, no data
    // Two differential layers over 120000 x 120000: the full layer and its reference, whole.
    writeFile(path("layered.jbg"), testsupport::withHeader(readFile(toolData("text_333x200.r2d2.jbg")),
                                                           [](JbgHeader& h) { h.XD = h.YD = 120000; }));
    writeFile(path("small.pbm"), readFile(toolData("text_333x200.pbm")));

    // The 2.1 GiB of the layered file are 120000 x 120000 / 8 = 1.8 billion bytes for the full
    // layer and a quarter of that, 0.45 billion, for the half-size layer below it. The sum of 2.25
    // billion bytes lies just above 2 GiB, so the same file also serves the case that sets the
    // limit to 2G.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        const char* message;
    } refused[] = {
        {"whole planes",
         {"decode", path("big.jbg"), path("out.pgm")},
         {},
         "needs 3.4 GiB, over the 1 GiB memory limit (--max-memory)"},
        {"layers", {"decode", path("layered.jbg"), path("out.pbm")}, {}, "needs 2.1 GiB, over the 1 GiB memory limit"},
        {"environment",
         {"decode", path("layered.jbg"), path("out.pbm")},
         {{"JBIG_MAX_MEMORY", "2G"}},
         "over the 2 GiB memory limit"},
        {"the picture held for PNG",
         {"decode", "--max-memory", "64M", path("stripes.jbg"), path("out.png")},
         {},
         "over the 64 MiB memory limit"},
        {"the page in a small budget",
         {"decode", path("page.jbg"), path("out.pbm")},
         {{"JBIG_MAX_MEMORY", "1K"}},
         "over the 1 KiB memory limit"},
        {"encode with layers",
         {"encode", "--max-memory", "64K", "--layers", "2", path("small.pbm"), path("out.jbg")},
         {},
         "over the 64 KiB memory limit"},
        {"encode in memory",
         {"encode", "--in-memory", "--max-memory", "64K", path("small.pbm"), path("out.jbg")},
         {},
         "over the 64 KiB memory limit"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const RunResult run = runTool(c.args, "", c.environment);
        EXPECT_EQ(run.exitCode, 1);
        // Input and output are the last two arguments of these cases, so the one before the last
        // is the input, the file that the message has to name.
        EXPECT_EQ(run.err.rfind("jbig: " + c.args[c.args.size() - 2] + ": needs ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (MeasuresMemory) {
            EXPECT_LT(run.peakKiB, 64 * 1024);
        }
        // The cases write to four different names, and none of them may exist after a refusal.
        EXPECT_FALSE(fs::exists(path("out.pgm")) || fs::exists(path("out.pbm")) || fs::exists(path("out.png")) ||
                     fs::exists(path("out.jbg")));
    }
    // The option wins over the environment, and 0 is no limit.
    const RunResult page =
        runTool({"decode", "--max-memory", "4M", path("page.jbg"), path("out.pbm")}, "", {{"JBIG_MAX_MEMORY", "1K"}});
    // The environment alone would refuse this page, as the table above shows. The message about 0
    // of 800 lines means that the run got past the limit and into the decoding, where it found a
    // header without data.
    EXPECT_NE(page.err.find("truncated: 0 of 800 lines decoded"), std::string::npos) << page.err;
    EXPECT_EQ(runTool({"encode", "--max-memory", "0", "--layers", "2", path("small.pbm"), path("a.jbg")}).exitCode, 0);
    EXPECT_EQ(runTool({"encode", "--max-memory", "8M", "--layers", "2", path("small.pbm"), path("b.jbg")}).exitCode, 0);
    // The limit decides whether a conversion runs, not how: the stream made without a limit and
    // the one made under 8 MiB have to be the same.
    EXPECT_EQ(readFile(path("a.jbg")), readFile(path("b.jbg")));
    // An unknown unit, a stray letter, a negative number, a unit without a number and a value past
    // 64 bits (about 10^17 x 2^30) are all usage errors. Each is tried as the option and as the
    // environment variable, since both must be held to the same rules.
    for (const char* size : {"1T", "12x", "-1", "M", "99999999999999999G"}) {
        EXPECT_EQ(runTool({"encode", "--max-memory", size, path("small.pbm"), path("c.jbg")}).exitCode, 2) << size;
        EXPECT_EQ(runTool({"encode", path("small.pbm"), path("c.jbg")}, "", {{"JBIG_MAX_MEMORY", size}}).exitCode, 2)
            << size;
    }
}

// /dev/zero delivers bytes without end, so a read that trusts the end of the file would grow until
// memory ran out. The run has to stop at the limit it was given, say so, and leave neither an
// output nor a temporary file.
TEST_F(JbigTool, endlessInputFailsWithinTheReadBound)
{
    for (const char* command : {"encode", "decode"}) {
        // The output name follows the command, out.jbg for encode and out.pbm for decode, because
        // the tool takes the format of a decoded picture from the extension.
        const RunResult run = runTool({command, "--max-memory", "16M", "/dev/zero",
                                       path(std::string("out.") + (command[0] == 'e' ? "jbg" : "pbm"))});
        EXPECT_EQ(run.exitCode, 1) << command;
        EXPECT_NE(run.err.find("/dev/zero: too large to read whole: over the 16 MiB memory limit"), std::string::npos)
            << run.err;
        if (MeasuresMemory) {
            EXPECT_LT(run.peakKiB, 64 * 1024);
        }
        EXPECT_TRUE(fs::is_empty(dir_));
    }
}

// A stream that stops early keeps the lines decoded, the rest white, and still exits 1.
TEST_F(JbigTool, truncatedStreamsWriteWhatWasDecoded)
{
    // The whole picture that the damaged streams were made from: 64 x 40 pixels. Its first lines
    // are what a shortened decode must deliver.
    const std::vector<std::uint8_t> full = readFile(toolData("base_A.pbm"));
    const std::size_t header = std::string("P4\n64 40\n").size();
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* file;
        const char* message;
    } cases[] = {
        {"cut stream", {}, "e11_cut_mid_stripe.jbg", "truncated: 24 of 40 lines decoded"},
        {"abort marker", {}, "e09_abort_after_stripe_2.jbg", "truncated: 24 of 40 lines decoded"},
        {"cut stream in memory",
         {"--in-memory", "-v"},
         "e11_cut_mid_stripe.jbg",
         "truncated: 24 of 40 lines decoded (JbgNeedMoreData)"},
        {"abort marker in memory",
         {"--in-memory", "-v"},
         "e09_abort_after_stripe_2.jbg",
         "aborted: 24 of 40 lines decoded (JbgAborted)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(toolData(c.file));
        args.push_back(path("out.pbm"));
        const RunResult run = runTool(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        const std::vector<std::uint8_t> got = readFile(path("out.pbm"));
        // The sizes have to agree before the comparison, which walks both vectors with one range.
        // It also shows that a shortened picture is written at its full height.
        ASSERT_EQ(got.size(), full.size());
        // A row of 64 pixels packs into 8 bytes, so the 24 decoded lines are the 192 bytes behind
        // the header. The 16 lines after them must be 0 bytes, which is white in a PBM.
        const std::size_t decoded = header + 24 * 8;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(decoded), full.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + long(decoded), got.end(), [](std::uint8_t b) { return b == 0; }));
        fs::remove(path("out.pbm"));
    }
}

TEST_F(JbigTool, neverWritesOverItsInput)
{
    const std::string input = put("page.pbm", readText(toolData("lines_65x63.pbm")));
    const std::string link = path("same.jbg");
    // A hard link is a second name of the same file, so comparing the two paths as text would see
    // no clash. Writing to the link would destroy the input, and the tool has to notice that both
    // names lead to one file.
    fs::create_hard_link(input, link);
    const RunResult run = runTool({"encode", input, link});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("overwrite the input"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(input), readFile(toolData("lines_65x63.pbm")));
}

// ---------------------------------------------------------------------------------------------
// Encoding: the streams our encoder must write, byte for byte, palette segment aside

TEST_F(JbigTool, encodeWritesTheGoldenStreams)
{
    // Several rows expect the same stored stream, because a one-plane picture has to code alike
    // through the file and the buffer entry point and in each of the formats. `paletteSegment`
    // says in which cases the written stream carries the extra segment that the stored streams do
    // not have.
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* image;
        const char* stream;
        bool paletteSegment;
    } cases[] = {
        {"one layer", {"--layers", "0"}, "text_333x200.pbm", "text_333x200.r0d0.jbg", true},
        {"three layers", {"--layers", "3"}, "text_333x200.pbm", "text_333x200.r2d2.jbg", true},
        {"in memory", {"--in-memory"}, "text_333x200.pbm", "text_333x200.r0d0.jbg", false},
        {"lines once", {"--lines-once"}, "text_333x200.pbm", "text_333x200.r0d0.jbg", true},
        {"plain format, one plane", {"--format", "plain"}, "text_333x200.pbm", "text_333x200.r0d0.jbg", false},
        {"reversed format, one plane", {"--format", "reversed"}, "text_333x200.pbm", "text_333x200.r0d0.jbg", false},
        {"grey, 4 planes", {}, "grey4_63x100.pgm", "grey4_63x100.r0d0.jbg", true},
        {"grey, 4 planes in memory", {"--in-memory"}, "grey4_63x100.pgm", "grey4_63x100.r0d0.jbg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The streams hold the planes of the maxval, whatever the samples.
        std::vector<std::string> args = {"encode", "-f", "--keep-depth"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(toolData(c.image));
        args.push_back(path("out.jbg"));
        const RunResult run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::uint8_t> written = readFile(path("out.jbg"));
        // The 20 bytes of the header and the 10 bytes that head a palette segment, HeaderBytes and
        // PaletteHeadBytes further down.
        ASSERT_GE(written.size(), 30u);
        const std::vector<std::uint8_t> stream = withoutPaletteSegment(written);
        // Taking the segment out shortens the stream just when there was one. This pins down who
        // writes it, since the comparison below would pass with or without it.
        EXPECT_EQ(stream.size() < written.size(), c.paletteSegment);
        EXPECT_EQ(stream, readFile(toolData(c.stream)));
    }
}

// ---------------------------------------------------------------------------------------------
// Round trips: encoding and decoding with matching options gives the same samples back

TEST_F(JbigTool, roundTripsKeepTheSamples)
{
    // The same 10 x 9 picture is built twice, as digits for the input and as packed bits for the
    // expected output, because the tool reads plain PBM but writes raw PBM.
    std::string textPbm = "P1\n# plain bitmap\n10 9\n";
    std::string rawPbm = "P4\n10 9\n";
    for (int y = 0; y < 9; ++y) {
        std::uint32_t row = 0;
        for (int x = 0; x < 10; ++x) {
            const bool black = (x + 3 * y) % 4 == 0;
            textPbm += black ? "1" : "0";   // plain PBM digits may run together
            // A row of 10 pixels takes two bytes. Pixel 0 sets bit 15 and pixel 9 sets bit 6, so
            // the low six bits, which pad the row, stay 0.
            row |= black ? 0x8000u >> x : 0;
        }
        // Rows end in turn with a blank and a newline, since the white space between plain PBM
        // digits carries no meaning.
        textPbm += y % 2 ? "\n" : " ";
        rawPbm += static_cast<char>(row >> 8);
        rawPbm += static_cast<char>(row & 0xFF);
    }
    const std::string plainPbm = put("plain.pbm", textPbm);
    const std::string plainExpected = put("plain.expected.pbm", rawPbm);
    const std::string grey12 = put("grey12.pgm", pgm(17, 9, 4095, ramp(17 * 9, 4095, 37)));
    const std::string grey16 = toolData("grey16_65x33.pgm");
    const std::string grey3 = put("grey3.pgm", pgm(20, 10, 7, ramp(200, 7, 3)));
    std::string rgbaSamples;
    for (int i = 0; i < 8 * 9 * 4; ++i)
        rgbaSamples.push_back(static_cast<char>(i * 7 + i / 4));
    const std::string rgba =
        put("rgba.pam", "P7\nWIDTH 8\nHEIGHT 9\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + rgbaSamples);
    // Apart from the plain PBM, each case expects its own input file back, byte for byte. The
    // plain and reversed formats are named on both sides, because the decoder has to put the
    // planes together the way the encoder took them apart.
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> encodeOptions;
        std::vector<std::string> decodeOptions;
        const char* outputName;
        std::string expected;
    } cases[] = {
        {"bi-level, three layers",
         toolData("text_333x200.pbm"),
         {"--layers", "3"},
         {},
         "out.pbm",
         toolData("text_333x200.pbm")},
        {"plain PBM", plainPbm, {}, {}, "out.pbm", plainExpected},
        {"grey 4 planes", toolData("grey4_63x100.pgm"), {"--layers", "2"}, {}, "out.pgm", toolData("grey4_63x100.pgm")},
        {"grey 3 planes, plain format", grey3, {"--format", "plain"}, {"--format", "plain", "--raw"}, "out.pgm", grey3},
        {"grey 12 planes", grey12, {}, {}, "out.pgm", grey12},
        {"grey 16 planes", grey16, {"--layers", "1"}, {}, "out.pgm", grey16},
        {"grey in memory",
         toolData("grey4_63x100.pgm"),
         {"--in-memory"},
         {"--in-memory"},
         "out.pgm",
         toolData("grey4_63x100.pgm")},
        {"grey, reversed format",
         toolData("grey4_63x100.pgm"),
         {"--format", "reversed"},
         {"--format", "reversed"},
         "out.pgm",
         toolData("grey4_63x100.pgm")},
        {"colour 24 planes",
         toolData("rgb24_100x64.ppm"),
         {"--layers", "2", "--lines-once"},
         {},
         "out.ppm",
         toolData("rgb24_100x64.ppm")},
        {"colour with alpha", rgba, {}, {}, "out.pam", rgba},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // -f lets mid.jbg and the output names, which recur from case to case, be replaced.
        std::vector<std::string> encode = {"encode", "-f"};
        encode.insert(encode.end(), c.encodeOptions.begin(), c.encodeOptions.end());
        encode.push_back(c.input);
        encode.push_back(path("mid.jbg"));
        RunResult run = runTool(encode);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> decode = {"decode", "-f"};
        decode.insert(decode.end(), c.decodeOptions.begin(), c.decodeOptions.end());
        decode.push_back(path("mid.jbg"));
        decode.push_back(path(c.outputName));
        run = runTool(decode);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readFile(path(c.outputName)), readFile(c.expected));
    }
}

// A grey image whose maxval is no power of two less one keeps its samples and comes back
// with the maxval of its plane count; --bilevel thresholds at half of maxval.
TEST_F(JbigTool, greyMaxvalAndThreshold)
{
    const std::string odd = put("odd.pgm", pgm(8, 8, 200, ramp(64, 200, 29)));
    ASSERT_EQ(runTool({"encode", odd, path("odd.jbg")}).exitCode, 0);
    ASSERT_EQ(runTool({"decode", path("odd.jbg"), path("odd.out.pgm")}).exitCode, 0);
    // Eight planes are needed for values up to 200, and eight planes mean a maxval of 2^8 - 1 =
    // 255. The samples must come back as they were and not stretched to the new range.
    EXPECT_EQ(readText(path("odd.out.pgm")), pgm(8, 8, 255, ramp(64, 200, 29)));

    std::vector<int> samples;
    for (int i = 0; i < 64; ++i)
        samples.push_back(i % 8 < 4 ? 100 : 101);   // 2 × 100 < 201 is black, 101 is white
    const std::string grey = put("grey.pgm", pgm(8, 8, 201, samples));
    ASSERT_EQ(runTool({"encode", "--bilevel", grey, path("bw.jbg")}).exitCode, 0);
    ASSERT_EQ(runTool({"decode", path("bw.jbg"), path("bw.pbm")}).exitCode, 0);
    // Columns 0 to 3 hold 100 and turn black, columns 4 to 7 hold 101 and turn white. Black is a 1
    // bit, so each of the eight rows packs to 11110000, which is 0xF0.
    EXPECT_EQ(readText(path("bw.pbm")), "P4\n8 8\n" + std::string(8, '\xF0'));
    EXPECT_NE(runTool({"info", path("bw.jbg")}).out.find("planes: 1\n"), std::string::npos);
}

// PNG both ways: grey, bi-level and palette images, the palette kept in the palette segment.
TEST_F(JbigTool, pngKeepsValuesAndPalette)
{
    // The stored stream has a palette segment that is not the grey ramp: it is applied.
    const std::string paletted = toolData("v34_palette_p8.jbg");
    // The picture goes from the stored stream to a PNG and back into a stream. The PPM made beside
    // it records the colours that the first stream shows, for the comparison at the end.
    RunResult run = runTool({"decode", "-f", paletted, path("pal.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = runTool({"decode", "-f", paletted, path("pal.ppm")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(runTool({"encode", "-f", path("pal.png"), path("pal.jbg")}).exitCode, 0);
    const std::string info = runTool({"info", path("pal.jbg")}).out;
    EXPECT_NE(info.find("planes: 8\n"), std::string::npos) << info;
    EXPECT_NE(info.find("palette: 256 entries"), std::string::npos) << info;
    ASSERT_EQ(runTool({"decode", "-f", "--raw", path("pal.jbg"), path("pal.raw.pgm")}).exitCode, 0);
    // --raw gives the indices as grey levels. They have to equal those of the stored stream, so
    // the way through the PNG may not have renumbered them.
    EXPECT_EQ(readFile(path("pal.raw.pgm")), readFile(toolData("v34_palette_p8.pgm")));
    ASSERT_EQ(runTool({"decode", "-f", path("pal.jbg"), path("pal.again.ppm")}).exitCode, 0);
    // With the palette applied, the new stream shows the same colours as the stored one. Together
    // with the raw comparison this covers both halves, the indices and the colours they stand for.
    EXPECT_EQ(readFile(path("pal.again.ppm")), readFile(path("pal.ppm")));

    const struct {
        const char* name;
        std::string input;
        const char* netpbm;
    } cases[] = {
        {"bi-level", toolData("text_333x200.pbm"), "back.pbm"},
        {"grey 4 bits", toolData("grey4_63x100.pgm"), "back.pgm"},
        {"grey 16 bits", toolData("grey16_65x33.pgm"), "back.pgm"},
        {"colour", toolData("rgb24_100x64.ppm"), "back.ppm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(runTool({"encode", "-f", c.input, path("a.jbg")}).exitCode, 0);
        ASSERT_EQ(runTool({"decode", "-f", path("a.jbg"), path("a.png")}).exitCode, 0);
        ASSERT_EQ(runTool({"encode", "-f", path("a.png"), path("b.jbg")}).exitCode, 0);
        // The stream made from the PNG equals the one that the PNG came from, so the PNG has
        // carried both the samples and their depth without a change. The decode below then closes
        // the circle to the input file.
        EXPECT_EQ(readFile(path("b.jbg")), readFile(path("a.jbg")));
        ASSERT_EQ(runTool({"decode", "-f", path("b.jbg"), path(c.netpbm)}).exitCode, 0);
        EXPECT_EQ(readFile(path(c.netpbm)), readFile(c.input));
    }
}

// An 8-bit palette PNG of `entries` colours, eight rows each holding `indices`, as it stands.
std::vector<std::uint8_t> palettePng(int entries, const std::vector<std::uint8_t>& indices)
{
    std::vector<std::uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a failure by jumping back to this point. The caller then gets an empty
    // vector, which the test rules out for the faulty picture before it runs the tool on it.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t size) {
            // libpng hands over the file in pieces and passes back the pointer given to
            // png_set_write_fn, here the vector that collects them.
            auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(indices.size()), 8, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The entries all have one colour, since this picture is about the range of its indices and
    // not about what they look like.
    std::vector<png_color> colours(std::size_t(entries), png_color{0x10, 0x20, 0x30});
    png_set_PLTE(png, info, colours.data(), entries);
    png_set_check_for_invalid_index(png, 0);   // the fault under test must reach the file
    png_write_info(png, info);
    std::vector<std::uint8_t> row = indices;
    for (int y = 0; y < 8; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

TEST_F(JbigTool, pngIndicesBeyondThePaletteAreRefused)
{
    // The control: the same writer and the same palette with indices that all exist has to be
    // accepted. A refusal of the second file is then due to its index 200, the one difference
    // between the two.
    writeFile(path("inside.png"), palettePng(3, {0, 1, 2, 2, 0, 1, 2, 2}));
    writeFile(path("beyond.png"), palettePng(3, {0, 1, 2, 2, 0, 1, 200, 2}));
    ASSERT_FALSE(readFile(path("beyond.png")).empty());
    EXPECT_EQ(runTool({"encode", path("inside.png"), path("inside.jbg")}).exitCode, 0);
    // The row reader and the whole-picture reader (format 270) both see the index.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"encode", path("beyond.png"), path("beyond.jbg")},
          std::vector<std::string>{"encode", "--format", "plain", path("beyond.png"), path("beyond.jbg")},
          std::vector<std::string>{"encode", "--in-memory", path("beyond.png"), path("beyond.jbg")}}) {
        const RunResult run = runTool(args);
        EXPECT_EQ(run.exitCode, 1) << args[1];
        EXPECT_NE(run.err.find("beyond.png: PNG pixel index 200 is beyond its palette of 3 entries"), std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(path("beyond.jbg")));
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding the stored streams

TEST_F(JbigTool, decodeStoredStreams)
{
    // A case with --in-memory expects the same file as its partner without it, so the two ways
    // into the decoder have to agree. A size that is no layer's own, such as 40x40, has to give
    // the layer that 32x32 names exactly.
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* stream;
        const char* outputName;
        const char* expected;
    } cases[] = {
        {"planes merged plain", {"--format", "plain"}, "v48_p4_gray_coded.jbg", "out.pgm", "v48_p4_gray_coded.pgm"},
        {"height left open, NEWLEN", {}, "v42_yd_all_ones_newlen.jbg", "out.pbm", "v42_yd_all_ones_newlen.pbm"},
        {"height left open in memory",
         {"--in-memory"},
         "v42_yd_all_ones_newlen.jbg",
         "out.pbm",
         "v42_yd_all_ones_newlen.pbm"},
        {"height lowered by NEWLEN", {}, "v38_newlen_before_last.jbg", "out.pbm", "v38_newlen_before_last.pbm"},
        {"height lowered in memory",
         {"--in-memory"},
         "v38_newlen_before_last.jbg",
         "out.pbm",
         "v38_newlen_before_last.pbm"},
        {"two layers", {}, "v58_d1_text.jbg", "out.pbm", "v58_d1_text.pbm"},
        {"palette ignored", {"--raw"}, "v34_palette_p8.jbg", "out.pgm", "v34_palette_p8.pgm"},
        {"listed layer", {"--size", "32x32"}, "v58_d1_text.jbg", "out.pbm", "v58_d1_text.layer0.pbm"},
        {"layer that fits", {"--size", "40x40"}, "v58_d1_text.jbg", "out.pbm", "v58_d1_text.layer0.pbm"},
        {"middle layer", {"--size", "167x100"}, "text_333x200.r2d2.jbg", "out.pbm", "text_333x200.reduced1.pbm"},
        {"lowest layer in memory",
         {"--in-memory", "--size", "84x50"},
         "text_333x200.r2d2.jbg",
         "out.pbm",
         "text_333x200.reduced2.pbm"},
        {"full size of a layered file", {}, "text_333x200.r2d2.jbg", "out.pbm", "text_333x200.pbm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"decode", "-f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(toolData(c.stream));
        args.push_back(path(c.outputName));
        const RunResult run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readFile(path(c.outputName)), readFile(toolData(c.expected)));
    }
}

// Without a palette segment and with format code 115 the loader merges up to 8 planes as Gray
// code, plane 0 the top bit: each value is the Gray decoding of the plain value's bits reversed.
TEST_F(JbigTool, grayCodedPlanesByDefault)
{
    ASSERT_EQ(runTool({"decode", toolData("v48_p4_gray_coded.jbg"), path("gray.pgm")}).exitCode, 0);
    std::vector<std::uint8_t> expected = readFile(toolData("v48_p4_gray_coded.pgm"));
    const std::size_t header = std::string("P5\n64 48\n15\n").size();
    for (std::size_t i = header; i < expected.size(); ++i) {
        const unsigned plain = expected[i];
        // Turns the order of the four bits round, as the stored picture has plane 0 lowest: plain
        // 3, which is 0011, becomes 1100, which is 12.
        unsigned gray = ((plain & 1) << 3) | ((plain & 2) << 1) | ((plain & 4) >> 1) | ((plain & 8) >> 3);
        // Undoes the Gray code by folding the value with each of its right shifts. For 12 that is
        // 12 ^ 6 ^ 3 ^ 1 = 8, so a stored 3 has to appear as 8.
        unsigned value = gray;
        while (gray >>= 1)
            value ^= gray;
        expected[i] = static_cast<std::uint8_t>(value);
    }
    EXPECT_EQ(readFile(path("gray.pgm")), expected);
}

TEST_F(JbigTool, progressivePassesGoToPassFiles)
{
    // -1 asks for a pass for each layer. The file has three, so there are three pass files from
    // the smallest picture to the full one, and the last equals the output itself.
    const RunResult run = runTool(
        {"decode", "--passes", "-1", "--pass-files", path("pass"), toolData("text_333x200.r2d2.jbg"), path("out.pbm")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(path("pass-1.pbm")), readFile(toolData("text_333x200.reduced2.pbm")));
    EXPECT_EQ(readFile(path("pass-2.pbm")), readFile(toolData("text_333x200.reduced1.pbm")));
    EXPECT_EQ(readFile(path("pass-3.pbm")), readFile(toolData("text_333x200.pbm")));
    EXPECT_EQ(readFile(path("out.pbm")), readFile(toolData("text_333x200.pbm")));
    // A fourth file would mean that a pass was counted twice or that the final output was numbered
    // too.
    EXPECT_FALSE(fs::exists(path("pass-4.pbm")));

    // Two passes: layer 0 first, then the target.
    ASSERT_EQ(runTool({"decode", "--passes", "2", "--pass-files", path("two"), toolData("text_333x200.r2d2.jbg"),
                       path("out2.pbm")})
                  .exitCode,
              0);
    EXPECT_EQ(readFile(path("two-1.pbm")), readFile(toolData("text_333x200.reduced2.pbm")));
    EXPECT_EQ(readFile(path("two-2.pbm")), readFile(toolData("text_333x200.pbm")));
    EXPECT_FALSE(fs::exists(path("two-3.pbm")));
}

TEST_F(JbigTool, passFilesNeverReplaceTheInputOrTheOutput)
{
    const std::vector<std::uint8_t> stream = readFile(toolData("text_333x200.r2d2.jbg"));
    const std::string untouched = "not a picture\n";
    // A pass named as the output, and an input named as a pass.
    const std::string output = put("pout-1.pbm", untouched);
    writeFile(path("prog.jbg"), stream);
    RunResult run = runTool({"decode", "-f", "--passes", "-1", "--pass-files", path("pout"), path("prog.jbg"), output});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("would overwrite the output"), std::string::npos) << run.err;
    // -f would have allowed the replacement, so the old content shows that the clash was found
    // before the output was opened for writing.
    EXPECT_EQ(readText(output), untouched);

    writeFile(path("in-1.pbm"), stream);
    const std::string other = put("other.pbm", untouched);
    run = runTool({"decode", "-f", "--passes", "-1", "--pass-files", path("in"), path("in-1.pbm"), other});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("would overwrite the input"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(path("in-1.pbm")), stream);
    EXPECT_EQ(readText(other), untouched);
    // Pass 2 has a name that clashes with nothing. That it does not exist either shows that the
    // names are checked before the decoding starts and not when a clash is reached.
    EXPECT_FALSE(fs::exists(path("in-2.pbm")));
}

TEST_F(JbigTool, inputBytesInMessagesAreEscaped)
{
    // An escape sequence, a NUL and a stray byte of a PAM header line: all shown, none sent raw.
    const std::string header =
        std::string("P7\nWIDTH 8\nHEIGHT 8\n\x1b]0;owned\x07") + '\0' + "tail\xff\xc3\xa9\nENDHDR\n";
    const RunResult run = runTool({"encode", put("evil.pam", header), path("evil.jbg")});
    EXPECT_EQ(run.exitCode, 1);
    // Control characters, the NUL and the lone 0xFF have to be shown as \x and two digits, so that
    // a file cannot send commands to the terminal through a message. The pair 0xC3 0xA9 is valid
    // UTF-8 for one letter and passes unchanged.
    EXPECT_NE(run.err.find("unknown PAM header line '\\x1B]0;owned\\x07\\x00tail\\xFF\xc3\xa9'"), std::string::npos)
        << run.err;
    // The range stops before the last character, the newline that ends the message and is the one
    // control character allowed.
    EXPECT_TRUE(std::none_of(run.err.begin(), run.err.end() - 1, [](char c) {
        return static_cast<unsigned char>(c) < 0x20;
    })) << run.err;
}

TEST_F(JbigTool, wrongOutputFormatFailsBeforeDecoding)
{
    // 8 planes of 20000 x 20000 declared: the PBM that cannot hold them is refused at once.
    writeFile(path("big.jbg"), testsupport::withHeader(readFile(toolData("v34_palette_p8.jbg")), [](JbgHeader& h) {
                  // Eight packed planes of this size are 400 million bytes. That is below the
                  // default limit of 1 GiB, so the refusal comes from the output format and not
                  // from the memory check, and the peak measured below shows that nothing of this
                  // size was allocated.
                  h.XD = 20000;
                  h.YD = 20000;
              }));
    const RunResult run = runTool({"decode", path("big.jbg"), path("big.pbm")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("big.pbm: only a bi-level image can be written as PBM"), std::string::npos) << run.err;
    if (MeasuresMemory) {
        EXPECT_LT(run.peakKiB, 64 * 1024);
    }
    EXPECT_FALSE(fs::exists(path("big.pbm")));
}

TEST_F(JbigTool, writeFailuresNameTheTargetAndTheReason)
{
    // Noise codes to about its own size, far past the limit; the limit is lifted over the messages.
    std::string noise = "P4\n1024 1024\n";
    // A fixed start value makes the noise the same in each run. The byte is taken from the top of
    // the state, because the low bits of such a generator repeat after a short time and would
    // compress.
    std::uint32_t state = 12345;
    for (int i = 0; i < 1024 * 128; ++i) {
        state = state * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(state >> 24));
    }
    const std::string input = put("noise.pbm", noise);
    // Both writers are tried, the one that writes while it codes and the one that has the whole
    // stream in memory first.
    for (const char* mode : {"--layers=0", "--in-memory"}) {
        // The picture has 128 x 1024 = 131072 bytes of noise against a limit of 16384, so the
        // write has to fail part of the way through.
        const RunResult run = runTool({"encode", mode, input, path("noise.jbg")}, "", {}, "", 16384);
        EXPECT_EQ(run.exitCode, 1) << mode;
        EXPECT_NE(run.err.find("noise.jbg: cannot write: File too large"), std::string::npos) << run.err;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir_))
            left.push_back(entry.path().filename().string());
        // The input alone is left: neither the unfinished target nor a temporary file may remain
        // after a failed write.
        EXPECT_EQ(left, std::vector<std::string>{"noise.pbm"});
    }
}

// Noise codes slowly and to about its own size: a conversion that is still writing when the
// test interrupts it.
std::string noisePbm(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    std::string text = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    // The row size is rounded up to whole bytes and widened before the multiplication, so a large
    // picture does not wrap in 32 bits.
    const std::size_t bytes = std::size_t((width + 7) / 8) * height;
    text.reserve(text.size() + bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        text.push_back(static_cast<char>(seed >> 24));
    }
    return text;
}

// The tool's writers held where a test wants them: with JBIG_TEST_HOLD_WRITERS naming this
// FIFO, every output temporary, once registered for the interrupt, is announced by its name and
// its writer waits there. Opened for reading and writing, the FIFO never ends between writers.
class HeldWriters {
public:
    explicit HeldWriters(const std::string& path) : path_(path)
    {
        // Opening for reading and writing also returns at once, where opening for reading alone
        // would wait for the first writer. O_CLOEXEC keeps the descriptor out of the tools that
        // the test starts. If either call fails, fd_ stays -1 and ready() says so.
        if (::mkfifo(path.c_str(), 0600) == 0)
            fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~HeldWriters()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ready() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    // The names of the next `count` temporaries announced, or fewer if 60 s pass first.
    std::vector<std::string> await(std::size_t count)
    {
        std::vector<std::string> names;
        // A turn without data lasts about a millisecond, so 60000 turns are the 60 s at most.
        // Turns that find data count as well.
        for (int waited = 0; names.size() < count && waited < 60000; ++waited) {
            std::size_t newline;
            // A read may end in the middle of a name or bring several at once. Complete names are
            // cut off at their newline, and what is left over, a part of a name or names beyond
            // `count`, waits in buffer_ for the next turn or the next call.
            while (names.size() < count && (newline = buffer_.find('\n')) != std::string::npos) {
                names.push_back(buffer_.substr(0, newline));
                buffer_.erase(0, newline + 1);
            }
            if (names.size() == count)
                break;
            struct pollfd wait {
                fd_, POLLIN, 0
            };
            // The read follows only a poll that found something, so it cannot block, and the loop
            // keeps its time limit even when no writer comes.
            if (::poll(&wait, 1, 1) == 1) {
                char piece[512];
                const ssize_t got = ::read(fd_, piece, sizeof piece);
                if (got > 0)
                    buffer_.append(piece, std::size_t(got));
            }
        }
        return names;
    }

private:
    std::string path_;
    int fd_ = -1;
    // Bytes read from the FIFO that have not been returned as names yet.
    std::string buffer_;
};

TEST_F(JbigTool, interruptedConversionsLeaveOnlyTheOldTarget)
{
    // Two folders, one for the outputs and one for the tool's temporary files, so that what is
    // left behind can be looked for in each on its own.
    const fs::path out = dir_ / "out", temp = dir_ / "tmp";
    fs::create_directories(out);
    fs::create_directories(temp);
    const std::string first = put("noise1.pbm", noisePbm(600, 600, 1));
    const std::string second = put("noise2.pbm", noisePbm(600, 600, 2));
    const std::string fifo = path("feed");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Made before the tools are started, since a tool finds the FIFO through the environment
    // below. Without it a short conversion could be over before the signal was sent, and the test
    // would show nothing.
    HeldWriters held(path("held"));
    ASSERT_TRUE(held.ready());
    const std::map<std::string, std::string> environment{{"TMPDIR", temp.string()},
                                                         {"JBIG_TEST_HOLD_WRITERS", held.path()}};
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        // Written anew for each signal. An interrupted run with -f must leave this content
        // standing, so the tool may replace the target only when the new stream is complete.
        writeFile((out / "noise1.jbg").string(), {'o', 'l', 'd'});

        // A batch: both workers are writing when the signal comes.
        pid_t child =
            startTool({"encode", "-f", "-j", "2", "-o", out.string(), first, second}, "/dev/null", environment);
        ASSERT_GT(child, 0);
        // Waits until both workers have their temporary file and are held there. A signal sent
        // earlier could arrive before there was something to clean up.
        const std::vector<std::string> writing = held.await(2);
        EXPECT_EQ(writing.size(), 2u);
        for (const std::string& name : writing)
            EXPECT_TRUE(fs::exists(name)) << name;
        ::kill(child, signalNumber);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The tool has to end by the signal itself and not with an exit status of its own, so that
        // a shell or a script that started it sees the interruption.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        // One name is left, the old target. The temporaries of both workers are gone, and
        // noise2.jbg, which did not exist before, has not appeared.
        EXPECT_EQ(fileNames(out), std::vector<std::string>{"noise1.jbg"});
        EXPECT_EQ(readFile((out / "noise1.jbg").string()), (std::vector<std::uint8_t>{'o', 'l', 'd'}));

        // Standard input fed slowly through a FIFO: its copy never has a name in the temporary
        // folder, and the output being written goes with the signal.
        child = startTool({"encode", "-f", "-", (out / "noise1.jbg").string()}, fifo, environment);
        ASSERT_GT(child, 0);
        // This open waits until the tool has opened its end of the FIFO, which lines the two
        // processes up without a sleep.
        const int feed = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(feed, 0);
        const std::string page = noisePbm(6000, 6000, 3);
        // The page has 750 x 6000 = 4,500,000 bytes and a short header, so it goes over in five
        // pieces of at most 1 MiB. The temporary folder is looked at after each of them, while the
        // tool is still taking its input in.
        for (std::size_t done = 0; done < page.size();) {
            const std::size_t piece = std::min<std::size_t>(page.size() - done, 1 << 20);
            ASSERT_EQ(::write(feed, page.data() + done, piece), ssize_t(piece));
            done += piece;
            ::usleep(20000);
            EXPECT_TRUE(fs::is_empty(temp));
        }
        ::close(feed);
        // The feed is closed first, so that the tool sees the end of its input and goes on to the
        // output. The announcement then tells that the output's temporary file exists and the
        // signal meets it.
        EXPECT_EQ(held.await(1).size(), 1u);
        ::kill(child, signalNumber);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(fileNames(out), std::vector<std::string>{"noise1.jbg"});
        EXPECT_EQ(readFile((out / "noise1.jbg").string()), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        // Looked at again after the end: the copy of standard input may not turn up in the folder
        // through the interruption either.
        EXPECT_TRUE(fs::is_empty(temp));
    }
}

TEST_F(JbigTool, lostStandardOutputFailsTheRun)
{
    // Every command that writes to standard output exits 1 when what it wrote did not arrive.
    const std::string stream = toolData("text_333x200.r2d2.jbg");
    // One command for each kind of output: text, JSON, a picture and a stream.
    const std::vector<std::vector<std::string>> commands = {{"info", stream},
                                                            {"info", "--json", stream},
                                                            {"decode", "--to", "pbm", stream, "-"},
                                                            {"encode", toolData("lines_65x63.pbm"), "-"}};
    for (const std::vector<std::string>& args : commands) {
        // /dev/full accepts being opened and fails each write as a full disk does. A program that
        // does not look at the result of its writes, including the last flush, would report
        // success here.
        const RunResult run = runTool(args, "", {}, "/dev/full");
        EXPECT_EQ(run.exitCode, 1) << args[0] << " " << args[1];
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    }
}

TEST_F(JbigTool, standardInputAndOutput)
{
    RunResult run = runTool({"encode", "-", "-"}, toolData("lines_65x63.pbm"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The captured output is stored as a file, because the next two runs take it as their standard
    // input.
    const std::string stream = put("piped.jbg", run.out);
    run = runTool({"decode", "--to", "pbm", "-", "-"}, stream);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(std::vector<std::uint8_t>(run.out.begin(), run.out.end()), readFile(toolData("lines_65x63.pbm")));
    run = runTool({"info", "-"}, stream);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("width: 65\n"), std::string::npos) << run.out;
}

TEST_F(JbigTool, deterministicPredictionInLayersWarns)
{
    // DPON set in a two-layer stream's header: the warning comes before any decoding.
    writeFile(path("dp.jbg"), testsupport::withHeader(readFile(toolData("v58_d1_text.jbg")),
                                                      [](JbgHeader& h) { h.options |= OptionDPON; }));
    // Of this run the warning alone is checked. The flag was set over data that was coded without
    // it, so the picture and the status say nothing here.
    const RunResult run = runTool({"decode", path("dp.jbg"), path("dp.pbm")});
    EXPECT_NE(run.err.find("dp.jbg: warning: differential layers use deterministic prediction"), std::string::npos)
        << run.err;
    // The same stream without the flag: the warning must not appear for ordinary layered files.
    const RunResult plain = runTool({"decode", toolData("v58_d1_text.jbg"), path("plain.pbm")});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, "");
}

// ---------------------------------------------------------------------------------------------
// info

TEST_F(JbigTool, infoDescribesTheFile)
{
    RunResult run = runTool({"info", toolData("text_333x200.r2d2.jbg"), toolData("v42_yd_all_ones_newlen.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Lines from both files are looked for in one output. The figures of the first belong
    // together: 50 lines in the smallest layer by stripes of 5 make 10 stripes, and 3465 bytes x 8
    // over 333 x 200 pixels are 0.4162 bits per pixel.
    for (const char* line :
         {"width: 333\n", "height: 200\n", "planes: 1\n", "layers: 3\n", "layer 0: 84x50\n", "layer 1: 167x100\n",
          "layer 2: 333x200\n", "stripe height: 5\n", "stripes: 10\n", "order: ILEAVE SMID\n", "options: TPDON TPBON\n",
          "palette: none\n", "bytes: 3465\n", "bits per pixel: 0.4162\n", "height: 50\n", "height recovered: 50\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line;
    // The recovered height is meant for a file whose header left it open. The first file states
    // its 200 lines, so it gets no such line.
    EXPECT_EQ(run.out.find("height recovered: 200"), std::string::npos);

    // One JSON array, an object per file.
    run = runTool({"info", "--json", toolData("v34_palette_p8.jbg"), toolData("text_333x200.r2d2.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // With exceptions switched off, bad JSON gives a discarded value that is no array. The
    // assertion below then fails with the output as its message instead of a parse error flying
    // out of the test.
    const nlohmann::json files = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(files.is_array()) << run.out;
    // value(), used below, throws on something that is not an object, so this is checked first.
    // With an object it returns the given default for a missing key, which then shows as a plain
    // mismatch.
    for (const nlohmann::json& file : files)
        ASSERT_TRUE(file.is_object()) << run.out;
    ASSERT_EQ(files.size(), 2u);
    const nlohmann::json& paletted = files[0];
    EXPECT_EQ(paletted.value("file", ""), toolData("v34_palette_p8.jbg"));
    EXPECT_EQ(paletted.value("planes", 0), 8);
    ASSERT_TRUE(paletted.contains("palette") && paletted["palette"].is_object()) << paletted.dump();
    EXPECT_EQ(paletted["palette"].value("entries", 0), 256);
    EXPECT_EQ(paletted["palette"].value("order_code", 0), 5);
    const nlohmann::json& layered = files[1];
    EXPECT_EQ(layered.value("file", ""), toolData("text_333x200.r2d2.jbg"));
    EXPECT_EQ(layered.value("layer_sizes", nlohmann::json()),
              nlohmann::json::parse("[[84, 50], [167, 100], [333, 200]]"));
    // The key has to be there with the value null, and not be left out. contains() comes first
    // because operator[] on a const object must not be asked for a missing key.
    ASSERT_TRUE(layered.contains("palette")) << layered.dump();
    EXPECT_TRUE(layered["palette"].is_null());

    // A file that does not end with a stripe end: layer sizes come from the header.
    run = runTool({"info", toolData("e11_cut_mid_stripe.jbg")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("layer 0: 64x40 (from the header)"), std::string::npos) << run.out;

    // A bad file among good ones: the others are still described.
    run = runTool({"info", toolData("lines_65x63.pbm"), toolData("v58_d1_text.jbg")});
    // One bad file makes the status 1, but the description of the second file still has to be
    // there.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("layers: 2\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Batch mode

TEST_F(JbigTool, batchConvertsManyFilesInParallel)
{
    // Three copies of six pictures are 18 good inputs, and with the broken one the batch has the
    // 19 files that its summary counts.
    std::vector<std::string> inputs;
    const char* sources[] = {"text_333x200.pbm", "lines_65x63.pbm",  "grey4_63x100.pgm",
                             "rgb24_100x64.ppm", "grey16_65x33.pgm", "base_A.pbm"};
    for (int copy = 0; copy < 3; ++copy)
        for (const char* source : sources) {
            // The outputs are named after the stem of the input, so the number in front keeps the
            // three copies from meeting in one name.
            const std::string name = std::to_string(copy) + "-" + source;
            fs::copy_file(toolData(source), path(name));
            inputs.push_back(path(name));
        }
    const std::string bad = put("broken.pgm", "P5\n10 10\n255\n");
    std::vector<std::string> args = {"encode", "--layers", "2", "-j", "4", "-o", path("jbig")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back(bad);
    RunResult run = runTool(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("broken.pgm: truncated image data"), std::string::npos) << run.err;
    // No progress line off a terminal: the error and the batch's summary.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    // The newline in front demands that the summary starts a line of its own behind the error
    // message.
    EXPECT_NE(run.err.find("\njbig: 19 files, 1 failed, "), std::string::npos) << run.err;

    std::vector<std::string> streams;
    for (const std::string& input : inputs) {
        const std::string stream = path("jbig/" + fs::path(input).stem().string() + ".jbg");
        ASSERT_TRUE(fs::exists(stream)) << stream;
        streams.push_back(stream);
    }
    EXPECT_FALSE(fs::exists(path("jbig/broken.jbg")));
    args = {"decode", "-j", "5", "-o", path("back")};
    args.insert(args.end(), streams.begin(), streams.end());
    run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& input : inputs) {
        const fs::path name = fs::path(input).filename();
        // The decoded file has its input's full name again. The tool must therefore choose the
        // extension from the kind of picture: 0-rgb24_100x64.jbg has to come back as a .ppm and
        // 0-base_A.jbg as a .pbm.
        EXPECT_EQ(readFile(path("back/" + name.string())), readFile(input)) << name;
    }
}

TEST_F(JbigTool, batchInputsWithTheSameNameDoNotShareAnOutput)
{
    // a/x.pbm and b/x.pgm both map to x.jbg: one of them is written, the other is reported.
    fs::create_directories(path("a"));
    fs::create_directories(path("b"));
    fs::copy_file(toolData("lines_65x63.pbm"), path("a/x.pbm"));
    fs::copy_file(toolData("grey4_63x100.pgm"), path("b/x.pgm"));
    RunResult run = runTool({"encode", "-j", "2", "-o", path("out"), path("a/x.pbm"), path("b/x.pgm")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("already written by another input"), std::string::npos) << run.err;
    // Which of the two inputs wins depends on the workers, so the test asks for the file and not
    // for its content.
    EXPECT_TRUE(fs::exists(path("out/x.jbg")));

    // The same clash on the way back. Both files are copies of one stream, so they decode to the
    // same kind of picture and so to the same output name.
    fs::copy_file(path("out/x.jbg"), path("a/x.jbg"));
    fs::copy_file(path("out/x.jbg"), path("b/x.jbg"));
    run = runTool({"decode", "-j", "2", "-o", path("back"), path("a/x.jbg"), path("b/x.jbg")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("already written by another input"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------------------------
// The full shared sets, when JBG_SHARED_DIR names them

TEST_F(JbigTool, sharedConformanceStreams)
{
    const std::string shared = sharedDir();
    // The shared sets are optional: without the variable the test counts as skipped and not as
    // passed.
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR is not set";
    const std::string folder = shared + "/conformance";
    const std::vector<testsupport::ConformanceCase> cases = testsupport::readConformanceManifest(folder);
    for (const testsupport::ConformanceCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string extension = fs::path(c.image).extension().string();
        // The stored images hold the planes merged as plain binary, without palette.
        const RunResult run =
            runTool({"decode", "--format", "plain", "--raw", folder + "/" + c.file, path("out" + extension)});
        // A load that ends early or fails leaves lines undecoded, which the tool reports with exit 1.
        const bool complete = c.loadStatus == JbgOk && c.lines == c.height;
        EXPECT_EQ(run.exitCode, complete ? 0 : 1) << run.err;
        // Streams of the other kinds are held to their exit status. Pixels are compared for the
        // valid ones.
        if (c.kind == "valid") {
            EXPECT_EQ(readFile(path("out" + extension)), readFile(folder + "/" + c.image));
        }
        fs::remove(path("out" + extension));
    }
    // A manifest that was read as empty or cut short would pass the loop without a single check,
    // and this bound catches that.
    EXPECT_GT(cases.size(), 40u);
}

TEST_F(JbigTool, sharedGoldenStreams)
{
    const std::string shared = sharedDir();
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR is not set";
    const std::string folder = shared + "/golden";
    const std::vector<testsupport::GoldenCase> cases = testsupport::readGoldenManifest(folder);
    for (const testsupport::GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The golden streams hold the planes of the maxval, whatever the samples.
        std::vector<std::string> args = {"encode", "--keep-depth"};
        // The manifest stores the settings of a case as the options of the tool, so they go into
        // the command line unchanged.
        args.insert(args.end(), c.settings.begin(), c.settings.end());
        args.push_back(folder + "/" + c.image);
        args.push_back(path("out.jbg"));
        const RunResult run = runTool(args);
        // Some cases record that the settings do not suit the picture. For those the tool must
        // fail and leave no file, and there is no stream to compare.
        if (c.result == JbgErrBadParameter) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_FALSE(fs::exists(path("out.jbg")));
        } else {
            ASSERT_FALSE(c.stream.empty());
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(withoutPaletteSegment(readFile(path("out.jbg"))), readFile(folder + "/" + c.stream));
        }
        fs::remove(path("out.jbg"));
    }
    // Guards against a manifest that was not read in full, as in the conformance test.
    EXPECT_GT(cases.size(), 90u);
}

// Kind, size, maxval and samples of a raw netpbm file; the corpus headers carry comments.
std::vector<std::string> netpbmContent(const std::vector<std::uint8_t>& bytes)
{
    // Splits a file into its header words and, as the last field, its raster. "P5", a comment, "2
    // 1", "255" and two bytes give the five fields P5, 2, 1, 255 and the two bytes, so files that
    // differ in comments or spacing alone compare equal.
    std::vector<std::string> fields;
    std::size_t pos = 0;
    // A P4 header has no maxval: kind, width and height are three words, where the other raw kinds
    // have four.
    const int tokens = bytes.size() > 1 && bytes[1] == '4' ? 3 : 4;
    while (static_cast<int>(fields.size()) < tokens && pos < bytes.size()) {
        if (bytes[pos] == '#') {
            while (pos < bytes.size() && bytes[pos] != '\n')
                ++pos;
        } else if (std::isspace(bytes[pos]) != 0) {
            ++pos;
        } else {
            std::string token;
            while (pos < bytes.size() && std::isspace(bytes[pos]) == 0)
                token.push_back(static_cast<char>(bytes[pos++]));
            fields.push_back(token);
        }
    }
    // After the last word pos stands on the single white-space byte that ends the header, so the
    // raster begins one further. Skipping more would eat pixels that happen to look like white
    // space. The min keeps the start inside a file that ends with its header.
    fields.emplace_back(bytes.begin() + long(std::min(pos + 1, bytes.size())), bytes.end());
    return fields;
}

TEST_F(JbigTool, sharedCorpusRoundTrips)
{
    const std::string shared = sharedDir();
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR is not set";
    const std::vector<std::string> inputs = testsupport::netpbmFilesIn(shared + "/corpus");
    // An empty list would give the tool no inputs, and the comparison loop would have nothing to
    // check.
    ASSERT_FALSE(inputs.empty());
    std::vector<std::string> args = {"encode", "--layers", "3", "-o", path("jbig")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    args = {"decode", "-o", path("back")};
    for (const std::string& input : inputs)
        args.push_back(path("jbig/" + fs::path(input).stem().string() + ".jbg"));
    run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The contents are compared and not the bytes, because the comments in the headers of the
    // corpus do not survive the conversion.
    for (const std::string& input : inputs)
        EXPECT_EQ(netpbmContent(readFile(path("back/" + fs::path(input).filename().string()))),
                  netpbmContent(readFile(input)))
            << input;
}

// ---------------------------------------------------------------------------------------------
// Streaming: what the tool holds grows with the data, not with the size a header declares

constexpr long PeakLimitKiB = 32 * 1024;

// A raw PBM of `width` x `height` with text-like strokes: runs of ink of varying length on
// two lines of every three, different on every line that has ink.
std::vector<std::uint8_t> strokePbm(std::uint32_t width, std::uint32_t height)
{
    // The generator has a fixed start value, so the picture and the size of its stream are the
    // same in each run.
    const std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    const std::size_t rowBytes = (width + 7) / 8;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < rowBytes; ++x) {
            // Advanced for white bytes as well, so the sequence does not start over from line to
            // line.
            seed = seed * 1103515245u + 12345u;
            const bool ink = y % 3 != 2 && (seed >> 16) % 7 == 0;
            // The bits that pad a row to a byte stay clear, as a decoded row has them.
            const unsigned pad = x + 1 == rowBytes ? unsigned(rowBytes * 8 - width) : 0;
            // For a width of 100 a row is 13 bytes, or 104 bits, so pad is 4 and the mask clears
            // the low four bits of the last byte. Without it a decoded file would differ from its
            // input in bits that are no pixels.
            bytes.push_back(ink ? static_cast<std::uint8_t>((seed >> 24) & (0xFFu << pad)) : 0);
        }
    return bytes;
}

// The byte just behind the `count`-th end of stripe: 0xFF 0x02 stands only for SDNORM, since a
// data byte 0xFF is always followed by 0x00. 0 when the stream has fewer stripes.
std::size_t behindStripe(const std::vector<std::uint8_t>& stream, int count)
{
    // The search starts behind the header, whose fields may hold the same two bytes. `count` goes
    // down at a marker only, since it is the last operand of the &&. The result is an offset that
    // can be used as the new length of a stream that ends with that stripe.
    for (std::size_t i = BIHSize; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0x02 && --count == 0)
            return i + 2;
    return 0;
}

TEST_F(JbigTool, truncatedHugeStreamWritesItsWhiteRestWithinBoundedMemory)
{
    // 280 lines give stripes of 8; five of them and a header that declares 16 000 000 lines.
    const std::vector<std::uint8_t> image = strokePbm(100, 280);
    writeFile(path("page.pbm"), image);
    ASSERT_EQ(runTool({"encode", path("page.pbm"), path("page.jbg")}).exitCode, 0);
    std::vector<std::uint8_t> stream = readFile(path("page.jbg"));
    // The numbers below rest on stripes of 8 lines: five of them are the 40 lines that the message
    // must name.
    ASSERT_EQ(parseHeader(stream.data()).L0, 8u);
    const std::size_t cut = behindStripe(stream, 5);
    ASSERT_NE(cut, 0u);
    stream.resize(cut);
    constexpr std::uint32_t declared = 16000000;
    writeFile(path("huge.jbg"), testsupport::withHeader(stream, [](JbgHeader& h) { h.YD = declared; }));

    const RunResult run = runTool({"decode", path("huge.jbg"), path("huge.pbm")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("truncated: 40 of 16000000 lines decoded"), std::string::npos) << run.err;
    // The written picture has 13 x 16,000,000 = 208 million bytes against a limit of 32 MiB, so
    // neither the picture nor its white rest can have been held in memory.
    if (MeasuresMemory) {
        EXPECT_LT(run.peakKiB, PeakLimitKiB);
    }

    const std::string head = "P4\n100 16000000\n";
    const std::size_t rowBytes = 13;
    ASSERT_EQ(fs::file_size(path("huge.pbm")), head.size() + std::uint64_t(declared) * rowBytes);
    std::ifstream out(path("huge.pbm"), std::ios::binary);
    // The head of the file, the 40 decoded rows and one more, which has to be the first white one.
    std::vector<std::uint8_t> start(head.size() + 41 * rowBytes);
    out.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
    const std::size_t imageHead = std::string("P4\n100 280\n").size();
    EXPECT_EQ(std::string(start.begin(), start.begin() + long(head.size())), head);
    EXPECT_TRUE(std::equal(start.begin() + long(head.size()), start.begin() + long(head.size() + 40 * rowBytes),
                           image.begin() + long(imageHead)));
    EXPECT_TRUE(std::all_of(start.end() - long(rowBytes), start.end(), [](std::uint8_t b) { return b == 0; }));
    // The start and the last 64 KiB are read instead of all 208 million bytes.
    std::vector<char> tail(1 << 16);
    out.seekg(-static_cast<std::streamoff>(tail.size()), std::ios::end);
    out.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](char b) { return b == 0; }));
}

TEST_F(JbigTool, truncatedGreyStreamWritesItsWhiteRestAsSamples)
{
    // Four planes: each stripe ends once a plane, and white is the top of the grey ramp, which
    // the file must be given where no line came.
    std::vector<int> samples;
    for (int i = 0; i < 100 * 280; ++i)
        samples.push_back((i * 7 + i / 100) % 16);
    const std::string image = pgm(100, 280, 15, samples);
    put("grey.pgm", image);
    ASSERT_EQ(runTool({"encode", path("grey.pgm"), path("grey.jbg")}).exitCode, 0);
    std::vector<std::uint8_t> stream = readFile(path("grey.jbg"));
    ASSERT_EQ(parseHeader(stream.data()).L0, 8u);
    // Each of the four planes ends its stripe with a marker of its own, so five complete stripes
    // are 20 markers. Counting five would cut in the middle of the second stripe.
    const std::size_t cut = behindStripe(stream, 5 * 4);
    ASSERT_NE(cut, 0u);
    stream.resize(cut);
    writeFile(path("long.jbg"), testsupport::withHeader(stream, [](JbgHeader& h) { h.YD = 100000; }));

    const RunResult run = runTool({"decode", path("long.jbg"), path("long.pgm")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("truncated: 40 of 100000 lines decoded"), std::string::npos) << run.err;
    if (MeasuresMemory) {
        EXPECT_LT(run.peakKiB, PeakLimitKiB);
    }
    const std::vector<std::uint8_t> got = readFile(path("long.pgm"));
    const std::string head = "P5\n100 100000\n15\n";
    const std::size_t imageHead = std::string("P5\n100 280\n15\n").size();
    ASSERT_EQ(got.size(), head.size() + std::size_t(100) * 100000);
    EXPECT_EQ(std::string(got.begin(), got.begin() + long(head.size())), head);
    EXPECT_TRUE(std::equal(got.begin() + long(head.size()), got.begin() + long(head.size() + 40 * 100),
                           image.begin() + long(imageHead),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    EXPECT_TRUE(
        std::all_of(got.begin() + long(head.size() + 40 * 100), got.end(), [](std::uint8_t b) { return b == 15; }));
}

TEST_F(JbigTool, pageSizedEncodeAndDecodeStayWithinBoundedMemory)
{
    // A 600-dpi A3 page: 8.7 MB packed, far more than the limit as samples.
    writeFile(path("a3.pbm"), strokePbm(7017, 9925));
    // A row of 7017 pixels takes 878 bytes, so the page is 8,714,150 bytes packed and 69,643,725
    // as one byte a sample. The limit of 32 MiB lies between the two, so a tool that unpacked the
    // whole page would exceed it.
    RunResult run = runTool({"encode", path("a3.pbm"), path("a3.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (MeasuresMemory) {
        EXPECT_LT(run.peakKiB, PeakLimitKiB) << "encode";
    }
    run = runTool({"decode", path("a3.jbg"), path("back.pbm")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (MeasuresMemory) {
        EXPECT_LT(run.peakKiB, PeakLimitKiB) << "decode";
    }
    EXPECT_TRUE(readFile(path("back.pbm")) == readFile(path("a3.pbm")));
    // A height that a NEWLEN could still lower keeps the lines, packed, until the end.
    writeFile(path("open.jbg"),
              testsupport::withHeader(readFile(path("a3.jbg")), [](JbgHeader& h) { h.options |= OptionVLENGTH; }));
    run = runTool({"decode", path("open.jbg"), path("open.pbm")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (MeasuresMemory) {
        EXPECT_LT(run.peakKiB, PeakLimitKiB) << "decode with VLENGTH";
    }
    EXPECT_TRUE(readFile(path("open.pbm")) == readFile(path("a3.pbm")));
}

TEST_F(JbigTool, settledAndOpenHeightsDecodeAlike)
{
    // The same pictures whether rows go straight to the file (height settled) or are kept
    // until the end (VLENGTH set, a NEWLEN lowering the height or none), to a file or a pipe.
    writeFile(path("vlength.jbg"), testsupport::withHeader(readFile(toolData("text_333x200.r0d0.jbg")),
                                                           [](JbgHeader& h) { h.options |= OptionVLENGTH; }));
    const struct {
        const char* name;
        std::string stream;
        const char* expected;
    } cases[] = {
        {"settled height", toolData("text_333x200.r0d0.jbg"), "text_333x200.pbm"},
        {"VLENGTH without NEWLEN", path("vlength.jbg"), "text_333x200.pbm"},
        {"NEWLEN below the declared height", toolData("v38_newlen_before_last.jbg"), "v38_newlen_before_last.pbm"},
        {"height left open, NEWLEN", toolData("v42_yd_all_ones_newlen.jbg"), "v42_yd_all_ones_newlen.pbm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> expected = readFile(toolData(c.expected));
        // Each stream is decoded four ways: to a file, to standard output, from standard input to
        // standard output, and to standard output without a folder for temporary files. All four
        // must give the same bytes, though the tool cannot go back and change the header on a pipe
        // as it can in a file.
        RunResult run = runTool({"decode", c.stream, path("out.pbm")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readFile(path("out.pbm")), expected);
        run = runTool({"decode", "--to", "pbm", c.stream, "-"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(std::vector<std::uint8_t>(run.out.begin(), run.out.end()), expected);
        run = runTool({"decode", "--to", "pbm", "-", "-"}, c.stream);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(std::vector<std::uint8_t>(run.out.begin(), run.out.end()), expected);
        // Without a temporary folder the rows go to standard output as they are written.
        run = runTool({"decode", "--to", "pbm", c.stream, "-"}, "", {{"TMPDIR", path("missing")}});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(std::vector<std::uint8_t>(run.out.begin(), run.out.end()), expected);
        fs::remove(path("out.pbm"));
    }
}

TEST_F(JbigTool, rowsReadFromTheFileCodeAsTheWholeImage)
{
    // Rows fetched from a file as the module asks for them, from standard input spooled to one,
    // and from a file whose header is too long to be found in the first bytes (read whole) give
    // the same stream, for every raw netpbm kind, in every format code and with layers.
    std::string rgbaSamples;
    for (int i = 0; i < 33 * 32 * 4; ++i)
        rgbaSamples.push_back(static_cast<char>(i * 11 + i / 5));
    std::string bw;
    // One byte a pixel with the values 0 and 1, as the PAM kind for black and white stores them.
    for (int i = 0; i < 33 * 32; ++i)
        bw.push_back(static_cast<char>((i * 7 / 3) % 2));
    const std::vector<std::string> inputs = {
        toolData("text_333x200.pbm"),
        toolData("grey4_63x100.pgm"),
        put("grey3.pgm", pgm(40, 33, 7, ramp(40 * 33, 7, 3))),
        put("grey6.pgm", pgm(37, 35, 63, ramp(37 * 35, 63, 5))),
        put("odd.pgm", pgm(36, 34, 200, ramp(36 * 34, 200, 29))),
        put("grey8.pgm", pgm(33, 33, 255, ramp(33 * 33, 255, 17))),
        put("grey12.pgm", pgm(35, 33, 4095, ramp(35 * 33, 4095, 37))),
        toolData("grey16_65x33.pgm"),
        toolData("rgb24_100x64.ppm"),
        put("rgba.pam", "P7\nWIDTH 33\nHEIGHT 32\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + rgbaSamples),
        put("rgb.pam", "P7\nWIDTH 33\nHEIGHT 32\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" +
                           rgbaSamples.substr(0, 33 * 32 * 3)),
        put("bw.pam", "P7\nWIDTH 33\nHEIGHT 32\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" + bw),
    };
    const std::vector<std::vector<std::string>> optionSets = {{},
                                                              {"--format", "plain"},
                                                              {"--format", "reversed"},
                                                              {"--layers", "2"},
                                                              {"--lines-once"},
                                                              {"--in-memory"},
                                                              {"--bilevel"}};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        // "P5\n" then a comment line longer than the first bytes the tool looks at.
        std::vector<std::uint8_t> commented = readFile(input);
        // The comment goes in behind the first three bytes, the two characters of the kind and the
        // newline, which the inputs have in common. It is valid there in netpbm files, so the
        // picture stays the same while the header grows beyond 70000 bytes.
        const std::string comment = "#" + std::string(70000, 'x') + "\n";
        commented.insert(commented.begin() + 3, comment.begin(), comment.end());
        writeFile(path("commented"), commented);
        for (const auto& options : optionSets) {
            // --bilevel asks for a grey image, so that option is left out for the colour pictures
            // and the PBM. The choice is made from the file name, so an input added to the list
            // needs a name that fits this test.
            const bool grey = input.find(".pgm") != std::string::npos || input.find("bw.pam") != std::string::npos;
            if (options == std::vector<std::string>{"--bilevel"} && !grey)
                continue;
            SCOPED_TRACE(options.empty() ? "no options" : options[0] + " " + options.back());
            // Runs one encode with the options of the current turn and returns the stream. It
            // reports a failure with EXPECT and goes on, because ASSERT cannot be used in a
            // function that returns a value.
            auto encode = [&](const std::string& from, const std::string& to, const std::string& stdinFile) {
                std::vector<std::string> args = {"encode", "-f"};
                args.insert(args.end(), options.begin(), options.end());
                args.push_back(from);
                args.push_back(to);
                const RunResult run = runTool(args, stdinFile);
                EXPECT_EQ(run.exitCode, 0) << run.err;
                return readFile(to);
            };
            const std::vector<std::uint8_t> whole = encode(path("commented"), path("whole.jbg"), "");
            // Without this, three empty results would compare equal and pass.
            EXPECT_FALSE(whole.empty());
            EXPECT_EQ(encode(input, path("file.jbg"), ""), whole);
            EXPECT_EQ(encode("-", path("stdin.jbg"), input), whole);
        }
    }

    // A named pipe cannot be read twice: it is read whole, and codes as the file does.
    for (const std::string& input : {inputs[0], inputs[1]}) {
        SCOPED_TRACE(input);
        const std::string pipe = path("pipe");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        // A process of its own writes the pipe, since opening it for writing waits for the reader,
        // and the test process is busy running the tool that reads.
        const pid_t writer = ::fork();
        if (writer == 0) {
            const std::vector<std::uint8_t> bytes = readFile(input);
            const int fd = ::open(pipe.c_str(), O_WRONLY);
            const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
            ::_exit(written ? 0 : 1);
        }
        const RunResult run = runTool({"encode", "-f", pipe, path("pipe.jbg")});
        int status = -1;
        ::waitpid(writer, &status, 0);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(runTool({"encode", "-f", input, path("file.jbg")}).exitCode, 0);
        EXPECT_EQ(readFile(path("pipe.jbg")), readFile(path("file.jbg")));
        // Both turns make the pipe under the same name, and mkfifo fails when the name exists.
        fs::remove(pipe);
    }

    // The values sit right at the edge of what is refused. 15 samples are one short of 4 x 4, the
    // byte 0xC9 is 201 where the maxval is 200, and 0x03 0xE9 is 1001 where it is 1000.
    const struct {
        const char* name;
        std::string content;
        const char* message;
    } refused[] = {
        {"short rows", "P4\n16 4\n\x01\x02\x03", "truncated image data"},
        {"no pixels", "P4\n0 4\n", "image has no pixels"},
        {"no space behind the header", "P4\n8 1", "bad PBM header"},
        {"bad size", "P4\nx 1\n", "bad netpbm size"},
        {"short samples", pgm(4, 4, 255, ramp(15, 255, 3)), "truncated image data"},
        {"sample above maxval", pgm(4, 4, 200, ramp(15, 200, 3)) + "\xC9", "sample above maxval"},
        {"wide sample above maxval", pgm(2, 1, 1000, {1000}) + "\x03\xE9", "sample above maxval"},
        {"no space behind the maxval", "P5\n1 1\n255", "bad netpbm header"},
        {"grey with alpha", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x01\x02",
         "grey with alpha has no plane mapping"},
        {"16-bit colour", "P6\n1 1\n65535\n\x01\x01\x01\x02\x01\x03", "16-bit colour has no plane mapping"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        for (const bool piped : {false, true}) {
            // The file is named .pbm whatever it holds, so the messages show that the kind is
            // taken from the content. The same bytes must be refused with the same message when
            // they come through standard input.
            const std::string input = put("bad.pbm", c.content);
            const RunResult run = piped ? runTool({"encode", "-f", "-", path("bad.jbg")}, input)
                                        : runTool({"encode", "-f", input, path("bad.jbg")});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(path("bad.jbg")));
        }
    }
}

// What a picture shows, whatever the container: the samples as 0 = black, palette indices
// replaced by their colours.
struct Shown {
    // The maxval is part of the comparison, so two files with the same numbers at different depths
    // do not count as the same picture.
    std::uint32_t width = 0, height = 0, maxval = 0;
    std::vector<std::uint16_t> samples;
    bool operator==(const Shown&) const = default;
};

// Reads a file with the tool's own reader and brings it to one form, so that pictures can be
// compared across containers. A file that cannot be read is reported here, and the test goes on
// with whatever the reader left.
Shown shownBy(const std::vector<std::uint8_t>& file)
{
    jbigtool::Image image;
    EXPECT_EQ(jbigtool::readImage(file, image), "");
    Shown shown{image.width, image.height, image.maxval, {}};
    for (const std::uint16_t sample : image.samples) {
        // A bi-level sample is 1 for black. Turning it round gives 0 for black and 1 for white, as
        // a grey picture with maxval 1 has it.
        if (image.kind == jbigtool::ImageKind::Bilevel) {
            shown.samples.push_back(static_cast<std::uint16_t>(sample ^ 1u));
        } else if (image.kind == jbigtool::ImageKind::Indexed) {
            // Palette channels are 8-bit whatever the depth of the indices, so the maxval becomes
            // 255 and each pixel gives three samples, as a colour picture would. at() throws for
            // an index that the palette does not have.
            shown.maxval = 255;
            for (const std::uint8_t channel : image.palette.at(sample))
                shown.samples.push_back(channel);
        } else {
            shown.samples.push_back(sample);
        }
    }
    return shown;
}

TEST_F(JbigTool, rowsWrittenShowThePictureInEveryFormat)
{
    // Every kind of picture written as netpbm and PNG rows, each made from its pixels as it goes
    // out: all show the picture that was encoded, and a cut stream shows its white rest alike.
    std::string rgbaSamples;
    for (int i = 0; i < 8 * 9 * 4; ++i)
        rgbaSamples.push_back(static_cast<char>(i * 5 + i / 3));
    // The cases further down refer to these rows by number, so a new source belongs at the end of
    // the table.
    const std::string sources[][2] = {
        {"grey4", toolData("grey4_63x100.pgm")},
        {"grey3", put("grey3.pgm", pgm(40, 33, 7, ramp(40 * 33, 7, 3)))},
        {"grey12", put("grey12.pgm", pgm(35, 33, 4095, ramp(35 * 33, 4095, 37)))},
        {"grey16", toolData("grey16_65x33.pgm")},
        {"rgb", toolData("rgb24_100x64.ppm")},
        {"rgba",
         put("rgba.pam", "P7\nWIDTH 8\nHEIGHT 9\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + rgbaSamples)},
    };
    for (const auto& [name, input] : sources)
        ASSERT_EQ(runTool({"encode", "-f", input, path(std::string(name) + ".jbg")}).exitCode, 0) << name;
    const std::vector<std::uint8_t> grey = readFile(path("grey4.jbg"));
    // The first half of a good stream. Its decode ends with status 1 and still writes a picture,
    // which the last case compares between the formats.
    writeFile(path("grey4cut.jbg"), std::vector<std::uint8_t>(grey.begin(), grey.begin() + long(grey.size() / 2)));

    const struct {
        std::string stream;
        std::vector<const char*> formats;
        int exitCode;
        std::string original;   // what the picture was made from; empty: none
    } cases[] = {
        {toolData("text_333x200.r0d0.jbg"), {"pam"}, 0, toolData("text_333x200.pbm")},
        {path("grey4.jbg"), {"pgm", "pam", "pnm"}, 0, sources[0][1]},
        {path("grey3.jbg"), {"pgm", "pam"}, 0, sources[1][1]},
        {path("grey12.jbg"), {"pgm", "pam"}, 0, sources[2][1]},
        {path("grey16.jbg"), {"pgm", "pam", "pnm"}, 0, sources[3][1]},
        {path("rgb.jbg"), {"ppm", "pam", "pnm"}, 0, sources[4][1]},
        {path("rgba.jbg"), {"pam", "pnm"}, 0, sources[5][1]},
        {toolData("v34_palette_p8.jbg"), {"ppm", "pam", "pnm"}, 0, ""},
        {path("grey4cut.jbg"), {"pgm", "pam"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        ASSERT_EQ(runTool({"decode", "-f", c.stream, path("whole.png")}).exitCode, c.exitCode);
        // The PNG serves as the reference for the other formats of the same stream. Where the
        // source picture is known, the PNG is held against that first, so a fault common to all
        // writers is seen too.
        const Shown expected = shownBy(readFile(path("whole.png")));
        if (!c.original.empty()) {
            EXPECT_TRUE(expected == shownBy(readFile(c.original)));
        }
        for (const char* format : c.formats) {
            SCOPED_TRACE(format);
            // The extension is the only thing that tells the tool which format to write.
            const std::string output = path(std::string("rows.") + format);
            EXPECT_EQ(runTool({"decode", "-f", c.stream, output}).exitCode, c.exitCode);
            EXPECT_TRUE(shownBy(readFile(output)) == expected);
        }
    }
}

TEST_F(JbigTool, pngRowsCodeAsTheSamePictureInNetpbm)
{
    // A PNG read forward a row at a time codes as the netpbm file of the same picture does, with
    // layers and in every format code; a palette PNG keeps its picture; a damaged one is refused
    // before anything is written.
    const std::string sources[] = {toolData("text_333x200.pbm"), toolData("grey4_63x100.pgm"),
                                   toolData("grey16_65x33.pgm"), toolData("rgb24_100x64.ppm")};
    const std::vector<std::vector<std::string>> optionSets = {
        {}, {"--layers", "2"}, {"--format", "reversed"}, {"--format", "plain"}, {"--lines-once"}};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        // The PNG is made by the tool from the stream of the same picture, so both files hold the
        // same pixels and the streams made from them can be compared byte for byte.
        ASSERT_EQ(runTool({"encode", "-f", source, path("first.jbg")}).exitCode, 0);
        ASSERT_EQ(runTool({"decode", "-f", path("first.jbg"), path("picture.png")}).exitCode, 0);
        for (const auto& options : optionSets) {
            SCOPED_TRACE(options.empty() ? "no options" : options.back());
            std::vector<std::string> args = {"encode", "-f"};
            args.insert(args.end(), options.begin(), options.end());
            // Two copies of the same options, which differ in their input and output alone.
            std::vector<std::string> fromNetpbm = args, fromPng = args;
            fromNetpbm.insert(fromNetpbm.end(), {source, path("netpbm.jbg")});
            fromPng.insert(fromPng.end(), {path("picture.png"), path("png.jbg")});
            ASSERT_EQ(runTool(fromNetpbm).exitCode, 0);
            const RunResult run = runTool(fromPng);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(readFile(path("png.jbg")), readFile(path("netpbm.jbg")));
        }
    }

    ASSERT_EQ(runTool({"decode", "-f", toolData("v34_palette_p8.jbg"), path("palette.png")}).exitCode, 0);
    ASSERT_EQ(runTool({"encode", "-f", path("palette.png"), path("palette.jbg")}).exitCode, 0);
    ASSERT_EQ(runTool({"decode", "-f", path("palette.jbg"), path("again.png")}).exitCode, 0);
    // The second PNG equals the first to the byte, so one more trip through a stream changes
    // neither indices, colours nor depth.
    EXPECT_EQ(readFile(path("again.png")), readFile(path("palette.png")));

    // picture.png is still the one from the last turn of the loop, the colour picture. Two thirds
    // of it keep the header intact and end within the pixel data, so the fault shows up only while
    // rows are being read.
    const std::vector<std::uint8_t> png = readFile(path("picture.png"));
    writeFile(path("cut.png"), std::vector<std::uint8_t>(png.begin(), png.begin() + long(png.size() * 2 / 3)));
    const RunResult run = runTool({"encode", "-f", path("cut.png"), path("cut.jbg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cut.png: bad PNG"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path("cut.jbg")));
}

// ---------------------------------------------------------------------------------------------
// Plane choice: grey of only black and white codes as one plane, palette indices as the bits
// they use; nothing is lossy but --bilevel, and --keep-depth keeps the planes of the maxval

constexpr std::size_t HeaderBytes = 20;
// Offset of the number of planes in the stream header, behind the two bytes for the lowest and the
// highest layer.
constexpr std::size_t PlanesByte = 2;
constexpr std::size_t PaletteHeadBytes = 10;   // ESC, COMMENT, length (4), order code, "JBG"

// The palette segment's entries behind the header, 4 bytes each; empty when there is none.
std::vector<std::uint8_t> paletteSegmentEntries(const std::vector<std::uint8_t>& stream)
{
    // The length is tested first, so the bytes behind the || exist when they are read. Counted
    // from the header's end, the segment has two marker bytes, four length bytes, the order code
    // at 26 and "JBG" at 27 to 29.
    if (stream.size() < HeaderBytes + PaletteHeadBytes || stream[HeaderBytes] != 0xFF ||
        stream[HeaderBytes + 1] != 0x07 || std::string(stream.begin() + 27, stream.begin() + 30) != "JBG")
        return {};
    // The length is stored with its highest byte first and counts what follows it: the order code,
    // the three letters and the entries. Two entries of 4 bytes therefore give 4 + 8 = 12.
    const std::uint32_t length =
        std::uint32_t(stream[22]) << 24 | std::uint32_t(stream[23]) << 16 | std::uint32_t(stream[24]) << 8 | stream[25];
    const std::size_t first = HeaderBytes + PaletteHeadBytes;
    // A length below 4 would wrap in the unsigned subtraction, and one beyond the end of the
    // stream would read past it. Both count as no palette.
    if (length < 4 || stream.size() < first + (length - 4))
        return {};
    return std::vector<std::uint8_t>(stream.begin() + long(first), stream.begin() + long(first + length - 4));
}

// Whether pixel (x, y) of the test pattern is black: strokes of several widths, not a plain ramp.
bool patternBlack(int x, int y)
{
    // Three of seven residues are black, and the pattern shifts from row to row. The first eight
    // pixels of row 0 give 0, 3, 6, 2, 5, 1, 4, 0, so pixels 0, 3, 5 and 7 are black.
    return (x * 3 + y * 5) % 7 < 3;
}

// The width is a multiple of 8, so the packed rows that patternPbm makes need no padding.
constexpr int PatternWidth = 24, PatternHeight = 16;

std::string patternPbm()
{
    std::string text = "P4\n" + std::to_string(PatternWidth) + " " + std::to_string(PatternHeight) + "\n";
    for (int y = 0; y < PatternHeight; ++y)
        for (int byte = 0; byte < PatternWidth / 8; ++byte) {
            // The leftmost pixel goes into the highest bit and black is 1. The first byte of row
            // 0, with pixels 0, 3, 5 and 7 black, becomes 10010101, which is 0x95.
            unsigned bits = 0;
            for (int b = 0; b < 8; ++b)
                bits |= patternBlack(byte * 8 + b, y) ? 0x80u >> b : 0;
            text.push_back(static_cast<char>(bits));
        }
    return text;
}

// The pattern as grey samples: black 0, white maxval.
std::vector<int> patternSamples(int maxval)
{
    std::vector<int> samples;
    for (int y = 0; y < PatternHeight; ++y)
        for (int x = 0; x < PatternWidth; ++x)
            samples.push_back(patternBlack(x, y) ? 0 : maxval);
    return samples;
}

std::vector<std::uint8_t> pngOf(const jbigtool::Image& image)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(jbigtool::writePng(image, bytes), "");
    return bytes;
}

// Wraps samples as a grey picture of the pattern's size. The caller has to give 24 x 16 = 384 of
// them, as patternSamples does, and values that fit 16 bits.
jbigtool::Image greyImage(std::uint32_t maxval, const std::vector<int>& samples)
{
    jbigtool::Image image;
    image.width = PatternWidth;
    image.height = PatternHeight;
    image.kind = jbigtool::ImageKind::Grey;
    image.maxval = maxval;
    image.samples.assign(samples.begin(), samples.end());
    return image;
}

// A palette picture of `entries` colours, none black, white or grey, whose indices run over
// 0 .. largest.
jbigtool::Image paletteImage(std::size_t entries, std::uint16_t largest)
{
    // The green channel, 250 - i, differs for all indices up to 255 even where it wraps, so no two
    // entries share a colour and a mixed-up index cannot go unnoticed.
    jbigtool::Image image;
    image.width = PatternWidth;
    image.height = PatternHeight;
    image.kind = jbigtool::ImageKind::Indexed;
    image.maxval = 255;
    for (std::size_t i = 0; i < entries; ++i)
        image.palette.push_back({static_cast<std::uint8_t>(i * 37 + 11), static_cast<std::uint8_t>(250 - i),
                                 static_cast<std::uint8_t>(i * 3)});
    for (int y = 0; y < PatternHeight; ++y)
        for (int x = 0; x < PatternWidth; ++x)
            image.samples.push_back(static_cast<std::uint16_t>((x * 7 + y * 3 + (x * y) % 5) % (largest + 1)));
    // Puts the largest index into the picture for certain, since the number of planes depends on
    // it. For 255 the formula alone would not do: its highest value is 23 * 7 + 15 * 3 + 4 = 210.
    image.samples.back() = largest;
    return image;
}

// The colour of every pixel of a picture file, red, green and blue, 0 to 255: what it shows,
// whether its pixels are indices, colours, grey levels or bi-level.
std::vector<std::uint8_t> coloursShown(const std::vector<std::uint8_t>& file)
{
    // Reduces a picture to red, green and blue bytes, so that a palette picture, a colour picture
    // and a bi-level one can be found equal when they look the same. shownBy is stricter, as it
    // keeps the depth and the kind of sample apart.
    jbigtool::Image image;
    EXPECT_EQ(jbigtool::readImage(file, image), "");
    std::vector<std::uint8_t> colours;
    for (const std::uint16_t sample : image.samples) {
        if (image.kind == jbigtool::ImageKind::Indexed) {
            const jbigtool::Colour& c = image.palette.at(sample);
            colours.insert(colours.end(), c.begin(), c.end());
        } else if (image.kind == jbigtool::ImageKind::Rgb) {
            // Each sample of a colour picture is one channel already, so it gives one byte.
            colours.push_back(static_cast<std::uint8_t>(sample * 255u / image.maxval));
        } else {
            // Grey and bi-level samples are one level for all three channels, which the insert
            // below repeats three times. With maxval 15 a sample of 8 becomes 8 * 255 / 15 = 136,
            // and a bi-level 1, which is black, becomes 0.
            const std::uint32_t level =
                image.kind == jbigtool::ImageKind::Bilevel ? (sample ^ 1u) * 255u : sample * 255u / image.maxval;
            colours.insert(colours.end(), 3, static_cast<std::uint8_t>(level));
        }
    }
    return colours;
}

// Bit depth and colour type of a PNG, from its header chunk.
std::pair<int, int> pngDepthAndType(const std::vector<std::uint8_t>& png)
{
    // The first chunk of a PNG is its header: 8 bytes of signature, 4 of length, 4 of type, then
    // width and height of 4 each. That puts the bit depth at 24 and the colour type at 25. A
    // shorter file gives 0 and 0, a depth that no case expects.
    return png.size() < 26 ? std::pair<int, int>{0, 0} : std::pair<int, int>{png[24], png[25]};
}

TEST_F(JbigTool, greyOfOnlyBlackAndWhiteCodesAsOnePlane)
{
    // Every reader and path (rows from the file, the range check of an odd maxval, a whole
    // plain file, PNG rows, standard input) makes the pattern's PBM stream, palette segment and
    // all; one other sample, --keep-depth or the buffer entry point keep the grey levels.
    const std::string pbm = put("pattern.pbm", patternPbm());
    // The stream that the grey versions of the same picture are measured against.
    ASSERT_EQ(runTool({"encode", "-f", pbm, path("pbm.jbg")}).exitCode, 0);
    const std::vector<std::uint8_t> pbmStream = readFile(path("pbm.jbg"));
    ASSERT_GT(pbmStream.size(), HeaderBytes);
    ASSERT_EQ(pbmStream[PlanesByte], 1);
    // Two entries of four bytes: white for the bit 0 and black for the bit 1.
    EXPECT_EQ(paletteSegmentEntries(pbmStream), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}));

    std::vector<int> oneGrey = patternSamples(255);
    // The one sample in between is the very last, so a scan that stopped early would take the
    // picture for black and white.
    oneGrey.back() = 128;
    std::string plain = "P2\n" + std::to_string(PatternWidth) + " " + std::to_string(PatternHeight) + "\n255\n";
    for (int v : patternSamples(255))
        plain += std::to_string(v) + "\n";
    std::string pamSamples;
    for (int v : patternSamples(255))
        pamSamples.push_back(static_cast<char>(v));
    writeFile(path("grey8.png"), pngOf(greyImage(255, patternSamples(255))));
    writeFile(path("grey16.png"), pngOf(greyImage(65535, patternSamples(65535))));
    // Some rows use files that earlier rows create with put() while the table is built: "plain
    // format" needs the g8.pgm of the first row. A row may move up only if its file is made before
    // it.
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        int planes;
        bool viaStandardInput;
    } cases[] = {
        {"8-bit PGM", put("g8.pgm", pgm(PatternWidth, PatternHeight, 255, patternSamples(255))), {}, 1, false},
        {"16-bit PGM", put("g16.pgm", pgm(PatternWidth, PatternHeight, 65535, patternSamples(65535))), {}, 1, false},
        {"maxval 200", put("g200.pgm", pgm(PatternWidth, PatternHeight, 200, patternSamples(200))), {}, 1, false},
        {"plain PGM", put("plain.pgm", plain), {}, 1, false},
        {"grey PAM",
         put("g.pam", "P7\nWIDTH 24\nHEIGHT 16\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + pamSamples),
         {},
         1,
         false},
        {"8-bit PNG", path("grey8.png"), {}, 1, false},
        {"16-bit PNG", path("grey16.png"), {}, 1, false},
        {"plain format", path("g8.pgm"), {"--format", "plain"}, 1, false},
        {"standard input, PGM", path("g8.pgm"), {}, 1, true},
        {"standard input, PNG", path("grey8.png"), {}, 1, true},
        {"one mid-grey sample", put("mid.pgm", pgm(PatternWidth, PatternHeight, 255, oneGrey)), {}, 8, false},
        {"kept depth", path("g8.pgm"), {"--keep-depth"}, 8, false},
        {"kept depth, PNG", path("grey8.png"), {"--keep-depth"}, 8, false},
        {"kept depth, 16 bits", path("g16.pgm"), {"--keep-depth"}, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed so that a stream from the previous case cannot be taken for the result of this
        // one.
        fs::remove(path("out.jbg"));
        std::vector<std::string> args = {"encode", "-f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.viaStandardInput ? "-" : c.input);
        args.push_back(path("out.jbg"));
        RunResult run = runTool(args, c.viaStandardInput ? c.input : "");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::uint8_t> stream = readFile(path("out.jbg"));
        ASSERT_GT(stream.size(), HeaderBytes);
        EXPECT_EQ(stream[PlanesByte], c.planes);
        if (c.planes == 1) {
            // With default options the whole stream has to match, palette segment included. The
            // plain format writes no segment, so there the streams are compared without it.
            if (c.options.empty()) {
                EXPECT_EQ(stream, pbmStream);
            } else {
                EXPECT_EQ(withoutPaletteSegment(stream), withoutPaletteSegment(pbmStream));
            }
            ASSERT_EQ(runTool({"decode", "-f", path("out.jbg"), path("back.pbm")}).exitCode, 0);
            EXPECT_EQ(readFile(path("back.pbm")), readFile(pbm));
        } else {
            // The grey levels come back as they were.
            const std::string back = path("back") + fs::path(c.input).extension().string();
            ASSERT_EQ(runTool({"decode", "-f", path("out.jbg"), back}).exitCode, 0);
            // The picture returns in the container it came in and is compared byte for byte,
            // header and maxval included.
            EXPECT_EQ(readFile(back), readFile(c.input));
        }
    }

    // A one-plane picture goes out as a 1-bit PNG of the same picture.
    ASSERT_EQ(runTool({"encode", "-f", path("grey8.png"), path("png.jbg")}).exitCode, 0);
    ASSERT_EQ(runTool({"decode", "-f", path("png.jbg"), path("back.png")}).exitCode, 0);
    const std::vector<std::uint8_t> backPng = readFile(path("back.png"));
    // One bit a sample, colour type 0, which is grey. The 8-bit depth of the source is not
    // restored, but the picture shown is the same.
    EXPECT_EQ(pngDepthAndType(backPng), (std::pair<int, int>{1, 0}));
    EXPECT_TRUE(shownBy(backPng) == shownBy(readFile(pbm)));
    // The buffer entry point writes no palette segment, and one plane all the same.
    ASSERT_EQ(runTool({"encode", "-f", "--in-memory", path("g8.pgm"), path("mem.jbg")}).exitCode, 0);
    EXPECT_EQ(readFile(path("mem.jbg")), withoutPaletteSegment(pbmStream));
}

TEST_F(JbigTool, paletteIndicesCodeInTheBitsTheyUse)
{
    // Palettes longer than the indices use: the planes follow the largest index, the palette
    // segment holds the first 2^P colours, and decoding gives back the same indices and colours.
    const struct {
        const char* name;
        std::size_t entries;
        std::uint16_t largest;
        std::vector<std::string> options;
        int planes;
    } cases[] = {
        {"2 of 5 colours", 5, 1, {}, 1},
        {"2 of 2 colours", 2, 1, {}, 1},
        {"6 of 200 colours", 200, 5, {}, 3},
        {"16 of 256 colours", 256, 15, {}, 4},
        {"16 of 40 colours", 40, 15, {}, 4},
        {"256 of 256 colours", 256, 255, {}, 8},
        {"16 of 256 colours, kept depth", 256, 15, {"--keep-depth"}, 8},
        {"2 of 5 colours, kept depth", 5, 1, {"--keep-depth"}, 3},
        {"one colour", 3, 0, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const jbigtool::Image source = paletteImage(c.entries, c.largest);
        writeFile(path("in.png"), pngOf(source));
        std::vector<std::string> args = {"encode", "-f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {path("in.png"), path("out.jbg")});
        RunResult run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::uint8_t> stream = readFile(path("out.jbg"));
        ASSERT_GT(stream.size(), HeaderBytes);
        EXPECT_EQ(stream[PlanesByte], c.planes);
        // The segment has an entry for each value that the planes can express. With 3 planes that
        // is 8 entries, whether the source palette had 200 colours or 5.
        const std::size_t kept = std::size_t(1) << c.planes;
        // Filled with zeros beforehand: the fourth byte of an entry stays 0, and so do the entries
        // beyond the end of the source palette, such as the last three of 8 when there are 5
        // colours.
        std::vector<std::uint8_t> entries(kept * 4, 0);
        for (std::size_t i = 0; i < kept && i < c.entries; ++i)
            std::copy(source.palette[i].begin(), source.palette[i].end(), entries.begin() + long(4 * i));
        EXPECT_EQ(paletteSegmentEntries(stream), entries);

        run = runTool({"decode", "-f", path("out.jbg"), path("back.png")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        jbigtool::Image back;
        ASSERT_EQ(jbigtool::readImage(readFile(path("back.png")), back), "");
        ASSERT_EQ(back.kind, jbigtool::ImageKind::Indexed);
        EXPECT_EQ(back.samples, source.samples);
        const std::vector<jbigtool::Colour> colours(source.palette.begin(),
                                                    source.palette.begin() + long(std::min(kept, c.entries)));
        // Compared over the length that both have, as the decoded palette may differ in length
        // from the source's. The indices, compared above, do not reach beyond the colours kept.
        EXPECT_EQ(std::vector<jbigtool::Colour>(
                      back.palette.begin(), back.palette.begin() + long(std::min(back.palette.size(), colours.size()))),
                  colours);
        // A palette PNG can have 1, 2, 4 or 8 bits a pixel but not 3, so a picture of three planes
        // goes out with 4.
        EXPECT_EQ(pngDepthAndType(readFile(path("back.png"))).first, c.planes == 3 ? 4 : c.planes);
    }
}

TEST_F(JbigTool, twoColourPalettesKeepTheirIndicesAsTheCodedBits)
{
    // Whichever of two colours is the darker, the coded bits are the indices: the stream less
    // its palette segment is the PBM stream whose black pixels are the 1 indices. A palette of
    // black and white in either order is a bi-level picture and decodes as one, colours exact.
    jbigtool::Image source;
    source.width = PatternWidth;
    source.height = PatternHeight;
    source.kind = jbigtool::ImageKind::Indexed;
    source.maxval = 255;
    // Index 1 where the pattern is black and 0 elsewhere, the same bits that patternPbm packs. The
    // five cases keep these samples and exchange the palette alone.
    for (int y = 0; y < PatternHeight; ++y)
        for (int x = 0; x < PatternWidth; ++x)
            source.samples.push_back(patternBlack(x, y) ? 1 : 0);
    ASSERT_EQ(runTool({"encode", "-f", put("pattern.pbm", patternPbm()), path("pbm.jbg")}).exitCode, 0);
    const std::vector<std::uint8_t> pbmStripes = withoutPaletteSegment(readFile(path("pbm.jbg")));
    const struct {
        const char* name;
        std::vector<jbigtool::Colour> palette;
        bool bilevel;
    } cases[] = {
        {"darker first", {{0, 0, 200}, {250, 250, 0}}, false}, {"lighter first", {{250, 250, 0}, {0, 0, 200}}, false},
        {"equally bright", {{255, 0, 0}, {0, 0, 255}}, false}, {"black, white", {{0, 0, 0}, {255, 255, 255}}, true},
        {"white, black", {{255, 255, 255}, {0, 0, 0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source.palette = c.palette;
        writeFile(path("in.png"), pngOf(source));
        ASSERT_EQ(runTool({"encode", "-f", path("in.png"), path("out.jbg")}).exitCode, 0);
        const std::vector<std::uint8_t> stream = readFile(path("out.jbg"));
        // For a palette of black and white the bits are not compared, since such a picture is
        // treated as bi-level. What counts there is that the colours come back right, for either
        // order of the two entries.
        if (!c.bilevel) {
            EXPECT_EQ(withoutPaletteSegment(stream), pbmStripes);
        }
        for (const char* name : {"back.png", "back.pnm"}) {
            const RunResult run = runTool({"decode", "-f", path("out.jbg"), path(name)});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            // Colours and not samples are compared, because the PNG may return indices where the
            // netpbm file has colour channels.
            EXPECT_EQ(coloursShown(readFile(path(name))), coloursShown(pngOf(source))) << name;
        }
        if (c.bilevel) {
            // A black and white palette comes back without one, as a 1-bit grey PNG. The other
            // pairs of colours must keep both the indices and the palette in its order.
            EXPECT_EQ(pngDepthAndType(readFile(path("back.png"))), (std::pair<int, int>{1, 0}));
        } else {
            jbigtool::Image back;
            ASSERT_EQ(jbigtool::readImage(readFile(path("back.png")), back), "");
            ASSERT_EQ(back.kind, jbigtool::ImageKind::Indexed);
            EXPECT_EQ(back.samples, source.samples);
            EXPECT_EQ(back.palette, source.palette);
        }
    }
}

TEST_F(JbigTool, planeChoiceOptionsAndTheMemoryItNeeds)
{
    const RunResult both =
        runTool({"encode", "--bilevel", "--keep-depth", toolData("grey4_63x100.pgm"), path("x.jbg")});
    // Each option asks for another number of planes, so naming both is a usage error, found before
    // the input matters.
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("--bilevel and --keep-depth"), std::string::npos) << both.err;
    EXPECT_FALSE(fs::exists(path("x.jbg")));

    // --bilevel still thresholds, and loses what lies between.
    std::vector<int> samples = patternSamples(255);
    // Each fifth sample moves towards the middle without crossing it: 2 x 100 = 200 is below 255
    // and stays black, 2 x 160 = 320 is above and stays white. The result must therefore be the
    // plain pattern again.
    for (std::size_t i = 0; i < samples.size(); i += 5)
        samples[i] = samples[i] == 0 ? 100 : 160;
    ASSERT_EQ(runTool({"encode", "--bilevel", put("near.pgm", pgm(PatternWidth, PatternHeight, 255, samples)),
                       path("near.jbg")})
                  .exitCode,
              0);
    ASSERT_EQ(runTool({"decode", path("near.jbg"), path("near.pbm")}).exitCode, 0);
    EXPECT_EQ(readText(path("near.pbm")), patternPbm());

    // The budget is foreseen for the planes chosen: a page of black and white fits where its
    // eight planes would not.
    const int width = 4000, height = 2000;
    // One packed plane of this page is 500 x 2000 = 1,000,000 bytes and eight are 8,000,000, on
    // either side of the limit of 3 MiB. The same input and limit can so pass with one plane and
    // fail with --keep-depth.
    std::string page = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    page.reserve(page.size() + std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            page.push_back(patternBlack(x / 4, y / 4) ? '\0' : '\xFF');
    const std::string input = put("page.pgm", page);
    RunResult run = runTool({"encode", "--max-memory", "3M", "--layers", "2", input, path("page.jbg")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    run = runTool({"encode", "--max-memory", "3M", "--layers", "2", "--keep-depth", input, path("kept.jbg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("memory limit"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path("kept.jbg")));
}

TEST(PlaneMapping, choiceSaysWhatTheSamplesGotInWords)
{
    // What the verbose line shows; samples never scanned narrow nothing, whatever the rule.
    const jbigtool::Image grey = greyImage(255, patternSamples(255));
    jbigtool::Image mixedGrey = grey;
    mixedGrey.samples.back() = 7;
    const jbigtool::Image palette = paletteImage(256, 15);
    // allocate() provides the samples for the size set above. Their values do not matter, since a
    // bi-level picture has one plane whatever it shows.
    jbigtool::Image bilevel;
    bilevel.width = PatternWidth;
    bilevel.height = PatternHeight;
    bilevel.allocate();
    // `scan` says whether the samples are shown to the scanner before the choice is made. The
    // pairs with and without it show the effect: the same grey picture gives 1 plane or 8, the
    // same palette 4 or 8.
    const struct {
        const char* name;
        const jbigtool::Image* image;
        jbigtool::DepthRule rule;
        bool scan;
        const char* choice;
    } cases[] = {
        {"black and white", &grey, jbigtool::DepthRule::Fit, true, "1 plane (grey of only black and white)"},
        {"not scanned", &grey, jbigtool::DepthRule::Fit, false, "8 planes (grey levels)"},
        {"grey levels", &mixedGrey, jbigtool::DepthRule::Fit, true, "8 planes (grey levels)"},
        {"kept", &grey, jbigtool::DepthRule::Keep, false, "8 planes (grey levels; kept by --keep-depth)"},
        {"thresholded", &mixedGrey, jbigtool::DepthRule::Bilevel, false,
         "1 plane (grey thresholded at half its maximum)"},
        {"palette", &palette, jbigtool::DepthRule::Fit, true, "4 planes (palette of 16 colours)"},
        {"palette not scanned", &palette, jbigtool::DepthRule::Fit, false, "8 planes (palette of 256 colours)"},
        {"palette kept", &palette, jbigtool::DepthRule::Keep, false,
         "8 planes (palette of 256 colours; kept by --keep-depth)"},
        {"bi-level", &bilevel, jbigtool::DepthRule::Fit, true, "1 plane (bi-level)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scanning is needed just where the samples can change the result. A bi-level picture has
        // one plane anyway, and the other two rules decide without looking at the samples.
        EXPECT_EQ(jbigtool::mappingScansSamples(*c.image, c.rule),
                  c.rule == jbigtool::DepthRule::Fit && c.image->kind != jbigtool::ImageKind::Bilevel);
        jbigtool::SampleScan scan;
        if (c.scan)
            scan.add(*c.image, c.image->samples.data(), c.image->samples.size());
        // A scan that saw nothing is passed on as it is. The mapping then has to allow for each
        // value that the picture could hold.
        jbigtool::PlaneMapping mapping;
        ASSERT_EQ(jbigtool::planeMappingFor(*c.image, c.rule, scan, mapping), "");
        EXPECT_EQ(mapping.choice, c.choice);
    }
    jbigtool::PlaneMapping mapping;
    // Errors come back as text and an empty string means success. Thresholding needs grey levels,
    // so a palette is refused even though nothing was scanned.
    EXPECT_EQ(jbigtool::planeMappingFor(palette, jbigtool::DepthRule::Bilevel, jbigtool::SampleScan{}, mapping),
              "--bilevel needs a grey image");
}

// ---------------------------------------------------------------------------------------------
// Thumbnails: a size far from every layer still writes the nearest one, and says so

TEST_F(JbigTool, decodeSizeSaysWhenNoLayerIsNear)
{
    const std::string layered = toolData("text_333x200.r2d2.jbg");   // 84x50, 167x100, 333x200
    const std::string single = toolData("text_333x200.r0d0.jbg");
    const std::string layeredList = "(the file's layers: 84x50, 167x100, 333x200)";
    // The rows come in pairs around the limit of what counts as near. 90x60 gives the 84x50 layer
    // in silence and 20x20 gives it with a warning. One side that is far off is enough: 333x90 has
    // the right width and still warns.
    const struct {
        const char* name;
        std::string stream;
        std::vector<std::string> options;
        int exitCode;
        const char* written;   // the PBM's size line; null: no output
        std::string message;   // on standard error; empty: nothing
    } cases[] = {
        {"listed layer", layered, {"--size", "167x100"}, 0, "167 100", ""},
        {"near a layer", layered, {"--size", "90x60"}, 0, "84 50", ""},
        {"near the single layer", single, {"--size", "300x150"}, 0, "333 200", ""},
        {"below every layer",
         layered,
         {"--size", "20x20"},
         0,
         "84 50",
         "text_333x200.r2d2.jbg: warning: no layer near 20x20; wrote 84x50 " + layeredList},
        {"below the single layer",
         single,
         {"--size", "100x60"},
         0,
         "333 200",
         "text_333x200.r0d0.jbg: warning: no layer near 100x60; wrote 333x200 (the file's layers: 333x200)"},
        {"one side far", single, {"--size", "333x90"}, 0, "333 200", "no layer near 333x90"},
        {"exact, listed", layered, {"--exact-size", "--size", "84x50"}, 0, "84 50", ""},
        {"exact, near but not listed",
         layered,
         {"--exact-size", "--size", "90x60"},
         1,
         nullptr,
         "text_333x200.r2d2.jbg: no layer of 90x60 " + layeredList},
        {"exact, single layer", single, {"--exact-size", "--size", "300x200"}, 1, nullptr, "no layer of 300x200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("out.pbm"));
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.stream, path("out.pbm")});
        const RunResult run = runTool(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // No message expected means that standard error has to be empty, so a warning for a near
        // size would be a failure.
        if (c.message.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
        if (c.written == nullptr) {
            EXPECT_FALSE(fs::exists(path("out.pbm")));
        } else {
            const std::string written = readText(path("out.pbm"));
            // The search for the newline starts at 3, behind the one that ends "P4", and finds the
            // end of the size line. The piece compared is the kind and the size without the
            // pixels.
            EXPECT_EQ(written.substr(0, written.find('\n', 3)), std::string("P4\n") + c.written);
        }
    }
    // --exact-size says how to take --size, so alone it is a usage error, with status 2.
    EXPECT_EQ(runTool({"decode", "--exact-size", layered, path("out.pbm")}).exitCode, 2);

    // A batch warns and refuses file by file.
    fs::create_directories(path("thumbs"));
    RunResult run = runTool({"decode", "--size", "84x50", "-o", path("thumbs"), layered, single});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The first file has a layer of just this size, so its name must not occur in the messages,
    // while the second gets its warning.
    EXPECT_EQ(run.err.find("r2d2"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("text_333x200.r0d0.jbg: warning: no layer near 84x50; wrote 333x200"), std::string::npos)
        << run.err;
    // The folder is emptied because the run before left outputs there, which would hide whether
    // this run wrote the second file.
    fs::remove_all(path("thumbs"));
    fs::create_directories(path("thumbs"));
    run = runTool({"decode", "--exact-size", "--size", "84x50", "-o", path("thumbs"), layered, single});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("text_333x200.r0d0.jbg: no layer of 84x50 (the file's layers: 333x200)"), std::string::npos)
        << run.err;
    // The refused file leaves nothing behind, and the one before it in the batch is still written.
    EXPECT_EQ(fileNames(path("thumbs")), std::vector<std::string>{"text_333x200.r2d2.pbm"});
}

// ---------------------------------------------------------------------------------------------
// Command-line conventions: version, help, usage lines, global options, -v and -q, JSON, batch

// True when a whole line of `text` matches `pattern`, for messages that hold a number that varies.
bool matchesLine(const std::string& text, const std::string& pattern)
{
    // The alternative at the front accepts the start of the text or of a line, and the newline at
    // the end closes it. `pattern` is a regular expression, so the caller has to escape dots and
    // brackets that are meant literally.
    return std::regex_search(text, std::regex("(^|\n)" + pattern + "\n"));
}

// The module the tool would load, as --version names it.
std::string toolModule()
{
    // An empty string means that the label was not found. Callers check the result, as an empty
    // path would make a later run with --module meaningless.
    const RunResult run = runTool({"--version"});
    const std::string label = "filter module: ";
    const std::size_t at = run.out.find(label);
    if (at == std::string::npos)
        return {};
    const std::size_t end = run.out.find('\n', at);
    return run.out.substr(at + label.size(), end - at - label.size());
}

TEST_F(JbigTool, versionAndEveryFormOfHelp)
{
    for (const char* flag : {"--version", "-V"}) {
        const RunResult run = runTool({flag});
        EXPECT_EQ(run.exitCode, 0) << flag;
        EXPECT_TRUE(std::regex_match(run.out, std::regex("jbig [0-9]+\\.[0-9]+\\.[0-9]+\nfilter module: .+\n")))
            << run.out;
        EXPECT_EQ(run.err, "");
    }
    // The module named has to be a file that exists, not just a text of the right form.
    EXPECT_TRUE(fs::exists(toolModule())) << toolModule();
    // --module and $JBIG_FILTER_MODULE decide which module is named, as they decide which is loaded.
    EXPECT_NE(runTool({"--version", "--module", "/no/such.so"}).out.find("filter module: /no/such.so\n"),
              std::string::npos);
    EXPECT_NE(runTool({"--version"}, "", {{"JBIG_FILTER_MODULE", "/from/env.so"}}).out.find("module: /from/env.so\n"),
              std::string::npos);

    const RunResult top = runTool({"--help"});
    ASSERT_EQ(top.exitCode, 0);
    const RunResult help = runTool({"help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, top.out);
    for (const char* command : {"encode", "decode", "info"}) {
        SCOPED_TRACE(command);
        const RunResult asked = runTool({command, "--help"});
        const RunResult named = runTool({"help", command});
        EXPECT_EQ(named.exitCode, 0);
        EXPECT_EQ(named.out, asked.out);
        EXPECT_NE(named.out.find(std::string("Usage: jbig ") + command), std::string::npos) << named.out;
        EXPECT_NE(named.out, top.out);
    }
}

TEST_F(JbigTool, helpSpeaksTheUsersWords)
{
    // The module's protocol stays out of the help: its entry points, requests and numeric codes.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"encode", "--help"}, {"decode", "--help"}, {"info", "--help"}}) {
        const RunResult run = runTool(args);
        SCOPED_TRACE(args.front());
        // The words are searched as parts of the text, so a help line with a number such as 1150
        // in it would fail as well.
        for (const char* word : {"flt", "request", "format code", "115", "270", "271", "T.82"})
            EXPECT_EQ(run.out.find(word), std::string::npos) << word;
    }
    // Each layout is a named choice with what it does; the old names still work.
    const RunResult encode = runTool({"encode", "--help"});
    for (const char* words : {"file (default)", "plain:", "reversed:", "holds the whole picture", "one layer only"})
        EXPECT_NE(encode.out.find(words), std::string::npos) << words;
    const std::string page = toolData("text_333x200.pbm");
    for (const char* layout : {"file", "plain", "reversed"})
        EXPECT_EQ(runTool({"encode", "--format", layout, page, path(std::string(layout) + ".jbg")}).exitCode, 0);
}

TEST_F(JbigTool, usageErrorsAreOneLineWithAHint)
{
    const std::string page = toolData("text_333x200.pbm");
    const std::string stream = toolData("text_333x200.r2d2.jbg");
    const std::string out = path("a.jbg");
    // The full line is compared, so a change of wording in the tool has to be made here too.
    // Errors found before a command is recognised point to --help, later ones to the help of that
    // command. `help` itself does not count as a command for this.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{}, "jbig: no command given (try --help)"},
        {{"-v"}, "jbig: no command given (try --help)"},
        {{"foo"}, "jbig: unknown command 'foo' (try --help)"},
        {{"help", "foo"}, "jbig: unknown command 'foo' (try --help)"},
        {{"--bogus", "info", stream}, "jbig: unknown option '--bogus' (try --help)"},
        {{"encode"}, "jbig: encode: needs INPUT OUTPUT, or -o DIR INPUT... (try 'jbig encode --help')"},
        {{"encode", page}, "jbig: encode: needs INPUT OUTPUT, or -o DIR INPUT... (try 'jbig encode --help')"},
        {{"decode", stream, out, out},
         "jbig: decode: needs INPUT OUTPUT, or -o DIR INPUT... (try 'jbig decode --help')"},
        {{"info"}, "jbig: info: needs one or more JBIG files (try 'jbig info --help')"},
        {{"info", "--json"}, "jbig: info: needs one or more JBIG files (try 'jbig info --help')"},
        {{"encode", "--layers", "40", page, out}, "jbig: --layers: '40' is not in 0..31 (try 'jbig encode --help')"},
        {{"encode", "--layers", "two", page, out},
         "jbig: --layers: 'two' is not a whole number (try 'jbig encode --help')"},
        {{"encode", "--format", "tiff", page, out},
         "jbig: --format: 'tiff' is not one of file, plain, reversed (try 'jbig encode --help')"},
        {{"decode", "--to", "gif", stream, path("a")},
         "jbig: --to: 'gif' is not one of pbm, pgm, ppm, pnm, pam, png (try 'jbig decode --help')"},
        {{"encode", "-j", "x", "-o", path("d"), page},
         "jbig: --jobs: 'x' is not a whole number (try 'jbig encode --help')"},
        {{"encode", page, out, "--size"}, "jbig: --size needs a value (try 'jbig encode --help')"},
        {{"decode", "--bogus", stream, path("a.pbm")},
         "jbig: decode: unknown option '--bogus' (try 'jbig decode --help')"},
        {{"encode", "-j", "2", page, out}, "jbig: -j applies to a batch with -o DIR (try 'jbig encode --help')"},
        {{"-v", "encode", "-q", page, out}, "jbig: -v and -q cannot be used together (try 'jbig encode --help')"},
        {{"help", "encode", "extra"}, "jbig: unexpected argument 'extra' (try --help)"},
    };
    for (const auto& c : cases) {
        // The arguments joined as a command line, so that a failure names the call.
        std::string shown;
        for (const std::string& arg : c.args)
            shown += " " + arg;
        SCOPED_TRACE("jbig" + shown);
        const RunResult run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, c.line + "\n");
        // Standard output stays empty, as it may be piped into another program.
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(JbigTool, globalOptionsGoBeforeOrAfterTheCommand)
{
    const std::string module = toolModule();
    ASSERT_FALSE(module.empty());
    const std::string page = toolData("text_333x200.pbm");
    // The options stand before the command, behind it, and divided between the two with --module
    // at the very end.
    const std::vector<std::vector<std::string>> forms = {
        {"--module", module, "-v", "encode", page, path("before.jbg")},
        {"encode", "--module", module, "-v", page, path("after.jbg")},
        {"-v", "encode", page, path("split.jbg"), "--module", module},
    };
    for (const std::vector<std::string>& args : forms) {
        // The environment names a module that does not exist, so a run that succeeds has used the
        // one from --module. The option must therefore win from each of these places.
        const RunResult run = runTool(args, "", {{"JBIG_FILTER_MODULE", "/no/such.so"}});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The line with the arrow is what -v adds, so it shows that -v was understood there too.
        EXPECT_NE(run.err.find(page + " -> "), std::string::npos) << run.err;
    }
    EXPECT_EQ(readFile(path("before.jbg")), readFile(path("after.jbg")));
    // The module named after the command is the one loaded.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--module", "/no/such.so", "info", toolData("text_333x200.r2d2.jbg")},
          {"info", "--module", "/no/such.so", toolData("text_333x200.r2d2.jbg")}}) {
        const RunResult run = runTool(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("cannot load the filter module: /no/such.so"), std::string::npos) << run.err;
    }
}

TEST_F(JbigTool, verboseLineTellsWhatEachConversionDid)
{
    const std::string page = toolData("text_333x200.pbm");
    const std::string pageBytes = std::to_string(fs::file_size(page));   // 8411: "8 411"
    // The expected text is put together below by hand with one blank behind the first digit, which
    // is right for numbers of four digits. A stored picture of another size would need another
    // split.
    ASSERT_EQ(pageBytes.size(), 4u);
    RunResult run = runTool({"encode", "-v", "--layers", "3", page, path("page.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string stored = std::to_string(fs::file_size(path("page.jbg")));
    ASSERT_EQ(stored.size(), 4u);
    const std::string storedText = stored.substr(0, 1) + " " + stored.substr(1);
    // The file names become part of a regular expression, so their dots are written as [.] to
    // match nothing but dots. The ratio and the time vary and are matched by form.
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("jbig: " + std::regex_replace(page, std::regex("[.]"), "[.]") + " -> " +
                            std::regex_replace(path("page.jbg"), std::regex("[.]"), "[.]") +
                            ": 333x200, 1 plane \\(bi-level\\), " + pageBytes.substr(0, 1) + " " + pageBytes.substr(1) +
                            " -> " + storedText + " bytes \\([0-9]+[.][0-9]:1\\), [0-9]+[.][0-9]+ s\n")))
        << run.err;

    // A decode tells the layer and the kind of image it wrote; bytes that went to standard
    // output are not known.
    run = runTool({"decode", "-v", "--size", "84x50", path("page.jbg"), path("small.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("page.jbg -> " + path("small.png") + ": 84x50, 1 plane, layer 0 of 0..2, bi-level PNG, " +
                           storedText + " -> "),
              std::string::npos)
        << run.err;
    run = runTool({"-v", "decode", "--to", "pbm", path("page.jbg"), "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The size of the input is known, but for standard output a question mark takes the place of
    // the number of bytes.
    EXPECT_NE(run.err.find(" -> -: 333x200, 1 plane, layer 2 of 0..2, bi-level PBM, " + storedText + " -> ? bytes, "),
              std::string::npos)
        << run.err;

    // A picture stored reduced is told at the size stored, not the size asked for.
    run = runTool({"encode", "-v", "--layers", "1", "--size", "100x60", page, path("reduced.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("reduced.jbg: 84x50, 1 plane (bi-level), "), std::string::npos) << run.err;

    // No line without -v, and none for a file that failed.
    EXPECT_EQ(runTool({"encode", page, path("quiet.jbg")}).err, "");
    run = runTool({"encode", "-v", toolData("text_333x200.r0d0.jbg"), path("bad.jbg")});
    EXPECT_EQ(run.exitCode, 1);
    // One line is the error itself, so the line that -v adds for a finished conversion is absent.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find(" -> "), std::string::npos) << run.err;
}

TEST_F(JbigTool, quietDropsWarningsButNotErrors)
{
    writeFile(path("dp.jbg"), testsupport::withHeader(readFile(toolData("v58_d1_text.jbg")),
                                                      [](JbgHeader& h) { h.options |= OptionDPON; }));
    // The run with the warning is the yardstick: the quiet runs must have the same status and
    // write the same picture, with nothing but the warning gone.
    const RunResult warned = runTool({"decode", path("dp.jbg"), path("dp.pbm")});
    ASSERT_NE(warned.err.find("warning:"), std::string::npos) << warned.err;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "decode", path("dp.jbg"), path("q1.pbm")},
          {"decode", "--quiet", path("dp.jbg"), path("q2.pbm")}}) {
        const RunResult run = runTool(args);
        EXPECT_EQ(run.exitCode, warned.exitCode);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(readFile(path("q1.pbm")), readFile(path("dp.pbm")));
    // An error still has to come through with -q, with the name of the file.
    const RunResult failed = runTool({"-q", "decode", toolData("lines_65x63.pbm"), path("x.pbm")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("lines_65x63.pbm: "), std::string::npos) << failed.err;
}

TEST_F(JbigTool, infoJsonIsAlwaysOneArray)
{
    const std::string good = toolData("text_333x200.r2d2.jbg");
    const std::string bad = toolData("lines_65x63.pbm");
    const struct {
        const char* name;
        std::vector<std::string> files;
        int exitCode;
    } cases[] = {
        {"one file", {good}, 0},
        {"one failing file", {bad}, 1},
        {"a failing file among good ones", {good, bad, good}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"info", "--json"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const RunResult run = runTool(args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        const nlohmann::json files = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(files.is_array()) << run.out;
        // One element for each file, in the order of the command line, so a program can match
        // results to files by position.
        ASSERT_EQ(files.size(), c.files.size());
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(files[i].value("file", ""), c.files[i]);
            if (c.files[i] == bad) {
                // A failure is an element of its own, and still an error line.
                EXPECT_EQ(files[i].size(), 2u) << files[i].dump();
                EXPECT_FALSE(files[i].value("error", "").empty()) << files[i].dump();
                // The text in the array and the one on standard error are the same, so a reader of
                // either gets the same reason.
                EXPECT_NE(run.err.find(bad + ": " + files[i].value("error", "")), std::string::npos) << run.err;
            } else {
                EXPECT_EQ(files[i].value("width", 0), 333);
                EXPECT_FALSE(files[i].contains("error"));
            }
        }
    }
}

TEST_F(JbigTool, batchEndsWithASummaryLine)
{
    const std::string a = toolData("text_333x200.pbm");
    const std::string b = toolData("lines_65x63.pbm");
    const std::string bad = toolData("text_333x200.r0d0.jbg");
    // The sizes of the two good inputs. The third file of the batch fails and must be counted as a
    // file but not in the totals.
    const std::uint64_t in = fs::file_size(a) + fs::file_size(b);
    RunResult run = runTool({"encode", "-o", path("out"), a, b, bad});
    EXPECT_EQ(run.exitCode, 1);
    const std::uint64_t out = fs::file_size(path("out/text_333x200.jbg")) + fs::file_size(path("out/lines_65x63.jbg"));
    // Sizes of the files converted, in decimal units, as a pattern: 8411 + 578 bytes is "9[.]0 kB".
    const auto decimal = [](std::uint64_t bytes) {
        if (bytes < 1000)
            return std::to_string(bytes) + " B";
        char text[32];
        std::snprintf(text, sizeof text, "%.1f kB", double(bytes) / 1000.0);
        return std::regex_replace(std::string(text), std::regex("[.]"), "[.]");
    };
    const std::string line = "jbig: 3 files, 1 failed, " + decimal(in) + " -> " + decimal(out) + ", [0-9]+[.][0-9]+ s";
    EXPECT_TRUE(matchesLine(run.err, line)) << run.err << line;
    EXPECT_NE(run.err.find("r0d0.jbg: "), std::string::npos) << run.err;
    // The summary is the last line; -q keeps only the error.
    EXPECT_EQ(run.err.rfind("jbig: 3 files"), run.err.rfind("jbig: "));
    run = runTool({"encode", "-q", "-o", path("quiet"), a, bad});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find(" files, "), std::string::npos) << run.err;
    // One conversion, not a batch, ends without one.
    EXPECT_EQ(runTool({"encode", a, path("single.jbg")}).err, "");
}

// Every long option that a command's help lists is in the man page and in the completion.
TEST_F(JbigTool, manPageAndCompletionKnowEveryOption)
{
    // The manual page and the completion script are read from the source tree, by their place
    // relative to the test data.
    const std::string folder = std::string(JBG_TEST_DATA_DIR) + "/../../tools/jbig/";
    // roff writes a hyphen of an option as "\\-".
    const std::string manPage = std::regex_replace(readText(folder + "jbig.1"), std::regex(R"(\\-)"), "-");
    const std::string completion = readText(folder + "jbig.bash");
    ASSERT_FALSE(manPage.empty());
    ASSERT_FALSE(completion.empty());
    std::size_t options = 0;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"encode", "--help"}, {"decode", "--help"}, {"info", "--help"}}) {
        const RunResult run = runTool(args);
        ASSERT_EQ(run.exitCode, 0);
        std::istringstream lines(run.out);
        std::string line;
        while (std::getline(lines, line)) {
            // Options stand on indented lines that begin with a hyphen. Headings start at column 0
            // and continued descriptions begin with another character, so both are passed over.
            const std::size_t start = line.find_first_not_of(' ');
            if (start == std::string::npos || start == 0 || line[start] != '-')
                continue;
            // "  -o,--output-dir DIR   ...": the names before the first blank.
            std::istringstream names(line.substr(start, line.find(' ', start) - start));
            std::string name;
            // From "-o,--output-dir" the short name is passed over and --output-dir is looked up
            // in both files. --help is left out of the check.
            while (std::getline(names, name, ',')) {
                if (name.rfind("--", 0) != 0 || name == "--help")
                    continue;
                ++options;
                SCOPED_TRACE(args.front() + " " + name);
                EXPECT_NE(manPage.find(name), std::string::npos) << "jbig.1";
                EXPECT_NE(completion.find(name), std::string::npos) << "jbig.bash";
            }
        }
    }
    EXPECT_GE(options, 20u);   // the help was read, not skipped
}

}   // namespace
