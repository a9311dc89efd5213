// Merging of two single-view candidate lists into "twoview.txt".
#pragma once

#include <string>

struct CTwoViewResult {
    // False when nothing could be merged (an input missing); nothing was written.
    bool merged = false;
    int blocksWritten = 0;
    // Empty when every block was merged; otherwise why the merge stopped.
    std::string reason;
};
