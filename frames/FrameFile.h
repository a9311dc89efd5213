// Reading a frame's file: only regular files, and only up to a size a frame
// can have, so that a FIFO, a device or a huge file named like a frame is
// never read without bound.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The largest frame file read, in bytes.
inline constexpr std::size_t kMaxFrameFileBytes = std::size_t{256} << 20;

// The whole file into `bytes`, whose capacity is kept. False, with `bytes`
// empty, when `path` (after following symbolic links) is not a regular file,
// is empty or larger than kMaxFrameFileBytes, or cannot be read.
bool ReadFrameFile(const std::string& path, std::vector<unsigned char>& bytes);
