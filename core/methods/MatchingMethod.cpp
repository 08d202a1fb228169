/*
 * Implements the method registry and the parts that all matching methods share. matchingMethods
 * builds one process-wide MatchingMethods on its first call and registers the built-in methods in
 * it, and ComparisonMethod values resolve to methods by name through that registry. comparePair
 * checks both documents, builds a reference side for this one query and passes it to the method's
 * compare. The remaining helpers turn a document's keyframe kind into text and failure values for
 * the methods' errors.
 */
#include "methods/MatchingMethod.h"

#include "descriptors/DescriptorKinds.h"
#include "methods/BuiltInMethods.h"

#include <cctype>
#include <cstdio>
#include <utility>

namespace tessaly {

namespace {

// Joined with commas and no trailing separator: {"a", "b"} gives "a, b", and an empty list gives
// an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// %g drops trailing zeros: 5.0 gives "5" and 29.97 gives "29.97".
std::string rateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}

}  // namespace

// Goes through byName, so an unknown name raises; id() points at the registered method's own name
// string, which lives as long as the registry.
ComparisonMethod ComparisonMethod::named(const std::string& name) { return matchingMethods().byName(name).id(); }

// Looks the name up again on every call, by a linear search of the registered methods.
const MatchingMethod& ComparisonMethod::method() const { return matchingMethods().byName(methodName); }

ComparisonSettings ComparisonSettings::forSensitivity(double sensitivity) {
    ComparisonSettings settings;
    settings.sensitivity = sensitivity;
    // Only the sensitivity and the threshold derived from it are set, so 0.7 gives threshold 0.3;
    // all other fields keep their defaults.
    settings.similarityThreshold = similarityThresholdFor(sensitivity);
    return settings;
}

MethodDetail::~MethodDetail() = default;

MethodReference::MethodReference(cv::Ptr<VideoSequenceData> data) : referenceData(std::move(data)) {
    if (!referenceData) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::BothDocumentsRequired);
}

MethodReference::~MethodReference() = default;

MatchingMethod::MatchingMethod(MethodPresentation presentation) : about(std::move(presentation)) {}

MatchingMethod::~MatchingMethod() = default;

int MatchingMethod::analysisKind(int descriptorType) const {
    // Builds a data source only to ask its frame descriptor extractor for its type.
    return dataSource(descriptorType)->getFrameDescriptorExtractor()->getType();
}

ComparisonResult MatchingMethod::comparePair(const cv::Ptr<VideoSequenceData>& reference,
                                             const cv::Ptr<VideoSequenceData>& query,
                                             const ComparisonSettings& settings, const std::atomic<bool>* cancel,
                                             const ComparisonProgress& progress) const {
    if (!reference || !query) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::BothDocumentsRequired);
    // The pair is checked before buildReference, so a mismatched pair fails with the pair's error
    // before any reference is built.
    requirePair(*reference, *query);
    return compare(*buildReference(reference), query, settings, cancel, progress);
}

const MatchingMethod& MatchingMethods::add(std::unique_ptr<MatchingMethod> method) {
    CV_Assert(method != nullptr);
    // Names must be unique, because find, byName and ComparisonMethod all resolve by name and
    // would only ever reach the first method with a given name.
    if (find(method->name()))
        CV_Error(cv::Error::StsBadArg, "A matching method called " + method->name() + " is registered already.");
    // `owned` holds the methods and `ordered` keeps the registration order; the heap objects do
    // not move when either vector grows, so the returned reference and the stored pointers stay
    // valid.
    owned.push_back(std::move(method));
    ordered.push_back(owned.back().get());
    return *owned.back();
}

const MatchingMethod* MatchingMethods::find(const std::string& name) const {
    for (const MatchingMethod* method : ordered)
        if (method->name() == name) return method;
    return nullptr;
}

const MatchingMethod& MatchingMethods::byName(const std::string& name) const {
    if (const MatchingMethod* method = find(name)) return *method;
    CV_Error(cv::Error::StsBadArg, "There is no matching method called " + name + " (known: " + joined(names()) + ").");
}

std::vector<std::string> MatchingMethods::names() const {
    std::vector<std::string> all;
    for (const MatchingMethod* method : ordered) all.push_back(method->name());
    return all;
}

const MatchingMethod* MatchingMethods::readerOf(const KeyFrames& keyFrames) const {
    for (const MatchingMethod* method : ordered)
        if (method->readsKind(keyFrames)) return method;
    return nullptr;
}

namespace {

std::string samplingText(const KeyFrames& keyFrames) {
    // A rate of zero or less marks keyframes chosen by frame count rather than sampled at a rate.
    return keyFrames.getSamplingRate() > 0.0 ? rateText(keyFrames.getSamplingRate()) + " samples/s"
                                             : "keyframes by frame count";
}

void addKindValues(Failure::Values& values, const KeyFrames& keyFrames, const std::string& side) {
    // "reference" + "Descriptor", or "descriptor" alone.
    const auto name = [&side](std::string word) {
        if (side.empty()) return word;
        // Capitalises the word's first letter, so "reference" with "descriptor" gives
        // "referenceDescriptor"; the unsigned char cast keeps toupper defined for any byte.
        word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        return side + word;
    };
    values.emplace_back(name("descriptor"), descriptorDescription(keyFrames.getType()));
    values.emplace_back(name("type"), std::to_string(keyFrames.getType()));
    values.emplace_back(name("sampling"), samplingText(keyFrames));
}

}  // namespace

std::string describeKeyFrameKind(const KeyFrames& keyFrames) {
    return descriptorDescription(keyFrames.getType()) + " (type " + std::to_string(keyFrames.getType()) + ", " +
           samplingText(keyFrames) + ")";
}

Failure::Values keyFrameKindValues(const KeyFrames& keyFrames) {
    Failure::Values values;
    addKindValues(values, keyFrames, std::string());
    return values;
}

Failure::Values keyFrameKindValues(const KeyFrames& reference, const KeyFrames& query) {
    Failure::Values values;
    addKindValues(values, reference, "reference");
    addKindValues(values, query, "query");
    return values;
}

MatchingMethods& matchingMethods() {
    // Initialised once, thread-safely, on the first call; the built-in methods are registered in a
    // local that is then moved in, and only their owning pointers move, so the method objects stay
    // where they are.
    static MatchingMethods methods = [] {
        MatchingMethods builtIn;
        registerBuiltInMethods(builtIn);
        return builtIn;
    }();
    return methods;
}

}  // namespace tessaly
