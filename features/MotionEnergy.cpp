#include "features/MotionEnergy.h"

#include <opencv2/imgproc.hpp>

void ConvertToMotionGrey(const cv::Mat& frame, cv::Mat& grey) {
    cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
}

float ComputeMotionEnergy(const cv::Mat& grey, cv::Mat& motion) {
    cv::absdiff(grey, motion, motion);
    for (int i = 0; i < 4; ++i) {
        cv::erode(motion, motion, cv::Mat());
    }
    for (int i = 0; i < 4; ++i) {
        cv::dilate(motion, motion, cv::Mat());
    }
    return static_cast<float>(cv::mean(motion)[0]);
}
