#pragma once

// How the harnesses turn fuzzer bytes into images, matrices and parameters. The seed generator
// (make_fuzz_seeds.cpp) writes inputs in the same layout, so both sides share this header.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly::fuzz {

// Reads the input front to back; past the end every read gives zeros, so any input is valid.
class FuzzBytes {
public:
    FuzzBytes(const uint8_t* data, size_t size) : cursor(data), end(data + size) {}

    uint8_t byte() { return cursor < end ? *cursor++ : 0; }
    int pick(int n) { return byte() % n; }
    bool flag() { return (byte() & 1) != 0; }
    int int16() { return static_cast<int16_t>(static_cast<uint16_t>(byte() | (byte() << 8))); }
    float rawFloat() {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(byte()) << (8 * i);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // The next `n` bytes (fewer at the end of the input).
    std::vector<uint8_t> take(size_t n) {
        size_t count = std::min(n, remaining());
        std::vector<uint8_t> out(cursor, cursor + count);
        cursor += count;
        return out;
    }
    std::vector<uint8_t> rest() { return take(remaining()); }
    size_t remaining() const { return static_cast<size_t>(end - cursor); }

private:
    const uint8_t* cursor;
    const uint8_t* end;
};

// Fills every byte of the matrix from `pattern`, repeated; zeros when the pattern is empty.
// Works row by row, so a matrix that is a view into a bigger one is filled only inside the view.
inline void fillFromPattern(cv::Mat& m, const std::vector<uint8_t>& pattern) {
    if (m.empty()) return;
    size_t k = 0;
    const size_t rowBytes = static_cast<size_t>(m.cols) * m.elemSize();
    for (int y = 0; y < m.rows; ++y) {
        uint8_t* row = m.ptr<uint8_t>(y);
        for (size_t i = 0; i < rowBytes; ++i) {
            row[i] = pattern.empty() ? 0 : pattern[k % pattern.size()];
            ++k;
        }
    }
}

// Image header: rows, cols, channels - 1, depth, layout (each one byte).
constexpr int MAX_IMAGE_SIDE = 48;
constexpr int MAX_CHANNELS = 5;
enum ImageLayout { CONTINUOUS = 0, VIEW_INTO_BIGGER = 1 };

struct ImageShape {
    int rows = 0;
    int cols = 0;
    int channels = 1;
    int depth = CV_8U;
    int layout = CONTINUOUS;
};

inline ImageShape readImageShape(FuzzBytes& in) {
    ImageShape s;
    s.rows = in.pick(MAX_IMAGE_SIDE + 1);
    s.cols = in.pick(MAX_IMAGE_SIDE + 1);
    s.channels = 1 + in.pick(MAX_CHANNELS);
    s.depth = in.pick(8);  // CV_8U .. CV_16F
    s.layout = in.pick(2);
    return s;
}

inline std::vector<uint8_t> encodeImageShape(const ImageShape& s) {
    return {static_cast<uint8_t>(s.rows), static_cast<uint8_t>(s.cols), static_cast<uint8_t>(s.channels - 1),
            static_cast<uint8_t>(s.depth), static_cast<uint8_t>(s.layout)};
}

// An image of the given shape whose bytes come from `pattern`. A view into a bigger matrix has a
// row step larger than its width, as a region of interest has.
inline cv::Mat makeImage(const ImageShape& s, const std::vector<uint8_t>& pattern) {
    const int type = CV_MAKETYPE(s.depth, s.channels);
    if (s.layout == VIEW_INTO_BIGGER && s.rows > 0 && s.cols > 0) {
        cv::Mat parent(s.rows + 2, s.cols + 3, type, cv::Scalar::all(0));
        cv::Mat view = parent(cv::Rect(1, 1, s.cols, s.rows));
        fillFromPattern(view, pattern);
        return view;
    }
    cv::Mat image(s.rows, s.cols, type);
    fillFromPattern(image, pattern);
    return image;
}

// One matrix value per byte: a table of awkward values, a ramp, or (255) four raw bytes.
inline float specialFloat(int code) {
    static const float table[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  0.0f,
                                  -0.0f,
                                  FLT_MAX,
                                  -FLT_MAX,
                                  FLT_MIN,
                                  std::numeric_limits<float>::denorm_min(),
                                  -1.0f,
                                  1e30f,
                                  -1e-30f};
    return table[code];
}
constexpr int SPECIAL_FLOATS = 12;
constexpr uint8_t RAW_FLOAT = 255;

inline float readMatrixValue(FuzzBytes& in) {
    const uint8_t code = in.byte();
    if (code < SPECIAL_FLOATS) return specialFloat(code);
    if (code == RAW_FLOAT) return in.rawFloat();
    return static_cast<float>(code - SPECIAL_FLOATS) * 0.25f;
}

// Code of a ramp value v = 0, 0.25, ... 60.5.
inline uint8_t rampCode(float v) { return static_cast<uint8_t>(SPECIAL_FLOATS + static_cast<int>(v * 4.0f)); }

// A parameter of the segments extractor: below 200 a linear scale, above it awkward values.
inline double readParameter(FuzzBytes& in, double scale, double offset) {
    const uint8_t code = in.byte();
    if (code < 200) return code * scale + offset;
    static const double table[] = {std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   -0.0,
                                   1e300,
                                   -1e300};
    return table[(code - 200) % 6];
}

}  // namespace tessaly::fuzz
