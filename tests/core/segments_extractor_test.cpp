/*
 * Checks the Needleman–Wunsch segment extractor three ways: against a plain reference written in
 * this file, against golden cases read from disk, and through focused tests of each stage. The
 * reference, which the extractor must match, works in stages. It traces an alignment path through
 * the normalised similarity matrix. It splits that path at its farthest point from the chord until
 * every piece is straight enough, and filters the pieces by length and slope. It then cuts them
 * into runs below the similarity threshold and filters those by length again. Rows index reference
 * keyframes and columns query keyframes, so a point's y is a reference index and its x a query
 * index.
 */
#include "methods/classic/SegmentsExtractor.h"

#include "CvErrors.h"
#include "TestSupport.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using tessaly::FrameDescriptor;
using tessaly::KeyFrame;
using tessaly::KeyFrames;
using tessaly::NeedlemanWunschSegmentsExtractor;
using tessaly::SegmentIndices;
using tessaly::Segments;
using tessaly::SimilarityMatrix;
using tessaly::VectorFrameDescriptor;
using tessaly::VideoSequence;
using tessaly::VideoSequenceData;

// A path is a sequence of cv::Point with x as the query (column) index and y as the reference
// (row) index, as referenceIndices reads them back.
typedef NeedlemanWunschSegmentsExtractor::Path Path;
// Each inner vector holds refStart, refEnd, queryStart, queryEnd, the order both asList and
// referenceIndices produce, so the two compare with ==.
typedef std::vector<std::vector<int>> IndexList;

namespace {

using tessaly::test::expectError;

// These defaults are the settings a test gets when it writes {}; a negative minLength switches the
// length test off, as the filter in referenceIndices shows.
struct Params {
    double similarityThreshold = 0.3;
    double maxDeviation = 5.0;
    double minLength = 5.0;
};

// A fresh extractor per call, so no setting leaks from one case into the next.
NeedlemanWunschSegmentsExtractor extractorWith(const Params& p) {
    NeedlemanWunschSegmentsExtractor e;
    e.setSimilarityThreshold(p.similarityThreshold);
    e.setMaxDeviation(p.maxDeviation);
    e.setMinLength(p.minLength);
    return e;
}

IndexList asList(const std::vector<SegmentIndices>& indices) {
    IndexList list;
    for (const SegmentIndices& s : indices) list.push_back({s.refStart, s.refEnd, s.queryStart, s.queryEnd});
    return list;
}

IndexList indicesOf(const cv::Mat& distances, const Params& p) {
    std::vector<SegmentIndices> indices;
    // Runs only the index stage on the raw distances; the two arguments after the matrix are
    // passed as {}.
    extractorWith(p).extractIndices(SimilarityMatrix(distances), {}, {}, indices);
    return asList(indices);
}

// Formats a list as bracketed quadruples for failure messages.
std::string show(const IndexList& list) {
    std::ostringstream out;
    for (const auto& s : list) out << "[" << s[0] << "," << s[1] << "," << s[2] << "," << s[3] << "] ";
    return out.str();
}

// ---------------------------------------------------------------------------------------------
// A plain implementation written straight from the algorithm's description: full score and
// step tables, splitting in passes over the whole list. The extractor must agree with it.

Path referenceAlignment(const cv::Mat& n) {
    const int R = n.rows, C = n.cols;
    // H holds the best score reaching each cell and D the step taken into it: 1 diagonal, 2 up
    // (from the row above), 3 left (from the column to the left); the extra first row and column
    // are the borders.
    cv::Mat H = cv::Mat::zeros(R + 1, C + 1, CV_64F), D = cv::Mat::zeros(R + 1, C + 1, CV_8U);
    for (int i = 0; i <= R; ++i)
        for (int j = 0; j <= C; ++j) {
            if (i == 0 && j == 0) continue;
            // Border cells cost 0.5 per gap step, so H(i,0) = -0.5*i and H(0,j) = -0.5*j.
            if (j == 0) {
                H.at<double>(i, 0) = H.at<double>(i - 1, 0) - 0.5;
                D.at<uint8_t>(i, 0) = 2;
            } else if (i == 0) {
                H.at<double>(0, j) = H.at<double>(0, j - 1) - 0.5;
                D.at<uint8_t>(0, j) = 3;
            } else {
                // A diagonal step subtracts the matrix value of the cell it matches, while up and
                // left steps subtract the fixed gap cost of 0.5.
                const double diag = H.at<double>(i - 1, j - 1) - n.at<float>(i - 1, j - 1);
                const double up = H.at<double>(i - 1, j) - 0.5;
                const double left = H.at<double>(i, j - 1) - 0.5;
                // Ties never pick the diagonal: it wins only when strictly above both others, and
                // an up/left tie goes left. With all values 1 in a 2x2 matrix, cell (1,1) has diag
                // = 0-1, up = -0.5-0.5 and left = -0.5-0.5, all -1, so D is 3.
                if (diag > up && diag > left) {
                    H.at<double>(i, j) = diag;
                    D.at<uint8_t>(i, j) = 1;
                } else if (up > left) {
                    H.at<double>(i, j) = up;
                    D.at<uint8_t>(i, j) = 2;
                } else {
                    H.at<double>(i, j) = left;
                    D.at<uint8_t>(i, j) = 3;
                }
            }
        }
    Path recorded;
    // Traceback starts at the bottom-right cell and records cell (i,j) as matrix point (j-1, i-1).
    int i = R, j = C;
    // Stops as soon as either index reaches 1, so the path never walks along the border; a 1-row
    // or 1-column matrix gives just the far-corner point.
    while (i > 1 && j > 1) {
        recorded.emplace_back(j - 1, i - 1);
        const int d = D.at<uint8_t>(i, j);
        if (d == 1) {
            --i;
            --j;
        } else if (d == 2) {
            --i;
        } else {
            --j;
        }
    }
    // Records the cell where the loop stopped, which becomes the path's first point once reversed.
    recorded.emplace_back(j - 1, i - 1);
    // Reversed so the path runs from its start towards the bottom-right corner.
    return Path(recorded.rbegin(), recorded.rend());
}

int referenceFarthest(const Path& p, double& best) {
    // best is set before the early return, so a caller reads 0 for a path with no interior point.
    best = 0;
    int index = -1;
    // Paths of 0, 1 or 2 points have no interior point to measure.
    if (p.size() < 3) return -1;
    // The chord from first to last point as a*x + b*y + c = 0. For the tent (0,0),(5,5),(10,0): a
    // = 0, b = -10, c = 0 and L = 10, so the middle point gives |-50|/10 = 5.
    const int a = p.back().y - p.front().y, b = p.front().x - p.back().x;
    const int c = -p.front().x * a - p.front().y * b;
    const double L = std::sqrt(double(a * a + b * b));
    for (size_t k = 1; k + 1 < p.size(); ++k) {
        const double d = std::abs(a * p[k].x + b * p[k].y + c) / L;
        // Strict comparison: the first of equal maxima wins, and points on the chord (distance 0)
        // never count, so a straight path returns -1.
        if (d > best) {
            best = d;
            index = int(k);
        }
    }
    return index;
}

IndexList referenceIndices(const cv::Mat& distances, const Params& p) {
    const cv::Mat n = SimilarityMatrix(distances).normalize();
    std::vector<Path> paths{referenceAlignment(n)};
    // Passes repeat over the whole list until one pass splits nothing, so every resulting piece
    // has its farthest point within maxDeviation.
    for (bool split = true; split;) {
        split = false;
        std::vector<Path> next;
        for (const Path& path : paths) {
            double d;
            const int k = referenceFarthest(path, d);
            // Splits only when the distance is strictly above maxDeviation; a maxDeviation of 0
            // splits on any point off the chord.
            if (k >= 0 && d > p.maxDeviation) {
                // The farthest point starts the second piece, so pieces share no points and joined
                // in order they give back the original path.
                next.emplace_back(path.begin(), path.begin() + k);
                next.emplace_back(path.begin() + k, path.end());
                split = true;
            } else {
                next.push_back(path);
            }
        }
        paths = next;
    }
    // Drops pieces of fewer than 3 points outright, then applies the length test unless minLength
    // is negative, and the slope test only when asked.
    const auto filter = [&](const std::vector<Path>& in, bool angle) {
        std::vector<Path> out;
        for (const Path& path : in) {
            if (path.size() < 3) continue;
            if (!(double(path.size()) >= p.minLength || p.minLength < 0)) continue;
            if (angle) {
                const double dx = path.back().x - path.front().x, dy = path.back().y - path.front().y;
                // A zero dx with nonzero dy makes the ratio infinite and atan give pi/2, outside
                // the band; 0/0 gives NaN, for which both comparisons are false, so the piece is
                // dropped.
                const double a = std::atan(std::fabs(dy / dx));
                // Keeps only slopes strictly between 0.3926994 and 1.178097 radians, which
                // excludes horizontal and vertical pieces.
                if (!(a > 0.3926994 && a < 1.178097)) continue;
            }
            out.push_back(path);
        }
        return out;
    };
    // The slope filter runs on the split pieces before cutting; only the length filter runs on the
    // cut runs.
    paths = filter(paths, true);
    std::vector<Path> cut;
    for (const Path& path : paths) {
        Path run;
        for (const cv::Point& pt : path) {
            // The float value is widened to double before the strict comparison; a point at or
            // above the threshold ends the current run and joins neither side.
            if (double(n.at<float>(pt.y, pt.x)) < p.similarityThreshold) {
                run.push_back(pt);
            } else {
                if (!run.empty()) cut.push_back(run);
                run.clear();
            }
        }
        if (!run.empty()) cut.push_back(run);
    }
    paths = filter(cut, false);
    IndexList list;
    // y values become reference indices and x values query indices, taken from each run's first
    // and last point.
    for (const Path& path : paths) list.push_back({path.front().y, path.back().y, path.front().x, path.back().x});
    return list;
}

// Random matrices of several characters: continuous noise, a few levels (many exact ties in
// the tables), constant, and planted diagonals on noise.
cv::Mat randomMatrix(cv::RNG& rng, int kind) {
    // Sizes run from 1 to 40 in each dimension, so single rows and columns occur.
    const int rows = 1 + rng.uniform(0, 40), cols = 1 + rng.uniform(0, 40);
    cv::Mat m(rows, cols, CV_32F);
    switch (kind) {
        case 0:
            rng.fill(m, cv::RNG::UNIFORM, 0.0, 100.0);
            break;
        case 1:
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j) m.at<float>(i, j) = float(rng.uniform(0, 3));
            break;
        case 2:
            m.setTo(rng.uniform(0, 2) ? 5.0f : 0.0f);
            break;
        default: {
            rng.fill(m, cv::RNG::UNIFORM, 40.0, 100.0);
            // The planted diagonal starts at a random row and at a column offset below half the
            // width, and stops at the matrix edge; its cells are 0 or 10 against noise of 40 to
            // 100.
            const int start = rng.uniform(0, std::max(1, cols / 2));
            for (int i = rng.uniform(0, rows); i < rows && i - 0 + start < cols; ++i)
                m.at<float>(i, i + start) = float(rng.uniform(0, 2) * 10);
            break;
        }
    }
    return m;
}

TEST(NeedlemanWunsch, RollingRowsGiveTheFullTablePathAndSegments) {
    cv::RNG rng(424242);
    // Settings cover a negative minLength (length test off), a maxDeviation of 0 (split on any
    // bend) and thresholds from 0.3 to 1.0.
    const Params settings[] = {{0.3, 5.0, 5.0}, {0.7, 1.0, -1.0}, {1.0, 2.5, 3.0}, {0.5, 0.0, 5.0}};
    NeedlemanWunschSegmentsExtractor extractor;
    int nonEmpty = 0;
    for (int trial = 0; trial < 600; ++trial) {
        // trial % 4 cycles through the four matrix kinds.
        const cv::Mat m = randomMatrix(rng, trial % 4);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(m.rows) + "x" + std::to_string(m.cols));
        const cv::Mat n = SimilarityMatrix(m).normalize();
        // The path is compared point by point, so tie-breaking must match the reference exactly,
        // not just the final score.
        ASSERT_EQ(extractor.alignmentPath(n), referenceAlignment(n));
        for (const Params& p : settings) {
            const IndexList expected = referenceIndices(m, p);
            ASSERT_EQ(indicesOf(m, p), expected);
            // Counts setting-and-trial pairs that give at least one segment, out of 2400.
            nonEmpty += !expected.empty();
        }
    }
    // The comparison means something only if many cases find segments.
    EXPECT_GT(nonEmpty, 600);
}

TEST(NeedlemanWunsch, GoldenCases) {
    const std::string golden = tessaly::test::goldenDir();
    std::ifstream in(golden + "/segments.json");
    // Each case names a matrix file under matrices/ and gives its three settings and the expected
    // index quadruples.
    const nlohmann::json cases = nlohmann::json::parse(in)["cases"];
    ASSERT_FALSE(cases.empty());
    for (const nlohmann::json& c : cases) {
        const std::string name = c["matrix"];
        Params p;
        p.similarityThreshold = c["similarityThreshold"];
        p.maxDeviation = c["maxDeviation"];
        p.minLength = c["minLength"];
        SCOPED_TRACE(name + " threshold " + std::to_string(p.similarityThreshold) + " deviation " +
                     std::to_string(p.maxDeviation) + " minLength " + std::to_string(p.minLength));
        // The matrix is read from the node named "matrix" in the case's YAML file.
        cv::FileStorage fs(golden + "/matrices/" + name + ".yml", cv::FileStorage::READ);
        cv::Mat m;
        fs["matrix"] >> m;
        const IndexList expected = c["indices"].get<IndexList>();
        const IndexList actual = indicesOf(m, p);
        EXPECT_EQ(actual, expected) << show(actual) << " expected " << show(expected);
    }
}

// A diagonal of K all-different keyframes against themselves.
cv::Mat selfDistances(int k) {
    // Zero on the diagonal and at least 10 elsewhere; the (i*j)%3 term makes the off-diagonal
    // values vary.
    cv::Mat m(k, k, CV_32F);
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) m.at<float>(i, j) = float(10 + std::abs(i - j) * 7 + (i * j) % 3) * (i != j);
    return m;
}

TEST(NeedlemanWunsch, DiagonalOfIdenticalListsNeedsFiveKeyframes) {
    const struct {
        int k;
        Params p;
        IndexList expected;
    } cases[] = {
        {9, {}, {{0, 8, 0, 8}}},
        {5, {}, {{0, 4, 0, 4}}},
        {4, {}, {}},
        {4, {0.3, 5.0, -1.0}, {{0, 3, 0, 3}}},
        {3, {0.3, 5.0, -1.0}, {{0, 2, 0, 2}}},
        {2, {0.3, 5.0, -1.0}, {}},  // a piece needs 3 points even without the length test
        {9, {0.0, 5.0, 5.0}, {}},   // threshold 0 keeps no point
    };
    // With the default settings the length test needs at least 5 points, so 4 keyframes give
    // nothing until minLength is negative.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(indicesOf(selfDistances(c.k), c.p), c.expected);
    }
}

TEST(NeedlemanWunsch, OneRowOrOneColumnGivesNothing) {
    for (const cv::Size size : {cv::Size(10, 1), cv::Size(1, 10), cv::Size(1, 1)}) {
        cv::Mat m(size, CV_32F);
        cv::randu(m, 0.0, 1.0);
        NeedlemanWunschSegmentsExtractor e;
        // For cv::Size(10, 1), which is width 10 and height 1, the traceback loop never runs and
        // the path is the single point (9, 0).
        const Path path = e.alignmentPath(SimilarityMatrix(m).normalize());
        EXPECT_EQ(path, (Path{cv::Point(size.width - 1, size.height - 1)}));
        EXPECT_TRUE(indicesOf(m, {1.0, 5.0, -1.0}).empty());
    }
}

TEST(NeedlemanWunsch, TiesNeverTakeTheDiagonalAndUpLeftTiesStepLeft) {
    // All-equal normalised values of 1: at every inner cell the diagonal, up and left scores tie.
    const cv::Mat ones(2, 2, CV_32F, cv::Scalar(1.0f));
    // Every inner cell ties and steps left, so the traceback from cell (2,2) moves to column 1 and
    // stops, recording (1,1) then (0,1).
    EXPECT_EQ(NeedlemanWunschSegmentsExtractor().alignmentPath(ones), (Path{{0, 1}, {1, 1}}));
    // In 3x3 the path runs along the last row from column 0 to 2.
    const cv::Mat ones3(3, 3, CV_32F, cv::Scalar(1.0f));
    EXPECT_EQ(NeedlemanWunschSegmentsExtractor().alignmentPath(ones3), (Path{{0, 2}, {1, 2}, {2, 2}}));
}

TEST(NeedlemanWunsch, FarthestPoint) {
    // Case four: the chord (0,0)-(3,3) gives a = 3, b = -3 and L = sqrt(18); (1,2) and (2,1) both
    // give |3 - 6| = 3, and index 1 comes first. Case five: a = 4, b = -4; (0,2) and (1,3) both
    // give 8, so index 2 wins.
    const struct {
        Path path;
        int index;
        double distance;
    } cases[] = {
        {{}, -1, 0.0},
        {{{0, 0}, {1, 1}}, -1, 0.0},
        {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, -1, 0.0},                 // on the chord
        {{{0, 0}, {1, 2}, {2, 1}, {3, 3}}, 1, 3.0 / std::sqrt(18.0)},  // equal maxima: the first wins
        {{{0, 0}, {0, 1}, {0, 2}, {1, 3}, {4, 4}}, 2, 8.0 / std::sqrt(32.0)},
        {{{0, 0}, {5, 5}, {10, 0}}, 1, 5.0},
    };
    for (const auto& c : cases) {
        // Starts at -1 so the test sees farthestPoint reset the distance to 0 when it finds
        // nothing.
        double distance = -1.0;
        EXPECT_EQ(NeedlemanWunschSegmentsExtractor::farthestPoint(c.path, distance), c.index);
        EXPECT_EQ(distance, c.distance);
    }
}

TEST(NeedlemanWunsch, SplitsOnlyBeyondMaxDeviation) {
    const Path tent{{0, 0}, {5, 5}, {10, 0}};  // the middle point lies exactly 5 from the chord
    NeedlemanWunschSegmentsExtractor e;
    e.setMaxDeviation(5.0);
    EXPECT_EQ(e.splitPaths({tent}), (std::vector<Path>{tent}));
    // At 4.999 the tent's middle point starts the second piece, so the first piece keeps only
    // (0,0).
    e.setMaxDeviation(4.999);
    EXPECT_EQ(e.splitPaths({tent}), (std::vector<Path>{{{0, 0}}, {{5, 5}, {10, 0}}}));

    // Pieces split again until straight, in path order.
    const Path zigzag{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {5, 4}, {5, 5}};
    e.setMaxDeviation(0.5);
    std::vector<Path> pieces = e.splitPaths({zigzag, tent});
    Path joined;
    for (const Path& p : pieces) {
        double d;
        // A piece of fewer than 3 points returns -1 and counts as distance 0.
        EXPECT_LE(NeedlemanWunschSegmentsExtractor::farthestPoint(p, d) < 0 ? 0.0 : d, 0.5);
        joined.insert(joined.end(), p.begin(), p.end());
    }
    Path both = zigzag;
    both.insert(both.end(), tent.begin(), tent.end());
    // All pieces joined must give both inputs in order, so no point is lost, duplicated or moved
    // between inputs.
    EXPECT_EQ(joined, both);
}

// Points along the segment from (0,0) to (dx,dy) by integer division, ending exactly at (dx,dy);
// chord(3,3,4) gives (0,0),(1,1),(2,2),(3,3), and points sets the length the filter tests.
Path chord(int dx, int dy, int points) {
    Path p;
    for (int k = 0; k < points - 1; ++k) p.emplace_back(k * dx / (points - 1), k * dy / (points - 1));
    p.emplace_back(dx, dy);
    return p;
}

TEST(NeedlemanWunsch, FilterByLengthAndAngle) {
    const struct {
        Path path;
        double minLength;
        bool keptWithAngle;
        bool keptWithoutAngle;
    } cases[] = {
        {chord(10, 10, 11), 5.0, true, true},
        {chord(4, 4, 5), 5.0, true, true},
        {chord(3, 3, 4), 5.0, false, false},
        {chord(2, 2, 3), -1.0, true, true},
        {chord(1, 1, 2), -1.0, false, false},
        {chord(0, 10, 11), 5.0, false, true},   // vertical chord: dx = 0
        {chord(10, 0, 11), 5.0, false, true},   // horizontal
        {chord(12, 5, 13), 5.0, true, true},    // atan(5/12) = 0.3948, just inside
        {chord(5, 2, 6), 5.0, false, true},     // atan(0.4) = 0.3805, outside
        {chord(5, 12, 13), 5.0, true, true},    // atan(2.4) = 1.1760, just inside
        {chord(2, 5, 6), 5.0, false, true},     // atan(2.5) = 1.1903, outside
        {chord(0, 0, 3), -1.0, false, true},    // 0 / 0
    };
    // Each case is filtered twice, with and without the slope test, on a fresh extractor whose
    // minLength is set per case.
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        NeedlemanWunschSegmentsExtractor e;
        e.setMinLength(cases[k].minLength);
        EXPECT_EQ(e.filterPaths({cases[k].path}, true).size(), cases[k].keptWithAngle ? 1u : 0u);
        EXPECT_EQ(e.filterPaths({cases[k].path}, false).size(), cases[k].keptWithoutAngle ? 1u : 0u);
    }
}

TEST(NeedlemanWunsch, CutKeepsRunsStrictlyBelowTheThreshold) {
    // One row, so path point (x, 0) reads column x. At threshold 0.3, 0.1 and 0.2 form a run and
    // 0.5 ends it. 0.1 then stands alone, because 0.3f is not below 0.3, and 0.0 at column 6 forms
    // the last run.
    const cv::Mat n = (cv::Mat_<float>(1, 8) << 0.1f, 0.2f, 0.5f, 0.1f, 0.3f, 1.0f, 0.0f, 1.5f);
    const Path row{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}};
    const struct {
        double threshold;
        std::vector<Path> runs;
    } cases[] = {
        {0.0, {}},
        {0.3, {{{0, 0}, {1, 0}}, {{3, 0}}, {{6, 0}}}},
        {0.5, {{{0, 0}, {1, 0}}, {{3, 0}, {4, 0}}, {{6, 0}}}},
        {1.0, {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, {{6, 0}}}},
        {2.0, {row}},
    };
    for (const auto& c : cases) {
        NeedlemanWunschSegmentsExtractor e;
        e.setSimilarityThreshold(c.threshold);
        // Runs of a single point are kept, since cutting does no length filtering.
        EXPECT_EQ(e.cutBySimilarity({row}, n), c.runs) << c.threshold;
    }
    // The float value is widened, not the threshold narrowed: 0.3f is above the double 0.3.
    NeedlemanWunschSegmentsExtractor e;
    e.setSimilarityThreshold(0.3);
    EXPECT_TRUE(e.cutBySimilarity({{{4, 0}}}, n).empty());
}

// ---------------------------------------------------------------------------------------------

cv::Ptr<VideoSequenceData> sequenceData(int keyFrames, int step, double fps = 25.0, int unknownAt = -1) {
    // Keyframe k has a descriptor of four bytes all equal to k, frame number k*step unless it is
    // the chosen unknown one, and segment k; the meta length is keyFrames*step.
    KeyFrames list(FrameDescriptor::COLHIST);
    for (int k = 0; k < keyFrames; ++k) {
        cv::Mat v(1, 4, CV_8U, cv::Scalar(k));
        list.push_back(cv::makePtr<KeyFrame>(cv::makePtr<VectorFrameDescriptor>(FrameDescriptor::COLHIST, v),
                                             k == unknownAt ? KeyFrame::UNKNOWN : k * step, k));
    }
    VideoSequence::Meta meta;
    meta.fps = fps;
    meta.length = keyFrames * step;
    return cv::makePtr<VideoSequenceData>(list, meta, VideoSequenceData::Additional());
}

TEST(SegmentsExtractor, IndicesBecomeFrameRanges) {
    NeedlemanWunschSegmentsExtractor e;
    const auto ref = sequenceData(10, 25), query = sequenceData(8, 10);
    Segments segments;
    // {1,4,2,6} maps keyframe indices to frame numbers: reference 1*25 to 4*25 and query 2*10 to
    // 6*10. {5,5,0,3} lies on one reference keyframe and {6,9,7,7} on one query keyframe.
    // {0,9,0,7} gives 0..225 and 0..70.
    e.indicesToSegments({{1, 4, 2, 6}, {5, 5, 0, 3}, {6, 9, 7, 7}, {0, 9, 0, 7}}, ref, query, segments);
    ASSERT_EQ(segments.size(), 2u);  // pieces on one keyframe of either video are skipped
    EXPECT_EQ(segments[0]->getStartRef(), 25);
    EXPECT_EQ(segments[0]->getEndRef(), 100);
    EXPECT_EQ(segments[0]->getStartQuery(), 20);
    EXPECT_EQ(segments[0]->getEndQuery(), 60);
    EXPECT_EQ(segments[1]->getEndRef(), 225);
    EXPECT_EQ(segments[1]->getEndQuery(), 70);
}

TEST(SegmentsExtractor, IndicesToSegmentsErrors) {
    NeedlemanWunschSegmentsExtractor e;
    Segments segments;
    // Both keyframe lists are checked for emptiness before any index is read, even with no indices
    // at all.
    expectError([&] { e.indicesToSegments({}, sequenceData(0, 25), sequenceData(3, 25), segments); },
                cv::Error::StsAssert, "!dataRef->getKeyFrames().empty()");
    expectError([&] { e.indicesToSegments({}, sequenceData(3, 25), sequenceData(0, 25), segments); },
                cv::Error::StsAssert, "!dataQuery->getKeyFrames().empty()");
    // Reference keyframe 2 has an unknown frame number and the piece ends there, so looking up its
    // frame number asserts.
    expectError([&] { e.indicesToSegments({{0, 2, 0, 2}}, sequenceData(3, 25, 25.0, 2), sequenceData(3, 25), segments); },
                cv::Error::StsAssert, "frameNumber != UNKNOWN");
    // Each index lies outside a 3-keyframe list: a reference end of 3, a reference start of -1 and
    // a query end of 7.
    for (const SegmentIndices& outside : {SegmentIndices{0, 3, 0, 1}, SegmentIndices{-1, 1, 0, 1}, SegmentIndices{0, 1, 0, 7}}) {
        try {
            e.indicesToSegments({outside}, sequenceData(3, 25), sequenceData(3, 25), segments);
            FAIL() << "read past a keyframe list";
        } catch (const cv::Exception& ex) {
            EXPECT_EQ(ex.code, cv::Error::StsOutOfRange);
        }
    }
}

TEST(SegmentsExtractor, ExtractFindsAPlantedMatchInFrameNumbers) {
    // Reference keyframes 10..29 show what query keyframes 0..19 show.
    cv::RNG rng(8);
    // Rows are the 40 reference keyframes and columns the 30 query keyframes; the planted 1.0
    // values lie far below the noise of 50 to 100.
    cv::Mat m(40, 30, CV_32F);
    rng.fill(m, cv::RNG::UNIFORM, 50.0, 100.0);
    for (int k = 0; k < 20; ++k) m.at<float>(10 + k, k) = 1.0f;
    const auto ref = sequenceData(40, 25, 25.0), query = sequenceData(30, 25, 30.0);
    NeedlemanWunschSegmentsExtractor e;
    const Segments segments = e.extract(SimilarityMatrix(m), ref, query);
    ASSERT_EQ(segments.size(), 1u);
    // With step 25, reference keyframes 10 and 29 give 10*25 = 250 and 29*25 = 725; query
    // keyframes 0 and 19 give 0 and 475.
    EXPECT_EQ(segments[0]->getStartRef(), 250);
    EXPECT_EQ(segments[0]->getEndRef(), 725);
    EXPECT_EQ(segments[0]->getStartQuery(), 0);
    EXPECT_EQ(segments[0]->getEndQuery(), 475);
    // The segments carry each video's meta: a reference length of 40*25 = 1000 and the query fps
    // of 30.
    EXPECT_EQ(segments.getRefMeta().length, 1000);
    EXPECT_EQ(segments.getQueryMeta().fps, 30.0);
}

TEST(SegmentsExtractor, ExtractErrors) {
    NeedlemanWunschSegmentsExtractor e;
    expectError([&] { e.extract(SimilarityMatrix(), sequenceData(3, 25), sequenceData(3, 25)); }, cv::Error::StsAssert,
                "!similarity.empty()");
    SimilarityMatrix wrongType;
    // Assigning through the cv::Mat base puts a CV_64F matrix inside a SimilarityMatrix without
    // its own constructor, so the type check in extract is reached.
    wrongType.cv::Mat::operator=(cv::Mat(3, 3, CV_64F, cv::Scalar(1)));
    expectError([&] { e.extract(wrongType, sequenceData(3, 25), sequenceData(3, 25)); }, cv::Error::StsBadArg,
                "Similarity matrix has to be a CV_32F type, non-empty matrix.");
    // A matrix larger than the keyframe lists never reads past them.
    try {
        // The matrix has 9 rows and columns, while each keyframe list has 5 entries.
        e.extract(SimilarityMatrix(selfDistances(9)), sequenceData(5, 25), sequenceData(5, 25));
        FAIL() << "matrix and keyframe lists disagree";
    } catch (const cv::Exception& ex) {
        EXPECT_EQ(ex.code, cv::Error::StsOutOfRange);
    }
}

TEST(SegmentsExtractor, CancelFlag) {
    std::atomic<bool> cancel{true};
    NeedlemanWunschSegmentsExtractor e;
    // The extractor keeps the pointer and reads the flag during extract, so changing the flag
    // later affects the next call.
    e.setCancelFlag(&cancel);
    expectError([&] { e.extract(SimilarityMatrix(selfDistances(9)), sequenceData(9, 25), sequenceData(9, 25)); },
                cv::Error::StsError, "Comparison was cancelled.");
    cancel = false;
    // Once the flag is cleared, the same extractor finds the diagonal of the 9 distinct keyframes
    // as one segment.
    EXPECT_EQ(e.extract(SimilarityMatrix(selfDistances(9)), sequenceData(9, 25), sequenceData(9, 25)).size(), 1u);
}

}  // namespace
