#pragma once

#include <functional>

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

}  // namespace tessaly::test
