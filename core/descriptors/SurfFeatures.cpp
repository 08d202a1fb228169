#include "descriptors/SurfFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace tessaly {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Sums over rectangles in constant time. The table has a leading row and column of zeros and
// is kept modulo 2^32: every box the detector and describer ask for holds far less than 2^31,
// so the wrapped corner differences still give the exact sum, on frames of any size.
class IntegralImage {
public:
    explicit IntegralImage(const cv::Mat& grey)
        : w(grey.cols), h(grey.rows), rowStride(static_cast<std::size_t>(grey.cols) + 1),
          table(rowStride * (static_cast<std::size_t>(grey.rows) + 1), 0u) {
        for (int y = 0; y < h; ++y) {
            const uchar* src = grey.ptr<uchar>(y);
            const std::uint32_t* above = row(y);
            std::uint32_t* out = table.data() + (static_cast<std::size_t>(y) + 1) * rowStride;
            std::uint32_t rowSum = 0;
            for (int x = 0; x < w; ++x) {
                rowSum += src[x];
                out[x + 1] = above[x + 1] + rowSum;
            }
        }
    }

    int width() const { return w; }
    int height() const { return h; }
    std::ptrdiff_t stride() const { return static_cast<std::ptrdiff_t>(rowStride); }
    const std::uint32_t* row(int y) const { return table.data() + static_cast<std::size_t>(y) * rowStride; }
    const std::uint32_t* at(int x, int y) const { return row(y) + x; }

    // Columns [x0, x1), rows [y0, y1); the box must lie inside the image.
    int boxSum(int x0, int y0, int x1, int y1) const {
        const std::uint32_t* top = row(y0);
        const std::uint32_t* bottom = row(y1);
        return static_cast<int>(bottom[x1] - bottom[x0] - top[x1] + top[x0]);
    }

private:
    int w;
    int h;
    std::size_t rowStride;
    std::vector<std::uint32_t> table;
};

// A box given relative to a sample point, as four corner offsets into the integral table, so
// that sliding the sample along a row costs only pointer increments.
struct RelativeBox {
    std::ptrdiff_t topLeft = 0, topRight = 0, bottomLeft = 0, bottomRight = 0;

    RelativeBox() = default;
    // Columns [x + left, x + right), rows [y + top, y + bottom) around the sample (x, y).
    RelativeBox(int left, int top, int right, int bottom, std::ptrdiff_t stride)
        : topLeft(top * stride + left), topRight(top * stride + right),
          bottomLeft(bottom * stride + left), bottomRight(bottom * stride + right) {}

    int sum(const std::uint32_t* sample) const {
        return static_cast<int>(sample[bottomRight] - sample[topRight] - sample[bottomLeft] +
                                sample[topLeft]);
    }
};

// Box-filter approximation of the second-order Gaussian derivatives at one filter size. The
// lobes of Dxx and Dyy are size/3 long and 2*size/3 - 1 wide; Dxy has four square lobes of
// side size/3 around a one-pixel cross at the centre.
class HessianBoxFilter {
public:
    HessianBoxFilter(int size, std::ptrdiff_t stride) : border(size / 2), areaNorm(1.0f / (float(size) * float(size))) {
        const int lobe = size / 3;
        const int half = size / 2;
        xxWhole = RelativeBox(-half, -(lobe - 1), half + 1, lobe, stride);
        xxMiddle = RelativeBox(-(lobe / 2), -(lobe - 1), lobe / 2 + 1, lobe, stride);
        yyWhole = RelativeBox(-(lobe - 1), -half, lobe, half + 1, stride);
        yyMiddle = RelativeBox(-(lobe - 1), -(lobe / 2), lobe, lobe / 2 + 1, stride);
        xyTopLeft = RelativeBox(-lobe, -lobe, 0, 0, stride);
        xyTopRight = RelativeBox(1, -lobe, lobe + 1, 0, stride);
        xyBottomLeft = RelativeBox(-lobe, 1, 0, lobe + 1, stride);
        xyBottomRight = RelativeBox(1, 1, lobe + 1, lobe + 1, stride);
    }

    // Pixels the filter reaches on each side of its centre.
    int reach() const { return border; }

    // Determinant of the approximated Hessian, each response normalised by the filter area;
    // 0.9 balances the box approximation of Dxy against Dxx and Dyy.
    float determinant(const std::uint32_t* sample) const {
        const float dxx = float(xxWhole.sum(sample) - 3 * xxMiddle.sum(sample)) * areaNorm;
        const float dyy = float(yyWhole.sum(sample) - 3 * yyMiddle.sum(sample)) * areaNorm;
        const float dxy = float(xyTopLeft.sum(sample) + xyBottomRight.sum(sample) -
                                xyTopRight.sum(sample) - xyBottomLeft.sum(sample)) *
                          areaNorm;
        const float weightedDxy = 0.9f * dxy;
        return dxx * dyy - weightedDxy * weightedDxy;
    }

    // Determinants of `count` neighbouring samples (step 1) starting at `sample`. The vector
    // lanes do the same integer and single-precision steps as determinant(), so both paths
    // give identical values.
    void determinantRow(const std::uint32_t* sample, int count, float* out) const {
        int done = 0;
#if CV_SIMD
        const int lanes = cv::v_float32::nlanes;
        const cv::v_float32 norm = cv::vx_setall_f32(areaNorm);
        const cv::v_float32 dxyWeight = cv::vx_setall_f32(0.9f);
        for (; done + lanes <= count; done += lanes, sample += lanes) {
            const cv::v_uint32 xxMid = boxSums(xxMiddle, sample);
            const cv::v_uint32 yyMid = boxSums(yyMiddle, sample);
            const cv::v_uint32 xxInt = boxSums(xxWhole, sample) - (xxMid + xxMid + xxMid);
            const cv::v_uint32 yyInt = boxSums(yyWhole, sample) - (yyMid + yyMid + yyMid);
            const cv::v_uint32 xyInt = boxSums(xyTopLeft, sample) + boxSums(xyBottomRight, sample) -
                                       boxSums(xyTopRight, sample) - boxSums(xyBottomLeft, sample);
            const cv::v_float32 dxx = cv::v_cvt_f32(cv::v_reinterpret_as_s32(xxInt)) * norm;
            const cv::v_float32 dyy = cv::v_cvt_f32(cv::v_reinterpret_as_s32(yyInt)) * norm;
            const cv::v_float32 dxy = cv::v_cvt_f32(cv::v_reinterpret_as_s32(xyInt)) * norm;
            const cv::v_float32 weightedDxy = dxyWeight * dxy;
            cv::v_store(out + done, dxx * dyy - weightedDxy * weightedDxy);
        }
#endif
        for (; done < count; ++done, ++sample)
            out[done] = determinant(sample);
    }

private:
#if CV_SIMD
    // Box sums at `lanes` neighbouring samples, modulo 2^32 like the scalar sums.
    static cv::v_uint32 boxSums(const RelativeBox& box, const std::uint32_t* sample) {
        return cv::vx_load(sample + box.bottomRight) - cv::vx_load(sample + box.topRight) -
               cv::vx_load(sample + box.bottomLeft) + cv::vx_load(sample + box.topLeft);
    }
#endif

    int border;
    float areaNorm;
    RelativeBox xxWhole, xxMiddle, yyWhole, yyMiddle;
    RelativeBox xyTopLeft, xyTopRight, xyBottomLeft, xyBottomRight;
};

// Hessian determinants of one filter size on an octave's sample grid (every step-th pixel).
// Only samples whose filter lies wholly inside the image are computed; [first, last] bounds
// them in each direction.
struct ResponseLayer {
    int filterSize = 0;
    cv::Mat determinants;  // CV_32F, one element per grid sample
    int firstCol = 0, lastCol = -1, firstRow = 0, lastRow = -1;

    bool empty() const { return lastCol < firstCol || lastRow < firstRow; }
    float at(int r, int c) const { return determinants.at<float>(r, c); }
};

// Grid samples i*step (i >= 0) with reach <= i*step <= extent - 1 - reach.
void validRange(int extent, int step, int reach, int& first, int& last) {
    first = (reach + step - 1) / step;
    last = extent - 1 - reach < 0 ? -1 : (extent - 1 - reach) / step;
}

ResponseLayer computeLayer(const IntegralImage& integral, int filterSize, int step, int gridCols,
                           int gridRows) {
    ResponseLayer layer;
    layer.filterSize = filterSize;
    layer.determinants = cv::Mat::zeros(gridRows, gridCols, CV_32F);
    const HessianBoxFilter filter(filterSize, integral.stride());
    validRange(integral.width(), step, filter.reach(), layer.firstCol, layer.lastCol);
    validRange(integral.height(), step, filter.reach(), layer.firstRow, layer.lastRow);
    if (layer.empty())
        return layer;
    for (int r = layer.firstRow; r <= layer.lastRow; ++r) {
        float* out = layer.determinants.ptr<float>(r);
        const std::uint32_t* sample = integral.at(layer.firstCol * step, r * step);
        if (step == 1) {
            filter.determinantRow(sample, layer.lastCol - layer.firstCol + 1, out + layer.firstCol);
            continue;
        }
        for (int c = layer.firstCol; c <= layer.lastCol; ++c, sample += step)
            out[c] = filter.determinant(sample);
    }
    return layer;
}

// Octave o samples every other point of octave o - 1's grid, and its filter sizes repeat
// some of that octave's sizes, so such a layer is a subsample of one already computed.
ResponseLayer subsampledLayer(const ResponseLayer& finer, const IntegralImage& integral, int step,
                              int gridCols, int gridRows) {
    ResponseLayer layer;
    layer.filterSize = finer.filterSize;
    layer.determinants = cv::Mat::zeros(gridRows, gridCols, CV_32F);
    const int reach = finer.filterSize / 2;
    validRange(integral.width(), step, reach, layer.firstCol, layer.lastCol);
    validRange(integral.height(), step, reach, layer.firstRow, layer.lastRow);
    for (int r = layer.firstRow; r <= layer.lastRow; ++r) {
        const float* in = finer.determinants.ptr<float>(2 * r);
        float* out = layer.determinants.ptr<float>(r);
        for (int c = layer.firstCol; c <= layer.lastCol; ++c)
            out[c] = in[2 * c];
    }
    return layer;
}

// A 3x3x3 maximum. Of two equal neighbours only the later one in scan order (layer, row,
// column) counts: a blob centred exactly between two samples gives both the same response,
// and a strict test would then lose it altogether.
bool isLocalMaximum(const ResponseLayer& below, const ResponseLayer& middle,
                    const ResponseLayer& above, int r, int c, float value) {
    bool beforeCentre = true;
    for (const ResponseLayer* layer : {&below, &middle, &above}) {
        for (int dr = -1; dr <= 1; ++dr) {
            const float* row = layer->determinants.ptr<float>(r + dr);
            for (int dc = -1; dc <= 1; ++dc) {
                if (layer == &middle && dr == 0 && dc == 0) {
                    beforeCentre = false;
                    continue;
                }
                const float neighbour = row[c + dc];
                if (beforeCentre ? neighbour > value : neighbour >= value)
                    return false;
            }
        }
    }
    return true;
}

// Fits a quadratic to the 3x3x3 neighbourhood and returns the offset of its extremum in grid
// units (x, y) and layers (s). False when the fit is degenerate or the extremum lies a whole
// sample or more away, which marks an unstable point.
bool interpolateExtremum(const ResponseLayer& below, const ResponseLayer& middle,
                         const ResponseLayer& above, int r, int c, cv::Vec3d& offset,
                         double& peak) {
    const double v = middle.at(r, c);
    const double dx = (middle.at(r, c + 1) - middle.at(r, c - 1)) / 2.0;
    const double dy = (middle.at(r + 1, c) - middle.at(r - 1, c)) / 2.0;
    const double ds = (above.at(r, c) - below.at(r, c)) / 2.0;
    const double dxx = middle.at(r, c + 1) + middle.at(r, c - 1) - 2.0 * v;
    const double dyy = middle.at(r + 1, c) + middle.at(r - 1, c) - 2.0 * v;
    const double dss = above.at(r, c) + below.at(r, c) - 2.0 * v;
    const double dxy = (middle.at(r + 1, c + 1) - middle.at(r + 1, c - 1) -
                        middle.at(r - 1, c + 1) + middle.at(r - 1, c - 1)) / 4.0;
    const double dxs = (above.at(r, c + 1) - above.at(r, c - 1) - below.at(r, c + 1) +
                        below.at(r, c - 1)) / 4.0;
    const double dys = (above.at(r + 1, c) - above.at(r - 1, c) - below.at(r + 1, c) +
                        below.at(r - 1, c)) / 4.0;
    const cv::Matx33d hessian(dxx, dxy, dxs, dxy, dyy, dys, dxs, dys, dss);
    const cv::Vec3d gradient(dx, dy, ds);
    cv::Vec3d solution;
    if (!cv::solve(hessian, -gradient, solution, cv::DECOMP_LU))
        return false;
    for (int i = 0; i < 3; ++i)
        if (!(std::abs(solution[i]) < 1.0))
            return false;
    offset = solution;
    peak = v + 0.5 * gradient.dot(solution);
    return true;
}

// Haar wavelet responses of side `side` (even) centred on the point (x, y) (pixel centres at
// integer coordinates): right half minus left half, and bottom half minus top half. The box is
// placed by rounding its corner rather than its centre, which keeps responses exactly turned
// with the frame under quarter turns. False when the wavelet would leave the image; such
// samples are left out rather than padded, so frame borders never look like edges.
bool haarResponse(const IntegralImage& integral, float x, float y, int side, float& rx, float& ry) {
    const int half = side / 2;
    const int left = cvRound(x + 0.5f) - half;
    const int top = cvRound(y + 0.5f) - half;
    if (left < 0 || top < 0 || left + side > integral.width() || top + side > integral.height())
        return false;
    const int right = left + side, bottom = top + side;
    rx = float(integral.boxSum(left + half, top, right, bottom) - integral.boxSum(left, top, left + half, bottom));
    ry = float(integral.boxSum(left, top + half, right, bottom) - integral.boxSum(left, top, right, top + half));
    return true;
}

// Wavelet side for a given multiple of the scale: an even number of pixels, at least 2.
int waveletSide(float scaleMultiple) {
    return std::max(2, 2 * cvRound(scaleMultiple / 2.0f));
}

struct OrientationSample {
    int i, j;
    float weight;
};

// Samples on a grid of spacing s inside a circle of radius 6s, weighted by a Gaussian of
// sigma 2s centred on the keypoint.
const std::vector<OrientationSample>& orientationSamples() {
    static const std::vector<OrientationSample> samples = [] {
        std::vector<OrientationSample> list;
        for (int j = -6; j <= 6; ++j)
            for (int i = -6; i <= 6; ++i)
                if (i * i + j * j < 36)
                    list.push_back({i, j, float(std::exp(-(i * i + j * j) / (2.0 * 2.0 * 2.0)))});
        return list;
    }();
    return samples;
}

struct OrientedResponse {
    double angle;
    double dx, dy;
};

// The dominant orientation in degrees [0, 360): the direction of the largest sum of wavelet
// responses falling into any window of pi/3 that slides around the circle.
float dominantOrientation(const IntegralImage& integral, const cv::KeyPoint& keypoint) {
    const float s = SurfFeatures::scaleOfSize(keypoint.size);
    const int side = waveletSide(4.0f * s);
    std::vector<OrientedResponse> responses;
    responses.reserve(orientationSamples().size());
    for (const OrientationSample& sample : orientationSamples()) {
        const float x = keypoint.pt.x + float(sample.i) * s;
        const float y = keypoint.pt.y + float(sample.j) * s;
        float rx = 0.0f, ry = 0.0f;
        if (!haarResponse(integral, x, y, side, rx, ry) || (rx == 0.0f && ry == 0.0f))
            continue;
        const double dx = double(sample.weight) * rx;
        const double dy = double(sample.weight) * ry;
        double angle = std::atan2(dy, dx);
        if (angle < 0.0)
            angle += 2.0 * kPi;
        responses.push_back({angle, dx, dy});
    }
    if (responses.empty())
        return 0.0f;
    std::sort(responses.begin(), responses.end(),
              [](const OrientedResponse& a, const OrientedResponse& b) { return a.angle < b.angle; });

    const std::size_t n = responses.size();
    const double window = kPi / 3.0;
    auto angleAt = [&](std::size_t k) { return responses[k % n].angle + (k >= n ? 2.0 * kPi : 0.0); };
    double sumX = 0.0, sumY = 0.0, bestX = 0.0, bestY = 0.0, bestLength = -1.0;
    std::size_t end = 0;  // one past the last response inside the current window
    for (std::size_t start = 0; start < n; ++start) {
        if (end < start + 1) {
            end = start;
            sumX = sumY = 0.0;
        }
        while (end < start + n && angleAt(end) < responses[start].angle + window) {
            sumX += responses[end % n].dx;
            sumY += responses[end % n].dy;
            ++end;
        }
        const double length = sumX * sumX + sumY * sumY;
        if (length > bestLength) {
            bestLength = length;
            bestX = sumX;
            bestY = sumY;
        }
        sumX -= responses[start].dx;
        sumY -= responses[start].dy;
    }
    double degrees = std::atan2(bestY, bestX) * 180.0 / kPi;
    if (degrees < 0.0)
        degrees += 360.0;
    if (degrees >= 360.0)
        degrees -= 360.0;
    return float(degrees);
}

// Describes a 20s square around the keypoint, turned to its orientation: 4x4 sub-regions of
// 5x5 samples, each sample a Haar response of side 2s weighted by a Gaussian of sigma 3.3s.
// Per sub-region: sum dx, sum dy, sum |dx|, sum |dy| (the extended form splits the dx sums by
// the sign of dy and the dy sums by the sign of dx). The result has unit length.
void describeKeypoint(const IntegralImage& integral, const cv::KeyPoint& keypoint, bool extended,
                      bool upright, float* out) {
    const float s = SurfFeatures::scaleOfSize(keypoint.size);
    const int side = waveletSide(2.0f * s);
    const double radians = upright ? 0.0 : keypoint.angle * kPi / 180.0;
    const double cosA = std::cos(radians), sinA = std::sin(radians);
    const double twoSigmaSq = 2.0 * 3.3 * 3.3;
    const int valuesPerRegion = extended ? 8 : 4;

    for (int regionY = 0; regionY < 4; ++regionY) {
        for (int regionX = 0; regionX < 4; ++regionX) {
            std::array<double, 8> sums{};
            for (int m = 0; m < 5; ++m) {
                for (int k = 0; k < 5; ++k) {
                    const double u = -10.0 + 5 * regionX + k + 0.5;
                    const double v = -10.0 + 5 * regionY + m + 0.5;
                    const float x = float(keypoint.pt.x + s * (u * cosA - v * sinA));
                    const float y = float(keypoint.pt.y + s * (u * sinA + v * cosA));
                    float rx = 0.0f, ry = 0.0f;
                    if (!haarResponse(integral, x, y, side, rx, ry))
                        continue;
                    const double weight = std::exp(-(u * u + v * v) / twoSigmaSq);
                    const double du = weight * (rx * cosA + ry * sinA);
                    const double dv = weight * (-rx * sinA + ry * cosA);
                    if (!extended) {
                        sums[0] += du;
                        sums[1] += dv;
                        sums[2] += std::abs(du);
                        sums[3] += std::abs(dv);
                    } else {
                        const int duSlot = dv >= 0.0 ? 0 : 2;
                        sums[duSlot] += du;
                        sums[duSlot + 1] += std::abs(du);
                        const int dvSlot = du >= 0.0 ? 4 : 6;
                        sums[dvSlot] += dv;
                        sums[dvSlot + 1] += std::abs(dv);
                    }
                }
            }
            float* region = out + (regionY * 4 + regionX) * valuesPerRegion;
            for (int i = 0; i < valuesPerRegion; ++i)
                region[i] = float(sums[i]);
        }
    }

    const int length = 16 * valuesPerRegion;
    double norm = 0.0;
    for (int i = 0; i < length; ++i)
        norm += double(out[i]) * out[i];
    if (norm > 0.0) {
        const double scale = 1.0 / std::sqrt(norm);
        for (int i = 0; i < length; ++i)
            out[i] = float(out[i] * scale);
    }
}

cv::Mat greyOf(const cv::Mat& image) {
    if (image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3 && image.channels() != 4))
        CV_Error(cv::Error::StsBadArg, "SURF needs an 8-bit image with 1, 3 or 4 channels.");
    if (image.channels() == 1)
        return image;
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    return grey;
}

// Keeps the 3x3x3 maxima above the threshold of the inner layers of one octave.
void findOctaveKeypoints(const std::vector<ResponseLayer>& layers, int octave, int step,
                         double threshold, std::vector<cv::KeyPoint>& keypoints) {
    for (std::size_t l = 1; l + 1 < layers.size(); ++l) {
        const ResponseLayer& below = layers[l - 1];
        const ResponseLayer& middle = layers[l];
        const ResponseLayer& above = layers[l + 1];
        // The largest filter bounds where all 27 neighbours exist.
        for (int r = above.firstRow + 1; r < above.lastRow; ++r) {
            const float* row = middle.determinants.ptr<float>(r);
            for (int c = above.firstCol + 1; c < above.lastCol; ++c) {
                const float value = row[c];
                if (!(value > threshold) || !isLocalMaximum(below, middle, above, r, c, value))
                    continue;
                cv::Vec3d offset;
                double peak = 0.0;
                if (!interpolateExtremum(below, middle, above, r, c, offset, peak))
                    continue;
                const double sizeStep = above.filterSize - middle.filterSize;
                cv::KeyPoint keypoint;
                keypoint.pt = cv::Point2f(float((c + offset[0]) * step), float((r + offset[1]) * step));
                keypoint.size = float(middle.filterSize + offset[2] * sizeStep);
                keypoint.angle = 0.0f;
                keypoint.response = float(peak);
                keypoint.octave = octave;
                keypoints.push_back(keypoint);
            }
        }
    }
}

}  // namespace

SurfFeatures::SurfFeatures(double hessianThreshold, int nOctaves, int nOctaveLayers, bool extended,
                           bool upright)
    : hessianThreshold(hessianThreshold), nOctaves(nOctaves), nOctaveLayers(nOctaveLayers),
      extended(extended), upright(upright) {
    if (nOctaves < 1 || nOctaves > 10)
        CV_Error(cv::Error::StsBadArg, "SURF octave count must lie in 1..10.");
    if (nOctaveLayers < 1 || nOctaveLayers > 32)
        CV_Error(cv::Error::StsBadArg, "SURF layers per octave must lie in 1..32.");
    if (!std::isfinite(hessianThreshold))
        CV_Error(cv::Error::StsBadArg, "SURF hessian threshold must be finite.");
}

int SurfFeatures::descriptorSize() const {
    return extended ? 128 : 64;
}

int SurfFeatures::filterSize(int octave, int layer) {
    return 3 * ((2 << octave) * (layer + 1) + 1);
}

void SurfFeatures::detect(const cv::Mat& image, std::vector<cv::KeyPoint>& keypoints) const {
    keypoints.clear();
    if (image.empty())
        return;
    const IntegralImage integral(greyOf(image));
    const int layerCount = nOctaveLayers + 2;
    std::vector<ResponseLayer> previous;
    for (int octave = 0; octave < nOctaves; ++octave) {
        const int step = 1 << octave;
        const int gridCols = (integral.width() - 1) / step + 1;
        const int gridRows = (integral.height() - 1) / step + 1;
        std::vector<ResponseLayer> layers;
        for (int layer = 0; layer < layerCount; ++layer) {
            // Layer l of this octave has the size of layer 2l + 1 of the previous one.
            const int finer = 2 * layer + 1;
            if (octave > 0 && finer < layerCount)
                layers.push_back(subsampledLayer(previous[std::size_t(finer)], integral, step, gridCols, gridRows));
            else
                layers.push_back(computeLayer(integral, filterSize(octave, layer), step, gridCols, gridRows));
        }
        // The largest filter no longer fits: neither this octave nor any coarser one has maxima.
        if (layers.back().lastCol - layers.back().firstCol < 2 ||
            layers.back().lastRow - layers.back().firstRow < 2)
            break;
        findOctaveKeypoints(layers, octave, step, hessianThreshold, keypoints);
        previous = std::move(layers);
    }
    if (!upright)
        for (cv::KeyPoint& keypoint : keypoints)
            keypoint.angle = dominantOrientation(integral, keypoint);
}

void SurfFeatures::compute(const cv::Mat& image, std::vector<cv::KeyPoint>& keypoints,
                           cv::Mat& descriptors) const {
    if (keypoints.empty()) {
        descriptors.release();
        return;
    }
    if (image.empty())
        CV_Error(cv::Error::StsBadArg, "Keypoints of an empty image cannot be described.");
    const IntegralImage integral(greyOf(image));
    cv::Mat result(static_cast<int>(keypoints.size()), descriptorSize(), CV_32F);
    for (std::size_t k = 0; k < keypoints.size(); ++k) {
        cv::KeyPoint& keypoint = keypoints[k];
        // Bounds far beyond any frame, which keep every sample coordinate a valid int.
        const float reach = 1.0e6f;
        if (!(keypoint.size > 0.0f && keypoint.size <= reach && std::abs(keypoint.pt.x) <= reach &&
              std::abs(keypoint.pt.y) <= reach))
            CV_Error(cv::Error::StsBadArg, "A keypoint to describe needs a finite position and a positive size.");
        keypoint.angle = upright ? 0.0f : dominantOrientation(integral, keypoint);
        describeKeypoint(integral, keypoint, extended, upright, result.ptr<float>(static_cast<int>(k)));
    }
    descriptors = result;
}

}  // namespace tessaly
