/*
 * Lists the .jpg frames of a sequence directory and replaces text files whole; both functions
 * return false with a message naming the path when they fail.
 */
#include "cli/ExchangeCommon.h"

#include <cstdio>

#include "engine/Listing.h"
#include "files/AtomicFile.h"

bool ListSequenceFrames(const std::string& directory, std::vector<std::string>& frames,
                        std::string& reason) {
    if (!IsDirectory(directory)) {
        reason = directory + " is not a directory";
        return false;
    }
    CDirListing listing = ListDirectory(directory, "*.jpg");
    if (!listing.started) {
        reason = directory + " holds no .jpg frames";
        return false;
    }
    if (listing.failed) {
        reason = "the frames of " + directory + " could not be listed whole";
        return false;
    }
    // Reached only with a complete listing, so `frames` keeps its earlier content on every false
    // return.
    frames = std::move(listing.names);
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error) {
    std::string reason;
    const bool written = ReplaceFile(
        path,
        [&](std::FILE* out) {
            std::fwrite(text.data(), 1, text.size(), out);
            return true;
        },
        reason);
    // `error` is left as it was on success.
    if (!written) {
        error = "Cannot write " + path + ": " + reason;
    }
    return written;
}
