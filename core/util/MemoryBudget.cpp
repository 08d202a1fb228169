/*
 * Measures how much memory this process may still allocate and refuses work before allocating when
 * a requested size exceeds it. availableMemoryBytes takes the least of four figures: MemAvailable
 * from /proc/meminfo, the room under RLIMIT_AS and RLIMIT_DATA given the sizes read from
 * /proc/self/statm, and the control group's memory.max minus memory.current. A figure that cannot
 * be learnt is UNKNOWN, the largest value, so it never wins the minimum. The two require functions
 * throw a Failure carrying readableBytes text.
 */
#include "util/MemoryBudget.h"

#include "util/Failure.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

#include <opencv2/core.hpp>

namespace tessaly {

namespace {

constexpr std::uint64_t UNKNOWN = std::numeric_limits<std::uint64_t>::max();

std::uint64_t systemAvailable() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kilobytes = 0;
    std::string unit;
    // Reads key, number and unit triples until the MemAvailable line, whose kilobytes become
    // bytes.
    while (meminfo >> key >> kilobytes >> unit)
        if (key == "MemAvailable:") return kilobytes * 1024;
    return UNKNOWN;
}

// Virtual and data sizes of this process now, in bytes.
void processSizes(std::uint64_t& virtualBytes, std::uint64_t& dataBytes) {
    virtualBytes = dataBytes = 0;
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    // statm counts pages, and its sixth field is the data size; an unreadable file leaves both
    // sizes zero.
    if (!(statm >> size >> resident >> shared >> text >> lib >> data)) return;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    virtualBytes = size * page;
    dataBytes = data * page;
}

std::uint64_t roomUnder(int resource, std::uint64_t used) {
    struct rlimit limit;
    // A failed query or an unlimited limit gives UNKNOWN.
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UNKNOWN;
    // Usage at or above the cap gives 0 rather than wrapping around.
    const std::uint64_t cap = limit.rlim_cur;
    return cap > used ? cap - used : 0;
}

std::uint64_t numberIn(const char* path) {
    std::ifstream in(path);
    std::string text;
    // Also UNKNOWN when the file is missing or holds "max".
    if (!(in >> text) || text == "max") return UNKNOWN;
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return UNKNOWN;
    }
}

std::uint64_t controlGroupRoom() {
    const std::uint64_t cap = numberIn("/sys/fs/cgroup/memory.max");
    const std::uint64_t used = numberIn("/sys/fs/cgroup/memory.current");
    if (cap == UNKNOWN || used == UNKNOWN) return UNKNOWN;
    return cap > used ? cap - used : 0;
}

}  // namespace

std::uint64_t availableMemoryBytes() {
    std::uint64_t virtualBytes = 0, dataBytes = 0;
    processSizes(virtualBytes, dataBytes);
    return std::min({systemAvailable(), roomUnder(RLIMIT_AS, virtualBytes), roomUnder(RLIMIT_DATA, dataBytes),
                     controlGroupRoom()});
}

std::string readableBytes(std::uint64_t bytes) {
    const char* const units[] = {"bytes", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at TB, so larger counts stay in TB. For example, 1,500,000,000 is divided three times
    // to 1.5 and printed as "1.5 GB".
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    // Plain bytes print exactly, with no decimal.
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

void requireMemory(std::uint64_t bytes, const std::string& doing) {
    const std::uint64_t available = availableMemoryBytes();
    // When nothing can be learnt, available is UNKNOWN and every request passes.
    if (bytes <= available) return;
    TESSALY_FAIL(cv::Error::StsNoMem, FailureKind::MemoryShortBy,
                 {{"doing", doing}, {"needed", readableBytes(bytes)}, {"available", readableBytes(available)}});
}

void requireMemoryToCompare(std::uint64_t bytes, std::uint64_t referenceKeyFrames, std::uint64_t queryKeyFrames) {
    const std::uint64_t available = availableMemoryBytes();
    if (bytes <= available) return;
    TESSALY_FAIL(cv::Error::StsNoMem, FailureKind::MemoryShortToCompare,
                 {{"referenceKeyFrames", std::to_string(referenceKeyFrames)},
                  {"queryKeyFrames", std::to_string(queryKeyFrames)},
                  {"needed", readableBytes(bytes)},
                  {"available", readableBytes(available)}});
}

}  // namespace tessaly
