/*
 * Tests the path from a crop holding a filled shape to the numbers computed from its outline.
 * ExtractBoundary turns the crop into an outline of 0 and 255, and the relational distribution,
 * the Hu moments and the point list are taken from that image; the ellipse values are then fitted
 * to the point list. Expected results come from hand-worked cells, from the plain pair loop in the
 * support header, or from a second form of the same function. The GatheredPoints tests hold the
 * forms that take a CBoundaryPoints to the results of the image forms. Random inputs use fixed
 * seeds, and helpers such as ImageWithCells and NonZeroCells name cells as (row, column), while
 * OpenCV points are (x, y).
 */
#include "features/Relational.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "support/ReferenceRelational.h"

namespace {

using Cell = std::pair<int, int>;  // (row, column)

// Size is given width first but cells row first, so a cell (3, 7) is x = 7, y = 3. Cells must lie
// inside the image.
cv::Mat ImageWithCells(int width, int height, const std::vector<Cell>& cells) {
    cv::Mat image = cv::Mat::zeros(height, width, CV_8UC1);
    for (const auto& [row, column] : cells) {
        image.at<unsigned char>(row, column) = 255;
    }
    return image;
}

// Takes any non-zero value as set and returns an ordered set, so two outlines compare equal
// whatever their pixel values.
std::set<Cell> NonZeroCells(const cv::Mat& image) {
    std::set<Cell> cells;
    for (int row = 0; row < image.rows; ++row) {
        for (int column = 0; column < image.cols; ++column) {
            if (image.at<unsigned char>(row, column) != 0) {
                cells.insert({row, column});
            }
        }
    }
    return cells;
}

// --- Relational distribution --------------------------------------------------

struct DistributionCase {
    const char* name;
    int width;
    int height;
    // Cells as (row, column), drawn by ImageWithCells; the order in which they are listed has no
    // effect.
    std::vector<Cell> points;
    // (v, u) -> value; every other cell must be 0.
    std::map<Cell, float> expected;
};

class DistributionTest : public testing::TestWithParam<DistributionCase> {};

TEST_P(DistributionTest, GivesTheExpectedCells) {
    const DistributionCase& c = GetParam();
    cv::Mat feature;
    ComputeRelationalDistribution(ImageWithCells(c.width, c.height, c.points), feature);
    // Type and size are asserted, not just expected, because the at<float> reads below are valid
    // only on a 32 × 32 float matrix.
    ASSERT_EQ(feature.type(), CV_32FC1);
    ASSERT_EQ(feature.size(), cv::Size(32, 32));
    for (int v = 0; v < 32; ++v) {
        for (int u = 0; u < 32; ++u) {
            const auto it = c.expected.find({v, u});
            // Exact comparison works because the shares come out whole. Three points make 3 × 4 /
            // 2 = 6 pairs, self-pairs included, so 4 of them give 255 × 4 / 6 = 170 and 2 give 85.
            const float want = it == c.expected.end() ? 0.0F : it->second;
            EXPECT_EQ(feature.at<float>(v, u), want) << "cell (" << v << ", " << u << ")";
        }
    }
}

// Two points make three pairs: both self-pairs land in cell (0, 0), giving 170, and the remaining
// pair gives 85. Bins round down and stop at 31: 100 columns give 100 × 64 / 200 = 32, clamped to
// 31, while 193 rows give 193 × 32 / 200 = 30.88, so row 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, DistributionTest,
    testing::Values(
        // Three self-pairs and the pair 2 columns apart; the two pairs 10 rows apart.
        DistributionCase{"ThreePoints",
                         200,
                         200,
                         {{10, 10}, {10, 12}, {20, 10}},
                         {{{0, 0}, 170.0F}, {{1, 0}, 85.0F}}},
        // The horizontal scale is 64 / W: 100 columns already reach the last bin.
        DistributionCase{
            "Horizontal100", 200, 200, {{5, 10}, {5, 110}}, {{{0, 0}, 170.0F}, {{0, 31}, 85.0F}}},
        DistributionCase{
            "Horizontal199", 200, 200, {{5, 0}, {5, 199}}, {{{0, 0}, 170.0F}, {{0, 31}, 85.0F}}},
        DistributionCase{
            "Vertical199", 200, 200, {{0, 7}, {199, 7}}, {{{0, 0}, 170.0F}, {{31, 0}, 85.0F}}},
        DistributionCase{
            "Vertical193", 200, 200, {{3, 7}, {196, 7}}, {{{0, 0}, 170.0F}, {{30, 0}, 85.0F}}},
        // Not square: u = 50 × 64 / 200 = 16, v = 25 × 32 / 100 = 8.
        DistributionCase{"WidthAndHeightApart",
                         200,
                         100,
                         {{0, 0}, {25, 50}},
                         {{{0, 0}, 170.0F}, {{8, 16}, 85.0F}}},
        DistributionCase{"OnePoint", 200, 200, {{50, 50}}, {{{0, 0}, 255.0F}}}),
    [](const testing::TestParamInfo<DistributionCase>& info) { return info.param.name; });

// Boundaries of random blobs, from a handful of points to thousands.
cv::Mat RandomBoundary(std::mt19937& random, int blobs) {
    // Blobs may overlap and may run over the crop's edge. The fill value is 1 to 200, so a later
    // blob never erases an earlier one.
    cv::Mat crop = cv::Mat::zeros(200, 200, CV_8UC1);
    std::uniform_int_distribution<int> centre(0, 199);
    std::uniform_int_distribution<int> radius(1, 60);
    for (int i = 0; i < blobs; ++i) {
        cv::ellipse(crop, cv::Point(centre(random), centre(random)),
                    cv::Size(radius(random), radius(random)), centre(random), 0, 360,
                    cv::Scalar(1 + centre(random)), cv::FILLED);
    }
    ExtractBoundary(crop, crop);
    return crop;
}

TEST(RelationalDistribution, MatchesThePlainPairLoopAndSumsTo255) {
    // One generator runs through the whole loop, so adding or reordering blob counts changes the
    // boundaries that come after.
    std::mt19937 random(7);
    for (const int blobs : {1, 2, 3, 5, 8, 13}) {
        const cv::Mat boundary = RandomBoundary(random, blobs);
        const CRelationCounts counts = ReferenceRelationalCounts(boundary);
        double total = 0;
        for (const auto count : counts) {
            total += count;
        }
        // A boundary without points would make the division below 0 / 0, so the test stops here
        // instead.
        ASSERT_GT(total, 0);
        cv::Mat feature;
        ComputeRelationalDistribution(boundary, feature);
        double sum = 0;
        for (int cell = 0; cell < 1024; ++cell) {
            // Computed in double and narrowed to float once, at the end. The comparison is exact,
            // so a different order of rounding in the tested function can fail here.
            const float want = static_cast<float>(counts[cell] * 255.0 / total);
            ASSERT_EQ(feature.at<float>(cell / 32, cell % 32), want)
                << blobs << " blobs, cell " << cell;
            sum += feature.at<float>(cell / 32, cell % 32);
        }
        // Each cell was rounded to float separately, so the sum is only close to 255.
        EXPECT_NEAR(sum, 255.0, 1e-3) << blobs << " blobs";
    }
}

TEST(RelationalDistribution, EmptyBoundaryGivesNotANumberEverywhere) {
    // Filled with 5 beforehand, so a cell the function leaves untouched shows up as a number.
    cv::Mat feature(32, 32, CV_32FC1, cv::Scalar(5));
    ComputeRelationalDistribution(cv::Mat::zeros(200, 200, CV_8UC1), feature);
    for (int cell = 0; cell < 1024; ++cell) {
        EXPECT_TRUE(std::isnan(feature.at<float>(cell / 32, cell % 32))) << cell;
    }
}

// --- Boundary extraction ------------------------------------------------------

struct BoundaryCase {
    const char* name;
    // Draws on a zeroed 200 × 200 crop. Plain function pointers are enough because the lambdas in
    // the table capture nothing.
    void (*draw)(cv::Mat& crop);
    std::set<Cell> (*expected)();
};

// Bottom and right are inclusive, unlike the far edges of a cv::Rect: Rect(40, 50, 30, 10) covers
// columns 40 to 69 and rows 50 to 59, hence the call with (50, 40, 59, 69).
std::set<Cell> RectangleOutline(int top, int left, int bottom, int right) {
    std::set<Cell> cells;
    for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) {
            if (row == top || row == bottom || column == left || column == right) {
                cells.insert({row, column});
            }
        }
    }
    return cells;
}

// A boundary cell is a non-zero cell off the crop's outer rows and columns with a zero cell
// directly above, below, left or right. That is why a crop filled throughout has no boundary, and
// why a lone pixel is its own.
const BoundaryCase kBoundaryCases[] = {
    {"SolidRectangle", [](cv::Mat& crop) { crop(cv::Rect(40, 50, 30, 10)).setTo(120); },
     [] { return RectangleOutline(50, 40, 59, 69); }},
    // Touching the top and left edges: no boundary on the outer row or column,
    // and the cells next to them are interior.
    {"TouchesCropBorder", [](cv::Mat& crop) { crop(cv::Rect(0, 0, 10, 10)).setTo(9); },
     [] {
         std::set<Cell> cells;
         // The block covers rows and columns 0 to 9, so only row 9 and column 9 face zero cells.
         // Counting starts at 1 because the outer row and column are left out; (9, 9) is inserted
         // twice but kept once, which gives 17 cells.
         for (int i = 1; i <= 9; ++i) {
             cells.insert({9, i});
             cells.insert({i, 9});
         }
         return cells;
     }},
    // An L: the cell (12, 12) touches the notch only diagonally.
    {"DiagonalOnlyIsNotBoundary",
     [](cv::Mat& crop) {
         crop(cv::Rect(10, 10, 6, 3)).setTo(1);  // rows 10..12, columns 10..15
         crop(cv::Rect(10, 13, 3, 3)).setTo(1);  // rows 13..15, columns 10..12
     },
     [] {
         // Walks the outline side by side: the top, the left side, the right end of the arm, the
         // arm's underside, the right side of the leg, then its bottom. Cell (12, 12) is absent
         // because its four direct neighbours are all set and only (13, 13) is zero.
         std::set<Cell> cells;
         for (int column = 10; column <= 15; ++column) {
             cells.insert({10, column});
         }
         for (int row = 10; row <= 15; ++row) {
             cells.insert({row, 10});
         }
         cells.insert({11, 15});
         for (int column = 13; column <= 15; ++column) {
             cells.insert({12, column});
         }
         for (int row = 13; row <= 15; ++row) {
             cells.insert({row, 12});
         }
         for (int column = 11; column <= 12; ++column) {
             cells.insert({15, column});
         }
         return cells;
     }},
    {"WholeCropNonZero", [](cv::Mat& crop) { crop.setTo(3); }, [] { return std::set<Cell>{}; }},
    {"SinglePixel", [](cv::Mat& crop) { crop.at<unsigned char>(100, 100) = 1; },
     [] {
         return std::set<Cell>{{100, 100}};
     }},
};

class BoundaryTest : public testing::TestWithParam<BoundaryCase> {};

TEST_P(BoundaryTest, SeparateAndInPlaceGiveTheOutline) {
    const BoundaryCase& c = GetParam();
    cv::Mat crop = cv::Mat::zeros(200, 200, CV_8UC1);
    c.draw(crop);
    const std::set<Cell> expected = c.expected();

    cv::Mat separate;
    // Must run before the in-place call below, which overwrites the only copy of the drawing.
    ExtractBoundary(crop, separate);
    EXPECT_EQ(NonZeroCells(separate), expected);
    // Counts the cells that are neither 0 nor 255. NonZeroCells cannot see these, as it accepts
    // any non-zero value.
    EXPECT_EQ(cv::countNonZero((separate != 0) & (separate != 255)), 0);

    // Source and destination are the same matrix here, so an implementation that read neighbours
    // it had already overwritten would give a different outline.
    ExtractBoundary(crop, crop);
    EXPECT_EQ(NonZeroCells(crop), expected);
    EXPECT_EQ(cv::norm(crop, separate, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundaryTest, testing::ValuesIn(kBoundaryCases),
                         [](const testing::TestParamInfo<BoundaryCase>& info) {
                             return info.param.name;
                         });

// --- Boundary points and Hu moments ---------------------------------------------

TEST(BoundaryPoints, InteriorCellsInRasterOrder) {
    // Four of the eight cells lie on row 0, row 9, column 0 or column 19 and must be dropped. The
    // others are listed out of order and must come back by row, then column, as (x, y): cell (3,
    // 2) becomes point (2, 3).
    const cv::Mat image =
        ImageWithCells(20, 10, {{0, 5}, {5, 1}, {3, 7}, {3, 2}, {9, 9}, {4, 0}, {4, 19}, {8, 18}});
    const std::vector<cv::Point2f> points = CollectBoundaryPoints(image);
    const std::vector<cv::Point2f> expected = {{2, 3}, {7, 3}, {1, 5}, {18, 8}};
    EXPECT_EQ(points, expected);
    EXPECT_TRUE(CollectBoundaryPoints(cv::Mat::zeros(200, 200, CV_8UC1)).empty());
}

TEST(HuMoments, EveryNonZeroCellCountsOne) {
    cv::Mat bright = cv::Mat::zeros(200, 200, CV_8UC1);
    cv::ellipse(bright, cv::Point(90, 110), cv::Size(50, 20), 25, 0, 360, cv::Scalar(255),
                cv::FILLED);
    ExtractBoundary(bright, bright);
    cv::Mat dim = bright.clone();
    // Same cells with value 7 instead of 255. If pixel values were used as weights, the exact
    // comparison below would fail.
    dim.setTo(7, bright != 0);
    // The same shape elsewhere: the invariants do not move with it.
    cv::Mat shifted = cv::Mat::zeros(200, 200, CV_8UC1);
    // Moves the outline 20 columns right and 20 rows up. The copied rectangle has to contain the
    // whole outline, or the two shapes would differ.
    bright(cv::Rect(30, 80, 120, 60)).copyTo(shifted(cv::Rect(50, 60, 120, 60)));

    const CHuBlock hu = ComputeHuMoments(bright);
    EXPECT_GT(hu[0], 0.0);
    EXPECT_EQ(ComputeHuMoments(dim), hu);
    const CHuBlock moved = ComputeHuMoments(shifted);
    for (int i = 0; i < 7; ++i) {
        // Shifted coordinates round differently, so this is not exact. The relative part suits the
        // larger invariants, and the absolute 1e-9 covers those close to 0.
        EXPECT_NEAR(moved[i], hu[i], 1e-9 + 1e-6 * std::abs(hu[i])) << "h" << i + 1;
    }
    // An empty boundary gives what OpenCV gives for an empty image.
    EXPECT_EQ(ComputeHuMoments(cv::Mat::zeros(200, 200, CV_8UC1)), CHuBlock{});
}

// The forms that take the gathered points against the image forms, which run
// OpenCV's own moments over the image: bit for bit on every kind of boundary.
struct GatheredCase {
    const char* name;
    cv::Mat image;
};

std::vector<GatheredCase> GatheredCases() {
    std::vector<GatheredCase> cases;
    cases.push_back({"empty", cv::Mat::zeros(200, 200, CV_8UC1)});
    cases.push_back({"one cell", ImageWithCells(200, 200, {{100, 100}})});
    // Three of these cells lie on the image border. They count in the gathering and in the
    // moments, but CollectBoundaryPoints must leave them out in both of its forms.
    cases.push_back({"on the border", ImageWithCells(20, 10, {{0, 5}, {4, 0}, {9, 9}, {3, 7}})});
    cases.push_back({"one pixel image", cv::Mat(1, 1, CV_8UC1, cv::Scalar(255))});
    cv::Mat ellipse = cv::Mat::zeros(200, 200, CV_8UC1);
    cv::ellipse(ellipse, cv::Point(90, 110), cv::Size(70, 30), 25, 0, 360, cv::Scalar(9),
                cv::FILLED);
    ExtractBoundary(ellipse, ellipse);
    cases.push_back({"ellipse outline", ellipse});
    cases.push_back({"full image", cv::Mat(200, 200, CV_8UC1, cv::Scalar(1))});
    // Shared by all the noisy images in turn, so a new entry in the middle of the list changes
    // every image after it.
    std::mt19937 random(4242);
    const struct {
        const char* name;
        int width;
        int height;
        double density;
    } noisy[] = {{"sparse", 200, 200, 0.02}, {"half", 200, 200, 0.5}, {"dense", 200, 200, 0.97},
                 {"wide", 641, 13, 0.3},     {"tall", 7, 300, 0.4},   {"odd", 201, 199, 0.1}};
    for (const auto& n : noisy) {
        cv::Mat image = cv::Mat::zeros(n.height, n.width, CV_8UC1);
        std::bernoulli_distribution set(n.density);
        // Starts at 1 so that a cell chosen as set is never written as 0.
        std::uniform_int_distribution<int> value(1, 255);
        for (int row = 0; row < n.height; ++row) {
            for (int column = 0; column < n.width; ++column) {
                if (set(random)) {
                    image.at<unsigned char>(row, column) =
                        static_cast<unsigned char>(value(random));
                }
            }
        }
        cases.push_back({n.name, image});
    }
    return cases;
}

TEST(GatheredPoints, GiveWhatTheImageFormsGive) {
    // Kept across all cases on purpose: every gathering must fully replace the one before, whether
    // the new image is larger, smaller or empty.
    CBoundaryPoints gathered;
    // A left-over gathering of another size first.
    GatherBoundaryPoints(cv::Mat(31, 17, CV_8UC1, cv::Scalar(3)), gathered);
    for (const GatheredCase& c : GatheredCases()) {
        SCOPED_TRACE(c.name);
        GatherBoundaryPoints(c.image, gathered);
        EXPECT_EQ(gathered.Count(), NonZeroCells(c.image).size());

        const CHuBlock want = ComputeHuMoments(c.image);
        const CHuBlock got = ComputeHuMoments(gathered);
        // Compares bytes rather than values, so even 0.0 against -0.0 counts as a difference.
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), sizeof want));

        // Starts with three stray points, so a function that appended instead of replacing would
        // fail.
        std::vector<cv::Point2f> points(3, cv::Point2f(5.0F, 6.0F));
        CollectBoundaryPoints(gathered, points);
        EXPECT_EQ(points, CollectBoundaryPoints(c.image));

        cv::Mat wantRelation;
        cv::Mat gotRelation;
        ComputeRelationalDistribution(c.image, wantRelation);
        ComputeRelationalDistribution(gathered, gotRelation);
        ASSERT_EQ(gotRelation.size(), wantRelation.size());
        // Compares the raw bytes of both matrices. The empty image gives not-a-number cells, which
        // never compare equal as floats but do match byte for byte.
        EXPECT_TRUE(std::equal(gotRelation.datastart, gotRelation.dataend, wantRelation.datastart,
                               wantRelation.dataend));
    }
}

TEST(GatheredPoints, ImageOfAnotherTypeHasNone) {
    CBoundaryPoints gathered;
    // Gathers 64 points first, so that the float image and then the empty matrix must clear them
    // rather than merely add nothing.
    GatherBoundaryPoints(cv::Mat(8, 8, CV_8UC1, cv::Scalar(1)), gathered);
    GatherBoundaryPoints(cv::Mat(8, 8, CV_32FC1, cv::Scalar(1.0F)), gathered);
    EXPECT_EQ(gathered.Count(), 0U);
    EXPECT_TRUE(gathered.usedRows.empty());
    GatherBoundaryPoints(cv::Mat(), gathered);
    EXPECT_EQ(gathered.Count(), 0U);
    EXPECT_EQ(ComputeHuMoments(gathered), CHuBlock{});
}

// --- Ellipse values -------------------------------------------------------------

std::vector<cv::Point2f> BoundaryOfEllipse(cv::Size axes, double angle) {
    // The axes are half lengths, as cv::ellipse takes them. With the centre at (100, 100), half
    // lengths below 99 keep the outline off the crop's border, where points would be dropped.
    cv::Mat crop = cv::Mat::zeros(200, 200, CV_8UC1);
    cv::ellipse(crop, cv::Point(100, 100), axes, angle, 0, 360, cv::Scalar(180), cv::FILLED);
    ExtractBoundary(crop, crop);
    return CollectBoundaryPoints(crop);
}

TEST(EllipseValues, FewerThanFivePointsGiveNotANumber) {
    const std::vector<cv::Point2f> points = {{1, 1}, {5, 2}, {9, 7}, {3, 8}, {6, 6}};
    for (std::size_t n = 0; n < 5; ++n) {
        // Takes the first n points, from none to four. Fitting an ellipse needs five, and the
        // check after the loop shows that the full list does give a value.
        const CEllipseValues values =
            ComputeEllipseValues(std::vector<cv::Point2f>(points.begin(), points.begin() + n));
        EXPECT_TRUE(std::isnan(values.angle)) << n;
        EXPECT_TRUE(std::isnan(values.eccentricity)) << n;
        EXPECT_TRUE(std::isnan(values.area)) << n;
    }
    EXPECT_FALSE(std::isnan(ComputeEllipseValues(points).area));
}

TEST(EllipseValues, CircleHasNoEccentricity) {
    for (const int radius : {10, 30, 50}) {
        // A digital circle with the symmetries of the square grid.
        cv::Mat crop = cv::Mat::zeros(200, 200, CV_8UC1);
        cv::circle(crop, cv::Point(100, 100), radius, cv::Scalar(90), cv::FILLED);
        ExtractBoundary(crop, crop);
        const CEllipseValues values = ComputeEllipseValues(CollectBoundaryPoints(crop));
        // Exactly 0, not just near it: the outline is symmetric in both grid directions, so the
        // two fitted axes must come out equal. A circle has no major direction, so the angle is
        // only checked for its range.
        EXPECT_EQ(values.eccentricity, 0.0F) << radius;
        EXPECT_GT(values.angle, -90.0F);
        EXPECT_LE(values.angle, 90.0F);
        // Full axes: about (2r)² × 3.14.
        EXPECT_NEAR(values.area, 4.0 * radius * radius * 3.14, 0.1 * 4.0 * radius * radius * 3.14);
    }
}

struct OrientationCase {
    double drawnAngle;  // rotation from +x towards +y
    // An axis has no head or tail, so directions 180 degrees apart are the same.
    double direction;   // expected major-axis direction in (−90, 90]
};

class EllipseOrientationTest : public testing::TestWithParam<OrientationCase> {};

TEST_P(EllipseOrientationTest, MajorAxisIsWidthWithItsDirection) {
    const OrientationCase& c = GetParam();
    // Semi-axes 60 and 20: eccentricity sqrt(1 − 1/9) ≈ 0.943.
    const CEllipseValues values = ComputeEllipseValues(BoundaryOfEllipse({60, 20}, c.drawnAngle));
    EXPECT_GT(values.angle, -90.0F);
    EXPECT_LE(values.angle, 90.0F);
    // The outline is made of whole pixels, so the fitted direction may be off by up to 1.5
    // degrees.
    EXPECT_NEAR(values.angle, c.direction, 1.5);
    EXPECT_GT(values.eccentricity, 0.0F);
    EXPECT_LT(values.eccentricity, 1.0F);
    EXPECT_NEAR(values.eccentricity, std::sqrt(1.0 - 1.0 / 9.0), 0.01);
    // The area is the product of the full axes and 3.14, with no division by 4: 120 × 40 × 3.14 =
    // 15072, give or take 3 percent, about 452.
    EXPECT_NEAR(values.area, 120.0 * 40.0 * 3.14, 0.03 * 120.0 * 40.0 * 3.14);
}

// Drawn angles above 90 come back less 180: 120 gives -60 and 179 gives -1. Exactly 90 stays 90,
// as the range includes its upper end but not -90.
INSTANTIATE_TEST_SUITE_P(Orientations, EllipseOrientationTest,
                         testing::Values(OrientationCase{0, 0}, OrientationCase{30, 30},
                                         OrientationCase{60, 60}, OrientationCase{90, 90},
                                         OrientationCase{120, -60}, OrientationCase{150, -30},
                                         OrientationCase{179, -1}));

}  // namespace
