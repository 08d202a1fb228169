// Keyframes, the sequence data container, and the data document's reader and writer.
#include "documents/KeyFrames.h"
#include "TestSupport.h"
#include "TestVideos.h"
#include "documents/VideoSequenceData.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

using namespace tessaly;
using tessaly::test::TempDir;

// ---- Documents ----

std::string vectorNode(const std::string& key, const std::string& values, int cols) {
    // YAML text for a keyframe's descriptor node: a one-row matrix of unsigned bytes ("dt: u")
    // under the given key, indented to sit inside an element from keyFrameElement; cols must equal
    // the number of values.
    return "               descriptor:\n"
           "                  " + key + ": !!opencv-matrix\n"
           "                     rows: 1\n"
           "                     cols: " + std::to_string(cols) + "\n"
           "                     dt: u\n"
           "                     data: [ " + values + " ]\n";
}

// An empty number or segment leaves that key out, and an empty descriptor string leaves the
// descriptor out, so incomplete keyframes can be written.
std::string keyFrameElement(const std::string& number, const std::string& segment, const std::string& descriptor) {
    std::string text = "         -\n            keyframe:\n";
    if (!number.empty()) text += "               number: " + number + "\n";
    if (!segment.empty()) text += "               segment: " + segment + "\n";
    return text + descriptor;
}

// Two valid keyframes: frame 0 in segment 0 with values 1..4, and frame 25 in segment 1 with
// values 5..8.
const std::string FIRST = keyFrameElement("0", "0", vectorNode("v", "1, 2, 3, 4", 4));
const std::string SECOND = keyFrameElement("25", "1", vectorNode("v", "5, 6, 7, 8", 4));

// An empty type leaves the type key out; data must be an indented "data:" node or an empty string.
std::string keyFramesNode(const std::string& type, const std::string& data) {
    std::string text = "   keyframes:\n";
    if (!type.empty()) text += "      type: " + type + "\n";
    return text + data;
}

// A complete body is KEYFRAMES + META + ADDITIONAL; the error cases leave one of them out.
const std::string KEYFRAMES = keyFramesNode("1", "      data:\n" + FIRST + SECOND);
const std::string META = "   meta:\n      fps: 25.\n      length: 100\n";
const std::string ADDITIONAL = "   additional: {}\n";

// Every body part is indented three spaces to sit under "sequence".
std::string yaml(const std::string& sequenceBody) { return "%YAML:1.0\n---\nsequence:\n" + sequenceBody; }

// Each test gets its own temporary directory, so names like doc.yml can repeat across tests.
class DocumentFixture : public ::testing::Test {
protected:
    std::string writeDocument(const std::string& text, const std::string& name = "doc.yml") {
        const std::string path = dir.file(name);
        // Binary mode keeps the text byte for byte; the temporary stream is closed at the end of
        // the statement, before the path is returned and read.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    TempDir dir;
};

// ---- Reader ----

struct ReadErrorCase {
    // name becomes the parameterised test's suffix; code and message are compared exactly with the
    // exception.
    const char* name;
    std::string document;
    int code;
    std::string message;
};

class ReaderErrors : public DocumentFixture, public ::testing::WithParamInterface<ReadErrorCase> {};

const char* const NO_EXTRACTOR = "No descriptor extractor is assigned to handle the requested descriptor type.";

// The first five cases miss or malform a required node and give the same parse error. The three
// type cases fail on the keyframe type even with an empty data list. The last case lacks the
// descriptor values.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderErrors,
    ::testing::Values(
        ReadErrorCase{"noSequence", "%YAML:1.0\n---\nother:\n   a: 1\n", cv::Error::StsParseError, "Invalid input file."},
        ReadErrorCase{"sequenceNotAMap", "%YAML:1.0\n---\nsequence: 5\n", cv::Error::StsParseError,
                      "Invalid input file."},
        ReadErrorCase{"noKeyframes", yaml(META + ADDITIONAL), cv::Error::StsParseError, "Invalid input file."},
        ReadErrorCase{"noMeta", yaml(KEYFRAMES + ADDITIONAL), cv::Error::StsParseError, "Invalid input file."},
        ReadErrorCase{"noAdditional", yaml(KEYFRAMES + META), cv::Error::StsParseError, "Invalid input file."},
        ReadErrorCase{"typeFour", yaml(keyFramesNode("4", "      data: []\n") + META + ADDITIONAL),
                      cv::Error::StsObjectNotFound, NO_EXTRACTOR},
        ReadErrorCase{"typeZero", yaml(keyFramesNode("0", "      data: []\n") + META + ADDITIONAL),
                      cv::Error::StsObjectNotFound, NO_EXTRACTOR},
        ReadErrorCase{"typeMissing", yaml(keyFramesNode("", "      data: []\n") + META + ADDITIONAL),
                      cv::Error::StsObjectNotFound, NO_EXTRACTOR},
        ReadErrorCase{"descriptorMissing",
                      yaml(keyFramesNode("1", "      data:\n" + keyFrameElement("3", "0", "")) + META + ADDITIONAL),
                      cv::Error::StsParseError, "A keyframe descriptor has no \"v\" values."}),
    [](const ::testing::TestParamInfo<ReadErrorCase>& info) { return std::string(info.param.name); });

TEST_P(ReaderErrors, RaiseTheirCodeAndText) {
    // Each case writes its document to doc.yml in its own directory.
    const std::string path = writeDocument(GetParam().document);
    try {
        VideoSequenceData data(path);
        FAIL() << "loaded";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, GetParam().code);
        EXPECT_EQ(e.err, GetParam().message);
    }
}

void expectInvalidInput(const std::string& path) {
    try {
        VideoSequenceData data(path);
        FAIL() << "loaded " << path;
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsParseError);
        EXPECT_EQ(e.err, "Invalid input file.");
    }
}

// A missing file, empty YAML and XML files and an XML document without a sequence node all give
// the same parse error as a malformed document.
TEST_F(DocumentFixture, MissingAndEmptyFilesAreInvalidInput) {
    expectInvalidInput(dir.file("missing.yml"));
    expectInvalidInput(writeDocument("", "empty.yml"));
    expectInvalidInput(writeDocument("", "empty.xml"));
    expectInvalidInput(writeDocument("<?xml version=\"1.0\"?>\n<opencv_storage>\n<other>1</other>\n</opencv_storage>\n",
                                     "other.xml"));
}

// Syntax errors come from the storage layer, so only the exception type is fixed here, not its
// code or text.
TEST_F(DocumentFixture, BrokenSyntaxRaisesTheStorageError) {
    EXPECT_THROW(VideoSequenceData(writeDocument("sequence: [ {\n", "broken.yml")), cv::Exception);
    EXPECT_THROW(VideoSequenceData(writeDocument("<opencv_storage><sequence>", "broken.xml")), cv::Exception);
}

TEST_F(DocumentFixture, LoadsKeyFramesInOrderWithMetaAndType) {
    const VideoSequenceData data(writeDocument(yaml(KEYFRAMES + META + ADDITIONAL)));
    const KeyFrames keyFrames = data.getKeyFrames();
    EXPECT_EQ(keyFrames.getType(), 1);
    ASSERT_EQ(keyFrames.size(), 2u);
    EXPECT_EQ(keyFrames[0]->getFrameNumber(), 0);
    EXPECT_EQ(keyFrames[0]->getSegment(), 0);
    EXPECT_EQ(keyFrames[1]->getFrameNumber(), 25);
    EXPECT_EQ(keyFrames[1]->getSegment(), 1);
    // Keyframes of type 1 carry COLHIST descriptors.
    EXPECT_EQ(keyFrames[1]->getDescriptor()->getType(), FrameDescriptor::COLHIST);
    const cv::Mat expected = (cv::Mat_<uchar>(1, 4) << 5, 6, 7, 8);
    // A NORM_INF difference of 0 means every byte matches.
    EXPECT_EQ(cv::norm(keyFrames[1]->getDescriptor()->getVector(), expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(data.getMeta().fps, 25.0);
    EXPECT_EQ(data.getMeta().length, 100);
    // Copies share the keyframes and their descriptors with the loaded object.
    const KeyFrames again = data.getKeyFrames();
    EXPECT_EQ(again[0].get(), keyFrames[0].get());
    EXPECT_EQ(again[1]->getDescriptor().get(), keyFrames[1]->getDescriptor().get());
}

// Keyframes written with the older "vector" key must load the same three values as those written
// with "v".
TEST_F(DocumentFixture, OlderVectorKeyReadsLikeTheCurrentOne) {
    const std::string older = keyFrameElement("0", "0", vectorNode("vector", "9, 8, 7", 3));
    const std::string current = keyFrameElement("0", "0", vectorNode("v", "9, 8, 7", 3));
    const VideoSequenceData a(writeDocument(yaml(keyFramesNode("1", "      data:\n" + older) + META + ADDITIONAL), "a.yml"));
    const VideoSequenceData b(writeDocument(yaml(keyFramesNode("1", "      data:\n" + current) + META + ADDITIONAL), "b.yml"));
    const cv::Mat va = a.getKeyFrames()[0]->getDescriptor()->getVector();
    const cv::Mat vb = b.getKeyFrames()[0]->getDescriptor()->getVector();
    ASSERT_EQ(va.cols, 3);
    EXPECT_EQ(cv::norm(va, vb, cv::NORM_INF), 0.0);
}

// Values of the wrong kind are converted, not rejected, as the assertions below record.
TEST_F(DocumentFixture, ScalarsConvertByTheStorageRules) {
    const std::string keyFrame = keyFrameElement("12.6", "text", vectorNode("v", "1", 1));
    const std::string meta = "   meta:\n      fps: 30\n      length: 99.4\n";
    const VideoSequenceData data(writeDocument(yaml(keyFramesNode("1.2", "      data:\n" + keyFrame) + meta + ADDITIONAL)));
    const KeyFrames keyFrames = data.getKeyFrames();
    EXPECT_EQ(keyFrames.getType(), 1);                   // a real type id rounds
    EXPECT_EQ(keyFrames[0]->getFrameNumber(), 13);       // 12.6 rounds to the nearest integer
    EXPECT_EQ(keyFrames[0]->getSegment(), INT_MAX);      // a string is no integer
    EXPECT_EQ(data.getMeta().fps, 30.0);                 // an integer read as a real
    EXPECT_EQ(data.getMeta().length, 99);

    // Non-numeric meta values load as 1e300 for fps and INT_MAX for length.
    const std::string odd = "   meta:\n      fps: fast\n      length: long\n";
    const VideoSequenceData strings(writeDocument(yaml(KEYFRAMES + odd + ADDITIONAL), "odd.yml"));
    EXPECT_EQ(strings.getMeta().fps, 1e300);
    EXPECT_EQ(strings.getMeta().length, INT_MAX);
}

TEST_F(DocumentFixture, AbsentOptionalPartsLoadEmpty) {
    // An empty meta map gives 0 for both values; an empty or missing data list gives no keyframes
    // while the type is still read.
    const std::string emptyMeta = "   meta: {}\n";
    const VideoSequenceData noMetaValues(writeDocument(yaml(KEYFRAMES + emptyMeta + ADDITIONAL), "meta.yml"));
    EXPECT_EQ(noMetaValues.getMeta().fps, 0.0);
    EXPECT_EQ(noMetaValues.getMeta().length, 0);

    const VideoSequenceData emptyData(
        writeDocument(yaml(keyFramesNode("1", "      data: []\n") + META + ADDITIONAL), "empty.yml"));
    EXPECT_TRUE(emptyData.getKeyFrames().empty());
    EXPECT_EQ(emptyData.getKeyFrames().getType(), 1);
    const VideoSequenceData noData(writeDocument(yaml(keyFramesNode("1", "") + META + ADDITIONAL), "nodata.yml"));
    EXPECT_TRUE(noData.getKeyFrames().empty());

    // Unknown keys beside "keyframe" and inside "additional" are ignored.
    const std::string extra = "         -\n            note: 1\n" + FIRST.substr(FIRST.find("            keyframe"));
    const VideoSequenceData tolerant(writeDocument(
        yaml(keyFramesNode("1", "      data:\n" + extra) + META + "   additional:\n      future: 7\n"), "extra.yml"));
    EXPECT_EQ(tolerant.getKeyFrames().size(), 1u);
}

TEST_F(DocumentFixture, UnknownFrameNumberLoadsButCannotBeAskedFor) {
    // A frame number of -1 loads without error; reading it back asserts as for an unknown frame.
    const std::string keyFrame = keyFrameElement("-1", "0", vectorNode("v", "1", 1));
    const VideoSequenceData data(writeDocument(yaml(keyFramesNode("1", "      data:\n" + keyFrame) + META + ADDITIONAL)));
    try {
        data.getKeyFrames()[0]->getFrameNumber();
        FAIL();
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.err, "frameNumber != UNKNOWN");
    }
}

TEST_F(DocumentFixture, XmlDocumentsLoadAsWell) {
    // The XML form nests the same nodes: list items are "_" elements and the matrix node carries
    // type_id.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<opencv_storage>\n<sequence>\n"
        "  <keyframes><type>1</type><data><_><keyframe><number>7</number><segment>0</segment>"
        "<descriptor><v type_id=\"opencv-matrix\"><rows>1</rows><cols>2</cols><dt>u</dt><data>3 4</data></v>"
        "</descriptor></keyframe></_></data></keyframes>\n"
        "  <meta><fps>12.5</fps><length>8</length></meta>\n  <additional></additional>\n"
        "</sequence>\n</opencv_storage>\n";
    const VideoSequenceData data(writeDocument(xml, "doc.xml"));
    ASSERT_EQ(data.getKeyFrames().size(), 1u);
    EXPECT_EQ(data.getKeyFrames()[0]->getFrameNumber(), 7);
    EXPECT_EQ(data.getMeta().fps, 12.5);
    EXPECT_EQ(data.getMeta().length, 8);
}

// ---- KeyFrame ----

TEST(KeyFrame, DefaultIsUnfilledAndHasNoDescriptor) {
    // A default keyframe has frame number 0 and segment -1 and no descriptor; KeyFrames takes its
    // type from the constructor, 0 by default.
    const KeyFrame keyFrame;
    EXPECT_EQ(keyFrame.getFrameNumber(), 0);
    EXPECT_EQ(keyFrame.getSegment(), -1);
    try {
        keyFrame.getDescriptor();
        FAIL();
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.err, "descriptor != NULL");
    }
    EXPECT_EQ(KeyFrames().getType(), 0);
    EXPECT_EQ(KeyFrames(6).getType(), 6);
}

TEST(SequenceData, BuiltFromPartsSharesTheKeyFrames) {
    KeyFrames keyFrames(1);
    keyFrames.push_back(cv::makePtr<KeyFrame>(
        cv::makePtr<ColHistFrameDescriptorExtractor::ColHistFrameDescriptor>(cv::Mat(1, 4, CV_8U, cv::Scalar(1))), 0, 0));
    VideoSequence::Meta meta;
    meta.fps = 24.0;
    meta.length = 10;
    const VideoSequenceData data(keyFrames, meta, VideoSequenceData::Additional());
    // The data holds the same KeyFrame object, not a copy of it.
    EXPECT_EQ(data.getKeyFrames()[0].get(), keyFrames[0].get());
    EXPECT_EQ(data.getMeta().length, 10);
    // Adding to the caller's list afterwards leaves the data's own list at one entry.
    keyFrames.push_back(keyFrames[0]);
    EXPECT_EQ(data.getKeyFrames().size(), 1u) << "the list itself is a copy";
}

// ---- Writer ----

cv::Ptr<FrameDescriptor> randomColHist(cv::RNG& rng) {
    cv::Mat v(1, 1024, CV_8U);
    // 1024 random bytes in the range 0 to 255.
    rng.fill(v, cv::RNG::UNIFORM, 0, 256);
    return cv::makePtr<ColHistFrameDescriptorExtractor::ColHistFrameDescriptor>(v);
}

VideoSequenceData sampleData() {
    cv::RNG rng(7);
    KeyFrames keyFrames(FrameDescriptor::COLHIST);
    // Includes a repeated frame number 61 and an unknown one, so the writer must keep both as they
    // are; segments run from 0 to 5.
    const int numbers[] = {0, 25, 50, 61, 61, KeyFrame::UNKNOWN};
    int segment = 0;
    for (int number : numbers) keyFrames.push_back(cv::makePtr<KeyFrame>(randomColHist(rng), number, segment++));
    VideoSequence::Meta meta;
    // 30000/1001 has no short decimal form, so the exact comparison after a round trip checks that
    // fps keeps its full double value.
    meta.fps = 30000.0 / 1001.0;
    meta.length = 62;
    return VideoSequenceData(keyFrames, meta, VideoSequenceData::Additional());
}

// Turns the assertion on an unknown frame number into KeyFrame::UNKNOWN, so such keyframes can be
// compared too.
int rawFrameNumber(const KeyFrame& keyFrame) {
    try {
        return keyFrame.getFrameNumber();
    } catch (const cv::Exception&) {
        return KeyFrame::UNKNOWN;
    }
}

void expectSameData(const VideoSequenceData& a, const VideoSequenceData& b) {
    const KeyFrames ka = a.getKeyFrames();
    const KeyFrames kb = b.getKeyFrames();
    EXPECT_EQ(ka.getType(), kb.getType());
    // Size and type are asserted before cv::norm, which needs matching arrays.
    ASSERT_EQ(ka.size(), kb.size());
    for (size_t i = 0; i < ka.size(); ++i) {
        EXPECT_EQ(rawFrameNumber(*ka[i]), rawFrameNumber(*kb[i])) << i;
        EXPECT_EQ(ka[i]->getSegment(), kb[i]->getSegment()) << i;
        const cv::Mat va = ka[i]->getDescriptor()->getVector();
        const cv::Mat vb = kb[i]->getDescriptor()->getVector();
        ASSERT_EQ(va.type(), vb.type()) << i;
        ASSERT_EQ(va.size(), vb.size()) << i;
        EXPECT_EQ(cv::norm(va, vb, cv::NORM_INF), 0.0) << i;
    }
    EXPECT_EQ(a.getMeta().fps, b.getMeta().fps);
    EXPECT_EQ(a.getMeta().length, b.getMeta().length);
}

std::string readText(const std::string& path) {
    // Reads the whole file as bytes for exact comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // Names are sorted so comparisons do not depend on directory order; any leftover temporary
    // file shows up in the list.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class Writer : public DocumentFixture, public ::testing::WithParamInterface<std::string> {};

// The parameter is the file extension, and the test name uses it without the dot.
INSTANTIATE_TEST_SUITE_P(Formats, Writer, ::testing::Values(".yml", ".xml"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param.substr(1); });

TEST_P(Writer, RoundTripGivesIdenticalKeyFramesAndMeta) {
    const VideoSequenceData original = sampleData();
    const std::string path = dir.file("data" + GetParam());
    original.save(path);
    const VideoSequenceData loaded(path);
    expectSameData(original, loaded);
    // Writing what was read gives the same bytes: nothing is lost or reordered on the way.
    const std::string again = dir.file("again" + GetParam());
    loaded.save(again);
    EXPECT_EQ(readText(path), readText(again));
    // Only the two documents remain, so saving leaves no other file in the directory.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"again" + GetParam(), "data" + GetParam()}));
}

TEST_P(Writer, WritesTheNestingTheReaderExpects) {
    const std::string path = dir.file("nesting" + GetParam());
    sampleData().save(path);
    // Reads the saved file with cv::FileStorage directly, independent of the reader under test.
    cv::FileStorage storage(path, cv::FileStorage::READ);
    const cv::FileNode sequence = storage["sequence"];
    ASSERT_TRUE(sequence.isMap());
    EXPECT_EQ(static_cast<int>(sequence["keyframes"]["type"]), 1);
    const cv::FileNode data = sequence["keyframes"]["data"];
    ASSERT_TRUE(data.isSeq());
    // All six keyframes are written, the unknown one included.
    ASSERT_EQ(data.size(), 6u);
    // data[1] is the second keyframe, frame 25 in segment 1; its descriptor "v" is a matrix node,
    // which reads as a map.
    const cv::FileNode first = data[1]["keyframe"];
    EXPECT_EQ(static_cast<int>(first["number"]), 25);
    EXPECT_EQ(static_cast<int>(first["segment"]), 1);
    EXPECT_TRUE(first["descriptor"]["v"].isMap());
    EXPECT_EQ(static_cast<int>(sequence["meta"]["length"]), 62);
    // The additional node must be present in the written file.
    EXPECT_FALSE(sequence["additional"].empty());
}

TEST_P(Writer, ReplacesAnExistingDocument) {
    const std::string path = dir.file("data" + GetParam());
    // A plain text file stands where the document will be saved.
    std::ofstream(path) << "old content";
    sampleData().save(path);
    expectSameData(sampleData(), VideoSequenceData(path));
    // Only the replaced document remains.
    EXPECT_EQ(folderEntries(dir.path()).size(), 1u);
}

TEST_P(Writer, FailureLeavesTheOldDocumentAndNoTemporaryFile) {
    const std::string path = dir.file("data" + GetParam());
    std::ofstream(path) << "old content";
    KeyFrames broken(1);
    broken.push_back(cv::makePtr<KeyFrame>());  // no descriptor to write
    const VideoSequenceData data(broken, VideoSequence::Meta(), VideoSequenceData::Additional());
    try {
        data.save(path);
        FAIL();
    } catch (const cv::Exception& e) {
        // The error is the descriptor assertion raised for the keyframe.
        EXPECT_EQ(e.err, "descriptor != NULL");
    }
    // The old file keeps its bytes and no other file appears after the failed save.
    EXPECT_EQ(readText(path), "old content");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"data" + GetParam()}));
}

TEST_F(DocumentFixture, WriterRefusesOtherNamesAndMissingFolders) {
    try {
        // Only names ending in .xml or .yml are accepted.
        sampleData().save(dir.file("data.json"));
        FAIL();
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsBadArg);
        EXPECT_EQ(e.err, "Sequence data file name must end in .xml or .yml.");
    }
    try {
        // The folder "missing" does not exist; the message includes the system error text.
        sampleData().save(dir.file("missing/data.yml"));
        FAIL();
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsError);
        EXPECT_EQ(e.err, "Cannot write sequence data file: No such file or directory.");
    }
    // Neither failure creates a file.
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST_F(DocumentFixture, WrittenFileHasTheUsualPermissions) {
    // umask sets a new mask and returns the old one, so setting 022 and restoring at once reads
    // the current mask without changing it.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const std::string path = dir.file("mode.yml");
    sampleData().save(path);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The expected mode is 0666 without the mask bits; with a mask of 022 that is 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// Every registered kind writes its own descriptor node, and reads it back unchanged.
TEST_F(DocumentFixture, EveryDescriptorKindSurvivesTheDocument) {
    const int types[] = {FrameDescriptor::COLHIST, FrameDescriptor::GRADHIST, FrameDescriptor::GRADRGHIST,
                         FrameDescriptor::QUICKHIST, FrameDescriptor::SURF};
    for (int type : types) {
        cv::Ptr<FrameDescriptorExtractor> extractor;
        try {
            // getExtractor throws for a type that has no extractor, and that type is skipped.
            extractor = FrameDescriptorExtractor::getExtractor(type);
        } catch (const cv::Exception&) {
            continue;  // a kind that is not registered in this build
        }
        KeyFrames keyFrames(type);
        for (int i = 0; i < 3; ++i)
            keyFrames.push_back(cv::makePtr<KeyFrame>(
                extractor->extract(tessaly::test::testFrame(i, 5 * i, i, 320, 240)), 25 * i, i));
        const VideoSequenceData original(keyFrames, VideoSequence::Meta(), VideoSequenceData::Additional());
        for (const std::string ext : {".yml", ".xml"}) {
            const std::string path = dir.file("kind" + std::to_string(type) + ext);
            original.save(path);
            const VideoSequenceData loaded(path);
            ASSERT_EQ(loaded.getKeyFrames().size(), 3u);
            EXPECT_EQ(loaded.getKeyFrames().getType(), type);
            for (size_t i = 0; i < 3; ++i) {
                const cv::Ptr<FrameDescriptor> before = keyFrames[i]->getDescriptor();
                const cv::Ptr<FrameDescriptor> after = loaded.getKeyFrames()[i]->getDescriptor();
                // Equality is judged by the descriptor's own distance, which must be exactly 0
                // after loading.
                EXPECT_EQ(before->distance(*after), 0.0) << "type " << type << ext << " keyframe " << i;
            }
            const std::string again = dir.file("again" + std::to_string(type) + ext);
            loaded.save(again);
            // Each kind must also write the loaded data back byte for byte.
            EXPECT_EQ(readText(path), readText(again)) << "type " << type << ext;
        }
    }
}

}  // namespace
