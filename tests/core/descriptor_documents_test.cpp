// Sequence data documents holding the gradient, gradient-RG, quick histogram and SURF kinds:
// what is saved must load back as the same descriptors.
#include "FrameDescriptorExtractor.h"
#include "KeyFrames.h"
#include "VideoSequenceData.h"

#include "TestSupport.h"

#include <fstream>
#include <string>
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
    if (descriptor->isVector())
        return descriptor->getVector();
    if (auto quick = descriptor.dynamicCast<QuickHistogramFrameDescriptorExtractor::QuickHistogramFrameDescriptor>())
        return quick->getHistogram();
    if (auto surf = descriptor.dynamicCast<SurfFrameDescriptorExtractor::SurfFrameDescriptor>())
        return surf->getDescriptors();
    ADD_FAILURE() << "unknown descriptor kind " << descriptor->getType();
    return cv::Mat();
}

bool sameValues(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() || b.empty())
        return a.empty() && b.empty();
    return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Frames with strong blobs, soft colour and flat areas, so that every kind has something to say,
// and a black frame, which SURF describes with no rows at all.
std::vector<cv::Mat> sampleFrames() {
    std::vector<cv::Mat> frames;
    cv::RNG rng(21);
    for (int i = 0; i < 3; ++i) {
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(10 + 10 * i, 20, 30 - 10 * i));
        frame(cv::Rect(0, 160, 320, 80)).setTo(cv::Scalar(60 * i, 200, 120));
        for (int d = 0; d < 12; ++d)
            cv::circle(frame, {rng.uniform(20, 300), rng.uniform(20, 140)}, rng.uniform(4, 12),
                       cv::Scalar::all(255), cv::FILLED, cv::LINE_AA);
        frames.push_back(frame);
    }
    frames.push_back(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(0)));
    return frames;
}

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
        keyFrames.push_back(cv::makePtr<KeyFrame>(extractor->extract(frame), number, number / 25));
        number += 25;
    }
    if (type == FrameDescriptor::SURF) {
        ASSERT_GT(valuesOf(keyFrames[0]->getDescriptor()).rows, 0) << "the sample should have SURF keypoints";
    }
    VideoSequence::Meta meta;
    meta.fps = 25.0;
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
        EXPECT_EQ(read->distance(*original), 0.0);
        for (size_t j = 0; j < loaded.size(); ++j)
            EXPECT_EQ(read->distance(*loaded[j]->getDescriptor()), original->distance(*keyFrames[j]->getDescriptor()))
                << "against keyframe " << j;
    }
}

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
    std::ofstream(path) << "%YAML:1.0\n"
                           "sequence:\n"
                           "   keyframes:\n"
                           "      type: 5\n"
                           "      data:\n"
                           "         - keyframe: { number: 0, segment: 0, descriptor: {} }\n"
                           "         - keyframe: { number: 25, segment: 1, descriptor: {} }\n"
                           "   meta: { fps: 25., length: 30 }\n"
                           "   additional: {}\n";
    try {
        VideoSequenceData loaded(path);
        ADD_FAILURE() << "loaded";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.err, "A keyframe descriptor has no \"h\" values.");
    }
}

}  // namespace
