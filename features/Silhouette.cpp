#include "features/Silhouette.h"

#include <algorithm>
#include <cstdint>

CSilhouette ScanSilhouette(cv::Mat& frame) {
    CSilhouette result;
    if (frame.empty() || frame.type() != CV_8UC3) {
        result.centroid = kNoSilhouette;
        result.extents = kNoSilhouette;
        return result;
    }
    // 64-bit sums: large frames overflow 32 bits.
    std::int64_t count = 0;
    std::int64_t rowSum = 0;
    std::int64_t columnSum = 0;
    int minRow = 10000000;
    int maxRow = -1;
    int minColumn = 10000000;
    int maxColumn = -1;
    for (int row = 0; row < frame.rows; ++row) {
        unsigned char* pixel = frame.ptr<unsigned char>(row);
        for (int column = 0; column < frame.cols; ++column, pixel += 3) {
            if (IsBackgroundPixel(pixel[0], pixel[1], pixel[2])) {
                pixel[0] = pixel[1] = pixel[2] = 0;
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
    result.pixelCount = count;
    if (count == 0) {
        result.centroid = kNoSilhouette;
        result.extents = kNoSilhouette;
        return result;
    }
    result.centroid = {static_cast<std::int32_t>(columnSum / count),
                       static_cast<std::int32_t>(rowSum / count)};
    result.extents = {maxColumn - minColumn, maxRow - minRow};
    return result;
}

cv::Mat CutGreyCrop(const cv::Mat& frame, CIntPair centroid, int side) {
    cv::Mat crop = cv::Mat::zeros(side, side, CV_8UC1);
    if (frame.empty() || frame.type() != CV_8UC3) {
        return crop;
    }
    const int half = side / 2;
    const int x = centroid.first;
    const int y = centroid.second;
    const int rowBegin = std::max(y - half, 0);
    const int rowEnd = std::min(y + half, frame.rows);
    const int columnBegin = std::max(x - half, 0);
    const int columnEnd = std::min(x + half, frame.cols);
    for (int row = rowBegin; row < rowEnd; ++row) {
        const unsigned char* source = frame.ptr<unsigned char>(row);
        unsigned char* target = crop.ptr<unsigned char>(row - y + half);
        for (int column = columnBegin; column < columnEnd; ++column) {
            const unsigned char* pixel = source + 3 * column;
            target[column - x + half] = CropGrey(pixel[1], pixel[2]);
        }
    }
    return crop;
}
