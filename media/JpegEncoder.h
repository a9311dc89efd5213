// JPEG encoding with full-resolution chroma (4:4:4), which leaves the fewest
// off-white pixels around the edges of a white background.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

inline constexpr int kDefaultJpegQuality = 100;

// One encoder per thread; not copyable.
class CJpegEncoder {
  public:
    CJpegEncoder();
    ~CJpegEncoder();
    CJpegEncoder(const CJpegEncoder&) = delete;
    CJpegEncoder& operator=(const CJpegEncoder&) = delete;

    // Encodes `bgr` (CV_8UC3) at `quality` (1 to 100) into `out`; false with
    // the reason on failure.
    bool Encode(const cv::Mat& bgr, int quality, std::vector<unsigned char>& out,
                std::string& reason);
    // Same with chroma halved in both directions (4:2:0), for comparisons.
    bool Encode420(const cv::Mat& bgr, int quality, std::vector<unsigned char>& out,
                   std::string& reason);

  private:
    bool EncodeWith(const cv::Mat& bgr, int quality, int subsampling,
                    std::vector<unsigned char>& out, std::string& reason);
    void* handle = nullptr;
    // Room for the worst case, kept between frames: allocating and clearing
    // it anew costs more than the copy of what the frame needs.
    std::vector<unsigned char> scratch;
};
