// The tool's commands: encode, decode and info. Each is set up by one function that adds its
// subcommand and options to the command line and gives back how to check and run it once the
// line is parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include <jbgfilter/KernelHost.h>

#include "Reporter.h"

namespace jbigtool {

struct Command {
    CLI::App* subcommand = nullptr;
    // After parsing: why the command line cannot run, or empty. Asked before the module loads.
    std::function<std::string()> usageProblem;
    // Runs the command on every file it was given; the exit status.
    std::function<int(const FilterModule& module, Reporter& reporter)> run;
};

Command addEncodeCommand(CLI::App& app);
Command addDecodeCommand(CLI::App& app);
Command addInfoCommand(CLI::App& app);

}   // namespace jbigtool
