#include "video/VideoSequence.h"

#include "video/InputFiles.h"
#include "video/OpenFailure.h"
#include "video/PictureFormatScan.h"
#include "util/MemoryBudget.h"
#include "util/Failure.h"

#include <algorithm>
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

[[noreturn]] void raiseCancelled() { TESSALY_FAIL(cv::Error::StsError, FailureKind::AnalysisCancelled); }

}  // namespace

// ---- Meta ----

void VideoSequence::Meta::read(const cv::FileNode& nd) {
    CV_Assert(!nd.empty());
    if (!nd.isMap()) TESSALY_FAIL(cv::Error::StsParseError, FailureKind::MetaNotMap);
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

double VideoSequence::getFrameTime() const { return std::nan(""); }

double VideoSequence::getNextFrameTime() { return std::nan(""); }

void VideoSequence::expectSamplesEvery(double) {}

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

namespace {

// Larger frames are refused: decoding one of 16000 x 16000 pixels takes gigabytes and the
// descriptors, which scale every frame down, gain nothing from them.
constexpr int MAX_FRAME_SIDE = 8192;

}  // namespace

namespace {

// What a decoder may take at once beyond its frames: a thread's own heap (64 MB of address space
// each) and its stack.
constexpr std::uint64_t DECODER_OVERHEAD_BYTES = 128ull << 20;
// Frames a decoder holds at once: its references and one in flight per thread.
constexpr std::uint64_t FRAMES_HELD_BY_DECODER = 32;

}  // namespace

void raiseOutOfMemoryWhileDecoding() { TESSALY_FAIL(cv::Error::StsNoMem, FailureKind::MemoryShortFor,
                                                    {{"doing", "decoding a video"}}); }

void refuseDecodingFailureWhenShortOfMemory(std::uint64_t frameBytes) {
    const std::uint64_t need = DECODER_OVERHEAD_BYTES + FRAMES_HELD_BY_DECODER * frameBytes;
    if (availableMemoryBytes() < need) raiseOutOfMemoryWhileDecoding();
}

void refuseHugeFrames(double width, double height) {
    if (!(width > MAX_FRAME_SIDE || height > MAX_FRAME_SIDE)) return;
    TESSALY_FAIL(cv::Error::StsOutOfRange, FailureKind::FramesTooLarge,
                 {{"width", std::to_string(static_cast<long long>(width))},
                  {"height", std::to_string(static_cast<long long>(height))},
                  {"widthLimit", std::to_string(MAX_FRAME_SIDE)},
                  {"heightLimit", std::to_string(MAX_FRAME_SIDE)}});
}

CvVideoSequence::CvVideoSequence(const std::string& fileName, cv::Ptr<FrameDescriptorExtractor> extractor)
    : VideoSequence(extractor), fileName(fileName) {
    if (fileName.empty()) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::VideoFileNameInvalid);
    refuseUnreadableInput(fileName);
    const InputKind kind = inputKindOf(fileName);
    holdEveryFrame = kind == InputKind::InheritedPipe || kind == InputKind::Device;
    // FFmpeg decodes every common format. Letting OpenCV fall back to its other back ends
    // would hand names of unreadable files to GStreamer, which reads them as pipeline
    // descriptions, leaks while it probes its plug-ins, and takes a quarter of a second to fail.
    capture = cv::makePtr<cv::VideoCapture>(decoderNameOf(fileName), BACKEND);
    if (!capture->isOpened()) {
        capture.reset();
        raiseCannotOpen(fileName);
    }
    const ContainerHeader header = kind == InputKind::RegularFile ? readContainerHeader(fileName) : ContainerHeader();
    // The decoder would hand out an album's cover as a one-frame video as long as the sound.
    if (header.coverArtOnly) {
        capture.reset();
        raiseCannotOpen(OpenFailure::NotVideo);
    }
    // A count the container states is also where the decoder stops handing out frames; a count
    // estimated from the duration is wrong where timestamps restart or collapse.
    countEstimated = !header.statesFrameCount;
    refuseHugeFrames(capture->get(cv::CAP_PROP_FRAME_WIDTH), capture->get(cv::CAP_PROP_FRAME_HEIGHT));
    meta->fps = capture->get(cv::CAP_PROP_FPS);
    meta->length = frameCountOf(capture->get(cv::CAP_PROP_FRAME_COUNT));
    announcedLength = meta->length;
    // A raw elementary stream announces no count (OpenCV gives a negative one): it is read to
    // its end, as FFmpeg reads it.
    endUnknown = announcedLength <= 0;
    publishFrameCount(meta->length);
}

bool CvVideoSequence::belowAnnouncedEnd() const {
    const double nextIndex = capture->get(cv::CAP_PROP_POS_FRAMES);
    const double count = capture->get(cv::CAP_PROP_FRAME_COUNT);
    // The frame with index count - 1 is never read.
    return count - 1.0 > nextIndex;
}

// A grab that fails below the announced end may be a damaged stretch rather than the end: the
// decoder resumes at the next packet it can read, so only the damaged frames are lost. Frame
// numbers count the frames decoded.
bool CvVideoSequence::grab() {
    if (!frameAfterAnnouncedEnd.empty()) {
        heldFrame = frameAfterAnnouncedEnd;
        frameAfterAnnouncedEnd.release();
        return true;
    }
    for (int failures = 0; failures < MAX_CONSECUTIVE_FAILED_GRABS; ++failures) {
        if (!endUnknown && !belowAnnouncedEnd()) return continuesPastAnnouncedEnd();
        const double index = capture->get(cv::CAP_PROP_POS_FRAMES);
        if (capture->grab()) {
            if (lastGrabFailed) resumedAfterFailure = true;
            // Frames drained from the decoder at the end come without a time (0): the latest counts.
            lastFrameSeconds = std::max(lastFrameSeconds, capture->get(cv::CAP_PROP_POS_MSEC) / 1000.0);
            lastGrabFailed = false;
            heldFrame.release();
            holdIfNeeded(index, capture->get(cv::CAP_PROP_FRAME_COUNT));
            return true;
        }
        lastGrabFailed = true;
        damageSeen = true;
        if (isStopRequested()) return false;
        // The capture tells no reason: short of memory, a failure before the end is taken for one.
        if (!endUnknown) refuseDecodingFailureWhenShortOfMemory(frameBytes());
    }
    return false;
}

std::uint64_t CvVideoSequence::frameBytes() const {
    const double width = capture->get(cv::CAP_PROP_FRAME_WIDTH), height = capture->get(cv::CAP_PROP_FRAME_HEIGHT);
    // BGR as retrieved, and the decoder's own planes.
    return width > 0.0 && height > 0.0 ? static_cast<std::uint64_t>(6.0 * width * height) : 0;
}


// The walk has reached the frame it leaves out, the announced last one. When the count was
// estimated from the duration and two frames follow there (the announced one and another), the
// duration is wrong, as in joined streams whose timestamps restart or timestamps that collapse:
// the walk then goes on to the end of the stream. Otherwise it ends where it always did, still
// holding its last frame.
bool CvVideoSequence::continuesPastAnnouncedEnd() {
    if (!countEstimated || pastEndChecked || lastGrabFailed) return false;
    pastEndChecked = true;
    cv::Mat announcedLast, after;
    if (!capture->grab() || !capture->retrieve(announcedLast, 0) || announcedLast.empty()) return false;
    if (!capture->grab()) return false;
    // OpenCV converts every picture with the pixel format of the stream's first part; where a
    // joined file changes it (4:4:4, then 4:2:0), the conversion would read past the decoded
    // planes. The walk goes on only where the stream's headers promise one format throughout.
    if (!pictureFormatStaysTheSame(fileName)) {
        framesLeftUnread = true;
        return false;
    }
    if (!capture->retrieve(after, 0) || after.empty()) return false;
    endUnknown = true;
    heldFrame = announcedLast;
    frameAfterAnnouncedEnd = after;
    return true;
}

bool CvVideoSequence::readWholeDuration() const {
    if (!countEstimated || resumedAfterFailure || framesLeftUnread || !(meta->fps > 0.0)) return false;
    // The estimated count is the duration at the announced rate.
    const double duration = announcedLength / meta->fps;
    return reachesEndOfDuration(lastFrameSeconds, duration);
}

bool reachesEndOfDuration(double lastFrameSeconds, double durationSeconds) {
    if (!(durationSeconds > 0.0)) return false;
    return lastFrameSeconds >= durationSeconds - std::min(1.0, 0.1 * durationSeconds);
}

std::string CvVideoSequence::unreadFramesWarning() const {
    if (!framesLeftUnread) return std::string();
    return "the video goes on after frame " + std::to_string(std::max(0, getPosition())) +
           ", where its announced length ends, in another picture format; those frames were not read.";
}

void CvVideoSequence::holdIfNeeded(double index, double count) {
    if (holdEveryFrame || damageSeen || endUnknown || index >= count - HELD_FRAMES_BEFORE_END) capture->retrieve(heldFrame, 0);
}

bool CvVideoSequence::reset() {
    const bool rewound = capture->set(cv::CAP_PROP_POS_FRAMES, 0.0);
    lastGrabFailed = false;
    damageSeen = false;
    heldFrame.release();
    frameAfterAnnouncedEnd.release();
    pastEndChecked = false;
    framesLeftUnread = false;
    resumedAfterFailure = false;
    lastFrameSeconds = 0.0;
    endUnknown = announcedLength <= 0;
    restartPosition();
    return rewound;
}

cv::Mat CvVideoSequence::retrieve() {
    if (!heldFrame.empty()) return heldFrame.clone();
    // A grab that failed before the container's announced end leaves the decoder with nothing
    // to retrieve, yet the walk ends on the frame grabbed before it, which still has to be
    // described exactly as sequential decoding gives it. A failed grab keeps the frame held before
    // it. A held frame makes this rare: it takes
    // a walk that stops far from the announced end without any damage before.
    if (lastGrabFailed && position >= 0) {
        heldFrame = decodeFromStart(position);
        return heldFrame.clone();
    }
    cv::Mat frame;
    capture->retrieve(frame, 0);
    return frame;
}

std::string shortReadWarning(int framesRead, int announced) {
    if (framesRead >= announced - 1) return std::string();
    return "only " + std::to_string(framesRead) + " of the " + std::to_string(announced) +
           " frames that the video announces could be read.";
}

cv::Ptr<cv::VideoCapture> CvVideoSequence::getCapture() const { return capture; }

cv::Mat CvVideoSequence::decodeFromStart(int index) {
    cv::Mat frame;
    if (holdEveryFrame) return frame;
    cv::VideoCapture again(decoderNameOf(fileName), BACKEND);
    if (!again.isOpened()) return frame;
    int decoded = 0;
    for (int failures = 0; decoded <= index && failures < MAX_CONSECUTIVE_FAILED_GRABS;) {
        if (isStopRequested()) raiseCancelled();
        if (again.grab()) {
            ++decoded;
            failures = 0;
        } else {
            ++failures;
        }
    }
    if (decoded > index) again.retrieve(frame, 0);
    return frame;
}

}  // namespace tessaly
