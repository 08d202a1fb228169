#pragma once

#include <opencv2/core.hpp>

namespace tessaly {

// Key under which a vector descriptor stores its matrix in a data document.
extern const char* const NODE_VECTOR;

// The signature of one frame. Descriptors live behind cv::Ptr<FrameDescriptor> and are shared,
// never cloned, by keyframe lists.
class FrameDescriptor {
public:
    // Fixed ids: they are stored in data documents and key the extractor registry.
    enum Type { COLHIST = 1, GRADHIST = 2, GRADRGHIST = 3, QUICKHIST = 5, SURF = 6, ROBUSTHASH = 8,
                REGIONHASH = 9 };

    explicit FrameDescriptor(int type);
    virtual ~FrameDescriptor();

    int getType() const;

    // Dissimilarity to another descriptor of the same kind; smaller means more alike.
    virtual double distance(const FrameDescriptor& second) const = 0;
    virtual bool isVector() const;
    // The base returns one shared empty matrix so that the reference stays valid.
    virtual const cv::Mat& getVector() const;
    virtual void read(const cv::FileNode& nd) = 0;
    // Writes the node content inside the map the caller has opened.
    virtual void write(cv::FileStorage& fs) const = 0;

protected:
    int type;
};

// A descriptor holding one row of bytes, compared by Euclidean distance.
class VectorFrameDescriptor : public FrameDescriptor {
public:
    VectorFrameDescriptor(int type, cv::Mat data);

    double distance(const FrameDescriptor& second) const override;
    bool isVector() const override;
    const cv::Mat& getVector() const override;
    void read(const cv::FileNode& nd) override;
    void write(cv::FileStorage& fs) const override;

protected:
    cv::Mat data;
};

}  // namespace tessaly
