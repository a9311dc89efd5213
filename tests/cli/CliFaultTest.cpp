// The command line under long folder names outside ASCII, and with files it
// writes that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "support/FaultFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The program path is quoted but the arguments reach the shell as they are, so callers have to
// quote names with spaces themselves.
std::string Cli(const std::string& arguments) {
    return ShellQuote(BuiltProgram("vantrel-cli")) + " " + arguments;
}

// Runs the command line inside `dir`.
CCommandResult RunIn(const std::string& dir, const std::string& arguments) {
    // With `&&` a folder that cannot be entered gives a failing status and the program does not
    // run elsewhere.
    return RunCommand("cd " + ShellQuote(dir) + " && " + Cli(arguments));
}

// A 20 × 24 block on white moves 5 pixels to the right per step, so frames differ in a known way.
// The block has to stay inside the 64 pixel width, which holds up to k = 7, where it ends at 61.
cv::Mat HandFrame(int k) {
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(255, 255, 255));
    frame(cv::Rect(6 + 5 * k, 8, 20, 24)).setTo(cv::Scalar(70, 150, 220));
    return frame;
}

// Two blocks of 112 candidates, the first candidate scoring `score`.
std::string Views(const std::string& first, const std::string& score) {
    std::string text;
    for (const char* header : {"s1", "s2"}) {
        text += std::string(header) + "\n" + first + " " + score + " 0 0\n";
        // The fillers bring each block to 112 candidates: the given one and 111 more. Their score
        // is far above the 1 or 2 given to the first, and the lower score is expected to win.
        for (int k = 1; k < 112; ++k) {
            text += "f" + std::to_string(k) + " 50000000 0 0\n";
        }
    }
    return text;
}

TEST(CliFaultTest, EverySubcommandTakesLongFolderNamesWithSpacesAndUtf8Letters) {
    CTempDir temp;
    const std::string root = MakeLongUnicodeDir(temp.Path());
    // Checks the premise: with a shorter path the test could pass without trying long names.
    ASSERT_GT(root.size(), 260u);
    const std::string sign = root + "/Datenbank ä/Zeichen ü 1";
    fs::create_directories(sign);
    WriteJpeg(sign + "/Bild é 1.jpg", HandFrame(0));
    WriteJpeg(sign + "/Bild é 2.jpg", HandFrame(1));

    const CCommandResult collect = RunIn(root, "collect 'Datenbank ä' -o 'Mödel eins.asl'");
    ASSERT_EQ(collect.exitCode, 0) << collect.err;
    EXPECT_EQ(fs::file_size(sign + "/Bild é 2.jpg.rlt"), 20u);

    // Run with a full path from the test's own folder, whereas the collection above used names
    // relative to `root`.
    const CCommandResult inspect =
        RunCommand(Cli("inspect --json " + ShellQuote(root + "/Mödel eins.asl")));
    ASSERT_EQ(inspect.exitCode, 0) << inspect.err;
    const nlohmann::json model = nlohmann::json::parse(inspect.out);
    ASSERT_EQ(model["samples"].size(), 1u);
    EXPECT_EQ(model["samples"][0]["name"], "Zeichen ü 1");
    EXPECT_EQ(model["samples"][0]["frameCount"], 2);

    const CCommandResult features =
        RunCommand(Cli("features --json " + ShellQuote(sign + "/Bild é 1.jpg")));
    ASSERT_EQ(features.exitCode, 0) << features.err;
    EXPECT_GT(nlohmann::json::parse(features.out)["boundaryPoints"].get<int>(), 0);

    WriteFile(root + "/Sätze 手話.lm", "ä b\n");
    const CCommandResult lm = RunCommand(Cli("lm --json " + ShellQuote(root + "/Sätze 手話.lm")));
    ASSERT_EQ(lm.exitCode, 0) << lm.err;
    EXPECT_EQ(nlohmann::json::parse(lm.out)["states"][1]["word"], "ä");

    WriteFile(root + "/leftview.txt", Views("grüß", "1"));
    WriteFile(root + "/rightview.txt", Views("x", "2"));
    const CCommandResult combine = RunCommand(Cli("combine " + ShellQuote(root)));
    ASSERT_EQ(combine.exitCode, 0) << combine.err;
    // In both blocks the left view's candidate scores 1 and the right view's 2, so the left one is
    // expected twice, with its letters unchanged.
    EXPECT_EQ(ReadFile(root + "/twoview.txt"), "\ns1\ngrüß\n\ns2\ngrüß\n");
}

// Each file a command writes, on a full disk: reported, with the exit status
// saying whether the command's work was done.
TEST(CliFaultTest, FilesOnAFullDiskAreReported) {
    // Standard output is compared as a whole, while `err` need only occur somewhere in standard
    // error.
    struct Case {
        const char* what;
        const char* arguments;
        const char* fullFile;  // made a link to /dev/full, inside the folder
        int exitCode;
        const char* out;
        const char* err;  // found in standard error
    } const cases[] = {
        {"relation file", "collect db -o model.asl", "relationfile.tmp", 1, "",
         "Cannot write relationfile.tmp: No space left on device"},
        {"result file", "collect db", "db/a/0002.jpg.rlt", 1, "Couldn't create db/a/0002.jpg.rlt.",
         "1 per-frame result files could not be written (No space left on device)"},
        {"merged views", "combine .", "twoview.txt", 1, "",
         "Cannot write ./twoview.txt: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder per case keeps the link and the output of one case from reaching the next.
        CTempDir temp;
        const std::string dir = temp.Str();
        fs::create_directories(dir + "/db/a");
        for (int k = 0; k < 3; ++k) {
            // File names count from 1, so k = 1 writes 0002.jpg, the frame whose result file is
            // the link in the second case.
            WriteJpeg(dir + "/db/a/000" + std::to_string(k + 1) + ".jpg", HandFrame(k));
        }
        WriteFile(dir + "/leftview.txt", Views("a", "1"));
        WriteFile(dir + "/rightview.txt", Views("b", "1"));
        // The link has to be there before the command runs. Opening it for writing succeeds, but
        // writes that reach /dev/full fail with "No space left on device".
        fs::create_symlink("/dev/full", dir + "/" + c.fullFile);
        const CCommandResult run = RunIn(dir, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // Holds for the three cases: the first asks for a model but its collection fails, and the
        // other two do not ask for one.
        EXPECT_FALSE(fs::exists(dir + "/model.asl"));
    }
}

}  // namespace
