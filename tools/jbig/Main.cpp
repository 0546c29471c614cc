// jbig: converts images to and from JBIG and describes JBIG files, through the filter module
// that it loads at run time the way the imaging toolkit does.
#include <CLI/CLI.hpp>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "FileTypes.h"
#include "Files.h"
#include "ModuleLoader.h"
#include "Reporter.h"
#include "StatusMessages.h"

using namespace jbigtool;

namespace {

// `text` broken at spaces into lines of at most `width` characters (a longer word stands alone);
// the line breaks it has already are kept.
std::string wrapText(const std::string& text, std::size_t width)
{
    std::string out;
    std::size_t lineStart = 0;   // in `out`
    std::size_t lastSpace = std::string::npos;
    for (const char c : text) {
        if (c == '\n') {
            out += c;
            lineStart = out.size();
            lastSpace = std::string::npos;
            continue;
        }
        if (c == ' ' && out.size() - lineStart >= width) {
            out += '\n';
            lineStart = out.size();
            lastSpace = std::string::npos;
            continue;
        }
        out += c;
        if (c == ' ')
            lastSpace = out.size() - 1;
        if (out.size() - lineStart > width && lastSpace != std::string::npos) {
            out[lastSpace] = '\n';
            lineStart = lastSpace + 1;
            lastSpace = std::string::npos;
        }
    }
    return out;
}

// The help's line length: the terminal's where the help goes to one, else 80, so that a
// help piped into a file or a pager reads as on a standard terminal.
std::size_t helpWidth()
{
    struct winsize size {};
    if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40)
        return size.ws_col;
    return 80;
}

// The parser's help with every description wrapped to the help's width: the option and command
// descriptions in their column, the tool's description and footer from the left margin.
class WrappingFormatter : public CLI::Formatter {
public:
    explicit WrappingFormatter(std::size_t width) : width_(width) {}

    std::string make_option_desc(const CLI::Option* option) const override
    {
        return wrapText(option->get_description(), columnText());
    }
    std::string make_subcommand(const CLI::App* command) const override
    {
        std::stringstream out;
        CLI::detail::format_help(out, command->get_display_name(true),
                                 wrapText(command->get_description(), columnText()), column_width_);
        return out.str();
    }
    std::string make_description(const CLI::App* app) const override
    {
        return wrapText(CLI::Formatter::make_description(app), width_ - 1);
    }
    std::string make_footer(const CLI::App* app) const override
    {
        return wrapText(CLI::Formatter::make_footer(app), width_ - 1);
    }

private:
    // What is left of a line beside the names' column, with a margin; never too narrow to read.
    std::size_t columnText() const { return std::max<std::size_t>(width_ - column_width_ - 1, 30); }
    std::size_t width_;
};

// The options that every command takes, before or after its name. Each command line level has
// its own copy, merged once the line is parsed.
struct GlobalOptions {
    std::string module;
    bool verbose = false;
    bool quiet = false;

    void merge(const GlobalOptions& later)
    {
        if (!later.module.empty())
            module = later.module;
        verbose = verbose || later.verbose;
        quiet = quiet || later.quiet;
    }
};

void addGlobalOptions(CLI::App& app, GlobalOptions& options, const std::string& group)
{
    app.add_option("--module", options.module,
                   "Load the filter module from PATH instead of $JBIG_FILTER_MODULE or the one installed with jbig")
        ->type_name("PATH")
        ->group(group);
    app.add_flag("-v,--verbose", options.verbose,
                 "Tell on standard error, a line per file converted: the files, picture size, planes, bytes in "
                 "and out, ratio and time; error lines end with the status's name")
        ->group(group);
    app.add_flag("-q,--quiet", options.quiet,
                 "Print no warnings, no progress line and no batch summary; errors are still printed")
        ->group(group);
}

// A usage error is one line and a hint where to look, and exit status 2. A message about an
// option starts with its name; any other is said of the command it concerns.
int usageError(Reporter& reporter, const CLI::App* command, const std::string& message)
{
    std::string line;
    if (command != nullptr && !message.empty() && message[0] != '-')
        line += command->get_name() + ": ";
    line += message;
    line += command != nullptr ? " (try 'jbig " + command->get_name() + " --help')" : " (try --help)";
    reporter.toolError(line);
    return ExitUsage;
}

// What went to standard output, made sure of: a help or a version line that did not arrive (a
// full disk, a closed pipe) fails the run as a conversion's output would.
int finishOutput(Reporter& reporter, int result)
{
    if (const int failure = reporter.finishOutput()) {
        reporter.toolError(std::string("standard output: cannot write: ") + std::strerror(failure));
        return ExitFailure;
    }
    return result;
}

// The command being parsed when the parser stopped, if it had reached one.
CLI::App* chosenCommand(const CLI::App& app)
{
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    return chosen.empty() ? nullptr : chosen.front();
}

// The parser's refusal in the words of this tool's usage lines.
std::string parseErrorText(const CLI::ParseError& error, const CLI::App& app, const CLI::App* command)
{
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        std::vector<std::string> extras = command != nullptr ? command->remaining(false) : std::vector<std::string>();
        if (extras.empty())
            extras = app.remaining(false);
        if (extras.empty())
            return what;
        const std::string& first = extras.front();
        if (!first.empty() && first[0] == '-' && first != "-")
            return "unknown option '" + first + "'";
        return command == nullptr ? "unknown command '" + first + "'" : "unexpected argument '" + first + "'";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && command != nullptr) {
        if (command->get_name() == "info")
            return "needs one or more JBIG files";
        return "needs INPUT OUTPUT, or -o DIR INPUT...";
    }
    // "--size: 1 required TEXT missing" and the like: an option given without its value.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        const std::size_t colon = what.find(':');
        if (colon != std::string::npos && what.compare(0, 1, "-") == 0)
            return what.substr(0, colon) + " needs a value";
    }
    return what;
}

// "jbig VERSION", and the module that a command would load.
void printVersion(Reporter& reporter, const GlobalOptions& options)
{
    reporter.out(std::string("jbig ") + JBIG_VERSION + "\n");
    std::string error;
    const std::string module = findFilterModule(options.module, error);
    if (module.empty())
        reporter.out("filter module: none found (" + escapeForTerminal(error) + ")\n");
    else
        reporter.out("filter module: " + escapeForTerminal(module) + "\n");
}

}   // namespace

int main(int argc, char** argv)
{
    CLI::App app{"jbig converts " + imageFormatTitles(" and ") +
                     " images to JBIG files and back, and describes JBIG files, through the JBIG filter module. JBIG "
                     "stores black-and-white pages, line art and "
                     "pictures of few colours losslessly, optionally in resolution layers.",
                 "jbig"};
    app.formatter(std::make_shared<WrappingFormatter>(helpWidth()));
    app.footer("INPUT or OUTPUT '-' is standard input or output. Exit status: 0 success, 1 a file failed, "
               "2 usage error.\nThe filter module is looked for with --module, then $JBIG_FILTER_MODULE, then "
               "beside the executable and in the install tree. 'man jbig' has the details and examples.");
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
    app.get_formatter()->label("Positionals", "Arguments");
    GlobalOptions beforeCommand;
    addGlobalOptions(app, beforeCommand, "Options");
    bool version = false;
    app.add_flag("-V,--version", version, "Print the version and the filter module that would be loaded");

    const Command commands[] = {addEncodeCommand(app), addDecodeCommand(app), addInfoCommand(app)};
    GlobalOptions afterCommand[std::size(commands)];
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        commands[i].subcommand->group("Commands");
        addGlobalOptions(*commands[i].subcommand, afterCommand[i], "Options of every command");
    }
    std::string helpTopic;
    CLI::App* help =
        app.add_subcommand("help", "Show this help, or with COMMAND that command's ('jbig COMMAND --help')");
    help->group("Commands");
    help->add_option("command", helpTopic, "encode, decode or info")->type_name("COMMAND");
    // One command a line: a command's name after it is an argument of its, such as help's topic.
    app.require_subcommand(0, 1);

    Reporter reporter;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        reporter.out(app.help());
        return finishOutput(reporter, ExitSuccess);
    } catch (const CLI::CallForAllHelp&) {
        reporter.out(app.help("", CLI::AppFormatMode::All));
        return finishOutput(reporter, ExitSuccess);
    } catch (const CLI::ParseError& e) {
        const CLI::App* command = chosenCommand(app);
        // What the parser left over before the command's name is the tool's, not the command's.
        const bool leftBeforeCommand = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && command != nullptr &&
                                       command->remaining(false).empty();
        const std::string message = parseErrorText(e, app, leftBeforeCommand ? nullptr : command);
        return usageError(reporter, command == help || leftBeforeCommand ? nullptr : command, message);
    }
    GlobalOptions global = beforeCommand;
    const CLI::App* command = chosenCommand(app);
    const Command* chosen = nullptr;
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        if (commands[i].subcommand == command) {
            chosen = &commands[i];
            global.merge(afterCommand[i]);
        }
    }
    if (global.verbose && global.quiet)
        return usageError(reporter, command == help ? nullptr : command, "-v and -q cannot be used together");
    setStatusNamesShown(global.verbose);
    if (version) {
        printVersion(reporter, global);
        return finishOutput(reporter, ExitSuccess);
    }
    if (command == help) {
        // App::help would describe the command chosen, here help itself.
        if (helpTopic.empty()) {
            reporter.out(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal));
            return finishOutput(reporter, ExitSuccess);
        }
        for (const Command& c : commands)
            if (c.subcommand->get_name() == helpTopic) {
                reporter.out(c.subcommand->help(app.get_name()));
                return finishOutput(reporter, ExitSuccess);
            }
        return usageError(reporter, nullptr, "unknown command '" + helpTopic + "'");
    }
    if (chosen == nullptr)
        return usageError(reporter, nullptr, "no command given");
    const std::string problem = chosen->usageProblem();
    if (!problem.empty())
        return usageError(reporter, command, problem);

    // Past a file-size limit a write fails as on a full disk, and the failure is reported and
    // cleaned up, where the signal would kill the tool with its temporary file in place.
    std::signal(SIGXFSZ, SIG_IGN);
    installInterruptCleanup();
    FilterModule module{};
    std::string error;
    if (!loadFilterModule(global.module, module, error)) {
        reporter.toolError("cannot load the filter module: " + error);
        return ExitFailure;
    }
    reporter.setVerbose(global.verbose);
    reporter.setQuiet(global.quiet);
    const int result = chosen->run(module, reporter);
    kernelUnloadFilter(&module);
    return finishOutput(reporter, result);
}
