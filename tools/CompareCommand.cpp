#include "Commands.h"

void addCompareCommand(CLI::App& app, CommandRunner& run) {
    auto* cmd = app.add_subcommand("compare", "Compare two videos or sequence data documents.");
    cmd->callback([&run] { run = [] { return 1; }; });
}
