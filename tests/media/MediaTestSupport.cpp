/*
 * Thresholds a written frame into a foreground mask and adds its pixel counts against a true mask
 * to running totals, so larger foregrounds weigh more than smaller ones.
 */
#include "MediaTestSupport.h"

#include <opencv2/imgproc.hpp>

cv::Mat WrittenForeground(const cv::Mat& frame) {
    cv::Mat pale;
    cv::inRange(frame, cv::Scalar(240, 240, 240), cv::Scalar(255, 255, 255), pale);
    return ~pale;
}

void CMaskScore::Add(const cv::Mat& written, const cv::Mat& trueMask) {
    const cv::Mat found = WrittenForeground(written);
    intersection += cv::countNonZero(found & trueMask);
    unionArea += cv::countNonZero(found | trueMask);
    truth += cv::countNonZero(trueMask);
    falsePositive += cv::countNonZero(found & ~trueMask);
    cv::Mat white;
    cv::inRange(written, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
    // Stricter than falsePositive: a background pixel of 250 counts here but not there.
    halo += cv::countNonZero(~white & ~trueMask);
}
