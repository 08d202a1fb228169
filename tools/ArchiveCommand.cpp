#include "Commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core/utility.hpp>

#include "Failures.h"
#include "Progress.h"
#include "archive/Archive.h"
#include "archive/ArchiveSearch.h"
#include "archive/SearchReport.h"
#include "comparison/ComparisonPipeline.h"
#include "methods/robust/RobustComparison.h"

namespace {

struct ArchiveOptions {
    std::string folder;
    std::vector<std::string> inputs;
    std::string query;
    int jobs = 1;
    double shardMegabytes = 256.0;
    std::string format = "text";
    int top = 0;
    double sensitivity = tessaly::ComparisonSettings::DEFAULT_SENSITIVITY;
    bool quiet = false;
};

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void say(const std::string& line) { std::cerr << "tessaly-cli: " << line << '\n' << std::flush; }

// The add's progress on stderr: on a terminal one bar redrawn in place, otherwise a line per
// finished file. Events and progress come from the analysing threads one at a time.
class AddDisplay {
public:
    explicit AddDisplay(bool quiet) : quiet(quiet), terminal(::isatty(STDERR_FILENO) == 1) {}

    void event(const tessaly::AddEvent& e) {
        using Kind = tessaly::AddEvent::Kind;
        if (e.kind == Kind::Failed) return line(e.path + ": " + e.message, true);
        if (e.kind == Kind::Missing) return line(e.path + ": missing: " + e.message, true);
        // As `analyze` warns, quiet or not.
        if (e.kind == Kind::Warning) return line(e.path + ": warning: " + e.message, true);
        if (quiet || terminal) return;
        if (e.kind == Kind::Analysed) line(e.path + ": analysed (" + fixed(e.seconds / 60.0, 1) + " min of video)", false);
    }

    void progress(const tessaly::AddProgress& p) {
        last = p;
        if (quiet || !terminal) return;
        std::cerr << '\r' << bar(p) << "\x1b[K" << std::flush;
        shown = true;
    }

    void finish(const tessaly::AddSummary& s) {
        if (shown) std::cerr << '\r' << bar(last) << "\x1b[K\n";
        shown = false;
        if (quiet) return;
        std::cerr << "tessaly-cli: " << s.analysed << " analysed (" << fixed(s.videoSecondsAnalysed / 3600.0, 2)
                  << " h), " << s.unchanged << " unchanged, " << s.failed << " failed, " << s.missing << " missing\n"
                  << std::flush;
    }

private:
    void line(const std::string& text, bool always) {
        if (quiet && !always) return;
        if (shown) std::cerr << "\r\x1b[K";
        std::cerr << "tessaly-cli: " << text << '\n' << std::flush;
        if (shown) std::cerr << bar(last) << std::flush;
    }

    std::string bar(const tessaly::AddProgress& p) const {
        constexpr int WIDTH = 30;
        const double share = p.bytesTotal > 0 ? double(p.bytesDone) / double(p.bytesTotal) : 1.0;
        const int filled = static_cast<int>(share * WIDTH);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double hours = p.videoSecondsDone / 3600.0;
        return "[" + std::string(size_t(filled), '#') + std::string(size_t(WIDTH - filled), '.') + "] " +
               std::to_string(p.filesDone) + "/" + std::to_string(p.filesTotal) + " files  " + fixed(hours, 2) +
               " h of video  " + (elapsed > 0.0 ? fixed(hours / (elapsed / 3600.0), 1) : std::string("-")) +
               " h per hour";
    }

    const bool quiet;
    const bool terminal;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    tessaly::AddProgress last;
    bool shown = false;
};

int createCommand(const ArchiveOptions& o) {
    const bool made = tessaly::cli::runStep(o.folder, "creating the archive", [&] { tessaly::createArchive(o.folder); });
    return made ? 0 : 1;
}

int addCommand(const ArchiveOptions& o) {
    // A full disk shows as a write error, never as a signal that kills the add halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    AddDisplay display(o.quiet);
    tessaly::AddSummary summary;
    bool started = false;
    const bool added = tessaly::cli::runStep(o.folder, "adding to the archive", [&] {
        tessaly::Archive archive(o.folder, true);
        tessaly::ArchiveLock lock(o.folder);
        tessaly::AddOptions options;
        options.jobs = o.jobs;
        options.shardTargetBytes = static_cast<std::uint64_t>(o.shardMegabytes * 1048576.0);
        options.onEvent = [&](const tessaly::AddEvent& e) { display.event(e); };
        options.onProgress = [&](const tessaly::AddProgress& p) { display.progress(p); };
        started = true;
        summary = tessaly::addToArchive(archive, o.inputs, options);
    });
    if (started) display.finish(summary);
    if (!added) return 1;
    return summary.failed > 0 ? 1 : 0;
}

int listCommand(const ArchiveOptions& o) {
    return tessaly::cli::runStep(o.folder, "listing the archive", [&] {
               const tessaly::Archive archive(o.folder, false);
               double seconds = 0.0;
               std::size_t done = 0;
               const std::vector<tessaly::CatalogueVideo> videos = archive.catalogue().videos();
               for (const tessaly::CatalogueVideo& v : videos) {
                   std::cout << tessaly::videoStateName(v.state) << '\t' << fixed(v.duration, 1) << " s\t"
                             << v.samples << " samples\t" << v.path;
                   if (!v.error.empty()) std::cout << "\t" << v.error;
                   std::cout << '\n';
                   if (v.state == tessaly::VideoState::Done) {
                       seconds += v.duration;
                       ++done;
                   }
               }
               std::cout << videos.size() << " videos, " << done << " searchable, " << fixed(seconds / 3600.0, 2)
                         << " hours, " << archive.catalogue().shards().size() << " shards\n";
           })
               ? 0
               : 1;
}

int removeCommand(const ArchiveOptions& o) {
    std::vector<std::string> unknown;
    const bool removed = tessaly::cli::runStep(o.folder, "removing from the archive", [&] {
        tessaly::Archive archive(o.folder, true);
        tessaly::ArchiveLock lock(o.folder);
        unknown = tessaly::removeFromArchive(archive, o.inputs);
        tessaly::compactArchive(archive, tessaly::AddOptions().shardTargetBytes);
    });
    for (const std::string& path : unknown) say(path + ": not in the archive.");
    return removed && unknown.empty() ? 0 : 1;
}

std::uint64_t shardBytesOf(const tessaly::Archive& archive) {
    std::uint64_t bytes = 0;
    for (const tessaly::CatalogueShard& shard : archive.catalogue().shards()) bytes += std::uint64_t(shard.bytes);
    return bytes;
}

// Every byte of removed and re-analysed videos reclaimed at once, whatever its share of a shard.
int compactCommand(const ArchiveOptions& o) {
    return tessaly::cli::runStep(o.folder, "compacting the archive", [&] {
               tessaly::Archive archive(o.folder, true);
               tessaly::ArchiveLock lock(o.folder);
               const std::uint64_t before = shardBytesOf(archive);
               tessaly::compactArchive(archive, std::uint64_t(o.shardMegabytes * 1024.0 * 1024.0), 0.0);
               const std::uint64_t after = shardBytesOf(archive);
               if (!o.quiet)
                   say(o.folder + ": shards " + fixed(double(after) / 1048576.0, 2) + " MB in " +
                       std::to_string(archive.catalogue().shards().size()) + " files (before " +
                       fixed(double(before) / 1048576.0, 2) + " MB).");
           })
               ? 0
               : 1;
}

int searchCommand(const ArchiveOptions& o) {
    tessaly::SearchReport report;
    report.sensitivity = o.sensitivity;
    cv::Ptr<tessaly::VideoSequenceData> query;
    std::unique_ptr<tessaly::Archive> archive;
    if (!tessaly::cli::runStep(o.folder, "opening the archive",
                               [&] { archive = std::make_unique<tessaly::Archive>(o.folder, false); }))
        return 1;
    if (!tessaly::cli::runStep(o.query, "reading the query", [&] {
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
    tessaly::reportFormatFromName(o.format, format);
    tessaly::writeSearchReport(std::cout, report, format);
    std::cout.flush();
    return std::cout.good() ? 0 : 1;
}

void addSensitivity(CLI::App& cmd, ArchiveOptions& o) {
    cmd.add_option("-s,--sensitivity", o.sensitivity,
                   "As compare's --sensitivity with the robust method, 0 to 1, and with the same default")
        ->check(CLI::Range(0.0, 1.0))
        ->type_name("P")
        ->default_str("0.50");
}

}  // namespace

void addArchiveCommand(CLI::App& app, CommandRunner& run) {
    auto* archive = app.add_subcommand(
        "archive", "Keep the robust samples of many videos in an archive folder and search them with a query");
    archive->require_subcommand(1);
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
    add->add_option("--shard-mb", o->shardMegabytes,
                    "Size the archive's shard files are merged up to, in MB: shards are what MPI ranks share out")
        ->check(CLI::Range(0.01, 65536.0))
        ->default_str("256");
    add->add_flag("-q,--quiet", o->quiet, "Show no progress, only failures");
    add->callback([&run, o] { run = [o] { return addCommand(*o); }; });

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
    compact->add_option("--shard-mb", o->shardMegabytes, "Size shards are merged up to, in MB")
        ->check(CLI::Range(0.01, 65536.0))
        ->default_str("256");
    compact->add_flag("-q,--quiet", o->quiet, "Say nothing unless it fails");
    compact->callback([&run, o] { run = [o] { return compactCommand(*o); }; });

    auto* search = archive->add_subcommand(
        "search", "List the archived videos that share stretches with the query, best first, with each pair's "
                  "segments as `compare --method robust` gives them");
    search->add_option("folder", o->folder, "The archive folder")->required();
    search->add_option("query", o->query, "Query video, or its robust document")->required();
    search->add_option("-f,--format", o->format, "Output: text, json or csv")
        ->check(CLI::IsMember({"text", "json", "csv"}))
        ->default_str("text");
    search->add_option("--top", o->top, "Keep the K best references (0: all)")->check(CLI::NonNegativeNumber)
        ->type_name("K");
    addSensitivity(*search, *o);
    search->add_flag("-q,--quiet", o->quiet, "Show no progress while the query is analysed");
    search->callback([&run, o] { run = [o] { return searchCommand(*o); }; });
}
