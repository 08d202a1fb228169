/*
 * Each object sets a per-thread share and its destructor restores the one before, so nested shares
 * unwind innermost first, on their own thread.
 */
#include "video/DecoderThreadShare.h"

#include <algorithm>

namespace tessaly {

namespace {
thread_local int shareOfThisThread = 0;
}

DecoderThreadShare::DecoderThreadShare(int threads) : previous(shareOfThisThread) {
    shareOfThisThread = std::max(0, threads);
}

DecoderThreadShare::~DecoderThreadShare() { shareOfThisThread = previous; }

int DecoderThreadShare::current() { return shareOfThisThread; }

}  // namespace tessaly
