// Distances between arbitrary descriptors of every pair of kinds. Descriptors are built from
// arbitrary matrices (as a hand-made data document can deliver them), as placeholders from the
// registry, read back from a document, or extracted from a small image.
//
// Every pair either gives a number or raises cv::Exception, in both directions. Two vector
// descriptors that are not one row of bytes of equal length must be refused (never read past a
// buffer); when they are, the distance is exactly the Euclidean one. SURF descriptors without
// keypoints: two empty ones are at 0, one empty against a non-empty one at 1.
//
// Input layout, per descriptor: construction, then a length byte and that many bytes of its own
// (matrix shape and values).

#include "FuzzBytes.h"
#include "FuzzDescriptors.h"

#include "descriptors/FrameDescriptorExtractor.h"

#include <cstdio>

using namespace tessaly;
using tessaly::fuzz::FuzzBytes;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "distance_fuzzer: %s\n", what);
    std::abort();
}

const int KINDS[] = {FrameDescriptor::COLHIST, FrameDescriptor::GRADHIST, FrameDescriptor::GRADRGHIST,
                     FrameDescriptor::QUICKHIST, FrameDescriptor::SURF};
// Lengths the real descriptors have, so that equal-length pairs come up often.
const int COLUMNS[] = {0, 1, 2, 3, 16, 64, 128, 192};

cv::Mat readMatrix(FuzzBytes& in) {
    const int rowsCode = in.pick(8);
    const int rows = rowsCode < 5 ? 1 : rowsCode - 5;  // mostly one row, else 0..2
    const int colsCode = in.byte();
    const int cols = colsCode < 128 ? COLUMNS[colsCode % 8] : colsCode % 70;
    const int channels = in.pick(8) == 0 ? 2 : 1;
    const int depth = in.pick(4) == 0 ? in.pick(7) : (in.flag() ? CV_8U : CV_32F);
    cv::Mat m(rows, cols, CV_MAKETYPE(depth, channels));
    fuzz::fillFromPattern(m, in.rest());
    return m;
}

cv::Ptr<FrameDescriptor> fromMatrix(int how, const cv::Mat& m) {
    switch (how) {
        case 0: return cv::makePtr<ColHistFrameDescriptorExtractor::ColHistFrameDescriptor>(m);
        case 1: return cv::makePtr<GradHistFrameDescriptorExtractor::GradHistFrameDescriptor>(m);
        case 2: return cv::makePtr<GradRGHistFrameDescriptorExtractor::GradRGHistFrameDescriptor>(m);
        case 3: return cv::makePtr<QuickHistogramFrameDescriptorExtractor::QuickHistogramFrameDescriptor>(m);
        default: return cv::makePtr<SurfFrameDescriptorExtractor::SurfFrameDescriptor>(m);
    }
}

// A descriptor of kind KINDS[kind] whose node holds `m`, read as a data document is read.
cv::Ptr<FrameDescriptor> fromDocument(int kind, const cv::Mat& m) {
    const char* key = kind < 3 ? "v" : kind == 3 ? "h" : "desc";
    cv::FileStorage out(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    out << "descriptor" << "{" << key << m << "}";
    cv::FileStorage in(out.releaseAndGetString(), cv::FileStorage::READ | cv::FileStorage::MEMORY);
    cv::Ptr<FrameDescriptor> d = FrameDescriptorExtractor::getExtractor(KINDS[kind])->createDescriptor();
    d->read(in["descriptor"]);
    return d;
}

cv::Ptr<FrameDescriptor> fromImage(int kind, FuzzBytes& in) {
    const int side = 8 + in.pick(33);
    cv::Mat frame(side, side + in.pick(9), CV_8UC3);
    fuzz::fillFromPattern(frame, in.rest());
    return FrameDescriptorExtractor::getExtractor(KINDS[kind])->extract(frame);
}

cv::Ptr<FrameDescriptor> readDescriptor(FuzzBytes& outer) {
    const int how = outer.pick(8);
    const int kind = outer.pick(5);
    const std::vector<uint8_t> own = outer.take(outer.byte());
    FuzzBytes in(own.data(), own.size());
    switch (how) {
        case 5: return FrameDescriptorExtractor::getExtractor(KINDS[kind])->createDescriptor();
        case 6: return fromDocument(kind, readMatrix(in));
        case 7: return fromImage(kind, in);
        default: return fromMatrix(how, readMatrix(in));
    }
}

bool isByteRow(const cv::Mat& v) { return v.rows == 1 && v.type() == CV_8U && v.cols > 0; }

double euclidean(const cv::Mat& a, const cv::Mat& b) {
    double sum = 0.0;
    for (int i = 0; i < a.cols; ++i) {
        const int d = int(a.at<uint8_t>(0, i)) - int(b.at<uint8_t>(0, i));
        sum += d * d;
    }
    return std::sqrt(sum);
}

struct Outcome {
    bool raised = false;
    double value = 0.0;
};

Outcome measure(const FrameDescriptor& a, const FrameDescriptor& b) {
    Outcome o;
    try {
        o.value = a.distance(b);
    } catch (const cv::Exception&) {
        o.raised = true;
    }
    return o;
}

// A vector descriptor left empty by a document refuses to hand out its vector.
cv::Mat vectorOf(const FrameDescriptor& d) {
    try {
        return d.getVector();
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}

void checkVectorPair(const FrameDescriptor& a, const FrameDescriptor& b, const Outcome& o) {
    const cv::Mat va = vectorOf(a);
    const cv::Mat vb = vectorOf(b);
    const bool comparable = isByteRow(va) && isByteRow(vb) && va.cols == vb.cols;
    if (!comparable && !o.raised) fail("vectors of another shape, type or length were compared");
    if (comparable && (o.raised || o.value != euclidean(va, vb))) fail("wrong Euclidean distance");
}

bool isSurf(const FrameDescriptor& d) { return d.getType() == FrameDescriptor::SURF; }

void checkSurfPair(const FrameDescriptor& a, const FrameDescriptor& b, const Outcome& o) {
    const bool noneA = fuzz::payloadOf(a).rows == 0, noneB = fuzz::payloadOf(b).rows == 0;
    if (noneA && noneB && (o.raised || o.value != 0.0)) fail("two SURF frames without keypoints are not at 0");
    // Keypoints against none: nothing matches. Refusing a malformed other side is fine too.
    if (noneA != noneB && !o.raised && o.value != 1.0) fail("SURF keypoints against none are not at 1");
}

void checkPair(const FrameDescriptor& a, const FrameDescriptor& b) {
    const Outcome o = measure(a, b);
    if (a.isVector() && b.isVector()) checkVectorPair(a, b, o);
    if (isSurf(a) && isSurf(b)) checkSurfPair(a, b, o);
    if (!o.raised && measure(a, b).value != o.value && !std::isnan(o.value)) fail("distance is not repeatable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    cv::Ptr<FrameDescriptor> a, b;
    try {
        a = readDescriptor(in);
        b = readDescriptor(in);
    } catch (const cv::Exception&) {
        return 0;  // refused at construction or reading, as it may be
    }
    if (!a || !b) fail("no descriptor was made");
    checkPair(*a, *b);
    checkPair(*b, *a);
    checkPair(*a, *a);
    return 0;
}
