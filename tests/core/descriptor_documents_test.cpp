// Sequence data documents holding the gradient, gradient-RG, quick histogram and SURF kinds:
// what is saved must load back as the same descriptors.
#include "descriptors/FrameDescriptorExtractor.h"
#include "documents/KeyFrames.h"
#include "descriptors/SurfFeatures.h"
#include "methods/classic/VideoComparer.h"
#include "documents/VideoSequenceData.h"

#include "TestSupport.h"

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using tessaly::FrameDescriptor;
using tessaly::FrameDescriptorExtractor;
using tessaly::KeyFrame;
using tessaly::KeyFrames;
using tessaly::QuickHistogramFrameDescriptorExtractor;
using tessaly::SurfFrameDescriptorExtractor;
using tessaly::VideoSequence;
using tessaly::VideoSequenceData;

namespace {

// The matrix that carries a descriptor's values, whatever its kind.
cv::Mat valuesOf(const cv::Ptr<FrameDescriptor>& descriptor) {
    // Vector kinds expose their values directly. Quick histograms and SURF are unpacked by dynamic
    // cast. Any other kind records a failure and returns an empty matrix.
    if (descriptor->isVector())
        return descriptor->getVector();
    if (auto quick = descriptor.dynamicCast<QuickHistogramFrameDescriptorExtractor::QuickHistogramFrameDescriptor>())
        return quick->getHistogram();
    if (auto surf = descriptor.dynamicCast<SurfFrameDescriptorExtractor::SurfFrameDescriptor>())
        return surf->getDescriptors();
    ADD_FAILURE() << "unknown descriptor kind " << descriptor->getType();
    return cv::Mat();
}

// Two empty matrices count as equal, but an empty one never equals a filled one. Otherwise the
// type, the size and a largest absolute difference of exactly zero must all match.
bool sameValues(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() || b.empty())
        return a.empty() && b.empty();
    return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Frames with strong blobs, soft colour and flat areas, so that every kind has something to say,
// and a black frame, which SURF describes with no rows at all.
std::vector<cv::Mat> sampleFrames() {
    std::vector<cv::Mat> frames;
    // The fixed seed makes every call draw the same discs. freshKeyFrames and compactSurfKeyFrames
    // each call this function, and their results are compared against each other.
    cv::RNG rng(21);
    for (int i = 0; i < 3; ++i) {
        // The background shifts with i: i = 0 gives (10, 20, 30) and i = 2 gives (30, 20, 10).
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(10 + 10 * i, 20, 30 - 10 * i));
        // The bottom 80 rows are overwritten with a soft band whose first channel differs per
        // frame.
        frame(cv::Rect(0, 160, 320, 80)).setTo(cv::Scalar(60 * i, 200, 120));
        // The discs are centred with y up to 139 and have a radius under 12, so they stay above
        // the band, which starts at row 160.
        for (int d = 0; d < 12; ++d)
            cv::circle(frame, {rng.uniform(20, 300), rng.uniform(20, 140)}, rng.uniform(4, 12),
                       cv::Scalar::all(255), cv::FILLED, cv::LINE_AA);
        frames.push_back(frame);
    }
    // The fourth frame is all black, which gives SURF a descriptor with zero rows.
    frames.push_back(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(0)));
    return frames;
}

// The name becomes the test's suffix, the type selects the extractor, and the extension decides
// whether the document is written as YAML or XML.
struct DocumentCase {
    const char* name;
    int type;
    const char* extension;
};

class DescriptorDocuments : public ::testing::TestWithParam<DocumentCase> {
protected:
    tessaly::test::TempDir dir;
};

TEST_P(DescriptorDocuments, SaveAndLoadGiveTheSameDescriptors) {
    const int type = GetParam().type;
    const cv::Ptr<FrameDescriptorExtractor> extractor = FrameDescriptorExtractor::getExtractor(type);
    KeyFrames keyFrames(type);
    int number = 0;
    for (const cv::Mat& frame : sampleFrames()) {
        // Frame numbers step by 25 (0, 25, 50 and 75), so the segments come out as 0, 1, 2 and 3.
        keyFrames.push_back(cv::makePtr<KeyFrame>(extractor->extract(frame), number, number / 25));
        number += 25;
    }
    if (type == FrameDescriptor::SURF) {
        // Without keypoints on the first frame, the SURF rows would be empty and the comparison
        // would prove little.
        ASSERT_GT(valuesOf(keyFrames[0]->getDescriptor()).rows, 0) << "the sample should have SURF keypoints";
    }
    VideoSequence::Meta meta;
    meta.fps = 25.0;
    // After the four frames, number is 100, which becomes the stored length.
    meta.length = number;

    const std::string path = dir.file(std::string("data") + GetParam().extension);
    VideoSequenceData(keyFrames, meta, VideoSequenceData::Additional()).save(path);
    const KeyFrames loaded = VideoSequenceData(path).getKeyFrames();

    EXPECT_EQ(loaded.getType(), type);
    ASSERT_EQ(loaded.size(), keyFrames.size());
    for (size_t i = 0; i < loaded.size(); ++i) {
        SCOPED_TRACE("keyframe " + std::to_string(i));
        const cv::Ptr<FrameDescriptor> original = keyFrames[i]->getDescriptor();
        const cv::Ptr<FrameDescriptor> read = loaded[i]->getDescriptor();
        EXPECT_EQ(read->getType(), type);
        EXPECT_TRUE(sameValues(valuesOf(read), valuesOf(original)));
        // Beyond equal values, a loaded descriptor must be exactly zero distance from its
        // original.
        EXPECT_EQ(read->distance(*original), 0.0);
        // Every pairwise distance among the loaded frames must equal the matching distance among
        // the originals, so comparisons give the same results after a reload.
        for (size_t j = 0; j < loaded.size(); ++j)
            EXPECT_EQ(read->distance(*loaded[j]->getDescriptor()), original->distance(*keyFrames[j]->getDescriptor()))
                << "against keyframe " << j;
    }
}

// Naming each instance after its case keeps the kind and format visible in the test output.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DescriptorDocuments,
    ::testing::Values(DocumentCase{"gradhistYaml", FrameDescriptor::GRADHIST, ".yml"},
                      DocumentCase{"gradhistXml", FrameDescriptor::GRADHIST, ".xml"},
                      DocumentCase{"gradrghistYaml", FrameDescriptor::GRADRGHIST, ".yml"},
                      DocumentCase{"gradrghistXml", FrameDescriptor::GRADRGHIST, ".xml"},
                      DocumentCase{"quickhistYaml", FrameDescriptor::QUICKHIST, ".yml"},
                      DocumentCase{"quickhistXml", FrameDescriptor::QUICKHIST, ".xml"},
                      DocumentCase{"surfYaml", FrameDescriptor::SURF, ".yml"},
                      DocumentCase{"surfXml", FrameDescriptor::SURF, ".xml"}),
    [](const auto& info) { return std::string(info.param.name); });

// Documents of the quick histogram kind written before its values were stored carry an empty
// descriptor map. Loaded as zeros they would match every video, so they are refused.
TEST(QuickHistogramDocuments, WithoutStoredValuesAreRefused) {
    tessaly::test::TempDir dir;
    const std::string path = dir.file("older.yml");
    // The document is written by hand, with each keyframe's descriptor as an empty map.
    std::ofstream(path) << "%YAML:1.0\n"
                           "sequence:\n"
                           "   keyframes:\n"
                           "      type: 5\n"
                           "      data:\n"
                           "         - keyframe: { number: 0, segment: 0, descriptor: {} }\n"
                           "         - keyframe: { number: 25, segment: 1, descriptor: {} }\n"
                           "   meta: { fps: 25., length: 30 }\n"
                           "   additional: {}\n";
    // If the constructor does not throw, the test fails. Otherwise the exact message is checked.
    try {
        VideoSequenceData loaded(path);
        ADD_FAILURE() << "loaded";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.err, "A keyframe descriptor has no \"h\" values.");
    }
}

// A SURF document whose rows have 64 values, as they had before the description was extended.
KeyFrames compactSurfKeyFrames() {
    // The first instance only detects keypoints and the second only computes rows for them. The
    // assertion below shows those rows are 64 values wide.
    const tessaly::SurfFeatures detector(4000.0, 4, 2, true, false);
    const tessaly::SurfFeatures compact(100.0, 4, 2, false, false);
    KeyFrames keyFrames(FrameDescriptor::SURF);
    int number = 0;
    for (const cv::Mat& frame : sampleFrames()) {
        std::vector<cv::KeyPoint> keypoints;
        cv::Mat rows;
        detector.detect(frame, keypoints);
        compact.compute(frame, keypoints, rows);
        keyFrames.push_back(cv::makePtr<KeyFrame>(
            cv::makePtr<SurfFrameDescriptorExtractor::SurfFrameDescriptor>(rows), number, number / 25));
        number += 25;
    }
    return keyFrames;
}

// Builds the same four key frames as the parameterised test, using the standard extractor for the
// kind.
KeyFrames freshKeyFrames(int type) {
    const cv::Ptr<FrameDescriptorExtractor> extractor = FrameDescriptorExtractor::getExtractor(type);
    KeyFrames keyFrames(type);
    int number = 0;
    for (const cv::Mat& frame : sampleFrames()) {
        keyFrames.push_back(cv::makePtr<KeyFrame>(extractor->extract(frame), number, number / 25));
        number += 25;
    }
    return keyFrames;
}

TEST(SurfDocuments, RowsOf64ValuesStillLoadButDoNotCompareWithFreshOnes) {
    tessaly::test::TempDir dir;
    VideoSequence::Meta meta;
    meta.fps = 25.0;
    meta.length = 100;
    const KeyFrames fresh = freshKeyFrames(FrameDescriptor::SURF);
    // Freshly extracted SURF rows are 128 wide, which sets up the mismatch with the 64-wide ones.
    ASSERT_EQ(valuesOf(fresh[0]->getDescriptor()).cols, 128);
    for (const char* extension : {".yml", ".xml"}) {
        SCOPED_TRACE(extension);
        const std::string path = dir.file(std::string("compact") + extension);
        VideoSequenceData(compactSurfKeyFrames(), meta, VideoSequenceData::Additional()).save(path);
        // Old 64-wide rows still save and load in both formats.
        const KeyFrames loaded = VideoSequenceData(path).getKeyFrames();
        ASSERT_EQ(loaded.size(), fresh.size());
        ASSERT_GT(valuesOf(loaded[0]->getDescriptor()).rows, 0);
        EXPECT_EQ(valuesOf(loaded[0]->getDescriptor()).cols, 64);

        tessaly::BruteForceVideoComparer comparer;
        const tessaly::SimilarityMatrix alike = comparer.compare(loaded, loaded);
        // Rows of one width compare with themselves, and a frame against itself scores 0.
        EXPECT_EQ(alike.at<float>(0, 0), 0.0f);
        // Mixing widths must throw StsBadArg in either order, with a message naming both widths.
        for (const auto& [reference, query, widths] :
             {std::tuple{loaded, fresh, "64 and 128"}, std::tuple{fresh, loaded, "128 and 64"}}) {
            try {
                comparer.compare(reference, query);
                // Reaching this line means the mismatch was not caught, so the test fails.
                ADD_FAILURE() << "comparing rows of " << widths << " values went through";
            } catch (const cv::Exception& e) {
                EXPECT_EQ(e.code, cv::Error::StsBadArg);
                EXPECT_NE(e.err.find(std::string("SURF descriptors of ") + widths + " values per keypoint"),
                          std::string::npos)
                    << e.err;
            }
        }
    }
}

}  // namespace
