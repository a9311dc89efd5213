// SIGINT and SIGTERM during a save: the old file stays and no temporary file
// is left, whether the save sees the stop or a second signal ends the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/AtomicFile.h"
#include "files/StopSignal.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

bool OnlyTheOldFileIsThere(const CTempDir& dir) {
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        if (entry.path().filename() != "model.asl") {
            return false;
        }
        ++entries;
    }
    return entries == 1 && ReadFile(dir.Str() + "/model.asl") == "old model";
}

TEST(StopSignalTest, SignalsDuringASaveKeepTheOldFileAndLeaveNoTemporaryFile) {
    struct Case {
        const char* what;
        int signal;
        int signalsDuringTheSave;
        // The child's exit status: 0 when the save refused to replace the
        // file and the stop was seen, otherwise 128 + the signal.
        int exitCode;
    } const cases[] = {
        {"SIGTERM", SIGTERM, 1, 0},
        {"SIGINT", SIGINT, 1, 0},
        {"a second SIGTERM", SIGTERM, 2, 128 + SIGTERM},
        {"a second SIGINT", SIGINT, 2, 128 + SIGINT},
    };
    // The child forks from here, so its files are in the folders of this test,
    // which removes them.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        const std::string path = dir.Str() + "/model.asl";
        WriteFile(path, "old model");
        EXPECT_EXIT(
            {
                InstallStopSignalHandlers();
                std::string reason;
                const bool saved = ReplaceFile(
                    path,
                    [&](std::FILE* file) {
                        std::fputs("new model, first half", file);
                        std::fflush(file);
                        for (int k = 0; k < c.signalsDuringTheSave; ++k) {
                            std::raise(c.signal);
                        }
                        std::fputs(", second half", file);
                        return true;
                    },
                    reason);
                std::_Exit(!saved && reason == "stopped" && StopSignal() == c.signal ? 0 : 1);
            },
            testing::ExitedWithCode(c.exitCode), "");
        EXPECT_TRUE(OnlyTheOldFileIsThere(dir));
    }
}

}  // namespace
