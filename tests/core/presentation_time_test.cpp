// The robust method's clock is the stream's presentation time: variable frame rates are sampled
// by time, a clock that restarts carries on, a jump is a gap without samples, a few frames
// spread over days stay a few samples, and pictures are turned as FFmpeg turns them. Both
// readers read every frame FFmpeg decodes when the container's count or duration is wrong.
#include "methods/robust/PresentationClock.h"

#include "HostileInputs.h"
#include "analysis/VideoAnalysis.h"
#include "analysis/VideoSequenceDataSource.h"
#include "TestSupport.h"
#include "documents/VideoSequenceData.h"
#include "methods/robust/RobustComparison.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "report/ComparisonReport.h"
#include "report/PresentationTimes.h"
#include "video/LumaVideoSequence.h"
#include "video/VideoSequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include <opencv2/imgproc.hpp>

namespace {

using namespace tessaly;
using tessaly::test::TempDir;

const double NONE = std::numeric_limits<double>::quiet_NaN();

struct ClockCase {
    const char* name;
    double fps;
    std::vector<double> stamps;
    std::vector<double> starts;  // expected start of each frame on the timeline
    double lastEnd;
    std::vector<TimelineGap> gaps;
};

TEST(PresentationClock, PlacesFramesByTheirStampsAndBridgesWhatTheStampsCannotSay) {
    const ClockCase cases[] = {
        {"steady rate, first stamp not zero", 25, {10.0, 10.04, 10.08}, {0, 0.04, 0.08}, 0.12, {}},
        {"variable rate", 25, {0, 0.2, 0.4, 0.44, 0.48}, {0, 0.2, 0.4, 0.44, 0.48}, 0.52, {}},
        // Two recordings joined: the second's clock starts again at 0.
        {"clock restarts", 25, {0, 0.04, 0.08, 0, 0.04}, {0, 0.04, 0.08, 0.12, 0.16}, 0.2, {}},
        // A jump of ten hours: the frame before it keeps one sample interval, the rest is a gap.
        {"clock jumps", 25, {0, 0.04, 36000.04, 36000.08}, {0, 0.04, 0.24, 0.28}, 0.32, {{2, 35999.8}}},
        {"no stamps at all", 10, {NONE, NONE, NONE}, {0, 0.1, 0.2}, 0.3, {}},
        {"stamps that collapse", 25, {0, 0, 0, 0.001}, {0, 0, 0, 0.001}, 0.002, {}},
        // Minute-long stills are gaps too: each keeps one sample interval (the last one lasts as
        // long as a frame at the fallback rate, there being no other).
        {"one still a minute", 1.0 / 60, {0, 60, 120}, {0, 0.2, 0.4}, 0.44, {{1, 59.8}, {2, 59.8}}},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        PresentationClock clock(c.fps, 5.0);
        double lastEnd = 0.0;
        for (size_t i = 0; i < c.stamps.size(); ++i) {
            const double next = i + 1 < c.stamps.size() ? c.stamps[i + 1] : NONE;
            const PresentationClock::Span span = clock.place(int(i), c.stamps[i], next);
            EXPECT_NEAR(span.start, c.starts[i], 1e-9) << "frame " << i;
            EXPECT_GE(span.end, span.start);
            lastEnd = span.end;
        }
        EXPECT_NEAR(lastEnd, c.lastEnd, 1e-9);
        ASSERT_EQ(clock.gaps().size(), c.gaps.size());
        for (size_t i = 0; i < c.gaps.size(); ++i) {
            EXPECT_EQ(clock.gaps()[i].frame, c.gaps[i].frame);
            EXPECT_NEAR(clock.gaps()[i].seconds, c.gaps[i].seconds, 1e-6);
        }
    }
}

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// Videos made by FFmpeg, as the reproducers of these faults made them, but smaller.
class StreamClocks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Some tests read the robust hash straight from the registry, without the method.
        registerRobustHashKind();
        if (!haveFfmpeg()) return;
        dir = new TempDir();
        // 9 s at 25 fps: a zoom, a cellular automaton, a test pattern; every moment differs.
        ffmpeg("-f lavfi -i \"mandelbrot=s=160x120:r=25,trim=duration=3,setpts=PTS-STARTPTS[a];"
               "life=s=160x120:r=25:mold=10:ratio=0.1:death_color=#C83232:life_color=#00ff00,trim=duration=3,"
               "setpts=PTS-STARTPTS[b];testsrc2=s=160x120:r=25,trim=duration=3,setpts=PTS-STARTPTS[c];"
               "[a][b][c]concat=n=3:v=1:a=0,format=yuv420p\" -c:v libx264 -preset veryfast -g 50",
               "base.mp4");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!dir) GTEST_SKIP() << "ffmpeg is not installed";
    }

    static void ffmpeg(const std::string& arguments, const std::string& output) {
        const std::string command = "cd '" + dir->path() + "' && ffmpeg -nostdin -hide_banner -loglevel error -y " +
                                    arguments + " '" + output + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static std::string path(const std::string& name) { return dir->file(name); }

    static cv::Ptr<VideoSequenceData> robust(const std::string& name) {
        return makeRobustDataSource()->getData(path(name));
    }
    template <class Sequence>
    static int framesRead(const std::string& name) {
        Sequence sequence(path(name), FrameDescriptorExtractor::getExtractor(FrameDescriptor::ROBUSTHASH));
        int count = 0;
        while (sequence.next()) ++count;
        return count;
    }

    static TempDir* dir;
};

TempDir* StreamClocks::dir = nullptr;

// A phone-style video (5 fps for its first half, 25 after) against its steady source: one
// stretch from start to end, at the right moments on both sides.
TEST_F(StreamClocks, AVariableFrameRateIsSampledByTime) {
    ffmpeg("-i base.mp4 -vf \"select='if(lt(t,4.5),not(mod(n,5)),1)'\" -fps_mode vfr -c:v libx264 -preset veryfast",
           "vfr.mkv");
    const cv::Ptr<VideoSequenceData> source = robust("base.mp4"), vfr = robust("vfr.mkv");
    EXPECT_NEAR(double(vfr->getKeyFrames().size()), double(source->getKeyFrames().size()), 2.0);
    const RobustComparison result = compareRobustly(*source, *vfr, 0.5);
    ASSERT_EQ(result.segments.size(), 1u);
    const Segment& s = *result.segments[0];
    const int vfrLast = vfr->getMeta().length - 1, sourceLast = source->getMeta().length - 1;
    EXPECT_LE(s.getStartQuery(), 2);
    EXPECT_LE(s.getStartRef(), 5);
    EXPECT_GE(s.getEndQuery(), vfrLast - 5);
    EXPECT_GE(s.getEndRef(), sourceLast - 10);
}

// Two transport streams joined: the second one's clock starts again. Both readers read all 300
// frames, and the robust samples cover all 12 seconds.
TEST_F(StreamClocks, AClockThatRestartsCarriesOn) {
    ffmpeg("-f lavfi -i \"mandelbrot=s=160x120:r=25,trim=duration=6\" -c:v libx264 -preset veryfast -g 50", "p1.ts");
    ffmpeg("-f lavfi -i \"testsrc2=s=160x120:r=25:d=6\" -c:v libx264 -preset veryfast -g 50", "p2.ts");
    ASSERT_EQ(std::system(("cat '" + path("p1.ts") + "' '" + path("p2.ts") + "' > '" + path("joined.ts") + "'").c_str()), 0);
    // The classic reader stops at the count the first part's duration gives: these parts differ
    // in pixel format (4:4:4, then 4:2:0), which OpenCV would convert as the first part's.
    EXPECT_EQ(framesRead<CvVideoSequence>("joined.ts"), 149);
    const VideoAnalysis classic = analyseFile(path("joined.ts"), *makeDataSource(FrameDescriptor::COLHIST));
    EXPECT_NE(classic.shortReadWarning().find("in another picture format; those frames were not read."),
              std::string::npos)
        << classic.shortReadWarning();
    EXPECT_EQ(framesRead<LumaVideoSequence>("joined.ts"), 300);
    const cv::Ptr<VideoSequenceData> joined = robust("joined.ts");
    EXPECT_NEAR(double(joined->getKeyFrames().size()), 60.0, 1.0);
    EXPECT_TRUE(joined->getKeyFrames().getGaps().empty());
    // The last sample, at 11.8 s, is frame 295.
    EXPECT_EQ(joined->getKeyFrames().back()->getFrameNumber(), 295);

    // Parts of one pixel format: the classic reader reads on to the end as well.
    ffmpeg("-f lavfi -i \"mandelbrot=s=160x120:r=25,trim=duration=6,format=yuv420p\" -c:v libx264 -preset veryfast "
           "-g 50",
           "p3.ts");
    ASSERT_EQ(std::system(("cat '" + path("p3.ts") + "' '" + path("p2.ts") + "' > '" + path("alike.ts") + "'").c_str()), 0);
    EXPECT_EQ(framesRead<CvVideoSequence>("alike.ts"), 300);
    EXPECT_EQ(analyseFile(path("alike.ts"), *makeDataSource(FrameDescriptor::COLHIST)).shortReadWarning(), "");
}

// Ten hours between two frames: no samples for them, a gap in the document, and the video still
// matches its source end to end.
TEST_F(StreamClocks, AJumpIsAGapWithoutSamplesThatTheDocumentKeeps) {
    ffmpeg("-i base.mp4 -vf \"setpts='if(gte(N,100),PTS+36000/TB,PTS)'\" -fps_mode passthrough -c:v libx264 "
           "-preset veryfast",
           "jump.mp4");
    const cv::Ptr<VideoSequenceData> jump = robust("jump.mp4");
    EXPECT_LE(jump->getKeyFrames().size(), 50u);
    ASSERT_EQ(jump->getKeyFrames().getGaps().size(), 1u);
    EXPECT_NEAR(jump->getKeyFrames().getGaps()[0].frame, 100, 3);
    EXPECT_NEAR(jump->getKeyFrames().getGaps()[0].seconds, 36000.0, 1.0);

    jump->save(path("jump.yml"));
    const VideoSequenceData reread(path("jump.yml"));
    ASSERT_EQ(reread.getKeyFrames().getGaps().size(), 1u);
    EXPECT_EQ(reread.getKeyFrames().getGaps()[0].frame, jump->getKeyFrames().getGaps()[0].frame);

    const RobustComparison result = compareRobustly(*robust("base.mp4"), reread, 0.5);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_LE(result.segments[0]->getStartQuery(), 2);
    EXPECT_GE(result.segments[0]->getEndQuery(), reread.getMeta().length - 10);
}

// Four frames a day apart in a file of a few kilobytes: a sample for each frame read (the
// announced last one is left out, as always), not a million.
TEST_F(StreamClocks, FewFramesSpreadOverDaysStayFewSamples) {
    ffmpeg("-f lavfi -i \"testsrc2=s=160x120:r=25:d=0.16\" -vf \"setpts=N*100000/TB\" -fps_mode passthrough "
           "-c:v libx264 -preset veryfast -video_track_timescale 1",
           "spread.mp4");
    const cv::Ptr<VideoSequenceData> spread = robust("spread.mp4");
    EXPECT_EQ(spread->getMeta().length, 3);
    EXPECT_EQ(spread->getKeyFrames().size(), 3u);
    EXPECT_EQ(spread->getKeyFrames().getGaps().size(), 2u);
}

// Millisecond stamps that collapse (a claim of 100,000 frames a second): the container's duration
// announces one frame, FFmpeg decodes them all, and so do both readers.
TEST_F(StreamClocks, AWrongDurationDoesNotCutTheWalk) {
    ffmpeg("-i base.mp4 -vf \"setpts=N/(100000*TB)\" -fps_mode passthrough -c:v libx264 -preset veryfast", "fast.mkv");
    EXPECT_EQ(framesRead<CvVideoSequence>("fast.mkv"), 225);
    EXPECT_EQ(framesRead<LumaVideoSequence>("fast.mkv"), 225);
    EXPECT_GE(robust("fast.mkv")->getKeyFrames().size(), 1u);
}

// A variable frame rate in Matroska, whose container gives only a duration: the walk reads the
// stream to its end, and the count the duration gives at the average rate is no promise of
// frames. Cut in half, the same file still says what it lacks.
TEST_F(StreamClocks, AVariableRateReadToItsEndIsNoShortRead) {
    ffmpeg("-i base.mp4 -vf \"select='if(lt(t,4.5),not(mod(n,5)),1)'\" -fps_mode vfr -c:v libx264 -preset veryfast",
           "vfr.mkv");
    tessaly::test::truncatedCopy(path("vfr.mkv"), path("cut.mkv"), 0.4);
    for (int kind : {int(FrameDescriptor::COLHIST), int(FrameDescriptor::ROBUSTHASH)}) {
        SCOPED_TRACE(kind);
        const cv::Ptr<VideoSequenceDataSource> source =
            kind == FrameDescriptor::ROBUSTHASH ? makeRobustDataSource() : makeDataSource(kind);
        const VideoAnalysis vfr = analyseFile(path("vfr.mkv"), *source);
        EXPECT_EQ(vfr.announcedLength, 225);
        EXPECT_EQ(vfr.data->getMeta().length, 135);
        EXPECT_EQ(vfr.shortReadWarning(), "");
        const VideoAnalysis cut = analyseFile(path("cut.mkv"), *source);
        EXPECT_NE(cut.shortReadWarning().find(" of the 225 frames that the video announces could be read."),
                  std::string::npos)
            << cut.shortReadWarning();
    }
}

// An MP4 whose video track's time scale is 0, which FFmpeg reads as one tick a second: its
// stamps put frames minutes apart and its edit list keeps only the first. The robust walk reads
// every frame and times them by number at the rate the container's count and duration give.
TEST_F(StreamClocks, AClockThatContradictsItsContainerIsTimedByFrameNumber) {
    std::string bytes = tessaly::test::readWholeFile(path("base.mp4"));
    const std::size_t box = bytes.find("mdhd");
    ASSERT_NE(box, std::string::npos);
    const std::size_t timescale = box + 8 + (bytes[box + 4] == 1 ? 16 : 8);
    bytes.replace(timescale, 4, std::string(4, '\0'));
    tessaly::test::writeWholeFile(path("timescale0.mp4"), bytes);

    const VideoAnalysis broken = analyseFile(path("timescale0.mp4"), *makeRobustDataSource());
    EXPECT_EQ(broken.data->getMeta().length, 224);
    EXPECT_DOUBLE_EQ(broken.data->getMeta().fps, 25.0);
    EXPECT_EQ(broken.shortReadWarning(), "");
    EXPECT_TRUE(broken.data->getKeyFrames().getGaps().empty());
    const cv::Ptr<VideoSequenceData> source = robust("base.mp4");
    EXPECT_EQ(broken.data->getKeyFrames().size(), source->getKeyFrames().size());
    const RobustComparison result = compareRobustly(*source, *broken.data, 0.5);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0]->getStartQuery(), 0);
    EXPECT_GE(result.segments[0]->getEndQuery(), 220);
}

// Reports of robust comparisons give a frame's presentation time where frame number / frame rate
// is off by more than a frame (a variable rate, a clock that jumps), and frame / fps otherwise.
TEST_F(StreamClocks, ReportsGivePresentationTimesWhereTheFrameRateWouldBeWrong) {
    // 23 frames at 5 fps (0 to 4.4 s), then 25 fps from 4.52 s.
    ffmpeg("-i base.mp4 -vf \"select='if(lt(t,4.5),not(mod(n,5)),1)'\" -fps_mode vfr -c:v libx264 -preset veryfast",
           "vfr.mkv");
    ffmpeg("-i base.mp4 -vf \"setpts='if(gte(N,100),PTS+36000/TB,PTS)'\" -fps_mode passthrough -c:v libx264 "
           "-preset veryfast",
           "jump.mp4");
    const cv::Ptr<VideoSequenceData> steady = robust("base.mp4"), vfr = robust("vfr.mkv"), jump = robust("jump.mp4");
    EXPECT_FALSE(presentationTimesOf(*steady));
    const auto vfrTimes = presentationTimesOf(*vfr);
    ASSERT_TRUE(vfrTimes);
    // Within half a frame of the stamps where the rate holds between two samples; a frame between
    // two samples across the change of rate is placed in proportion, within a sample interval.
    const struct {
        int frame;
        double seconds;
        double within;
    } stamps[] = {{0, 0.0, 0.021},  {10, 2.0, 0.021},  {22, 4.4, 0.021},
                  {23, 4.52, 0.2},  {100, 7.6, 0.021}, {vfr->getMeta().length - 1, 8.96, 0.021}};
    for (const auto& stamp : stamps)
        EXPECT_NEAR(vfrTimes->secondsOf(stamp.frame), stamp.seconds, stamp.within) << stamp.frame;
    const auto jumpTimes = presentationTimesOf(*jump);
    ASSERT_TRUE(jumpTimes);
    // This encoding shows its frames one frame later than the source's (FFmpeg's edit list).
    EXPECT_NEAR(jumpTimes->secondsOf(50), 2.0, 0.041);
    EXPECT_NEAR(jumpTimes->secondsOf(150), 36006.0, 0.041);

    ComparisonReport report{{"steady.yml", steady->getMeta()}, {"vfr.yml", vfr->getMeta()}, 0.5, Segments(), true,
                            {}, {}, presentationTimesOf(*steady), vfrTimes, {}};
    report.segments.add(cv::makePtr<Segment>(0, 200, 0, 100));
    report.items.push_back({0, 200, 0, 100, 0.0, 0.0, TimelineItem::MATCH});
    std::ostringstream text;
    writeComparisonReport(text, report, ReportFormat::Text);
    EXPECT_NE(text.str().find("reference 0-200 (00:00:00.000-00:00:08.000)  query 0-100 (00:00:00.000-" +
                              reportSecondsTime(vfrTimes->secondsOf(100)) + ")"),
              std::string::npos)
        << text.str();
    // The item lasts to the start of the frame after its last.
    EXPECT_NE(text.str().find("query 0-100 (" + reportFixed(vfrTimes->secondsOf(101), 3) + " s)"), std::string::npos)
        << text.str();
}

// A raw H.264 stream announces no frame count (OpenCV gives a negative one): read to its end.
TEST_F(StreamClocks, ARawElementaryStreamIsReadToItsEnd) {
    ffmpeg("-f lavfi -i \"testsrc2=s=160x120:r=25:d=4\" -c:v libx264 -preset veryfast -f h264", "clip.h264");
    EXPECT_EQ(framesRead<CvVideoSequence>("clip.h264"), 100);
    EXPECT_EQ(framesRead<LumaVideoSequence>("clip.h264"), 100);
}

// A clip tagged to be turned a quarter: the robust reader shows it as FFmpeg's own transcoding
// does, and the two share everything.
TEST_F(StreamClocks, PicturesAreTurnedAsFfmpegTurnsThem) {
    ffmpeg("-i base.mp4 -c copy -metadata:s:v:0 rotate=90", "tagged.mp4");
    ffmpeg("-i tagged.mp4 -c:v libx264 -preset veryfast -crf 10", "turned_by_ffmpeg.mp4");
    const auto extractor = FrameDescriptorExtractor::getExtractor(FrameDescriptor::ROBUSTHASH);
    LumaVideoSequence tagged(path("tagged.mp4"), extractor), turned(path("turned_by_ffmpeg.mp4"), extractor);
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(tagged.next());
        ASSERT_TRUE(turned.next());
    }
    const cv::Mat ours = tagged.getFrame(), theirs = turned.getFrame();
    ASSERT_EQ(ours.size(), cv::Size(120, 160));
    ASSERT_EQ(ours.size(), theirs.size());
    cv::Mat otherWay;
    cv::rotate(ours, otherWay, cv::ROTATE_180);
    const double same = cv::norm(ours, theirs, cv::NORM_L1) / double(ours.total());
    EXPECT_LT(same, 4.0);
    EXPECT_GT(cv::norm(otherWay, theirs, cv::NORM_L1) / double(ours.total()), 4 * same + 8.0);
    const RobustComparison result = compareRobustly(*robust("tagged.mp4"), *robust("turned_by_ffmpeg.mp4"), 0.5);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_GE(result.segments[0]->getEndQuery(), 200);
}

}  // namespace
