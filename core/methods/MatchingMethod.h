#pragma once

#include "analysis/VideoSequenceDataSource.h"
#include "methods/Segments.h"
#include "documents/VideoSequenceData.h"
#include "util/Failure.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

class MatchingMethod;

// Which registered matching method a comparison uses, by the name the method gives itself.
// Cheap to copy and ordered, so that it can key a cache of results per method.
class ComparisonMethod {
public:
    // `name` must outlive the value: a literal, or a registered method's own name.
    constexpr explicit ComparisonMethod(const char* name) : methodName(name) {}
    // The registered method of that name; raises an error naming the known ones otherwise.
    static ComparisonMethod named(const std::string& name);

    // The two methods the tool comes with, for code that names one.
    static const ComparisonMethod Classic;
    static const ComparisonMethod Robust;

    const char* name() const { return methodName; }
    // The registered method; raises an error naming the known ones when there is none.
    const MatchingMethod& method() const;

    friend bool operator==(ComparisonMethod a, ComparisonMethod b) { return std::strcmp(a.name(), b.name()) == 0; }
    friend bool operator!=(ComparisonMethod a, ComparisonMethod b) { return !(a == b); }
    friend bool operator<(ComparisonMethod a, ComparisonMethod b) { return std::strcmp(a.name(), b.name()) < 0; }

private:
    const char* methodName;
};

inline constexpr ComparisonMethod ComparisonMethod::Classic{"classic"};
inline constexpr ComparisonMethod ComparisonMethod::Robust{"robust"};

// What one comparison needs beyond the two videos. The defaults are those of the window's
// slider in its middle position; the command line starts from them too.
struct ComparisonSettings {
    static constexpr double DEFAULT_SENSITIVITY = 0.5;
    static constexpr double DEFAULT_MAX_DEVIATION = 5.0;
    static constexpr double DEFAULT_MIN_LENGTH = 5.0;

    // A more sensitive comparison accepts keyframes that are further apart.
    static constexpr double similarityThresholdFor(double sensitivity) { return 1.0 - sensitivity; }
    static ComparisonSettings forSensitivity(double sensitivity);

    ComparisonMethod method = ComparisonMethod::Classic;
    // 0..1; every method reads its own thresholds from it, higher is more lenient.
    double sensitivity = DEFAULT_SENSITIVITY;
    // The classic method's alignment reads these three.
    double maxDeviation = DEFAULT_MAX_DEVIATION;
    double similarityThreshold = similarityThresholdFor(DEFAULT_SENSITIVITY);
    double minLength = DEFAULT_MIN_LENGTH;
    // Whether the caller will draw the comparison's picture: a method may then keep what the
    // picture needs and would otherwise not hold (the classic distance matrix, for one).
    bool keepMatrix = false;
};

// Whatever a method keeps of a comparison beyond its segments for its picture (the classic
// method: the distance matrix and the alignment path). Only the method that made it reads it.
class MethodDetail {
public:
    virtual ~MethodDetail();
};

// Everything one comparison found.
struct ComparisonResult {
    // Frame ranges in both videos, with both videos' meta.
    Segments segments;
    // The method's confidence in each segment, 0..1, in the order of `segments`; empty for a
    // method that has none.
    std::vector<double> confidences;
    // How many seconds of the reference a second of the query shows in each segment, in the order
    // of `segments`; empty for a method that follows its copies at their own speed only.
    std::vector<double> speeds;
    // Where in the query picture each segment's copy sits, as shares of the frame (x, y, width,
    // height in 0..1), in the order of `segments`; an empty rectangle where the method does not
    // know. Empty for a method that never knows.
    std::vector<cv::Rect2d> queryBoxes;
    // The method's own findings for its picture; may be null.
    std::shared_ptr<const MethodDetail> detail;
};

enum class ComparisonStage { ComparingKeyFrames, Aligning, Done };
// Told when a comparison enters each stage, on the comparing thread.
using ComparisonProgress = std::function<void(ComparisonStage)>;

// The reference side of a method's search, built once from the reference's analysis and
// searched by any number of queries, from several threads at once.
class MethodReference {
public:
    explicit MethodReference(cv::Ptr<VideoSequenceData> data);
    virtual ~MethodReference();
    const cv::Ptr<VideoSequenceData>& data() const { return referenceData; }

private:
    cv::Ptr<VideoSequenceData> referenceData;
};

// How the window and the command line present a method.
struct MethodPresentation {
    // "classic": the command line's --method, the settings, the results cache.
    std::string name;
    // The window's method control, UTF-8: "Klasická".
    std::string displayName;
    // The window's explanation of the method, UTF-8, one sentence or two.
    std::string toolTip;
    // The command line's help: what the method does, in a few words.
    std::string commandLineHelp;
    // Whether the descriptor kind (--descriptor) chooses how the method analyses a video.
    bool takesDescriptorKind = false;
};

// A way of finding the stretches two videos share: how it analyses a video, which documents it
// reads, how it searches a reference for a query and how it draws the comparison.
class MatchingMethod {
public:
    explicit MatchingMethod(MethodPresentation presentation);
    virtual ~MatchingMethod();
    MatchingMethod(const MatchingMethod&) = delete;
    MatchingMethod& operator=(const MatchingMethod&) = delete;

    const MethodPresentation& presentation() const { return about; }
    const std::string& name() const { return about.name; }
    ComparisonMethod id() const { return ComparisonMethod(about.name.c_str()); }

    // Analyses a video for this method (documents are read as they are). `descriptorType`
    // counts only where the presentation says the method takes a descriptor kind.
    virtual cv::Ptr<VideoSequenceDataSource> dataSource(int descriptorType = FrameDescriptor::COLHIST) const = 0;
    // The descriptor kind this method's analysis of a video gives.
    int analysisKind(int descriptorType = FrameDescriptor::COLHIST) const;
    // Whether a document holding keyframes of this kind is this method's own.
    virtual bool readsKind(const KeyFrames& keyFrames) const = 0;

    // Raises an error naming what both hold unless the method can compare the two.
    virtual void requirePair(const VideoSequenceData& reference, const VideoSequenceData& query) const = 0;
    // The reference side of the search; raises the same error as requirePair for a reference
    // of the wrong kind.
    virtual std::shared_ptr<const MethodReference> buildReference(const cv::Ptr<VideoSequenceData>& reference) const = 0;
    // Searches the reference for the query. Gives up with a cv::Exception once `cancel` (when
    // given) turns true.
    virtual ComparisonResult compare(const MethodReference& reference, const cv::Ptr<VideoSequenceData>& query,
                                     const ComparisonSettings& settings, const std::atomic<bool>* cancel = nullptr,
                                     const ComparisonProgress& progress = nullptr) const = 0;
    // One comparison of a pair: a search in an index of one reference.
    ComparisonResult comparePair(const cv::Ptr<VideoSequenceData>& reference, const cv::Ptr<VideoSequenceData>& query,
                                 const ComparisonSettings& settings, const std::atomic<bool>* cancel = nullptr,
                                 const ComparisonProgress& progress = nullptr) const;

    // The comparison as a BGR picture, reference down and query across, dark where alike, at
    // most MAX_PICTURE_SIDE pixels a side. `result` comes from this method's compare, made
    // with settings that keep what the picture needs.
    virtual cv::Mat drawPicture(const VideoSequenceData& reference, const VideoSequenceData& query,
                                const ComparisonResult& result) const = 0;

private:
    MethodPresentation about;
};

// The matching methods, in the order they were registered (the tool's own first).
class MatchingMethods {
public:
    // Adds a method; raises an error when its name is taken. Register before the front ends
    // list the methods (at start-up), as the registry is not guarded against concurrent change.
    const MatchingMethod& add(std::unique_ptr<MatchingMethod> method);

    const std::vector<const MatchingMethod*>& list() const { return ordered; }
    // Null when no method has that name.
    const MatchingMethod* find(const std::string& name) const;
    // Raises an error naming the known methods when no method has that name.
    const MatchingMethod& byName(const std::string& name) const;
    std::vector<std::string> names() const;
    // The method whose own documents hold keyframes of this kind; null for none.
    const MatchingMethod* readerOf(const KeyFrames& keyFrames) const;

private:
    std::vector<std::unique_ptr<MatchingMethod>> owned;
    std::vector<const MatchingMethod*> ordered;
};

// "robust hash (type 8, 5 samples/s)", "colour histogram (type 1, keyframes by frame count)":
// how a method's error names what a document holds.
std::string describeKeyFrameKind(const KeyFrames& keyFrames);

// The same as a failure's values: "descriptor", "type" and "sampling" of one document, or of
// both as "referenceDescriptor", ..., "querySampling".
Failure::Values keyFrameKindValues(const KeyFrames& keyFrames);
Failure::Values keyFrameKindValues(const KeyFrames& reference, const KeyFrames& query);

// Every method the tool knows, the built-in ones registered on first use.
MatchingMethods& matchingMethods();

}  // namespace tessaly
