// The motion image after four erosions and four dilations with the 3 × 3
// square, whatever the image size, borders included.
#include "features/MotionEnergy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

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

// Grey images that are 0 outside a rectangle each, as blackened frames give:
// filtering only around the two rectangles must change no pixel.
struct CRegionCase {
    const char* name;
    int width;
    int height;
    cv::Rect first;   // where `grey` may be non-zero
    cv::Rect second;  // where `previous` may be non-zero
};

class MotionRegionTest : public testing::TestWithParam<CRegionCase> {};

cv::Mat NoiseInside(int width, int height, const cv::Rect& rect, int seed) {
    cv::Mat image = cv::Mat::zeros(height, width, CV_8UC1);
    const cv::Rect inside = rect & cv::Rect(0, 0, width, height);
    if (!inside.empty()) {
        cv::setRNGSeed(seed);
        cv::Mat part = image(inside);
        cv::randu(part, 0, 256);
        // Blocks survive the erosion; noise alone would not.
        cv::Mat block =
            part(cv::Rect(0, 0, std::min(12, inside.width), std::min(11, inside.height)));
        block.setTo(200 + seed % 50);
    }
    return image;
}

TEST_P(MotionRegionTest, SameAsTheWholeImage) {
    const CRegionCase c = GetParam();
    const cv::Mat grey = NoiseInside(c.width, c.height, c.first, 1);
    const cv::Mat previous = NoiseInside(c.width, c.height, c.second, 2);
    cv::Mat expected;
    const float want = ComputeMotionEnergy(grey, previous, expected);

    // A dirty buffer of the right size, then one of another size.
    cv::Mat motion(c.height, c.width, CV_8UC1, cv::Scalar(99));
    for (int pass = 0; pass < 2; ++pass) {
        const float got =
            ComputeMotionEnergy(grey, previous, motion, UniteRects(c.first, c.second));
        EXPECT_EQ(got, want);
        ASSERT_EQ(motion.size(), expected.size());
        EXPECT_EQ(cv::norm(motion, expected, cv::NORM_INF), 0.0);
        motion.create(3, 4, CV_8UC1);
        motion.setTo(5);
    }
}

const CRegionCase kRegionCases[] = {
    {"Apart", 640, 480, {100, 80, 60, 50}, {400, 300, 70, 40}},
    {"Overlapping", 640, 480, {200, 100, 150, 200}, {230, 120, 150, 190}},
    {"AtTheCorners", 200, 150, {0, 0, 40, 30}, {170, 125, 30, 25}},
    {"OneEmpty", 320, 240, {50, 60, 100, 90}, {}},
    {"BothEmpty", 64, 48, {}, {}},
    {"WholeImage", 64, 48, {0, 0, 64, 48}, {0, 0, 64, 48}},
    {"NearTheEdges", 101, 77, {3, 2, 20, 20}, {90, 60, 11, 17}},
    {"OnePixel", 50, 40, {25, 20, 1, 1}, {26, 20, 1, 1}},
    {"TinyImage", 5, 3, {1, 1, 2, 1}, {0, 0, 5, 3}}};

INSTANTIATE_TEST_SUITE_P(Rects, MotionRegionTest, testing::ValuesIn(kRegionCases),
                         [](const testing::TestParamInfo<CRegionCase>& info) {
                             return std::string(info.param.name);
                         });

// One thread through every case, forwards and back: the buffers it keeps
// grow and shrink with the boxes and must never show through.
TEST(MotionRegion, KeptBuffersFollowEveryBox) {
    std::vector<CRegionCase> cases(std::begin(kRegionCases), std::end(kRegionCases));
    cases.insert(cases.end(), std::rbegin(kRegionCases), std::rend(kRegionCases));
    cv::Mat motion;
    for (const CRegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat grey = NoiseInside(c.width, c.height, c.first, 3);
        const cv::Mat previous = NoiseInside(c.width, c.height, c.second, 4);
        cv::Mat expected;
        const float want = ComputeMotionEnergy(grey, previous, expected);
        EXPECT_EQ(ComputeMotionEnergy(grey, previous, motion, UniteRects(c.first, c.second)), want);
        EXPECT_EQ(cv::norm(motion, expected, cv::NORM_INF), 0.0);
    }
}

TEST(UniteRects, EmptyAddsNothing) {
    EXPECT_EQ(UniteRects({}, {}), cv::Rect());
    EXPECT_EQ(UniteRects({2, 3, 4, 5}, {}), cv::Rect(2, 3, 4, 5));
    EXPECT_EQ(UniteRects({}, {2, 3, 4, 5}), cv::Rect(2, 3, 4, 5));
    EXPECT_EQ(UniteRects({2, 3, 4, 5}, {10, 1, 2, 2}), cv::Rect(2, 1, 10, 7));
}

}  // namespace
