#pragma once

// Runs the command-line tool of this build the way a person's shell would, for the tests of
// its commands.

#include "TestSupport.h"

#include <chrono>
#include <string>
#include <vector>

namespace tessaly::test {

struct CliRun {
    // The exit status; -1 when the tool was killed (by a signal or the time limit).
    int code = -1;
    std::string out;
    std::string err;
};

// The path of this build's tessaly-cli.
std::string cliPath();

// Runs tessaly-cli with `args` (each one word, no shell in between), standard input from
// /dev/null, standard output and error captured through files in `scratch`; kills it once it
// has run longer than `limit`.
CliRun runCli(const std::vector<std::string>& args, const TempDir& scratch,
              std::chrono::seconds limit = std::chrono::seconds(300));

}  // namespace tessaly::test
