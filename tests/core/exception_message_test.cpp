/*
 * Checks that every kind of thrown value becomes one readable sentence through two entry points.
 * exceptionMessage takes a captured std::exception_ptr. currentExceptionMessage is called inside a
 * catch block. Each case is raised twice, once captured by thrown and once live, and both paths
 * must give the same sentence. The second argument names the activity that the memory and
 * unexpected-failure sentences mention.
 */
#include "util/ExceptionMessage.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

// Runs raise and returns what it threw as an exception_ptr, or a null pointer when raise returns
// normally.
std::exception_ptr thrown(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Whatever is thrown, a person reads one sentence that says what went wrong.
TEST(ExceptionMessage, EveryKindOfFailureBecomesOneSentence) {
    // OpenCV's own StsNoMem text is replaced by the memory sentence built from the activity. A
    // StsNoMem whose text is already a memory sentence keeps that text. The system_error
    // expectation comes from the same exception, so it follows the platform's wording for the
    // error code.
    const struct {
        const char* what;
        std::function<void()> raise;
        std::string message;
    } cases[] = {
        {"core error", [] { CV_Error(cv::Error::StsBadArg, "Cannot open video sequence."); },
         "Cannot open video sequence."},
        {"OpenCV out of memory", [] { CV_Error(cv::Error::StsNoMem, "Failed to allocate 8 bytes"); },
         "Not enough memory: comparing the keyframes."},
        {"core memory check", [] { CV_Error(cv::Error::StsNoMem, "Not enough memory: comparing 9 x 9 keyframes (1 GB)."); },
         "Not enough memory: comparing 9 x 9 keyframes (1 GB)."},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "Not enough memory: comparing the keyframes."},
        {"system_error", [] { throw std::system_error(std::make_error_code(std::errc::permission_denied), "writing"); },
         std::system_error(std::make_error_code(std::errc::permission_denied), "writing").what()},
        {"std::exception", [] { throw std::runtime_error("The stream refused the text."); },
         "The stream refused the text."},
        {"anything else", [] { throw 42; }, "Unexpected failure while comparing the keyframes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tessaly::exceptionMessage(thrown(c.raise), "comparing the keyframes"), c.message);
        // The live handler path must agree with the exception_ptr path for the same case.
        try {
            c.raise();
        } catch (...) {
            EXPECT_EQ(tessaly::currentExceptionMessage("comparing the keyframes"), c.message);
        }
    }
}

}  // namespace
