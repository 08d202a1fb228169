/*
 * Defines the `archive` subcommand and its eleven children: create, add, merge, list, remove,
 * compact, check, repair and search. One ArchiveOptions object, shared by pointer, receives
 * whichever child's arguments are parsed, and each child's callback stores a runner for its
 * command function. Writing commands open the archive through WritableArchive, which locks before
 * opening the catalogue for writing; add and repair share runAdd's display and exit rules. Every
 * step goes through runStep, and a failed step gives exit status 1.
 */
#include "Commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core/utility.hpp>

#include "AddDisplay.h"
#include "Failures.h"
#include "Progress.h"
#include "archive/Archive.h"
#include "archive/ArchiveCheck.h"
#include "archive/ArchiveMerge.h"
#include "archive/ArchiveSearch.h"
#include "archive/SearchReport.h"
#include "comparison/ComparisonPipeline.h"
#include "methods/robust/RobustComparison.h"

namespace {

struct ArchiveOptions {
    std::string folder;
    std::vector<std::string> inputs;
    std::vector<std::string> others;
    std::string query;
    // Set to one per core in addArchiveCommand before parsing, so add and repair share that
    // default.
    int jobs = 1;
    // Unset: the archive's own (see shardTargetOf).
    std::optional<double> shardMegabytes;
    std::string format = "text";
    // 0 keeps every reference found by the search.
    int top = 0;
    double sensitivity = tessaly::ComparisonSettings::DEFAULT_SENSITIVITY;
    bool quiet = false;
};

// Formats `value` with `decimals` digits after the point, as fixedDecimals does for the add
// display.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Each message goes to stderr as its own line, prefixed with the program's name and flushed at
// once.
void say(const std::string& line) { std::cerr << "tessaly-cli: " << line << '\n' << std::flush; }

int createCommand(const ArchiveOptions& o) {
    const bool made = tessaly::cli::runStep(o.folder, "creating the archive", [&] { tessaly::createArchive(o.folder); });
    return made ? 0 : 1;
}

// A writer's archive: the folder is checked to be an archive first (no lock file is made in a
// folder that is not one), then locked, and only then is the catalogue opened for writing, which
// may wait for a transaction of whoever holds the lock: a second writer is refused at once.
struct WritableArchive {
    // The comma expression first builds and drops a read-only Archive, which throws if the folder
    // is not an archive, and only then passes the folder to the lock. Members initialise in
    // declaration order, so the lock is always taken before the writable archive opens; swapping
    // the two members would open it first.
    explicit WritableArchive(const std::string& folder)
        : lock((tessaly::Archive(folder, false), folder)), archive(folder, true) {}
    tessaly::ArchiveLock lock;
    tessaly::Archive archive;
};

// The shard size of a writer: the one given, which the archive then keeps, or the archive's own.
std::uint64_t shardTarget(tessaly::Archive& archive, const ArchiveOptions& o) {
    if (!o.shardMegabytes) return tessaly::shardTargetOf(archive);
    // Megabytes are binary: 256 MB becomes 268435456 bytes.
    const auto bytes = static_cast<std::uint64_t>(*o.shardMegabytes * 1048576.0);
    tessaly::rememberShardTarget(archive, bytes);
    return bytes;
}

// add and repair: the same progress, summary and exit status.
int runAdd(const ArchiveOptions& o, const char* step,
           const std::function<tessaly::AddSummary(tessaly::Archive&, const tessaly::AddOptions&)>& work) {
    // A full disk shows as a write error, never as a signal that kills the add halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    tessaly::cli::AddDisplay display("tessaly-cli", o.quiet);
    tessaly::AddSummary summary;
    // Set only once the archive is locked and opened, so a failure while opening prints no
    // summary.
    bool started = false;
    const bool added = tessaly::cli::runStep(o.folder, step, [&] {
        WritableArchive writable(o.folder);
        tessaly::Archive& archive = writable.archive;
        tessaly::AddOptions options;
        options.jobs = o.jobs;
        options.shardTargetBytes = shardTarget(archive, o);
        options.onEvent = [&](const tessaly::AddEvent& e) { display.event(e); };
        options.onProgress = [&](const tessaly::AddProgress& p) { display.progress(p); };
        started = true;
        summary = work(archive, options);
    });
    if (started) display.finish(summary);
    if (!added) return 1;
    // Even a completed step exits with 1 when any file failed, was damaged, or raised a problem.
    return summary.failed > 0 || summary.damaged > 0 || summary.problems > 0 ? 1 : 0;
}

int addCommand(const ArchiveOptions& o) {
    return runAdd(o, "adding to the archive", [&](tessaly::Archive& archive, const tessaly::AddOptions& options) {
        return tessaly::addToArchive(archive, o.inputs, options);
    });
}

int repairCommand(const ArchiveOptions& o) {
    // Repair works from the archive's own records, so the video arguments play no part.
    return runAdd(o, "repairing the archive", [](tessaly::Archive& archive, const tessaly::AddOptions& options) {
        return tessaly::repairArchive(archive, options);
    });
}

// Every video checked in full; the faults on stdout, one a line (kind, path, reason), and a
// summary; non-zero when a video is damaged, unreadable or unfinished.
int checkCommand(const ArchiveOptions& o) {
    bool sound = false;
    const bool checked = tessaly::cli::runStep(o.folder, "checking the archive", [&] {
        const tessaly::Archive archive(o.folder, false);
        // `true` reads every video in full. list passes false for a lighter check.
        const tessaly::ArchiveCheck check = tessaly::checkArchive(archive, true);
        // An ordered map keeps the summary's counts in the order of the finding kinds, not the
        // order they were found.
        std::map<tessaly::ArchiveFinding::Kind, std::size_t> counts;
        for (const tessaly::ArchiveFinding& f : check.findings) {
            std::cout << tessaly::findingKindName(f.kind) << '\t' << f.path << '\t' << f.message << '\n';
            ++counts[f.kind];
        }
        std::cout << check.videosChecked << " videos in " << check.shardsChecked << " shards checked";
        for (const auto& [kind, n] : counts) std::cout << ", " << n << ' ' << tessaly::findingKindName(kind);
        sound = check.sound();
        std::cout << (sound ? "; the archive is sound.\n" : "; `tessaly-cli archive repair` analyses again what it can.\n");
    });
    // Exits 0 only when the check ran and found the archive sound.
    return checked && sound ? 0 : 1;
}

int listCommand(const ArchiveOptions& o) {
    return tessaly::cli::runStep(o.folder, "listing the archive", [&] {
               const tessaly::Archive archive(o.folder, false);
               double seconds = 0.0;
               std::size_t done = 0;
               // One read: the videos and the count of shards agree even while a writer works.
               const tessaly::CatalogueSnapshot catalogue = archive.catalogue().snapshot();
               // A copy of the snapshot's videos, so damaged states can be written over without
               // changing what was read.
               std::vector<tessaly::CatalogueVideo> videos = catalogue.videos;
               for (const tessaly::CatalogueVideo& v : videos)
                   if (!v.flaw.empty())
                       say("warning: The catalogue's entry of " + v.path +
                           " holds values no analysis writes: " + v.flaw + ".");
               for (const tessaly::CatalogueShard& s : catalogue.shards)
                   if (!s.flaw.empty())
                       say("warning: The catalogue's entry of the shard " + s.file +
                           " holds values no writer writes: " + s.flaw + ".");
               // A video whose shard is gone or lacks it is not searchable, whatever its row says.
               const tessaly::ArchiveCheck check = tessaly::checkArchive(archive, false);
               // Only findings of kind Damaged change a row. Each such finding marks the videos
               // with the same id and shows its message as their error.
               for (const tessaly::ArchiveFinding& f : check.findings) {
                   if (f.kind != tessaly::ArchiveFinding::Kind::Damaged) continue;
                   for (tessaly::CatalogueVideo& v : videos)
                       if (v.id == f.videoId) {
                           v.state = tessaly::VideoState::Damaged;
                           v.error = f.message;
                       }
               }
               for (const tessaly::CatalogueVideo& v : videos) {
                   std::cout << tessaly::videoStateName(v.state) << '\t' << fixed(v.duration, 1) << " s\t"
                             << v.samples << " samples\t" << v.path;
                   if (!v.error.empty()) std::cout << "\t" << v.error;
                   std::cout << '\n';
                   // Only videos in state Done count as searchable and add to the total hours.
                   if (v.state == tessaly::VideoState::Done) {
                       seconds += v.duration;
                       ++done;
                   }
               }
               // With 3 videos of which 2 are done, the total ends with "3 videos, 2 searchable".
               std::cout << videos.size() << " videos, " << done << " searchable, " << fixed(seconds / 3600.0, 2)
                         << " hours, " << catalogue.shards.size() << " shards\n";
           })
               ? 0
               : 1;
}

int removeCommand(const ArchiveOptions& o) {
    std::vector<std::string> unknown, problems;
    const bool removed = tessaly::cli::runStep(o.folder, "removing from the archive", [&] {
        WritableArchive writable(o.folder);
        tessaly::Archive& archive = writable.archive;
        unknown = tessaly::removeFromArchive(archive, o.inputs);
        // After removing, shards are compacted with the MAX_DEAD_SHARE threshold, so only shards
        // that are dead enough are rewritten. Problems are collected and printed after the step.
        tessaly::compactArchive(archive, tessaly::shardTargetOf(archive), tessaly::MAX_DEAD_SHARE,
                                [&](const std::string& problem) { problems.push_back(problem); });
    });
    // Paths that were never in the archive are named but do not stop the others from being
    // removed. They still make the exit status 1.
    for (const std::string& path : unknown) say(path + ": not in the archive.");
    for (const std::string& problem : problems) say("warning: " + problem);
    return removed && unknown.empty() && problems.empty() ? 0 : 1;
}

// Each video not taken, and each path whose analysis was chosen between two, on a line of its
// own; non-zero when anything was not taken.
int mergeCommand(const ArchiveOptions& o) {
    tessaly::MergeSummary summary;
    const bool merged = tessaly::cli::runStep(o.folder, "merging into the archive", [&] {
        tessaly::Archive archive(o.folder, true);
        tessaly::ArchiveLock lock(o.folder);
        summary = tessaly::mergeArchives(archive, o.others, tessaly::shardTargetOf(archive), [&](const tessaly::MergeEvent& e) {
            using Kind = tessaly::MergeEvent::Kind;
            // Problems print as warnings. Every other event except Taken gets a line, so a plain
            // take stays silent.
            if (e.kind == Kind::Problem) return say("warning: " + e.path + ": " + e.message);
            if (e.kind != Kind::Taken) say(e.path + ": " + e.message);
        });
    });
    if (!merged) return 1;
    if (!o.quiet)
        say(std::to_string(summary.taken + summary.replaced) + " taken (" + std::to_string(summary.replaced) +
            " in place of older analyses), " + std::to_string(summary.kept) + " kept as they were, " +
            std::to_string(summary.notTaken) + " not taken");
    return summary.notTaken > 0 || summary.problems > 0 ? 1 : 0;
}

std::uint64_t shardBytesOf(const tessaly::Archive& archive) {
    std::uint64_t bytes = 0;
    // The sum of the byte sizes the catalogue records for its shards, read before and after
    // compaction.
    for (const tessaly::CatalogueShard& shard : archive.catalogue().shards()) bytes += std::uint64_t(shard.bytes);
    return bytes;
}

// Every byte of removed and re-analysed videos reclaimed at once, whatever its share of a shard.
int compactCommand(const ArchiveOptions& o) {
    std::vector<std::string> problems;
    const bool compacted = tessaly::cli::runStep(o.folder, "compacting the archive", [&] {
               WritableArchive writable(o.folder);
               tessaly::Archive& archive = writable.archive;
               const std::uint64_t before = shardBytesOf(archive);
               // A dead share of 0.0 makes any shard with removed or superseded data eligible for
               // rewriting.
               tessaly::compactArchive(archive, shardTarget(archive, o), 0.0,
                                       [&](const std::string& problem) { problems.push_back(problem); });
               const std::uint64_t after = shardBytesOf(archive);
               if (!o.quiet)
                   say(o.folder + ": shards " + fixed(double(after) / 1048576.0, 2) + " MB in " +
                       std::to_string(archive.catalogue().shards().size()) + " files (before " +
                       fixed(double(before) / 1048576.0, 2) + " MB).");
           });
    for (const std::string& problem : problems) say("warning: " + problem);
    return compacted && problems.empty() ? 0 : 1;
}

int searchCommand(const ArchiveOptions& o) {
    tessaly::SearchReport report;
    report.sensitivity = o.sensitivity;
    cv::Ptr<tessaly::VideoSequenceData> query;
    std::unique_ptr<tessaly::Archive> archive;
    // The archive is opened before the query is analysed, so a wrong folder fails before a
    // possibly long analysis.
    if (!tessaly::cli::runStep(o.folder, "opening the archive",
                               [&] { archive = std::make_unique<tessaly::Archive>(o.folder, false); }))
        return 1;
    if (!tessaly::cli::runStep(o.query, "reading the query", [&] {
            // The query is always analysed with the robust data source, whatever method the
            // archive's videos used.
            query = tessaly::cli::analyzeWithProgress(o.query, tessaly::makeRobustDataSource(), o.quiet);
        }))
        return 1;
    report.query = {o.query, query->getMeta()};
    const bool searched = tessaly::cli::runStep(o.folder, "searching the archive", [&] {
        tessaly::SearchOptions options;
        options.sensitivity = o.sensitivity;
        options.top = o.top;
        report.outcome = tessaly::searchArchive(*archive, *query, options);
    });
    if (!searched) return 1;
    for (const std::string& problem : report.outcome.problems) say("warning: " + problem);
    tessaly::ReportFormat format = tessaly::ReportFormat::Text;
    // If the name is not recognised the format stays Text, but the option's check already limits
    // names to text, json and csv.
    tessaly::reportFormatFromName(o.format, format);
    tessaly::writeSearchReport(std::cout, report, format);
    std::cout.flush();
    // Writing to a closed or full stdout shows up only in the stream's state, hence the final
    // check.
    return std::cout.good() ? 0 : 1;
}

// CLI::Range lets NaN through (every comparison with it is false), and a NaN shard size or
// sensitivity would reach the archive as one; what is no finite number is refused first.
CLI::Validator finiteNumber(const std::string& what, const std::string& range) {
    // Only text that strtod parses completely into a non-finite value ("nan", "inf", "1e999") is
    // refused here. Anything not fully parsed, such as "abc", passes this check and is left to
    // CLI::Range, which rejects it.
    return CLI::Validator(
        [what, range](std::string& text) {
            char* end = nullptr;
            const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
            if (end != text.c_str() + text.size() || std::isfinite(value)) return std::string();
            return "the " + what + " must be a number from " + range + ", not " + text;
        },
        "", "finite " + what);
}

void addSensitivity(CLI::App& cmd, ArchiveOptions& o) {
    // The finiteness check comes before the range check, so NaN never reaches CLI::Range.
    cmd.add_option("-s,--sensitivity", o.sensitivity,
                   "As compare's --sensitivity with the robust method, 0 to 1, and with the same default")
        ->check(finiteNumber("sensitivity", "0 to 1"))
        ->check(CLI::Range(0.0, 1.0))
        ->type_name("P")
        ->default_str("0.50");
}

}  // namespace

void addArchiveCommand(CLI::App& app, CommandRunner& run) {
    auto* archive = app.add_subcommand(
        "archive", "Keep the robust samples of many videos in an archive folder and search them with a query");
    // Exactly one of the archive subcommands must be given.
    archive->require_subcommand(1);
    // One options object serves every child. Only the chosen child's fields receive parsed values;
    // the rest keep their defaults.
    const auto o = std::make_shared<ArchiveOptions>();

    auto* create = archive->add_subcommand("create", "Make an empty archive folder");
    create->add_option("folder", o->folder, "The archive folder (new or empty)")->required();
    create->callback([&run, o] { run = [o] { return createCommand(*o); }; });

    auto* add = archive->add_subcommand(
        "add", "Analyse videos into the archive: new and changed files only; a killed add is finished by running it again");
    add->add_option("folder", o->folder, "The archive folder")->required();
    add->add_option("videos", o->inputs, "Videos, robust documents or folders (searched recursively for videos)")
        ->required();
    // One video per core: each decoder then runs on one thread, which costs less processor time
    // than one video's decoder spread over every core, and the folder is done sooner.
    o->jobs = std::max(1, cv::getNumberOfCPUs());
    add->add_option("-j,--jobs", o->jobs, "Videos analysed at once (default: one per core)")
        ->check(CLI::Range(1, 256))
        ->default_str(std::to_string(o->jobs));
    // The optional stays empty unless --shard-mb is given. shardTarget then falls back to the
    // archive's own size.
    add->add_option("--shard-mb", o->shardMegabytes,
                    "Size the archive's shard files are merged up to, in MB: shards are what MPI ranks share out. "
                    "The archive keeps it for later writers")
        ->check(finiteNumber("shard size", "0.01 to 65536"))
        ->check(CLI::Range(0.01, 65536.0))
        ->default_str("the archive's own, 256 at first");
    add->add_flag("-q,--quiet", o->quiet, "Show no progress, only failures");
    add->callback([&run, o] { run = [o] { return addCommand(*o); }; });

    auto* merge = archive->add_subcommand(
        "merge", "Take the analysed videos of other archives into this one without analysing them again; where a "
                 "path is in both, the analysis of the file as it is now (or else the later one) wins");
    merge->add_option("folder", o->folder, "The archive folder taking the videos")->required();
    merge->add_option("others", o->others, "Archives to take videos from (only read)")->required();
    merge->add_flag("-q,--quiet", o->quiet, "Say nothing but what was not taken or chosen");
    merge->callback([&run, o] { run = [o] { return mergeCommand(*o); }; });

    auto* list = archive->add_subcommand("list", "List the archive's videos: state, duration, samples, path");
    list->add_option("folder", o->folder, "The archive folder")->required();
    list->callback([&run, o] { run = [o] { return listCommand(*o); }; });

    auto* remove = archive->add_subcommand("remove", "Take videos out of the archive");
    remove->add_option("folder", o->folder, "The archive folder")->required();
    remove->add_option("videos", o->inputs, "Videos as added")->required();
    remove->callback([&run, o] { run = [o] { return removeCommand(*o); }; });

    auto* compact = archive->add_subcommand(
        "compact", "Give back the space of removed and re-analysed videos now (add and remove do it once a "
                   "quarter of a shard is dead) and merge small shards");
    compact->add_option("folder", o->folder, "The archive folder")->required();
    compact->add_option("--shard-mb", o->shardMegabytes, "Size shards are merged up to, in MB; the archive keeps it")
        ->check(finiteNumber("shard size", "0.01 to 65536"))
        ->check(CLI::Range(0.01, 65536.0))
        ->default_str("the archive's own, 256 at first");
    compact->add_flag("-q,--quiet", o->quiet, "Say nothing unless it fails");
    compact->callback([&run, o] { run = [o] { return compactCommand(*o); }; });

    auto* check = archive->add_subcommand(
        "check", "Read every archived video's samples and report each that is damaged, missing or unfinished "
                 "(exit status 1 then); changes nothing, so it also runs on read-only copies");
    check->add_option("folder", o->folder, "The archive folder")->required();
    check->callback([&run, o] { run = [o] { return checkCommand(*o); }; });

    auto* repair = archive->add_subcommand(
        "repair", "Check every archived video and analyse again each damaged or unfinished one whose file exists; "
                  "the others are named and kept");
    repair->add_option("folder", o->folder, "The archive folder")->required();
    repair->add_option("-j,--jobs", o->jobs, "Videos analysed at once (default: one per core)")
        ->check(CLI::Range(1, 256))
        ->default_str(std::to_string(o->jobs));
    repair->add_flag("-q,--quiet", o->quiet, "Show no progress, only failures");
    repair->callback([&run, o] { run = [o] { return repairCommand(*o); }; });

    auto* search = archive->add_subcommand(
        "search", "List the archived videos that share stretches with the query, best first, with each pair's "
                  "segments as `compare --method robust` gives them");
    search->add_option("folder", o->folder, "The archive folder")->required();
    search->add_option("query", o->query, "Query video, or its robust document")->required();
    search->add_option("-f,--format", o->format, "Output: text, json or csv")
        ->check(CLI::IsMember({"text", "json", "csv"}))
        ->default_str("text");
    // Negative counts are rejected. 0 keeps every reference.
    search->add_option("--top", o->top, "Keep the K best references (0: all)")->check(CLI::NonNegativeNumber)
        ->type_name("K");
    // The same sensitivity field and checks as compare, shown with the default 0.50.
    addSensitivity(*search, *o);
    search->add_flag("-q,--quiet", o->quiet, "Show no progress while the query is analysed");
    search->callback([&run, o] { run = [o] { return searchCommand(*o); }; });
}
