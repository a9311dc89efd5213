#include "media/VideoPreview.h"

#include <algorithm>
#include <new>
#include <vector>

#include "media/Segmentation.h"
#include "media/VideoReader.h"

bool CVideoPreview::Open(const std::string& videoPath, std::string& reason) {
    CVideoReader reader;
    if (!reader.Open(videoPath, reason)) {
        return false;
    }
    path = videoPath;
    frameRate = reader.Info().frameRate;
    frameCount = static_cast<int>(std::min<long long>(reader.Info().frameCountEstimate, 1 << 30));
    if (frameCount <= 0) {
        // The container does not say: count by decoding.
        double timeMs = 0;
        frameCount = 0;
        while (reader.Grab(timeMs)) {
            ++frameCount;
        }
    }
    try {
        if (!capture.open(path, cv::CAP_FFMPEG)) {
            reason = "not a recording FFmpeg can decode";
            return false;
        }
    } catch (const cv::Exception& e) {
        reason = e.what();
        return false;
    }
    nextIndex = 0;
    return frameCount > 0;
}

bool CVideoPreview::Frame(int index, cv::Mat& frame) {
    if (index < 0 || index >= frameCount || !capture.isOpened()) {
        return false;
    }
    try {
        if (index != nextIndex) {
            capture.set(cv::CAP_PROP_POS_FRAMES, index);
        }
        nextIndex = index + 1;
        if (!capture.read(frame) || frame.empty() || frame.type() != CV_8UC3) {
            nextIndex = -1;
            return false;
        }
    } catch (const cv::Exception&) {
        nextIndex = -1;
        return false;
    } catch (const std::bad_alloc&) {
        nextIndex = -1;
        return false;
    }
    return true;
}

const cv::Mat& CVideoPreview::Plate(int frames) {
    auto found = plates.find(frames);
    if (found != plates.end()) {
        return found->second;
    }
    std::vector<cv::Mat> first;
    CVideoReader reader;
    std::string reason;
    if (reader.Open(path, reason)) {
        cv::Mat frame;
        double timeMs = 0;
        while (static_cast<int>(first.size()) < frames && reader.Read(frame, timeMs)) {
            first.push_back(frame.clone());
        }
    }
    return plates[frames] = MedianPlate(first);
}
