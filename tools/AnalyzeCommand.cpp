#include "Commands.h"

void addAnalyzeCommand(CLI::App& app, CommandRunner& run) {
    auto* cmd = app.add_subcommand("analyze", "Analyse a video into a sequence data document.");
    cmd->callback([&run] { run = [] { return 1; }; });
}
