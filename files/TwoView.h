// Merging of two single-view candidate lists into "twoview.txt".
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Candidates per block; fixed, not read from the files.
inline constexpr int kTwoViewCandidates = 112;
inline constexpr std::size_t kTwoViewMaxName = 255;
// A winner must sum strictly below this.
inline constexpr float kTwoViewNoScore = 10000000.0f;

// One candidate line: name, score, and two integers that are not kept.
struct TwoViewCandidate {
    std::string name;
    // For the left view: the sum of both views' scores.
    float score = 0;
};

// One merged block as written to the output.
struct CTwoViewBlock {
    std::string header;
    // Empty when no sum was below kTwoViewNoScore.
    std::string winner;
    float score = kTwoViewNoScore;
};

struct CTwoViewResult {
    // False when nothing could be merged (an input missing, or the output
    // could not be written); nothing was written then.
    bool merged = false;
    int blocksWritten = 0;
    // Empty when every block was merged; otherwise why the merge stopped.
    std::string reason;
    std::vector<CTwoViewBlock> blocks;
};

// Merges the blocks of two candidate lists, pairing them by position, until
// the shorter list ends or a block is incomplete or malformed (`reason` then
// says which, and the blocks before it are kept). The names appear in reasons.
CTwoViewResult MergeTwoViews(std::string_view left, std::string_view right,
                             const std::string& leftName = "leftview.txt",
                             const std::string& rightName = "rightview.txt");

// The text appended to the output for `blocks`: per block "\n<header>\n" and
// "<winner>\n".
std::string FormatTwoViewBlocks(const std::vector<CTwoViewBlock>& blocks);

// Reads both inputs, merges them and appends the merged blocks to `output`.
CTwoViewResult CombineTwoViewFiles(const std::string& leftPath, const std::string& rightPath,
                                   const std::string& outputPath);
