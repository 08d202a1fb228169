#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaly {

// CRC-32C (Castagnoli) of a block, continuing from `crc` (0 to start). Runs on the processor's
// CRC instruction where it has one: shards are checked as they are searched, several gigabytes
// a query, and the table walk would cost as much as the search itself.
std::uint32_t crc32c(const void* data, std::size_t bytes, std::uint32_t crc = 0);
std::uint32_t crc32cPortable(const void* data, std::size_t bytes, std::uint32_t crc = 0);

// A 64-bit digest of a file's whole content as 16 hexadecimal digits, to tell a changed file
// from one that was only touched or copied. Not cryptographic. Raises cv::Exception naming the
// file when it cannot be read.
std::string fileDigest(const std::string& path);

}  // namespace tessaly
