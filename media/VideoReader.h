// Decoding a recording frame by frame through OpenCV's FFmpeg backend,
// loaded on first use (see VideoCodecs.h).
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "media/VideoCodecs.h"

struct CVideoInfo {
    // Frames per second of the source; 25 when the container gives none.
    double frameRate = 0;
    int width = 0;
    int height = 0;
    // What the container says; may be 0 or wrong for some formats.
    long long frameCountEstimate = 0;
};

class CVideoReader {
  public:
    // Opens `path` and decodes its first frame; false with the reason (for
    // "Cannot read video <path>: <reason>") when that fails.
    bool Open(const std::string& path, std::string& reason);
    const CVideoInfo& Info() const { return info; }

    // The next frame (CV_8UC3, B, G, R) and its time in milliseconds from the
    // start of the recording; false at the end.
    bool Read(cv::Mat& frame, double& timeMs);
    // Decodes the next frame without converting it and gives its time; false
    // at the end. Retrieve then converts it when it is wanted.
    bool Grab(double& timeMs);
    bool Retrieve(cv::Mat& frame);
    // Frames handed out or skipped so far.
    long long Position() const { return position; }
    // Why reading stopped before the end of the stream; empty at a plain end.
    const std::string& Failure() const { return failure; }

  private:
    double TimeOfLastFrame();

    std::unique_ptr<CVideoSource> source;
    CVideoInfo info;
    cv::Mat pending;
    double pendingTime = 0;
    bool hasPending = false;
    bool pendingGrabbed = false;
    long long position = 0;
    double lastTime = 0;
    std::string failure;
};

// Keeps FFmpeg's log off standard error unless OPENCV_FFMPEG_LOGLEVEL says
// otherwise; called before the first recording is opened.
void QuietVideoDecoders();

// "Cannot read video <path>: <reason>".
std::string CannotReadVideo(const std::string& path, const std::string& reason);
