#pragma once

#include "FrameDescriptor.h"

#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace tessaly {

// Turns one decoded frame (8-bit BGR, continuous) into a descriptor of one fixed kind.
class FrameDescriptorExtractor {
public:
    virtual ~FrameDescriptorExtractor();

    virtual cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const = 0;
    virtual void setDefaultParameters() = 0;
    virtual int getType() const = 0;
    // A placeholder descriptor of this kind for a data document reader to fill.
    virtual cv::Ptr<FrameDescriptor> createDescriptor() const = 0;

    // Process-wide registry from type id to a shared extractor. Safe to use from several
    // threads at once.
    static void registerExtractor(int type, cv::Ptr<FrameDescriptorExtractor> extractor);
    static cv::Ptr<FrameDescriptorExtractor> getExtractor(int type);
    static void registerDefaultExtractors();
};

// ---- Routines shared by the histogram kinds ----

// Tile size and origins of a tilesX x tilesY grid whose tiles overlap by `overlap`.
// Origins are listed row by row (outer loop over rows), which is the order in which tiles
// contribute to a descriptor.
struct TileGrid {
    int tileWidth = 0;
    int tileHeight = 0;
    std::vector<cv::Point> origins;
    // Grid shape: origins[r * tilesX + c] is tile (r, c). 0 for a grid assembled by hand, whose
    // origins follow no such order; it is then histogrammed tile by tile.
    int tilesX = 0;
    int tilesY = 0;
};
TileGrid computeTileGrid(int width, int height, int tilesX, int tilesY, float overlap);

// Bin of an 8-bit sample in an n-bin histogram: floor(p * (n * 2^-8)) in double precision.
int binOfSample(int sample, int bins);

// Gaussian weights of a w x h tile (CV_32F, h rows, w columns), 1 at the middle element.
cv::Mat gaussianTileWeights(int tileWidth, int tileHeight);

// Per-channel chromaticity of a 3-channel 8-bit image; an empty matrix for any other input.
cv::Mat chromaticityImage(const cv::Mat& image);

// For each channel of an interleaved 8-bit image: the bin (offset included) that every
// sample value 0..255 adds its weight to.
using ChannelBinTable = std::array<int, 256>;

// Gaussian-weighted histograms of every tile of `image` (8-bit, channels.size() channels,
// continuous), each quantised to bytes: floor(v * (255 / (w*h)) + 0.5). Returns one CV_8U
// row of origins.size() * totalBins bytes. Within a bin, weights are added in pixel order
// (rows top to bottom, left to right) in single precision.
cv::Mat weightedTileHistograms(const cv::Mat& image, const TileGrid& grid, const cv::Mat& weights,
                               const std::vector<ChannelBinTable>& channels, int totalBins);

// ---- The five kinds ----

class ColHistFrameDescriptorExtractor : public FrameDescriptorExtractor {
public:
    enum ColorSpace { OPPONENT = 1, DIRECT = 2, CHROMATICITY = 3 };

    class ColHistFrameDescriptor : public VectorFrameDescriptor {
    public:
        explicit ColHistFrameDescriptor(cv::Mat data);
    };

    ColHistFrameDescriptorExtractor();

    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    void setDefaultParameters() override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;

    // Opponent colour conversion of a 3-channel 8-bit frame; empty for any other input.
    static cv::Mat opponentImage(const cv::Mat& frame);

protected:
    int colorSpace;
    int tilesX;
    int tilesY;
    float tileOverlap;
    int channelBins[3];
};

class GradHistFrameDescriptorExtractor : public FrameDescriptorExtractor {
public:
    class GradHistFrameDescriptor : public VectorFrameDescriptor {
    public:
        explicit GradHistFrameDescriptor(cv::Mat data);
    };

    GradHistFrameDescriptorExtractor();

    void setTileOverlap(float overlap);

    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    void setDefaultParameters() override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;

    // The min-max stretched gradient magnitude image shared by the gradient kinds.
    static cv::Mat gradientImage(const cv::Mat& frame);

protected:
    int tilesX;
    int tilesY;
    float tileOverlap;
    int bins;
};

class GradRGHistFrameDescriptorExtractor : public FrameDescriptorExtractor {
public:
    class GradRGHistFrameDescriptor : public VectorFrameDescriptor {
    public:
        explicit GradRGHistFrameDescriptor(cv::Mat data);
    };

    GradRGHistFrameDescriptorExtractor();

    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    void setDefaultParameters() override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;

protected:
    int tilesX;
    int tilesY;
    float tileOverlap;
    int gradientBins;
    int redBins;
    int greenBins;
};

class QuickHistogramFrameDescriptorExtractor : public FrameDescriptorExtractor {
public:
    class QuickHistogramFrameDescriptor : public FrameDescriptor {
    public:
        explicit QuickHistogramFrameDescriptor(cv::Mat hist);

        double distance(const FrameDescriptor& second) const override;
        void read(const cv::FileNode& nd) override;
        void write(cv::FileStorage& fs) const override;

        const cv::Mat& getHistogram() const { return hist; }

    protected:
        cv::Mat hist;
    };

    QuickHistogramFrameDescriptorExtractor();

    void setTileOverlap(float overlap);
    void setBins(int bins);

    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    void setDefaultParameters() override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;

protected:
    int tilesX;
    int tilesY;
    float tileOverlap;
    int bins;
    int downscale;
};

class SurfFrameDescriptorExtractor : public FrameDescriptorExtractor {
public:
    class SurfFrameDescriptor : public FrameDescriptor {
    public:
        explicit SurfFrameDescriptor(cv::Mat desc);

        double distance(const FrameDescriptor& second) const override;
        void read(const cv::FileNode& nd) override;
        void write(cv::FileStorage& fs) const override;

        const cv::Mat& getDescriptors() const { return desc; }

    protected:
        cv::Mat desc;
    };

    SurfFrameDescriptorExtractor();

    cv::Ptr<FrameDescriptor> extract(const cv::Mat& frame) const override;
    void setDefaultParameters() override;
    int getType() const override;
    cv::Ptr<FrameDescriptor> createDescriptor() const override;
};

}  // namespace tessaly
