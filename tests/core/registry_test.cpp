// ctest-labels: threaded
#include "CvErrors.h"
#include "descriptors/FrameDescriptorExtractor.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using tessaly::ColHistFrameDescriptorExtractor;
using tessaly::FrameDescriptor;
using tessaly::FrameDescriptorExtractor;

namespace {

// The exact message getExtractor raises for an id with nothing behind it. It is compared as a
// whole string, so any change to the registry's wording fails every check that uses it.
const char* const kNotAssigned = "No descriptor extractor is assigned to handle the requested descriptor type.";

using tessaly::test::raised;

// An extractor of the program's own, told apart by the id it reports.
class OwnExtractor : public FrameDescriptorExtractor {
public:
    explicit OwnExtractor(int id) : id(id) {}
    cv::Ptr<FrameDescriptor> extract(const cv::Mat&) const override { return createDescriptor(); }
    void setDefaultParameters() override {}
    // Reports the id given at construction instead of a built-in type, so a lookup shows whose
    // instance came back.
    int getType() const override { return id; }
    cv::Ptr<FrameDescriptor> createDescriptor() const override {
        // Borrows a colour histogram descriptor from a temporary built-in extractor, so extract
        // returns a real descriptor. Its type is the histogram's, not `id`.
        return ColHistFrameDescriptorExtractor().createDescriptor();
    }

private:
    int id;
};

// Starts `count` threads that run `body(index)` as close to the same moment as possible.
void runTogether(int count, const std::function<void(int)>& body) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            // Each thread checks in and then spins on `go`, so no body starts before every thread
            // exists.
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            body(i);
        });
    }
    while (ready.load() < count) std::this_thread::yield();
    // Released only after all `count` threads have checked in, so the bodies overlap as much as
    // the scheduler allows.
    go.store(true);
    // Joining before returning keeps `ready`, `go` and `body`, which the threads capture by
    // reference, alive while the threads use them.
    for (std::thread& t : threads) t.join();
}

// Runs first in this program, so the lookups below are the registry's first use: they race to
// fill it. (CTest runs every test in a process of its own anyway.)
TEST(Registry, FirstLookupsFromManyThreadsAgreeOnOneInstancePerKind) {
    constexpr int kThreads = 8;
    const int ids[] = {1, 2, 3, 5, 6};
    std::vector<std::vector<FrameDescriptorExtractor*>> seen(kThreads);
    std::atomic<int> failures{0};
    runTogether(kThreads, [&](int t) {
        for (int round = 0; round < 50; ++round) {
            for (int id : ids) {
                try {
                    // Every thread runs the same 50 rounds over the same five ids, so position i
                    // is the same id in every list. For example, position 7 is round 1, third id,
                    // which is id 3.
                    seen[size_t(t)].push_back(FrameDescriptorExtractor::getExtractor(id).get());
                } catch (const cv::Exception&) {
                    failures.fetch_add(1);
                }
            }
        }
    });
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        // The lists are the same length only if no lookup threw. Comparing each entry with thread
        // 0's catches any thread that got a different instance for the same id.
        ASSERT_EQ(seen[size_t(t)].size(), seen[0].size());
        for (size_t i = 0; i < seen[0].size(); ++i) {
            ASSERT_NE(seen[size_t(t)][i], nullptr);
            EXPECT_EQ(seen[size_t(t)][i], seen[0][i]) << "thread " << t << " lookup " << i;
        }
    }
}

TEST(Registry, DefaultsServeEveryKindUnderItsId) {
    for (int id : {1, 2, 3, 5, 6}) {
        const cv::Ptr<FrameDescriptorExtractor> extractor = FrameDescriptorExtractor::getExtractor(id);
        ASSERT_FALSE(extractor.empty()) << id;
        EXPECT_EQ(extractor->getType(), id);
        // The descriptor an extractor creates must carry the same type number as the extractor.
        EXPECT_EQ(extractor->createDescriptor()->getType(), id);
    }
    EXPECT_NE(dynamic_cast<ColHistFrameDescriptorExtractor*>(FrameDescriptorExtractor::getExtractor(1).get()), nullptr);
    // Every lookup shares the one registered instance.
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(1), FrameDescriptorExtractor::getExtractor(1));
}

TEST(Registry, IdsWithoutAnExtractorAreNotFound) {
    // Covers ids between and beyond the built-in ones, plus negatives: none of them may be filled
    // in.
    for (int id : {0, 4, 7, -1, -2, 1000}) {
        const cv::Exception e = raised([id] { FrameDescriptorExtractor::getExtractor(id); });
        EXPECT_EQ(e.code, cv::Error::StsObjectNotFound) << id;
        EXPECT_EQ(e.err, kNotAssigned) << id;
    }
}

TEST(Registry, NullExtractorIsRefusedAndChangesNothing) {
    const cv::Ptr<FrameDescriptorExtractor> before = FrameDescriptorExtractor::getExtractor(1);
    // A null extractor trips an assertion whose message is the text of the failed check.
    const cv::Exception e = raised([] { FrameDescriptorExtractor::registerExtractor(1, cv::Ptr<FrameDescriptorExtractor>()); });
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_EQ(e.err, "extractor != NULL");
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(1), before);
    // Id 10 has no entry afterwards, so the refused call added nothing to the registry.
    EXPECT_THROW(FrameDescriptorExtractor::getExtractor(10), cv::Exception);
}

TEST(Registry, ExtractorRegisteredAfterTheFirstLookupReplacesTheDefault) {
    const cv::Ptr<FrameDescriptorExtractor> original = FrameDescriptorExtractor::getExtractor(1);
    const cv::Ptr<FrameDescriptorExtractor> own = cv::makePtr<OwnExtractor>(1);
    FrameDescriptorExtractor::registerExtractor(1, own);
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(1), own);
    // Replacing the entry for one id leaves the entries for other ids untouched.
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(2)->getType(), 2) << "other kinds stay";

    // Registering the defaults again puts fresh default instances in place.
    FrameDescriptorExtractor::registerDefaultExtractors();
    const cv::Ptr<FrameDescriptorExtractor> restored = FrameDescriptorExtractor::getExtractor(1);
    EXPECT_NE(restored, own);
    EXPECT_NE(dynamic_cast<ColHistFrameDescriptorExtractor*>(restored.get()), nullptr);
    // Puts back the instance seen before this test rather than leaving the one
    // registerDefaultExtractors placed.
    FrameDescriptorExtractor::registerExtractor(1, original);
}

TEST(Registry, RegistrationsAndLookupsMayOverlap) {
    // Fill the defaults first: a registration that came first would keep them out for good.
    ASSERT_EQ(FrameDescriptorExtractor::getExtractor(1)->getType(), 1);
    std::atomic<int> failures{0};
    runTogether(6, [&](int t) {
        for (int round = 0; round < 200; ++round) {
            try {
                // Even threads register under their own ids 100, 102 and 104, while odd threads
                // look up id 1. Any exception, or a wrong type from id 1, counts as a failure.
                if (t % 2 == 0) {
                    // Each even thread replaces its own id 200 times, so the same entry is
                    // overwritten while lookups of other ids run.
                    FrameDescriptorExtractor::registerExtractor(100 + t, cv::makePtr<OwnExtractor>(100 + t));
                } else if (FrameDescriptorExtractor::getExtractor(1)->getType() != 1) {
                    failures.fetch_add(1);
                }
            } catch (const cv::Exception&) {
                failures.fetch_add(1);
            }
        }
    });
    EXPECT_EQ(failures.load(), 0);
    // After the race, each even thread's last registration must be the one found under its id.
    for (int t : {0, 2, 4}) EXPECT_EQ(FrameDescriptorExtractor::getExtractor(100 + t)->getType(), 100 + t);
}

// A kind that a later stage brings along (as the robust method brings its hash) is no choice of the
// program's: the built-in kinds still come, and a program's own extractor of that type stays.
TEST(Registry, KindsBroughtAlongStandBesideTheBuiltInOnes) {
    const cv::Ptr<FrameDescriptorExtractor> brought = cv::makePtr<OwnExtractor>(200);
    FrameDescriptorExtractor::provideExtractor(200, brought);
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(200), brought);
    for (int id : {1, 2, 3, 5, 6}) EXPECT_EQ(FrameDescriptorExtractor::getExtractor(id)->getType(), id);

    const cv::Ptr<FrameDescriptorExtractor> own = cv::makePtr<OwnExtractor>(201);
    FrameDescriptorExtractor::registerExtractor(201, own);
    // Providing under an id the program already registered does not displace the program's own
    // extractor.
    FrameDescriptorExtractor::provideExtractor(201, cv::makePtr<OwnExtractor>(201));
    EXPECT_EQ(FrameDescriptorExtractor::getExtractor(201), own);

    // A null extractor is refused by provideExtractor as well, with the same assertion code, and
    // no entry for 202 appears.
    const cv::Exception e = raised([] { FrameDescriptorExtractor::provideExtractor(202, cv::Ptr<FrameDescriptorExtractor>()); });
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_THROW(FrameDescriptorExtractor::getExtractor(202), cv::Exception);
}

// One shared extractor serves several threads at once, as the registry hands it out.
TEST(Registry, SharedColourHistogramExtractorServesThreadsAtOnce) {
    const cv::Ptr<FrameDescriptorExtractor> extractor = FrameDescriptorExtractor::getExtractor(1);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 4; ++i) {
        cv::Mat frame(120, 160, CV_8UC3);
        cv::randu(frame, 0, 256);
        frames.push_back(frame);
    }
    std::vector<cv::Mat> serial;
    // Each extractor is run once per frame, alone, to give the expected vectors. They are cloned
    // so they own their data whatever later extract calls do.
    for (const cv::Mat& frame : frames) serial.push_back(extractor->extract(frame)->getVector().clone());

    std::vector<std::vector<cv::Mat>> parallel(4);
    runTogether(4, [&](int t) {
        for (int round = 0; round < 3; ++round) {
            // Each thread extracts the four frames in order three times, giving 12 results.
            for (const cv::Mat& frame : frames) parallel[size_t(t)].push_back(extractor->extract(frame)->getVector());
        }
    });
    for (const std::vector<cv::Mat>& results : parallel) {
        ASSERT_EQ(results.size(), 12u);
        // Taking i % 4 maps a result back to its frame: result 9 belongs to frame 1. An infinity
        // norm of zero means the result is identical to the serial one.
        for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(cv::norm(results[i], serial[i % 4], cv::NORM_INF), 0.0);
    }
}

}  // namespace
