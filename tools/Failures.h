#pragma once

#include <functional>
#include <string>

namespace tessaly::cli {

// Runs one step of a command. Whatever it raises becomes one line on stderr,
// "tessaly-cli: SUBJECT: message" (without the subject when it is empty), and the result false:
// running out of memory says "Not enough memory: DOING.", an error of OpenCV or of the core gives
// its own sentence, anything else its description.
bool runStep(const std::string& subject, const std::string& doing, const std::function<void()>& step);

// The sentence for the exception being handled (call inside a catch block only).
std::string describeCurrentException(const std::string& doing);

}  // namespace tessaly::cli
