// ctest-labels: threaded
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "methods/robust/ActivePicture.h"
#include "comparison/ComparisonPipeline.h"
#include "CvErrors.h"
#include "methods/robust/PerceptualHash.h"
#include "methods/robust/RobustComparison.h"
#include "methods/robust/RobustHashDescriptor.h"
#include "methods/robust/RobustMatcher.h"
#include "TestSupport.h"
#include "SceneFootage.h"
#include "TestVideos.h"
#include "methods/robust/TimeSampledKeyFramesExtractor.h"

namespace {

using tessaly::test::TempDir;

using tessaly::test::Piece;
using tessaly::test::Transform;
using tessaly::test::scenePicture;
using tessaly::test::writeClip;

tessaly::RobustComparison compareFiles(const std::string& reference, const std::string& query, double sensitivity = 0.5) {
    const cv::Ptr<tessaly::VideoSequenceDataSource> source = tessaly::makeRobustDataSource();
    return tessaly::compareRobustly(*source->getData(reference), *source->getData(query), sensitivity);
}

struct Expected {
    int startRef, endRef, startQuery, endQuery;
};

// Boundaries within a third of a second: samples are 0.2 s apart.
void expectSegments(const tessaly::RobustComparison& result, const std::vector<Expected>& expected, int tolerance) {
    ASSERT_EQ(result.segments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& s = *result.segments[i];
        SCOPED_TRACE("segment " + std::to_string(i));
        EXPECT_NEAR(s.getStartRef(), expected[i].startRef, tolerance);
        EXPECT_NEAR(s.getEndRef(), expected[i].endRef, tolerance);
        EXPECT_NEAR(s.getStartQuery(), expected[i].startQuery, tolerance);
        EXPECT_NEAR(s.getEndQuery(), expected[i].endQuery, tolerance);
        EXPECT_GT(result.confidences[i], 0.5);
        EXPECT_LE(result.confidences[i], 1.0);
    }
}

// The reference: four scenes of 5 s at 25 fps, 192x108.
const cv::Size REF_SIZE(192, 108);
std::vector<Piece> referencePieces() { return {{1, 0, 5}, {2, 0, 5}, {3, 0, 5}, {4, 0, 5}}; }

// ---- The hash ----

TEST(PerceptualHash, VectorAndPortableCountsAgree) {
    std::mt19937_64 random(42);
    std::vector<tessaly::PerceptualHash> hashes(2);
    hashes[1].words = {~0ull, ~0ull, ~0ull, ~0ull};
    for (int i = 0; i < 60; ++i) {
        tessaly::PerceptualHash h;
        for (auto& w : h.words) w = random();
        hashes.push_back(h);
    }
    for (const auto& a : hashes)
        for (const auto& b : hashes) {
            const auto fast = tessaly::hashDistance(a, b), portable = tessaly::hashDistancePortable(a, b);
            ASSERT_EQ(fast.plain, portable.plain);
            ASSERT_EQ(fast.mirrored, portable.mirrored);
        }
    // Every table length, so the vector loop's remainder is exercised too, and limits from
    // none to all.
    tessaly::CoarseTable table;
    for (size_t i = 0; i < 37; ++i)
        table.add({hashes[i].words[0], hashes[i].words[2], hashes[i + 1].words[1], hashes[i + 1].words[3]});
    tessaly::CoarseTable shorter;
    for (size_t count = 0; count <= table.size(); ++count) {
        if (count > 0)
            shorter.add({table.wholeOdd[count - 1], table.wholeEven[count - 1], table.reshapedOdd[count - 1],
                         table.reshapedEven[count - 1]});
        for (int limit : {-1, 40, 56, 64, 128}) {
            const tessaly::CoarseBits probe{hashes[3].words[0], hashes[3].words[2], hashes[4].words[0],
                                            hashes[1].words[2]};
            std::vector<int> chosen, portable;
            tessaly::coarseCandidates(probe, shorter, limit, chosen);
            tessaly::coarseCandidatesPortable(probe, shorter, limit, portable);
            EXPECT_EQ(chosen, portable) << count << " samples, limit " << limit;
            // Every form this processor has, not only the one chosen.
            for (const tessaly::CoarseScan scan : tessaly::coarseScansOfThisProcessor()) {
                std::vector<int> found;
                tessaly::coarseCandidatesBy(scan, probe, shorter, limit, found);
                EXPECT_EQ(found, portable) << count << " samples, limit " << limit << ", form " << int(scan);
            }
        }
    }
}

TEST(PerceptualHash, HexRoundTripAndRefusal) {
    tessaly::PerceptualHash h;
    h.words = {0x0123456789abcdefull, 0ull, ~0ull, 0x8000000000000001ull};
    tessaly::PerceptualHash back;
    ASSERT_TRUE(tessaly::PerceptualHash::fromHex(h.toHex(), back));
    EXPECT_EQ(back, h);
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "G",
                                  std::string(63, 'a') + "A", std::string()})
        EXPECT_FALSE(tessaly::PerceptualHash::fromHex(bad, back)) << bad;
}

cv::Mat thumbnailOf(const cv::Mat& picture) {
    cv::Mat grey, thumb;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, thumb, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
    return thumb;
}

// The hash answers to structure, not to level, contrast or saturation, and a mirror image
// is found by the mirrored distance.
TEST(PerceptualHash, IgnoresGradesAndSeesMirrors) {
    const cv::Mat picture = scenePicture(3, 1.0, {160, 120});
    const tessaly::PerceptualHash original = tessaly::hashThumbnail(thumbnailOf(picture));
    cv::Mat graded, flipped;
    picture.convertTo(graded, -1, 0.6, 40.0);
    cv::flip(picture, flipped, 1);
    const auto toGraded = tessaly::hashDistance(original, tessaly::hashThumbnail(thumbnailOf(graded)));
    const auto toMirror = tessaly::hashDistance(original, tessaly::hashThumbnail(thumbnailOf(flipped)));
    const auto toOther =
        tessaly::hashDistance(original, tessaly::hashThumbnail(thumbnailOf(scenePicture(9, 1.0, {160, 120}))));
    EXPECT_LT(toGraded.plain, 24);
    EXPECT_LT(toMirror.mirrored, 24);
    EXPECT_GT(toMirror.plain, 60);
    EXPECT_GT(toOther.best(), 80);
}

// ---- Bars ----

TEST(ActivePicture, FindsPairedBarsOnly) {
    const cv::Mat picture = scenePicture(5, 0.0, {160, 90});
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    struct Case {
        const char* name;
        int top, bottom, left, right;
        cv::Rect expected;
        bool confident;
    };
    const Case cases[] = {
        {"no bars", 0, 0, 0, 0, {0, 0, 160, 90}, true},
        {"letter-box", 15, 15, 0, 0, {0, 15, 160, 90}, true},
        {"pillar-box", 0, 0, 20, 20, {20, 0, 160, 90}, true},
        {"window-box", 10, 10, 12, 12, {12, 10, 160, 90}, true},
        {"one dark side is picture", 0, 0, 30, 0, {0, 0, 190, 90}, true},
    };
    for (const Case& c : cases) {
        cv::Mat framed;
        cv::copyMakeBorder(grey, framed, c.top, c.bottom, c.left, c.right, cv::BORDER_CONSTANT, cv::Scalar(8));
        const tessaly::ActivePicture found = tessaly::detectActivePicture(framed);
        EXPECT_EQ(found.box, c.expected) << c.name;
        EXPECT_EQ(found.confident, c.confident) << c.name;
    }
}

TEST(ActivePicture, DarkFramesKeepTheLastTrustedBox) {
    cv::Mat grey;
    cv::cvtColor(scenePicture(5, 0.0, {160, 90}), grey, cv::COLOR_BGR2GRAY);
    cv::Mat framed;
    cv::copyMakeBorder(grey, framed, 15, 15, 0, 0, cv::BORDER_CONSTANT, cv::Scalar(0));
    const cv::Mat black(framed.size(), CV_8UC1, cv::Scalar(3));
    EXPECT_FALSE(tessaly::detectActivePicture(black).confident);
    tessaly::ActivePictureTracker tracker;
    EXPECT_EQ(tracker.update(black), cv::Rect(0, 0, 160, 120));  // nothing trusted yet
    EXPECT_EQ(tracker.update(framed), cv::Rect(0, 15, 160, 90));
    EXPECT_EQ(tracker.update(black), cv::Rect(0, 15, 160, 90));
}

// ---- Sampling and documents ----

TEST(TimeSampling, SamplesTheSameMomentsAtAnyFrameRate) {
    TempDir dir;
    struct Case {
        double fps;
        std::vector<int> firstFrames;
    };
    const Case cases[] = {{25.0, {0, 5, 10, 15, 20}}, {30.0, {0, 6, 12, 18, 24}}, {24.0, {0, 5, 10, 14, 19}},
                          {50.0, {0, 10, 20, 30, 40}}, {4.0, {0, 1, 2, 2, 3}}};
    for (const Case& c : cases) {
        const std::string path = dir.file("clip" + std::to_string(int(c.fps)) + ".avi");
        writeClip(path, c.fps, {64, 48}, {{1, 0, 2.0}});
        const tessaly::KeyFrames keyFrames = tessaly::makeRobustDataSource()->getData(path)->getKeyFrames();
        ASSERT_GE(keyFrames.size(), c.firstFrames.size()) << c.fps;
        EXPECT_EQ(keyFrames.getSamplingRate(), tessaly::ROBUST_SAMPLING_RATE);
        for (size_t k = 0; k < c.firstFrames.size(); ++k)
            EXPECT_EQ(keyFrames[k]->getFrameNumber(), c.firstFrames[k]) << c.fps << " fps, sample " << k;
    }
}

TEST(RobustDocuments, RoundTripInYamlAndXml) {
    TempDir dir;
    const std::string video = dir.file("clip.avi");
    writeClip(video, 25.0, REF_SIZE, {{1, 0, 2.0}, {2, 0, 1.0}});
    const cv::Ptr<tessaly::VideoSequenceData> data = tessaly::makeRobustDataSource()->getData(video);
    for (const char* name : {"doc.yml", "doc.xml"}) {
        data->save(dir.file(name));
        const tessaly::VideoSequenceData loaded(dir.file(name));
        const tessaly::KeyFrames a = data->getKeyFrames(), b = loaded.getKeyFrames();
        EXPECT_EQ(b.getType(), tessaly::FrameDescriptor::ROBUSTHASH);
        EXPECT_EQ(b.getSamplingRate(), tessaly::ROBUST_SAMPLING_RATE);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            const auto& x = static_cast<const tessaly::RobustHashDescriptor&>(*a[i]->getDescriptor());
            const auto& y = static_cast<const tessaly::RobustHashDescriptor&>(*b[i]->getDescriptor());
            EXPECT_EQ(a[i]->getFrameNumber(), b[i]->getFrameNumber());
            EXPECT_EQ(x.getWhole(), y.getWhole());
            EXPECT_EQ(x.getReshaped(), y.getReshaped());
            EXPECT_NEAR(x.getStructure(), y.getStructure(), 0.005);
        }
        // Compared from documents, the copy matches itself whole.
        const tessaly::RobustComparison self = tessaly::compareRobustly(loaded, loaded, 0.5);
        ASSERT_EQ(self.segments.size(), 1u);
        EXPECT_EQ(self.segments[0]->getStartQuery(), 0);
    }
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RobustDocuments, BrokenHashesAndRatesAreRefused) {
    TempDir dir;
    const std::string video = dir.file("clip.avi");
    writeClip(video, 25.0, {64, 48}, {{1, 0, 1.0}});
    tessaly::makeRobustDataSource()->getData(video)->save(dir.file("good.yml"));
    const std::string good = readText(dir.file("good.yml"));
    struct Case {
        const char* name;
        std::string from, to;
    };
    // The writer quotes a hash only when it starts with a digit.
    size_t hashAt = good.find("whole: ") + 7;
    if (good[hashAt] == '"') ++hashAt;
    const Case cases[] = {
        {"short hash", good.substr(hashAt, 64), good.substr(hashAt, 63)},
        {"not hexadecimal", good.substr(hashAt, 64), "z" + good.substr(hashAt + 1, 63)},
        {"zero rate", "rate: 5.", "rate: 0."},
        {"negative structure", "structure: ", "structure: -"},
    };
    for (const Case& c : cases) {
        std::string text = good;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        text.replace(at, c.from.size(), c.to);
        std::ofstream(dir.file("bad.yml")) << text;
        EXPECT_THROW(tessaly::VideoSequenceData(dir.file("bad.yml")), cv::Exception) << c.name;
    }
}

TEST(RobustDocuments, OtherKindsAreRefusedByName) {
    TempDir dir;
    const std::string video = dir.file("clip.avi");
    writeClip(video, 25.0, {64, 48}, {{1, 0, 2.0}});
    const cv::Ptr<tessaly::VideoSequenceData> robust = tessaly::makeRobustDataSource()->getData(video);
    const cv::Ptr<tessaly::VideoSequenceData> classic = tessaly::VideoSequenceDataSource::create(0)->getData(video);
    try {
        tessaly::compareRobustly(*robust, *classic, 0.5);
        FAIL() << "no error";
    } catch (const cv::Exception& e) {
        EXPECT_NE(e.err.find("robust hash (type 8, 5 samples/s)"), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("colour histogram (type 1, keyframes by frame count)"), std::string::npos) << e.err;
    }
    // A classic document says nothing about sampling, as before.
    classic->save(dir.file("classic.yml"));
    EXPECT_EQ(readText(dir.file("classic.yml")).find("sampling"), std::string::npos);
}

// ---- Matching ----

TEST(RobustMatching, FindsPartsInAnyOrderAtAnotherFrameRate) {
    TempDir dir;
    writeClip(dir.file("ref.avi"), 25.0, REF_SIZE, referencePieces());
    // At 30 fps: foreign footage, the third reference scene, foreign footage, the first one.
    writeClip(dir.file("query.avi"), 30.0, REF_SIZE, {{20, 0, 4}, {3, 0, 5}, {21, 0, 3}, {1, 0, 5}});
    const tessaly::RobustComparison result = compareFiles(dir.file("ref.avi"), dir.file("query.avi"));
    expectSegments(result, {{250, 374, 120, 269}, {0, 124, 360, 509}}, 8);
}

// A piece of a scene played at `speed` (reference seconds per second) for `seconds` of the query.
struct SpedPiece {
    int scene;
    double from;
    double seconds;
    double speed;
};

// The query frames show the moments a speed change would: frame i of a piece shows its scene
// `speed * i / fps` seconds after `from` (frames dropped when faster, repeated moments when slower).
void writeSpedClip(const std::string& path, double fps, const std::vector<SpedPiece>& pieces) {
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, REF_SIZE);
    ASSERT_TRUE(writer.isOpened()) << path;
    for (const SpedPiece& piece : pieces) {
        const int frames = static_cast<int>(std::lround(piece.seconds * fps));
        for (int i = 0; i < frames; ++i)
            writer.write(scenePicture(piece.scene, piece.from + piece.speed * i / fps, REF_SIZE));
    }
}

// Footage played faster or slower is one segment with both ends right and its speed, not pieces
// along offsets; the foreign scenes around it and copies at their own speed stay as they were.
TEST(RobustMatching, FindsPartsPlayedFasterOrSlowerWithTheirSpeed) {
    TempDir dir;
    // Three scenes of 8 s at 25 fps (frames 0-199, 200-399, 400-599), changing three times as fast
    // as SceneFootage's, as filmed footage does.
    const double pace = 3.0;
    writeSpedClip(dir.file("ref.avi"), 25.0, {{1, 0, 8, pace}, {2, 0, 8, pace}, {3, 0, 8, pace}});
    // Foreign 2 s; scene 1 from 1 s at 1.5x for 4 s (query 50-149, reference 25-173); foreign 2 s;
    // scene 2 from 1 s at 0.75x for 6 s (query 200-349, reference 225-336); foreign 2 s; scene 3
    // from 1 s at its own speed for 5 s (query 400-524, reference 425-549).
    writeSpedClip(dir.file("query.avi"), 25.0,
                  {{20, 0, 2, pace}, {1, pace, 4, 1.5 * pace}, {21, 0, 2, pace}, {2, pace, 6, 0.75 * pace},
                   {22, 0, 2, pace}, {3, pace, 5, pace}});
    const tessaly::RobustComparison result = compareFiles(dir.file("ref.avi"), dir.file("query.avi"));
    ASSERT_EQ(result.speeds.size(), result.segments.size());
    // A sample is 5 query frames; on the reference side as many times the speed.
    struct Sped {
        Expected frames;
        double speed;
    };
    const std::vector<Sped> expected = {{{25, 173, 50, 149}, 1.5}, {{225, 336, 200, 349}, 0.75}, {{425, 549, 400, 524}, 1.0}};
    std::ostringstream found;
    for (std::size_t i = 0; i < result.segments.size(); ++i) {
        const tessaly::Segment& s = *result.segments[i];
        found << s.getStartRef() << "-" << s.getEndRef() << " = " << s.getStartQuery() << "-" << s.getEndQuery()
              << " x" << result.speeds[i] << "; ";
    }
    ASSERT_EQ(result.segments.size(), expected.size()) << found.str();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i) + ": " + found.str());
        const tessaly::Segment& s = *result.segments[i];
        const Sped& e = expected[i];
        const double refTolerance = 10.0 * e.speed;
        EXPECT_NEAR(s.getStartQuery(), e.frames.startQuery, 10);
        EXPECT_NEAR(s.getEndQuery(), e.frames.endQuery, 10);
        EXPECT_NEAR(s.getStartRef(), e.frames.startRef, refTolerance);
        EXPECT_NEAR(s.getEndRef(), e.frames.endRef, refTolerance);
        if (e.speed == 1.0)
            EXPECT_EQ(result.speeds[i], 1.0);
        else
            EXPECT_NEAR(result.speeds[i], e.speed, 0.05);
        EXPECT_GT(result.confidences[i], 0.5);
    }
}

cv::Mat graded(const cv::Mat& frame) {
    cv::Mat out;
    frame.convertTo(out, -1, 1.35, -30.0);
    return out;
}

cv::Mat mirrored(const cv::Mat& frame) {
    cv::Mat out;
    cv::flip(frame, out, 1);
    return out;
}

// 192x108 inside a 4:3 frame of 192x144: 18 rows of black above and below.
cv::Mat letterBoxed(const cv::Mat& frame) {
    cv::Mat out;
    cv::copyMakeBorder(frame, out, 18, 18, 0, 0, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
    return out;
}

TEST(RobustMatching, SurvivesGradeMirrorAndBars) {
    struct Case {
        const char* name;
        Transform transform;
        cv::Size size;
    };
    const Case cases[] = {{"graded", graded, REF_SIZE}, {"mirrored", mirrored, REF_SIZE},
                          {"letter-boxed", letterBoxed, {192, 144}}};
    TempDir dir;
    writeClip(dir.file("ref.avi"), 25.0, REF_SIZE, referencePieces());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string query = dir.file(std::string(c.name) + ".avi");
        writeClip(query, 25.0, c.size, {{30, 0, 3}, {2, 1, 4}, {31, 0, 3}}, c.transform, REF_SIZE);
        expectSegments(compareFiles(dir.file("ref.avi"), query), {{150, 249, 75, 174}}, 8);
    }
}

TEST(RobustMatching, UnrelatedVideosShareNothingAtTheDefaultOrStricter) {
    TempDir dir;
    writeClip(dir.file("ref.avi"), 25.0, REF_SIZE, referencePieces());
    writeClip(dir.file("query.avi"), 25.0, REF_SIZE, {{40, 0, 5}, {41, 0, 5}, {42, 0, 5}, {43, 0, 5}});
    for (double sensitivity : {0.5, 0.75, 1.0})
        EXPECT_TRUE(compareFiles(dir.file("ref.avi"), dir.file("query.avi"), sensitivity).segments.empty())
            << sensitivity;
    // Nor at another speed: the same scenes played faster and slower are as foreign.
    writeSpedClip(dir.file("sped.avi"), 25.0, {{40, 0, 5, 1.5}, {41, 0, 5, 0.6}, {42, 0, 5, 2.0}, {43, 0, 5, 0.8}});
    for (double sensitivity : {0.5, 0.75, 1.0})
        EXPECT_TRUE(compareFiles(dir.file("ref.avi"), dir.file("sped.avi"), sensitivity).segments.empty())
            << sensitivity;
}

TEST(RobustMatching, FlatFramesNeitherMatchNorBreakAStretch) {
    std::vector<tessaly::HashSample> flat(40);  // all structure 0: black
    EXPECT_TRUE(tessaly::RobustMatcher().match(flat, flat).empty());
}

// Samples of synthetic hashes: random pictures, and copies of them with a given number of bits
// changed in every view.
class SyntheticSamples {
public:
    tessaly::HashSample random() {
        tessaly::HashSample s;
        for (auto* hash : {&s.whole, &s.reshaped, &s.between})
            for (auto& word : hash->words) word = generator();
        s.structure = 50.0;
        return s;
    }
    tessaly::HashSample copy(const tessaly::HashSample& of, int changedBits) {
        tessaly::HashSample s = of;
        for (auto* hash : {&s.whole, &s.reshaped, &s.between}) {
            std::vector<int> bits(tessaly::HASH_BITS);
            std::iota(bits.begin(), bits.end(), 0);
            std::shuffle(bits.begin(), bits.end(), generator);
            for (int i = 0; i < changedBits; ++i) hash->words[bits[i] / 64] ^= std::uint64_t(1) << (bits[i] % 64);
        }
        return s;
    }

private:
    std::mt19937_64 generator{11};
};

// A stretch found on firm matches (10 bits) widens through a copy under heavy overlays (86 bits:
// no match, yet far closer than unrelated pictures come), up to the unrelated footage and never
// into the next stretch; the overlaid part alone founds nothing.
TEST(RobustMatching, StretchesWidenThroughNearMatchesOnly) {
    SyntheticSamples samples;
    std::vector<tessaly::HashSample> reference;
    for (int i = 0; i < 200; ++i) reference.push_back(samples.random());
    // Query: 20 unrelated, ref 50-79 firm, ref 80-119 overlaid, 20 unrelated, ref 150-189 firm
    // but its first 10 samples overlaid.
    std::vector<tessaly::HashSample> query;
    for (int i = 0; i < 20; ++i) query.push_back(samples.random());
    for (int r = 50; r < 80; ++r) query.push_back(samples.copy(reference[r], 10));
    for (int r = 80; r < 120; ++r) query.push_back(samples.copy(reference[r], 86));
    for (int i = 0; i < 20; ++i) query.push_back(samples.random());
    for (int r = 150; r < 190; ++r) query.push_back(samples.copy(reference[r], r < 160 ? 86 : 10));
    const std::vector<tessaly::SampleMatch> found = tessaly::RobustMatcher(0.5).match(reference, query);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].queryStart, 20);
    EXPECT_EQ(found[0].queryEnd, 89);
    EXPECT_EQ(found[0].offset, 30);
    EXPECT_EQ(found[1].queryStart, 110);
    EXPECT_EQ(found[1].queryEnd, 149);
    EXPECT_EQ(found[1].offset, 40);

    std::vector<tessaly::HashSample> overlaidOnly;
    for (int r = 80; r < 120; ++r) overlaidOnly.push_back(samples.copy(reference[r], 86));
    EXPECT_TRUE(tessaly::RobustMatcher(0.5).match(reference, overlaidOnly).empty());
}

// Short copies among unrelated samples: whether one counts depends on how close it is for its
// length, against the closest that chance windows of unrelated videos come (here every random
// picture is a shot of its own: 36 bits for five samples, 64 for ten); below five samples nothing
// counts.
TEST(RobustMatching, ShortCopiesCountWhenCloserThanChance) {
    struct Case {
        int samples, changedBits;
        bool found;
    };
    const Case cases[] = {{5, 4, true},   {5, 30, false}, {4, 0, false},  {7, 20, true},
                          {7, 50, false}, {12, 55, true}, {12, 70, false}, {14, 8, true}};
    SyntheticSamples samples;
    std::vector<tessaly::HashSample> reference;
    for (int i = 0; i < 300; ++i) reference.push_back(samples.random());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples at " + std::to_string(c.changedBits) + " bits");
        std::vector<tessaly::HashSample> query;
        for (int i = 0; i < 20; ++i) query.push_back(samples.random());
        for (int r = 100; r < 100 + c.samples; ++r) query.push_back(samples.copy(reference[r], c.changedBits));
        for (int i = 0; i < 20; ++i) query.push_back(samples.random());
        const std::vector<tessaly::SampleMatch> found = tessaly::RobustMatcher(0.5).match(reference, query);
        if (!c.found) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].queryStart, 20);
        EXPECT_EQ(found[0].queryEnd, 20 + c.samples - 1);
        EXPECT_EQ(found[0].offset, 80);
        EXPECT_GT(found[0].confidence, 0.0);
        EXPECT_LT(found[0].confidence, 1.0);
    }
}

// A closer short copy is the surer one; a stricter sensitivity drops the one near the limit first.
TEST(RobustMatching, ShortCopiesConfidenceAndSensitivity) {
    SyntheticSamples samples;
    std::vector<tessaly::HashSample> reference, query;
    for (int i = 0; i < 300; ++i) reference.push_back(samples.random());
    for (int i = 0; i < 20; ++i) query.push_back(samples.random());
    for (int r = 50; r < 60; ++r) query.push_back(samples.copy(reference[r], 4));  // close
    for (int i = 0; i < 20; ++i) query.push_back(samples.random());
    for (int r = 200; r < 210; ++r) query.push_back(samples.copy(reference[r], 52));  // near the limit
    for (int i = 0; i < 20; ++i) query.push_back(samples.random());
    const std::vector<tessaly::SampleMatch> found = tessaly::RobustMatcher(0.5).match(reference, query);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_GT(found[0].confidence, found[1].confidence + 0.3);
    const std::vector<tessaly::SampleMatch> strict = tessaly::RobustMatcher(0.9).match(reference, query);
    ASSERT_EQ(strict.size(), 1u);
    EXPECT_EQ(strict[0].offset, 30);
}

// Five samples 22 bits away are closer than chance only when they are one shot in both videos
// (cuts at both ends in both): chance comes that close along a run of drifting pictures, never
// between cuts of both videos.
TEST(RobustMatching, ShortCopyOfAWholeShotNeedsLessCloseness) {
    struct Case {
        const char* name;
        int referenceShot;  // samples per reference shot
        int copyFrom;
        bool found;
    };
    const Case cases[] = {{"whole shot", 5, 40, true}, {"inside a longer shot", 10, 42, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticSamples samples;
        std::vector<tessaly::HashSample> reference;
        for (int shot = 0; shot < 200 / c.referenceShot; ++shot) {
            reference.push_back(samples.random());
            // Inside a shot the picture drifts a few bits per sample, as a camera moves.
            for (int i = 1; i < c.referenceShot; ++i) reference.push_back(samples.copy(reference.back(), 3));
        }
        std::vector<tessaly::HashSample> query;
        for (int i = 0; i < 20; ++i) query.push_back(samples.random());
        for (int r = c.copyFrom; r < c.copyFrom + 5; ++r) query.push_back(samples.copy(reference[r], 22));
        for (int i = 0; i < 20; ++i) query.push_back(samples.random());
        const std::vector<tessaly::SampleMatch> found = tessaly::RobustMatcher(0.5).match(reference, query);
        ASSERT_EQ(found.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(found[0].offset, c.copyFrom - 20);
        }
    }
}

// A short shot of a picture that the reference shows at two places cannot be placed: it is not
// reported, while the same shot shown once is.
TEST(RobustMatching, ShortShotsThatFitTwoPlacesAreNotReported) {
    SyntheticSamples samples;
    std::vector<tessaly::HashSample> reference;
    for (int i = 0; i < 200; ++i) reference.push_back(samples.random());
    std::vector<tessaly::HashSample> query;
    for (int i = 0; i < 20; ++i) query.push_back(samples.random());
    for (int r = 60; r < 67; ++r) query.push_back(samples.copy(reference[r], 6));
    for (int i = 0; i < 20; ++i) query.push_back(samples.random());
    EXPECT_EQ(tessaly::RobustMatcher(0.5).match(reference, query).size(), 1u);
    // The same seven pictures again later in the reference (a repeated shot).
    for (int r = 60; r < 67; ++r) reference[static_cast<std::size_t>(r + 80)] = samples.copy(reference[r], 3);
    EXPECT_TRUE(tessaly::RobustMatcher(0.5).match(reference, query).empty());
}

// A near-static video (one picture a minute, as a slide show or a surveillance still) compared
// with itself: every sample is near every other of its minute, so the work must be bounded by the
// number of pictures shown and the query's length, not by the pairs of samples.
TEST(RobustMatching, WorkOnHeldPicturesIsBounded) {
    SyntheticSamples samples;
    const int pictures = 24, held = 300;  // 24 minutes at 5 samples per second
    std::vector<tessaly::HashSample> video;
    const tessaly::HashSample base = samples.random();
    for (int p = 0; p < pictures; ++p) {
        // Pictures alike enough to be each other's neighbours (a test pattern with a counter).
        const tessaly::HashSample picture = samples.copy(base, 20);
        for (int i = 0; i < held; ++i) video.push_back(picture);
    }
    tessaly::MatchWork work;
    const std::vector<tessaly::SampleMatch> found =
        tessaly::RobustMatcher(0.5).match(tessaly::RobustReference(video), video, nullptr, {}, &work);
    const std::size_t n = video.size();
    EXPECT_LE(work.pairDistances, std::size_t(pictures * pictures));
    EXPECT_LE(work.votes, n * 24);
    // Walks: a query sample along at most 24 offsets, each probed a few times (walk, measure,
    // accept, widen).
    EXPECT_LE(work.probes, n * 24 * 4);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].queryStart, 0);
    EXPECT_EQ(found[0].queryEnd, static_cast<int>(n) - 1);
    EXPECT_EQ(found[0].offset, 0);
}

TEST(RobustMatching, CancelStopsTheComparison) {
    std::vector<tessaly::HashSample> samples(100);
    std::mt19937_64 random(1);
    for (auto& s : samples) {
        for (auto& w : s.whole.words) w = random();
        s.reshaped = s.between = s.whole;
        s.structure = 20.0;
    }
    const std::atomic<bool> cancel{true};
    EXPECT_THROW(tessaly::RobustMatcher().match(samples, samples, &cancel), cv::Exception);
    EXPECT_EQ(tessaly::RobustMatcher().match(samples, samples).size(), 1u);
}

}  // namespace

namespace {

// The window reaches the method through the pipeline: confidences come back with the segments,
// the stages are told in order, and a set cancel flag stops it.
TEST(RobustPipeline, DispatchesReportsStagesAndCancels) {
    TempDir dir;
    tessaly::test::writeClip(dir.file("ref.avi"), 25.0, REF_SIZE, referencePieces());
    tessaly::test::writeClip(dir.file("query.avi"), 25.0, REF_SIZE, {{30, 0, 3}, {2, 1, 4}});
    const cv::Ptr<tessaly::VideoSequenceDataSource> source =
        tessaly::dataSourceForMethod(tessaly::ComparisonMethod::Robust, tessaly::FrameDescriptor::COLHIST);
    const auto ref = source->getData(dir.file("ref.avi")), query = source->getData(dir.file("query.avi"));
    tessaly::ComparisonSettings settings = tessaly::ComparisonSettings::forSensitivity(0.5);
    settings.method = tessaly::ComparisonMethod::Robust;
    std::vector<tessaly::ComparisonStage> stages;
    const tessaly::ComparisonResult result = tessaly::compareSequences(
        ref, query, settings, nullptr, [&stages](tessaly::ComparisonStage stage) { stages.push_back(stage); });
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.confidences.size(), 1u);
    EXPECT_EQ(stages, (std::vector<tessaly::ComparisonStage>{tessaly::ComparisonStage::ComparingKeyFrames,
                                                             tessaly::ComparisonStage::Aligning,
                                                             tessaly::ComparisonStage::Done}));
    const std::atomic<bool> cancel{true};
    EXPECT_THROW(tessaly::compareSequences(ref, query, settings, &cancel), cv::Exception);

    tessaly::ComparisonMethod method = tessaly::ComparisonMethod::Classic;
    EXPECT_TRUE(tessaly::comparisonMethodFromName("robust", method));
    EXPECT_EQ(method, tessaly::ComparisonMethod::Robust);
    EXPECT_STREQ(tessaly::comparisonMethodName(method), "robust");
    EXPECT_FALSE(tessaly::comparisonMethodFromName("Robust", method));
}

}  // namespace
