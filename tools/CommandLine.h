#pragma once

#include "Commands.h"

#include <CLI/CLI.hpp>

// The whole command line of tessaly-cli: the application with its subcommands, their options
// taken from the registries of the core (matching methods, descriptor kinds) as they stand
// when this is called.
void setUpCommandLine(CLI::App& app, CommandRunner& run);

// Parses the arguments and runs the chosen command; returns the process exit code: 0 success,
// 1 failure, 2 a usage error (help asked for: 0).
int runCommandLine(int argc, const char* const* argv);
