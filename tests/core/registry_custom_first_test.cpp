// The registry is process-wide, so a program that registers its own extractor before any lookup
// needs a process of its own: this file holds that one story.
#include "descriptors/FrameDescriptorExtractor.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using tessaly::ColHistFrameDescriptorExtractor;
using tessaly::FrameDescriptorExtractor;

namespace {

TEST(RegistryUsedFirstForOwnExtractor, NeverGetsTheDefaults) {
    const cv::Ptr<FrameDescriptorExtractor> own = cv::makePtr<ColHistFrameDescriptorExtractor>();
    FrameDescriptorExtractor::registerExtractor(7, own);
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(7), own);
    for (int id : {1, 2, 3, 5, 6}) {
        try {
            FrameDescriptorExtractor::getExtractor(id);
            ADD_FAILURE() << "id " << id << " was filled in";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsObjectNotFound);
            EXPECT_EQ(e.err, "No descriptor extractor is assigned to handle the requested descriptor type.");
        }
    }

    // Asking for the defaults explicitly still adds them, next to the program's own.
    FrameDescriptorExtractor::registerDefaultExtractors();
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(1)->getType(), 1);
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(7), own);
}

}  // namespace
