#include "features/RelationalCounts.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/ReferenceRelational.h"

namespace {

cv::Mat Blank(int width, int height) {
    return cv::Mat::zeros(height, width, CV_8UC1);
}

cv::Mat WithPoints(int width, int height, const std::vector<cv::Point>& points) {
    cv::Mat image = Blank(width, height);
    for (const cv::Point& p : points) {
        image.at<unsigned char>(p) = 255;
    }
    return image;
}

// Each interior cell set with probability `density`.
cv::Mat RandomInterior(int width, int height, double density, unsigned seed) {
    cv::Mat image = Blank(width, height);
    std::mt19937 random(seed);
    std::bernoulli_distribution set(density);
    for (int row = 1; row < height - 1; ++row) {
        for (int col = 1; col < width - 1; ++col) {
            if (set(random)) {
                image.at<unsigned char>(row, col) = 255;
            }
        }
    }
    return image;
}

// Cells of the box at (x, y) of size w × h in a 200 × 200 image set with
// probability `density`; its corners always set, so that the box is exact.
cv::Mat RandomBox(int x, int y, int w, int h, double density, unsigned seed) {
    cv::Mat image = Blank(200, 200);
    std::mt19937 random(seed);
    std::bernoulli_distribution set(density);
    for (int row = y; row < y + h; ++row) {
        for (int col = x; col < x + w; ++col) {
            if (set(random)) {
                image.at<unsigned char>(row, col) = 255;
            }
        }
    }
    for (const cv::Point corner : {cv::Point(x, y), cv::Point(x + w - 1, y + h - 1)}) {
        image.at<unsigned char>(corner) = 255;
    }
    return image;
}

// Exactly `count` distinct interior cells of a 200 × 200 image.
cv::Mat RandomCount(std::size_t count, unsigned seed) {
    std::vector<int> cells(198 * 198);
    std::iota(cells.begin(), cells.end(), 0);
    std::mt19937 random(seed);
    std::shuffle(cells.begin(), cells.end(), random);
    cv::Mat image = Blank(200, 200);
    for (std::size_t i = 0; i < count; ++i) {
        image.at<unsigned char>(1 + cells[i] / 198, 1 + cells[i] % 198) = 255;
    }
    return image;
}

cv::Mat FullInterior(int width, int height) {
    cv::Mat image = Blank(width, height);
    image(cv::Rect(1, 1, width - 2, height - 2)).setTo(255);
    return image;
}

cv::Mat Disc(int width, int height, cv::Point centre, int radius, int thickness) {
    cv::Mat image = Blank(width, height);
    cv::circle(image, centre, radius, cv::Scalar(255), thickness);
    return image;
}

struct CCountCase {
    const char* name;
    std::function<cv::Mat()> make;
};

const std::vector<CCountCase>& CountCases() {
    static const std::vector<CCountCase> cases = {
        {"Empty", [] { return Blank(200, 200); }},
        {"EmptyOtherSize", [] { return Blank(64, 48); }},
        {"SinglePoint",
         [] {
             return WithPoints(200, 200, {{57, 131}});
         }},
        {"ThreePointExample",
         [] {
             return WithPoints(200, 200, {{10, 10}, {12, 10}, {10, 20}});
         }},
        // 100 and 199 columns apart share the clamped last column; 199 and
        // 193 rows apart fall in the last two rows of bins.
        {"ClampHorizontal",
         [] {
             return WithPoints(200, 200, {{0, 5}, {100, 5}, {199, 5}});
         }},
        {"ClampVertical",
         [] {
             return WithPoints(200, 200, {{3, 0}, {3, 193}, {3, 199}});
         }},
        {"Corners",
         [] {
             return WithPoints(200, 200, {{0, 0}, {199, 0}, {0, 199}, {199, 199}});
         }},
        {"AllBinEdges",
         [] {
             // A diagonal and an anti-diagonal hit every horizontal and vertical
             // distance, so every bin boundary is crossed.
             std::vector<cv::Point> points;
             for (int i = 0; i < 200; i += 1) {
                 points.emplace_back(i, i);
                 points.emplace_back(199 - i, i);
             }
             return WithPoints(200, 200, points);
         }},
        {"NonBinaryValues",
         [] {
             cv::Mat image = Blank(200, 200);
             image.at<unsigned char>(4, 9) = 1;
             image.at<unsigned char>(150, 30) = 17;
             image.at<unsigned char>(60, 190) = 254;
             return image;
         }},
        {"Sparse0p5Seed1", [] { return RandomInterior(200, 200, 0.005, 1); }},
        {"Sparse0p5Seed2", [] { return RandomInterior(200, 200, 0.005, 2); }},
        {"Sparse2Seed3", [] { return RandomInterior(200, 200, 0.02, 3); }},
        {"Sparse4Seed4", [] { return RandomInterior(200, 200, 0.04, 4); }},
        {"Sparse12Seed5", [] { return RandomInterior(200, 200, 0.12, 5); }},
        {"Half50Seed6", [] { return RandomInterior(200, 200, 0.5, 6); }},
        // Horizontal distances of 97 and more share the last column: boxes
        // either side of that width.
        {"BoxWidest96", [] { return RandomBox(40, 30, 97, 150, 0.3, 13); }},
        {"BoxWidest97", [] { return RandomBox(40, 30, 98, 150, 0.3, 14); }},
        {"BoxWidest99", [] { return RandomBox(40, 30, 100, 150, 0.3, 15); }},
        {"Ring",
         [] {
             return Disc(200, 200, {100, 100}, 90, 1);
         }},
        {"ThickRingOffCentre",
         [] {
             return Disc(200, 200, {70, 120}, 50, 6);
         }},
        {"DenseDisc",
         [] {
             return Disc(200, 200, {100, 100}, 80, cv::FILLED);
         }},
        {"SmallDenseBlob",
         [] {
             return Disc(200, 200, {30, 170}, 12, cv::FILLED);
         }},
        {"FullInterior", [] { return FullInterior(200, 200); }},
        {"FullImageWithBorder", [] { return cv::Mat(48, 64, CV_8UC1, cv::Scalar(255)); }},
        {"Other64x48Sparse", [] { return RandomInterior(64, 48, 0.1, 7); }},
        {"Other64x48Full", [] { return FullInterior(64, 48); }},
        {"Other201x199Sparse", [] { return RandomInterior(201, 199, 0.03, 8); }},
        {"Other201x199Dense", [] { return RandomInterior(201, 199, 0.4, 9); }},
        {"Other201x199Full", [] { return FullInterior(201, 199); }},
        {"NarrowerThan32", [] { return RandomInterior(7, 3, 0.9, 10); }},
        {"SingleRow", [] { return cv::Mat(1, 150, CV_8UC1, cv::Scalar(255)); }},
        {"SingleColumn", [] { return cv::Mat(150, 1, CV_8UC1, cv::Scalar(255)); }},
        {"WideImage", [] { return RandomInterior(640, 40, 0.15, 11); }},
        {"RegionOfLargerImage",
         [] {
             // A view whose rows are further apart than its width.
             static cv::Mat whole = RandomInterior(300, 260, 0.2, 12);
             return whole(cv::Rect(37, 21, 200, 200));
         }},
        // Tall bins: column sums near a byte's limit, vote bytes flushed often.
        {"TallDenseNarrow", [] { return RandomInterior(16, 2000, 0.6, 16); }},
        // Rows of more points than a vote set may take between flushes.
        {"TallWithFullRows",
         [] {
             cv::Mat image = RandomInterior(120, 2000, 0.01, 17);
             for (int row = 5; row < 2000; row += 97) {
                 image.row(row).setTo(255);
             }
             return image;
         }},
        // Full rows under full rows: one row's adds alone would overflow a
        // vote byte.
        {"TallBlockOfFullRows",
         [] {
             cv::Mat image = Blank(64, 2000);
             image.rowRange(0, 130).setTo(255);
             return image;
         }},
        // Beyond the column sums' reach: the row pairs count instead.
        {"TooTallForColumnSums", [] { return RandomInterior(30, 2200, 0.05, 18); }},
        {"TooWideForColumnSums", [] { return RandomInterior(4100, 3, 0.2, 19); }},
    };
    return cases;
}

void PrintTo(const CCountCase& c, std::ostream* out) {
    *out << c.name;
}

class RelationalCountsTest : public testing::TestWithParam<CCountCase> {};

TEST_P(RelationalCountsTest, EveryMethodMatchesThePairLoop) {
    const cv::Mat boundary = GetParam().make();
    const CRelationCounts expected = ReferenceRelationalCounts(boundary);
    for (const ERelationMethod method : {ERelationMethod::kAuto, ERelationMethod::kColumnSums,
                                         ERelationMethod::kRowPairs, ERelationMethod::kTransform}) {
        CRelationCounts counts;
        counts.fill(7);  // every cell must be overwritten
        CountRelationalPairs(boundary, counts, method);
        EXPECT_EQ(counts, expected) << "method " << static_cast<int>(method);
    }
}

INSTANTIATE_TEST_SUITE_P(PointSets, RelationalCountsTest, testing::ValuesIn(CountCases()),
                         [](const testing::TestParamInfo<CCountCase>& info) {
                             return std::string(info.param.name);
                         });

// The reference itself on the worked example, so that both cannot drift together.
TEST(RelationalCounts, ThreePointExampleCells) {
    const cv::Mat boundary = WithPoints(200, 200, {{10, 10}, {12, 10}, {10, 20}});
    for (const ERelationMethod method : {ERelationMethod::kAuto, ERelationMethod::kColumnSums,
                                         ERelationMethod::kRowPairs, ERelationMethod::kTransform}) {
        CRelationCounts counts;
        CountRelationalPairs(boundary, counts, method);
        CRelationCounts expected{};
        expected[0] = 4;       // three self-pairs and the pair 2 columns apart
        expected[1 * 32] = 2;  // the two pairs 10 rows apart
        EXPECT_EQ(counts, expected) << "method " << static_cast<int>(method);
    }
}

TEST(RelationalCounts, FullInteriorTotalIsAllPairs) {
    CRelationCounts counts;
    CountRelationalPairs(FullInterior(200, 200), counts);
    const std::uint64_t n = 198 * 198;
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}), n * (n + 1) / 2);
}

// The automatic choice switches method at the threshold; both sides must agree
// with the pair loop.
TEST(RelationalCounts, AroundTheThreshold) {
    const std::size_t t = kRelationTransformThreshold;
    for (const std::size_t count : {t - 2, t - 1, t, t + 1}) {
        const cv::Mat boundary = RandomCount(count, static_cast<unsigned>(count));
        ASSERT_EQ(static_cast<std::size_t>(cv::countNonZero(boundary)), count);
        CRelationCounts counts;
        CountRelationalPairs(boundary, counts);
        EXPECT_EQ(counts, ReferenceRelationalCounts(boundary)) << count << " points";
    }
}

// Buffers are kept per thread: calls on many threads at once, each switching
// between sizes and methods, must not disturb one another.
TEST(RelationalCounts, ConcurrentCallsOfMixedSizes) {
    const std::vector<cv::Mat> images = {
        RandomInterior(200, 200, 0.3, 21),  RandomInterior(64, 48, 0.5, 22),
        RandomInterior(200, 200, 0.02, 23), RandomInterior(201, 199, 0.25, 24),
        Disc(200, 200, {90, 110}, 60, 3),
    };
    std::vector<CRelationCounts> expected;
    for (const cv::Mat& image : images) {
        expected.push_back(ReferenceRelationalCounts(image));
    }
    constexpr int kThreads = 8;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const std::size_t which = (t + round) % images.size();
                const ERelationMethod methods[] = {
                    ERelationMethod::kTransform, ERelationMethod::kRowPairs,
                    ERelationMethod::kColumnSums, ERelationMethod::kAuto};
                const ERelationMethod method = methods[round % 4];
                CRelationCounts counts;
                CountRelationalPairs(images[which], counts, method);
                if (counts != expected[which]) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

TEST(RelationalCounts, EmptyMatrixGivesZeroCounts) {
    CRelationCounts counts;
    counts.fill(3);
    CountRelationalPairs(cv::Mat(), counts);
    EXPECT_EQ(counts, CRelationCounts{});
}

}  // namespace
