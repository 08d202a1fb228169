#include "methods/robust/ActivePicture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace tessaly {

namespace {

// A bar row or column: dark and nearly constant. Compression ringing at the edge of the
// picture stays within these limits on the grey levels 0-255; any real picture row does not.
constexpr double BAR_MAX_MEAN = 48.0;
constexpr double BAR_MAX_SPREAD = 6.0;
// Bars may take at most this share of a dimension on each side, and opposite bars may differ
// by this share of the dimension (encoders round picture sizes to even or 16 pixels).
constexpr double MAX_BAR_SHARE = 0.35;
constexpr double MAX_BAR_ASYMMETRY = 0.03;
// A frame whose remaining picture is this flat gives no answer: it may be all bar.
constexpr double MIN_PICTURE_SPREAD = 8.0;

bool isBarLine(const cv::Mat& line) {
    cv::Scalar mean, spread;
    cv::meanStdDev(line, mean, spread);
    return mean[0] <= BAR_MAX_MEAN && spread[0] <= BAR_MAX_SPREAD;
}

int barRowsFromTop(const cv::Mat& grey, int limit) {
    int rows = 0;
    while (rows < limit && isBarLine(grey.row(rows))) ++rows;
    return rows;
}

int barRowsFromBottom(const cv::Mat& grey, int limit) {
    int rows = 0;
    while (rows < limit && isBarLine(grey.row(grey.rows - 1 - rows))) ++rows;
    return rows;
}

int barColumnsFromLeft(const cv::Mat& grey, int limit) {
    int columns = 0;
    while (columns < limit && isBarLine(grey.col(columns))) ++columns;
    return columns;
}

int barColumnsFromRight(const cv::Mat& grey, int limit) {
    int columns = 0;
    while (columns < limit && isBarLine(grey.col(grey.cols - 1 - columns))) ++columns;
    return columns;
}

// Width of the pair of bars on two opposite sides: both must be there and about equal;
// the narrower one is taken, so no picture is cut.
int pairedBar(int first, int second, int length) {
    const int smaller = std::min(first, second);
    if (smaller == 0) return 0;
    if (std::abs(first - second) > std::max(2, static_cast<int>(MAX_BAR_ASYMMETRY * length))) return 0;
    return smaller;
}

}  // namespace

ActivePicture detectActivePicture(const cv::Mat& grey) {
    CV_Assert(grey.type() == CV_8UC1 && !grey.empty());
    ActivePicture result;
    result.box = cv::Rect(0, 0, grey.cols, grey.rows);
    const int rowLimit = static_cast<int>(MAX_BAR_SHARE * grey.rows) + 1;
    const int columnLimit = static_cast<int>(MAX_BAR_SHARE * grey.cols) + 1;
    const int top = barRowsFromTop(grey, rowLimit), bottom = barRowsFromBottom(grey, rowLimit);
    const int left = barColumnsFromLeft(grey, columnLimit), right = barColumnsFromRight(grey, columnLimit);
    // Bars reaching the limit are no bars but a dark picture.
    if (top >= rowLimit || bottom >= rowLimit || left >= columnLimit || right >= columnLimit) return result;
    const int vertical = pairedBar(top, bottom, grey.rows);
    const int horizontal = pairedBar(left, right, grey.cols);
    const cv::Rect box(horizontal, vertical, grey.cols - 2 * horizontal, grey.rows - 2 * vertical);
    cv::Scalar mean, spread;
    cv::meanStdDev(grey(box), mean, spread);
    if (spread[0] < MIN_PICTURE_SPREAD) return result;
    result.box = box;
    result.confident = true;
    return result;
}

cv::Rect ActivePictureTracker::update(const cv::Mat& grey) {
    const ActivePicture found = detectActivePicture(grey);
    if (found.confident || lastSize.area() == 0) {
        if (found.confident) {
            lastBox = found.box;
            lastSize = grey.size();
        }
        return found.box;
    }
    if (lastSize == grey.size()) return lastBox;
    const double sx = double(grey.cols) / lastSize.width, sy = double(grey.rows) / lastSize.height;
    const cv::Rect scaled(cvRound(lastBox.x * sx), cvRound(lastBox.y * sy), cvRound(lastBox.width * sx),
                          cvRound(lastBox.height * sy));
    return scaled & cv::Rect(0, 0, grey.cols, grey.rows);
}

cv::Rect alternativeShape(const cv::Rect& box) {
    const double aspect = double(box.width) / std::max(1, box.height);
    if (aspect > 1.5) {
        const int width = std::max(1, cvRound(box.height * 4.0 / 3.0));
        return cv::Rect(box.x + (box.width - width) / 2, box.y, width, box.height);
    }
    const int height = std::min(box.height, std::max(1, cvRound(box.width * 9.0 / 16.0)));
    return cv::Rect(box.x, box.y + (box.height - height) / 2, box.width, height);
}

}  // namespace tessaly
