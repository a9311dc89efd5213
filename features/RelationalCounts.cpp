#include "features/RelationalCounts.h"

#include <vector>

void CountRelationalPairs(const cv::Mat& boundary, CRelationCounts& counts) {
    counts.fill(0);
    struct Point {
        int x;
        int y;
    };
    std::vector<Point> points;
    for (int row = 0; row < boundary.rows; ++row) {
        const unsigned char* line = boundary.ptr<unsigned char>(row);
        for (int col = 0; col < boundary.cols; ++col) {
            if (line[col] != 0) {
                points.push_back({col, row});
            }
        }
    }
    const std::size_t n = points.size();
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = j; k < n; ++k) {
            const int dx = std::abs(points[j].x - points[k].x);
            const int dy = std::abs(points[j].y - points[k].y);
            ++counts[RelationCell(dx, dy, boundary.cols, boundary.rows)];
        }
    }
}
