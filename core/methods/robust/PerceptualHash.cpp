/*
 * Computes perceptual hashes from the DCT of a square grey thumbnail and compares them, either one
 * pair at a time or as a coarse pre-filter over a table of many samples. A hash has four 64-bit
 * words: words 0–1 hold the signs of odd horizontal frequencies, words 2–3 the even ones. A
 * left-right flip of the picture negates exactly the odd-horizontal DCT coefficients, so a
 * mirrored match is counted from agreements in that half; fromHalves does this. CoarseTable stores
 * one odd and one even word per sample in parallel columns, so the AVX2 and AVX-512 scans test
 * four or eight samples per step. Each scan finishes its tail with the portable scan, and dispatch
 * picks at run time the widest scan the processor supports.
 */
#include "methods/robust/PerceptualHash.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 builds; it guards every intrinsic and CPU-feature builtin below.
#define TESSALY_X86 1
#endif

namespace tessaly {

namespace {

// The hash uses the 16×16 lowest DCT coefficients, which gives 128 of each horizontal-frequency
// parity.
constexpr int LOW_FREQUENCIES = 16;

struct Coefficient {
    int row;     // vertical frequency
    int column;  // horizontal frequency
};

// Coarse frequencies first: ordered by the sum of both frequencies, then vertical frequency.
std::vector<Coefficient> coefficientsOfParity(int parity) {
    // Example for parity 1: sum 1 gives (0,1), sum 2 gives (1,1), and sum 3 gives (0,3) and then
    // (2,1), ordered by row. For parity 0 the list starts (0,0), (1,0), (0,2), (2,0).
    std::vector<Coefficient> list;
    for (int row = 0; row < LOW_FREQUENCIES; ++row)
        for (int column = parity; column < LOW_FREQUENCIES; column += 2) list.push_back({row, column});
    std::stable_sort(list.begin(), list.end(), [](const Coefficient& a, const Coefficient& b) {
        if (a.row + a.column != b.row + b.column) return a.row + a.column < b.row + b.column;
        return a.row < b.row;
    });
    return list;
}

// Bit i of the hash is the sign of coefficient order[i]: odd horizontal frequencies fill
// words 0-1, even ones words 2-3 (where bit 128 is the mean level and always 0).
const std::vector<Coefficient>& hashOrder() {
    // Built once on first use; C++ makes this static initialisation thread-safe. Entries 0–127 are
    // the odd columns and entries 128–255 the even ones, starting with (0,0).
    static const std::vector<Coefficient> order = [] {
        std::vector<Coefficient> all = coefficientsOfParity(1);
        const std::vector<Coefficient> even = coefficientsOfParity(0);
        all.insert(all.end(), even.begin(), even.end());
        return all;
    }();
    return order;
}

constexpr std::uint64_t ALL_ONES = ~std::uint64_t(0);

// Counts bits in parallel: first in pairs, then nibbles, then bytes. The multiply adds all eight
// byte counts into the top byte, which the shift by 56 extracts.
int popcountPortable(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// Odd-frequency mismatches count directly for the plain pair; for the mirrored pair every
// odd bit that agrees is a mismatch instead.
PairDistance fromHalves(int oddMismatches, int oddBits, int evenMismatches) {
    // Example with oddBits 128, 10 odd mismatches and 5 even ones: plain is 15 and mirrored is 128
    // − 10 + 5 = 123.
    PairDistance d;
    d.plain = oddMismatches + evenMismatches;
    d.mirrored = oddBits - oddMismatches + evenMismatches;
    return d;
}

#ifdef TESSALY_X86
// Compiled for the popcnt target, so each builtin becomes one instruction. It is reached only
// through cpuHasAvx2, which also checks for popcnt.
__attribute__((target("popcnt"))) PairDistance hashDistancePopcnt(const PerceptualHash& a,
                                                                   const PerceptualHash& b) {
    const int odd = __builtin_popcountll(a.words[0] ^ b.words[0]) + __builtin_popcountll(a.words[1] ^ b.words[1]);
    const int even = __builtin_popcountll(a.words[2] ^ b.words[2]) + __builtin_popcountll(a.words[3] ^ b.words[3]);
    return fromHalves(odd, 128, even);
}

// The samples from `first` on, fewer than one vector step holds, by the portable scan.
void remainingCandidates(const CoarseBits& probe, const CoarseTable& table, std::size_t first, int limit,
                         std::vector<int>& out) {
    // The portable scan numbers its results from 0 within this copied tail, so each new index is
    // shifted back by `first`. Example: with 10 samples and steps of 4, first is 8, and tail
    // results 0 and 1 become 8 and 9.
    CoarseTable rest;
    for (std::size_t k = first; k < table.size(); ++k)
        rest.add({table.wholeOdd[k], table.wholeEven[k], table.reshapedOdd[k], table.reshapedEven[k]});
    const std::size_t before = out.size();
    coarseCandidatesPortable(probe, rest, limit, out);
    for (std::size_t k = before; k < out.size(); ++k) out[k] += static_cast<int>(first);
}

// Bit counts of the four 64-bit lanes, by nibble lookup (no AVX-512 needed).
__attribute__((target("avx2"))) inline __m256i popcountLanes(__m256i v) {
    // _mm256_shuffle_epi8 looks up within each 128-bit half separately, so the 16-entry nibble
    // table is repeated for both halves. The sum of absolute differences against zero then adds
    // the eight byte counts of each 64-bit lane.
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1,
                                           2, 2, 3, 2, 3, 3, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i low = _mm256_and_si256(v, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    const __m256i bytes = _mm256_add_epi8(_mm256_shuffle_epi8(table, low), _mm256_shuffle_epi8(table, high));
    return _mm256_sad_epu8(bytes, _mm256_setzero_si256());
}

// Unaligned load of four consecutive entries starting at i; the caller's loop keeps i + 4 within
// the column size.
__attribute__((target("avx2"))) inline __m256i load(const std::vector<std::uint64_t>& column, std::size_t i) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column.data() + i));
}

// Best coarse distance (plain or mirrored) of four samples at once, per 64-bit lane.
__attribute__((target("avx2"))) inline __m256i coarseLanes(__m256i probeOdd, __m256i probeEven, __m256i odd,
                                                          __m256i even) {
    // Each coarse word has 64 odd bits, so the mirrored count is 64 − odd mismatches + even
    // mismatches.
    const __m256i sixtyFour = _mm256_set1_epi64x(64);
    const __m256i oddCount = popcountLanes(_mm256_xor_si256(odd, probeOdd));
    const __m256i evenCount = popcountLanes(_mm256_xor_si256(even, probeEven));
    const __m256i plain = _mm256_add_epi64(oddCount, evenCount);
    const __m256i mirrored = _mm256_add_epi64(_mm256_sub_epi64(sixtyFour, oddCount), evenCount);
    // Lanes hold at most 128, so the upper 32 bits are zero and a 32-bit minimum is exact.
    return _mm256_min_epu32(plain, mirrored);
}

__attribute__((target("avx2"))) void coarseCandidatesAvx2(const CoarseBits& probe, const CoarseTable& table,
                                                          int limit, std::vector<int>& out) {
    const __m256i wholeOdd = _mm256_set1_epi64x(static_cast<long long>(probe.wholeOdd));
    const __m256i wholeEven = _mm256_set1_epi64x(static_cast<long long>(probe.wholeEven));
    const __m256i reshapedOdd = _mm256_set1_epi64x(static_cast<long long>(probe.reshapedOdd));
    const __m256i reshapedEven = _mm256_set1_epi64x(static_cast<long long>(probe.reshapedEven));
    const __m256i bound = _mm256_set1_epi64x(limit);
    const std::size_t count = table.size();
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256i odd = load(table.wholeOdd, i), even = load(table.wholeEven, i);
        __m256i best = coarseLanes(wholeOdd, wholeEven, odd, even);
        // The minimum is taken over three pairings: whole against whole, the probe's reshaped
        // words against the sample's whole, and the probe's whole against the sample's reshaped.
        // Reshaped against reshaped is never compared; this matches the portable scan.
        best = _mm256_min_epu32(best, coarseLanes(reshapedOdd, reshapedEven, odd, even));
        best = _mm256_min_epu32(best, coarseLanes(wholeOdd, wholeEven, load(table.reshapedOdd, i),
                                                   load(table.reshapedEven, i)));
        // The comparison is a signed 64-bit one. movemask_pd collects the sign bit of each lane,
        // giving a 4-bit mask of samples over the limit; 0xf means none of the four qualifies.
        const int over = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(best, bound)));
        if (over == 0xf) continue;
        for (int k = 0; k < 4; ++k)
            if (!(over & (1 << k))) out.push_back(static_cast<int>(i) + k);
    }
    remainingCandidates(probe, table, i, limit, out);
}

bool cpuHasAvx2() {
    // Cached after the first query. Both features are required because hashDistance also uses this
    // result to pick the popcnt path.
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return has;
}

// The zero-masked form, with every lane kept: GCC 12 warns of the plain form's undefined
// filler.
__attribute__((target("avx512f"))) inline __m512i minimum8(__m512i a, __m512i b) {
    // A mask of all eight lanes makes this an ordinary per-lane minimum.
    return _mm512_maskz_min_epi64(0xFF, a, b);
}

// Best coarse distance (plain or mirrored) of eight samples at once; the processor counts the
// bits of every lane in one instruction, where AVX2 needs a nibble table.
__attribute__((target("avx512f,avx512vpopcntdq"))) inline __m512i coarseLanes8(__m512i probeOdd, __m512i probeEven,
                                                                              __m512i odd, __m512i even) {
    // Counts bits per 64-bit lane directly, using the VPOPCNTDQ extension.
    const __m512i oddCount = _mm512_popcnt_epi64(_mm512_xor_si512(odd, probeOdd));
    const __m512i evenCount = _mm512_popcnt_epi64(_mm512_xor_si512(even, probeEven));
    const __m512i plain = _mm512_add_epi64(oddCount, evenCount);
    const __m512i mirrored = _mm512_add_epi64(_mm512_sub_epi64(_mm512_set1_epi64(64), oddCount), evenCount);
    return minimum8(plain, mirrored);
}

__attribute__((target("avx512f,avx512vpopcntdq"))) inline __m512i load8(const std::vector<std::uint64_t>& column,
                                                                       std::size_t i) {
    return _mm512_loadu_si512(static_cast<const void*>(column.data() + i));
}

__attribute__((target("avx512f,avx512vpopcntdq"))) void coarseCandidatesAvx512(const CoarseBits& probe,
                                                                              const CoarseTable& table, int limit,
                                                                              std::vector<int>& out) {
    const __m512i wholeOdd = _mm512_set1_epi64(static_cast<long long>(probe.wholeOdd));
    const __m512i wholeEven = _mm512_set1_epi64(static_cast<long long>(probe.wholeEven));
    const __m512i reshapedOdd = _mm512_set1_epi64(static_cast<long long>(probe.reshapedOdd));
    const __m512i reshapedEven = _mm512_set1_epi64(static_cast<long long>(probe.reshapedEven));
    const __m512i bound = _mm512_set1_epi64(limit);
    const std::size_t count = table.size();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m512i odd = load8(table.wholeOdd, i), even = load8(table.wholeEven, i);
        __m512i best = coarseLanes8(wholeOdd, wholeEven, odd, even);
        best = minimum8(best, coarseLanes8(reshapedOdd, reshapedEven, odd, even));
        best = minimum8(
            best, coarseLanes8(wholeOdd, wholeEven, load8(table.reshapedOdd, i), load8(table.reshapedEven, i)));
        // Signed, as the limit may be negative (nothing is that close).
        for (unsigned within = _mm512_cmple_epi64_mask(best, bound); within != 0; within &= within - 1)
            out.push_back(static_cast<int>(i) + __builtin_ctz(within));
    }
    remainingCandidates(probe, table, i, limit, out);
}

bool cpuHasAvx512Popcount() {
    // Cached after the first query; this path needs both the foundation set and per-lane popcount.
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
    return has;
}
#endif

}  // namespace

// Inverts the odd-horizontal words, since a left-right flip negates those coefficients. The even
// words are left as they are.
PerceptualHash PerceptualHash::mirrored() const {
    PerceptualHash m = *this;
    m.words[0] ^= ALL_ONES;
    m.words[1] ^= ALL_ONES;
    return m;
}

// Writes each word most significant nibble first, 16 lowercase digits per word, 64 in all; fromHex
// reads this layout back.
std::string PerceptualHash::toHex() const {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (std::uint64_t word : words)
        for (int shift = 60; shift >= 0; shift -= 4) text.push_back(digits[(word >> shift) & 0xf]);
    return text;
}

// Accepts only 64 lowercase hex digits. `hash` is assigned only after every digit has parsed, so
// it is unchanged on failure. Digit i goes into word i / 16, and exactly 16 shifts of four bits
// fill each word.
bool PerceptualHash::fromHex(const std::string& text, PerceptualHash& hash) {
    if (text.size() != 64) return false;
    PerceptualHash parsed;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int value = 0;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else
            return false;
        std::uint64_t& word = parsed.words[i / 16];
        word = (word << 4) | static_cast<std::uint64_t>(value);
    }
    hash = parsed;
    return true;
}

PerceptualHash hashThumbnail(const cv::Mat& thumbnail, double* acEnergy) {
    CV_Assert(thumbnail.type() == CV_8UC1 && thumbnail.rows == HASH_THUMBNAIL_SIDE &&
              thumbnail.cols == HASH_THUMBNAIL_SIDE);
    cv::Mat grey, spectrum;
    thumbnail.convertTo(grey, CV_32F);
    // For a single-channel float matrix, cv::dct computes the 2-D DCT, so spectrum(row, column)
    // holds vertical and horizontal frequency.
    cv::dct(grey, spectrum);

    PerceptualHash hash;
    double energy = 0.0;
    const std::vector<Coefficient>& order = hashOrder();
    for (int bit = 0; bit < HASH_BITS; ++bit) {
        const Coefficient& c = order[static_cast<std::size_t>(bit)];
        if (c.row == 0 && c.column == 0) continue;  // the mean level carries no structure
        const float value = spectrum.at<float>(c.row, c.column);
        energy += double(value) * double(value);
        // Bit b is stored in word b / 64 at position 63 − b % 64, so bit 0 is the top bit of word
        // 0, matching toHex. Example: bit 130 goes to word 2, shift 61. A coefficient of exactly
        // zero gives a 0 bit.
        if (value > 0.0f) hash.words[bit / 64] |= std::uint64_t(1) << (63 - bit % 64);
    }
    // The root mean square of the AC coefficients used. The mean level is skipped above, so it is
    // divided by HASH_BITS − 1.
    if (acEnergy) *acEnergy = std::sqrt(energy / double(HASH_BITS - 1));
    return hash;
}

PairDistance hashDistancePortable(const PerceptualHash& a, const PerceptualHash& b) {
    const int odd = popcountPortable(a.words[0] ^ b.words[0]) + popcountPortable(a.words[1] ^ b.words[1]);
    const int even = popcountPortable(a.words[2] ^ b.words[2]) + popcountPortable(a.words[3] ^ b.words[3]);
    return fromHalves(odd, 128, even);
}

PairDistance hashDistance(const PerceptualHash& a, const PerceptualHash& b) {
#ifdef TESSALY_X86
    // The popcnt path is chosen through the AVX2 check, which also requires popcnt.
    if (cpuHasAvx2()) return hashDistancePopcnt(a, b);
#endif
    return hashDistancePortable(a, b);
}

void CoarseTable::add(const CoarseBits& bits) {
    // Appends to four parallel columns so that every sample has the same index in each; the vector
    // scans load the same range from each column.
    wholeOdd.push_back(bits.wholeOdd);
    wholeEven.push_back(bits.wholeEven);
    reshapedOdd.push_back(bits.reshapedOdd);
    reshapedEven.push_back(bits.reshapedEven);
}

namespace {

int coarseDistancePortable(std::uint64_t probeOdd, std::uint64_t probeEven, std::uint64_t odd, std::uint64_t even) {
    // Each word is 64 bits long, so the coarse distance lies between 0 and 128, and the better of
    // the plain and mirrored counts is taken.
    return fromHalves(popcountPortable(probeOdd ^ odd), 64, popcountPortable(probeEven ^ even)).best();
}

}  // namespace

void coarseCandidatesPortable(const CoarseBits& probe, const CoarseTable& table, int limit, std::vector<int>& out) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        const int direct = coarseDistancePortable(probe.wholeOdd, probe.wholeEven, table.wholeOdd[i], table.wholeEven[i]);
        const int probeReshaped =
            coarseDistancePortable(probe.reshapedOdd, probe.reshapedEven, table.wholeOdd[i], table.wholeEven[i]);
        const int sampleReshaped =
            coarseDistancePortable(probe.wholeOdd, probe.wholeEven, table.reshapedOdd[i], table.reshapedEven[i]);
        // A sample is a candidate when any of the three pairings is within the limit; indices are
        // pushed in ascending order.
        if (std::min({direct, probeReshaped, sampleReshaped}) <= limit) out.push_back(static_cast<int>(i));
    }
}

std::vector<CoarseScan> coarseScansOfThisProcessor() {
    // The portable scan is always listed first; the vector scans are added only when the processor
    // supports them, so each available scan can be run on purpose.
    std::vector<CoarseScan> scans = {CoarseScan::Portable};
#ifdef TESSALY_X86
    if (cpuHasAvx2()) scans.push_back(CoarseScan::Avx2);
    if (cpuHasAvx512Popcount()) scans.push_back(CoarseScan::Avx512);
#endif
    return scans;
}

void coarseCandidatesBy(CoarseScan scan, const CoarseBits& probe, const CoarseTable& table, int limit,
                        std::vector<int>& out) {
    const std::vector<CoarseScan> available = coarseScansOfThisProcessor();
    // Asserts that the requested scan is available, so a vector scan is never run on a processor
    // that lacks its instructions.
    CV_Assert(std::find(available.begin(), available.end(), scan) != available.end());
#ifdef TESSALY_X86
    if (scan == CoarseScan::Avx512) return coarseCandidatesAvx512(probe, table, limit, out);
    if (scan == CoarseScan::Avx2) return coarseCandidatesAvx2(probe, table, limit, out);
#endif
    coarseCandidatesPortable(probe, table, limit, out);
}

void coarseCandidates(const CoarseBits& probe, const CoarseTable& table, int limit, std::vector<int>& out) {
#ifdef TESSALY_X86
    // Prefers AVX-512 with per-lane popcount, then AVX2, then the portable scan.
    if (cpuHasAvx512Popcount()) return coarseCandidatesAvx512(probe, table, limit, out);
    if (cpuHasAvx2()) return coarseCandidatesAvx2(probe, table, limit, out);
#endif
    coarseCandidatesPortable(probe, table, limit, out);
}

bool hasVectorPopcount() {
#ifdef TESSALY_X86
    // True only on x86 with both AVX2 and popcnt, the same condition that selects
    // hashDistancePopcnt.
    return cpuHasAvx2();
#else
    return false;
#endif
}

}  // namespace tessaly
