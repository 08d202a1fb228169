// The one analysis path of both front ends: what a video's length and frame numbers are, what
// a document gives, and how the walk is watched.

#include "TestSupport.h"
#include "TestVideos.h"
#include "analysis/VideoAnalysis.h"
#include "methods/MatchingMethod.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tessaly;
using tessaly::test::TempDir;

std::string videoOf(const TempDir& dir, const std::string& name, int frames, int announced = -1) {
    test::TestVideo clip;
    clip.frames = frames;
    const std::string path = dir.file(name);
    test::writeTestVideo(path, clip);
    if (announced >= 0) test::setAviFrameCount(path, announced);
    return path;
}

// Every method walks a video the same way: the walk stops before the container's last frame,
// frame numbers count the frames decoded, and the length is what the walk read.
TEST(AnalysisPath, TheLengthIsWhatTheWalkReadForEveryMethod) {
    TempDir dir;
    const struct {
        int frames;
        int announced;
        int length;
        bool warned;
    } cases[] = {
        {60, -1, 59, false},  // complete: the container's own count
        {60, 90, 60, true},   // the container claims more than there is: every frame is read
        {2, -1, 1, false},    // the shortest video the walk reads at all
    };
    for (const auto& c : cases) {
        const std::string path = videoOf(dir, "v" + std::to_string(c.frames) + "-" + std::to_string(c.announced) + ".avi",
                                         c.frames, c.announced);
        for (const MatchingMethod* method : matchingMethods().list()) {
            SCOPED_TRACE(method->name() + " " + path);
            const VideoAnalysis analysis = analyseFile(path, *method->dataSource());
            EXPECT_EQ(analysis.data->getMeta().length, c.length);
            EXPECT_EQ(analysis.announcedLength, c.announced >= 0 ? c.announced : c.frames);
            EXPECT_EQ(!analysis.shortReadWarning().empty(), c.warned) << analysis.shortReadWarning();
            const KeyFrames keyFrames = analysis.data->getKeyFrames();
            ASSERT_FALSE(keyFrames.empty());
            EXPECT_EQ(keyFrames.front()->getFrameNumber(), 0);
            EXPECT_LE(keyFrames.back()->getFrameNumber(), c.length - 1);
        }
    }
}

TEST(AnalysisPath, ADocumentIsReadAsItWasSaved) {
    TempDir dir;
    const std::string video = videoOf(dir, "clip.avi", 80);
    const cv::Ptr<VideoSequenceDataSource> source = matchingMethods().byName("classic").dataSource();
    const VideoAnalysis analysed = analyseFile(video, *source);
    analysed.data->save(dir.file("clip.yml"));

    bool watched = false;
    const VideoAnalysis read = analyseFile(dir.file("clip.yml"), *source, [&](const auto&) { watched = true; });
    EXPECT_FALSE(watched) << "a document is not walked";
    EXPECT_EQ(read.announcedLength, -1);
    EXPECT_TRUE(read.shortReadWarning().empty());
    EXPECT_EQ(read.data->getMeta().length, analysed.data->getMeta().length);
    EXPECT_EQ(read.data->getKeyFrames().size(), analysed.data->getKeyFrames().size());
}

// The watcher sees the sequence before the walk and lets go of it afterwards, also when the
// walk is stopped halfway.
TEST(AnalysisPath, TheWatcherSeesTheWalkAndLetsGoOfIt) {
    TempDir dir;
    const std::string video = videoOf(dir, "clip.avi", 120);
    const cv::Ptr<VideoSequenceDataSource> source = matchingMethods().byName("classic").dataSource();
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "complete");
        std::vector<bool> told;
        const auto watch = [&](const cv::Ptr<VideoSequence>& sequence) {
            told.push_back(sequence != nullptr);
            if (sequence && stop) sequence->requestStop();
        };
        if (stop)
            EXPECT_THROW(analyseFile(video, *source, watch), cv::Exception);
        else
            EXPECT_EQ(analyseFile(video, *source, watch).data->getMeta().length, 119);
        EXPECT_EQ(told, (std::vector<bool>{true, false}));
    }
}

TEST(AnalysisPath, AFileThatIsNoVideoFailsBeforeAnyWalk) {
    TempDir dir;
    bool watched = false;
    EXPECT_THROW(analyseFile(dir.file("missing.avi"), *matchingMethods().list().front()->dataSource(),
                             [&](const auto&) { watched = true; }),
                 cv::Exception);
    EXPECT_FALSE(watched);
}

}  // namespace
