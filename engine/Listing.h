// Directory listing with the order and matching rules label files depend on:
// names ascending with ASCII letters folded to upper case before comparing
// (ties by bytes), "*.jpg" matching the extension in any case, "*.*" every entry.
#pragma once

#include <string>
#include <vector>

struct CDirListing {
    // False when the listing cannot be started: the directory cannot be read,
    // or (for a name pattern) nothing matches.
    bool started = false;
    // True when reading the directory failed part way; `names` then holds the
    // entries read before the failure.
    bool failed = false;
    // The system's error number when the directory could not be read, at the
    // start or part way; 0 otherwise.
    int error = 0;
    std::vector<std::string> names;
};

// Lists `directory` with `pattern`: "*.*" (every entry) or "*.<ext>" (names
// ending in ".<ext>", any letter case). Never yields "." or "..".
CDirListing ListDirectory(const std::string& directory, const std::string& pattern);

// Name order of the listing: ASCII letters upper-cased, ties by bytes.
bool ListingNameLess(const std::string& a, const std::string& b);

// "Cannot list <directory>: <the system's reason>" for an error number of a
// listing; empty for 0.
std::string ListingFailure(const std::string& directory, int error);
// The same for `directory` as it stands now: empty when it can be read.
std::string ListingFailure(const std::string& directory);

// Joins a directory and a name with the separator.
std::string JoinPath(const std::string& directory, const std::string& name);

// True when `path` names a directory.
bool IsDirectory(const std::string& path);
