// The jbig tool never loses a file: outputs that exist are kept unless -f, inputs of several
// images are never cut, outputs go where their names lead, -o and terminals are guarded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolProcess.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// What a run of the tool leaves behind. The exit code stays -1 if the file for the messages could
// not be made. The tool is not started then, and as the tests expect 0, 1 or 2, none of them takes
// that for a result.
struct ToolRun {
    int exitCode = -1;
    std::string err;
};

// Runs the tool with `args`; standard input from `input` (none: /dev/null), standard output to
// the descriptor `out` (none: discarded), under a file-size limit if one is given.
ToolRun runJbig(const std::vector<std::string>& args, const std::string& input = "", int out = -1,
                rlim_t fileSizeLimit = RLIM_INFINITY)
{
    // The messages go to a file rather than a pipe, so the tool can write any amount of them while
    // this process just waits. The file lies directly in /tmp, outside the test's own folder,
    // whose contents several tests compare name by name. mkstemp fills in the X's in place, which
    // is why this is an array and not a literal.
    char errName[] = "/tmp/jbig-outputs-err-XXXXXX";
    const int err = ::mkstemp(errName);
    tooltest::Launch launch;
    launch.args = args;
    launch.in = input;
    launch.outFd = out;
    launch.errFd = err;
    launch.fileSizeLimit = fileSizeLimit;
    ToolRun run;
    run.exitCode = err < 0 ? -1 : tooltest::waitForTool(tooltest::launchTool(launch)).exitCode;
    // Read by name only after the tool has ended, so the text is complete and the offset of the
    // descriptor shared with the tool does not matter.
    const std::vector<std::uint8_t> text = readFile(errName);
    run.err.assign(text.begin(), text.end());
    ::close(err);
    ::unlink(errName);
    return run;
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string textOf(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string toolData(const std::string& name)
{
    return testsupport::dataPath("tool/" + name);
}

// A bi-level page of `width` x `height` whose rows are a pattern of `seed`: pages that differ.
std::string pbm(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    // The page depends only on the arguments: tests build it a second time with the same seed to
    // compare it with what was decoded.
    std::string text = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    const std::uint32_t rowBytes = (width + 7) / 8;
    // The bits past the width are 0, as a decoder writes them.
    const auto lastMask = static_cast<std::uint8_t>(0xFF << (rowBytes * 8 - width));
    // The mask 0x81 leaves 0x00, 0x01, 0x80 and 0x81 as the only possible bytes. None of them is
    // 'P', a digit or white space, so picture data can never look like the start of another image
    // where pages are joined in one file. In the last byte of a row the padding is cleared as
    // well: at width 33 a row has 5 bytes, the shift is 7 and only bit 0x80 is left.
    for (std::uint32_t i = 0; i < rowBytes * height; ++i) {
        seed = seed * 1103515245u + 12345u;
        const auto mask = static_cast<std::uint8_t>(i % rowBytes == rowBytes - 1 ? lastMask & 0x81 : 0x81);
        text.push_back(static_cast<char>((seed >> 24) & mask));
    }
    return text;
}

// The same picture as plain PBM digits.
std::string plainPbm(const std::string& raw, std::uint32_t width, std::uint32_t height)
{
    // The rows are found from the end, so the header need not be read: for 40 x 20 they are the
    // last 5 x 20 = 100 bytes. `raw` must therefore be exactly one image of the given size with
    // nothing after it.
    const std::size_t start = raw.size() - (width + 7) / 8 * height;
    std::string text = "P1\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    for (std::uint32_t y = 0; y < height; ++y) {
        // The leftmost pixel is the highest bit of its byte: x = 9 is read from byte 1 with a
        // shift of 6. The digits follow each other without spaces, which plain PBM allows.
        for (std::uint32_t x = 0; x < width; ++x)
            text +=
                (static_cast<unsigned char>(raw[start + y * ((width + 7) / 8) + x / 8]) >> (7 - x % 8)) & 1 ? "1" : "0";
        text += "\n";
    }
    return text;
}

// The folder each test works in, with two ways to judge a run: which names it left there, and what
// picture a stream holds. The second runs the tool again, so an encode test passes only if the
// decoder gives back the same bytes.
class ToolOutputs : public tooltest::ScratchFolder {
protected:
    ToolOutputs() : ScratchFolder("jbig-outputs-") {}
    // The names in the folder that are not `expected`: temporary files left behind, or more.
    std::vector<std::string> namesBeyond(const fs::path& folder, std::vector<std::string> expected) const
    {
        // Looks at one folder only, not below it. A name in `expected` that is absent is not
        // reported, so callers may list files that exist in some cases only.
        std::vector<std::string> extra;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                extra.push_back(name);
        }
        return extra;
    }
    // Decodes `stream` to PBM and gives the bytes.
    std::vector<std::uint8_t> decoded(const std::string& stream)
    {
        // One fixed name serves every call. It is removed first because the tool would refuse to
        // replace it without -f. The last picture stays in the folder, so tests that compare names
        // have to list decoded.pbm.
        const std::string back = path("decoded.pbm");
        fs::remove(back);
        const ToolRun run = runJbig({"decode", stream, back});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readFile(back);
    }
};

// ---------------------------------------------------------------------------------------------
// Nothing existing is replaced unless -f

TEST_F(ToolOutputs, existingOrMisnamedOutputsAreKeptUnlessForced)
{
    const std::string page = put("page.pbm", textOf(toolData("lines_65x63.pbm")));
    const std::string scan2 = put("scan2.pbm", textOf(toolData("text_333x200.pbm")));
    // The base name matters: decoded into the folder `pages`, page.jbg leads to pages/page.pbm,
    // which exists below, while page.pbm encoded there leads to pages/page.jbg, which does not
    // exist yet.
    const std::string stream = put("page.jbg", textOf(toolData("text_333x200.r0d0.jbg")));
    const std::string other = put("other.jbg", textOf(toolData("grey4_63x100.r0d0.jbg")));
    fs::create_directories(path("pages"));
    const std::string inFolder = put("pages/page.pbm", "kept\n");
    const std::string pass = put("pass-1.pbm", "kept\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string refused;   // the file named in the error, left as it was or never made
        // Null marks the case whose output is not there at first: it has to be made by a first run
        // before a second can be refused.
        const char* message;
    } cases[] = {
        {"encode onto a scan", {"encode", page, scan2}, scan2, "exists (use -f to replace it)"},
        {"decode onto a stream", {"decode", "--to", "png", stream, other}, other, "exists (use -f to replace it)"},
        {"encode into a batch folder", {"encode", "-o", path("pages"), page}, path("pages/page.jbg"), nullptr},
        {"decode into a folder",
         {"decode", "-o", path("pages"), stream},
         path("pages/page.pbm"),
         "exists (use -f to replace it)"},
        {"encode named as an image",
         {"encode", page, path("new.png")},
         path("new.png"),
         "is named as an image file, but encode writes JBIG (use -f to write it anyway)"},
        {"encode named as upper-case PBM",
         {"encode", page, path("new.PBM")},
         path("new.PBM"),
         "is named as an image file, but encode writes JBIG (use -f to write it anyway)"},
        {"decode named as JBIG",
         {"decode", "--to", "pbm", stream, path("new.jbig")},
         path("new.jbig"),
         "is named as a JBIG file, but decode writes an image (use -f to write it anyway)"},
        {"a pass file",
         {"decode", "--pass-files", path("pass"), stream, path("out.pbm")},
         pass,
         "exists (use -f to replace it)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool existed = fs::exists(c.refused);
        // Empty for a file that does not exist, so the comparison after the forced run also proves
        // that a newly made file has content.
        const std::vector<std::uint8_t> before = existed ? readFile(c.refused) : std::vector<std::uint8_t>();
        ToolRun run = runJbig(c.args);
        if (c.message == nullptr) {
            // A first run makes the output, which the second then may not replace.
            ASSERT_EQ(run.exitCode, 0) << run.err;
            // The bytes of the first run are the reference here, as there was no file before it.
            // The message is searched for rather than compared whole, because a batch adds its
            // summary.
            const std::vector<std::uint8_t> made = readFile(c.refused);
            run = runJbig(c.args);
            EXPECT_EQ(readFile(c.refused), made);
            EXPECT_NE(run.err.find(c.refused + ": exists (use -f to replace it)"), std::string::npos) << run.err;
        } else {
            // A batch follows its line with the summary.
            EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), "jbig: " + c.refused + ": " + c.message + "\n");
            EXPECT_EQ(fs::exists(c.refused), existed);
            if (existed) {
                EXPECT_EQ(readFile(c.refused), before);
            }
        }
        EXPECT_EQ(run.exitCode, 1);
        // Matters for the pass file case, the one that names out.pbm: a pass file that may not be
        // replaced has to stop the picture itself from being written too.
        EXPECT_FALSE(fs::exists(path("out.pbm")));

        // -f writes it, the whole new content in place of the old.
        std::vector<std::string> forced = c.args;
        // Placed right after the subcommand, ahead of the case's own options and names.
        forced.insert(forced.begin() + 1, "-f");
        run = runJbig(forced);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(fs::exists(c.refused));
        EXPECT_NE(readFile(c.refused), before);
        // The forced pass file case writes this output, which would otherwise fail the check above
        // in a case that came after it.
        fs::remove(path("out.pbm"));
        // Goes down into `pages` as well, since a temporary file would be left beside its output.
        // Any name that begins with a dot counts as one, the test making none itself.
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "temporary file left: " << entry.path();
    }
    EXPECT_NE(textOf(inFolder), "kept\n");
}

TEST_F(ToolOutputs, aBatchCountsTheOutputsThatExistAndGoesOn)
{
    fs::create_directories(path("in"));
    fs::create_directories(path("out"));
    std::vector<std::string> inputs;
    // Each page has its own seed, so outputs swapped between the two jobs would show when they are
    // decoded.
    for (int k = 1; k <= 3; ++k)
        inputs.push_back(put("in/p" + std::to_string(k) + ".pbm", pbm(40, 20, std::uint32_t(k))));
    const std::string kept = put("out/p2.jbg", "kept\n");
    std::vector<std::string> args = {"encode", "-j", "2", "-o", path("out")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const ToolRun run = runJbig(args);
    // One refused file is enough for exit code 1, although the other two outputs are written and
    // are checked below.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("jbig: " + kept + ": exists (use -f to replace it)\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("jbig: 3 files, 1 failed (1 exists), "), std::string::npos) << run.err;
    EXPECT_EQ(textOf(kept), "kept\n");
    EXPECT_EQ(decoded(path("out/p1.jbg")), bytesOf(pbm(40, 20, 1)));
    EXPECT_EQ(decoded(path("out/p3.jbg")), bytesOf(pbm(40, 20, 3)));
    EXPECT_TRUE(namesBeyond(path("out"), {"p1.jbg", "p2.jbg", "p3.jbg"}).empty());
}

// ---------------------------------------------------------------------------------------------
// Several images in one input

TEST_F(ToolOutputs, severalImagesFailWithoutPagesAndNothingIsWritten)
{
    // The pages differ in size and content. The first takes 9 + 5 x 20 = 109 bytes and the second
    // 9 + 5 x 17 = 94, so a run that stopped quietly after the first image would lose 94 of the
    // 203 bytes of two.pbm.
    const std::string a = pbm(40, 20, 1), b = pbm(33, 17, 2);
    const std::string raw = put("two.pbm", a + b);
    const std::string spaced = put("spaced.pbm", a + "\n\n" + b + a);
    const std::string plain = put("plain.pbm", plainPbm(a, 40, 20) + plainPbm(b, 33, 17));
    const std::string mixed = put("mixed.pbm", a + plainPbm(b, 33, 17));
    const struct {
        const char* name;
        std::string input;
        // The same file is then fed through standard input and the tool is given "-", which is
        // also the name its message has to use.
        bool viaStandardInput;
        int images;
    } cases[] = {
        {"raw file", raw, false, 2},
        {"raw on standard input", raw, true, 2},
        {"white space between", spaced, false, 3},
        {"plain", plain, false, 2},
        {"raw then plain", mixed, false, 2},
        {"plain on standard input", plain, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = c.viaStandardInput ? "-" : c.input;
        const ToolRun run = runJbig({"encode", input, path("doc.jbg")}, c.viaStandardInput ? c.input : "");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "jbig: " + input + ": holds " + std::to_string(c.images) +
                               " images; --pages writes one JBIG file for each\n");
        // Neither the name asked for nor a numbered one may appear: the count has to be known
        // before an output is put in place.
        EXPECT_FALSE(fs::exists(path("doc.jbg")));
        EXPECT_FALSE(fs::exists(path("doc-1.jbg")));
    }
    // Trailing bytes that begin no image are no image, as before.
    const ToolRun run = runJbig({"encode", put("tail.pbm", a + "\n\x1a"), path("tail.jbg")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST_F(ToolOutputs, pagesWriteOneNumberedFilePerImage)
{
    std::vector<std::string> pages;
    std::string all, allPlain;
    for (std::uint32_t k = 0; k < 10; ++k) {
        // Widths run from 40 to 49 and seeds from 1 to 10, so no two pages are alike and a page
        // written under the wrong number is noticed.
        pages.push_back(pbm(40 + k, 20, k + 1));
        all += pages.back();
        allPlain += plainPbm(pages.back(), 40 + k, 20);
    }
    const std::string ten = put("ten.pbm", all);
    const std::string tenPlain = put("tenplain.pbm", allPlain);
    const std::string three = put("three.pbm", pages[0] + pages[1] + pages[2]);
    fs::create_directories(path("dir"));
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;   // the file standard input reads, if any
        // In the order of the images. Numbers are padded to the width of the highest one: three
        // images give -1 to -3, ten give -01 to -10. A single image is numbered too, and without
        // an extension the number ends the name.
        std::vector<std::string> outputs;
        // Index in `pages` of the picture the first output holds: output k has to decode to
        // pages[firstPage + k]. Only the single image, made from pages[4], does not start at 0.
        std::size_t firstPage;
    } cases[] = {
        {"three",
         {"encode", "--pages", three, path("doc.jbg")},
         "",
         {path("doc-1.jbg"), path("doc-2.jbg"), path("doc-3.jbg")},
         0},
        {"ten from standard input",
         {"encode", "--pages", "-", path("ten.jbg")},
         ten,
         {path("ten-01.jbg"), path("ten-02.jbg"), path("ten-03.jbg"), path("ten-04.jbg"), path("ten-05.jbg"),
          path("ten-06.jbg"), path("ten-07.jbg"), path("ten-08.jbg"), path("ten-09.jbg"), path("ten-10.jbg")},
         0},
        {"ten plain in memory",
         {"encode", "--pages", "--in-memory", tenPlain, path("p.jbg")},
         "",
         {path("p-01.jbg"), path("p-02.jbg"), path("p-03.jbg"), path("p-04.jbg"), path("p-05.jbg"), path("p-06.jbg"),
          path("p-07.jbg"), path("p-08.jbg"), path("p-09.jbg"), path("p-10.jbg")},
         0},
        {"a batch",
         {"encode", "--pages", "-o", path("dir"), three},
         "",
         {path("dir/three-1.jbg"), path("dir/three-2.jbg"), path("dir/three-3.jbg")},
         0},
        {"one image", {"encode", "--pages", put("one.pbm", pages[4]), path("one.jbg")}, "", {path("one-1.jbg")}, 4},
        {"no extension",
         {"encode", "--pages", three, path("bare")},
         "",
         {path("bare-1"), path("bare-2"), path("bare-3")},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runJbig(c.args, c.input);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (std::size_t k = 0; k < c.outputs.size(); ++k)
            EXPECT_EQ(decoded(c.outputs[k]), bytesOf(pages[c.firstPage + k])) << c.outputs[k];
    }
    EXPECT_FALSE(fs::exists(path("doc.jbg")));
    EXPECT_FALSE(fs::exists(path("doc-4.jbg")));

    // One page name that exists refuses them all before any is written.
    fs::remove(path("doc-1.jbg"));
    fs::remove(path("doc-3.jbg"));
    // Of the three names only the middle one is left. The first is free, so a tool that checked
    // each name just before writing it would have made doc-1.jbg by the time it met doc-2.jbg.
    const std::vector<std::uint8_t> second = readFile(path("doc-2.jbg"));
    ToolRun run = runJbig({"encode", "--pages", three, path("doc.jbg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(path("doc-2.jbg") + ": exists (use -f to replace it)"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path("doc-1.jbg")));
    EXPECT_FALSE(fs::exists(path("doc-3.jbg")));
    EXPECT_EQ(readFile(path("doc-2.jbg")), second);

    // No files can be numbered on standard output.
    run = runJbig({"encode", "--pages", three, "-"});
    // A command line that cannot work gives 2, while a file that is refused gives 1.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--pages writes a file for each image: not to standard output"), std::string::npos)
        << run.err;
}

// ---------------------------------------------------------------------------------------------
// Outputs go where their names lead

// Copies what a FIFO is given by its writer into a file, in a process of its own: where the
// FIFO was replaced instead of written, the copy waits for a writer that never comes, and is
// ended after the tool's run so that the test fails instead of hanging.
class FifoReader {
public:
    // The reader has to exist before the tool starts, because opening a FIFO for writing normally
    // waits until someone opens it for reading. The child's read returns 0 once the writer has
    // closed its end, so one reader serves one run. It leaves by _exit so that it does not run the
    // test program's exit handlers or flush its buffers a second time.
    FifoReader(const std::string& fifo, const std::string& copy) : copy_(copy)
    {
        child_ = ::fork();
        if (child_ == 0) {
            const int in = ::open(fifo.c_str(), O_RDONLY);
            const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            char piece[4096];
            ssize_t got;
            while (in >= 0 && out >= 0 && (got = ::read(in, piece, sizeof piece)) > 0)
                if (::write(out, piece, std::size_t(got)) != got)
                    ::_exit(1);
            ::_exit(in >= 0 && out >= 0 ? 0 : 1);
        }
    }
    // What the FIFO gave, once its writer is done; empty if none came within 10 s.
    std::vector<std::uint8_t> finish()
    {
        // Polls up to 1000 times at 10 ms. If the loop has already collected the child, the next
        // waitpid gives -1 as there is no child left to wait for, and the copy is read. Only 0
        // means that the child still runs, and then it is killed and collected.
        int status = 0;
        for (int waited = 0; waited < 1000 && ::waitpid(child_, &status, WNOHANG) == 0; ++waited)
            ::usleep(10000);
        if (::waitpid(child_, &status, WNOHANG) == 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, &status, 0);
            // Fails the caller either way: no expected picture is empty, and an empty stream does
            // not decode.
            return {};
        }
        std::vector<std::uint8_t> bytes = readFile(copy_);
        ::unlink(copy_.c_str());
        return bytes;
    }

private:
    std::string copy_;
    pid_t child_ = -1;
};

TEST_F(ToolOutputs, aFifoIsWrittenInPlace)
{
    const std::string page = toolData("text_333x200.pbm");
    const std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The target is relative, so it is looked up from the folder that holds the link, not from the
    // directory the test runs in.
    ASSERT_EQ(::symlink("pipe", path("pipe-link").c_str()), 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        // Empty for the encode cases: their stream is not compared byte for byte but decoded, and
        // the picture compared with the page.
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"through a link",
         {"decode", "--to", "pbm", toolData("text_333x200.r2d2.jbg"), path("pipe-link")},
         readFile(page)},
        {"decode rows", {"decode", "--to", "pbm", toolData("text_333x200.r2d2.jbg"), fifo}, readFile(page)},
        {"decode whole",
         {"decode", "--in-memory", "--to", "pbm", toolData("text_333x200.r2d2.jbg"), fifo},
         readFile(page)},
        {"encode layers", {"encode", "--layers", "2", page, fifo}, {}},
        {"encode in memory", {"encode", "--in-memory", page, fifo}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for each case, started before the tool. Its copy goes to the general
        // temporary folder, under a name with the process id, so that it is not counted among the
        // names left in the test's folder.
        FifoReader reader(fifo,
                          (fs::temp_directory_path() / ("jbig-fifo-copy-" + std::to_string(::getpid()))).string());
        const ToolRun run = runJbig(c.args);
        const std::vector<std::uint8_t> got = reader.finish();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Had the tool renamed a finished temporary file over the name, a regular file would stand
        // here now.
        EXPECT_TRUE(fs::is_fifo(fifo));
        if (!c.expected.empty()) {
            EXPECT_EQ(got, c.expected);
        } else {
            writeFile(path("got.jbg"), got);
            EXPECT_EQ(decoded(path("got.jbg")), readFile(page));
        }
        EXPECT_TRUE(fs::is_symlink(path("pipe-link")));
        EXPECT_TRUE(namesBeyond(dir_, {"pipe", "pipe-link", "got.jbg", "decoded.pbm"}).empty());
    }
}

TEST_F(ToolOutputs, replacedFilesKeepTheirLinksModeAndOwner)
{
    const std::string page = toolData("lines_65x63.pbm");
    const std::vector<std::uint8_t> old = bytesOf("old\n");

    // A symbolic link, dangling or not, is followed; the link stays.
    ASSERT_EQ(::symlink("target.jbg", path("link.jbg").c_str()), 0);
    // The link dangles at this point, so nothing exists yet and no -f is needed. The run creates
    // target.jbg, which makes the next run through the same link a replacement, to be refused
    // under the link's name.
    ToolRun run = runJbig({"encode", page, path("link.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(path("link.jbg")));
    EXPECT_EQ(decoded(path("target.jbg")), readFile(page));
    run = runJbig({"encode", toolData("text_333x200.pbm"), path("link.jbg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("link.jbg: exists (use -f to replace it)"), std::string::npos) << run.err;
    ASSERT_EQ(runJbig({"encode", "-f", toolData("text_333x200.pbm"), path("link.jbg")}).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(path("link.jbg")));
    EXPECT_EQ(decoded(path("target.jbg")), readFile(toolData("text_333x200.pbm")));

    // A private file stays private; a file of two names is replaced under the one given.
    writeFile(path("private.jbg"), old);
    ::chmod(path("private.jbg").c_str(), 0600);
    ASSERT_EQ(runJbig({"encode", "-f", page, path("private.jbg")}).exitCode, 0);
    struct stat info {};
    ASSERT_EQ(::stat(path("private.jbg").c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits. They have to be those of the
    // replaced file, not what the umask would give a new one.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(decoded(path("private.jbg")), readFile(page));

    writeFile(path("shared.jbg"), old);
    fs::create_hard_link(path("shared.jbg"), path("alias.jbg"));
    run = runJbig({"encode", page, path("shared.jbg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("shared.jbg: exists (use -f to replace it)"), std::string::npos) << run.err;
    // Both names lead to one file until this run. Afterwards shared.jbg holds the new stream and
    // alias.jbg still the old bytes, so the content was not written into the existing file: the
    // name was given a new one.
    ASSERT_EQ(runJbig({"encode", "-f", page, path("shared.jbg")}).exitCode, 0);
    EXPECT_EQ(decoded(path("shared.jbg")), readFile(page));
    EXPECT_EQ(readFile(path("alias.jbg")), old);

    // Where the user may give files away, a replaced file keeps its owner and group.
    if (::geteuid() == 0) {
        // Only root may normally give a file to another user, so the check is skipped for others.
        // The ids just have to differ from those a file newly made by root would get.
        writeFile(path("owned.jbg"), old);
        ASSERT_EQ(::chown(path("owned.jbg").c_str(), 65534, 65534), 0);
        ASSERT_EQ(runJbig({"encode", "-f", page, path("owned.jbg")}).exitCode, 0);
        ASSERT_EQ(::stat(path("owned.jbg").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
    // owned.jbg is made only when running as root. Listing it regardless does no harm, as absent
    // names are not reported.
    EXPECT_TRUE(namesBeyond(dir_, {"link.jbg", "target.jbg", "private.jbg", "shared.jbg", "alias.jbg", "owned.jbg",
                                   "decoded.pbm"})
                    .empty());
}

TEST_F(ToolOutputs, namesAsLongAsTheFileSystemTakesAreWritten)
{
    const long max = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    // Also stops the test where pathconf gives -1 for no limit or an error. Above 16 the shortest
    // name still has room for the six bytes added to its x's.
    ASSERT_GT(max, 16);
    // With a limit of 255 these are 247, 248, 254 and 255 bytes. At such lengths a temporary name
    // made by adding characters to the output's name would no longer be accepted.
    for (const long length : {max - 8, max - 7, max - 1, max}) {
        SCOPED_TRACE(length);
        // A multi-byte character across the point where the temporary's name is cut.
        std::string name(std::size_t(length) - 4 - 2, 'x');
        // Two bytes for one UTF-8 character and four for the extension bring the name to exactly
        // `length`. The limit counts bytes, not characters.
        name += "\xc3\xa9.jbg";
        const ToolRun run = runJbig({"encode", toolData("lines_65x63.pbm"), path(name)});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(decoded(path(name)), readFile(toolData("lines_65x63.pbm")));
        EXPECT_TRUE(namesBeyond(dir_, {name, "decoded.pbm"}).empty());
        fs::remove(path(name));
    }
}

TEST_F(ToolOutputs, theCopyOfStandardInputNamesItselfWhenItCannotBeWritten)
{
    // 128 x 512 = 65536 bytes of rows and a header of 12, four times the limit of 16384 set below,
    // so the copy cannot be completed.
    const std::string big = put("big.pbm", pbm(1024, 512, 7));
    fs::create_directories(path("tmp"));
    ::setenv("TMPDIR", path("tmp").c_str(), 1);
    const ToolRun run = runJbig({"encode", "-", path("out.jbg")}, big, -1, 16384);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(run.exitCode, 1);
    // The text is the system's for EFBIG. A write beyond the limit also raises SIGXFSZ, which by
    // default ends the process, so this message and exit code 1 need that signal to be ignored or
    // handled in the tool's process.
    EXPECT_NE(run.err.find("cannot write the copy of standard input in " + path("tmp") + ": File too large"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(path("out.jbg")));
    // The part of the copy written before the failure has to be gone as well.
    EXPECT_TRUE(fs::is_empty(path("tmp")));
}

// ---------------------------------------------------------------------------------------------
// -o and terminals

TEST_F(ToolOutputs, dashOWithAFileNameIsAUsageError)
{
    const std::string hint = "-o names a folder; for one file write INPUT OUTPUT";
    // Both extensions of images and of streams are covered, in either case of letters, and the
    // long form of the option. The output folder must not be created before the error is found.
    const struct {
        std::vector<std::string> args;
        std::string folder;
    } cases[] = {
        {{"encode", toolData("lines_65x63.pbm"), "-o", path("out.jbg")}, path("out.jbg")},
        {{"decode", toolData("text_333x200.r0d0.jbg"), "-o", path("x1.png")}, path("x1.png")},
        {{"decode", toolData("text_333x200.r0d0.jbg"), "--output-dir", path("x1.PBM")}, path("x1.PBM")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const ToolRun run = runJbig(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(hint), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(c.folder));
    }
    // A folder of that name that exists is a folder.
    fs::create_directories(path("out.jbg"));
    const ToolRun run = runJbig({"encode", "-o", path("out.jbg"), toolData("lines_65x63.pbm")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(path("out.jbg/lines_65x63.jbg")));
}

TEST_F(ToolOutputs, binaryDataToATerminalIsRefused)
{
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test program.
    // grantpt and unlockpt have to come before the other end can be opened.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Kept open over all runs: on Linux, reading the master fails once nobody holds this end open,
    // and output of the tool could then no longer be told from a closed terminal.
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Counts and discards what has reached the terminal, until 200 ms pass without more. Emptying
    // it after each forced run lets the next case expect 0 again. Only the count is used, since a
    // terminal may change bytes on the way, such as a newline into CR LF.
    auto drain = [&] {
        std::size_t total = 0;
        struct pollfd wait {
            master, POLLIN, 0
        };
        char piece[4096];
        while (::poll(&wait, 1, 200) == 1) {
            const ssize_t got = ::read(master, piece, sizeof piece);
            if (got <= 0)
                break;
            total += std::size_t(got);
        }
        return total;
    };
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"encode", toolData("lines_65x63.pbm"), "-"},
         "jbig: standard output: is a terminal; JBIG data would garble it (redirect it to a file or a pipe, or use "
         "-f)\n"},
        {{"decode", "--to", "pbm", toolData("text_333x200.r0d0.jbg"), "-"},
         "jbig: standard output: is a terminal; image data would garble it (redirect it to a file or a pipe, or use "
         "-f)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        ToolRun run = runJbig(c.args, "", terminal);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(drain(), 0u);
        std::vector<std::string> forced = c.args;
        forced.insert(forced.begin() + 1, "-f");
        run = runJbig(forced, "", terminal);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Nothing reads the master while the tool runs, so the forced output has to fit in what
        // the terminal buffers. A much larger picture would block the tool.
        EXPECT_GT(drain(), 0u);
    }
    // A terminal named as OUTPUT, here through a link, is refused the same way and not touched.
    ASSERT_EQ(::symlink(::ptsname(master), path("screen").c_str()), 0);
    // Standard output is not the terminal in this run, so the refusal can only come from looking
    // at what OUTPUT leads to. The message names the link as it was given.
    const ToolRun run = runJbig({"decode", "--to", "pbm", toolData("text_333x200.r0d0.jbg"), path("screen")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "jbig: " + path("screen") +
                  ": is a terminal; image data would garble it (redirect it to a file or a pipe, or use -f)\n");
    EXPECT_EQ(drain(), 0u);
    EXPECT_TRUE(fs::is_symlink(path("screen")));
    ::close(terminal);
    ::close(master);
}

}   // namespace
