/*
 * Wraps one command step so that any exception, whatever its type, becomes a single stderr line
 * and a false result instead of escaping to the caller.
 */
#include "Failures.h"

#include <iostream>

#include "util/ExceptionMessage.h"

namespace tessaly::cli {

bool runStep(const std::string& subject, const std::string& doing, const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (...) {
        const std::string message = currentExceptionMessage(doing);
        std::cerr << "tessaly-cli: " << (subject.empty() ? std::string() : subject + ": ") << message << '\n'
                  << std::flush;
        return false;
    }
}

}  // namespace tessaly::cli
