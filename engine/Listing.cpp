/*
 * Reads a directory into a sorted list of names and turns listing errors into text. ListDirectory
 * filters with EndsWithNoCase, which folds to lower case, and sorts with ListingNameLess, which
 * folds to upper case; the two foldings serve different purposes and are not interchangeable.
 * Failures travel as error numbers in CDirListing, and ListingFailure words them for a reader.
 */
#include "engine/Listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters alone, so the bytes of a UTF-8 name pass through whatever the locale is.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names compare as NTFS compares them: upper-cased, so that the six signs
// between 'Z' and 'a' in ASCII (brackets, backslash, caret, underscore,
// backquote) sort after the letters.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EndsWithNoCase(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) {
        return false;
    }
    const std::size_t offset = name.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (LowerAscii(name[offset + i]) != LowerAscii(suffix[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Upper-casing decides where the signs go: "aB" comes before "a_1" because 'B' (0x42) is below '_'
// (0x5F), while lower-casing would turn them round. Bytes are compared unsigned, so non-ASCII
// names follow the ASCII ones.
bool ListingNameLess(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(UpperAscii(a[i]));
        const auto cb = static_cast<unsigned char>(UpperAscii(b[i]));
        if (ca != cb) {
            return ca < cb;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    // Names that differ in case alone still need a fixed order, as std::sort does not keep equal
    // elements in place.
    return a < b;
}

CDirListing ListDirectory(const std::string& directory, const std::string& pattern) {
    CDirListing listing;
    const bool everything = pattern == "*.*" || pattern == "*";
    // "*.jpg" -> ".jpg"
    const std::string suffix = (!everything && pattern.rfind('*', 0) == 0) ? pattern.substr(1) : "";

    std::error_code error;
    fs::directory_iterator it(directory.empty() ? fs::path(".") : fs::path(directory), error);
    if (error) {
        listing.error = error.value();
        return listing;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        // Entries are not asked for their type, so a subdirectory whose name matches is listed
        // too.
        std::string name = it->path().filename().string();
        if (everything || EndsWithNoCase(name, suffix)) {
            listing.names.push_back(std::move(name));
        }
    }
    // A failed increment turns the iterator into the end iterator and the loop stops as if
    // finished, so the error has to be looked at again here.
    if (error) {
        listing.failed = true;
        listing.error = error.value();
    }
    std::sort(listing.names.begin(), listing.names.end(), ListingNameLess);
    // A name pattern that matches nothing cannot start a listing; "*.*" on a
    // readable directory always can.
    listing.started = everything || !listing.names.empty() || listing.failed;
    return listing;
}

std::string ListingFailure(const std::string& directory, int error) {
    if (error == 0) {
        return {};
    }
    return "Cannot list " + directory + ": " + std::generic_category().message(error);
}

std::string ListingFailure(const std::string& directory) {
    std::error_code error;
    // Opens the directory afresh and reads no further, so a failure part way through a listing
    // does not show here.
    fs::directory_iterator it(directory.empty() ? fs::path(".") : fs::path(directory), error);
    return ListingFailure(directory, error.value());
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    // A bare name is relative to the working directory, which is also what ListDirectory reads for
    // an empty directory.
    if (directory.empty()) {
        return name;
    }
    if (directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

bool IsDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}
