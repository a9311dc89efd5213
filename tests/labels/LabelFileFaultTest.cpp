// label.txt that is no regular file, or whose lines would outgrow it, is
// refused at once with the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "labels/LabelFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(LabelFileFaultTest, FilesThatAreNotRegularOrWouldOutgrowTheirSizeAreRefused) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        const char* reason;
    } const cases[] = {
        {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         "it is not a regular file"},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, "Is a directory"},
        {"3 million empty lines",
         [](const std::string& p) { WriteFile(p, std::string(3'000'000, '\n')); },
         "it holds 3000000 lines, more than a file of this size may take in memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        const std::string path = dir.Str() + "/label.txt";
        c.make(path);
        LabelFileContent content;
        std::string reason;
        EXPECT_FALSE(ReadLabelFile(path, content, reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_TRUE(content.lines.empty());
        // Saving over what is no regular file fails: its backup cannot be made.
        if (std::string(c.reason) == "it is not a regular file") {
            EXPECT_FALSE(SaveLabelFile(path, {"coar"}, reason));
            EXPECT_EQ(reason, c.reason);
        }
    }
    // A million frames without a label are a label file.
    CTempDir dir;
    WriteFile(dir.Str() + "/label.txt", std::string(1'000'000, '\n'));
    LabelFileContent content;
    std::string reason;
    ASSERT_TRUE(ReadLabelFile(dir.Str() + "/label.txt", content, reason)) << reason;
    EXPECT_EQ(content.lines.size(), 1'000'000u);
}

}  // namespace
