// Replays the committed label.txt fuzz corpus, crash reproducers included,
// through the checks of its fuzz target.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"
#include "tests/fuzz/LabelFuzzChecks.h"

namespace fs = std::filesystem;

TEST(LabelFuzzCorpusTest, EveryCorpusInputPassesTheReadersChecks) {
    const fs::path folder =
        fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus" / "label_file";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    CTempDir dir;
    for (const auto& entry : fs::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(fuzz::CheckLabelFile(ReadFile(entry.path().string()), dir.Str()), "");
    }
}
