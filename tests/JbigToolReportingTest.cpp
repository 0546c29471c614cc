// What the tool prints of itself, not of a file: help and version lines that must arrive, and
// the words of a module or a usage error, escaped as every file's message is.
#include "JbigToolFixture.h"

namespace {

using namespace jbigtooltest;

bool hasControlBytes(const std::string& text)
{
    return std::any_of(text.begin(), text.end() - (text.empty() ? 0 : 1),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A help or a version written to a full disk is a failed run, said on standard error, as a
// decode to standard output is.
TEST_F(JbigTool, helpAndVersionThatCannotBeWrittenFail)
{
    const std::vector<std::vector<std::string>> commandLines = {
        {"--help"}, {"help"}, {"help", "decode"}, {"encode", "--help"}, {"--version"},
    };
    for (const std::vector<std::string>& args : commandLines) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        const RunResult run = runTool(args, "", {}, "/dev/full");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "jbig: standard output: cannot write: No space left on device\n");
    }
}

// The tool's own errors quote what the user gave (a module path, an unknown command): its bytes
// are shown, never sent raw to the terminal.
TEST_F(JbigTool, toolErrorsEscapeWhatTheyQuote)
{
    const std::string page = toolData("text_333x200.r0d0.jbg");
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string expected;
    } cases[] = {
        {"module path", {"--module", "/no/such\x1b]0;x\x07.so", "info", page}, 1, "/no/such\\x1B]0;x\\x07.so"},
        {"help topic", {"help", "enc\x1b[2Jode"}, 2, "unknown command 'enc\\x1B[2Jode'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err.rfind("jbig: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_FALSE(hasControlBytes(run.err)) << run.err;
    }
    // The version line names the module as given, escaped the same way.
    const RunResult version = runTool({"--version", "--module", "/odd\x1b.so"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.out.find("filter module: /odd\\x1B.so\n"), std::string::npos) << version.out;
    EXPECT_FALSE(hasControlBytes(version.out.substr(version.out.find("filter module"))));
}

}   // namespace
