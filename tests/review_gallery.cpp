// Pictures of the review tools for a person to look at: the segment list, the zoomed timelines
// with their captions and legend, the three comparisons of the current frames and the
// comparison picture, each filled from a real comparison of two videos.
//
//   review-gallery OUT_DIR REF QUERY RESULT.json PICTURE.png
//
// RESULT.json is `tessaly-cli compare --format json --items` of the pair, PICTURE.png its
// `--matrix` picture (scripts/review-gallery makes both).
#include "comparisonpictureview.h"
#include "cvvideoplayer.h"
#include "framecompareview.h"
#include "segmentlist.h"
#include "shortcutsdialog.h"
#include "similaritytimeline.h"
#include "timelinelegend.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

namespace {

void save(QWidget& widget, const QDir& out, const QString& name) {
    widget.show();
    QApplication::processEvents();
    const QString path = out.filePath(name);
    widget.grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: review-gallery OUT_DIR REF QUERY RESULT.json PICTURE.png\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString refPath = QString::fromLocal8Bit(argv[2]), queryPath = QString::fromLocal8Bit(argv[3]);
    std::ifstream resultFile(argv[4]);
    const nlohmann::json result = nlohmann::json::parse(resultFile);

    tessaly::VideoSequence::Meta refMeta, queryMeta;
    refMeta.fps = result["reference"]["fps"];
    refMeta.length = result["reference"]["length"];
    queryMeta.fps = result["query"]["fps"];
    queryMeta.length = result["query"]["length"];
    tessaly::Segments segments(refMeta, queryMeta);
    std::vector<double> confidences;
    for (const auto& s : result["segments"]) {
        segments.add(cv::makePtr<tessaly::Segment>(s["startRef"], s["endRef"], s["startQuery"], s["endQuery"]));
        if (s.contains("confidence")) confidences.push_back(s["confidence"]);
    }
    if (segments.empty()) {
        std::fprintf(stderr, "review-gallery: the comparison found no segment\n");
        return 1;
    }

    SegmentList list;
    list.resize(560, 220);
    list.setResult(segments, confidences);
    list.followPosition(segments[0]->getStartRef() + 1);
    save(list, out, "segment-list.png");

    // The two combined bars with captions, zoomed on the first match, and the legend under them.
    QWidget bars;
    auto* layout = new QVBoxLayout(&bars);
    auto* refBar = new SimilarityTimeline;
    auto* queryBar = new SimilarityTimeline;
    queryBar->setSide(SimilarityTimeline::QUERY);
    for (SimilarityTimeline* bar : {refBar, queryBar}) {
        bar->setItems(SimilarityTimeline::buildItems(segments));
        bar->setFrameRates(refMeta.fps, queryMeta.fps);
        bar->setMinimumHeight(26);
        layout->addWidget(bar);
    }
    refBar->setCaption(QStringLiteral("kontrolní video"));
    queryBar->setCaption(QStringLiteral("analyzované video"));
    auto* legend = new TimelineLegend;
    legend->setColoursFrom(*refBar, *queryBar);
    layout->addWidget(legend);
    bars.resize(700, 40 + 2 * 30 + legend->heightForWidth(680));
    refBar->setCursor(1, 0.3);
    queryBar->setCursor(1, 0.3);
    save(bars, out, "timelines.png");
    refBar->zoomBy(6.0, refBar->cursorPosition());
    queryBar->setView(refBar->viewStart(), refBar->viewSpan());
    save(bars, out, "timelines-zoomed.png");

    // The frames a third into the first segment, compared three ways.
    const tessaly::Segment& first = *segments[0];
    const int refFrame = first.getStartRef() + (first.getEndRef() - first.getStartRef()) / 3;
    const int queryFrame = first.getStartQuery() + (first.getEndQuery() - first.getStartQuery()) / 3;
    CvVideoPlayer ref, query;
    ref.openVideo(refPath);
    query.openVideo(queryPath);
    ref.showFrame(refFrame);
    query.showFrame(queryFrame);
    FrameComparePanel panel;
    panel.resize(800, 300);
    panel.view()->setAlignment(estimateAlignment(ref.currentImage(), query.currentImage()));
    panel.view()->setFrames(ref.currentImage(), query.currentImage());
    const char* const names[] = {"compare-side-by-side.png", "compare-wipe.png", "compare-difference.png"};
    for (int mode = FrameCompareView::SIDE_BY_SIDE; mode <= FrameCompareView::DIFFERENCE; ++mode) {
        panel.view()->setMode(mode);
        panel.view()->setWipePosition(0.4);
        save(panel, out, QString::fromLatin1(names[mode]));
    }

    QImage picture(QString::fromLocal8Bit(argv[5]));
    if (!picture.isNull()) {
        // The rows and columns spread evenly over the videos: near enough for a picture to look at.
        std::vector<int> refFrames, queryFrames;
        for (int i = 0; i < picture.height(); ++i) refFrames.push_back(i * refMeta.length / picture.height());
        for (int i = 0; i < picture.width(); ++i) queryFrames.push_back(i * queryMeta.length / picture.width());
        ComparisonPictureView view;
        view.resize(420, 420);
        view.setPicture(picture, {1, 1}, refFrames, queryFrames);
        view.setPosition(refFrame, queryFrame);
        save(view, out, "comparison-picture.png");
    }

    ShortcutsDialog shortcuts;
    save(shortcuts, out, "shortcuts.png");
    return 0;
}
