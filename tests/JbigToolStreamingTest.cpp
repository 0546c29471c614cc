// The jbig tool's streaming: what it holds grows with the data, not with the size a header
// declares; rows read from and written to files show the same picture.
#include "JbigToolFixture.h"

namespace {

using namespace jbigtooltest;

// ---------------------------------------------------------------------------------------------
// Streaming: what the tool holds grows with the data, not with the size a header declares

constexpr long PeakLimitKiB = 32 * 1024;

// A raw PBM of `width` x `height` with text-like strokes: runs of ink of varying length on
// two lines of every three, different on every line that has ink.
std::vector<std::uint8_t> strokePbm(std::uint32_t width, std::uint32_t height)
{
    const std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    const std::size_t rowBytes = (width + 7) / 8;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < rowBytes; ++x) {
            seed = seed * 1103515245u + 12345u;
            const bool ink = y % 3 != 2 && (seed >> 16) % 7 == 0;
            // The bits that pad a row to a byte stay clear, as a decoded row has them.
            const unsigned pad = x + 1 == rowBytes ? unsigned(rowBytes * 8 - width) : 0;
            bytes.push_back(ink ? static_cast<std::uint8_t>((seed >> 24) & (0xFFu << pad)) : 0);
        }
    return bytes;
}

// The byte just behind the `count`-th end of stripe: 0xFF 0x02 stands only for SDNORM, since a
// data byte 0xFF is always followed by 0x00. 0 when the stream has fewer stripes.
std::size_t behindStripe(const std::vector<std::uint8_t>& stream, int count)
{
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
    ASSERT_EQ(parseHeader(stream.data()).L0, 8u);
    const std::size_t cut = behindStripe(stream, 5);
    ASSERT_NE(cut, 0u);
    stream.resize(cut);
    constexpr std::uint32_t declared = 16000000;
    writeFile(path("huge.jbg"), testsupport::withHeader(stream, [](JbgHeader& h) { h.YD = declared; }));

    const RunResult run = runTool({"decode", "--keep-partial", path("huge.jbg"), path("huge.pbm")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("truncated: 40 of 16000000 lines decoded"), std::string::npos) << run.err;
    if (MeasuresMemory) {
        EXPECT_LT(run.peakKiB, PeakLimitKiB);
    }

    const std::string head = "P4\n100 16000000\n";
    const std::size_t rowBytes = 13;
    ASSERT_EQ(fs::file_size(path("huge.pbm")), head.size() + std::uint64_t(declared) * rowBytes);
    std::ifstream out(path("huge.pbm"), std::ios::binary);
    std::vector<std::uint8_t> start(head.size() + 41 * rowBytes);
    out.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
    const std::size_t imageHead = std::string("P4\n100 280\n").size();
    EXPECT_EQ(std::string(start.begin(), start.begin() + long(head.size())), head);
    EXPECT_TRUE(std::equal(start.begin() + long(head.size()), start.begin() + long(head.size() + 40 * rowBytes),
                           image.begin() + long(imageHead)));
    EXPECT_TRUE(std::all_of(start.end() - long(rowBytes), start.end(), [](std::uint8_t b) { return b == 0; }));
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
    const std::size_t cut = behindStripe(stream, 5 * 4);
    ASSERT_NE(cut, 0u);
    stream.resize(cut);
    writeFile(path("long.jbg"), testsupport::withHeader(stream, [](JbgHeader& h) { h.YD = 100000; }));

    const RunResult run = runTool({"decode", "--keep-partial", path("long.jbg"), path("long.pgm")});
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
        const std::string comment = "#" + std::string(70000, 'x') + "\n";
        commented.insert(commented.begin() + 3, comment.begin(), comment.end());
        writeFile(path("commented"), commented);
        for (const auto& options : optionSets) {
            const bool grey = input.find(".pgm") != std::string::npos || input.find("bw.pam") != std::string::npos;
            if (options == std::vector<std::string>{"--bilevel"} && !grey)
                continue;
            SCOPED_TRACE(options.empty() ? "no options" : options[0] + " " + options.back());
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
        fs::remove(pipe);
    }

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
        {"16-bit grey with alpha",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x01\x02\x03\x04",
         "16-bit grey with alpha has no plane mapping"},
        {"16-bit colour", "P6\n1 1\n65535\n\x01\x01\x01\x02\x01\x03", "16-bit colour has no plane mapping"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        for (const bool piped : {false, true}) {
            const std::string input = put("bad.pbm", c.content);
            const RunResult run = piped ? runTool({"encode", "-f", "-", path("bad.jbg")}, input)
                                        : runTool({"encode", "-f", input, path("bad.jbg")});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(path("bad.jbg")));
        }
    }
}

TEST_F(JbigTool, rowsWrittenShowThePictureInEveryFormat)
{
    // Every kind of picture written as netpbm and PNG rows, each made from its pixels as it goes
    // out: all show the picture that was encoded, and a cut stream kept partial shows its white
    // rest alike.
    std::string rgbaSamples;
    for (int i = 0; i < 8 * 9 * 4; ++i)
        rgbaSamples.push_back(static_cast<char>(i * 5 + i / 3));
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
        ASSERT_EQ(runTool({"decode", "-f", "--keep-partial", c.stream, path("whole.png")}).exitCode, c.exitCode);
        const Shown expected = shownBy(readFile(path("whole.png")));
        if (!c.original.empty()) {
            EXPECT_TRUE(expected == shownBy(readFile(c.original)));
        }
        for (const char* format : c.formats) {
            SCOPED_TRACE(format);
            const std::string output = path(std::string("rows.") + format);
            EXPECT_EQ(runTool({"decode", "-f", "--keep-partial", c.stream, output}).exitCode, c.exitCode);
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
        ASSERT_EQ(runTool({"encode", "-f", source, path("first.jbg")}).exitCode, 0);
        ASSERT_EQ(runTool({"decode", "-f", path("first.jbg"), path("picture.png")}).exitCode, 0);
        for (const auto& options : optionSets) {
            SCOPED_TRACE(options.empty() ? "no options" : options.back());
            std::vector<std::string> args = {"encode", "-f"};
            args.insert(args.end(), options.begin(), options.end());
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
    EXPECT_EQ(readFile(path("again.png")), readFile(path("palette.png")));

    const std::vector<std::uint8_t> png = readFile(path("picture.png"));
    writeFile(path("cut.png"), std::vector<std::uint8_t>(png.begin(), png.begin() + long(png.size() * 2 / 3)));
    const RunResult run = runTool({"encode", "-f", path("cut.png"), path("cut.jbg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cut.png: bad PNG"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path("cut.jbg")));
}

}   // namespace
