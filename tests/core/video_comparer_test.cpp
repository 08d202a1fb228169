// ctest-labels: threaded
#include "methods/classic/VideoComparer.h"
#include "CvErrors.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using tessaly::BruteForceVideoComparer;
using tessaly::ByteL2Kernel;
using tessaly::FrameDescriptor;
using tessaly::KeyFrame;
using tessaly::KeyFrames;
using tessaly::SimilarityMatrix;
using tessaly::VectorFrameDescriptor;

namespace {

// Float bit pattern, so matrix elements must match exactly: a value one unit off in the last
// place, or 0 against -0, fails.
uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

using tessaly::test::expectError;

// clone() gives each descriptor its own bytes, so a row view of a larger Mat is not shared with
// it.
cv::Ptr<FrameDescriptor> vectorDescriptor(const cv::Mat& bytes, int type = FrameDescriptor::COLHIST) {
    return cv::makePtr<VectorFrameDescriptor>(type, bytes.clone());
}

// One keyframe per row, each with the list's descriptor type; keyframe i gets 25i and i as its two
// remaining constructor arguments.
KeyFrames keyFramesOfRows(const cv::Mat& rows, int type = FrameDescriptor::COLHIST) {
    KeyFrames list(type);
    for (int i = 0; i < rows.rows; ++i) list.push_back(cv::makePtr<KeyFrame>(vectorDescriptor(rows.row(i), type), i * 25, i));
    return list;
}

// cv::RNG's uniform fill excludes the upper bound, so 0..256 covers every byte value from 0 to
// 255.
cv::Mat randomBytes(cv::RNG& rng, int rows, int cols) {
    cv::Mat m(rows, cols, CV_8U);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// What every element must equal: the reference descriptor's own distance, rounded to float.
void expectEqualsDistance(const cv::Mat& matrix, const KeyFrames& ref, const KeyFrames& query) {
    // The matrix must be single-channel float, with one row per reference keyframe and one column
    // per query keyframe; ASSERT stops at the first bad element so one fault does not flood the
    // output.
    ASSERT_EQ(matrix.type(), CV_32FC1);
    ASSERT_EQ(matrix.rows, int(ref.size()));
    ASSERT_EQ(matrix.cols, int(query.size()));
    for (int i = 0; i < matrix.rows; ++i)
        for (int j = 0; j < matrix.cols; ++j) {
            const float expected = static_cast<float>(ref[i]->getDescriptor()->distance(*query[j]->getDescriptor()));
            ASSERT_EQ(bitsOf(matrix.at<float>(i, j)), bitsOf(expected)) << "(" << i << ", " << j << ")";
        }
}

// Only kernels that isByteL2KernelSupported accepts on the running processor, so the bit-for-bit
// tests skip the rest instead of failing on them.
std::vector<ByteL2Kernel> supportedKernels() {
    std::vector<ByteL2Kernel> kernels;
    for (ByteL2Kernel k : {ByteL2Kernel::PORTABLE, ByteL2Kernel::AVX2, ByteL2Kernel::AVX512_VNNI})
        if (tessaly::isByteL2KernelSupported(k)) kernels.push_back(k);
    return kernels;
}

// A descriptor kind of its own (not a byte vector), so the comparer takes the pair-by-pair way.
class ScalarDescriptor : public FrameDescriptor {
public:
    // A negative value makes every distance from this descriptor fail with "row <-value>".
    explicit ScalarDescriptor(double value, std::atomic<int>* calls = nullptr)
        : FrameDescriptor(FrameDescriptor::QUICKHIST), value(value), calls(calls) {}
    // The call is counted before any failure, so failing calls count too. The distance is |a - b|
    // / 3, so 2 and 4 give 2/3; the reference dynamic_cast throws std::bad_cast if the other
    // descriptor is of another class.
    double distance(const FrameDescriptor& second) const override {
        if (calls) ++*calls;
        const auto& other = dynamic_cast<const ScalarDescriptor&>(second);
        if (value < 0) CV_Error(cv::Error::StsError, "row " + std::to_string(int(-value)));
        return std::abs(value - other.value) / 3.0;
    }
    // The tests never store these descriptors, so reading and writing do nothing.
    void read(const cv::FileNode&) override {}
    void write(cv::FileStorage&) const override {}

    double value;
    // Counter shared by all descriptors of one test; atomic because the comparer may call distance
    // from several threads, and null when nothing is counted.
    std::atomic<int>* calls;
};

// The list's QUICKHIST type matches ScalarDescriptor's, so the comparer's type check passes;
// keyframe k gets k for both numbers.
KeyFrames scalarKeyFrames(const std::vector<double>& values, std::atomic<int>* calls = nullptr) {
    KeyFrames list(FrameDescriptor::QUICKHIST);
    for (size_t k = 0; k < values.size(); ++k)
        list.push_back(cv::makePtr<KeyFrame>(cv::makePtr<ScalarDescriptor>(values[k], calls), int(k), int(k)));
    return list;
}

// Makes the protected doCompare callable, reaching it past compare's own checks, which give other
// messages for the same empty input.
class ExposedComparer : public BruteForceVideoComparer {
public:
    using BruteForceVideoComparer::doCompare;
};

// Three reference rows against five query rows give a 3x5 matrix; element (2, 4) must equal
// OpenCV's own L2 norm of those rows rounded to float, and a list compared with itself gives zero
// on the diagonal.
TEST(VideoComparer, ShapesAndElements) {
    cv::RNG rng(7);
    const cv::Mat refBytes = randomBytes(rng, 3, 1024), queryBytes = randomBytes(rng, 5, 1024);
    const KeyFrames ref = keyFramesOfRows(refBytes), query = keyFramesOfRows(queryBytes);
    BruteForceVideoComparer comparer;
    const SimilarityMatrix m = comparer.compare(ref, query);
    ASSERT_EQ(m.rows, 3);
    ASSERT_EQ(m.cols, 5);
    EXPECT_EQ(m.at<float>(2, 4), float(cv::norm(refBytes.row(2), queryBytes.row(4), cv::NORM_L2)));
    expectEqualsDistance(m, ref, query);

    // A single keyframe on each side still gives a proper 1x1 matrix.
    const SimilarityMatrix single = comparer.compare(keyFramesOfRows(refBytes.row(0)), keyFramesOfRows(queryBytes.row(1)));
    ASSERT_EQ(single.size(), cv::Size(1, 1));
    expectEqualsDistance(single, keyFramesOfRows(refBytes.row(0)), keyFramesOfRows(queryBytes.row(1)));

    const SimilarityMatrix self = comparer.compare(ref, ref);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(self.at<float>(i, i), 0.0f);
}

TEST(VideoComparer, KnownDistances) {
    // (0, 0, 0) to (3, 4, 0) is 5; one element 255 apart is 255; 0 to 255 everywhere is 255 sqrt(N).
    const cv::Mat ref = (cv::Mat_<uint8_t>(3, 3) << 0, 0, 0, 255, 0, 0, 255, 255, 255);
    const cv::Mat query = (cv::Mat_<uint8_t>(2, 3) << 3, 4, 0, 0, 0, 0);
    BruteForceVideoComparer comparer;
    const SimilarityMatrix m = comparer.compare(keyFramesOfRows(ref), keyFramesOfRows(query));
    EXPECT_EQ(m.at<float>(0, 0), 5.0f);
    EXPECT_EQ(m.at<float>(1, 1), 255.0f);
    EXPECT_EQ(m.at<float>(2, 1), float(std::sqrt(3.0 * 255 * 255)));
}

// Two empty lists give the reference message, so the reference is checked first; each side's
// emptiness, mismatched descriptor types and a keyframe without a descriptor each give their own
// error.
TEST(VideoComparer, ErrorsAndTheirOrder) {
    cv::RNG rng(3);
    const KeyFrames some = keyFramesOfRows(randomBytes(rng, 2, 16));
    // A default-constructed list holds no keyframes.
    const KeyFrames none;
    BruteForceVideoComparer comparer;
    expectError([&] { comparer.compare(none, none); }, cv::Error::StsBadArg,
                "Reference sequence contains no keyframes, no comparison is possible.");
    expectError([&] { comparer.compare(none, some); }, cv::Error::StsBadArg,
                "Reference sequence contains no keyframes, no comparison is possible.");
    expectError([&] { comparer.compare(some, none); }, cv::Error::StsBadArg,
                "Query sequence contains no keyframes, no comparison is possible.");

    // doCompare has one message for an empty side, whichever position it is in.
    ExposedComparer exposed;
    expectError([&] { exposed.doCompare(some, none); }, cv::Error::StsBadArg, "One of the video sequences contains no frames.");
    expectError([&] { exposed.doCompare(none, some); }, cv::Error::StsBadArg, "One of the video sequences contains no frames.");

    // Both lists hold byte vectors, yet COLHIST against GRADHIST is refused, as is a QUICKHIST
    // scalar list against a COLHIST one.
    const KeyFrames otherKind = keyFramesOfRows(randomBytes(rng, 2, 16), FrameDescriptor::GRADHIST);
    expectError([&] { comparer.compare(some, otherKind); }, cv::Error::StsBadArg,
                "Descriptor type differs for both video sequences.");
    expectError([&] { comparer.compare(scalarKeyFrames({1.0}), some); }, cv::Error::StsBadArg,
                "Descriptor type differs for both video sequences.");

    KeyFrames missing = some;
    // A keyframe built with no descriptor, after valid ones; the assertion fires whichever side
    // holds it.
    missing.push_back(cv::makePtr<KeyFrame>());
    expectError([&] { comparer.compare(some, missing); }, cv::Error::StsAssert, "descriptor != NULL");
    expectError([&] { comparer.compare(missing, some); }, cv::Error::StsAssert, "descriptor != NULL");
}

// Three 64-byte rows plus one 32-byte row pass the type check; the length mismatch must come back
// from the descriptor as StsBadArg, and FAIL catches a return without error.
TEST(VideoComparer, VectorsOfDifferentLengthFailInTheDescriptor) {
    cv::RNG rng(5);
    KeyFrames query = keyFramesOfRows(randomBytes(rng, 3, 64));
    query.push_back(cv::makePtr<KeyFrame>(vectorDescriptor(randomBytes(rng, 1, 32)), 99, 3));
    BruteForceVideoComparer comparer;
    try {
        comparer.compare(keyFramesOfRows(randomBytes(rng, 4, 64)), query);
        FAIL() << "compared vectors of different length";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsBadArg);
    }
}

// Every kernel the processor runs gives the bits of VectorFrameDescriptor::distance, for
// lengths around the kernels' chunk sizes, sizes around their blocks and bands, and the
// extreme bytes where the exact-integer argument matters most.
TEST(ByteL2Distances, EveryKernelMatchesTheDescriptorDistanceBitForBit) {
    // Fixed seed, so every run draws the same bytes.
    cv::RNG rng(20240601);
    const int lengths[] = {1, 3, 15, 16, 17, 63, 64, 65, 100, 1024, 1500};
    const cv::Size shapes[] = {{1, 1}, {5, 3}, {4, 4}, {9, 7}, {37, 70}};
    for (ByteL2Kernel kernel : supportedKernels()) {
        for (int length : lengths)
            for (const cv::Size& shape : shapes) {
                SCOPED_TRACE("kernel " + std::to_string(int(kernel)) + " length " + std::to_string(length) + " " +
                             std::to_string(shape.height) + "x" + std::to_string(shape.width));
                cv::Mat ref = randomBytes(rng, shape.height, length), query = randomBytes(rng, shape.width, length);
                // An all-255 reference row and an all-0 query row put pairs with the largest
                // per-byte difference, 255, into the sums; the guards apply this only to shapes
                // with more than one row on that side.
                if (shape.height > 1) ref.row(0).setTo(255);
                if (shape.width > 1) query.row(1).setTo(0);
                // The result must have the same bits whatever number of threads shares the work.
                for (int threads : {1, 2, 3}) {
                    cv::Mat distances;
                    // A false return would mean the kernel refused the input; every length and
                    // shape here must be accepted.
                    ASSERT_TRUE(tessaly::byteRowL2Distances(ref, query, distances, kernel, threads));
                    expectEqualsDistance(distances, keyFramesOfRows(ref), keyFramesOfRows(query));
                }
            }
    }
}

TEST(ByteL2Distances, LongestVectorDoesNotOverflow) {
    // All 255 against all 0 over n bytes gives a squared sum of 65025 n, and the expected 255 *
    // 256 = 255 sqrt(n) holds for n = 65536, where 65025 * 65536 = 4261478400 exceeds the largest
    // signed 32-bit value, 2147483647.
    const int n = tessaly::MAX_BULK_VECTOR_LENGTH;
    cv::Mat ref(2, n, CV_8U), query(2, n, CV_8U);
    ref.row(0).setTo(255);
    ref.row(1).setTo(0);
    query.row(0).setTo(0);
    query.row(1).setTo(255);
    for (ByteL2Kernel kernel : supportedKernels()) {
        cv::Mat distances;
        ASSERT_TRUE(tessaly::byteRowL2Distances(ref, query, distances, kernel, 2));
        // (0, 0) is 255 against 0; (0, 1) is 255 against 255 and (1, 0) is 0 against 0, both
        // exactly zero.
        EXPECT_EQ(distances.at<float>(0, 0), float(255.0 * 256.0));
        EXPECT_EQ(distances.at<float>(0, 1), 0.0f);
        EXPECT_EQ(distances.at<float>(1, 0), 0.0f);
    }
}

// Six random trials, the first with 1024-byte rows and the rest with 1 to 300 bytes, each side
// with 1 to 80 rows, so the bulk path meets many uneven sizes.
TEST(VideoComparer, BulkComparisonEqualsDistanceOnRandomData) {
    cv::RNG rng(99);
    for (int trial = 0; trial < 6; ++trial) {
        const int length = trial == 0 ? 1024 : 1 + rng.uniform(0, 300);
        const KeyFrames ref = keyFramesOfRows(randomBytes(rng, 1 + rng.uniform(0, 80), length));
        const KeyFrames query = keyFramesOfRows(randomBytes(rng, 1 + rng.uniform(0, 80), length));
        BruteForceVideoComparer comparer;
        expectEqualsDistance(comparer.compare(ref, query), ref, query);
    }
}

// Seven by three scalar keyframes must take exactly 21 distance calls, one per pair; the count is
// read before expectEqualsDistance, whose own calls also reach the counter.
TEST(VideoComparer, OtherKindsGoPairByPairThroughDistance) {
    std::atomic<int> calls{0};
    const KeyFrames ref = scalarKeyFrames({0, 1, 2, 3, 4, 5, 6}, &calls);
    const KeyFrames query = scalarKeyFrames({10, 0.5, 3}, &calls);
    BruteForceVideoComparer comparer;
    const SimilarityMatrix m = comparer.compare(ref, query);
    EXPECT_EQ(calls.load(), 7 * 3);
    expectEqualsDistance(m, ref, query);
}

// Rows are shared out among threads, yet the error is the one that a walk in row order meets
// first.
TEST(VideoComparer, PairByPairErrorIsTheFirstRowsError) {
    // Rows 37, 38 and 150 each fail with their own number; whichever thread meets a failure first,
    // the reported error must be row 37's, and twenty runs give thread timing several chances to
    // differ.
    std::vector<double> values(200, 1.0);
    values[37] = -37;
    values[38] = -38;
    values[150] = -150;
    for (int run = 0; run < 20; ++run)
        expectError([&] { BruteForceVideoComparer().compare(scalarKeyFrames(values), scalarKeyFrames({1, 2})); },
                    cv::Error::StsError, "row 37");
}

// A flag raised before the call stops the byte-vector path (64 rows) and the pair-by-pair path
// (scalars) alike; a lowered flag leaves the result intact, (1, 0) being |2 - 4| / 3.
TEST(VideoComparer, CancelFlagStopsBothWays) {
    std::atomic<bool> cancel{true};
    cv::RNG rng(1);
    for (const bool vectors : {true, false}) {
        BruteForceVideoComparer comparer;
        comparer.setCancelFlag(&cancel);
        const KeyFrames ref = vectors ? keyFramesOfRows(randomBytes(rng, 64, 32)) : scalarKeyFrames({1, 2, 3});
        expectError([&] { comparer.compare(ref, ref); }, cv::Error::StsError, "Comparison was cancelled.");
    }
    std::atomic<bool> idle{false};
    BruteForceVideoComparer comparer;
    comparer.setCancelFlag(&idle);
    EXPECT_EQ(comparer.compare(scalarKeyFrames({1, 2}), scalarKeyFrames({4})).at<float>(1, 0), float(2.0 / 3.0));
}

// A flag raised while the rows are being computed stops the comparison early.
TEST(VideoComparer, CancelWhileRunning) {
    std::atomic<bool> cancel{false};
    std::atomic<int> calls{0};
    // Raises the shared cancel flag from inside the comparison once 50 distance calls have been
    // counted.
    class Cancelling : public ScalarDescriptor {
    public:
        Cancelling(std::atomic<int>* c, std::atomic<bool>* f) : ScalarDescriptor(1.0, c), flag(f) {}
        double distance(const FrameDescriptor& second) const override {
            if (calls->load() >= 50) flag->store(true);
            return ScalarDescriptor::distance(second);
        }
        // The same flag the comparer watches through setCancelFlag.
        std::atomic<bool>* flag;
    };
    KeyFrames ref(FrameDescriptor::QUICKHIST);
    // 1000 reference rows against 3 query keyframes make 3000 pairs, so fewer calls than that
    // shows the work stopped early.
    for (int k = 0; k < 1000; ++k) ref.push_back(cv::makePtr<KeyFrame>(cv::makePtr<Cancelling>(&calls, &cancel), k, k));
    BruteForceVideoComparer comparer;
    comparer.setCancelFlag(&cancel);
    expectError([&] { comparer.compare(ref, scalarKeyFrames({1, 2, 3})); }, cv::Error::StsError,
                "Comparison was cancelled.");
    EXPECT_LT(calls.load(), 1000 * 3);
}

}  // namespace
