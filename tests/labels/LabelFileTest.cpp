/*
 * Checks how label.txt is split into lines, saved with a backup of the old file, and grouped into
 * runs of equal labels. Reading accepts LF and CRLF endings and treats a missing file as a success
 * with `exists` false, while saving writes LF only. The save tests follow both label.txt and its
 * backup on disk, since a failed save must not lose the old labels. The run tests work on lists in
 * memory.
 */
#include "labels/LabelFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace {

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    bool crlf;
};

TEST(LabelFileRead, LinesOfEveryEnding) {
    // A final line feed ends the last line and does not start another, so "a\nb\n" and "a\nb" both
    // give two lines. A CR is dropped only right before a line feed; elsewhere it stays part of
    // the label.
    const ReadCase cases[] = {
        {"empty", "", {}, false},
        {"lf", "a\nb\n", {"a", "b"}, false},
        {"crlf", "a\r\nb\r\n", {"a", "b"}, true},
        {"empty lines", "\n\ncoar\n", {"", "", "coar"}, false},
        {"no final line feed", "a\nb", {"a", "b"}, false},
        {"lone cr kept", "a\rb\n", {"a\rb"}, false},
        {"utf-8", "\xc3\xa9t\xc3\xa9\n", {"\xc3\xa9t\xc3\xa9"}, false},
    };
    for (const ReadCase& c : cases) {
        CTempDir dir;
        const std::string path = dir.Str() + "/label.txt";
        WriteFile(path, c.bytes);
        LabelFileContent content;
        std::string reason;
        ASSERT_TRUE(ReadLabelFile(path, content, reason)) << c.name << ": " << reason;
        // Holds for the empty file too, which is how a caller tells it from a missing one.
        EXPECT_TRUE(content.exists) << c.name;
        EXPECT_EQ(content.lines, c.lines) << c.name;
        EXPECT_EQ(content.crlf, c.crlf) << c.name;
    }
}

TEST(LabelFileRead, MissingFileAndDirectory) {
    CTempDir dir;
    LabelFileContent content;
    std::string reason;
    ASSERT_TRUE(ReadLabelFile(dir.Str() + "/label.txt", content, reason));
    EXPECT_FALSE(content.exists);
    EXPECT_TRUE(content.lines.empty());

    // The same path now names a folder, which must be a failure with a reason and not pass for a
    // missing file.
    dir.MakeDir("label.txt");
    EXPECT_FALSE(ReadLabelFile(dir.Str() + "/label.txt", content, reason));
    EXPECT_FALSE(reason.empty());
}

TEST(LabelFileSave, BackupThenReplace) {
    CTempDir dir;
    const std::string path = dir.Str() + "/label.txt";
    std::string reason;

    // No old file: no backup.
    ASSERT_TRUE(SaveLabelFile(path, {"coar", "HELLO"}, reason)) << reason;
    EXPECT_EQ(ReadFile(path), "coar\nHELLO\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));

    ASSERT_TRUE(SaveLabelFile(path, {"A", "", "B"}, reason)) << reason;
    EXPECT_EQ(ReadFile(path), "A\n\nB\n");
    // The backup holds what the first save wrote, that is, the file as it was just before this
    // one.
    EXPECT_EQ(ReadFile(path + ".bak"), "coar\nHELLO\n");

    // An empty old file leaves the older backup alone.
    WriteFile(path, "");
    ASSERT_TRUE(SaveLabelFile(path, {"C"}, reason)) << reason;
    // Had the empty file been backed up, the last labels on disk would have been lost.
    EXPECT_EQ(ReadFile(path + ".bak"), "coar\nHELLO\n");
}

TEST(LabelFileSave, FailuresLeaveBothFiles) {
    CTempDir dir;
    const std::string path = dir.Str() + "/label.txt";
    WriteFile(path, "old\n");
    WriteFile(path + ".bak", "older\n");
    std::string reason;

    // The backup cannot be written: a directory stands where it goes.
    std::filesystem::remove(path + ".bak");
    dir.MakeDir("label.txt.bak");
    EXPECT_FALSE(SaveLabelFile(path, {"new"}, reason));
    EXPECT_FALSE(reason.empty());
    // The old content shows that the backup has to succeed before label.txt is replaced.
    EXPECT_EQ(ReadFile(path), "old\n");

    // A folder under a regular file cannot be written at all.
    WriteFile(dir.Str() + "/plain", "x");
    EXPECT_FALSE(SaveLabelFile(dir.Str() + "/plain/label.txt", {"new"}, reason));
    EXPECT_FALSE(reason.empty());

    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        // rfind with position 0 can match only at the start, so npos means the name lacks the
        // prefix.
        EXPECT_EQ(entry.path().filename().string().rfind(".vantrel-", 0), std::string::npos)
            << entry.path();
    }
}

TEST(LabelRuns, RunsOverFramesAndMissingLines) {
    using Runs = std::vector<LabelRun>;
    EXPECT_EQ(ComputeLabelRuns(std::vector<std::string>{}, 0), Runs{});
    // Both ends of a run are 0-based and included. Only neighbours merge, so the "A" at frame 5
    // stays apart from the run 2-3 because of the empty label between them.
    EXPECT_EQ(ComputeLabelRuns({"coar", "coar", "A", "A", "", "A"}, 6),
              (Runs{{0, 1, "coar"}, {2, 3, "A"}, {4, 4, ""}, {5, 5, "A"}}));
    // Fewer lines than frames: the rest has no label; extra lines are not frames.
    EXPECT_EQ(ComputeLabelRuns({"A", "A"}, 4), (Runs{{0, 1, "A"}, {2, 3, std::nullopt}}));
    // Line "C" has no frame, so the last run ends at index 1.
    EXPECT_EQ(ComputeLabelRuns({"A", "B", "C"}, 2), (Runs{{0, 0, "A"}, {1, 1, "B"}}));
    // An empty label is not a missing one.
    EXPECT_EQ(ComputeLabelRuns({""}, 2), (Runs{{0, 0, ""}, {1, 1, std::nullopt}}));
}

}  // namespace
