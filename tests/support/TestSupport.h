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

}  // namespace tessaly::test
