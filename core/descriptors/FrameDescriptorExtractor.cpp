#include "descriptors/FrameDescriptorExtractor.h"

#include "methods/region/RegionHashDescriptor.h"
#include "methods/robust/RobustHashDescriptor.h"

#include <map>
#include <mutex>

namespace tessaly {

FrameDescriptorExtractor::~FrameDescriptorExtractor() = default;

// ---- Registry ----

namespace {

// The registry is consulted by data document readers that may run on several threads, so the
// map, its filled flag and the lazy filling all sit behind one lock.
struct Registry {
    std::mutex mutex;
    std::map<int, cv::Ptr<FrameDescriptorExtractor>> extractors;
    bool filled = false;

    void put(int type, cv::Ptr<FrameDescriptorExtractor> extractor) {
        extractors[type] = std::move(extractor);
        filled = true;
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The one list of the kinds every program gets unless it registers its own first.
// Caller holds the registry lock.
void putDefaultExtractors(Registry& r) {
    r.put(FrameDescriptor::COLHIST, cv::makePtr<ColHistFrameDescriptorExtractor>());
    r.put(FrameDescriptor::GRADHIST, cv::makePtr<GradHistFrameDescriptorExtractor>());
    r.put(FrameDescriptor::GRADRGHIST, cv::makePtr<GradRGHistFrameDescriptorExtractor>());
    r.put(FrameDescriptor::QUICKHIST, cv::makePtr<QuickHistogramFrameDescriptorExtractor>());
    r.put(FrameDescriptor::SURF, cv::makePtr<SurfFrameDescriptorExtractor>());
    r.put(FrameDescriptor::ROBUSTHASH, cv::makePtr<RobustHashExtractor>());
    r.put(FrameDescriptor::REGIONHASH, cv::makePtr<RegionHashExtractor>());
}

}  // namespace

void FrameDescriptorExtractor::registerExtractor(int type, cv::Ptr<FrameDescriptorExtractor> extractor) {
    CV_Assert(extractor != NULL);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.put(type, std::move(extractor));
}

cv::Ptr<FrameDescriptorExtractor> FrameDescriptorExtractor::getExtractor(int type) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.filled) putDefaultExtractors(r);
    const auto found = r.extractors.find(type);
    if (found == r.extractors.end()) {
        CV_Error(cv::Error::StsObjectNotFound,
                 "No descriptor extractor is assigned to handle the requested descriptor type.");
    }
    return found->second;
}

void FrameDescriptorExtractor::registerDefaultExtractors() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    putDefaultExtractors(r);
}

}  // namespace tessaly
