#pragma once

#include <functional>
#include <string>

namespace tessaly::cli {

// Runs one step of a command. Whatever it raises becomes one line on stderr,
// "tessaly-cli: SUBJECT: message" (without the subject when it is empty), and the result false:
// the sentence is tessaly::exceptionMessage's.
bool runStep(const std::string& subject, const std::string& doing, const std::function<void()>& step);

}  // namespace tessaly::cli
