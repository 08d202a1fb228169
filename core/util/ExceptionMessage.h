#pragma once

#include <exception>
#include <string>

namespace tessaly {

// The one sentence a person is shown for a failure, whatever was thrown: running out of memory
// says "Not enough memory: DOING.", an error of OpenCV or of the core gives its own sentence,
// any other exception its description, and anything else "Unexpected failure while DOING.".
// `doing` says what was under way, "analysing the video".
std::string exceptionMessage(const std::exception_ptr& error, const std::string& doing);

// The same for the exception being handled (call inside a catch block only).
std::string currentExceptionMessage(const std::string& doing);

}  // namespace tessaly
