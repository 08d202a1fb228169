/*
 * Opens the file with the demuxer, takes the first video stream that is not an attached still
 * picture, and feeds each of its packets to that codec's parser, comparing the pixel format and
 * size each parsed picture announces with those of the first. Each closer struct frees one FFmpeg
 * object through its unique_ptr, so every early return releases what was allocated until then. The
 * scan stops at the first picture that differs or whose format stays unknown. Packets of other
 * streams are read and dropped.
 */
#include "video/PictureFormatScan.h"

#include "video/InputFiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

namespace tessaly {

namespace {

struct PictureFormat {
    int format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    bool operator==(const PictureFormat& other) const {
        return format == other.format && width == other.width && height == other.height;
    }
};

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct ParserCloser {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
struct ContextCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Index of the first video stream not flagged as an attached picture, or -1 when there is none.
int firstMovingPictureStream(const AVFormatContext& format) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& stream = *format.streams[i];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

// Feeds one packet's bytes to the parser; false as soon as a parsed picture differs from `first`
// (set by the first picture whose format the parser tells) or the parser cannot tell it.
bool samePictures(AVCodecParserContext& parser, AVCodecContext& context, const AVPacket& packet,
                  PictureFormat& first, bool& seenFirst) {
    const uint8_t* data = packet.data;
    int left = packet.size;
    while (left > 0) {
        uint8_t* picture = nullptr;
        int pictureSize = 0;
        // One call may consume only part of the bytes and may yield no picture yet, so the loop
        // keeps feeding the rest of the packet.
        const int used = av_parser_parse2(&parser, &context, &picture, &pictureSize, data, left, packet.pts,
                                          packet.dts, packet.pos);
        if (used < 0) return false;
        data += used;
        left -= used;
        if (pictureSize == 0) {
            // A call that neither consumes bytes nor yields a picture would repeat forever, so it
            // ends this packet.
            if (used == 0) break;
            continue;
        }
        const PictureFormat seen{parser.format, parser.width, parser.height};
        if (seen.format == AV_PIX_FMT_NONE) return false;
        if (!seenFirst) {
            first = seen;
            seenFirst = true;
        } else if (!(seen == first)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool pictureFormatStaysTheSame(const std::string& fileName) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, decoderNameOf(fileName).c_str(), nullptr, nullptr) < 0) return false;
    const std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    const int streamIndex = firstMovingPictureStream(*format);
    if (streamIndex < 0) return false;
    const AVCodecID codecId = format->streams[streamIndex]->codecpar->codec_id;
    const std::unique_ptr<AVCodecParserContext, ParserCloser> parser(av_parser_init(codecId));
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (!parser || !codec) return false;
    // The context gets the stream's parameters but is never opened; it only serves as the parser's
    // companion argument.
    const std::unique_ptr<AVCodecContext, ContextCloser> context(avcodec_alloc_context3(codec));
    const std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!context || !packet ||
        avcodec_parameters_to_context(context.get(), format->streams[streamIndex]->codecpar) < 0)
        return false;
    PictureFormat first;
    bool seenFirst = false;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        // Other streams' packets count as matching and are released unread.
        const bool same = packet->stream_index != streamIndex ||
                          samePictures(*parser, *context, *packet, first, seenFirst);
        av_packet_unref(packet.get());
        if (!same) return false;
    }
    // No picture parsed at all, such as an empty stream, gives false.
    return seenFirst;
}

}  // namespace tessaly
