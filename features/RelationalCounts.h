// Pair counting of the relational distribution: every unordered pair of
// non-zero cells of a boundary image, each cell paired with itself once, votes
// into a 32 × 32 grid by its horizontal and vertical distance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

using CRelationCounts = std::array<std::uint32_t, 32 * 32>;

// Bins of a displacement (dx, dy) in an image of width W and height H:
// u = (dx × 64) / W and v = (dy × 32) / H, each clamped to 31; cell v × 32 + u.
inline int RelationCell(int dx, int dy, int width, int height) {
    int u = (dx * 64) / width;
    int v = (dy * 32) / height;
    if (u >= 32) {
        u = 31;
    }
    if (v >= 32) {
        v = 31;
    }
    return v * 32 + u;
}

// How the pairs are counted; every method gives the same counts. kAuto takes
// the fastest one for the number of points. kColumnSums falls back to
// kRowPairs on images too wide or too tall for it (wider than 4,096 cells, or
// more than 64 vertical distances in a bin).
enum class ERelationMethod { kAuto, kColumnSums, kRowPairs, kTransform };

// From this many points on kAuto counts through the transform.
inline constexpr std::size_t kRelationTransformThreshold = 8000;

// The non-zero cells of a boundary image, gathered once for every measure
// taken from them: row after row, each row's columns ascending.
struct CBoundaryPoints {
    int width = 0;
    int height = 0;
    std::vector<int> columns;   // of the points, in raster order
    std::vector<int> rowStart;  // points of row r: rowStart[r] .. rowStart[r + 1]
    std::vector<int> usedRows;  // rows that hold at least one point, ascending
    std::size_t Count() const { return columns.size(); }
};

// Gathers the non-zero cells of `boundary` (CV_8UC1; any other type or an
// empty image gives no point) into `points`, keeping its buffers.
void GatherBoundaryPoints(const cv::Mat& boundary, CBoundaryPoints& points);

// Counts the pairs of the non-zero cells of `boundary` (CV_8UC1) into `counts`.
// Safe to call from several threads at once.
void CountRelationalPairs(const cv::Mat& boundary, CRelationCounts& counts,
                          ERelationMethod method = ERelationMethod::kAuto);
// The same from the points gathered from it.
void CountRelationalPairs(const CBoundaryPoints& points, CRelationCounts& counts,
                          ERelationMethod method = ERelationMethod::kAuto);
