#include "video/OpenFailure.h"

#include "video/InputFiles.h"

#include <opencv2/core.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tessaly {

namespace {

// The file has streams and every video stream among them is a still picture attached to sound
// (cover art), or there is none.
bool holdsNoMovingPicture(const AVFormatContext& format) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
            return false;
    }
    return format.nb_streams > 0;
}

bool isAttachedPictureOnly(const AVFormatContext& format) {
    bool anyPicture = false;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (!(stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) return false;
        anyPicture = true;
    }
    return anyPicture;
}

OpenFailure diagnoseOpened(AVFormatContext* format) {
    if (avformat_find_stream_info(format, nullptr) < 0) return OpenFailure::Damaged;
    if (holdsNoMovingPicture(*format)) return OpenFailure::NotVideo;
    const AVCodec* codec = nullptr;
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (best == AVERROR_DECODER_NOT_FOUND) return OpenFailure::UnsupportedCodec;
    if (best < 0 || !codec) return OpenFailure::NotVideo;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return OpenFailure::None;
    const bool opens = avcodec_parameters_to_context(context, format->streams[best]->codecpar) >= 0 &&
                       avcodec_open2(context, codec, nullptr) >= 0;
    avcodec_free_context(&context);
    return opens ? OpenFailure::None : OpenFailure::Damaged;
}

const char* const MESSAGE_START = "Cannot open video sequence";

}  // namespace

OpenFailure diagnoseOpenFailure(const std::string& fileName) {
    const InputKind kind = inputKindOf(fileName);
    if (kind == InputKind::Missing) return OpenFailure::Missing;
    // A pipe or a device is read once: looking at it again would take what the reader needs.
    if (kind != InputKind::RegularFile) return OpenFailure::None;
    AVFormatContext* format = nullptr;
    // Not a format the demuxers know: text, an empty file, an unknown container.
    if (avformat_open_input(&format, decoderNameOf(fileName).c_str(), nullptr, nullptr) < 0)
        return OpenFailure::NotVideo;
    const OpenFailure failure = diagnoseOpened(format);
    avformat_close_input(&format);
    return failure;
}

bool holdsOnlyCoverArt(const std::string& fileName) { return readContainerHeader(fileName).coverArtOnly; }

ContainerHeader readContainerHeader(const std::string& fileName) {
    ContainerHeader header;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, decoderNameOf(fileName).c_str(), nullptr, nullptr) < 0) return header;
    header.coverArtOnly = isAttachedPictureOnly(*format);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream& stream = *format->streams[i];
        if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        header.statesFrameCount = stream.nb_frames > 0;
        break;
    }
    avformat_close_input(&format);
    return header;
}

std::string openFailureMessage(OpenFailure failure) {
    const std::string start = MESSAGE_START;
    switch (failure) {
        case OpenFailure::Missing: return start + ": no such file.";
        case OpenFailure::NotVideo: return start + ": the file holds no video.";
        case OpenFailure::UnsupportedCodec: return start + ": its video codec is not supported.";
        case OpenFailure::Damaged: return start + ": the video is damaged.";
        case OpenFailure::None: break;
    }
    return start + ".";
}

void raiseCannotOpen(OpenFailure failure) { CV_Error(cv::Error::StsObjectNotFound, openFailureMessage(failure)); }

void raiseCannotOpen(const std::string& fileName) { raiseCannotOpen(diagnoseOpenFailure(fileName)); }

OpenFailure openFailureOf(const std::string& message) {
    for (OpenFailure failure : {OpenFailure::Missing, OpenFailure::NotVideo, OpenFailure::UnsupportedCodec,
                                OpenFailure::Damaged})
        if (message == openFailureMessage(failure)) return failure;
    return OpenFailure::None;
}

}  // namespace tessaly
