// The plain pair loop, kept as the reference the production counting must match.
#pragma once

#include <cstdlib>
#include <vector>

#include "features/RelationalCounts.h"

// Lists the non-zero pixels row by row, then visits every pair, so the time grows with the square
// of their number. The image must hold one byte per pixel.
inline CRelationCounts ReferenceRelationalCounts(const cv::Mat& boundary) {
    CRelationCounts counts{};
    std::vector<cv::Point> points;
    for (int row = 0; row < boundary.rows; ++row) {
        for (int col = 0; col < boundary.cols; ++col) {
            if (boundary.at<unsigned char>(row, col) != 0) {
                points.emplace_back(col, row);
            }
        }
    }
    for (std::size_t j = 0; j < points.size(); ++j) {
        // Starting at j counts each pair once and each point with itself: 3 points give 6 counts.
        for (std::size_t k = j; k < points.size(); ++k) {
            const int dx = std::abs(points[j].x - points[k].x);
            const int dy = std::abs(points[j].y - points[k].y);
            ++counts[RelationCell(dx, dy, boundary.cols, boundary.rows)];
        }
    }
    return counts;
}
