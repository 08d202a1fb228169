/*
 * Tests FrameDescriptor and VectorFrameDescriptor: the Euclidean distance over byte rows, the
 * checks distance makes before reading either buffer, and the base class's shared empty vector. It
 * also tests writing and reading the vector inside a cv::FileStorage map, in both YAML and XML.
 * Failures are inspected by code and message through the cv::Exception that raised returns. The
 * Document fixture writes a descriptor map as the document writer does, then reads it back into a
 * placeholder descriptor.
 */
#include "CvErrors.h"
#include "descriptors/FrameDescriptor.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using tessaly::FrameDescriptor;
using tessaly::VectorFrameDescriptor;

namespace {

// The copy flag makes the matrix own a copy of values, so it outlives the vector argument; reshape
// gives one channel and one row.
cv::Mat bytes(std::vector<uchar> values) {
    return cv::Mat(values, true).reshape(1, 1);
}

// A descriptor of a kind that holds no vector, as the quick histogram and keypoint kinds do.
class OwnKindDescriptor : public FrameDescriptor {
public:
    // Uses QUICKHIST as a kind without a vector; it overrides only the pure virtual members and
    // inherits getVector and isVector.
    OwnKindDescriptor() : FrameDescriptor(FrameDescriptor::QUICKHIST) {}
    double distance(const FrameDescriptor&) const override { return 0.0; }
    void read(const cv::FileNode&) override {}
    void write(cv::FileStorage&) const override {}
};

// A descriptor that hands out a vector but says it is not a vector descriptor.
class VectorLookalike : public OwnKindDescriptor {
public:
    // Hands out a non-empty vector while isVector stays as inherited, so a refusal here can only
    // come from the kind check, not from an empty vector.
    const cv::Mat& getVector() const override { return vector; }
    cv::Mat vector = bytes({1, 2, 3});
};

using tessaly::test::raised;

// Expects a CV_Assert failure: code StsAssert, err equal to the condition's source text, and a
// file path inside FrameDescriptor.cpp.
void expectAssertion(const std::function<void()>& action, const std::string& condition) {
    const cv::Exception e = raised(action);
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_EQ(e.err, condition);
    EXPECT_NE(e.file.find("FrameDescriptor.cpp"), std::string::npos) << e.file;
}

// Expects StsBadArg; the message is compared only when one is given, because the size and type
// refusals are checked by code alone.
void expectBadArgument(const std::function<void()>& action, const std::string& message = "") {
    const cv::Exception e = raised(action);
    EXPECT_EQ(e.code, cv::Error::StsBadArg);
    if (!message.empty()) {
        EXPECT_EQ(e.err, message);
    }
}

struct DistanceCase {
    std::vector<uchar> first;
    std::vector<uchar> second;
    double expected;
};

class VectorDistance : public ::testing::TestWithParam<DistanceCase> {};

// Both directions are checked with exact equality, so distance must be symmetric and give these
// values exactly, e.g. sqrt(3² + 4²) = 5.
TEST_P(VectorDistance, IsEuclideanOverTheBytes) {
    const DistanceCase& c = GetParam();
    const VectorFrameDescriptor a(FrameDescriptor::COLHIST, bytes(c.first));
    const VectorFrameDescriptor b(FrameDescriptor::COLHIST, bytes(c.second));
    EXPECT_EQ(a.distance(b), c.expected);
    EXPECT_EQ(b.distance(a), c.expected);
}

// 1024 bytes of 0 against 1024 of 255 give sqrt(1024 · 255²) = 255 · 32. The reversed 1..5 row
// differs by 4, 2, 0, 2, 4, whose squares sum to 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorDistance,
    ::testing::Values(DistanceCase{{0, 0, 0}, {0, 0, 0}, 0.0}, DistanceCase{{0, 0, 0}, {3, 4, 0}, 5.0},
                      DistanceCase{{7, 200, 255, 0}, {7, 200, 255, 0}, 0.0},
                      DistanceCase{{0, 9, 9}, {255, 9, 9}, 255.0},
                      // The largest possible distance of N bytes is 255 * sqrt(N).
                      DistanceCase{std::vector<uchar>(1024, 0), std::vector<uchar>(1024, 255), 255.0 * 32.0},
                      DistanceCase{{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, std::sqrt(40.0)}));

TEST(VectorFrameDescriptor, ComparesDescriptorsOfDifferentIdsAsVectors) {
    // The comparer checks ids before it compares; the distance itself does not.
    const VectorFrameDescriptor a(FrameDescriptor::COLHIST, bytes({0, 0}));
    // GRADHIST against COLHIST still compares as vectors: sqrt(3² + 4²) = 5.
    const VectorFrameDescriptor b(FrameDescriptor::GRADHIST, bytes({3, 4}));
    EXPECT_EQ(a.distance(b), 5.0);
}

TEST(VectorFrameDescriptor, SharesTheMatrixItWasBuiltFrom) {
    cv::Mat data = bytes({1, 2, 3});
    const VectorFrameDescriptor d(FrameDescriptor::GRADRGHIST, data);
    EXPECT_EQ(d.getType(), FrameDescriptor::GRADRGHIST);
    EXPECT_TRUE(d.isVector());
    // The descriptor holds a header on the same buffer, not a copy: the data pointers match, and a
    // write through the original matrix shows in the descriptor.
    EXPECT_EQ(d.getVector().data, data.data);
    data.at<uchar>(1) = 99;
    EXPECT_EQ(d.getVector().at<uchar>(1), 99);
}

TEST(VectorFrameDescriptor, RefusesAnEmptyMatrix) {
    // The empty-matrix check is a CV_Assert in the constructor, so its condition text is the
    // message.
    expectAssertion([] { VectorFrameDescriptor(FrameDescriptor::COLHIST, cv::Mat()); }, "!data.empty()");
}

TEST(FrameDescriptor, BaseHasNoVector) {
    const OwnKindDescriptor own;
    EXPECT_FALSE(own.isVector());
    EXPECT_TRUE(own.getVector().empty());
    // Two different instances return the same object: non-vector descriptors share one empty
    // matrix, and the reference outlives the temporary.
    EXPECT_EQ(&own.getVector(), &OwnKindDescriptor().getVector()) << "one shared empty matrix";
    EXPECT_EQ(own.getType(), FrameDescriptor::QUICKHIST);
}

TEST(VectorFrameDescriptor, ComparedWithAnotherKindFailsOnItsEmptyVector) {
    const VectorFrameDescriptor a(FrameDescriptor::COLHIST, bytes({1, 2, 3}));
    // OwnKindDescriptor is both empty and a non-vector kind; the assertion fires, so the emptiness
    // check comes before the kind check.
    expectAssertion([&] { a.distance(OwnKindDescriptor()); }, "!second.getVector().empty()");
}

TEST(VectorFrameDescriptor, ComparedWithANonVectorKindThatHasAVectorIsRefused) {
    const VectorFrameDescriptor a(FrameDescriptor::COLHIST, bytes({1, 2, 3}));
    expectBadArgument([&] { a.distance(VectorLookalike()); },
                      "Only two VectorFrameDescriptors can be compared with this method.");
}

// Vectors that only hand-made documents can carry: comparing them must not read past either
// buffer. A descriptor read from such a document is the way in.
TEST(VectorFrameDescriptor, RefusesVectorsThatCannotBeComparedByteForByte) {
    // Each other matrix differs from this 1x4 CV_8U row in length, shape, depth or channels. The
    // constructor accepts them all, and only distance refuses them.
    const VectorFrameDescriptor fourBytes(FrameDescriptor::COLHIST, bytes({1, 2, 3, 4}));
    const struct {
        const char* what;
        cv::Mat other;
    } cases[] = {
        {"shorter", bytes({1, 2, 3})},
        {"longer", bytes({1, 2, 3, 4, 5})},
        {"two rows", cv::Mat(2, 4, CV_8U, cv::Scalar(1))},
        {"a column", cv::Mat(4, 1, CV_8U, cv::Scalar(1))},
        {"floats", cv::Mat(1, 4, CV_32F, cv::Scalar(1))},
        {"signed bytes", cv::Mat(1, 4, CV_8S, cv::Scalar(1))},
        {"three channels", cv::Mat(1, 4, CV_8UC3, cv::Scalar(1, 2, 3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VectorFrameDescriptor other(FrameDescriptor::COLHIST, c.other);
        expectBadArgument([&] { fourBytes.distance(other); });
        // Both orders are checked, because either descriptor may be the one whose distance is
        // called.
        expectBadArgument([&] { other.distance(fourBytes); });
    }
}

TEST(VectorFrameDescriptor, DistanceReadsOnlyTheRowItHolds) {
    // A row cut out of a larger matrix: the bytes after it belong to the next row.
    const cv::Mat rows = (cv::Mat_<uchar>(2, 3) << 0, 0, 0, 200, 200, 200);
    // Row 0 of the 2x3 matrix is followed in memory by 200s. Reading more than its three bytes
    // would not give 5.
    const VectorFrameDescriptor a(FrameDescriptor::COLHIST, rows.row(0));
    const VectorFrameDescriptor b(FrameDescriptor::COLHIST, bytes({3, 4, 0}));
    EXPECT_EQ(a.distance(b), 5.0);
}

// ---- Data documents ----

class Document : public ::testing::TestWithParam<const char*> {
protected:
    // Writes `body` inside a "descriptor" map, the way the data document writer calls `write`.
    std::string written(const std::function<void(cv::FileStorage&)>& body) const {
        // The name's extension picks YAML or XML, and MEMORY writes to a string that
        // releaseAndGetString returns instead of a file.
        cv::FileStorage fs(std::string("in-memory") + GetParam(), cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        // Opens the map whose keys the body writes; readBack looks the map up again by the same
        // name.
        fs << "descriptor" << "{";
        body(fs);
        fs << "}";
        return fs.releaseAndGetString();
    }

    VectorFrameDescriptor readBack(const std::string& text) const {
        cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        // read must replace this 1x4 zero placeholder with the vector stored in the document.
        VectorFrameDescriptor d(FrameDescriptor::COLHIST, cv::Mat::zeros(1, 4, CV_8U));
        d.read(fs["descriptor"]);
        return d;
    }
};

TEST_P(Document, WriteThenReadGivesTheSameVector) {
    cv::Mat values(1, 1024, CV_8U);
    // randu's upper bound is exclusive, so the bytes cover the full 0..255 range.
    cv::randu(values, 0, 256);
    const VectorFrameDescriptor original(FrameDescriptor::COLHIST, values);
    const std::string text = written([&](cv::FileStorage& fs) { original.write(fs); });
    // The vector is written as an OpenCV matrix node, not a plain sequence.
    EXPECT_NE(text.find("opencv-matrix"), std::string::npos);

    const VectorFrameDescriptor copy = readBack(text);
    ASSERT_EQ(copy.getVector().size(), values.size());
    EXPECT_EQ(copy.getVector().type(), CV_8U);
    // NORM_INF of the difference is the largest absolute byte difference, so 0 means every byte
    // survived the round trip.
    EXPECT_EQ(cv::norm(copy.getVector(), values, cv::NORM_INF), 0.0);
    EXPECT_EQ(copy.distance(original), 0.0);
}

TEST_P(Document, WritesOnlyTheCurrentKey) {
    const VectorFrameDescriptor d(FrameDescriptor::COLHIST, bytes({1, 2}));
    cv::FileStorage fs(written([&](cv::FileStorage& out) { d.write(out); }),
                       cv::FileStorage::READ | cv::FileStorage::MEMORY);
    const cv::FileNode node = fs["descriptor"];
    // The map holds a single key: the current key v is written, and the older key vector is not.
    EXPECT_EQ(node.size(), 1u);
    EXPECT_FALSE(node["v"].empty());
    EXPECT_TRUE(node["vector"].empty());
}

TEST_P(Document, ReadsTheOlderKey) {
    // A document written with the older key must still load: 3, 4, 0 against zeros gives 5.
    const std::string text = written([](cv::FileStorage& fs) { fs << "vector" << bytes({3, 4, 0}); });
    const VectorFrameDescriptor d = readBack(text);
    EXPECT_EQ(d.getVector().cols, 3);
    EXPECT_EQ(d.distance(VectorFrameDescriptor(FrameDescriptor::COLHIST, bytes({0, 0, 0}))), 5.0);
}

TEST_P(Document, CurrentKeyWinsOverTheOlderOne) {
    // With both keys present, v's three bytes are read and vector's two are ignored.
    const std::string text = written([](cv::FileStorage& fs) {
        fs << "vector" << bytes({9, 9});
        fs << "v" << bytes({1, 2, 3});
    });
    const VectorFrameDescriptor d = readBack(text);
    ASSERT_EQ(d.getVector().cols, 3);
    EXPECT_EQ(d.getVector().at<uchar>(2), 3);
}

TEST_P(Document, KeepsTheStoredElementTypeAndSize) {
    // A 2x2 float matrix keeps its stored type and size on read; nothing converts it to a byte
    // row.
    const cv::Mat floats = (cv::Mat_<float>(2, 2) << 0.5f, 1.5f, 2.5f, 3.5f);
    const VectorFrameDescriptor d = readBack(written([&](cv::FileStorage& fs) { fs << "v" << floats; }));
    EXPECT_EQ(d.getVector().type(), CV_32F);
    EXPECT_EQ(d.getVector().size(), cv::Size(2, 2));
    // Such a vector cannot be compared with a byte vector.
    expectBadArgument([&] { d.distance(VectorFrameDescriptor(FrameDescriptor::COLHIST, bytes({1, 2, 3, 4}))); });
}

// A descriptor without its values would read as a vector of nothing, or of zeros: every way of
// leaving them out is refused by name.
TEST_P(Document, DescriptorWithoutValuesIsRefusedByName) {
    // Three ways of giving no values: another key, a node that does not exist, and v holding an
    // empty matrix. The first two share one message, the empty matrix has its own, and all three
    // throw StsParseError.
    const std::string otherKey = written([](cv::FileStorage& fs) { fs << "other" << 1; });
    const std::string emptyMatrix = written([](cv::FileStorage& fs) { fs << "v" << cv::Mat(); });
    const std::string valid = written([](cv::FileStorage& fs) { fs << "v" << bytes({1}); });
    // A storage over a valid document, used only to look up a node it does not contain.
    cv::FileStorage fs(valid, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    VectorFrameDescriptor d(FrameDescriptor::COLHIST, bytes({1}));
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { readBack(otherKey); }, "A keyframe descriptor has no \"v\" values."},
        {[&] { d.read(fs["no such node"]); }, "A keyframe descriptor has no \"v\" values."},
        {[&] { readBack(emptyMatrix); }, "A keyframe descriptor has empty \"v\" values."},
    };
    for (const auto& [action, message] : cases) {
        const cv::Exception e = tessaly::test::raised(action);
        EXPECT_EQ(e.code, cv::Error::StsParseError);
        EXPECT_EQ(e.err, message);
    }
}

TEST_P(Document, KeyWithoutAMatrixFailsInTheReaderAndKeepsTheVector) {
    // v holds a map instead of a matrix. The storage reader throws, and the earlier 3, 4, 0 vector
    // must stay in place, as the distance of 5 then shows.
    const std::string text = written([](cv::FileStorage& fs) { fs << "v" << "{" << "x" << 1 << "}"; });
    cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    VectorFrameDescriptor d(FrameDescriptor::COLHIST, bytes({3, 4, 0}));
    EXPECT_THROW(d.read(fs["descriptor"]), cv::Exception);
    EXPECT_EQ(d.distance(VectorFrameDescriptor(FrameDescriptor::COLHIST, bytes({0, 0, 0}))), 5.0);
}

// Runs every Document test once with YAML and once with XML; the name generator drops the leading
// dot, giving the names yml and xml.
INSTANTIATE_TEST_SUITE_P(Formats, Document, ::testing::Values(".yml", ".xml"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param + 1);
                         });

}  // namespace
