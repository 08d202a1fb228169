// scripts/stage-graph: the include graph between the stages of the core, which must not loop.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using tessaly::test::TempDir;

// The script's exit code (-1 unless it exited normally) and everything it wrote to stdout and
// stderr.
struct ScriptRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ScriptRun runStageGraph(const std::string& coreDir, const TempDir& scratch) {
    const std::string out = scratch.file("stdout"), err = scratch.file("stderr");
    // TESSALY_STAGE_GRAPH is a string literal joined to the quotes at compile time. Every path is
    // single-quoted for the shell, and both streams go to scratch files to be read back after the
    // run.
    const std::string command = "'" TESSALY_STAGE_GRAPH "' '" + coreDir + "' >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    ScriptRun run;
    // A script ended by a signal has no exit status, so it is reported as -1, which matches none
    // of the expected codes.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = contentsOf(out);
    run.err = contentsOf(err);
    return run;
}

// A core folder of the given files (path under the folder, content).
std::string makeTree(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
    const std::filesystem::path root = std::filesystem::path(dir.path()) / "core";
    std::filesystem::create_directories(root);
    for (const auto& [path, content] : files) {
        // Parent folders are made first so nested paths such as a/deep/A.cpp work; an empty file
        // such as empty/.keep still creates its folder, a stage with no sources.
        std::filesystem::create_directories((root / path).parent_path());
        std::ofstream(root / path) << content;
    }
    return root.string();
}

// The real core: a cycle between its stages fails here, with the stages and include lines that
// make it.
TEST(StageGraph, CoreStagesIncludeEachOtherOneWayOnly) {
    TempDir scratch;
    const ScriptRun run = runStageGraph(TESSALY_CORE_DIR, scratch);
    ASSERT_EQ(run.code, 0) << run.err;
    // rfind with position 0 checks that the output starts with "0 util": util must sit at the
    // lowest level.
    EXPECT_EQ(run.out.rfind("0 util\n", 0), 0u) << run.out;
    // Each line is "LEVEL STAGE [-> ...]": every folder of the core is a stage of its own.
    std::vector<std::string> listed;
    std::istringstream lines(run.out);
    // Keeps the stage name from each line and reads the rest of the line, its include list, into
    // rest, which is not checked.
    for (std::string level, name, rest; lines >> level >> name && std::getline(lines, rest);) listed.push_back(name);
    for (const auto& entry : std::filesystem::directory_iterator(TESSALY_CORE_DIR)) {
        // Only folders are stages, so plain files at the top of the core are skipped.
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        // Each folder must be listed exactly once, neither dropped nor repeated.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 1) << name << " is a stage:\n" << run.out;
    }
}

TEST(StageGraph, PrintsTheStagesFromTheLowestUpOrFailsOnACycle) {
    // Each case gives the expected exit code and the whole expected stdout. It also lists
    // fragments that must each appear somewhere in stderr.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        int code;
        std::string out;
        std::vector<std::string> errParts;
    } cases[] = {
        {"a chain, with a stage of no files and includes counted per line",
         {{"c/C.h", "#pragma once\n"},
          {"b/B.h", "#include \"c/C.h\"\n"},
          {"b/B.cpp", "#include \"b/B.h\"\n#include \"c/C.h\"\n"},
          {"a/deep/A.cpp", "#include \"b/B.h\"\n#include \"c/C.h\"\n"},
          {"empty/.keep", ""}},
         0,
         "0 c\n0 empty\n1 b            -> c (2)\n2 a            -> b (1), c (1)\n",
         {}},
        {"what is no include of another stage",
         {{"a/A.h",
           "#include \"a/Own.h\"\n#include <b/B.h>\n// #include \"b/B.h\"\n#include \"opencv2/core.hpp\"\n"
           "#include \"Local.h\"\n"},
          {"a/notes.txt", "#include \"b/B.h\"\n"},
          {"b/B.h", "#pragma once\n"}},
         0,
         "0 a\n0 b\n",
         {}},
        {"two stages that include each other, one through an indented directive",
         {{"a/A.h", "#include \"b/B.h\"\n"}, {"b/B.cpp", "  #  include \"a/A.h\"\n"}},
         1,
         "",
         {"cycle: a -> b -> a\n", "a includes b:\n      a/A.h: b/B.h", "b includes a:\n      b/B.cpp: a/A.h"}},
        {"a cycle of three beside stages outside it",
         {{"z/Z.h", "#include \"a/A.h\"\n"},
          {"a/A.cpp", "#include \"b/B.h\"\n#include \"low/L.h\"\n"},
          {"b/sub/B.h", "#include \"c/C.h\"\n"},
          {"c/C.h", "#include \"a/A.h\"\n"},
          {"low/L.h", ""}},
         1,
         "",
         {"cycle: a -> b -> c -> a\n", "b includes c:\n      b/sub/B.h: c/C.h", "c includes a:\n      c/C.h: a/A.h"}},
        {"a cycle reached only through another stage",
         {{"a/A.h", "#include \"y/Y.h\"\n"}, {"y/Y.h", "#include \"x/X.h\"\n"}, {"x/X.h", "#include \"y/Y.h\"\n"}},
         1,
         "",
         {"cycle: x -> y -> x\n"}},
        {"the shorter of two cycles",
         {{"a/A.h", "#include \"b/B.h\"\n"},
          {"b/B.h", "#include \"c/C.h\"\n#include \"d/D.h\"\n"},
          {"c/C.h", "#include \"a/A.h\"\n"},
          {"d/D.h", "#include \"b/B.h\"\n"}},
         1,
         "",
         {"cycle: b -> d -> b\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Each case gets its own temporary folder, so no tree from an earlier case can leak into
        // the next.
        const ScriptRun run = runStageGraph(makeTree(dir, c.files), dir);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out, c.out);
        // Only the listed fragments are required in stderr, so any other text around them is
        // allowed.
        for (const std::string& part : c.errParts) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    }
}

TEST(StageGraph, RefusesAFolderThatIsNotThere) {
    TempDir dir;
    const ScriptRun run = runStageGraph(dir.file("missing"), dir);
    // A missing folder gives exit code 2, not the 1 a cycle gives, and writes nothing to stdout.
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("is not a folder"), std::string::npos) << run.err;
}

}  // namespace
