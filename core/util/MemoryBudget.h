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

// The same for a comparison of so many keyframes with so many: "Not enough memory: comparing
// R x Q keyframes needs N, only M are available.".
void requireMemoryToCompare(std::uint64_t bytes, std::uint64_t referenceKeyFrames, std::uint64_t queryKeyFrames);

// "1.5 GB", "300 MB", "12 kB": a byte count as a person reads it.
std::string readableBytes(std::uint64_t bytes);

}  // namespace tessaly
