#include "video/AreaReduction.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <string>

namespace {

using tessaly::reduceByWholeFactor;

cv::Mat openCvArea(const cv::Mat& plane, cv::Size size) {
    cv::Mat out;
    cv::resize(plane, out, size, 0, 0, cv::INTER_AREA);
    return out;
}

// Pictures whose block means land on every rounding case: noise, flat levels whose means are
// exact, and blocks summing to a half between two levels.
cv::Mat picture(const std::string& kind, cv::Size size) {
    cv::Mat plane(size, CV_8UC1);
    if (kind == "noise") {
        cv::RNG random(7);
        random.fill(plane, cv::RNG::UNIFORM, 0, 256);
    } else if (kind == "white") {
        plane.setTo(255);
    } else if (kind == "halves") {
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) plane.at<uchar>(y, x) = static_cast<uchar>(((x + y) % 2) * (1 + 2 * (x % 7)));
    } else {
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) plane.at<uchar>(y, x) = static_cast<uchar>((x * 3 + y * 5) % 256);
    }
    return plane;
}

TEST(AreaReduction, GivesOpenCvsAreaAverageToTheBit) {
    const struct {
        cv::Size from;
        cv::Size to;
    } cases[] = {
        {{1920, 1080}, {320, 180}},  // 1080p to the working width
        {{1280, 720}, {320, 180}},
        {{960, 540}, {320, 180}},
        {{640, 360}, {320, 180}},
        {{1080, 1920}, {180, 320}},  // portrait
        {{70, 35}, {5, 5}},         // factors differ across and down: not reduced here
        {{2048, 1024}, {128, 64}},  // the largest factor
        {{115, 46}, {5, 2}},        // odd factor 23 is beyond it
    };
    for (const auto& c : cases) {
        for (const std::string kind : {"noise", "white", "halves", "ramp"}) {
            SCOPED_TRACE(kind + " " + std::to_string(c.from.width) + "x" + std::to_string(c.from.height));
            const cv::Mat plane = picture(kind, c.from);
            cv::Mat ours;
            const bool wholeFactor = c.from.width % c.to.width == 0 && c.from.width / c.to.width == c.from.height / c.to.height &&
                                     c.from.height % c.to.height == 0 && c.from.width / c.to.width <= 16;
            ASSERT_EQ(reduceByWholeFactor(plane, c.to, ours), wholeFactor);
            if (!wholeFactor) {
                EXPECT_TRUE(ours.empty());
                continue;
            }
            const cv::Mat expected = openCvArea(plane, c.to);
            ASSERT_EQ(ours.size(), expected.size());
            EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0.0);
        }
    }
}

TEST(AreaReduction, LeavesOtherPlanesToOpenCv) {
    cv::Mat out;
    EXPECT_FALSE(reduceByWholeFactor(cv::Mat(180, 320, CV_8UC3, cv::Scalar::all(9)), {160, 90}, out));
    EXPECT_FALSE(reduceByWholeFactor(cv::Mat(181, 320, CV_8UC1, cv::Scalar(9)), {160, 90}, out));
    EXPECT_FALSE(reduceByWholeFactor(cv::Mat(180, 320, CV_8UC1, cv::Scalar(9)), {320, 180}, out));
    EXPECT_TRUE(out.empty());
    // A view into a larger buffer, as a decoder's plane with padded lines is.
    const cv::Mat padded = picture("noise", {1952, 1080});
    const cv::Mat plane = padded(cv::Rect(16, 0, 1920, 1080));
    ASSERT_TRUE(reduceByWholeFactor(plane, {320, 180}, out));
    EXPECT_EQ(cv::norm(out, openCvArea(plane, {320, 180}), cv::NORM_INF), 0.0);
}

}  // namespace
