/*
 * Runs the region method on synthetic clips written by writeClip and checks that it finds a copy
 * shown in only part of the query frame. The reference holds scenes 1 to 4 for 5 s each at 25 fps.
 * The query puts 4 s of scene 2 between foreign footage, inside a half, a quarter, an off-grid
 * inset, a slanted screen or a turned, enlarged centre. Each result must hold one segment near
 * those frames and the copy's box in shares of the query frame, while the robust whole-picture
 * method finds nothing. Further tests cover merging matches from several passes, the descriptor
 * and its stored documents, mixed document kinds, and the box in reports.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "CliRunner.h"
#include "CvErrors.h"
#include "methods/MatchingMethod.h"
#include "methods/region/RegionComparison.h"
#include "methods/region/RegionHashDescriptor.h"
#include "methods/region/RegionMethod.h"
#include "methods/robust/RobustComparison.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "report/ComparisonReport.h"
#include "SceneFootage.h"
#include "TestSupport.h"

namespace {

using tessaly::test::Piece;
using tessaly::test::TempDir;
using tessaly::test::Transform;
using tessaly::test::scenePicture;
using tessaly::test::writeClip;

const cv::Size REF_SIZE(192, 108);
// Query frames twice as large each way: a half or a quarter holds the whole reference picture.
const cv::Size QUERY_SIZE(384, 216);
// Each Piece reads as scene, start second, length in seconds; four scenes of 5 s at 25 fps make
// 500 reference frames.
std::vector<Piece> referencePieces() { return {{1, 0, 5}, {2, 0, 5}, {3, 0, 5}, {4, 0, 5}}; }
// Foreign footage, the second reference scene from its first second for 4 s, foreign footage.
std::vector<Piece> queryPieces() { return {{30, 0, 3}, {2, 1, 4}, {31, 0, 3}}; }

tessaly::RegionComparison compareFiles(const std::string& reference, const std::string& query,
                                       double sensitivity = 0.5) {
    // The reference is read once and used twice: as sequence data and, through its key frames, as
    // the RegionReference the query is searched against.
    const cv::Ptr<tessaly::VideoSequenceDataSource> source = tessaly::makeRegionDataSource();
    const cv::Ptr<tessaly::VideoSequenceData> ref = source->getData(reference);
    return tessaly::compareRegions(*ref, tessaly::RegionReference(ref->getKeyFrames()), *source->getData(query),
                                   sensitivity);
}

// Other footage that moves on its own, frame by frame, around or beside the copy.
struct Surround {
    int scene;
    // The counter is shared: Surround is copied into lambdas and std::function objects, and every
    // copy advances the same counter, so the other footage keeps moving even though next is const.
    std::shared_ptr<int> frame = std::make_shared<int>(0);
    // Each call moves 1/25 s further into the other scene.
    cv::Mat next(cv::Size size) const { return scenePicture(scene, (*frame)++ / 25.0, size); }
};

cv::Mat fitted(const cv::Mat& picture, cv::Size box) {
    // The smaller ratio keeps the whole picture inside the box; 192 x 108 into a 192 x 216 half
    // gives scale min(1, 2) = 1.
    const double scale = std::min(double(box.width) / picture.cols, double(box.height) / picture.rows);
    cv::Mat small, out(box, picture.type(), cv::Scalar::all(0));
    cv::resize(picture, small, cv::Size(cvRound(picture.cols * scale), cvRound(picture.rows * scale)), 0, 0,
               cv::INTER_AREA);
    // Centred: in that example the picture starts (216 - 108) / 2 = 54 rows down, with black bars
    // above and below.
    small.copyTo(out(cv::Rect((box.width - small.cols) / 2, (box.height - small.rows) / 2, small.cols, small.rows)));
    return out;
}

// The picture fitted into one half of the frame (bars above and below), other footage in the other.
Transform splitScreen(bool left, Surround other) {
    return [left, other](const cv::Mat& picture) {
        // Half of 384 x 216 is 192 x 216.
        const cv::Size half(QUERY_SIZE.width / 2, QUERY_SIZE.height);
        cv::Mat out;
        const cv::Mat copy = fitted(picture, half), beside = other.next(half);
        cv::hconcat(left ? copy : beside, left ? beside : copy, out);
        return out;
    };
}

// The picture in the bottom right quarter over other footage.
Transform quarterInset(Surround other) {
    return [other](const cv::Mat& picture) {
        cv::Mat out = other.next(QUERY_SIZE);
        // The rectangle at (192, 108) of size 192 x 108 is exactly the bottom right quarter of 384
        // x 216.
        fitted(picture, REF_SIZE).copyTo(out(cv::Rect(cv::Point(REF_SIZE.width, REF_SIZE.height), REF_SIZE)));
        return out;
    };
}

// The centre of the picture cut out, turned 3.5 degrees and enlarged to the whole frame.
cv::Mat turnedCentre(const cv::Mat& picture) {
    const double share = tessaly::REGION_CENTRE_SHARE;
    // A rectangle of REGION_CENTRE_SHARE of each side, centred in the picture.
    const cv::Rect centre(cvRound(picture.cols * (1 - share) / 2), cvRound(picture.rows * (1 - share) / 2),
                          cvRound(picture.cols * share), cvRound(picture.rows * share));
    cv::Mat turned, out;
    const cv::Point2f middle(picture.cols / 2.0f, picture.rows / 2.0f);
    // Rotated about the picture's middle at the same scale before the crop, then the centre is
    // enlarged back to full size.
    cv::warpAffine(picture, turned, cv::getRotationMatrix2D(middle, 3.5, 1.0), picture.size());
    cv::resize(turned(centre), out, picture.size(), 0, 0, cv::INTER_LINEAR);
    return out;
}

// ---- Finding the copy ----

TEST(RegionMatching, FindsACopyInPartOfThePictureAndSaysWhere) {
    struct Case {
        const char* name;
        Transform transform;
        cv::Size size;
        cv::Rect2d box;  // shares of the query frame; empty: the whole
    };
    // In shares, the right half starts at 0.5 across, the quarter at (0.5, 0.5) with half of each
    // side, and the turned centre fills the frame, so its box is empty.
    const Case cases[] = {
        {"left half", splitScreen(true, Surround{50}), QUERY_SIZE, {0.0, 0.0, 0.5, 1.0}},
        {"right half", splitScreen(false, Surround{51}), QUERY_SIZE, {0.5, 0.0, 0.5, 1.0}},
        {"bottom right quarter", quarterInset(Surround{52}), QUERY_SIZE, {0.5, 0.5, 0.5, 0.5}},
        {"turned centre", turnedCentre, REF_SIZE, {}},
    };
    TempDir dir;
    writeClip(dir.file("ref.avi"), 25.0, REF_SIZE, referencePieces());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same query file is rewritten for each case.
        const std::string query = dir.file("query.avi");
        writeClip(query, 25.0, c.size, queryPieces(), c.transform, REF_SIZE);
        const tessaly::RegionComparison result = compareFiles(dir.file("ref.avi"), query);
        ASSERT_EQ(result.segments.size(), 1u);
        const tessaly::Segment& s = *result.segments[0];
        // Scene 2 starts 5 s in, at reference frame 125; the copy begins at its second 1, frame
        // 150, and lasts 4 s, 100 frames, so 150 to 249; the query opens with 3 s of foreign
        // footage, so 75 to 174; 8 frames of slack.
        EXPECT_NEAR(s.getStartRef(), 150, 8);
        EXPECT_NEAR(s.getEndRef(), 249, 8);
        EXPECT_NEAR(s.getStartQuery(), 75, 8);
        EXPECT_NEAR(s.getEndQuery(), 174, 8);
        EXPECT_GT(result.confidences[0], 0.0);
        ASSERT_EQ(result.queryBoxes.size(), 1u);
        EXPECT_EQ(result.queryBoxes[0], c.box);
        // The whole picture alone shows none of these copies.
        const cv::Ptr<tessaly::VideoSequenceDataSource> robust = tessaly::makeRobustDataSource();
        // The robust method hashes the whole frame only, and must find nothing in any of these
        // layouts.
        EXPECT_TRUE(tessaly::compareRobustly(*robust->getData(dir.file("ref.avi")), *robust->getData(query), 0.5)
                        .segments.empty());
    }
}

TEST(RegionMatching, FindsAnInsetOffTheGridAndItsBox) {
    // A 640x360 frame with the picture unscaled (192x108) near the top right corner inside a thin
    // light frame, as insets are often drawn: no half or quarter holds it; its frame is found in
    // each picture.
    const cv::Size frame(640, 360);
    // The inset spans x 408 to 599 and y 24 to 131 of the 640 x 360 frame.
    const cv::Rect inset(408, 24, REF_SIZE.width, REF_SIZE.height);
    Surround other{56};
    // Captures other by reference; writeClip calls it before the test returns.
    const Transform overlaid = [&](const cv::Mat& picture) {
        cv::Mat out = other.next(frame);
        cv::rectangle(out, cv::Rect(inset.x - 2, inset.y - 2, inset.width + 4, inset.height + 4),
                      cv::Scalar::all(235), 2);
        picture.copyTo(out(inset));
        return out;
    };
    TempDir dir;
    writeClip(dir.file("ref.avi"), 25.0, REF_SIZE, referencePieces());
    writeClip(dir.file("query.avi"), 25.0, frame, queryPieces(), overlaid, REF_SIZE);
    const tessaly::RegionComparison result = compareFiles(dir.file("ref.avi"), dir.file("query.avi"));
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_NEAR(result.segments[0]->getStartQuery(), 75, 8);
    EXPECT_NEAR(result.segments[0]->getEndQuery(), 174, 8);
    EXPECT_NEAR(result.segments[0]->getStartRef(), 150, 8);
    // The inset with its frame, within two pixels of the working picture (320 across).
    const cv::Rect framed(inset.x - 2, inset.y - 2, inset.width + 4, inset.height + 4);
    const cv::Rect2d& box = result.queryBoxes[0];
    // Five pixels of slack: two pixels of the 320-wide working picture are four of the 640-wide
    // frame.
    EXPECT_NEAR(box.x * frame.width, framed.x, 5.0);
    EXPECT_NEAR(box.y * frame.height, framed.y, 5.0);
    EXPECT_NEAR(box.width * frame.width, framed.width, 5.0);
    EXPECT_NEAR(box.height * frame.height, framed.height, 5.0);
}

TEST(RegionMatching, FindsAScreenFilmedAtASlant) {
    // A grey room, the screen a dark rectangle of 480x216 in a 640x360 frame, the picture on it
    // narrowed by 36 pixels on each side at the top (a camera below the screen).
    const cv::Size frame(640, 360);
    const cv::Rect screen(80, 70, 480, 216);
    const Transform filmed = [&](const cv::Mat& picture) {
        cv::Mat out(frame, CV_8UC3, cv::Scalar::all(110)), shown;
        // w = 216 * 192 / 108 = 384 and x = (480 - 384) / 2 = 48, so the picture's bottom edge
        // spans 384 pixels of the screen and its top edge 384 - 72 = 312.
        const float w = float(screen.height) * picture.cols / picture.rows, x = (screen.width - w) / 2.0f;
        const std::array<cv::Point2f, 4> from{cv::Point2f(0, 0), cv::Point2f(float(picture.cols), 0),
                                              cv::Point2f(float(picture.cols), float(picture.rows)),
                                              cv::Point2f(0, float(picture.rows))};
        const std::array<cv::Point2f, 4> to{cv::Point2f(x + 36, 0), cv::Point2f(x + w - 36, 0),
                                            cv::Point2f(x + w, float(screen.height)), cv::Point2f(x, float(screen.height))};
        // Screen pixels outside the trapezoid take the near-black 8; the 480 x 216 screen is then
        // pasted at (80, 70) into the grey room.
        cv::warpPerspective(picture, shown, cv::getPerspectiveTransform(from.data(), to.data()), screen.size(),
                            cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(8));
        shown.copyTo(out(screen));
        return out;
    };
    TempDir dir;
    writeClip(dir.file("ref.avi"), 25.0, REF_SIZE, referencePieces());
    writeClip(dir.file("query.avi"), 25.0, frame, queryPieces(), filmed, REF_SIZE);
    const tessaly::RegionComparison result = compareFiles(dir.file("ref.avi"), dir.file("query.avi"));
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_NEAR(result.segments[0]->getStartQuery(), 75, 8);
    EXPECT_NEAR(result.segments[0]->getEndQuery(), 174, 8);
    EXPECT_NEAR(result.segments[0]->getStartRef(), 150, 8);
    const cv::Rect2d& box = result.queryBoxes[0];
    // The box matched is the whole dark screen, from x 80 over 480 pixels, not the narrower
    // picture shown on it.
    EXPECT_NEAR(box.x * frame.width, screen.x, 5.0);
    EXPECT_NEAR(box.width * frame.width, screen.width, 5.0);
}

TEST(RegionMatching, AWholeCopyGivesTheRobustSegmentsWithoutABox) {
    TempDir dir;
    writeClip(dir.file("ref.avi"), 25.0, REF_SIZE, referencePieces());
    // The query, at 30 fps and the reference's size, holds whole-frame copies of scenes 3 and 1
    // among foreign scenes 20 and 21.
    writeClip(dir.file("query.avi"), 30.0, REF_SIZE, {{20, 0, 4}, {3, 0, 5}, {21, 0, 3}, {1, 0, 5}});
    const tessaly::RegionComparison region = compareFiles(dir.file("ref.avi"), dir.file("query.avi"));
    const cv::Ptr<tessaly::VideoSequenceDataSource> source = tessaly::makeRobustDataSource();
    const tessaly::RobustComparison robust =
        tessaly::compareRobustly(*source->getData(dir.file("ref.avi")), *source->getData(dir.file("query.avi")), 0.5);
    ASSERT_EQ(robust.segments.size(), 2u);
    ASSERT_EQ(region.segments.size(), robust.segments.size());
    for (size_t i = 0; i < robust.segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(region.segments[i]->getStartRef(), robust.segments[i]->getStartRef());
        EXPECT_EQ(region.segments[i]->getEndRef(), robust.segments[i]->getEndRef());
        EXPECT_EQ(region.segments[i]->getStartQuery(), robust.segments[i]->getStartQuery());
        EXPECT_EQ(region.segments[i]->getEndQuery(), robust.segments[i]->getEndQuery());
        // The region method must reproduce the robust segments and confidences exactly and give
        // each an empty box.
        EXPECT_EQ(region.confidences[i], robust.confidences[i]);
        EXPECT_TRUE(region.queryBoxes[i].empty());
    }
}

TEST(RegionMatching, UnrelatedPartsShareNothingAtAnySensitivity) {
    TempDir dir;
    writeClip(dir.file("ref.avi"), 25.0, REF_SIZE, referencePieces());
    // Every layout above, made of footage the reference does not hold.
    writeClip(dir.file("split.avi"), 25.0, QUERY_SIZE, {{40, 0, 5}, {41, 0, 5}}, splitScreen(true, Surround{53}),
              REF_SIZE);
    writeClip(dir.file("inset.avi"), 25.0, QUERY_SIZE, {{42, 0, 5}, {43, 0, 5}}, quarterInset(Surround{54}),
              REF_SIZE);
    writeClip(dir.file("centre.avi"), 25.0, REF_SIZE, {{44, 0, 5}, {45, 0, 5}}, turnedCentre, REF_SIZE);
    for (const char* query : {"split.avi", "inset.avi", "centre.avi"})
        for (double sensitivity : {0.1, 0.5, 0.9}) {
            SCOPED_TRACE(std::string(query) + " at " + std::to_string(sensitivity));
            EXPECT_TRUE(compareFiles(dir.file("ref.avi"), dir.file(query), sensitivity).segments.empty());
        }
}

// ---- Merging the passes ----

TEST(RegionMatching, MergingKeepsOneStretchPerCopy) {
    // Builds a match of query frames start to end at a reference offset, tagged with the pass that
    // found it; the case names treat pass 0 as the whole picture.
    auto stretch = [](int start, int end, int offset, double confidence, std::size_t pass) {
        tessaly::SampleMatch m;
        m.queryStart = start;
        m.queryEnd = end;
        m.offset = offset;
        m.confidence = confidence;
        return tessaly::RegionMatch{m, pass};
    };
    struct Case {
        const char* name;
        std::vector<tessaly::RegionMatch> found;
        std::vector<std::size_t> keptPasses;  // in the order kept
    };
    // Offsets 5 and 6 with overlapping spans count as one copy and only one is kept, pass 0 first,
    // else the more confident; offsets 5 and 90, or spans that do not overlap, keep both; two
    // pass-0 stretches are both kept.
    const Case cases[] = {
        {"the same copy in a half and its quarter: the more confident stays",
         {stretch(10, 40, 5, 0.7, 5), stretch(12, 45, 6, 0.9, 1)}, {1}},
        {"the whole picture stays before any part, however confident",
         {stretch(10, 40, 5, 0.99, 2), stretch(10, 40, 5, 0.6, 0)}, {0}},
        {"two copies side by side at other offsets both stay",
         {stretch(10, 40, 5, 0.8, 1), stretch(10, 40, 90, 0.7, 2)}, {1, 2}},
        {"one offset at other times: both stay", {stretch(10, 20, 5, 0.8, 1), stretch(30, 40, 5, 0.7, 2)}, {1, 2}},
        {"every whole-picture stretch stays, even overlapping",
         {stretch(10, 40, 5, 0.8, 0), stretch(20, 50, 5, 0.7, 0)}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> passes;
        // Compares only the passes, in the order mergeRegionMatches returns them.
        for (const tessaly::RegionMatch& kept : tessaly::mergeRegionMatches(c.found)) passes.push_back(kept.pass);
        EXPECT_EQ(passes, c.keptPasses);
    }
}

// ---- The descriptor and its documents ----

TEST(RegionHashes, TheWholePictureIsHashedAsTheRobustMethodDoes) {
    // Both the reference size and a larger frame.
    for (const cv::Size size : {cv::Size(192, 108), cv::Size(640, 360)}) {
        const cv::Mat frame = scenePicture(7, 1.0, size);
        const cv::Ptr<tessaly::RobustHashDescriptor> robust = tessaly::describeRobustly(frame, nullptr);
        const cv::Ptr<tessaly::RegionHashDescriptor> region = tessaly::describeRegions(frame, nullptr);
        // Whole, reshaped and structure hashes must equal the robust method's for the same frame.
        EXPECT_EQ(region->getWhole(), robust->getWhole());
        EXPECT_EQ(region->getReshaped(), robust->getReshaped());
        EXPECT_EQ(region->getStructure(), robust->getStructure());
        EXPECT_EQ(region->getType(), tessaly::FrameDescriptor::REGIONHASH);
    }
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RegionHashes, DocumentsKeepEveryViewAndRefuseDamagedOnes) {
    TempDir dir;
    writeClip(dir.file("clip.avi"), 25.0, REF_SIZE, {{1, 0, 1.0}});
    const cv::Ptr<tessaly::VideoSequenceData> data = tessaly::makeRegionDataSource()->getData(dir.file("clip.avi"));
    data->save(dir.file("good.yml"));
    // Read back through a new VideoSequenceData from the saved document.
    const tessaly::KeyFrames read = tessaly::VideoSequenceData(dir.file("good.yml")).getKeyFrames();
    ASSERT_EQ(read.size(), data->getKeyFrames().size());
    for (size_t i = 0; i < read.size(); ++i) {
        const auto& before = static_cast<const tessaly::RegionHashDescriptor&>(*data->getKeyFrames()[i]->getDescriptor());
        const auto& after = static_cast<const tessaly::RegionHashDescriptor&>(*read[i]->getDescriptor());
        for (int v = 0; v < tessaly::REGION_VIEW_COUNT; ++v) {
            EXPECT_EQ(after.getViews()[v].hash, before.getViews()[v].hash);
            // Hashes must survive exactly; structures only within 0.005.
            EXPECT_NEAR(after.getViews()[v].structure, before.getViews()[v].structure, 0.005);
        }
        EXPECT_EQ(after.getBetween(), before.getBetween());
    }

    const std::string good = readText(dir.file("good.yml"));
    const std::string firstViews = good.substr(good.find("views:"));
    struct Case {
        const char* name;
        std::string from, to;
    };
    // The 64 characters after the first quote past views: are the first view's hash.
    const std::string firstHash = firstViews.substr(firstViews.find('"') + 1, 64);
    const size_t structures = good.find("viewStructure:");
    // From viewStructure: through the first "- " after it, so appending "-" turns that first
    // listed value negative.
    const std::string firstStructure = good.substr(structures, good.find("- ", structures) + 2 - structures);
    // The last case writes an inset box with x 2, beyond a frame measured in shares, and moves the
    // stored box under an unused key.
    const Case cases[] = {
        {"a view that is no hash", firstHash, "not a hash"},
        {"views missing", "views:", "seen:"},
        {"a negative structure", firstStructure, firstStructure + "-"},
        {"an inset box beyond the frame", "insetBox:", "insetBox: [ 2., 0., 0., 0. ]\n                  unused:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = good;
        const size_t at = damaged.find(c.from);
        // A case whose text is not found must fail here rather than reload the undamaged document.
        ASSERT_NE(at, std::string::npos);
        damaged.replace(at, c.from.size(), c.to);
        std::ofstream(dir.file("bad.yml")) << damaged;
        // Every kind of damage gives the same StsParseError text.
        tessaly::test::expectError([&] { tessaly::VideoSequenceData{dir.file("bad.yml")}; },
                                   cv::Error::StsParseError, "Invalid region hash descriptor in the data document.");
    }
}

TEST(RegionHashes, RobustAndRegionDocumentsAreNotComparedWithEachOther) {
    TempDir dir;
    writeClip(dir.file("clip.avi"), 25.0, REF_SIZE, {{1, 0, 1.0}});
    const cv::Ptr<tessaly::VideoSequenceData> region = tessaly::makeRegionDataSource()->getData(dir.file("clip.avi"));
    const cv::Ptr<tessaly::VideoSequenceData> robust = tessaly::makeRobustDataSource()->getData(dir.file("clip.avi"));
    // Robust data is passed as reference and region data as query; the text names each side's
    // kind, type and sample rate.
    tessaly::test::expectError([&] { tessaly::requireRegionPair(*robust, *region); }, cv::Error::StsBadArg,
                               "The region method compares region hash documents of one sampling rate; the reference "
                               "holds robust hash (type 8, 5 samples/s), the query region hashes (type 9, 5 "
                               "samples/s).");
}

// ---- The report ----

TEST(RegionReport, JsonGivesTheBoxOnlyWhereItIsKnown) {
    tessaly::VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = 500;
    tessaly::ComparisonReport report;
    report.reference = {"ref.mp4", meta};
    report.query = {"query.mp4", meta};
    report.sensitivity = 0.5;
    report.segments = tessaly::Segments(meta, meta);
    report.segments.add(cv::makePtr<tessaly::Segment>(0, 99, 10, 109));
    report.segments.add(cv::makePtr<tessaly::Segment>(200, 299, 210, 309));
    std::ostringstream without;
    tessaly::writeComparisonReport(without, report, tessaly::ReportFormat::Json);

    // The first segment gets an empty box and the second a real one.
    report.queryBoxes = {cv::Rect(), cv::Rect(640, 0, 640, 720)};
    std::ostringstream with;
    tessaly::writeComparisonReport(with, report, tessaly::ReportFormat::Json);
    const nlohmann::json json = nlohmann::json::parse(with.str());
    // An empty box leaves the queryBox key out of that segment.
    EXPECT_FALSE(json["segments"][0].contains("queryBox"));
    EXPECT_EQ(json["segments"][1]["queryBox"], nlohmann::json({{"x", 640}, {"y", 0}, {"w", 640}, {"h", 720}}));

    // Without any box the report is byte for byte what it was.
    report.queryBoxes = {cv::Rect(), cv::Rect()};
    std::ostringstream empty;
    tessaly::writeComparisonReport(empty, report, tessaly::ReportFormat::Json);
    // All-empty boxes must give the same bytes as no boxes at all.
    EXPECT_EQ(empty.str(), without.str());
}

TEST(RegionReport, CommandLineGivesTheBoxInQueryPixels) {
    TempDir dir;
    writeClip(dir.file("ref.avi"), 25.0, REF_SIZE, referencePieces());
    writeClip(dir.file("query.avi"), 25.0, QUERY_SIZE, queryPieces(), splitScreen(false, Surround{55}), REF_SIZE);
    const tessaly::test::CliRun run = tessaly::test::runCli(
        {"compare", dir.file("ref.avi"), dir.file("query.avi"), "--method", "region", "--format", "json", "--quiet"},
        dir);
    ASSERT_EQ(run.code, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out);
    ASSERT_EQ(json["segments"].size(), 1u);
    // The right half's shares (0.5, 0, 0.5, 1) times the 384 x 216 query give x 192, y 0, w 192, h
    // 216, bars included.
    EXPECT_EQ(json["segments"][0]["queryBox"], nlohmann::json({{"x", 192}, {"y", 0}, {"w", 192}, {"h", 216}}));
}

}  // namespace
