/*
 * Checks the merge of two candidate lists, first on strings and then on files in a folder. Block
 * builds well-formed input, which MergeTwoViews pairs block by block, adding the right score of a
 * name to its left score and keeping the lowest sum. The file tests run the same merge through
 * CAslEngine::CombineTwoViews, which reads leftview.txt and rightview.txt and appends to
 * twoview.txt. A bad block ends the merge but keeps the results before it, whereas an input that
 * cannot be opened or an output that cannot be written makes the whole call fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "engine/AslEngine.h"
#include "files/TwoView.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct CScore {
    std::string name;
    // Kept as text so that a case can hand the parser spellings such as "nan", "+1e60", "-0x1p0"
    // or the malformed "1.5x".
    std::string score;
};

// A block of 112 candidate lines: the given ones first, then fillers named
// `filler`0, `filler`1, ... with a score that never wins.
std::string Block(const std::string& header, const std::vector<CScore>& scores,
                  const std::string& filler, int lines = kTwoViewCandidates,
                  const std::string& separator = "\n") {
    std::string text = header + separator;
    for (int k = 0; k < lines; ++k) {
        // The filler score of 20000000 lies above the 10000000 that a sum must stay below to be
        // chosen, so a block without given scores has no winner.
        const CScore candidate = k < static_cast<int>(scores.size())
                                     ? scores[k]
                                     : CScore{filler + std::to_string(k), "20000000"};
        // A line is a name, a score and two integers. With the default separator a full block
        // takes 113 lines, header included, and the line numbers expected in the error messages
        // follow from that.
        text += candidate.name + " " + candidate.score + " " + std::to_string(k) + " 7" + separator;
    }
    return text;
}

std::string Left(const std::string& header, const std::vector<CScore>& scores) {
    return Block(header, scores, "l");
}

std::string Right(const std::string& header, const std::vector<CScore>& scores) {
    // Left and Right use different filler letters, so a filler on one side finds no partner on the
    // other and its score stays at 20000000.
    return Block(header, scores, "r");
}

// The output carries the header of the left block; the right one is read but not shown. In the
// first case a gives 5 + 1 = 6 and b gives 3 + 2 = 5, so b wins. A left name without a right
// partner keeps its own score, and the number of blocks is that of the shorter file.
TEST(TwoViewTest, MergesBlockByBlockByTheLowestSum) {
    struct Case {
        const char* what;
        std::string left;
        std::string right;
        std::string output;
        // Compared exactly, which works because the sums chosen here are representable in float.
        // It is not looked at when the result has no block, as with the empty left file.
        float firstScore;
    } const cases[] = {
        {"one block", Left("s1", {{"a", "5"}, {"b", "3"}}), Right("x", {{"a", "1"}, {"b", "2"}}),
         "\ns1\nb\n", 5},
        {"a sum beats the best left-only score", Left("s1", {{"best", "1"}, {"other", "2"}}),
         Right("x", {{"best", "10"}, {"other", "0.5"}}), "\ns1\nother\n", 2.5f},
        {"equal sums: the earliest left candidate", Left("s1", {{"a", "3"}, {"b", "2"}}),
         Right("x", {{"b", "2"}, {"a", "1"}}), "\ns1\na\n", 4},
        {"names match case-sensitively", Left("s1", {{"Sign", "5"}, {"Wave", "6"}}),
         Right("x", {{"sign", "-10"}, {"Wave", "-2"}}), "\ns1\nWave\n", 4},
        {"a name twice in the left list gets the right score twice",
         Left("s1", {{"a", "4"}, {"b", "3"}, {"a", "2.5"}}), Right("x", {{"a", "-1"}}), "\ns1\na\n",
         1.5f},
        // 1048576 + 0.0625 rounds back to 1048576 in float, tying with b.
        {"sums in float arithmetic", Left("s1", {{"a", "1048576"}, {"b", "1048576"}}),
         Right("x", {{"a", "0.0625"}}), "\ns1\na\n", 1048576},
        {"no sum below 10000000: empty name line", Left("s1", {{"a", "10000000"}, {"b", "nan"}}),
         Right("x", {{"a", "0"}}), "\ns1\n\n", kTwoViewNoScore},
        {"three left blocks against two right blocks",
         Left("s1", {{"a", "1"}}) + Left("s2", {{"b", "1"}}) + Left("s3", {{"c", "1"}}),
         Right("x", {}) + Right("y", {}), "\ns1\na\n\ns2\nb\n", 1},
        {"white space is free", Block("s1", {{"a", "2"}, {"b", "1"}}, "l", 112, "\t \r\n\n"),
         Block("h", {{"a", "-5"}}, "r", 112, " "), "\ns1\na\n", -3},
        {"tiny, huge and signed scores", Left("s1", {{"a", "1e-60"}, {"b", "+1e60"}, {"c", "0.5"}}),
         Right("x", {{"c", "-0x1p0"}}), "\ns1\nc\n", -0.5f},
        {"empty left file", "", Right("x", {}), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CTwoViewResult result = MergeTwoViews(c.left, c.right);
        EXPECT_TRUE(result.merged);
        EXPECT_EQ(result.reason, "");
        EXPECT_EQ(FormatTwoViewBlocks(result.blocks), c.output);
        EXPECT_EQ(result.blocksWritten, static_cast<int>(result.blocks.size()));
        if (!result.blocks.empty()) {
            EXPECT_EQ(result.blocks[0].score, c.firstScore);
        }
    }
}

TEST(TwoViewTest, BadBlockStopsTheMergeAndKeepsTheBlocksBefore) {
    const std::string good = Left("s1", {{"a", "1"}});
    const std::string goodRight = Right("x", {});
    // One character more than the 255 a name may have.
    const std::string longName(256, 'n');
    struct Case {
        const char* what;
        std::string left;
        std::string right;
        // The message without its common ending, which the loop adds.
        std::string reason;
    } const cases[] = {
        {"left block one line short", good + Block("s2", {}, "l", 111), goodRight + goodRight,
         "leftview.txt, line 226: block 2 ends after 111 of 112 candidate lines"},
        {"right block one line short", good + good, goodRight + Block("y", {}, "r", 111),
         "rightview.txt, line 226: block 2 ends after 111 of 112 candidate lines"},
        {"left header of 256 characters", good + Left(std::string(256, 'h'), {}),
         goodRight + goodRight,
         "leftview.txt, line 114: block 2 has a header longer than 255 characters"},
        {"right header of 256 characters", good + good,
         goodRight + Right(std::string(256, 'h'), {}),
         "rightview.txt, line 114: block 2 has a header longer than 255 characters"},
        {"name of 256 characters", good + Left("s2", {{"a", "1"}, {longName, "2"}}),
         goodRight + goodRight,
         "leftview.txt, line 116: block 2 candidate 2 has a name longer than 255 characters"},
        {"score that is not a number", good + Left("s2", {{"a", "1.5x"}}), goodRight + goodRight,
         "leftview.txt, line 115: block 2 candidate 1 has \"1.5x\" as its score, which is not a "
         "number"},
        {"integer that is not one", good, "x\n" + std::string("a 1 2.5 3\n"),
         "rightview.txt, line 2: block 1 candidate 1 has \"2.5\" as its first integer, which is "
         "not a decimal integer"},
        {"block cut inside a line", good + "s2\na 1 2", goodRight + goodRight,
         "leftview.txt, line 115: block 2 ends after 0 of 112 candidate lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CTwoViewResult result = MergeTwoViews(c.left, c.right);
        // A merge that stops early still counts as merged; only the reason tells it from a
        // complete one.
        EXPECT_TRUE(result.merged);
        EXPECT_EQ(result.reason, c.reason + "; the merge stopped before that block");
        // The one case whose error is in block 1, so no block comes before it. Making one side a
        // std::string compares the characters instead of the pointers.
        const std::string before =
            c.what == std::string("integer that is not one") ? "" : "\ns1\na\n";
        EXPECT_EQ(FormatTwoViewBlocks(result.blocks), before);
    }
}

// GoogleTest builds a new fixture for each test, so each gets its own folder and no twoview.txt is
// carried over from another test.
class TwoViewFileTest : public ::testing::Test {
  protected:
    std::string PathOf(const std::string& name) const { return (dir.Path() / name).string(); }
    void WriteInputs(const std::string& left, const std::string& right) const {
        WriteFile(PathOf("leftview.txt"), left);
        WriteFile(PathOf("rightview.txt"), right);
    }
    CTempDir dir;
};

TEST_F(TwoViewFileTest, RunsAppendToTwoviewTxt) {
    WriteInputs(Left("s1", {{"a", "1"}}) + Left("s2", {{"b", "2"}}),
                Right("x", {}) + Right("y", {}));
    WriteFile(PathOf("twoview.txt"), "earlier\n");
    CAslEngine engine;
    // The second run must add its two blocks after those of the first, and both after the text
    // that was there before.
    for (int run = 0; run < 2; ++run) {
        const CTwoViewResult result = engine.CombineTwoViews(dir.Str());
        EXPECT_TRUE(result.merged);
        EXPECT_EQ(result.blocksWritten, 2);
        EXPECT_EQ(result.reason, "");
    }
    EXPECT_EQ(ReadFile(PathOf("twoview.txt")), "earlier\n\ns1\na\n\ns2\nb\n\ns1\na\n\ns2\nb\n");
    // The inputs are only read.
    EXPECT_EQ(ReadFile(PathOf("leftview.txt")),
              Left("s1", {{"a", "1"}}) + Left("s2", {{"b", "2"}}));
}

TEST_F(TwoViewFileTest, StoppedMergeWritesTheBlocksBeforeTheBadOne) {
    WriteInputs(Left("s1", {{"a", "1"}}) + Block("s2", {}, "l", 50),
                Right("x", {}) + Right("y", {}));
    const CTwoViewResult result = CAslEngine().CombineTwoViews(dir.Str());
    EXPECT_TRUE(result.merged);
    EXPECT_EQ(result.blocksWritten, 1);
    EXPECT_EQ(result.reason, dir.Str() +
                                 "/leftview.txt, line 165: block 2 ends after 50 of 112 candidate "
                                 "lines; the merge stopped before that block");
    EXPECT_EQ(ReadFile(PathOf("twoview.txt")), "\ns1\na\n");
}

TEST_F(TwoViewFileTest, MissingInputWritesNothing) {
    for (const char* present : {"leftview.txt", "rightview.txt"}) {
        SCOPED_TRACE(present);
        // A folder for each round: in the shared one, the file written in the first round would
        // still be there in the second, and nothing would be missing.
        CTempDir folder;
        WriteFile((folder.Path() / present).string(), Left("s1", {}));
        const std::string missing =
            folder.Str() +
            (present == std::string("leftview.txt") ? "/rightview.txt" : "/leftview.txt");
        const CTwoViewResult result = CAslEngine().CombineTwoViews(folder.Str());
        EXPECT_FALSE(result.merged);
        EXPECT_EQ(result.blocksWritten, 0);
        EXPECT_EQ(result.reason, "Cannot open " + missing + ": No such file or directory");
        EXPECT_FALSE(fs::exists(folder.Path() / "twoview.txt"));
    }
}

TEST_F(TwoViewFileTest, OutputThatCannotBeWrittenIsReported) {
    WriteInputs(Left("s1", {{"a", "1"}}), Right("x", {}));
    struct Case {
        const char* what;
        // Puts something at the output path that cannot take the result. A folder cannot be opened
        // for writing, while /dev/full can be opened but fails once data is written, so both
        // stages are covered.
        std::function<void(const std::string&)> make;
        const char* reason;
    } const cases[] = {
        {"a folder in its place", [](const std::string& p) { fs::create_directory(p); },
         "Is a directory"},
        {"a full disk", [](const std::string& p) { fs::create_symlink("/dev/full", p); },
         "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string output = PathOf("twoview.txt");
        // Clears what the round before left, since neither the folder nor the link could be
        // created over an existing entry. For a link this removes the link and not its target.
        fs::remove_all(output);
        c.make(output);
        const CTwoViewResult result = CAslEngine().CombineTwoViews(dir.Str());
        EXPECT_FALSE(result.merged);
        EXPECT_EQ(result.blocksWritten, 0);
        EXPECT_EQ(result.reason, "Cannot write " + output + ": " + c.reason);
    }
}

}  // namespace
