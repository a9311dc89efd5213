/*
 * Serves decoded frames by number from one long-lived source, while median plates come from a
 * separate short-lived reader, so building a plate does not move that source. Open has to succeed
 * first: it lets a CVideoReader check the file and supply the frame count that bounds later
 * requests.
 */
#include "media/VideoPreview.h"

#include <algorithm>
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
    // Clamped before narrowing, because the estimate can approach 1e12 and would not fit an int.
    frameCount = static_cast<int>(std::min<long long>(reader.Info().frameCountEstimate, 1 << 30));
    if (frameCount <= 0) {
        // The container does not say: count by decoding.
        double timeMs = 0;
        frameCount = 0;
        while (reader.Grab(timeMs)) {
            ++frameCount;
        }
    }
    source = OpenVideoSource(path, reason);
    if (source == nullptr) {
        return false;
    }
    nextIndex = 0;
    return frameCount > 0;
}

bool CVideoPreview::Frame(int index, cv::Mat& frame) {
    if (index < 0 || index >= frameCount || source == nullptr) {
        return false;
    }
    std::string error;
    if (index != nextIndex && !source->Seek(index, error)) {
        // No valid index equals -1, so the next request has to seek instead of trusting an unknown
        // position.
        nextIndex = -1;
        return false;
    }
    nextIndex = index + 1;
    if (!source->Grab(error) || !source->Retrieve(frame, error) || frame.type() != CV_8UC3) {
        frame.release();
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
            // Cloned because a later Read may decode into the same pixel buffer.
            first.push_back(frame.clone());
        }
    }
    return plates[frames] = MedianPlate(first);
}
