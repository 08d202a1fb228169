// The comparison both front ends run: its result must be what the comparer and the extractor
// give when run by hand, with the path and the pieces of that same alignment.
#include "comparison/ComparisonPipeline.h"
#include "methods/classic/ClassicMethod.h"

#include "CvErrors.h"
#include "descriptors/FrameDescriptor.h"
#include "methods/classic/VideoComparer.h"
#include "methods/robust/RobustHashDescriptor.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tessaly {
// Found by argument-dependent lookup from std::vector's comparison.
bool operator==(const SegmentIndices& a, const SegmentIndices& b) {
    // Two pieces are equal when all four bounds agree; the comparison of vectors of pieces below
    // calls this element by element.
    return a.refStart == b.refStart && a.refEnd == b.refEnd && a.queryStart == b.queryStart &&
           a.queryEnd == b.queryEnd;
}
}  // namespace tessaly

namespace {

using namespace tessaly;
using tessaly::test::expectError;

// Keyframes every 25 frames with random byte vectors; keyframes [from, from + shared) copy those
// of `source` from `sourceFrom` on, so that the two sequences share a stretch.
cv::Ptr<VideoSequenceData> syntheticData(int keyframes, unsigned seed, const VideoSequenceData* source = nullptr,
                                         int sourceFrom = 0, int from = 0, int shared = 0) {
    // Seeded, so each seed gives the same vectors on every run; the fixture's two sequences use
    // seeds 1 and 2, so their unshared keyframes differ.
    cv::RNG rng(seed);
    KeyFrames list(FrameDescriptor::COLHIST);
    // Copied once before the loop and empty without a source; the copy branch also tests source,
    // so it is never taken then.
    const KeyFrames sourceList = source ? source->getKeyFrames() : KeyFrames();
    for (int i = 0; i < keyframes; ++i) {
        cv::Ptr<FrameDescriptor> descriptor;
        // Keyframe i takes the descriptor of source keyframe sourceFrom + i - from. In the fixture
        // (sourceFrom 22, from 3, shared 14), query keyframe 3 gets reference keyframe 22 and
        // query keyframe 16 gets reference keyframe 35. sourceFrom + shared must not exceed the
        // source's keyframe count.
        if (source && i >= from && i < from + shared) {
            descriptor = sourceList[sourceFrom + i - from]->getDescriptor();
        } else {
            // 256 bytes drawn uniformly from 0 to 255, since the upper bound is exclusive; each is
            // shaped as a colour-histogram descriptor.
            cv::Mat vector(1, 256, CV_8U);
            rng.fill(vector, cv::RNG::UNIFORM, 0, 256);
            descriptor = cv::makePtr<VectorFrameDescriptor>(FrameDescriptor::COLHIST, vector);
        }
        // Frames 0, 25, 50 and on; the last argument is 0 for every keyframe.
        list.push_back(cv::makePtr<KeyFrame>(descriptor, i * 25, 0));
    }
    VideoSequence::Meta meta;
    meta.fps = 25.0;
    // The length runs to the last keyframe's frame inclusive, so 40 keyframes give 39 * 25 + 1 =
    // 976 frames.
    meta.length = (keyframes - 1) * 25 + 1;
    return cv::makePtr<VideoSequenceData>(list, meta, VideoSequenceData::Additional());
}

// gtest builds the fixture anew for each test, so every test gets its own 40 reference and 36
// query keyframes from the same seeds.
class Pipeline : public ::testing::Test {
protected:
    // Query keyframes 3 to 16 are reference keyframes 22 to 35.
    Pipeline() : ref(syntheticData(40, 1)), query(syntheticData(36, 2, ref.get(), 22, 3, 14)) {}

    cv::Ptr<VideoSequenceData> ref, query;
};

TEST_F(Pipeline, GivesWhatTheComparerAndTheExtractorGiveByHand) {
    // Three sensitivities, so the threshold derived from the sensitivity has to agree at more than
    // one value.
    for (const double sensitivity : {0.2, 0.5, 0.8}) {
        SCOPED_TRACE(sensitivity);
        ComparisonSettings settings = ComparisonSettings::forSensitivity(sensitivity);
        // Without this the result's matrix is empty (see KeepsTheMatrixOnlyWhenAsked), and the
        // matrix comparison below would fail.
        settings.keepMatrix = true;
        const ComparisonResult result = compareSequences(ref, query, settings);

        BruteForceVideoComparer comparer;
        const SimilarityMatrix matrix = comparer.compare(ref->getKeyFrames(), query->getKeyFrames());
        NeedlemanWunschSegmentsExtractor extractor;
        // The same deviation and minimum length as the defaults, and the threshold forSensitivity
        // gives: 1 - sensitivity.
        extractor.setMaxDeviation(5.0);
        extractor.setMinLength(5.0);
        extractor.setSimilarityThreshold(1.0 - sensitivity);
        const Segments segments = extractor.extract(matrix, ref, query);
        std::vector<SegmentIndices> pieces;
        // The pieces come out as keyframe indices, the form the result's alignment keeps them in.
        extractor.extractIndices(matrix, ref, query, pieces);

        // The infinity norm of the difference is the largest difference of any cell, so 0 means
        // the two matrices agree cell for cell.
        EXPECT_EQ(cv::norm(classicAlignmentOf(result).matrix, matrix, cv::NORM_INF), 0.0);
        // The hand-run path is taken on the normalized matrix, so the pipeline must align the
        // normalized matrix as well.
        EXPECT_EQ(classicAlignmentOf(result).path, extractor.alignmentPath(matrix.normalize()));
        EXPECT_EQ(classicAlignmentOf(result).pieces, pieces);
        // ASSERT, so the loop below never reads past the shorter list.
        ASSERT_EQ(result.segments.size(), segments.size());
        for (size_t k = 0; k < segments.size(); ++k) {
            EXPECT_EQ(result.segments[k]->getStartRef(), segments[k]->getStartRef());
            EXPECT_EQ(result.segments[k]->getEndRef(), segments[k]->getEndRef());
            EXPECT_EQ(result.segments[k]->getStartQuery(), segments[k]->getStartQuery());
            EXPECT_EQ(result.segments[k]->getEndQuery(), segments[k]->getEndQuery());
        }
        // The segments carry both videos' metas, which must be those of the input data.
        EXPECT_EQ(result.segments.getRefMeta().length, ref->getMeta().length);
        EXPECT_EQ(result.segments.getQueryMeta().length, query->getMeta().length);
    }
}

TEST_F(Pipeline, FindsTheSharedStretch) {
    const ComparisonResult result = compareSequences(ref, query, ComparisonSettings());
    ASSERT_EQ(result.segments.size(), 1u);
    // Inside the shared stretch, on its diagonal, and most of it: the piece may stop a keyframe
    // early, where the path turns.
    const Segment& found = *result.segments[0];
    // Keyframes are 25 frames apart: reference keyframe 22 is frame 550 and query keyframe 3 is
    // frame 75.
    EXPECT_EQ(found.getStartRef(), 22 * 25);
    EXPECT_EQ(found.getStartQuery(), 3 * 25);
    // Equal spans in both videos put the segment on the diagonal of the shared stretch.
    EXPECT_EQ(found.getEndRef() - found.getStartRef(), found.getEndQuery() - found.getStartQuery());
    // The stretch ends at reference keyframe 35 (frame 875), and the piece may end one keyframe
    // early, at 850.
    EXPECT_GE(found.getEndRef(), 34 * 25);
    EXPECT_LE(found.getEndRef(), 35 * 25);
    // Every piece is a run of the path.
    for (const SegmentIndices& piece : classicAlignmentOf(result).pieces) {
        // Path points hold the query index as x and the reference index as y, so each piece's two
        // ends, in keyframes, must both be points of the path.
        EXPECT_NE(std::find(classicAlignmentOf(result).path.begin(), classicAlignmentOf(result).path.end(), cv::Point(piece.queryStart, piece.refStart)),
                  classicAlignmentOf(result).path.end());
        EXPECT_NE(std::find(classicAlignmentOf(result).path.begin(), classicAlignmentOf(result).path.end(), cv::Point(piece.queryEnd, piece.refEnd)),
                  classicAlignmentOf(result).path.end());
    }
}

TEST_F(Pipeline, KeepsTheMatrixOnlyWhenAsked) {
    // Default settings leave keepMatrix off.
    EXPECT_TRUE(classicAlignmentOf(compareSequences(ref, query, ComparisonSettings())).matrix.empty());
    ComparisonSettings keep;
    keep.keepMatrix = true;
    const ComparisonResult result = compareSequences(ref, query, keep);
    // Rows are the 40 reference keyframes and columns the 36 query keyframes.
    EXPECT_EQ(classicAlignmentOf(result).matrix.rows, 40);
    EXPECT_EQ(classicAlignmentOf(result).matrix.cols, 36);
}

TEST_F(Pipeline, DefaultsAreThoseOfTheSliderInTheMiddle) {
    const ComparisonSettings defaults;
    EXPECT_EQ(defaults.method, ComparisonMethod::Classic);
    EXPECT_EQ(defaults.maxDeviation, 5.0);
    EXPECT_EQ(defaults.minLength, 5.0);
    EXPECT_EQ(defaults.similarityThreshold, 0.5);
    EXPECT_FALSE(defaults.keepMatrix);
    // forSensitivity sets the threshold to 1 - sensitivity and keeps the default deviation.
    EXPECT_EQ(ComparisonSettings::forSensitivity(0.73).similarityThreshold, 1.0 - 0.73);
    EXPECT_EQ(ComparisonSettings::forSensitivity(0.73).maxDeviation, 5.0);
}

TEST_F(Pipeline, ReportsItsStagesInOrder) {
    std::vector<ComparisonStage> stages;
    // nullptr is the cancel flag; the lambda receives each stage as it is reported.
    compareSequences(ref, query, ComparisonSettings(), nullptr,
                     [&](ComparisonStage stage) { stages.push_back(stage); });
    EXPECT_EQ(stages, (std::vector<ComparisonStage>{ComparisonStage::ComparingKeyFrames, ComparisonStage::Aligning,
                                                    ComparisonStage::Done}));
}

TEST_F(Pipeline, GivesUpOnceCancelled) {
    std::atomic<bool> cancel{true};
    // With the flag set before the call, the comparison throws StsError with this message.
    expectError([&] { compareSequences(ref, query, ComparisonSettings(), &cancel); }, cv::Error::StsError,
                "Comparison was cancelled.");

    // Cancelled between the matrix and the alignment: the extractor notices it too.
    cancel = false;
    expectError(
        [&] {
            // Setting the flag only when Aligning is reported lets the matrix stage pass, so the
            // error has to come from the alignment.
            compareSequences(ref, query, ComparisonSettings(), &cancel, [&](ComparisonStage stage) {
                if (stage == ComparisonStage::Aligning) cancel = true;
            });
        },
        cv::Error::StsError, "Comparison was cancelled.");
}

TEST_F(Pipeline, RefusesMissingSequenceData) {
    const cv::Ptr<VideoSequenceData> none;
    // Each missing side is tried, and both together. C++17 lambdas cannot capture structured
    // bindings, hence the explicit a = a, b = b copies.
    for (const auto& [a, b] : {std::make_pair(none, query), std::make_pair(ref, none), std::make_pair(none, none)})
        expectError([&, a = a, b = b] { compareSequences(a, b, ComparisonSettings()); }, cv::Error::StsBadArg,
                    "Sequence data of both videos is required.");
}

// ---- One direction of the sensitivity for both methods ----

// Query frames inside any segment.
int matchedQueryFrames(const ComparisonResult& result) {
    int frames = 0;
    // Segment ends are inclusive, hence the + 1: frames 75 to 874 count 800.
    for (const cv::Ptr<Segment>& s : result.segments) frames += s->getEndQuery() - s->getStartQuery() + 1;
    return frames;
}

// Classic: the query copies reference keyframes 10-69 with noise that grows along the copy, so
// a stricter comparison keeps a shorter part of it.
std::pair<cv::Ptr<VideoSequenceData>, cv::Ptr<VideoSequenceData>> classicPairOfFadingLikeness() {
    const cv::Ptr<VideoSequenceData> ref = syntheticData(80, 5);
    // Copy keyframes 5 to 64 are reference keyframes 10 to 69.
    const cv::Ptr<VideoSequenceData> copy = syntheticData(70, 6, ref.get(), 10, 5, 60);
    cv::RNG rng(7);
    KeyFrames list(FrameDescriptor::COLHIST);
    const KeyFrames copied = copy->getKeyFrames();
    for (int i = 0; i < static_cast<int>(copied.size()); ++i) {
        cv::Mat vector = static_cast<const VectorFrameDescriptor&>(*copied[i]->getDescriptor()).getVector().clone();
        if (i >= 5 && i < 65) {
            cv::Mat noise(vector.size(), CV_32S);
            // The noise grows by 4 per keyframe: keyframe 5 gets none, keyframe 30 gets up to
            // ±100, keyframe 64 up to ±236.
            const int amplitude = (i - 5) * 4;
            // The upper bound is exclusive, hence amplitude + 1 for a range from -amplitude to
            // +amplitude.
            rng.fill(noise, cv::RNG::UNIFORM, -amplitude, amplitude + 1);
            cv::Mat wide;
            // Widened to 32 bits, so that adding negative noise cannot wrap the bytes.
            vector.convertTo(wide, CV_32S);
            wide += noise;
            wide.convertTo(vector, CV_8U);  // saturates
        }
        list.push_back(cv::makePtr<KeyFrame>(cv::makePtr<VectorFrameDescriptor>(FrameDescriptor::COLHIST, vector),
                                             i * 25, 0));
    }
    // The copy's meta stays, since the keyframe frames are unchanged.
    return {ref, cv::makePtr<VideoSequenceData>(list, copy->getMeta(), VideoSequenceData::Additional())};
}

PerceptualHash randomHash(std::mt19937_64& random) {
    PerceptualHash h;
    // Each 64-bit word takes one draw of the generator.
    for (auto& word : h.words) word = random();
    return h;
}

PerceptualHash withBitsChanged(PerceptualHash h, int bits, std::mt19937_64& random) {
    // A shuffled list of all HASH_BITS positions, so its first `bits` entries are distinct and
    // exactly that many bits flip; bits must not exceed HASH_BITS.
    std::vector<int> order(HASH_BITS);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    // Position p is bit p % 64 of word p / 64.
    for (int i = 0; i < bits; ++i) h.words[order[i] / 64] ^= std::uint64_t(1) << (order[i] % 64);
    return h;
}

cv::Ptr<VideoSequenceData> robustData(const std::vector<PerceptualHash>& hashes) {
    KeyFrames list(FrameDescriptor::ROBUSTHASH);
    list.setSamplingRate(5.0);
    // Every sample puts the same hash into all three views with structure 30.0, five frames (0.2 s
    // at 25 fps) apart.
    for (std::size_t i = 0; i < hashes.size(); ++i)
        list.push_back(cv::makePtr<KeyFrame>(cv::makePtr<RobustHashDescriptor>(hashes[i], hashes[i], hashes[i], 30.0),
                                             static_cast<int>(i) * 5, 0));
    VideoSequence::Meta meta;
    meta.fps = 25.0;
    // For example, 600 reference hashes give 3000 frames.
    meta.length = static_cast<int>(hashes.size()) * 5;
    return cv::makePtr<VideoSequenceData>(list, meta, VideoSequenceData::Additional());
}

// Robust: copies of reference stretches, each with its own number of changed bits and length,
// between unrelated samples: close long copies, a copy as changed as a heavy overlay makes it,
// and short ones.
std::pair<cv::Ptr<VideoSequenceData>, cv::Ptr<VideoSequenceData>> robustPairOfVariedCopies() {
    // Fixed seed, so the copies and the filler are the same on every run.
    std::mt19937_64 random(3);
    std::vector<PerceptualHash> ref(600), query;
    for (auto& h : ref) h = randomHash(random);
    struct Copy {
        int from, samples, bits;
    };
    // Each copy gives its reference start, sample count and changed bits. Copy{120, 40, 66} puts
    // reference samples 120 to 159 into the query, each with 66 bits flipped.
    for (const Copy& c : {Copy{20, 60, 20}, Copy{120, 40, 66}, Copy{200, 40, 78}, Copy{300, 12, 30},
                          Copy{350, 8, 40}, Copy{400, 18, 72}, Copy{450, 30, 84}}) {
        // 15 unrelated samples come before each copy, which keeps the copies apart; the query ends
        // with the last copy, 313 samples in all.
        for (int i = 0; i < 15; ++i) query.push_back(randomHash(random));
        for (int r = c.from; r < c.from + c.samples; ++r) query.push_back(withBitsChanged(ref[r], c.bits, random));
    }
    return {robustData(ref), robustData(query)};
}

TEST(Sensitivity, HigherIsStricterForBothMethods) {
    for (const ComparisonMethod method : {ComparisonMethod::Classic, ComparisonMethod::Robust}) {
        const bool robust = method == ComparisonMethod::Robust;
        SCOPED_TRACE(robust ? "robust" : "classic");
        const auto [ref, query] = robust ? robustPairOfVariedCopies() : classicPairOfFadingLikeness();
        std::vector<int> frames;
        // From loosest to strictest.
        for (const double sensitivity : {0.1, 0.3, 0.5, 0.7, 0.9}) {
            ComparisonSettings settings = ComparisonSettings::forSensitivity(sensitivity);
            settings.method = method;
            frames.push_back(matchedQueryFrames(compareSequences(ref, query, settings)));
        }
        // A stricter step may keep as many frames as the step before, never more.
        for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_LE(frames[i], frames[i - 1]) << "step " << i;
        // Integer division: 400 frames at 0.1 would allow at most 299 at 0.9, so the strictest
        // must drop a real share.
        EXPECT_LT(frames.back(), frames.front() * 3 / 4);
        // Even the strictest still finds part of a copy.
        EXPECT_GT(frames.back(), 0);
    }
}

}  // namespace
