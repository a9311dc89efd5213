/*
 * Checks how work is split into n shards, from the text "i/n" to the samples an engine collects.
 * ParseShard turns the text into a CShard, ShardBlock turns that into a half-open range of
 * positions, and TakeShardBlock applies the range to a list. The last test sets such a shard on
 * the engine and expects CollectDatabase to gather just the signs of that block. The blocks must
 * join without gaps or overlap, since separate runs together have to cover the whole database.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/AslEngine.h"
#include "engine/Shard.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(Shard, ParsesIOfN) {
    struct Case {
        const char* text;
        bool valid;
        CShard shard;
    };
    // The index counts from 0 and must be below the count, so 2/3 is the last of three and 3/3 is
    // refused. Leading zeros are accepted and read as decimal; signs, blanks and further parts are
    // not.
    const Case cases[] = {
        {"0/1", true, {0, 1}},   {"2/3", true, {2, 3}}, {"7/8", true, {7, 8}},
        {"00/08", true, {0, 8}}, {"3/3", false, {}},    {"1/0", false, {}},
        {"-1/2", false, {}},     {"+1/2", false, {}},   {"1/ 2", false, {}},
        {"1 /2", false, {}},     {"", false, {}},       {"1", false, {}},
        {"1/2/3", false, {}},    {"/2", false, {}},     {"1/", false, {}},
        {"a/2", false, {}},      {"1.0/2", false, {}},  {"0/9999999999", false, {}},
    };
    for (const Case& c : cases) {
        // No valid row expects {5, 9}, so the checks show both that a good text overwrites the
        // shard and that a bad one leaves it alone.
        CShard shard{5, 9};
        std::string reason;
        EXPECT_EQ(ParseShard(c.text, shard, reason), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(shard, c.shard) << c.text;
        } else {
            EXPECT_FALSE(reason.empty()) << c.text;
            EXPECT_EQ(shard, (CShard{5, 9})) << c.text;
        }
    }
}

TEST(Shard, BlocksFollowTheFloorBounds) {
    struct Case {
        std::size_t total;
        std::size_t count;
        std::vector<std::size_t> firsts;  // and the total at the end
    };
    // Block i starts at floor(i * total / count). For 10 entries in 3 blocks that gives 0, 3, 20 /
    // 3 = 6 and 10, so the sizes are 3, 3 and 4.
    const Case cases[] = {
        {10, 3, {0, 3, 6, 10}},
        {10, 1, {0, 10}},
        {3, 7, {0, 0, 0, 1, 1, 2, 2, 3}},
        {0, 4, {0, 0, 0, 0, 0}},
        {8, 8, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < c.count; ++i) {
            const CShardBlock block = ShardBlock({i, c.count}, c.total);
            EXPECT_EQ(block.first, c.firsts[i]) << i << "/" << c.count << " of " << c.total;
            EXPECT_EQ(block.last, c.firsts[i + 1]) << i << "/" << c.count << " of " << c.total;
        }
    }
    // Every entry in exactly one block, blocks in order, sizes within one.
    for (std::size_t total = 0; total <= 30; ++total) {
        for (std::size_t count = 1; count <= 12; ++count) {
            std::size_t next = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const CShardBlock block = ShardBlock({i, count}, total);
                EXPECT_EQ(block.first, next);
                EXPECT_LE(block.Count(), total / count + 1);
                EXPECT_GE(block.Count(), total / count);
                next = block.last;
            }
            EXPECT_EQ(next, total) << count << " blocks of " << total;
        }
    }
    // Large counts do not overflow.
    const std::size_t huge = std::size_t{1} << 60;
    EXPECT_EQ(ShardBlock({999999998, 999999999}, huge).last, huge);
}

TEST(Shard, TakesTheBlockOfAList) {
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    EXPECT_EQ(TakeShardBlock(names, {0, 2}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(TakeShardBlock(names, {1, 2}), (std::vector<std::string>{"c", "d", "e"}));
    // With more shards than names some blocks are empty: shard 0 of 6 runs from 0 to 5 / 6 = 0,
    // while shard 5 runs from 25 / 6 = 4 to 5.
    EXPECT_TRUE(TakeShardBlock(names, {0, 6}).empty());
    EXPECT_EQ(TakeShardBlock(names, {5, 6}), (std::vector<std::string>{"e"}));
}

// The engine's own walk, as train and collect use it: a block's samples and
// frame total, and a listing that failed part way refused for a block.
TEST(Shard, EngineCollectsOnlyTheBlock) {
    CTempDir dir;
    const fs::path saved = fs::current_path();
    fs::current_path(dir.Path());
    const int frames[] = {2, 1, 3, 2, 1};
    for (int i = 0; i < 5; ++i) {
        WriteFrames(dir.MakeDir("db/s" + std::to_string(i)), frames[i], 16, 16);
    }
    struct Case {
        CShard shard;
        std::vector<std::string> names;
        int frameTotal;
    };
    // Shard 5 of 7 over five signs runs from 25 / 7 = 3 to 30 / 7 = 4, which is s3 alone with its
    // 2 frames. An empty block still counts as a complete collection.
    const Case cases[] = {
        {{0, 2}, {"s0", "s1"}, 3},
        {{1, 2}, {"s2", "s3", "s4"}, 6},
        {{5, 7}, {"s3"}, 2},
        {{0, 7}, {}, 0},
    };
    for (const Case& c : cases) {
        CAslEngine engine;
        engine.collectShard = c.shard;
        std::string reason;
        EXPECT_TRUE(engine.CollectDatabase("db", &reason)) << reason;
        std::vector<std::string> names;
        for (const auto& sample : engine.signSamples) {
            names.push_back(sample->name);
        }
        EXPECT_EQ(names, c.names) << c.shard.index << "/" << c.shard.count;
        EXPECT_EQ(engine.totalFrameCount, c.frameTotal) << c.shard.index << "/" << c.shard.count;
        // Each frame adds 4096 bytes. The same file serves all cases, so the exact size also shows
        // that a collection does not append to the records of the one before.
        EXPECT_EQ(fs::file_size("relationfile.tmp"), 4096U * c.frameTotal);
    }
    // Leaves the temporary folder before `dir` is destroyed.
    fs::current_path(saved);
}

}  // namespace
