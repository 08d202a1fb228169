#include "video/LumaVideoSequence.h"

#include "video/AreaReduction.h"
#include "video/DecoderThreadShare.h"
#include "video/InputFiles.h"
#include "video/OpenFailure.h"
#include "util/Failure.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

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

// How many times slower than its container says a stream's stamps must run to be taken as a
// broken clock rather than a variable rate (stills seconds apart in a video of 25 fps run 100
// times slower, and agree with their container).
constexpr double CONTRADICTING_RATES = 1000.0;

[[noreturn]] void raiseOutOfMemory() { raiseOutOfMemoryWhileDecoding(); }

// A library call that failed for want of memory fails the analysis: read as damage or as the
// end of the stream, it would leave a walk cut short that looks complete.
void refuseOutOfMemory(int result) {
    if (result == AVERROR(ENOMEM)) raiseOutOfMemory();
}

// The same for opening the decoder, which fails with EAGAIN when it cannot start its threads.
void refuseOutOfMemoryAtCodecOpen(int result) {
    if (result == AVERROR(EAGAIN)) raiseOutOfMemory();
    refuseOutOfMemory(result);
}

// The reason of a failed read as the system says it ("Input/output error").
std::string readErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(error, text, sizeof text);
    return text;
}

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

// Whether the stream's clock contradicts the container's count and duration by far more than any
// variable rate could: a stream that states N frames for a duration of D seconds runs at about
// N / D frames a second, and its stamps say a rate thousands of times slower.
bool clockContradictsContainer(AVFormatContext* format, AVStream* stream) {
    const double containerSeconds = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0.0;
    const double stampedRate = rationalValue(stream->avg_frame_rate);
    if (stream->nb_frames <= 1 || !(containerSeconds > 0.0) || !(stampedRate > 0.0)) return false;
    const double containerRate = double(stream->nb_frames) / containerSeconds;
    return containerRate > CONTRADICTING_RATES * stampedRate;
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

// Which frames the walk can do without when it looks only near multiples of a sample interval
// (see VideoSequence::expectSamplesEvery), decided packet by packet before the packet goes to the
// decoder, which is then told to drop the packet's frame if no other frame refers to it.
//
// A moment belongs to the frame whose start lies nearest, so a frame is needed when a moment lies
// between the middles of its spans with its neighbours in presentation order. Those neighbours
// are known from the packets' stamps once every packet that could come between has been read:
// packets come in decoding order, whose stamps only grow, and no frame is shown before it is
// decoded. Any stamp that breaks these rules, any damage, and any frame that comes out of the
// decoder otherwise than in order of its stamps ends the leaving out for the rest of the walk,
// and every frame is decoded from then on.
class FramePlan {
public:
    FramePlan(AVRational timeBase) : timeBase(timeBase) {}

    void leaveOutFramesBetween(double interval) { sampleInterval = interval; }
    void stop() { stopped = true; }
    bool leavesOut() const { return sampleInterval > 0.0 && !stopped; }

    void noteRead(const AVPacket& packet) {
        const bool ordered = packet.pts != AV_NOPTS_VALUE && packet.dts != AV_NOPTS_VALUE && packet.pts >= packet.dts &&
                             (lastDts == AV_NOPTS_VALUE || packet.dts > lastDts) && !(packet.flags & AV_PKT_FLAG_CORRUPT);
        if (!ordered) stop();
        if (!leavesOut()) return;
        lastDts = packet.dts;
        // A packet the demuxer marks as not shown has no place among the shown frames.
        if (packet.flags & AV_PKT_FLAG_DISCARD) return;
        if (!stamps.insert(packet.pts).second) stop();
        while (stamps.size() > MAX_STAMPS_KEPT) stamps.erase(stamps.begin());
    }

    // Whether every packet that could be shown right after this one has been read.
    bool decidable(const AVPacket& packet, bool fileEnded) const {
        if (!leavesOut() || !trusted() || fileEnded || (packet.flags & AV_PKT_FLAG_DISCARD)) return true;
        const auto next = stamps.upper_bound(packet.pts);
        // Packets still unread are shown at or after their decoding stamps, above lastDts.
        return next != stamps.end() && lastDts >= *next;
    }

    bool needed(const AVPacket& packet) const {
        if (!leavesOut() || !trusted() || (packet.flags & AV_PKT_FLAG_DISCARD)) return true;
        const auto at = stamps.find(packet.pts);
        if (at == stamps.end() || at == stamps.begin() || std::next(at) == stamps.end()) return true;
        const double previous = secondsOf(*std::prev(at));
        const double start = secondsOf(packet.pts);
        const double next = secondsOf(*std::next(at));
        if (next - previous > MAX_NEIGHBOUR_SECONDS) return true;
        // The frame's share of the timeline, computed as the walk computes it, and widened by far
        // more than the rounding of either side.
        const double from = (previous + start) / 2.0 - TIE_SECONDS - MARGIN_SECONDS;
        const double to = (start + next) / 2.0 - TIE_SECONDS + MARGIN_SECONDS;
        for (double k = std::floor(from / sampleInterval); k * sampleInterval < to; ++k)
            if (k * sampleInterval >= from) return true;
        return false;
    }

    // Every frame the decoder hands out, in order: the first one starts the timeline.
    void noteDecoded(const AVFrame& frame) {
        const int64_t stamp = frame.best_effort_timestamp;
        const bool inOrder = stamp != AV_NOPTS_VALUE && stamp == frame.pts && frame.decode_error_flags == 0 &&
                             !(frame.flags & AV_FRAME_FLAG_CORRUPT) &&
                             (lastShown == AV_NOPTS_VALUE || stamp > lastShown);
        if (!inOrder) {
            stop();
            return;
        }
        lastShown = stamp;
        ++framesInOrder;
        if (originKnown) return;
        originKnown = true;
        origin = double(stamp) * av_q2d(timeBase);
    }

private:
    // A moment this close to the middle between two frames belongs to the later one: at 25 fps
    // every other sample falls on such a middle.
    static constexpr double TIE_SECONDS = 1e-6;
    // Far above the rounding of stamps and moments, far below the tie: a frame this close to
    // taking a moment is decoded.
    static constexpr double MARGIN_SECONDS = 1e-7;
    // Frames farther apart are left to the clock's rules for long-held pictures: decoded.
    static constexpr double MAX_NEIGHBOUR_SECONDS = 1.0;
    // Far more than the frames a decoder reorders.
    static constexpr std::size_t MAX_STAMPS_KEPT = 1024;
    // H.264 and HEVC hold back at most 16 frames for reordering: each of the first packets has
    // given its frame by then.
    static constexpr long long MIN_FRAMES_IN_ORDER = 17;

    double secondsOf(int64_t stamp) const { return double(stamp) * av_q2d(timeBase) - origin; }

    // Packet stamps are trusted once the first frames came out on them: a stream whose frames
    // take other stamps than their packets is found out by then, before its first frame is left
    // out. How soon a frame comes out depends on the decoder's threads; this does not.
    bool trusted() const { return originKnown && framesInOrder >= MIN_FRAMES_IN_ORDER; }

    const AVRational timeBase;
    double sampleInterval = 0.0;
    bool stopped = false;
    bool originKnown = false;
    long long framesInOrder = 0;
    double origin = 0.0;
    int64_t lastDts = AV_NOPTS_VALUE;
    int64_t lastShown = AV_NOPTS_VALUE;
    std::set<int64_t> stamps;
};

}  // namespace

// Demuxer and decoder of one video stream. Packets of other streams are dropped unread.
class LumaVideoSequence::Decoder {
public:
    Decoder(const std::string& fileName, const VideoSequence& owner, int maxWidth, double sampleInterval = 0.0)
        : owner(owner), path(fileName), maxWidth(maxWidth) {
        // A constructor that throws runs no destructor: what was opened so far is freed here.
        try {
            open(fileName);
            mayLeaveOut = canLeaveOutFrames(fileName);
            expectSamplesEvery(sampleInterval);
        } catch (...) {
            release();
            throw;
        }
    }

    ~Decoder() { release(); }

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    double fps() const {
        if (stampsUnusable) return double(stream->nb_frames) / (double(format->duration) / AV_TIME_BASE);
        return frameRateOf(format, stream);
    }
    int announcedCount() const { return announcedCountOf(format, stream, fps()); }
    int width() const { return codec->width; }
    bool statesFrameCount() const { return stream->nb_frames > 0; }
    double containerSeconds() const { return format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0.0; }
    // Packets or frames were damaged, or failed to decode.
    bool damageSeen() const { return damaged; }
    // A decoded frame's size in memory, at most: 8 bits a sample, four planes.
    std::uint64_t frameBytes() const {
        return 4ull * static_cast<std::uint64_t>(std::max(codec->width, 0)) *
               static_cast<std::uint64_t>(std::max(codec->height, 0));
    }
    int height() const { return codec->height; }

    // Frames left out so far (see FramePlan): handed out with their times but no picture.
    long long framesLeftOut() const { return leftOutCount; }
    bool currentLeftOut() const { return hasFrame && isLeftOut(*frame); }
    void stopLeavingOut() { plan->stop(); }
    // Takes effect before the first packet is read.
    void expectSamplesEvery(double seconds) {
        if (mayLeaveOut && seconds > 0.0 && pending.empty() && !fileEnded && !draining && !hasFrame && ahead.empty())
            plan->leaveOutFramesBetween(seconds);
    }

    // Makes the next frame current; false at the end of the stream, after too many damaged
    // packets in a row, or when the owner asked to stop.
    bool decodeNext() {
        hasFrame = false;
        if (!ensureAhead(1)) return false;
        av_frame_unref(frame);
        av_frame_move_ref(frame, ahead.front());
        av_frame_free(&ahead.front());
        ahead.pop_front();
        if (isLeftOut(*frame)) ++leftOutCount;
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
        if (stampsUnusable || decoded.best_effort_timestamp == AV_NOPTS_VALUE) return std::nan("");
        return double(decoded.best_effort_timestamp) * av_q2d(stream->time_base);
    }

    static bool isLeftOut(const AVFrame& decoded) { return decoded.buf[0] == nullptr; }

    // Only decoders known to tell reference frames from others by the packet are asked to drop
    // frames, and only for a file that can be opened again should a left-out frame be wanted.
    bool canLeaveOutFrames(const std::string& fileName) const {
        const bool knownCodec = codec->codec_id == AV_CODEC_ID_H264 || codec->codec_id == AV_CODEC_ID_HEVC;
        return knownCodec && !stampsUnusable && inputKindOf(fileName) == InputKind::RegularFile;
    }

    bool decodeFresh(AVFrame* into) {
        while (ready.empty())
            if (!receiveFrames()) return false;
        av_frame_move_ref(into, ready.front());
        av_frame_free(&ready.front());
        ready.pop_front();
        return true;
    }

    // Moves the decoder's next frame to `ready`, after the left-out frames shown before it.
    // False when the decoder has no more.
    bool receiveFrames() {
        int failures = 0;
        while (failures < MAX_CONSECUTIVE_FAILED_GRABS && !owner.isStopRequested()) {
            AVFrame* decoded = av_frame_alloc();
            if (!decoded) raiseOutOfMemory();
            const int received = avcodec_receive_frame(codec, decoded);
            if (received == 0) {
                if (decoded->decode_error_flags != 0 || (decoded->flags & AV_FRAME_FLAG_CORRUPT)) damaged = true;
                plan->noteDecoded(*decoded);
                releaseLeftOutUpTo(decoded->best_effort_timestamp);
                ready.push_back(decoded);
                return true;
            }
            av_frame_free(&decoded);
            if (received == AVERROR_EOF) break;
            refuseOutOfMemory(received);
            if (received != AVERROR(EAGAIN)) {
                refuseDecodingFailureWhenShortOfMemory(frameBytes());
                ++failures;
                damaged = true;
                plan->stop();
                continue;
            }
            if (!feedNextPacket(&failures)) break;
        }
        releaseLeftOutUpTo(INT64_MAX);
        return !ready.empty();
    }

    // The frames left out that are shown before `stamp` come out as frames without a picture; one
    // shown at `stamp` was a reference frame after all, and has been decoded.
    void releaseLeftOutUpTo(int64_t stamp) {
        if (stamp == AV_NOPTS_VALUE) return;
        while (!leftOut.empty() && *leftOut.begin() <= stamp) {
            const int64_t shown = *leftOut.begin();
            leftOut.erase(leftOut.begin());
            if (shown == stamp) continue;
            AVFrame* placeholder = av_frame_alloc();
            if (!placeholder) raiseOutOfMemory();
            placeholder->pts = placeholder->best_effort_timestamp = shown;
            ready.push_back(placeholder);
        }
    }

    void open(const std::string& fileName) {
        silenceDecoderLog();
        openContainer(fileName, nullptr);
        // A clock that contradicts the container (an MP4 whose media time scale is 0, which
        // FFmpeg reads as one tick a second) makes frames hours apart, and its edit list drops
        // all but the first: the file is read again whole, and timed by frame number.
        stampsUnusable = clockContradictsContainer(format, stream);
        if (stampsUnusable) {
            avformat_close_input(&format);
            AVDictionary* options = nullptr;
            av_dict_set(&options, "ignore_editlist", "1", 0);
            try {
                openContainer(fileName, &options);
            } catch (...) {
                av_dict_free(&options);
                throw;
            }
            av_dict_free(&options);
        }
        const AVCodec* codecType = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codecType) raiseCannotOpen(fileName);
        openCodec(codecType, fileName);
        frame = av_frame_alloc();
        if (!frame) raiseOutOfMemory();
        quarterTurns = quarterTurnsOf(stream);
        plan = std::make_unique<FramePlan>(stream->time_base);
    }

    // Opens the file's demuxer and picks its video stream.
    void openContainer(const std::string& fileName, AVDictionary** options) {
        format = avformat_alloc_context();
        if (!format) raiseOutOfMemory();
        format->interrupt_callback.callback = interruptWhenStopped;
        format->interrupt_callback.opaque = const_cast<VideoSequence*>(&owner);
        // On failure avformat_open_input frees the context and clears the pointer.
        const int opened = avformat_open_input(&format, decoderNameOf(fileName).c_str(), nullptr, options);
        refuseOutOfMemory(opened);
        if (opened < 0) raiseCannotOpen(fileName);
        const int found = avformat_find_stream_info(format, nullptr);
        refuseOutOfMemory(found);
        if (found < 0) raiseCannotOpen(fileName);
        const AVCodec* codecType = nullptr;
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codecType, 0);
        if (streamIndex < 0 || !codecType) raiseCannotOpen(fileName);
        stream = format->streams[streamIndex];
        // Cover art is one still picture, with the sound's length: no video.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) raiseCannotOpen(OpenFailure::NotVideo);
    }

    void release() {
        for (AVFrame*& decoded : ahead) av_frame_free(&decoded);
        ahead.clear();
        for (AVFrame*& decoded : ready) av_frame_free(&decoded);
        ready.clear();
        for (AVPacket*& read : pending) av_packet_free(&read);
        pending.clear();
        sws_freeContext(scaler);
        scaler = nullptr;
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    void openCodec(const AVCodec* codecType, const std::string& fileName) {
        codec = avcodec_alloc_context3(codecType);
        if (!codec) raiseOutOfMemory();
        const int copied = avcodec_parameters_to_context(codec, stream->codecpar);
        refuseOutOfMemory(copied);
        if (copied < 0) raiseCannotOpen(OpenFailure::Damaged);
        // Two frames in flight per core: while this thread describes a sampled frame, the
        // decoder's threads have the next ones to work on. On two cores at 1080p this took the
        // walk from 1.22 to 1.16 times the time of decoding alone (one per core, as OpenCV and
        // ffmpeg decode) for 20 MB more.
        const int share = DecoderThreadShare::current();
        codec->thread_count = share > 0 ? std::min(share, MAX_DECODER_THREADS)
                                        : std::clamp(2 * cv::getNumberOfCPUs(), 2, MAX_DECODER_THREADS);
        codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        const int codecOpened = avcodec_open2(codec, codecType, nullptr);
        refuseOutOfMemoryAtCodecOpen(codecOpened);
        if (codecOpened < 0) raiseCannotOpen(fileName);
    }

    // Hands the decoder the next packet of the video stream, or the end-of-stream mark once the
    // file has no more. False when nothing more can be fed.
    bool feedNextPacket(int* failures) {
        if (draining) return false;
        while (!fileEnded && (pending.empty() || !plan->decidable(*pending.front(), fileEnded))) readPacket();
        if (pending.empty()) {
            // The end of the file, a read error or a stop request: the frames still inside
            // the decoder come out before the end.
            draining = true;
            refuseOutOfMemory(avcodec_send_packet(codec, nullptr));
            return true;
        }
        AVPacket* next = pending.front();
        pending.pop_front();
        const bool leaveOut = !plan->needed(*next);
        // The decoder still decodes the frame if another refers to it.
        codec->skip_frame = leaveOut ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        if (leaveOut) leftOut.insert(next->pts);
        const int sent = avcodec_send_packet(codec, next);
        av_packet_free(&next);
        refuseOutOfMemory(sent);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            refuseDecodingFailureWhenShortOfMemory(frameBytes());
            ++*failures;
            damaged = true;
            plan->stop();
        }
        return true;
    }

    // Reads the video stream's next packet into `pending`; packets of other streams are dropped.
    void readPacket() {
        AVPacket* read = av_packet_alloc();
        if (!read) raiseOutOfMemory();
        for (;;) {
            const int result = av_read_frame(format, read);
            if (result == AVERROR(EAGAIN)) continue;
            if (result < 0) {
                av_packet_free(&read);
                refuseHardReadError(result);
                fileEnded = true;
                return;
            }
            if (read->stream_index == streamIndex) break;
            av_packet_unref(read);
        }
        if (read->flags & AV_PKT_FLAG_CORRUPT) damaged = true;
        plan->noteRead(*read);
        pending.push_back(read);
    }

    // The end of the file, damage the demuxer cannot read past and a stop request end the
    // stream; a failed allocation or a failed read of the file fails the analysis instead.
    void refuseHardReadError(int result) const {
        refuseOutOfMemory(result);
        const int ioError = format->pb ? format->pb->error : 0;
        if (result == AVERROR_EXIT || owner.isStopRequested()) return;
        if (result != AVERROR_EOF) refuseDecodingFailureWhenShortOfMemory(frameBytes());
        if (ioError < 0 && ioError != AVERROR_EOF && ioError != AVERROR_EXIT) {
            refuseOutOfMemory(ioError);
            TESSALY_FAIL(cv::Error::StsError, FailureKind::CannotRead,
                         {{"path", path}, {"reason", readErrorText(ioError)}});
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
        const cv::Size size = sideways ? cv::Size(height, maxWidth) : cv::Size(maxWidth, height);
        cv::Mat small;
        if (!reduceByWholeFactor(plane, size, small)) cv::resize(plane, small, size, 0, 0, cv::INTER_AREA);
        return small;
    }

    // Any other format (RGB, palette, more than 8 bits) goes through BGR as decoding with
    // OpenCV does.
    cv::Mat viaBgr() {
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                      nullptr);
        if (!scaler) TESSALY_FAIL(cv::Error::StsUnsupportedFormat, FailureKind::FramesNotConvertible);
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
    const std::string path;
    const int maxWidth;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    std::deque<AVFrame*> ahead;
    // Frames out of the decoder, with the left-out ones shown before them, not yet ahead.
    std::deque<AVFrame*> ready;
    // Packets read but not yet decided on.
    std::deque<AVPacket*> pending;
    std::unique_ptr<FramePlan> plan;
    // Stamps of the frames the decoder was told to drop and that have not come out.
    std::set<int64_t> leftOut;
    long long leftOutCount = 0;
    bool mayLeaveOut = false;
    // The stream's stamps contradict its container: frames are timed by their numbers.
    bool stampsUnusable = false;
    bool fileEnded = false;
    bool damaged = false;
    int streamIndex = -1;
    int quarterTurns = 0;
    bool draining = false;
    bool hasFrame = false;
};

LumaVideoSequence::LumaVideoSequence(const std::string& fileName, cv::Ptr<FrameDescriptorExtractor> extractor,
                                     int maxWidth)
    : VideoSequence(extractor), fileName(fileName), maxWidth(maxWidth) {
    if (fileName.empty()) TESSALY_FAIL(cv::Error::StsBadArg, FailureKind::VideoFileNameInvalid);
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
    if (!decoder->decodeNext()) return false;
    lastFrameSeconds = decoder->frameSeconds();
    if (position < 0) firstFrameSeconds = lastFrameSeconds;
    return true;
}

bool LumaVideoSequence::readWholeDuration() const {
    const double duration = decoder->containerSeconds();
    if (decoder->statesFrameCount() || decoder->damageSeen() || !(duration > 0.0)) return false;
    return reachesEndOfDuration(lastFrameSeconds - firstFrameSeconds, duration);
}

double LumaVideoSequence::getFrameTime() const { return decoder->frameSeconds(); }

double LumaVideoSequence::getNextFrameTime() { return decoder->nextFrameSeconds(); }

// Rewinding opens the file again; a pipe, read once, cannot be rewound.
bool LumaVideoSequence::reset() {
    if (inputKindOf(fileName) != InputKind::RegularFile) return false;
    decoder.reset();
    decoder = std::make_unique<Decoder>(fileName, *this, maxWidth, sampleInterval);
    endUnknown = false;
    pastEndChecked = false;
    firstFrameSeconds = lastFrameSeconds = std::nan("");
    restartPosition();
    return true;
}

void LumaVideoSequence::expectSamplesEvery(double seconds) {
    if (!(std::isfinite(seconds) && seconds > 0.0)) return;
    sampleInterval = seconds;
    decoder->expectSamplesEvery(seconds);
}

long long LumaVideoSequence::framesLeftOut() const { return decoder->framesLeftOut(); }

cv::Mat LumaVideoSequence::retrieve() {
    if (decoder->currentLeftOut()) return decodedAgain();
    return decoder->grey();
}

// A frame left out that is wanted after all is decoded again from the start, every frame, and
// from then on no frame is left out: a safety net for streams that mislead the plan.
cv::Mat LumaVideoSequence::decodedAgain() {
    decoder->stopLeavingOut();
    Decoder whole(fileName, *this, maxWidth);
    for (int frameNumber = 0; frameNumber <= position; ++frameNumber)
        if (!whole.decodeNext()) TESSALY_FAIL(cv::Error::StsError, FailureKind::VideoChangedWhileRead);
    return whole.grey();
}

}  // namespace tessaly
