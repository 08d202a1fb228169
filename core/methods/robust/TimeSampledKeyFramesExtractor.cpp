#include "methods/robust/TimeSampledKeyFramesExtractor.h"

#include "methods/robust/ActivePicture.h"
#include "methods/robust/PresentationClock.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "util/Failure.h"

#include <cmath>

namespace tessaly {

namespace {

void stopIfRequested(const VideoSequence& sequence) {
    if (sequence.isStopRequested()) TESSALY_FAIL(cv::Error::StsError, FailureKind::AnalysisCancelled);
}

// Far below any frame's length, far above the rounding of a stamp.
constexpr double MOMENT_TOLERANCE = 1e-6;

double usableFps(double fps) { return std::isfinite(fps) && fps > 0.0 ? fps : TimeSampledKeyFramesExtractor::FALLBACK_FPS; }

}  // namespace

TimeSampledKeyFramesExtractor::TimeSampledKeyFramesExtractor(double samplesPerSecond) : rate(samplesPerSecond) {
    if (!(std::isfinite(rate) && rate > 0.0)) CV_Error(cv::Error::StsBadArg, "Invalid sampling rate.");
}

KeyFrames TimeSampledKeyFramesExtractor::extract(cv::Ptr<VideoSequence> sequence) {
    CV_Assert(sequence != NULL);
    const int type = sequence->getFrameDescriptorExtractor()->getType();
    KeyFrames keyFrames(type);
    keyFrames.setSamplingRate(rate);
    PresentationClock clock(usableFps(sequence->getMeta().fps), rate);
    // The robust hash kinds follow the bars and describe the picture between samples.
    const auto* hashing = dynamic_cast<const RobustHashExtractor*>(sequence->getFrameDescriptorExtractor().get());
    const bool trackBars = hashing != nullptr;
    ActivePictureTracker tracker;
    // Samples fall on multiples of the interval, the robust hash's pictures between them too.
    sequence->expectSamplesEvery(trackBars ? 0.5 / rate : 1.0 / rate);

    long long sample = 0;
    // A moment belongs to the frame whose start lies nearest, that is to a frame until the middle
    // of its span (a moment on the middle goes to the later frame); the tolerance keeps that
    // rule up to the rounding of the stamps.
    auto before = [](double moment, double middle) { return moment < middle - MOMENT_TOLERANCE; };
    auto momentOf = [this](double k) { return k / rate; };
    // The robust hash also describes the picture half an interval after each sample; it waits
    // here until the walk reaches the frame shown then.
    cv::Ptr<RobustHashDescriptor> waitingForBetween;
    double betweenMoment = 0.0;
    for (;;) {
        stopIfRequested(*sequence);
        if (!sequence->next()) break;
        const int position = sequence->getPosition();
        const double stamp = sequence->getFrameTime();
        const PresentationClock::Span span = clock.place(position, stamp, sequence->getNextFrameTime());
        const double middle = (span.start + span.end) / 2.0;
        const bool sampled = before(momentOf(double(sample)), middle);
        const bool between = waitingForBetween && before(betweenMoment, middle);
        if (!sampled && !between) continue;
        if (!trackBars) {
            const cv::Ptr<FrameDescriptor> descriptor = sequence->getDescriptor();
            for (; before(momentOf(double(sample)), middle); ++sample)
                keyFrames.push_back(cv::makePtr<KeyFrame>(descriptor, position, static_cast<int>(sample)));
            continue;
        }
        const cv::Mat frame = sequence->getFrame();
        if (between) {
            waitingForBetween->setBetween(hashActivePicture(frame, &tracker));
            waitingForBetween.release();
        }
        if (!sampled) continue;
        const cv::Ptr<RobustHashDescriptor> descriptor = hashing->describeSample(frame, &tracker);
        // A frame shown longer than a sample interval stands for several moments.
        for (; before(momentOf(double(sample)), middle); ++sample)
            keyFrames.push_back(cv::makePtr<KeyFrame>(descriptor, position, static_cast<int>(sample)));
        betweenMoment = momentOf(double(sample - 1) + 0.5);
        if (!before(betweenMoment, middle)) waitingForBetween = descriptor;
    }
    stopIfRequested(*sequence);
    if (sequence->getPosition() == KeyFrame::UNKNOWN)
        TESSALY_FAIL(cv::Error::StsError, FailureKind::VideoWithoutFrames);
    keyFrames.setGaps(clock.gaps());
    return keyFrames;
}

}  // namespace tessaly
