// The archive search model on its own, as the window uses it: it finds the archived video that
// shares footage with the query and not the others, making the query's robust analysis on the
// way, and names a damaged shard in Czech while searching the rest.
// ctest-labels: threaded

#include "ArchiveSearchModel.h"
#include "OpenedVideo.h"

#include "HostileInputs.h"
#include "SceneFootage.h"
#include "TestSupport.h"

#include "analysis/VideoAnalysis.h"
#include "archive/Archive.h"
#include "methods/MatchingMethod.h"

#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using tessaly::test::TempDir;

namespace {

const cv::Size SIZE(160, 90);

QString q(const std::string& s) { return QString::fromStdString(s); }

// An archive of the named videos, each in a shard of its own (nothing merged), made with the
// core as `tessaly-cli archive add` makes it.
void makeArchive(const std::string& folder, const std::vector<std::string>& videos) {
    tessaly::createArchive(folder);
    tessaly::Archive archive(folder, true);
    tessaly::ArchiveLock lock(folder);
    tessaly::AddOptions options;
    options.shardTargetBytes = 0;
    const tessaly::AddSummary summary = tessaly::addToArchive(archive, videos, options);
    QCOMPARE(summary.analysed, static_cast<int>(videos.size()));
}

// The query as a selector holds it once opened: its first method's analysis, no robust one yet.
OpenedVideoPtr openedVideo(const std::string& path) {
    const tessaly::MatchingMethod& first = *tessaly::matchingMethods().list().front();
    const tessaly::VideoAnalysis analysis = tessaly::analyseFile(path, *first.dataSource());
    return std::make_shared<OpenedVideo>(q(path), analysis.data, analysis.announcedLength);
}

bool waitForEnd(QSignalSpy& ended) { return ended.count() > 0 || ended.wait(120000); }

}  // namespace

class ArchiveSearchModelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void modelFindsOnlyTheReferenceSharingFootage();
    void damagedShardIsReportedAndTheRestSearched();

private:
    std::unique_ptr<TempDir> dir;
};

void ArchiveSearchModelTest::initTestCase() {
    dir = std::make_unique<TempDir>();
    using tessaly::test::writeClip;
    writeClip(dir->file("refA.avi"), 25.0, SIZE, {{1, 0, 4}, {2, 0, 4}, {3, 0, 4}});
    // The distractor: scenes of its own.
    writeClip(dir->file("other.avi"), 25.0, SIZE, {{7, 0, 5}, {8, 0, 5}});
    // At 30 fps: a foreign scene, then the middle of refA's second scene.
    writeClip(dir->file("query.avi"), 30.0, SIZE, {{9, 0, 3}, {2, 0.5, 3.5}});
    // Matches nothing archived.
    writeClip(dir->file("stranger.avi"), 25.0, SIZE, {{12, 0, 4}, {13, 0, 4}});
}

void ArchiveSearchModelTest::modelFindsOnlyTheReferenceSharingFootage() {
    const OpenedVideoPtr query = openedVideo(dir->file("query.avi"));
    QVERIFY(!query->robustDataIfAnalysed());
    ArchiveSearchModel model;
    QSignalSpy finished(&model, &ArchiveSearchModel::searchFinished);
    QSignalSpy ended(&model, &ArchiveSearchModel::searchEnded);
    QSignalSpy failed(&model, &ArchiveSearchModel::failed);
    const std::string archive = dir->file("archive");
    makeArchive(archive, {dir->file("refA.avi"), dir->file("other.avi")});
    QVERIFY(model.open(q(archive)));
    QCOMPARE(model.searchableVideos(), 2);
    QVERIFY(model.archiveText().contains(QStringLiteral("2 videa")));

    QVERIFY(model.search(query, 0.5));
    QVERIFY(!model.search(query, 0.5));  // one search at a time
    QVERIFY(waitForEnd(ended));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(static_cast<int>(model.hits().size()), 1);
    const tessaly::ArchiveHit& hit = model.hits().front();
    QCOMPARE(ArchiveSearchModel::fileNameText(hit), QStringLiteral("refA.avi"));
    QVERIFY(!hit.segments.empty());
    // Roughly the second half of the query is refA's footage.
    QVERIFY2(hit.matchedShare > 0.35 && hit.matchedShare < 0.65, qPrintable(ArchiveSearchModel::shareText(hit)));
    QVERIFY(ArchiveSearchModel::confidenceText(hit).contains(QLatin1Char(',')));  // "0,87": Czech decimals
    QVERIFY(model.problems().isEmpty());
    QVERIFY2(model.resultText().startsWith(QStringLiteral("Videa se společnými záběry: 1 (prohledáno 2 videa")),
             qPrintable(model.resultText()));
    // The analysis made for the search stays with the query, for the comparison that follows.
    QVERIFY(query->robustDataIfAnalysed());

    // A stranger to every archived video finds nothing, and says so.
    const OpenedVideoPtr stranger = openedVideo(dir->file("stranger.avi"));
    ended.clear();
    QVERIFY(model.search(stranger, 0.5));
    QVERIFY(waitForEnd(ended));
    QVERIFY(model.hits().empty());
    QVERIFY2(model.resultText().startsWith(QStringLiteral("Žádné video v archivu nemá")), qPrintable(model.resultText()));
}

void ArchiveSearchModelTest::damagedShardIsReportedAndTheRestSearched() {
    TempDir scratch;
    const std::string damaged = scratch.file("archive");
    makeArchive(damaged, {dir->file("refA.avi"), dir->file("other.avi")});
    // Damage the distractor's shard: refA must still be found.
    {
        const tessaly::Archive opened(damaged, false);
        std::int64_t shardId = 0;
        for (const tessaly::CatalogueVideo& v : opened.catalogue().videos())
            if (fs::path(v.path).filename() == "other.avi") shardId = v.shard;
        for (const tessaly::CatalogueShard& s : opened.catalogue().shards()) {
            if (s.id != shardId) continue;
            const std::string file = opened.shardPath(s.file);
            std::string bytes = tessaly::test::readWholeFile(file);
            bytes[64 + 64 + 100] ^= 0x5A;
            tessaly::test::writeWholeFile(file, bytes);
        }
    }
    const OpenedVideoPtr query = openedVideo(dir->file("query.avi"));
    ArchiveSearchModel model;
    QSignalSpy ended(&model, &ArchiveSearchModel::searchEnded);
    QVERIFY(model.open(q(damaged)));
    QVERIFY(model.search(query, 0.5));
    QVERIFY(waitForEnd(ended));
    QCOMPARE(static_cast<int>(model.hits().size()), 1);
    QCOMPARE(ArchiveSearchModel::fileNameText(model.hits().front()), QStringLiteral("refA.avi"));
    QCOMPARE(model.problems().size(), 1);
    QVERIFY2(model.problems().front().startsWith(QStringLiteral("Část archivu je poškozená")) &&
                 model.problems().front().contains(QStringLiteral("other.avi")),
             qPrintable(model.problems().front()));
}

QTEST_GUILESS_MAIN(ArchiveSearchModelTest)
#include "archive_search_model_test.moc"
