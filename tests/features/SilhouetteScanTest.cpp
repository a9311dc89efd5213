// The silhouette scan takes runs of plain background several pixels at a time;
// it must give what a pixel-by-pixel scan gives, wherever the runs start and
// end.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "features/Silhouette.h"

namespace {

// Pixel by pixel: blacken the background, measure the rest.
CSilhouette PlainScan(cv::Mat& frame) {
    long long count = 0;
    long long rowSum = 0;
    long long columnSum = 0;
    // The limits start outside any real coordinate, so the first signer pixel replaces all four.
    int minRow = 1 << 30;
    int maxRow = -1;
    int minColumn = 1 << 30;
    int maxColumn = -1;
    for (int row = 0; row < frame.rows; ++row) {
        for (int column = 0; column < frame.cols; ++column) {
            cv::Vec3b& p = frame.at<cv::Vec3b>(row, column);
            if (IsBackgroundPixel(p[0], p[1], p[2])) {
                // `p` refers into the frame, so the caller's image is blackened; the tests compare
                // that image as well as the measurements.
                p = cv::Vec3b(0, 0, 0);
                continue;
            }
            ++count;
            rowSum += row;
            columnSum += column;
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
            minColumn = std::min(minColumn, column);
            maxColumn = std::max(maxColumn, column);
        }
    }
    CSilhouette result;
    result.pixelCount = count;
    // Returns before the divisions by `count`. The box keeps its default value.
    if (count == 0) {
        result.centroid = kNoSilhouette;
        result.extents = kNoSilhouette;
        return result;
    }
    // Pairs are (column, row), the reverse of at(). The division truncates: columns 0 and 1
    // average to 0.
    result.centroid = {static_cast<int>(columnSum / count), static_cast<int>(rowSum / count)};
    // Extents are distances between the outermost pixels, while the box counts pixels and needs
    // the + 1. Columns 3 to 5 give extent 2 and box width 3.
    result.extents = {maxColumn - minColumn, maxRow - minRow};
    result.box = cv::Rect(minColumn, minRow, maxColumn - minColumn + 1, maxRow - minRow + 1);
    return result;
}

// Both are background colours. They must stay above kPalette, which copies them: such objects in
// one file are initialised in order of definition.
const cv::Vec3b kWhite(255, 255, 255);
const cv::Vec3b kBlue(255, 0, 0);
// Colours one byte away from the background, and skin.
const std::vector<cv::Vec3b> kPalette = {
    kWhite,      kBlue,       {254, 255, 255}, {255, 254, 255}, {255, 255, 254}, {255, 0, 1},
    {255, 1, 0}, {254, 0, 0}, {105, 172, 224}, {0, 0, 0},       {0, 0, 255},     {255, 255, 0},
};

// Rows of runs of random length and colour, mostly background.
cv::Mat RunsFrame(int width, int height, unsigned seed) {
    // A fixed seed repeats the frame on a given standard library. Another library may draw other
    // runs, which does no harm, since the expected values come from the same frame.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, 30);
    // Both ends are included, hence the - 1.
    std::uniform_int_distribution<int> colour(0, static_cast<int>(kPalette.size()) - 1);
    std::bernoulli_distribution background(0.6);
    cv::Mat frame(height, width, CV_8UC3);
    for (int row = 0; row < height; ++row) {
        int column = 0;
        while (column < width) {
            // The palette holds the two background colours too, so about 0.6 + 0.4 × 2 / 12, or
            // two thirds, of the runs are background.
            const cv::Vec3b c =
                background(random) ? (random() % 2 ? kWhite : kBlue) : kPalette[colour(random)];
            // The last run of a row is cut off at the border, so runs never continue in the next
            // row.
            for (int n = length(random); n > 0 && column < width; --n, ++column) {
                frame.at<cv::Vec3b>(row, column) = c;
            }
        }
    }
    return frame;
}

// One odd pixel in a row of background, at every place of an eight-pixel run.
cv::Mat OddPixelFrame(const cv::Vec3b& background, const cv::Vec3b& odd) {
    // The odd pixel moves along columns 0 to 23, three times through each place of an eight-pixel
    // run. A width of 29 leaves five columns over, and having fewer rows than columns keeps the
    // diagonal inside.
    cv::Mat frame(24, 29, CV_8UC3, cv::Scalar(background[0], background[1], background[2]));
    for (int row = 0; row < frame.rows; ++row) {
        frame.at<cv::Vec3b>(row, row) = odd;
    }
    return frame;
}

struct CScanCase {
    const char* name;
    // Copying a cv::Mat shares its pixels, so a test must clone this before scanning it.
    cv::Mat frame;
};

// GoogleTest finds this by its argument type and prints the case name in place of the image.
void PrintTo(const CScanCase& c, std::ostream* out) {
    *out << c.name;
}

class SilhouetteScanTest : public testing::TestWithParam<CScanCase> {};

TEST_P(SilhouetteScanTest, SameAsPixelByPixel) {
    cv::Mat plain = GetParam().frame.clone();
    const CSilhouette want = PlainScan(plain);
    cv::Mat wantGrey;
    // Converted after the blackening, so background must come out as 0. RGB2GRAY gives the first
    // stored byte the red weight, and the scan's grey image has to match exactly that.
    cv::cvtColor(plain, wantGrey, cv::COLOR_RGB2GRAY);
    // Without and with the grey image, which starts of another size.
    cv::Mat grey(3, 5, CV_8UC1, cv::Scalar(77));
    for (const bool withGrey : {false, true}) {
        SCOPED_TRACE(withGrey ? "with grey" : "without grey");
        cv::Mat fast = GetParam().frame.clone();
        const CSilhouette got = withGrey ? ScanSilhouette(fast, grey) : ScanSilhouette(fast);
        EXPECT_EQ(got.pixelCount, want.pixelCount);
        EXPECT_EQ(got.centroid, want.centroid);
        EXPECT_EQ(got.extents, want.extents);
        EXPECT_EQ(got.box, want.box);
        // NORM_INF is the largest difference in any byte, so 0 means identical images.
        EXPECT_EQ(cv::norm(fast, plain, cv::NORM_INF), 0.0) << "blackened pixels differ";
        if (withGrey) {
            // norm() throws on images of different sizes, so a mismatch has to stop the test
            // first.
            ASSERT_EQ(grey.size(), wantGrey.size());
            EXPECT_EQ(cv::norm(grey, wantGrey, cv::NORM_INF), 0.0) << "grey pixels differ";
        }
    }
}

// The widths cover no full eight-pixel run (7 and 1), whole runs only (64 and 320), and runs with
// a rest: 13 = 8 + 5, 641 = 80 × 8 + 1. AllWhite and AllBlue lead to the empty result.
INSTANTIATE_TEST_SUITE_P(
    Frames, SilhouetteScanTest,
    testing::Values(CScanCase{"AllWhite", cv::Mat(17, 40, CV_8UC3, cv::Scalar(255, 255, 255))},
                    CScanCase{"AllBlue", cv::Mat(9, 33, CV_8UC3, cv::Scalar(255, 0, 0))},
                    CScanCase{"SkinInWhite", OddPixelFrame(kWhite, {105, 172, 224})},
                    CScanCase{"NearWhiteInWhite", OddPixelFrame(kWhite, {255, 255, 254})},
                    CScanCase{"BlueInWhite", OddPixelFrame(kWhite, kBlue)},
                    CScanCase{"WhiteInBlue", OddPixelFrame(kBlue, kWhite)},
                    CScanCase{"NearBlueInBlue", OddPixelFrame(kBlue, {255, 0, 1})},
                    CScanCase{"NarrowerThanARun", RunsFrame(7, 12, 1)},
                    CScanCase{"OneColumn", RunsFrame(1, 20, 2)},
                    CScanCase{"Runs13Wide", RunsFrame(13, 40, 3)},
                    CScanCase{"Runs64Wide", RunsFrame(64, 48, 4)},
                    CScanCase{"Runs641Wide", RunsFrame(641, 30, 5)},
                    CScanCase{"Runs320x240", RunsFrame(320, 240, 6)}),
    [](const testing::TestParamInfo<CScanCase>& info) { return std::string(info.param.name); });

// A view into a larger frame: rows further apart than their width.
TEST(SilhouetteScan, RegionOfALargerFrame) {
    cv::Mat whole = RunsFrame(100, 50, 7);
    cv::Mat fastWhole = whole.clone();
    // The view shares the pixels of `fastWhole`: its rows are 183 bytes long but start 300 bytes
    // apart. A scan that assumed packed rows would run into the pixels beside it.
    cv::Mat region = fastWhole(cv::Rect(3, 2, 61, 40));
    cv::Mat plain = whole(cv::Rect(3, 2, 61, 40)).clone();
    const CSilhouette got = ScanSilhouette(region);
    const CSilhouette want = PlainScan(plain);
    EXPECT_EQ(got.pixelCount, want.pixelCount);
    EXPECT_EQ(got.centroid, want.centroid);
    EXPECT_EQ(got.extents, want.extents);
    EXPECT_EQ(cv::norm(region, plain, cv::NORM_INF), 0.0);
    // Nothing outside the region is touched.
    cv::Mat outside = fastWhole.clone();
    cv::Mat original = whole.clone();
    // The region is expected to change, so it is blanked in both copies and only the surroundings
    // are compared.
    outside(cv::Rect(3, 2, 61, 40)).setTo(cv::Scalar(0, 0, 0));
    original(cv::Rect(3, 2, 61, 40)).setTo(cv::Scalar(0, 0, 0));
    EXPECT_EQ(cv::norm(outside, original, cv::NORM_INF), 0.0);
}

}  // namespace
