// Outputs whose target is no regular file: a device or a FIFO with a reader is written in
// place, never replaced by a regular file; anything else is refused by what it is. Running out
// of memory while a document is built ends in an error the caller can report, with no file left
// under the target's name.
#include "util/AtomicFile.h"

#include "CvErrors.h"
#include "HostileInputs.h"
#include "TestSupport.h"
#include "documents/VideoSequenceData.h"
#include "methods/robust/RobustHashDescriptor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tessaly::test::TempDir;
namespace fs = std::filesystem;

mode_t kindOf(const std::string& path) {
    struct stat info;
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & S_IFMT;
}

std::string errorOf(const std::string& path) {
    return tessaly::test::raised([&] { tessaly::writeFileAtomically(path, "text", "the test file"); }).err;
}

// Private device nodes need root; the system's own are never put at risk by these tests.
bool makeDevice(const std::string& path, unsigned minor) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

TEST(OutputTargets, CharacterDevicesAreWrittenInPlaceAlsoThroughLinks) {
    TempDir dir;
    const std::string null = dir.file("null"), full = dir.file("full.yml");
    if (!makeDevice(null, 3) || !makeDevice(full, 7)) GTEST_SKIP() << "making device nodes needs root";
    fs::create_symlink(full, dir.file("link.yml"));
    tessaly::writeFileAtomically(null, "discarded", "the picture");
    EXPECT_EQ(kindOf(null), S_IFCHR);
    // The full device takes nothing: the write fails as on a full disk, and stays a device.
    for (const std::string& path : {full, dir.file("link.yml")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(errorOf(path), "Cannot write the test file: No space left on device.");
        EXPECT_EQ(kindOf(full), S_IFCHR);
    }
    EXPECT_EQ(kindOf(dir.file("link.yml")), S_IFLNK);
}

TEST(OutputTargets, AFifoWithAReaderGetsTheBytesAndOneWithoutIsRefused) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.yml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir.file("link.yml"));
    EXPECT_EQ(errorOf(fifo), "Cannot write the test file to " + fifo + ": it is a FIFO that nobody reads.");

    std::string received;
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    tessaly::writeFileAtomically(dir.file("link.yml"), "through the pipe", "the test file");
    char buffer[64];
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(got, 0))), "through the pipe");
    EXPECT_EQ(kindOf(fifo), S_IFIFO);
    EXPECT_EQ(kindOf(dir.file("link.yml")), S_IFLNK);
}

TEST(OutputTargets, SocketsAndDirectoriesAreRefusedByWhatTheyAre) {
    TempDir dir;
    const std::string socketPath = dir.file("socket.yml");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_directories(dir.file("folder.yml"));
    fs::create_symlink(socketPath, dir.file("to-socket.yml"));

    EXPECT_EQ(errorOf(socketPath), "Cannot write the test file to " + socketPath + ": it is a socket.");
    EXPECT_EQ(errorOf(dir.file("to-socket.yml")),
              "Cannot write the test file to " + dir.file("to-socket.yml") + ": it is a socket.");
    EXPECT_EQ(errorOf(dir.file("folder.yml")),
              "Cannot write the test file to " + dir.file("folder.yml") + ": it is a directory.");
    ::close(listener);
    EXPECT_EQ(kindOf(socketPath), S_IFSOCK);
    EXPECT_EQ(kindOf(dir.file("folder.yml")), S_IFDIR);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool UNDER_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool UNDER_SANITIZER = true;
#else
constexpr bool UNDER_SANITIZER = false;
#endif
#else
constexpr bool UNDER_SANITIZER = false;
#endif

// A document far larger than the memory left: building its text fails, and the storage layer,
// which flushes once more when it is destroyed, must not end the process while that failure
// unwinds.
TEST(OutputTargets, RunningOutOfMemoryWhileADocumentIsBuiltIsAnErrorAndLeavesNoFile) {
    if (UNDER_SANITIZER) GTEST_SKIP() << "an address-space limit and the sanitizers' shadow memory do not mix";
    TempDir dir;
    const std::string target = dir.file("huge.yml");
    tessaly::registerRobustHashKind();
    tessaly::KeyFrames keyFrames(tessaly::FrameDescriptor::ROBUSTHASH);
    keyFrames.setSamplingRate(5.0);
    // One descriptor shared by every keyframe: cheap in memory, some 400 bytes each as text.
    const cv::Ptr<tessaly::FrameDescriptor> shared =
        tessaly::FrameDescriptorExtractor::getExtractor(tessaly::FrameDescriptor::ROBUSTHASH)
            ->extract(cv::Mat(90, 160, CV_8UC1, cv::Scalar(128)));
    for (int i = 0; i < 300000; ++i) keyFrames.push_back(cv::makePtr<tessaly::KeyFrame>(shared, i, i));
    const tessaly::VideoSequenceData data(keyFrames, tessaly::VideoSequence::Meta{25.0, 300000},
                                          tessaly::VideoSequenceData::Additional());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for 50 MB more than now: the text needs over 100.
        rlimit limit{};
        std::string status = tessaly::test::readWholeFile("/proc/self/status");
        const size_t at = status.find("VmSize:");
        const rlim_t used = at == std::string::npos ? 0 : rlim_t(std::stoull(status.substr(at + 7))) * 1024;
        limit.rlim_cur = limit.rlim_max = used + (50u << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        int code = 3;
        try {
            data.save(target);
            code = 2;
        } catch (const std::bad_alloc&) {
            code = 0;
        } catch (const cv::Exception& e) {
            code = e.code == cv::Error::StsNoMem ? 0 : 4;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: saved anyway, 4: another error";
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
