#include "methods/region/InsetBox.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tessaly {

namespace {

// A step of this many grey levels between neighbouring pixels is an edge; the frame of an
// inset over moving footage keeps far more along most of its length.
constexpr int EDGE_STEP = 14;
// Sides shorter than this share of the frame's height, or than this many pixels, are texture.
constexpr double MIN_SIDE_SHARE = 0.12;
constexpr int MIN_SIDE_PIXELS = 12;
// The left and right sides of one rectangle begin and end within this many rows of each other.
constexpr int SIDE_SLACK = 2;
// Share of the top or bottom side that must be edges, and of the other one: footage as dark as
// the surround along part of one side (a screen's lower edge against a dark room) hides it there.
constexpr double MIN_EDGE_COVER = 0.75;
constexpr double MIN_OTHER_EDGE_COVER = 0.4;
constexpr double MIN_AREA_SHARE = 0.02;
constexpr double MAX_AREA_SHARE = 0.67;
// Aspect ratios a picture comes in, widest to tallest, with room for bars.
constexpr double MIN_ASPECT = 0.5;
constexpr double MAX_ASPECT = 2.6;

struct VerticalRun {
    int x, top, bottom;
};

bool verticalEdge(const cv::Mat& grey, int x, int y) {
    return std::abs(int(grey.at<uchar>(y, x + 1)) - int(grey.at<uchar>(y, x))) >= EDGE_STEP;
}

bool horizontalEdge(const cv::Mat& grey, int x, int y) {
    return std::abs(int(grey.at<uchar>(y + 1, x)) - int(grey.at<uchar>(y, x))) >= EDGE_STEP;
}

// Runs of edge pixels down each column boundary, a one-pixel gap bridged.
std::vector<VerticalRun> verticalRuns(const cv::Mat& grey, int minLength) {
    std::vector<VerticalRun> runs;
    auto close = [&](int x, int start, int last) {
        if (start >= 0 && last - start + 1 >= minLength) runs.push_back({x, start, last});
    };
    for (int x = 0; x + 1 < grey.cols; ++x) {
        int start = -1, last = -1;
        for (int y = 0; y < grey.rows; ++y) {
            if (verticalEdge(grey, x, y)) {
                if (start < 0) start = y;
                last = y;
            } else if (start >= 0 && y - last > 1) {
                close(x, start, last);
                start = -1;
            }
        }
        close(x, start, last);
    }
    return runs;
}

// Share of the columns [left, right] with a horizontal edge within a row of `y`.
double edgeCover(const cv::Mat& grey, int y, int left, int right) {
    int covered = 0;
    for (int x = left; x <= right; ++x)
        for (int row = std::max(0, y - 1); row <= std::min(grey.rows - 2, y + 1); ++row)
            if (horizontalEdge(grey, x, row)) {
                ++covered;
                break;
            }
    return double(covered) / double(right - left + 1);
}

}  // namespace

std::optional<cv::Rect> findInsetBox(const cv::Mat& grey) {
    CV_Assert(grey.type() == CV_8UC1);
    if (grey.cols < 8 || grey.rows < 8) return std::nullopt;
    const int minLength = std::max(MIN_SIDE_PIXELS, static_cast<int>(grey.rows * MIN_SIDE_SHARE));
    const std::vector<VerticalRun> runs = verticalRuns(grey, minLength);
    const double frameArea = double(grey.cols) * grey.rows;
    std::optional<cv::Rect> best;
    for (std::size_t a = 0; a < runs.size(); ++a)
        for (std::size_t b = a + 1; b < runs.size(); ++b) {
            const VerticalRun &left = runs[a], &right = runs[b];
            if (right.x <= left.x || std::abs(left.top - right.top) > SIDE_SLACK ||
                std::abs(left.bottom - right.bottom) > SIDE_SLACK)
                continue;
            const int top = std::min(left.top, right.top), bottom = std::max(left.bottom, right.bottom);
            const cv::Rect box(left.x + 1, top, right.x - left.x, bottom - top + 1);
            const double area = double(box.area()), aspect = double(box.width) / box.height;
            if (area < MIN_AREA_SHARE * frameArea || area > MAX_AREA_SHARE * frameArea || aspect < MIN_ASPECT ||
                aspect > MAX_ASPECT || (best && best->area() >= box.area()))
                continue;
            // The top side lies on the step above the first row, the bottom one below the last.
            const double above = edgeCover(grey, top - 1, box.x, box.x + box.width - 1);
            const double below = edgeCover(grey, bottom, box.x, box.x + box.width - 1);
            if (std::max(above, below) < MIN_EDGE_COVER || std::min(above, below) < MIN_OTHER_EDGE_COVER) continue;
            best = box;
        }
    return best;
}

}  // namespace tessaly
