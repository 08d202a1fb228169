#pragma once

#include <functional>

#include <CLI/CLI.hpp>

// Each subcommand registers itself on the application and sets `run` to what it does when
// chosen. `run` returns the process exit code: 0 success, 1 failure.
using CommandRunner = std::function<int()>;

void addAnalyzeCommand(CLI::App& app, CommandRunner& run);
void addCompareCommand(CLI::App& app, CommandRunner& run);
void addArchiveCommand(CLI::App& app, CommandRunner& run);
