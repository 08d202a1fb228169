// tessaly-archive-mpi: an archive search and an archive add spread over the ranks of an MPI job.
// search: rank 0 reads or analyses the query and sends its samples to every rank; each rank
// searches its share of the shards (shard i belongs to rank i % size); rank 0 gathers the hits
// and prints the report exactly as `tessaly-cli archive search` prints it.
// add: see MpiAdd.h.
#include "MpiAdd.h"
#include "archive/Archive.h"
#include "archive/ArchiveSearch.h"
#include "archive/SearchReport.h"
#include "archive/VideoRecord.h"
#include "comparison/ComparisonPipeline.h"
#include "methods/robust/RobustComparison.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <mpi.h>
#include <CLI/CLI.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>

namespace {

// Values of the search subcommand; top 0 keeps every reference, and threads 0 lets threadsPerRank
// pick the count.
struct Options {
    std::string folder;
    std::string query;
    std::string format = "text";
    int top = 0;
    int threads = 0;
    double sensitivity = tessaly::ComparisonSettings::DEFAULT_SENSITIVITY;
};

// A cv::Exception's what() carries OpenCV's formatted text with file and function, so its bare err
// is used for the one-line messages printed here.
std::string messageOf(const std::exception& e) {
    if (const auto* cvError = dynamic_cast<const cv::Exception*>(&e)) return cvError->err;
    return e.what();
}

// Sends rank 0's bytes to every rank.
std::string broadcast(std::string bytes, int rank) {
    // The length goes first so that every other rank can size its buffer before the bytes arrive;
    // both broadcasts are collective, so every rank must call this at the same point, even with
    // nothing to send.
    unsigned long long size = bytes.size();
    MPI_Bcast(&size, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
    if (rank != 0) bytes.resize(size);
    MPI_Bcast(bytes.data(), static_cast<int>(size), MPI_CHAR, 0, MPI_COMM_WORLD);
    return bytes;
}

// Every rank's bytes, at rank 0 (empty elsewhere).
std::vector<std::string> gather(const std::string& bytes, int rank, int size) {
    // Each rank's length is gathered first and the offsets are their running sums: lengths 3, 0
    // and 5 give offsets 0, 3 and 3 and an 8-byte buffer at rank 0, which substr then cuts back
    // into one string per rank.
    int mine = static_cast<int>(bytes.size());
    std::vector<int> sizes(static_cast<std::size_t>(size));
    MPI_Gather(&mine, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::vector<int> offsets(static_cast<std::size_t>(size), 0);
    for (int i = 1; i < size; ++i) offsets[i] = offsets[i - 1] + sizes[i - 1];
    std::string all(rank == 0 ? static_cast<std::size_t>(offsets.back() + sizes.back()) : 0, '\0');
    MPI_Gatherv(bytes.data(), mine, MPI_CHAR, all.data(), sizes.data(), offsets.data(), MPI_CHAR, 0, MPI_COMM_WORLD);
    std::vector<std::string> parts;
    if (rank == 0)
        for (int i = 0; i < size; ++i) parts.push_back(all.substr(offsets[i], sizes[i]));
    return parts;
}

// Threads per rank: the machine's cores shared by the ranks placed on it.
int threadsPerRank(int wanted) {
    // Without --threads, 16 cores and an OMPI_COMM_WORLD_LOCAL_SIZE of 4 give 4 threads per rank;
    // without that variable a rank takes every core, and the result is never below 1.
    if (wanted > 0) return wanted;
    const char* local = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
    const int ranksHere = local ? std::max(1, std::atoi(local)) : 1;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / ranksHere);
}

// Every rank runs this in step, since it joins two broadcasts and one gather; each early return
// before the gather is decided from broadcast bytes, so all ranks take it together.
int run(const Options& o, int rank, int size) {
    // Rank 0 reads the query; a failure reaches every rank as an empty message.
    std::string queryBytes;
    if (rank == 0) {
        try {
            const cv::Ptr<tessaly::VideoSequenceData> data = tessaly::makeRobustDataSource()->getData(o.query);
            // The "Q" prefix keeps a successful query from ever being empty, so an empty broadcast
            // means only that rank 0 failed.
            queryBytes = "Q" + tessaly::encodeRecord(tessaly::recordFromData(*data, 0));
        } catch (const std::exception& e) {
            std::cerr << "tessaly-archive-mpi: " << o.query << ": " << messageOf(e) << '\n' << std::flush;
        }
    }
    queryBytes = broadcast(queryBytes, rank);
    if (queryBytes.empty()) return 1;
    // The first byte is the prefix; the rest is the record that every rank turns back into
    // sequence data for its search.
    const tessaly::VideoRecord queryRecord = tessaly::decodeRecord(queryBytes.data() + 1, queryBytes.size() - 1, 0);
    const cv::Ptr<tessaly::VideoSequenceData> query = tessaly::dataFromRecord(queryRecord);

    // Rank 0 reads the catalogue once for all: every rank then shares out the same shards, even
    // while a writer changes the archive. "S" and the catalogue, or "E" and why it cannot be read.
    std::string catalogueBytes;
    if (rank == 0) {
        try {
            const tessaly::Archive archive(o.folder, false);
            catalogueBytes = "S" + tessaly::encodeSnapshot(archive.catalogue().snapshot());
        } catch (const std::exception& e) {
            catalogueBytes = "E" + messageOf(e);
        }
    }
    catalogueBytes = broadcast(catalogueBytes, rank);
    // Every rank holds the same bytes, so all leave here together; only rank 0 prints the reason,
    // with the 'E' cut off.
    if (catalogueBytes.empty() || catalogueBytes[0] != 'S') {
        if (rank == 0)
            std::cerr << "tessaly-archive-mpi: " << o.folder << ": " << catalogueBytes.substr(1) << '\n' << std::flush;
        return 1;
    }

    // "O" and an outcome, or "E" and the reason this rank could not search.
    std::string mine;
    try {
        const tessaly::CatalogueSnapshot catalogue = tessaly::decodeSnapshot(catalogueBytes.substr(1));
        // Each rank opens the archive itself but divides up the shards of the broadcast catalogue,
        // its share chosen by shareIndex and shareCount.
        const tessaly::Archive archive(o.folder, false);
        tessaly::SearchOptions options;
        options.sensitivity = o.sensitivity;
        options.top = o.top;
        options.threads = threadsPerRank(o.threads);
        options.shareIndex = rank;
        options.shareCount = size;
        options.catalogue = &catalogue;
        mine = "O" + tessaly::encodeOutcome(tessaly::searchArchive(archive, *query, options));
    } catch (const std::exception& e) {
        mine = "E" + messageOf(e);
    }
    // A rank that failed still sends its 'E' message, so no rank is missing from the gather;
    // afterwards only rank 0 has parts to report.
    const std::vector<std::string> parts = gather(mine, rank, size);
    if (rank != 0) return 0;

    std::vector<tessaly::SearchOutcome> outcomes;
    std::string failure;
    // The first failing rank's reason is kept and the whole search fails, since the hits would
    // lack that rank's shards; parts "O…", "E…", "O…" end with the second rank's message and
    // status 1.
    for (const std::string& part : parts) {
        if (!part.empty() && part[0] == 'O')
            outcomes.push_back(tessaly::decodeOutcome(part.substr(1)));
        else if (failure.empty())
            failure = part.empty() ? "A rank sent nothing." : part.substr(1);
    }
    if (!failure.empty()) {
        std::cerr << "tessaly-archive-mpi: " << o.folder << ": " << failure << '\n' << std::flush;
        return 1;
    }
    tessaly::SearchReport report;
    report.query = {o.query, queryRecord.meta};
    report.sensitivity = o.sensitivity;
    // mergeOutcomes joins the ranks' outcomes and applies top across all of them, as each rank's
    // own top covered only its share.
    report.outcome = tessaly::mergeOutcomes(outcomes, o.top);
    for (const std::string& problem : report.outcome.problems)
        std::cerr << "tessaly-archive-mpi: warning: " << problem << '\n';
    tessaly::ReportFormat format = tessaly::ReportFormat::Text;
    tessaly::reportFormatFromName(o.format, format);
    tessaly::writeSearchReport(std::cout, report, format);
    std::cout.flush();
    // A failed write to standard output, such as a closed pipe, makes the status 1.
    return std::cout.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    cv::redirectError([](int, const char*, const char*, const char*, int, void*) { return 0; });
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    // MPI starts before parsing so that every rank parses the same arguments and reaches the same
    // subcommand.
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);

    CLI::App app{"tessaly-archive-mpi: search or fill an archive with the ranks of an MPI job sharing the work."};
    app.require_subcommand(1);
    Options o;
    auto* search = app.add_subcommand("search", "Search the archive DIR for QUERY, as `tessaly-cli archive search`");
    search->add_option("folder", o.folder, "The archive folder, as every rank sees it")->required();
    search->add_option("query", o.query, "Query video or robust document (read by rank 0)")->required();
    search->add_option("-f,--format", o.format, "Output: text, json or csv")->check(CLI::IsMember({"text", "json", "csv"}));
    search->add_option("--top", o.top, "Keep the K best references (0: all)")->check(CLI::NonNegativeNumber);
    // CLI::Range lets NaN through.
    search->add_option("-s,--sensitivity", o.sensitivity, "As compare's --sensitivity with the robust method")
        ->check(CLI::Validator(
            [](std::string& text) {
                // Rejects only text that parses whole to a non-finite value such as nan or inf;
                // empty or partial text passes here and is left to the conversion and CLI::Range.
                char* end = nullptr;
                const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
                if (end != text.c_str() + text.size() || std::isfinite(value)) return std::string();
                return "the sensitivity must be a number from 0 to 1, not " + text;
            },
            "", "finite sensitivity"))
        ->check(CLI::Range(0.0, 1.0));
    search->add_option("--threads", o.threads, "Threads per rank (default: the cores shared by the ranks on a machine)")
        ->check(CLI::NonNegativeNumber);
    tessaly::mpi::MpiAddOptions a;
    auto* add = app.add_subcommand("add", "Add videos to the archive DIR as `tessaly-cli archive add`, the analyses "
                                          "shared by the ranks (every rank must see the files under the same paths)");
    add->add_option("folder", a.folder, "The archive folder (written by rank 0 only)")->required();
    add->add_option("videos", a.inputs, "Videos, robust documents or folders (searched recursively for videos)")
        ->required();
    add->add_option("-j,--jobs", a.jobs, "Videos analysed at once by each rank")->check(CLI::Range(1, 256));
    add->add_option("--shard-mb", a.shardMegabytes, "As `tessaly-cli archive add --shard-mb`")
        ->check(CLI::Range(0.01, 65536.0));
    add->add_flag("-q,--quiet", a.quiet, "Show no progress, only failures");
    int code = 0;
    try {
        app.parse(argc, argv);
        // Exactly one subcommand is required, so when add was not parsed the search runs.
        code = add->parsed() ? tessaly::mpi::mpiAdd(a, rank, size) : run(o, rank, size);
    } catch (const CLI::ParseError& e) {
        // Only rank 0 prints the usage or the error, so the message appears once; the other ranks
        // exit with 2.
        code = rank == 0 ? app.exit(e) : 2;
        // A parse error that app.exit maps to 0 other than a help request still exits with 2.
        if (code == 0 && !dynamic_cast<const CLI::CallForHelp*>(&e)) code = 2;
    } catch (const std::exception& e) {
        std::cerr << "tessaly-archive-mpi: rank " << rank << ": " << messageOf(e) << '\n';
        // Other ranks may be blocked in a collective call or a receive that this rank will never
        // join, so the whole job is ended rather than this rank alone.
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    MPI_Finalize();
    return code;
}
