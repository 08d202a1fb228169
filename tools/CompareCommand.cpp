/*
 * Defines the compare subcommand: its options fill a shared CompareOptions, and the parse callback
 * installs a runner that calls compare on them. compare looks up the matching method by name and
 * loads both inputs through loadVideos, which reads documents before analysing any video and stops
 * early when the descriptor kinds cannot agree. It then compares the pair and builds the report in
 * one step, draws the optional picture, and writes the report to standard output. Each failing
 * step prints its own message and makes the exit code 1; success gives 0.
 */
#include "Commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>


#include "comparison/TimelineItems.h"
#include "DescriptorKinds.h"
#include "Failures.h"
#include "methods/MatchingMethod.h"
#include "Progress.h"
#include "report/ComparisonPicture.h"
#include "report/ComparisonReport.h"

namespace {

// These defaults are what compare sees for options that are not given; descriptorType and method
// are overwritten at registration by addDescriptorOption and addMethodOption.
struct CompareOptions {
    std::string reference;
    std::string query;
    double sensitivity = tessaly::ComparisonSettings::DEFAULT_SENSITIVITY;
    std::string format = "text";
    std::string matrixPicture;
    bool items = false;
    int descriptorType = 0;
    std::string method = "classic";
    bool quiet = false;
};

// data stays empty until the path is read or analysed, and kindOf relies on that emptiness to tell
// a loaded document from a video still to be analysed.
struct Video {
    std::string path;
    cv::Ptr<tessaly::VideoSequenceData> data;
};

// The descriptor kind of a read document, or the kind a video will be analysed with.
int kindOf(const Video& video, int videoKind) {
    return video.data ? video.data->getKeyFrames().getType() : videoKind;
}

// Returns true when both kinds match. It also returns true when both are documents whose matching
// methods use different readers, which leaves that mismatch to comparePair. Otherwise it prints
// the mismatch and returns false. For example, a colhist document against a video to be analysed
// as gradhist fails here before the video is touched.
bool kindsAgree(const Video& ref, const Video& query, int videoKind) {
    const int refKind = kindOf(ref, videoKind), queryKind = kindOf(query, videoKind);
    if (refKind == queryKind) return true;
    // Two documents of different methods: nothing is left to analyse, and the comparison's own
    // error names both kinds with their sampling.
    if (ref.data && query.data) {
        const tessaly::MatchingMethods& methods = tessaly::matchingMethods();
        if (methods.readerOf(ref.data->getKeyFrames()) != methods.readerOf(query.data->getKeyFrames())) return true;
    }
    std::cerr << "tessaly-cli: " << ref.path << " and " << query.path
              << ": Descriptor kinds differ: " << tessaly::cli::descriptorName(refKind) << " in the reference, "
              << tessaly::cli::descriptorName(queryKind) << " in the query.\n"
              << std::flush;
    return false;
}

// Documents first, so that videos of the wrong kind are never analysed in vain.
bool loadVideos(const CompareOptions& options, const tessaly::MatchingMethod& method, Video& ref, Video& query) {
    // kindOf falls back to this kind for paths that have not been read yet.
    const int videoKind = method.analysisKind(options.descriptorType);
    // The first pass reads only documents and the second only videos. The kind check sits between
    // the two passes, when every document's kind is known and no video has been analysed yet.
    for (bool documents : {true, false}) {
        if (!documents && !kindsAgree(ref, query, videoKind)) return false;
        for (Video* video : {&ref, &query}) {
            // isDataFileName decides by the name alone which pass handles a path.
            if (tessaly::isDataFileName(video->path) != documents) continue;
            const bool read = tessaly::cli::runStep(video->path, "reading the video or its document", [&] {
                // A failure here is reported with the path as subject, and the comparison stops
                // before the other input is loaded.
                video->data = tessaly::cli::analyzeWithProgress(video->path, method.dataSource(options.descriptorType),
                                                                options.quiet);
            });
            if (!read) return false;
        }
    }
    return true;
}

int compare(const CompareOptions& options) {
    const tessaly::MatchingMethod& method = tessaly::matchingMethods().byName(options.method);
    // The sensitivity is turned into method settings here; the method id is stored in them before
    // comparePair receives them.
    tessaly::ComparisonSettings settings = tessaly::ComparisonSettings::forSensitivity(options.sensitivity);
    settings.method = method.id();
    Video ref{options.reference, {}}, query{options.query, {}};
    if (!loadVideos(options, method, ref, query)) return 1;
    settings.keepMatrix = !options.matrixPicture.empty();
    tessaly::ComparisonResult result;
    tessaly::ComparisonReport report;
    // The comparison and the report share one step, so a failure in either prints one message
    // naming both paths and nothing reaches standard output.
    const bool compared = tessaly::cli::runStep(ref.path + " and " + query.path, "comparing the keyframes", [&] {
        result = method.comparePair(ref.data, query.data, settings);
        report = tessaly::reportOfComparison(ref.path, *ref.data, query.path, *query.data, options.sensitivity, result,
                                             options.items);
    });
    if (!compared) return 1;

    // The picture is written before the report, so a drawing failure returns 1 with no report
    // printed.
    if (!options.matrixPicture.empty()) {
        const bool drawn = tessaly::cli::runStep(options.matrixPicture, "drawing the comparison picture", [&] {
            tessaly::writePicture(options.matrixPicture, method.drawPicture(*ref.data, *query.data, result));
        });
        if (!drawn) return 1;
    }

    tessaly::ReportFormat format = tessaly::ReportFormat::Text;
    // The option's check already limits the name to text, json or csv; format starts as Text
    // before the lookup.
    tessaly::reportFormatFromName(options.format, format);
    tessaly::writeComparisonReport(std::cout, report, format);
    // errno is cleared so that a value left by earlier calls is not reported as the cause. When
    // the stream fails without setting errno, the generic reason is used instead.
    errno = 0;
    std::cout.flush();
    // Stream error flags persist, so good() also catches failures while the report was being
    // written, not only in the flush.
    if (std::cout.good()) return 0;
    const std::string reason = errno != 0 ? std::strerror(errno) : "the stream refused the text";
    std::cerr << "tessaly-cli: standard output: Cannot write the report: " << reason << ".\n" << std::flush;
    return 1;
}

}  // namespace

void addCompareCommand(CLI::App& app, CommandRunner& run) {
    auto* cmd = app.add_subcommand(
        "compare",
        "Compare two videos, or their sequence data documents, and list the stretches they share, as the window "
        "does: every reference keyframe against every query keyframe, then the Needleman-Wunsch alignment.");
    // The shared_ptr keeps the options alive after this function returns, because both the bound
    // option variables and the runner point into it.
    const auto options = std::make_shared<CompareOptions>();
    cmd->add_option("reference", options->reference,
                    "Reference video, or its sequence data document (a name ending in .xml or .yml)")
        ->required();
    cmd->add_option("query", options->query, "Query video, or its sequence data document")->required();
    cmd->add_option("-s,--sensitivity", options->sensitivity,
                    "How strict the matching is, 0 to 1, as the window's slider: higher values are stricter and "
                    "find fewer and shorter matches, lower values looser ones (classic method: similarity threshold "
                    "1 - P)")
        ->check(CLI::Validator(
            [](std::string& text) {
                // strtod, not stod: a value too small for a normal double (1e-320) is still a
                // number from 0 to 1, which stod refuses as out of range.
                char* end = nullptr;
                // Empty text and leading whitespace become -1 so they fail the range check, since
                // strtod would otherwise skip the whitespace. end must reach the end of the text,
                // so "0.5x" is refused. "nan" parses, but every comparison with NaN is false, so
                // it is refused too.
                const double p = text.empty() || std::isspace(static_cast<unsigned char>(text[0]))
                                     ? -1.0
                                     : std::strtod(text.c_str(), &end);
                if (end == text.c_str() + text.size() && p >= 0.0 && p <= 1.0) return std::string();
                return "the sensitivity must be a number from 0 to 1, not " + text;
            },
            "0..1", "sensitivity"))
        ->type_name("P")
        ->default_str("0.50");
    cmd->add_option("-f,--format", options->format,
                    "Output: text (a line per segment and a summary), json (one object) or csv (a header and a row "
                    "per segment; with --items a second table of items follows an empty line)")
        ->check(CLI::IsMember({"text", "json", "csv"}))
        ->default_str("text");
    cmd->add_option("--matrix", options->matrixPicture,
                    "Also write a picture of the comparison (reference down, query across, dark = alike, at most "
                    "2000 pixels a side): with the classic method the distance matrix of the keyframes, the "
                    "alignment path in orange and the matched segments in green; with the robust method the hash "
                    "distances of the samples on a fixed scale (identical pictures black, unrelated ones white) "
                    "and the matched segments in green")
        ->type_name("OUT.png");
    cmd->add_flag("--items", options->items,
                  "Also list the timeline items: the matches and the gaps between them with their kind (GAP_QUERY, "
                  "GAP_REF, GAP_BOTH, MATCH)");
    tessaly::cli::addDescriptorOption(*cmd, options->descriptorType);
    tessaly::cli::addMethodOption(*cmd, options->method);
    cmd->add_flag("-q,--quiet", options->quiet, "Show no progress while videos are analysed");
    // The callback runs only when compare is chosen, so compare reads the options after parsing
    // has finished. run is captured by reference and must outlive the parse.
    cmd->callback([&run, options] { run = [options] { return compare(*options); }; });
}
