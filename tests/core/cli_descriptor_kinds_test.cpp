// `tessaly-cli analyze` and `compare` with each histogram descriptor kind, on generated videos
// whose shared scenes are known.
#include "CliRunner.h"
#include "TestSupport.h"
#include "documents/VideoSequenceData.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <sys/wait.h>

namespace {

using nlohmann::json;
using tessaly::test::TempDir;

// The colour-coded scenes of the shared test videos differ mainly in colour, which the grey
// and gradient kinds do not see. These scenes differ in texture, brightness layout and colour:
// each is a smooth random texture of its own that drifts slowly sideways.
cv::Mat sceneTexture(int scene) {
    cv::RNG rng(static_cast<uint64>(1000 + scene));
    cv::Mat coarse(12, 16, CV_32FC3);
    rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat smooth;
    cv::resize(coarse, smooth, cv::Size(320, 240), 0, 0, cv::INTER_CUBIC);
    const double low = rng.uniform(0.0, 30.0);
    const double span = 255.0 - low - rng.uniform(0.0, 30.0);
    cv::Mat texture;
    smooth.convertTo(texture, CV_8UC3, span, low);
    return texture;
}

void writeSceneVideo(const std::string& path, const std::vector<std::pair<int, int>>& runs) {
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0,
                           cv::Size(240, 240), true);
    if (!writer.isOpened())
        throw std::runtime_error("cannot write " + path);
    for (const auto& [scene, frames] : runs) {
        const cv::Mat texture = sceneTexture(scene);
        for (int i = 0; i < frames; ++i)
            writer.write(texture(cv::Rect(i / 4 % 80, 0, 240, 240)));
    }
}

// The reference runs six scenes of 200 frames; the query shows scene 2 (reference frames
// 200-399) and scene 5 (800-999) between scenes of its own. Both start on the 25-frame keyframe
// grid of both videos, so matching keyframes show the same picture.
const std::vector<std::pair<int, int>> REFERENCE_SCENES = {{1, 200}, {2, 200}, {3, 200}, {4, 200}, {5, 200}, {6, 200}};
const std::vector<std::pair<int, int>> QUERY_SCENES = {{101, 150}, {2, 200}, {102, 150}, {5, 200}, {103, 100}};

struct Shared {
    int refStart, refEnd, queryStart, queryEnd;
};
const Shared SHARED[] = {{200, 399, 150, 349}, {800, 999, 500, 699}};
constexpr int KEYFRAME_STEP = 25;


struct KindCase {
    const char* kind;
    int type;
    const char* sensitivity;
};

class DescriptorKindsCli : public ::testing::TestWithParam<KindCase> {
protected:
    static void SetUpTestSuite() {
        videos = new TempDir;
        writeSceneVideo(ref(), REFERENCE_SCENES);
        writeSceneVideo(query(), QUERY_SCENES);
    }
    static void TearDownTestSuite() {
        delete videos;
        videos = nullptr;
    }
    static std::string ref() { return videos->file("reference.avi"); }
    static std::string query() { return videos->file("query.avi"); }

    // Runs the tool and returns its standard output; a non-zero exit fails the test.
    std::string run(const std::vector<std::string>& args) {
        const tessaly::test::CliRun r = tessaly::test::runCli(args, logs);
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    }

    json compare(const std::string& reference, const std::string& queried) {
        return json::parse(run({"compare", reference, queried, "--descriptor", GetParam().kind, "--sensitivity",
                                GetParam().sensitivity, "--format", "json", "--quiet"}));
    }

    static TempDir* videos;
    TempDir logs;
};

TempDir* DescriptorKindsCli::videos = nullptr;

void expectTheSharedScenes(const json& segments) {
    ASSERT_EQ(segments.size(), std::size(SHARED)) << segments.dump();
    for (size_t k = 0; k < std::size(SHARED); ++k) {
        SCOPED_TRACE(segments[k].dump());
        EXPECT_NEAR(segments[k]["startRef"].get<int>(), SHARED[k].refStart, KEYFRAME_STEP);
        EXPECT_NEAR(segments[k]["endRef"].get<int>(), SHARED[k].refEnd, KEYFRAME_STEP);
        EXPECT_NEAR(segments[k]["startQuery"].get<int>(), SHARED[k].queryStart, KEYFRAME_STEP);
        EXPECT_NEAR(segments[k]["endQuery"].get<int>(), SHARED[k].queryEnd, KEYFRAME_STEP);
    }
}

TEST_P(DescriptorKindsCli, FindsTheSharedScenesFromVideosAndFromStoredDocuments) {
    const json fromVideos = compare(ref(), query());
    expectTheSharedScenes(fromVideos["segments"]);

    const std::string refDoc = logs.file("reference.yml");
    const std::string queryDoc = logs.file("query.xml");
    run({"analyze", ref(), "-o", refDoc, "--descriptor", GetParam().kind, "--quiet"});
    run({"analyze", query(), "-o", queryDoc, "--descriptor", GetParam().kind, "--quiet"});
    for (const std::string& doc : {refDoc, queryDoc})
        EXPECT_EQ(tessaly::VideoSequenceData(doc).getKeyFrames().getType(), GetParam().type) << doc;
    EXPECT_EQ(compare(refDoc, queryDoc)["segments"], fromVideos["segments"]);
}

// The byte-vector kinds work at the interface's own sensitivity. The quick histogram's
// chi-square skips the bins the reference leaves empty, so frames with little in common still
// score low, while a few pairs with nearly empty reference bins score very high and set the
// scale of the normalised matrix: only a strict threshold separates its scenes.
INSTANTIATE_TEST_SUITE_P(Kinds, DescriptorKindsCli,
                         ::testing::Values(KindCase{"colhist", 1, "0.5"}, KindCase{"gradhist", 2, "0.5"},
                                           KindCase{"gradrghist", 3, "0.5"}, KindCase{"quickhist", 5, "0.99"}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
