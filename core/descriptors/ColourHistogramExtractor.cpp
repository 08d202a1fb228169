#include "descriptors/ColourHistogramExtractor.h"

#include "descriptors/detail/RowSweep.h"
#include "descriptors/detail/TileHistograms.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tessaly {

using detail::binOfSample;
using detail::ChannelBinTable;
using detail::chromaticityImage;
using detail::computeTileGrid;
using detail::gaussianTileWeights;
using detail::kLaneBytes;
using detail::kSweepMaxBins;
using detail::kSweepStride;
using detail::quantiseHistograms;
using detail::SweepPlan;
using detail::sweepPlanOf;
using detail::sweepRows;
using detail::TileGrid;
using detail::weightedTileHistograms;

namespace {

// The three channels of the opponent space, as integers (see opponentImage).
inline void opponentOf(int c0, int c1, int c2, int& o0, int& o1, int& o2) {
    o0 = (c0 + c1 + c2) / 3;
    o1 = (c1 + c2 - 2 * c0 + 510) >> 2;
    o2 = (c0 + c2 - 2 * c1 + 510) >> 2;
}

// Bin counts and first bins of the three channels of a colour histogram, each count at most 256.
struct ColourBins {
    int count[3];
    int first[3];
};

#if defined(__x86_64__) || defined(__i386__)
#define TESSALY_OPPONENT_SSSE3 1

// Byte shuffles that gather channel `ch` of 16 interleaved pixels from the three 16-byte blocks
// that hold them: mask[ch][block][j] picks byte 3j + ch if it lies in that block, else zero.
struct DeinterleaveMasks {
    alignas(16) uchar mask[3][3][16];

    DeinterleaveMasks() {
        for (int ch = 0; ch < 3; ++ch) {
            for (int block = 0; block < 3; ++block) {
                for (int j = 0; j < 16; ++j) {
                    const int byte = 3 * j + ch;
                    mask[ch][block][j] = byte / 16 == block ? uchar(byte % 16) : uchar(0x80);
                }
            }
        }
    }
};

// Lane offsets of 16 pixels at a time with SSSE3: the same integer formulas as opponentOf and
// the same bins as binOfSample, floor(v * n / 256) = (v * n) >> 8 with v * n below 2^16.
__attribute__((target("ssse3"))) void opponentLaneOffsetsSsse3(const uchar* src, int pixels, ushort* out,
                                                                const ColourBins& bins) {
    static const DeinterleaveMasks masks;
    __m128i shuffle[3][3];
    for (int ch = 0; ch < 3; ++ch) {
        for (int block = 0; block < 3; ++block) {
            shuffle[ch][block] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.mask[ch][block]));
        }
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i offset = _mm_set1_epi16(510);
    const __m128i third = _mm_set1_epi16(short(0xAAAB));
    __m128i count[3], first[3];
    for (int ch = 0; ch < 3; ++ch) {
        count[ch] = _mm_set1_epi16(short(bins.count[ch]));
        first[ch] = _mm_set1_epi16(short(bins.first[ch]));
    }
    for (int x = 0; x + 16 <= pixels; x += 16, src += 48, out += 64) {
        // The frame is read once, straight from memory: ask for it a few blocks ahead.
        _mm_prefetch(reinterpret_cast<const char*>(src) + 384, _MM_HINT_T0);
        const __m128i block0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i block1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i block2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        __m128i channel[3];
        for (int ch = 0; ch < 3; ++ch) {
            channel[ch] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(block0, shuffle[ch][0]),
                                                    _mm_shuffle_epi8(block1, shuffle[ch][1])),
                                       _mm_shuffle_epi8(block2, shuffle[ch][2]));
        }
        for (int half = 0; half < 2; ++half) {
            const auto widen = [&](__m128i v) { return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero); };
            const __m128i b = widen(channel[0]), g = widen(channel[1]), r = widen(channel[2]);
            __m128i o[3];
            o[0] = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(b, g), r), third), 1);
            o[1] = _mm_srli_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(g, r), offset), _mm_add_epi16(b, b)), 2);
            o[2] = _mm_srli_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(b, r), offset), _mm_add_epi16(g, g)), 2);
            for (int ch = 0; ch < 3; ++ch) {
                const __m128i bin = _mm_add_epi16(first[ch], _mm_srli_epi16(_mm_mullo_epi16(o[ch], count[ch]), 8));
                o[ch] = _mm_slli_epi16(bin, 4);
            }
            const __m128i low01 = _mm_unpacklo_epi16(o[0], o[1]), high01 = _mm_unpackhi_epi16(o[0], o[1]);
            const __m128i low2 = _mm_unpacklo_epi16(o[2], zero), high2 = _mm_unpackhi_epi16(o[2], zero);
            __m128i* dst = reinterpret_cast<__m128i*>(out + 32 * half);
            _mm_storeu_si128(dst, _mm_unpacklo_epi32(low01, low2));
            _mm_storeu_si128(dst + 1, _mm_unpackhi_epi32(low01, low2));
            _mm_storeu_si128(dst + 2, _mm_unpacklo_epi32(high01, high2));
            _mm_storeu_si128(dst + 3, _mm_unpackhi_epi32(high01, high2));
        }
    }
}
static_assert(kLaneBytes == 16, "the vector path shifts bins left by 4");
#endif

// Converts a row of the frame to the opponent space and bins it in one step, so that the
// opponent image is never stored. Without SSSE3 (or for the last pixels of a row), each opponent
// channel, a function of one integer sum of the frame's channels, is looked up in a table
// indexed by that sum.
struct OpponentRowBinner {
    const cv::Mat& frame;
    int width;
    ColourBins bins;
    bool vectorised = false;
    std::array<ushort, 3 * 255 + 1> intensity;         // by c0 + c1 + c2
    std::array<ushort, 4 * 255 + 1> yellowBlue;        // by c1 + c2 - 2 c0 + 510
    std::array<ushort, 4 * 255 + 1> magentaGreen;      // by c0 + c2 - 2 c1 + 510

    OpponentRowBinner(const cv::Mat& frame, int width, const ColourBins& bins)
        : frame(frame), width(width), bins(bins) {
#ifdef TESSALY_OPPONENT_SSSE3
        vectorised = __builtin_cpu_supports("ssse3");
#endif
        for (size_t sum = 0; sum < intensity.size(); ++sum) intensity[sum] = laneOffset(int(sum / 3), 0);
        for (size_t sum = 0; sum < yellowBlue.size(); ++sum) {
            yellowBlue[sum] = laneOffset(int(sum >> 2), 1);
            magentaGreen[sum] = laneOffset(int(sum >> 2), 2);
        }
    }

    ushort laneOffset(int value, int channel) const {
        return ushort((bins.first[channel] + binOfSample(value, bins.count[channel])) * int(kLaneBytes));
    }

    void operator()(int y, ushort* out) const {
        const uchar* src = frame.ptr<uchar>(y);
        int x = 0;
#ifdef TESSALY_OPPONENT_SSSE3
        if (vectorised) {
            x = width / 16 * 16;
            opponentLaneOffsetsSsse3(src, x, out, bins);
            src += 3 * x;
            out += 4 * x;
        }
#endif
        // Pointer-sized arithmetic, so that no index needs widening; the two differences may be
        // negative down to -510, hence the table pointers moved to the entry for 0.
        const ushort* yellowBlueAtZero = yellowBlue.data() + 510;
        const ushort* magentaGreenAtZero = magentaGreen.data() + 510;
        for (; x < width; ++x, src += 3, out += 4) {
            const std::ptrdiff_t c0 = src[0], c1 = src[1], c2 = src[2];
            const std::ptrdiff_t greenRed = c1 + c2;
            const std::ptrdiff_t sum = greenRed + c0;
            out[0] = intensity[size_t(sum)];
            out[1] = yellowBlueAtZero[greenRed - 2 * c0];  // c1 + c2 - 2 c0
            out[2] = magentaGreenAtZero[sum - 3 * c1];     // c0 + c2 - 2 c1
        }
    }
};

}  // namespace

ColHistFrameDescriptorExtractor::ColHistFrameDescriptor::ColHistFrameDescriptor(cv::Mat data)
    : VectorFrameDescriptor(FrameDescriptor::COLHIST, data) {}

ColHistFrameDescriptorExtractor::ColHistFrameDescriptorExtractor() {
    setDefaultParameters();
}

void ColHistFrameDescriptorExtractor::setDefaultParameters() {
    colorSpace = OPPONENT;
    tilesX = 4;
    tilesY = 4;
    tileOverlap = 0.5f;
    channelBins[0] = 32;
    channelBins[1] = 16;
    channelBins[2] = 16;
}

int ColHistFrameDescriptorExtractor::getType() const {
    return FrameDescriptor::COLHIST;
}

cv::Ptr<FrameDescriptor> ColHistFrameDescriptorExtractor::createDescriptor() const {
    const int length = tilesX * tilesY * (channelBins[0] + channelBins[1] + channelBins[2]);
    return cv::makePtr<ColHistFrameDescriptor>(cv::Mat::zeros(1, length, CV_8U));
}

cv::Mat ColHistFrameDescriptorExtractor::opponentImage(const cv::Mat& frame) {
    if (frame.type() != CV_8UC3 || frame.dims != 2) return cv::Mat();
    cv::Mat out(frame.size(), CV_8UC3);
    for (int y = 0; y < frame.rows; ++y) {
        const uchar* src = frame.ptr<uchar>(y);
        uchar* dst = out.ptr<uchar>(y);
        for (int x = 0; x < frame.cols; ++x, src += 3, dst += 3) {
            int o0, o1, o2;
            opponentOf(src[0], src[1], src[2], o0, o1, o2);
            dst[0] = uchar(o0);
            dst[1] = uchar(o1);
            dst[2] = uchar(o2);
        }
    }
    return out;
}

cv::Ptr<FrameDescriptor> ColHistFrameDescriptorExtractor::extract(const cv::Mat& frame) const {
    if (frame.empty()) {
        CV_Error(cv::Error::StsBadArg, "Cannot describe an empty frame.");
    }
    if (frame.type() != CV_8UC3 || frame.dims != 2) {
        CV_Error(cv::Error::StsBadArg, "The frame must have three 8-bit channels.");
    }
    if (colorSpace != OPPONENT && colorSpace != DIRECT && colorSpace != CHROMATICITY) {
        CV_Error(cv::Error::StsBadArg, "Unknown colour space code.");
    }
    if (channelBins[0] < 1 || channelBins[1] < 1 || channelBins[2] < 1) {
        CV_Error(cv::Error::StsBadArg, "Invalid histogram bins count.");
    }
    const TileGrid grid = computeTileGrid(frame.cols, frame.rows, tilesX, tilesY, tileOverlap);
    const cv::Mat weights = gaussianTileWeights(grid.tileWidth, grid.tileHeight);
    std::vector<ChannelBinTable> channels(3);
    std::int64_t totalBins = 0;
    for (int c = 0; c < 3; ++c) {
        for (int sample = 0; sample < 256; ++sample) {
            channels[size_t(c)][size_t(sample)] = int(totalBins) + binOfSample(sample, channelBins[c]);
        }
        totalBins += channelBins[c];
    }
    if (totalBins > std::numeric_limits<int>::max() / (std::int64_t(tilesX) * tilesY)) {
        CV_Error(cv::Error::StsBadArg, "Invalid histogram bins count.");
    }

    cv::Mat vector;
    if (colorSpace == OPPONENT && totalBins <= kSweepMaxBins) {
        // The common case, on every keyframe: convert and bin row by row inside the sweep.
        const SweepPlan plan = sweepPlanOf(grid);
        const ColourBins bins{{channelBins[0], channelBins[1], channelBins[2]},
                              {0, channelBins[0], channelBins[0] + channelBins[1]}};
        const std::vector<float> hists = sweepRows<3>(plan, weights, OpponentRowBinner(frame, plan.binnedWidth, bins));
        vector = quantiseHistograms(hists, kSweepStride, int(totalBins), grid.tileWidth, grid.tileHeight);
    } else {
        const cv::Mat converted = colorSpace == OPPONENT ? opponentImage(frame)
                                  : colorSpace == DIRECT ? frame
                                                         : chromaticityImage(frame);
        vector = weightedTileHistograms(converted, grid, weights, channels, int(totalBins));
    }
    return cv::makePtr<ColHistFrameDescriptor>(vector);
}

}  // namespace tessaly
