#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace tessaly::test {

// Runs `action` and returns the cv::Exception it raised; fails the test when none is raised.
inline cv::Exception raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const cv::Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no cv::Exception was raised";
    return cv::Exception();
}

// Runs `action` and checks that it raised a cv::Exception with this code and message.
inline void expectError(const std::function<void()>& action, int code, const std::string& message) {
    const cv::Exception e = raised(action);
    EXPECT_EQ(e.code, code) << e.err;
    EXPECT_EQ(e.err, message);
}

}  // namespace tessaly::test
