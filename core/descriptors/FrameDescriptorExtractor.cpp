#include "descriptors/FrameDescriptorExtractor.h"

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

// The one list of the built-in kinds every program gets unless it registers its own first; kinds
// of later stages come through provideExtractor. Caller holds the registry lock.
void putDefaultExtractors(Registry& r) {
    r.put(FrameDescriptor::COLHIST, cv::makePtr<ColHistFrameDescriptorExtractor>());
    r.put(FrameDescriptor::GRADHIST, cv::makePtr<GradHistFrameDescriptorExtractor>());
    r.put(FrameDescriptor::GRADRGHIST, cv::makePtr<GradRGHistFrameDescriptorExtractor>());
    r.put(FrameDescriptor::QUICKHIST, cv::makePtr<QuickHistogramFrameDescriptorExtractor>());
    r.put(FrameDescriptor::SURF, cv::makePtr<SurfFrameDescriptorExtractor>());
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

void FrameDescriptorExtractor::provideExtractor(int type, cv::Ptr<FrameDescriptorExtractor> extractor) {
    CV_Assert(extractor != NULL);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Not a choice of the program's: the built-in kinds are still filled in at the first lookup.
    r.extractors.emplace(type, std::move(extractor));
}

void FrameDescriptorExtractor::registerDefaultExtractors() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    putDefaultExtractors(r);
}

}  // namespace tessaly
