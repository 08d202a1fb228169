/*
 * Defines the `analyze` subcommand. Parsing fills an AnalyzeOptions held in a shared pointer, and
 * the command's callback stores a runner that calls analyze() with it. analyze() runs two steps
 * through runStep: analysing the video with the chosen method's data source, then saving the
 * sequence data document. Failure of either step gives exit status 1.
 */
#include "Commands.h"

#include <iostream>
#include <memory>

#include "DescriptorKinds.h"
#include "Failures.h"
#include "Progress.h"
#include "analysis/VideoSequenceDataSource.h"
#include "methods/MatchingMethod.h"

namespace {

struct AnalyzeOptions {
    std::string video;
    std::string output;
    // The descriptor kind is handed to the method's dataSource. The chosen method decides how it
    // uses the value.
    int descriptorType = 0;
    std::string method = "classic";
    bool quiet = false;
};

int analyze(const AnalyzeOptions& options) {
    cv::Ptr<tessaly::VideoSequenceData> data;
    // runStep's result tells whether the step succeeded. The lambda fills `data` only on success.
    const bool analysed = tessaly::cli::runStep(options.video, "analysing the video", [&] {
        const tessaly::MatchingMethod& method = tessaly::matchingMethods().byName(options.method);
        data = tessaly::cli::analyzeWithProgress(options.video, method.dataSource(options.descriptorType),
                                                 options.quiet);
    });
    // Stops before any output file is written when the analysis failed.
    if (!analysed) return 1;
    // The document appears complete or not at all.
    const bool saved = tessaly::cli::runStep(options.output, "writing the sequence data document",
                                             [&] { data->save(options.output); });
    return saved ? 0 : 1;
}

}  // namespace

void addAnalyzeCommand(CLI::App& app, CommandRunner& run) {
    auto* cmd = app.add_subcommand(
        "analyze",
        "Analyse a video into a sequence data document: every 25th frame and the last frame read become "
        "keyframes, each with a frame descriptor.");
    // The options live in a shared pointer so the values CLI11 writes into stay alive after this
    // function returns, captured by the callback and the runner.
    const auto options = std::make_shared<AnalyzeOptions>();
    cmd->add_option("video", options->video, "Video file to analyse (a name ending in .xml or .yml is read as a "
                                              "sequence data document instead)")
        ->required();
    cmd->add_option("-o,--output", options->output, "Sequence data document to write; its name ends in .yml or .xml")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& name) {
                // A CLI11 validator accepts by returning an empty string. Any other string is the
                // error message shown.
                return tessaly::isDataFileName(name) ? std::string() : "the output name must end in .yml or .xml";
            },
            "OUT.yml|OUT.xml", "data document name"));
    tessaly::cli::addDescriptorOption(*cmd, options->descriptorType);
    tessaly::cli::addMethodOption(*cmd, options->method);
    cmd->add_flag("-q,--quiet", options->quiet, "Show no progress");
    // The callback only stores the work in `run`. The analysis runs later, when the caller invokes
    // `run` after parsing has finished.
    cmd->callback([&run, options] { run = [options] { return analyze(*options); }; });
}
