// Replays the committed fuzz corpus, crash reproducers included, through the
// checks the fuzz targets apply.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/TestSupport.h"
#include "tests/fuzz/FuzzChecks.h"

namespace fs = std::filesystem;

namespace {

TEST(FuzzCorpusTest, EveryCorpusInputPassesItsReadersChecks) {
    // The corpus is found through the path this source was compiled from: up two levels to tests,
    // then down to fuzz/corpus. That tree must still exist when the test runs.
    const fs::path corpus = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus";
    struct Reader {
        const char* folder;
        std::function<std::string(std::string_view)> check;
    } const readers[] = {
        {"model_file", fuzz::CheckModelFile},
        {"language_model", fuzz::CheckLanguageModel},
        {"two_view", fuzz::CheckTwoView},
    };
    for (const Reader& reader : readers) {
        const fs::path folder = corpus / reader.folder;
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        std::size_t inputs = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            SCOPED_TRACE(entry.path().string());
            // A check returns an empty string when it passes; otherwise its text appears in the
            // failure message.
            EXPECT_EQ(reader.check(ReadFile(entry.path().string())), "");
            ++inputs;
        }
        // An empty folder would otherwise pass without a check having run.
        EXPECT_GT(inputs, 0u) << folder;
    }
}

}  // namespace
