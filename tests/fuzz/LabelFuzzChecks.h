// What every label.txt must give when the label reader takes it, shared by
// its fuzz target and the test that replays its corpus. The check returns an
// empty string when the reader behaved, or what went wrong.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "labels/LabelFile.h"

namespace fuzz {

// The lines as the format defines them: split at each line feed, one CR
// right before it dropped, a last line without a line feed kept.
inline std::vector<std::string> ExpectedLabelLines(std::string_view bytes, bool& crlf) {
    std::vector<std::string> lines;
    crlf = false;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
        if (end != std::string_view::npos && stop > start && bytes[stop - 1] == '\r') {
            --stop;
            crlf = true;
        }
        lines.emplace_back(bytes.substr(start, stop - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// Reads `bytes` as `directory`/label.txt; the lines must be those of the
// format, their runs must cover every frame with neighbours that differ, and
// saving them must read back the same (a line that ends in CR loses it).
inline std::string CheckLabelFile(std::string_view bytes, const std::string& directory) {
    const std::string path = directory + "/" + kLabelFileName;
    std::remove((path + kLabelBackupSuffix).c_str());
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (std::fclose(file) != 0 || !written) {
            return "the input cannot be written to " + path;
        }
    } else {
        return "cannot create " + path;
    }
    LabelFileContent content;
    std::string reason;
    if (!ReadLabelFile(path, content, reason)) {
        return "an existing label file is refused: " + reason;
    }
    bool crlf = false;
    if (!content.exists || content.lines != ExpectedLabelLines(bytes, crlf) ||
        content.crlf != crlf) {
        return "the lines read are not the lines of the file";
    }
    for (std::size_t frames : {std::size_t{0}, content.lines.size(), content.lines.size() + 2}) {
        const std::vector<LabelRun> runs = ComputeLabelRuns(content.lines, frames);
        std::size_t next = 0;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const LabelRun& run = runs[k];
            if (run.first != next || run.last < run.first || run.last >= frames) {
                return "the runs do not cover the frames in order";
            }
            for (std::size_t i = run.first; i <= run.last; ++i) {
                const bool labelled = i < content.lines.size();
                if (run.label.has_value() != labelled ||
                    (labelled && *run.label != content.lines[i])) {
                    return "a run holds a frame of another label";
                }
            }
            if (k > 0 && runs[k - 1].label == run.label) {
                return "two neighbouring runs have the same label";
            }
            next = run.last + 1;
        }
        if (next != frames) {
            return "the runs end before the last frame";
        }
    }
    if (!SaveLabelFile(path, content.lines, reason)) {
        return "the lines cannot be saved: " + reason;
    }
    LabelFileContent saved;
    if (!ReadLabelFile(path, saved, reason)) {
        return "the saved file cannot be read: " + reason;
    }
    std::vector<std::string> expected = content.lines;
    for (std::string& line : expected) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    if (saved.lines != expected) {
        return "the saved lines read back otherwise";
    }
    LabelFileContent backup;
    if (!bytes.empty() && (!ReadLabelFile(path + kLabelBackupSuffix, backup, reason) ||
                           backup.lines != content.lines)) {
        return "the backup does not hold the file as it was";
    }
    return "";
}

}  // namespace fuzz
