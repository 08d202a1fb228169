/*
 * Implements the test helpers: a temporary folder that mkdtemp creates under the system temporary
 * directory and that is removed recursively on destruction. It also finds the golden vector and
 * golden frame folders, whose paths come from the macros TESSALY_GOLDEN_DIR and
 * TESSALY_GOLDEN_FRAMES_DIR.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tessaly::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-test-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, so `pattern` holds the created folder's
    // path once the call succeeds.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    dir = pattern;
}

TempDir::~TempDir() {
    // Removal errors go into `ignored`, so the destructor never throws, even when the folder is
    // already gone.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::string goldenDir() {
    const std::string dir = TESSALY_GOLDEN_DIR;
    if (!std::filesystem::is_directory(dir)) throw std::runtime_error("golden vectors not found in " + dir);
    return dir;
}

std::string goldenFramesDir() {
    const std::string dir = TESSALY_GOLDEN_FRAMES_DIR;
    return std::filesystem::is_directory(dir) ? dir : std::string();
}

std::string goldenFramesMissing() {
    return std::string("the golden frames are not in ") + TESSALY_GOLDEN_FRAMES_DIR;
}

}  // namespace tessaly::test
