// The matching methods reach the command line through the registry alone: a method the tool
// does not come with, registered here, is listed, accepted and used by `compare`.

#include "CommandLine.h"
#include "TestSupport.h"
#include "TestVideos.h"
#include "ThirdMethod.h"
#include "comparison/ComparisonPipeline.h"
#include "methods/MatchingMethod.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace tessaly;
using tessaly::test::TempDir;

// Every test here shares the one global registry returned by matchingMethods(), so each sees the
// built-in methods plus the one registered below.
class MethodRegistry : public ::testing::Test {
protected:
    // Runs once before the suite's first test; registering per test would raise, since add refuses
    // a name already taken.
    static void SetUpTestSuite() { test::registerThirdMethod(); }

    // Parses a command line built now, from the registry as it stands.
    static CommandRunner parse(std::vector<std::string> args) {
        CLI::App app;
        CommandRunner run;
        setUpCommandLine(app, run);
        // CLI11 reads the argument vector from its back, so the words are reversed to be read in
        // the order written; no program name is expected first.
        std::reverse(args.begin(), args.end());
        app.parse(args);
        return run;
    }

    static std::string compareHelp() {
        CLI::App app;
        CommandRunner run;
        setUpCommandLine(app, run);
        // Built from a fresh App so the help reflects the methods registered at this moment.
        return app.get_subcommand("compare")->help();
    }
};

TEST_F(MethodRegistry, ListsTheMethodsInTheOrderTheyWereRegistered) {
    // The added method comes last, after the three built in.
    EXPECT_EQ(matchingMethods().names(), (std::vector<std::string>{"classic", "robust", "region", "third"}));
    EXPECT_EQ(&matchingMethods().byName("robust"), matchingMethods().list()[1]);
    // find reports an unknown name with nullptr, where byName raises.
    EXPECT_EQ(matchingMethods().find("fourth"), nullptr);
    EXPECT_THROW(matchingMethods().byName("fourth"), cv::Exception);
    try {
        matchingMethods().byName("fourth");
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.err, "There is no matching method called fourth (known: classic, robust, region, third).");
    }
    // A second method of a taken name would make --method ambiguous.
    EXPECT_THROW(matchingMethods().add(std::make_unique<test::ThirdMethod>()), cv::Exception);
    // The refused add leaves the count at four rather than adding a fifth.
    EXPECT_EQ(matchingMethods().list().size(), 4u);
}

TEST_F(MethodRegistry, TheCommandLineListsTheNewMethodInItsHelp) {
    const std::string help = compareHelp();
    EXPECT_NE(help.find("classic (keyframes every 25 frames, one global alignment; the default), robust ("),
              std::string::npos)
        << help;
    EXPECT_NE(help.find(" or third (everything matches everything; --descriptor does not apply)"), std::string::npos)
        << help;
}

TEST_F(MethodRegistry, TheCommandLineAcceptsRegisteredNamesOnly) {
    EXPECT_TRUE(parse({"compare", "a.yml", "b.yml", "--method", "third"}));
    EXPECT_TRUE(parse({"analyze", "a.avi", "-o", "a.yml", "--method", "third"}));
    // An unregistered name is refused while parsing, before any command runs.
    EXPECT_THROW(parse({"compare", "a.yml", "b.yml", "--method", "fourth"}), CLI::ValidationError);
}

// The whole command: analysis by the method's data source, its comparison, its picture.
TEST_F(MethodRegistry, CompareRunsTheNewMethodOnVideos) {
    TempDir dir;
    test::TestVideo clip;
    clip.frames = 60;
    test::writeTestVideo(dir.file("ref.avi"), clip);
    clip.frames = 40;
    test::writeTestVideo(dir.file("query.avi"), clip);

    const CommandRunner run = parse({"compare", dir.file("ref.avi"), dir.file("query.avi"), "--method", "third",
                                     "--format", "json", "--quiet", "--matrix", dir.file("picture.png")});
    std::ostringstream out;
    // Standard output is redirected into the stream so the JSON report can be parsed; it is put
    // back before any assertion.
    std::streambuf* const console = std::cout.rdbuf(out.rdbuf());
    const int code = run();
    std::cout.rdbuf(console);
    ASSERT_EQ(code, 0);
    const nlohmann::json report = nlohmann::json::parse(out.str());
    ASSERT_EQ(report["segments"].size(), 1u) << report.dump();
    // The walk stops before the container's last frame.
    EXPECT_EQ(report["segments"][0]["startRef"], 0);
    // Of 60 reference frames, numbered 0 to 59, the segment ends at 58; of 40 query frames, at 38.
    EXPECT_EQ(report["segments"][0]["endRef"], 58);
    EXPECT_EQ(report["segments"][0]["endQuery"], 38);
    EXPECT_EQ(report["segments"][0]["confidence"], 1.0);
    EXPECT_TRUE(std::ifstream(dir.file("picture.png")).good());
}

TEST_F(MethodRegistry, TheComparisonPipelineDispatchesByName) {
    // Starts from Classic so that the name read afterwards shows the lookup replaced it.
    ComparisonMethod method = ComparisonMethod::Classic;
    EXPECT_TRUE(comparisonMethodFromName("third", method));
    EXPECT_STREQ(method.name(), "third");
    EXPECT_EQ(&method.method(), matchingMethods().list()[3]);
    // Names are matched case-sensitively, and a failed lookup leaves the method as it was.
    EXPECT_FALSE(comparisonMethodFromName("Third", method));
    EXPECT_STREQ(method.name(), "third");
}

}  // namespace
