// Data sources: which names are documents, the colour-histogram preset, and getData on videos
// and documents.
#include "CvErrors.h"
#include "TestSupport.h"
#include "TestVideos.h"
#include "analysis/VideoSequenceDataSource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace tessaly;
using tessaly::test::TempDir;

using tessaly::test::expectError;

// The table sets the rule for document names: only a name ending in lower-case ".xml" or ".yml" is
// a document. The part before the ending does not matter, so ".xml" alone counts, and so does
// "dir.avi/x.yml", whose directory name looks like a video. A bare "xml" does not count, nor do
// "ayml" and the empty name, because each lacks the dot. "a.yaml" and an ending that is only
// partly lower-case do not count either.
TEST(DataFileName, OnlyLowerCaseXmlAndYmlEndingsCount) {
    const std::pair<const char*, bool> cases[] = {
        {"a.yml", true},   {"a.xml", true},   {".xml", true},      {"dir.avi/x.yml", true},
        {"a.YML", false},  {"a.Xml", false},  {"a.avi", false},    {"xml", false},
        {"", false},       {"a.yaml", false}, {"a.xml.avi", false}, {"ayml", false},
    };
    // Streaming the name into the message shows which case failed.
    for (const auto& [name, expected] : cases) EXPECT_EQ(isDataFileName(name), expected) << name;
}

TEST(DataSource, ColHistPresetHasColourHistogramsAndStep25) {
    // Kind 0 is the only kind that yields a source. The kinds tried at the end (1, -1, 2 and 100)
    // each give an empty pointer.
    const cv::Ptr<VideoSequenceDataSource> source = VideoSequenceDataSource::create(0);
    ASSERT_TRUE(source);
    // The dynamic cast checks that the preset is the colour-histogram subclass and not just a base
    // source holding the right extractors.
    EXPECT_TRUE(source.dynamicCast<ColHistVideoSequenceDataSource>());
    EXPECT_EQ(source->getFrameDescriptorExtractor()->getType(), FrameDescriptor::COLHIST);
    // The key frame extractor must be the linear kind. Its step of 25 decides where the key frames
    // fall in the video tests below.
    const cv::Ptr<LinearKeyFramesExtractor> linear = source->getKeyFramesExtractor().dynamicCast<LinearKeyFramesExtractor>();
    ASSERT_TRUE(linear);
    EXPECT_EQ(linear->getFrameStep(), 25);
    for (int kind : {1, -1, 2, 100}) EXPECT_FALSE(VideoSequenceDataSource::create(kind)) << kind;
}

TEST(DataSource, BaseSourceHasNoExtractorsUntilSet) {
    // A default-constructed source holds no extractors. Each getter asserts, and each setter
    // rejects null with the same assertion text.
    VideoSequenceDataSource source;
    expectError([&] { source.getFrameDescriptorExtractor(); }, cv::Error::StsAssert, "frameDescriptorExtractor != NULL");
    expectError([&] { source.getKeyFramesExtractor(); }, cv::Error::StsAssert, "keyFramesExtractor != NULL");
    expectError([&] { source.setFrameDescriptorExtractor(nullptr); }, cv::Error::StsAssert,
                "frameDescriptorExtractor != NULL");
    expectError([&] { source.setKeyFramesExtractor(nullptr); }, cv::Error::StsAssert, "keyFramesExtractor != NULL");
    const cv::Ptr<FrameDescriptorExtractor> extractor = cv::makePtr<ColHistFrameDescriptorExtractor>();
    source.setFrameDescriptorExtractor(extractor);
    // Comparing raw pointers shows that the setter keeps the caller's object and does not clone
    // it.
    EXPECT_EQ(source.getFrameDescriptorExtractor().get(), extractor.get()) << "shared, not copied";
}

// Each test gets a fresh temporary directory, so the fixed file names such as "v.avi" never
// collide between tests.
class Sources : public ::testing::Test {
protected:
    // Writes a synthetic clip at 24 fps with the given frame count and returns its path, ready for
    // getData or openVideo.
    std::string video(const std::string& name, int frames) {
        const std::string path = dir.file(name);
        tessaly::test::TestVideo clip;
        clip.frames = frames;
        clip.fps = 24.0;
        tessaly::test::writeTestVideo(path, clip);
        return path;
    }

    // Reduces data to its key frame numbers in order, so two analyses can be compared with a
    // single vector equality.
    static std::vector<int> frameNumbers(const VideoSequenceData& data) {
        std::vector<int> numbers;
        for (const cv::Ptr<KeyFrame>& keyFrame : data.getKeyFrames()) numbers.push_back(keyFrame->getFrameNumber());
        return numbers;
    }

    TempDir dir;
};

TEST_F(Sources, VideoOfHundredFramesGivesTheLinearKeyFramesAndFramesRead) {
    const cv::Ptr<VideoSequenceData> data = VideoSequenceDataSource::create(0)->getData(video("v.avi", 100));
    // The length is one less than the frames written: 100 frames give 99, and the 30-frame video
    // below gives 29.
    EXPECT_EQ(data->getMeta().length, 99);
    EXPECT_EQ(data->getMeta().fps, 24.0);
    EXPECT_EQ(data->getKeyFrames().getType(), FrameDescriptor::COLHIST);
    // A step of 25 gives 0, 25, 50 and 75. The last key frame is 98, not 99.
    EXPECT_EQ(frameNumbers(*data), (std::vector<int>{0, 25, 50, 75, 98}));
    // Each key frame's segment equals its position in the list.
    for (size_t i = 0; i < data->getKeyFrames().size(); ++i)
        EXPECT_EQ(data->getKeyFrames()[i]->getSegment(), static_cast<int>(i));
}

TEST_F(Sources, DocumentsAreReadAndVideosWithOtherEndingsAnalysed) {
    const cv::Ptr<VideoSequenceDataSource> source = VideoSequenceDataSource::create(0);
    const std::string avi = video("v.avi", 30);
    const cv::Ptr<VideoSequenceData> analysed = source->getData(avi);
    const std::string document = dir.file("v.yml");
    // Saving under ".yml" makes the next getData on that path read the document instead of
    // decoding a video.
    analysed->save(document);

    const cv::Ptr<VideoSequenceData> read = source->getData(document);
    EXPECT_EQ(frameNumbers(*read), frameNumbers(*analysed));
    EXPECT_EQ(read->getMeta().length, 29);
    // A distance of exactly zero shows that the descriptor values survived the save and read
    // unchanged.
    EXPECT_EQ(read->getKeyFrames().back()->getDescriptor()->distance(*analysed->getKeyFrames().back()->getDescriptor()),
              0.0);

    // The same video under an upper-case document ending is still a video.
    const std::string upper = dir.file("video.YML");
    // The file is the avi copied under an upper-case ending. Because "video.YML" is not a document
    // name, it is decoded and gives the same key frames.
    std::filesystem::copy_file(avi, upper);
    EXPECT_EQ(frameNumbers(*source->getData(upper)), frameNumbers(*analysed));

    // A document is read without the source's extractors: the file's own type decides.
    VideoSequenceDataSource bare;
    // A bare source's getters would assert, so reading a document must never touch the extractors.
    EXPECT_EQ(bare.getData(document)->getKeyFrames().size(), analysed->getKeyFrames().size());
}

TEST_F(Sources, FailuresComeFromTheFrameSourceTheReaderAndTheExtractors) {
    const cv::Ptr<VideoSequenceDataSource> source = VideoSequenceDataSource::create(0);
    // The empty name is refused outright. "xml" has no dot, so it is opened as a video and is not
    // found, while "missing.xml" is parsed as a document and fails as bad input. A one-frame video
    // is refused as having no frames.
    expectError([&] { source->getData(""); }, cv::Error::StsBadArg, "Invalid video sequence filename.");
    expectError([&] { source->getData("xml"); }, cv::Error::StsObjectNotFound, "Cannot open video sequence: no such file.");
    expectError([&] { source->getData(dir.file("missing.avi")); }, cv::Error::StsObjectNotFound, "Cannot open video sequence: no such file.");
    expectError([&] { source->getData(dir.file("missing.xml")); }, cv::Error::StsParseError, "Invalid input file.");
    expectError([&] { source->getData(video("one.avi", 1)); }, cv::Error::StsError,
                "Video sequence contains no frames.");

    const std::string avi = video("v.avi", 5);
    VideoSequenceDataSource bare;
    // The descriptor extractor is checked first, with its own StsBadArg message. The key frame
    // extractor's assertion only appears once a descriptor extractor is set.
    expectError([&] { bare.getData(avi); }, cv::Error::StsBadArg, "Null pointer to FrameDescriptorExtractor given.");
    bare.setFrameDescriptorExtractor(cv::makePtr<ColHistFrameDescriptorExtractor>());
    expectError([&] { bare.getData(avi); }, cv::Error::StsAssert, "keyFramesExtractor != NULL");
    bare.setKeyFramesExtractor(cv::makePtr<LinearKeyFramesExtractor>(2));
    // A step of 2 over five frames gives 0, 2 and then 3 as the last key frame.
    EXPECT_EQ(frameNumbers(*bare.getData(avi)), (std::vector<int>{0, 2, 3}));
}

TEST_F(Sources, EveryCallAnalysesAfresh) {
    const cv::Ptr<VideoSequenceDataSource> source = VideoSequenceDataSource::create(0);
    const std::string avi = video("v.avi", 10);
    const cv::Ptr<VideoSequenceData> first = source->getData(avi);
    const cv::Ptr<VideoSequenceData> second = source->getData(avi);
    // Nothing is cached between calls: each getData builds new data objects and new key frames.
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first->getKeyFrames()[0].get(), second->getKeyFrames()[0].get());
    // The descriptors are fresh objects but equal ones, so repeated analysis is deterministic.
    EXPECT_EQ(first->getKeyFrames()[0]->getDescriptor()->distance(*second->getKeyFrames()[0]->getDescriptor()), 0.0);
}

TEST_F(Sources, OpenAndAnalyseTogetherEqualGetData) {
    const cv::Ptr<VideoSequenceDataSource> source = VideoSequenceDataSource::create(0);
    const std::string avi = video("v.avi", 60);
    const cv::Ptr<VideoSequence> sequence = source->openVideo(avi);
    // Before analysis the sequence reports all 60 frames.
    EXPECT_EQ(sequence->getPublishedFrameCount(), 60);
    const cv::Ptr<VideoSequenceData> stepwise = source->analyzeSequence(sequence);
    // After the analysis the published position is 58, two short of the frame count.
    EXPECT_EQ(sequence->getPublishedPosition(), 58);
    const cv::Ptr<VideoSequenceData> whole = source->getData(avi);
    EXPECT_EQ(frameNumbers(*stepwise), frameNumbers(*whole));
    // Running openVideo and then analyzeSequence must match getData in both key frames and length.
    EXPECT_EQ(stepwise->getMeta().length, whole->getMeta().length);
}

}  // namespace
