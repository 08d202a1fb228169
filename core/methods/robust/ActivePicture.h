#pragma once

#include <opencv2/core.hpp>

namespace tessaly {

// The part of a frame that carries picture: the frame without the constant dark bars of a
// letter-box, pillar-box or window-box. Bars are taken only in pairs of equal width on
// opposite sides (a picture is centred in its bars), so a dark edge of the picture itself on
// one side does not cut it.
struct ActivePicture {
    cv::Rect box;
    // False when the frame gave no trustworthy answer (a black or nearly black frame, or bars
    // leaving too little picture); box is then the whole frame.
    bool confident = false;
};

// Detects the active picture of an 8-bit grey frame.
ActivePicture detectActivePicture(const cv::Mat& grey);

// Follows the active picture through a video: a frame without a trustworthy answer (a fade to
// black, a dark shot) keeps the last box that was trusted, scaled to its size.
class ActivePictureTracker {
public:
    cv::Rect update(const cv::Mat& grey);

private:
    cv::Rect lastBox;
    cv::Size lastSize;
};

// The centre of `box` cut to the other common shape: a picture wider than 3:2 to 4:3, any
// other to 16:9. A copy cropped to that shape is compared against this view.
cv::Rect alternativeShape(const cv::Rect& box);

}  // namespace tessaly
