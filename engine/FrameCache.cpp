/*
 * Decodes the frames of a fixed list of paths ahead of need on worker threads and keeps the
 * results within a byte budget. Want turns a position and a direction into a queue of indices,
 * Work takes them from its front, and Get only looks up what is already decoded. One mutex guards
 * the queue, the indices in flight, the held frames and their byte count; decoding and the
 * callback run outside it.
 */
#include "engine/FrameCache.h"

#include <algorithm>

#include "frames/FrameDecoder.h"

namespace {

// As the labeling walk loads them: three channels, EXIF orientation ignored.
std::shared_ptr<const cv::Mat> Decode(const std::string& path) {
    // An exception that left a worker thread would end the program, so a failed decode becomes a
    // null image.
    try {
        cv::Mat image = LoadColourFrame(path);
        if (image.empty()) {
            return nullptr;
        }
        return std::make_shared<const cv::Mat>(std::move(image));
    } catch (const cv::Exception&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A null image counts as zero bytes, so a failed decode can be held without using the budget.
std::size_t BytesOf(const CCachedFrame& frame) {
    return frame.image ? frame.image->total() * frame.image->elemSize() : 0;
}

// Subtracts the smaller from the larger, since an unsigned difference would wrap below zero.
std::size_t Distance(std::size_t a, std::size_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

CFrameCache::CFrameCache(std::vector<std::string> framePaths, std::size_t budget, int workers,
                         std::function<void(std::size_t)> decoded)
    : paths(std::move(framePaths)), byteBudget(budget), onDecoded(std::move(decoded)) {
    const int count = std::max(1, workers);
    threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([this] { Work(); });
    }
}

CFrameCache::~CFrameCache() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex so that a worker about to wait cannot miss the wake-up. Queued
        // frames are dropped, but a decode under way is finished before its thread joins.
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Never waits for a decode: a miss returns false and leaves `frame` as it was. True with a null
// image means that the file could not be decoded.
bool CFrameCache::Get(std::size_t index, CCachedFrame& frame) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = frames.find(index);
    if (found == frames.end()) {
        return false;
    }
    frame = found->second;
    return true;
}

void CFrameCache::Want(std::size_t current, int direction, std::size_t ahead, std::size_t behind) {
    if (paths.empty()) {
        return;
    }
    current = std::min(current, paths.size() - 1);
    const long step = direction < 0 ? -1 : 1;
    std::vector<std::size_t> order;
    order.reserve(1 + ahead + behind);
    auto add = [&](long index) {
        if (index >= 0 && static_cast<std::size_t>(index) < paths.size()) {
            order.push_back(static_cast<std::size_t>(index));
        }
    };
    const long at = static_cast<long>(current);
    add(at);
    // With current 10, direction 1, ahead 3 and behind 1 the order is 10, 11, 9, 12, 13. Frames
    // behind are added only within this loop, so `ahead` also caps them.
    for (std::size_t i = 1; i <= ahead; ++i) {
        add(at + step * static_cast<long>(i));
        // The nearest frames behind come early: a change of direction then
        // finds them decoded.
        if (i <= behind) {
            add(at - step * static_cast<long>(i));
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        focus = current;
        // The new request replaces the old queue; frames already in flight still complete and are
        // stored.
        wanted.clear();
        for (const std::size_t index : order) {
            if (frames.count(index) == 0 && inFlight.count(index) == 0) {
                wanted.push_back(index);
            }
        }
    }
    wake.notify_all();
}

std::size_t CFrameCache::BytesHeld() const {
    std::lock_guard<std::mutex> lock(mutex);
    return bytesHeld;
}

std::size_t CFrameCache::FramesHeld() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
}

void CFrameCache::EvictFarFrom(std::size_t current) {
    // The frame on screen stays; the farthest go first.
    while (bytesHeld > byteBudget && frames.size() > 1) {
        auto farthest = frames.begin();
        for (auto it = frames.begin(); it != frames.end(); ++it) {
            if (Distance(it->first, current) > Distance(farthest->first, current)) {
                farthest = it;
            }
        }
        if (farthest->first == current) {
            break;
        }
        bytesHeld -= BytesOf(farthest->second);
        frames.erase(farthest);
    }
}

void CFrameCache::Work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !wanted.empty(); });
        if (stopping) {
            return;
        }
        const std::size_t index = wanted.front();
        wanted.erase(wanted.begin());
        if (frames.count(index) != 0 || inFlight.count(index) != 0) {
            continue;
        }
        inFlight.insert(index);
        lock.unlock();
        CCachedFrame frame{Decode(paths[index])};
        lock.lock();
        inFlight.erase(index);
        bytesHeld += BytesOf(frame);
        frames[index] = std::move(frame);
        // Uses the latest focus, which may have moved during the decode, so the new frame itself
        // may be evicted at once and is then not announced.
        EvictFarFrom(focus);
        const bool kept = frames.count(index) != 0;
        if (kept && onDecoded) {
            // Released so that the callback can call Get or Want, which take the same mutex.
            lock.unlock();
            onDecoded(index);
            lock.lock();
        }
    }
}
