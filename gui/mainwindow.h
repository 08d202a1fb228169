#pragma once

#include "comparison/ComparisonPipeline.h"
#include "comparison/TimelineItems.h"
#include "framecompareview.h"
#include "reviewkeys.h"
#include "session/ComparisonSession.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <map>
#include <vector>

class ArchiveSearchPanel;
class CvVideoPlayer;
class ParamsController;
class ComparisonPictureMaker;
class ComparisonPictureView;
class FrameComparePanel;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class SegmentList;
class TimelineLegend;
class ProgressIndicator;
class QMessageBox;

// The comparison settings the sensitivity row stands for (the defaults without a row).
tessaly::ComparisonSettings comparisonSettingsOf(const ParamsController* params);

// The views of one comparison session: the selectors choose the pair, the slider and the method
// control set how it is compared, and the timelines, players, control rows, overlay and summary
// show what the session reports. The session holds every piece of state that is not a widget.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    class Form;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    ComparisonSession* session() const { return comparison; }
    ArchiveSearchPanel* archiveSearchPanel() const { return archivePanel; }

    // Shows a hit of an archive search as a comparison with the robust method: the reference
    // is opened on its side as if a person had chosen it.
    void showArchiveHit(const QString& referencePath);

    // "Shodné úseky: N · pokrývají …": the matched stretches and the share of each video they cover.
    static QString summaryText(const std::vector<tessaly::TimelineItem>& items, int refLength, int queryLength);
    // The summary with the robust method's confidences: " · jistota 0,82" for one segment,
    // " · jistota 0,64 až 0,97" for several; empty without any.
    static QString confidenceText(const std::vector<double>& confidences);

public slots:
    void on_timelineRef_cursorMoved(int segmentIdx, double positionSegment, double positionGlobal);
    void on_timelineQry_cursorMoved(int segmentIdx, double positionSegment, double positionGlobal);
    void on_timelineLocalRef_cursorMoved(int segmentIdx, double positionSegment, double positionGlobal);
    void on_timelineLocalQry_cursorMoved(int segmentIdx, double positionSegment, double positionGlobal);

    void on_paramsController_paramValueChanged();
    void on_paramsController_methodChanged();

    void on_actionSaveResult_triggered();
    void on_actionSaveRefAnalysis_triggered();
    void on_actionSaveQueryAnalysis_triggered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    using Side = CursorModel::Side;

    void connectSession();
    void setUpArchiveSearch();
    void onSelectionChanged();
    void onComparisonStarted();
    void onAnalysisStarted();
    void onResultShown();
    void onPlaybackStarted(ComparisonSession::PlaybackMode mode);
    void onPlaybackStopped();
    void showComparisonError(const QString& message);
    void placeOverlay();

    void showCursors();
    void showPlayerFrames();
    void showFirstFrames();
    void openInPlayer(Side side, const OpenedVideoPtr& video);
    void showSideFrame(CvVideoPlayer* videoPlayer, int frame);
    void checkVideoShown(Side side);
    void showPositions();
    QSize firstSize() const;
    void arrangeReviewViews();
    void nameBars();
    void arrangeComparisonViews();
    void showReviewViews();
    void showFrameComparison();
    void requestPicture();
    void onPictureMade();
    void showComparisonMode(int mode);
    void swapVideos();
    void goToPosition();
    void copyTimecode();
    void connectControls();
    void showAloneFrame(Side side, int frame);
    CvVideoPlayer* playerOf(Side side) const;
    void enableControls();
    void arrangeOverlay();
    void prepareSegmentStarts();
    void showAnalysisPercent();
    void markStale(bool stale);
    void onComparisonCancelled();
    void createReviewMenus();
    void showShortcuts();
    void jumpToMatch(bool next);
    bool performReviewKey(ReviewCommand command);
    void takeKeysBackOnClick(QObject* clicked, const QPoint& at);
    void updateActions();
    void saveAnalysisOf(bool reference);
    QString askForFile(const QString& caption, const QString& filters, const QString& proposedName);
    void reportSaveError(const QString& message);

    Form* ui;
    ComparisonSession* comparison;
    ProgressIndicator* progress;
    QPointer<QMessageBox> errorBox;
    SegmentList* segmentList = nullptr;
    TimelineLegend* legend = nullptr;
    // The players, the comparison of their frames and the comparison picture, one tab each.
    QTabWidget* viewTabs = nullptr;
    FrameComparePanel* frameCompare = nullptr;
    ComparisonPictureView* pictureView = nullptr;
    QLabel* pictureStatus = nullptr;
    ComparisonPictureMaker* pictureMaker = nullptr;
    // Whether the picture shows the result on screen (or is being drawn for it).
    bool pictureCurrent = false;
    // While the selectors take each other's videos, their reports wait for the pair.
    bool swapping = false;
    QLabel* overlayPercent = nullptr;
    QPushButton* overlayCancel = nullptr;
    QTimer* percentTimer = nullptr;
    // The summary of the result on screen, without the note that it is being replaced.
    QString summaryShown;
    // Per matched item, how its query frames line up with the reference (found once).
    std::map<int, FrameAlignment> alignments;
    ArchiveSearchPanel* archivePanel = nullptr;
};
