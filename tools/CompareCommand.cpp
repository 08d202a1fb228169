#include "Commands.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "AtomicFile.h"
#include "DescriptorKinds.h"
#include "Failures.h"
#include "Progress.h"
#include "SegmentsExtractor.h"
#include "TimelineItems.h"
#include "VideoComparer.h"

namespace {

// The window's fixed extractor settings; only the similarity threshold follows the sensitivity.
constexpr double MAX_DEVIATION = 5.0;
constexpr double MIN_LENGTH = 5.0;
// The window's slider starts in the middle.
constexpr double DEFAULT_SENSITIVITY = 0.5;

struct CompareOptions {
    std::string reference;
    std::string query;
    double sensitivity = DEFAULT_SENSITIVITY;
    std::string format = "text";
    std::string matrixPicture;
    bool items = false;
    int descriptorType = 0;
    bool quiet = false;
};

struct Video {
    std::string path;
    cv::Ptr<tessaly::VideoSequenceData> data;
    tessaly::VideoSequence::Meta meta;
};

// ---------------------------------------------------------------------------------------------
// Times

bool hasUsableFps(double fps) {
    return std::isfinite(fps) && fps > 0.0;
}

// HH:MM:SS.mmm of the moment frame `frame` is shown; unknown without a usable frame rate.
std::string frameTime(int frame, double fps) {
    if (!hasUsableFps(fps)) return "--:--:--.---";
    const double exact = static_cast<double>(frame) / fps * 1000.0;
    // A tiny frame rate (1e-300 in a hand-made document) puts the moment beyond any clock, and
    // beyond what a long long holds.
    if (!(exact < 1e15)) return "--:--:--.---";
    const long long ms = std::llround(exact);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

nlohmann::json jsonTime(int frame, double fps) {
    return hasUsableFps(fps) ? nlohmann::json(frameTime(frame, fps)) : nlohmann::json(nullptr);
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Output

std::string frameRange(int start, int end, double fps) {
    return std::to_string(start) + "-" + std::to_string(end) + " (" + frameTime(start, fps) + "-" +
           frameTime(end, fps) + ")";
}

void printText(const CompareOptions& options, const Video& ref, const Video& query, const tessaly::Segments& segments,
               const std::vector<tessaly::TimelineItem>& items) {
    for (const cv::Ptr<tessaly::Segment>& s : segments)
        std::cout << "reference " << frameRange(s->getStartRef(), s->getEndRef(), ref.meta.fps) << "  query "
                  << frameRange(s->getStartQuery(), s->getEndQuery(), query.meta.fps) << '\n';
    std::cout << segments.size() << (segments.size() == 1 ? " matched segment" : " matched segments")
              << " between " << ref.path << " (" << ref.meta.length << " frames) and " << query.path << " ("
              << query.meta.length << " frames) at sensitivity " << fixed(options.sensitivity, 2) << '\n';
    if (!options.items) return;
    std::cout << "timeline items:\n";
    for (const tessaly::TimelineItem& item : items)
        std::cout << tessaly::timelineItemKindName(item.kind) << "  reference " << item.refStart << "-" << item.refEnd
                  << " (" << fixed(item.refDuration, 3) << " s)  query " << item.queryStart << "-" << item.queryEnd
                  << " (" << fixed(item.queryDuration, 3) << " s)\n";
}

nlohmann::json jsonVideo(const Video& video) {
    return {{"path", video.path}, {"fps", video.meta.fps}, {"length", video.meta.length}};
}

void printJson(const CompareOptions& options, const Video& ref, const Video& query, const tessaly::Segments& segments,
               const std::vector<tessaly::TimelineItem>& items) {
    nlohmann::json out;
    out["reference"] = jsonVideo(ref);
    out["query"] = jsonVideo(query);
    out["sensitivity"] = options.sensitivity;
    out["segments"] = nlohmann::json::array();
    for (const cv::Ptr<tessaly::Segment>& s : segments)
        out["segments"].push_back({{"startRef", s->getStartRef()},
                                   {"endRef", s->getEndRef()},
                                   {"startQuery", s->getStartQuery()},
                                   {"endQuery", s->getEndQuery()},
                                   {"startRefTime", jsonTime(s->getStartRef(), ref.meta.fps)},
                                   {"endRefTime", jsonTime(s->getEndRef(), ref.meta.fps)},
                                   {"startQueryTime", jsonTime(s->getStartQuery(), query.meta.fps)},
                                   {"endQueryTime", jsonTime(s->getEndQuery(), query.meta.fps)}});
    if (options.items) {
        out["items"] = nlohmann::json::array();
        for (const tessaly::TimelineItem& item : items)
            out["items"].push_back({{"refStart", item.refStart},
                                    {"refEnd", item.refEnd},
                                    {"queryStart", item.queryStart},
                                    {"queryEnd", item.queryEnd},
                                    {"refDuration", item.refDuration},
                                    {"queryDuration", item.queryDuration},
                                    {"kind", tessaly::timelineItemKindName(item.kind)}});
    }
    // Names are bytes of the file system, not always UTF-8: what is not is replaced, not refused.
    std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

// One table of segments; with --items a second table of timeline items follows after an empty
// line.
void printCsv(const CompareOptions& options, const Video& ref, const Video& query, const tessaly::Segments& segments,
              const std::vector<tessaly::TimelineItem>& items) {
    std::cout << "startRef,endRef,startQuery,endQuery,startRefTime,endRefTime,startQueryTime,endQueryTime\n";
    for (const cv::Ptr<tessaly::Segment>& s : segments)
        std::cout << s->getStartRef() << ',' << s->getEndRef() << ',' << s->getStartQuery() << ',' << s->getEndQuery()
                  << ',' << frameTime(s->getStartRef(), ref.meta.fps) << ',' << frameTime(s->getEndRef(), ref.meta.fps)
                  << ',' << frameTime(s->getStartQuery(), query.meta.fps) << ','
                  << frameTime(s->getEndQuery(), query.meta.fps) << '\n';
    if (!options.items) return;
    std::cout << "\nkind,refStart,refEnd,queryStart,queryEnd,refDuration,queryDuration\n";
    for (const tessaly::TimelineItem& item : items)
        std::cout << tessaly::timelineItemKindName(item.kind) << ',' << item.refStart << ',' << item.refEnd << ','
                  << item.queryStart << ',' << item.queryEnd << ',' << fixed(item.refDuration, 6) << ','
                  << fixed(item.queryDuration, 6) << '\n';
}

// ---------------------------------------------------------------------------------------------
// The picture of a comparison

const cv::Scalar PATH_COLOUR(0, 170, 255);     // orange: the whole alignment path
const cv::Scalar SEGMENT_COLOUR(60, 220, 60);  // green: the pieces kept as segments

// Marks matrix cell (x, y) with a square of `side` pixels centred in its scaled-up cell.
void markCell(cv::Mat& picture, const cv::Point& cell, int scale, int side, const cv::Scalar& colour) {
    const int offset = (scale - side) / 2;
    cv::rectangle(picture, cv::Rect(cell.x * scale + offset, cell.y * scale + offset, side, side), colour, cv::FILLED);
}

// Whether a piece of the path became a segment: it must cover more than one frame in both
// videos, as SegmentsExtractor::indicesToSegments requires.
bool becameSegment(const tessaly::SegmentIndices& piece, const Video& ref, const Video& query) {
    const tessaly::KeyFrames refKeyFrames = ref.data->getKeyFrames(), queryKeyFrames = query.data->getKeyFrames();
    return refKeyFrames[piece.refStart]->getFrameNumber() < refKeyFrames[piece.refEnd]->getFrameNumber() &&
           queryKeyFrames[piece.queryStart]->getFrameNumber() < queryKeyFrames[piece.queryEnd]->getFrameNumber();
}

// Encoded in memory and written like the documents: a failed write keeps the old picture.
void writePicture(const std::string& fileName, const cv::Mat& picture) {
    const size_t dot = fileName.find_last_of('.');
    const std::string extension = dot == std::string::npos ? std::string(".png") : fileName.substr(dot);
    std::vector<uchar> encoded;
    if (!cv::imencode(extension, picture, encoded)) CV_Error(cv::Error::StsError, "Cannot encode the picture.");
    tessaly::writeFileAtomically(fileName, std::string(encoded.begin(), encoded.end()), "the picture");
}

// The grey rendering (dark = alike) scaled up with nearest neighbours until the longer side is
// about 800 pixels, the alignment path over it and the pieces kept as segments over the path.
void writeMatrixPicture(const std::string& fileName, const tessaly::SimilarityMatrix& matrix,
                        tessaly::NeedlemanWunschSegmentsExtractor& extractor, const Video& ref, const Video& query) {
    cv::Mat grey, picture;
    matrix.toGrayImage(grey);
    const int scale = std::clamp(800 / std::max(matrix.rows, matrix.cols), 1, 64);
    cv::resize(grey, picture, cv::Size(), scale, scale, cv::INTER_NEAREST);
    cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGR);

    const tessaly::NeedlemanWunschSegmentsExtractor::Path path = extractor.alignmentPath(matrix.normalize());
    for (const cv::Point& cell : path) markCell(picture, cell, scale, std::max(1, scale / 3), PATH_COLOUR);

    std::vector<tessaly::SegmentIndices> pieces;
    extractor.extractIndices(matrix, ref.data, query.data, pieces);
    auto from = path.begin();
    for (const tessaly::SegmentIndices& piece : pieces) {
        // Pieces are runs of the path, in path order.
        const auto first = std::find(from, path.end(), cv::Point(piece.queryStart, piece.refStart));
        const auto last = std::find(first, path.end(), cv::Point(piece.queryEnd, piece.refEnd));
        if (last == path.end()) break;
        if (becameSegment(piece, ref, query))
            for (auto cell = first; cell <= last; ++cell)
                markCell(picture, *cell, scale, std::max(1, scale / 2), SEGMENT_COLOUR);
        from = last;
    }
    writePicture(fileName, picture);
}

// ---------------------------------------------------------------------------------------------

int compare(const CompareOptions& options) {
    Video ref{options.reference, {}, {}}, query{options.query, {}, {}};
    for (Video* video : {&ref, &query}) {
        const bool read = tessaly::cli::runStep(video->path, "reading the video or its document", [&] {
            video->data = tessaly::cli::analyzeWithProgress(video->path, options.descriptorType, options.quiet);
            video->meta = video->data->getMeta();
        });
        if (!read) return 1;
    }

    tessaly::SimilarityMatrix matrix;
    tessaly::Segments segments;
    std::vector<tessaly::TimelineItem> items;
    tessaly::NeedlemanWunschSegmentsExtractor extractor;
    extractor.setMaxDeviation(MAX_DEVIATION);
    extractor.setSimilarityThreshold(1.0 - options.sensitivity);
    extractor.setMinLength(MIN_LENGTH);
    const bool compared = tessaly::cli::runStep(ref.path + " and " + query.path, "comparing the keyframes", [&] {
        tessaly::BruteForceVideoComparer comparer;
        matrix = comparer.compare(ref.data->getKeyFrames(), query.data->getKeyFrames());
        segments = extractor.extract(matrix, ref.data, query.data);
        if (options.items) items = tessaly::buildTimelineItems(segments);
    });
    if (!compared) return 1;

    if (!options.matrixPicture.empty()) {
        const bool drawn = tessaly::cli::runStep(options.matrixPicture, "drawing the comparison picture", [&] {
            writeMatrixPicture(options.matrixPicture, matrix, extractor, ref, query);
        });
        if (!drawn) return 1;
    }

    if (options.format == "json")
        printJson(options, ref, query, segments, items);
    else if (options.format == "csv")
        printCsv(options, ref, query, segments, items);
    else
        printText(options, ref, query, segments, items);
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
                try {
                    size_t used = 0;
                    const double p = std::stod(text, &used);
                    if (used == text.size() && p >= 0.0 && p <= 1.0) return std::string();
                } catch (const std::exception&) {
                }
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
                    "Also write a picture of the comparison: the distance matrix (dark = alike, reference keyframes "
                    "down, query keyframes across), the alignment path in orange and the matched segments in green")
        ->type_name("OUT.png");
    cmd->add_flag("--items", options->items,
                  "Also list the timeline items: the matches and the gaps between them with their kind (GAP_QUERY, "
                  "GAP_REF, GAP_BOTH, MATCH)");
    tessaly::cli::addDescriptorOption(*cmd, options->descriptorType);
    cmd->add_flag("-q,--quiet", options->quiet, "Show no progress while videos are analysed");
    cmd->callback([&run, options] { run = [options] { return compare(*options); }; });
}
