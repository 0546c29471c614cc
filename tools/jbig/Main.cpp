// jbig: converts images to and from JBIG and describes JBIG files, through the filter module
// that it loads at run time the way the imaging toolkit does.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"
#include "Files.h"
#include "ModuleLoader.h"
#include "Reporter.h"

using namespace jbigtool;

namespace {

const char* const ShortUsage = "usage: jbig encode [options] INPUT OUTPUT       image file -> JBIG\n"
                               "       jbig decode [options] INPUT OUTPUT       JBIG -> image file\n"
                               "       jbig encode|decode [options] -o DIR INPUT...\n"
                               "       jbig info [--json] INPUT...\n"
                               "Run 'jbig --help' or 'jbig COMMAND --help' for the options.\n";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "jbig: %s\n%s", message.c_str(), ShortUsage);
    return ExitUsage;
}

}   // namespace

int main(int argc, char** argv)
{
    CLI::App app{"jbig converts netpbm and PNG images to JBIG (ITU-T T.82) files and back, and describes JBIG "
                 "files, through the JBIG filter module.",
                 "jbig"};
    app.footer("INPUT or OUTPUT '-' is standard input or output. Exit status: 0 success, 1 a file failed, "
               "2 usage error.\nThe filter module is looked for with --module, then $JBIG_FILTER_MODULE, then "
               "beside the executable and in the install tree.");
    std::string modulePath;
    app.add_option("--module", modulePath, "Filter module to load instead of the one found beside jbig");
    app.require_subcommand(1, 1);
    const Command commands[] = {addEncodeCommand(app), addDecodeCommand(app), addInfoCommand(app)};

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }
    // The parser lets exactly one command through.
    const Command& chosen = *std::find_if(std::begin(commands), std::end(commands),
                                          [](const Command& c) { return c.subcommand->parsed(); });
    const std::string problem = chosen.usageProblem();
    if (!problem.empty())
        return usageError(problem);

    // Past a file-size limit a write fails as on a full disk, and the failure is reported and
    // cleaned up, where the signal would kill the tool with its temporary file in place.
    std::signal(SIGXFSZ, SIG_IGN);
    installInterruptCleanup();
    FilterModule module{};
    std::string error;
    if (!loadFilterModule(modulePath, module, error)) {
        std::fprintf(stderr, "jbig: cannot load the filter module: %s\n", error.c_str());
        return ExitFailure;
    }
    Reporter reporter;
    int result = chosen.run(module, reporter);
    kernelUnloadFilter(&module);
    if (const int failure = reporter.finishOutput()) {
        std::fprintf(stderr, "jbig: standard output: cannot write: %s\n", std::strerror(failure));
        result = ExitFailure;
    }
    return result;
}
