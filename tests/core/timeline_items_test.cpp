/*
 * Checks buildTimelineItems, which turns a Segments list of matched frame ranges between a
 * reference and a query video into an ordered run of timeline items: gaps on one or both sides,
 * and matches, each with inclusive frame ranges and durations in seconds. Table cases made of
 * SegmentFrames and Meta pass through segmentsOf into the function, and expectItems compares the
 * result field by field. Further tests cover the total bar length, broken frame rates, the
 * caller's segment order, error codes and messages, frame numbers at the top of int, kind names,
 * and cases read from a golden JSON file.
 */
#include "comparison/TimelineItems.h"

#include "TestSupport.h"

#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using tessaly::Segment;
using tessaly::Segments;
using tessaly::TimelineItem;
using tessaly::VideoSequence;

namespace {

// Inclusive frame ranges of one match, reference first: 100..149 covers 50 frames, which is 2 s at
// 25 fps in the cases below.
struct SegmentFrames {
    int startRef, endRef, startQuery, endQuery;
};

// Only fps and length are set; every other field of Meta keeps its default.
VideoSequence::Meta meta(double fps, int length) {
    VideoSequence::Meta m;
    m.fps = fps;
    m.length = length;
    return m;
}

// Both videos' metadata travel with the segments, which are added in the given order so the
// unsorted-input case reaches buildTimelineItems unsorted.
Segments segmentsOf(const VideoSequence::Meta& refMeta, const VideoSequence::Meta& queryMeta,
                    const std::vector<SegmentFrames>& frames) {
    Segments segments(refMeta, queryMeta);
    for (const SegmentFrames& f : frames)
        segments.add(cv::makePtr<Segment>(f.startRef, f.endRef, f.startQuery, f.endQuery));
    return segments;
}

// Arguments follow TimelineItem's field order; durations are in seconds.
TimelineItem item(int refStart, int refEnd, int queryStart, int queryEnd, double refDuration,
                  double queryDuration, int kind) {
    TimelineItem i;
    i.refStart = refStart;
    i.refEnd = refEnd;
    i.queryStart = queryStart;
    i.queryEnd = queryEnd;
    i.refDuration = refDuration;
    i.queryDuration = queryDuration;
    i.kind = kind;
    return i;
}

// One-line text of an item for trace and failure messages, with the kind shown by name.
std::string describe(const TimelineItem& i) {
    return "[" + std::to_string(i.refStart) + ".." + std::to_string(i.refEnd) + " | " +
           std::to_string(i.queryStart) + ".." + std::to_string(i.queryEnd) + " | " +
           std::to_string(i.refDuration) + " s, " + std::to_string(i.queryDuration) + " s, " +
           tessaly::timelineItemKindName(i.kind) + "]";
}

// Durations are compared exactly: both sides compute (frames / fps) in double precision.
void expectItems(const std::vector<TimelineItem>& actual, const std::vector<TimelineItem>& expected) {
    // ASSERT on the count stops the loop before it indexes past the end of a shorter result.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("item " + std::to_string(k) + " " + describe(actual[k]));
        EXPECT_EQ(actual[k].refStart, expected[k].refStart);
        EXPECT_EQ(actual[k].refEnd, expected[k].refEnd);
        EXPECT_EQ(actual[k].queryStart, expected[k].queryStart);
        EXPECT_EQ(actual[k].queryEnd, expected[k].queryEnd);
        EXPECT_EQ(actual[k].refDuration, expected[k].refDuration);
        EXPECT_EQ(actual[k].queryDuration, expected[k].queryDuration);
        // Kinds are compared through their names, so a mismatch prints readable kind names rather
        // than bare integers.
        EXPECT_STREQ(tessaly::timelineItemKindName(actual[k].kind),
                     tessaly::timelineItemKindName(expected[k].kind));
    }
}

// Sum of each item's longer side. In the middle-match case at 25 fps the leading gap is 100
// against 120 frames (4.8 s), the match 2 s and the trailing gap 100 against 80 frames (4 s),
// giving 10.8 s.
double barTotal(const std::vector<TimelineItem>& items) {
    double total = 0.0;
    for (const TimelineItem& i : items) total += std::max(i.refDuration, i.queryDuration);
    return total;
}

struct BuildCase {
    const char* name;
    VideoSequence::Meta refMeta, queryMeta;
    std::vector<SegmentFrames> segments;
    std::vector<TimelineItem> items;
};

const std::vector<BuildCase>& buildCases() {
    // The kind follows durations, not frame counts: in the one-sided zero-fps case both sides have
    // 100 frames, but 2 s at 50 fps against 4 s at the fallback 25 fps gives GAP_QUERY.
    static const std::vector<BuildCase> cases = {
        {"one match in the middle", meta(25, 250), meta(25, 250), {{100, 149, 120, 169}},
         {item(0, 99, 0, 119, 100 / 25.0, 120 / 25.0, TimelineItem::GAP_BOTH),
          item(100, 149, 120, 169, 2.0, 2.0, TimelineItem::MATCH),
          item(150, 249, 170, 249, 4.0, 80 / 25.0, TimelineItem::GAP_BOTH)}},
        {"match from the first frame of both", meta(25, 250), meta(25, 250), {{0, 49, 0, 49}},
         {item(0, 49, 0, 49, 2.0, 2.0, TimelineItem::MATCH),
          item(50, 249, 50, 249, 8.0, 8.0, TimelineItem::GAP_BOTH)}},
        {"leading gap in the query only", meta(25, 250), meta(25, 250), {{0, 49, 50, 99}},
         {item(0, 0, 0, 49, 1 / 25.0, 2.0, TimelineItem::GAP_QUERY),
          item(0, 49, 50, 99, 2.0, 2.0, TimelineItem::MATCH),
          item(50, 249, 100, 249, 8.0, 6.0, TimelineItem::GAP_BOTH)}},
        {"leading gap in the reference only", meta(25, 250), meta(25, 250), {{30, 79, 0, 49}},
         {item(0, 29, 0, 0, 30 / 25.0, 1 / 25.0, TimelineItem::GAP_REF),
          item(30, 79, 0, 49, 2.0, 2.0, TimelineItem::MATCH),
          item(80, 249, 50, 249, 170 / 25.0, 8.0, TimelineItem::GAP_BOTH)}},
        {"one-frame gaps on both sides add nothing", meta(25, 100), meta(25, 100),
         {{1, 49, 1, 49}, {51, 98, 51, 98}},
         {item(1, 49, 1, 49, 49 / 25.0, 49 / 25.0, TimelineItem::MATCH),
          item(51, 98, 51, 98, 48 / 25.0, 48 / 25.0, TimelineItem::MATCH)}},
        {"two-frame gap counts", meta(25, 100), meta(25, 100), {{2, 99, 0, 97}},
         {item(0, 1, 0, 0, 2 / 25.0, 1 / 25.0, TimelineItem::GAP_REF),
          item(2, 99, 0, 97, 98 / 25.0, 98 / 25.0, TimelineItem::MATCH),
          item(100, 100, 98, 99, 1 / 25.0, 2 / 25.0, TimelineItem::GAP_QUERY)}},
        {"ratio exactly 0.5 is one-sided", meta(25, 100), meta(25, 100), {{10, 99, 20, 99}},
         {item(0, 9, 0, 19, 10 / 25.0, 20 / 25.0, TimelineItem::GAP_QUERY),
          item(10, 99, 20, 99, 90 / 25.0, 80 / 25.0, TimelineItem::MATCH)}},
        {"no segments: one gap over both videos", meta(25, 250), meta(30, 90), {},
         {item(0, 249, 0, 89, 10.0, 3.0, TimelineItem::GAP_REF)}},
        {"unsorted input is sorted by startRef", meta(25, 200), meta(25, 200),
         {{100, 149, 100, 149}, {0, 49, 0, 49}},
         {item(0, 49, 0, 49, 2.0, 2.0, TimelineItem::MATCH),
          item(50, 99, 50, 99, 2.0, 2.0, TimelineItem::GAP_BOTH),
          item(100, 149, 100, 149, 2.0, 2.0, TimelineItem::MATCH),
          item(150, 199, 150, 199, 2.0, 2.0, TimelineItem::GAP_BOTH)}},
        {"empty videos give no items", meta(25, 0), meta(25, 0), {}, {}},
        {"one-frame videos give no items", meta(25, 1), meta(25, 1), {}, {}},
        {"zero fps is timed as 25 fps", meta(0, 250), meta(0, 250), {{100, 149, 120, 169}},
         {item(0, 99, 0, 119, 100 / 25.0, 120 / 25.0, TimelineItem::GAP_BOTH),
          item(100, 149, 120, 169, 2.0, 2.0, TimelineItem::MATCH),
          item(150, 249, 170, 249, 4.0, 80 / 25.0, TimelineItem::GAP_BOTH)}},
        {"zero fps on one side only", meta(50, 100), meta(0, 100), {},
         {item(0, 99, 0, 99, 2.0, 4.0, TimelineItem::GAP_QUERY)}},
    };
    return cases;
}

// Parameterised by index into buildCases(), so each table entry runs and reports as its own test.
class BuildTimelineItems : public ::testing::TestWithParam<size_t> {};

TEST_P(BuildTimelineItems, GivesTheGapsAndMatchesInTimeOrder) {
    const BuildCase& c = buildCases()[GetParam()];
    SCOPED_TRACE(c.name);
    expectItems(tessaly::buildTimelineItems(segmentsOf(c.refMeta, c.queryMeta, c.segments)),
                c.items);
}

// The range end is read from the table when the suite is instantiated, so a new case needs no
// other change.
INSTANTIATE_TEST_SUITE_P(Cases, BuildTimelineItems, ::testing::Range<size_t>(0, buildCases().size()));

TEST(BuildTimelineItemsTotals, MiddleMatchExampleSpans10Point8Seconds) {
    const auto items = tessaly::buildTimelineItems(
        segmentsOf(meta(25, 250), meta(25, 250), {{100, 149, 120, 169}}));
    EXPECT_DOUBLE_EQ(barTotal(items), 10.8);
}

// Zero, negative, NaN and infinite rates all expect 25 fps timing: leading gap 10 against 20
// frames, match 90 frames, trailing gap 200 against 190 frames, so the longer sides add to 310
// frames, 12.4 s.
TEST(BuildTimelineItemsTotals, BrokenFrameRatesNeverGiveNonFiniteDurations) {
    for (double fps : {0.0, -25.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(fps);
        const auto items = tessaly::buildTimelineItems(
            segmentsOf(meta(fps, 300), meta(fps, 300), {{10, 99, 20, 109}}));
        // Without this an empty result would pass both the loop and nothing else would catch it.
        ASSERT_FALSE(items.empty());
        for (const TimelineItem& i : items) {
            EXPECT_TRUE(std::isfinite(i.refDuration) && i.refDuration > 0.0) << describe(i);
            EXPECT_TRUE(std::isfinite(i.queryDuration) && i.queryDuration > 0.0) << describe(i);
        }
        EXPECT_DOUBLE_EQ(barTotal(items), 310 / 25.0);
    }
}

// The function orders items by startRef, as the unsorted case shows, yet the caller's list must
// keep its 100-then-0 order afterwards.
TEST(BuildTimelineItemsInput, LeavesTheCallersSegmentOrderAlone) {
    Segments segments = segmentsOf(meta(25, 200), meta(25, 200), {{100, 149, 100, 149}, {0, 49, 0, 49}});
    tessaly::buildTimelineItems(segments);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0]->getStartRef(), 100);
    EXPECT_EQ(segments[1]->getStartRef(), 0);
}

// A null segment pointer must surface as an OpenCV assertion error; FAIL marks a return without
// any exception.
TEST(BuildTimelineItemsInput, AnEmptySegmentPointerFailsTheSort) {
    Segments segments = segmentsOf(meta(25, 200), meta(25, 200), {{0, 49, 0, 49}});
    segments.add(cv::Ptr<Segment>());
    try {
        tessaly::buildTimelineItems(segments);
        FAIL() << "expected cv::Exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
    }
}

// Each side has its own message, and INT_MIN is printed in full; ADD_FAILURE rather than FAIL lets
// the loop go on to the second case.
TEST(BuildTimelineItemsInput, NegativeLengthIsRefusedInWords) {
    const std::pair<Segments, const char*> cases[] = {
        {segmentsOf(meta(25, -1), meta(25, 10), {}), "The reference video's length is negative (-1 frames)."},
        {segmentsOf(meta(25, 10), meta(25, INT_MIN), {}),
         "The query video's length is negative (-2147483648 frames)."},
    };
    for (const auto& [segments, message] : cases) {
        try {
            tessaly::buildTimelineItems(segments);
            ADD_FAILURE() << "expected cv::Exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsOutOfRange);
            EXPECT_EQ(e.err, message);
        }
    }
}

// Frame numbers at the top of the range of int: every duration and position stays exact.
TEST(BuildTimelineItemsInput, FrameNumbersAtIntMaxGiveExactDurations) {
    // The first match spans 0..top-1 in the reference (top frames) and 5..top in the query (top -
    // 4 frames); the second is the single frame top on both sides, lasting 1/25 s.
    const int top = INT_MAX;
    const auto items = tessaly::buildTimelineItems(
        segmentsOf(meta(25, top), meta(25, top), {{0, top - 1, 5, top}, {top, top, top, top}}));
    for (const TimelineItem& i : items) {
        EXPECT_GT(i.refDuration, 0.0) << describe(i);
        EXPECT_GT(i.queryDuration, 0.0) << describe(i);
    }
    // At least the query's leading gap, the first match and the last item must exist; items
    // between them are not pinned down here.
    ASSERT_GE(items.size(), 3u);
    // The gap before the first match in the query, the match, then the second match.
    EXPECT_EQ(items[0].queryStart, 0);
    EXPECT_EQ(items[0].queryEnd, 4);
    EXPECT_EQ(items[1].kind, TimelineItem::MATCH);
    EXPECT_DOUBLE_EQ(items[1].refDuration, 2147483647.0 / 25.0);
    EXPECT_DOUBLE_EQ(items[1].queryDuration, (2147483647.0 - 5.0 + 1.0) / 25.0);
    EXPECT_EQ(items.back().refStart, top);
    EXPECT_DOUBLE_EQ(items.back().refDuration, 1.0 / 25.0);
}

TEST(TimelineItemKindName, NamesEveryKind) {
    EXPECT_STREQ(tessaly::timelineItemKindName(TimelineItem::GAP_QUERY), "GAP_QUERY");
    EXPECT_STREQ(tessaly::timelineItemKindName(TimelineItem::GAP_REF), "GAP_REF");
    EXPECT_STREQ(tessaly::timelineItemKindName(TimelineItem::GAP_BOTH), "GAP_BOTH");
    EXPECT_STREQ(tessaly::timelineItemKindName(TimelineItem::MATCH), "MATCH");
}

// Inverse of timelineItemKindName, trying each int from GAP_QUERY to MATCH; an unknown name
// records a failure and yields -1.
int kindFromName(const std::string& name) {
    for (int kind = TimelineItem::GAP_QUERY; kind <= TimelineItem::MATCH; ++kind)
        if (name == tessaly::timelineItemKindName(kind)) return kind;
    ADD_FAILURE() << "unknown kind " << name;
    return -1;
}

// Reads goldenDir()/items.json: a cases array whose entries hold refMeta and queryMeta with fps
// and length, segments as four-int arrays in SegmentFrames order, and items with the TimelineItem
// fields and the kind by name.
TEST(BuildTimelineItemsGolden, MatchesTheIndependentlyComputedItems) {
    const std::string dir = tessaly::test::goldenDir();
    std::ifstream in(dir + "/items.json");
    ASSERT_TRUE(in) << "cannot read " << dir << "/items.json";
    const nlohmann::json golden = nlohmann::json::parse(in);
    const auto& cases = golden.at("cases");
    // An empty cases array would let the loop pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("golden case " + std::to_string(c));
        const auto& gc = cases[c];
        const auto metaOf = [](const nlohmann::json& j) {
            return meta(j.at("fps").get<double>(), j.at("length").get<int>());
        };
        std::vector<SegmentFrames> frames;
        for (const auto& s : gc.at("segments"))
            frames.push_back({s.at(0).get<int>(), s.at(1).get<int>(), s.at(2).get<int>(), s.at(3).get<int>()});
        std::vector<TimelineItem> expected;
        // nlohmann::json values convert implicitly to item()'s int and double parameters.
        for (const auto& i : gc.at("items"))
            expected.push_back(item(i.at("refStart"), i.at("refEnd"), i.at("queryStart"), i.at("queryEnd"),
                                    i.at("refDuration"), i.at("queryDuration"),
                                    kindFromName(i.at("kind").get<std::string>())));
        expectItems(tessaly::buildTimelineItems(
                        segmentsOf(metaOf(gc.at("refMeta")), metaOf(gc.at("queryMeta")), frames)),
                    expected);
    }
}

}  // namespace
