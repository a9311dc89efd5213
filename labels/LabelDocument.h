// The labels of one sequence as the label editor and the command line see
// them: one entry per frame, which may have no line yet, plus the lines of
// label.txt that belong to no frame. Edits change ranges of frames; saving
// writes one line per frame the way SaveLabelFile does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "labels/LabelFile.h"

// One frame's label: nothing when label.txt has no line for it.
using FrameLabel = std::optional<std::string>;

struct LabelDocument {
    std::string directory;
    // The frames in listing order.
    std::vector<std::string> frameNames;
    // One per frame.
    std::vector<FrameLabel> labels;
    // Lines of label.txt past the last frame; dropped by the next save.
    std::vector<std::string> extraLines;
    // As read: whether label.txt existed, its line count and line ends.
    bool fileExisted = false;
    std::size_t fileLineCount = 0;
    bool crlf = false;

    std::size_t FrameCount() const { return frameNames.size(); }
    std::string LabelPath() const;
    // Frames without a line.
    std::size_t MissingCount() const;
    // True when the lines in the file do not match the frames one to one.
    bool LineCountMismatch() const { return fileLineCount != frameNames.size(); }
};

// Reads `directory`/label.txt against `frameNames` (the frames in listing
// order). False with the reason when label.txt exists but cannot be read.
bool OpenLabelDocument(const std::string& directory, std::vector<std::string> frameNames,
                       LabelDocument& document, std::string& reason);

// What the operator is told of a label.txt whose line count differs from the
// frame count; empty when they agree.
std::string LineCountWarning(const LabelDocument& document);

// A change of the labels of frames first..last (0-based, inclusive): the
// labels before and the one label after. Undoing puts `before` back.
struct LabelEdit {
    std::size_t first = 0;
    std::size_t last = 0;
    std::vector<FrameLabel> before;
    FrameLabel after;
};

// The edit that sets frames first..last to `label`; false when the range is
// empty or outside the frames.
bool MakeLabelEdit(const LabelDocument& document, std::size_t first, std::size_t last,
                   FrameLabel label, LabelEdit& edit);
// True when applying `edit` would change nothing.
bool IsNoOpEdit(const LabelEdit& edit);
void ApplyLabelEdit(LabelDocument& document, const LabelEdit& edit);
void RevertLabelEdit(LabelDocument& document, const LabelEdit& edit);

// The lines a save writes: one per frame. False when a frame has no line;
// `firstMissing` then names it (0-based).
bool LinesToSave(const LabelDocument& document, std::vector<std::string>& lines,
                 std::size_t& firstMissing);

// Saves the document with SaveLabelFile. Refused while a frame has no line.
// On success the document reflects the file as written (no extra lines).
// The reason reads "Cannot write <path>: <why>".
bool SaveLabelDocument(LabelDocument& document, std::string& reason);

// The distinct glosses of `labels` (not "coar", not empty), in first-use order.
std::vector<std::string> GlossesOf(const std::vector<FrameLabel>& labels);
// The distinct glosses of the label.txt files of the sibling folders of
// `directory` (the other sub-folders of its parent), sorted; unreadable
// files are passed over.
std::vector<std::string> SiblingGlosses(const std::string& directory);

// "a-b" or "a" of 1-based inclusive frame numbers; false for anything else
// (no numbers, zero, b < a, trailing text).
bool ParseFrameRange(const std::string& text, std::size_t& first, std::size_t& last);
