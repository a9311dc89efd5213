// The motion image after four erosions and four dilations with the 3 × 3
// square, whatever the image size, borders included.
#include "features/MotionEnergy.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

namespace {

struct CMotionSize {
    int width;
    int height;
};

class MotionEnergyTest : public testing::TestWithParam<CMotionSize> {};

TEST_P(MotionEnergyTest, SameAsFourSeparatePasses) {
    const CMotionSize size = GetParam();
    cv::setRNGSeed(size.width * 1000 + size.height);
    cv::Mat previous(size.height, size.width, CV_8UC1);
    cv::Mat grey(size.height, size.width, CV_8UC1);
    cv::randu(previous, 0, 256);
    cv::randu(grey, 0, 256);
    // A block that moves: the part of the difference that survives.
    if (size.width > 20 && size.height > 20) {
        grey(cv::Rect(3, 4, 15, 12)).setTo(250);
        previous(cv::Rect(6, 4, 15, 12)).setTo(5);
    }

    cv::Mat expected;
    cv::absdiff(grey, previous, expected);
    for (int i = 0; i < 4; ++i) {
        cv::erode(expected, expected, cv::Mat());
    }
    for (int i = 0; i < 4; ++i) {
        cv::dilate(expected, expected, cv::Mat());
    }

    cv::Mat motion = previous.clone();
    const float energy = ComputeMotionEnergy(grey, motion);
    EXPECT_EQ(cv::norm(motion, expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(energy, static_cast<float>(cv::mean(expected)[0]));

    // The previous image apart, into a buffer of another size first.
    cv::Mat apart(3, 2, CV_8UC1, cv::Scalar(9));
    EXPECT_EQ(ComputeMotionEnergy(grey, previous, apart), energy);
    EXPECT_EQ(cv::norm(apart, expected, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MotionEnergyTest,
                         testing::Values(CMotionSize{1, 1}, CMotionSize{2, 7}, CMotionSize{5, 3},
                                         CMotionSize{9, 9}, CMotionSize{17, 10},
                                         CMotionSize{64, 48}, CMotionSize{641, 13},
                                         CMotionSize{640, 480}),
                         [](const testing::TestParamInfo<CMotionSize>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

}  // namespace
