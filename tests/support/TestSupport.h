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

// Folder of the independently computed reference vectors, or "" when it is absent.
std::string goldenDir();

}  // namespace tessaly::test
