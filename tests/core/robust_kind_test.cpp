// The descriptor registry knows only the built-in kinds; the robust method brings its hash along.
// The registry is process-wide, so this story needs a process of its own.
#include "TestSupport.h"

#include "descriptors/FrameDescriptorExtractor.h"
#include "documents/VideoSequenceData.h"
#include "methods/MatchingMethod.h"
#include "methods/robust/RobustHashDescriptor.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using namespace tessaly;

namespace {

// A robust hash document of two samples, written without the registry.
void writeRobustDocument(const std::string& path) {
    PerceptualHash whole, reshaped;
    whole.words = {1, 2, 3, 4};
    reshaped.words = {5, 6, 7, 8};
    KeyFrames keyFrames(FrameDescriptor::ROBUSTHASH);
    keyFrames.setSamplingRate(5.0);
    for (int i = 0; i < 2; ++i)
        keyFrames.push_back(cv::makePtr<KeyFrame>(cv::makePtr<RobustHashDescriptor>(whole, reshaped, 9.0), 5 * i, i));
    VideoSequenceData(keyFrames, VideoSequence::Meta{25.0, 10}, VideoSequenceData::Additional()).save(path);
}

TEST(RobustKind, DocumentsReadOnceTheMethodsAreKnown) {
    tessaly::test::TempDir dir;
    const std::string path = dir.file("robust.yml");
    writeRobustDocument(path);

    // Before: the descriptor stage alone does not know the kind.
    try {
        VideoSequenceData unread(path);
        ADD_FAILURE() << "a robust document was read before the robust method was known";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.err, "No descriptor extractor is assigned to handle the requested descriptor type.");
    }

    matchingMethods();
    const VideoSequenceData read(path);
    ASSERT_EQ(read.getKeyFrames().getType(), FrameDescriptor::ROBUSTHASH);
    ASSERT_EQ(read.getKeyFrames().size(), 2u);
    const auto& hash = dynamic_cast<const RobustHashDescriptor&>(*read.getKeyFrames()[1]->getDescriptor());
    EXPECT_EQ(hash.getReshaped().words[3], 8u);
    EXPECT_EQ(read.getKeyFrames()[1]->getFrameNumber(), 5);
    // The built-in kinds come as before.
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(FrameDescriptor::COLHIST)->getType(), FrameDescriptor::COLHIST);
}

}  // namespace
