// Frames of one sequence decoded on demand by a few worker threads, for a
// viewer that moves back and forth through them: a small cache bounded in
// bytes, filled first with the frame wanted now and then with the frames
// ahead in the direction of travel. Never decodes the whole sequence.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct CCachedFrame {
    // Three channels in B, G, R order; null when the file could not be decoded.
    std::shared_ptr<const cv::Mat> image;
};

class CFrameCache {
  public:
    // `onDecoded` runs on a worker thread after frame `index` has been stored
    // (or found undecodable); it must not call back into the cache.
    CFrameCache(std::vector<std::string> paths, std::size_t byteBudget, int workers,
                std::function<void(std::size_t index)> onDecoded = {});
    ~CFrameCache();
    CFrameCache(const CFrameCache&) = delete;
    CFrameCache& operator=(const CFrameCache&) = delete;

    std::size_t Count() const { return paths.size(); }
    // The frame when it has been decoded; false while it has not.
    bool Get(std::size_t index, CCachedFrame& frame);
    // Makes `current` the most wanted frame, then `ahead` frames in
    // `direction` (+1 or -1) and `behind` frames the other way. Wishes of an
    // earlier call that no worker has started are dropped.
    void Want(std::size_t current, int direction, std::size_t ahead = 8, std::size_t behind = 2);
    // Bytes of the decoded frames held now.
    std::size_t BytesHeld() const;
    // Number of frames held now.
    std::size_t FramesHeld() const;

  private:
    void Work();
    void EvictFarFrom(std::size_t current);

    const std::vector<std::string> paths;
    const std::size_t byteBudget;
    const std::function<void(std::size_t)> onDecoded;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::size_t focus = 0;
    std::vector<std::size_t> wanted;  // most wanted first
    std::set<std::size_t> inFlight;
    std::map<std::size_t, CCachedFrame> frames;
    std::size_t bytesHeld = 0;
    std::vector<std::thread> threads;
};
