#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace tessaly {

// A 256-bit sign hash of the low 2-D DCT frequencies of a small grey picture.
//
// Bit layout: words 0 and 1 hold the coefficients of odd horizontal frequency, words 2 and 3
// those of even horizontal frequency; inside each half the lowest frequencies come first, so
// words 0 and 2 together are the 128 coarsest bits. Mirroring a picture left to right negates
// exactly the odd horizontal frequencies, so the mirrored picture's hash is the hash with
// words 0 and 1 inverted: the distance to a mirrored copy falls out of the same popcounts.
struct PerceptualHash {
    std::array<std::uint64_t, 4> words{};

    bool operator==(const PerceptualHash& other) const { return words == other.words; }
    bool operator!=(const PerceptualHash& other) const { return words != other.words; }

    PerceptualHash mirrored() const;
    // 64 lower-case hexadecimal digits, word 0 first; parsing refuses anything else.
    std::string toHex() const;
    static bool fromHex(const std::string& text, PerceptualHash& hash);
};

constexpr int HASH_BITS = 256;
// Side of the grey thumbnail the hash is computed from.
constexpr int HASH_THUMBNAIL_SIDE = 32;

// Hash of an 8-bit grey thumbnail of HASH_THUMBNAIL_SIDE x HASH_THUMBNAIL_SIDE. `acEnergy`
// receives the root mean square of the hashed coefficients in grey levels: a flat picture
// has hardly any and its signs are noise.
PerceptualHash hashThumbnail(const cv::Mat& thumbnail, double* acEnergy = nullptr);

// Hamming distances of a pair, as is and with one side mirrored.
struct PairDistance {
    int plain = 0;
    int mirrored = 0;
    int best() const { return plain < mirrored ? plain : mirrored; }
};

// Portable bit counting; the vector paths below give the same numbers.
PairDistance hashDistancePortable(const PerceptualHash& a, const PerceptualHash& b);
PairDistance hashDistance(const PerceptualHash& a, const PerceptualHash& b);

// Distances over the 128 coarsest bits (words 0 and 2), best of plain and mirrored, of one
// hash against many: out[i] for (coarseOdd[i], coarseEven[i]).
void coarseDistancesPortable(std::uint64_t odd, std::uint64_t even, const std::uint64_t* coarseOdd,
                             const std::uint64_t* coarseEven, std::size_t count, std::uint8_t* out);
void coarseDistances(std::uint64_t odd, std::uint64_t even, const std::uint64_t* coarseOdd,
                     const std::uint64_t* coarseEven, std::size_t count, std::uint8_t* out);

// Whether coarseDistances and hashDistance run on the processor's vector popcount.
bool hasVectorPopcount();

}  // namespace tessaly
