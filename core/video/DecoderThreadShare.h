#pragma once

namespace tessaly {

// The decoder threads one video may start, set for the calling thread while this object lives.
// Where several videos are decoded at once, one per worker, each takes its share of the cores:
// every decoder taking all of them only adds switching and copies of the decoder's state.
class DecoderThreadShare {
public:
    // 0 leaves the choice to the reader.
    explicit DecoderThreadShare(int threads);
    ~DecoderThreadShare();
    DecoderThreadShare(const DecoderThreadShare&) = delete;
    DecoderThreadShare& operator=(const DecoderThreadShare&) = delete;

    // The share set for this thread, 0 where none is: the reader then chooses by the cores.
    static int current();

private:
    int previous;
};

}  // namespace tessaly
