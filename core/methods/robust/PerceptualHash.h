#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The 128 coarsest bits (words 0 and 2) of a sample's two views: the picture whole and cut to
// another shape.
struct CoarseBits {
    std::uint64_t wholeOdd = 0, wholeEven = 0, reshapedOdd = 0, reshapedEven = 0;
};

// The coarse bits of many samples, one column per word, as the vector scan reads them.
struct CoarseTable {
    std::vector<std::uint64_t> wholeOdd, wholeEven, reshapedOdd, reshapedEven;
    void add(const CoarseBits& bits);
    std::size_t size() const { return wholeOdd.size(); }
};

// Indices i (ascending) of the table's samples within `limit` bits of the probe over the coarse
// bits, for the best of: whole against whole, the probe reshaped against the sample whole,
// the probe whole against the sample reshaped, each as is or mirrored. Appends to `out`.
void coarseCandidatesPortable(const CoarseBits& probe, const CoarseTable& table, int limit, std::vector<int>& out);
void coarseCandidates(const CoarseBits& probe, const CoarseTable& table, int limit, std::vector<int>& out);

// The forms of that scan, by the instructions they need; coarseCandidates takes the fastest this
// processor has. All give the portable form's answer.
enum class CoarseScan { Portable, Avx2, Avx512 };
std::vector<CoarseScan> coarseScansOfThisProcessor();
void coarseCandidatesBy(CoarseScan scan, const CoarseBits& probe, const CoarseTable& table, int limit,
                        std::vector<int>& out);

// Whether coarseCandidates and hashDistance run on the processor's vector popcount.
bool hasVectorPopcount();

}  // namespace tessaly
