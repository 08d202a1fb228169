#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// Bytes this process can still allocate: the least of the system's available memory, the
// room left under the address-space and data limits, and the room left in its control group.
// UINT64_MAX when nothing can be learnt.
std::uint64_t availableMemoryBytes();

// Raises cv::Exception (CV_StsNoMem) with "Not enough memory: DOING needs N, only M are
// available." when `bytes` exceed what is available, before anything is allocated.
void requireMemory(std::uint64_t bytes, const std::string& doing);

// "1.5 GB", "300 MB", "12 kB": a byte count as a person reads it.
std::string readableBytes(std::uint64_t bytes);

}  // namespace tessaly
