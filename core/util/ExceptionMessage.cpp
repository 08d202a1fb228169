#include "util/ExceptionMessage.h"

#include "util/Failure.h"

#include <new>

#include <opencv2/core.hpp>

namespace tessaly {

std::string exceptionMessage(const std::exception_ptr& error, const std::string& doing) {
    const std::string noMemory = Failure(FailureKind::MemoryShortFor, {{"doing", doing}}).english();
    if (!error) return "Unexpected failure while " + doing + ".";
    try {
        std::rethrow_exception(error);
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

std::string currentExceptionMessage(const std::string& doing) {
    return exceptionMessage(std::current_exception(), doing);
}

}  // namespace tessaly
