// The jbig tool against hostile input: streams that declare more than they hold, outputs that a
// few header bytes make enormous, pictures whose reading would outgrow the memory budget, and
// inputs that can be read only once. The built executable is run and its exit status, messages,
// outputs and peak memory are checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "StreamBuilder.h"
#include "TestSupport.h"
#include "ToolProcess.h"

namespace fs = std::filesystem;
using testsupport::HeaderFields;
using testsupport::readFile;
using testsupport::StreamBuilder;
using testsupport::writeFile;

namespace {

using tooltest::MeasuresMemory;
using tooltest::readText;

struct ToolRun {
    int exitCode = -1;   // -1 when the tool did not exit by itself (a signal)
    int signal = 0;
    std::string out;
    std::string err;
    long peakKiB = 0;
};

// Runs the tool with `args` in `dir`, standard input from /dev/null, standard output and error
// into files read back. Descriptors the caller opened without close-on-exec stay open in it.
ToolRun runTool(const fs::path& dir, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment = {})
{
    const std::string outPath = (dir / ".stdout").string(), errPath = (dir / ".stderr").string();
    tooltest::Launch launch;
    launch.args = args;
    launch.out = outPath;
    launch.err = errPath;
    launch.dir = dir.string();
    launch.environment = environment;
    launch.alarmSeconds = 120;   // a tool that hangs (on a FIFO opened twice) fails the case by the signal
    // An output bomb that got through fails at a size no case here writes, not at a full disk.
    launch.fileSizeLimit = std::uint64_t(256) << 20;
    const tooltest::Ended ended = tooltest::waitForTool(tooltest::launchTool(launch));
    ToolRun run;
    run.exitCode = ended.exitCode;
    run.signal = ended.signal;
    run.peakKiB = ended.peakKiB;
    run.out = readText(outPath);
    run.err = readText(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return run;
}

// What a failing conversion must leave: the one error line, and no file but the inputs.
void expectRefusedWithNothingWritten(const ToolRun& run, const std::string& message, const fs::path& dir,
                                     const std::vector<std::string>& inputs)
{
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.out.empty());
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(std::find(inputs.begin(), inputs.end(), name) != inputs.end()) << "written: " << name;
    }
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// PNG chunks carry a CRC-32 of their type and data.
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendChunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    std::uint8_t number[4];
    writeBigEndian32(number, static_cast<std::uint32_t>(data.size()));
    png.insert(png.end(), number, number + 4);
    png.insert(png.end(), body.begin(), body.end());
    writeBigEndian32(number, crc32(body));
    png.insert(png.end(), number, number + 4);
}

// 74 bytes: a 16384 x 16384 interlaced picture of 16-bit RGBA whose compressed data stops after
// 17 bytes.
std::vector<std::uint8_t> hugeInterlacedPng()
{
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header(13);
    writeBigEndian32(header.data(), 16384);
    writeBigEndian32(header.data() + 4, 16384);
    header[8] = 16;   // bits a sample
    header[9] = 6;    // RGBA
    header[12] = 1;   // interlaced
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT",
                {0x78, 0x9c, 0xed, 0xc1, 0x01, 0x0d, 0x00, 0x00, 0x00, 0xc2, 0xa0, 0xf7, 0x4f, 0x6d, 0x0f, 0x07, 0x14});
    appendChunk(png, "IEND", {});
    return png;
}

class ToolLimits : public tooltest::ScratchFolder {
protected:
    ToolLimits() : ScratchFolder("jbiglimits-") {}
    ToolRun run(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment = {}) const
    {
        return runTool(dir_, args, environment);
    }
};

// ---------------------------------------------------------------------------------------------
// Decoding into memory: the buffer is what the module documents, and no line lands past it

// YD 70000 leaves the height to the stream: a NEWLEN of 1 comes only after `stripes` empty
// stripes of one line, each of which the decoder would otherwise deliver.
std::vector<std::uint8_t> lateNewLength(int stripes)
{
    HeaderFields fields;
    fields.XD = 1000;
    fields.YD = 70000;
    fields.L0 = 1;
    fields.MX = 0;
    fields.options = OptionVLENGTH;
    StreamBuilder stream(fields);
    for (int i = 0; i < stripes; ++i)
        stream.marker(MarkerSDNORM);
    return stream.newLength(1).bytes;
}

TEST_F(ToolLimits, aLateNewLengthDecodesToTheHeightTheModuleReports)
{
    const struct {
        const char* name;
        int stripes;
    } cases[] = {{"58 bytes", 16}, {"3000 stripes", 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = put("late.jbg", lateNewLength(c.stripes));
        // Through the file and through memory, the same picture of one line. The zero bits of
        // an empty stripe need not decode to white, so the file's decode is the reference.
        std::string pictures[2];
        for (const bool inMemory : {false, true}) {
            SCOPED_TRACE(inMemory ? "in memory" : "through the file");
            std::vector<std::string> args{"decode", input, path("out.pbm")};
            if (inMemory)
                args.insert(args.begin() + 1, "--in-memory");
            const ToolRun decoded = run(args);
            EXPECT_EQ(decoded.signal, 0);
            EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
            pictures[inMemory ? 1 : 0] = readText(path("out.pbm"));
            fs::remove(path("out.pbm"));
        }
        EXPECT_EQ(pictures[0].size(), std::string("P4\n1000 1\n").size() + 125);
        EXPECT_EQ(pictures[0].rfind("P4\n1000 1\n", 0), 0u);
        EXPECT_EQ(pictures[1], pictures[0]);
    }
}

// ---------------------------------------------------------------------------------------------
// The memory budget holds for the tool's own buffers, each checked before it is allocated

TEST_F(ToolLimits, theToolsOwnBuffersStayInsideTheBudget)
{
    // Sixteen differential layers over one line of 65535 pixels in 3 planes: a stripe of the
    // lowest layer stands for 65536 lines at full size, which the picture does not have.
    const std::vector<std::uint8_t> progressive = {0x00, 0x10, 0x03, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00,
                                                   0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0xff, 0x02};
    put("progressive.jbg", progressive);
    put("interlaced.png", hugeInterlacedPng());
    // 4 MB of plain PBM digits are 4 million samples of two bytes each once read.
    std::string plainPbm = "P1 2000 2000\n";
    for (int y = 0; y < 2000; ++y)
        for (int x = 0; x < 2000; ++x)
            plainPbm.push_back((x / 3 + y) % 2 != 0 ? '1' : '0');
    put("plain.pbm", bytesOf(plainPbm));
    // Grey of 3 planes, which the plain layout stores in the fixed 8 colours: read whole.
    std::string threePlanes = "P5\n1000 1000\n7\n";
    for (int i = 0; i < 1000 * 1000; ++i)
        threePlanes.push_back(static_cast<char>((i / 5) % 8));
    put("three.pgm", bytesOf(threePlanes));
    // Plain PGM, read whole for the buffer entry point.
    std::string plainPgm = "P2 1000 1000 255\n";
    for (int i = 0; i < 1000 * 1000 / 2; ++i)
        plainPgm += "0 255 ";
    put("plain.pgm", bytesOf(plainPgm));
    const std::vector<std::string> inputs{"progressive.jbg", "interlaced.png", "plain.pbm", "three.pgm", "plain.pgm"};

    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {"interlaced PNG cut short", {"encode", "--max-memory", "16M", "interlaced.png", "out.jbg"}, "memory limit"},
        {"interlaced PNG cut short, no budget",
         {"encode", "--max-memory", "0", "interlaced.png", "out.jbg"},
         "truncated PNG data: 74 bytes cannot hold 16384x16384 pixels"},
        {"plain PBM", {"encode", "--max-memory", "8M", "plain.pbm", "out.jbg"}, "over the 8 MiB memory limit"},
        {"3 planes in the plain layout",
         {"encode", "--format", "plain", "--max-memory", "2M", "three.pgm", "out.jbg"},
         "over the 2 MiB memory limit"},
        {"plain PGM in memory",
         {"encode", "--in-memory", "--max-memory", "4M", "plain.pgm", "out.jbg"},
         "over the 4 MiB memory limit"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const ToolRun refusal = run(c.args);
        expectRefusedWithNothingWritten(refusal, c.message, dir_, inputs);
        if (MeasuresMemory) {
            EXPECT_LT(refusal.peakKiB, 24 * 1024);
        }
    }
    // The same pictures convert where the budget holds them.
    EXPECT_EQ(run({"encode", "--max-memory", "32M", "plain.pbm", "a.jbg"}).exitCode, 0);
    EXPECT_EQ(run({"encode", "--format", "plain", "--max-memory", "32M", "three.pgm", "b.jbg"}).exitCode, 0);
    EXPECT_EQ(run({"encode", "--in-memory", "--max-memory", "32M", "plain.pgm", "c.jbg"}).exitCode, 0);

    // The stream stops before its one line; the buffer is that line, not a stripe of 65536.
    const ToolRun cut = run({"decode", "--in-memory", "--max-memory", "16M", "progressive.jbg", "out.pgm"});
    EXPECT_EQ(cut.signal, 0);
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_NE(cut.err.find("truncated: 0 of 1 lines decoded"), std::string::npos) << cut.err;
    if (MeasuresMemory) {
        EXPECT_LT(cut.peakKiB, 64 * 1024);
    }
}

// ---------------------------------------------------------------------------------------------
// The output limit: refused from the header before anything is written

// 65535 x 4 294 967 280 pixels, one empty stripe of one line: terabytes of white once written.
std::vector<std::uint8_t> whiteOfTerabytes(std::uint8_t planes, bool palette)
{
    HeaderFields fields;
    fields.P = planes;
    fields.XD = 65535;
    fields.YD = 4294967280u;
    fields.L0 = 1;
    fields.MX = 0;
    fields.options = 0;
    StreamBuilder stream(fields);
    if (palette) {
        std::vector<std::uint8_t> entries;
        for (int i = 0; i < (1 << planes); ++i)
            entries.insert(entries.end(), {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(i * 7),
                                           static_cast<std::uint8_t>(i * 3), 0});
        stream.paletteSegment(0, entries);
    }
    return stream.marker(MarkerSDNORM).bytes;
}

TEST_F(ToolLimits, outputOverTheLimitIsRefusedBeforeAnythingIsWritten)
{
    put("grey.jbg", whiteOfTerabytes(2, false));
    put("colour.jbg", whiteOfTerabytes(4, true));
    put("page.jbg", whiteOfTerabytes(1, false));
    const std::vector<std::string> inputs{"grey.jbg", "colour.jbg", "page.jbg"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        const char* message;
    } refused[] = {
        {"PGM",
         {"decode", "grey.jbg", "out.pgm"},
         {},
         "jbig: grey.jbg: 65535x4294967280 with 2 planes needs 256 TiB of output, over the 4 GiB output limit "
         "(--max-output)\n"},
        // A palette picture leaves as RGB: three bytes a pixel.
        {"PAM", {"decode", "colour.jbg", "out.pam"}, {}, "with 4 planes needs 768 TiB of output"},
        {"PBM", {"decode", "page.jbg", "out.pbm"}, {}, "with 1 plane needs 32 TiB of output"},
        {"standard output", {"decode", "--to", "pbm", "page.jbg", "-"}, {}, "needs 32 TiB of output"},
        {"PNG counts as netpbm", {"decode", "page.jbg", "out.png"}, {}, "needs 32 TiB of output"},
        {"in memory", {"decode", "--in-memory", "page.jbg", "out.pbm"}, {}, "needs 32 TiB of output"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const ToolRun refusal = run(c.args, c.environment);
        expectRefusedWithNothingWritten(refusal, c.message, dir_, inputs);
        if (MeasuresMemory) {
            EXPECT_LT(refusal.peakKiB, 24 * 1024);
        }
    }
}

TEST_F(ToolLimits, outputLimitCountsRawNetpbmRowsAndEveryPassFile)
{
    // 333 x 200 at one plane: 42 bytes a row, 8400 bytes; its three layers with the pass files,
    // 84 x 50 and 167 x 100 below it and the full layer once more, 19450.
    const std::string page = testsupport::dataPath("tool/text_333x200.r0d0.jbg");
    const std::string layered = testsupport::dataPath("tool/text_333x200.r2d2.jbg");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        int exitCode;
        const char* message;
    } cases[] = {
        {"at the limit", {"decode", "--max-output", "8400", page, "out.pbm"}, {}, 0, ""},
        {"a byte over", {"decode", "--max-output", "8399", page, "out.pbm"}, {}, 1, "output limit (--max-output)"},
        {"PNG at the netpbm size", {"decode", "--max-output", "8399", page, "out.png"}, {}, 1, "333x200 with 1 plane"},
        {"environment", {"decode", page, "out.pbm"}, {{"JBIG_MAX_OUTPUT", "8K"}}, 1, "over the 8 KiB output limit"},
        {"option over environment",
         {"decode", "--max-output", "0", page, "out.pbm"},
         {{"JBIG_MAX_OUTPUT", "8K"}},
         0,
         ""},
        {"pass files at the limit",
         {"decode", "--max-output", "19450", "--pass-files", "pass", layered, "out.pbm"},
         {},
         0,
         ""},
        {"pass files a byte over",
         {"decode", "--max-output", "19449", "--pass-files", "pass", layered, "out.pbm"},
         {},
         1,
         "needs 19 KiB of output"},
        {"unreadable option", {"decode", "--max-output", "1T", page, "out.pbm"}, {}, 2, "--max-output wants a size"},
        {"unreadable environment",
         {"decode", page, "out.pbm"},
         {{"JBIG_MAX_OUTPUT", "12x"}},
         2,
         "JBIG_MAX_OUTPUT wants a size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun decoded = run(c.args, c.environment);
        EXPECT_EQ(decoded.exitCode, c.exitCode) << decoded.err;
        EXPECT_NE(decoded.err.find(c.message), std::string::npos) << decoded.err;
        EXPECT_EQ(fs::exists(path("out.pbm")) || fs::exists(path("out.png")), c.exitCode == 0);
        EXPECT_EQ(fs::exists(path("pass-1.pbm")), c.exitCode == 0 && c.args[3] == "--pass-files");
        std::error_code ignored;
        for (const char* name : {"out.pbm", "out.png", "pass-1.pbm", "pass-2.pbm", "pass-3.pbm"})
            fs::remove(path(name), ignored);
    }
}

// ---------------------------------------------------------------------------------------------
// Inputs read once: a FIFO or a pipe named on the command line gives its bytes a single time

// Writes `bytes` into the write end `fd` from a child process, which then ends; the parent's
// copy of the write end is closed, so that the reader meets the end of the data.
pid_t feed(int fd, const std::vector<std::uint8_t>& bytes)
{
    const pid_t writer = ::fork();
    if (writer == 0) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                ::_exit(1);
            done += std::size_t(put);
        }
        ::_exit(0);
    }
    return writer;
}

TEST_F(ToolLimits, pipesAndFifosAreReadOnce)
{
    const std::vector<std::uint8_t> stream = readFile(testsupport::dataPath("tool/text_333x200.r0d0.jbg"));
    const std::string expected = readText(testsupport::dataPath("tool/text_333x200.pbm"));
    const struct {
        const char* name;
        std::vector<std::string> args;   // INPUT stands for the FIFO or the pipe
        bool writesPicture;
    } cases[] = {
        {"decode", {"decode", "INPUT", "out.pbm"}, true},
        {"decode in memory", {"decode", "--in-memory", "INPUT", "out.pbm"}, true},
        {"info", {"info", "INPUT"}, false},
        {"info as JSON", {"info", "--json", "INPUT"}, false},
    };
    for (const auto& c : cases) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (fifo ? " from a FIFO" : " from a pipe as /dev/fd/N"));
            int ends[2] = {-1, -1};
            std::string input;
            if (fifo) {
                input = path("fifo");
                ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
                // The writer blocks in open until the tool opens the FIFO for reading.
                const pid_t writer = ::fork();
                if (writer == 0) {
                    ::alarm(120);   // the tool may never open the FIFO
                    const int fd = ::open(input.c_str(), O_WRONLY);
                    ::_exit(fd >= 0 && ::write(fd, stream.data(), stream.size()) == ssize_t(stream.size()) ? 0 : 1);
                }
                ends[0] = -1;
                std::vector<std::string> args = c.args;
                std::replace(args.begin(), args.end(), std::string("INPUT"), input);
                const ToolRun result = run(args);
                int status = 0;
                ::waitpid(writer, &status, 0);
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_TRUE(result.err.empty()) << result.err;
                if (c.writesPicture)
                    EXPECT_EQ(readText(path("out.pbm")), expected);
                else
                    EXPECT_NE(result.out.find("333"), std::string::npos) << result.out;
            } else {
                ASSERT_EQ(::pipe(ends), 0);
                const pid_t writer = feed(ends[1], stream);
                ::close(ends[1]);
                input = "/dev/fd/" + std::to_string(ends[0]);
                std::vector<std::string> args = c.args;
                std::replace(args.begin(), args.end(), std::string("INPUT"), input);
                const ToolRun result = run(args);
                ::close(ends[0]);
                int status = 0;
                ::waitpid(writer, &status, 0);
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_TRUE(result.err.empty()) << result.err;
                if (c.writesPicture)
                    EXPECT_EQ(readText(path("out.pbm")), expected);
                else
                    EXPECT_NE(result.out.find("333"), std::string::npos) << result.out;
            }
            std::error_code ignored;
            fs::remove(path("fifo"), ignored);
            fs::remove(path("out.pbm"), ignored);
        }
    }
}

// Every file info could not read, whatever the reason, makes its exit status 1; the others are
// still described.
TEST_F(ToolLimits, infoExitsOneOnAnyFileItCouldNotRead)
{
    const std::string good = testsupport::dataPath("tool/text_333x200.r0d0.jbg");
    const std::vector<std::uint8_t> stream = readFile(good);
    put("short.jbg", std::vector<std::uint8_t>(stream.begin(), stream.begin() + 12));
    fs::create_directories(path("folder"));
    const struct {
        const char* name;
        std::string file;
        const char* message;
    } cases[] = {
        {"missing", path("missing.jbg"), "cannot open"},
        {"a folder", path("folder"), "is a directory"},
        {"shorter than a header", path("short.jbg"), "read failed or file too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* json : {"", "--json"}) {
            std::vector<std::string> args{"info"};
            if (json[0] != 0)
                args.push_back(json);
            args.push_back(c.file);
            args.push_back(good);
            const ToolRun described = run(args);
            EXPECT_EQ(described.exitCode, 1);
            EXPECT_NE(described.err.find(c.message), std::string::npos) << described.err;
            EXPECT_NE(described.out.find("333"), std::string::npos) << described.out;
        }
    }
}

}   // namespace

// ---------------------------------------------------------------------------------------------
// A large stream read whole: the read and the module's height scan stay inside the budget

// A 64 MiB stream of one 8-pixel line whose bulk is a COMMENT, so that it is made and decoded
// quickly; with `openHeight` the header leaves the height to a NEWLEN at the end, which the
// module's height scan walks the whole file for.
std::vector<std::uint8_t> largeStream(bool openHeight)
{
    HeaderFields fields;
    fields.XD = 8;
    fields.YD = openHeight ? 0xFFFF : 1;
    fields.L0 = 1;
    fields.MX = 0;
    fields.options = openHeight ? OptionVLENGTH : 0;
    StreamBuilder stream(fields);
    stream.marker(MarkerCOMMENT).number(64u << 20).repeat(64u << 20, 0).marker(MarkerSDNORM);
    if (openHeight)
        stream.newLength(1);
    return stream.bytes;
}

TEST_F(ToolLimits, aLargeStreamIsReadAndScannedWithinTheBudget)
{
    // The decode's budget, which the 64 MiB file and what the module holds beside it fit.
    constexpr long BudgetKiB = 80 * 1024;
    constexpr long SlackKiB = 16 * 1024;
    for (const bool openHeight : {true, false}) {
        const std::string input = put("large.jbg", largeStream(openHeight));
        for (const bool fromStdin : {false, true}) {
            for (const bool decode : {true, false}) {
                SCOPED_TRACE(std::string(openHeight ? "height from NEWLEN" : "height in the header") +
                             (fromStdin ? ", standard input" : ", file") + (decode ? ", decode" : ", info"));
                tooltest::Launch launch;
                // info takes no budget of its own: what it holds is the file and the module's need.
                launch.args = decode ? std::vector<std::string>{"decode", "--max-memory", "80M"}
                                     : std::vector<std::string>{"info"};
                launch.args.push_back(fromStdin ? "-" : input);
                if (decode)
                    launch.args.push_back(path("out.pbm"));
                launch.in = fromStdin ? input : "";
                launch.out = path(".stdout");
                launch.dir = dir_.string();
                launch.alarmSeconds = 120;
                const tooltest::Ended ended = tooltest::waitForTool(tooltest::launchTool(launch));
                ASSERT_EQ(ended.exitCode, 0);
                if (decode) {
                    EXPECT_EQ(readText(path("out.pbm")).size(), std::string("P4\n8 1\n").size() + 1);
                    fs::remove(path("out.pbm"));
                } else {
                    EXPECT_NE(readText(path(".stdout")).find("8x1"), std::string::npos) << readText(path(".stdout"));
                }
                if (MeasuresMemory) {
                    EXPECT_LE(ended.peakKiB, BudgetKiB + SlackKiB);
                }
            }
        }
    }
}

// Standard input has no size to check first: it is refused once it passes the budget, without
// having held more than the budget on the way.
TEST_F(ToolLimits, standardInputOverTheBudgetIsRefusedWithinIt)
{
    const std::string input = put("large.jbg", largeStream(true));
    const ToolRun refused = [&] {
        tooltest::Launch launch;
        launch.args = {"decode", "--max-memory", "40M", "-", "out.pbm"};
        launch.in = input;
        launch.err = path(".stderr");
        launch.dir = dir_.string();
        launch.alarmSeconds = 120;
        const tooltest::Ended ended = tooltest::waitForTool(tooltest::launchTool(launch));
        return ToolRun{ended.exitCode, ended.signal, "", readText(path(".stderr")), ended.peakKiB};
    }();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("too large to read whole: over the 40 MiB memory limit (--max-memory)"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(path("out.pbm")));
    if (MeasuresMemory) {
        EXPECT_LE(refused.peakKiB, (40 + 16) * 1024);
    }
}

// With -j the budget is the process's: three files that each need most of it are converted one
// after another rather than together, and none fails for it.
TEST_F(ToolLimits, workersShareOneBudget)
{
    const std::vector<std::uint8_t> stream = largeStream(true);
    std::vector<std::string> args{"decode", "-j", "3", "--max-memory", "80M", "-o", path("out")};
    for (const char* name : {"a.jbg", "b.jbg", "c.jbg"})
        args.push_back(put(name, stream));
    const ToolRun batch = run(args);
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_NE(batch.err.find("3 files, 0 failed"), std::string::npos) << batch.err;
    for (const char* name : {"a.pbm", "b.pbm", "c.pbm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readText(path("out/") + name).size(), std::string("P4\n8 1\n").size() + 1);
    }
    if (MeasuresMemory) {
        EXPECT_LE(batch.peakKiB, (80 + 16) * 1024);
    }
}

// Files that meet in the pool only at their foreseen need, each of which fits the budget once:
// the later ones start again when the first is done, and tell their warning once all the same.
TEST_F(ToolLimits, filesThatStartAgainForMemoryConvertAndWarnOnce)
{
    // One empty stripe of 4096 lines of 4096 pixels, decoded in memory: three planes' worth of
    // buffers, about 7 MiB, of which two do not fit 12M.
    HeaderFields fields;
    fields.XD = 4096;
    fields.YD = 4096;
    fields.L0 = 4096;
    fields.MX = 0;
    const std::vector<std::uint8_t> stream = StreamBuilder(fields).marker(MarkerSDNORM).bytes;
    std::vector<std::string> args{"decode", "--in-memory",  "--size", "100x100", "-j",
                                  "3",      "--max-memory", "12M",    "-o",      path("out")};
    for (const char* name : {"a.jbg", "b.jbg", "c.jbg"})
        args.push_back(put(name, stream));
    const ToolRun batch = run(args);
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_NE(batch.err.find("3 files, 0 failed"), std::string::npos) << batch.err;
    for (const char* name : {"a", "b", "c"}) {
        SCOPED_TRACE(name);
        const std::string warning =
            std::string(name) + ".jbg: warning: no layer near 100x100; wrote 4096x4096 (the file's layers: 4096x4096)";
        std::size_t count = 0;
        for (std::size_t at = batch.err.find(warning); at != std::string::npos; at = batch.err.find(warning, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << batch.err;
        EXPECT_EQ(fs::file_size(path("out/") + name + ".pbm"), std::string("P4\n4096 4096\n").size() + 4096u * 512u);
    }
}
