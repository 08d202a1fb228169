#include "methods/robust/RobustComparison.h"

#include "methods/MatchingMethod.h"
#include "util/Failure.h"

#include "methods/robust/RobustHashDescriptor.h"
#include "methods/robust/TimeSampledKeyFramesExtractor.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

double usableFps(double fps) {
    return std::isfinite(fps) && fps > 0.0 ? fps : TimeSampledKeyFramesExtractor::FALLBACK_FPS;
}

int lastFrameOf(const KeyFrames& keyFrames, int length) {
    return std::max(keyFrames.back()->getFrameNumber(), length - 1);
}

// The query frames a stretch of samples stands for. The true edge lies somewhere between the
// last matching sample and the next one, so each end reaches half a sample interval beyond
// its sample.
std::pair<int, int> queryFrames(const KeyFrames& keyFrames, const SampleMatch& m, double fps, double rate,
                                int length) {
    const int reach = static_cast<int>(std::floor(usableFps(fps) / rate / 2.0));
    const int start = std::max(0, keyFrames[static_cast<std::size_t>(m.queryStart)]->getFrameNumber() - reach);
    const int end = std::min(lastFrameOf(keyFrames, length),
                             keyFrames[static_cast<std::size_t>(m.queryEnd)]->getFrameNumber() + reach);
    return {start, end};
}

// The reference frame that corresponds to a query frame near query sample `querySample`: the
// frame of the matching reference sample, moved by as long as the query frame lies from its
// sample's frame. Samples carry the frames' place in time, whatever the frame rates do.
int referenceFrameAt(int queryFrame, int querySample, const KeyFrames& queryKeyFrames, const KeyFrames& refKeyFrames,
                     const SampleMatch& m, double queryFps, double refFps, int maxFrame) {
    const long long refSample = std::clamp<long long>(static_cast<long long>(querySample) + m.offset, 0,
                                                      static_cast<long long>(refKeyFrames.size()) - 1);
    const int queryAnchor = queryKeyFrames[static_cast<std::size_t>(querySample)]->getFrameNumber();
    const double refAnchor = refKeyFrames[static_cast<std::size_t>(refSample)]->getFrameNumber();
    const double moved = (queryFrame - queryAnchor) * usableFps(refFps) / usableFps(queryFps);
    const double frame = refAnchor + moved;
    if (!(frame > 0.0)) return 0;
    return frame >= maxFrame ? maxFrame : static_cast<int>(std::lround(frame));
}

// The reference frame at a fractional reference sample: between the frames of the samples on
// either side, or beyond the last one at the reference's frame rate.
double referenceFrameOfSample(double sample, const KeyFrames& refKeyFrames, double refFps, double rate) {
    const int last = static_cast<int>(refKeyFrames.size()) - 1;
    const int below = std::clamp(static_cast<int>(std::floor(sample)), 0, last);
    const double base = refKeyFrames[static_cast<std::size_t>(below)]->getFrameNumber();
    const double next = below < last ? refKeyFrames[static_cast<std::size_t>(below) + 1]->getFrameNumber()
                                     : base + usableFps(refFps) / rate;
    return base + (sample - below) * (next - base);
}

// The same for a stretch at another speed: the query frame's place in samples, then the line.
int referenceFrameOnLine(int queryFrame, int querySample, const KeyFrames& queryKeyFrames,
                         const KeyFrames& refKeyFrames, const SampleMatch& m, double queryFps, double refFps,
                         double rate, int maxFrame) {
    const int queryAnchor = queryKeyFrames[static_cast<std::size_t>(querySample)]->getFrameNumber();
    const double queryPlace = querySample + (queryFrame - queryAnchor) * rate / usableFps(queryFps);
    const double frame = referenceFrameOfSample(m.intercept + m.speed * queryPlace, refKeyFrames, refFps, rate);
    if (!(frame > 0.0)) return 0;
    return frame >= maxFrame ? maxFrame : static_cast<int>(std::lround(frame));
}

}  // namespace

cv::Ptr<VideoSequenceDataSource> makeRobustDataSource() {
    // Callers that never list the methods (an archive, an MPI rank) read robust documents through
    // this source too.
    registerRobustHashKind();
    const cv::Ptr<VideoSequenceDataSource> source = cv::makePtr<VideoSequenceDataSource>();
    source->setFrameDescriptorExtractor(FrameDescriptorExtractor::getExtractor(FrameDescriptor::ROBUSTHASH));
    source->setKeyFramesExtractor(cv::makePtr<TimeSampledKeyFramesExtractor>(ROBUST_SAMPLING_RATE));
    // The hash looks at small grey pictures only.
    source->setGreyFramesOfWidth(ROBUST_WORKING_WIDTH);
    return source;
}

void requireRobustPair(const VideoSequenceData& reference, const VideoSequenceData& query) {
    const KeyFrames ref = reference.getKeyFrames(), qry = query.getKeyFrames();
    const bool robust = ref.getType() == FrameDescriptor::ROBUSTHASH && qry.getType() == FrameDescriptor::ROBUSTHASH;
    if (robust && ref.getSamplingRate() > 0.0 && ref.getSamplingRate() == qry.getSamplingRate()) return;
    TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::RobustKindsRefused, keyFrameKindValues(ref, qry));
}

std::vector<HashSample> hashSamplesOf(const KeyFrames& keyFrames) {
    std::vector<HashSample> samples;
    samples.reserve(keyFrames.size());
    for (const cv::Ptr<KeyFrame>& keyFrame : keyFrames) {
        const cv::Ptr<FrameDescriptor> descriptor = keyFrame->getDescriptor();
        if (descriptor->getType() != FrameDescriptor::ROBUSTHASH)
            CV_Error(cv::Error::StsBadArg, "A robust hash document holds a descriptor of type " +
                                               std::to_string(descriptor->getType()) + ".");
        const auto& hash = static_cast<const RobustHashDescriptor&>(*descriptor);
        samples.push_back({hash.getWhole(), hash.getReshaped(), hash.getBetween(), hash.getStructure()});
    }
    return samples;
}

cv::Ptr<Segment> segmentOfStretch(const SampleMatch& m, const KeyFrames& refKeyFrames,
                                  const VideoSequence::Meta& refMeta, const KeyFrames& queryKeyFrames,
                                  const VideoSequence::Meta& queryMeta) {
    const double rate = refKeyFrames.getSamplingRate();
    const auto [queryStart, queryEnd] = queryFrames(queryKeyFrames, m, queryMeta.fps, rate, queryMeta.length);
    const int refMax = lastFrameOf(refKeyFrames, refMeta.length);
    const auto frameOf = [&](int queryFrame, int querySample) {
        if (m.speed == 1.0)
            return referenceFrameAt(queryFrame, querySample, queryKeyFrames, refKeyFrames, m, queryMeta.fps,
                                    refMeta.fps, refMax);
        return referenceFrameOnLine(queryFrame, querySample, queryKeyFrames, refKeyFrames, m, queryMeta.fps,
                                    refMeta.fps, rate, refMax);
    };
    return cv::makePtr<Segment>(frameOf(queryStart, m.queryStart), frameOf(queryEnd, m.queryEnd), queryStart, queryEnd);
}

RobustComparison compareRobustly(const VideoSequenceData& reference, const VideoSequenceData& query,
                                 double sensitivity, const std::atomic<bool>* cancel,
                                 const std::function<void(double)>& progress) {
    requireRobustPair(reference, query);
    return compareRobustly(reference, RobustReference(hashSamplesOf(reference.getKeyFrames())), query, sensitivity,
                           cancel, progress);
}

RobustComparison compareRobustly(const VideoSequenceData& reference, const RobustReference& index,
                                 const VideoSequenceData& query, double sensitivity, const std::atomic<bool>* cancel,
                                 const std::function<void(double)>& progress) {
    requireRobustPair(reference, query);
    const KeyFrames refKeyFrames = reference.getKeyFrames(), queryKeyFrames = query.getKeyFrames();
    const VideoSequence::Meta refMeta = reference.getMeta(), queryMeta = query.getMeta();
    const double rate = refKeyFrames.getSamplingRate();

    RobustMatcher matcher(sensitivity);
    matcher.setSamplingRate(rate);
    const std::vector<SampleMatch> matches = matcher.match(index, hashSamplesOf(queryKeyFrames), cancel, progress);

    RobustComparison result{Segments(refMeta, queryMeta), {}, {}};
    for (const SampleMatch& m : matches) {
        result.segments.add(segmentOfStretch(m, refKeyFrames, refMeta, queryKeyFrames, queryMeta));
        result.confidences.push_back(m.confidence);
        result.speeds.push_back(m.speed);
    }
    return result;
}

}  // namespace tessaly
