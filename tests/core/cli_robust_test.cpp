// `tessaly-cli analyze|compare --method robust`: the documents it writes, the confidence in the
// JSON and CSV reports, the picture of the comparison, the classic method's output left as it
// was, and documents of the other method refused by name.
#include "CliRunner.h"
#include "HostileInputs.h"
#include "SceneFootage.h"
#include "TestSupport.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

using nlohmann::json;
using tessaly::test::RunResult;
using tessaly::test::TempDir;

class RobustCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        const cv::Size size(160, 90);
        tessaly::test::writeClip(dir->file("ref.avi"), 25.0, size, {{1, 0, 4}, {2, 0, 4}, {3, 0, 4}});
        // At 30 fps: a foreign scene, then the middle of the second reference scene.
        tessaly::test::writeClip(dir->file("query.avi"), 30.0, size, {{9, 0, 3}, {2, 0.5, 3.5}});
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    RunResult cli(const std::vector<std::string>& args) const {
        const tessaly::test::CliRun r = tessaly::test::runCli(args, scratch);
        RunResult run;
        run.exitCode = r.code;
        run.out = r.out;
        run.err = r.err;
        return run;
    }

    static TempDir* dir;
    TempDir scratch;
};

TempDir* RobustCli::dir = nullptr;

TEST_F(RobustCli, JsonGivesFrameNumbersAndConfidence) {
    const RunResult run = cli({"compare", dir->file("ref.avi"), dir->file("query.avi"), "--method", "robust",
                               "--format", "json", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json out = json::parse(run.out);
    ASSERT_EQ(out["segments"].size(), 1u) << run.out;
    const json& s = out["segments"][0];
    // Reference 4.5-8 s at 25 fps, query 3-6.5 s at 30 fps; samples are 0.2 s apart.
    EXPECT_NEAR(s["startRef"].get<int>(), 112, 6);
    EXPECT_NEAR(s["endRef"].get<int>(), 199, 6);
    EXPECT_NEAR(s["startQuery"].get<int>(), 90, 7);
    EXPECT_NEAR(s["endQuery"].get<int>(), 194, 7);
    EXPECT_GT(s["confidence"].get<double>(), 0.5);
    EXPECT_LE(s["confidence"].get<double>(), 1.0);
}

TEST_F(RobustCli, AnalysedDocumentsCompareLikeTheVideos) {
    ASSERT_EQ(cli({"analyze", dir->file("ref.avi"), "-o", scratch.file("ref.yml"), "--method", "robust", "-q"}).exitCode, 0);
    ASSERT_EQ(cli({"analyze", dir->file("query.avi"), "-o", scratch.file("query.xml"), "--method", "robust", "-q"}).exitCode,
              0);
    const std::string document = tessaly::test::readWholeFile(scratch.file("ref.yml"));
    EXPECT_NE(document.find("type: 8"), std::string::npos);
    EXPECT_NE(document.find("rate: 5."), std::string::npos);
    const RunResult fromVideos =
        cli({"compare", dir->file("ref.avi"), dir->file("query.avi"), "--method", "robust", "--quiet"});
    const RunResult fromDocuments =
        cli({"compare", scratch.file("ref.yml"), scratch.file("query.xml"), "--method", "robust", "--quiet"});
    ASSERT_EQ(fromDocuments.exitCode, 0) << fromDocuments.err;
    // Only the names in the summary line differ.
    const auto segmentLines = [](const std::string& text) { return text.substr(0, text.rfind("matched segment")); };
    EXPECT_EQ(segmentLines(fromVideos.out), segmentLines(fromDocuments.out));
    EXPECT_NE(fromDocuments.out.find("confidence 0."), std::string::npos) << fromDocuments.out;
}

TEST_F(RobustCli, ClassicIsTheDefaultAndPrintsAsBefore) {
    for (const char* format : {"text", "json", "csv"}) {
        const RunResult byDefault =
            cli({"compare", dir->file("ref.avi"), dir->file("query.avi"), "--format", format, "--quiet"});
        const RunResult classic = cli({"compare", dir->file("ref.avi"), dir->file("query.avi"), "--format", format,
                                       "--method", "classic", "--quiet"});
        EXPECT_EQ(byDefault.exitCode, 0);
        EXPECT_EQ(byDefault.out, classic.out) << format;
        EXPECT_EQ(classic.out.find("confidence"), std::string::npos) << format;
    }
}

TEST_F(RobustCli, DocumentsOfTheOtherMethodAreRefusedByName) {
    ASSERT_EQ(cli({"analyze", dir->file("ref.avi"), "-o", scratch.file("robust.yml"), "--method", "robust", "-q"}).exitCode,
              0);
    ASSERT_EQ(cli({"analyze", dir->file("query.avi"), "-o", scratch.file("classic.yml"), "-q"}).exitCode, 0);
    struct Case {
        const char* method;
        std::vector<std::string> names;
    };
    const Case cases[] = {{"robust", {"robust.yml", "classic.yml"}},
                          {"classic", {"robust.yml", "classic.yml"}},
                          {"classic", {"classic.yml", "robust.yml"}}};
    for (const Case& c : cases) {
        const RunResult run = cli({"compare", scratch.file(c.names[0]), scratch.file(c.names[1]), "--method", c.method});
        EXPECT_EQ(run.exitCode, 1) << c.method;
        EXPECT_NE(run.err.find("robust hash (type 8, 5 samples/s)"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("colour histogram (type 1, keyframes by frame count)"), std::string::npos) << run.err;
    }
}

TEST_F(RobustCli, UsageErrors) {
    EXPECT_EQ(cli({"compare", dir->file("ref.avi"), dir->file("query.avi"), "--method", "fast"}).exitCode, 2);
}

// The robust picture: 60 reference samples down (12 s) and 33 query samples across (6.5 s),
// 800 / 60 = 13 pixels a cell; the segment's cells in green, mostly over dark cells, and the
// query's foreign first scene without a dark cell.
TEST_F(RobustCli, MatrixPictureShowsTheSamplesAndTheSegment) {
    const std::string picture = scratch.file("robust.png");
    const RunResult run = cli({"compare", dir->file("ref.avi"), dir->file("query.avi"), "--method", "robust",
                               "--matrix", picture, "--format", "csv", "-q"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The robust segment table ends with the confidence and the speed, 1 for a copy at its own speed.
    EXPECT_NE(run.out.find(",confidence,speed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(",1.0\n"), std::string::npos) << run.out;
    const cv::Mat image = cv::imread(picture, cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    constexpr int CELL = 13;
    EXPECT_EQ(image.rows, 60 * CELL);
    EXPECT_NEAR(image.cols / CELL, 33, 1);
    const cv::Vec3b green(60, 220, 60);
    int markedCells = 0, darkUnderMark = 0;
    for (int y = CELL / 2; y < image.rows; y += CELL)
        for (int x = CELL / 2; x < image.cols; x += CELL) {
            if (image.at<cv::Vec3b>(y, x) != green) continue;
            ++markedCells;
            darkUnderMark += image.at<cv::Vec3b>(y - CELL / 2, x - CELL / 2)[1] < 128;
        }
    EXPECT_GE(markedCells, 15);
    EXPECT_GE(darkUnderMark * 10, markedCells * 6);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < 14 * CELL; ++x) ASSERT_GE(image.at<cv::Vec3b>(y, x)[1], 128) << y << ", " << x;
}

}  // namespace
