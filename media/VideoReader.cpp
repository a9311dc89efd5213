#include "media/VideoReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

std::string CannotReadVideo(const std::string& path, const std::string& reason) {
    return "Cannot read video " + path + ": " + reason;
}

void QuietVideoDecoders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // FFmpeg's own complaints about a broken file would repeat what the
        // import says; the variable is read when the backend starts.
        setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    });
}

bool CVideoReader::Open(const std::string& path, std::string& reason) {
    QuietVideoDecoders();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        reason = "it is a directory";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = "it is not a regular file";
        return false;
    }
    if (status.st_size == 0) {
        reason = "the file is empty";
        return false;
    }
    try {
        if (!capture.open(path, cv::CAP_FFMPEG)) {
            reason = "not a recording FFmpeg can decode";
            return false;
        }
        if (!capture.read(pending) || pending.empty()) {
            reason = "it holds no frames";
            return false;
        }
    } catch (const cv::Exception& e) {
        reason = e.what();
        return false;
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        return false;
    }
    if (pending.type() != CV_8UC3) {
        reason = "its frames are not 8-bit colour";
        return false;
    }
    hasPending = true;
    info.width = pending.cols;
    info.height = pending.rows;
    const double fps = capture.get(cv::CAP_PROP_FPS);
    info.frameRate = std::isfinite(fps) && fps > 0 && fps < 10000 ? fps : 25.0;
    const double count = capture.get(cv::CAP_PROP_FRAME_COUNT);
    info.frameCountEstimate =
        std::isfinite(count) && count > 0 && count < 1e12 ? static_cast<long long>(count) : 0;
    pendingTime = TimeOfLastFrame();
    return true;
}

double CVideoReader::TimeOfLastFrame() {
    // Some files report no time, or the same time for every frame (short
    // H.264 streams in MP4): such frames follow the last one at the frame rate.
    const double ms = capture.get(cv::CAP_PROP_POS_MSEC);
    const double step = 1000.0 / info.frameRate;
    double time = 0;
    if (position == 0) {
        time = std::isfinite(ms) && ms >= 0 ? ms : 0.0;
    } else if (std::isfinite(ms) && ms > lastTime) {
        time = ms;
    } else {
        time = lastTime + step;
    }
    lastTime = time;
    return time;
}

bool CVideoReader::Read(cv::Mat& frame, double& timeMs) {
    return Grab(timeMs) && Retrieve(frame);
}

bool CVideoReader::Grab(double& timeMs) {
    if (hasPending) {
        // The first frame, decoded by Open.
        hasPending = false;
        pendingGrabbed = true;
        timeMs = pendingTime;
        ++position;
        return true;
    }
    pendingGrabbed = false;
    pending = cv::Mat();
    try {
        if (!capture.grab()) {
            return false;
        }
    } catch (const cv::Exception& e) {
        failure = "decoding failed after frame " + std::to_string(position) + ": " + e.what();
        return false;
    }
    timeMs = TimeOfLastFrame();
    ++position;
    return true;
}

bool CVideoReader::Retrieve(cv::Mat& frame) {
    if (pendingGrabbed) {
        pendingGrabbed = false;
        frame = std::move(pending);
        pending = cv::Mat();
        return true;
    }
    try {
        if (!capture.retrieve(frame) || frame.empty()) {
            failure = "frame " + std::to_string(position) + " cannot be decoded";
            return false;
        }
    } catch (const cv::Exception& e) {
        failure = "frame " + std::to_string(position) + " cannot be decoded: " + e.what();
        return false;
    }
    // A stream may change size part way; the import keeps one size.
    if (frame.cols != info.width || frame.rows != info.height || frame.type() != CV_8UC3) {
        failure = "frame " + std::to_string(position) + " is " + std::to_string(frame.cols) + "x" +
                  std::to_string(frame.rows) + ", not " + std::to_string(info.width) + "x" +
                  std::to_string(info.height);
        return false;
    }
    return true;
}
