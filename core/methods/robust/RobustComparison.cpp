#include "methods/robust/RobustComparison.h"

#include "methods/MatchingMethod.h"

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
    CV_Error(cv::Error::StsBadArg, "The robust method compares robust hash documents of one sampling rate; the reference holds " +
                                       describeKeyFrameKind(ref) + ", the query " + describeKeyFrameKind(qry) + ".");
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

    RobustComparison result{Segments(refMeta, queryMeta), {}};
    for (const SampleMatch& m : matches) {
        const auto [queryStart, queryEnd] = queryFrames(queryKeyFrames, m, queryMeta.fps, rate, queryMeta.length);
        const int refMax = lastFrameOf(refKeyFrames, refMeta.length);
        const int refStart = referenceFrameAt(queryStart, m.queryStart, queryKeyFrames, refKeyFrames, m, queryMeta.fps,
                                              refMeta.fps, refMax);
        const int refEnd = referenceFrameAt(queryEnd, m.queryEnd, queryKeyFrames, refKeyFrames, m, queryMeta.fps,
                                            refMeta.fps, refMax);
        result.segments.add(cv::makePtr<Segment>(refStart, refEnd, queryStart, queryEnd));
        result.confidences.push_back(m.confidence);
    }
    return result;
}

}  // namespace tessaly
