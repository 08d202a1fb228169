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
class VideoSelectorItemData;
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

    // Writes the result on screen in the format of the command line's `compare --format json|csv
    // --items`: CSV for a name ending in .csv, JSON otherwise. False, with the reason in `error`,
    // when there is no result or the file cannot be written.
    bool exportResult(const QString& path, QString* error = nullptr);
    // Writes the analysis of one side's current entry as a sequence data document (.yml or .xml):
    // the one the chosen method compares. False, with the reason in `error`, when that analysis
    // has not been made yet or the file cannot be written.
    bool exportAnalysis(bool reference, const QString& path, QString* error = nullptr);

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

    void on_controlsMain_play();
    void on_controlsMain_stop();
    void on_controlsMain_goToStart();
    void on_controlsMain_goToEnd();
    void on_controlsMain_goBackwards();
    void on_controlsMain_goBackwardsFast();
    void on_controlsMain_goForwards();
    void on_controlsMain_goForwardsFast();
    void on_controlsMain_goToVideoStart();
    void on_controlsMain_goToVideoEnd();

    void on_controlsRef_play();
    void on_controlsRef_stop();
    void on_controlsRef_goToStart();
    void on_controlsRef_goToEnd();
    void on_controlsRef_goBackwards();
    void on_controlsRef_goBackwardsFast();
    void on_controlsRef_goForwards();
    void on_controlsRef_goForwardsFast();
    void on_controlsRef_goToVideoStart();
    void on_controlsRef_goToVideoEnd();

    void on_controlsQry_play();
    void on_controlsQry_stop();
    void on_controlsQry_goToStart();
    void on_controlsQry_goToEnd();
    void on_controlsQry_goBackwards();
    void on_controlsQry_goBackwardsFast();
    void on_controlsQry_goForwards();
    void on_controlsQry_goForwardsFast();
    void on_controlsQry_goToVideoStart();
    void on_controlsQry_goToVideoEnd();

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
    void openInPlayer(CvVideoPlayer* videoPlayer, VideoSelectorItemData* item);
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
    void command(Side side, ReviewCommand command, bool linked);
    void sessionCommand(Side side, ReviewCommand command, bool linked);
    void browseAlone(Side side, ReviewCommand command);
    void playAlone(Side side);
    void stopAlone();
    void stepAlone();
    Side mainSide() const;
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
    // One video browsed alone, without a result: its player plays by this timer.
    QTimer* aloneTimer = nullptr;
    Side aloneSide = CursorModel::REF;
    QLabel* overlayPercent = nullptr;
    QPushButton* overlayCancel = nullptr;
    QTimer* percentTimer = nullptr;
    // The summary of the result on screen, without the note that it is being replaced.
    QString summaryShown;
    // Per matched item, how its query frames line up with the reference (found once).
    std::map<int, FrameAlignment> alignments;
    ArchiveSearchPanel* archivePanel = nullptr;
};
