/*
 * Runs the inspect, lm and combine commands on files built in the test and checks exit status,
 * standard output and standard error. Input is written to a temporary folder owned by the fixture,
 * and the expected values come from the same model or text that produced the input. Each
 * successful run is asserted before its output is parsed, so a failed command shows its own error
 * message and not a JSON one. Bad input is tried for every command, with the wording of the
 * message as part of the check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "support/ModelFileBytes.h"
#include "support/TestSupport.h"

namespace {

// Arguments are passed to the shell as they are, which lets a caller give flags and paths
// together; quoting a path is up to the caller.
std::string Cli(const std::string& arguments) {
    return ShellQuote(BuiltProgram("vantrel-cli")) + " " + arguments;
}

// A float as JSON gives it back: a number read as double, or null.
bool ReadsBack(const nlohmann::json& value, float want) {
    // JSON has no spelling for infinity either, so both kinds of non-finite value are expected as
    // null.
    if (std::isnan(want) || std::isinf(want)) {
        return value.is_null();
    }
    if (!value.is_number()) {
        return false;
    }
    const float got = static_cast<float>(value.get<double>());
    // Every float survives the trip through double unchanged, so the bytes can be compared. Unlike
    // ==, this also tells -0.0 from 0.0.
    return std::memcmp(&got, &want, sizeof got) == 0;
}

// GoogleTest builds a new fixture object for each test, so tests do not share a folder and can
// reuse file names.
class FilesCliTest : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = (dir.Path() / name).string();
        WriteFile(path, bytes);
        return path;
    }
    CTempDir dir;
};

TEST_F(FilesCliTest, InspectSummarisesAModelFile) {
    // The samples below have 1, 0 and 3 frames, which add up to 4 and not to the frame total of 7.
    // The command must therefore report the total as a value of its own and not as a sum. The
    // samples also cover an empty name and one of 255 characters.
    const CTestModel model = VariedModel(3);
    const std::string path = Write("model.asl", LayOut(model).bytes);
    const CCommandResult text = RunCommand(Cli("inspect " + ShellQuote(path)));
    ASSERT_EQ(text.exitCode, 0) << text.err;
    for (const std::string& line :
         {std::string("Frame total:  7\n"), std::string("Width:        32\n"),
          std::string("Height:       32\n"), std::string("Samples:      3\n"),
          std::string("  1. \"hello\": 1 frame\n"), std::string("  2. \"\": 0 frames\n"),
          "  3. \"" + std::string(255, 'z') + "\": 3 frames\n"}) {
        // Each line is looked for anywhere in the text, so the order of the lines is not checked
        // here.
        EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
    }

    const CCommandResult json = RunCommand(Cli("inspect --json " + ShellQuote(path)));
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["totalFrameCount"], 7);
    EXPECT_EQ(j["width"], 32);
    EXPECT_EQ(j["height"], 32);
    ASSERT_EQ(j["eigenValues"].size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_TRUE(ReadsBack(j["eigenValues"][i], model.eigenValues[i])) << i;
    }
    ASSERT_EQ(j["samples"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json& s = j["samples"][i];
        const CTestSample& want = model.samples[i];
        EXPECT_EQ(s["name"], want.name);
        // Guards the frame loop, which indexes the JSON arrays by the model's frame count. The
        // sample without frames skips that loop.
        ASSERT_EQ(s["frameCount"], want.frames.size());
        for (std::size_t f = 0; f < want.frames.size(); ++f) {
            const CTestFrame& frame = want.frames[f];
            EXPECT_EQ(s["centroids"][f], nlohmann::json({frame.x, frame.y}));
            EXPECT_EQ(s["extents"][f], nlohmann::json({frame.width, frame.height}));
            EXPECT_TRUE(ReadsBack(s["motionEnergy"][f], frame.energy));
            for (std::size_t k = 0; k < 100; ++k) {
                EXPECT_TRUE(ReadsBack(s["projections"][f][k], frame.projection[k])) << k;
            }
            for (std::size_t k = 0; k < 7; ++k) {
                // Compared as double and without the narrowing to float in ReadsBack, so a loss of
                // digits beyond float precision would show.
                const double h = frame.hu[k];
                const nlohmann::json& got = s["huMoments"][f][k];
                EXPECT_TRUE(std::isfinite(h) ? got.get<double>() == h : got.is_null()) << k;
            }
        }
    }
}

TEST_F(FilesCliTest, InspectRejectsABadModelFile) {
    const std::string full = LayOut(VariedModel(1)).bytes;
    // Dropping a single byte from the end of a valid file must be enough for it to be refused.
    const std::string path = Write("cut.asl", full.substr(0, full.size() - 1));
    for (const char* flag : {"", "--json "}) {
        const CCommandResult result = RunCommand(Cli(std::string("inspect ") + flag + path));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        // rfind with position 0 matches at the very start or not at all, so this is a test for a
        // prefix; the reason after the colon is left open.
        EXPECT_EQ(result.err.rfind(path + " is not a valid model file: ", 0), 0u) << result.err;
    }
}

TEST_F(FilesCliTest, LmPrintsStatesAndTransitionsInListOrder) {
    // Both lines start with a, so startp leads to a twice, and a leads once each to b and c.
    // States are listed in the order they first appear: the first line adds a, b and endp, and c
    // comes with the second line, which is why it follows endp. An outCount is the sum of the
    // state's transition counts, as in 1 + 1 = 2 for a.
    const std::string path = Write("s.lm", "a b\na c\n");
    const CCommandResult json = RunCommand(Cli("lm --json " + ShellQuote(path)));
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json want = nlohmann::json::parse(R"({"states": [
        {"word": "startp", "outCount": 2, "transitions": [{"to": "a", "count": 2}]},
        {"word": "a", "outCount": 2, "transitions": [{"to": "b", "count": 1}, {"to": "c", "count": 1}]},
        {"word": "b", "outCount": 1, "transitions": [{"to": "endp", "count": 1}]},
        {"word": "endp", "outCount": 0, "transitions": []},
        {"word": "c", "outCount": 1, "transitions": [{"to": "endp", "count": 1}]}]})");
    EXPECT_EQ(nlohmann::json::parse(json.out), want);

    const CCommandResult text = RunCommand(Cli("lm " + ShellQuote(path)));
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out.rfind("startp (2 out)\n  -> a 2\na (2 out)\n  -> b 1\n  -> c 1\n", 0), 0u)
        << text.out;

    // The long word stands on the second line to show that the message counts lines from 1 and
    // names the offending one.
    const std::string bad = Write("bad.lm", "ok\n" + std::string(300, 'w') + "\n");
    const CCommandResult rejected = RunCommand(Cli("lm " + ShellQuote(bad)));
    EXPECT_EQ(rejected.exitCode, 1);
    EXPECT_EQ(rejected.err, bad + ", line 2: a word has more than 255 characters\n");
}

// Builds one block: the header, then 112 candidate lines, namely the given first one and f1 to
// f111. The combine command expects exactly that many, as the message checked further down shows.
std::string Block(const std::string& header, const std::string& first) {
    std::string text = header + "\n" + first + " 1 0 0\n";
    for (int k = 1; k < 112; ++k) {
        text += "f" + std::to_string(k) + " 50000000 0 0\n";
    }
    return text;
}

TEST_F(FilesCliTest, CombineMergesIntoTwoviewTxtAndSaysWhenItCannot) {
    const std::string folder = dir.MakeDir("views");
    WriteFile(folder + "/leftview.txt", Block("s1", "hello") + Block("s2", "bye"));
    WriteFile(folder + "/rightview.txt", Block("x", "other") + Block("y", "other"));
    const CCommandResult merged = RunCommand(Cli("combine " + ShellQuote(folder)));
    EXPECT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_EQ(merged.out, "2 blocks appended to " + folder + "/twoview.txt\n");
    // A merged block is a blank line, a header and one word. Header and word match the left file
    // here; x, y and other from the right file do not appear.
    EXPECT_EQ(ReadFile(folder + "/twoview.txt"), "\ns1\nhello\n\ns2\nbye\n");

    // The current directory is the default.
    const CCommandResult here = RunCommand("cd " + ShellQuote(folder) + " && " + Cli("combine"));
    // The second run appends to the file left by the first, so the same two blocks now stand there
    // twice.
    EXPECT_EQ(here.exitCode, 0) << here.err;
    EXPECT_EQ(ReadFile(folder + "/twoview.txt"),
              "\ns1\nhello\n\ns2\nbye\n\ns1\nhello\n\ns2\nbye\n");

    // A short second block: the first is merged, the exit status says it stopped.
    WriteFile(folder + "/rightview.txt", Block("x", "other") + "y\nother 1 0 0\n");
    // Emptied because combine appends; otherwise the four earlier blocks would still precede the
    // new one.
    WriteFile(folder + "/twoview.txt", "");
    const CCommandResult stopped = RunCommand(Cli("combine " + ShellQuote(folder)));
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_EQ(ReadFile(folder + "/twoview.txt"), "\ns1\nhello\n");
    EXPECT_NE(stopped.err.find("block 2 ends after 1 of 112 candidate lines"), std::string::npos)
        << stopped.err;

    const std::string empty = dir.MakeDir("empty");
    const CCommandResult missing = RunCommand(Cli("combine " + ShellQuote(empty)));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    // Neither view exists, and the message names the left one, so that file has to be opened
    // first.
    EXPECT_EQ(missing.err, "Cannot open " + empty + "/leftview.txt: No such file or directory\n");
}

}  // namespace
