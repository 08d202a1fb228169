#pragma once

#include "methods/MatchingMethod.h"

namespace tessaly::test {

// A matching method the tool does not come with, for tests that show a method reaches the
// front ends through the registry alone: it analyses videos as the classic method does with
// the colour histogram and reports one segment from the first to the last keyframe of both.
class ThirdMethod : public MatchingMethod {
public:
    static constexpr const char* NAME = "third";
    static constexpr const char* DISPLAY_NAME = "Třetí";
    static constexpr const char* TOOL_TIP = "označí obě videa celá jako shodná.";

    ThirdMethod();
    cv::Ptr<VideoSequenceDataSource> dataSource(int descriptorType) const override;
    bool readsKind(const KeyFrames& keyFrames) const override;
    void requirePair(const VideoSequenceData& reference, const VideoSequenceData& query) const override;
    std::shared_ptr<const MethodReference> buildReference(const cv::Ptr<VideoSequenceData>& reference) const override;
    ComparisonResult compare(const MethodReference& reference, const cv::Ptr<VideoSequenceData>& query,
                             const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                             const ComparisonProgress& progress) const override;
    cv::Mat drawPicture(const VideoSequenceData& reference, const VideoSequenceData& query,
                        const ComparisonResult& result) const override;
};

// Registers ThirdMethod once per process, after the built-in methods.
void registerThirdMethod();

}  // namespace tessaly::test
