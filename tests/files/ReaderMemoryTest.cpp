// The readers refuse, before allocating, files that would take more memory
// than their size justifies, and keep what the engine held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/AslEngine.h"
#include "files/LanguageModel.h"
#include "files/ModelFile.h"
#include "support/ModelFileBytes.h"
#include "support/TestSupport.h"

namespace {

// A model file of `size` bytes: the matrices, `count` as the sample count,
// then zeros (which read as samples with an empty name and no frame). Sparse,
// so a file of gigabytes costs no disk.
std::string WriteSparseModel(const std::string& path, std::uint64_t size, std::int32_t count) {
    CLayoutBytes head;
    head.Int32(0);
    head.Int32(32);
    head.Int32(32);
    head.Raw(std::string(kModelHeaderBytes - 16, '\0'));
    head.Int32(count);
    WriteFile(path, head.bytes);
    const int fd = open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    return path;
}

std::int32_t EmptySamplesIn(std::uint64_t size) {
    return static_cast<std::int32_t>((size - kModelHeaderBytes) / 8);
}

TEST(ReaderMemoryTest, ModelFilesOfManyEmptySamplesAreRefusedUnlessTheirSizeBacksThem) {
    struct Case {
        const char* what;
        std::uint64_t size;
        bool accepted;
    } const cases[] = {
        // 268 million samples of 8 bytes each: some 50 GB in memory.
        {"2 GB of empty samples", std::uint64_t{2} << 30, false},
        {"80 MB of 10 million empty samples", kModelHeaderBytes + 80'000'000, false},
        // 300,000 samples take some 60 MB, within 4 × 2.8 MB + 64 MB.
        {"300,000 empty samples", kModelHeaderBytes + 2'400'000, true},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            WriteSparseModel(dir.Str() + "/many.asl", c.size, EmptySamplesIn(c.size));
        CAslEngine engine;
        engine.signSamples.push_back(std::make_unique<CSignSample>());
        engine.signSamples.back()->name = "kept";
        engine.totalFrameCount = 7;
        std::string error;
        EXPECT_EQ(engine.LoadModel(path, &error), c.accepted) << error;
        if (c.accepted) {
            EXPECT_EQ(engine.signSamples.size(), 1u + EmptySamplesIn(c.size));
            continue;
        }
        EXPECT_EQ(error.rfind(path + " is not a valid model file: the sample count is " +
                                  std::to_string(EmptySamplesIn(c.size)) + ", which would need ",
                              0),
                  0u)
            << error;
        EXPECT_NE(error.find("of memory, more than a file of this size may take"),
                  std::string::npos)
            << error;
        ASSERT_EQ(engine.signSamples.size(), 1u);
        EXPECT_EQ(engine.signSamples[0]->name, "kept");
        EXPECT_EQ(engine.totalFrameCount, 7);
        EXPECT_TRUE(engine.meanVector.empty());
    }
}

std::string Word(std::size_t k) {
    std::string w;
    do {
        w.push_back(static_cast<char>('a' + k % 26));
        k /= 26;
    } while (k != 0);
    return w;
}

// Distinct words, eight a line: each one a new state.
std::string DistinctWords(std::size_t count) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
        text += Word(k) + (k % 8 == 7 ? "\n" : " ");
    }
    return text;
}

// One sentence over `words` words in which every ordered pair follows once
// (a de Bruijn sequence): a new transition at each word.
std::string EveryPairOnce(int words) {
    std::vector<int> a(3, 0);
    std::string text;
    std::function<void(int, int)> build = [&](int t, int p) {
        if (t > 2) {
            if (2 % p == 0) {
                for (int i = 1; i <= p; ++i) {
                    text += Word(static_cast<std::size_t>(a[i])) + " ";
                }
            }
            return;
        }
        a[t] = a[t - p];
        build(t + 1, p);
        for (int j = a[t - p] + 1; j < words; ++j) {
            a[t] = j;
            build(t + 1, t);
        }
    };
    build(1, 1);
    return text;
}

TEST(ReaderMemoryTest, LanguageModelsThatWouldOutgrowTheirSizeAreRefusedAndTheOldModelStays) {
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    } const cases[] = {
        {"three million distinct words in 17 MB", DistinctWords(3'000'000), false},
        {"every pair of 1,500 words once, 2.25 million words in 8 MB", EveryPairOnce(1500), false},
        {"100,000 distinct words in 500 kB", DistinctWords(100'000), true},
        {"one sentence repeated over 20 MB",
         [] {
             std::string text;
             while (text.size() < 20'000'000) {
                 text += "the signer repeats the sign again\n";
             }
             return text;
         }(),
         true},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Str() + "/words.lm";
        WriteFile(path, c.text);
        CAslEngine engine;
        std::string unused;
        ASSERT_TRUE(ParseLanguageModel("old words\n", engine.languageModel, unused));
        std::string error;
        EXPECT_EQ(engine.LoadLanguageModel(path, &error), c.accepted) << error;
        if (c.accepted) {
            EXPECT_GT(engine.languageModel.States().size(), 3u);
            continue;
        }
        EXPECT_EQ(error.rfind(path + ", line ", 0), 0u) << error;
        EXPECT_NE(error.find("of memory, more than a file of this size may take"),
                  std::string::npos)
            << error;
        ASSERT_EQ(engine.languageModel.States().size(), 4u);
        EXPECT_EQ(engine.languageModel.States()[1]->word, "old");
    }
}

}  // namespace
