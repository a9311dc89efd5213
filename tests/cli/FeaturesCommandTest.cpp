/*
 * Runs the features command of the built command-line program on small JPEG frames and compares
 * what it prints with ComputeFrameFeatures, called here on the same file. Each test writes its
 * frame to a temporary folder, decodes it again for the expected values, then checks the exit
 * status before reading the output. The JSON form is checked value by value, the plain summary by
 * a few of its lines, and files that do not load by status and message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "features/FrameFeatures.h"
#include "support/TestSupport.h"

namespace {

CCommandResult RunFeatures(const std::string& arguments) {
    return RunCommand(ShellQuote(BuiltProgram("vantrel-cli")) + " features " + arguments);
}

// A float as JSON gives it back: null for not-a-number.
void ExpectSameNumber(const nlohmann::json& value, double want, const std::string& what) {
    // NaN compares unequal even to itself, so EXPECT_EQ could not be used for it, and JSON has no
    // way to write it other than null.
    if (std::isnan(want)) {
        EXPECT_TRUE(value.is_null()) << what << ": " << value;
    } else {
        // Stops before get<double>() throws on a null. The ASSERT leaves this helper alone, so the
        // caller goes on to its next value.
        ASSERT_TRUE(value.is_number()) << what << ": " << value;
        EXPECT_EQ(value.get<double>(), want) << what;
    }
}

struct FrameCase {
    const char* name;
    cv::Mat (*draw)();
};

const FrameCase kFrames[] = {
    {"Hand",
     [] {
         cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(255, 255, 255));
         // Half-axes of 60 and 25 around (150, 120) keep the shape within x 90 to 210 and y 60 to
         // 180 at any tilt, clear of the frame's border.
         cv::ellipse(frame, cv::Point(150, 120), cv::Size(60, 25), 30, 0, 360,
                     cv::Scalar(120, 170, 230), cv::FILLED);
         return frame;
     }},
    // Flat white survives JPEG exactly: no silhouette at all.
    {"Empty", [] { return cv::Mat(120, 160, CV_8UC3, cv::Scalar(255, 255, 255)); }},
};

class FeaturesCommandTest : public testing::TestWithParam<FrameCase> {};

TEST_P(FeaturesCommandTest, JsonMatchesTheStepOnTheDecodedFrame) {
    CTempDir dir;
    const std::string path = (dir.Path() / "0001.jpg").string();
    WriteJpeg(path, GetParam().draw());
    // The expected values must come from the file and not from the drawn image, because JPEG is
    // lossy and changes pixels.
    cv::Mat decoded = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    const CFrameFeatures want = ComputeFrameFeatures(decoded);

    const CCommandResult run = RunFeatures(ShellQuote(path) + " --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json got = nlohmann::json::parse(run.out);
    EXPECT_EQ(got["centroid"], nlohmann::json({want.centroid.first, want.centroid.second}));
    EXPECT_EQ(got["extents"], nlohmann::json({want.extents.first, want.extents.second}));
    EXPECT_EQ(got["boundaryPoints"], want.boundaryPoints);
    // The sizes are asserted first because got is const, and indexing a const JSON array past its
    // end is undefined.
    ASSERT_EQ(got["huMoments"].size(), 7U);
    for (int i = 0; i < 7; ++i) {
        ExpectSameNumber(got["huMoments"][i], want.huMoments[i], "hu " + std::to_string(i));
    }
    ASSERT_EQ(got["ellipse"].size(), 3U);
    ExpectSameNumber(got["ellipse"][0], want.ellipse.angle, "angle");
    ExpectSameNumber(got["ellipse"][1], want.ellipse.eccentricity, "value 4");
    ExpectSameNumber(got["ellipse"][2], want.ellipse.area, "value 5");
    ASSERT_EQ(got["relation"].size(), 32U);
    for (int v = 0; v < 32; ++v) {
        ASSERT_EQ(got["relation"][v].size(), 32U);
        for (int u = 0; u < 32; ++u) {
            const nlohmann::json& cell = got["relation"][v][u];
            // Rows come first in both: relation[v][u] in the JSON is row v, column u of the
            // matrix.
            const float value = want.relation.at<float>(v, u);
            ExpectSameNumber(cell, value, "cell " + std::to_string(v) + ", " + std::to_string(u));
            if (cell.is_number()) {
                // Read back as a float, the number is the same float.
                EXPECT_EQ(cell.get<float>(), value);
            }
        }
    }
    // It writes no file.
    EXPECT_FALSE(std::filesystem::exists(path + ".rlt"));
}

INSTANTIATE_TEST_SUITE_P(Frames, FeaturesCommandTest, testing::ValuesIn(kFrames),
                         [](const testing::TestParamInfo<FrameCase>& info) {
                             // The name becomes the end of the test's name, as in
                             // JsonMatchesTheStepOnTheDecodedFrame/Hand, so it must be unique and
                             // free of spaces.
                             return info.param.name;
                         });

TEST(FeaturesCommand, SummaryNamesTheValues) {
    CTempDir dir;
    const std::string path = (dir.Path() / "frame.jpg").string();
    // Entry 0 is the Hand frame; reordering kFrames would change what this test draws.
    WriteJpeg(path, kFrames[0].draw());
    cv::Mat decoded = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    const CFrameFeatures want = ComputeFrameFeatures(decoded);

    const CCommandResult run = RunFeatures(ShellQuote(path));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string centroid = "Centroid:         (" + std::to_string(want.centroid.first) +
                                 ", " + std::to_string(want.centroid.second) + ")";
    EXPECT_NE(run.out.find(centroid), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Boundary points:  " + std::to_string(want.boundaryPoints)),
              std::string::npos);
    EXPECT_NE(run.out.find("Hu moments:"), std::string::npos);
    EXPECT_NE(run.out.find("Ellipse:"), std::string::npos);
}

TEST(FeaturesCommand, FrameThatCannotBeLoadedFails) {
    CTempDir dir;
    const std::string broken = (dir.Path() / "broken.jpg").string();
    WriteBrokenFrame(broken);
    // One file exists but does not decode, the other was never written; both must give the same
    // message.
    for (const std::string& path : {broken, (dir.Path() / "missing.jpg").string()}) {
        const CCommandResult run = RunFeatures(ShellQuote(path) + " --json");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "Couldn't load " + path + ".\n");
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
