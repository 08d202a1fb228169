#include "util/AtomicFile.h"

#include "util/Failure.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>

namespace tessaly {

namespace {

// ---- Temporary files removed on SIGINT and SIGTERM ----

// A signal handler may only touch what it can read without locks: fixed slots of fixed size,
// each claimed through an atomic flag.
constexpr int SLOTS = 16;
constexpr size_t SLOT_PATH = 4096;
struct PendingSlot {
    std::atomic<bool> used{false};
    std::atomic<bool> ready{false};
    char path[SLOT_PATH];
};
PendingSlot pending[SLOTS];

extern "C" void removePendingAndDie(int signalNumber) {
    for (PendingSlot& slot : pending)
        if (slot.ready.load()) ::unlink(slot.path);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void installSignalCleanup() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    for (int signalNumber : {SIGINT, SIGTERM}) {
        struct sigaction current;
        if (::sigaction(signalNumber, nullptr, &current) != 0) continue;
        // A program that ignores or handles the signal itself keeps doing so.
        if (current.sa_handler != SIG_DFL) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

// Registers a temporary path for removal on a signal; -1 when every slot is taken or the
// path is too long (the file is then only removed on ordinary failures).
int registerPending(const std::string& path) {
    if (path.size() >= SLOT_PATH) return -1;
    installSignalCleanup();
    for (int i = 0; i < SLOTS; ++i) {
        bool expected = false;
        if (!pending[i].used.compare_exchange_strong(expected, true)) continue;
        std::memcpy(pending[i].path, path.c_str(), path.size() + 1);
        pending[i].ready.store(true);
        return i;
    }
    return -1;
}

void unregisterPending(int slot) {
    if (slot < 0) return;
    pending[slot].ready.store(false);
    pending[slot].used.store(false);
}

// ---- Paths ----

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name short enough for any folder entry, whatever the length of the target's name.
std::string temporaryNameIn(const std::string& folder, std::mt19937& random) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".tessaly-";
    for (int i = 0; i < 10; ++i) name += letters[random() % (sizeof letters - 1)];
    return (folder == "/" ? std::string() : folder) + "/" + name + ".tmp";
}

// ---- In-place writes ----

[[noreturn]] void failWriting(const std::string& what) {
    const std::string reason = std::generic_category().message(errno);
    TESSALY_FAIL(cv::Error::StsError, FailureKind::CannotWrite, {{"what", what}, {"reason", reason}});
}

void writeAllTo(int fd, const char* data, size_t left, const std::string& what) {
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) failWriting(what);
        data += written;
        left -= static_cast<size_t>(written);
    }
}

[[noreturn]] void refuseTarget(const std::string& what, const std::string& path, const std::string& why) {
    TESSALY_FAIL(cv::Error::StsError, FailureKind::CannotWriteTo, {{"what", what}, {"path", path}, {"reason", why}});
}

// A device, a FIFO or a socket is never replaced by a regular file (renaming over /dev/null
// would take the device node away from everyone): a character device or a FIFO that someone
// reads is written in place, anything else is refused. False for a regular or missing target,
// which the atomic path handles.
bool writeInPlaceIfNotRegular(const std::string& path, const std::string& bytes, const std::string& what) {
    struct stat info;
    // stat follows every link, also those of /proc/self/fd that name no path.
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return false;
    if (S_ISDIR(info.st_mode)) refuseTarget(what, path, "it is a directory");
    if (S_ISBLK(info.st_mode)) refuseTarget(what, path, "it is a block device, which is never overwritten");
    if (S_ISSOCK(info.st_mode)) refuseTarget(what, path, "it is a socket");
    if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) refuseTarget(what, path, "it is not a regular file");
    // Non-blocking, so that a FIFO nobody reads fails at once instead of waiting for a reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENXIO && S_ISFIFO(info.st_mode)) refuseTarget(what, path, "it is a FIFO that nobody reads");
    if (fd < 0) failWriting(what);
    try {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) failWriting(what);
        writeAllTo(fd, bytes.data(), bytes.size(), what);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) failWriting(what);
    return true;
}

}  // namespace

// ---- Files built whole beside their target ----

AtomicFileBuilder::AtomicFileBuilder(const std::string& fileName, const std::string& what)
    : target(followSymbolicLinks(fileName)), what(what) {
    openTemporary();
    keepPermissions();
}

AtomicFileBuilder::~AtomicFileBuilder() {
    if (fd >= 0) ::close(fd);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    unregisterPending(slot);
}

void AtomicFileBuilder::append(const void* data, std::size_t bytes) {
    writeAllTo(fd, static_cast<const char*>(data), bytes, what);
    written += bytes;
}

void AtomicFileBuilder::writeAt(std::uint64_t offset, const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failWriting(what);
        p += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<size_t>(n);
    }
    written = std::max(written, offset);
}

void AtomicFileBuilder::commit() {
    if (::fsync(fd) != 0) failWriting(what);
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) failWriting(what);
    if (::rename(temporary.c_str(), target.c_str()) != 0) failWriting(what);
    temporary.clear();
    // The new name is only durable once its folder is: a crash right after a rename that the
    // folder never recorded loses the file, though its bytes were on disk.
    syncFolder(folderOf(target), what);
}

void AtomicFileBuilder::openTemporary() {
    std::random_device seed;
    std::mt19937 random(seed());
    const std::string folder = folderOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryNameIn(folder, random);
        // Known to the signal handler before it exists: a signal right after the file is
        // created (on any thread) must still find it. The name is random, so a name that
        // turns out to be taken is nobody's file the handler could meet in that instant.
        slot = registerPending(name);
        // The mode is filtered by the umask, as for any file the user creates.
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary = name;
            return;
        }
        const int openError = errno;
        unregisterPending(slot);
        slot = -1;
        errno = openError;
        if (openError != EEXIST) break;
    }
    failWriting(what);
}

// A replaced file keeps who may read it: a private document stays private.
void AtomicFileBuilder::keepPermissions() {
    struct stat old;
    if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    if (::fchmod(fd, old.st_mode & 07777) != 0) failWriting(what);
}

void syncFolder(const std::string& folder, const std::string& what) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder we may write but not read cannot be synced; nothing more can be done for it.
    if (fd < 0) return;
    const int rc = ::fsync(fd);
    const int syncError = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all and say so; only a real failure counts.
    if (rc != 0 && syncError != EINVAL && syncError != ENOTSUP && syncError != EROFS) {
        errno = syncError;
        failWriting(what);
    }
}

bool isTemporaryFileName(const std::string& name) {
    static const std::string prefix = ".tessaly-", suffix = ".tmp";
    if (name.size() != prefix.size() + 10 + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + 10; ++i)
        if (!std::islower(static_cast<unsigned char>(name[i])) && !std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

std::string followSymbolicLinks(const std::string& path) {
    std::string current = path;
    // The kernel's own limit on links followed in one lookup.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::string link(4096, '\0');
        const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) return current;
        link.resize(static_cast<size_t>(length));
        current = link.front() == '/' ? link : folderOf(current) + "/" + link;
    }
    return current;
}

void writeFileAtomically(const std::string& fileName, const std::string& bytes, const std::string& what) {
    if (writeInPlaceIfNotRegular(fileName, bytes, what)) return;
    AtomicFileBuilder file(fileName, what);
    file.append(bytes.data(), bytes.size());
    file.commit();
}

}  // namespace tessaly
