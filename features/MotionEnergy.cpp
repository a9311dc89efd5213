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

float ComputeMotionEnergyPart(const CBoxedGrey& grey, const CBoxedGrey& previous, cv::Size size,
                              cv::Mat& part, cv::Rect& region) {
    // Outside both boxes the difference is 0, and so is its erosion; what the
    // erosion leaves lies inside them, and so does its dilation. The filters
    // need only a margin of zeros round the boxes to see their edge; the
    // square's reach is plenty.
    constexpr int kReach = 4;
    const cv::Rect whole(cv::Point(), size);
    const cv::Rect changed = UniteRects(grey.box & whole, previous.box & whole);
    if (changed.empty()) {
        region = cv::Rect();
        part.release();
        return 0.0F;
    }
    region = cv::Rect(changed.x - kReach, changed.y - kReach, changed.width + 2 * kReach,
                      changed.height + 2 * kReach) &
             whole;
    // Both images over the region, 0 outside their boxes.
    thread_local cv::Mat first;
    thread_local cv::Mat second;
    auto place = [&region](const CBoxedGrey& image, cv::Mat& over) {
        over.create(region.size(), CV_8UC1);
        over.setTo(0);
        const cv::Rect inside = image.box & region;
        if (!inside.empty()) {
            image.pixels(inside - image.box.tl()).copyTo(over(inside - region.tl()));
        }
    };
    place(grey, first);
    place(previous, second);
    cv::absdiff(first, second, part);
    // The region stands alone: its pixels past the boxes are 0 and so decide
    // nothing inside it.
    cv::erode(part, first, cv::Mat(), cv::Point(-1, -1), 4);
    cv::dilate(first, part, cv::Mat(), cv::Point(-1, -1), 4);
    // cv::mean's own arithmetic: the whole sum, exact in a double, times the
    // reciprocal of the pixel count.
    const double sum = cv::sum(part)[0];
    return static_cast<float>(sum * (1.0 / static_cast<double>(whole.area())));
}

void ExpandPart(const cv::Mat& part, const cv::Rect& region, cv::Size size, cv::Mat& motion) {
    motion.create(size, CV_8UC1);
    motion.setTo(0);
    if (!region.empty()) {
        part.copyTo(motion(region));
    }
}

float ComputeMotionEnergy(const cv::Mat& grey, const cv::Mat& previous, cv::Mat& motion,
                          const cv::Rect& changed) {
    const cv::Rect box = changed & cv::Rect(cv::Point(), grey.size());
    const CBoxedGrey boxedGrey{box.empty() ? cv::Mat() : grey(box), box};
    const CBoxedGrey boxedPrevious{box.empty() ? cv::Mat() : previous(box), box};
    thread_local cv::Mat part;
    cv::Rect region;
    const float energy =
        ComputeMotionEnergyPart(boxedGrey, boxedPrevious, grey.size(), part, region);
    ExpandPart(part, region, grey.size(), motion);
    return energy;
}
