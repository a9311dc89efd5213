// Single frames of a recording picked at random, for the import's preview:
// any frame by its number, and the clean plate the plate method would use.
#pragma once

#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "media/VideoCodecs.h"

class CVideoPreview {
  public:
    // False with the reason when the recording cannot be read.
    bool Open(const std::string& path, std::string& reason);
    int FrameCount() const { return frameCount; }
    double FrameRate() const { return frameRate; }
    // Frame `index` (0-based) as CV_8UC3; false when it cannot be decoded.
    bool Frame(int index, cv::Mat& frame);
    // Median of the first `frames` frames; computed once per count.
    const cv::Mat& Plate(int frames);

  private:
    std::string path;
    std::unique_ptr<CVideoSource> source;
    int frameCount = 0;
    double frameRate = 25;
    // The frame after the last one read, to avoid seeking when stepping on.
    int nextIndex = -1;
    std::map<int, cv::Mat> plates;
};
