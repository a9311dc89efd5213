// Imports of synthetic recordings measured against their true masks, and the
// import's handling of failures part way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "MediaTestSupport.h"
#include "media/SampleVideo.h"
#include "media/VideoImport.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// With exceptions switched off, a missing or malformed file gives a discarded JSON value instead
// of throwing.
nlohmann::json ReadJson(const fs::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

struct CAccuracyCase {
    const char* name;
    ESampleBackdrop backdrop;
    ESegmentMethod method;
    bool keepSkin;
    // Used twice: as the number of leading frames without a signer and as the number of frames the
    // plate is made from. Scoring starts after them.
    int emptyFrames;
    // Which true mask the written frames are compared with.
    bool skinOnly;
    double minIoU;
    // Halos are measured against the true area: hands alone have more edge
    // per pixel than the whole signer.
    double maxHalo;
};

class ImportAccuracyTest : public testing::TestWithParam<CAccuracyCase> {};

TEST_P(ImportAccuracyTest, WrittenForegroundMatchesTheTrueMask) {
    const CAccuracyCase& c = GetParam();
    CTempDir temp;
    CSampleVideoOptions video;
    video.backdrop = c.backdrop;
    video.frames = 24;
    video.emptyFrames = c.emptyFrames;
    video.width = 320;
    video.height = 240;
    video.seed = 3;
    const std::string path = (temp.Path() / "take.mp4").string();
    const std::string masks = (temp.Path() / "masks").string();
    std::string error;
    // The true masks are written beside the video in the same call, so both come from one set of
    // options.
    ASSERT_TRUE(WriteSampleVideo(path, video, masks, error)) << error;

    CImportRequest request;
    request.videoPath = path;
    request.outputDir = (temp.Path() / "seq").string();
    request.segmentation.method = c.method;
    request.segmentation.keepSkin = c.keepSkin;
    // Matching the count to the empty lead keeps the signer out of the plate: with 6, frames 0 to
    // 5 make the plate and frame 6 is the first one scored.
    request.segmentation.plateFrames = c.emptyFrames;
    const CImportResult result = ImportVideo(request);
    ASSERT_TRUE(result.complete) << result.error;
    // This must stop the test on failure, because the loop below indexes frameFiles up to 23.
    ASSERT_EQ(result.frameFiles.size(), 24u);

    CMaskScore score;
    for (int i = c.emptyFrames; i < video.frames; ++i) {
        const cv::Mat written =
            cv::imread((fs::path(request.outputDir) / result.frameFiles[i]).string());
        char name[32];
        // Mask files are numbered from 1 while frameFiles is indexed from 0, so i = 6 pairs the
        // seventh written frame with 0007.png.
        std::snprintf(name, sizeof name, "%04d.png", i + 1);
        const cv::Mat truth =
            cv::imread((fs::path(masks) / (c.skinOnly ? "skin" : "foreground") / name).string(),
                       cv::IMREAD_GRAYSCALE);
        // imread reports failure by an empty matrix, so both results are checked before their
        // pixels are combined.
        ASSERT_FALSE(written.empty());
        ASSERT_FALSE(truth.empty());
        score.Add(written, truth);
    }
    std::printf("%s: IoU %.4f, halo %.2f %% of the true foreground\n", c.name, score.IoU(),
                100 * score.HaloFraction());
    EXPECT_GE(score.IoU(), c.minIoU);
    EXPECT_LT(score.HaloFraction(), c.maxHalo);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ImportAccuracyTest,
    testing::Values(CAccuracyCase{"blue", ESampleBackdrop::kBlue, ESegmentMethod::kBlue, false, 0,
                                  false, 0.95, 0.04},
                    CAccuracyCase{"plate", ESampleBackdrop::kScene, ESegmentMethod::kPlate, false,
                                  6, false, 0.90, 0.04},
                    CAccuracyCase{"skin", ESampleBackdrop::kBlue, ESegmentMethod::kSkin, false, 0,
                                  true, 0.85, 0.12},
                    CAccuracyCase{"blue keep skin", ESampleBackdrop::kBlue, ESegmentMethod::kBlue,
                                  true, 0, true, 0.85, 0.12},
                    CAccuracyCase{"plate keep skin", ESampleBackdrop::kScene,
                                  ESegmentMethod::kPlate, true, 6, true, 0.85, 0.12}),
    [](const testing::TestParamInfo<CAccuracyCase>& info) {
        // Test names may hold only letters, digits and underscores, so "blue keep skin" becomes
        // blue_keep_skin.
        std::string name = info.param.name;
        for (char& ch : name) {
            // The cast keeps the argument in the range isalnum is defined for where char is
            // signed.
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

}  // namespace

namespace {

// A small blue recording shared by the tests below.
class ImportRunTest : public testing::Test {
  protected:
    void SetUp() override {
        CSampleVideoOptions video;
        video.frames = 12;
        video.width = 96;
        video.height = 64;
        std::string error;
        // The empty mask folder is passed because these tests check files and status, not the
        // quality of the masks.
        ASSERT_TRUE(WriteSampleVideo(videoPath, video, "", error)) << error;
        request.videoPath = videoPath;
        request.outputDir = (temp.Path() / "seq").string();
    }

    // Must stay declared before videoPath, whose initialiser calls temp.Path(); members are
    // initialised in order of declaration.
    CTempDir temp;
    std::string videoPath = (temp.Path() / "take.avi").string();
    CImportRequest request;
};

TEST_F(ImportRunTest, AWriteFailurePartWayKeepsTheFramesAndSaysIncomplete) {
    request.writeFile = [](const std::string& path, const std::vector<unsigned char>& bytes,
                           std::string& reason) {
        // Only the fifth image fails; other paths handed to this hook go through the real writer,
        // so the first four frames are true files on disk.
        if (fs::path(path).filename() == "0005.jpg") {
            reason = "No space left on device";
            return false;
        }
        return WriteWholeFile(path, bytes, reason);
    };
    const CImportResult result = ImportVideo(request);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.complete);
    // The message counts frames from 1, in step with the file names: 0005.jpg is frame 5.
    EXPECT_NE(result.error.find("frame 5"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("No space left on device"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(request.outputDir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // The exact list shows that no partial 0005.jpg and no later frame is left behind, and that
    // the record of the import is written even after a failure.
    EXPECT_EQ(names, (std::vector<std::string>{"0001.jpg", "0002.jpg", "0003.jpg", "0004.jpg",
                                               "import.json"}));
    const nlohmann::json json = ReadJson(fs::path(request.outputDir) / kImportFileName);
    EXPECT_EQ(json["complete"], false);
    EXPECT_EQ(json["error"], result.error);
    // Files and times must stay parallel, so both lists end at the last frame written.
    EXPECT_EQ(json["frameFiles"].size(), 4u);
    EXPECT_EQ(json["frameTimesMs"].size(), 4u);
}

TEST_F(ImportRunTest, AStopKeepsWhatWasWrittenAndSaysIncomplete) {
    int polls = 0;
    // Polls 1 to 3 answer false and the fourth answers true. The three frames expected below
    // therefore rest on one poll being made before each frame.
    request.stopRequested = [&polls] { return ++polls > 3; };
    // With a single thread the number of frames finished before the stop can be stated exactly.
    request.threads = 1;
    const CImportResult result = ImportVideo(request);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.complete);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.frameFiles.size(), 3u);
    const nlohmann::json json = ReadJson(fs::path(request.outputDir) / kImportFileName);
    EXPECT_EQ(json["complete"], false);
    EXPECT_EQ(json["frameFiles"].size(), 3u);
    EXPECT_TRUE(fs::exists(fs::path(request.outputDir) / "0003.jpg"));
    EXPECT_FALSE(fs::exists(fs::path(request.outputDir) / "0004.jpg"));
}

TEST_F(ImportRunTest, AnEmptyRangeWritesNothing) {
    // The start lies beyond the end of the 12-frame recording, so no frame falls in the range.
    request.fromSeconds = 30;
    const CImportResult result = ImportVideo(request);
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.complete);
    EXPECT_NE(result.error.find("no frames"), std::string::npos) << result.error;
    // Even the output folder must not be made, so a mistaken range leaves no trace on disk.
    EXPECT_FALSE(fs::exists(request.outputDir));
}

TEST_F(ImportRunTest, ProgressComesOncePerFrameInOrder) {
    std::vector<long long> seen;
    // The vector is filled without a lock, so the test also relies on the calls not overlapping.
    request.onProgress = [&seen](const CImportProgress& p) { seen.push_back(p.framesWritten); };
    const CImportResult result = ImportVideo(request);
    ASSERT_TRUE(result.complete) << result.error;
    // The count includes the frame just written, so it begins at 1 and the last call reports the
    // full 12.
    EXPECT_EQ(seen, (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(ImportFrameNameTest, AtLeastFourDigitsMoreWhenTheCountNeedsThem) {
    struct CCase {
        long long count;
        int digits;
    };
    // The width follows the largest number needed: 9999 frames end at 9999 and fit four digits,
    // while 10000 frames need five.
    for (const CCase& c :
         {CCase{0, 4}, CCase{1, 4}, CCase{9999, 4}, CCase{10000, 5}, CCase{123456, 6}}) {
        EXPECT_EQ(ImportNameDigits(c.count), c.digits) << c.count;
    }
    EXPECT_EQ(ImportFrameName(0, 4), "0001.jpg");
    // The first argument is an index from 0, so index 9999 is the ten-thousandth frame. One width
    // for a whole sequence keeps name order equal to frame order.
    EXPECT_EQ(ImportFrameName(9999, 5), "10000.jpg");
    EXPECT_EQ(ImportFrameName(41, 6), "000042.jpg");
}

}  // namespace
