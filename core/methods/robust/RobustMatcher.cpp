#include "methods/robust/RobustMatcher.h"

#include "util/ParallelFor.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include <opencv2/core.hpp>

namespace tessaly {

namespace {

// ---- Thresholds ----
// All absolute, read off the distances between pictures that share nothing
// (bench/hash_null_distribution over unrelated videos: other films, a cartoon against the
// same film's later scenes, music visualisers, generated fractals, cellular automata and
// noise textures; about 10^6 pairs). With the best of the six views taken, unrelated pairs
// lie at 117.5 +- 5.8 bits; 1 pair in 10^4 comes within 76 bits (1.7 in 10^4 within 80),
// mostly nearly flat frames of look-alike sets. Copies lie far below (median over the samples
// of known copies): re-encodes and frame-rate changes 2-5 bits, a strong grade 14, a downscaled
// low-bit-rate copy 19, a mirrored one or one under a logo and a ticker 40. The samples of
// copies above the threshold are mostly fast pictures sampled at other moments; stretches
// bridge them (MAX_GAP_SECONDS, DEFAULT_MIN_SHARE).

// Bit distance at which a pair of samples counts as the same picture at sensitivity 0.5.
constexpr int DEFAULT_MATCH_DISTANCE = 76;
// Sensitivity 1 and 0 move the match distance by this many bits either way.
constexpr int MATCH_DISTANCE_SWING = 12;
// A stretch must last this long and this share of its informative samples must match: with
// unrelated pairs matching at 10^-4, nine matches in fifteen samples at one offset do not
// happen by chance; what remains are look-alike stills, which a share of matches over
// three seconds of moving pictures rules out.
constexpr double DEFAULT_MIN_SECONDS = 3.0;
constexpr double DEFAULT_MIN_SHARE = 0.6;
// A stretch ends after this long without a matching sample.
constexpr double MAX_GAP_SECONDS = 2.0;
// A query sample keeps at most this many nearest reference samples as votes: a still shot
// would otherwise vote for every offset inside it.
constexpr std::size_t MAX_VOTES_PER_SAMPLE = 24;
// Consecutive samples of one video whose pictures differ by no more than this (both views) are one
// held picture: they are searched and vote as one, so that a still or near-static video costs
// what its changes cost. Re-encoding moves a picture by 2-5 bits; a held frame stays at 0.
constexpr int HOLD_DISTANCE = 4;
// A query sample is walked along at most this many offsets (the strongest seeds first): footage
// that repeats itself more often than that, or a held picture, is matched at the offsets with most
// votes, and the matcher's work stays proportional to the query's length.
constexpr int MAX_WALKS_PER_SAMPLE = 24;
// Votes of one offset that seed a stretch.
constexpr int MIN_SEED_VOTES = 3;
// A found stretch widens through neighbouring samples this much above the match distance: at 92
// bits (sensitivity 0.5) 1.3 unrelated pairs in 10^3 come as close, against 0.15 in 10^3 at the
// match distance, yet a copy under a logo and a ticker, or a fast shot sampled at other moments,
// often lies there for seconds on end. Such samples only move the ends of a stretch that firm
// matches have found; they never found or confirm one.
constexpr int NEAR_DISTANCE_MARGIN = 16;
// Two consecutive samples of one video this far apart show unrelated pictures: a cut. Unrelated
// pictures lie at 117 +- 6 bits; 1 pair in 10^3 comes within 92.
constexpr int CUT_DISTANCE = 96;
// Stretches shorter than the minimum above may still count when they are close enough (see
// ShortStretchRule), down to this long at sensitivity 0.5, and never below five samples: windows
// of three or four samples lie within the match distance along unrelated videos' offsets
// hundreds of times in 10^6.
constexpr double MIN_SHORT_SECONDS = 1.0;
constexpr int MIN_SHORT_SAMPLES = 5;
// Bits a short stretch must lie below the lowest chance mean at sensitivity 0.5; sensitivity 1
// doubles it, 0 takes it to nothing.
constexpr double SHORT_MARGIN = 8.0;
// The closest mean of chance windows of 5-15 samples that are one shot in both videos.
constexpr double ONE_SHOT_NULL_FLOOR = 36.5;
// A short stretch whose query range matches another place of the reference within this many
// bits of its own mean is ambiguous.
constexpr double AMBIGUITY_MARGIN = 10.0;
// Mean distance of unrelated pictures, the zero point of the confidence.
constexpr double UNRELATED_MEAN_DISTANCE = 128.0;

bool informative(const HashSample& s) { return s.structure >= RobustMatcher::MIN_STRUCTURE; }

[[noreturn]] void raiseCancelled() { CV_Error(cv::Error::StsError, "Comparison was cancelled."); }

CoarseBits coarseBitsOf(const HashSample& s) {
    return {s.whole.words[0], s.whole.words[2], s.reshaped.words[0], s.reshaped.words[2]};
}

struct Neighbour {
    int distance;
    int reference;
};

// Nearest reference samples of every query sample, within the match distance. Held pictures are
// searched once: the nearest held pictures of the reference are found for each held picture of
// the query, and each query sample of a hold then votes for the reference sample as far into
// the reference's hold as it lies into its own (holds that begin together stay together).
class NeighbourSearch {
public:
    NeighbourSearch(const RobustReference& reference, const std::vector<HashSample>& query, int matchDistance)
        : reference(reference),
          query(query),
          queryHolds(holdsOf(query)),
          matchDistance(matchDistance),
          // Over the 128 coarse bits a matching pair sits at about half its full distance;
          // the margin keeps pairs whose errors fall in the coarse bits.
          coarseLimit(matchDistance / 2 + 10),
          found(queryHolds.count()) {}

    std::vector<std::vector<Neighbour>> run(const std::atomic<bool>* cancel, const std::function<void(double)>& progress) {
        const int threads = static_cast<int>(std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
        const int holds = queryHolds.count();
        const int blocks = (holds + BLOCK - 1) / BLOCK;
        // Progress is told from the calling thread only, as its listeners expect.
        const auto makeWorker = [&progress](int worker) {
            return Worker{worker == 0 && progress ? &progress : nullptr, {}};
        };
        const auto searchBlock = [this, holds](int block, Worker& worker) {
            const int first = block * BLOCK;
            const int last = std::min(first + BLOCK, holds);
            for (int h = first; h < last; ++h) searchOne(h, worker.coarse);
            if (worker.progress) (*worker.progress)(double(last) / double(holds));
        };
        const bool complete = parallelForWithState(blocks, threads, makeWorker, searchBlock, cancel);
        if (!complete || (cancel && cancel->load())) raiseCancelled();
        return perSample();
    }

private:
    static constexpr int BLOCK = 32;

    struct Worker {
        const std::function<void(double)>* progress;  // null on the helper threads
        std::vector<int> coarse;                       // scratch of the coarse search
    };

    void searchOne(int hold, std::vector<int>& coarse) {
        std::size_t measured = 0;
        searchNear(hold, coarse, measured);
        pairDistances += measured;
    }

    void searchNear(int hold, std::vector<int>& coarse, std::size_t& measured) {
        const HashSample& sample = query[static_cast<std::size_t>(queryHolds.first[static_cast<std::size_t>(hold)])];
        if (!informative(sample)) return;
        coarse.clear();
        coarseCandidates(coarseBitsOf(sample), reference.coarse(), coarseLimit, coarse);
        const std::vector<HashSample>& held = reference.heldPictures();
        std::vector<Neighbour> out;
        for (int h : coarse) {
            const HashSample& candidate = held[static_cast<std::size_t>(h)];
            if (!informative(candidate)) continue;
            const int d = RobustMatcher::pairDistance(sample, candidate);
            ++measured;
            if (d <= matchDistance) out.push_back({d, h});
        }
        if (out.size() > MAX_VOTES_PER_SAMPLE) {
            std::nth_element(out.begin(), out.begin() + MAX_VOTES_PER_SAMPLE, out.end(),
                             [](const Neighbour& a, const Neighbour& b) {
                                 return a.distance != b.distance ? a.distance < b.distance : a.reference < b.reference;
                             });
            out.resize(MAX_VOTES_PER_SAMPLE);
        }
        // Exactly sized: the search may have held thousands of candidates.
        found[static_cast<std::size_t>(hold)] = std::vector<Neighbour>(out.begin(), out.end());
    }

    // The held pictures' neighbours as reference samples per query sample.
    std::vector<std::vector<Neighbour>> perSample() const {
        std::vector<std::vector<Neighbour>> samples(query.size());
        const SampleHolds& refHolds = reference.holds();
        for (int h = 0; h < queryHolds.count(); ++h) {
            const std::vector<Neighbour>& near = found[static_cast<std::size_t>(h)];
            if (near.empty()) continue;
            for (int q = queryHolds.firstOf(h); q <= queryHolds.lastOf(h); ++q) {
                const int into = q - queryHolds.firstOf(h);
                std::vector<Neighbour>& out = samples[static_cast<std::size_t>(q)];
                for (const Neighbour& n : near)
                    if (into <= refHolds.lastOf(n.reference) - refHolds.firstOf(n.reference))
                        out.push_back({n.distance, refHolds.firstOf(n.reference) + into});
            }
        }
        return samples;
    }

    const RobustReference& reference;
    const std::vector<HashSample>& query;
    const SampleHolds queryHolds;
    const int matchDistance;
    const int coarseLimit;
    std::vector<std::vector<Neighbour>> found;  // per query hold, reference holds

public:
    std::atomic<std::size_t> pairDistances{0};
};

struct Seed {
    int offset;
    int queryStart;
    int queryEnd;
    int votes;
};

// Runs of votes along one offset, split where the votes leave a gap.
std::vector<Seed> seedsFromVotes(const std::vector<std::vector<Neighbour>>& neighbours, int maxGap) {
    std::vector<std::pair<int, int>> votes;  // (offset, query sample)
    for (std::size_t q = 0; q < neighbours.size(); ++q)
        for (const Neighbour& n : neighbours[q]) votes.emplace_back(n.reference - static_cast<int>(q), static_cast<int>(q));
    std::sort(votes.begin(), votes.end());
    std::vector<Seed> seeds;
    std::size_t i = 0;
    while (i < votes.size()) {
        std::size_t j = i + 1;
        while (j < votes.size() && votes[j].first == votes[i].first && votes[j].second - votes[j - 1].second <= maxGap)
            ++j;
        if (static_cast<int>(j - i) >= MIN_SEED_VOTES)
            seeds.push_back({votes[i].first, votes[i].second, votes[j - 1].second, static_cast<int>(j - i)});
        i = j;
    }
    // Strongest first: they claim the walks of a query sample before weaker ones.
    std::stable_sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.votes > b.votes; });
    return seeds;
}

enum class SampleState { Match, Mismatch, Unknown, Outside };

// Walks the pairs of one offset, allowing the true offset to lie a sample to either side:
// two videos rarely sample exactly the same moments.
class DiagonalWalk {
public:
    DiagonalWalk(const std::vector<HashSample>& reference, const std::vector<HashSample>& query, int matchDistance)
        : reference(reference), query(query), matchDistance(matchDistance) {}

    struct Probe {
        SampleState state = SampleState::Outside;
        int distance = HASH_BITS;
        int shift = 0;  // -2..+2 half intervals: where the best reference picture lay
    };

    Probe probe(int q, int offset) const {
        ++probes;
        Probe p;
        const int r = q + offset;
        if (q < 0 || q >= static_cast<int>(query.size()) || r < 0 || r >= static_cast<int>(reference.size())) return p;
        p.distance = RobustMatcher::diagonalDistance(reference, r, query[static_cast<std::size_t>(q)], &p.shift);
        if (p.distance > HASH_BITS) {
            p.state = SampleState::Unknown;
            p.distance = HASH_BITS;
            return p;
        }
        p.state = p.distance <= matchDistance ? SampleState::Match : SampleState::Mismatch;
        return p;
    }

    // Furthest query sample from `from` in direction `step` before more than `maxGap` samples
    // in a row fail to match (or the videos end), not into query samples walked `cap` times.
    int extend(int from, int offset, int step, int maxGap, const std::vector<int>& walks, int cap) const {
        return reach(from, offset, step, maxGap, matchDistance, step > 0 ? INT_MAX : INT_MIN, &walks, cap);
    }

    // Furthest query sample from `from` in direction `step`, not beyond `bound`, that lies within
    // `distanceLimit` with no more than `maxGap` samples beyond it in a row on the way.
    int reach(int from, int offset, int step, int maxGap, int distanceLimit, int bound,
              const std::vector<int>* walks = nullptr, int cap = 0) const {
        int last = from, misses = 0;
        for (int q = from + step; step > 0 ? q <= bound : q >= bound; q += step) {
            if (walks && q >= 0 && q < static_cast<int>(walks->size()) && (*walks)[static_cast<std::size_t>(q)] >= cap)
                break;
            const Probe p = probe(q, offset);
            if (p.state == SampleState::Outside) break;
            if (p.state == SampleState::Unknown) continue;
            if (p.distance <= distanceLimit) {
                last = q;
                misses = 0;
            } else if (++misses > maxGap) {
                break;
            }
        }
        return last;
    }

    std::size_t probeCount() const { return probes; }

private:
    const std::vector<HashSample>& reference;
    const std::vector<HashSample>& query;
    const int matchDistance;
    mutable std::size_t probes = 0;  // one walk belongs to one search on one thread
};

// Widens each stretch (sorted by query start) through the near matches around it, never into
// its neighbours; the earlier of two stretches has the first claim on the samples between them.
void widenThroughNearMatches(const DiagonalWalk& walk, std::vector<SampleMatch>& stretches, int nearDistance,
                             int maxGap) {
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        SampleMatch& s = stretches[i];
        const int lowest = i > 0 ? stretches[i - 1].queryEnd + 1 : 0;
        const int highest = i + 1 < stretches.size() ? stretches[i + 1].queryStart - 1 : INT_MAX;
        s.queryStart = walk.reach(s.queryStart, s.offset, -1, maxGap, nearDistance, lowest);
        s.queryEnd = walk.reach(s.queryEnd, s.offset, +1, maxGap, nearDistance, highest);
    }
}

// A candidate stretch: the matches of one offset over a query range, trimmed to matches at
// both ends.
struct Stretch {
    SampleMatch match;
    int matches = 0;
    double score = 0.0;
};

// Splits [start, end] at gaps of more than maxGap mismatches and measures every piece.
std::vector<Stretch> measurePieces(const DiagonalWalk& walk, int offset, int start, int end, int maxGap) {
    std::vector<Stretch> pieces;
    std::vector<DiagonalWalk::Probe> probes;
    for (int q = start; q <= end; ++q) probes.push_back(walk.probe(q, offset));
    std::size_t i = 0;
    while (i < probes.size()) {
        while (i < probes.size() && probes[i].state != SampleState::Match) ++i;
        if (i == probes.size()) break;
        std::size_t last = i, j = i;
        int misses = 0;
        for (; j < probes.size(); ++j) {
            if (probes[j].state == SampleState::Match) {
                last = j;
                misses = 0;
            } else if (probes[j].state != SampleState::Unknown && ++misses > maxGap) {
                break;
            }
        }
        Stretch s;
        int mismatches = 0, shiftVotes[5] = {0, 0, 0, 0, 0};
        double distanceSum = 0.0;
        for (std::size_t k = i; k <= last; ++k) {
            if (probes[k].state == SampleState::Match) {
                ++s.matches;
                distanceSum += probes[k].distance;
                ++shiftVotes[probes[k].shift + 2];
            } else if (probes[k].state == SampleState::Mismatch) {
                ++mismatches;
            }
        }
        // Whole samples only: a stretch's offset is reported in samples.
        const int halfShift = static_cast<int>(std::max_element(shiftVotes, shiftVotes + 5) - shiftVotes) - 2;
        const int bestShift = halfShift / 2;
        s.match.queryStart = start + static_cast<int>(i);
        s.match.queryEnd = start + static_cast<int>(last);
        s.match.offset = offset + bestShift;
        s.match.share = double(s.matches) / double(s.matches + mismatches);
        s.match.meanDistance = distanceSum / s.matches;
        s.score = s.matches * (1.0 - s.match.meanDistance / UNRELATED_MEAN_DISTANCE);
        pieces.push_back(s);
        i = last + 1;
    }
    return pieces;
}

// Parts of [start, end] not covered by any taken range.
std::vector<std::pair<int, int>> freeParts(int start, int end, const std::vector<std::pair<int, int>>& taken) {
    std::vector<std::pair<int, int>> parts{{start, end}};
    for (const auto& [takenStart, takenEnd] : taken) {
        std::vector<std::pair<int, int>> next;
        for (const auto& [s, e] : parts) {
            if (takenEnd < s || takenStart > e) {
                next.emplace_back(s, e);
                continue;
            }
            if (s < takenStart) next.emplace_back(s, takenStart - 1);
            if (e > takenEnd) next.emplace_back(takenEnd + 1, e);
        }
        parts = std::move(next);
    }
    return parts;
}

// Mean probe distance of the informative samples of a query range along one offset, and how many
// there are.
struct RangeCloseness {
    double mean = HASH_BITS;
    int known = 0;
};

RangeCloseness closenessAlong(const DiagonalWalk& walk, int queryStart, int queryEnd, int offset) {
    RangeCloseness c;
    long sum = 0;
    for (int q = queryStart; q <= queryEnd; ++q) {
        const DiagonalWalk::Probe p = walk.probe(q, offset);
        if (p.state != SampleState::Match && p.state != SampleState::Mismatch) continue;
        sum += p.distance;
        ++c.known;
    }
    if (c.known > 0) c.mean = double(sum) / c.known;
    return c;
}

// When a stretch too short for the share rule counts: its mean distance, over all its informative
// samples, must lie clearly below the lowest mean that a window of as many consecutive samples
// reaches between unrelated videos along any offset (bench/hash_null_distribution over about
// 10^6 windows per length at 5 samples/s: unrelated films, later scenes of the same film with its
// flat look-alike sets, music visualisers, a fixed camera, a screen recording). Chance windows of
// five samples come as close as 17 bits (a flat look-alike set), of ten 64, of fifteen 79; copies
// of short shots lie at 2-20 bits, fast footage sampled at other moments at 40-65.
class ShortStretchRule {
public:
    ShortStretchRule(double margin, int minSamples, std::vector<bool> queryCuts, std::vector<bool> referenceCuts)
        : margin(margin), minSamples(minSamples), queryCuts(std::move(queryCuts)), referenceCuts(std::move(referenceCuts)) {}

    // Confidence in 0..1 (0 at the closest chance, 1 for identical pictures), or none if the
    // stretch does not count.
    std::optional<double> confidence(const DiagonalWalk& walk, const SampleMatch& m) const {
        const RangeCloseness c = closenessAlong(walk, m.queryStart, m.queryEnd, m.offset);
        if (c.known < minSamples || c.mean > limitFor(m, c.known)) return std::nullopt;
        return std::clamp(1.0 - c.mean / floorFor(m, c.known), 0.0, 1.0);
    }

    double limitFor(const SampleMatch& m, int known) const { return floorFor(m, known) - margin; }

private:
    // Lowest window mean between unrelated videos, by window length in samples (index 0 = 5).
    static double nullFloor(int samples) {
        static constexpr std::array<double, 11> FLOOR = {17.4, 32.2, 43.4, 51.9, 58.7, 63.9, 68.1, 71.5, 74.2, 76.6, 78.7};
        return FLOOR[static_cast<std::size_t>(std::clamp(samples, 5, 15) - 5)];
    }

    // A stretch that is one shot in both videos (cuts at both ends in both) is held to the
    // closest chance among such windows: about 0.8 % of the windows, none closer than 36 bits
    // (a flat look-alike set between cuts), where any window of five samples comes to 17.
    double floorFor(const SampleMatch& m, int known) const {
        const bool oneShot = boundedByCuts(queryCuts, referenceCuts, m.queryStart, m.queryEnd, m.offset);
        return oneShot ? std::max(nullFloor(known), ONE_SHOT_NULL_FLOOR) : nullFloor(known);
    }

    const double margin;
    const int minSamples;
    const std::vector<bool> queryCuts, referenceCuts;
};

// Whether the query range of a short stretch matches about as well at another place of the
// reference (a still or nearly flat shot, or footage that repeats): such a stretch cannot be
// placed by its content.
bool lyingElsewhere(const DiagonalWalk& walk, const std::vector<std::vector<Neighbour>>& neighbours,
                    const SampleMatch& m, const ShortStretchRule& rule) {
    const RangeCloseness own = closenessAlong(walk, m.queryStart, m.queryEnd, m.offset);
    std::vector<int> offsets;
    for (int q = m.queryStart; q <= m.queryEnd; ++q)
        for (const Neighbour& n : neighbours[static_cast<std::size_t>(q)]) {
            const int offset = n.reference - q;
            if (std::abs(offset - m.offset) > 2) offsets.push_back(offset);
        }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const double rival = std::min(rule.limitFor(m, own.known), own.mean + AMBIGUITY_MARGIN);
    for (int offset : offsets)
        if (closenessAlong(walk, m.queryStart, m.queryEnd, offset).mean <= rival) return true;
    return false;
}

int minShortSamples(double minSeconds, double rate) {
    return std::max(MIN_SHORT_SAMPLES, static_cast<int>(std::ceil(minSeconds / DEFAULT_MIN_SECONDS * MIN_SHORT_SECONDS * rate)));
}

// ---- Stretches at another speed ----
// Footage played faster or slower runs along a line of another slope through the (query,
// reference) plane. The votes of the neighbour search are read along lines of speeds 2 % apart
// (over the fifteen samples of a shortest stretch a line 1 % off drifts by a sixth of a sample),
// seeds are walked along their line, the line is refitted to the matches, and what it finds must
// pass the same length and share as a stretch along an offset.
constexpr double SPEED_STEP = 1.02;
// Votes in one intercept bin of one speed, close together in time, that seed a sloped walk.
constexpr int MIN_SLOPED_SEED_VOTES = 3;
// A stretch along an offset this many minimum lengths long is footage at its own speed: its
// votes seed no line (they would only find it again, at the cost of walking it once per speed).
constexpr int OWN_SPEED_LENGTHS = 4;
// A line this close to speed 1 is what the offsets find: at 4 % a walk along an offset keeps
// within a sample of the line for 25 samples (5 s), and its pieces already place every frame
// within the scorer's second.
constexpr double MIN_SPEED_CHANGE = 0.04;
// A piece along an offset belongs to a line when its middle lies this close to it, in samples.
constexpr double ON_LINE_SAMPLES = 2.0;
// Fewer distinct held pictures than this on either side leave the slope undetermined (a still
// against a still matches along any line).
constexpr int MIN_SLOPED_HOLDS = 4;
// Nor do a seed's votes within fewer held pictures than this on either side.
constexpr int MIN_SEED_HOLDS = 3;

struct Line {
    double speed = 1.0;
    double intercept = 0.0;
    double at(double q) const { return intercept + speed * q; }
};

struct LinePoint {
    int query;
    double reference;  // where the best reference picture lay, in samples
};

// A candidate stretch along a line, trimmed to matches at both ends.
struct SlopedStretch {
    SampleMatch match;
    Line line;
    int matches = 0;
    double score = 0.0;
    std::vector<LinePoint> points;
};

// Probes query samples against the reference pictures a line passes, with the tolerance of the
// walk along an offset (a sample either way).
class SlopedWalk {
public:
    SlopedWalk(const std::vector<HashSample>& reference, const std::vector<HashSample>& query, int matchDistance)
        : reference(reference), query(query), matchDistance(matchDistance) {}

    struct Probe {
        SampleState state = SampleState::Outside;
        int distance = HASH_BITS;
        double position = 0.0;
    };

    Probe probe(int q, const Line& line) const {
        ++probes;
        Probe p;
        const double at = line.at(q);
        if (q < 0 || q >= static_cast<int>(query.size()) || !(at > -0.5) || at >= reference.size() - 0.5) return p;
        const int r = static_cast<int>(std::lround(at));
        int shift = 0;
        p.distance = RobustMatcher::diagonalDistance(reference, r, query[static_cast<std::size_t>(q)], &shift);
        p.position = r + shift / 2.0;
        if (p.distance > HASH_BITS) {
            p.state = SampleState::Unknown;
            p.distance = HASH_BITS;
            return p;
        }
        p.state = p.distance <= matchDistance ? SampleState::Match : SampleState::Mismatch;
        return p;
    }

    // As DiagonalWalk::reach, along a line; not into query samples walked `cap` times (when
    // `walks` is given).
    int reach(int from, const Line& line, int step, int maxGap, int distanceLimit, int bound,
              const std::vector<int>* walks = nullptr, int cap = 0) const {
        int last = from, misses = 0;
        for (int q = from + step; step > 0 ? q <= bound : q >= bound; q += step) {
            if (walks && q >= 0 && q < static_cast<int>(walks->size()) && (*walks)[static_cast<std::size_t>(q)] >= cap)
                break;
            const Probe p = probe(q, line);
            if (p.state == SampleState::Outside) break;
            if (p.state == SampleState::Unknown) continue;
            if (p.distance <= distanceLimit) {
                last = q;
                misses = 0;
            } else if (++misses > maxGap) {
                break;
            }
        }
        return last;
    }

    // Splits [start, end] along the line at gaps of more than maxGap mismatches and measures
    // every piece.
    std::vector<SlopedStretch> pieces(const Line& line, int start, int end, int maxGap) const {
        std::vector<SlopedStretch> found;
        std::vector<Probe> probes;
        for (int q = start; q <= end; ++q) probes.push_back(probe(q, line));
        std::size_t i = 0;
        while (i < probes.size()) {
            while (i < probes.size() && probes[i].state != SampleState::Match) ++i;
            if (i == probes.size()) break;
            std::size_t last = i;
            int misses = 0;
            for (std::size_t j = i; j < probes.size(); ++j) {
                if (probes[j].state == SampleState::Match) {
                    last = j;
                    misses = 0;
                } else if (probes[j].state != SampleState::Unknown && ++misses > maxGap) {
                    break;
                }
            }
            SlopedStretch s;
            s.line = line;
            int mismatches = 0;
            double distanceSum = 0.0;
            for (std::size_t k = i; k <= last; ++k) {
                if (probes[k].state == SampleState::Match) {
                    ++s.matches;
                    distanceSum += probes[k].distance;
                    s.points.push_back({start + static_cast<int>(k), probes[k].position});
                } else if (probes[k].state == SampleState::Mismatch) {
                    ++mismatches;
                }
            }
            s.match.queryStart = start + static_cast<int>(i);
            s.match.queryEnd = start + static_cast<int>(last);
            s.match.share = double(s.matches) / double(s.matches + mismatches);
            s.match.meanDistance = distanceSum / s.matches;
            s.score = s.matches * (1.0 - s.match.meanDistance / UNRELATED_MEAN_DISTANCE);
            found.push_back(std::move(s));
            i = last + 1;
        }
        return found;
    }

    std::size_t probeCount() const { return probes; }

private:
    const std::vector<HashSample>& reference;
    const std::vector<HashSample>& query;
    const int matchDistance;
    mutable std::size_t probes = 0;
};

// The least-squares line through the matches, or `fallback` when they cannot fix a slope in
// the range followed.
Line fitLine(const std::vector<LinePoint>& points, const Line& fallback) {
    if (points.size() < 3) return fallback;
    double mq = 0.0, mr = 0.0;
    for (const LinePoint& p : points) {
        mq += p.query;
        mr += p.reference;
    }
    mq /= double(points.size());
    mr /= double(points.size());
    double sqq = 0.0, sqr = 0.0;
    for (const LinePoint& p : points) {
        sqq += (p.query - mq) * (p.query - mq);
        sqr += (p.query - mq) * (p.reference - mr);
    }
    if (sqq <= 0.0) return fallback;
    const double speed = sqr / sqq;
    if (!(speed >= RobustMatcher::MIN_SPEED && speed <= RobustMatcher::MAX_SPEED)) return fallback;
    return {speed, mr - speed * mq};
}

struct SlopedSeed {
    Line line;
    int queryStart;
    int queryEnd;
    int votes;
};

// The speeds the vote reads, 0.5 to 2, without speed 1 itself.
std::vector<double> votedSpeeds() {
    std::vector<double> speeds;
    const int steps = static_cast<int>(std::lround(std::log(RobustMatcher::MAX_SPEED) / std::log(SPEED_STEP)));
    for (int k = -steps; k <= steps; ++k) {
        const double speed = std::pow(SPEED_STEP, k);
        // Lines a step inside the band still seed speeds at its edge.
        if (std::abs(speed - 1.0) >= MIN_SPEED_CHANGE - (SPEED_STEP - 1.0)) speeds.push_back(speed);
    }
    return speeds;
}

// Runs of votes in one intercept bin of one speed, split where the votes leave a gap.
std::vector<SlopedSeed> slopedSeeds(const std::vector<std::pair<int, int>>& votes, int maxGap) {
    std::vector<SlopedSeed> seeds;
    std::vector<std::pair<long, int>> binned;  // (intercept bin, query sample)
    for (double speed : votedSpeeds()) {
        binned.clear();
        for (const auto& [q, r] : votes) binned.emplace_back(std::lround(r - speed * q), q);
        std::sort(binned.begin(), binned.end());
        std::size_t i = 0;
        while (i < binned.size()) {
            std::size_t j = i + 1;
            while (j < binned.size() && binned[j].first == binned[i].first &&
                   binned[j].second - binned[j - 1].second <= maxGap)
                ++j;
            if (static_cast<int>(j - i) >= MIN_SLOPED_SEED_VOTES)
                seeds.push_back({{speed, double(binned[i].first)}, binned[i].second, binned[j - 1].second,
                                 static_cast<int>(j - i)});
            i = j;
        }
    }
    std::stable_sort(seeds.begin(), seeds.end(),
                     [](const SlopedSeed& a, const SlopedSeed& b) { return a.votes > b.votes; });
    return seeds;
}

int queryLength(const SampleMatch& m) { return m.queryEnd - m.queryStart + 1; }

// Whether a stretch along an offset lies on the line: its middle within ON_LINE_SAMPLES.
bool onLine(const SampleMatch& m, const Line& line) {
    const double middle = 0.5 * (m.queryStart + m.queryEnd);
    return std::abs(middle + m.offset - line.at(middle)) <= ON_LINE_SAMPLES;
}

// Held picture of every sample.
std::vector<int> holdIndex(const SampleHolds& holds) {
    std::vector<int> index(static_cast<std::size_t>(holds.total), 0);
    for (int h = 0; h < holds.count(); ++h)
        for (int i = holds.firstOf(h); i <= holds.lastOf(h); ++i) index[static_cast<std::size_t>(i)] = h;
    return index;
}

// Whether the matches of a sloped stretch pass enough distinct pictures on both sides to fix
// its slope.
bool slopeDetermined(const SlopedStretch& s, const std::vector<int>& queryHolds, const std::vector<int>& referenceHolds) {
    std::vector<int> q, r;
    for (const LinePoint& p : s.points) {
        q.push_back(queryHolds[static_cast<std::size_t>(p.query)]);
        const long at = std::clamp<long>(std::lround(p.reference), 0, static_cast<long>(referenceHolds.size()) - 1);
        r.push_back(referenceHolds[static_cast<std::size_t>(at)]);
    }
    for (std::vector<int>* v : {&q, &r}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    return static_cast<int>(std::min(q.size(), r.size())) >= MIN_SLOPED_HOLDS;
}

}  // namespace

std::vector<bool> shotStarts(const std::vector<HashSample>& samples) {
    std::vector<bool> starts(samples.size(), false);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i == 0 || informative(samples[i]) != informative(samples[i - 1])) {
            starts[i] = true;
            continue;
        }
        if (!informative(samples[i])) continue;
        const HashSample &before = samples[i - 1], &now = samples[i];
        // The cut lies in one of the two half intervals: before the picture half a sample later,
        // or after it.
        const int whole = hashDistance(before.whole, now.whole).plain;
        const int firstHalf = hashDistance(before.whole, before.between).plain;
        const int secondHalf = hashDistance(before.between, now.whole).plain;
        starts[i] = whole >= CUT_DISTANCE && std::max(firstHalf, secondHalf) >= CUT_DISTANCE;
    }
    return starts;
}

bool boundedByCuts(const std::vector<bool>& queryStarts, const std::vector<bool>& referenceStarts, int queryStart,
                   int queryEnd, int offset) {
    auto startsAt = [](const std::vector<bool>& starts, int i) {
        return i == static_cast<int>(starts.size()) || (i >= 0 && i < static_cast<int>(starts.size()) && starts[static_cast<std::size_t>(i)]);
    };
    auto startsNear = [&](const std::vector<bool>& starts, int i) {
        return startsAt(starts, i - 1) || startsAt(starts, i) || startsAt(starts, i + 1);
    };
    return startsAt(queryStarts, queryStart) && startsAt(queryStarts, queryEnd + 1) &&
           startsNear(referenceStarts, queryStart + offset) && startsNear(referenceStarts, queryEnd + 1 + offset);
}

SampleHolds holdsOf(const std::vector<HashSample>& samples) {
    SampleHolds holds;
    holds.total = static_cast<int>(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!holds.first.empty()) {
            const HashSample& held = samples[static_cast<std::size_t>(holds.first.back())];
            const HashSample& now = samples[i];
            const bool same =
                informative(held) == informative(now) &&
                (!informative(now) || (hashDistance(held.whole, now.whole).plain <= HOLD_DISTANCE &&
                                       hashDistance(held.reshaped, now.reshaped).plain <= HOLD_DISTANCE));
            if (same) continue;
        }
        holds.first.push_back(static_cast<int>(i));
    }
    return holds;
}

RobustReference::RobustReference(std::vector<HashSample> samples)
    : referenceSamples(std::move(samples)), sampleHolds(holdsOf(referenceSamples)) {
    holdSamples.reserve(sampleHolds.first.size());
    for (int first : sampleHolds.first) {
        holdSamples.push_back(referenceSamples[static_cast<std::size_t>(first)]);
        coarseTable.add(coarseBitsOf(holdSamples.back()));
    }
}

RobustMatcher::RobustMatcher(double sensitivity) {
    // Looseness: 0.5 at the default, rising as the sensitivity falls (higher sensitivity is
    // stricter, as with the classic method).
    const double s = 1.0 - std::clamp(sensitivity, 0.0, 1.0);
    matchDistance = DEFAULT_MATCH_DISTANCE + static_cast<int>(std::lround((s - 0.5) * 2.0 * MATCH_DISTANCE_SWING));
    minSeconds = DEFAULT_MIN_SECONDS * std::pow(2.0, std::max(0.0, (0.5 - s) * 2.0));
    minShare = std::clamp(DEFAULT_MIN_SHARE - std::min(0.0, (s - 0.5) * 0.4), 0.3, 0.9);
    shortMargin = SHORT_MARGIN * (1.0 - s) * 2.0;
}

void RobustMatcher::setSamplingRate(double samplesPerSecond) {
    if (!(std::isfinite(samplesPerSecond) && samplesPerSecond > 0.0))
        CV_Error(cv::Error::StsBadArg, "Invalid sampling rate.");
    rate = samplesPerSecond;
}

int RobustMatcher::betweenDistance(const HashSample& a, const HashSample& b) {
    return std::min(hashDistance(a.whole, b.between).best(), hashDistance(a.reshaped, b.between).best());
}

int RobustMatcher::pairDistance(const HashSample& a, const HashSample& b) {
    const int direct = hashDistance(a.whole, b.whole).best();
    const int first = hashDistance(a.reshaped, b.whole).best();
    const int second = hashDistance(a.whole, b.reshaped).best();
    return std::min({direct, first, second});
}

int RobustMatcher::diagonalDistance(const std::vector<HashSample>& reference, int r, const HashSample& qs,
                                    int* bestShift) {
    if (!informative(qs) || !informative(reference[static_cast<std::size_t>(r)])) return HASH_BITS + 1;
    // Candidates in half-interval steps: the reference samples r-1, r, r+1 and the pictures
    // between them.
    int distance = HASH_BITS, best = 0;
    for (int shift : {0, -1, 1, -2, 2}) {
        const int rr = r + shift / 2;
        if (rr < 0 || rr >= static_cast<int>(reference.size())) continue;
        const HashSample& rs = reference[static_cast<std::size_t>(rr)];
        if (!informative(rs)) continue;
        int d = HASH_BITS;
        if (shift % 2 == 0)
            d = pairDistance(qs, rs);
        else if (shift == -1 && rr - 1 >= 0)  // between r-1 and r
            d = betweenDistance(qs, reference[static_cast<std::size_t>(rr - 1)]);
        else if (shift == 1)  // between r and r+1
            d = betweenDistance(qs, rs);
        if (d < distance) {
            distance = d;
            best = shift;
        }
    }
    if (bestShift) *bestShift = best;
    return distance;
}

namespace {

struct SlopedSearch {
    const RobustReference& indexed;
    const std::vector<HashSample>& query;
    int matchDistance;
    int minSamples;
    double minShare;
    int maxGap;
    const std::atomic<bool>* cancel;

    // The votes that may seed a line: all but those of the long stretches along offsets.
    std::vector<std::pair<int, int>> freeVotes(const std::vector<std::vector<Neighbour>>& neighbours,
                                               const std::vector<SampleMatch>& found) const {
        std::vector<const SampleMatch*> ownSpeed;
        for (const SampleMatch& m : found)
            if (queryLength(m) >= OWN_SPEED_LENGTHS * minSamples) ownSpeed.push_back(&m);
        std::vector<std::pair<int, int>> votes;
        for (std::size_t q = 0; q < neighbours.size(); ++q)
            for (const Neighbour& n : neighbours[q]) {
                const int at = static_cast<int>(q);
                const bool known = std::any_of(ownSpeed.begin(), ownSpeed.end(), [&](const SampleMatch* m) {
                    return m->queryStart <= at && at <= m->queryEnd && std::abs(n.reference - at - m->offset) <= 2;
                });
                if (!known) votes.emplace_back(at, n.reference);
            }
        return votes;
    }

    bool acceptable(const SlopedStretch& s, const std::vector<int>& queryHolds,
                    const std::vector<int>& referenceHolds) const {
        return queryLength(s.match) >= minSamples && s.match.share >= minShare &&
               s.matches >= minSamples * minShare && std::abs(s.line.speed - 1.0) >= MIN_SPEED_CHANGE &&
               slopeDetermined(s, queryHolds, referenceHolds);
    }

    // Walks a seed's line, refits it to the matches twice and returns the pieces along the last
    // line; every query sample walked counts against its cap.
    std::vector<SlopedStretch> walkSeed(const SlopedWalk& walk, const SlopedSeed& seed, std::vector<int>& walks) const {
        Line line = seed.line;
        int start = walk.reach(seed.queryStart, line, -1, maxGap, matchDistance, INT_MIN, &walks, MAX_WALKS_PER_SAMPLE);
        int end = walk.reach(seed.queryEnd, line, +1, maxGap, matchDistance, INT_MAX, &walks, MAX_WALKS_PER_SAMPLE);
        for (int q = start; q <= end; ++q) ++walks[static_cast<std::size_t>(q)];
        // Too short to count whatever the line: not worth refitting.
        if (end - start + 1 < minSamples) return {};
        for (int refit = 0; refit < 2; ++refit) {
            std::vector<SlopedStretch> pieces = walk.pieces(line, start, end, maxGap);
            if (pieces.empty()) return {};
            const SlopedStretch& best = *std::max_element(
                pieces.begin(), pieces.end(), [](const SlopedStretch& a, const SlopedStretch& b) { return a.score < b.score; });
            if (best.matches < minSamples * minShare) return {};
            line = fitLine(best.points, line);
            start = walk.reach(best.match.queryStart, line, -1, maxGap, matchDistance, INT_MIN);
            end = walk.reach(best.match.queryEnd, line, +1, maxGap, matchDistance, INT_MAX);
        }
        return walk.pieces(line, start, end, maxGap);
    }

    std::vector<SlopedStretch> run(const std::vector<std::vector<Neighbour>>& neighbours,
                                   const std::vector<SampleMatch>& found, std::size_t& probes) const {
        const SlopedWalk walk(indexed.samples(), query, matchDistance);
        const std::vector<int> queryHolds = holdIndex(holdsOf(query)), referenceHolds = holdIndex(indexed.holds());
        std::vector<SlopedStretch> candidates;
        std::vector<Line> lines;                              // every walk's line
        std::vector<std::vector<int>> linesAt(query.size());  // per query sample, the walks' lines over it
        std::vector<int> walks(query.size(), 0);
        const auto holdsAcross = [](const std::vector<int>& holds, double first, double last) {
            const auto at = [&](double i) {
                return holds[static_cast<std::size_t>(std::clamp<long>(std::lround(i), 0, static_cast<long>(holds.size()) - 1))];
            };
            return at(last) - at(first) + 1;
        };
        for (const SlopedSeed& seed : slopedSeeds(freeVotes(neighbours, found), maxGap)) {
            if (cancel && cancel->load()) raiseCancelled();
            if (walks[static_cast<std::size_t>(seed.queryStart)] >= MAX_WALKS_PER_SAMPLE) continue;
            // Votes within a few held pictures fix no slope (a still against a still lies on every line).
            if (std::min(holdsAcross(queryHolds, seed.queryStart, seed.queryEnd),
                         holdsAcross(referenceHolds, seed.line.at(seed.queryStart), seed.line.at(seed.queryEnd))) <
                MIN_SEED_HOLDS)
                continue;
            // A seed on a line already walked over its range finds nothing new.
            const double middle = 0.5 * (seed.queryStart + seed.queryEnd);
            const auto onWalked = [&](int q) {
                const std::vector<int>& at = linesAt[static_cast<std::size_t>(q)];
                return std::any_of(at.begin(), at.end(), [&](int l) {
                    return std::abs(lines[static_cast<std::size_t>(l)].at(middle) - seed.line.at(middle)) <= ON_LINE_SAMPLES;
                });
            };
            if (onWalked(seed.queryStart) && onWalked(seed.queryEnd)) continue;
            const int index = static_cast<int>(lines.size());
            lines.push_back(seed.line);
            for (int q = seed.queryStart; q <= seed.queryEnd; ++q) linesAt[static_cast<std::size_t>(q)].push_back(index);
            for (SlopedStretch& piece : walkSeed(walk, seed, walks)) {
                const int pieceIndex = static_cast<int>(lines.size());
                lines.push_back(piece.line);
                for (int q = piece.match.queryStart; q <= piece.match.queryEnd; ++q)
                    linesAt[static_cast<std::size_t>(q)].push_back(pieceIndex);
                if (acceptable(piece, queryHolds, referenceHolds)) candidates.push_back(std::move(piece));
            }
        }
        probes = walk.probeCount();
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const SlopedStretch& a, const SlopedStretch& b) { return a.score > b.score; });
        // The strongest of overlapping lines keeps its range.
        std::vector<SlopedStretch> kept;
        for (SlopedStretch& c : candidates) {
            const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const SlopedStretch& k) {
                return c.match.queryStart <= k.match.queryEnd && k.match.queryStart <= c.match.queryEnd;
            });
            if (!overlaps) kept.push_back(std::move(c));
        }
        return kept;
    }

    // Puts each sloped stretch in place of the stretches along offsets that are pieces of it, or
    // into a range where they found nothing. A piece lies mostly inside its range and is shorter
    // than footage at its own speed; it lies on the line (then the line must cover more), or off
    // it and farther from the pictures than the line is (a walk along an offset that drifted
    // across the line). Where they found anything else, they stand and the line is dropped.
    void merge(std::vector<SlopedStretch> sloped, std::vector<SampleMatch>& result) const {
        for (SlopedStretch& s : sloped) {
            int onLineLength = 0;
            bool pieces = true;
            for (const SampleMatch& m : result) {
                if (m.queryEnd < s.match.queryStart || m.queryStart > s.match.queryEnd) continue;
                const int inside = std::min(m.queryEnd, s.match.queryEnd) - std::max(m.queryStart, s.match.queryStart) + 1;
                const bool mostlyInside = m.speed == 1.0 && 2 * inside >= queryLength(m) &&
                                          queryLength(m) < OWN_SPEED_LENGTHS * minSamples;
                const bool along = onLine(m, s.line);
                pieces = pieces && mostlyInside && (along || m.meanDistance > s.match.meanDistance);
                if (along) onLineLength += queryLength(m);
            }
            if (!pieces || onLineLength >= queryLength(s.match)) continue;
            result.erase(std::remove_if(result.begin(), result.end(),
                                        [&](const SampleMatch& m) {
                                            return m.queryEnd >= s.match.queryStart && m.queryStart <= s.match.queryEnd;
                                        }),
                         result.end());
            const double lengthWeight = std::min(1.0, queryLength(s.match) / (2.0 * minSamples));
            s.match.confidence =
                std::clamp(s.match.share * (1.0 - s.match.meanDistance / UNRELATED_MEAN_DISTANCE) * lengthWeight, 0.0, 1.0);
            s.match.speed = s.line.speed;
            s.match.intercept = s.line.intercept;
            s.match.offset = static_cast<int>(std::lround(s.line.at(s.match.queryStart))) - s.match.queryStart;
            result.push_back(s.match);
        }
        std::sort(result.begin(), result.end(),
                  [](const SampleMatch& a, const SampleMatch& b) { return a.queryStart < b.queryStart; });
    }
};

}  // namespace

std::vector<SampleMatch> RobustMatcher::match(const std::vector<HashSample>& reference,
                                              const std::vector<HashSample>& query, const std::atomic<bool>* cancel,
                                              const std::function<void(double)>& progress) const {
    return match(RobustReference(reference), query, cancel, progress);
}

std::vector<SampleMatch> RobustMatcher::match(const RobustReference& indexed, const std::vector<HashSample>& query,
                                              const std::atomic<bool>* cancel,
                                              const std::function<void(double)>& progress, MatchWork* work) const {
    std::vector<SampleMatch> result;
    const std::vector<HashSample>& reference = indexed.samples();
    if (reference.empty() || query.empty()) return result;
    const int maxGap = std::max(1, static_cast<int>(std::lround(MAX_GAP_SECONDS * rate)));
    const int minSamples = std::max(2, static_cast<int>(std::ceil(minSeconds * rate)));

    NeighbourSearch search(indexed, query, matchDistance);
    const std::vector<std::vector<Neighbour>> neighbours = search.run(cancel, progress);
    const DiagonalWalk walk(reference, query, matchDistance);

    std::vector<Stretch> candidates;
    std::vector<int> walks(query.size(), 0);
    std::map<int, std::vector<std::pair<int, int>>> walked;  // per offset, the query ranges walked
    for (const Seed& seed : seedsFromVotes(neighbours, maxGap)) {
        if (cancel && cancel->load()) raiseCancelled();
        std::vector<std::pair<int, int>>& done = walked[seed.offset];
        const bool inside = std::any_of(done.begin(), done.end(), [&](const std::pair<int, int>& range) {
            return range.first <= seed.queryStart && seed.queryEnd <= range.second;
        });
        if (inside || walks[static_cast<std::size_t>(seed.queryStart)] >= MAX_WALKS_PER_SAMPLE) continue;
        const int start = walk.extend(seed.queryStart, seed.offset, -1, maxGap, walks, MAX_WALKS_PER_SAMPLE);
        const int end = walk.extend(seed.queryEnd, seed.offset, +1, maxGap, walks, MAX_WALKS_PER_SAMPLE);
        for (int q = start; q <= end; ++q) ++walks[static_cast<std::size_t>(q)];
        done.emplace_back(start, end);
        for (Stretch& s : measurePieces(walk, seed.offset, start, end, maxGap)) candidates.push_back(s);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Stretch& a, const Stretch& b) { return a.score > b.score; });

    auto acceptable = [&](const Stretch& s) {
        const int length = s.match.queryEnd - s.match.queryStart + 1;
        return length >= minSamples && s.match.share >= minShare && s.matches >= minSamples * minShare;
    };
    std::vector<std::pair<int, int>> taken;
    for (const Stretch& candidate : candidates) {
        if (!acceptable(candidate)) continue;
        for (const auto& [s, e] : freeParts(candidate.match.queryStart, candidate.match.queryEnd, taken)) {
            for (Stretch& piece : measurePieces(walk, candidate.match.offset, s, e, maxGap)) {
                if (!acceptable(piece)) continue;
                const double lengthWeight = std::min(1.0, (piece.match.queryEnd - piece.match.queryStart + 1) /
                                                              (2.0 * minSamples));
                piece.match.confidence = std::clamp(
                    piece.match.share * (1.0 - piece.match.meanDistance / UNRELATED_MEAN_DISTANCE) * lengthWeight, 0.0,
                    1.0);
                taken.emplace_back(piece.match.queryStart, piece.match.queryEnd);
                result.push_back(piece.match);
            }
        }
    }
    // Short stretches next, in what the long ones left free: they must stand out from chance by
    // their closeness alone, and lie at one place only.
    const ShortStretchRule shortRule(shortMargin, minShortSamples(minSeconds, rate), shotStarts(query),
                                     shotStarts(reference));
    for (const Stretch& candidate : candidates) {
        if (cancel && cancel->load()) raiseCancelled();
        for (const auto& [s, e] : freeParts(candidate.match.queryStart, candidate.match.queryEnd, taken)) {
            for (Stretch& piece : measurePieces(walk, candidate.match.offset, s, e, maxGap)) {
                if (piece.match.queryEnd - piece.match.queryStart + 1 >= minSamples) continue;
                const std::optional<double> confidence = shortRule.confidence(walk, piece.match);
                if (!confidence || lyingElsewhere(walk, neighbours, piece.match, shortRule)) continue;
                piece.match.confidence = *confidence;
                taken.emplace_back(piece.match.queryStart, piece.match.queryEnd);
                result.push_back(piece.match);
            }
        }
    }
    std::sort(result.begin(), result.end(),
              [](const SampleMatch& a, const SampleMatch& b) { return a.queryStart < b.queryStart; });
    const int nearDistance = std::min(matchDistance, DEFAULT_MATCH_DISTANCE) + NEAR_DISTANCE_MARGIN;
    widenThroughNearMatches(walk, result, nearDistance, maxGap);
    // Then footage at another speed, where the offsets found nothing or only pieces of it.
    // Lines of 66 speeds are as many more chances for unrelated footage as offsets are: the
    // looser match distances of low sensitivities, where chance windows of look-alike sets
    // (later scenes of the same film) lie along some line, are not taken for them.
    const SlopedSearch sloped{indexed, query, std::min(matchDistance, DEFAULT_MATCH_DISTANCE), minSamples, minShare,
                              maxGap, cancel};
    std::size_t slopedProbes = 0;
    sloped.merge(sloped.run(neighbours, result, slopedProbes), result);
    if (work) {
        work->pairDistances = search.pairDistances.load();
        work->probes = walk.probeCount() + slopedProbes;
        work->votes = 0;
        for (const std::vector<Neighbour>& near : neighbours) work->votes += near.size();
    }
    return result;
}

}  // namespace tessaly
