// tessaly-cli against hostile input: files that are not videos, broken and lying containers,
// degenerate videos, odd paths, and sequence data documents that are not what they claim.
// Every run ends in time either as a normal result or as a clean failure: exit code 1, one
// English line on stderr, and no output file (complete or partial) left behind.

#include "HostileInputs.h"
#include "TestSupport.h"
#include "TestVideos.h"

#include "documents/VideoSequenceData.h"
#include "methods/robust/RobustHashDescriptor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

using namespace tessaly;
using namespace tessaly::test;
namespace fs = std::filesystem;

namespace {

const char* const COLHIST_MATRIX_1 = "!!opencv-matrix { rows: 1, cols: 4, dt: u, data: [ 1, 2, 3, 4 ] }";
const char* const COLHIST_MATRIX_2 = "!!opencv-matrix { rows: 1, cols: 2, dt: u, data: [ 9, 9 ] }";

std::string keyFrameYaml(int number, int segment, const std::string& matrix) {
    return "      - { keyframe: { number: " + std::to_string(number) + ", segment: " + std::to_string(segment) +
           ", descriptor: { v: " + matrix + " } } }\n";
}

std::string documentYaml(const std::string& keyFrames, const std::string& meta, int type = 1) {
    return "%YAML:1.0\nsequence:\n  keyframes:\n    type: " + std::to_string(type) + "\n    data:\n" + keyFrames +
           "  meta: " + meta + "\n  additional: {}\n";
}

// Six keyframes whose descriptor nodes hold `descriptor`, under the descriptor kind `type`.
std::string documentOfDescriptors(int type, const std::string& descriptor) {
    std::string keyFrames;
    for (int i = 0; i < 6; ++i)
        keyFrames += "      - { keyframe: { number: " + std::to_string(25 * i) + ", segment: " + std::to_string(i) +
                     ", descriptor: " + descriptor + " } }\n";
    return documentYaml(keyFrames, "{ fps: 25, length: 150 }", type);
}

// --- Expectations ---------------------------------------------------------------------------

std::string cli() { return TESSALY_CLI_PATH; }

void writeText(const std::string& path, const std::string& text) { writeWholeFile(path, text); }

std::string testVideo(const TempDir& dir, const std::string& name, int frames, bool grey = false) {
    return smallTestVideo(dir, name, frames, grey);
}

// Files in `folder` whose name starts with `stem`: the output itself or a temporary twin of it.
std::vector<std::string> leftovers(const std::string& folder, const std::string& stem) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(stem, 0) == 0) found.push_back(entry.path().string());
    return found;
}

bool isAsciiLine(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return !s.empty();
}

// A line "tessaly-cli: ...: message" naming the problem in English; the path in it may hold any
// letters, the message after the last ": " holds plain ASCII.
void expectCleanFailure(const RunResult& r, const std::string& outputFolder, const std::string& outputStem,
                        const std::string& messagePart = "") {
    EXPECT_FALSE(r.timedOut) << "hangs";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    ASSERT_FALSE(r.err.empty());
    // Progress lines of a video analysed first may come before it.
    std::string lastLine = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
    lastLine = lastLine.substr(lastLine.find_last_of('\n') + 1);
    EXPECT_EQ(lastLine.find("tessaly-cli: "), 0u) << r.err;
    const std::string message = lastLine.substr(lastLine.rfind(": ") + 2);
    EXPECT_TRUE(isAsciiLine(message)) << message;
    if (!messagePart.empty()) {
        EXPECT_NE(r.err.find(messagePart), std::string::npos) << r.err;
    }
    EXPECT_TRUE(leftovers(outputFolder, outputStem).empty()) << "left an output file behind";
}

cv::Ptr<VideoSequenceData> expectAnalysed(const RunResult& r, const std::string& output) {
    EXPECT_FALSE(r.timedOut) << "hangs";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return nullptr;
    // The robust method's documents too, which this program reads without the methods.
    registerRobustHashKind();
    cv::Ptr<VideoSequenceData> data = cv::makePtr<VideoSequenceData>(output);
    EXPECT_FALSE(data->getKeyFrames().empty());
    return data;
}

class HostileInput : public ::testing::Test {
protected:
    RunResult analyze(const std::string& input, const std::string& outputName = "out.yml") {
        return runProgram({cli(), "analyze", input, "-o", dir.file(outputName), "--quiet"}, scratch);
    }
    RunResult compare(const std::string& ref, const std::string& query, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {cli(), "compare", ref, query};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args, scratch);
    }

    TempDir dir;
    TempDir scratch;
};

// --- Videos that cannot be analysed ---------------------------------------------------------

TEST_F(HostileInput, FilesThatAreNoVideoFailCleanly) {
    writeText(dir.file("empty.mp4"), "");
    writeText(dir.file("text.mp4"), "This is a shopping list, not a video.\nmilk\neggs\n");
    fs::create_directories(dir.file("folder.mp4"));
    struct Case {
        const char* name;
        std::string input;
        const char* message;
    };
    const Case cases[] = {
        {"zero-byte file", dir.file("empty.mp4"), ""},
        {"text named .mp4", dir.file("text.mp4"), ""},
        {"directory", dir.file("folder.mp4"), ""},
        {"missing path", dir.file("no such video.mp4"), ""},
        {"one-frame video", testVideo(dir, "one.avi", 1), "Video sequence contains no frames."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCleanFailure(analyze(c.input), dir.path(), "out.yml", c.message);
        expectCleanFailure(compare(c.input, c.input, {"--matrix", dir.file("matrix.png")}), dir.path(), "matrix.png");
    }
}

// Cut anywhere, an MP4 either still gives the frames before the cut or is refused; the index at
// the end (no faststart) makes every cut file unopenable.
TEST_F(HostileInput, TruncatedH264EndsAsResultOrCleanError) {
    for (bool faststart : {false, true}) {
        const std::string whole = h264Video(dir, faststart ? "fast.mp4" : "plain.mp4", faststart);
        for (double fraction : {0.02, 0.3, 0.6, 0.95}) {
            SCOPED_TRACE(std::string(faststart ? "faststart " : "plain ") + std::to_string(fraction));
            const std::string cut = truncatedCopy(whole, dir.file("cut.mp4"), fraction);
            const RunResult r = analyze(cut);
            if (r.exitCode == 0) {
                expectAnalysed(r, dir.file("out.yml"));
                fs::remove(dir.file("out.yml"));
            } else {
                expectCleanFailure(r, dir.path(), "out.yml");
            }
        }
    }
}

// --- Videos that are odd but analysable -----------------------------------------------------

TEST_F(HostileInput, LyingFrameCountsAreAnalysedFromTheFramesThatExist) {
    for (int announced : {90, 20}) {
        SCOPED_TRACE(announced);
        const std::string path = testVideo(dir, "lying.avi", 60);
        setAviFrameCount(path, announced);
        const auto data = expectAnalysed(analyze(path), dir.file("out.yml"));
        ASSERT_TRUE(data);
        const KeyFrames k = data->getKeyFrames();
        // Reading stops at the last frame that exists, or before the announced end.
        EXPECT_LE(k.back()->getFrameNumber(), std::min(59, announced - 2));
        EXPECT_GE(k.back()->getFrameNumber(), std::min(50, announced - 2));
        fs::remove(dir.file("out.yml"));
    }
}

TEST_F(HostileInput, DegenerateVideosAreAnalysed) {
    const std::string zeroFps = testVideo(dir, "zero fps.avi", 40);
    zeroAviFrameRate(zeroFps);
    struct Case {
        const char* name;
        std::string input;
    };
    const Case cases[] = {
        {"two frames", testVideo(dir, "two.avi", 2)},
        {"grey-scale", testVideo(dir, "grey.avi", 40, true)},
        {"frame rate 0", zeroFps},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectAnalysed(analyze(c.input), dir.file("out.yml"));
        fs::remove(dir.file("out.yml"));
    }
}

// A frame rate of 0 has no time axis: the report may leave times out but never prints
// infinite, undefined or negative ones.
TEST_F(HostileInput, ZeroFrameRateGivesNoUndefinedTimes) {
    const std::string path = testVideo(dir, "zero.avi", 60);
    zeroAviFrameRate(path);
    for (const char* format : {"text", "json", "csv"}) {
        SCOPED_TRACE(format);
        const RunResult r = compare(path, path, {"--format", format});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The temporary folder's random name may hold any of these letters; only the rest counts.
        std::string report = r.out;
        for (size_t at = report.find(dir.path()); at != std::string::npos; at = report.find(dir.path()))
            report.erase(at, dir.path().size());
        for (const char* bad : {"nan", "inf", "NaN", "Inf", "-0"})
            EXPECT_EQ(report.find(bad), std::string::npos) << bad << " in:\n" << r.out;
    }
}

TEST_F(HostileInput, PathsWithSpacesAndCzechLettersWork) {
    fs::create_directories(dir.file("Žluťoučký kůň úpěl"));
    // Six keyframes: enough for a match of the video with its own analysis.
    const std::string video = testVideo(dir, "Žluťoučký kůň úpěl/ďábelské ódy č. 1.avi", 130);
    const std::string output = "Žluťoučký kůň úpěl/výsledek analýzy.yml";
    expectAnalysed(analyze(video, output), dir.file(output));
    const RunResult r = compare(dir.file(output), video, {"--format", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["query"]["path"], video);
    EXPECT_EQ(report["segments"].size(), 1u);
}

// OpenCV may open an image sequence through one of its back ends or refuse it; frames of 16 bits
// or with alpha are then either described or refused, never misread.
TEST_F(HostileInput, UnusualImageSequencesEndAsResultOrCleanError) {
    for (int type : {CV_16UC3, CV_8UC4}) {
        SCOPED_TRACE(type);
        const std::string pattern = pngSequence(dir, "seq" + std::to_string(type), type);
        const RunResult r = analyze(pattern);
        if (r.exitCode == 0) {
            expectAnalysed(r, dir.file("out.yml"));
            fs::remove(dir.file("out.yml"));
        } else {
            expectCleanFailure(r, dir.path(), "out.yml");
        }
    }
}

// --- Documents ------------------------------------------------------------------------------

TEST_F(HostileInput, DocumentsThatAreNotWhatTheyClaimFailCleanly) {
    const std::string video = testVideo(dir, "video.avi", 60);
    std::string unknownNumbers;
    for (int i = 0; i < 6; ++i) unknownNumbers += keyFrameYaml(-1, i, COLHIST_MATRIX_1);
    struct Case {
        const char* name;
        std::string text;
        const char* message;
        bool failsAgainstVideo;
    };
    const Case cases[] = {
        {"not YAML at all", "\x89PNG\r\n\x1a\n binary \x01\x02 garbage { [ <", "Invalid input file.", true},
        {"YAML without a sequence", "%YAML:1.0\nvideo: { fps: 25 }\n", "Invalid input file.", true},
        {"descriptors of different lengths",
         documentYaml(keyFrameYaml(0, 0, COLHIST_MATRIX_1) + keyFrameYaml(25, 1, COLHIST_MATRIX_2),
                      "{ fps: 25, length: 50 }"),
         "Vector descriptors of different lengths cannot be compared.", true},
        {"no keyframes", documentYaml("", "{ fps: 25, length: 50 }"), "", true},
        // A match found between them needs their frame numbers, which are unset.
        {"unknown frame numbers", documentYaml(unknownNumbers, "{ fps: 25, length: 1 }"), "", false},
        // Descriptors without their values would read as zeros, which match everything.
        {"colour histograms relabelled as quick histograms",
         documentOfDescriptors(5, std::string("{ v: ") + COLHIST_MATRIX_1 + " }"),
         "A keyframe descriptor has no \"h\" values.", true},
        {"quick histograms without values", documentOfDescriptors(5, "{}"),
         "A keyframe descriptor has no \"h\" values.", true},
        {"quick histograms with empty values",
         documentOfDescriptors(5, "{ h: !!opencv-matrix { rows: 0, cols: 0, dt: f, data: [] } }"),
         "A keyframe descriptor has empty \"h\" values.", true},
        {"colour histograms without values", documentOfDescriptors(1, "{}"),
         "A keyframe descriptor has no \"v\" values.", true},
        {"colour histograms with empty values", documentOfDescriptors(1, "{ v: [] }"),
         "A keyframe descriptor has empty \"v\" values.", true},
        {"SURF descriptors without values", documentOfDescriptors(6, "{ d: 1 }"),
         "A keyframe descriptor has no \"desc\" values.", true},
        // What the storage layer would report as its own source text gets a sentence.
        {"negative matrix sides",
         documentOfDescriptors(1, "{ v: !!opencv-matrix { rows: 1, cols: -4, dt: u, data: [ 1, 2, 3, 4 ] } }"),
         "A stored matrix is malformed: its rows, cols, dt and data disagree.", true},
        {"matrix without sides",
         documentOfDescriptors(1, "{ v: !!opencv-matrix { rows: -1, cols: 4, dt: u, data: [ 1, 2, 3, 4 ] } }"),
         "A stored matrix is malformed: its rows, cols, dt and data disagree.", true},
        {"matrix that is a plain map", documentOfDescriptors(1, "{ v: { a: 1 } }"),
         "A stored matrix is malformed: its rows, cols, dt and data disagree.", true},
        {"keyframe entry that is a number", documentYaml("      - 5\n", "{ fps: 25, length: 5 }"),
         "A keyframe entry holds no keyframe map.", true},
        {"meta that is a number", documentYaml(keyFrameYaml(0, 0, COLHIST_MATRIX_1), "7"),
         "The meta node of a sequence data document is not a map.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = dir.file("hostile.yml");
        writeText(doc, c.text);
        expectCleanFailure(compare(doc, doc, {"--matrix", dir.file("matrix.png")}), dir.path(), "matrix.png",
                           c.message);
        if (c.failsAgainstVideo) expectCleanFailure(compare(video, doc), dir.path(), "matrix.png");
    }
    // Read as a document, a hostile one leaves no output either.
    writeText(dir.file("hostile.yml"), "this: is: not: yaml: [");
    expectCleanFailure(analyze(dir.file("hostile.yml")), dir.path(), "out.yml");
}

// Counts that disagree with each other (a length below the keyframes' frame numbers, frame
// numbers out of order) and frame rates that make no sense are carried through: the comparison
// runs and reports numbers, never undefined or negative times.
// Counts no analysis writes, but that the numbers allow: a length below the keyframes, a frame
// rate of 0 or next to it. They give a result without undefined times.
TEST_F(HostileInput, InconsistentCountsInADocumentGiveAResult) {
    std::string keyFrames;
    for (int i = 0; i < 8; ++i) keyFrames += keyFrameYaml(500 * i, i, COLHIST_MATRIX_1);
    const std::string doc = dir.file("inconsistent.yml");
    for (const char* fps : {"0", "1e-300"}) {
        writeText(doc, documentYaml(keyFrames, std::string("{ fps: ") + fps + ", length: 3 }"));
        for (const char* format : {"text", "json", "csv"}) {
            SCOPED_TRACE(std::string(fps) + " " + format);
            const RunResult r = compare(doc, doc, {"--format", format, "--items", "--matrix", dir.file("matrix.png")});
            EXPECT_FALSE(r.timedOut);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            for (const char* bad : {"nan", "inf", "NaN", "Inf"})
                EXPECT_EQ(r.out.find(bad), std::string::npos) << bad << " in:\n" << r.out;
            EXPECT_FALSE(std::regex_search(r.out, std::regex("[:.]-[0-9]"))) << "negative time in:\n" << r.out;
            EXPECT_FALSE(cv::imread(dir.file("matrix.png")).empty());
        }
    }
}

// Values that no video has are refused by a sentence naming the document and the field, before
// they can reach a comparison as the text of an internal check or as segments that run backwards.
TEST_F(HostileInput, ImpossibleValuesInADocumentAreRefusedByName) {
    const auto keyFramesNumbered = [](const std::vector<std::string>& numbers) {
        std::string keyFrames;
        for (size_t i = 0; i < numbers.size(); ++i)
            keyFrames += "      - { keyframe: { number: " + numbers[i] + ", segment: " + std::to_string(i) +
                         ", descriptor: { v: " + COLHIST_MATRIX_1 + " } } }\n";
        return keyFrames;
    };
    const std::string inOrder = keyFramesNumbered({"0", "25", "50"});
    const std::string meta = "{ fps: 25, length: 60 }";
    const struct {
        const char* name;
        std::string keyFrames;
        std::string meta;
        std::string message;
    } cases[] = {
        {"reversed", keyFramesNumbered({"50", "25", "0"}), meta,
         "gives keyframe 1 the frame number (keyframe number) 25, below the 50 of the keyframe before it: "
         "keyframes follow the video's order."},
        {"negative", keyFramesNumbered({"-2", "25", "50"}), meta,
         "gives keyframe 0 the frame number (keyframe number) -2: frame numbers run from 0 to 1073741824."},
        {"unknown", keyFramesNumbered({"0", "-1", "50"}), meta,
         "gives keyframe 1 the frame number (keyframe number) -1: frame numbers run from 0 to 1073741824."},
        {"beyond int", keyFramesNumbered({"0", "1e20", "1e21"}), meta,
         "gives keyframe 1 no frame number (keyframe number) that is an integer."},
        {"absurd rate", inOrder, "{ fps: 1e300, length: 60 }",
         "gives the frame rate (meta fps) 1e+300: a frame rate lies from 0 to 1000000 frames per second."},
        {"rate as text", inOrder, "{ fps: fast, length: 60 }",
         "gives the frame rate (meta fps) 1e+300: a frame rate lies from 0 to 1000000 frames per second."},
        {"negative rate", inOrder, "{ fps: -25, length: 60 }",
         "gives the frame rate (meta fps) -25: a frame rate lies from 0 to 1000000 frames per second."},
        {"rate not a number", inOrder, "{ fps: .nan, length: 60 }",
         "gives the frame rate (meta fps) nan: a frame rate lies from 0 to 1000000 frames per second."},
        {"negative length", inOrder, "{ fps: 25, length: -4 }",
         "gives the length (meta length) -4: a length is 0 frames or more."},
    };
    const std::string good = dir.file("good.yml");
    writeText(good, documentYaml(inOrder, meta));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = dir.file(std::string(c.name) + ".yml");
        writeText(doc, documentYaml(c.keyFrames, c.meta));
        const RunResult r = compare(good, doc, {});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.err.find("The sequence data document " + doc + " " + c.message), std::string::npos) << r.err;
    }
}

// --- Limits of the process and odd names ----------------------------------------------------

// A document of `count` keyframes with random 64-byte colour histograms.
std::string largeDocument(int count) {
    std::mt19937 random(5);
    std::string keyFrames;
    for (int i = 0; i < count; ++i) {
        std::string values;
        for (int v = 0; v < 64; ++v) values += (v ? ", " : "") + std::to_string(random() % 256);
        keyFrames += keyFrameYaml(25 * i, i, "!!opencv-matrix { rows: 1, cols: 64, dt: u, data: [ " + values + " ] }");
    }
    return documentYaml(keyFrames, "{ fps: 25, length: " + std::to_string(25 * count) + " }");
}

// Under a memory or process limit a run either succeeds or fails with a sentence; it is never
// killed by an abort.
TEST_F(HostileInput, LimitsOfTheProcessEndInAResultOrACleanFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    const std::string doc = dir.file("large.yml");
    writeText(doc, largeDocument(15000));
    const std::string video = testVideo(dir, "video.avi", 60);
    struct Case {
        const char* name;
        std::string limit;
        std::vector<std::string> command;
    };
    const Case cases[] = {
        {"400 MB while comparing", "ulimit -v 400000", {"compare", doc, doc}},
        {"600 MB while comparing with a picture", "ulimit -v 600000",
         {"compare", doc, doc, "--matrix", dir.file("matrix.png")}},
        {"one process while analysing", "ulimit -u 1", {"analyze", video, "-o", dir.file("out.yml")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = c.limit + " && exec '" + cli() + "'";
        for (const std::string& arg : c.command) script += " '" + arg + "'";
        const RunResult r = runProgram({"bash", "-c", script}, scratch);
        if (r.exitCode == 0) continue;
        expectCleanFailure(r, dir.path(), "matrix.png");
        if (std::string(c.name).find("MB") != std::string::npos) {
            EXPECT_NE(r.err.find("Not enough memory: comparing 15000 x 15000 keyframes needs "),
                      std::string::npos)
                << r.err;
        }
    }
}

// File names are bytes: one that is no UTF-8 still gives valid JSON, with the bytes replaced.
TEST_F(HostileInput, NamesThatAreNoUtf8GiveValidJson) {
    const std::string video = testVideo(dir, "video.avi", 130);
    const std::string doc = dir.file("caf\xe9 \xff.yml");
    expectAnalysed(analyze(video, "caf\xe9 \xff.yml"), doc);
    const RunResult r = compare(doc, video, {"--format", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["reference"]["path"], dir.file("caf\xef\xbf\xbd \xef\xbf\xbd.yml"));
}

// A full disk behind standard output is an error that says so.
TEST_F(HostileInput, FailedWriteOfTheReportIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string video = testVideo(dir, "video.avi", 60);
    const RunResult r = runProgram({"sh", "-c", "exec '" + cli() + "' compare '" + video + "' '" + video + "' -q >/dev/full"},
                                   scratch);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tessaly-cli: standard output: Cannot write the report: No space left on device.\n");
}

// Inputs that are neither files nor devices are refused before anything opens them; a video
// arriving through a pipe is read once, even when its container overstates its length.
TEST_F(HostileInput, SpecialFilesAreRefusedAndPipesRead) {
    const std::string fifo = dir.file("fifo.avi");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoDoc = dir.file("fifo.yml");
    ASSERT_EQ(::mkfifo(fifoDoc.c_str(), 0600), 0);
    fs::create_directories(dir.file("folder.avi"));
    const std::pair<std::string, const char*> refused[] = {
        {fifo, "Cannot read a FIFO: only files and character devices are read."},
        {fifoDoc, "Cannot read a FIFO: only files and character devices are read."},
        {dir.file("folder.avi"), "Cannot read a directory: only files and character devices are read."},
    };
    for (const auto& [path, message] : refused) {
        SCOPED_TRACE(path);
        const RunResult r = analyze(path);
        expectCleanFailure(r, dir.path(), "out.yml", message);
        EXPECT_EQ(r.err, "tessaly-cli: " + path + ": " + message + "\n");
    }

    const std::string lying = testVideo(dir, "lying.avi", 60);
    setAviFrameCount(lying, 90);
    // Both methods' readers: the classic analysis decodes colour frames, the robust one grey.
    for (const std::string method : {"classic", "robust"}) {
        SCOPED_TRACE(method);
        const std::string analyzeCommand = "'" + cli() + "' analyze /dev/stdin -q --method " + method + " -o ";
        const RunResult fromFile = runProgram(
            {cli(), "analyze", lying, "-o", dir.file(method + "-file.yml"), "--quiet", "--method", method}, scratch);
        expectAnalysed(fromFile, dir.file(method + "-file.yml"));
        const RunResult piped =
            runProgram({"sh", "-c", "exec " + analyzeCommand + "'" + dir.file(method + "-piped.yml") + "' < '" + lying + "'"},
                       scratch);
        // Standard input redirected from a file is a file; through cat it is a pipe.
        const RunResult catted = runProgram(
            {"sh", "-c", "cat '" + lying + "' | " + analyzeCommand + "'" + dir.file(method + "-catted.yml") + "'"},
            scratch);
        for (const auto& [run, output] : {std::pair{piped, "-piped.yml"}, std::pair{catted, "-catted.yml"}}) {
            SCOPED_TRACE(output);
            const auto data = expectAnalysed(run, dir.file(method + output));
            ASSERT_TRUE(data);
            const KeyFrames fromPipe = data->getKeyFrames();
            const KeyFrames fromFileFrames = VideoSequenceData(dir.file(method + "-file.yml")).getKeyFrames();
            ASSERT_EQ(fromPipe.size(), fromFileFrames.size());
            for (size_t i = 0; i < fromPipe.size(); ++i) {
                EXPECT_EQ(fromPipe[i]->getFrameNumber(), fromFileFrames[i]->getFrameNumber());
                EXPECT_EQ(fromPipe[i]->getDescriptor()->distance(*fromFileFrames[i]->getDescriptor()), 0.0) << i;
            }
        }
    }
}

// The picture of a long comparison is averaged down instead of drawn a pixel per keyframe pair.
TEST_F(HostileInput, PictureOfALongComparisonHasABoundedSize) {
    const std::string doc = dir.file("long.yml");
    writeText(doc, largeDocument(2100));
    const RunResult r = compare(doc, doc, {"--matrix", dir.file("matrix.png"), "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const cv::Mat picture = cv::imread(dir.file("matrix.png"));
    EXPECT_EQ(picture.size(), cv::Size(1050, 1050));
    // The path of a document against itself is the diagonal, drawn over the grey.
    EXPECT_EQ(picture.at<cv::Vec3b>(500, 500), cv::Vec3b(60, 220, 60));
}

// A private document replaced through a symbolic link stays private, and the link stays a link.
TEST_F(HostileInput, ExistingOutputsKeepTheirPermissions) {
    const std::string video = testVideo(dir, "video.avi", 130);
    const std::string doc = dir.file("private.yml");
    writeText(doc, "old");
    ASSERT_EQ(::chmod(doc.c_str(), 0600), 0);
    fs::create_symlink("private.yml", dir.file("link.yml"));
    expectAnalysed(analyze(video, "link.yml"), dir.file("link.yml"));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.yml")));
    EXPECT_EQ(fs::status(doc).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(readWholeFile(doc), "old");
}

}  // namespace
