// ctest-labels: threaded
// Progress and cancellation across threads: an observer reads only what the frame source
// publishes while another thread decodes, and a stop request ends the walk between frames.
#include "analysis/KeyFramesExtractor.h"
#include "methods/robust/RobustComparison.h"
#include "TestSupport.h"
#include "TestVideos.h"
#include "analysis/VideoSequenceDataSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace tessaly;
using tessaly::test::TempDir;

// Fixture that gives each test its own temporary directory; the clips below are written into it.
class Progress : public ::testing::Test {
protected:
    // Writes a generated 64 x 48 clip of `frames` frames under `name` in the temporary directory
    // and returns its path; the clip's other settings keep the TestVideo defaults.
    std::string video(const std::string& name, int frames) {
        const std::string path = dir.file(name);
        tessaly::test::TestVideo clip;
        clip.frames = frames;
        clip.width = 64;
        clip.height = 48;
        tessaly::test::writeTestVideo(path, clip);
        return path;
    }

    TempDir dir;
};

TEST_F(Progress, ObserverSeesPositionsThatNeverGoBackAndTheFinalLength) {
    const std::string path = video("v.avi", 400);
    const cv::Ptr<VideoSequenceDataSource> source = VideoSequenceDataSource::create(0);
    const cv::Ptr<VideoSequence> sequence = source->openVideo(path);
    std::atomic<bool> done{false};
    std::vector<std::pair<int, int>> seen;
    // Samples only the two published values, every 200 microseconds, until the walk has returned;
    // it never touches the decoder, and only this thread writes `seen`.
    std::thread observer([&] {
        while (!done.load()) {
            seen.emplace_back(sequence->getPublishedPosition(), sequence->getPublishedFrameCount());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const cv::Ptr<VideoSequenceData> data = source->analyzeSequence(sequence);
    // The flag is set only after analyzeSequence returns, and the join comes before `seen` is
    // read, so the main thread reads the vector only after the observer has stopped writing it.
    done.store(true);
    observer.join();

    ASSERT_FALSE(seen.empty());
    int previous = -1;
    for (const auto& [position, count] : seen) {
        EXPECT_GE(position, previous);
        // Under the walk's count-minus-one rule a 400-frame clip is grabbed 399 times, at
        // positions 0 to 398, so no sample may pass 398.
        EXPECT_LE(position, 398);
        // The count is the announced 400 until the walk reaches the end, and then the 399 frames
        // actually grabbed.
        EXPECT_TRUE(count == 400 || count == 399) << count;
        previous = position;
    }
    EXPECT_EQ(sequence->getPublishedPosition(), 398);
    EXPECT_EQ(sequence->getPublishedFrameCount(), 399);
    EXPECT_EQ(data->getMeta().length, 399);
}

// Holds the walk on one kept frame until the other thread has asked for the stop, so the
// request always lands in the middle of the video.
class Gate : public VideoSequence::FrameFilter {
public:
    // Blocks the walk inside the filter until release() has run; the predicate also covers a
    // release that came before the wait, and spurious wakeups.
    void apply(cv::Mat&) override {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set under the mutex so that the waiting predicate cannot miss it; the notify follows
            // once the lock is dropped.
            open = true;
        }
        opened.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

// Both frame readers: the colour one of the classic analysis and the grey one of the robust.
TEST_F(Progress, StopRequestFromAnotherThreadCancelsTheWalk) {
    const std::string path = video("v.avi", 200);
    // The second source comes from makeRobustDataSource, so both readers are checked for the same
    // cancellation.
    for (const cv::Ptr<VideoSequenceDataSource>& source : {VideoSequenceDataSource::create(0), makeRobustDataSource()}) {
        const cv::Ptr<VideoSequence> sequence = source->openVideo(path);
        // A fresh gate for each source, because a released gate stays open and would no longer
        // hold the walk.
        const cv::Ptr<Gate> gate = cv::makePtr<Gate>();
        sequence->setFrameFilter(gate);
        // Waits for the first grab to be published, then asks for the stop before it opens the
        // gate. When the held frame is let through the request is already set, so the walk ends
        // before grabbing again and the position stays at 0.
        std::thread stopper([&] {
            // Like the selector's watcher: poll the published position, never the decoder.
            while (sequence->getPublishedPosition() < 0) std::this_thread::yield();
            sequence->requestStop();
            gate->release();
        });
        try {
            source->analyzeSequence(sequence);
            ADD_FAILURE() << "the walk was not cancelled";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsError);
            EXPECT_EQ(e.err, "Video analysis was cancelled.");
        }
        // Joined on both paths, whether or not the walk ended by exception.
        stopper.join();
        EXPECT_TRUE(sequence->isStopRequested());
        EXPECT_EQ(sequence->getPosition(), 0) << "no frame is grabbed after the request";
    }
}

// Two threads call getData on one source at the same time and share the single extractor that
// getExtractor returned.
TEST_F(Progress, SeveralVideosAnalysedAtOnceShareTheRegistryExtractor) {
    const std::string a = video("a.avi", 120);
    const std::string b = video("b.avi", 90);
    const cv::Ptr<VideoSequenceDataSource> source = cv::makePtr<VideoSequenceDataSource>();
    source->setFrameDescriptorExtractor(FrameDescriptorExtractor::getExtractor(FrameDescriptor::COLHIST));
    source->setKeyFramesExtractor(cv::makePtr<LinearKeyFramesExtractor>(10));
    cv::Ptr<VideoSequenceData> dataA, dataB;
    std::thread other([&] { dataB = source->getData(b); });
    dataA = source->getData(a);
    other.join();
    // 120 frames give 119 grabs at positions 0 to 118. Every tenth frame from 0 to 110 gives 12
    // keyframes, and the last frame 118 makes 13. 90 frames give 0 to 80 plus 88, which makes 10.
    EXPECT_EQ(dataA->getKeyFrames().size(), 13u);
    EXPECT_EQ(dataB->getKeyFrames().size(), 10u);
    // Analysing `a` again on its own must give descriptors at distance 0 from the concurrent run,
    // frame by frame, so sharing the extractor across threads changed no result.
    const cv::Ptr<VideoSequenceData> alone = source->getData(a);
    for (size_t i = 0; i < alone->getKeyFrames().size(); ++i)
        EXPECT_EQ(alone->getKeyFrames()[i]->getDescriptor()->distance(*dataA->getKeyFrames()[i]->getDescriptor()), 0.0);
}

}  // namespace
