#include "archive/ArchiveSearch.h"

#include "archive/CandidateIndex.h"
#include "archive/Shard.h"
#include "archive/VideoRecord.h"
#include "methods/robust/RobustComparison.h"
#include "util/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <opencv2/core.hpp>

namespace tessaly {

namespace {

struct OpenShard {
    CatalogueShard entry;
    std::unique_ptr<ShardReader> reader;
};

struct Candidate {
    std::size_t shard;
    std::size_t video;
};

int queryLength(const VideoSequenceData& query) {
    const KeyFrames keyFrames = query.getKeyFrames();
    const int last = keyFrames.empty() ? 0 : keyFrames.back()->getFrameNumber() + 1;
    return std::max(query.getMeta().length, last);
}

ArchiveHit hitOf(const CatalogueVideo& video, const VideoRecord& record, const RobustComparison& comparison,
                 int queryFrames) {
    ArchiveHit hit;
    hit.videoId = video.id;
    hit.path = video.path;
    hit.meta = record.meta;
    std::vector<std::pair<int, int>> covered;
    for (std::size_t i = 0; i < comparison.segments.size(); ++i) {
        const Segment& s = *comparison.segments[i];
        const double confidence = comparison.confidences.at(i);
        hit.segments.push_back({s.getStartRef(), s.getEndRef(), s.getStartQuery(), s.getEndQuery(), confidence});
        hit.confidence = std::max(hit.confidence, confidence);
        hit.score += (s.getEndQuery() - s.getStartQuery() + 1) * confidence;
        covered.emplace_back(s.getStartQuery(), s.getEndQuery());
    }
    std::sort(covered.begin(), covered.end());
    int frames = 0, reached = -1;
    for (const auto& [start, end] : covered) {
        const int from = std::max(start, reached + 1);
        if (end >= from) frames += end - from + 1;
        reached = std::max(reached, end);
    }
    hit.matchedShare = queryFrames > 0 ? std::min(1.0, double(frames) / queryFrames) : 0.0;
    return hit;
}

class Search {
public:
    Search(const Archive& archive, const VideoSequenceData& query, const SearchOptions& options)
        : archive(archive), query(query), options(options), querySamples(hashSamplesOf(query.getKeyFrames())) {
        requireRobustPair(query, query);
        for (const CatalogueVideo& v : archive.catalogue().videos()) {
            if (v.state == VideoState::Done && v.shard != 0) videos[v.id] = v;
            // Damaged videos are known to be unreadable: said once, by the first share only.
            if (v.state == VideoState::Damaged && options.shareIndex == 0)
                outcome.problems.push_back(v.path + ": its samples cannot be read (" + v.error +
                                           "); that video was not searched.");
        }
    }

    SearchOutcome run() {
        openShards();
        const CandidateIndex index(querySamples);
        const int threads = options.threads;  // 0: one per core
        std::vector<std::pair<std::size_t, std::size_t>> work;  // (shard, video)
        for (std::size_t s = 0; s < shards.size(); ++s)
            for (std::size_t v = 0; v < shards[s].reader->videoCount(); ++v) work.emplace_back(s, v);
        parallelFor(work.size(), threads, [&](std::size_t i) {
            if (cancelled()) return;
            scan(index, work[i].first, work[i].second);
            reportProgress(SearchProgress::Stage::Scanning, work.size());
        });
        giveUpIfCancelled();
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return a.shard != b.shard ? a.shard < b.shard : a.video < b.video;
        });
        outcome.statistics.candidates = candidates.size();
        const int queryFrames = queryLength(query);
        progressDone = 0;
        parallelFor(candidates.size(), threads, [&](std::size_t i) {
            if (cancelled()) return;
            verify(candidates[i], queryFrames);
            reportProgress(SearchProgress::Stage::Comparing, candidates.size());
        });
        giveUpIfCancelled();
        rankHits(outcome.hits, options.top);
        std::sort(outcome.problems.begin(), outcome.problems.end());
        return std::move(outcome);
    }

private:
    bool cancelled() const { return options.cancel && options.cancel->load(); }

    void giveUpIfCancelled() const {
        if (cancelled()) CV_Error(cv::Error::StsError, "The search was cancelled.");
    }

    void reportProgress(SearchProgress::Stage stage, std::size_t total) {
        if (!options.onProgress) return;
        std::lock_guard<std::mutex> lock(progressMutex);
        options.onProgress({stage, ++progressDone, total});
    }

    void openShards() {
        const std::vector<CatalogueShard> all = archive.catalogue().shards();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (static_cast<int>(i % static_cast<std::size_t>(options.shareCount)) != options.shareIndex) continue;
            try {
                shards.push_back({all[i], std::make_unique<ShardReader>(archive.shardPath(all[i].file))});
            } catch (const cv::Exception& e) {
                std::string names;
                for (const auto& [id, v] : videos)
                    if (v.shard == all[i].id) names += (names.empty() ? "" : ", ") + v.path;
                outcome.problems.push_back(e.err + " Not searched: " + (names.empty() ? "no videos" : names) + ".");
            }
        }
    }

    // The catalogue entry of a shard's video, unless the video was removed or analysed again
    // into another shard since.
    const CatalogueVideo* liveVideo(std::size_t shard, std::uint64_t videoId) const {
        const auto found = videos.find(static_cast<std::int64_t>(videoId));
        if (found == videos.end() || found->second.shard != shards[shard].entry.id) return nullptr;
        return &found->second;
    }

    void problem(std::size_t shard, const CatalogueVideo& video, const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        outcome.problems.push_back("Shard " + shards[shard].reader->path() + ": " + video.path + ": " + what +
                                   "; that video was not searched.");
    }

    void scan(const CandidateIndex& index, std::size_t shard, std::size_t video) {
        const ShardReader& reader = *shards[shard].reader;
        const CatalogueVideo* entry = liveVideo(shard, reader.videoIdAt(video));
        if (!entry) return;
        IndexView view;
        std::string trouble;
        if (!reader.index(video, view, trouble)) return problem(shard, *entry, trouble);
        const bool candidate = index.isCandidate(view);
        reader.releaseIndex(video);
        std::lock_guard<std::mutex> lock(mutex);
        ++outcome.statistics.videosSearched;
        outcome.statistics.samplesSearched += view.count;
        outcome.statistics.videoSecondsSearched += entry->duration;
        if (candidate) candidates.push_back({shard, video});
    }

    void verify(const Candidate& c, int queryFrames) {
        const ShardReader& reader = *shards[c.shard].reader;
        const CatalogueVideo& entry = *liveVideo(c.shard, reader.videoIdAt(c.video));
        VideoRecord record;
        std::string trouble;
        if (!reader.record(c.video, record, trouble)) return problem(c.shard, entry, trouble);
        const RobustComparison comparison = compareRobustly(*dataFromRecord(record), query, options.sensitivity);
        if (comparison.segments.empty()) return;
        ArchiveHit hit = hitOf(entry, record, comparison, queryFrames);
        std::lock_guard<std::mutex> lock(mutex);
        outcome.hits.push_back(std::move(hit));
    }

    const Archive& archive;
    const VideoSequenceData& query;
    const SearchOptions& options;
    const std::vector<HashSample> querySamples;
    std::map<std::int64_t, CatalogueVideo> videos;
    std::vector<OpenShard> shards;
    std::vector<Candidate> candidates;
    std::mutex mutex;
    std::mutex progressMutex;
    std::size_t progressDone = 0;  // guarded by progressMutex
    SearchOutcome outcome;
};

// ---- Packed outcomes ----

class Packer {
public:
    template <typename T>
    void put(const T& v) {
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void put(const std::string& s) {
        put(static_cast<std::uint64_t>(s.size()));
        bytes += s;
    }
    std::string bytes;
};

class Unpacker {
public:
    explicit Unpacker(const std::string& bytes) : bytes(bytes) {}
    template <typename T>
    T get() {
        if (bytes.size() - at < sizeof(T)) CV_Error(cv::Error::StsParseError, "A packed search outcome is truncated.");
        T v;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string text() {
        const auto n = get<std::uint64_t>();
        if (bytes.size() - at < n) CV_Error(cv::Error::StsParseError, "A packed search outcome is truncated.");
        std::string s = bytes.substr(at, n);
        at += n;
        return s;
    }

private:
    const std::string& bytes;
    std::size_t at = 0;
};

}  // namespace

SearchOutcome searchArchive(const Archive& archive, const VideoSequenceData& query, const SearchOptions& options) {
    if (options.shareCount < 1 || options.shareIndex < 0 || options.shareIndex >= options.shareCount)
        CV_Error(cv::Error::StsBadArg, "Invalid share of the archive.");
    return Search(archive, query, options).run();
}

void rankHits(std::vector<ArchiveHit>& hits, int top) {
    std::sort(hits.begin(), hits.end(), [](const ArchiveHit& a, const ArchiveHit& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.path < b.path;
    });
    if (top > 0 && hits.size() > static_cast<std::size_t>(top)) hits.resize(static_cast<std::size_t>(top));
}

std::string encodeOutcome(const SearchOutcome& outcome) {
    Packer p;
    p.put(static_cast<std::uint64_t>(outcome.hits.size()));
    for (const ArchiveHit& h : outcome.hits) {
        p.put(h.videoId);
        p.put(h.path);
        p.put(h.meta.fps);
        p.put(h.meta.length);
        p.put(h.matchedShare);
        p.put(h.confidence);
        p.put(h.score);
        p.put(static_cast<std::uint64_t>(h.segments.size()));
        for (const HitSegment& s : h.segments) p.put(s);
    }
    p.put(static_cast<std::uint64_t>(outcome.problems.size()));
    for (const std::string& problem : outcome.problems) p.put(problem);
    p.put(outcome.statistics);
    return p.bytes;
}

SearchOutcome decodeOutcome(const std::string& bytes) {
    Unpacker u(bytes);
    SearchOutcome outcome;
    const auto hits = u.get<std::uint64_t>();
    for (std::uint64_t i = 0; i < hits; ++i) {
        ArchiveHit h;
        h.videoId = u.get<std::int64_t>();
        h.path = u.text();
        h.meta.fps = u.get<double>();
        h.meta.length = u.get<int>();
        h.matchedShare = u.get<double>();
        h.confidence = u.get<double>();
        h.score = u.get<double>();
        const auto segments = u.get<std::uint64_t>();
        for (std::uint64_t k = 0; k < segments; ++k) h.segments.push_back(u.get<HitSegment>());
        outcome.hits.push_back(std::move(h));
    }
    const auto problems = u.get<std::uint64_t>();
    for (std::uint64_t i = 0; i < problems; ++i) outcome.problems.push_back(u.text());
    outcome.statistics = u.get<SearchStatistics>();
    return outcome;
}

SearchOutcome mergeOutcomes(const std::vector<SearchOutcome>& parts, int top) {
    SearchOutcome merged;
    for (const SearchOutcome& part : parts) {
        merged.hits.insert(merged.hits.end(), part.hits.begin(), part.hits.end());
        merged.problems.insert(merged.problems.end(), part.problems.begin(), part.problems.end());
        merged.statistics.videosSearched += part.statistics.videosSearched;
        merged.statistics.samplesSearched += part.statistics.samplesSearched;
        merged.statistics.candidates += part.statistics.candidates;
        merged.statistics.videoSecondsSearched += part.statistics.videoSecondsSearched;
    }
    rankHits(merged.hits, top);
    std::sort(merged.problems.begin(), merged.problems.end());
    return merged;
}

}  // namespace tessaly
