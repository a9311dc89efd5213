// Motion between consecutive frames of a sign, measured on blackened frames.
#pragma once

#include <opencv2/core.hpp>

// The grey image the motion is measured on: OpenCV's RGB-to-grey conversion
// applied to the stored B, G, R bytes, so 0.299 falls on blue and 0.114 on red.
// `grey` keeps its buffer when it already has the frame's size.
void ConvertToMotionGrey(const cv::Mat& frame, cv::Mat& grey);

// `motion` holds the previous grey image; it becomes |grey − motion|, eroded
// four times and then dilated four times with the 3 × 3 square. Returns the
// mean of the result.
float ComputeMotionEnergy(const cv::Mat& grey, cv::Mat& motion);
// The same with the previous grey image apart; `motion` may be `previous`.
float ComputeMotionEnergy(const cv::Mat& grey, const cv::Mat& previous, cv::Mat& motion);
// The same when both grey images are 0 outside `changed`, as the grey images
// of blackened frames are outside their silhouettes' rectangles: the filters
// run only where the difference can be non-zero. `motion` must be neither
// `grey` nor `previous`.
float ComputeMotionEnergy(const cv::Mat& grey, const cv::Mat& previous, cv::Mat& motion,
                          const cv::Rect& changed);

// An image that is 0 outside `box`, kept as its pixels inside it. The pixels
// lie in `block`, which only grows, so that boxes that change from frame to
// frame reuse one allocation.
struct CBoxedImage {
    cv::Rect box;    // empty: the whole image is 0
    cv::Mat pixels;  // box-sized CV_8UC1, continuous
    cv::Mat block;

    // Makes `pixels` the size of `newBox` (its values undefined) and sets `box`.
    void Reset(const cv::Rect& newBox);
    // `box` and the pixels of `image` inside it.
    void CopyFrom(const cv::Mat& image, const cv::Rect& newBox);
    // The whole image of `size`, 0 outside the box.
    void Expand(cv::Size size, cv::Mat& whole) const;
};

// The motion energy of two such grey images of `size`; `motion` gets the part
// of the motion image that can be non-zero (an empty box when it is all 0).
float ComputeMotionEnergyPart(const CBoxedImage& grey, const CBoxedImage& previous, cv::Size size,
                              CBoxedImage& motion);

// The smallest rectangle holding both; an empty one adds nothing.
cv::Rect UniteRects(const cv::Rect& a, const cv::Rect& b);
