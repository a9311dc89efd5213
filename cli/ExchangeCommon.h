// What the export and import subcommands share: a sequence's frames and
// label file, and writing a whole text file safely.
#pragma once

#include <string>
#include <vector>

#include "labels/LabelFile.h"

// The frame file names of `directory` in walk order; false with the reason
// when it has none or cannot be listed.
bool ListSequenceFrames(const std::string& directory, std::vector<std::string>& frames,
                        std::string& reason);

// Replaces `path` with `text` through a temporary file; "Cannot write
// <path>: <reason>" on failure.
bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error);
