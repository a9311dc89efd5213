#include "features/MotionEnergy.h"

#include <opencv2/imgproc.hpp>

void ConvertToMotionGrey(const cv::Mat& frame, cv::Mat& grey) {
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
}

float ComputeMotionEnergy(const cv::Mat& grey, cv::Mat& motion) {
    return ComputeMotionEnergy(grey, motion, motion);
}

float ComputeMotionEnergy(const cv::Mat& grey, const cv::Mat& previous, cv::Mat& motion) {
    cv::absdiff(grey, previous, motion);
    // Four passes of the 3 × 3 square, which OpenCV runs as one pass of the
    // 9 × 9 square: the same pixels in half the time.
    cv::erode(motion, motion, cv::Mat(), cv::Point(-1, -1), 4);
    cv::dilate(motion, motion, cv::Mat(), cv::Point(-1, -1), 4);
    return static_cast<float>(cv::mean(motion)[0]);
}
