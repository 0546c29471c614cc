// jbig decode: stored streams, pass files, write failures, interruptions, standard streams and
// thumbnails far from every layer.
#include "JbigToolFixture.h"

namespace {

using namespace jbigtooltest;

// ---------------------------------------------------------------------------------------------
// Decoding the stored streams

TEST_F(JbigTool, decodeStoredStreams)
{
    // Each row is one decode run whose output file must match a stored picture byte for byte. The
    // 40x40 row expects the same 32x32 layer 0 as the row that asks for 32x32, so a size that is
    // not listed still picks a whole layer and nothing is scaled.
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
        // ASSERT leaves the whole test at the first row that fails to run, while the comparison
        // below is an EXPECT, so a wrong picture in one row does not hide the results of later
        // rows.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readFile(path(c.outputName)), readFile(toolData(c.expected)));
    }
}

// Without a palette segment and with format code 115 the loader merges up to 8 planes as Gray
// code, plane 0 the top bit: each value is the Gray decoding of the plain value's bits reversed.
TEST_F(JbigTool, grayCodedPlanesByDefault)
{
    // No --format here, so the default merge applies. The first row of decodeStoredStreams decodes
    // the same stream with --format plain, and that stored picture is the source of the expected
    // values below.
    ASSERT_EQ(runTool({"decode", toolData("v48_p4_gray_coded.jbg"), path("gray.pgm")}).exitCode, 0);
    std::vector<std::uint8_t> expected = readFile(toolData("v48_p4_gray_coded.pgm"));
    // The header is 3 + 6 + 3 = 12 bytes and must stay as it is. With a maximum value of 15 each
    // pixel takes one byte, so every byte after it is one pixel.
    const std::size_t header = std::string("P5\n64 48\n15\n").size();
    for (std::size_t i = header; i < expected.size(); ++i) {
        const unsigned plain = expected[i];
        // The four plane bits change places, bit 0 with bit 3 and bit 1 with bit 2. A plain value
        // of 3 (0011) becomes 12 (1100).
        unsigned gray = ((plain & 1) << 3) | ((plain & 2) << 1) | ((plain & 4) >> 1) | ((plain & 8) >> 3);
        unsigned value = gray;
        // Gray decoding: each result bit is the XOR of the code bits at and above it, which
        // folding in every right shift gives. For 12 the steps are 12^6 = 10, 10^3 = 9, 9^1 = 8,
        // so plain 3 is expected as 8.
        while (gray >>= 1)
            value ^= gray;
        expected[i] = static_cast<std::uint8_t>(value);
    }
    EXPECT_EQ(readFile(path("gray.pgm")), expected);
}

TEST_F(JbigTool, progressivePassesGoToPassFiles)
{
    // A negative count runs through all three layers of the stream. Pass files are numbered from
    // 1, smallest layer first, so the last one equals the picture written as output.
    const RunResult run = runTool(
        {"decode", "--passes", "-1", "--pass-files", path("pass"), toolData("text_333x200.r2d2.jbg"), path("out.pbm")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(path("pass-1.pbm")), readFile(toolData("text_333x200.reduced2.pbm")));
    EXPECT_EQ(readFile(path("pass-2.pbm")), readFile(toolData("text_333x200.reduced1.pbm")));
    EXPECT_EQ(readFile(path("pass-3.pbm")), readFile(toolData("text_333x200.pbm")));
    EXPECT_EQ(readFile(path("out.pbm")), readFile(toolData("text_333x200.pbm")));
    // A fourth file would mean that a pass was written beyond the last layer.
    EXPECT_FALSE(fs::exists(path("pass-4.pbm")));

    // Two passes: layers 0 and 1, and layer 1 is the picture written.
    ASSERT_EQ(runTool({"decode", "--passes", "2", "--pass-files", path("two"), toolData("text_333x200.r2d2.jbg"),
                       path("out2.pbm")})
                  .exitCode,
              0);
    EXPECT_EQ(readFile(path("two-1.pbm")), readFile(toolData("text_333x200.reduced2.pbm")));
    EXPECT_EQ(readFile(path("two-2.pbm")), readFile(toolData("text_333x200.reduced1.pbm")));
    EXPECT_EQ(readFile(path("out2.pbm")), readFile(toolData("text_333x200.reduced1.pbm")));
    EXPECT_FALSE(fs::exists(path("two-3.pbm")));
    // Below the layer --size picks, the passes end at that layer: the smallest, then it.
    ASSERT_EQ(runTool({"decode", "--passes", "3", "--size", "167x100", "--pass-files", path("sized"),
                       toolData("text_333x200.r2d2.jbg"), path("sized.pbm")})
                  .exitCode,
              0);
    EXPECT_EQ(readFile(path("sized-1.pbm")), readFile(toolData("text_333x200.reduced2.pbm")));
    EXPECT_EQ(readFile(path("sized-2.pbm")), readFile(toolData("text_333x200.reduced1.pbm")));
    EXPECT_EQ(readFile(path("sized.pbm")), readFile(toolData("text_333x200.reduced1.pbm")));
    // Three passes were allowed, but --size stops at the second layer, so no third file may
    // appear.
    EXPECT_FALSE(fs::exists(path("sized-3.pbm")));
}

// The picture written is the pass the decode stops at: layer N - 1 of N passes, the full size
// once N reaches it or is negative, and the --in-memory path is the same picture.
TEST_F(JbigTool, passesChooseThePictureWritten)
{
    // The stream has three layers, so 1 and 2 stop early, 3 is exactly the full size, and 9 and -1
    // cover a count past the end and a negative one.
    const struct {
        const char* passes;
        const char* picture;
    } cases[] = {
        {"1", "text_333x200.reduced2.pbm"}, {"2", "text_333x200.reduced1.pbm"}, {"3", "text_333x200.pbm"},
        {"9", "text_333x200.pbm"},          {"-1", "text_333x200.pbm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passes);
        // Each count gets its own output name. The runs pass no -f, so none of them may depend on
        // how an existing target is treated.
        const std::string output = path(std::string("passes") + c.passes + ".pbm");
        const RunResult run = runTool({"decode", "--passes", c.passes, toolData("text_333x200.r2d2.jbg"), output});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readFile(output), readFile(toolData(c.picture)));
    }
    // Zero passes would leave no picture to write. It is a usage error with exit code 2, unlike
    // the 1 that a failed conversion returns, and no output is created.
    const RunResult none = runTool({"decode", "--passes", "0", toolData("text_333x200.r2d2.jbg"), path("none.pbm")});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("--passes wants 1 or more passes, or a negative number"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(path("none.pbm")));
}

TEST_F(JbigTool, passFilesNeverReplaceTheInputOrTheOutput)
{
    const std::vector<std::uint8_t> stream = readFile(toolData("text_333x200.r2d2.jbg"));
    const std::string untouched = "not a picture\n";
    // A pass named as the output, and an input named as a pass.
    const std::string output = put("pout-1.pbm", untouched);
    writeFile(path("prog.jbg"), stream);
    // The prefix pout makes the first pass pout-1.pbm, which is the output itself. With -f given,
    // the refusal cannot come from the target merely existing, so the clash itself must be
    // detected.
    RunResult run = runTool({"decode", "-f", "--passes", "-1", "--pass-files", path("pout"), path("prog.jbg"), output});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("would overwrite the output"), std::string::npos) << run.err;
    EXPECT_EQ(readText(output), untouched);

    // The JBIG stream is stored under a .pbm name because pass files carry that ending: the prefix
    // in then makes the first pass in-1.pbm, the file being read. Writing it would destroy the
    // input.
    writeFile(path("in-1.pbm"), stream);
    const std::string other = put("other.pbm", untouched);
    run = runTool({"decode", "-f", "--passes", "-1", "--pass-files", path("in"), path("in-1.pbm"), other});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("would overwrite the input"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(path("in-1.pbm")), stream);
    EXPECT_EQ(readText(other), untouched);
    // The run must stop before any pass is written, including the later ones whose names clash
    // with nothing.
    EXPECT_FALSE(fs::exists(path("in-2.pbm")));
}

// The header is built in pieces because a NUL inside a literal would end the string when it is
// converted from a C string. The bytes C3 A9 form a valid UTF-8 character and are expected
// unchanged, while the lone FF must come out as an escape.
TEST_F(JbigTool, inputBytesInMessagesAreEscaped)
{
    // An escape sequence, a NUL and a stray byte of a PAM header line: all shown, none sent raw.
    const std::string header =
        std::string("P7\nWIDTH 8\nHEIGHT 8\n\x1b]0;owned\x07") + '\0' + "tail\xff\xc3\xa9\nENDHDR\n";
    const RunResult run = runTool({"encode", put("evil.pam", header), path("evil.jbg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("unknown PAM header line '\\x1B]0;owned\\x07\\x00tail\\xFF\xc3\xa9'"), std::string::npos)
        << run.err;
    // The last character is left out because the message ends in a newline, itself a control
    // character. The cast matters where char is signed: the byte C3 would be negative there and
    // count as below 0x20.
    EXPECT_TRUE(std::none_of(run.err.begin(), run.err.end() - 1, [](char c) {
        return static_cast<unsigned char>(c) < 0x20;
    })) << run.err;
}

TEST_F(JbigTool, wrongOutputFormatFailsBeforeDecoding)
{
    // 8 planes of 20000 x 20000 declared: the PBM that cannot hold them is refused at once.
    writeFile(path("big.jbg"), testsupport::withHeader(readFile(toolData("v34_palette_p8.jbg")), [](JbgHeader& h) {
                  h.XD = 20000;
                  h.YD = 20000;
              }));
    const RunResult run = runTool({"decode", path("big.jbg"), path("big.pbm")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("big.pbm: only a bi-level image can be written as PBM"), std::string::npos) << run.err;
    // One plane of 20000 x 20000 bits takes 50,000,000 bytes and eight take 400,000,000, so a peak
    // below 64 MiB shows that the planes were never filled in. The check runs only where the
    // fixture can measure memory.
    if (MeasuresMemory) {
        EXPECT_LT(run.peakKiB, 64 * 1024);
    }
    EXPECT_FALSE(fs::exists(path("big.pbm")));
}

TEST_F(JbigTool, writeFailuresNameTheTargetAndTheReason)
{
    // Noise codes to about its own size, far past the limit; the limit is lifted over the messages.
    std::string noise = "P4\n1024 1024\n";
    // A fixed start value gives the same noise on every run. The arithmetic wraps modulo 2^32, and
    // the top byte is used because the low bits of such a generator repeat after short periods.
    std::uint32_t state = 12345;
    for (int i = 0; i < 1024 * 128; ++i) {
        state = state * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(state >> 24));
    }
    const std::string input = put("noise.pbm", noise);
    // Both modes must report the failure in the same way. The input has 131072 bytes of picture
    // data against a limit of 16384, so the write fails partway and not at the first byte.
    for (const char* mode : {"--layers=0", "--in-memory"}) {
        const RunResult run = runTool({"encode", mode, input, path("noise.jbg")}, "", {}, "", 16384);
        EXPECT_EQ(run.exitCode, 1) << mode;
        EXPECT_NE(run.err.find("noise.jbg: cannot write: File too large"), std::string::npos) << run.err;
        // The whole folder is listed, not just the target name, so that a temporary left behind
        // under any name also fails the test.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir_))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"noise.pbm"});
    }
}

// Noise codes slowly and to about its own size: a conversion that is still writing when the
// test interrupts it.
std::string noisePbm(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    std::string text = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    // Rows are padded to whole bytes: a width of 600 gives 75 bytes a row, 65 would give 9.
    // Widening before the multiplication keeps large pages from overflowing 32 bits.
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
        // Opening for both directions does not wait for a writer on Linux, where a read-only open
        // would block here. O_CLOEXEC keeps the descriptor out of the programs the test starts. If
        // either call fails, fd_ stays -1 and ready() tells the test.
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
        // The time limit is counted in turns, not read from a clock: each turn waits at most 1 ms
        // in poll, and there are 60000 of them.
        for (int waited = 0; names.size() < count && waited < 60000; ++waited) {
            std::size_t newline;
            // Only complete lines count as names. If a read brings "a\nb", then a is returned and
            // b stays in buffer_ until its newline arrives. Names beyond count also stay, for the
            // next call.
            while (names.size() < count && (newline = buffer_.find('\n')) != std::string::npos) {
                names.push_back(buffer_.substr(0, newline));
                buffer_.erase(0, newline + 1);
            }
            if (names.size() == count)
                break;
            struct pollfd wait {
                fd_, POLLIN, 0
            };
            // The read is made only once poll reports something. This descriptor is a write end
            // too, so an idle FIFO gives no end of file and a plain read would hang. A timeout or
            // an interrupted poll just uses up a turn.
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
    // Bytes read from the FIFO but not yet returned as names; kept between calls to await.
    std::string buffer_;
};

TEST_F(JbigTool, interruptedConversionsLeaveOnlyTheOldTarget)
{
    // Outputs and temporaries get separate folders, so each can be checked completely. The noise
    // inputs and the FIFOs lie outside both and do not show up in the listings.
    const fs::path out = dir_ / "out", temp = dir_ / "tmp";
    fs::create_directories(out);
    fs::create_directories(temp);
    const std::string first = put("noise1.pbm", noisePbm(600, 600, 1));
    const std::string second = put("noise2.pbm", noisePbm(600, 600, 2));
    const std::string fifo = path("feed");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    HeldWriters held(path("held"));
    ASSERT_TRUE(held.ready());
    const std::map<std::string, std::string> environment{{"TMPDIR", temp.string()},
                                                         {"JBIG_TEST_HOLD_WRITERS", held.path()}};
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        // The old target is written anew for each signal. Only noise1 has one, so the batch covers
        // both replacing a file and creating a new one.
        writeFile((out / "noise1.jbg").string(), {'o', 'l', 'd'});

        // A batch: both workers are writing when the signal comes.
        pid_t child =
            startTool({"encode", "-f", "-j", "2", "-o", out.string(), first, second}, "/dev/null", environment);
        ASSERT_GT(child, 0);
        // Waiting for two announcements makes sure that both temporaries exist before the signal
        // is sent. A signal sent earlier could find nothing to clean up, and the test would pass
        // without testing anything.
        const std::vector<std::string> writing = held.await(2);
        EXPECT_EQ(writing.size(), 2u);
        for (const std::string& name : writing)
            EXPECT_TRUE(fs::exists(name)) << name;
        ::kill(child, signalNumber);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The process must die of the signal itself. Catching it, cleaning up and then exiting
        // with a code would not satisfy WIFSIGNALED.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        // noise2.jbg had no old version, so it must not exist now, and neither may the two
        // temporaries. noise1.jbg must still hold its old three bytes.
        EXPECT_EQ(fileNames(out), std::vector<std::string>{"noise1.jbg"});
        EXPECT_EQ(readFile((out / "noise1.jbg").string()), (std::vector<std::uint8_t>{'o', 'l', 'd'}));

        // Standard input fed slowly through a FIFO: its copy never has a name in the temporary
        // folder, and the output being written goes with the signal.
        child = startTool({"encode", "-f", "-", (out / "noise1.jbg").string()}, fifo, environment);
        ASSERT_GT(child, 0);
        // Opening a FIFO for writing blocks until its other end is open for reading, so this
        // returns once the child has its standard input.
        const int feed = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(feed, 0);
        const std::string page = noisePbm(6000, 6000, 3);
        // The page is 4,500,013 bytes with its header, sent as four pieces of 1 MiB and one of
        // 305,709 bytes. A piece is far larger than a pipe holds by default, so each write
        // finishes only as the child reads, and the folder is checked while the input is still
        // arriving.
        for (std::size_t done = 0; done < page.size();) {
            const std::size_t piece = std::min<std::size_t>(page.size() - done, 1 << 20);
            ASSERT_EQ(::write(feed, page.data() + done, piece), ssize_t(piece));
            done += piece;
            ::usleep(20000);
            EXPECT_TRUE(fs::is_empty(temp));
        }
        ::close(feed);
        // The close just before gives the child its end of input; it has to come before this wait,
        // since a child still reading may not have started its output. The earlier await took both
        // batch names, so the one counted here belongs to this run.
        EXPECT_EQ(held.await(1).size(), 1u);
        ::kill(child, signalNumber);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(fileNames(out), std::vector<std::string>{"noise1.jbg"});
        EXPECT_EQ(readFile((out / "noise1.jbg").string()), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        EXPECT_TRUE(fs::is_empty(temp));
    }
}

TEST_F(JbigTool, lostStandardOutputFailsTheRun)
{
    // Every command that writes to standard output exits 1 when what it wrote did not arrive.
    const std::string stream = toolData("text_333x200.r2d2.jbg");
    // Writes to /dev/full fail with ENOSPC, whose text is looked for below. The decode row names
    // its format with --to because "-" has no file ending to take it from.
    const std::vector<std::vector<std::string>> commands = {{"info", stream},
                                                            {"info", "--json", stream},
                                                            {"decode", "--to", "pbm", stream, "-"},
                                                            {"encode", toolData("lines_65x63.pbm"), "-"}};
    for (const std::vector<std::string>& args : commands) {
        const RunResult run = runTool(args, "", {}, "/dev/full");
        EXPECT_EQ(run.exitCode, 1) << args[0] << " " << args[1];
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    }
}

TEST_F(JbigTool, standardInputAndOutput)
{
    RunResult run = runTool({"encode", "-", "-"}, toolData("lines_65x63.pbm"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string stream = put("piped.jbg", run.out);
    run = runTool({"decode", "--to", "pbm", "-", "-"}, stream);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The comparison covers the padding as well: a row of 65 pixels takes 9 bytes with 7 unused
    // bits, and these too must come back as they were in the source.
    EXPECT_EQ(std::vector<std::uint8_t>(run.out.begin(), run.out.end()), readFile(toolData("lines_65x63.pbm")));
    run = runTool({"info", "-"}, stream);
    EXPECT_EQ(run.exitCode, 0);
    // The newline is part of the search so that a longer number starting with 65 does not match.
    EXPECT_NE(run.out.find("width: 65\n"), std::string::npos) << run.out;
}

TEST_F(JbigTool, deterministicPredictionInLayersWarns)
{
    // DPON set in a two-layer stream's header: the warning comes before any decoding.
    writeFile(path("dp.jbg"), testsupport::withHeader(readFile(toolData("v58_d1_text.jbg")),
                                                      [](JbgHeader& h) { h.options |= OptionDPON; }));
    // Only the header was changed and the data was not coded again for it, so the warning alone is
    // checked, not the exit code or the picture.
    const RunResult run = runTool({"decode", path("dp.jbg"), path("dp.pbm")});
    EXPECT_NE(run.err.find("dp.jbg: warning: differential layers use deterministic prediction"), std::string::npos)
        << run.err;
    // The unchanged stream must decode with nothing at all on standard error, which ties the
    // warning to the DPON bit and not to having layers.
    const RunResult plain = runTool({"decode", toolData("v58_d1_text.jbg"), path("plain.pbm")});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, "");
}

// ---------------------------------------------------------------------------------------------
// Thumbnails: a size far from every layer still writes the nearest one, and says so

TEST_F(JbigTool, decodeSizeSaysWhenNoLayerIsNear)
{
    const std::string layered = toolData("text_333x200.r2d2.jbg");   // 84x50, 167x100, 333x200
    const std::string single = toolData("text_333x200.r0d0.jbg");
    const std::string layeredList = "(the file's layers: 84x50, 167x100, 333x200)";
    // Nearness depends on both sides: 90x60 passes for the 84x50 layer and 300x150 for 333x200,
    // but 333x90 draws a warning although its width matches exactly. With --exact-size a near size
    // is refused instead of replaced.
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
        // An output left by the row before would make a refused row look as if it had written a
        // file, and could stand in for a picture that was never written.
        fs::remove(path("out.pbm"));
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.stream, path("out.pbm")});
        const RunResult run = runTool(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // An empty message needs its own branch: searching for an empty string succeeds in any
        // text, so unexpected output would go unnoticed.
        if (c.message.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
        if (c.written == nullptr) {
            EXPECT_FALSE(fs::exists(path("out.pbm")));
        } else {
            const std::string written = readText(path("out.pbm"));
            // The search starts at 3, past "P4\n", to find the end of the size line. In "P4\n84
            // 50\n" that newline is at index 8, and the first 8 characters are compared.
            EXPECT_EQ(written.substr(0, written.find('\n', 3)), std::string("P4\n") + c.written);
        }
    }
    // --exact-size has no meaning without --size, so this is a usage error.
    EXPECT_EQ(runTool({"decode", "--exact-size", layered, path("out.pbm")}).exitCode, 2);

    // A batch warns and refuses file by file.
    fs::create_directories(path("thumbs"));
    // 84x50 is a listed layer of the first file but far from the only layer of the second, so just
    // the second is named in a warning. A warning leaves the exit code at 0.
    RunResult run = runTool({"decode", "--size", "84x50", "-o", path("thumbs"), layered, single});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("r2d2"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("text_333x200.r0d0.jbg: warning: no layer near 84x50; wrote 333x200"), std::string::npos)
        << run.err;
    // The folder is emptied because the run before wrote a picture for both files, and the final
    // listing must show only what the exact run wrote.
    fs::remove_all(path("thumbs"));
    fs::create_directories(path("thumbs"));
    run = runTool({"decode", "--exact-size", "--size", "84x50", "-o", path("thumbs"), layered, single});
    // One refused file makes the whole batch exit with 1, yet the other file is still converted,
    // as the listing below confirms.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("text_333x200.r0d0.jbg: no layer of 84x50 (the file's layers: 333x200)"), std::string::npos)
        << run.err;
    EXPECT_EQ(fileNames(path("thumbs")), std::vector<std::string>{"text_333x200.r2d2.pbm"});
}

}   // namespace
