/*
 * Searches an archive for a query video, and packs catalogues and outcomes into byte strings.
 * Search::run takes a catalogue snapshot, opens this share's shards and plans their videos, and
 * follows videos whose shard file vanished by rereading the catalogue. It then makes two parallel
 * passes: the first scans each planned video's index for candidates, the second compares each
 * candidate in full with the query. The passes share items, candidates and outcome under one
 * mutex, and most troubles with a shard or video become sentences in outcome.problems. Packer and
 * Unpacker give the byte layout that the encode and decode functions share, and mergeOutcomes
 * joins the outcomes of several shares.
 */
#include "archive/ArchiveSearch.h"

#include "archive/CandidateIndex.h"
#include "archive/Shard.h"
#include "archive/VideoRecord.h"
#include "methods/MatchingMethod.h"
#include "methods/robust/RobustComparison.h"
#include "report/PresentationTimes.h"
#include "util/ExceptionMessage.h"
#include "util/ParallelFor.h"
#include "util/Failure.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <opencv2/core.hpp>

namespace tessaly {

namespace {

struct OpenShard {
    CatalogueShard entry;
    std::unique_ptr<ShardReader> reader;
};

// One archived video to scan: its shard (in `shards`), its entry in the shard's table, and its
// catalogue row.
struct ScanItem {
    // Index into Search::shards.
    std::size_t shard;
    // Position in the shard's table, passed to index and record.
    std::size_t entry;
    CatalogueVideo video;
};

// A video whose shard file was gone when opened, to look for where the catalogue puts it now.
struct MovedVideo {
    CatalogueVideo video;
    CatalogueShard from;
    std::string failure;  // the sentence of the failed opening
};

// The frames the query spans: the larger of its meta length and one past its last key frame. Meta
// 100 with a last key frame of 149 gives 150; with no key frames, the meta length.
int queryLength(const VideoSequenceData& query) {
    const KeyFrames keyFrames = query.getKeyFrames();
    const int last = keyFrames.empty() ? 0 : keyFrames.back()->getFrameNumber() + 1;
    return std::max(query.getMeta().length, last);
}

// The presentation times of both sides, where they have them (null: frame / fps is right).
struct PairTimes {
    std::shared_ptr<const PresentationTimes> reference, query;
};

// Frame numbers are always copied; seconds are filled only for a side that has presentation times.
HitSegment hitSegmentOf(const Segment& s, double confidence, double speed, const PairTimes& times) {
    HitSegment hit{s.getStartRef(), s.getEndRef(), s.getStartQuery(), s.getEndQuery(), confidence};
    hit.speed = speed;
    if (times.reference) {
        hit.startRefSeconds = times.reference->secondsOf(hit.startRef);
        hit.endRefSeconds = times.reference->secondsOf(hit.endRef);
    }
    if (times.query) {
        hit.startQuerySeconds = times.query->secondsOf(hit.startQuery);
        hit.endQuerySeconds = times.query->secondsOf(hit.endQuery);
    }
    return hit;
}

ArchiveHit hitOf(const CatalogueVideo& video, const VideoRecord& record, const RobustComparison& comparison,
                 int queryFrames, const PairTimes& times) {
    ArchiveHit hit;
    hit.videoId = video.id;
    hit.path = video.path;
    hit.meta = record.meta;
    hit.referenceTimed = times.reference != nullptr;
    hit.queryTimed = times.query != nullptr;
    std::vector<std::pair<int, int>> covered;
    // One HitSegment per segment; the speed is 1.0 for segments past the end of the speeds list.
    for (std::size_t i = 0; i < comparison.segments.size(); ++i) {
        const Segment& s = *comparison.segments[i];
        const double confidence = comparison.confidences.at(i);
        const double speed = i < comparison.speeds.size() ? comparison.speeds[i] : 1.0;
        hit.segments.push_back(hitSegmentOf(s, confidence, speed, times));
        // The confidence is the best segment's. The score sums each segment's query length times
        // its confidence: 10 frames at 0.8 plus 5 at 1.0 give 13.
        hit.confidence = std::max(hit.confidence, confidence);
        hit.score += (s.getEndQuery() - s.getStartQuery() + 1) * confidence;
        covered.emplace_back(s.getStartQuery(), s.getEndQuery());
    }
    // matchedShare counts each query frame once, however many segments cover it. [0,9] and [5,14]
    // add 10 and then 5 new frames, 15 in all, so a 30-frame query gives 0.5. The share is capped
    // at 1, and is 0 for a query of no frames.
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

// Writers name shard files inside the shards folder; a name that leads elsewhere is damage or
// an edit, and the file it names is nothing the archive wrote.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Comma-separated paths, or "no videos" for an empty list; used in the "Not searched:" tails.
std::string pathsOf(const std::vector<CatalogueVideo>& videos) {
    std::string names;
    for (const CatalogueVideo& v : videos) names += (names.empty() ? "" : ", ") + v.path;
    return names.empty() ? "no videos" : names;
}

// Lets a sentence that ends in a stop go inside parentheses, or before more text, without a
// doubled stop.
std::string withoutFinalStop(std::string sentence) {
    if (!sentence.empty() && sentence.back() == '.') sentence.pop_back();
    return sentence;
}

// The archive holds what the robust method analyses; a query of another rate would fail
// against every candidate.
void requireArchiveRate(const VideoSequenceData& query) {
    const KeyFrames keyFrames = query.getKeyFrames();
    // The rates are compared for exact equality.
    if (keyFrames.getSamplingRate() == ROBUST_SAMPLING_RATE) return;
    char rate[32];
    // %g prints the rate without trailing zeros.
    std::snprintf(rate, sizeof rate, "%g", ROBUST_SAMPLING_RATE);
    CV_Error(cv::Error::StsBadArg, std::string("An archive holds robust hash documents of ") + rate +
                                       " samples/s; the query holds " + describeKeyFrameKind(keyFrames) + ".");
}

class Search {
public:
    // The query's samples and times are computed once here and only read by the worker threads.
    Search(const Archive& archive, const VideoSequenceData& query, const SearchOptions& options)
        : archive(archive),
          query(query),
          options(options),
          querySamples(hashSamplesOf(query.getKeyFrames())),
          queryTimes(presentationTimesOf(query)) {
        // Both checks run in the constructor, so a wrong query fails before the catalogue is read.
        requireRobustPair(query, query);
        requireArchiveRate(query);
    }

    SearchOutcome run() {
        // A snapshot given in the options takes the place of a catalogue read; afterCatalogueRead
        // runs in either case.
        const CatalogueSnapshot snapshot = options.catalogue ? *options.catalogue : archive.catalogue().snapshot();
        if (options.afterCatalogueRead) options.afterCatalogueRead();
        // Planning and the rereads happen on this thread, so shards and items no longer change
        // during the parallel passes.
        std::vector<MovedVideo> moved = planShare(snapshot);
        findMoved(std::move(moved));

        const CandidateIndex index(querySamples);
        const int threads = loopThreads(options.threads);
        parallelFor(static_cast<int>(items.size()), threads, [&](int i) {
            // A cancelled search skips its remaining items and throws once the pass ends.
            if (cancelled()) return;
            scan(index, static_cast<std::size_t>(i));
            reportProgress(SearchProgress::Stage::Scanning, items.size());
        });
        giveUpIfCancelled();
        // Candidates are pushed in whatever order the threads finish; sorting them by item index
        // gives the comparing pass a fixed order.
        std::sort(candidates.begin(), candidates.end());
        outcome.statistics.candidates = candidates.size();
        const int queryFrames = queryLength(query);
        // Progress counts again from zero for the comparing stage.
        progressDone = 0;
        parallelFor(static_cast<int>(candidates.size()), threads, [&](int i) {
            if (cancelled()) return;
            verify(candidates[static_cast<std::size_t>(i)], queryFrames);
            reportProgress(SearchProgress::Stage::Comparing, candidates.size());
        });
        giveUpIfCancelled();
        rankHits(outcome.hits, options.top);
        // Problems are sorted because the threads add them in any order.
        std::sort(outcome.problems.begin(), outcome.problems.end());
        return std::move(outcome);
    }

private:
    bool cancelled() const { return options.cancel && options.cancel->load(); }

    void giveUpIfCancelled() const {
        if (cancelled()) TESSALY_FAIL(cv::Error::StsError, FailureKind::SearchCancelled);
    }

    void reportProgress(SearchProgress::Stage stage, std::size_t total) {
        if (!options.onProgress) return;
        std::lock_guard<std::mutex> lock(progressMutex);
        // progressDone is raised under the lock, so the callbacks of one stage see 1 to total once
        // each and never run at the same time.
        options.onProgress({stage, ++progressDone, total});
    }

    bool isMine(std::size_t position) const {
        // Shards are dealt out by catalogue position: with shareCount 3, share 1 gets positions 1,
        // 4, 7 and so on.
        return static_cast<int>(position % static_cast<std::size_t>(options.shareCount)) == options.shareIndex;
    }

    // This share's shards opened and their videos planned; returns the videos of shards that
    // were gone when opened. Every searchable video of the share is planned or reported. A
    // video whose shard the catalogue does not list belongs to the first share.
    std::vector<MovedVideo> planShare(const CatalogueSnapshot& snapshot) {
        std::map<std::int64_t, std::size_t> positionOf;
        for (std::size_t i = 0; i < snapshot.shards.size(); ++i) positionOf[snapshot.shards[i].id] = i;
        std::map<std::int64_t, std::vector<CatalogueVideo>> wanted;  // by shard
        // Sorting by id fixes the order of each shard's wanted list.
        std::vector<CatalogueVideo> byId = snapshot.videos;
        std::sort(byId.begin(), byId.end(),
                  [](const CatalogueVideo& a, const CatalogueVideo& b) { return a.id < b.id; });
        for (const CatalogueVideo& v : byId) {
            const auto position = positionOf.find(v.shard);
            // A video belongs to its shard's share; one naming an unlisted shard goes to share 0
            // only, so it is reported once across all shares.
            if (!(position != positionOf.end() ? isMine(position->second) : options.shareIndex == 0)) continue;
            const bool searchable = v.state == VideoState::Done && v.shard != 0;
            // A flawed row is still searched when it is Done and has a shard; the sentence says
            // whether it was searched.
            if (!v.flaw.empty())
                addProblem("The catalogue's entry of " + v.path + " holds values no analysis writes: " + v.flaw +
                           (searchable ? "." : "; that video was not searched."));
            if (!searchable) {
                // Damaged videos are known to be unreadable (a writer or a check found them so).
                if (v.state == VideoState::Damaged)
                    addProblem(v.path + ": its samples cannot be read (" + v.error + "); that video was not searched.");
                // A flawed Done row without a shard was already reported above, so it gets no
                // second sentence.
                if (v.state == VideoState::Done && v.flaw.empty())
                    addProblem("The catalogue gives " + v.path +
                               " no shard although it was analysed; that video was not searched.");
            } else if (position == positionOf.end()) {
                addProblem("The catalogue puts " + v.path + " in shard " + std::to_string(v.shard) +
                           ", which it does not list; that video was not searched.");
            } else {
                wanted[v.shard].push_back(v);
            }
        }
        std::vector<MovedVideo> moved;
        for (std::size_t i = 0; i < snapshot.shards.size(); ++i) {
            if (!isMine(i)) continue;
            const CatalogueShard& shard = snapshot.shards[i];
            if (!shard.flaw.empty())
                addProblem("The catalogue's entry of the shard " + shard.file + " holds values no writer writes: " +
                           shard.flaw + ".");
            // Every shard of the share is opened, even one no video wants; wanted[...] then gives
            // an empty list.
            openShard(shard, wanted[shard.id], moved);
        }
        return moved;
    }

    // Opens a shard and plans the scan of `videos` in it. A file that is gone goes to `moved`.
    void openShard(const CatalogueShard& shard, const std::vector<CatalogueVideo>& videos,
                   std::vector<MovedVideo>& moved) {
        // Built first, so each failure sentence can name the videos lost with the shard.
        const std::string notSearched = " Not searched: " + pathsOf(videos) + ".";
        if (!isPlainFileName(shard.file)) {
            addProblem("The catalogue names the shard file " + shard.file + ", which is not a file in " +
                       archive.shardPath("") + "; it was not read." + notSearched);
            return;
        }
        std::unique_ptr<ShardReader> reader;
        try {
            reader = std::make_unique<ShardReader>(archive.shardPath(shard.file));
        } catch (const ShardOpenError& e) {
            // Only a file that does not exist is taken as moved; any other failure reports its
            // videos as not searched. A missing shard that no video wants adds nothing.
            if (e.systemError != ENOENT) return addProblem(e.err + notSearched);
            for (const CatalogueVideo& v : videos) moved.push_back({v, shard, e.err});
            return;
        } catch (...) {
            const std::string reason = currentExceptionMessage("opening the shard " + archive.shardPath(shard.file));
            return addProblem(withoutFinalStop(reason) + "." + notSearched);
        }
        // opened lets findMoved plan more entries in a shard that is already open instead of
        // opening it twice.
        opened[shard.id] = shards.size();
        shards.push_back({shard, std::move(reader)});
        planEntries(shards.size() - 1, videos);
    }

    // A scan of each video of `videos` at its entry in the shard's table.
    void planEntries(std::size_t shard, const std::vector<CatalogueVideo>& videos) {
        const ShardReader& reader = *shards[shard].reader;
        std::map<std::int64_t, const CatalogueVideo*> wanted;
        for (const CatalogueVideo& v : videos) wanted[v.id] = &v;
        std::set<std::int64_t> seen;
        for (std::size_t k = 0; k < reader.videoCount(); ++k) {
            const auto found = wanted.find(static_cast<std::int64_t>(reader.videoIdAt(k)));
            if (found == wanted.end()) continue;
            // The first entry in table order is searched, and later duplicates are reported.
            if (!seen.insert(found->first).second) {
                addProblem("Shard " + reader.path() + " lists " + found->second->path +
                           " more than once; its first entry was searched.");
                continue;
            }
            items.push_back({shard, k, *found->second});
            // Recorded so that findMoved does not plan this video a second time.
            planned.insert(found->first);
        }
        // Catalogue videos that the table lacks are reported through the ShardVideoNotSearched
        // sentence.
        for (const CatalogueVideo& v : videos)
            if (!seen.count(v.id)) problem(reader.path(), v, "the shard's table has no entry for it");
    }

    // Videos whose shard file was gone: a writer merged them into another shard since the
    // catalogue was read. Read again, they are searched where they are now; a video removed
    // meanwhile is no longer searchable; a shard that is still named and still gone is missing.
    void findMoved(std::vector<MovedVideo> moved) {
        // Each round rereads the catalogue, for up to SEARCH_CATALOGUE_REREADS rounds. Once the
        // rounds are used up or a reread fails, every remaining video is reported missing with its
        // opening failure.
        for (int round = 0; !moved.empty(); ++round) {
            std::optional<CatalogueSnapshot> fresh;
            if (round < SEARCH_CATALOGUE_REREADS) {
                try {
                    fresh = archive.catalogue().snapshot();
                } catch (...) {
                }
            }
            if (!fresh) return reportMissing(moved);
            std::map<std::int64_t, const CatalogueVideo*> videoById;
            for (const CatalogueVideo& v : fresh->videos) videoById[v.id] = &v;
            std::map<std::int64_t, const CatalogueShard*> shardById;
            for (const CatalogueShard& s : fresh->shards) shardById[s.id] = &s;
            std::vector<MovedVideo> missing;
            std::map<std::int64_t, std::vector<CatalogueVideo>> toOpen;
            for (const MovedVideo& m : moved) {
                const auto now = videoById.find(m.video.id);
                // Videos gone from the fresh catalogue, already planned, no longer Done or without
                // a shard are dropped without a sentence.
                if (now == videoById.end() || planned.count(m.video.id)) continue;
                const CatalogueVideo& video = *now->second;
                if (video.state != VideoState::Done || video.shard == 0) continue;
                const auto shard = shardById.find(video.shard);
                if (shard == shardById.end()) {
                    addProblem("The catalogue puts " + video.path + " in shard " + std::to_string(video.shard) +
                               ", which it does not list; that video was not searched.");
                } else if (shard->second->id == m.from.id && shard->second->file == m.from.file) {
                    missing.push_back(m);
                } else if (opened.count(video.shard)) {
                    planEntries(opened[video.shard], {video});
                } else {
                    // New shards are gathered first and then opened once each; openShard may put
                    // their videos back into moved for the next round.
                    toOpen[video.shard].push_back(video);
                }
            }
            reportMissing(missing);
            moved.clear();
            // shardById points into fresh, which lives until the round ends.
            for (const auto& [id, videos] : toOpen) openShard(*shardById[id], videos, moved);
        }
    }

    void reportMissing(const std::vector<MovedVideo>& missing) {
        // Videos are grouped by the shard they were sought in, giving one sentence per shard that
        // starts with that shard's failure sentence.
        std::map<std::int64_t, std::vector<CatalogueVideo>> byShard;
        std::map<std::int64_t, std::string> failure;
        for (const MovedVideo& m : missing) {
            byShard[m.from.id].push_back(m.video);
            failure[m.from.id] = m.failure;
        }
        for (const auto& [id, videos] : byShard) addProblem(failure[id] + " Not searched: " + pathsOf(videos) + ".");
    }

    void addProblem(const std::string& sentence) {
        // This mutex guards problems, hits, statistics and candidates, which both parallel passes
        // add to.
        std::lock_guard<std::mutex> lock(mutex);
        outcome.problems.push_back(sentence);
    }

    void problem(const std::string& shardPath, const CatalogueVideo& video, const std::string& what) {
        const Failure failure(FailureKind::ShardVideoNotSearched,
                              {{"shard", shardPath}, {"video", video.path}, {"problem", what}});
        addProblem(failure.english());
    }

    void scan(const CandidateIndex& index, std::size_t i) {
        const ScanItem& item = items[i];
        const ShardReader& reader = *shards[item.shard].reader;
        try {
            IndexView view;
            std::string trouble;
            // An index that does not read becomes a problem for this video only; trouble says why.
            if (!reader.index(item.entry, view, trouble)) return problem(reader.path(), item.video, trouble);
            const bool candidate = index.isCandidate(view);
            reader.releaseIndex(item.entry);
            // The catalogue's figures are a copy of the shard's; the shard's are checksummed.
            double seconds = item.video.duration;
            // When the counts disagree or the row is flawed, the seconds come from the shard's
            // count divided by ROBUST_SAMPLING_RATE instead of the catalogue's duration.
            if (item.video.samples != static_cast<std::int64_t>(view.count)) {
                addProblem("The catalogue gives " + item.video.path + " " + std::to_string(item.video.samples) +
                           " samples, its shard " + reader.path() + " " + std::to_string(view.count) +
                           "; the shard's were searched.");
                seconds = view.count / ROBUST_SAMPLING_RATE;
            } else if (!item.video.flaw.empty()) {
                seconds = view.count / ROBUST_SAMPLING_RATE;
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++outcome.statistics.videosSearched;
            outcome.statistics.samplesSearched += view.count;
            outcome.statistics.videoSecondsSearched += seconds;
            // Stored as an index into items.
            if (candidate) candidates.push_back(i);
        } catch (...) {
            const std::string reason = currentExceptionMessage("searching its index");
            problem(reader.path(), item.video, "its index could not be searched (" + withoutFinalStop(reason) + ")");
        }
    }

    void verify(std::size_t i, int queryFrames) {
        const ScanItem& item = items[i];
        const ShardReader& reader = *shards[item.shard].reader;
        try {
            VideoRecord record;
            std::string trouble;
            // The full record is read only for candidates.
            if (!reader.record(item.entry, record, trouble)) return problem(reader.path(), item.video, trouble);
            const cv::Ptr<VideoSequenceData> reference = dataFromRecord(record);
            const RobustComparison comparison = compareRobustly(*reference, query, options.sensitivity);
            // A comparison that finds no segments adds neither a hit nor a problem.
            if (comparison.segments.empty()) return;
            ArchiveHit hit =
                hitOf(item.video, record, comparison, queryFrames, {presentationTimesOf(*reference), queryTimes});
            std::lock_guard<std::mutex> lock(mutex);
            outcome.hits.push_back(std::move(hit));
        } catch (...) {
            problem(reader.path(), item.video,
                    "it could not be compared with the query (" +
                        withoutFinalStop(currentExceptionMessage("comparing it with the query")) + ")");
        }
    }

    const Archive& archive;
    const VideoSequenceData& query;
    const SearchOptions& options;
    const std::vector<HashSample> querySamples;
    const std::shared_ptr<const PresentationTimes> queryTimes;
    std::vector<OpenShard> shards;
    std::map<std::int64_t, std::size_t> opened;  // shard id -> index in shards
    std::vector<ScanItem> items;
    std::set<std::int64_t> planned;  // video ids
    std::vector<std::size_t> candidates;  // in items
    std::mutex mutex;
    std::mutex progressMutex;
    std::size_t progressDone = 0;  // guarded by progressMutex
    SearchOutcome outcome;
};

// ---- Packed outcomes ----

class Packer {
public:
    // Appends the raw bytes of v in the host's layout and byte order, so it suits plain values and
    // plain structs only.
    template <typename T>
    void put(const T& v) {
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    // Length-prefixed: an 8-byte count, then the bytes, so "ab" takes 10 bytes.
    void put(const std::string& s) {
        put(static_cast<std::uint64_t>(s.size()));
        bytes += s;
    }
    std::string bytes;
};

class Unpacker {
public:
    // Keeps a reference only, so the string must outlive the Unpacker.
    explicit Unpacker(const std::string& bytes) : bytes(bytes) {}
    template <typename T>
    T get() {
        // at never passes the size, so the difference cannot wrap; short input fails with
        // SearchOutcomeTruncated instead of reading past the end.
        if (bytes.size() - at < sizeof(T)) TESSALY_FAIL(cv::Error::StsParseError, FailureKind::SearchOutcomeTruncated);
        T v;
        // memcpy reads values that may sit at unaligned offsets.
        std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string text() {
        const auto n = get<std::uint64_t>();
        // The length is checked against what remains before substr, so an oversized count fails as
        // truncation.
        if (bytes.size() - at < n) TESSALY_FAIL(cv::Error::StsParseError, FailureKind::SearchOutcomeTruncated);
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
    // shareIndex must lie between 0 and shareCount - 1.
    if (options.shareCount < 1 || options.shareIndex < 0 || options.shareIndex >= options.shareCount)
        CV_Error(cv::Error::StsBadArg, "Invalid share of the archive.");
    return Search(archive, query, options).run();
}

void rankHits(std::vector<ArchiveHit>& hits, int top) {
    // Score descending, then path ascending on ties, so the order is the same on every run and in
    // every share.
    std::sort(hits.begin(), hits.end(), [](const ArchiveHit& a, const ArchiveHit& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.path < b.path;
    });
    // A top of 0 or less keeps every hit.
    if (top > 0 && hits.size() > static_cast<std::size_t>(top)) hits.resize(static_cast<std::size_t>(top));
}

std::string encodeSnapshot(const CatalogueSnapshot& snapshot) {
    Packer p;
    // The field order here must match decodeSnapshot exactly; each list is preceded by its count.
    p.put(static_cast<std::uint64_t>(snapshot.videos.size()));
    for (const CatalogueVideo& v : snapshot.videos) {
        p.put(v.id);
        p.put(v.path);
        p.put(v.size);
        p.put(v.mtimeNs);
        p.put(v.digest);
        p.put(v.duration);
        p.put(v.fps);
        p.put(v.frames);
        p.put(v.samples);
        // The state is written as an int32.
        p.put(static_cast<std::int32_t>(v.state));
        p.put(v.error);
        p.put(v.shard);
        p.put(v.flaw);
    }
    p.put(static_cast<std::uint64_t>(snapshot.shards.size()));
    for (const CatalogueShard& s : snapshot.shards) {
        p.put(s.id);
        p.put(s.file);
        p.put(s.bytes);
        p.put(s.flaw);
    }
    return p.bytes;
}

CatalogueSnapshot decodeSnapshot(const std::string& bytes) {
    Unpacker u(bytes);
    CatalogueSnapshot snapshot;
    const auto videos = u.get<std::uint64_t>();
    for (std::uint64_t i = 0; i < videos; ++i) {
        CatalogueVideo v;
        v.id = u.get<std::int64_t>();
        v.path = u.text();
        v.size = u.get<std::int64_t>();
        v.mtimeNs = u.get<std::int64_t>();
        v.digest = u.text();
        v.duration = u.get<double>();
        v.fps = u.get<double>();
        v.frames = u.get<std::int64_t>();
        v.samples = u.get<std::int64_t>();
        const auto state = u.get<std::int32_t>();
        // Only values from 0 up to Damaged's are accepted.
        if (state < 0 || state > static_cast<std::int32_t>(VideoState::Damaged))
            CV_Error(cv::Error::StsParseError, "A packed catalogue gives a video an unknown state.");
        v.state = static_cast<VideoState>(state);
        v.error = u.text();
        v.shard = u.get<std::int64_t>();
        v.flaw = u.text();
        snapshot.videos.push_back(std::move(v));
    }
    const auto shards = u.get<std::uint64_t>();
    for (std::uint64_t i = 0; i < shards; ++i) {
        CatalogueShard s;
        s.id = u.get<std::int64_t>();
        s.file = u.text();
        s.bytes = u.get<std::int64_t>();
        s.flaw = u.text();
        snapshot.shards.push_back(std::move(s));
    }
    return snapshot;
}

// Mirrored field by field by decodeOutcome; segments and statistics go as raw structs, so both
// sides need the same struct layouts.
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
        p.put(static_cast<std::uint8_t>(h.referenceTimed));
        p.put(static_cast<std::uint8_t>(h.queryTimed));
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
        h.referenceTimed = u.get<std::uint8_t>() != 0;
        h.queryTimed = u.get<std::uint8_t>() != 0;
        const auto segments = u.get<std::uint64_t>();
        for (std::uint64_t k = 0; k < segments; ++k) h.segments.push_back(u.get<HitSegment>());
        outcome.hits.push_back(std::move(h));
    }
    const auto problems = u.get<std::uint64_t>();
    for (std::uint64_t i = 0; i < problems; ++i) outcome.problems.push_back(u.text());
    outcome.statistics = u.get<SearchStatistics>();
    return outcome;
}

// The hits of all parts are ranked together and cut to top, the statistics are summed and the
// problems are sorted, as run does for a single share.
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
