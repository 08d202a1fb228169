// Replacing a file: what the old file was (its permissions, a link to it) survives, and nothing
// but the file itself is left in its folder, whatever happens during the write.
#include "util/AtomicFile.h"

#include "HostileInputs.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>

namespace {

using tessaly::test::readWholeFile;
using tessaly::test::TempDir;
using tessaly::test::writeWholeFile;
namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Entries of `folder` other than `expected`.
std::vector<std::string> strayEntries(const std::string& folder, const std::vector<std::string>& expected) {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
    }
    return stray;
}

TEST(AtomicFile, ReplacedFileKeepsItsPermissionBits) {
    TempDir dir;
    for (mode_t mode : {0600, 0640, 0444, 0755}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.file("doc.yml");
        writeWholeFile(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        tessaly::writeFileAtomically(path, "new", "test file");
        EXPECT_EQ(readWholeFile(path), "new");
        EXPECT_EQ(modeOf(path), mode);
        fs::remove(path);
    }
    EXPECT_TRUE(strayEntries(dir.path(), {}).empty());
}

TEST(AtomicFile, SymbolicLinksAreWrittenThrough) {
    TempDir dir;
    fs::create_directories(dir.file("real"));
    const std::string target = dir.file("real/doc.yml");
    writeWholeFile(target, "old");
    struct Case {
        const char* name;
        std::string link;
        std::string pointsTo;
    };
    const Case cases[] = {
        {"absolute link", dir.file("absolute.yml"), target},
        {"relative link", dir.file("relative.yml"), "real/doc.yml"},
        {"link to a link", dir.file("chained.yml"), "absolute.yml"},
    };
    for (const Case& c : cases) fs::create_symlink(c.pointsTo, c.link);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string("written through ") + c.name;
        tessaly::writeFileAtomically(c.link, text, "test file");
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(readWholeFile(target), text);
    }
    // A dangling link makes the file it names.
    fs::create_symlink("real/new.yml", dir.file("dangling.yml"));
    tessaly::writeFileAtomically(dir.file("dangling.yml"), "fresh", "test file");
    EXPECT_EQ(readWholeFile(dir.file("real/new.yml")), "fresh");
    EXPECT_TRUE(strayEntries(dir.file("real"), {"doc.yml", "new.yml"}).empty());
}

// The temporary twin's name must fit where the target's fits.
TEST(AtomicFile, LongestNamesCanBeReplaced) {
    TempDir dir;
    for (size_t length : {200, 242, 255}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".yml";
        tessaly::writeFileAtomically(dir.file(name), "first", "test file");
        tessaly::writeFileAtomically(dir.file(name), "second", "test file");
        EXPECT_EQ(readWholeFile(dir.file(name)), "second");
        EXPECT_TRUE(strayEntries(dir.path(), {name}).empty());
        fs::remove(dir.file(name));
    }
}

// A folder is refused before anything is written: nothing is left beside it, the folder stays,
// and the message says what could not be written and why.
TEST(AtomicFile, FailureLeavesTheTargetAsItWasAndNamesWhatFailed) {
    TempDir dir;
    fs::create_directories(dir.file("out.png/inside"));
    try {
        tessaly::writeFileAtomically(dir.file("out.png"), "new", "the picture");
        ADD_FAILURE() << "replaced a folder";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsError);
        EXPECT_EQ(e.err, "Cannot write the picture to " + dir.file("out.png") + ": it is a directory.");
    }
    EXPECT_TRUE(fs::is_directory(dir.file("out.png/inside")));
    EXPECT_TRUE(strayEntries(dir.path(), {"out.png"}).empty());
}

// A process stopped by SIGINT or SIGTERM in the middle of a write leaves no temporary file. The
// write has to be caught while it runs, so a large one is interrupted as soon as its temporary
// file shows; a write that ends first proves nothing and is tried again.
TEST(AtomicFile, SignalDuringTheWriteRemovesTheTemporaryFile) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            TempDir dir;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const std::string bytes(size_t(256) << 20, 'x');
                try {
                    tessaly::writeFileAtomically(dir.file("big.bin"), bytes, "test file");
                } catch (...) {
                }
                ::_exit(0);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (strayEntries(dir.path(), {"big.bin"}).empty() && !fs::exists(dir.file("big.bin")) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const bool writing = !strayEntries(dir.path(), {"big.bin"}).empty();
            if (writing) ::kill(child, signalNumber);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (!writing || !WIFSIGNALED(status)) continue;
            caught = true;
            EXPECT_EQ(WTERMSIG(status), signalNumber);
            EXPECT_TRUE(strayEntries(dir.path(), {}).empty()) << "left a temporary file";
        }
        EXPECT_TRUE(caught) << "no write could be interrupted";
    }
}

}  // namespace
