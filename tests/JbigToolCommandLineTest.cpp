// The jbig tool's command line: usage errors, help, exit statuses and messages, failures that
// leave no output, the conventions every command shares (version, -v and -q, global options).
#include "JbigToolFixture.h"

namespace {

using namespace jbigtooltest;

// ---------------------------------------------------------------------------------------------
// Command line, messages and exit status

TEST_F(JbigTool, usageErrorsExitTwoWithUsage)
{
    // Page is a real image, so a row fails for its command line and not for its input.
    const std::string page = toolData("text_333x200.pbm");
    // The message is only a fragment searched for in standard error, so each row pins the part
    // that tells its cause. The exact wording of such lines is held by
    // usageErrorsAreOneLineWithAHint.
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
        // The hint takes one of two forms, (try --help) or (try 'jbig encode --help') with the
        // command's name, and must end the text. In the raw string \n is left to the regex, which
        // reads it as a newline.
        EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(\(try ('jbig [a-z]+ )?--help'?\)\n$)"))) << run.err;
        // Several rows name a.jbg as their output. It must not exist afterwards, because a wrong
        // command line has to be refused before any output is created.
        EXPECT_FALSE(fs::exists(path("a.jbg")));
    }
}

TEST_F(JbigTool, helpDescribesEveryOption)
{
    // The option lists are written by hand, so a new option is covered here only once it stands in
    // its row. manPageAndCompletionKnowEveryOption works the other way round and takes the names
    // from the help itself.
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
    // This PBM serves two purposes: to decode and info it is a file that is not JBIG, while in the
    // row "too small for the layers" it is a valid picture whose requested size is refused.
    const std::string notJbig = toolData("lines_65x63.pbm");
    // With MAXVAL 65535 a sample takes two bytes, so the one pixel of grey and alpha needs exactly
    // the four bytes given. The data is complete, and the refusal can only come from the kind of
    // image.
    const std::string greyAlpha = put(
        "ga.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x10\x20\x30\x40");
    // One pixel of three two-byte samples is six bytes, again a complete picture, so that
    // "truncated image data" cannot be the answer.
    const std::string deepColour = put("deep.ppm", "P6\n1 1\n65535\n\x01\x02\x03\x04\x05\x06");
    // A 4 x 4 picture at one byte a sample needs 16 bytes and only 3 follow the header.
    const std::string shortPgm = put("short.pgm", "P5\n4 4\n255\nabc");
    // 2^31 x 2^31 x 4 samples is 2^64: a size test by multiplication wraps to 0 and passes.
    const std::string wrappingPam = put(
        "wrap.pam", "P7\nWIDTH 2147483648\nHEIGHT 2147483648\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\nabcd");
    // Rows with -v expect the status name in brackets. The others fail in the tool's own reading
    // or writing of images, and expect plain words.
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
        {"grey with alpha", {"encode", greyAlpha, path("out.jbg")}, "16-bit grey with alpha has no plane mapping"},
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
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // text begins with the prefix.
        EXPECT_EQ(run.err.rfind("jbig: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(fs::is_empty(dir_) || !fs::exists(path("out.pbm")));
        EXPECT_FALSE(fs::exists(path("out.pbm")));
        EXPECT_FALSE(fs::exists(path("out.jbg")));
        // A temporary file is known by the leading dot of its name. The inputs this test writes
        // begin with a letter, so they may stay in the folder without failing the check.
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "temporary file left: " << entry.path();
    }
}

// A header's claim costs nothing until the file backs it: huge rasters declared and absent are
// refused at once, read from a file or whole from a pipe.
TEST_F(JbigTool, claimedRastersAreNotAllocatedBeforeTheDataIsThere)
{
    // The declared sizes are far beyond the bytes present: 65536 x 65536 is 512 MiB as PBM and 4
    // GiB as PGM, and 32768 x 32768 with three two-byte samples is 6 GiB. The first row lacks the
    // blank that must end the header, so it fails earlier, with another message.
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
            // An empty environment marks the run that gets the file by name. The other run names
            // "-" as its input and passes the same file as standard input, so both ways of reading
            // meet the same bytes and must give the same message.
            const RunResult run = environment.empty() ? runTool({"encode", input, path("out.jbg")})
                                                      : runTool({"encode", "-", path("out.jbg")}, input, environment);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            // The peak is checked only where the platform's measurement is available. The bound of
            // 64 * 1024 KiB is 64 MiB, an eighth of the smallest raster declared here (512 MiB),
            // so allocating any of them up front and touching it would show.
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
    HeaderFields planeAfterPlane;   // 8 whole planes of 60000 x 60000, each complete before the next
    // A line of 60000 pixels is 7500 bytes, so a plane is 450,000,000 bytes and eight are 3.6 *
    // 10^9, which is the 3.4 GiB expected in the first row below.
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
    // The layered stream above is meant to need 15000 x 120000 bytes for the full layer and a
    // quarter of that for its reference, together 2.25 * 10^9 or 2.1 GiB. That is just above 2
    // GiB, so the row that raises the limit to 2G is still refused.
    writeFile(path("small.pbm"), readFile(toolData("text_333x200.pbm")));

    // The two encode rows use a picture of only 42 x 200 = 8400 bytes and are still refused at 64
    // KiB, so the estimate must count working memory beyond the raster itself.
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
    // Every row must end in INPUT OUTPUT, because the check of the message takes the input's name
    // from the last argument but one.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const RunResult run = runTool(c.args, "", c.environment);
        EXPECT_EQ(run.exitCode, 1);
        // The line must begin with the input's name and "needs", which tells a refusal by the
        // limit apart from a failure met while decoding. These streams hold little or no data and
        // would fail later anyway.
        EXPECT_EQ(run.err.rfind("jbig: " + c.args[c.args.size() - 2] + ": needs ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (MeasuresMemory) {
            EXPECT_LT(run.peakKiB, 64 * 1024);
        }
        // The rows write to different names, so all of them are checked after each run.
        EXPECT_FALSE(fs::exists(path("out.pgm")) || fs::exists(path("out.pbm")) || fs::exists(path("out.png")) ||
                     fs::exists(path("out.jbg")));
    }
    // The option wins over the environment, and 0 is no limit.
    const RunResult page =
        runTool({"decode", "--max-memory", "4M", path("page.jbg"), path("out.pbm")}, "", {{"JBIG_MAX_MEMORY", "1K"}});
    // The variable alone would refuse this page, as the row above with 1K shows. Reaching the
    // message about missing lines proves that the 4M of the option was the limit applied, and that
    // the decode was really started.
    EXPECT_NE(page.err.find("truncated: 0 of 800 lines decoded"), std::string::npos) << page.err;
    EXPECT_EQ(runTool({"encode", "--max-memory", "0", "--layers", "2", path("small.pbm"), path("a.jbg")}).exitCode, 0);
    EXPECT_EQ(runTool({"encode", "--max-memory", "8M", "--layers", "2", path("small.pbm"), path("b.jbg")}).exitCode, 0);
    // The limit decides only whether a conversion runs. Without a limit and with one that
    // suffices, the stream must be the same byte for byte.
    EXPECT_EQ(readFile(path("a.jbg")), readFile(path("b.jbg")));
    // An unknown unit, trailing letters, a sign, a unit without digits, and a number that
    // overflows: 99999999999999999G is about 10^26 bytes, far past 64 bits. Option and variable
    // must both refuse them with exit 2, as wrong usage and not as a failed file.
    for (const char* size : {"1T", "12x", "-1", "M", "99999999999999999G"}) {
        EXPECT_EQ(runTool({"encode", "--max-memory", size, path("small.pbm"), path("c.jbg")}).exitCode, 2) << size;
        EXPECT_EQ(runTool({"encode", path("small.pbm"), path("c.jbg")}, "", {{"JBIG_MAX_MEMORY", size}}).exitCode, 2)
            << size;
    }
}

TEST_F(JbigTool, endlessInputFailsWithinTheReadBound)
{
    // The device /dev/zero never reports an end, so only a bound on the bytes read lets these runs
    // finish at all.
    for (const char* command : {"encode", "decode"}) {
        const RunResult run = runTool({command, "--max-memory", "16M", "/dev/zero",
                                       path(std::string("out.") + (command[0] == 'e' ? "jbg" : "pbm"))});
        EXPECT_EQ(run.exitCode, 1) << command;
        EXPECT_NE(run.err.find("/dev/zero: too large to read whole: over the 16 MiB memory limit"), std::string::npos)
            << run.err;
        // The 64 MiB allowed is four times the limit given, which leaves room for the process
        // itself but not for reading on without end.
        if (MeasuresMemory) {
            EXPECT_LT(run.peakKiB, 64 * 1024);
        }
        // This test puts no file of its own into the folder, so it can ask for an empty one, which
        // also rules out a leftover temporary file.
        EXPECT_TRUE(fs::is_empty(dir_));
    }
}

// A stream that stops early fails its file and leaves no output, neither a new file nor a
// replaced one nor bytes on standard output; --keep-partial writes the lines decoded, the rest
// white, and still exits 1.
TEST_F(JbigTool, truncatedStreamsLeaveNoOutputUnlessKeptPartial)
{
    const std::vector<std::uint8_t> full = readFile(toolData("base_A.pbm"));
    const std::size_t header = std::string("P4\n64 40\n").size();
    // The file with the abort marker stands here twice, since the two ways of decoding tell it
    // differently: by default it is "truncated", with --in-memory it is "aborted". The count of 24
    // lines out of 40 is the same in all rows.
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
    const std::string previous = "an older picture\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Args holds what the four runs of a row share: the command, its options and the input.
        // Each run copies it, inserts its own options at begin() + 1, right behind "decode", and
        // appends its output last.
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(toolData(c.file));

        std::vector<std::string> refused = args;
        refused.push_back(path("out.pbm"));
        RunResult run = runTool(refused);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("lines decoded; nothing written (--keep-partial writes the lines decoded, the rest "
                               "white)"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(path("out.pbm")));
        // With -f the tool may replace the file, so the old content survives only if the
        // replacement waits until the decode has succeeded. Opening the output for writing at the
        // start would already have emptied it.
        std::vector<std::string> replacing = refused;
        replacing.insert(replacing.begin() + 1, "-f");
        put("out.pbm", previous);
        EXPECT_EQ(runTool(replacing).exitCode, 1);
        EXPECT_EQ(readText(path("out.pbm")), previous);
        // The older picture is removed here, so that the later run, which has no -f, finds the
        // name free and the file read afterwards is its own.
        fs::remove(path("out.pbm"));
        // The output "-" has no extension that could tell the format, so --to is required. No byte
        // may arrive, not even the header or the 24 good lines, because a reader of a pipe cannot
        // take back what it got.
        std::vector<std::string> toStandardOutput = args;
        toStandardOutput.insert(toStandardOutput.begin() + 1, {"--to", "pbm"});
        toStandardOutput.push_back("-");
        run = runTool(toStandardOutput);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");

        std::vector<std::string> kept = args;
        kept.insert(kept.begin() + 1, "--keep-partial");
        kept.push_back(path("out.pbm"));
        run = runTool(kept);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The hint that nothing was written must be gone once --keep-partial has written the file,
        // although the exit status still tells of a failure.
        EXPECT_EQ(run.err.find("nothing written"), std::string::npos) << run.err;
        const std::vector<std::uint8_t> got = readFile(path("out.pbm"));
        // The kept picture has the full height and not just the decoded lines, so its size equals
        // that of the complete one.
        ASSERT_EQ(got.size(), full.size());
        // A line of 64 pixels is 8 bytes, so the 24 decoded lines end 192 bytes behind the 9-byte
        // header, at 201. Up to there the file must equal the complete picture, and from there on
        // every byte must be 0, which is white in PBM.
        const std::size_t decoded = header + 24 * 8;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(decoded), full.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + long(decoded), got.end(), [](std::uint8_t b) { return b == 0; }));
        // The next row starts with a check that a refused decode leaves no out.pbm, so the file of
        // this row has to go.
        fs::remove(path("out.pbm"));
    }
}

TEST_F(JbigTool, neverWritesOverItsInput)
{
    const std::string input = put("page.pbm", readText(toolData("lines_65x63.pbm")));
    const std::string link = path("same.jbg");
    // A hard link gives the same file a second, unrelated name. Comparing the two paths as text
    // would miss it, so the tool has to recognise the file itself.
    fs::create_hard_link(input, link);
    const RunResult run = runTool({"encode", input, link});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("overwrite the input"), std::string::npos) << run.err;
    // The input is compared with the original test data, since reading it through the link would
    // show the same damage on both sides.
    EXPECT_EQ(readFile(input), readFile(toolData("lines_65x63.pbm")));
}

// ---------------------------------------------------------------------------------------------
// Command-line conventions: version, help, usage lines, global options, -v and -q, JSON, batch

// True when a whole line of `text` matches `pattern`, for messages that hold a number that varies.
bool matchesLine(const std::string& text, const std::string& pattern)
{
    // The pattern goes into the regex as it is, so the caller must bracket literal dots as [.] and
    // keep any alternation in a group of its own. The line must end in a newline, so an unfinished
    // last line does not match.
    return std::regex_search(text, std::regex("(^|\n)" + pattern + "\n"));
}

// The module the tool would load, as --version names it.
std::string toolModule()
{
    const RunResult run = runTool({"--version"});
    const std::string label = "filter module: ";
    const std::size_t at = run.out.find(label);
    // Without the label the result is empty, which callers must take as a failure: an empty path
    // does not exist, and globalOptionsGoBeforeOrAfterTheCommand asserts against it before passing
    // it on.
    if (at == std::string::npos)
        return {};
    // If no newline follows, end is npos and the length computed from it is still huge, so substr
    // stops at the end of the text and returns the rest.
    const std::size_t end = run.out.find('\n', at);
    return run.out.substr(at + label.size(), end - at - label.size());
}

TEST_F(JbigTool, versionAndEveryFormOfHelp)
{
    for (const char* flag : {"--version", "-V"}) {
        const RunResult run = runTool({flag});
        EXPECT_EQ(run.exitCode, 0) << flag;
        // regex_match must cover the whole output, so the version and the module are the only two
        // lines allowed.
        EXPECT_TRUE(std::regex_match(run.out, std::regex("jbig [0-9]+\\.[0-9]+\\.[0-9]+\nfilter module: .+\n")))
            << run.out;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(fs::exists(toolModule())) << toolModule();
    // --module and $JBIG_FILTER_MODULE decide which module is named, as they decide which is loaded.
    EXPECT_NE(runTool({"--version", "--module", "/no/such.so"}).out.find("filter module: /no/such.so\n"),
              std::string::npos);
    // No file stands behind either path given here, yet the line names it. Telling the version
    // must therefore not depend on the module being loadable.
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
        // The two forms would also agree if both fell back to the general help, so the command's
        // text must differ from it.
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
        // The search is for plain substrings, so a listed word also counts inside a longer one:
        // 270 would be found in 2700. Help texts and default values have to avoid them altogether.
        for (const char* word : {"flt", "request", "format code", "115", "270", "271", "T.82"})
            EXPECT_EQ(run.out.find(word), std::string::npos) << word;
    }
    // Each layout is a named choice with what it does; the old names still work.
    const std::string encode = flowed(runTool({"encode", "--help"}).out);
    for (const char* words : {"file (default)", "plain:", "reversed:", "holds the whole picture", "one layer only"})
        EXPECT_NE(encode.find(words), std::string::npos) << words;
    const std::string page = toolData("text_333x200.pbm");
    for (const char* layout : {"file", "plain", "reversed"})
        EXPECT_EQ(runTool({"encode", "--format", layout, page, path(std::string(layout) + ".jbg")}).exitCode, 0);
}

TEST_F(JbigTool, usageErrorsAreOneLineWithAHint)
{
    const std::string page = toolData("text_333x200.pbm");
    const std::string stream = toolData("text_333x200.r2d2.jbg");
    const std::string out = path("a.jbg");
    // Here the whole of standard error is compared. The hint depends on where the error is met: an
    // unknown option before the command gets (try --help) even though a command follows, and
    // behind "decode" it gets decode's help. A bad value of -j is told under the long name --jobs.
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
    // The arguments are joined into the command line as a user would type it, because the rows
    // have no names of their own for a failure to show.
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args)
            shown += " " + arg;
        SCOPED_TRACE("jbig" + shown);
        const RunResult run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, c.line + "\n");
        // Errors belong on standard error alone, so that a script reading standard output never
        // takes them for data.
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(JbigTool, globalOptionsGoBeforeOrAfterTheCommand)
{
    const std::string module = toolModule();
    ASSERT_FALSE(module.empty());
    const std::string page = toolData("text_333x200.pbm");
    // The three forms place --module and -v both before the command, both behind it, and split
    // around it, with --module last of all.
    const std::vector<std::vector<std::string>> forms = {
        {"--module", module, "-v", "encode", page, path("before.jbg")},
        {"encode", "--module", module, "-v", page, path("after.jbg")},
        {"-v", "encode", page, path("split.jbg"), "--module", module},
    };
    for (const std::vector<std::string>& args : forms) {
        // The variable names a module that cannot be loaded, so exit 0 proves that --module was
        // honoured in each position. The line with " -> " proves the same for -v.
        const RunResult run = runTool(args, "", {{"JBIG_FILTER_MODULE", "/no/such.so"}});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(page + " -> "), std::string::npos) << run.err;
    }
    EXPECT_EQ(readFile(path("before.jbg")), readFile(path("after.jbg")));
    // The module named after the command is the one loaded.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--module", "/no/such.so", "info", toolData("text_333x200.r2d2.jbg")},
          {"info", "--module", "/no/such.so", toolData("text_333x200.r2d2.jbg")}}) {
        const RunResult run = runTool(args);
        // A module that cannot be loaded is a failure at run time with exit 1, unlike a wrong
        // command line, which gives 2.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("cannot load the filter module: /no/such.so"), std::string::npos) << run.err;
    }
}

TEST_F(JbigTool, verboseLineTellsWhatEachConversionDid)
{
    const std::string page = toolData("text_333x200.pbm");
    const std::string pageBytes = std::to_string(fs::file_size(page));   // 8411: "8 411"
    // The expected text is built by putting a blank behind the first digit, 8411 to "8 411", which
    // groups thousands correctly only for numbers of four digits. The sizes are asserted first, so
    // that a changed test file stops here and not in the regex.
    ASSERT_EQ(pageBytes.size(), 4u);
    RunResult run = runTool({"encode", "-v", "--layers", "3", page, path("page.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string stored = std::to_string(fs::file_size(path("page.jbg")));
    ASSERT_EQ(stored.size(), 4u);
    const std::string storedText = stored.substr(0, 1) + " " + stored.substr(1);
    // The paths become part of a regex, so each dot in them is replaced by [.] to stand for
    // itself. Only the ratio and the time are left open, since the sizes are known from the files.
    EXPECT_TRUE(
        std::regex_match(run.err, std::regex("jbig: " + std::regex_replace(page, std::regex("[.]"), "[.]") + " -> " +
                                             std::regex_replace(path("page.jbg"), std::regex("[.]"), "[.]") +
                                             ": 333x200, 1 plane \\(bi-level\\), 3 layers, " + pageBytes.substr(0, 1) +
                                             " " + pageBytes.substr(1) + " -> " + storedText +
                                             " bytes \\([0-9]+[.][0-9]:1\\), [0-9]+[.][0-9]+ s\n")))
        << run.err;

    // A decode tells the layer and the kind of image it wrote; bytes that went to standard
    // output are not known.
    run = runTool({"decode", "-v", "--size", "84x50", path("page.jbg"), path("small.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Three layers are numbered 0 to 2, and each halving rounds up: 333 to 167 to 84, and 200 to
    // 100 to 50. The size 84x50 is therefore layer 0.
    EXPECT_NE(run.err.find("page.jbg -> " + path("small.png") + ": 84x50, 1 plane, layer 0 of 0..2, bi-level PNG, " +
                           storedText + " -> "),
              std::string::npos)
        << run.err;
    run = runTool({"-v", "decode", "--to", "pbm", path("page.jbg"), "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(" -> -: 333x200, 1 plane, layer 2 of 0..2, bi-level PBM, " + storedText + " -> ? bytes, "),
              std::string::npos)
        << run.err;

    // A picture stored reduced is told at the size stored, not the size asked for.
    run = runTool({"encode", "-v", "--layers", "1", "--size", "100x60", page, path("reduced.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Only sizes reached by halving can be stored. Of these, 167x100 is larger than the 100x60
    // asked for, so the picture is halved once more to 84x50.
    EXPECT_NE(run.err.find("reduced.jbg: 84x50, 1 plane (bi-level), "), std::string::npos) << run.err;

    // No line without -v, and none for a file that failed.
    EXPECT_EQ(runTool({"encode", page, path("quiet.jbg")}).err, "");
    run = runTool({"encode", "-v", toolData("text_333x200.r0d0.jbg"), path("bad.jbg")});
    EXPECT_EQ(run.exitCode, 1);
    // The one line is the error. The arrow, which marks the line of a finished conversion, must
    // not appear in it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find(" -> "), std::string::npos) << run.err;
}

TEST_F(JbigTool, quietDropsWarningsButNotErrors)
{
    writeFile(path("dp.jbg"), testsupport::withHeader(readFile(toolData("v58_d1_text.jbg")),
                                                      [](JbgHeader& h) { h.options |= OptionDPON; }));
    const RunResult warned = runTool({"decode", path("dp.jbg"), path("dp.pbm")});
    // The warning has to appear without -q first, otherwise the empty output of the quiet runs
    // would prove nothing.
    ASSERT_NE(warned.err.find("warning:"), std::string::npos) << warned.err;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "decode", path("dp.jbg"), path("q1.pbm")},
          {"decode", "--quiet", path("dp.jbg"), path("q2.pbm")}}) {
        const RunResult run = runTool(args);
        // The status is compared with that of the run that warned, so -q may change what is told
        // but not the outcome. The picture is compared below for the same reason.
        EXPECT_EQ(run.exitCode, warned.exitCode);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(readFile(path("q1.pbm")), readFile(path("dp.pbm")));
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
        // With the last argument false the parser does not throw on bad input but returns a
        // discarded value. That is no array, so the next check fails and shows the text.
        const nlohmann::json files = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(files.is_array()) << run.out;
        // There is one element for each file named, in the order given, and the same file named
        // twice gets two. The loop relies on this when it compares by index.
        ASSERT_EQ(files.size(), c.files.size());
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(files[i].value("file", ""), c.files[i]);
            if (c.files[i] == bad) {
                // A failure is an element of its own, and still an error line.
                EXPECT_EQ(files[i].size(), 2u) << files[i].dump();
                // The element of a failed file holds just its name and the error, and the same
                // words must stand behind the name on standard error, so that both outputs tell
                // one cause.
                EXPECT_FALSE(files[i].value("error", "").empty()) << files[i].dump();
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
    // Only the two files that can be converted are added up. The third is a JBIG stream, which
    // encode refuses, and the summary must leave its size out of both totals.
    const std::uint64_t in = fs::file_size(a) + fs::file_size(b);
    RunResult run = runTool({"encode", "-o", path("out"), a, b, bad});
    EXPECT_EQ(run.exitCode, 1);
    // In a batch an output takes its input's name with the extension changed, inside the folder
    // given with -o. That the files are there also shows that the failing one did not stop the
    // others.
    const std::uint64_t out = fs::file_size(path("out/text_333x200.jbg")) + fs::file_size(path("out/lines_65x63.jbg"));
    // Sizes of the files converted, in decimal units, as a pattern: 8411 + 578 bytes is "9[.]0 kB".
    const auto decimal = [](std::uint64_t bytes) {
        // From 1000 bytes on the size is told in kB with one decimal, with its dot bracketed for
        // matchesLine. Larger units are not built here, so the test files have to stay small.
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
    // One good and one bad file show both effects of -q at once: the summary is dropped, and the
    // error of the bad file is the only line left.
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
    const std::string folder = std::string(JBG_TEST_DATA_DIR) + "/../../tools/jbig/";
    // roff writes a hyphen of an option as "\\-".
    const std::string manPage = std::regex_replace(readText(folder + "jbig.1"), std::regex(R"(\\-)"), "-");
    const std::string completion = readText(folder + "jbig.bash");
    // An empty text would make each option below fail as if it were undocumented, so the test
    // stops here with the true cause.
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
            // Names stand two columns in; a wrapped description's lines stand further in.
            const std::size_t start = line.find_first_not_of(' ');
            // A blank line gives npos, which is not 2 either, so the test is decided before
            // line[start] is read.
            if (start != 2 || line[start] != '-')
                continue;
            // "  -o,--output-dir DIR   ...": the names before the first blank.
            std::istringstream names(line.substr(start, line.find(' ', start) - start));
            std::string name;
            // The names are split at the commas: "-o,--output-dir" gives "-o", which is skipped as
            // a short name, and "--output-dir", which is looked up. The option --help is left out
            // of the comparison.
            while (std::getline(names, name, ',')) {
                if (name.rfind("--", 0) != 0 || name == "--help")
                    continue;
                // An option is counted once for each help text that lists it, so the sum below is
                // one of entries and not of different names.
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
