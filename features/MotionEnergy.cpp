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

void CBoxedImage::Reset(const cv::Rect& newBox) {
    box = newBox.empty() ? cv::Rect() : newBox;
    const std::size_t needed = static_cast<std::size_t>(box.area());
    if (needed == 0) {
        pixels.release();
        return;
    }
    if (block.total() < needed) {
        // Some room to spare: boxes grow a little from frame to frame.
        block.create(1, static_cast<int>(needed + needed / 4), CV_8UC1);
    }
    pixels = block.colRange(0, static_cast<int>(needed)).reshape(1, box.height);
}

void CBoxedImage::CopyFrom(const cv::Mat& image, const cv::Rect& newBox) {
    Reset(newBox);
    if (!box.empty()) {
        image(box).copyTo(pixels);
    }
}

void CBoxedImage::Expand(cv::Size size, cv::Mat& whole) const {
    whole.create(size, CV_8UC1);
    whole.setTo(0);
    if (!box.empty()) {
        pixels.copyTo(whole(box));
    }
}

float ComputeMotionEnergyPart(const CBoxedImage& grey, const CBoxedImage& previous, cv::Size size,
                              CBoxedImage& motion) {
    // Outside both boxes the difference is 0, and so is its erosion; what the
    // erosion leaves lies inside them, and so does its dilation. The filters
    // need only a margin of zeros round the boxes to see their edge; the
    // square's reach is plenty.
    constexpr int kReach = 4;
    const cv::Rect whole(cv::Point(), size);
    const cv::Rect changed = UniteRects(grey.box & whole, previous.box & whole);
    if (changed.empty()) {
        motion.Reset(cv::Rect());
        return 0.0F;
    }
    const cv::Rect region = cv::Rect(changed.x - kReach, changed.y - kReach,
                                     changed.width + 2 * kReach, changed.height + 2 * kReach) &
                            whole;
    // Both images over the region, 0 outside their boxes.
    thread_local CBoxedImage first;
    thread_local CBoxedImage second;
    auto place = [&region](const CBoxedImage& image, CBoxedImage& over) {
        over.Reset(region);
        over.pixels.setTo(0);
        const cv::Rect inside = image.box & region;
        if (!inside.empty()) {
            image.pixels(inside - image.box.tl()).copyTo(over.pixels(inside - region.tl()));
        }
    };
    place(grey, first);
    place(previous, second);
    motion.Reset(region);
    cv::absdiff(first.pixels, second.pixels, motion.pixels);
    // Isolated: the region stands alone (its block holds other bytes round
    // it); its pixels past the boxes are 0 and so decide nothing inside it.
    constexpr int kBorder = cv::BORDER_CONSTANT | cv::BORDER_ISOLATED;
    cv::erode(motion.pixels, first.pixels, cv::Mat(), cv::Point(-1, -1), 4, kBorder);
    cv::dilate(first.pixels, motion.pixels, cv::Mat(), cv::Point(-1, -1), 4, kBorder);
    // cv::mean's own arithmetic: the whole sum, exact in a double, times the
    // reciprocal of the pixel count.
    const double sum = cv::sum(motion.pixels)[0];
    return static_cast<float>(sum * (1.0 / static_cast<double>(whole.area())));
}

float ComputeMotionEnergy(const cv::Mat& grey, const cv::Mat& previous, cv::Mat& motion,
                          const cv::Rect& changed) {
    const cv::Rect box = changed & cv::Rect(cv::Point(), grey.size());
    thread_local CBoxedImage boxedGrey;
    thread_local CBoxedImage boxedPrevious;
    thread_local CBoxedImage part;
    boxedGrey.CopyFrom(grey, box);
    boxedPrevious.CopyFrom(previous, box);
    const float energy = ComputeMotionEnergyPart(boxedGrey, boxedPrevious, grey.size(), part);
    part.Expand(grey.size(), motion);
    return energy;
}
