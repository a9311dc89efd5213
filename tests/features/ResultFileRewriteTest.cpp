// A result file is rewritten in place when it exists; whatever was there, the
// file ends as a fresh one would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "features/FeatureFiles.h"
#include "support/TestSupport.h"

namespace {

struct CRewriteCase {
    const char* name;
    bool exists;
    std::string before;
};

class ResultFileRewriteTest : public testing::TestWithParam<CRewriteCase> {};

TEST_P(ResultFileRewriteTest, EndsAsAFreshFile) {
    CTempDir dir;
    const std::string frame = (dir.Path() / "0001.jpg").string();
    if (GetParam().exists) {
        WriteFile(frame + kResultFileSuffix, GetParam().before);
    }
    // The expected bytes come from the same function with the same arguments under a name that
    // never existed before, so the test needn't spell out the file format.
    const std::string fresh = (dir.Path() / "fresh.jpg").string();
    const CEllipseValues ellipse{-12.5F, 0.5F, 321.0F};
    ASSERT_TRUE(WriteResultFile(fresh, {7, 9}, ellipse));
    CStdoutCapture capture;
    ASSERT_TRUE(WriteResultFile(frame, {7, 9}, ellipse));
    EXPECT_EQ(capture.Take(), "");
    EXPECT_EQ(ReadFile(frame + kResultFileSuffix), ReadFile(fresh + kResultFileSuffix));
    // Pins the length as well: two equally wrong files would pass the comparison above.
    EXPECT_EQ(std::filesystem::file_size(frame + kResultFileSuffix), kResultFileBytes);
}

// SameLength can't be told from a fresh file by its size, only by its bytes. Longer starts at 4096
// bytes, so a rewrite that kept the old tail would show.
INSTANTIATE_TEST_SUITE_P(
    Before, ResultFileRewriteTest,
    testing::Values(CRewriteCase{"Missing", false, ""}, CRewriteCase{"Empty", true, ""},
                    CRewriteCase{"Shorter", true, "abcde"},
                    CRewriteCase{"SameLength", true, std::string(kResultFileBytes, '\xff')},
                    CRewriteCase{"Longer", true, std::string(4096, 'x')}),
    [](const testing::TestParamInfo<CRewriteCase>& info) { return std::string(info.param.name); });

TEST(ResultFileRewrite, MessageInsteadOfStandardOutput) {
    CTempDir dir;
    // The frame's parent is a regular file, so the result file can't be created, whatever
    // permissions the test runs with.
    const std::string plain = (dir.Path() / "plain").string();
    WriteFile(plain, "a file, not a directory");
    const std::string frame = plain + "/0001.jpg";
    std::string message;
    CStdoutCapture capture;
    EXPECT_FALSE(WriteResultFile(frame, {1, 2}, {}, &message));
    EXPECT_EQ(capture.Take(), "");
    EXPECT_EQ(message, "Couldn't create " + frame + ".rlt.");
}

TEST(ResultFileRewrite, FullDeviceIsAFailure) {
    // /dev/full exists, so it is rewritten in place; the write must fail.
    CTempDir dir;
    const std::string frame = (dir.Path() / "0001.jpg").string();
    // Opening the link succeeds and writing reports a full device. With buffered output that error
    // may appear only at the flush or close, so those results count too.
    std::filesystem::create_symlink("/dev/full", frame + kResultFileSuffix);
    EXPECT_FALSE(WriteResultFile(frame, {1, 2}, {}));
}

}  // namespace
