#include "descriptors/FrameDescriptor.h"

#include "util/DocumentLimits.h"
#include "util/Failure.h"

#include <cmath>
#include <cstdint>

namespace tessaly {

const char* const NODE_VECTOR = "v";

FrameDescriptor::FrameDescriptor(int type) : type(type) {}

FrameDescriptor::~FrameDescriptor() = default;

int FrameDescriptor::getType() const {
    return type;
}

bool FrameDescriptor::isVector() const {
    return false;
}

const cv::Mat& FrameDescriptor::getVector() const {
    // Never written to, so handing out a reference to it from any thread is safe.
    static const cv::Mat emptyVector;
    return emptyVector;
}

VectorFrameDescriptor::VectorFrameDescriptor(int type, cv::Mat data) : FrameDescriptor(type) {
    CV_Assert(!data.empty());
    this->data = data;
}

namespace {

// Only hand-made data documents can carry vectors that are not one row of bytes; reading them
// as such would run past the end of the shorter buffer, so they are refused up front.
void requireComparableVectors(const cv::Mat& first, const cv::Mat& second) {
    if (first.rows != 1 || second.rows != 1) {
        CV_Error(cv::Error::StsBadArg, "Vector descriptors must hold exactly one row.");
    }
    if (first.type() != CV_8UC1 || second.type() != CV_8UC1) {
        CV_Error(cv::Error::StsBadArg,
                 "Vector descriptors must hold single-channel unsigned 8-bit elements.");
    }
    if (first.cols != second.cols) {
        TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::DescriptorLengthsDiffer);
    }
}

}  // namespace

double VectorFrameDescriptor::distance(const FrameDescriptor& second) const {
    CV_Assert(!data.empty());
    CV_Assert(!second.getVector().empty());
    if (!second.isVector()) {
        CV_Error(cv::Error::StsBadArg, "Only two VectorFrameDescriptors can be compared with this method.");
    }
    const cv::Mat& other = second.getVector();
    requireComparableVectors(data, other);

    const uchar* firstPtr = data.ptr<uchar>(0);
    const uchar* secondPtr = other.ptr<uchar>(0);
    CV_Assert(firstPtr != NULL);
    CV_Assert(secondPtr != NULL);

    // Squared differences of bytes are small integers, so an integer sum is exact and equals
    // the sum accumulated in double precision element by element (it stays far below 2^53).
    std::int64_t sum = 0;
    for (int i = 0; i < data.cols; ++i) {
        const int d = int(firstPtr[i]) - int(secondPtr[i]);
        sum += d * d;
    }
    return std::sqrt(double(sum));
}

bool VectorFrameDescriptor::isVector() const {
    return true;
}

const cv::Mat& VectorFrameDescriptor::getVector() const {
    CV_Assert(!data.empty());
    return data;
}

void VectorFrameDescriptor::read(const cv::FileNode& nd) {
    // Older documents name the values "vector".
    const bool older = nd.isMap() && nd[NODE_VECTOR].empty() && !nd["vector"].empty();
    data = readDescriptorValues(nd, older ? "vector" : NODE_VECTOR);
}

void VectorFrameDescriptor::write(cv::FileStorage& fs) const {
    fs << NODE_VECTOR << data;
}

}  // namespace tessaly
