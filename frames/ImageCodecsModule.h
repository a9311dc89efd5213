// The functions of the image codecs module (libvantrel_imagecodecs.so), the
// only part of the program that links OpenCV's imgcodecs.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

extern "C" {
// 1 when decoded, 0 otherwise; never throws.
using VantrelDecodeImage = int (*)(const unsigned char* data, std::size_t size, cv::Mat* frame);
// 1 when encoded; otherwise 0 with the reason in `error`.
using VantrelEncodeImage = int (*)(const char* extension, const cv::Mat* image, const int* params,
                                   std::size_t paramCount, std::vector<unsigned char>* bytes,
                                   std::string* error);
}

inline constexpr const char* kImageCodecsModule = "libvantrel_imagecodecs.so";
inline constexpr const char* kDecodeImageSymbol = "vantrel_decode_image";
inline constexpr const char* kEncodeImageSymbol = "vantrel_encode_image";
