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
