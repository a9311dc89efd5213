// Files named like frames that are no frames: FIFOs, devices, directories,
// files too large and frames cut short. Every reader of frames refuses them
// at once with "Couldn't load <path>.", on one thread and on several, and
// never opens a FIFO or reads a device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "engine/AslEngine.h"
#include "features/FeatureFiles.h"
#include "frames/FrameFile.h"
#include "support/FaultFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

cv::Mat Frame(int k) {
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(255, 255, 255));
    frame(cv::Rect(4 + 7 * (k % 5), 5, 20, 18)).setTo(cv::Scalar(50, 140, 220));
    return frame;
}

struct CNonFrame {
    const char* name;
    // Makes the file at `path`.
    std::function<void(const std::string& path)> make;
};

const CNonFrame kNonFrames[] = {
    {"Fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
    {"LinkToDevZero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
    {"LinkToDevNull", [](const std::string& path) { fs::create_symlink("/dev/null", path); }},
    {"Directory", [](const std::string& path) { fs::create_directory(path); }},
    {"DanglingLink", [](const std::string& path) { fs::create_symlink("nowhere.jpg", path); }},
    {"LargerThan256MB",
     [](const std::string& path) {
         // Sparse: a valid frame at its start, then holes up to the limit.
         WriteJpeg(path, Frame(9));
         fs::resize_file(path, kMaxFrameFileBytes + 1);
     }},
    {"CutInHalf",
     [](const std::string& path) { WriteFile(path, DamagedJpeg(Frame(9), EDamage::kCutInData)); }},
    {"CorruptData",
     [](const std::string& path) {
         WriteFile(path, DamagedJpeg(Frame(9), EDamage::kGarbledData));
     }},
};

struct CCase {
    CNonFrame file;
    int threads;
};

void PrintTo(const CCase& c, std::ostream* os) {
    *os << c.file.name << " on " << c.threads << " threads";
}

std::vector<CCase> Cases() {
    std::vector<CCase> cases;
    for (const CNonFrame& file : kNonFrames) {
        for (const int threads : {1, 4}) {
            cases.push_back({file, threads});
        }
    }
    return cases;
}

class FrameFileKindsTest : public testing::TestWithParam<CCase> {
  protected:
    FrameFileKindsTest()
        : saved(fs::current_path()),
          threads("VANTREL_THREADS", std::to_string(GetParam().threads)) {
        fs::current_path(dir.Path());
        fs::create_directories(Sign());
        WriteJpeg(Sign() + "/0001.jpg", Frame(0));
        GetParam().file.make(NonFrame());
        WriteJpeg(Sign() + "/0003.jpg", Frame(2));
        // The same sign without the file that is no frame.
        fs::create_directories(Path("clean/a"));
        fs::copy_file(Sign() + "/0001.jpg", Path("clean/a/0001.jpg"));
        fs::copy_file(Sign() + "/0003.jpg", Path("clean/a/0003.jpg"));
    }
    ~FrameFileKindsTest() override { fs::current_path(saved); }

    std::string Path(const std::string& relative) const { return (dir.Path() / relative).string(); }
    std::string Sign() const { return Path("db/a"); }
    std::string NonFrame() const { return Sign() + "/0002.jpg"; }

    CTempDir dir;
    fs::path saved;
    CEnvSetting threads;
};

TEST_P(FrameFileKindsTest, CollectionSkipsItAtOnceWithoutATrace) {
    CAslEngine engine;
    std::string reason;
    std::string out;
    auto collect = std::async(std::launch::async, [&] {
        CStdoutCapture capture;
        const bool complete = engine.CollectDatabase(Path("db"), &reason);
        out = capture.Take();
        return complete;
    });
    // A FIFO that were opened would wait for a writer for ever.
    ASSERT_EQ(collect.wait_for(20s), std::future_status::ready) << "the walk hangs";
    EXPECT_TRUE(collect.get()) << reason;
    EXPECT_EQ(out, "Couldn't load " + NonFrame() + ".");
    const std::string relation = ReadFile(kRelationFileName);
    EXPECT_FALSE(fs::exists(NonFrame() + kResultFileSuffix));

    CAslEngine clean;
    {
        CStdoutCapture capture;
        ASSERT_TRUE(clean.CollectDatabase(Path("clean")));
    }
    EXPECT_TRUE(relation == ReadFile(kRelationFileName));
    EXPECT_EQ(engine.totalFrameCount, 2);
    ASSERT_EQ(engine.signSamples.size(), 1U);
    EXPECT_EQ(engine.signSamples[0]->motionEnergy, clean.signSamples[0]->motionEnergy);
    EXPECT_EQ(engine.signSamples[0]->centroids, clean.signSamples[0]->centroids);
}

// Answers Yes and labels every frame "sign".
class CPlayingOperator : public ICheckControl, public ITextControl, public IOwnerWindow {
  public:
    bool IsChecked() override { return false; }
    std::string GetText() override { return "sign"; }
    bool AskYesNo(const std::string&) override { return true; }
    void ShowMessage(const std::string&) override {}
};

TEST_P(FrameFileKindsTest, LabelingWalkNamesItAndKeepsItsLine) {
    CPlayingOperator op;
    CAslEngine engine;
    engine.coarticulationCheck = &op;
    engine.labelEdit = &op;
    engine.ownerDialog = &op;
    std::string result;
    std::string out;
    auto walk = std::async(std::launch::async, [&] {
        CStdoutCapture capture;
        engine.LabelSequence(Sign(), result);
        out = capture.Take();
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (walk.wait_for(10ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        engine.OnPlay();
    }
    ASSERT_EQ(walk.wait_for(0s), std::future_status::ready) << "the walk hangs";
    EXPECT_EQ(out, "Couldn't load " + NonFrame() + ".");
    EXPECT_EQ(ReadFile(Sign() + "/label.txt"), "sign\nsign\nsign\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FrameFileKindsTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<CCase>& info) {
                             return std::string(info.param.file.name) + "_" +
                                    std::to_string(info.param.threads) + "Threads";
                         });

TEST(FrameFileKindsCommandTest, FeaturesFailsOnEveryKind) {
    for (const CNonFrame& kind : kNonFrames) {
        SCOPED_TRACE(kind.name);
        CTempDir dir;
        const std::string path = (dir.Path() / "0001.jpg").string();
        kind.make(path);
        const CCommandResult run =
            RunCommand("timeout 20 " + ShellQuote(BuiltProgram("vantrel-cli")) + " features " +
                       ShellQuote(path));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "Couldn't load " + path + ".\n");
        EXPECT_EQ(run.out, "");
    }
}

// A symbolic link to a frame is read as the frame.
TEST(FrameFileTest, LinkToAFrameIsRead) {
    CTempDir dir;
    const std::string frame = (dir.Path() / "real.jpg").string();
    WriteJpeg(frame, Frame(1));
    const std::string link = (dir.Path() / "link.jpg").string();
    fs::create_symlink(frame, link);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(ReadFrameFile(link, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ReadFile(frame));
    // An empty file is no frame either.
    WriteFile(frame, "");
    EXPECT_FALSE(ReadFrameFile(link, bytes));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
