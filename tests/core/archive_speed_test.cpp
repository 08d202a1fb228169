// An archive search finds a copy played faster or slower than its reference, with the segments,
// confidences and speeds that the robust comparison of that pair gives.
#include "SceneFootage.h"
#include "TestSupport.h"

#include "analysis/VideoAnalysis.h"
#include "archive/Archive.h"
#include "archive/ArchiveSearch.h"
#include "methods/robust/RobustComparison.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

namespace {

using tessaly::test::TempDir;

const cv::Size SIZE(192, 108);
// Scenes change three times as fast as SceneFootage's, as filmed footage does.
constexpr double PACE = 3.0;

// A piece of a scene played at `speed` times its pace for `seconds` of the clip.
struct SpedPiece {
    int scene;
    double from;
    double seconds;
    double speed;
};

// Frame i of a piece shows its scene `speed * PACE * i / fps` seconds after `from`: frames
// dropped when faster, moments repeated when slower.
void writeSpedClip(const std::string& path, const std::vector<SpedPiece>& pieces) {
    const double fps = 25.0;
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, SIZE);
    ASSERT_TRUE(writer.isOpened()) << path;
    for (const SpedPiece& piece : pieces) {
        const int frames = static_cast<int>(std::lround(piece.seconds * fps));
        for (int i = 0; i < frames; ++i)
            writer.write(tessaly::test::scenePicture(piece.scene, PACE * (piece.from + piece.speed * i / fps), SIZE));
    }
}

cv::Ptr<tessaly::VideoSequenceData> analysed(const std::string& path) {
    return tessaly::analyseFile(path, *tessaly::makeRobustDataSource()).data;
}

TEST(ArchiveSpeed, FindsPartsPlayedFasterAndSlowerAsCompareDoes) {
    TempDir dir;
    writeSpedClip(dir.file("ref.avi"), {{1, 0, 8, 1.0}, {2, 0, 8, 1.0}, {3, 0, 8, 1.0}});
    writeSpedClip(dir.file("other.avi"), {{40, 0, 8, 1.0}, {41, 0, 8, 1.0}});
    // Foreign 2 s; scene 1 from 1 s at 1.5x for 4 s; foreign 2 s; scene 3 from 1 s at 0.75x for
    // 6 s; foreign 2 s.
    writeSpedClip(dir.file("query.avi"),
                  {{20, 0, 2, 1.0}, {1, 1, 4, 1.5}, {21, 0, 2, 1.0}, {3, 1, 6, 0.75}, {22, 0, 2, 1.0}});
    tessaly::createArchive(dir.file("archive"));
    {
        tessaly::Archive archive(dir.file("archive"), true);
        tessaly::ArchiveLock lock(dir.file("archive"));
        tessaly::addToArchive(archive, {dir.file("ref.avi"), dir.file("other.avi")}, {});
    }
    const cv::Ptr<tessaly::VideoSequenceData> query = analysed(dir.file("query.avi"));
    const tessaly::RobustComparison pair =
        tessaly::compareRobustly(*analysed(dir.file("ref.avi")), *query, tessaly::SearchOptions().sensitivity);
    // The pair's own comparison follows both speeds; the search must give exactly that.
    ASSERT_EQ(pair.segments.size(), 2u);
    EXPECT_NEAR(pair.speeds.at(0), 1.5, 0.05);
    EXPECT_NEAR(pair.speeds.at(1), 0.75, 0.05);

    const tessaly::SearchOutcome outcome =
        tessaly::searchArchive(tessaly::Archive(dir.file("archive"), false), *query, tessaly::SearchOptions());
    EXPECT_TRUE(outcome.problems.empty());
    ASSERT_EQ(outcome.hits.size(), 1u);
    const tessaly::ArchiveHit& hit = outcome.hits.front();
    EXPECT_EQ(hit.path, dir.file("ref.avi"));
    ASSERT_EQ(hit.segments.size(), pair.segments.size());
    for (std::size_t i = 0; i < pair.segments.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        const tessaly::Segment& expected = *pair.segments[i];
        const tessaly::HitSegment& found = hit.segments[i];
        EXPECT_EQ(found.startRef, expected.getStartRef());
        EXPECT_EQ(found.endRef, expected.getEndRef());
        EXPECT_EQ(found.startQuery, expected.getStartQuery());
        EXPECT_EQ(found.endQuery, expected.getEndQuery());
        EXPECT_EQ(found.confidence, pair.confidences[i]);
        EXPECT_EQ(found.speed, pair.speeds[i]);
    }
}

}  // namespace
