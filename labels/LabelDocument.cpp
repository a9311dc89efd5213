/*
 * Holds the labels of a sequence between reading label.txt and writing it back. Opening pairs line
 * i with frame i; frames past the last line stay without a value and surplus lines are set apart.
 * An edit is made first, which copies the old labels of its range, and is then applied to or
 * reverted on the document. Saving is refused while a frame has no value, and on success brings
 * the document's record of the file up to date. The remaining functions gather distinct glosses
 * and parse frame ranges.
 */
#include "labels/LabelDocument.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace {

std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "n" or "a-b" of 1-based numbers.
std::string NumberSpan(std::size_t first, std::size_t last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
}

// An empty line is a label that is present, so it does not count as missing, yet it is no gloss
// either.
bool IsGloss(const FrameLabel& label) {
    return label && !label->empty() && *label != kCoarticulationLabel;
}

// Takes decimal digits only, with no sign or space. The cap of 12 digits keeps the largest value,
// 999999999999, well inside a 64-bit size_t. On failure `value` may be half written: "12x" leaves
// 12 there.
bool ParseNumber(const std::string& text, std::size_t& value) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

}  // namespace

std::string LabelDocument::LabelPath() const {
    return (std::filesystem::path(directory) / kLabelFileName).string();
}

std::size_t LabelDocument::MissingCount() const {
    return static_cast<std::size_t>(
        std::count_if(labels.begin(), labels.end(), [](const FrameLabel& l) { return !l; }));
}

bool OpenLabelDocument(const std::string& directory, std::vector<std::string> frameNames,
                       LabelDocument& document, std::string& reason) {
    document = {};
    try {
        // LabelPath builds on the directory, so this has to be set before the file is read.
        document.directory = directory;
        document.frameNames = std::move(frameNames);
        LabelFileContent content;
        if (!ReadLabelFile(document.LabelPath(), content, reason)) {
            reason = "Cannot read " + document.LabelPath() + ": " + reason;
            return false;
        }
        document.fileExisted = content.exists;
        document.fileLineCount = content.lines.size();
        document.crlf = content.crlf;
        const std::size_t frames = document.frameNames.size();
        // New entries hold no value, which is what marks a frame without a line. With 5 frames, 7
        // lines fill all the labels and leave 2 extra lines, while 3 lines leave the last two
        // frames without a value.
        document.labels.resize(frames);
        for (std::size_t i = 0; i < content.lines.size(); ++i) {
            if (i < frames) {
                document.labels[i] = std::move(content.lines[i]);
            } else {
                document.extraLines.push_back(std::move(content.lines[i]));
            }
        }
    } catch (const std::bad_alloc&) {
        document = {};
        reason = "Not enough memory for the labels of " + directory;
        return false;
    }
    return true;
}

std::string LineCountWarning(const LabelDocument& document) {
    const std::size_t lines = document.fileLineCount;
    const std::size_t frames = document.FrameCount();
    if (lines == frames) {
        return {};
    }
    std::string text = document.fileExisted ? std::string(kLabelFileName) + " has " +
                                                  Plural(lines, "line", "lines") + " for " +
                                                  Plural(frames, "frame", "frames") + ": "
                                            : std::string(kLabelFileName) + " does not exist: ";
    if (lines > frames) {
        text += (lines - frames == 1 ? "line " : "lines ") + NumberSpan(frames + 1, lines) +
                (lines - frames == 1 ? " belongs" : " belong") + " to no frame";
    } else {
        text += (frames - lines == 1 ? "frame " : "frames ") + NumberSpan(lines + 1, frames) +
                (frames - lines == 1 ? " has" : " have") + " no line";
    }
    return text;
}

bool MakeLabelEdit(const LabelDocument& document, std::size_t first, std::size_t last,
                   FrameLabel label, LabelEdit& edit) {
    // A document without frames refuses every range here, because `last` is then never below the
    // count. The copy below relies on this check to stay inside the labels.
    if (first > last || last >= document.FrameCount()) {
        return false;
    }
    edit.first = first;
    edit.last = last;
    edit.before.assign(document.labels.begin() + static_cast<std::ptrdiff_t>(first),
                       document.labels.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    edit.after = std::move(label);
    return true;
}

// A missing label and an empty one compare as different, so giving an empty label to a frame
// without a line is a real change.
bool IsNoOpEdit(const LabelEdit& edit) {
    return std::all_of(edit.before.begin(), edit.before.end(),
                       [&](const FrameLabel& label) { return label == edit.after; });
}

void ApplyLabelEdit(LabelDocument& document, const LabelEdit& edit) {
    for (std::size_t i = edit.first; i <= edit.last && i < document.labels.size(); ++i) {
        document.labels[i] = edit.after;
    }
}

// Puts the labels back one by one, so a range that held several different labels, or none, returns
// as it was. `before` dates from MakeLabelEdit, so overlapping edits must be reverted in the
// opposite order to that in which they were applied.
void RevertLabelEdit(LabelDocument& document, const LabelEdit& edit) {
    for (std::size_t i = 0; i < edit.before.size() && edit.first + i < document.labels.size();
         ++i) {
        document.labels[edit.first + i] = edit.before[i];
    }
}

bool LinesToSave(const LabelDocument& document, std::vector<std::string>& lines,
                 std::size_t& firstMissing) {
    lines.clear();
    lines.reserve(document.labels.size());
    for (std::size_t i = 0; i < document.labels.size(); ++i) {
        if (!document.labels[i]) {
            firstMissing = i;
            // A refused save hands back no partial list.
            lines.clear();
            return false;
        }
        lines.push_back(*document.labels[i]);
    }
    return true;
}

bool SaveLabelDocument(LabelDocument& document, std::string& reason) {
    const std::string path = document.LabelPath();
    std::vector<std::string> lines;
    std::size_t firstMissing = 0;
    try {
        if (!LinesToSave(document, lines, firstMissing)) {
            // The message counts frames from 1, so a `firstMissing` of 3 is reported as frame 4.
            reason = "Cannot write " + path + ": " +
                     Plural(document.MissingCount(), "frame has", "frames have") +
                     " no label yet (the first is frame " + std::to_string(firstMissing + 1) +
                     ", " + document.frameNames[firstMissing] + ")";
            return false;
        }
        // Lines that end in a CR would come back as CR LF lines; a label never
        // holds one.
        for (const std::string& line : lines) {
            if (line.find_first_of("\r\n") != std::string::npos) {
                reason = "Cannot write " + path + ": a label holds a line break";
                return false;
            }
        }
        std::string why;
        if (!SaveLabelFile(path, lines, why)) {
            reason = "Cannot write " + path + ": " + why;
            return false;
        }
    } catch (const std::bad_alloc&) {
        reason = "Cannot write " + path + ": not enough memory";
        return false;
    }
    // Reached only once the file has been replaced; a failure above leaves the document and its
    // edits untouched. The line end flag is cleared because SaveLabelFile writes bare line feeds.
    document.extraLines.clear();
    document.fileExisted = true;
    document.fileLineCount = lines.size();
    document.crlf = false;
    return true;
}

std::vector<std::string> GlossesOf(const std::vector<FrameLabel>& labels) {
    std::vector<std::string> glosses;
    std::set<std::string> seen;
    for (const FrameLabel& label : labels) {
        // The set only tells whether a gloss is new; the vector keeps the order of first use.
        if (IsGloss(label) && seen.insert(*label).second) {
            glosses.push_back(*label);
        }
    }
    return glosses;
}

std::vector<std::string> SiblingGlosses(const std::string& directory) {
    namespace fs = std::filesystem;
    std::set<std::string> glosses;
    std::error_code error;
    // Resolving the path gives a relative directory such as "." a real parent. The entries listed
    // below are built from that same parent, so the plain comparison with `self` finds the folder
    // to leave out.
    const fs::path self = fs::weakly_canonical(fs::path(directory), error);
    const fs::path parent = (error ? fs::path(directory) : self).parent_path();
    if (parent.empty()) {
        return {};
    }
    try {
        fs::directory_iterator entries(parent, fs::directory_options::skip_permission_denied,
                                       error);
        // The error is tested before the iterator, and increment reports into it instead of
        // throwing, so a listing that breaks off keeps the glosses found so far.
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            std::error_code typeError;
            if (!entries->is_directory(typeError) || entries->path() == self) {
                continue;
            }
            LabelFileContent content;
            std::string reason;
            // A folder without label.txt passes this test with no lines and so adds nothing.
            if (!ReadLabelFile((entries->path() / kLabelFileName).string(), content, reason)) {
                continue;
            }
            for (std::string& line : content.lines) {
                // The test works on a temporary FrameLabel copied from the line, so the line is
                // still whole when it is moved into the set.
                if (IsGloss(line)) {
                    glosses.insert(std::move(line));
                }
            }
        }
    } catch (const std::exception&) {
        // A listing that goes wrong leaves fewer suggestions, nothing worse.
    }
    return {glosses.begin(), glosses.end()};
}

// "12" gives 12 and 12, and "3-7" gives 3 and 7. "-5" fails on its empty first part and "3-7-9" on
// the dash left in its second. The numbers stay 1-based and are not checked against a frame count,
// whereas MakeLabelEdit takes 0-based ones and checks them.
bool ParseFrameRange(const std::string& text, std::size_t& first, std::size_t& last) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!ParseNumber(text, first)) {
            return false;
        }
        last = first;
    } else if (!ParseNumber(text.substr(0, dash), first) ||
               !ParseNumber(text.substr(dash + 1), last)) {
        return false;
    }
    return first >= 1 && last >= first;
}
