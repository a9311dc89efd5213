/*
 * Runs the built program's collect command on small databases in temporary folders and judges it
 * by exit status, output and the files left behind. Sizes stand in for contents: the relation file
 * holds 4096 bytes per frame of the last walk, and each frame checked has a result file of 20
 * bytes beside it. Because the relation file lands in the current directory, the commands run
 * inside the test's own folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Runs `vantrel-cli collect <arguments>` inside `dir`, where the relation
// file lands.
CCommandResult RunCollect(const CTempDir& dir, const std::string& arguments) {
    return RunCommand("cd " + ShellQuote(dir.Str()) + " && " +
                      ShellQuote(BuiltProgram("vantrel-cli")) + " collect " + arguments);
}

// A missing file counts as 0 bytes, so a comparison fails with a readable size where the throwing
// form of file_size would end the test.
std::size_t SizeOf(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::size_t>(size);
}

TEST(CollectCommand, CollectsADatabaseIntoTheCurrentDirectory) {
    CTempDir dir;
    WriteFrames(dir.MakeDir("db/a"), 3);
    WriteFrames(dir.MakeDir("db/b"), 1);
    // The second round runs in the same folder over the files of the first. The size of 4 records
    // therefore also shows that the relation file is started again and not appended to.
    for (const char* threads : {"", " --threads 2"}) {
        const CCommandResult run = RunCollect(dir, "db" + std::string(threads));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Standard error is not a terminal here: no bar.
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(SizeOf(dir.Path() / "relationfile.tmp"), 4U * 4096U);
        for (const char* frame : {"db/a/0001.jpg", "db/a/0003.jpg", "db/b/0001.jpg"}) {
            EXPECT_EQ(SizeOf(dir.Path() / (std::string(frame) + ".rlt")), 20U) << frame;
        }
    }
}

TEST(CollectCommand, WalkThatStopsEarlyFailsWithTheReason) {
    CTempDir dir;
    WriteFrames(dir.MakeDir("db/a"), 2);
    // A plain file between two sign folders, which the walk cannot list as a folder.
    WriteFile((dir.Path() / "db/b.txt").string(), "not a sign");
    WriteFrames(dir.MakeDir("db/c"), 2);
    const CCommandResult run = RunCollect(dir, "db -o model.asl");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "No .TXT files found.");
    EXPECT_NE(run.err.find("Cannot list db/b.txt: Not a directory"), std::string::npos) << run.err;
    // A model of a part of the database is not written.
    EXPECT_FALSE(fs::exists(dir.Path() / "model.asl"));
    // Two records are the frames of db/a alone; the walk did not get as far as db/c.
    EXPECT_EQ(SizeOf(dir.Path() / "relationfile.tmp"), 2U * 4096U);

    const CCommandResult missing = RunCollect(dir, "nowhere");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Cannot list nowhere: No such file or directory"), std::string::npos)
        << missing.err;
}

TEST(CollectCommand, CategoriesOneAfterAnother) {
    CTempDir dir;
    WriteFrames(dir.MakeDir("cats/catA/s1"), 2);
    WriteFrames(dir.MakeDir("cats/catB/s1"), 3);
    const CCommandResult run = RunCollect(dir, "cats --categories");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Every walk starts the relation file again.
    EXPECT_EQ(SizeOf(dir.Path() / "relationfile.tmp"), 3U * 4096U);
    EXPECT_EQ(SizeOf(dir.Path() / "cats/catA/s1/0002.jpg.rlt"), 20U);

    WriteFile((dir.Path() / "cats/zz.txt").string(), "not a category");
    const CCommandResult stopped = RunCollect(dir, "cats --categories");
    EXPECT_EQ(stopped.exitCode, 1);
    // The path is expected twice: once for the category that failed and once within the reason
    // itself.
    EXPECT_NE(stopped.err.find("cats/zz.txt: Cannot list cats/zz.txt: Not a directory"),
              std::string::npos)
        << stopped.err;
}

TEST(CollectCommand, ModelThatCannotBeSavedFails) {
    CTempDir dir;
    WriteFrames(dir.MakeDir("db/a"), 2);
    // A plain file in the place of a folder makes the save fail whatever rights the user has.
    WriteFile((dir.Path() / "plain").string(), "a file, not a directory");
    const CCommandResult run = RunCollect(dir, "db -o plain/model.asl");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err, "");
    // The collection itself ran.
    EXPECT_EQ(SizeOf(dir.Path() / "relationfile.tmp"), 2U * 4096U);
}

TEST(CollectCommand, BadCallsAreRefused) {
    CTempDir dir;
    dir.MakeDir("db");
    // The calls share one folder, and a relation file in it would show that a walk had begun
    // before the arguments were refused.
    for (const char* arguments : {"", "db --threads 0", "db --threads many", "db extra"}) {
        const CCommandResult run = RunCollect(dir, arguments);
        EXPECT_NE(run.exitCode, 0) << arguments;
        EXPECT_FALSE(fs::exists(dir.Path() / "relationfile.tmp")) << arguments;
    }
}

}  // namespace
