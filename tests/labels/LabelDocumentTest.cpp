/*
 * Follows a sequence's labels from disk to memory and back: a folder's label.txt is matched
 * against a list of frame names, changed in memory by edits that can be reverted, and saved with
 * the previous file kept as label.txt.bak. A frame without a line holds std::nullopt while a frame
 * with an empty line holds "", and the difference decides whether a save goes through. Tests that
 * touch the disk work in temporary folders of their own, so no label file or backup carries over
 * between them. The remaining tests collect glosses from labels and neighbouring folders, and
 * parse frame ranges given as text.
 */
#include "labels/LabelDocument.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace {

// Numbers start at 1 and are padded to four digits, so Names(2) gives 0001.jpg and 0002.jpg. No
// image is created; the tests pass only the names.
std::vector<std::string> Names(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%04zu.jpg", i);
        names.push_back(name);
    }
    return names;
}

// `labels` has one entry per frame, `extra` the lines past the last frame, and `warning` is empty
// when the counts agree.
struct OpenCase {
    const char* name;
    std::optional<std::string> file;  // nothing: no label.txt
    std::size_t frames;
    std::vector<FrameLabel> labels;
    std::vector<std::string> extra;
    std::string warning;
};

TEST(LabelDocumentOpen, LinesAgainstFrames) {
    // Warnings count from 1 while labels are indexed from 0: one line for three frames leaves
    // indexes 1 and 2 empty, reported as "frames 2-3". An empty file and a missing one give the
    // same kind of labels but different warnings.
    const OpenCase cases[] = {
        {"matching", "a\nb\n", 2, {"a", "b"}, {}, ""},
        {"fewer",
         "a\n",
         3,
         {"a", std::nullopt, std::nullopt},
         {},
         "label.txt has 1 line for 3 frames: frames 2-3 have no line"},
        {"one fewer",
         "a\nb\n",
         3,
         {"a", "b", std::nullopt},
         {},
         "label.txt has 2 lines for 3 frames: frame 3 has no line"},
        {"more",
         "a\nb\nc\nd\n",
         2,
         {"a", "b"},
         {"c", "d"},
         "label.txt has 4 lines for 2 frames: lines 3-4 belong to no frame"},
        {"one more",
         "a\nb\nc\n",
         2,
         {"a", "b"},
         {"c"},
         "label.txt has 3 lines for 2 frames: line 3 belongs to no frame"},
        {"crlf", "coar\r\nHELLO\r\n\r\n", 3, {"coar", "HELLO", ""}, {}, ""},
        {"empty file",
         "",
         2,
         {std::nullopt, std::nullopt},
         {},
         "label.txt has 0 lines for 2 frames: frames 1-2 have no line"},
        {"no file",
         std::nullopt,
         1,
         {std::nullopt},
         {},
         "label.txt does not exist: frame 1 has no line"},
    };
    for (const OpenCase& c : cases) {
        CTempDir dir;
        if (c.file) {
            WriteFile(dir.Str() + "/label.txt", *c.file);
        }
        LabelDocument document;
        std::string reason;
        ASSERT_TRUE(OpenLabelDocument(dir.Str(), Names(c.frames), document, reason)) << c.name;
        EXPECT_EQ(document.labels, c.labels) << c.name;
        EXPECT_EQ(document.extraLines, c.extra) << c.name;
        EXPECT_EQ(LineCountWarning(document), c.warning) << c.name;
        // Counted from the std::nullopt entries alone, so the "" in the crlf case is a label and
        // not a missing one.
        EXPECT_EQ(document.MissingCount(), static_cast<std::size_t>(std::count(
                                               c.labels.begin(), c.labels.end(), std::nullopt)))
            << c.name;
    }
}

TEST(LabelDocumentOpen, UnreadableFileIsAnError) {
    CTempDir dir;
    // A folder in the file's place exists but cannot be read as a file, which must fail, whereas a
    // missing label.txt opens with every frame unlabelled.
    dir.MakeDir("label.txt");
    LabelDocument document;
    std::string reason;
    EXPECT_FALSE(OpenLabelDocument(dir.Str(), Names(2), document, reason));
    EXPECT_NE(reason.find("Cannot read"), std::string::npos) << reason;
}

TEST(LabelDocumentEdit, ApplyAndRevertRestoreEveryFrame) {
    LabelDocument document;
    document.frameNames = Names(5);
    document.labels = {"a", "a", std::nullopt, "b", ""};
    const std::vector<FrameLabel> original = document.labels;

    LabelEdit edit;
    // Indexes are 0-based and the last one is included, so 1 to 3 covers "a", a missing label and
    // "b". Reverting has to restore three different old values, so the edit must carry one for
    // each frame.
    ASSERT_TRUE(MakeLabelEdit(document, 1, 3, std::string("coar"), edit));
    EXPECT_FALSE(IsNoOpEdit(edit));
    ApplyLabelEdit(document, edit);
    EXPECT_EQ(document.labels, (std::vector<FrameLabel>{"a", "coar", "coar", "coar", ""}));
    RevertLabelEdit(document, edit);
    EXPECT_EQ(document.labels, original);

    // The runs split and merge with the edits.
    ASSERT_TRUE(MakeLabelEdit(document, 2, 2, std::string("a"), edit));
    ApplyLabelEdit(document, edit);
    // The labels are now a, a, a, b and "", which makes the runs 0-2, 3 and 4.
    EXPECT_EQ(ComputeLabelRuns(document.labels).size(), 3u);

    // A reversed range is refused, and so is index 5, since the last of five frames is 4.
    EXPECT_FALSE(MakeLabelEdit(document, 3, 2, std::string("x"), edit));
    EXPECT_FALSE(MakeLabelEdit(document, 0, 5, std::string("x"), edit));
    // Frames 0 and 1 already hold "a": the edit is still made, but it counts as changing nothing.
    ASSERT_TRUE(MakeLabelEdit(document, 0, 1, std::string("a"), edit));
    EXPECT_TRUE(IsNoOpEdit(edit));
}

TEST(LabelDocumentSave, RefusedWhileAFrameHasNoLine) {
    CTempDir dir;
    WriteFile(dir.Str() + "/label.txt", "a\n");
    LabelDocument document;
    std::string reason;
    ASSERT_TRUE(OpenLabelDocument(dir.Str(), Names(3), document, reason));
    EXPECT_FALSE(SaveLabelDocument(document, reason));
    // rfind with position 0 tests only how the reason begins, leaving the rest of its wording
    // free.
    EXPECT_EQ(reason.rfind("Cannot write " + dir.Str() + "/label.txt: 2 frames have no label", 0),
              0u)
        << reason;
    // The refusal has to come before anything is written: the old file stays and no backup
    // appears.
    EXPECT_EQ(ReadFile(dir.Str() + "/label.txt"), "a\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Str() + "/label.txt.bak"));

    // Explicitly emptied, the frames save as empty lines.
    LabelEdit edit;
    ASSERT_TRUE(MakeLabelEdit(document, 1, 2, std::string(), edit));
    ApplyLabelEdit(document, edit);
    ASSERT_TRUE(SaveLabelDocument(document, reason)) << reason;
    // One line per frame: "a" followed by two empty lines.
    EXPECT_EQ(ReadFile(dir.Str() + "/label.txt"), "a\n\n\n");
    EXPECT_EQ(ReadFile(dir.Str() + "/label.txt.bak"), "a\n");
}

TEST(LabelDocumentSave, DropsExtraLinesAndWritesLineFeeds) {
    CTempDir dir;
    const std::string old = "coar\r\nHI\r\nX\r\nY\r\n";
    WriteFile(dir.Str() + "/label.txt", old);
    LabelDocument document;
    std::string reason;
    ASSERT_TRUE(OpenLabelDocument(dir.Str(), Names(2), document, reason));
    ASSERT_TRUE(SaveLabelDocument(document, reason)) << reason;
    EXPECT_EQ(ReadFile(dir.Str() + "/label.txt"), "coar\nHI\n");
    // The backup keeps the old bytes exactly, CRLF endings and the dropped lines X and Y included.
    EXPECT_EQ(ReadFile(dir.Str() + "/label.txt.bak"), old);
    // A save also brings the document in step with the new file, so the warning goes away without
    // reopening the folder.
    EXPECT_TRUE(document.extraLines.empty());
    EXPECT_FALSE(document.LineCountMismatch());
    EXPECT_EQ(LineCountWarning(document), "");
}

TEST(LabelDocumentSave, FailureLeavesBothFiles) {
    CTempDir dir;
    const std::string sequence = dir.MakeDir("seq");
    WriteFile(sequence + "/label.txt", "a\nb\n");
    // An older backup is put in place to show that a failed save does not overwrite it either.
    WriteFile(sequence + "/label.txt.bak", "old\n");
    LabelDocument document;
    std::string reason;
    ASSERT_TRUE(OpenLabelDocument(sequence, Names(2), document, reason));
    document.labels[0] = "z";
    // A label with a line break would not read back as one line.
    document.labels[1] = "x\ny";
    EXPECT_FALSE(SaveLabelDocument(document, reason));
    EXPECT_NE(reason.find("line break"), std::string::npos) << reason;

    // A folder that cannot take the temporary file: under a regular file.
    document.labels[1] = "y";
    // The target becomes label.txt/label.txt, below a regular file, so this time the labels are
    // valid and the writing itself fails.
    document.directory = sequence + "/label.txt";
    EXPECT_FALSE(SaveLabelDocument(document, reason));
    EXPECT_EQ(reason.rfind("Cannot write " + sequence + "/label.txt/label.txt: ", 0), 0u) << reason;
    EXPECT_EQ(ReadFile(sequence + "/label.txt"), "a\nb\n");
    EXPECT_EQ(ReadFile(sequence + "/label.txt.bak"), "old\n");
}

TEST(LabelDocumentGlosses, OwnAndSiblingGlosses) {
    // Empty and missing labels and "coar" are left out, and HELLO is kept once. The order is that
    // of first appearance; sorted, BOOK would come first.
    EXPECT_EQ(GlossesOf({"coar", "HELLO", "", std::nullopt, "BOOK", "HELLO"}),
              (std::vector<std::string>{"HELLO", "BOOK"}));

    CTempDir dir;
    const std::string self = dir.MakeDir("db/seq1");
    WriteFile(self + "/label.txt", "MINE\n");
    // BOOK stands in two siblings, once with a CRLF ending, and must still be listed once.
    WriteFile(dir.MakeDir("db/seq2") + "/label.txt", "coar\nTHANKS\n\nBOOK\r\n");
    WriteFile(dir.MakeDir("db/seq3") + "/label.txt", "APPLE\nBOOK\n");
    dir.MakeDir("db/seq4");                           // no label.txt
    dir.MakeDir("db/seq5/label.txt");                 // unreadable
    WriteFile(dir.Str() + "/db/loose.txt", "NOT\n");  // not a folder
    // The result is sorted, lacks the folder's own MINE, and is not stopped by the siblings
    // without a readable label.txt.
    EXPECT_EQ(SiblingGlosses(self), (std::vector<std::string>{"APPLE", "BOOK", "THANKS"}));
    // With a trailing slash, the parent_path of a std::filesystem::path is the folder itself, so
    // the siblings must be found in spite of it.
    EXPECT_EQ(SiblingGlosses(self + "/"), (std::vector<std::string>{"APPLE", "BOOK", "THANKS"}));
}

TEST(LabelDocumentRange, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        std::size_t first, last;
    };
    // Frames count from 1 here, so "0-2" is refused, and a single number such as "7" is a range of
    // one frame.
    const Case cases[] = {
        {"1-5", true, 1, 5},   {"7", true, 7, 7},     {"3-3", true, 3, 3},
        {"0-2", false, 0, 0},  {"5-4", false, 0, 0},  {"", false, 0, 0},
        {"-3", false, 0, 0},   {"3-", false, 0, 0},   {"a-b", false, 0, 0},
        {"1-2x", false, 0, 0}, {"1--2", false, 0, 0}, {"99999999999999999-1", false, 0, 0},
    };
    for (const Case& c : cases) {
        std::size_t first = 0;
        std::size_t last = 0;
        EXPECT_EQ(ParseFrameRange(c.text, first, last), c.ok) << c.text;
        // After a refusal the two outputs are left unchecked, so callers should not rely on them.
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(last, c.last) << c.text;
        }
    }
}

}  // namespace
