// Silhouette of a skin-segmented frame: its centroid and extents, and the grey
// window cut around the centroid.
#pragma once

#include <opencv2/core.hpp>

#include "features/SignSample.h"

// Side of the square grey window centred on the silhouette.
inline constexpr int kCropSide = 200;

// Background is exactly white or exactly pure blue; every other colour,
// however pale, belongs to the signer.
inline bool IsBackgroundPixel(unsigned char blue, unsigned char green, unsigned char red) {
    return blue == 255 && ((green == 255 && red == 255) || (green == 0 && red == 0));
}

struct CSilhouette {
    // (x, y) = (column sum / count, row sum / count), truncated.
    CIntPair centroid;
    // (maximum column − minimum column, maximum row − minimum row).
    CIntPair extents;
    long long pixelCount = 0;
    // The smallest rectangle holding every silhouette pixel; empty without any.
    cv::Rect box;
};

// Centroid and extents of a frame without any silhouette pixel; no real
// silhouette can give them.
inline constexpr CIntPair kNoSilhouette{-1, -1};

// Scans `frame` (CV_8UC3, B, G, R), blackening every background pixel in
// place, and measures the remaining pixels. Any other image type is left
// alone and measured as having no silhouette.
CSilhouette ScanSilhouette(cv::Mat& frame);
// The same, filling `grey` on the way with what ConvertToMotionGrey makes of
// the blackened frame (CV_8UC1, its buffer kept when it has the frame's size);
// `grey` is left alone when the frame is not CV_8UC3.
CSilhouette ScanSilhouette(cv::Mat& frame, cv::Mat& grey);
// The same without blackening: `frame` is only read; `grey` gets what the
// blackened frame would give.
CSilhouette MeasureSilhouette(const cv::Mat& frame, cv::Mat& grey);

// OpenCV's RGB-to-grey conversion of one pixel of stored bytes: 0.299 on the
// first byte, 0.587 on the second, 0.114 on the third, in its fixed point.
inline unsigned char MotionGrey(unsigned char first, unsigned char second, unsigned char third) {
    return static_cast<unsigned char>((9798 * first + 19235 * second + 3735 * third + 16384) >> 15);
}

// Grey value of a pixel in the crop: 0.587 × green + 0.299 × red, truncated;
// blue does not count.
inline unsigned char CropGrey(unsigned char green, unsigned char red) {
    return static_cast<unsigned char>(0.587 * green + 0.299 * red);
}

// The `side` × `side` grey window (CV_8UC1) whose cell (side / 2, side / 2)
// is the frame pixel at `centroid`; cells outside the frame stay 0.
cv::Mat CutGreyCrop(const cv::Mat& frame, CIntPair centroid, int side = kCropSide);
// The same into `crop`, whose buffer is kept when it has the size already.
void CutGreyCrop(const cv::Mat& frame, CIntPair centroid, int side, cv::Mat& crop);
// The same window of a frame whose background is not blackened: what the
// blackened frame gives.
void CutGreyCropOfRawFrame(const cv::Mat& frame, CIntPair centroid, int side, cv::Mat& crop);
