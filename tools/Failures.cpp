#include "Failures.h"

#include <exception>
#include <iostream>
#include <new>

#include <opencv2/core.hpp>

namespace tessaly::cli {

std::string describeCurrentException(const std::string& doing) {
    const std::string noMemory = "Not enough memory: " + doing + ".";
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return noMemory;
    } catch (const cv::Exception& e) {
        // OpenCV reports its own failed allocations as errors of this code; the core's own
        // check already says how much was needed.
        if (e.code != cv::Error::StsNoMem || e.err.rfind("Not enough memory: ", 0) == 0) return e.err;
        return noMemory;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unexpected failure while " + doing + ".";
    }
}

bool runStep(const std::string& subject, const std::string& doing, const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (...) {
        const std::string message = describeCurrentException(doing);
        std::cerr << "tessaly-cli: " << (subject.empty() ? std::string() : subject + ": ") << message << '\n'
                  << std::flush;
        return false;
    }
}

}  // namespace tessaly::cli
