#include "CommandLine.h"

#include "Failures.h"

void setUpCommandLine(CLI::App& app, CommandRunner& run) {
    app.description("tessaly-cli: analyse videos into keyframe descriptors and compare them.");
    app.require_subcommand(1);
    // A usage error shows the usage of the command it concerns.
    app.failure_message(CLI::FailureMessage::help);
    addAnalyzeCommand(app, run);
    addCompareCommand(app, run);
    addArchiveCommand(app, run);
}

int runCommandLine(int argc, const char* const* argv) {
    CLI::App app;
    CommandRunner run;
    setUpCommandLine(app, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    if (!run) return 2;
    // Whatever escapes a command ends it with a message, never with an abort.
    int code = 1;
    tessaly::cli::runStep("", "running the command", [&] { code = run(); });
    return code;
}
