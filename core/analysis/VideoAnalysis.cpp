#include "analysis/VideoAnalysis.h"

namespace tessaly {

std::string VideoAnalysis::shortReadWarning() const {
    if (announcedLength < 0 || !data) return std::string();
    const std::string shortRead =
        readWholeDuration ? std::string() : tessaly::shortReadWarning(data->getMeta().length, announcedLength);
    return shortRead.empty() ? unreadFrames : shortRead;
}

VideoAnalysis analyseFile(const std::string& path, const VideoSequenceDataSource& source, const AnalysisWatch& watch) {
    VideoAnalysis analysis;
    if (isDataFileName(path)) {
        analysis.data = cv::makePtr<VideoSequenceData>(path);
        // Hand-made or damaged documents are refused by name before they reach a comparison.
        analysis.data->refuseImpossibleValues();
        return analysis;
    }
    const cv::Ptr<VideoSequence> sequence = source.openVideo(path);
    analysis.announcedLength = sequence->getAnnouncedLength();
    // However the walk ends, the watcher lets go of the sequence.
    struct Unwatch {
        const AnalysisWatch& watch;
        ~Unwatch() {
            if (watch) watch(nullptr);
        }
    } unwatch{watch};
    if (watch) watch(sequence);
    analysis.data = source.analyzeSequence(sequence);
    analysis.unreadFrames = sequence->unreadFramesWarning();
    analysis.readWholeDuration = sequence->readWholeDuration();
    return analysis;
}

}  // namespace tessaly
