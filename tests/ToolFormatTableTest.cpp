// The tool's table of image formats against what uses it and what copies it: the writers do
// hold what the table says each format holds, every name, extension and signature leads back to
// its entry, and the man page and the completion list what the table lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "FileTypes.h"
#include "Image.h"
#include "TestSupport.h"

using namespace jbigtool;

namespace {

std::string toolSource(const std::string& name)
{
    const std::vector<std::uint8_t> bytes =
        testsupport::readFile(std::string(JBG_TEST_DATA_DIR) + "/../../tools/jbig/" + name);
    return std::string(bytes.begin(), bytes.end());
}

// A 3x2 picture of `kind` with samples that use its range.
Image pictureOf(ImageKind kind)
{
    Image image;
    image.width = 3;
    image.height = 2;
    image.kind = kind;
    image.maxval = kind == ImageKind::Bilevel ? 1 : kind == ImageKind::Indexed ? 2 : 255;
    if (kind == ImageKind::Indexed)
        image.palette = {{0, 0, 0}, {255, 0, 0}, {255, 255, 255}};
    image.allocate();
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<std::uint16_t>(i % (image.maxval + 1));
    return image;
}

// What bash completes after `line` (the last word being completed) with the tool's completion
// loaded alone, without bash-completion's helpers.
std::vector<std::string> completed(const std::string& line)
{
    const std::string script = std::string(JBG_TEST_DATA_DIR) + "/../../tools/jbig/jbig.bash";
    const std::string command = "bash -c 'source \"" + script + "\"; COMP_WORDS=(" + line +
                                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _jbig; printf \"%s\\n\" "
                                "\"${COMPREPLY[@]}\"' 2>&1";
    std::vector<std::string> words;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr)
        return words;
    char buffer[256];
    std::string text;
    while (std::fgets(buffer, sizeof buffer, out) != nullptr)
        text += buffer;
    EXPECT_EQ(::pclose(out), 0) << text;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word);)
        if (!word.empty())
            words.push_back(word);
    return words;
}

}   // namespace

// The `holds` column is what lets pnm and a batch pick a format and what the messages say a
// picture can be written as: each writer must take exactly the kinds its entry claims.
TEST(ToolFormatTable, writersHoldWhatTheTableSays)
{
    const ImageKind kinds[] = {ImageKind::Bilevel, ImageKind::Grey, ImageKind::Rgb, ImageKind::Rgba,
                               ImageKind::Indexed};
    for (const ImageFormatInfo& info : ImageFormats) {
        for (const ImageKind kind : kinds) {
            SCOPED_TRACE(std::string(info.name) + " kind " + std::to_string(static_cast<int>(kind)));
            const Image picture = pictureOf(kind);
            std::vector<std::uint8_t> bytes;
            const std::string problem = writeImage(picture, info.format, bytes);
            const bool holds = (info.holds & holdsKind(kind)) != 0;
            EXPECT_EQ(problem.empty(), holds) << problem;
            if (!holds)
                continue;
            // What was written reads back, and its first bytes name a format of the same family:
            // this one, or for pnm the netpbm format of the picture.
            const ImageFormatInfo* content = imageFormatOfContent(bytes);
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(content->format, hasSignature(info) ? info.format : naturalFormat(picture));
            EXPECT_EQ(content->family, info.family);
            Image back;
            EXPECT_EQ(readImage(bytes, back), "");
            EXPECT_EQ(back.width, picture.width);
            EXPECT_EQ(back.height, picture.height);
        }
    }
    // The choice pnm makes is a netpbm format that holds the picture.
    for (const ImageKind kind : kinds) {
        const ImageFormatInfo& natural = imageFormatInfo(naturalFormat(pictureOf(kind)));
        EXPECT_EQ(natural.family, ImageFamily::Netpbm);
        EXPECT_NE(natural.holds & holdsKind(kind), 0u) << natural.name;
    }
    EXPECT_EQ(formatsHolding(ImageKind::Bilevel), "PBM, PAM or PNG");
}

TEST(ToolFormatTable, namesExtensionsAndSignaturesLeadToTheirEntry)
{
    for (const ImageFormatInfo& info : ImageFormats) {
        SCOPED_TRACE(info.name);
        EXPECT_EQ(formatFromName(info.name), info.format);
        std::string upper = info.name;
        for (char& c : upper)
            c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(formatFromName(upper), info.format);
        EXPECT_STREQ(extensionOf(info.format), info.extensions[0]);
        for (const char* extension : info.extensions) {
            if (extension == nullptr)
                continue;
            EXPECT_EQ(formatFromExtension(std::string("dir.d/page") + extension), info.format);
            EXPECT_TRUE(isImageName(std::string("page") + extension));
            EXPECT_FALSE(isJbigName(std::string("page") + extension));
        }
        for (const char* signature : info.signatures) {
            if (signature == nullptr)
                continue;
            std::vector<std::uint8_t> start(signature, signature + std::char_traits<char>::length(signature));
            start.push_back('\n');
            EXPECT_EQ(imageFormatOfContent(start), &info);
        }
    }
    for (const char* extension : JbigExtensions) {
        EXPECT_TRUE(isJbigName(std::string("page") + extension));
        EXPECT_TRUE(hasKnownExtension(std::string("page") + extension));
        EXPECT_EQ(formatFromExtension(std::string("page") + extension), ImageFormat::Unknown);
    }
    // An extension belongs to the last part of a path only.
    EXPECT_EQ(formatFromExtension("scans.png/page"), ImageFormat::Unknown);
    EXPECT_FALSE(hasKnownExtension("out.jbg/page"));
    EXPECT_EQ(formatFromName("tiff"), ImageFormat::Unknown);
    EXPECT_EQ(imageFormatOfContent({'P', '8'}), nullptr);
    EXPECT_EQ(imageFormatOfContent({}), nullptr);
}

// The man page and the completion are written by hand: they must list what the table lists.
TEST(ToolFormatTable, manPageAndCompletionListTheTable)
{
    const std::string manPage = std::regex_replace(toolSource("jbig.1"), std::regex(R"(\\-)"), "-");
    ASSERT_FALSE(manPage.empty());
    // --to's paragraph names every format, in the table's order, with what pnm does.
    std::string toList;
    for (const ImageFormatInfo& info : ImageFormats) {
        if (!toList.empty())
            toList += &info == &ImageFormats[std::size(ImageFormats) - 1] ? " or " : ", ";
        toList += std::string("\\fB") + info.name + "\\fR";
        if (info.note != nullptr)
            toList += std::string(" (") + info.note + ")";
    }
    const std::string toParagraph =
        std::regex_replace(manPage.substr(manPage.find(".BI --to"), 300), std::regex("\n"), " ");
    EXPECT_NE(toParagraph.find("The image format to write: " + toList + "."), std::string::npos) << toParagraph;
    // The outputs never replaced: every image extension, then every JBIG one.
    std::string extensions;
    for (const ImageFormatInfo& info : ImageFormats)
        for (const char* extension : info.extensions)
            if (extension != nullptr)
                extensions += std::string(extensions.empty() ? "" : ", ") + "\\fI" + extension + "\\fR";
    const std::string described = std::regex_replace(manPage, std::regex("\n"), " ");
    EXPECT_NE(described.find(std::regex_replace(extensions, std::regex(", (\\\\fI[^,]+)$"), " or $1")),
              std::string::npos)
        << extensions;
    EXPECT_NE(described.find("named \\fI.jbg\\fR or \\fI.jbig\\fR"), std::string::npos);
    ASSERT_EQ(std::size(JbigExtensions), 2u);   // the sentence above names two
    // The description names every format of its own.
    const std::string description = described.substr(described.find("It reads and writes"), 80);
    for (const ImageFormatInfo& info : ImageFormats) {
        if (hasSignature(info)) {
            EXPECT_NE(description.find(info.title), std::string::npos) << info.title << " in: " << description;
        }
    }

    // The completion offers --to's names, the table's and no others, and JBIG names for info.
    for (const std::string prefix : {"", "p", "pn", "pa", "x"}) {
        std::vector<std::string> expected;
        for (const std::string& name : imageFormatNames())
            if (name.rfind(prefix, 0) == 0)
                expected.push_back(name);
        EXPECT_EQ(completed("jbig decode -v --to \"" + prefix + "\""), expected) << prefix;
    }
    const std::string completion = toolSource("jbig.bash");
    std::string jbigPattern;
    for (const char* extension : JbigExtensions)
        jbigPattern += std::string(jbigPattern.empty() ? "" : "|") + (extension + 1);
    EXPECT_NE(completion.find("_jbig_files '@(" + jbigPattern + ")'"), std::string::npos);
}
