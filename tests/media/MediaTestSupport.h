// Measures of an import against the true masks of a synthetic recording.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

struct CMaskScore {
    double intersection = 0;
    double unionArea = 0;
    double truth = 0;
    // Pixels outside the true mask that are not exactly white.
    double halo = 0;
    // Written foreground (any channel below 240) outside the true mask.
    double falsePositive = 0;

    double IoU() const { return unionArea > 0 ? intersection / unionArea : 1.0; }
    double HaloFraction() const { return truth > 0 ? halo / truth : 0.0; }
    void Add(const cv::Mat& written, const cv::Mat& trueMask);
};

// Foreground of a written frame: any channel below 240.
cv::Mat WrittenForeground(const cv::Mat& frame);
