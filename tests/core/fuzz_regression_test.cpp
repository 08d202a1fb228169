// Inputs that the fuzz harnesses (tests/fuzz) once broke, kept as plain tests: hostile sequence
// data documents, awkward distance matrices and descriptors.

#include "TestSupport.h"

#include "descriptors/FrameDescriptorExtractor.h"
#include "documents/KeyFrames.h"
#include "methods/classic/SegmentsExtractor.h"
#include "methods/classic/SimilarityMatrix.h"
#include "documents/VideoSequenceData.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using namespace tessaly;

namespace {

const float INF = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();

// A one-keyframe YAML document of `type` whose descriptor node and "additional" node are given.
std::string yamlDocument(int type, const std::string& descriptor, const std::string& additional = "{}") {
    return "%YAML:1.0\nsequence:\n  keyframes:\n    type: " + std::to_string(type) +
           "\n    data:\n      - { keyframe: { number: 0, segment: 0, descriptor: " + descriptor +
           " } }\n  meta: { fps: 25, length: 1 }\n  additional: " + additional + "\n";
}

class Documents : public ::testing::Test {
protected:
    std::string write(const std::string& text, const std::string& name = "doc.yml") {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The error code loading raises, or 0 when the document loads.
    int loadError(const std::string& path) {
        try {
            VideoSequenceData data(path);
            return 0;
        } catch (const cv::Exception& e) {
            lastMessage = e.err;
            return e.code;
        }
    }

    test::TempDir dir;
    std::string lastMessage;
};

std::string repeated(const std::string& unit, int times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// The storage layer's parsers recurse once per level; a hundred thousand levels overflowed the
// stack (a crash, not an error) before loading refused such documents.
TEST_F(Documents, DeepNestingIsRefusedInsteadOfOverflowingTheStack) {
    const int depth = 100000;
    const std::string colHist = "{ v: !!opencv-matrix { rows: 1, cols: 1, dt: u, data: [ 3 ] } }";
    struct Case {
        const char* name;
        std::string text;
        const char* file;
    };
    const Case cases[] = {
        {"flow sequences", yamlDocument(1, colHist, repeated("[", depth) + repeated("]", depth)), "a.yml"},
        {"flow maps", yamlDocument(1, colHist, repeated("{a: ", depth) + "1" + repeated("}", depth)), "b.yml"},
        {"block sequence prefixes", yamlDocument(1, colHist, "\n    " + repeated("- ", depth) + "1"), "c.yml"},
        {"JSON arrays", "{\"sequence\": " + repeated("[", depth) + repeated("]", depth) + "}", "d.yml"},
        {"XML elements",
         "<?xml version=\"1.0\"?>\n<opencv_storage><sequence>" + repeated("<a>", depth) + repeated("</a>", depth) +
             "</sequence></opencv_storage>\n",
         "e.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadError(write(c.text, c.file)), cv::Error::StsParseError);
        EXPECT_EQ(lastMessage, "Invalid input file.");
    }
}

// A run of NUL bytes inside the XML header made the storage layer dereference a null pointer.
TEST_F(Documents, NulBytesAreRefused) {
    const std::string header = "<?xml version=" + std::string(40, '\0') + "\"1.0\"?>\n";
    const std::string xml = header + "<opencv_storage><sequence><keyframes><type>1</type></keyframes><meta/>"
                                     "<additional/></sequence></opencv_storage>\n";
    EXPECT_EQ(loadError(write(xml, "nul.xml")), cv::Error::StsParseError);
    EXPECT_EQ(lastMessage, "Invalid input file.");
    const std::string yaml = yamlDocument(1, "{ v: [ 1 ] }", std::string("{ a: \"x") + '\0' + "y\" }");
    EXPECT_EQ(loadError(write(yaml, "nul.yml")), cv::Error::StsParseError);
}

// A key that starts a line at a lower indentation inside a block made the YAML parser compute a
// negative string length; its std::length_error escaped loading.
TEST_F(Documents, ParserFailuresOtherThanItsOwnBecomeInvalidInput) {
    const std::string text =
        "%YAML:1.0\n---\nsequence:\n   keyframes:\n      type: 6\n      data:\n         -\n"
        "            keyframe:\n               number: 0\n               segment: 0\n"
        "               descriptor:\n                  desc: !!opencv-matrix\n                     rows: 0\n"
        "            : !!opencv-matrix\n                     rows: 0\n   meta:\n      fps: 25.\n"
        "   additional:\n      {}\n";
    EXPECT_EQ(loadError(write(text)), cv::Error::StsParseError);
    EXPECT_EQ(lastMessage, "Invalid input file.");
}

// The storage layer's parse errors carry the name of its internal function as their message.
TEST_F(Documents, TextThatDoesNotParseIsInvalidInput) {
    const std::pair<const char*, std::string> cases[] = {
        {"binary.yml", "\x89PNG\r\n\x1a\n binary \x01\x02 garbage { [ <"},
        {"unclosed.yml", "%YAML:1.0\nsequence: { keyframes: [ 1, 2\n"},
        {"unclosed.xml", "<?xml version=\"1.0\"?>\n<opencv_storage><sequence><keyframes>\n"},
        {"plain.yml", "this: is: not: yaml: ["},
        // XML that stops inside a tag, right after an attribute's '=' most of all, made the
        // storage layer read past the end of its text and crash.
        {"header.xml", "<?xml o="},
        {"header-spaces.xml", "<?xml version=  \n"},
        {"element.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<a x="},
        {"quote.xml", "<?xml version=\"1.0\"?>\n<opencv_storage><sequence x=\"1"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(loadError(write(text, name)), cv::Error::StsParseError);
        EXPECT_EQ(lastMessage, "Invalid input file.");
    }
}

// Once the parser thinks a YAML document has ended, a '-' that does not start "---" sends it into
// an endless loop: after a line indented less than an indented root, a marker after the root
// content, text after "---" on its line, or content after "...".
TEST_F(Documents, YamlLinesBelowTheRootLevelAreRefused) {
    const char* const cases[] = {
        "%YAML:1.0\n  sequence:\n    keyframes:\n      - 1\n:\n",
        "%YAML:1.0\n---\n  sequence:\n    - 1\n ]\n",
        "%YAML:1.0\n  sequence:\n    keyframes:\n      type: 5\n      data:\n        - { keyframe: { number: 0 } }\n"
        ":h: -5 }\n  additional: {}\n",
        "%YAML:1.0\n   sequence: 4\n---\n     - x\n",
        "%YAML:1.0\n   sequence: 4\n...\n     ->",
        "%YAML:1.\n----e\n-\n",
        "%YAML:1.0\nsequence: 1\n...\n- 2\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(loadError(write(text)), cv::Error::StsParseError);
        EXPECT_EQ(lastMessage, "Invalid input file.");
    }
}

TEST_F(Documents, IndentedRootWithCommentsAndMarkersStillLoads) {
    const std::string colHist = "{ v: !!opencv-matrix { rows: 1, cols: 2, dt: u, data: [ 3, 4 ] } }";
    const std::string text = "%YAML:1.0\n---\n# made by hand\n  sequence:\n    keyframes:\n      type: 1\n"
                             "      data:\n        - { keyframe: { number: 0, segment: 0, descriptor: " +
                             colHist + " } }\n\n# indented below the root, but a comment\n"
                                       "    meta: { fps: 25, length: 1 }\n    additional: {}\n";
    const std::string path = write(text);
    ASSERT_EQ(loadError(path), 0) << lastMessage;
    EXPECT_EQ(VideoSequenceData(path).getKeyFrames().size(), 1u);
}

TEST_F(Documents, ModestNestingInAdditionalStillLoads) {
    const std::string colHist = "{ v: !!opencv-matrix { rows: 1, cols: 2, dt: u, data: [ 3, 4 ] } }";
    const std::string nested = "{ a: " + repeated("[", 50) + repeated("]", 50) + " }";
    const std::string path = write(yamlDocument(1, colHist, nested));
    ASSERT_EQ(loadError(path), 0) << lastMessage;
    EXPECT_EQ(VideoSequenceData(path).getKeyFrames()[0]->getDescriptor()->getVector().cols, 2);
}

// The storage layer allocated rows x cols before it compared them with the data: a few bytes of
// text asked for gigabytes. A matrix without elements but with a side of 2^31 - 1 loaded, and
// writing it or matching its rows then ran for minutes.
TEST_F(Documents, MatrixSidesMustBeJustifiedByTheirData) {
    struct Case {
        const char* name;
        int type;
        const char* key;
        const char* matrix;
    };
    const Case cases[] = {
        {"colour histogram, huge rows and cols", 1, "v", "rows: 100000, cols: 100000, dt: u, data: [ 1, 2 ]"},
        {"older key, huge rows and cols", 2, "vector", "rows: 100000, cols: 100000, dt: u, data: [ 1, 2 ]"},
        {"quick histogram, channels beyond the data", 5, "h", "rows: 1, cols: 2, dt: \"512f\", data: [ 1, 2 ]"},
        {"SURF, n-dimensional sizes", 6, "desc", "sizes: [ 4096, 4096, 64 ], dt: f, data: [ 1 ]"},
        {"SURF, empty with a side of 2^31 - 1", 6, "desc", "rows: 2147483647, cols: 0, dt: f, data: [ ]"},
        {"SURF, rows given as text", 6, "desc", "rows: \"many\", cols: 0, dt: f, data: [ ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string descriptor = std::string("{ ") + c.key + ": !!opencv-matrix { " + c.matrix + " } }";
        EXPECT_EQ(loadError(write(yamlDocument(c.type, descriptor))), cv::Error::StsParseError);
        EXPECT_EQ(lastMessage, "Matrix node declares more elements than its data holds.");
    }
}

TEST_F(Documents, EmptyAndExactMatricesStillLoad) {
    const std::string surfNone = "{ desc: !!opencv-matrix { rows: 0, cols: 64, dt: f, data: [ ] } }";
    const std::string surfTwo = "{ desc: !!opencv-matrix { rows: 2, cols: 2, dt: f, data: [ 1, 0, 0, 1 ] } }";
    const std::string quick = "{ h: !!opencv-matrix { rows: 1, cols: 2, dt: \"2f\", data: [ 1, 2, 3, 4 ] } }";
    for (const auto& [type, descriptor] :
         std::vector<std::pair<int, std::string>>{{6, surfNone}, {6, surfTwo}, {5, quick}}) {
        SCOPED_TRACE(descriptor);
        EXPECT_EQ(loadError(write(yamlDocument(type, descriptor))), 0) << lastMessage;
    }
}

float normalizedAt(const std::vector<float>& values, int k) {
    const SimilarityMatrix m{cv::Mat(values, true).reshape(1, 1)};
    return m.normalize().at<float>(0, k);
}

// One infinite distance made the divisor infinite: every other value normalised to 0 (+inf) or
// to NaN (-inf), which erased the whole comparison. A range of -FLT_MAX..FLT_MAX overflowed.
TEST(DistanceNormalization, InfinitiesAndHugeRangesKeepTheOtherValues) {
    EXPECT_TRUE(std::isnan(normalizedAt({INF, 2, 10}, 0)));
    EXPECT_EQ(normalizedAt({INF, 2, 10}, 1), 0.0f);
    EXPECT_EQ(normalizedAt({INF, 2, 10}, 2), 0.8f);
    EXPECT_EQ(normalizedAt({-INF, 2, 10}, 0), 0.0f);
    EXPECT_EQ(normalizedAt({-INF, 2, 10}, 2), 0.8f);
    EXPECT_EQ(normalizedAt({FLT_MAX, -FLT_MAX, 0}, 0), 1.0f);
    EXPECT_EQ(normalizedAt({FLT_MAX, -FLT_MAX, 0}, 1), 0.0f);
    EXPECT_EQ(normalizedAt({FLT_MAX, -FLT_MAX, 0}, 2), 0.5f);
    EXPECT_TRUE(std::isnan(normalizedAt({INF, INF}, 0)));
    EXPECT_EQ(normalizedAt({-INF, -INF}, 1), 0.0f);

    // Wide rows go through the vector path too: every lane must agree with the scalar rule.
    std::vector<float> wide(13, 4.0f);
    wide[0] = 0.0f;
    wide[5] = INF;
    wide[9] = 8.0f;
    EXPECT_TRUE(std::isnan(normalizedAt(wide, 5)));
    EXPECT_EQ(normalizedAt(wide, 6), 0.5f);
    EXPECT_EQ(normalizedAt(wide, 9), 1.0f);

    cv::Mat grey;
    SimilarityMatrix{cv::Mat(std::vector<float>{INF, 2, 10}, true).reshape(1, 1)}.toGrayImage(grey);
    EXPECT_EQ(grey.at<uint8_t>(0, 0), 255);
    EXPECT_EQ(grey.at<uint8_t>(0, 1), 0);
    EXPECT_EQ(grey.at<uint8_t>(0, 2), 204);
}

cv::Ptr<VideoSequenceData> sequenceOf(int keyFrames) {
    cv::Ptr<FrameDescriptor> d =
        cv::makePtr<ColHistFrameDescriptorExtractor::ColHistFrameDescriptor>(cv::Mat::zeros(1, 4, CV_8U));
    KeyFrames list(FrameDescriptor::COLHIST);
    for (int i = 0; i < keyFrames; ++i) list.push_back(cv::makePtr<KeyFrame>(d, i * 25, i));
    VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = keyFrames * 25;
    return cv::makePtr<VideoSequenceData>(list, meta, VideoSequenceData::Additional());
}

std::vector<int> segmentsOf(const cv::Mat& distances) {
    NeedlemanWunschSegmentsExtractor extractor;
    const Segments s =
        extractor.extract(SimilarityMatrix(distances), sequenceOf(distances.rows), sequenceOf(distances.cols));
    std::vector<int> flat;
    for (const auto& seg : s)
        flat.insert(flat.end(), {seg->getStartRef(), seg->getEndRef(), seg->getStartQuery(), seg->getEndQuery()});
    return flat;
}

// A diagonal of alike keyframes in a matrix of unlike ones, with one awkward off-diagonal value:
// the match must survive it, and NaN must act exactly like +inf ("not alike at all").
TEST(DistanceNormalization, MatchesSurviveNaNAndInfiniteDistances) {
    const std::vector<int> expected = {0, 200, 0, 200};
    for (float awkward : {NaN, INF, -INF, FLT_MAX}) {
        SCOPED_TRACE(awkward);
        cv::Mat d(9, 9, CV_32F, cv::Scalar(10.0f));
        for (int i = 0; i < 9; ++i) d.at<float>(i, i) = 0.0f;
        d.at<float>(2, 6) = awkward;
        EXPECT_EQ(segmentsOf(d), expected);
    }
    cv::Mat withNaN(9, 9, CV_32F, cv::Scalar(10.0f)), withInf;
    for (int i = 0; i < 9; ++i) withNaN.at<float>(i, i) = 0.0f;
    withNaN.at<float>(4, 4) = NaN;
    withNaN.copyTo(withInf);
    withInf.at<float>(4, 4) = INF;
    EXPECT_EQ(segmentsOf(withNaN), segmentsOf(withInf));
}

}  // namespace
