// Reading, backing up and safely replacing a sequence's label.txt, and the
// runs of equal labels it holds. Shared by the labeling walk, the label
// editor, the command line and the annotation import.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kLabelFileName = "label.txt";
inline constexpr const char* kLabelBackupSuffix = ".bak";
inline constexpr const char* kCoarticulationLabel = "coar";

struct LabelFileContent {
    bool exists = false;
    // Without their line ends; a CR before the LF is dropped too. A last line
    // without a line feed is still a line.
    std::vector<std::string> lines;
    // True when at least one line ended in CR LF.
    bool crlf = false;
};

// Reads `path`. A missing file gives exists == false and no lines, and true.
// False with the reason when the file cannot be read (a directory, no
// rights), is not a regular file (a pipe, a device: never opened), or holds
// so many short lines that they would take more than 8 × its size plus 64 MB.
bool ReadLabelFile(const std::string& path, LabelFileContent& content, std::string& reason);

// Keeps the bytes of a non-empty `path` as `path` + ".bak", written whole to
// a temporary file and renamed over an older backup. Nothing happens when
// `path` is missing or empty. False with the reason when the backup cannot be
// made; `path` itself is never changed.
bool BackupLabelFile(const std::string& path, std::string& reason);

// Backs up `path` (as above), then writes `lines`, each ending in a line feed,
// to a temporary file in the same folder and renames it over `path`. On
// failure both files are as they were and `reason` says why.
bool SaveLabelFile(const std::string& path, const std::vector<std::string>& lines,
                   std::string& reason);

// A run of frames with the same label, 0-based and inclusive. A frame without
// a line has no label.
struct LabelRun {
    std::size_t first = 0;
    std::size_t last = 0;
    std::optional<std::string> label;

    std::size_t Count() const { return last - first + 1; }
    bool operator==(const LabelRun&) const = default;
};

// The runs over `frameCount` frames labelled by `lines` (line i labels frame
// i); frames past the lines form runs without a label. Lines past the frames
// are not looked at.
std::vector<LabelRun> ComputeLabelRuns(const std::vector<std::string>& lines,
                                       std::size_t frameCount);
std::vector<LabelRun> ComputeLabelRuns(const std::vector<std::optional<std::string>>& labels);
