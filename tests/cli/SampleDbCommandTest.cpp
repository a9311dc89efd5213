/*
 * Runs the sample-db command of vantrel-cli through a shell command line and judges it by exit
 * code, error text and the files it leaves. Each test hands SampleDb a path inside a fresh
 * temporary directory and then turns the result into a map with ReadTree, so whole databases
 * compare by path and content in one step. The refusals are rows of a table fed to one
 * parameterized test, which compares the tree before and after the call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A missing directory gives an empty map, so a snapshot can be taken before the command has
// created anything. Keys are relative to `dir`, which lets trees under different roots compare
// equal.
std::map<std::string, std::string> ReadTree(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(dir)) {
        return tree;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            tree[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path().string());
        }
    }
    return tree;
}

// `options` goes in unquoted so that the shell splits it into separate arguments.
CCommandResult SampleDb(const std::string& dir, const std::string& options = "") {
    return RunCommand(ShellQuote(BuiltProgram("vantrel-cli")) + " sample-db " + ShellQuote(dir) +
                      " " + options);
}

TEST(SampleDbCommandTest, DefaultsGiveASmallDatabaseAtOnce) {
    CTempDir temp;
    const fs::path dir = temp.Path() / "sample";
    const CCommandResult result = SampleDb(dir.string());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto tree = ReadTree(dir);
    // ReadTree takes in every regular file, so 48 also rules out stray files beside the frames.
    EXPECT_EQ(tree.size(), 4u * 12u);
    for (const char* name : {"sign01/0001.jpg", "sign04/0012.jpg"}) {
        ASSERT_EQ(tree.count(name), 1u) << name;
        const cv::Mat frame = cv::imread((dir / name).string(), cv::IMREAD_COLOR);
        EXPECT_EQ(frame.cols, 320) << name;
        EXPECT_EQ(frame.rows, 240) << name;
    }
}

TEST(SampleDbCommandTest, SameSeedSameBytesOtherSeedOtherBytes) {
    CTempDir temp;
    const std::string options = "--signs 2 --frames 3 --size 96x64";
    ASSERT_EQ(SampleDb((temp.Path() / "a").string(), options + " --seed 5").exitCode, 0);
    ASSERT_EQ(SampleDb((temp.Path() / "b").string(), options + " --seed 5").exitCode, 0);
    ASSERT_EQ(SampleDb((temp.Path() / "c").string(), options + " --seed 6").exitCode, 0);
    const auto a = ReadTree(temp.Path() / "a");
    // Two missing directories would compare equal as empty maps, so the count of 2 signs with 3
    // frames each is checked first.
    EXPECT_EQ(a.size(), 6u);
    EXPECT_TRUE(a == ReadTree(temp.Path() / "b"));
    EXPECT_FALSE(a == ReadTree(temp.Path() / "c"));
}

TEST(SampleDbCommandTest, OptionsSetSignsFramesAndSize) {
    CTempDir temp;
    const fs::path dir = temp.Path() / "db";
    const CCommandResult result = SampleDb(dir.string(), "--signs 3 --frames 2 --size 100x60");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto tree = ReadTree(dir);
    EXPECT_EQ(tree.size(), 6u);
    const cv::Mat frame = cv::imread((dir / "sign03" / "0002.jpg").string(), cv::IMREAD_COLOR);
    EXPECT_EQ(frame.cols, 100);
    EXPECT_EQ(frame.rows, 60);
}

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct CBadCall {
    const char* name;
    const char* options;
    bool prepareNonEmpty;
};

class SampleDbRefusalTest : public testing::TestWithParam<CBadCall> {};

TEST_P(SampleDbRefusalTest, FailsWithAMessageAndWritesNothing) {
    CTempDir temp;
    const fs::path dir = temp.Path() / "db";
    if (GetParam().prepareNonEmpty) {
        WriteFile(temp.MakeDir("db") + "/keep.txt", "mine");
    }
    // Taken from the parent of `dir`, so files written next to the database count too.
    const auto before = ReadTree(temp.Path());
    const CCommandResult result = SampleDb(dir.string(), GetParam().options);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(ReadTree(temp.Path()), before);
}

// The first row passes no options and must fail on the directory alone. The others name a
// directory that does not exist yet, which leaves the option as the cause.
INSTANTIATE_TEST_SUITE_P(BadCalls, SampleDbRefusalTest,
                         testing::Values(CBadCall{"NonEmptyDirectory", "", true},
                                         CBadCall{"SizeWithoutHeight", "--size 64x", false},
                                         CBadCall{"SizeWithoutWidth", "--size x48", false},
                                         CBadCall{"SizeOneNumber", "--size 64", false},
                                         CBadCall{"SizeOtherSeparator", "--size 64*48", false},
                                         CBadCall{"SizeThreeParts", "--size 64x48x2", false},
                                         CBadCall{"SizeNegative", "--size -64x48", false},
                                         CBadCall{"SizeHuge", "--size 99999999999x48", false},
                                         CBadCall{"SizeTooSmall", "--size 8x8", false},
                                         CBadCall{"NoSigns", "--signs 0", false},
                                         CBadCall{"NoFrames", "--frames 0", false},
                                         CBadCall{"SeedNotANumber", "--seed abc", false}),
                         [](const testing::TestParamInfo<CBadCall>& info) {
                             return info.param.name;
                         });

}  // namespace
