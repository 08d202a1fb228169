#pragma once

#include "analysis/VideoAnalysis.h"
#include "comparison/ComparisonPipeline.h"
#include "documents/VideoSequenceData.h"

#include <QMetaType>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <string>

// One video opened for comparison: its path, the analysis made when it was opened (or the
// document read), and the analyses other methods asked for since. The session identifies a
// video by this record and holds it by shared_ptr, so a record lives as long as anybody (a
// comparison running, a result on screen, a search) still works with it.
class OpenedVideo {
public:
    // `sequenceData` is the analysis of the first registered matching method (or the document
    // read); `announcedLength` is the frame count the container claimed when it was opened, -1
    // when unknown or for a document.
    OpenedVideo(const QString& path, cv::Ptr<tessaly::VideoSequenceData> sequenceData, int announcedLength = -1);
    OpenedVideo(const OpenedVideo&) = delete;
    OpenedVideo& operator=(const OpenedVideo&) = delete;

    // Told the video sequence before a walk over it begins, so that a stop can reach the walk,
    // and a null pointer once the walk is over, so that nobody keeps its decoder open.
    using WalkWatch = tessaly::AnalysisWatch;

    QString getPath() const;
    // The analysis made when the video was opened (or the document read). Its length is the
    // number of frames the walk read (see tessaly::analyseFile).
    cv::Ptr<tessaly::VideoSequenceData> getSequenceData() const;
    int getAnnouncedLength() const { return announcedLength; }
    // How many frames the file holds as far as a person is concerned: what the container
    // announced when the walk read them all (it stops before the last), else what it read.
    int frameCountShown() const;
    // A sequence data document holds no pictures to show.
    bool isDocument() const;

    // What a method compares. The first registered method takes the opening analysis; any
    // other analyses the video its own way, on the first request, on the calling thread (a
    // worker's, never the interface's), and keeps it for every later comparison; a failed or
    // stopped walk keeps nothing. A document holds the one kind it was saved with, whatever the
    // method: the comparison then names the mismatch.
    cv::Ptr<tessaly::VideoSequenceData> sequenceDataFor(tessaly::ComparisonMethod method,
                                                        const WalkWatch& watch = {});
    // False for a document of a kind the method does not read: no analysis for the method can
    // be had from it.
    bool canServe(tessaly::ComparisonMethod method) const;
    // The method's analysis if one has been made or read, null otherwise; never analyses.
    cv::Ptr<tessaly::VideoSequenceData> analysisIfMade(tessaly::ComparisonMethod method) const;
    cv::Ptr<tessaly::VideoSequenceData> robustDataIfAnalysed() const {
        return analysisIfMade(tessaly::ComparisonMethod::Robust);
    }

private:
    bool ownAnalysisServes(tessaly::ComparisonMethod method) const;

    QString path;
    cv::Ptr<tessaly::VideoSequenceData> sequenceData;
    int announcedLength;
    // Held for a whole walk, so that two comparisons asking at once walk the video once.
    std::mutex walkMutex;
    // Held only to read or write `analyses`, so that the interface never waits for a walk.
    mutable std::mutex dataMutex;
    // The other methods' analyses by method name; guarded by dataMutex.
    std::map<std::string, cv::Ptr<tessaly::VideoSequenceData>> analyses;
};

using OpenedVideoPtr = std::shared_ptr<OpenedVideo>;

Q_DECLARE_METATYPE(OpenedVideo*)
