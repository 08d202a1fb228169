#pragma once

#include "archive/Archive.h"

#include <chrono>
#include <functional>
#include <string>

namespace tessaly::cli {

// The add's progress on stderr: on a terminal one bar redrawn in place, otherwise a line per
// finished file; every line begins with the program's name. Events and progress come from the
// analysing threads one at a time.
class AddDisplay {
public:
    AddDisplay(std::string program, bool quiet);

    // Added to the bar, and to the line of each analysed file: where the work is done (the MPI
    // add's ranks). Called as events and progress are shown.
    std::function<std::string()> barNote;
    std::function<std::string(const AddEvent&)> analysedNote;

    void event(const AddEvent& e);
    void progress(const AddProgress& p);
    void finish(const AddSummary& s);
    // One line on stderr, shown whatever `quiet` says.
    void say(const std::string& text) { line(text, true); }

private:
    void line(const std::string& text, bool always);
    std::string bar(const AddProgress& p) const;

    const std::string program;
    const bool quiet;
    const bool terminal;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    AddProgress last;
    bool shown = false;
};

// `value` with `decimals` digits after the point.
std::string fixedDecimals(double value, int decimals);

}  // namespace tessaly::cli
