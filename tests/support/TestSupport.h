#pragma once

#include <string>

namespace tessaly::test {

// A fresh folder under the system's temporary directory, removed with everything in it when
// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

// Folder of the independently computed reference vectors (tests/data/golden). They travel with
// the sources, so a missing folder is a broken checkout: throws std::runtime_error rather than
// letting the golden tests pass unseen.
std::string goldenDir();

// Folder of the PNG frames those vectors were computed from. The frames (a standard photograph
// among them) are not ours to redistribute, so they stay in the shared folder beside the clone;
// empty when it is absent, and the tests that need them skip with goldenFramesMissing().
std::string goldenFramesDir();
std::string goldenFramesMissing();

}  // namespace tessaly::test
