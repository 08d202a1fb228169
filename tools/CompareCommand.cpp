#include "Commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <opencv2/imgproc.hpp>

#include "report/ComparisonPicture.h"
#include "comparison/ComparisonPipeline.h"
#include "report/ComparisonReport.h"
#include "DescriptorKinds.h"
#include "descriptors/FrameDescriptor.h"
#include "Failures.h"
#include "Progress.h"
#include "comparison/TimelineItems.h"

namespace {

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

struct Video {
    std::string path;
    cv::Ptr<tessaly::VideoSequenceData> data;
    tessaly::VideoSequence::Meta meta;
};

// ---------------------------------------------------------------------------------------------
// The picture of a comparison

// Whether a piece of the path became a segment: it must cover more than one frame in both
// videos, as SegmentsExtractor::indicesToSegments requires.
bool becameSegment(const tessaly::SegmentIndices& piece, const Video& ref, const Video& query) {
    const tessaly::KeyFrames refKeyFrames = ref.data->getKeyFrames(), queryKeyFrames = query.data->getKeyFrames();
    return refKeyFrames[piece.refStart]->getFrameNumber() < refKeyFrames[piece.refEnd]->getFrameNumber() &&
           queryKeyFrames[piece.queryStart]->getFrameNumber() < queryKeyFrames[piece.queryEnd]->getFrameNumber();
}

// The grey rendering (dark = alike) scaled up with nearest neighbours until the longer side is
// about 800 pixels, or averaged down by blocks to at most MAX_PICTURE_SIDE, the alignment path
// over it and the pieces kept as segments over the path.
void writeMatrixPicture(const std::string& fileName, const tessaly::ComparisonResult& result, const Video& ref,
                        const Video& query) {
    const tessaly::SimilarityMatrix& matrix = result.matrix;
    const tessaly::PictureScale scale = tessaly::pictureScaleFor(std::max(matrix.rows, matrix.cols));
    cv::Mat grey, picture;
    if (scale.block == 1) {
        matrix.toGrayImage(grey);
        cv::resize(grey, picture, cv::Size(), scale.scale, scale.scale, cv::INTER_NEAREST);
    } else {
        matrix.toAveragedGrayImage(picture, scale.block);
    }
    cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGR);

    const tessaly::NeedlemanWunschSegmentsExtractor::Path& path = result.path;
    const int pathSide = std::max(1, scale.scale / 3), segmentSide = std::max(1, scale.scale / 2);
    for (const cv::Point& cell : path) tessaly::markCell(picture, cell, scale, pathSide, tessaly::PATH_COLOUR);

    auto from = path.begin();
    for (const tessaly::SegmentIndices& piece : result.pieces) {
        // Pieces are runs of the path, in path order.
        const auto first = std::find(from, path.end(), cv::Point(piece.queryStart, piece.refStart));
        const auto last = std::find(first, path.end(), cv::Point(piece.queryEnd, piece.refEnd));
        if (last == path.end()) break;
        if (becameSegment(piece, ref, query))
            for (auto cell = first; cell <= last; ++cell)
                tessaly::markCell(picture, *cell, scale, segmentSide, tessaly::SEGMENT_COLOUR);
        from = last;
    }
    tessaly::writePicture(fileName, picture);
}

void writeComparisonPicture(const std::string& fileName, bool robust, const tessaly::ComparisonResult& result,
                            const Video& ref, const Video& query) {
    if (!robust) return writeMatrixPicture(fileName, result, ref, query);
    tessaly::writePicture(fileName, tessaly::drawRobustComparisonPicture(*ref.data, *query.data, result.segments));
}

// ---------------------------------------------------------------------------------------------

// The descriptor kind of a read document, or the kind a video will be analysed with.
int kindOf(const Video& video, int videoKind) {
    return video.data ? video.data->getKeyFrames().getType() : videoKind;
}

bool kindsAgree(const Video& ref, const Video& query, int videoKind) {
    const int refKind = kindOf(ref, videoKind), queryKind = kindOf(query, videoKind);
    if (refKind == queryKind) return true;
    // Two documents of different methods: nothing is left to analyse, and the comparison's own
    // error names both kinds with their sampling.
    const bool methodsDiffer =
        refKind == tessaly::FrameDescriptor::ROBUSTHASH || queryKind == tessaly::FrameDescriptor::ROBUSTHASH;
    if (methodsDiffer && ref.data && query.data) return true;
    std::cerr << "tessaly-cli: " << ref.path << " and " << query.path
              << ": Descriptor kinds differ: " << tessaly::cli::descriptorName(refKind) << " in the reference, "
              << tessaly::cli::descriptorName(queryKind) << " in the query.\n"
              << std::flush;
    return false;
}

// Documents first, so that videos of the wrong kind are never analysed in vain.
bool loadVideos(const CompareOptions& options, tessaly::ComparisonMethod method, Video& ref, Video& query) {
    const int videoKind =
        tessaly::dataSourceForMethod(method, options.descriptorType)->getFrameDescriptorExtractor()->getType();
    for (bool documents : {true, false}) {
        if (!documents && !kindsAgree(ref, query, videoKind)) return false;
        for (Video* video : {&ref, &query}) {
            if (tessaly::isDataFileName(video->path) != documents) continue;
            const bool read = tessaly::cli::runStep(video->path, "reading the video or its document", [&] {
                video->data = tessaly::cli::analyzeWithProgress(
                    video->path, tessaly::dataSourceForMethod(method, options.descriptorType), options.quiet);
                video->meta = video->data->getMeta();
            });
            if (!read) return false;
        }
    }
    return true;
}

int compare(const CompareOptions& options) {
    tessaly::ComparisonSettings settings = tessaly::ComparisonSettings::forSensitivity(options.sensitivity);
    tessaly::comparisonMethodFromName(options.method, settings.method);
    const bool robust = settings.method == tessaly::ComparisonMethod::Robust;
    Video ref{options.reference, {}, {}}, query{options.query, {}, {}};
    if (!loadVideos(options, settings.method, ref, query)) return 1;
    settings.keepMatrix = !options.matrixPicture.empty();
    tessaly::ComparisonResult result;
    tessaly::ComparisonReport report{{ref.path, ref.meta}, {query.path, query.meta}, options.sensitivity, {},
                                     options.items, {}, {}};
    const bool compared = tessaly::cli::runStep(ref.path + " and " + query.path, "comparing the keyframes", [&] {
        result = tessaly::compareSequences(ref.data, query.data, settings);
        report.segments = result.segments;
        report.confidences = result.confidences;
        if (options.items) report.items = tessaly::buildTimelineItems(result.segments);
    });
    if (!compared) return 1;

    if (!options.matrixPicture.empty()) {
        const bool drawn = tessaly::cli::runStep(options.matrixPicture, "drawing the comparison picture", [&] {
            writeComparisonPicture(options.matrixPicture, robust, result, ref, query);
        });
        if (!drawn) return 1;
    }

    tessaly::ReportFormat format = tessaly::ReportFormat::Text;
    tessaly::reportFormatFromName(options.format, format);
    tessaly::writeComparisonReport(std::cout, report, format);
    errno = 0;
    std::cout.flush();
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
    const auto options = std::make_shared<CompareOptions>();
    cmd->add_option("reference", options->reference,
                    "Reference video, or its sequence data document (a name ending in .xml or .yml)")
        ->required();
    cmd->add_option("query", options->query, "Query video, or its sequence data document")->required();
    cmd->add_option("-s,--sensitivity", options->sensitivity,
                    "How readily keyframes count as alike, 0 to 1, as the window's slider: higher values find more "
                    "and longer matches, lower values only the closest ones (similarity threshold 1 - P)")
        ->check(CLI::Validator(
            [](std::string& text) {
                // strtod, not stod: a value too small for a normal double (1e-320) is still a
                // number from 0 to 1, which stod refuses as out of range.
                char* end = nullptr;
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
    cmd->callback([&run, options] { run = [options] { return compare(*options); }; });
}
