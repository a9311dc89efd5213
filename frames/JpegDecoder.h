// JPEG frames decoded by libjpeg-turbo straight to B, G, R, with the same
// inverse DCT, upsampling and colour conversion as OpenCV's JPEG decoder, so
// the pixels are those cv::imdecode gives.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>

// The most pixels a frame may have (OpenCV's own limit for decoding).
inline constexpr long long kMaxFramePixels = 1LL << 30;

enum class EJpegResult {
    kDecoded,
    // JPEG data that cannot be decoded whole: errors, or warnings such as a
    // premature end or corrupt data, which would leave part of the frame made up.
    kFailed,
    // Not JPEG data at all.
    kNotJpeg,
};

// Whether the bytes start as a JPEG file does.
bool LooksLikeJpeg(const unsigned char* data, std::size_t size);

// Width and height from the frame header; false when they cannot be read.
bool ReadJpegSize(const unsigned char* data, std::size_t size, cv::Size& frameSize);

// Decodes into `frame` (CV_8UC3, B, G, R), which keeps its buffer when it
// already has the frame's size and type. Grey frames give three equal
// channels; CMYK and YCCK ones are converted as OpenCV converts them.
EJpegResult DecodeJpeg(const unsigned char* data, std::size_t size, cv::Mat& frame);
