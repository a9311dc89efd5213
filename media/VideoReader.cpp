/*
 * Turns a decoding source into a forward-only run of frames with strictly increasing times. Open
 * decodes the first frame to learn the size and prove the file readable, then keeps it pending;
 * the first Grab and Retrieve hand that frame out without touching the source again. Later calls
 * go to the source, and Retrieve converts whatever the latest Grab reached, so Grab comes first.
 */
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
    // An overwrite flag of 0 leaves a value already set in the environment alone.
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
    source = OpenVideoSource(path, reason);
    if (source == nullptr) {
        return false;
    }
    std::string error;
    // A failed Grab with no error text means the stream ended, here before its first frame.
    if (!source->Grab(error) || !source->Retrieve(pending, error)) {
        reason = error.empty() ? "it holds no frames" : error;
        return false;
    }
    if (pending.type() != CV_8UC3) {
        reason = "its frames are not 8-bit colour";
        return false;
    }
    hasPending = true;
    info.width = pending.cols;
    info.height = pending.rows;
    const double fps = source->FrameRate();
    // NaN, infinite, non-positive or absurdly high rates fall back to 25, so the frame step
    // computed from the rate is always finite and positive.
    info.frameRate = std::isfinite(fps) && fps > 0 && fps < 10000 ? fps : 25.0;
    const double count = source->FrameCount();
    info.frameCountEstimate =
        std::isfinite(count) && count > 0 && count < 1e12 ? static_cast<long long>(count) : 0;
    // Has to follow the frame rate, which TimeOfLastFrame divides by, and runs while position is
    // still 0.
    pendingTime = TimeOfLastFrame();
    return true;
}

double CVideoReader::TimeOfLastFrame() {
    // Some files report no time, or the same time for every frame (short
    // H.264 streams in MP4): such frames follow the last one at the frame rate.
    const double ms = source->PositionMs();
    const double step = 1000.0 / info.frameRate;
    double time = 0;
    if (position == 0) {
        time = std::isfinite(ms) && ms >= 0 ? ms : 0.0;
    } else if (std::isfinite(ms) && ms > lastTime) {
        // Only a strictly later time is accepted. At 25 frames per second the step is 40 ms, so
        // reported times 0, 0, 0 become 0, 40, 80.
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
    // Reaching here with the first frame still unretrieved means the caller skipped it, so it is
    // dropped.
    pendingGrabbed = false;
    pending = cv::Mat();
    std::string error;
    if (source == nullptr || !source->Grab(error)) {
        if (!error.empty()) {
            // Set only when the source gives an error; a plain end leaves failure empty, which is
            // how callers tell the two apart.
            failure = "decoding failed after frame " + std::to_string(position) + ": " + error;
        }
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
    std::string error;
    if (source == nullptr || !source->Retrieve(frame, error)) {
        // Grab has already advanced position, so this number counts from 1.
        failure = "frame " + std::to_string(position) + " cannot be decoded" +
                  (error.empty() ? std::string() : ": " + error);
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
