#include "VideoSequence.h"

#include <climits>
#include <cmath>

namespace tessaly {

const char* const NODE_FPS = "fps";
const char* const NODE_LENGTH = "length";

namespace {

// A frame count as a container reports it, truncated toward zero. Broken containers report
// NaN, negative or absurd counts; those are clamped so that the conversion stays defined.
int frameCountOf(double reported) {
    if (!(reported > 0.0)) return 0;
    if (reported >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(reported);
}

// A real number by the document rules: an integer gives its value, and a node of any other kind
// than a number reads as 1e300 (the storage layer of OpenCV 4 would give DBL_MAX instead).
double realOf(const cv::FileNode& node) {
    if (node.isInt() || node.isReal()) return static_cast<double>(node);
    return 1e300;
}

[[noreturn]] void raiseCancelled() { CV_Error(cv::Error::StsError, "Video analysis was cancelled."); }

}  // namespace

// ---- Meta ----

void VideoSequence::Meta::read(const cv::FileNode& nd) {
    CV_Assert(!nd.empty());
    const cv::FileNode fpsNode = nd[NODE_FPS];
    if (!fpsNode.empty()) fps = realOf(fpsNode);
    const cv::FileNode lengthNode = nd[NODE_LENGTH];
    if (!lengthNode.empty()) length = static_cast<int>(lengthNode);
}

void VideoSequence::Meta::write(cv::FileStorage& fs) const {
    fs << NODE_FPS << fps << NODE_LENGTH << length;
}

// ---- FrameFilter ----

VideoSequence::FrameFilter::~FrameFilter() = default;

void VideoSequence::FrameFilter::apply(cv::Mat&) {}

// ---- VideoSequence ----

VideoSequence::VideoSequence(cv::Ptr<FrameDescriptorExtractor> extractor) : position(-1) {
    setFrameDescriptorExtractor(extractor);
    setFrameFilter(cv::makePtr<FrameFilter>());
    meta = cv::makePtr<Meta>();
}

VideoSequence::~VideoSequence() = default;

void VideoSequence::setFrameDescriptorExtractor(cv::Ptr<FrameDescriptorExtractor> extractor) {
    if (!extractor) CV_Error(cv::Error::StsBadArg, "Null pointer to FrameDescriptorExtractor given.");
    frameDescriptorExtractor = extractor;
}

void VideoSequence::setFrameFilter(FrameFilterPtr filter) {
    if (!filter) CV_Error(cv::Error::StsBadArg, "Null pointer to FrameFilterPtr given.");
    frameFilter = filter;
}

cv::Ptr<FrameDescriptorExtractor> VideoSequence::getFrameDescriptorExtractor() const {
    return frameDescriptorExtractor;
}

bool VideoSequence::next() {
    if (grab()) {
        ++position;
        publishedPosition.store(position, std::memory_order_relaxed);
        return true;
    }
    meta->length = position + 1;
    // Once the walk is over its true length is known; an observer then sees the whole of it.
    publishFrameCount(meta->length);
    return false;
}

int VideoSequence::getPosition() const { return position; }

cv::Mat VideoSequence::getFrame() {
    cv::Mat frame = retrieve();
    frameFilter->apply(frame);
    return frame;
}

cv::Ptr<FrameDescriptor> VideoSequence::getDescriptor() { return frameDescriptorExtractor->extract(getFrame()); }

VideoSequence::Meta VideoSequence::getMeta() const { return *meta; }

void VideoSequence::restartPosition() {
    position = -1;
    publishedPosition.store(position, std::memory_order_relaxed);
}

// ---- CvVideoSequence ----

CvVideoSequence::CvVideoSequence(const std::string& fileName, cv::Ptr<FrameDescriptorExtractor> extractor)
    : VideoSequence(extractor), fileName(fileName) {
    if (fileName.empty()) CV_Error(cv::Error::StsBadArg, "Invalid video sequence filename.");
    // FFmpeg decodes every common format. Letting OpenCV fall back to its other back ends
    // would hand names of unreadable files to GStreamer, which reads them as pipeline
    // descriptions, leaks while it probes its plug-ins, and takes a quarter of a second to fail.
    capture = cv::makePtr<cv::VideoCapture>(fileName, BACKEND);
    if (!capture->isOpened()) {
        capture.reset();
        CV_Error(cv::Error::StsObjectNotFound, "Cannot open video sequence.");
    }
    meta->fps = capture->get(cv::CAP_PROP_FPS);
    meta->length = frameCountOf(capture->get(cv::CAP_PROP_FRAME_COUNT));
    publishFrameCount(meta->length);
}

bool CvVideoSequence::grab() {
    const double nextIndex = capture->get(cv::CAP_PROP_POS_FRAMES);
    const double count = capture->get(cv::CAP_PROP_FRAME_COUNT);
    // The frame with index count - 1 is never read.
    if (!(count - 1.0 > nextIndex)) return false;
    const bool grabbed = capture->grab();
    lastGrabFailed = !grabbed;
    decodedAgain.release();
    return grabbed;
}

bool CvVideoSequence::reset() {
    const bool rewound = capture->set(cv::CAP_PROP_POS_FRAMES, 0.0);
    lastGrabFailed = false;
    decodedAgain.release();
    restartPosition();
    return rewound;
}

cv::Mat CvVideoSequence::retrieve() {
    // A grab that failed before the container's announced end (the container overstated its
    // length) leaves the decoder with nothing to retrieve, yet the walk ends on the frame
    // grabbed before it, which still has to be described.
    if (lastGrabFailed && position >= 0) {
        if (decodedAgain.empty()) decodedAgain = decodeFrameAgain(position);
        return decodedAgain.clone();
    }
    cv::Mat frame;
    capture->retrieve(frame, 0);
    return frame;
}

cv::Ptr<cv::VideoCapture> CvVideoSequence::getCapture() const { return capture; }

cv::Mat CvVideoSequence::decodeFrameAgain(int index) {
    cv::Mat frame = decodeBySeeking(index);
    return frame.empty() ? decodeFromStart(index) : frame;
}

cv::Mat CvVideoSequence::decodeBySeeking(int index) {
    cv::VideoCapture again(fileName, BACKEND);
    cv::Mat frame;
    if (!again.isOpened()) return frame;
    if (index > 0 && !again.set(cv::CAP_PROP_POS_FRAMES, index)) return frame;
    // The decoder counts frames by their time stamps; a seek that lands anywhere else than
    // just before the frame is not trusted.
    if (again.get(cv::CAP_PROP_POS_FRAMES) != index) return frame;
    if (!again.grab() || again.get(cv::CAP_PROP_POS_FRAMES) != index + 1.0) return frame;
    again.retrieve(frame, 0);
    return frame;
}

cv::Mat CvVideoSequence::decodeFromStart(int index) {
    cv::VideoCapture again(fileName, BACKEND);
    cv::Mat frame;
    if (!again.isOpened()) return frame;
    for (int i = 0; i <= index; ++i) {
        if (isStopRequested()) raiseCancelled();
        if (!again.grab()) return frame;
    }
    again.retrieve(frame, 0);
    return frame;
}

}  // namespace tessaly
