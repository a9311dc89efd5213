/*
 * Runs the built vantrel-cli labels command on a temporary folder of six frames and checks its
 * status, its listing and the exact bytes of label.txt. The fixture gives each test a new frame
 * folder; a case then writes label.txt, runs the command through the shell and reads the files
 * back. Cases within a test share that folder, so label.txt is written anew before every run, and
 * a .bak file from one case is still there for the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace {

// The paths are quoted, but the arguments go to the shell as they stand, so it splits them into
// words and turns '' into an empty argument.
std::string Labels(const std::string& dir, const std::string& arguments) {
    return ShellQuote(BuiltProgram("vantrel-cli")) + " labels " + ShellQuote(dir) + " " + arguments;
}

class LabelsCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sequence = dir.MakeDir("seq");
        WriteFrames(sequence, 6);
    }
    std::string LabelFile() const { return sequence + "/label.txt"; }
    CTempDir dir;
    std::string sequence;
};

TEST_F(LabelsCommandTest, RunsAsJson) {
    struct Case {
        const char* name;
        std::string file;
        nlohmann::json runs;
        int lines;
        int missing;
    };
    // An empty line is a label of its own (""), while a frame past the last line has none (null).
    // Four CRLF lines for six frames give runs 1-4 "A" and 5-6 null, with 6 - 4 = 2 missing. With
    // eight lines, B and C count in lines but belong to no frame, so they form no run.
    const Case cases[] = {
        {"whole", "coar\ncoar\nHI\nHI\nHI\n\n", nlohmann::json::parse(R"([
            {"first":1,"last":2,"count":2,"label":"coar","firstFile":"0001.jpg","lastFile":"0002.jpg"},
            {"first":3,"last":5,"count":3,"label":"HI","firstFile":"0003.jpg","lastFile":"0005.jpg"},
            {"first":6,"last":6,"count":1,"label":"","firstFile":"0006.jpg","lastFile":"0006.jpg"}])"),
         6, 0},
        {"fewer lines, crlf", "A\r\nA\r\nA\r\nA\r\n", nlohmann::json::parse(R"([
            {"first":1,"last":4,"count":4,"label":"A","firstFile":"0001.jpg","lastFile":"0004.jpg"},
            {"first":5,"last":6,"count":2,"label":null,"firstFile":"0005.jpg","lastFile":"0006.jpg"}])"),
         4, 2},
        {"more lines", "A\nA\nA\nA\nA\nA\nB\nC\n", nlohmann::json::parse(R"([
            {"first":1,"last":6,"count":6,"label":"A","firstFile":"0001.jpg","lastFile":"0006.jpg"}])"),
         8, 0},
    };
    for (const Case& c : cases) {
        WriteFile(LabelFile(), c.file);
        const CCommandResult result = RunCommand(Labels(sequence, "--json"));
        // Stops here on failure, because parsing output that is not JSON would throw.
        ASSERT_EQ(result.exitCode, 0) << c.name << result.err;
        const nlohmann::json j = nlohmann::json::parse(result.out);
        EXPECT_EQ(j["runs"], c.runs) << c.name;
        EXPECT_EQ(j["frames"], 6) << c.name;
        EXPECT_EQ(j["lines"], c.lines) << c.name;
        EXPECT_EQ(j["missing"], c.missing) << c.name;
        // Reading changes nothing.
        EXPECT_EQ(ReadFile(LabelFile()), c.file) << c.name;
        EXPECT_FALSE(std::filesystem::exists(LabelFile() + ".bak")) << c.name;
    }
}

TEST_F(LabelsCommandTest, TextListsRunsAndSummary) {
    // Three lines for six frames: coar covers 1, HI covers 2-3, and 4-6 become a third run without
    // a line.
    WriteFile(LabelFile(), "coar\nHI\nHI\n");
    const CCommandResult result = RunCommand(Labels(sequence, ""));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* expected :
         {"     1      1      1  coar                 0001.jpg         0001.jpg\n",
          "     2      3      2  HI                   0002.jpg         0003.jpg\n",
          "     4      6      3  (no line)            0004.jpg         0006.jpg\n",
          "6 frames, 3 lines, 3 runs, 3 frames without a line\n",
          "label.txt has 3 lines for 6 frames: frames 4-6 have no line\n"}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << result.out;
    }
}

TEST_F(LabelsCommandTest, SetRewritesWithBackup) {
    struct Case {
        const char* name;
        std::string before;
        std::string arguments;
        std::string after;
    };
    // The file is rewritten with one LF line per frame. Two lines plus --set 3-6 make exactly six;
    // seven CRLF lines with --set 1-1 lose the seventh line and every CR, though the range names
    // frame 1 alone.
    const Case cases[] = {
        {"range", "a\na\na\na\na\na\n", "--set 2-4 HELLO", "a\nHELLO\nHELLO\nHELLO\na\na\n"},
        {"one frame coar", "a\na\na\na\na\na\n", "--set 6 coar", "a\na\na\na\na\ncoar\n"},
        {"empty label", "a\na\na\na\na\na\n", "--set 1-6 ''", "\n\n\n\n\n\n"},
        {"fills missing lines", "a\na\n", "--set 3-6 b", "a\na\nb\nb\nb\nb\n"},
        {"drops extra lines, LF", "a\r\na\r\na\r\na\r\na\r\na\r\nx\r\n", "--set 1-1 z",
         "z\na\na\na\na\na\n"},
    };
    for (const Case& c : cases) {
        WriteFile(LabelFile(), c.before);
        const CCommandResult result = RunCommand(Labels(sequence, c.arguments));
        ASSERT_EQ(result.exitCode, 0) << c.name << result.err;
        EXPECT_EQ(ReadFile(LabelFile()), c.after) << c.name;
        // The backup keeps the old bytes, CRLF included, and must replace the one left by the case
        // before.
        EXPECT_EQ(ReadFile(LabelFile() + ".bak"), c.before) << c.name;
    }
}

TEST_F(LabelsCommandTest, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::string target;  // "" = the sequence
        std::string arguments;
        const char* message;
    };
    const std::string empty = dir.MakeDir("empty");
    // label.txt has three lines here, so --set 1-2 would leave frames 4-6 without one and is
    // refused. 0-2 fails as a malformed range, 5-7 as a range outside the frames.
    const Case cases[] = {
        {"past the end", "", "--set 5-7 X", "outside 1-6"},
        {"zero", "", "--set 0-2 X", "--set takes FIRST-LAST"},
        {"reversed", "", "--set 4-2 X", "--set takes FIRST-LAST"},
        {"not a number", "", "--set a-b X", "--set takes FIRST-LAST"},
        {"frames left without a line", "", "--set 1-2 X", "have no label"},
        {"no frames", empty, "", "no frames"},
        {"no frames, set", empty, "--set 1-1 X", "no frames"},
        {"not a folder", sequence + "/0001.jpg", "", "not a folder"},
    };
    for (const Case& c : cases) {
        WriteFile(LabelFile(), "a\na\na\n");
        const std::string target = c.target.empty() ? sequence : c.target;
        const CCommandResult result = RunCommand(Labels(target, c.arguments));
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
        EXPECT_EQ(ReadFile(LabelFile()), "a\na\na\n") << c.name;
        EXPECT_FALSE(std::filesystem::exists(LabelFile() + ".bak")) << c.name;
        // A refused --set must not create a label file in the folder without frames either.
        EXPECT_FALSE(std::filesystem::exists(empty + "/label.txt")) << c.name;
    }
}

}  // namespace
