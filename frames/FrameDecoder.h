// Frames as every walk loads them: three channels in B, G, R order, in their
// stored orientation (EXIF orientation is ignored), from regular files only.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// Reads and decodes frames into memory kept from one frame to the next.
class CFrameDecoder {
  public:
    // False, with `frame` empty, when the file cannot be read or decoded.
    // `frame` keeps its buffer from one call to the next while nothing else
    // shares it.
    bool Decode(const std::string& path, cv::Mat& frame);
    // The same from the bytes of a file.
    bool Decode(const std::vector<unsigned char>& bytes, cv::Mat& frame);
    // The whole file into `bytes`, whose capacity is kept; false when it is
    // not a regular file, is empty or too large, or cannot be read.
    static bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes);

  private:
    std::vector<unsigned char> bytes;
};

// Decodes `bytes` into `frame`: JPEG data by libjpeg-turbo, anything else by
// OpenCV's codecs. False, with `frame` empty, when they do not decode.
bool DecodeFrameBytes(const std::vector<unsigned char>& bytes, cv::Mat& frame);

// One frame, read and decoded; empty when it cannot be.
cv::Mat LoadColourFrame(const std::string& path);

// The size the frame will decode to, read from the JPEG header; false for
// other data, whose size is only known once decoded.
bool PeekFrameSize(const std::vector<unsigned char>& bytes, cv::Size& size);
