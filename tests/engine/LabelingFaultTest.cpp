// The labeling walk on damaged frames, on label files that cannot be written
// and under long folder names outside ASCII.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/AslEngine.h"
#include "support/FaultFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Answers Yes, labels every frame with one text and records what it is told.
class COperator : public ICheckControl, public ITextControl, public IOwnerWindow {
  public:
    bool IsChecked() override { return false; }
    std::string GetText() override { return "sign"; }
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        return true;
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void WalkPosition(int k, int, const std::string& name) override {
        names.push_back(name);
        if (onShown) {
            onShown(k);
        }
    }

    std::vector<std::string> questions;
    std::vector<std::string> messages;
    std::vector<std::string> names;
    // Run on the walk's thread once frame k (from 1) is on screen.
    std::function<void(int k)> onShown;
};

class LabelingFaultTest : public testing::Test {
  protected:
    LabelingFaultTest() {
        engine.coarticulationCheck = &op;
        engine.labelEdit = &op;
        engine.ownerDialog = &op;
    }

    // Runs a walk on a thread of its own, pressing Play until it returns.
    bool PlayThrough(const std::string& directory) {
        auto walk = std::async(std::launch::async,
                               [&] { return engine.LabelSequence(directory, resultText); });
        while (walk.wait_for(10ms) != std::future_status::ready) {
            engine.OnPlay();
        }
        return walk.get();
    }

    static std::vector<std::string> Lines(const std::string& path) {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(path));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    CTempDir temp;
    COperator op;
    CAslEngine engine;
    std::string resultText = "Result Here";
};

cv::Mat Frame(int k, cv::Size size = {64, 48}) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar(255, 255, 255));
    frame(cv::Rect(4 + 6 * (k % 6), 6, 20, 20)).setTo(cv::Scalar(40 * k % 256, 140, 220));
    return frame;
}

struct CFrameFile {
    const char* name;
    bool damaged;
    EDamage damage;
    cv::Size size;
};

// Every file gets its line, and a frame that does not decode whole (cut in
// half or with corrupt data included) leaves the one before it on screen and
// is named on standard output.
TEST_F(LabelingFaultTest, DamagedFramesMidSequenceKeepOneLinePerFile) {
    const std::string sequence = temp.MakeDir("seq");
    const CFrameFile files[] = {
        {"0001.jpg", false, {}, {64, 48}},
        {"0002.jpg", true, EDamage::kCutInData, {80, 60}},
        {"0003.jpg", true, EDamage::kEmpty, {64, 48}},
        {"0004.jpg", false, {}, {64, 48}},
        {"0005.jpg", true, EDamage::kCutInHeader, {64, 48}},
        {"0006.jpg", true, EDamage::kGarbledHeader, {64, 48}},
        {"0007.jpg", true, EDamage::kGarbledData, {64, 48}},
        {"0008.jpg", false, {}, {64, 48}},
    };
    std::vector<cv::Mat> expected;  // what is on screen at each file
    std::string skipped;
    for (int k = 0; k < static_cast<int>(std::size(files)); ++k) {
        const CFrameFile& file = files[k];
        const std::string path = sequence + "/" + file.name;
        if (file.damaged) {
            WriteFile(path, DamagedJpeg(Frame(k, file.size), file.damage));
        } else {
            WriteJpeg(path, Frame(k, file.size));
        }
        const cv::Mat decoded = DecodeAsTheWalkDoes(path);
        expected.push_back(decoded.empty() ? expected.back() : decoded);
        if (decoded.empty()) {
            skipped += "Couldn't load " + path + ".";
        }
    }
    ASSERT_TRUE(DecodeAsTheWalkDoes(sequence + "/0002.jpg").empty()) << "a cut frame is no frame";
    ASSERT_TRUE(DecodeAsTheWalkDoes(sequence + "/0007.jpg").empty());
    ASSERT_TRUE(DecodeAsTheWalkDoes(sequence + "/0005.jpg").empty());
    ASSERT_TRUE(DecodeAsTheWalkDoes(sequence + "/0006.jpg").empty());

    std::vector<std::string> mismatches;
    op.onShown = [&](int k) {
        const cv::Mat& want = expected[k - 1];
        const cv::Mat& shown = engine.loadedFrame;
        if (shown.size() != want.size() || cv::norm(shown, want, cv::NORM_INF) != 0 ||
            engine.frameDisplay.size() != want.size()) {
            mismatches.push_back(files[k - 1].name);
        }
    };
    CStdoutCapture capture;
    EXPECT_FALSE(PlayThrough(sequence));
    EXPECT_EQ(capture.Take(), skipped);
    EXPECT_EQ(mismatches, std::vector<std::string>{});
    EXPECT_EQ(op.names.size(), std::size(files));
    EXPECT_EQ(Lines(sequence + "/label.txt"), std::vector<std::string>(std::size(files), "sign"));
    EXPECT_EQ(resultText, "over " + sequence);
    EXPECT_TRUE(op.messages.empty());
}

TEST_F(LabelingFaultTest, LongFolderNamesWithSpacesAndUtf8Letters) {
    const std::string sequence = MakeLongUnicodeDir(temp.Path()) + "/séquence été";
    fs::create_directories(sequence);
    ASSERT_GT(sequence.size(), 260u);
    WriteJpeg(sequence + "/bild ä 2.JPG", Frame(1));
    WriteJpeg(sequence + "/Bild ä 1.jpg", Frame(0));
    EXPECT_FALSE(PlayThrough(sequence));
    EXPECT_EQ(op.names, (std::vector<std::string>{"Bild ä 1.jpg", "bild ä 2.JPG"}));
    EXPECT_EQ(ReadFile(sequence + "/label.txt"), "sign\nsign\n");
    EXPECT_EQ(resultText, "over " + sequence);
    ASSERT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(op.questions[0].rfind("the sequence " + sequence + " is done!", 0), 0u);
}

// The label file is reached through a link whose target cannot be a file.
TEST_F(LabelingFaultTest, LabelFileThatCannotBeCreatedIsReportedBeforeAnyFrame) {
    WriteFile((temp.Path() / "plain").string(), "a file, not a folder");
    struct Case {
        const char* what;
        std::string target;
        const char* reason;
    } const cases[] = {
        {"under a regular file", (temp.Path() / "plain/label.txt").string(), "Not a directory"},
        {"in a missing folder", (temp.Path() / "gone/label.txt").string(),
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sequence = temp.MakeDir(c.what);
        WriteJpeg(sequence + "/0001.jpg", Frame(0));
        fs::create_symlink(c.target, sequence + "/label.txt");
        op.messages.clear();
        op.names.clear();
        CStdoutCapture capture;
        EXPECT_FALSE(engine.LabelSequence(sequence, resultText));
        const std::string expected = "Cannot create " + sequence + "/label.txt: " + c.reason;
        EXPECT_EQ(capture.Take(), expected);
        EXPECT_EQ(op.messages, std::vector<std::string>{expected});
        EXPECT_TRUE(op.names.empty());
    }
}

// A disk that fills during the walk: the lines written before stay, the walk
// ends with the report and asks nothing.
TEST_F(LabelingFaultTest, DiskFillingDuringTheWalkKeepsTheLinesBefore) {
    const std::string sequence = temp.MakeDir("seq");
    for (int k = 0; k < 6; ++k) {
        WriteJpeg(sequence + "/000" + std::to_string(k + 1) + ".jpg", Frame(k));
    }
    const std::string labelPath = sequence + "/label.txt";
    bool again = true;
    {
        // Room for two lines and part of the third. Standard output is not
        // captured here: the limit holds for every file.
        const CFileSizeLimit limit(12);
        again = PlayThrough(sequence);
    }
    EXPECT_FALSE(again);
    EXPECT_EQ(op.messages,
              std::vector<std::string>{"Cannot write " + labelPath + ": File too large"});
    EXPECT_TRUE(op.questions.empty());
    EXPECT_EQ(ReadFile(labelPath).substr(0, 10), "sign\nsign\n");
    EXPECT_LE(op.names.size(), 3u) << "the walk went on after a line was lost";
}

}  // namespace
