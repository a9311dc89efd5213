// sample-db --classes K --repeats R: K signs recorded R times each.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

CCommandResult SampleDb(const fs::path& dir, const std::string& options) {
    return RunCommand(ShellQuote(BuiltProgram("vantrel-cli")) + " sample-db " +
                      ShellQuote(dir.string()) + " " + options);
}

// Expects nothing but directories directly under `dir`: iterating over a plain file, or over a
// missing `dir`, throws. A directory without .jpg files still gets an entry, with count 0, so the
// map's size is the number of recordings.
std::map<std::string, int> FramesPerDirectory(const fs::path& dir) {
    std::map<std::string, int> frames;
    for (const auto& entry : fs::directory_iterator(dir)) {
        int count = 0;
        for (const auto& frame : fs::directory_iterator(entry.path())) {
            count += frame.path().extension() == ".jpg" ? 1 : 0;
        }
        frames[entry.path().filename().string()] = count;
    }
    return frames;
}

TEST(SampleRecordingsTest, SignsRecordedSeveralTimesAtVaryingSpeed) {
    CTempDir temp;
    const fs::path dir = temp.Path() / "signs";
    const CCommandResult result = SampleDb(dir, "--classes 3 --repeats 4 --frames 20");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::map<std::string, int> frames = FramesPerDirectory(dir);
    ASSERT_EQ(frames.size(), 12U);
    std::set<int> counts;
    for (int k = 1; k <= 3; ++k) {
        for (int r = 1; r <= 4; ++r) {
            const std::string name = "SIGN" + std::to_string(k) + "_" + std::to_string(r);
            // Must stop the test here, since at() below throws for a missing name.
            ASSERT_EQ(frames.count(name), 1U) << name;
            // ± 20 % in speed: 20 frames of path in 17 to 25 frames.
            EXPECT_GE(frames.at(name), 16) << name;
            // A fifth faster gives 20 / 1.2 = 16.7 frames and a fifth slower 20 / 0.8 = 25. The
            // lower bound of 16 allows for rounding down.
            EXPECT_LE(frames.at(name), 25) << name;
            counts.insert(frames.at(name));
        }
    }
    // One distinct count would mean that all 12 recordings have the same length.
    EXPECT_GT(counts.size(), 1U) << "every recording has the same speed";
    // Recordings of one sign differ, and the first frames of two signs differ.
    const std::string a = ReadFile((dir / "SIGN1_1" / "0001.jpg").string());
    EXPECT_NE(a, ReadFile((dir / "SIGN1_2" / "0001.jpg").string()));
    EXPECT_NE(a, ReadFile((dir / "SIGN2_1" / "0001.jpg").string()));
    // No --size was given, so the default of 320x240 applies.
    const cv::Mat frame = cv::imread((dir / "SIGN3_4" / "0001.jpg").string());
    EXPECT_EQ(frame.cols, 320);
    EXPECT_EQ(frame.rows, 240);
}

// With 10 classes the sign number takes two digits, SIGN01 to SIGN10, while the 3 classes of the
// test above give SIGN1. The repeat number stays at one digit here.
TEST(SampleRecordingsTest, NamesArePaddedAndTheSameOptionsGiveTheSameBytes) {
    CTempDir temp;
    const std::string options = "--classes 10 --repeats 2 --frames 2 --size 64x48";
    ASSERT_EQ(SampleDb(temp.Path() / "a", options).exitCode, 0);
    ASSERT_EQ(SampleDb(temp.Path() / "b", options).exitCode, 0);
    const std::map<std::string, int> frames = FramesPerDirectory(temp.Path() / "a");
    EXPECT_EQ(frames.size(), 20U);
    EXPECT_EQ(frames.count("SIGN01_1"), 1U);
    EXPECT_EQ(frames.count("SIGN10_2"), 1U);
    // Speed varies the length of a recording, so the loop runs to the counted frames of each
    // directory and not to the 2 of --frames.
    for (const auto& [name, count] : frames) {
        for (int f = 1; f <= count; ++f) {
            char file[16];
            // A name such as 0001.jpg takes 9 bytes with its terminator; even a ten-digit frame
            // number would need only 15 of the 16.
            std::snprintf(file, sizeof file, "%04d.jpg", f);
            EXPECT_EQ(ReadFile((temp.Path() / "a" / name / file).string()),
                      ReadFile((temp.Path() / "b" / name / file).string()))
                << name << "/" << file;
        }
    }
}

TEST(SampleRecordingsTest, BadCountsAreRefused) {
    for (const char* options : {"--classes 0", "--classes 3 --repeats 0", "--classes 1000"}) {
        // A new directory for each case, so nothing left by one call can affect the next.
        CTempDir temp;
        const CCommandResult result = SampleDb(temp.Path() / "x", options);
        EXPECT_NE(result.exitCode, 0) << options;
        EXPECT_FALSE(result.err.empty()) << options;
        // Stricter than counting files: not even an empty directory may be left behind.
        EXPECT_FALSE(fs::exists(temp.Path() / "x")) << options;
    }
}

}  // namespace
