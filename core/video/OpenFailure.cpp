#include "video/OpenFailure.h"
#include "video/InputFiles.h"
#include "util/Failure.h"

#include <fstream>
#include <vector>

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

// Why a file does not open, and whether looking at it failed for want of memory, which says
// nothing of the file.
struct Diagnosis {
    OpenFailure failure = OpenFailure::None;
    bool outOfMemory = false;
};

// The file's first bytes, as much as FFmpeg looks at when it guesses a format.
constexpr std::streamsize PROBED_BYTES = 1 << 20;

// Whether the file begins as a container a demuxer knows (an MP4's boxes, a Matroska header)
// without a doubt: such a file that does not open is a damaged video rather than no video at all.
// The name's ending counts for nothing here, only the bytes.
bool beginsAsKnownContainer(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::vector<unsigned char> head(static_cast<std::size_t>(PROBED_BYTES) + AVPROBE_PADDING_SIZE, 0);
    in.read(reinterpret_cast<char*>(head.data()), PROBED_BYTES);
    const std::streamsize got = in.gcount();
    if (got <= 0) return false;
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = head.data();
    probe.buf_size = static_cast<int>(got);
    int score = 0;
    return av_probe_input_format3(&probe, 1, &score) != nullptr && score >= AVPROBE_SCORE_MAX / 2;
}

Diagnosis diagnoseOpened(AVFormatContext* format) {
    const int found = avformat_find_stream_info(format, nullptr);
    if (found == AVERROR(ENOMEM)) return {OpenFailure::None, true};
    if (found < 0) return {OpenFailure::Damaged};
    // A container that opens without any stream has lost its index.
    if (format->nb_streams == 0) return {OpenFailure::Damaged};
    if (holdsNoMovingPicture(*format)) return {OpenFailure::NotVideo};
    const AVCodec* codec = nullptr;
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (best == AVERROR_DECODER_NOT_FOUND) return {OpenFailure::UnsupportedCodec};
    if (best < 0 || !codec) return {OpenFailure::NotVideo};
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return {OpenFailure::None, true};
    int result = avcodec_parameters_to_context(context, format->streams[best]->codecpar);
    if (result >= 0) result = avcodec_open2(context, codec, nullptr);
    avcodec_free_context(&context);
    if (result == AVERROR(ENOMEM)) return {OpenFailure::None, true};
    return {result >= 0 ? OpenFailure::None : OpenFailure::Damaged};
}

Diagnosis diagnose(const std::string& fileName) {
    const InputKind kind = inputKindOf(fileName);
    if (kind == InputKind::Missing) return {OpenFailure::Missing};
    // A pipe or a device is read once: looking at it again would take what the reader needs.
    if (kind != InputKind::RegularFile) return {OpenFailure::None};
    AVFormatContext* format = nullptr;
    const int opened = avformat_open_input(&format, decoderNameOf(fileName).c_str(), nullptr, nullptr);
    if (opened == AVERROR(ENOMEM)) return {OpenFailure::None, true};
    // A known container that does not open is damaged (an MP4 cut before its index); anything
    // else is not a format the demuxers know: text, an empty file, an unknown container.
    if (opened < 0) return {beginsAsKnownContainer(fileName) ? OpenFailure::Damaged : OpenFailure::NotVideo};
    const Diagnosis diagnosis = diagnoseOpened(format);
    avformat_close_input(&format);
    return diagnosis;
}

}  // namespace

OpenFailure diagnoseOpenFailure(const std::string& fileName) { return diagnose(fileName).failure; }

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

FailureKind openFailureKind(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::Missing: return FailureKind::VideoMissing;
        case OpenFailure::NotVideo: return FailureKind::NotAVideo;
        case OpenFailure::UnsupportedCodec: return FailureKind::VideoCodecUnsupported;
        case OpenFailure::Damaged: return FailureKind::VideoDamaged;
        case OpenFailure::None: break;
    }
    return FailureKind::VideoCannotOpen;
}

std::string openFailureMessage(OpenFailure failure) { return Failure(openFailureKind(failure)).english(); }

void raiseCannotOpen(OpenFailure failure) { TESSALY_FAIL(cv::Error::StsObjectNotFound, openFailureKind(failure)); }

// A reader that failed to open a file for want of memory says so, whatever the file holds.
void raiseCannotOpen(const std::string& fileName) {
    const Diagnosis diagnosis = diagnose(fileName);
    if (diagnosis.outOfMemory)
        TESSALY_FAIL(cv::Error::StsNoMem, FailureKind::MemoryShortFor, {{"doing", "decoding a video"}});
    raiseCannotOpen(diagnosis.failure);
}

OpenFailure openFailureOf(const std::string& message) {
    for (OpenFailure failure : {OpenFailure::Missing, OpenFailure::NotVideo, OpenFailure::UnsupportedCodec,
                                OpenFailure::Damaged})
        if (message == openFailureMessage(failure)) return failure;
    return OpenFailure::None;
}

}  // namespace tessaly
