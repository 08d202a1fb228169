#pragma once

#include "archive/ArchiveSearch.h"
#include "report/ComparisonReport.h"

#include <ostream>
#include <string>

namespace tessaly {

// What a search report shows: the query, the sensitivity, the hits best first.
struct SearchReport {
    ReportVideo query;
    double sensitivity = 0.5;
    SearchOutcome outcome;
};

// Text: a block per hit (its reference, matched share and confidence, then a line per segment
// as compare prints them) and a summary line. JSON: one object, "references" best first, each
// with its "segments". CSV: a row per segment with the hit's rank and reference.
void writeSearchReport(std::ostream& out, const SearchReport& report, ReportFormat format);

}  // namespace tessaly
