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

// The same keeping only the part of the motion image that can be non-zero:
// `region` gets its rectangle (empty when the whole image is 0) and `part` the
// pixels inside it.
float ComputeMotionEnergyPart(const cv::Mat& grey, const cv::Mat& previous, const cv::Rect& changed,
                              cv::Mat& part, cv::Rect& region);
// The whole motion image of `size` from such a part.
void ExpandMotionPart(const cv::Mat& part, const cv::Rect& region, cv::Size size, cv::Mat& motion);

// The smallest rectangle holding both; an empty one adds nothing.
cv::Rect UniteRects(const cv::Rect& a, const cv::Rect& b);
