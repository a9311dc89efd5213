// The video codecs are a module loaded when a recording is opened: programs
// start without videoio, FFmpeg or the image codecs, and a missing module is
// a clear refusal that writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

fs::path BinDir() {
    return fs::absolute(BuiltProgram("vantrel-cli")).parent_path();
}

TEST(VideoModuleTest, ProgramsStartWithoutTheVideoAndImageCodecs) {
    for (const char* program : {"vantrel-cli", "vantrel"}) {
        SCOPED_TRACE(program);
        const fs::path path = BinDir() / program;
        if (!fs::exists(path)) {
            continue;  // the desktop program is not built without Qt
        }
        const CCommandResult ldd = RunCommand("ldd " + ShellQuote(path.string()));
        ASSERT_EQ(ldd.exitCode, 0) << ldd.err;
        for (const char* library :
             {"libopencv_videoio", "libopencv_imgcodecs", "libavcodec", "libavformat", "libgdal"}) {
            EXPECT_EQ(ldd.out.find(library), std::string::npos) << library << "\n" << ldd.out;
        }
    }
}

TEST(VideoModuleTest, WithoutTheModuleRecordingsAreRefusedAndNothingIsWritten) {
    CTempDir temp;
    const fs::path recording = temp.Path() / "take.mp4";
    const CCommandResult made =
        RunCommand(ShellQuote((BinDir() / "vantrel-cli").string()) + " sample-video " +
                   ShellQuote(recording.string()) + " --frames 3 --size 64x48");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The program alone, with the image codecs module but not the video one.
    const fs::path lonely = temp.Path() / "bin";
    fs::create_directories(lonely);
    fs::copy_file(BinDir() / "vantrel-cli", lonely / "vantrel-cli");
    fs::copy_file(BinDir() / "libvantrel_imagecodecs.so", lonely / "libvantrel_imagecodecs.so");
    const std::string cli = ShellQuote((lonely / "vantrel-cli").string());
    ASSERT_EQ(RunCommand(cli + " --version").exitCode, 0);

    const fs::path output = temp.Path() / "imported";
    const fs::path written = temp.Path() / "new.mp4";
    struct Case {
        std::string arguments;
        std::string message;
        fs::path untouched;
    } const cases[] = {
        {"import video " + ShellQuote(recording.string()) + " -o " + ShellQuote(output.string()),
         "Cannot read video " + recording.string() + ": cannot load the video codecs (", output},
        {"sample-video " + ShellQuote(written.string()) + " --frames 3",
         "Cannot write " + written.string() + ": cannot load the video codecs (", written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CCommandResult run = RunCommand(cli + " " + c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("libvantrel_videocodecs.so"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(c.untouched));
    }
}

}  // namespace
