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

// A grey image that is 0 outside `box`, kept as its pixels inside it.
struct CBoxedGrey {
    cv::Mat pixels;  // box-sized CV_8UC1
    cv::Rect box;    // empty: the whole image is 0
};

// The motion energy of two such images of `size`, keeping only the part of the
// motion image that can be non-zero: `region` gets its rectangle (empty when
// the whole image is 0) and `part` the pixels inside it.
float ComputeMotionEnergyPart(const CBoxedGrey& grey, const CBoxedGrey& previous, cv::Size size,
                              cv::Mat& part, cv::Rect& region);
// The whole image of `size` from its part inside `region`, 0 elsewhere: a
// motion part, or the pixels of a boxed grey image.
void ExpandPart(const cv::Mat& part, const cv::Rect& region, cv::Size size, cv::Mat& motion);

// The smallest rectangle holding both; an empty one adds nothing.
cv::Rect UniteRects(const cv::Rect& a, const cv::Rect& b);
