// The files a session writes: the result on screen and the analyses of the chosen videos.
#include "ComparisonSession.h"

#include "failuretexts.h"
#include "report/ComparisonReport.h"
#include "util/AtomicFile.h"

#include <QFile>

#include <sstream>

namespace {

bool fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

// The analysis of a video that the method compared, whose meta and presentation times the saved
// result gives; the record's own for a result that came from elsewhere.
cv::Ptr<tessaly::VideoSequenceData> comparedAnalysis(const OpenedVideo& video, tessaly::ComparisonMethod method) {
    const cv::Ptr<tessaly::VideoSequenceData> made = video.analysisIfMade(method);
    return made ? made : video.getSequenceData();
}

}  // namespace

// The same report builder and writer as the command line's compare, so that a saved result reads
// exactly like the command's output for the pair.
bool ComparisonSession::exportResult(const QString& path, QString* error) const {
    if (!hasResult()) return fail(error, QStringLiteral("Žádný výsledek porovnání."));
    const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    // The writer replaces the file whole and names the cause of a failure in words the window
    // can put into Czech.
    try {
        const tessaly::ComparisonReport report = tessaly::reportOfComparison(
            shownRef->getPath().toStdString(), *comparedAnalysis(*shownRef, shownMethod()),
            shownQry->getPath().toStdString(), *comparedAnalysis(*shownQry, shownMethod()), shown.sensitivity, shown,
            true);
        std::ostringstream text;
        tessaly::writeComparisonReport(text, report, csv ? tessaly::ReportFormat::Csv : tessaly::ReportFormat::Json);
        tessaly::writeFileAtomically(QFile::encodeName(path).toStdString(), text.str(), "the comparison result");
    } catch (...) {
        return fail(error, failureCause(currentCzechFailure(FailureContext::Saving, "saving the result")));
    }
    return true;
}

bool ComparisonSession::exportAnalysis(Side side, const QString& path, QString* error) const {
    const OpenedVideoPtr& video = chosen(side);
    if (!video) return fail(error, QStringLiteral("Video není načteno."));
    // The analysis the chosen method compares, so that the document can be compared with it
    // again, here or on the command line.
    const cv::Ptr<tessaly::VideoSequenceData> data = current.method == tessaly::ComparisonMethod::Robust
                                                         ? video->robustDataIfAnalysed()
                                                         : video->getSequenceData();
    if (!data) return fail(error, QStringLiteral("Analýza videa pro robustní metodu ještě není hotová."));
    try {
        data->save(QFile::encodeName(path).toStdString());
    } catch (...) {
        return fail(error, failureCause(currentCzechFailure(FailureContext::Saving, "saving the analysis")));
    }
    return true;
}
