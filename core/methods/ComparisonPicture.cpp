/*
 * Draws the robust method's comparison picture and provides helpers that the pictures share.
 * Samples are first packed into plain hash words, with a flag saying whether their picture is
 * informative. BandReduction then splits the reference rows into bands of `block` rows and reduces
 * each band into one row of the grey picture, on up to four threads, so the full grid of distances
 * is never held. drawRobustComparisonPicture picks the scale from the longer side and scales the
 * grey picture up by nearest neighbour. It then turns the picture to BGR and marks each segment's
 * cells, which cellsOf finds by snapping the segment's frame ends to the nearest samples.
 */
#include "methods/ComparisonPicture.h"

#include "util/AtomicFile.h"
#include "methods/robust/RobustComparison.h"
#include "util/ParallelFor.h"
#include "util/Failure.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__)
// Set only on x86, where reduceBand can choose at run time a copy of the loop built for the popcnt
// instruction.
#define TESSALY_PICTURE_X86 1
#endif

namespace tessaly {

namespace {

// The distance drawn white, and the one a pair with a flat picture stands for.
constexpr int UNRELATED_BITS = 128;

// A sample below the matcher's structure threshold is skipped by both loops of reduceBandInline,
// so every pair that involves it stays at UNRELATED_BITS.
bool informative(const HashSample& s) { return s.structure >= RobustMatcher::MIN_STRUCTURE; }

const std::array<unsigned char, HASH_BITS + 1>& greyLevels() {
    // Built once, on first use, as level = min(255, round(bits * 255 / 128)): 1 bit gives 2, 64
    // bits give 128, and 128 bits or more give 255.
    static const std::array<unsigned char, HASH_BITS + 1> levels = [] {
        std::array<unsigned char, HASH_BITS + 1> table{};
        for (int bits = 0; bits <= HASH_BITS; ++bits)
            table[static_cast<size_t>(bits)] =
                static_cast<unsigned char>(std::min(255, (bits * 255 + UNRELATED_BITS / 2) / UNRELATED_BITS));
        return table;
    }();
    return levels;
}

// A sample's two views side by side, and whether its picture says anything.
struct PackedSample {
    std::array<std::uint64_t, 4> whole;
    std::array<std::uint64_t, 4> reshaped;
    bool informative;
};

// Keeps the samples' order, so entry r of the result is reference row r of the picture.
std::vector<PackedSample> packed(const std::vector<HashSample>& samples) {
    std::vector<PackedSample> out;
    out.reserve(samples.size());
    for (const HashSample& s : samples) out.push_back({s.whole.words, s.reshaped.words, informative(s)});
    return out;
}

// Best of a pair of hashes as is or mirrored: mirroring inverts the odd-frequency words 0 and 1.
__attribute__((always_inline)) inline int bestDistance(const std::array<std::uint64_t, 4>& a,
                                                       const std::array<std::uint64_t, 4>& b) {
    // Words 0 and 1 hold 128 bits together, so on them the distance to the mirrored hash is 128 -
    // odd; for example odd = 100 gives min(100, 28) = 28, and the even words are added unchanged.
    const int odd = __builtin_popcountll(a[0] ^ b[0]) + __builtin_popcountll(a[1] ^ b[1]);
    const int even = __builtin_popcountll(a[2] ^ b[2]) + __builtin_popcountll(a[3] ^ b[3]);
    return even + std::min(odd, 128 - odd);
}

// RobustMatcher::pairDistance of the reference sample `r` and the query sample `q`, inlined
// into the loop below: the picture of two long videos measures a billion pairs.
__attribute__((always_inline)) inline int pairDistance(const PackedSample& r, const PackedSample& q) {
    // A reshaped view is compared only with the other side's whole view, never with the other
    // reshaped view.
    return std::min({bestDistance(r.whole, q.whole), bestDistance(r.reshaped, q.whole),
                     bestDistance(r.whole, q.reshaped)});
}

// The smallest distance of each block of columns over the reference rows [first, last).
__attribute__((always_inline)) inline void reduceBandInline(const std::vector<PackedSample>& reference,
                                                            const std::vector<PackedSample>& query, int first,
                                                            int last, int block, std::vector<int>& closest) {
    // Every column starts at UNRELATED_BITS, so a block with no informative pair stays white, and
    // distances above 128 look the same as 128.
    std::fill(closest.begin(), closest.end(), UNRELATED_BITS);
    const size_t columns = query.size();
    for (int r = first; r < last; ++r) {
        const PackedSample& row = reference[static_cast<size_t>(r)];
        if (!row.informative) continue;
        // `c` counts blocks while `q` runs on without resetting, so block c covers queries
        // [c*block, min(columns, (c+1)*block)); with 10 queries and block 4 this gives 0–3, 4–7
        // and 8–9, one for each of the ceil(10/4) = 3 picture columns.
        for (size_t c = 0, q = 0; q < columns; ++c) {
            const size_t end = std::min(columns, q + static_cast<size_t>(block));
            int best = closest[c];
            for (; q < end; ++q)
                if (query[q].informative) best = std::min(best, pairDistance(row, query[q]));
            closest[c] = best;
        }
    }
}

void reduceBandPortable(const std::vector<PackedSample>& reference, const std::vector<PackedSample>& query,
                        int first, int last, int block, std::vector<int>& closest) {
    reduceBandInline(reference, query, first, last, block, closest);
}

#ifdef TESSALY_PICTURE_X86
// The same body compiled for the popcnt target, so the counts in bestDistance can use the hardware
// instruction; it is called only after reduceBand has found that the processor supports popcnt.
__attribute__((target("popcnt"))) void reduceBandPopcnt(const std::vector<PackedSample>& reference,
                                                        const std::vector<PackedSample>& query, int first,
                                                        int last, int block, std::vector<int>& closest) {
    reduceBandInline(reference, query, first, last, block, closest);
}
#endif

void reduceBand(const std::vector<PackedSample>& reference, const std::vector<PackedSample>& query, int first,
                int last, int block, std::vector<int>& closest) {
#ifdef TESSALY_PICTURE_X86
    // The processor is checked once, and the static's initialisation is thread-safe, so concurrent
    // bands all make the same choice.
    static const bool popcnt = __builtin_cpu_supports("popcnt");
    if (popcnt) return reduceBandPopcnt(reference, query, first, last, block, closest);
#endif
    reduceBandPortable(reference, query, first, last, block, closest);
}

// Reference rows reduce band by band; a band's pixels belong to it alone, so helpers share
// nothing but the counter of the next band.
class BandReduction {
public:
    // Packs both sample lists once for all bands; `picture` must already have
    // ceil(reference/block) rows and ceil(query/block) columns.
    BandReduction(const std::vector<HashSample>& reference, const std::vector<HashSample>& query, int block,
                  cv::Mat& picture)
        : reference(packed(reference)), query(packed(query)), block(block), picture(picture) {}

    void run() {
        // hardware_concurrency may return 0, which the clamp raises to 1; no more than four
        // threads are used.
        const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        // Each band index is a picture row, and reduce writes only that row, so bands need no
        // locking.
        parallelFor(picture.rows, threads, [this](int band) { reduce(band); });
    }

private:
    void reduce(int band) {
        // Each band gets its own buffer, so threads share no scratch memory; it holds one entry
        // per block of queries.
        std::vector<int> closest(static_cast<size_t>(picture.cols));
        const int rows = static_cast<int>(reference.size());
        // Band 3 with block 4 covers reference rows 12–15; the last band is cut short at the
        // number of rows.
        const int first = band * block;
        reduceBand(reference, query, first, std::min(rows, first + block), block, closest);
        unsigned char* out = picture.ptr<unsigned char>(band);
        for (int c = 0; c < picture.cols; ++c) out[c] = robustDistanceGrey(closest[static_cast<size_t>(c)]);
    }

    const std::vector<PackedSample> reference;
    const std::vector<PackedSample> query;
    const int block;
    cv::Mat& picture;
};

// Position of the sample nearest to frame `frame`: segments are given in frames, and reach
// half a sample interval beyond their first and last samples.
int sampleNearest(const KeyFrames& keyFrames, int frame) {
    // Assumes the keyframes are sorted by frame number; `later` is the first keyframe at or after
    // `frame`.
    const auto later = std::lower_bound(keyFrames.begin(), keyFrames.end(), frame,
                                        [](const cv::Ptr<KeyFrame>& k, int f) { return k->getFrameNumber() < f; });
    // A frame before the first sample, or an empty list, gives sample 0.
    if (later == keyFrames.begin()) return 0;
    const auto earlier = later - 1;
    // Ties go to the earlier sample: with samples at frames 0, 10 and 20, frame 15 gives index 1
    // and frame 16 gives index 2; a frame past the last sample gives the last one.
    if (later == keyFrames.end() || frame - (*earlier)->getFrameNumber() <= (*later)->getFrameNumber() - frame)
        return static_cast<int>(earlier - keyFrames.begin());
    return static_cast<int>(later - keyFrames.begin());
}

// The cells (x = query sample, y = reference sample) along a segment, one per step of its
// longer side.
std::vector<cv::Point> cellsOf(const Segment& segment, const KeyFrames& reference, const KeyFrames& query) {
    const cv::Point from(sampleNearest(query, segment.getStartQuery()), sampleNearest(reference, segment.getStartRef()));
    const cv::Point to(sampleNearest(query, segment.getEndQuery()), sampleNearest(reference, segment.getEndRef()));
    // At least one step, so a segment whose ends snap to the same cell still yields that cell and
    // never divides by zero.
    const int steps = std::max({std::abs(to.x - from.x), std::abs(to.y - from.y), 1});
    std::vector<cv::Point> cells;
    for (int k = 0; k <= steps; ++k) {
        const double t = double(k) / steps;
        // The points are rounded off the straight line, steps + 1 of them, with lround taking
        // halves away from zero: from (0,0) to (4,2) this gives (0,0), (1,1), (2,1), (3,2) and
        // (4,2).
        cells.emplace_back(from.x + static_cast<int>(std::lround(t * (to.x - from.x))),
                           from.y + static_cast<int>(std::lround(t * (to.y - from.y))));
    }
    return cells;
}

}  // namespace

PictureScale pictureScaleFor(int longer) {
    PictureScale s;
    // Integer division: 100 cells give scale 8, 5 cells give 160 clamped to 64, and 1000 cells
    // give 0 clamped to 1; an empty grid counts as one cell.
    if (longer <= MAX_PICTURE_SIDE)
        s.scale = std::clamp(SCALED_PICTURE_SIDE / std::max(longer, 1), 1, 64);
    else
        s.block = (longer + MAX_PICTURE_SIDE - 1) / MAX_PICTURE_SIDE;
    return s;
}

void markCell(cv::Mat& picture, const cv::Point& cell, const PictureScale& scale, int side, const cv::Scalar& colour) {
    const cv::Point pixel(cell.x / scale.block, cell.y / scale.block);
    // Centres the square in its cell: scale 8 and side 4 give offset 2, covering pixels 2–5 of the
    // cell's 8, while scale 1 and side 1 give offset 0.
    const int offset = (scale.scale - side) / 2;
    cv::rectangle(picture, cv::Rect(pixel.x * scale.scale + offset, pixel.y * scale.scale + offset, side, side),
                  colour, cv::FILLED);
}

void writePicture(const std::string& fileName, const cv::Mat& picture) {
    const size_t dot = fileName.find_last_of('.');
    // The extension keeps its dot, the form imencode takes.
    const std::string extension = dot == std::string::npos ? std::string(".png") : fileName.substr(dot);
    std::vector<uchar> encoded;
    if (!cv::imencode(extension, picture, encoded)) TESSALY_FAIL(cv::Error::StsError, FailureKind::PictureNotEncoded);
    writeFileAtomically(fileName, std::string(encoded.begin(), encoded.end()), "the picture");
}

unsigned char robustDistanceGrey(int bits) {
    return greyLevels()[static_cast<size_t>(std::clamp(bits, 0, HASH_BITS))];
}

cv::Mat robustDistancePicture(const std::vector<HashSample>& reference, const std::vector<HashSample>& query,
                              int block) {
    CV_Assert(block >= 1);
    // Ceiling division: 10 samples with block 4 give 3 rows, the last of them covering the 2
    // leftover samples.
    const int rows = (static_cast<int>(reference.size()) + block - 1) / block;
    const int cols = (static_cast<int>(query.size()) + block - 1) / block;
    cv::Mat picture(rows, cols, CV_8UC1);
    // With no samples on either side the Mat is empty, and it is returned before any band is
    // reduced.
    if (picture.empty()) return picture;
    BandReduction(reference, query, block, picture).run();
    return picture;
}

cv::Mat drawRobustComparisonPicture(const VideoSequenceData& reference, const VideoSequenceData& query,
                                    const Segments& segments) {
    // Raises before any hashing when the pair is not one the robust method can compare.
    requireRobustPair(reference, query);
    const KeyFrames refKeyFrames = reference.getKeyFrames(), queryKeyFrames = query.getKeyFrames();
    const int longer = static_cast<int>(std::max(refKeyFrames.size(), queryKeyFrames.size()));
    const PictureScale scale = pictureScaleFor(longer);
    cv::Mat picture =
        robustDistancePicture(hashSamplesOf(refKeyFrames), hashSamplesOf(queryKeyFrames), scale.block);
    // An empty picture means a document without samples; failing here keeps resize and cvtColor
    // from getting empty input.
    if (picture.empty()) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::NothingToDraw);
    // Nearest-neighbour scaling keeps each cell a flat square of scale x scale pixels, which is
    // what markCell's arithmetic assumes.
    if (scale.scale > 1) cv::resize(picture, picture, cv::Size(), scale.scale, scale.scale, cv::INTER_NEAREST);
    // Converted to three channels so that the green segment marks can be drawn.
    cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGR);
    // The robust method has no alignment path: its segments alone are drawn, as the classic
    // picture draws the pieces of its path that became segments.
    for (const cv::Ptr<Segment>& segment : segments)
        for (const cv::Point& cell : cellsOf(*segment, refKeyFrames, queryKeyFrames))
            markCell(picture, cell, scale, std::max(1, scale.scale / 2), SEGMENT_COLOUR);
    return picture;
}

}  // namespace tessaly
