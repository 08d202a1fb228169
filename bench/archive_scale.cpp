// Archive search at scale, with samples of real footage.
//
//   archive_scale generate DEVSET OUT HOURS   builds OUT/archive: HOURS one-hour videos whose
//       samples are the development set's reference samples (decoded footage) cut into chunks
//       of one to two seconds, each chunk re-sampled at 0.9-1.1 times its speed, the bits of
//       every 16-bit piece put in a fixed other order (see PiecePermutation) and given 3 % bit
//       noise. The buckets are as uneven as real footage makes them, yet the pictures are not
//       those of the queries, which come from the same footage. Every case's reference is planted
//       whole, unchanged, into one of the hours. Also writes OUT/hour-query.yml, an hour of the
//       cases' queries one after another.
//   archive_scale search DEVSET OUT [THREADS]  searches OUT/archive with every case's query and
//       with the hour-long one: recall of the pairwise segments (>= 3 s) in the planted
//       videos, false segments, wall and CPU time, peak memory, index size per hour, and for
//       each case whether the search gave the planted video's segments exactly as `compare`
//       gives that pair (ARCHIVE_SCALE_NO_HOUR set: the cases only).
//   archive_scale votes DEVSET OUT   the candidates' votes in the synthetic hours, which share
//       nothing with the queries: hours that the offset rule and sloped lines of K votes make
//       candidates, to set CandidateIndex::MIN_SLOPED_VOTES by.
//   A document in TESSALY_DOC_CACHE (DEVICE-INODE-SIZE.robust.yml) spares an analysis.
#include "archive/Archive.h"
#include "archive/ArchiveSearch.h"
#include "archive/CandidateIndex.h"
#include "archive/Shard.h"
#include "archive/VideoRecord.h"
#include "methods/robust/RobustComparison.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

namespace fs = std::filesystem;
using namespace tessaly;

namespace {

struct Case {
    std::string name;
    std::string ref;
    std::string query;
};

std::vector<Case> casesOf(const std::string& devset) {
    std::vector<Case> cases;
    const auto fileOf = [](const fs::path& folder, const std::string& stem) {
        for (const char* ext : {".mp4", ".mkv", ".webm", ".avi"})
            if (fs::exists(folder / (stem + ext))) return (folder / (stem + ext)).string();
        return std::string();
    };
    for (const auto& e : fs::directory_iterator(devset)) {
        if (!e.is_directory()) continue;
        const std::string ref = fileOf(e.path(), "ref"), query = fileOf(e.path(), "query");
        if (!ref.empty() && !query.empty()) cases.push_back({e.path().filename().string(), ref, query});
    }
    std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
    return cases;
}

// The robust document of a video, analysed once and kept in OUT/docs; a document that
// TESSALY_DOC_CACHE holds for the file (named DEVICE-INODE-SIZE.robust.yml) is taken as it is.
cv::Ptr<VideoSequenceData> analysed(const std::string& video, const std::string& out) {
    if (const char* cache = std::getenv("TESSALY_DOC_CACHE")) {
        struct stat info {};
        if (::stat(video.c_str(), &info) == 0) {
            const std::string cached = std::string(cache) + "/" + std::to_string(info.st_dev) + "-" +
                                       std::to_string(info.st_ino) + "-" + std::to_string(info.st_size) +
                                       ".robust.yml";
            if (fs::exists(cached)) return cv::makePtr<VideoSequenceData>(cached);
        }
    }
    const std::string doc = out + "/docs/" + std::to_string(std::hash<std::string>{}(fs::canonical(video).string())) + ".yml";
    if (fs::exists(doc)) return cv::makePtr<VideoSequenceData>(doc);
    fs::create_directories(out + "/docs");
    const cv::Ptr<VideoSequenceData> data = makeRobustDataSource()->getData(video);
    data->save(doc);
    return data;
}

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double peakMegabytes() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

constexpr int HOUR_SAMPLES = 18000;

// Every 16-bit piece of every word with its bits put in one fixed other order: the index's
// buckets (16-bit pieces) are exactly as full as the real footage makes them, and distances
// among the archive's samples are those of the footage, yet its pictures are no longer the
// queries' pictures.
class PiecePermutation {
public:
    PiecePermutation() {
        std::vector<int> order(16);
        for (int i = 0; i < 16; ++i) order[static_cast<std::size_t>(i)] = i;
        std::mt19937 random(1217);
        // A permutation without fixed points.
        do std::shuffle(order.begin(), order.end(), random);
        while ([&] {
            for (int i = 0; i < 16; ++i)
                if (order[static_cast<std::size_t>(i)] == i) return true;
            return false;
        }());
        for (int value = 0; value < 65536; ++value) {
            int out = 0;
            for (int bit = 0; bit < 16; ++bit)
                if (value >> bit & 1) out |= 1 << order[static_cast<std::size_t>(bit)];
            table[static_cast<std::size_t>(value)] = static_cast<std::uint16_t>(out);
        }
    }
    PerceptualHash apply(const PerceptualHash& h) const {
        PerceptualHash out;
        for (int w = 0; w < 4; ++w)
            for (int piece = 0; piece < 4; ++piece)
                out.words[w] |= std::uint64_t(table[(h.words[w] >> (16 * piece)) & 0xFFFF]) << (16 * piece);
        return out;
    }

private:
    std::array<std::uint16_t, 65536> table{};
};

class Footage {
public:
    explicit Footage(std::vector<HashSample> pool) : pool(std::move(pool)) {}

    PerceptualHash noisy(PerceptualHash h, std::mt19937_64& random) const {
        // 3 % of the bits, drawn by geometric gaps.
        std::geometric_distribution<int> gap(0.03);
        for (int bit = gap(random); bit < HASH_BITS; bit += 1 + gap(random)) h.words[bit / 64] ^= 1ull << (bit % 64);
        return h;
    }

    // An hour of chunks.
    std::vector<HashSample> hour(std::mt19937_64& random) const {
        std::vector<HashSample> out;
        std::uniform_int_distribution<std::size_t> start(0, pool.size() - 1);
        std::uniform_int_distribution<int> length(5, 10);
        std::uniform_real_distribution<double> speed(0.9, 1.1);
        while (out.size() < HOUR_SAMPLES) {
            const std::size_t from = start(random);
            const int n = length(random);
            const double s = speed(random);
            for (int k = 0; k < n && out.size() < HOUR_SAMPLES; ++k) {
                const std::size_t i = std::min(pool.size() - 1, from + static_cast<std::size_t>(std::lround(k * s)));
                HashSample sample = pool[i];
                sample.whole = noisy(permutation.apply(sample.whole), random);
                sample.reshaped = noisy(permutation.apply(sample.reshaped), random);
                sample.between = noisy(permutation.apply(sample.between), random);
                out.push_back(sample);
            }
        }
        return out;
    }

private:
    std::vector<HashSample> pool;
    PiecePermutation permutation;
};

VideoRecord recordOf(std::uint64_t id, const std::vector<HashSample>& samples) {
    VideoRecord r;
    r.videoId = id;
    r.meta.fps = 25.0;
    r.meta.length = static_cast<int>(samples.size()) * 5;
    r.samplingRate = ROBUST_SAMPLING_RATE;
    r.samples = samples;
    for (std::size_t k = 0; k < samples.size(); ++k) r.frameNumbers.push_back(static_cast<int>(k) * 5);
    return r;
}

// The hour that a case's reference is planted in, at a fixed position.
std::vector<HashSample> planted(std::vector<HashSample> hour, const std::vector<HashSample>& ref, std::size_t at) {
    for (std::size_t k = 0; k < ref.size() && at + k < hour.size(); ++k) hour[at + k] = ref[k];
    return hour;
}

// Cases that share a reference share its planted copy.
std::string plantedName(const Case& c) {
    return "/planted/ref-" + std::to_string(fs::file_size(c.ref)) + fs::path(c.ref).extension().string();
}

int generate(const std::string& devset, const std::string& out, int hours) {
    const std::vector<Case> cases = casesOf(devset);
    std::vector<HashSample> pool;
    std::map<std::string, std::vector<HashSample>> refs;
    for (const Case& c : cases) {
        const std::string key = c.ref;
        if (refs.count(key)) continue;
        bool same = false;
        for (const auto& [other, samples] : refs) same = same || fs::equivalent(other, c.ref) ||
                                                      fs::file_size(other) == fs::file_size(c.ref);
        if (same) {
            for (const auto& [other, samples] : refs)
                if (fs::file_size(other) == fs::file_size(c.ref)) refs[key] = samples;
            continue;
        }
        refs[key] = hashSamplesOf(analysed(c.ref, out)->getKeyFrames());
        pool.insert(pool.end(), refs[key].begin(), refs[key].end());
    }
    std::cerr << "pool: " << pool.size() << " samples of " << refs.size() << " references\n";
    const Footage footage(pool);
    const std::string dir = out + "/archive";
    fs::remove_all(dir);
    createArchive(dir);
    Archive archive(dir, true);
    std::mt19937_64 random(20261217);
    std::map<int, const Case*> plantAt;
    std::set<std::string> plantedRefs;
    for (const Case& c : cases)
        if (plantedRefs.insert(plantedName(c)).second && static_cast<int>(plantedRefs.size()) <= hours)
            plantAt[static_cast<int>(((plantedRefs.size() - 1) * 7919) % static_cast<std::size_t>(hours))] = &c;

    constexpr int HOURS_PER_SHARD = 100;
    std::vector<VideoRecord> batch;
    std::vector<CatalogueVideo> rows;
    auto flush = [&] {
        if (batch.empty()) return;
        const std::string bytes = encodeShard(batch);
        const std::string name = "b" + std::to_string(rows.front().id) + ".shard";
        FILE* f = std::fopen(archive.shardPath(name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        archive.catalogue().recordAnalysed(rows, name, static_cast<std::int64_t>(bytes.size()));
        batch.clear();
        rows.clear();
    };
    for (int h = 0; h < hours; ++h) {
        std::vector<HashSample> samples = footage.hour(random);
        std::string path = "/synthetic/hour" + std::to_string(h) + ".mp4";
        if (plantAt.count(h)) {
            const Case& c = *plantAt[h];
            samples = planted(samples, refs[c.ref], 3000);
            path = plantedName(c);
        }
        CatalogueVideo row;
        row.id = archive.catalogue().claimVideo(path);
        row.path = path;
        row.duration = 3600.0;
        row.fps = 25.0;
        row.frames = HOUR_SAMPLES * 5;
        row.samples = HOUR_SAMPLES;
        batch.push_back(recordOf(static_cast<std::uint64_t>(row.id), samples));
        rows.push_back(row);
        if (batch.size() == HOURS_PER_SHARD) flush();
        if (h % 500 == 0) std::cerr << "hour " << h << "\n";
    }
    flush();

    // An hour of queries, one after another.
    std::vector<HashSample> queryHour;
    while (queryHour.size() < HOUR_SAMPLES)
        for (const Case& c : cases) {
            const std::vector<HashSample> q = hashSamplesOf(analysed(c.query, out)->getKeyFrames());
            queryHour.insert(queryHour.end(), q.begin(), q.end());
        }
    queryHour.resize(HOUR_SAMPLES);
    dataFromRecord(recordOf(0, queryHour))->save(out + "/hour-query.yml");
    return 0;
}

bool sameSegments(const std::vector<HitSegment>& found, const std::vector<HitSegment>& expected) {
    if (found.size() != expected.size()) return false;
    for (std::size_t k = 0; k < found.size(); ++k) {
        const HitSegment &g = found[k], &e = expected[k];
        if (g.startRef != e.startRef || g.endRef != e.endRef || g.startQuery != e.startQuery ||
            g.endQuery != e.endQuery || g.confidence != e.confidence)
            return false;
    }
    return true;
}

int search(const std::string& devset, const std::string& out, int threads) {
    const Archive archive(out + "/archive", false);
    std::uint64_t indexBytes = 0, shardBytes = 0;
    for (const CatalogueShard& s : archive.catalogue().shards()) {
        const ShardReader reader(archive.shardPath(s.file));
        indexBytes += reader.indexBytes();
        shardBytes += static_cast<std::uint64_t>(s.bytes);
    }
    double hours = 0.0;
    std::map<std::string, std::int64_t> ids;
    for (const CatalogueVideo& v : archive.catalogue().videos()) {
        hours += v.duration / 3600.0;
        ids[v.path] = v.id;
    }
    std::printf("archive: %.0f hours, index %.3f MB/hour (+ samples for verification %.3f MB/hour, %.3f MB/hour in all)\n",
                hours, indexBytes / hours / 1e6, (shardBytes - indexBytes) / hours / 1e6, shardBytes / hours / 1e6);

    SearchOptions options;
    options.threads = threads;
    int pairwiseSegments = 0, found = 0, falseSegments = 0, pairs = 0, pairsAsCompare = 0;
    double queryHours = 0.0;
    std::printf("%-20s %8s %8s %8s %10s %8s %8s %11s\n", "case", "pairwise", "found", "false", "candidates", "wall s",
                "cpu s", "as compare");
    for (const Case& c : casesOf(devset)) {
        const cv::Ptr<VideoSequenceData> query = analysed(c.query, out);
        queryHours += query->getMeta().length / std::max(1.0, query->getMeta().fps) / 3600.0;
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = cpuSeconds();
        const SearchOutcome outcome = searchArchive(archive, *query, options);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double cpu = cpuSeconds() - cpu0;
        // The planted video's pairwise comparison, from its archived record.
        std::vector<HitSegment> expected, everyPairwise;
        if (ids.count(plantedName(c))) {
            for (const CatalogueShard& s : archive.catalogue().shards()) {
                const ShardReader reader(archive.shardPath(s.file));
                for (std::size_t i = 0; i < reader.videoCount(); ++i) {
                    if (static_cast<std::int64_t>(reader.videoIdAt(i)) != ids[plantedName(c)]) continue;
                    VideoRecord record;
                    std::string problem;
                    reader.record(i, record, problem);
                    const RobustComparison pair = compareRobustly(*dataFromRecord(record), *query, options.sensitivity);
                    const double fps = query->getMeta().fps > 0 ? query->getMeta().fps : 25.0;
                    for (std::size_t k = 0; k < pair.segments.size(); ++k) {
                        const Segment& s = *pair.segments[k];
                        everyPairwise.push_back({s.getStartRef(), s.getEndRef(), s.getStartQuery(), s.getEndQuery(),
                                                 pair.confidences[k]});
                        if ((s.getEndQuery() - s.getStartQuery() + 1) / fps >= 3.0)
                            expected.push_back({s.getStartRef(), s.getEndRef(), s.getStartQuery(), s.getEndQuery(), pair.confidences[k]});
                    }
                }
            }
        }
        int caseFound = 0, caseFalse = 0;
        // The search returns what `compare` gives for the pair: every segment, and no hit
        // where the pair has none.
        bool asCompare = everyPairwise.empty();
        for (const ArchiveHit& hit : outcome.hits) {
            if (hit.path == plantedName(c)) asCompare = sameSegments(hit.segments, everyPairwise);
            // Other planted references may rightly share footage with the query; the synthetic
            // hours share none.
            if (hit.path.rfind("/synthetic/", 0) == 0) caseFalse += static_cast<int>(hit.segments.size());
            if (hit.path != plantedName(c)) continue;
            for (const HitSegment& e : expected)
                for (const HitSegment& g : hit.segments)
                    if (g.startRef == e.startRef && g.endRef == e.endRef && g.startQuery == e.startQuery &&
                        g.endQuery == e.endQuery && g.confidence == e.confidence)
                        ++caseFound;
        }
        pairs += ids.count(plantedName(c)) ? 1 : 0;
        pairsAsCompare += ids.count(plantedName(c)) && asCompare ? 1 : 0;
        pairwiseSegments += static_cast<int>(expected.size());
        found += caseFound;
        falseSegments += caseFalse;
        std::printf("%-20s %8zu %8d %8d %10llu %8.2f %8.2f %11s\n", c.name.c_str(), expected.size(), caseFound,
                    caseFalse, static_cast<unsigned long long>(outcome.statistics.candidates), wall, cpu,
                    !ids.count(plantedName(c)) ? "-" : asCompare ? "yes" : "NO");
    }
    std::printf("recall %.1f %% (%d of %d pairwise segments >= 3 s), %d false segments in %.2f query-hours\n",
                pairwiseSegments ? 100.0 * found / pairwiseSegments : 0.0, found, pairwiseSegments, falseSegments,
                queryHours);
    std::printf("pairs searched as compare gives them: %d of %d\n", pairsAsCompare, pairs);
    if (std::getenv("ARCHIVE_SCALE_NO_HOUR")) return 0;

    const VideoSequenceData hourQuery(out + "/hour-query.yml");
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    const SearchOutcome outcome = searchArchive(archive, hourQuery, options);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf("1-hour query against %.0f hours: wall %.1f s, cpu %.1f s, %llu candidates, %zu hits, peak memory %.0f MB\n",
                hours, wall, cpuSeconds() - cpu0, static_cast<unsigned long long>(outcome.statistics.candidates),
                outcome.hits.size(), peakMegabytes());
    return 0;
}

// The votes of the synthetic hours, which share no footage with any query: how many would be
// candidates by the offset rule, by a sloped line of at least K votes, and by both.
int votes(const std::string& devset, const std::string& out) {
    const Archive archive(out + "/archive", false);
    std::map<std::int64_t, std::string> pathOf;
    for (const CatalogueVideo& v : archive.catalogue().videos()) pathOf[v.id] = v.path;
    std::vector<std::pair<std::string, cv::Ptr<VideoSequenceData>>> queries;
    for (const Case& c : casesOf(devset)) queries.emplace_back(c.name, analysed(c.query, out));
    queries.emplace_back("1-hour query", cv::makePtr<VideoSequenceData>(out + "/hour-query.yml"));
    constexpr int MOST = 12;
    std::printf("%-20s %6s %6s  hours with a sloped line of K votes or more (K = 3..%d), and those not offset candidates\n",
                "query", "hours", "offset", MOST);
    for (const auto& [name, query] : queries) {
        const CandidateIndex index(hashSamplesOf(query->getKeyFrames()));
        int hours = 0, offsetCandidates = 0;
        std::string planted;  // the planted references' votes: offset / sloped
        std::vector<int> sloped(MOST + 1, 0), slopedOnly(MOST + 1, 0);
        for (const CatalogueShard& s : archive.catalogue().shards()) {
            const ShardReader reader(archive.shardPath(s.file));
            for (std::size_t i = 0; i < reader.videoCount(); ++i) {
                const std::string& path = pathOf[static_cast<std::int64_t>(reader.videoIdAt(i))];
                IndexView view;
                std::string trouble;
                if (!reader.index(i, view, trouble)) continue;
                const int offset = index.votes(view), line = index.slopedVotes(view);
                if (path.rfind("/synthetic/", 0) != 0) {
                    planted += " " + fs::path(path).filename().string() + ":" + std::to_string(offset) + "/" +
                               std::to_string(line);
                    continue;
                }
                ++hours;
                offsetCandidates += offset >= CandidateIndex::MIN_VOTES;
                for (int k = 3; k <= std::min(line, MOST); ++k) {
                    ++sloped[k];
                    slopedOnly[k] += offset < CandidateIndex::MIN_VOTES;
                }
            }
        }
        std::printf("%-20s %6d %6d ", name.c_str(), hours, offsetCandidates);
        for (int k = 3; k <= MOST; ++k) std::printf(" %d/%d", sloped[k], slopedOnly[k]);
        std::printf("  planted%s\n", planted.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 5) return generate(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "search" && argc >= 4) return search(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 2);
    if (mode == "votes" && argc == 4) return votes(argv[2], argv[3]);
    std::cerr << "usage: archive_scale generate DEVSET OUT HOURS | search DEVSET OUT [THREADS] | votes DEVSET OUT\n";
    return 2;
}
