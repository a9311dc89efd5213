// Replays the committed corpus of the JPEG frame fuzz target through its checks.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"
#include "tests/fuzz/FrameFuzzChecks.h"

namespace fs = std::filesystem;

namespace {

TEST(FrameFuzzCorpusTest, EveryCorpusInputPassesTheChecks) {
    const fs::path folder =
        fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus" / "jpeg_frame";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::size_t inputs = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(fuzz::CheckJpegFrame(ReadFile(entry.path().string())), "");
        ++inputs;
    }
    EXPECT_GT(inputs, 0u) << folder;
}

}  // namespace
