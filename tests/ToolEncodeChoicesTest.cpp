// jbig encode's coding choices: each option writes the header bytes it names, a combination
// the format does not allow is a one-line usage error, and the files decode back to the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ToolRun {
    // Stays -1 when the command did not exit normally, which matches neither the 0 nor the 2 that
    // the tests expect.
    int exitCode = -1;
    std::string err;
};

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Reads four bytes, most significant first, so 00 00 00 5A gives 90. There is no bounds check: at
// + 3 must lie inside b.
std::uint32_t be32(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Gives each test its own folder with a fresh page.pbm. The helpers reuse fixed names in it, so
// out.jbg, back.pbm and err.txt hold the results of the latest call only.
class ToolEncodeChoices : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("jbig-choices-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before TearDown may have left, since a stale refused.jbg
        // would fail the test that expects no output.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A 200 x 90 page of blocks and a dither: typical lines, runs and texture.
        std::ofstream out(path("page.pbm"), std::ios::binary);
        // The decoded file is compared with this one byte for byte, so the header must keep the
        // exact form that the decoder writes.
        out << "P4\n200 90\n";
        // The fixed seed makes the same page on every run, so stream sizes can be compared and
        // failures repeat.
        std::uint32_t state = 12345;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 25; ++x) {
                state = state * 1103515245u + 12345u;
                // Blocks are 10 lines high and 3 bytes (24 pixels) wide. At y = 25, x = 4 the sum
                // 2 + 1 is odd and gives 0xF0; at x = 0 it is 2 and gives 0x00.
                const std::uint8_t block = (y / 10 + x / 3) % 2 != 0 ? 0xF0 : 0x00;
                // Takes the top byte of the state because the low bits of such a generator repeat
                // after a short period.
                const std::uint8_t dither = y >= 60 ? static_cast<std::uint8_t>(state >> 24) : 0;
                out.put(static_cast<char>(y < 20 ? 0 : block | dither));
            }
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    ToolRun run(const std::vector<std::string>& args) const
    {
        std::string command = quoted(JBIG_TOOL_PATH);
        for (const std::string& arg : args) {
            command += ' ';
            command += quoted(arg);
        }
        // An empty standard input keeps the tool from waiting on a terminal. Each run overwrites
        // err.txt, so its text is copied into the result before returning.
        command += " </dev/null >/dev/null 2>" + quoted(path("err.txt"));
        ToolRun result;
        const int status = std::system(command.c_str());
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const Bytes err = testsupport::readFile(path("err.txt"));
        result.err.assign(err.begin(), err.end());
        return result;
    }

    // Encodes the page with `options` and decodes it back with our decoder; the stream's bytes.
    Bytes encodeAndCheck(const std::vector<std::string>& options, bool decodes = true) const
    {
        std::vector<std::string> args{"encode", "-f"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(path("page.pbm"));
        args.push_back(path("out.jbg"));
        const ToolRun encoded = run(args);
        // EXPECT, not ASSERT, because a fatal assertion needs a function returning void and this
        // one returns the bytes.
        EXPECT_EQ(encoded.exitCode, 0) << encoded.err;
        if (decodes) {
            const ToolRun decoded = run({"decode", "-f", path("out.jbg"), path("back.pbm")});
            EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
            EXPECT_EQ(testsupport::readFile(path("back.pbm")), testsupport::readFile(path("page.pbm")));
        }
        return testsupport::readFile(path("out.jbg"));
    }

    fs::path dir_;
};

TEST_F(ToolEncodeChoices, badCombinationsAreOneLineUsageErrors)
{
    const struct {
        std::vector<std::string> args;
        // A fragment that the error message must contain, so that a refusal for some other reason
        // does not pass.
        const char* rule;
    } cases[] = {
        {{"--order", "smid"}, "smid alone"},
        {{"--order", "seq,ileave,smid"}, "no stripe order"},
        {{"--order", "ileave,zigzag"}, "not 'zigzag'"},
        {{"--template", "four"}, "--template"},
        {{"--at-max", "128"}, "--at-max"},
        {{"--stripe-lines", "0"}, "'0' is not in 1..65535"},
        {{"--stripe-lines", "65536"}, "--stripe-lines"},
        {{"--deterministic-prediction", "on"}, "layers"},
        {{"--height-at-end", "--layers", "2"}, "one layer"},
        {{"--best", "--height-at-end"}, "--height-at-end"},
        {{"--profile", "fax", "--layers", "2"}, "no --layers"},
        {{"--profile", "fax", "--order", "ileave,smid"}, "order 0"},
        {{"--profile", "fax", "--stripe-lines", "64"}, "128 lines"},
        {{"--profile", "fax", "--deterministic-prediction", "on"}, "no deterministic prediction"},
        {{"--profile", "printer"}, "--profile"},
        {{"--in-memory", "--at-max", "0"}, "--in-memory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"encode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(path("page.pbm"));
        args.push_back(path("refused.jbg"));
        SCOPED_TRACE(c.rule);
        const ToolRun refused = run(args);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find(c.rule), std::string::npos) << refused.err;
        // Exactly one newline: a usage text after the message would fail here.
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        EXPECT_FALSE(fs::exists(path("refused.jbg")));
    }
}

TEST_F(ToolEncodeChoices, eachOptionWritesItsHeaderBytes)
{
    const struct {
        std::vector<std::string> options;
        std::uint8_t order;
        // Bits of the options byte: 0x40 two-line template, 0x10 and 0x08 typical prediction in
        // the differential and lowest layers, 0x04 deterministic prediction. The default 0x1C
        // becomes 0x5C with the two-line template and 0x04 with typical prediction off.
        std::uint8_t options19;
        // Small limits are expected as 0: --at-max 2 with the three-line template, 4 with the
        // two-line one.
        std::uint8_t mx;
        std::uint32_t l0;   // 0: not checked
    } cases[] = {
        {{}, 3, 0x1C, 8, 0},
        {{"--at-max", "127"}, 3, 0x1C, 127, 0},
        {{"--at-max", "2"}, 3, 0x1C, 0, 0},
        {{"--typical-prediction", "off"}, 3, 0x04, 8, 0},
        {{"--order", "none"}, 0, 0x1C, 8, 0},
        {{"--order", "seq,ileave"}, 6, 0x1C, 8, 0},
        {{"--stripe-lines", "10"}, 3, 0x1C, 8, 10},
        {{"--profile", "fax"}, 0, 0x08, 8, 128},
        {{"--profile", "fax", "--at-max", "127", "--typical-prediction", "off"}, 0, 0x00, 127, 128},
        {{"--layers", "3", "--typical-prediction", "off"}, 3, 0x00, 8, 0},
        {{"--template", "two"}, 3, 0x5C, 8, 0},
        {{"--template", "two", "--at-max", "4"}, 3, 0x5C, 0, 0},
        {{"--order", "seq,hitolo"}, 0x0C, 0x1C, 8, 0},
        {{"--profile", "fax", "--template", "two", "--at-max", "127"}, 0, 0x48, 127, 128},
    };
    for (const auto& c : cases) {
        // Reads options[1], so a case must be empty or have at least two entries; a lone flag
        // would read past the end.
        SCOPED_TRACE(c.options.empty() ? std::string("default") : c.options.front() + " " + c.options[1]);
        const Bytes b = encodeAndCheck(c.options);
        ASSERT_GE(b.size(), 20u);
        EXPECT_EQ(b[16], c.mx);
        EXPECT_EQ(b[18], c.order);
        EXPECT_EQ(b[19], c.options19);
        if (c.l0 != 0) {
            EXPECT_EQ(be32(b, 12), c.l0);
        }
    }
    // The fax stream: one layer, no palette segment behind the header.
    const Bytes fax = encodeAndCheck({"--profile", "fax"});
    EXPECT_EQ(fax[1], 0);
    // Both bytes are tested together because 0xFF alone starts other marker segments too, such as
    // the 0xFF 0x05 of NEWLEN.
    EXPECT_FALSE(fax[20] == 0xFF && fax[21] == 0x07);
}

TEST_F(ToolEncodeChoices, heightAtEndAndPredictionTable)
{
    const Bytes atEnd = encodeAndCheck({"--height-at-end", "--profile", "fax"});
    // The height field holds all ones as a placeholder, and the NEWLEN segment checked below
    // brings the real height.
    EXPECT_EQ(be32(atEnd, 8), 0xFFFFFFFFu);
    EXPECT_EQ(atEnd[19] & 0x20, 0x20);
    // 90 lines in one stripe of 128: NEWLEN 90 leads the stripe data.
    ASSERT_GE(atEnd.size(), 28u);
    EXPECT_EQ(atEnd[20], 0xFF);
    EXPECT_EQ(atEnd[21], 0x05);
    EXPECT_EQ(be32(atEnd, 22), 90u);
    // The stripe must end with the marker 0xFF 0x02, the last two bytes of the file.
    EXPECT_EQ(atEnd[atEnd.size() - 2], 0xFF);
    EXPECT_EQ(atEnd.back(), 0x02);

    // Our decoder reads no private table yet: the bytes alone here, the checker below.
    const Bytes table = encodeAndCheck({"--layers", "3", "--deterministic-prediction", "on"}, false);
    // 0x1E is the default 0x1C plus 0x02, the bit for a private prediction table. Its 1728 bytes
    // follow the 20-byte header, so the next segment starts at 1748.
    EXPECT_EQ(table[19], 0x1E);
    ASSERT_GT(table.size(), 20u + 1728u + 2u);
    EXPECT_EQ(table[20 + 1728], 0xFF);   // the palette segment follows the table
    EXPECT_EQ(table[20 + 1728 + 1], 0x07);
    const std::string shared = testsupport::sharedDir();
    if (!shared.empty()) {
        // Checks the out.jbg left by the encode just above, so no other encode may come between
        // them.
        const std::string check = "python3 " + quoted(shared + "/oracle/oracle.py") + " check " +
                                  quoted(path("out.jbg")) + " " + quoted(path("page.pbm")) + " --full >/dev/null";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
}

// With layers, SEQ and HITOLO place the stripe data as the order byte says; our decoder reads
// them back, and the independent checker too where the shared folder is named.
TEST_F(ToolEncodeChoices, layeredOrdersWithSeqAndHitolo)
{
    const struct {
        const char* order;
        // The sum of the named orders: hitolo 8, seq 4, ileave 2, smid 1. So hitolo,ileave,smid is
        // 8 + 2 + 1 = 0x0B.
        std::uint8_t bits;
    } cases[] = {{"seq", 0x04}, {"hitolo", 0x08}, {"hitolo,seq,ileave", 0x0E}, {"hitolo,ileave,smid", 0x0B}};
    const std::string shared = testsupport::sharedDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        const Bytes b = encodeAndCheck({"--layers", "3", "--template", "two", "--order", c.order});
        ASSERT_GE(b.size(), 20u);
        EXPECT_EQ(b[1], 2);   // D
        EXPECT_EQ(b[18], c.bits);
        // 0x40 for the two-line template plus 0x18 for typical prediction; with layers the 0x04
        // bit is expected clear.
        EXPECT_EQ(b[19], 0x58);
        if (!shared.empty()) {
            const std::string check = "python3 " + quoted(shared + "/oracle/oracle.py") + " check " +
                                      quoted(path("out.jbg")) + " " + quoted(path("page.pbm")) + " --full >/dev/null";
            EXPECT_EQ(std::system(check.c_str()), 0);
        }
    }
}

TEST_F(ToolEncodeChoices, verboseTellsTheChoicesAndBestIsNoLarger)
{
    const Bytes plain = encodeAndCheck({});
    // Calls run directly because the -v text is needed, which encodeAndCheck does not return.
    const ToolRun told = run({"encode", "-f", "-v", "--best", path("page.pbm"), path("best.jbg")});
    ASSERT_EQ(told.exitCode, 0) << told.err;
    const Bytes best = testsupport::readFile(path("best.jbg"));
    ASSERT_GE(best.size(), 20u);
    // -v names the template the header holds, whichever of the two the trials kept.
    std::string kept = "coded with the ";
    kept.append((best[19] & 0x40) != 0 ? "two" : "three");
    kept.append("-line template, MX ");
    kept.append(std::to_string(best[16]));
    // The comma ends the number, so that MX 1 cannot match a message saying MX 12.
    kept.push_back(',');
    EXPECT_NE(told.err.find(kept), std::string::npos) << told.err;
    // Equal sizes pass, as the default choices may already be the smallest.
    EXPECT_LE(best.size(), plain.size());
    const ToolRun decoded = run({"decode", "-f", path("best.jbg"), path("best.pbm")});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(testsupport::readFile(path("best.pbm")), testsupport::readFile(path("page.pbm")));
    const ToolRun fax =
        run({"encode", "-f", "-v", "--profile", "fax", "--at-max", "127", path("page.pbm"), path("fax.jbg")});
    EXPECT_NE(fax.err.find("MX 127, 128-line stripes, order none, options TPBON"), std::string::npos) << fax.err;
}

}   // namespace
