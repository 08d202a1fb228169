#pragma once

// Qt passes queued signals, thread starts and thread ends through futexes inside its own
// (uninstrumented) libraries, where ThreadSanitizer cannot see them. These marks state the
// ordering those hand-overs give; in other builds they cost nothing.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
inline void handOver(const void* token) { __tsan_release(const_cast<void*>(token)); }
inline void takeOver(const void* token) { __tsan_acquire(const_cast<void*>(token)); }
#else
inline void handOver(const void*) {}
inline void takeOver(const void*) {}
#endif
