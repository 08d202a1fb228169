// The sequence data document reader on arbitrary XML, YAML and JSON bytes: any type id, matrices
// of the wrong type, size or shape, huge counts, deep nesting.
//
// Every input either loads or raises cv::Exception. A loaded document must survive being written
// and read again unchanged, and its keyframes must go through the rest of the pipeline the way
// `tessaly-cli compare DOC DOC` takes them: distances between its descriptors, the comparer (whose
// matrix must hold exactly those distances), and segment extraction. Run with a malloc limit so
// that a size field claiming more than the document holds shows up as a finding.

#include "FuzzDescriptors.h"

#include "descriptors/FrameDescriptorExtractor.h"
#include "documents/KeyFrames.h"
#include "methods/classic/SegmentsExtractor.h"
#include "methods/classic/VideoComparer.h"
#include "documents/VideoSequenceData.h"
#include "methods/robust/RobustHashDescriptor.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace tessaly;

namespace {

// Descriptors compared pairwise, and the most keyframes sent through the comparer.
constexpr size_t PAIRWISE = 6;
constexpr size_t COMPARED = 16;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "sequence_data_fuzzer: %s\n", what);
    std::abort();
}

std::string scratchFolder() {
    static const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return folder;
}

std::string scratchFile(const std::string& stem, const char* ext) {
    return scratchFolder() + "/tessaly-fuzz-" + std::to_string(getpid()) + "-" + stem + ext;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) fail("cannot write the scratch file");
}

// The frame number, or UNKNOWN when the keyframe refuses to give it.
int frameNumberOf(const KeyFrame& k) {
    try {
        return k.getFrameNumber();
    } catch (const cv::Exception&) {
        return KeyFrame::UNKNOWN;
    }
}

bool sameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void checkSame(const VideoSequenceData& a, const VideoSequenceData& b) {
    const KeyFrames ka = a.getKeyFrames(), kb = b.getKeyFrames();
    if (ka.getType() != kb.getType() || ka.size() != kb.size()) fail("keyframe list changed through save");
    for (size_t i = 0; i < ka.size(); ++i) {
        if (frameNumberOf(*ka[i]) != frameNumberOf(*kb[i]) || ka[i]->getSegment() != kb[i]->getSegment())
            fail("keyframe numbers changed through save");
        if (!fuzz::sameValues(fuzz::payloadOf(*ka[i]->getDescriptor()), fuzz::payloadOf(*kb[i]->getDescriptor())))
            fail("a descriptor changed through save");
    }
    if (!sameDouble(a.getMeta().fps, b.getMeta().fps) || a.getMeta().length != b.getMeta().length)
        fail("meta record changed through save");
}

void checkLoaded(const VideoSequenceData& data) {
    const KeyFrames keyFrames = data.getKeyFrames();
    for (const auto& k : keyFrames) {
        if (!k) fail("a null keyframe was loaded");
        const cv::Ptr<FrameDescriptor> d = k->getDescriptor();
        if (d->getType() != keyFrames.getType()) fail("a descriptor's type differs from the list's");
    }
    data.getMeta();
}

struct Outcome {
    bool raised = false;
    double value = 0.0;
};

Outcome distanceOf(const KeyFrame& a, const KeyFrame& b) {
    Outcome o;
    try {
        o.value = a.getDescriptor()->distance(*b.getDescriptor());
    } catch (const cv::Exception&) {
        o.raised = true;
    }
    return o;
}

// The comparer's matrix holds each pair's distance rounded to float; when any pair cannot be
// measured, the comparison as a whole is refused.
void checkComparison(const cv::Ptr<VideoSequenceData>& data) {
    KeyFrames keyFrames = data->getKeyFrames();
    if (keyFrames.empty() || keyFrames.size() > COMPARED) return;
    bool anyRaised = false;
    for (const auto& a : keyFrames)
        for (const auto& b : keyFrames) anyRaised = anyRaised || distanceOf(*a, *b).raised;

    SimilarityMatrix matrix;
    try {
        BruteForceVideoComparer comparer;
        matrix = comparer.compare(keyFrames, keyFrames);
    } catch (const cv::Exception&) {
        if (!anyRaised) fail("the comparer refused descriptors that can all be measured");
        return;
    }
    if (anyRaised) fail("the comparer filled a matrix although a pair cannot be measured");
    for (size_t i = 0; i < keyFrames.size(); ++i)
        for (size_t j = 0; j < keyFrames.size(); ++j) {
            const float expected = static_cast<float>(distanceOf(*keyFrames[i], *keyFrames[j]).value);
            const float got = matrix.at<float>(int(i), int(j));
            if (std::memcmp(&expected, &got, sizeof got) != 0 && !(std::isnan(expected) && std::isnan(got)))
                fail("a matrix element differs from the pair's distance");
        }
    try {
        NeedlemanWunschSegmentsExtractor extractor;
        extractor.extract(matrix, data, data);
    } catch (const cv::Exception&) {
        // Unknown frame numbers (-1) stop the conversion to frame ranges.
    }
}

void checkPairwise(const VideoSequenceData& data) {
    const KeyFrames keyFrames = data.getKeyFrames();
    const size_t n = std::min(keyFrames.size(), PAIRWISE);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) distanceOf(*keyFrames[i], *keyFrames[j]);
}

}  // namespace

// Documents of every kind the programs read, the robust method's among them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    registerRobustHashKind();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool looksXml = size > 0 && data[0] == '<';
    const std::string input = scratchFile("in", looksXml ? ".xml" : ".yml");
    writeFile(input, data, size);

    cv::Ptr<VideoSequenceData> loaded;
    try {
        loaded = cv::makePtr<VideoSequenceData>(input);
    } catch (const cv::Exception&) {
        return 0;
    }
    checkLoaded(*loaded);

    // Written in the other syntax than it came in, so both writers and readers get exercised.
    const std::string saved = scratchFile("saved", looksXml ? ".yml" : ".xml");
    loaded->save(saved);
    checkSame(*loaded, VideoSequenceData(saved));

    checkPairwise(*loaded);
    checkComparison(loaded);
    return 0;
}
