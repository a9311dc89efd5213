#include "features/RelationalCounts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <vector>

// Two exact ways to count the same pairs. Few points: visit the pairs, grouped
// by row so that each row pair adds into one row of the grid. Many points: the
// autocorrelation of the binary image gives, for every displacement, how many
// pairs have it; its cost does not depend on the number of points.
namespace {

// Buffers kept per thread: allocating them per frame costs more than the count.
struct CPairScratch {
    std::vector<int> columns;           // columns of the points, row after row
    std::vector<int> rowStart;          // points of row r: rowStart[r] .. rowStart[r + 1]
    std::vector<int> usedRows;          // rows that hold at least one point
    std::vector<std::uint8_t> uSigned;  // u bin of (a − b + width − 1)
    std::vector<std::uint8_t> vOf;      // v bin of a vertical distance
    int binWidth = -1;
    int binHeight = -1;
    cv::Mat padded;
    cv::Mat spectrum;
    cv::Mat correlation;
};

CPairScratch& Scratch() {
    thread_local CPairScratch scratch;
    return scratch;
}

void PrepareBins(CPairScratch& s, int width, int height) {
    if (s.binWidth == width && s.binHeight == height) {
        return;
    }
    s.uSigned.resize(2 * static_cast<std::size_t>(width) - 1);
    for (int d = -(width - 1); d <= width - 1; ++d) {
        const int dx = d < 0 ? -d : d;
        s.uSigned[d + width - 1] = static_cast<std::uint8_t>(RelationCell(dx, 0, width, height));
    }
    s.vOf.resize(height);
    for (int dy = 0; dy < height; ++dy) {
        s.vOf[dy] = static_cast<std::uint8_t>(RelationCell(0, dy, width, height) / 32);
    }
    s.binWidth = width;
    s.binHeight = height;
}

// Gathers the non-zero cells in raster order, grouped by row; skips zero runs
// eight bytes at a time.
std::size_t CollectPoints(const cv::Mat& boundary, CPairScratch& s) {
    const int width = boundary.cols;
    s.columns.clear();
    s.usedRows.clear();
    s.rowStart.resize(static_cast<std::size_t>(boundary.rows) + 1);
    for (int row = 0; row < boundary.rows; ++row) {
        s.rowStart[row] = static_cast<int>(s.columns.size());
        const unsigned char* line = boundary.ptr<unsigned char>(row);
        int col = 0;
        while (col < width) {
            if (col + 8 <= width) {
                std::uint64_t word;
                std::memcpy(&word, line + col, sizeof word);
                if (word == 0) {
                    col += 8;
                    continue;
                }
            }
            if (line[col] != 0) {
                s.columns.push_back(col);
            }
            ++col;
        }
        if (static_cast<int>(s.columns.size()) != s.rowStart[row]) {
            s.usedRows.push_back(row);
        }
    }
    s.rowStart[boundary.rows] = static_cast<int>(s.columns.size());
    return s.columns.size();
}

void CountByRowPairs(CPairScratch& s, int width, CRelationCounts& counts) {
    const int* columns = s.columns.data();
    const std::uint8_t* uOf = s.uSigned.data() + (width - 1);
    counts[0] += static_cast<std::uint32_t>(s.columns.size());  // each point with itself
    const std::size_t rows = s.usedRows.size();
    for (std::size_t i = 0; i < rows; ++i) {
        const int r1 = s.usedRows[i];
        const int* first = columns + s.rowStart[r1];
        const int* firstEnd = columns + s.rowStart[r1 + 1];
        // The same row: columns ascend, so b − a > 0.
        std::uint32_t* same = counts.data() + 32 * s.vOf[0];
        for (const int* a = first; a != firstEnd; ++a) {
            for (const int* b = a + 1; b != firstEnd; ++b) {
                ++same[uOf[*b - *a]];
            }
        }
        for (std::size_t k = i + 1; k < rows; ++k) {
            const int r2 = s.usedRows[k];
            std::uint32_t* line = counts.data() + 32 * s.vOf[r2 - r1];
            const int* second = columns + s.rowStart[r2];
            const int* secondEnd = columns + s.rowStart[r2 + 1];
            for (const int* a = first; a != firstEnd; ++a) {
                const std::uint8_t* fromA = uOf + *a;
                for (const int* b = second; b != secondEnd; ++b) {
                    ++line[fromA[-*b]];
                }
            }
        }
    }
}

void CountByAutocorrelation(CPairScratch& s, int width, CRelationCounts& counts) {
    // Only the bounding box of the points matters; padding it to at least
    // 2w − 1 × 2h − 1 keeps the circular correlation free of wrap-around.
    int minX = width;
    int maxX = -1;
    for (const int col : s.columns) {
        minX = col < minX ? col : minX;
        maxX = col > maxX ? col : maxX;
    }
    const int minY = s.usedRows.front();
    const int maxY = s.usedRows.back();
    const int boxWidth = maxX - minX + 1;
    const int boxHeight = maxY - minY + 1;
    // A one-column transform with a row limit is refused, so keep two columns.
    const int padWidth = cv::getOptimalDFTSize(std::max(2, 2 * boxWidth - 1));
    const int padHeight = cv::getOptimalDFTSize(2 * boxHeight - 1);

    if (s.padded.rows != padHeight || s.padded.cols != padWidth) {
        s.padded.create(padHeight, padWidth, CV_64FC1);
        s.padded.setTo(0.0);
    }
    for (const int row : s.usedRows) {
        double* line = s.padded.ptr<double>(row - minY) - minX;
        for (int p = s.rowStart[row]; p < s.rowStart[row + 1]; ++p) {
            line[s.columns[p]] = 1.0;
        }
    }
    cv::dft(s.padded, s.spectrum, 0, boxHeight);
    cv::mulSpectrums(s.spectrum, s.spectrum, s.spectrum, 0, true);
    // Only displacements with dy in 0 .. h − 1 are read back.
    cv::dft(s.spectrum, s.correlation, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT,
            boxHeight);
    // Leave the padded image zero for the next call.
    for (const int row : s.usedRows) {
        double* line = s.padded.ptr<double>(row - minY) - minX;
        for (int p = s.rowStart[row]; p < s.rowStart[row + 1]; ++p) {
            line[s.columns[p]] = 0.0;
        }
    }

    // correlation(dy, dx mod padWidth) = pairs (p, p + (dx, dy)). The half plane
    // dy > 0, or dy = 0 and dx > 0, holds each unordered pair once.
    const std::uint8_t* uOf = s.uSigned.data() + (width - 1);
    counts[0] += static_cast<std::uint32_t>(s.columns.size());
    for (int dy = 0; dy < boxHeight; ++dy) {
        const double* line = s.correlation.ptr<double>(dy);
        std::uint32_t* cells = counts.data() + 32 * s.vOf[dy];
        for (int dx = 1; dx < boxWidth; ++dx) {
            cells[uOf[dx]] += static_cast<std::uint32_t>(std::lround(line[dx]));
        }
        if (dy == 0) {
            continue;
        }
        cells[uOf[0]] += static_cast<std::uint32_t>(std::lround(line[0]));
        for (int dx = 1; dx < boxWidth; ++dx) {
            cells[uOf[dx]] += static_cast<std::uint32_t>(std::lround(line[padWidth - dx]));
        }
    }
}

}  // namespace

void CountRelationalPairs(const cv::Mat& boundary, CRelationCounts& counts,
                          ERelationMethod method) {
    counts.fill(0);
    if (boundary.empty()) {
        return;
    }
    CPairScratch& s = Scratch();
    const std::size_t n = CollectPoints(boundary, s);
    if (n == 0) {
        return;
    }
    PrepareBins(s, boundary.cols, boundary.rows);
    if (method == ERelationMethod::kAuto) {
        method = n < kRelationTransformThreshold ? ERelationMethod::kRowPairs
                                                 : ERelationMethod::kTransform;
    }
    if (method == ERelationMethod::kRowPairs) {
        CountByRowPairs(s, boundary.cols, counts);
    } else {
        CountByAutocorrelation(s, boundary.cols, counts);
    }
}
