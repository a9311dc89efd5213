// Shape descriptors of a grey crop: its four-neighbour boundary, the 32 × 32
// relational distribution of boundary-pixel distances, the boundary point list
// and the seven Hu moments, plus the ellipse measures fitted to the boundary.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "features/RelationalCounts.h"
#include "features/SignSample.h"

// Side of the relational distribution grid.
inline constexpr int kRelationSide = 32;

// Sets to 255 every interior cell of `source` (CV_8UC1) that is non-zero and
// has a zero left, right, upper or lower neighbour; every other cell becomes
// 0. `source` and `destination` may be the same image.
void ExtractBoundary(const cv::Mat& source, cv::Mat& destination);

// Fills `feature` (made CV_32FC1, 32 × 32) with count × 255 / total for every
// cell of the pair counts of the non-zero cells of `boundary` (CV_8UC1). With
// no non-zero cell every value is a quiet not-a-number.
void ComputeRelationalDistribution(const cv::Mat& boundary, cv::Mat& feature);
// The same from the points gathered from the boundary.
void ComputeRelationalDistribution(const CBoundaryPoints& points, cv::Mat& feature);

// The non-zero interior cells of `image` (CV_8UC1) as (x = column, y = row),
// in raster order.
std::vector<cv::Point2f> CollectBoundaryPoints(const cv::Mat& image);
// The same into `points`, whose capacity is kept.
void CollectBoundaryPoints(const cv::Mat& image, std::vector<cv::Point2f>& points);
// The same from the points gathered from the image.
void CollectBoundaryPoints(const CBoundaryPoints& gathered, std::vector<cv::Point2f>& points);

// The seven Hu invariants of `boundary` (CV_8UC1), every non-zero cell counting 1.
CHuBlock ComputeHuMoments(const cv::Mat& boundary);
// The same from the points gathered from the boundary: the raw moments are
// sums of whole numbers, exact in any order, so the invariants are bit for bit
// those of the image form.
CHuBlock ComputeHuMoments(const CBoundaryPoints& points);

// The three ellipse measures of a frame's result file.
struct CEllipseValues {
    // Direction of the major axis in degrees, in (−90, 90], from +x towards +y.
    float angle = 0.0F;
    // sqrt(1 − minor² / major²).
    float eccentricity = 0.0F;
    // minor × major × 3.14 (full axis lengths).
    float area = 0.0F;
};

// Fits an ellipse to `points` by least squares. Fewer than five points, or a
// fit that fails, give quiet not-a-numbers.
CEllipseValues ComputeEllipseValues(const std::vector<cv::Point2f>& points);
