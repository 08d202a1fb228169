#include "video/LumaVideoSequence.h"

#include "video/InputFiles.h"
#include "video/OpenFailure.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tessaly {

namespace {

// FFmpeg's own limit on the threads it starts by itself; more only cost memory.
constexpr int MAX_DECODER_THREADS = 16;

[[noreturn]] void raiseOutOfMemory() { CV_Error(cv::Error::StsNoMem, "Not enough memory: decoding a video."); }

double rationalValue(AVRational r) { return r.num > 0 && r.den > 0 ? double(r.num) / r.den : 0.0; }

// The rate the stream plays at: its average rate, or FFmpeg's guess when the container has none.
double frameRateOf(AVFormatContext* format, AVStream* stream) {
    const double average = rationalValue(stream->avg_frame_rate);
    if (average > 0.0) return average;
    return rationalValue(av_guess_frame_rate(format, stream, nullptr));
}

// The count a container announces: its own frame count, or its duration at the frame rate.
int announcedCountOf(AVFormatContext* format, AVStream* stream, double fps) {
    if (stream->nb_frames > 0) return stream->nb_frames >= INT_MAX ? INT_MAX : static_cast<int>(stream->nb_frames);
    double seconds = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0.0;
    if (!(seconds > 0.0) && stream->duration > 0) seconds = double(stream->duration) * av_q2d(stream->time_base);
    const double count = std::floor(seconds * fps + 0.5);
    if (!(count > 0.0)) return 0;
    return count >= double(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

// Clockwise quarter turns for the stream's display matrix, as players and FFmpeg's own
// transcoding turn the picture. The matrix's angle counts counter-clockwise, hence the sign.
// (OpenCV 4.6 turns the other way for a quarter turn.)
int quarterTurnsOf(AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(angle)) return 0;
    const long clockwise = -std::lround(angle / 90.0);
    return static_cast<int>((clockwise % 4 + 4) % 4);
}

// Formats whose first plane holds one 8-bit luma sample per pixel, row after row: planar and
// semi-planar YUV of every subsampling, and grey.
bool hasPlainLumaPlane(const AVPixFmtDescriptor* desc) {
    if (!desc || desc->nb_components < 1) return false;
    const uint64_t notLuma = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                             AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;
    if (desc->flags & notLuma) return false;
    const AVComponentDescriptor& y = desc->comp[0];
    return y.plane == 0 && y.step == 1 && y.depth == 8 && y.shift == 0 && y.offset == 0;
}

// Studio-range luma (16 black, 235 white) stretched to display levels, as converting the frame
// to BGR and taking its grey would.
const cv::Mat& studioToDisplayLevels() {
    static const cv::Mat table = [] {
        cv::Mat lut(1, 256, CV_8U);
        for (int v = 0; v < 256; ++v) lut.at<uchar>(v) = cv::saturate_cast<uchar>(std::lround((v - 16) * 255.0 / 219.0));
        return lut;
    }();
    return table;
}

bool isFullRange(const AVFrame& frame, const AVPixFmtDescriptor* desc) {
    if (frame.color_range == AVCOL_RANGE_JPEG) return true;
    const char* name = desc && desc->name ? desc->name : "";
    return std::strncmp(name, "yuvj", 4) == 0 || std::strncmp(name, "gray", 4) == 0;
}

// The decoder's own complaints about damaged packets would only clutter the terminal: the walk
// reports what the damage cost (see shortReadWarning), and OpenCV keeps them quiet as well.
void silenceDecoderLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int interruptWhenStopped(void* sequence) { return static_cast<const VideoSequence*>(sequence)->isStopRequested() ? 1 : 0; }

}  // namespace

// Demuxer and decoder of one video stream. Packets of other streams are dropped unread.
class LumaVideoSequence::Decoder {
public:
    Decoder(const std::string& fileName, const VideoSequence& owner, int maxWidth) : owner(owner), maxWidth(maxWidth) {
        // A constructor that throws runs no destructor: what was opened so far is freed here.
        try {
            open(fileName);
        } catch (...) {
            release();
            throw;
        }
    }

    ~Decoder() { release(); }

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    double fps() const { return frameRateOf(format, stream); }
    int announcedCount() const { return announcedCountOf(format, stream, fps()); }
    int width() const { return codec->width; }
    int height() const { return codec->height; }

    // Makes the next frame current; false at the end of the stream, after too many damaged
    // packets in a row, or when the owner asked to stop.
    bool decodeNext() {
        hasFrame = false;
        if (!ensureAhead(1)) return false;
        av_frame_unref(frame);
        av_frame_move_ref(frame, ahead.front());
        av_frame_free(&ahead.front());
        ahead.pop_front();
        return hasFrame = true;
    }

    // Decodes frames ahead of the current one, which stays current, until `count` wait to be
    // handed out. False when the stream has fewer.
    bool ensureAhead(std::size_t count) {
        while (ahead.size() < count) {
            AVFrame* decoded = av_frame_alloc();
            if (!decoded) raiseOutOfMemory();
            if (!decodeFresh(decoded)) {
                av_frame_free(&decoded);
                return false;
            }
            ahead.push_back(decoded);
        }
        return true;
    }

    // When the current frame is shown, in seconds of the stream's own clock; NaN when the
    // stream does not say.
    double frameSeconds() const { return hasFrame ? secondsOf(*frame) : std::nan(""); }
    // When the frame after the current one is shown (it is decoded for that); NaN at the end.
    double nextFrameSeconds() { return ensureAhead(1) ? secondsOf(*ahead.front()) : std::nan(""); }

    cv::Mat grey() {
        if (!hasFrame) return cv::Mat();
        return upright(levelledGrey());
    }

private:
    double secondsOf(const AVFrame& decoded) const {
        if (decoded.best_effort_timestamp == AV_NOPTS_VALUE) return std::nan("");
        return double(decoded.best_effort_timestamp) * av_q2d(stream->time_base);
    }

    bool decodeFresh(AVFrame* into) {
        int failures = 0;
        while (failures < MAX_CONSECUTIVE_FAILED_GRABS && !owner.isStopRequested()) {
            const int received = avcodec_receive_frame(codec, into);
            if (received == 0) return true;
            if (received == AVERROR_EOF) return false;
            if (received != AVERROR(EAGAIN)) {
                ++failures;
                continue;
            }
            if (!feedNextPacket(&failures)) return false;
        }
        return false;
    }

    void open(const std::string& fileName) {
        silenceDecoderLog();
        format = avformat_alloc_context();
        if (!format) raiseOutOfMemory();
        format->interrupt_callback.callback = interruptWhenStopped;
        format->interrupt_callback.opaque = const_cast<VideoSequence*>(&owner);
        // On failure avformat_open_input frees the context and clears the pointer.
        if (avformat_open_input(&format, decoderNameOf(fileName).c_str(), nullptr, nullptr) < 0)
            raiseCannotOpen(fileName);
        if (avformat_find_stream_info(format, nullptr) < 0) raiseCannotOpen(fileName);
        const AVCodec* codecType = nullptr;
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codecType, 0);
        if (streamIndex < 0 || !codecType) raiseCannotOpen(fileName);
        stream = format->streams[streamIndex];
        // Cover art is one still picture, with the sound's length: no video.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) raiseCannotOpen(OpenFailure::NotVideo);
        openCodec(codecType, fileName);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) raiseOutOfMemory();
        quarterTurns = quarterTurnsOf(stream);
    }

    void release() {
        for (AVFrame*& decoded : ahead) av_frame_free(&decoded);
        ahead.clear();
        sws_freeContext(scaler);
        scaler = nullptr;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    void openCodec(const AVCodec* codecType, const std::string& fileName) {
        codec = avcodec_alloc_context3(codecType);
        if (!codec) raiseOutOfMemory();
        if (avcodec_parameters_to_context(codec, stream->codecpar) < 0) raiseCannotOpen(OpenFailure::Damaged);
        // Two frames in flight per core: while this thread describes a sampled frame, the
        // decoder's threads have the next ones to work on. On two cores at 1080p this took the
        // walk from 1.22 to 1.16 times the time of decoding alone (one per core, as OpenCV and
        // ffmpeg decode) for 20 MB more.
        codec->thread_count = std::clamp(2 * cv::getNumberOfCPUs(), 2, MAX_DECODER_THREADS);
        codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (avcodec_open2(codec, codecType, nullptr) < 0) raiseCannotOpen(fileName);
    }

    // Hands the decoder the next packet of the video stream, or the end-of-stream mark once the
    // file has no more. False when nothing more can be fed.
    bool feedNextPacket(int* failures) {
        if (draining) return false;
        for (;;) {
            const int read = av_read_frame(format, packet);
            if (read == AVERROR(EAGAIN)) continue;
            if (read < 0) {
                // The end of the file, a read error or a stop request: the frames still inside
                // the decoder come out before the end.
                draining = true;
                avcodec_send_packet(codec, nullptr);
                return true;
            }
            if (packet->stream_index != streamIndex) {
                av_packet_unref(packet);
                continue;
            }
            const int sent = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) ++*failures;
            return true;
        }
    }

    // The luma plane is reduced where it lies in the decoder's buffer and stretched to display
    // levels afterwards, on the few pixels left.
    cv::Mat levelledGrey() {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        if (hasPlainLumaPlane(desc) && frame->linesize[0] > 0) {
            const cv::Mat luma(frame->height, frame->width, CV_8UC1, frame->data[0], size_t(frame->linesize[0]));
            cv::Mat grey = reduced(luma);
            if (!isFullRange(*frame, desc)) cv::LUT(grey, studioToDisplayLevels(), grey);
            return grey;
        }
        cv::Mat grey;
        cv::cvtColor(viaBgr(), grey, cv::COLOR_BGR2GRAY);
        return reduced(grey);
    }

    // A copy of `plane` of at most maxWidth pixels across once turned upright.
    cv::Mat reduced(const cv::Mat& plane) const {
        const bool sideways = quarterTurns % 2 == 1;
        const int shownWidth = sideways ? plane.rows : plane.cols;
        const int shownHeight = sideways ? plane.cols : plane.rows;
        if (maxWidth <= 0 || shownWidth <= maxWidth) return plane.clone();
        const int height = std::max(1, cvRound(double(shownHeight) * maxWidth / shownWidth));
        cv::Mat small;
        cv::resize(plane, small, sideways ? cv::Size(height, maxWidth) : cv::Size(maxWidth, height), 0, 0,
                   cv::INTER_AREA);
        return small;
    }

    // Any other format (RGB, palette, more than 8 bits) goes through BGR as decoding with
    // OpenCV does.
    cv::Mat viaBgr() {
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                      nullptr);
        if (!scaler) CV_Error(cv::Error::StsUnsupportedFormat, "Cannot convert the video's frames to pictures.");
        cv::Mat bgr(frame->height, frame->width, CV_8UC3);
        uint8_t* planes[4] = {bgr.data, nullptr, nullptr, nullptr};
        int steps[4] = {static_cast<int>(bgr.step[0]), 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, steps);
        return bgr;
    }

    cv::Mat upright(const cv::Mat& grey) const {
        if (quarterTurns == 0) return grey;
        static const std::array<cv::RotateFlags, 3> turns = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180,
                                                            cv::ROTATE_90_COUNTERCLOCKWISE};
        cv::Mat turned;
        cv::rotate(grey, turned, turns[quarterTurns - 1]);
        return turned;
    }

    const VideoSequence& owner;
    const int maxWidth;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    std::deque<AVFrame*> ahead;
    int streamIndex = -1;
    int quarterTurns = 0;
    bool draining = false;
    bool hasFrame = false;
};

LumaVideoSequence::LumaVideoSequence(const std::string& fileName, cv::Ptr<FrameDescriptorExtractor> extractor,
                                     int maxWidth)
    : VideoSequence(extractor), fileName(fileName), maxWidth(maxWidth) {
    if (fileName.empty()) CV_Error(cv::Error::StsBadArg, "Invalid video sequence filename.");
    refuseUnreadableInput(fileName);
    decoder = std::make_unique<Decoder>(fileName, *this, maxWidth);
    refuseHugeFrames(decoder->width(), decoder->height());
    meta->fps = decoder->fps();
    meta->length = decoder->announcedCount();
    announcedLength = meta->length;
    publishFrameCount(meta->length);
}

LumaVideoSequence::~LumaVideoSequence() = default;

// At the frame the walk leaves out, the announced last one, two more frames mean that the
// container's duration or count is wrong: the walk then reads on to the end of the stream.
bool LumaVideoSequence::grab() {
    const int framesRead = position + 1;
    if (!endUnknown && announcedLength > 0 && framesRead >= announcedLength - 1) {
        if (pastEndChecked) return false;
        pastEndChecked = true;
        if (!decoder->ensureAhead(2)) return false;
        endUnknown = true;
    }
    return decoder->decodeNext();
}

double LumaVideoSequence::getFrameTime() const { return decoder->frameSeconds(); }

double LumaVideoSequence::getNextFrameTime() { return decoder->nextFrameSeconds(); }

// Rewinding opens the file again; a pipe, read once, cannot be rewound.
bool LumaVideoSequence::reset() {
    if (inputKindOf(fileName) != InputKind::RegularFile) return false;
    decoder.reset();
    decoder = std::make_unique<Decoder>(fileName, *this, maxWidth);
    endUnknown = false;
    pastEndChecked = false;
    restartPosition();
    return true;
}

cv::Mat LumaVideoSequence::retrieve() { return decoder->grey(); }

}  // namespace tessaly
