/*
 * Tests Segment, which asserts that each of its four frame numbers is non-negative, and Segments,
 * a list of shared Segment pointers with a reference and a query meta record. Sorting is by
 * reference start and stable. It reorders only the list a given Segments owns, while copies keep
 * sharing the Segment objects. It asserts when it meets an empty pointer.
 */
#include "comparison/Segments.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using tessaly::Segment;
using tessaly::Segments;
using tessaly::VideoSequence;

namespace {

// condition is the exact assertion text expected in the exception's err field.
struct InvalidSegment {
    int startRef, endRef, startQuery, endQuery;
    const char* condition;
};

// Checked in field order, so the first negative field names the error.
const InvalidSegment INVALID_SEGMENTS[] = {
    {-1, 10, 0, 10, "startRef >= 0"},   {0, -1, 0, 10, "endRef >= 0"},    {0, 10, -5, 10, "startQuery >= 0"},
    {0, 10, 0, -3, "endQuery >= 0"},    {-1, -1, -1, -1, "startRef >= 0"}, {3, 4, -1, -1, "startQuery >= 0"},
};

TEST(Segment, RejectsNegativeFramesInFieldOrder) {
    for (const InvalidSegment& c : INVALID_SEGMENTS) {
        SCOPED_TRACE(c.condition);
        try {
            // Construction alone must throw, with code StsAssert.
            Segment s(c.startRef, c.endRef, c.startQuery, c.endQuery);
            FAIL() << "accepted";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.err, c.condition);
        }
    }
}

TEST(Segment, KeepsItsFramesWhateverTheirOrder) {
    const Segment s(12, 20, 3, 11);
    EXPECT_EQ(s.getStartRef(), 12);
    EXPECT_EQ(s.getEndRef(), 20);
    EXPECT_EQ(s.getStartQuery(), 3);
    EXPECT_EQ(s.getEndQuery(), 11);
    const Segment single(0, 0, 0, 0);
    EXPECT_EQ(single.getEndQuery(), 0);
    const Segment backwards(9, 2, 7, 1);  // no check relates start and end
    EXPECT_EQ(backwards.getEndRef(), 2);
}

// Each segment spans 5 frames in both videos; the query start serves as a tag that tells equal
// reference starts apart.
Segments withStarts(const std::vector<std::pair<int, int>>& startRefAndQuery) {
    Segments segments;
    for (const auto& [ref, query] : startRefAndQuery) segments.add(cv::makePtr<Segment>(ref, ref + 5, query, query + 5));
    return segments;
}

std::vector<std::pair<int, int>> startsOf(const Segments& segments) {
    std::vector<std::pair<int, int>> starts;
    for (const cv::Ptr<Segment>& s : segments) starts.emplace_back(s->getStartRef(), s->getStartQuery());
    return starts;
}

TEST(Segments, SortIsStableByReferenceStart) {
    Segments segments = withStarts({{40, 1}, {5, 2}, {40, 3}, {17, 4}});
    segments.sort();
    // {40,1} stays before {40,3}, their order in the input.
    EXPECT_EQ(startsOf(segments), (std::vector<std::pair<int, int>>{{5, 2}, {17, 4}, {40, 1}, {40, 3}}));

    // Many equal keys: stability must hold beyond the small-range insertion sort.
    std::vector<std::pair<int, int>> many;
    // (k*7)%5 gives each key from 0 to 4 forty times in scattered order while the tag k rises, so
    // within each key the tags must still rise after sorting.
    for (int k = 0; k < 200; ++k) many.emplace_back((k * 7) % 5, k);
    Segments big = withStarts(many);
    big.sort();
    const auto sorted = startsOf(big);
    for (size_t k = 1; k < sorted.size(); ++k) {
        ASSERT_LE(sorted[k - 1].first, sorted[k].first);
        if (sorted[k - 1].first == sorted[k].first) {
            ASSERT_LT(sorted[k - 1].second, sorted[k].second);
        }
    }
}

TEST(Segments, SortingACopyLeavesTheOriginalOrder) {
    const Segments original = withStarts({{40, 1}, {5, 2}, {17, 4}});
    Segments copy = original;
    copy.sort();
    EXPECT_EQ(startsOf(original), (std::vector<std::pair<int, int>>{{40, 1}, {5, 2}, {17, 4}}));
    // The first sorted entry, start 5, is the same Segment object as original[1].
    EXPECT_EQ(copy[0].get(), original[1].get());  // copies share the segments
}

TEST(Segments, SortRejectsAnEmptyPointer) {
    Segments segments = withStarts({{4, 0}, {1, 0}});
    segments.add(cv::Ptr<Segment>());
    try {
        segments.sort();
        FAIL() << "sorted a list with an empty pointer";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        // Which assertion fires depends on which comparison operand is the empty pointer.
        EXPECT_TRUE(e.err == "A != NULL" || e.err == "B != NULL") << e.err;
    }
}

TEST(Segments, CarriesBothMetaRecords) {
    const Segments empty;
    // A default Segments has zeroed meta records and no entries.
    EXPECT_EQ(empty.getRefMeta().length, 0);
    EXPECT_EQ(empty.getRefMeta().fps, 0.0);
    EXPECT_EQ(empty.getQueryMeta().length, 0);
    EXPECT_EQ(empty.getQueryMeta().fps, 0.0);
    EXPECT_TRUE(empty.empty());

    VideoSequence::Meta ref, query;
    ref.fps = 25.0;
    ref.length = 250;
    query.fps = 29.97;
    query.length = 1000;
    Segments segments(ref, query);
    segments.add(cv::makePtr<Segment>(1, 2, 3, 4));
    // A copy keeps both meta records along with the entries.
    const Segments copy = segments;
    EXPECT_EQ(copy.getRefMeta().length, 250);
    EXPECT_EQ(copy.getQueryMeta().fps, 29.97);
    EXPECT_EQ(copy.size(), 1u);
}

}  // namespace
