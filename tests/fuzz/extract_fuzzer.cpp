// Descriptor extraction of all five kinds on arbitrary small images: any size from 0 x 0, one to
// five channels, every depth, continuous or a view into a bigger matrix, with default
// parameters or with parameter values the extractors must accept or reject cleanly.
//
// Each image either yields a sane descriptor or raises cv::Exception. A sane descriptor: made
// again from the same image it has the same bits, a view gives what its deep copy gives, the
// frame is left unchanged, its distance to itself is 0, and it survives a write and read through
// a data document. The histogram kinds count 8-bit samples, so they must refuse other depths
// rather than histogram the wrong bytes.
//
// Input layout: kind, parameter mode, 8 parameter bytes, image shape (FuzzBytes.h), then the
// pixel bytes (repeated to fill the image).

#include "FuzzBytes.h"
#include "FuzzDescriptors.h"

#include "descriptors/FrameDescriptorExtractor.h"

#include <cstdio>

using namespace tessaly;
using tessaly::fuzz::FuzzBytes;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "extract_fuzzer: %s\n", what);
    std::abort();
}

const float OVERLAPS[] = {0.0f, 0.25f, 0.5f, 1.0f, 0.3f, 0.75f, 0.1f, 0.9f};

// The subclasses reach the parameters that only constructors set, to try the values the
// extractors must reject: unknown colour space, zero bins, a downscale of 0 or below.
struct ColHist : ColHistFrameDescriptorExtractor {
    void set(const uint8_t* p) {
        colorSpace = p[0] % 5;
        tilesX = 1 + p[1] % 6;
        tilesY = 1 + p[2] % 6;
        tileOverlap = OVERLAPS[p[3] % 8];
        channelBins[0] = p[4] % 40;
        channelBins[1] = p[5] % 40;
        channelBins[2] = p[6] % 40;
    }
};

struct GradHist : GradHistFrameDescriptorExtractor {
    void set(const uint8_t* p) {
        tilesX = 1 + p[1] % 6;
        tilesY = 1 + p[2] % 6;
        setTileOverlap(OVERLAPS[p[3] % 8]);
        bins = p[4] % 80;
    }
};

struct GradRGHist : GradRGHistFrameDescriptorExtractor {
    void set(const uint8_t* p) {
        tilesX = 1 + p[1] % 6;
        tilesY = 1 + p[2] % 6;
        tileOverlap = OVERLAPS[p[3] % 8];
        gradientBins = p[4] % 40;
        redBins = p[5] % 40;
        greenBins = p[6] % 40;
    }
};

struct QuickHist : QuickHistogramFrameDescriptorExtractor {
    void set(const uint8_t* p) {
        tilesX = 1 + p[1] % 6;
        tilesY = 1 + p[2] % 6;
        setTileOverlap(OVERLAPS[p[3] % 8]);
        setBins(p[4] % 300);
        downscale = p[7] % 7 - 2;
    }
};

template <class Extractor>
cv::Ptr<FrameDescriptorExtractor> configured(bool custom, const uint8_t* params) {
    cv::Ptr<Extractor> extractor = cv::makePtr<Extractor>();
    if (custom) extractor->set(params);
    return extractor;
}

cv::Ptr<FrameDescriptorExtractor> makeExtractor(int kind, bool custom, const uint8_t* params) {
    switch (kind) {
        case 0: return configured<ColHist>(custom, params);
        case 1: return configured<GradHist>(custom, params);
        case 2: return configured<GradRGHist>(custom, params);
        case 3: return configured<QuickHist>(custom, params);
        default: return cv::makePtr<SurfFrameDescriptorExtractor>();
    }
}

bool allFinite(const cv::Mat& m) {
    if (m.depth() != CV_32F) return true;
    for (int y = 0; y < m.rows; ++y) {
        const float* row = m.ptr<float>(y);
        for (int x = 0; x < m.cols * m.channels(); ++x)
            if (!std::isfinite(row[x])) return false;
    }
    return true;
}

void checkPayload(int kind, const cv::Mat& payload) {
    switch (kind) {
        case 0:
        case 1:
        case 2:
            if (payload.rows != 1 || payload.type() != CV_8U || payload.cols < 1)
                fail("a vector descriptor is not one non-empty row of bytes");
            break;
        case 3:
            if (payload.rows != 1 || payload.type() != CV_32F || !allFinite(payload))
                fail("a quick histogram is not one finite row of floats");
            break;
        default:
            if (!payload.empty() && (payload.type() != CV_32F || !allFinite(payload)))
                fail("SURF descriptors are not finite floats");
            break;
    }
}

void checkDescriptor(int kind, const FrameDescriptorExtractor& extractor, const cv::Mat& frame,
                     const cv::Ptr<FrameDescriptor>& d) {
    if (!d) fail("extract returned no descriptor");
    if (d->getType() != extractor.getType()) fail("descriptor type differs from the extractor's");
    const cv::Mat payload = fuzz::payloadOf(*d);
    checkPayload(kind, payload);
    if (kind <= 3 && frame.depth() != CV_8U) fail("a histogram kind accepted a frame that is not 8-bit");

    if (!fuzz::sameBits(payload, fuzz::payloadOf(*extractor.extract(frame))))
        fail("two extractions of one frame differ");
    if (!frame.isContinuous() && !fuzz::sameBits(payload, fuzz::payloadOf(*extractor.extract(frame.clone()))))
        fail("a view into a bigger matrix gives another descriptor than its copy");
    if (d->distance(*d) != 0.0) fail("distance of a descriptor to itself is not 0");

    for (bool xml : {false, true}) {
        cv::Ptr<FrameDescriptor> copy = fuzz::roundTrip(*d, extractor, xml);
        if (!fuzz::sameValues(payload, fuzz::payloadOf(*copy))) fail("a descriptor changed through a data document");
        if (d->distance(*copy) != 0.0) fail("a descriptor read back is not at distance 0");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const int kind = in.pick(5);
    const bool custom = in.flag();
    const std::vector<uint8_t> params = in.take(8);
    uint8_t p[8] = {0};
    std::copy(params.begin(), params.end(), p);
    const fuzz::ImageShape shape = fuzz::readImageShape(in);
    const cv::Mat frame = fuzz::makeImage(shape, in.rest());
    const cv::Mat before = frame.clone();

    cv::Ptr<FrameDescriptorExtractor> extractor;
    try {
        extractor = makeExtractor(kind, custom, p);
    } catch (const cv::Exception&) {
        return 0;  // a tested setter refused the value
    }

    cv::Ptr<FrameDescriptor> d;
    try {
        d = extractor->extract(frame);
    } catch (const cv::Exception&) {
        d.release();
    }
    if (!fuzz::sameBits(before, frame)) fail("extract changed the frame");
    if (d) checkDescriptor(kind, *extractor, frame, d);
    return 0;
}
