/*
 * Computes CRC-32C checksums of memory blocks and a 64-bit digest of a file's content, returned as
 * 16 hex digits. On x86-64 the checksum uses the SSE4.2 crc32 instruction when the CPU has it, and
 * a 256-entry table otherwise; both paths give the same value. The file digest reads the file in 1
 * MiB blocks and spreads its 8-byte words over four hashing lanes. The lanes are then folded
 * together with the byte count.
 */
#include "archive/Checksum.h"

#include "util/Failure.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace tessaly {

namespace {

constexpr std::uint32_t CASTAGNOLI_REFLECTED = 0x82F63B78u;

// Each entry is the reflected CRC of one byte value after eight shift steps; entry 0 stays 0
// because no bit is ever set.
std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ CASTAGNOLI_REFLECTED : c >> 1;
        table[i] = c;
    }
    return table;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t crc32cHardware(const unsigned char* p, std::size_t n, std::uint32_t crc) {
    // The instruction works on a 64-bit register, but its upper half stays zero, so truncating to
    // 32 bits loses nothing.
    std::uint64_t c = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        c = _mm_crc32_u64(c, word);
    }
    std::uint32_t c32 = static_cast<std::uint32_t>(c);
    for (; n > 0; --n, ++p) c32 = _mm_crc32_u8(c32, *p);
    return ~c32;
}

bool hasCrcInstruction() {
    // The static local probes the CPU only once, on first use.
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
}
#endif

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace

std::uint32_t crc32cPortable(const void* data, std::size_t bytes, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = makeTable();
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t c = ~crc;
    for (std::size_t i = 0; i < bytes; ++i) c = table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return ~c;
}

// The crc is taken and returned with its inversion undone, so calls chain: crc32c(b, nb, crc32c(a,
// na, 0)) is the checksum of a followed by b.
std::uint32_t crc32c(const void* data, std::size_t bytes, std::uint32_t crc) {
#if defined(__x86_64__)
    if (hasCrcInstruction()) return crc32cHardware(static_cast<const unsigned char*>(data), bytes, crc);
#endif
    return crc32cPortable(data, bytes, crc);
}

std::string fileDigest(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) TESSALY_FAIL(cv::Error::StsError, FailureKind::CannotRead,
                             {{"path", path}, {"reason", std::strerror(errno)}});
    // Four independent lanes of 8-byte words keep the multiplier busy; the length closes it.
    std::uint64_t lanes[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                              0x27D4EB2F165667C5ull};
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is simply retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            TESSALY_FAIL(cv::Error::StsError, FailureKind::CannotRead,
                         {{"path", path}, {"reason", std::strerror(error)}});
        }
        if (got == 0) break;
        const std::size_t n = static_cast<std::size_t>(got);
        for (std::size_t i = 0; i < n; i += 8) {
            std::uint64_t word = 0;
            // A block's last word may be short; e.g. n=10 copies 8 bytes at i=0, then 2 bytes at
            // i=8, leaving the rest zero.
            std::memcpy(&word, buffer.data() + i, std::min<std::size_t>(8, n - i));
            // The lane is chosen by the word count; e.g. total=1048576 and i=8 give word 131073,
            // lane 1.
            std::uint64_t& lane = lanes[(total / 8 + i / 8) % 4];
            lane = mix(lane ^ word) + 0x9E3779B97F4A7C15ull;
        }
        total += n;
    }
    ::close(fd);
    // Folding in the total separates files that differ only in trailing zero bytes, e.g. 3 versus
    // 5 zeros.
    const std::uint64_t digest = mix(lanes[0] ^ mix(lanes[1] ^ mix(lanes[2] ^ mix(lanes[3] ^ total))));
    // 16 hex digits plus the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

}  // namespace tessaly
