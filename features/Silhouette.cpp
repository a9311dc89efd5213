#include "features/Silhouette.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Eight pure-blue pixels (B, G, R = 255, 0, 0) as three machine words.
const std::array<std::uint64_t, 3> kBlueWords = [] {
    unsigned char bytes[24];
    for (int i = 0; i < 24; ++i) {
        bytes[i] = i % 3 == 0 ? 255 : 0;
    }
    std::array<std::uint64_t, 3> words{};
    std::memcpy(words.data(), bytes, sizeof bytes);
    return words;
}();

// One pass over the frame for both forms: the grey image, when asked for,
// costs only its silhouette pixels, background being 0.
CSilhouette ScanFrame(cv::Mat& frame, cv::Mat* grey) {
    CSilhouette result;
    if (frame.empty() || frame.type() != CV_8UC3) {
        result.centroid = kNoSilhouette;
        result.extents = kNoSilhouette;
        return result;
    }
    if (grey != nullptr) {
        grey->create(frame.rows, frame.cols, CV_8UC1);
    }
    // 64-bit sums: large frames overflow 32 bits. Each row keeps its own
    // count, column sum and first and last columns, so that a pixel costs a
    // test and an add or two.
    std::int64_t count = 0;
    std::int64_t rowSum = 0;
    std::int64_t columnSum = 0;
    int minRow = 10000000;
    int maxRow = -1;
    int minColumn = 10000000;
    int maxColumn = -1;
    for (int row = 0; row < frame.rows; ++row) {
        unsigned char* pixel = frame.ptr<unsigned char>(row);
        unsigned char* greyLine = grey != nullptr ? grey->ptr<unsigned char>(row) : nullptr;
        std::int64_t rowCount = 0;
        std::int64_t rowColumns = 0;
        int first = -1;
        int last = -1;
        for (int column = 0; column < frame.cols; ++column, pixel += 3) {
            // Eight pixels of plain background at once: white is all 0xFF
            // bytes, pure blue the bytes FF 00 00 over and over.
            if ((column & 7) == 0 && column + 8 <= frame.cols) {
                std::uint64_t words[3];
                std::memcpy(words, pixel, sizeof words);
                const bool white = (words[0] & words[1] & words[2]) == ~std::uint64_t{0};
                const bool blue = words[0] == kBlueWords[0] && words[1] == kBlueWords[1] &&
                                  words[2] == kBlueWords[2];
                if (white || blue) {
                    std::memset(pixel, 0, sizeof words);
                    if (greyLine != nullptr) {
                        std::memset(greyLine + column, 0, 8);
                    }
                    column += 7;
                    pixel += 21;
                    continue;
                }
            }
            if (IsBackgroundPixel(pixel[0], pixel[1], pixel[2])) {
                pixel[0] = pixel[1] = pixel[2] = 0;
                if (greyLine != nullptr) {
                    greyLine[column] = 0;
                }
                continue;
            }
            if (greyLine != nullptr) {
                greyLine[column] = MotionGrey(pixel[0], pixel[1], pixel[2]);
            }
            if (first < 0) {
                first = column;
            }
            last = column;
            ++rowCount;
            rowColumns += column;
        }
        if (rowCount > 0) {
            count += rowCount;
            rowSum += static_cast<std::int64_t>(row) * rowCount;
            columnSum += rowColumns;
            minRow = std::min(minRow, row);
            maxRow = row;
            minColumn = std::min(minColumn, first);
            maxColumn = std::max(maxColumn, last);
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

}  // namespace

CSilhouette ScanSilhouette(cv::Mat& frame) {
    return ScanFrame(frame, nullptr);
}

CSilhouette ScanSilhouette(cv::Mat& frame, cv::Mat& grey) {
    return ScanFrame(frame, &grey);
}

cv::Mat CutGreyCrop(const cv::Mat& frame, CIntPair centroid, int side) {
    cv::Mat crop;
    CutGreyCrop(frame, centroid, side, crop);
    return crop;
}

void CutGreyCrop(const cv::Mat& frame, CIntPair centroid, int side, cv::Mat& crop) {
    crop.create(side, side, CV_8UC1);
    crop.setTo(0);
    if (frame.empty() || frame.type() != CV_8UC3) {
        return;
    }
    const int half = side / 2;
    const int x = centroid.first;
    const int y = centroid.second;
    const int rowBegin = std::max(y - half, 0);
    const int rowEnd = std::min(y + half, frame.rows);
    const int columnBegin = std::max(x - half, 0);
    const int columnEnd = std::min(x + half, frame.cols);
    // CropGrey of every green and red, worked out once.
    static const std::vector<unsigned char> greyOf = [] {
        std::vector<unsigned char> table(256 * 256);
        for (int green = 0; green < 256; ++green) {
            for (int red = 0; red < 256; ++red) {
                table[green * 256 + red] =
                    CropGrey(static_cast<unsigned char>(green), static_cast<unsigned char>(red));
            }
        }
        return table;
    }();
    const unsigned char* table = greyOf.data();
    for (int row = rowBegin; row < rowEnd; ++row) {
        const unsigned char* source = frame.ptr<unsigned char>(row);
        unsigned char* target = crop.ptr<unsigned char>(row - y + half);
        for (int column = columnBegin; column < columnEnd; ++column) {
            const unsigned char* pixel = source + 3 * column;
            target[column - x + half] = table[pixel[1] * 256 + pixel[2]];
        }
    }
}
