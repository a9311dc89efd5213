/*
 * Turns the bytes of a label file into lines, writes lines back with a backup made first, and
 * groups equal neighbouring labels into runs. Reading and backing up share ReadWholeFile, for
 * which a missing file is a success with no bytes. Both writes go through ReplaceFile with a
 * callback that returns false as soon as a write falls short.
 */
#include "labels/LabelFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/AtomicFile.h"

namespace {

constexpr std::size_t kLabelLoadBaseBytes = std::size_t{64} << 20;

// An errno of 0 would read as success, so it is reported as an input/output error.
std::string ErrorText(int number) {
    return std::strerror(number != 0 ? number : EIO);
}

bool ReadWholeFile(const std::string& path, bool& exists, std::string& bytes, std::string& reason) {
    exists = false;
    bytes.clear();
    struct stat info {};
    // stat follows links, so a link is judged by its target, and one whose target is gone counts
    // as a missing file.
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        reason = ErrorText(errno);
        return false;
    }
    // A pipe or a device (a link to /dev/zero) would be read without end.
    if (!S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode) ? ErrorText(EISDIR) : "it is not a regular file";
        return false;
    }
    std::uint64_t size = 0;
    CFilePtr file = OpenForReading(path, size, reason);
    if (file == nullptr) {
        return false;
    }
    exists = true;
    char buffer[64 * 1024];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, count);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(file.get()) != 0) {
        reason = ErrorText(errno);
        return false;
    }
    return true;
}

}  // namespace

bool ReadLabelFile(const std::string& path, LabelFileContent& content, std::string& reason) {
    content = {};
    reason.clear();
    std::string bytes;
    try {
        if (!ReadWholeFile(path, content.exists, bytes, reason)) {
            return false;
        }
        // Each line costs a string besides its bytes: a file of little but
        // line feeds may not take more than 8 × its size plus 64 MB.
        const std::size_t lineCount =
            static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
        // Where a std::string takes 32 bytes, a file of nothing but line feeds is refused from
        // about 2.8 million lines, since each costs 32 bytes and earns only 8.
        if (lineCount * sizeof(std::string) > kLabelLoadBaseBytes + 8 * bytes.size()) {
            content = {};
            reason = "it holds " + std::to_string(lineCount - 1) +
                     " lines, more than a file of this size may take in memory";
            return false;
        }
        content.lines.reserve(lineCount);
        std::size_t start = 0;
        // Stopping at the end of the bytes means a final line feed adds no empty line: "a\nb\n"
        // gives two lines, and "a\n\n" gives "a" and an empty one.
        while (start < bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            const bool terminated = end != std::string::npos;
            if (!terminated) {
                end = bytes.size();
            }
            std::size_t stop = end;
            // Only a CR directly before a line feed is dropped; one at the end of an unterminated
            // last line stays in the label. The test against `start` keeps an empty line from
            // looking at the byte before it.
            if (terminated && stop > start && bytes[stop - 1] == '\r') {
                --stop;
                content.crlf = true;
            }
            content.lines.emplace_back(bytes, start, stop - start);
            start = end + 1;
        }
    } catch (const std::bad_alloc&) {
        content = {};
        reason = "Not enough memory for " + path;
        return false;
    }
    return true;
}

bool BackupLabelFile(const std::string& path, std::string& reason) {
    reason.clear();
    bool exists = false;
    std::string bytes;
    try {
        if (!ReadWholeFile(path, exists, bytes, reason)) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        reason = "Not enough memory for " + path;
        return false;
    }
    // Returning here also leaves an older backup in place, so an emptied label file does not wipe
    // out the labels saved there.
    if (!exists || bytes.empty()) {
        return true;
    }
    return ReplaceFile(
        path + kLabelBackupSuffix,
        [&bytes](std::FILE* file) {
            return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        },
        reason);
}

bool SaveLabelFile(const std::string& path, const std::vector<std::string>& lines,
                   std::string& reason) {
    // The backup comes first, so when it cannot be made the label file has not been touched.
    if (!BackupLabelFile(path, reason)) {
        return false;
    }
    return ReplaceFile(
        path,
        [&lines](std::FILE* file) {
            for (const std::string& line : lines) {
                // An empty label passes, as writing 0 bytes returns 0, and becomes a bare line
                // feed.
                if (std::fwrite(line.data(), 1, line.size(), file) != line.size() ||
                    std::fputc('\n', file) == EOF) {
                    return false;
                }
            }
            return true;
        },
        reason);
}

std::vector<LabelRun> ComputeLabelRuns(const std::vector<std::optional<std::string>>& labels) {
    std::vector<LabelRun> runs;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Frames without a label join into one run, apart from frames whose label is empty. The
        // labels a, a, none, b give the runs 0-1, 2-2 and 3-3.
        if (!runs.empty() && runs.back().label == labels[i]) {
            runs.back().last = i;
        } else {
            runs.push_back(LabelRun{i, i, labels[i]});
        }
    }
    return runs;
}

std::vector<LabelRun> ComputeLabelRuns(const std::vector<std::string>& lines,
                                       std::size_t frameCount) {
    std::vector<std::optional<std::string>> labels(frameCount);
    for (std::size_t i = 0; i < frameCount && i < lines.size(); ++i) {
        labels[i] = lines[i];
    }
    return ComputeLabelRuns(labels);
}
