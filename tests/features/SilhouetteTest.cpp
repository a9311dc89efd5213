/*
 * Checks the silhouette scan and the grey crop on small frames painted by hand. Most tests start
 * from the plain background that Frame makes, paint some pixels, and call ScanSilhouette, which
 * blackens the background in place and returns the centroid and extents. The crop tests then hand
 * the same frame and that centroid to CutGreyCrop. The order matters: the crop is expected to be 0
 * around the signer because the scan has already turned the background black. Expected greys are
 * worked out from the green and red bytes.
 */
#include "features/Silhouette.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

const cv::Vec3b kWhite(255, 255, 255);
const cv::Vec3b kPureBlue(255, 0, 0);

// Takes width before height, while cv::Mat wants rows first, so the two are swapped here.
cv::Mat Frame(int width, int height, cv::Vec3b background = kWhite) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(background[0], background[1], background[2]));
}

// --- One pixel on a white frame: which colours are signer, and their grey ---------

struct PixelCase {
    const char* name;
    cv::Vec3b colour;  // B, G, R
    bool silhouette;
    // Not read when `silhouette` is false.
    int grey;
};

class PixelTest : public testing::TestWithParam<PixelCase> {};

TEST_P(PixelTest, ClassifiedAndGreyed) {
    const PixelCase& c = GetParam();
    cv::Mat frame = Frame(30, 20);
    // at() takes row 7, then column 12; the centroid expected below is (column, row), so {12, 7}.
    frame.at<cv::Vec3b>(7, 12) = c.colour;
    const CSilhouette silhouette = ScanSilhouette(frame);
    if (!c.silhouette) {
        EXPECT_EQ(silhouette.pixelCount, 0);
        EXPECT_EQ(silhouette.centroid, kNoSilhouette);
        EXPECT_EQ(frame.at<cv::Vec3b>(7, 12), cv::Vec3b(0, 0, 0));
        // Without a signer there is no centroid to cut a crop around.
        return;
    }
    EXPECT_EQ(silhouette.pixelCount, 1);
    EXPECT_EQ(silhouette.centroid, (CIntPair{12, 7}));
    EXPECT_EQ(silhouette.extents, (CIntPair{0, 0}));
    EXPECT_EQ(frame.at<cv::Vec3b>(7, 12), c.colour) << "signer pixels stay as they are";
    const cv::Mat crop = CutGreyCrop(frame, silhouette.centroid);
    // The centroid always lands on cell (100, 100) of the 200 × 200 crop.
    EXPECT_EQ(crop.at<unsigned char>(100, 100), c.grey);
    // A signer pixel with grey 0 looks like background in the crop, so no cell is left to count.
    EXPECT_EQ(cv::countNonZero(crop), c.grey == 0 ? 0 : 1);
}

// NearWhite: 0.587 × 255 + 0.299 × 255 = 225.93, truncated to 225. One step off either background
// colour already makes a pixel signer.
INSTANTIATE_TEST_SUITE_P(
    Colours, PixelTest,
    testing::Values(PixelCase{"NearWhite", {254, 255, 255}, true, 225},
                    PixelCase{"PureBlueIsBackground", kPureBlue, false, 0},
                    PixelCase{"DarkBlueIsSignerWithGreyZero", {200, 0, 0}, true, 0},
                    PixelCase{"BlueWithRedOne", {255, 0, 1}, true, 0},
                    // 0.299 × 3 = 0.897 and 0.299 × 4 = 1.196: truncated.
                    PixelCase{"RedThree", {0, 0, 3}, true, 0},
                    PixelCase{"RedFour", {0, 0, 4}, true, 1},
                    // Blue does not count: 0.587 × 100 + 0.299 × 200 = 118.5.
                    PixelCase{"SkinTone", {250, 100, 200}, true, 118},
                    PixelCase{"Black", {0, 0, 0}, true, 0},
                    PixelCase{"AlmostWhiteBlue", {255, 255, 254}, true, 225}),
    [](const testing::TestParamInfo<PixelCase>& info) { return info.param.name; });

// --- Centroid and extents -------------------------------------------------------

struct ShapeCase {
    const char* name;
    int width;
    int height;
    std::vector<cv::Point> pixels;  // (x = column, y = row)
    CIntPair centroid;
    CIntPair extents;
};

class ShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTest, CentroidAndExtents) {
    const ShapeCase& c = GetParam();
    cv::Mat frame = Frame(c.width, c.height);
    for (const cv::Point& p : c.pixels) {
        // at() with a cv::Point reads x as the column, which fits the order in the table.
        frame.at<cv::Vec3b>(p) = cv::Vec3b(30, 90, 150);
    }
    const CSilhouette silhouette = ScanSilhouette(frame);
    EXPECT_EQ(silhouette.centroid, c.centroid);
    EXPECT_EQ(silhouette.extents, c.extents);
}

// Corners: the columns average 98 / 4 = 24.5 and the rows 78 / 4 = 19.5, both truncated.
// Scattered: 73 / 3 gives 24 and 52 / 3 gives 17, with extents 60 - 3 = 57 and 40 - 2 = 38.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeTest,
    testing::Values(
        // 1 / 2 truncates to 0; one pixel wide is width 0, two are 1.
        ShapeCase{"TwoPixelsAtColumnsZeroAndOne", 10, 10, {{0, 0}, {1, 0}}, {0, 0}, {1, 0}},
        ShapeCase{"Corners", 50, 40, {{0, 0}, {49, 0}, {0, 39}, {49, 39}}, {24, 19}, {49, 39}},
        ShapeCase{"Scattered", 64, 48, {{3, 40}, {60, 2}, {10, 10}}, {24, 17}, {57, 38}},
        ShapeCase{"NoSilhouette", 20, 20, {}, kNoSilhouette, kNoSilhouette}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST(Silhouette, BlackensExactlyTheBackground) {
    cv::Mat frame = Frame(40, 30);
    frame(cv::Rect(0, 0, 20, 30)).setTo(cv::Scalar(255, 0, 0));  // pure blue half
    // This patch and the next are each one step in one byte away from a background colour, and
    // must survive the scan.
    frame(cv::Rect(5, 5, 10, 10)).setTo(cv::Scalar(254, 255, 255));
    frame(cv::Rect(25, 10, 5, 5)).setTo(cv::Scalar(255, 0, 1));
    // A deep copy, since the scan overwrites the frame it is given.
    const cv::Mat before = frame.clone();
    ScanSilhouette(frame);
    for (int row = 0; row < frame.rows; ++row) {
        for (int column = 0; column < frame.cols; ++column) {
            const cv::Vec3b was = before.at<cv::Vec3b>(row, column);
            const bool background = was == kWhite || was == kPureBlue;
            EXPECT_EQ(frame.at<cv::Vec3b>(row, column), background ? cv::Vec3b(0, 0, 0) : was)
                << row << ", " << column;
        }
    }
}

// --- The crop -------------------------------------------------------------------

// Checks every crop cell against the frame pixel it stands for.
void ExpectCropMirrorsFrame(const cv::Mat& frame, const cv::Mat& crop, CIntPair centroid) {
    ASSERT_EQ(crop.type(), CV_8UC1);
    ASSERT_EQ(crop.size(), cv::Size(200, 200));
    for (int r = 0; r < 200; ++r) {
        for (int c = 0; c < 200; ++c) {
            // The inverse of the cut: with the centroid at (279, 19), cell (100, 100) stands for
            // row 19, column 279. Cells that fall outside the frame must be 0.
            const int row = r - 100 + centroid.second;
            const int column = c - 100 + centroid.first;
            int want = 0;
            if (row >= 0 && row < frame.rows && column >= 0 && column < frame.cols) {
                const cv::Vec3b p = frame.at<cv::Vec3b>(row, column);
                // `frame` must already be scanned; unblackened white would give 225 here and not
                // 0.
                want = static_cast<int>(0.587 * p[1] + 0.299 * p[2]);
            }
            // Stops at the first wrong cell instead of reporting up to 40000 of them.
            ASSERT_EQ(crop.at<unsigned char>(r, c), want) << "crop cell " << r << ", " << c;
        }
    }
}

TEST(GreyCrop, SilhouetteTouchingTheFrameBorderStaysCentred) {
    cv::Mat frame = Frame(300, 250);
    // Columns 260 to 299 and rows 0 to 39 average to 279.5 and 19.5, which truncate to the
    // centroid (279, 19).
    frame(cv::Rect(260, 0, 40, 40)).setTo(cv::Scalar(40, 120, 220));
    // Marks the centroid pixel with grey 120 against 136 around it, so a crop shifted by one cell
    // fails.
    frame.at<cv::Vec3b>(19, 279) = cv::Vec3b(0, 200, 10);
    const CSilhouette silhouette = ScanSilhouette(frame);
    ASSERT_EQ(silhouette.centroid, (CIntPair{279, 19}));
    const cv::Mat crop = CutGreyCrop(frame, silhouette.centroid);
    EXPECT_EQ(crop.at<unsigned char>(100, 100), static_cast<int>(0.587 * 200 + 0.299 * 10));
    // Rows above the frame and columns beyond its right edge stay 0.
    EXPECT_EQ(cv::countNonZero(crop(cv::Rect(0, 0, 200, 81))), 0);
    EXPECT_EQ(cv::countNonZero(crop(cv::Rect(121, 0, 79, 200))), 0);
    // The whole block fits into the window, and none of its pixels has grey 0.
    EXPECT_EQ(cv::countNonZero(crop), 40 * 40);
    ExpectCropMirrorsFrame(frame, crop, silhouette.centroid);
}

TEST(GreyCrop, SmallFrameLiesWhollyInsideTheWindow) {
    // Wherever the centroid of a 100 × 100 frame lies, every pixel gets a cell.
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(90, 90), cv::Point(90, 0)}) {
        cv::Mat frame = Frame(100, 100);
        frame(cv::Rect(corner, cv::Size(10, 10))).setTo(cv::Scalar(5, 60, 70));
        // The marker sits diagonally opposite the block. Its grey is 0.587 × 2 + 0.299 × 3 = 2.07,
        // truncated to 2, so it still counts as non-zero.
        frame.at<cv::Vec3b>(99 - corner.y, 99 - corner.x) = cv::Vec3b(1, 2, 3);
        const CSilhouette silhouette = ScanSilhouette(frame);
        const cv::Mat crop = CutGreyCrop(frame, silhouette.centroid);
        ExpectCropMirrorsFrame(frame, crop, silhouette.centroid);
        // 10 × 10 block pixels and the marker: none is cut off.
        EXPECT_EQ(cv::countNonZero(crop), 101);
    }
}

TEST(GreyCrop, LargeFrameCutAroundTheCentroid) {
    cv::Mat frame = Frame(640, 480);
    // The disc is about 300 pixels across, so the window cuts it on all sides. The smaller disc
    // has another grey and lies off centre, so a shifted or mirrored crop would show.
    cv::circle(frame, cv::Point(400, 300), 150, cv::Scalar(90, 140, 210), cv::FILLED);
    cv::circle(frame, cv::Point(380, 320), 40, cv::Scalar(20, 60, 250), cv::FILLED);
    const CSilhouette silhouette = ScanSilhouette(frame);
    const cv::Mat crop = CutGreyCrop(frame, silhouette.centroid);
    ExpectCropMirrorsFrame(frame, crop, silhouette.centroid);
}

}  // namespace
