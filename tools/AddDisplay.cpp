/*
 * Renders an archive add's progress on stderr. Events always print failures, missing and damaged
 * files, warnings, recoveries and problems. An analysed file gets its own line only when the
 * display is neither quiet nor on a terminal. Progress redraws a single bar in place on a
 * terminal. line() clears that bar, prints, and redraws it from the last progress seen, so
 * messages never mix with the bar. finish() leaves the final bar on screen and prints the totals.
 */
#include "AddDisplay.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include <unistd.h>

namespace tessaly::cli {

std::string fixedDecimals(double value, int decimals) {
    char text[64];
    // The precision comes from the argument: fixedDecimals(1.5, 1) gives "1.5".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

AddDisplay::AddDisplay(std::string program, bool quiet)
    : program(std::move(program)), quiet(quiet), terminal(::isatty(STDERR_FILENO) == 1) {}

void AddDisplay::event(const AddEvent& e) {
    using Kind = AddEvent::Kind;
    if (e.kind == Kind::Failed) return line(e.path + ": " + e.message, true);
    if (e.kind == Kind::Missing) return line(e.path + ": missing: " + e.message, true);
    if (e.kind == Kind::Damaged) return line(e.path + ": damaged: " + e.message, true);
    // As `analyze` warns, quiet or not.
    if (e.kind == Kind::Warning) return line(e.path + ": warning: " + e.message, true);
    if (e.kind == Kind::Recovered)
        return line(e.path + ": recovered: its samples were found whole and kept (" + e.message + ")", true);
    if (e.kind == Kind::Problem) return line("warning: " + e.message, true);
    // On a terminal the bar stands in for per-file lines, so analysed files are reported only when
    // stderr is redirected.
    if (quiet || terminal) return;
    // 90 seconds of video reads as "1.5 min of video".
    if (e.kind == Kind::Analysed)
        line(e.path + ": analysed (" + fixedDecimals(e.seconds / 60.0, 1) + " min of video)" +
                 (analysedNote ? analysedNote(e) : std::string()),
             false);
}

void AddDisplay::progress(const AddProgress& p) {
    // The latest progress is kept even when nothing is drawn, so line() and finish() can redraw
    // the bar from it.
    last = p;
    if (quiet || !terminal) return;
    // "\r" returns to the line's start and ESC[K erases what is left of the previous, possibly
    // longer, bar.
    std::cerr << '\r' << bar(p) << "\x1b[K" << std::flush;
    shown = true;
}

void AddDisplay::finish(const AddSummary& s) {
    // The final bar is redrawn with a newline, so it stays above the summary instead of being
    // overwritten.
    if (shown) std::cerr << '\r' << bar(last) << "\x1b[K\n";
    shown = false;
    if (quiet) return;
    std::cerr << program << ": " << s.analysed << " analysed (" << fixedDecimals(s.videoSecondsAnalysed / 3600.0, 2)
              << " h), " << s.unchanged << " unchanged, " << s.failed << " failed, " << s.missing << " missing";
    if (s.damaged > 0) std::cerr << ", " << s.damaged << " damaged";
    if (s.problems > 0) std::cerr << ", " << s.problems << (s.problems == 1 ? " problem" : " problems");
    std::cerr << '\n' << std::flush;
}

void AddDisplay::line(const std::string& text, bool always) {
    if (quiet && !always) return;
    // The bar is erased first, then the message takes its line, and the bar is drawn again below
    // it.
    if (shown) std::cerr << "\r\x1b[K";
    std::cerr << program << ": " << text << '\n' << std::flush;
    if (shown) std::cerr << bar(last) << std::flush;
}

std::string AddDisplay::bar(const AddProgress& p) const {
    constexpr int WIDTH = 30;
    // With no byte total the bar shows full. With a quarter done, 7.5 rounds down to 7 '#'
    // followed by 23 '.'.
    const double share = p.bytesTotal > 0 ? double(p.bytesDone) / double(p.bytesTotal) : 1.0;
    const int filled = static_cast<int>(share * WIDTH);
    // Time since the display was constructed, which is the base for the rate shown.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double hours = p.videoSecondsDone / 3600.0;
    // The rate is hours of video per hour of wall time: 2 h of video in 30 minutes shows 4.0. The
    // rate shows "-" before any time has passed.
    return "[" + std::string(size_t(filled), '#') + std::string(size_t(WIDTH - filled), '.') + "] " +
           std::to_string(p.filesDone) + "/" + std::to_string(p.filesTotal) + " files  " + fixedDecimals(hours, 2) +
           " h of video  " + (elapsed > 0.0 ? fixedDecimals(hours / (elapsed / 3600.0), 1) : std::string("-")) +
           " h per hour" + (barNote ? barNote() : std::string());
}

}  // namespace tessaly::cli
