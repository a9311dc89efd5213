// OpenCV's video input and output through its FFmpeg backend, loaded on first
// use from the module libvantrel_videocodecs.so beside the programs: videoio
// and FFmpeg pull in over a hundred shared libraries, which every run of the
// programs would otherwise load at start-up.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>

// A recording being decoded. Calls report decoder failures in `error`
// instead of throwing.
class CVideoSource {
  public:
    virtual ~CVideoSource() = default;
    // Decodes the next frame without converting it; false at the end, or with
    // `error` set when the decoder failed.
    virtual bool Grab(std::string& error) = 0;
    // The frame Grab decoded, converted to B, G, R; false when there is none,
    // with `error` set when the decoder failed.
    virtual bool Retrieve(cv::Mat& frame, std::string& error) = 0;
    // Seeks so that the next frame grabbed is `index` (0-based).
    virtual bool Seek(int index, std::string& error) = 0;
    // What the container says; NaN or 0 when it says nothing.
    virtual double FrameRate() = 0;
    virtual double FrameCount() = 0;
    // Time of the last frame grabbed, in milliseconds.
    virtual double PositionMs() = 0;
};

// A recording being encoded.
class CVideoSink {
  public:
    virtual ~CVideoSink() = default;
    virtual bool Write(const cv::Mat& frame, std::string& error) = 0;
    // Flushes the encoder and closes the file.
    virtual bool Finish(std::string& error) = 0;
};

// Opens `path` for decoding; nullptr with the reason when it cannot be
// opened or the module cannot be loaded.
std::unique_ptr<CVideoSource> OpenVideoSource(const std::string& path, std::string& reason);

// Opens `path` for encoding `size` frames of B, G, R at `frameRate` with the
// codec whose four-character code is `fourcc` ("avc1", "MJPG"); nullptr with
// the reason when it cannot.
std::unique_ptr<CVideoSink> OpenVideoSink(const std::string& path, const std::string& fourcc,
                                          double frameRate, cv::Size size, std::string& reason);
