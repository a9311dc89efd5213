// A listing that fails part way, as a damaged file system makes it fail: the
// test binary's own readdir stands in for the C library's while a failure is
// armed, and fails once the first entry other than "." and ".." has been read.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/AslEngine.h"
#include "engine/Listing.h"
#include "support/TestSupport.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<int> entriesRead{0};

bool IsDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool IsFrame(const char* name) {
    const std::size_t n = std::strlen(name);
    return n >= 4 && std::strcmp(name + n - 4, ".jpg") == 0;
}

// Frames met before the first other entry are passed over, so that the listing
// starts and fails before it has yielded any frame.
template <typename Entry>
Entry* FailingRead(Entry* (*real)(DIR*), DIR* directory) {
    for (;;) {
        Entry* entry = real(directory);
        if (!armed || entry == nullptr) {
            return entry;
        }
        if (std::strcmp(entry->d_name, ".") == 0) {
            entriesRead = 0;  // a new listing
        }
        if (IsDot(entry->d_name)) {
            return entry;
        }
        if (entriesRead > 0) {
            errno = EIO;
            return nullptr;
        }
        if (IsFrame(entry->d_name)) {
            continue;
        }
        ++entriesRead;
        return entry;
    }
}

// Arms the failure for the lifetime of the object.
class CListingFailure {
  public:
    CListingFailure() {
        entriesRead = 0;
        armed = true;
    }
    ~CListingFailure() { armed = false; }
    CListingFailure(const CListingFailure&) = delete;
    CListingFailure& operator=(const CListingFailure&) = delete;
};

}  // namespace

extern "C" {

dirent* readdir(DIR* directory) {
    static const auto real = reinterpret_cast<dirent* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir"));
    return FailingRead(real, directory);
}

dirent64* readdir64(DIR* directory) {
    static const auto real = reinterpret_cast<dirent64* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir64"));
    return FailingRead(real, directory);
}
}

namespace {

class COperator : public IOwnerWindow {
  public:
    bool AskYesNo(const std::string&) override { return true; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

TEST(ListingFailureTest, AListingThatFailsBeforeItsFirstFrameStartsAndFails) {
    CTempDir temp;
    WriteFrames(temp.Str(), 1);
    WriteFile(temp.Str() + "/notes.txt", "x");
    const CListingFailure failure;
    const CDirListing listing = ListDirectory(temp.Str(), "*.jpg");
    EXPECT_TRUE(listing.started);
    EXPECT_TRUE(listing.failed);
    EXPECT_TRUE(listing.names.empty());
}

TEST(ListingFailureTest, SequenceWhoseListingFailsBeforeItsFirstFrameKeepsItsLabelFile) {
    CTempDir temp;
    const std::string sequence = temp.MakeDir("seq");
    WriteFrames(sequence, 2);
    WriteFile(sequence + "/label.txt", "finished\nfinished\n");
    CAslEngine engine;
    COperator op;
    engine.ownerDialog = &op;
    engine.OnPlay();
    std::string result = "Result Here";
    CStdoutCapture capture;
    bool again = true;
    {
        const CListingFailure failure;
        again = engine.LabelSequence(sequence, result);
    }
    EXPECT_FALSE(again);
    EXPECT_EQ(capture.Take(), "Couldn't find next file.Couldn't find next file.");
    EXPECT_EQ(ReadFile(sequence + "/label.txt"), "finished\nfinished\n");
    EXPECT_FALSE(std::filesystem::exists(sequence + "/label.txt.bak"));
    EXPECT_EQ(result, "Result Here");
    EXPECT_TRUE(op.messages.empty());
}

}  // namespace
