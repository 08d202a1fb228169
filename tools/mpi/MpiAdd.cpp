/*
 * Spreads the analyses of an archive add over the ranks of an MPI job. On rank 0, lead runs
 * addToArchive with the Dispatcher as its analyser: files go by index and path to whichever rank
 * has a free slot, rank 0's own AnalysisSlots included, and each result reaches the add's finished
 * callback, while only rank 0 writes the archive. Every other rank runs serve, which feeds the
 * files it receives to its own AnalysisSlots and sends each encoded result back. Only TAG_STOP
 * ends serve, so lead calls stopRanks on every path; each rank then reports its processor time for
 * the closing lines.
 */
#include "MpiAdd.h"

#include "AddDisplay.h"
#include "archive/Archive.h"
#include "util/ExceptionMessage.h"
#include "video/DecoderThreadShare.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/resource.h>
#include <time.h>

#include <mpi.h>
#include <opencv2/core/utility.hpp>

namespace tessaly::mpi {

namespace {

using cli::AddDisplay;
using cli::fixedDecimals;

// Rank 0 to a worker: a file to analyse (its number and path), or the end of the add. A worker
// to rank 0: a result (the file's number, then 'O', the digest's length, the digest and the
// encoded record, or 'F' and the failure), and last its processor time.
enum Tag : int { TAG_FILE = 1, TAG_STOP = 2, TAG_RESULT = 3, TAG_CPU = 4 };

// Between two looks at the messages and the workers: short beside an analysis, long enough that
// waiting costs no processor time (a blocking MPI receive spins).
constexpr auto POLL_PAUSE = std::chrono::milliseconds(3);

// The 8 bytes are copied as they lie in memory and getU64 reads them back the same way.
void putU64(std::string& out, std::uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

// A read past the end gives 0 instead of touching memory outside the string.
std::uint64_t getU64(const std::string& in, std::size_t at) {
    std::uint64_t value = 0;
    if (at + sizeof value <= in.size()) std::memcpy(&value, in.data() + at, sizeof value);
    return value;
}

// Layout: the 8-byte index, then 'F' and the failure text, or 'O', 8-byte digest length, digest,
// 8-byte warning length, warning and the encoded record; a 32-byte digest and no warning put the
// record at byte 57 (8 + 1 + 8 + 32 + 8).
std::string encodeResult(std::uint64_t index, const AnalysedFile& result) {
    std::string out;
    putU64(out, index);
    if (!result.failure.empty()) return out + "F" + result.failure;
    out += 'O';
    putU64(out, result.digest.size());
    out += result.digest;
    putU64(out, result.warning.size());
    out += result.warning;
    return out + encodeRecord(result.record);
}

// Byte 8 holds the kind letter and the digest starts at 17, after its length; index is set from
// the first 8 bytes even for an unreadable message, and any inconsistency becomes a failure result
// rather than an exception.
AnalysedFile decodeResult(const std::string& in, std::uint64_t& index) {
    AnalysedFile result;
    index = getU64(in, 0);
    if (in.size() < 9) {
        result.failure = "A rank sent a result that cannot be read.";
        return result;
    }
    if (in[8] == 'F') {
        result.failure = in.substr(9);
        return result;
    }
    try {
        const std::uint64_t digestBytes = getU64(in, 9);
        if (17 + digestBytes > in.size()) throw std::runtime_error("short");
        result.digest = in.substr(17, digestBytes);
        std::size_t at = 17 + digestBytes;
        const std::uint64_t warningBytes = getU64(in, at);
        // The check subtracts rather than adds so that a huge length read from the message cannot
        // wrap around and pass.
        if (at + 8 > in.size() || warningBytes > in.size() - at - 8) throw std::runtime_error("short");
        result.warning = in.substr(at + 8, warningBytes);
        at += 8 + warningBytes;
        result.record = decodeRecord(in.data() + at, in.size() - at, 0);
    } catch (const std::exception&) {
        // Reset first so that no digest or warning from the partial decode stays with the failure.
        result = AnalysedFile{};
        result.failure = "A rank sent a result that cannot be read.";
    }
    return result;
}

void send(const std::string& bytes, int to, int tag) {
    MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_CHAR, to, tag, MPI_COMM_WORLD);
}

// A message that has arrived, received whole.
std::string receive(const MPI_Status& status) {
    // The size comes from the status of the probe that found the message, and the receive names
    // that source and tag, so the buffer fits exactly this message.
    int bytes = 0;
    MPI_Get_count(&status, MPI_CHAR, &bytes);
    std::string message(static_cast<std::size_t>(bytes), '\0');
    MPI_Recv(message.data(), bytes, MPI_CHAR, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    return message;
}

// Non-blocking probe: it reports whether a matching message waits and fills status with its source
// and tag, without receiving it.
bool arrived(int from, int tag, MPI_Status& status) {
    int flag = 0;
    MPI_Iprobe(from, tag, MPI_COMM_WORLD, &flag, &status);
    return flag != 0;
}

// User and system time of the whole process with every thread, so a worker's total covers its
// analysis threads.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time of the calling thread only, which lets lead measure rank 0's coordinating work
// apart from its analysis threads.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The decoder threads of one analysis: the machine's cores shared by the analyses of every rank
// placed on it, as the local add shares them among its workers.
int decoderShare(int jobs) {
    // With 32 CPUs, 2 ranks on the machine and 4 jobs, each analysis gets 32 / 8 = 4 decoder
    // threads; the share never drops below 1.
    const char* local = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
    const int ranksHere = local ? std::max(1, std::atoi(local)) : 1;
    return std::max(1, cv::getNumberOfCPUs() / (ranksHere * jobs));
}

// `jobs` threads analysing the files given to this rank, one each at a time; the results wait
// in a queue for the thread that talks to the other ranks.
class AnalysisSlots {
public:
    explicit AnalysisSlots(int jobs) {
        const int share = decoderShare(jobs);
        for (int i = 0; i < jobs; ++i) threads.emplace_back([this, share] { work(share); });
    }

    // Workers leave only once the queue is empty, so the join waits until every file already given
    // has been analysed.
    ~AnalysisSlots() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        wake.notify_all();
        for (std::thread& t : threads) t.join();
    }

    // inFlight counts files given but not yet taken back, so idle turns true only after every
    // result has been taken.
    void give(std::uint64_t index, PlannedFile file) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting.emplace_back(index, std::move(file));
            ++inFlight;
        }
        wake.notify_one();
    }

    // A finished result, if any.
    bool take(std::uint64_t& index, AnalysedFile& result) {
        std::lock_guard<std::mutex> lock(mutex);
        if (done.empty()) return false;
        index = done.front().first;
        result = std::move(done.front().second);
        done.pop_front();
        --inFlight;
        return true;
    }

    bool idle() const {
        std::lock_guard<std::mutex> lock(mutex);
        return inFlight == 0;
    }

private:
    void work(int share) {
        const DecoderThreadShare decoders(share);
        for (;;) {
            std::pair<std::uint64_t, PlannedFile> next;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return closing || !waiting.empty(); });
                // A worker that is closing while files still wait keeps analysing them; only an
                // empty queue ends it.
                if (waiting.empty()) return;
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            // The analysis runs without the lock, so other workers can take files and the
            // communicating thread can take results meanwhile.
            AnalysedFile result = analyseVideoFile(next.second);
            std::lock_guard<std::mutex> lock(mutex);
            done.emplace_back(next.first, std::move(result));
        }
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::uint64_t, PlannedFile>> waiting;
    std::deque<std::pair<std::uint64_t, AnalysedFile>> done;
    std::size_t inFlight = 0;
    bool closing = false;
    std::vector<std::thread> threads;
};

// A rank other than 0: analyses the files it is given until told to stop, then sends its
// processor time.
void serve(int jobs) {
    AnalysisSlots slots(jobs);
    bool stopping = false;
    for (;;) {
        bool busy = false;
        MPI_Status status;
        while (!stopping && arrived(0, MPI_ANY_TAG, status)) {
            const std::string message = receive(status);
            busy = true;
            if (status.MPI_TAG == TAG_STOP) {
                stopping = true;
                break;
            }
            PlannedFile file;
            // A file message is the 8-byte index followed by the path; the min keeps a short
            // message from making substr throw.
            file.path = message.substr(std::min<std::size_t>(8, message.size()));
            slots.give(getU64(message, 0), std::move(file));
        }
        std::uint64_t index = 0;
        AnalysedFile result;
        while (slots.take(index, result)) {
            send(encodeResult(index, result), 0, TAG_RESULT);
            busy = true;
        }
        // The rank leaves only after the stop and after every given file's result has been sent,
        // so its results precede its TAG_CPU message.
        if (stopping && slots.idle()) break;
        if (!busy) std::this_thread::sleep_for(POLL_PAUSE);
    }
    // Sent as decimal text, which stopRanks reads back with atof.
    send(std::to_string(processSeconds()), 0, TAG_CPU);
}

// What each rank did, for the progress and the closing lines.
struct RankTally {
    int files = 0;
    double videoSeconds = 0.0;
    double cpuSeconds = 0.0;
};

// Rank 0's side: hands the files out, the next to whichever rank has a free slot (rank 0 itself
// last, since it also writes), and passes each result to the add as it comes.
class Dispatcher {
public:
    Dispatcher(int size, int jobs) : tally(static_cast<std::size_t>(size)), size(size), jobs(jobs), busy(size, 0) {}

    // Hands out files while claim accepts them and slots are free; a refused claim ends the
    // handing out, but the results of files already given are still awaited before returning.
    void run(const std::vector<PlannedFile>& files, const std::function<bool(std::size_t)>& claim,
             const std::function<void(std::size_t, AnalysedFile)>& finished) {
        AnalysisSlots own(jobs);
        std::size_t next = 0;
        bool handingOut = true;
        // The rank each file went to, so that a result is accepted only from the rank that holds
        // that file.
        std::vector<int> owner(files.size(), 0);
        int outstanding = 0;
        for (;;) {
            bool active = false;
            while (handingOut && next < files.size()) {
                const int to = freeRank();
                if (to < 0) break;
                if (!claim(next)) {
                    handingOut = false;
                    break;
                }
                owner[next] = to;
                ++busy[to];
                ++outstanding;
                // Rank 0's own files skip MPI and go straight into its local slots.
                if (to == 0) {
                    own.give(next, files[next]);
                } else {
                    std::string message;
                    putU64(message, next);
                    message += files[next].path;
                    bytesSent += message.size();
                    send(message, to, TAG_FILE);
                }
                ++next;
                active = true;
            }
            std::uint64_t index = 0;
            AnalysedFile result;
            MPI_Status status;
            while (arrived(MPI_ANY_SOURCE, TAG_RESULT, status)) {
                const std::string message = receive(status);
                bytesReceived += message.size();
                result = decodeResult(message, index);
                // A result whose index is out of range or that comes from a rank not given that
                // file is dropped and leaves outstanding unchanged.
                if (index >= files.size() || owner[index] != status.MPI_SOURCE) continue;
                deliver(index, std::move(result), status.MPI_SOURCE, finished);
                --outstanding;
                active = true;
            }
            while (own.take(index, result)) {
                deliver(index, std::move(result), 0, finished);
                --outstanding;
                active = true;
            }
            // Done when nothing is outstanding and no more files will go out, whether all were
            // given or a claim was refused.
            if (outstanding == 0 && (!handingOut || next >= files.size())) break;
            if (!active) std::this_thread::sleep_for(POLL_PAUSE);
        }
    }

    // Tells every other rank the add is over and waits for each to finish what it holds (its
    // results are dropped: the add has stopped) and send its processor time.
    void stopRanks() {
        for (int r = 1; r < size; ++r) send("", r, TAG_STOP);
        for (int r = 1; r < size; ++r) {
            for (;;) {
                MPI_Status status;
                MPI_Probe(r, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
                const std::string message = receive(status);
                // Results that still arrive from this rank are received and discarded until its
                // TAG_CPU message comes.
                if (status.MPI_TAG != TAG_CPU) continue;
                tally[static_cast<std::size_t>(r)].cpuSeconds = std::atof(message.c_str());
                break;
            }
        }
        // Rank 0's figure is its whole process, coordination and its own analyses together.
        tally[0].cpuSeconds = processSeconds();
    }

    // The rank whose result is being stored, for the display.
    int currentRank = 0;
    std::vector<RankTally> tally;
    std::uint64_t bytesSent = 0, bytesReceived = 0;

private:
    // Picks the least busy rank below jobs; scanning downwards with a strict < keeps the highest
    // rank among equals. With three ranks and jobs 2, loads 0,0,0 pick rank 2, then 0,0,1 pick
    // rank 1, then 0,1,1 pick rank 0; the result is -1 when every rank is full.
    int freeRank() const {
        int best = -1;
        for (int r = size - 1; r >= 0; --r)
            if (busy[r] < jobs && (best < 0 || busy[r] < busy[best])) best = r;
        return best;
    }

    void deliver(std::size_t index, AnalysedFile result, int rank,
                 const std::function<void(std::size_t, AnalysedFile)>& finished) {
        // Frees the rank's slot; currentRank is set before finished runs, so the display's note
        // names this rank.
        --busy[rank];
        currentRank = rank;
        RankTally& t = tally[static_cast<std::size_t>(rank)];
        ++t.files;
        if (result.failure.empty()) t.videoSeconds += result.record.durationSeconds();
        finished(index, std::move(result));
    }

    const int size, jobs;
    std::vector<int> busy;
};

std::string perRank(const std::vector<RankTally>& tally) {
    std::string text = " |";
    // Three ranks with 3, 5 and 4 files give " | r0:3 r1:5 r2:4".
    for (std::size_t r = 0; r < tally.size(); ++r) text += " r" + std::to_string(r) + ":" + std::to_string(tally[r].files);
    return text;
}

void sayRanks(AddDisplay& display, const Dispatcher& d, double coordinatingSeconds, double videoSeconds) {
    const double hours = videoSeconds / 3600.0;
    for (std::size_t r = 0; r < d.tally.size(); ++r) {
        const RankTally& t = d.tally[r];
        // Hours of video per CPU-hour reduce to video seconds over CPU seconds: 7200 s of video in
        // 600 s of CPU shows 12.0; the ratio is left out when either figure is zero.
        display.say("rank " + std::to_string(r) + ": " + std::to_string(t.files) + " files, " +
                    fixedDecimals(t.videoSeconds / 3600.0, 3) + " h of video, " + fixedDecimals(t.cpuSeconds, 1) +
                    " s CPU" +
                    (t.cpuSeconds > 0 && t.videoSeconds > 0
                         ? " (" + fixedDecimals((t.videoSeconds / 3600.0) / (t.cpuSeconds / 3600.0), 1) +
                               " h of video per CPU-hour)"
                         : std::string()));
    }
    // Rank 0's coordinating CPU and traffic are scaled per hour of video: 36 s over 2 h shows 18.0
    // s, and the figures are left out when no video was analysed.
    display.say("rank 0 coordinating: " + fixedDecimals(coordinatingSeconds, 2) + " s CPU, " +
                std::to_string(d.bytesSent + d.bytesReceived) + " bytes sent and received" +
                (hours > 0 ? " (" + fixedDecimals(coordinatingSeconds / hours, 1) + " s CPU and " +
                                 fixedDecimals(double(d.bytesSent + d.bytesReceived) / hours / 1048576.0, 2) +
                                 " MB per hour of video)"
                           : std::string()));
}

int lead(const MpiAddOptions& o, int size) {
    // A full disk shows as a write error, never as a signal that kills the add halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    const char* program = "tessaly-archive-mpi";
    AddDisplay display(program, o.quiet);
    Dispatcher dispatcher(size, o.jobs);
    display.barNote = [&] { return size > 1 ? perRank(dispatcher.tally) : std::string(); };
    display.analysedNote = [&](const AddEvent&) {
        return size > 1 ? " on rank " + std::to_string(dispatcher.currentRank) : std::string();
    };
    AddSummary summary;
    bool started = false, added = true;
    // Measured on this thread only, so rank 0's analysis threads stay out of the coordinating
    // time.
    const double coordinatingBefore = threadSeconds();
    try {
        Archive archive(o.folder, true);
        ArchiveLock lock(o.folder);
        AddOptions options;
        options.jobs = o.jobs;
        // Without --shard-mb the archive's own target is used; with it the megabytes become bytes
        // (1.5 gives 1572864), which are passed to rememberShardTarget.
        if (!o.shardMegabytes) {
            options.shardTargetBytes = shardTargetOf(archive);
        } else {
            options.shardTargetBytes = static_cast<std::uint64_t>(*o.shardMegabytes * 1048576.0);
            rememberShardTarget(archive, options.shardTargetBytes);
        }
        options.onEvent = [&](const AddEvent& e) { display.event(e); };
        options.onProgress = [&](const AddProgress& p) { display.progress(p); };
        // The add calls this with its planned files; the Dispatcher spreads them over the ranks
        // and hands each result to finished.
        options.analyser = [&](const std::vector<PlannedFile>& files, const std::function<bool(std::size_t)>& claim,
                               const std::function<void(std::size_t, AnalysedFile)>& finished) {
            dispatcher.run(files, claim, finished);
        };
        // Set only once the archive is open and locked, so a failure before that shows no final
        // summary.
        started = true;
        summary = addToArchive(archive, o.inputs, options);
    } catch (...) {
        std::cerr << program << ": " << o.folder << ": " << currentExceptionMessage("adding to the archive") << '\n'
                  << std::flush;
        added = false;
    }
    const double coordinating = threadSeconds() - coordinatingBefore;
    // Called on every path, failure included, since without TAG_STOP the other ranks would stay in
    // serve.
    dispatcher.stopRanks();
    if (started) display.finish(summary);
    if (started && !o.quiet) sayRanks(display, dispatcher, coordinating, summary.videoSecondsAnalysed);
    if (!added) return 1;
    // Any failed, damaged or problem file makes the status 1, as does an add that threw.
    return summary.failed > 0 || summary.damaged > 0 || summary.problems > 0 ? 1 : 0;
}

}  // namespace

int mpiAdd(const MpiAddOptions& options, int rank, int size) {
    // Other ranks return 0; only rank 0's status reflects the add.
    if (rank != 0) {
        serve(options.jobs);
        return 0;
    }
    return lead(options, size);
}

}  // namespace tessaly::mpi
