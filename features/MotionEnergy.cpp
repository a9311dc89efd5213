#include "features/MotionEnergy.h"

#include <algorithm>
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

cv::Rect UniteRects(const cv::Rect& a, const cv::Rect& b) {
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width);
    const int bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

float ComputeMotionEnergyPart(const cv::Mat& grey, const cv::Mat& previous, const cv::Rect& changed,
                              cv::Mat& part, cv::Rect& region) {
    // Outside `changed` the difference is 0, and so is its erosion; what the
    // erosion leaves lies inside `changed`, and so does its dilation. The
    // filters need only a margin of zeros round `changed` to see its edge; the
    // square's reach is plenty.
    constexpr int kReach = 4;
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    region = changed & whole;
    if (region.empty()) {
        region = cv::Rect();
        part.release();
        return 0.0F;
    }
    region = cv::Rect(region.x - kReach, region.y - kReach, region.width + 2 * kReach,
                      region.height + 2 * kReach) &
             whole;
    // Isolated: the filters see nothing beyond the region, whose pixels past
    // `changed` are 0 and so decide nothing inside it.
    cv::absdiff(grey(region), previous(region), part);
    cv::erode(part, part, cv::Mat(), cv::Point(-1, -1), 4,
              cv::BORDER_CONSTANT | cv::BORDER_ISOLATED);
    cv::dilate(part, part, cv::Mat(), cv::Point(-1, -1), 4,
               cv::BORDER_CONSTANT | cv::BORDER_ISOLATED);
    // cv::mean's own arithmetic: the whole sum, exact in a double, times the
    // reciprocal of the pixel count.
    const double sum = cv::sum(part)[0];
    return static_cast<float>(sum * (1.0 / static_cast<double>(whole.area())));
}

void ExpandMotionPart(const cv::Mat& part, const cv::Rect& region, cv::Size size, cv::Mat& motion) {
    motion.create(size, CV_8UC1);
    motion.setTo(0);
    if (!region.empty()) {
        part.copyTo(motion(region));
    }
}

float ComputeMotionEnergy(const cv::Mat& grey, const cv::Mat& previous, cv::Mat& motion,
                          const cv::Rect& changed) {
    thread_local cv::Mat part;
    cv::Rect region;
    const float energy = ComputeMotionEnergyPart(grey, previous, changed, part, region);
    ExpandMotionPart(part, region, grey.size(), motion);
    return energy;
}
