/*
 * Keeps one opened video's analyses: the one made at opening, plus those other methods ask for,
 * made on first request. sequenceDataFor returns the opening data when it fits; otherwise, under
 * walkMutex, it checks for a kept analysis, walks the file and stores the result by method name
 * under dataMutex. analysisIfMade and canServe only read, so they never wait for a walk. A
 * document never walks.
 */
#include "OpenedVideo.h"

#include "analysis/VideoSequenceDataSource.h"
#include "methods/MatchingMethod.h"

OpenedVideo::OpenedVideo(const QString& path, cv::Ptr<tessaly::VideoSequenceData> sequenceData, int announcedLength)
    : path(path), sequenceData(std::move(sequenceData)), announcedLength(announcedLength) {}

QString OpenedVideo::getPath() const { return path; }

cv::Ptr<tessaly::VideoSequenceData> OpenedVideo::getSequenceData() const { return sequenceData; }

int OpenedVideo::frameCountShown() const {
    const int read = sequenceData ? sequenceData->getMeta().length : 0;
    // E.g. announced 100, read 99: 99 + 1 >= 100 gives 100; read 90 gives 90.
    return announcedLength >= 0 && read + 1 >= announcedLength ? announcedLength : read;
}

bool OpenedVideo::isDocument() const { return tessaly::isDataFileName(path.toStdString()); }

// The opening analysis is the first registered method's, or a document of any kind.
bool OpenedVideo::ownAnalysisServes(tessaly::ComparisonMethod method) const {
    return isDocument() || method == tessaly::matchingMethods().list().front()->id();
}

cv::Ptr<tessaly::VideoSequenceData> OpenedVideo::sequenceDataFor(tessaly::ComparisonMethod method,
                                                                 const WalkWatch& watch) {
    if (ownAnalysisServes(method)) return sequenceData;
    std::lock_guard<std::mutex> walking(walkMutex);
    // Checked again under walkMutex: a comparison that waited here finds the analysis the first
    // one just made, rather than walking again.
    if (cv::Ptr<tessaly::VideoSequenceData> made = analysisIfMade(method)) return made;
    const tessaly::MatchingMethod& matching = method.method();
    const cv::Ptr<tessaly::VideoSequenceData> made =
        tessaly::analyseFile(path.toStdString(), *matching.dataSource(), watch).data;
    // Stored only once the walk returns, so a throw from it leaves `analyses` unchanged.
    std::lock_guard<std::mutex> lock(dataMutex);
    analyses[matching.name()] = made;
    return made;
}

bool OpenedVideo::canServe(tessaly::ComparisonMethod method) const {
    if (!isDocument()) return true;
    return sequenceData && method.method().readsKind(sequenceData->getKeyFrames());
}

cv::Ptr<tessaly::VideoSequenceData> OpenedVideo::analysisIfMade(tessaly::ComparisonMethod method) const {
    if (isDocument()) return canServe(method) ? sequenceData : cv::Ptr<tessaly::VideoSequenceData>();
    if (ownAnalysisServes(method)) return sequenceData;
    std::lock_guard<std::mutex> lock(dataMutex);
    const auto made = analyses.find(method.name());
    return made != analyses.end() ? made->second : cv::Ptr<tessaly::VideoSequenceData>();
}
