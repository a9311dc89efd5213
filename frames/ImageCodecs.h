// OpenCV's image codecs, loaded on first use: they pull in some 140 shared
// libraries (GDAL, GDCM, ...), which would cost every run of the command-line
// tool about 0.1 s at start-up. They serve what the JPEG decoder does not
// take (other formats behind a frame's name) and the pictures written.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// False, with a reason, when the codecs cannot be loaded.
bool ImageCodecsAvailable(std::string* reason = nullptr);

// cv::imdecode with IMREAD_COLOR | IMREAD_IGNORE_ORIENTATION; false when the
// bytes do not decode (or the codecs cannot be loaded).
bool DecodeWithImageCodecs(const std::vector<unsigned char>& bytes, cv::Mat& frame);

// cv::imencode with the format `extension` names (".png", ".jpg", ".bmp").
bool EncodeImage(const std::string& extension, const cv::Mat& image, const std::vector<int>& params,
                 std::vector<unsigned char>& bytes, std::string* error = nullptr);

// The encoded image written to `path` in the format its extension names, as
// cv::imwrite writes it.
bool WriteImageFile(const std::string& path, const cv::Mat& image,
                    const std::vector<int>& params = {}, std::string* error = nullptr);
