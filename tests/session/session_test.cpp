// ctest-labels: threaded
// The comparison session on its own, without a widget: its cursors, its comparisons and the
// results it keeps, and its playback, read from its state and its signals.
#include "ComparisonSession.h"
#include "ComparisonWorker.h"
#include "CursorModel.h"
#include "OpenedVideo.h"
#include "PlaybackThread.h"

#include "SceneFootage.h"
#include "TestSupport.h"
#include "ReviewCommand.h"
#include "descriptors/FrameDescriptorExtractor.h"
#include "documents/VideoSequenceData.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>

using tessaly::ComparisonMethod;
using tessaly::Segment;
using tessaly::Segments;
using tessaly::TimelineItem;
using tessaly::VideoSequence;
using tessaly::VideoSequenceData;
using Side = CursorModel::Side;

namespace {

constexpr Side REF = CursorModel::REF;
constexpr Side QUERY = CursorModel::QUERY;

Segments segmentsOf(int refLength, int queryLength, const std::vector<std::array<int, 4>>& matches) {
    VideoSequence::Meta refMeta, queryMeta;
    refMeta.fps = queryMeta.fps = 25.0;
    refMeta.length = refLength;
    queryMeta.length = queryLength;
    Segments segments(refMeta, queryMeta);
    for (const auto& m : matches) segments.add(cv::makePtr<Segment>(m[0], m[1], m[2], m[3]));
    return segments;
}

CursorModel modelOf(const Segments& segments) {
    return CursorModel(tessaly::buildTimelineItems(segments), segments.getRefMeta().length,
                       segments.getQueryMeta().length);
}

// A pair with every kind of item, gaps collapsed onto a match's first frame, one-frame gaps and
// a last match that ends on the reference's last frame (its closing gap then lies past the end):
//   GAP_QUERY   reference collapsed onto 0, query 0..39
//   MATCH       0..49 | 40..89
//   GAP_REF     50..149 | 90..99
//   MATCH       150..159 | 100..109
//   GAP_BOTH    160..189 | 110..139
//   MATCH       190..199 | 140..149
//   GAP_QUERY   one frame 200 | 150..199
//   MATCH       201..249 | 200..248 (the reference's last frame)
//   GAP_QUERY   past the reference's end | 249..269
Segments everyKindOfItem() {
    return segmentsOf(250, 270,
                      {{0, 49, 40, 89}, {150, 159, 100, 109}, {190, 199, 140, 149}, {201, 249, 200, 248}});
}

// Keyframes every 25 frames with random colour-histogram vectors; `shared` keyframes from
// `from` onwards copy the descriptors of `source` from `sourceFrom`.
cv::Ptr<VideoSequenceData> syntheticData(int keyframes, unsigned seed, const VideoSequenceData* source = nullptr,
                                         int sourceFrom = 0, int from = 0, int shared = 0) {
    cv::RNG rng(seed);
    tessaly::KeyFrames list(tessaly::FrameDescriptor::COLHIST);
    const tessaly::KeyFrames sourceList = source ? source->getKeyFrames() : tessaly::KeyFrames();
    for (int i = 0; i < keyframes; ++i) {
        cv::Ptr<tessaly::FrameDescriptor> descriptor;
        if (source && i >= from && i < from + shared) {
            descriptor = sourceList[sourceFrom + i - from]->getDescriptor();
        } else {
            cv::Mat vector(1, 1024, CV_8U);
            rng.fill(vector, cv::RNG::UNIFORM, 0, 256);
            descriptor = cv::makePtr<tessaly::ColHistFrameDescriptorExtractor::ColHistFrameDescriptor>(vector);
        }
        list.push_back(cv::makePtr<tessaly::KeyFrame>(descriptor, i * 25, 0));
    }
    VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = (keyframes - 1) * 25 + 1;
    return cv::makePtr<VideoSequenceData>(list, meta, VideoSequenceData::Additional());
}

struct Pair {
    OpenedVideoPtr ref, query;
};

// Reference keyframes 2..13 are query keyframes 5..16.
Pair sharingPair(unsigned seed) {
    Pair pair;
    pair.ref = std::make_shared<OpenedVideo>("ref.avi", syntheticData(20, seed));
    pair.query = std::make_shared<OpenedVideo>(
        "query.avi", syntheticData(30, seed + 1, pair.ref->getSequenceData().get(), 2, 5, 12));
    return pair;
}

}  // namespace

class SessionTest : public QObject {
    Q_OBJECT

private slots:
    void stepsCrossItemBordersFrameByFrame_data();
    void stepsCrossItemBordersFrameByFrame();
    void everyFrameIsReachedOneStepAtATime();
    void clicksAndEndsPlaceTheCursorOnRealFrames();
    void itemEndsReachTheLastFrameAndWalkOn();

    void comparisonIsReportedAndKept();
    void keptResultIsNotMistakenForAnotherVideoAtTheSameAddress();
    void methodsKeepTheirResultsAndSensitivityDropsThem();
    void failureIsReportedWithTheCoreMessage();
    void playbackRunsToTheLastFrameAndStops();
    void requestAfterAStopMovesNothing();
    void slowReceiverMakesPlaybackSkipNotLag();
    void playbackIntervalIsTruncatedFromTheFrameRate();
    void stoppingAComparisonStopsTheRobustAnalysis();

    void commandsBrowseAVideoShownAlone_data();
    void commandsBrowseAVideoShownAlone();
    void mainSideIsTheOnlyVideoShown();
    void videoShownAlonePlaysToItsLastFrameAndStops();
    void resultTakesOverFromAVideoPlayingAlone();
    void commandsOverAResultMoveTheCursors();
    void exportsRefuseWithTheirReasons();
    void exportsWriteTheResultAndTheChosenAnalysis();
};

// ---- Cursors ----

void SessionTest::stepsCrossItemBordersFrameByFrame_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<int>("startFrame");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("otherFrame");

    // Linked steps drag the other side to the same item and relative place; unlinked ones leave
    // it where it was (frame 0 unless the start moved it).
    QTest::newRow("reference +1 over the border of a match and a GAP_REF") << int(REF) << false << 49 << 1 << 50 << 0;
    QTest::newRow("reference -1 back over it") << int(REF) << false << 50 << -1 << 49 << 0;
    QTest::newRow("query +1 over the border of a GAP_REF and a match") << int(QUERY) << false << 99 << 1 << 100 << 0;
    QTest::newRow("query -1 back over it") << int(QUERY) << false << 100 << -1 << 99 << 0;
    QTest::newRow("reference +1 into a one-frame gap") << int(REF) << false << 199 << 1 << 200 << 0;
    QTest::newRow("reference +1 out of it") << int(REF) << false << 200 << 1 << 201 << 0;
    QTest::newRow("reference +10 held at its last frame") << int(REF) << false << 245 << 10 << 249 << 0;
    QTest::newRow("query -10 held at its first frame") << int(QUERY) << false << 4 << -10 << 0 << 0;
    QTest::newRow("linked +1 inside a match drags the query along") << int(REF) << true << 10 << 1 << 11 << 51;
    QTest::newRow("linked +1 into the GAP_REF: the query to its start") << int(REF) << true << 49 << 1 << 50 << 90;
    QTest::newRow("linked reference step into a one-frame gap") << int(REF) << true << 199 << 1 << 200 << 150;
    QTest::newRow("linked +1 from it into the next match") << int(REF) << true << 200 << 1 << 201 << 200;
}

void SessionTest::stepsCrossItemBordersFrameByFrame() {
    QFETCH(int, side);
    QFETCH(bool, linked);
    QFETCH(int, startFrame);
    QFETCH(int, steps);
    QFETCH(int, frame);
    QFETCH(int, otherFrame);
    CursorModel model = modelOf(everyKindOfItem());
    const Side moved = Side(side);
    // Walk there on this side alone, then take the step.
    model.step(moved, startFrame, false);
    QCOMPARE(model.frame(moved), startFrame);
    model.step(moved, steps, linked);
    QCOMPARE(model.frame(moved), frame);
    QCOMPARE(model.frame(CursorModel::other(moved)), otherFrame);
    // The item the cursor names holds its frame, where the frame lies inside the video.
    const TimelineItem& item = model.items()[model.itemIndex(moved)];
    const int start = moved == REF ? item.refStart : item.queryStart;
    const int end = moved == REF ? item.refEnd : item.queryEnd;
    QVERIFY2(start <= frame && frame <= end, qPrintable(QString("item %1").arg(model.itemIndex(moved))));
}

// Every frame of both videos, forwards and back, one step at a time on each side alone; linked
// steps of the reference visit every reference frame too, and never move the query backwards
// while going forwards.
void SessionTest::everyFrameIsReachedOneStepAtATime() {
    const Segments segments = everyKindOfItem();
    for (const Side side : {REF, QUERY}) {
        CursorModel model = modelOf(segments);
        const int last = model.lastFrame(side);
        QCOMPARE(last, side == REF ? 249 : 269);
        QCOMPARE(model.frame(side), 0);
        for (int frame = 1; frame <= last; ++frame) {
            model.step(side, 1, false);
            QCOMPARE(model.frame(side), frame);
        }
        QVERIFY(model.atEnd(side));
        model.step(side, 1, false);
        QCOMPARE(model.frame(side), last);
        for (int frame = last - 1; frame >= 0; --frame) {
            model.step(side, -1, false);
            QCOMPARE(model.frame(side), frame);
        }
        QCOMPARE(model.frame(CursorModel::other(side)), 0);
    }
    CursorModel linked = modelOf(segments);
    int query = linked.frame(QUERY);
    for (int frame = 1; frame <= 249; ++frame) {
        linked.step(REF, 1, true);
        QCOMPARE(linked.frame(REF), frame);
        QVERIFY2(linked.frame(QUERY) >= query, qPrintable(QString("reference %1").arg(frame)));
        query = linked.frame(QUERY);
    }
}

// The players show one frame more than the analysis walked: the item ends reach it, a repeated
// |< or >| walks on item by item (an item without frames of the side included), and a linked
// step onto the reference's last frame takes the query to its own.
void SessionTest::itemEndsReachTheLastFrameAndWalkOn() {
    const Segments segments = everyKindOfItem();
    CursorModel model(tessaly::buildTimelineItems(segments), 251, 271);
    // The reference has no frames in the first item: its own >| goes to the first match's end.
    model.toItemEnd(REF, false);
    QCOMPARE(model.frame(REF), 49);
    QCOMPARE(model.frame(QUERY), 0);
    model.toItemEnd(REF, false);
    QCOMPARE(model.frame(REF), 149);
    model.toItemStart(REF, false);
    QCOMPARE(model.frame(REF), 50);
    model.toItemStart(REF, false);
    QCOMPARE(model.frame(REF), 0);
    // At the last frame, >| stays there rather than going back one.
    model.toLastFrame(REF, true);
    QCOMPARE(model.frame(REF), 250);
    QCOMPARE(model.frame(QUERY), 270);
    model.toItemEnd(REF, true);
    QCOMPARE(model.frame(REF), 250);
    QCOMPARE(model.frame(QUERY), 270);
    model.toItemEnd(QUERY, false);
    QCOMPARE(model.frame(QUERY), 270);
    // One back and one on again: both at their ends.
    model.step(REF, -1, true);
    QCOMPARE(model.frame(REF), 249);
    model.step(REF, 1, true);
    QCOMPARE(model.frame(REF), 250);
    QCOMPARE(model.frame(QUERY), 270);
}

void SessionTest::clicksAndEndsPlaceTheCursorOnRealFrames() {
    CursorModel model = modelOf(everyKindOfItem());
    const int lastItem = static_cast<int>(model.items().size()) - 1;
    // The right edge of an item is its last frame, the left edge its first; a click outside the
    // bar is held at the item's ends.
    const struct {
        int index;
        double position;
        int refFrame;
    } clicks[] = {{1, 1.0, 49}, {1, 0.999, 49}, {1, 0.0, 0}, {1, 0.5, 25}, {1, -0.3, 0}, {1, 1.7, 49}, {2, 0.5, 100}};
    for (const auto& click : clicks) {
        model.placeAt(REF, click.index, click.position, false);
        QCOMPARE(model.frame(REF), click.refFrame);
        QCOMPARE(model.itemIndex(REF), click.index);
    }
    // The closing gap lies past the reference's end: its frames are held at the last one.
    model.placeAt(REF, lastItem, 0.5, true);
    QCOMPARE(model.frame(REF), 249);
    QCOMPARE(model.frame(QUERY), 249);
    model.placeAt(QUERY, lastItem, 1.0, true);
    QCOMPARE(model.frame(QUERY), 269);
    QVERIFY(model.atEnd(QUERY));
    // An index outside the list changes nothing.
    model.placeAt(REF, lastItem + 1, 0.5, true);
    model.placeAt(QUERY, -1, 0.5, true);
    QCOMPARE(model.frame(QUERY), 269);

    // Item ends and video ends.
    model.placeAt(REF, 2, 0.5, true);
    model.toItemEnd(REF, true);
    QCOMPARE(model.frame(REF), 149);
    QCOMPARE(model.frame(QUERY), 99);
    model.toItemStart(REF, false);
    QCOMPARE(model.frame(REF), 50);
    QCOMPARE(model.frame(QUERY), 99);
    model.toLastFrame(REF, false);
    QCOMPARE(model.frame(REF), 249);
    QCOMPARE(model.frame(QUERY), 99);
    model.toLastFrame(QUERY, true);
    QCOMPARE(model.frame(REF), 249);
    QCOMPARE(model.frame(QUERY), 269);
    model.toFirstFrame(REF, true);
    QCOMPARE(model.frame(REF), 0);
    QCOMPARE(model.frame(QUERY), 0);

    // Linked placing maps lengths in whole numbers: the first match is 49 | 49 frames long,
    // so each frame maps onto its own partner however the division rounds.
    for (int offset = 0; offset <= 49; ++offset) {
        model.placeAt(REF, 1, (offset + 0.5) / 50.0, true);
        QCOMPARE(model.frame(REF), offset);
        QCOMPARE(model.frame(QUERY), 40 + offset);
    }
}

// ---- Comparisons ----

void SessionTest::comparisonIsReportedAndKept() {
    ComparisonSession session;
    Pair pair = sharingPair(5);
    QSignalSpy started(&session, &ComparisonSession::comparisonStarted);
    QSignalSpy ended(&session, &ComparisonSession::comparisonEnded);
    QSignalSpy shown(&session, &ComparisonSession::resultShown);
    QSignalSpy moved(&session, &ComparisonSession::cursorsMoved);

    // One side alone compares nothing.
    session.selectPair(pair.ref, nullptr);
    QCOMPARE(session.comparisonsStarted(), 0);
    session.selectPair(pair.ref, pair.query);
    QVERIFY(session.isComparing());
    // The same pair chosen again while it is compared keeps the running comparison.
    session.selectPair(pair.ref, pair.query);
    QCOMPARE(session.comparisonsStarted(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);
    QCOMPARE(started.count(), 1);
    QVERIFY(ended.count() >= 1);
    QVERIFY(!session.isComparing());
    QCOMPARE(session.shownReference(), pair.ref);
    QCOMPARE(session.shownMethod(), ComparisonMethod::Classic);
    QCOMPARE(session.shownResult().segments.size(), size_t(1));
    QCOMPARE(session.shownResult().segments[0]->getStartRef(), 50);
    QCOMPARE(session.shownResult().segments[0]->getStartQuery(), 125);
    QCOMPARE(session.shownResult().sensitivity, tessaly::ComparisonSettings::DEFAULT_SENSITIVITY);
    QCOMPARE(session.keptResults(ComparisonMethod::Classic), 1);

    // Cursor moves are reported; the pair again comes from what was kept, cursors at the start.
    session.step(REF, 30, true);
    QCOMPARE(moved.count(), 1);
    session.selectPair(pair.ref, pair.query);
    QCOMPARE(shown.count(), 2);
    QCOMPARE(session.comparisonsStarted(), 1);
    QCOMPARE(session.cursors().frame(REF), 0);
}

// The cache holds the analyses it was made from, so a record let go and another made for the
// same path (at the very same address, were the first freed) is another video to it.
void SessionTest::keptResultIsNotMistakenForAnotherVideoAtTheSameAddress() {
    ComparisonSession session;
    Pair pair = sharingPair(7);
    session.compare(pair.ref, pair.query);
    QTRY_VERIFY_WITH_TIMEOUT(session.hasResult(), 30000);
    session.selectPair(nullptr, pair.query);
    const void* freedAddress = pair.ref.get();
    pair.ref.reset();
    auto other = std::make_shared<OpenedVideo>("ref.avi", syntheticData(20, 99));
    qInfo("the new record %s the freed one's address", other.get() == freedAddress ? "took" : "did not take");
    QVERIFY(!session.keptResult(ComparisonMethod::Classic, other.get(), pair.query.get()));
    session.selectPair(other, pair.query);
    QCOMPARE(session.comparisonsStarted(), 2);
    // The freed record's address may be the new one's, so the kept count tells that the new
    // comparison has ended, not the pointer on screen.
    QTRY_COMPARE_WITH_TIMEOUT(session.keptResults(ComparisonMethod::Classic), 2, 30000);
    QCOMPARE(session.shownReference(), other);
}

void SessionTest::methodsKeepTheirResultsAndSensitivityDropsThem() {
    ComparisonSession session;
    Pair pair = sharingPair(11);
    QSignalSpy shown(&session, &ComparisonSession::resultShown);
    session.compare(pair.ref, pair.query);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);

    // A result found elsewhere for the other method is kept beside the first.
    session.changeMethod(ComparisonMethod::Robust);
    QCOMPARE(session.comparisonsStarted(), 2);
    ComparisonSession::Result robust;
    robust.segments = segmentsOf(476, 726, {{10, 20, 30, 40}});
    robust.confidences = {0.75};
    session.adoptResult(pair.ref, pair.query, robust);
    QVERIFY(!session.isComparing());
    QCOMPARE(session.shownMethod(), ComparisonMethod::Robust);
    QCOMPARE(session.shownResult().confidences, std::vector<double>{0.75});
    QTRY_COMPARE(session.stoppedComparisonsWindingDown(), 0);

    // Back and forth: each method's result at once, nothing compared.
    for (const ComparisonMethod method : {ComparisonMethod::Classic, ComparisonMethod::Robust}) {
        const int before = shown.count();
        session.changeMethod(method);
        QCOMPARE(shown.count(), before + 1);
        QCOMPARE(session.shownMethod(), method);
    }
    QCOMPARE(session.comparisonsStarted(), 2);

    // A new sensitivity drops both and compares the chosen method again; the old result stays
    // on screen until then.
    tessaly::ComparisonSettings stricter = session.settings();
    stricter.method = ComparisonMethod::Classic;
    stricter.sensitivity = 0.8;
    stricter.similarityThreshold = 0.2;
    session.changeMethod(ComparisonMethod::Classic);
    session.changeSensitivity(stricter);
    QCOMPARE(session.keptResults(ComparisonMethod::Classic), 0);
    QCOMPARE(session.keptResults(ComparisonMethod::Robust), 0);
    QVERIFY(session.hasResult());
    QCOMPARE(session.lastComparisonSettings().similarityThreshold, 0.2);
    QTRY_VERIFY_WITH_TIMEOUT(!session.isComparing(), 30000);
    QCOMPARE(session.keptResults(ComparisonMethod::Classic), 1);
    QCOMPARE(session.shownResult().sensitivity, 0.8);
}

void SessionTest::failureIsReportedWithTheCoreMessage() {
    ComparisonSession session;
    auto ref = std::make_shared<OpenedVideo>("ref.avi", syntheticData(10, 1));
    auto empty = std::make_shared<OpenedVideo>(
        "query.avi", cv::makePtr<VideoSequenceData>(tessaly::KeyFrames(1), VideoSequence::Meta(),
                                                    VideoSequenceData::Additional()));
    QSignalSpy failed(&session, &ComparisonSession::comparisonFailed);
    QSignalSpy ended(&session, &ComparisonSession::comparisonEnded);
    session.compare(ref, empty);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
    QCOMPARE(failed.at(0).at(0).toString(),
             QString("Query sequence contains no keyframes, no comparison is possible."));
    QVERIFY(ended.count() >= 1);
    QVERIFY(!session.hasResult());
    QCOMPARE(session.keptResults(ComparisonMethod::Classic), 0);
}

// ---- Playback ----

void SessionTest::playbackRunsToTheLastFrameAndStops() {
    ComparisonSession session;
    Pair pair = sharingPair(13);
    ComparisonSession::Result result;
    result.segments = everyKindOfItem();
    session.adoptResult(pair.ref, pair.query, result);
    QVERIFY(session.hasResult());
    session.toLastFrame(QUERY, false);
    session.step(QUERY, -5, false);
    QSignalSpy started(&session, &ComparisonSession::playbackStarted);
    QSignalSpy stopped(&session, &ComparisonSession::playbackStopped);
    session.play(ComparisonSession::PLAY_QUERY);
    QVERIFY(session.isPlaying());
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).value<ComparisonSession::PlaybackMode>(), ComparisonSession::PLAY_QUERY);
    QCOMPARE(session.cursors().frame(QUERY), 269);
    QCOMPARE(session.cursors().frame(REF), 0);
    QVERIFY(!session.isPlaying());
}

void SessionTest::requestAfterAStopMovesNothing() {
    ComparisonSession session;
    Pair pair = sharingPair(17);
    ComparisonSession::Result result;
    result.segments = everyKindOfItem();
    session.adoptResult(pair.ref, pair.query, result);
    session.toFirstFrame(REF, true);
    session.step(REF, 1, true);
    struct Case {
        bool stop;
        int frames;
        int expectedFrame;
    };
    // A request of 3 frames moves by 3; one that finds the stop set moves by none; one that
    // reaches the end sets the stop.
    for (const Case& c : {Case{false, 3, 4}, Case{true, 5, 4}, Case{false, 1, 5}, Case{false, 500, 249}}) {
        PlaybackThread::StopFlag stop{c.stop};
        session.handleFrameRequest(session.playbackThread(), &stop, c.frames);
        QCOMPARE(session.cursors().frame(REF), c.expectedFrame);
        QCOMPARE(stop.load(), c.stop || c.expectedFrame == 249);
    }
}

// A receiver that takes longer per frame than the frame lasts: requests never pile up (one at a
// time), and each asks for as many frames as the time needs, so the cursor keeps time. Checked at
// each request's emission, so that a starved machine only makes the run longer.
void SessionTest::slowReceiverMakesPlaybackSkipNotLag() {
    PlaybackThread thread;
    std::atomic<int> outstanding{0}, mostOutstanding{0}, requestsAfterStop{0};
    std::atomic<bool> stopped{false};
    // Times of emission from the first request on, which the thread's own clock starts with.
    std::atomic<double> firstEmittedAtMs{-1.0}, emittedAtMs{0.0};
    QElapsedTimer clock;
    QObject context;
    // Counted where they are emitted, on the player thread.
    connect(&thread, &PlaybackThread::nextFrameRequested, &context,
            [&] {
                const double now = clock.nsecsElapsed() / 1e6;
                if (firstEmittedAtMs.load() < 0.0) firstEmittedAtMs = now;
                emittedAtMs = now - firstEmittedAtMs.load();
                const int inFlight = ++outstanding;
                if (inFlight > mostOutstanding) mostOutstanding = inFlight;
                if (stopped) ++requestsAfterStop;
            },
            Qt::DirectConnection);
    long long frames = 0;
    int requests = 0;
    double worstLag = 0.0, elapsedMs = 0.0;
    connect(&thread, &PlaybackThread::nextFrameRequested, &context,
            [&](PlaybackThread* t, PlaybackThread::StopFlag*, int n) {
                QThread::msleep(100);  // 2.5 frames at 25 fps
                frames += n;
                ++requests;
                // All frames due when the request left, the first one at once.
                const double due = std::floor(emittedAtMs.load() * 25.0 / 1000.0) + 1.0;
                worstLag = std::max(worstLag, std::abs(double(frames) - due));
                --outstanding;
                // Stopped as a receiver stops it, before handing the request back: a stop set
                // from outside could cross a request the thread had already decided to send.
                if (!stopped && requests >= 8 && clock.elapsed() >= 1500) {
                    elapsedMs = double(clock.elapsed());
                    stopped = true;
                    t->stopRequested.store(true);
                }
                t->requestHandled();
            },
            Qt::QueuedConnection);
    clock.start();
    thread.startAt(25.0);
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 60000);
    QTRY_VERIFY(thread.isFinished());
    QTest::qWait(150);  // the last queued request, if any

    QCOMPARE(mostOutstanding.load(), 1);
    QCOMPARE(requestsAfterStop.load(), 0);
    // One request per handling at most: 100 ms each.
    QVERIFY2(requests <= elapsedMs / 100.0 + 1.0, qPrintable(QString("%1 in %2 ms").arg(requests).arg(elapsedMs)));
    QVERIFY2(worstLag <= 1.0, qPrintable(QString("%1 frames off").arg(worstLag)));
    QVERIFY2(frames > requests, qPrintable(QString("%1 frames in %2 requests").arg(frames).arg(requests)));
}

void SessionTest::playbackIntervalIsTruncatedFromTheFrameRate() {
    QCOMPARE(PlaybackThread::intervalFor((25.0 + 30.0) * 0.5), 36);
    QCOMPARE(PlaybackThread::intervalFor(25.0), 40);
    QCOMPARE(PlaybackThread::intervalFor(29.97), 33);
    QCOMPARE(PlaybackThread::intervalFor(0.0), 0);
    QCOMPARE(PlaybackThread::intervalFor(-5.0), 0);
    QCOMPARE(PlaybackThread::intervalFor(std::nan("")), 0);
    QCOMPARE(PlaybackThread::intervalFor(1e-12), 86400000);
}

// A comparison waiting for a robust analysis stops as quickly as one that compares: the walk is
// told to stop between two frames, and the analysis it left half done is not kept.
void SessionTest::stoppingAComparisonStopsTheRobustAnalysis() {
    tessaly::test::TempDir dir;
    const std::string longPath = dir.file("long.avi");
    tessaly::test::writeClip(longPath, 25.0, cv::Size(320, 240), {{3, 0, 60}});
    auto ref = std::make_shared<OpenedVideo>(QString::fromStdString(longPath), syntheticData(61, 21));
    auto query = std::make_shared<OpenedVideo>(QString::fromStdString(longPath), syntheticData(61, 22));
    tessaly::ComparisonSettings settings;
    settings.method = ComparisonMethod::Robust;
    ComparisonWorkerThread worker(ref, query, settings);
    QSignalSpy analysing(&worker, &ComparisonWorkerThread::analysisStarted);
    worker.startComparison();
    QTRY_VERIFY(analysing.count() > 0);
    QTest::qWait(100);  // well into the walk
    QElapsedTimer clock;
    clock.start();
    worker.stopAndWait();
    qInfo("a running robust analysis stopped in %lld ms", clock.elapsed());
    QVERIFY(worker.hasFailed());
    QCOMPARE(worker.errorMessage(), QString("Video analysis was cancelled."));
    QVERIFY(!ref->robustDataIfAnalysed());
    QVERIFY(!query->robustDataIfAnalysed());
}

// ---- A video shown alone ----

// Before any result each side's row browses its own video over the frames its display found:
// steps are held inside the video, an item's ends are the video's ends, and a side the display
// could not open stays where it is.
void SessionTest::commandsBrowseAVideoShownAlone_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("startFrame");
    QTest::addColumn<ReviewCommand>("command");
    QTest::addColumn<int>("frame");  // -1: nothing is reported

    QTest::newRow("one on") << int(REF) << 10 << ReviewCommand::StepForward << 11;
    QTest::newRow("one back") << int(QUERY) << 10 << ReviewCommand::StepBack << 9;
    QTest::newRow("ten on held at the last frame") << int(REF) << 95 << ReviewCommand::StepForwardFast << 99;
    QTest::newRow("ten back held at the first") << int(QUERY) << 4 << ReviewCommand::StepBackFast << 0;
    QTest::newRow("item start is the video's start") << int(REF) << 50 << ReviewCommand::ItemStart << 0;
    QTest::newRow("item end is the video's end") << int(QUERY) << 50 << ReviewCommand::ItemEnd << 59;
    QTest::newRow("video end") << int(REF) << 0 << ReviewCommand::VideoEnd << 99;
    QTest::newRow("a window command moves nothing") << int(REF) << 10 << ReviewCommand::NextMatch << -1;
}

void SessionTest::commandsBrowseAVideoShownAlone() {
    QFETCH(int, side);
    QFETCH(int, startFrame);
    QFETCH(ReviewCommand, command);
    QFETCH(int, frame);
    ComparisonSession session;
    session.videoShown(REF, 100, 25.0);
    session.videoShown(QUERY, 60, 30.0);
    session.toFrame(Side(side), startFrame, true);
    QCOMPARE(session.alonePlayback().frame(Side(side)), startFrame);
    QSignalSpy shown(&session, &ComparisonSession::aloneFrameChanged);
    session.perform(Side(side), command, false);
    if (frame < 0) {
        QCOMPARE(shown.count(), 0);
        QCOMPARE(session.alonePlayback().frame(Side(side)), startFrame);
        return;
    }
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).value<CursorModel::Side>(), Side(side));
    QCOMPARE(shown.at(0).at(1).toInt(), frame);
    QCOMPARE(session.alonePlayback().frame(Side(side)), frame);
    // The other side stays where it was.
    QCOMPARE(session.alonePlayback().frame(CursorModel::other(Side(side))), 0);
    QVERIFY(!session.cursors().empty() == session.hasResult());
}

void SessionTest::mainSideIsTheOnlyVideoShown() {
    ComparisonSession session;
    QCOMPARE(session.mainSide(), REF);
    QVERIFY(!session.canMove(REF) && !session.canMove(QUERY));
    session.videoShown(QUERY, 50, 25.0);
    QCOMPARE(session.mainSide(), QUERY);
    QVERIFY(!session.canMove(REF) && session.canMove(QUERY));
    session.videoShown(REF, 50, 25.0);
    QCOMPARE(session.mainSide(), REF);
    // A display that could not open the reference leaves the query to the main row again.
    session.videoNotShown(REF);
    QCOMPARE(session.mainSide(), QUERY);
    QSignalSpy shown(&session, &ComparisonSession::aloneFrameChanged);
    session.perform(REF, ReviewCommand::StepForward, false);
    session.play(ComparisonSession::PLAY_REF);
    QCOMPARE(shown.count(), 0);
    QVERIFY(!session.isPlaying());
}

// The play button of the main row plays the main side; Space stops whatever plays. The frames
// come one by one up to the last, then playback stops by itself.
void SessionTest::videoShownAlonePlaysToItsLastFrameAndStops() {
    ComparisonSession session;
    session.videoShown(QUERY, 8, 500.0);
    session.toFrame(QUERY, 3, true);
    QSignalSpy started(&session, &ComparisonSession::playbackStarted);
    QSignalSpy stopped(&session, &ComparisonSession::playbackStopped);
    QSignalSpy shown(&session, &ComparisonSession::aloneFrameChanged);
    session.perform(session.mainSide(), ReviewCommand::Play, true);
    QVERIFY(session.isPlaying());
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).value<ComparisonSession::PlaybackMode>(), ComparisonSession::PLAY_QUERY);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
    QVERIFY(!session.isPlaying());
    QList<int> frames;
    for (const QList<QVariant>& report : shown) frames << report.at(1).toInt();
    QCOMPARE(frames, (QList<int>{4, 5, 6, 7}));

    // Space while it plays stops it, once.
    session.toFrame(QUERY, 0, true);
    session.perform(QUERY, ReviewCommand::PlayPause, false);
    QVERIFY(session.isPlaying());
    session.perform(QUERY, ReviewCommand::PlayPause, false);
    QVERIFY(!session.isPlaying());
    QCOMPARE(stopped.count(), 2);
    session.perform(QUERY, ReviewCommand::Stop, false);
    QCOMPARE(stopped.count(), 2);
}

// A result shown stops the video playing alone; a new choice of videos does too.
void SessionTest::resultTakesOverFromAVideoPlayingAlone() {
    ComparisonSession session;
    Pair pair = sharingPair(19);
    session.videoShown(REF, 1000, 25.0);
    QSignalSpy stopped(&session, &ComparisonSession::playbackStopped);
    session.play(ComparisonSession::PLAY_REF);
    QVERIFY(session.isPlaying());
    session.selectPair(pair.ref, nullptr);
    QVERIFY(!session.isPlaying());
    QCOMPARE(stopped.count(), 1);

    session.play(ComparisonSession::PLAY_BOTH);
    QVERIFY(session.isPlaying());
    ComparisonSession::Result result;
    result.segments = everyKindOfItem();
    session.adoptResult(pair.ref, pair.query, result);
    QVERIFY(session.hasResult());
    QVERIFY(!session.isPlaying());
    QCOMPARE(stopped.count(), 2);
    QVERIFY(session.canMove(REF) && session.canMove(QUERY));
}

void SessionTest::commandsOverAResultMoveTheCursors() {
    ComparisonSession session;
    Pair pair = sharingPair(23);
    ComparisonSession::Result result;
    result.segments = everyKindOfItem();
    session.adoptResult(pair.ref, pair.query, result);
    QSignalSpy alone(&session, &ComparisonSession::aloneFrameChanged);
    const struct {
        Side side;
        ReviewCommand command;
        bool linked;
        int ref, query;
    } steps[] = {
        // Inside the match 0..49 | 40..89 the query is dragged to the same place.
        {REF, ReviewCommand::StepForwardFast, true, 20, 60},
        {QUERY, ReviewCommand::StepBack, false, 20, 59},
        {REF, ReviewCommand::ItemEnd, false, 49, 59},
        {QUERY, ReviewCommand::VideoEnd, false, 49, 269},
        {REF, ReviewCommand::VideoStart, true, 0, 0},
    };
    session.toFrames(10, 50);
    for (const auto& step : steps) {
        session.perform(step.side, step.command, step.linked);
        QCOMPARE(session.cursors().frame(REF), step.ref);
        QCOMPARE(session.cursors().frame(QUERY), step.query);
    }
    QCOMPARE(alone.count(), 0);
    // The go-to dialog's frame moves the cursors, not a video alone.
    session.toFrame(QUERY, 100, false);
    QCOMPARE(session.cursors().frame(QUERY), 100);
    QCOMPARE(alone.count(), 0);
}

// ---- Saving ----

void SessionTest::exportsRefuseWithTheirReasons() {
    const tessaly::test::TempDir dir;
    ComparisonSession session;
    QString error;
    QVERIFY(!session.exportResult(QString::fromStdString(dir.file("result.json")), &error));
    QCOMPARE(error, QString("Žádný výsledek porovnání."));
    QVERIFY(!session.exportAnalysis(REF, QString::fromStdString(dir.file("ref.yml")), &error));
    QCOMPARE(error, QString("Video není načteno."));

    // The robust method saves the robust analysis, which has not been made yet.
    Pair pair = sharingPair(29);
    tessaly::ComparisonSettings robust;
    robust.method = ComparisonMethod::Robust;
    session.setSettings(robust);
    session.selectPair(nullptr, pair.query);
    QVERIFY(!session.exportAnalysis(QUERY, QString::fromStdString(dir.file("query.yml")), &error));
    QCOMPARE(error, QString("Analýza videa pro robustní metodu ještě není hotová."));
    QVERIFY(!QFile::exists(QString::fromStdString(dir.file("query.yml"))));
}

void SessionTest::exportsWriteTheResultAndTheChosenAnalysis() {
    const tessaly::test::TempDir dir;
    ComparisonSession session;
    Pair pair = sharingPair(31);
    ComparisonSession::Result result;
    result.segments = segmentsOf(476, 726, {{50, 349, 125, 424}});
    result.sensitivity = 0.7;
    session.adoptResult(pair.ref, pair.query, result);
    QString error;
    for (const char* name : {"result.json", "result.csv"}) {
        const QString path = QString::fromStdString(dir.file(name));
        QVERIFY2(session.exportResult(path, &error), qPrintable(error));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        // The JSON names the videos; both carry the match and the items around it.
        if (path.endsWith(".json")) QVERIFY2(text.contains("ref.avi") && text.contains("query.avi"), text.constData());
        QVERIFY2(text.contains("349") && text.contains("424") && text.contains("GAP_QUERY"), text.constData());
    }
    for (const Side side : {REF, QUERY}) {
        const std::string path = dir.file(side == REF ? "ref.yml" : "query.xml");
        QVERIFY2(session.exportAnalysis(side, QString::fromStdString(path), &error), qPrintable(error));
        const VideoSequenceData read(path);
        QCOMPARE(read.getKeyFrames().size(), session.chosen(side)->getSequenceData()->getKeyFrames().size());
    }
    // A folder that is not there: the reason, in Czech, and no file.
    QVERIFY(!session.exportResult(QString::fromStdString(dir.file("missing/result.json")), &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(SessionTest)
#include "session_test.moc"
