#include "engine/FrameCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/TestSupport.h"

namespace {

bool WaitFor(CFrameCache& cache, std::size_t index, CCachedFrame& frame) {
    for (int i = 0; i < 500; ++i) {
        if (cache.Get(index, frame)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> FramePaths(const std::string& dir, int count) {
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/%04d.jpg", i);
        paths.push_back(dir + name);
    }
    return paths;
}

TEST(FrameCache, DecodesWantedFramesAndMarksUndecodableOnes) {
    CTempDir dir;
    WriteFrames(dir.Str(), 4, 64, 48);
    WriteBrokenFrame(dir.Str() + "/0003.jpg");
    std::atomic<int> reported{0};
    CFrameCache cache(FramePaths(dir.Str(), 4), 1 << 20, 2, [&](std::size_t) { ++reported; });

    CCachedFrame frame;
    EXPECT_FALSE(cache.Get(0, frame));
    cache.Want(0, 1, 3, 0);
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(WaitFor(cache, i, frame)) << i;
        if (i == 2) {
            EXPECT_EQ(frame.image, nullptr);
        } else {
            ASSERT_NE(frame.image, nullptr) << i;
            EXPECT_EQ(frame.image->cols, 64);
            EXPECT_EQ(frame.image->rows, 48);
            EXPECT_EQ(frame.image->channels(), 3);
        }
    }
    EXPECT_EQ(reported.load(), 4);
}

TEST(FrameCache, StaysWithinItsBudgetAndKeepsTheFrameInFocus) {
    CTempDir dir;
    const int count = 30;
    WriteFrames(dir.Str(), count, 64, 48);
    const std::size_t frameBytes = 64 * 48 * 3;
    CFrameCache cache(FramePaths(dir.Str(), count), 5 * frameBytes, 3);
    CCachedFrame frame;
    for (std::size_t at = 0; at < static_cast<std::size_t>(count); ++at) {
        cache.Want(at, 1, 8, 2);
        ASSERT_TRUE(WaitFor(cache, at, frame)) << at;
        EXPECT_LE(cache.BytesHeld(), 5 * frameBytes) << at;
    }
    // Moving back: the frame wanted now comes even after being evicted.
    cache.Want(0, -1);
    ASSERT_TRUE(WaitFor(cache, 0, frame));
    EXPECT_NE(frame.image, nullptr);
    EXPECT_LE(cache.FramesHeld(), 5u);
}

TEST(FrameCache, EndsWhileFramesAreWanted) {
    CTempDir dir;
    WriteFrames(dir.Str(), 20, 64, 48);
    {
        CFrameCache cache(FramePaths(dir.Str(), 20), 1 << 20, 4);
        cache.Want(10, -1, 8, 2);
    }
    SUCCEED();
}

}  // namespace
