/*
 * Tests for SimilarityMatrix. A source matrix must be a non-empty, one-channel CV_32F matrix,
 * which the constructor copies into its own continuous buffer. create() fills a new matrix with
 * FLT_MAX, and normalize() gives (v - min) / max floats. toGrayImage turns those into bytes, and
 * toAveragedGrayImage shrinks that grey image by block means. One parameterised table pins the
 * normalized floats and the grey bytes together for each input row. DistanceNormalizer's row form
 * is checked bit for bit against its scalar form. Golden matrices read from YAML are checked
 * against float bits stored as hex in a JSON file.
 */
#include "methods/classic/SimilarityMatrix.h"

#include "CvErrors.h"
#include "TestSupport.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using tessaly::DistanceNormalizer;
using tessaly::SimilarityMatrix;

namespace {

// The exact message expectError must find for each rejected source in
// RejectsWhatIsNotANonEmptyFloatMatrix.
const char* const INVALID_MATRIX = "Similarity matrix has to be a CV_32F type, non-empty matrix.";
// NaN never compares equal, so table rows holding it are checked with std::isnan rather than by
// value.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// cv::Mat(values, true) copies the vector into an N×1 column, and reshape(1, 1) turns it into one
// row, so the returned Mat owns its data after values is gone.
cv::Mat row(const std::vector<float>& values) {
    return cv::Mat(values, true).reshape(1, 1);
}

using tessaly::test::expectError;

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Shrinking by blocks averages the grey levels that the full-size image would show, rounded,
// with smaller blocks at the right and bottom edges; a block of 1 is the full-size image.
TEST(SimilarityMatrix, AveragedGrayImageIsTheMeanOfEachBlock) {
    cv::Mat distances(5, 7, CV_32F);
    for (int i = 0; i < distances.rows; ++i)
        for (int j = 0; j < distances.cols; ++j) distances.at<float>(i, j) = float((i * 7 + j * 3) % 11);
    // A NaN in the last cell checks that block averaging follows whatever grey byte the full-size
    // image gives NaN.
    distances.at<float>(4, 6) = std::numeric_limits<float>::quiet_NaN();
    const SimilarityMatrix matrix(distances);
    cv::Mat full;
    matrix.toGrayImage(full);
    // Blocks of 7 and 10 cover the whole 5×7 matrix and collapse it to a single pixel; block 3
    // leaves partial blocks at both edges.
    for (int block : {1, 2, 3, 7, 10}) {
        SCOPED_TRACE(block);
        cv::Mat shrunk;
        matrix.toAveragedGrayImage(shrunk, block);
        // Ceiling division: with block 3, the 5 rows give (5 + 2) / 3 = 2 and the 7 columns give
        // (7 + 2) / 3 = 3.
        ASSERT_EQ(shrunk.rows, (5 + block - 1) / block);
        ASSERT_EQ(shrunk.cols, (7 + block - 1) / block);
        for (int r = 0; r < shrunk.rows; ++r)
            for (int c = 0; c < shrunk.cols; ++c) {
                // Edge blocks are clipped to the matrix: for block 3, the last column block starts
                // at 6 and is min(3, 7 - 6) = 1 wide.
                const cv::Rect cells(c * block, r * block, std::min(block, 7 - c * block), std::min(block, 5 - r * block));
                const double mean = cv::mean(full(cells))[0];
                // The mean is rounded half up, so 101.5 must give 102.
                EXPECT_EQ(int(shrunk.at<uchar>(r, c)), int(std::floor(mean + 0.5))) << r << "," << c;
            }
    }
}

TEST(SimilarityMatrix, CopiesItsSourceDeeply) {
    cv::Mat source(3, 4, CV_32F);
    cv::randu(source, 0.0, 100.0);
    const SimilarityMatrix copy(source);
    ASSERT_EQ(copy.rows, 3);
    ASSERT_EQ(copy.cols, 4);
    EXPECT_EQ(cv::norm(copy, source, cv::NORM_INF), 0.0);
    // Writing to the source after construction must not reach the copy, so the two cannot share a
    // buffer.
    source.at<float>(1, 2) = -7.0f;
    EXPECT_NE(copy.at<float>(1, 2), -7.0f);
}

TEST(SimilarityMatrix, CopiesANonContinuousSource) {
    cv::Mat big(6, 8, CV_32F);
    cv::randu(big, 0.0, 1.0);
    // A rectangle narrower than its parent keeps the parent's row stride, so it is not continuous;
    // the copy must be.
    const cv::Mat roi = big(cv::Rect(1, 2, 5, 3));
    ASSERT_FALSE(roi.isContinuous());
    const SimilarityMatrix copy(roi);
    EXPECT_TRUE(copy.isContinuous());
    EXPECT_EQ(cv::norm(copy, roi, cv::NORM_INF), 0.0);
}

TEST(SimilarityMatrix, RejectsWhatIsNotANonEmptyFloatMatrix) {
    // Each entry fails one condition: a depth other than 32F, two channels, no data, or zero rows.
    const std::vector<cv::Mat> invalid = {cv::Mat(3, 3, CV_8U, cv::Scalar(1)), cv::Mat(3, 3, CV_32FC2),
                                          cv::Mat(3, 3, CV_64F, cv::Scalar(1)), cv::Mat(), cv::Mat(0, 4, CV_32F)};
    for (const cv::Mat& m : invalid) {
        SCOPED_TRACE(m.type());
        expectError([&] { SimilarityMatrix s(m); }, cv::Error::StsBadArg, INVALID_MATRIX);
    }
}

TEST(SimilarityMatrix, CreateFillsWithTheLargestFloat) {
    const SimilarityMatrix m = SimilarityMatrix::create(2, 3);
    ASSERT_EQ(m.rows, 2);
    ASSERT_EQ(m.cols, 3);
    EXPECT_EQ(m.type(), CV_32FC1);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(m.at<float>(i, j), FLT_MAX);
}

TEST(SimilarityMatrix, CreateRejectsDimensionsBelowOne) {
    // Zero or a negative value in either dimension is refused, including both zero.
    const std::vector<std::pair<int, int>> sizes = {{0, 5}, {5, -1}, {0, 0}, {-3, 2}};
    for (const auto& [rows, cols] : sizes)
        expectError([&] { SimilarityMatrix::create(rows, cols); }, cv::Error::StsBadArg,
                    "Invalid similarity matrix dimensions.");
}

// One table row: the input row, the normalized floats it must give exactly, and the grey bytes
// toGrayImage gives for the same input.
struct NormalizeCase {
    const char* name;
    std::vector<float> values;
    std::vector<float> normalized;
    std::vector<int> grey;
};

// (v - min) / max in float; by the range when min < 0; all 0 when the divisor is 0.
const NormalizeCase NORMALIZE_CASES[] = {
    {"divides by the largest value", {2, 6, 10}, {0.0f, 0.4f, 0.8f}, {0, 102, 204}},
    {"all equal", {4, 4, 4, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"all zero", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {"smallest is zero", {0, 5, 10}, {0.0f, 0.5f, 1.0f}, {0, 127, 255}},
    {"negative smallest uses the range", {-2, 0, 6}, {0.0f, 0.25f, 1.0f}, {0, 63, 255}},
    {"all equal and negative", {-3, -3}, {0, 0}, {0, 0}},
    {"single element", {7}, {0}, {0}},
    {"NaN takes no part and stays NaN", {NaN, 2, 10}, {NaN, 0.0f, 0.8f}, {255, 0, 204}},
    {"only NaN", {NaN, NaN}, {NaN, NaN}, {255, 255}},
};

class Normalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalize, GivesPinnedFloatsAndGreyBytes) {
    const NormalizeCase& c = GetParam();
    const SimilarityMatrix m{row(c.values)};
    const SimilarityMatrix n = m.normalize();
    ASSERT_EQ(n.size(), m.size());
    ASSERT_EQ(n.type(), CV_32FC1);
    cv::Mat grey;
    m.toGrayImage(grey);
    ASSERT_EQ(grey.type(), CV_8UC1);
    ASSERT_EQ(grey.size(), m.size());
    for (size_t k = 0; k < c.values.size(); ++k) {
        SCOPED_TRACE(k);
        // NaN cells only need to stay NaN; every other cell must match the pinned float bit for
        // bit.
        if (std::isnan(c.normalized[k]))
            EXPECT_TRUE(std::isnan(n.at<float>(0, int(k))));
        else
            EXPECT_EQ(bitsOf(n.at<float>(0, int(k))), bitsOf(c.normalized[k])) << n.at<float>(0, int(k));
        // Grey bytes are 255 × normalized, truncated: 0.4 gives 102, 0.25 gives 63.75 and so 63,
        // 0.5 gives 127; NaN cells come out 255.
        EXPECT_EQ(grey.at<uint8_t>(0, int(k)), c.grey[k]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Normalize, ::testing::ValuesIn(NORMALIZE_CASES),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character of the case name becomes '_'.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(SimilarityMatrix, NormalizeLeavesTheSourceAndSharesNothing) {
    const SimilarityMatrix m{row({2, 6, 10})};
    SimilarityMatrix n = m.normalize();
    EXPECT_EQ(m.at<float>(0, 2), 10.0f);
    // The write must leave m untouched, so normalize() returns a buffer of its own.
    n.at<float>(0, 0) = 99.0f;
    EXPECT_EQ(m.at<float>(0, 0), 2.0f);
}

TEST(SimilarityMatrix, GreyImageIntoTheMatrixItself) {
    SimilarityMatrix m{row({2, 6, 10})};
    // Source and destination are the same object, yet the result must equal that of a separate
    // output: 6 and 10 over max 10 give 102 and 204.
    m.toGrayImage(m);
    ASSERT_EQ(m.type(), CV_8UC1);
    EXPECT_EQ(m.at<uint8_t>(0, 1), 102);
    EXPECT_EQ(m.at<uint8_t>(0, 2), 204);
}

TEST(SimilarityMatrix, OperationsOnAnEmptyMatrixFailTheDataAssertion) {
    const SimilarityMatrix empty;
    // The default-constructed matrix raises nothing itself; both calls fail instead on OpenCV's
    // data assertion.
    expectError([&] { empty.normalize(); }, cv::Error::StsAssert, "srcData != NULL");
    cv::Mat grey;
    expectError([&] { empty.toGrayImage(grey); }, cv::Error::StsAssert, "srcData != NULL");
}

TEST(SimilarityMatrix, GreyBytesKeepTheLowBitsOfTheTruncatedProduct) {
    // 255 * (v - min) / max, truncated: 0.999.. * 255 = 254.99.. stays 254.
    cv::Mat values(1, 256, CV_32F);
    // Values 0 to 255 give min 0 and max 255, so each byte is k / 255 * 255 computed in float.
    for (int k = 0; k < 256; ++k) values.at<float>(0, k) = float(k);
    cv::Mat grey;
    SimilarityMatrix(values).toGrayImage(grey);
    for (int k = 0; k < 256; ++k) {
        const float expected = (float(k) - 0.0f) / 255.0f * 255.0f;
        // The expectation repeats the same float steps and truncation, then keeps the low eight
        // bits, so a byte that float rounding lowers by one is matched exactly.
        EXPECT_EQ(grey.at<uint8_t>(0, k), static_cast<int>(expected) & 0xFF) << k;
    }
}

// The vector form of the normaliser must give the scalar form's bits, whatever the alignment
// and the length of the row.
TEST(DistanceNormalizer, RowFormMatchesTheScalarForm) {
    // A fixed seed makes the fifty trials the same on every run.
    cv::RNG rng(12345);
    for (int trial = 0; trial < 50; ++trial) {
        // Lengths run from 1 to 70, so many rows are short or of odd length.
        const int n = 1 + rng.uniform(0, 70);
        cv::Mat values(1, n, CV_32F);
        // One trial in three starts its range at -50, so the minimum can be negative and the
        // divisor becomes the range.
        rng.fill(values, cv::RNG::UNIFORM, trial % 3 == 0 ? -50.0 : 0.0, 1000.0);
        const DistanceNormalizer normalize(values);
        // The one spare float lets odd trials write from out.data() + 1 without running past the
        // end.
        std::vector<float> out(n + 1);
        const int offset = trial % 2;  // also an unaligned destination
        normalize.apply(values.ptr<float>(), out.data() + offset, n);
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(bitsOf(out[k + offset]), bitsOf(normalize(values.at<float>(0, k)))) << trial << " " << k;
    }
}

TEST(SimilarityMatrix, NormalizesTheGoldenMatricesBitForBit) {
    const std::string golden = tessaly::test::goldenDir();
    std::ifstream in(golden + "/segments.json");
    // Each entry maps a matrix name to its normalized values as hex, eight hex digits per float.
    const nlohmann::json expected = nlohmann::json::parse(in)["normalized_float32_le"];
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, hex] : expected.items()) {
        SCOPED_TRACE(name);
        cv::FileStorage fs(golden + "/matrices/" + name + ".yml", cv::FileStorage::READ);
        cv::Mat source;
        fs["matrix"] >> source;
        const SimilarityMatrix n = SimilarityMatrix(source).normalize();
        const std::string text = hex.get<std::string>();
        ASSERT_EQ(text.size(), n.total() * 8);
        for (size_t k = 0; k < n.total(); ++k) {
            uint32_t bits = 0;
            for (int byte = 0; byte < 4; ++byte)
                bits |= uint32_t(std::stoul(text.substr(k * 8 + byte * 2, 2), nullptr, 16)) << (8 * byte);
            ASSERT_EQ(bitsOf(n.ptr<float>()[k]), bits) << "element " << k;
        }
    }
}

}  // namespace
