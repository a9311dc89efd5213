// The faults the tools meet in the field, each with what the user must see:
// files that cannot be written, folders that cannot be listed, crafted
// counts, names that would garble a terminal, stop signals, no display and
// no memory left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "files/ModelFile.h"
#include "support/ModelFileBytes.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Quotes the program's path but leaves the arguments to the shell, so the result can follow a cd,
// an env or a ulimit in a longer command line.
std::string Program(const std::string& name, const std::string& arguments) {
    return ShellQuote(BuiltProgram(name)) + " " + arguments;
}

// Builds db/a/0001.jpg to 0003.jpg under dir. The coloured 20 x 24 block starts at x = 6, 11 and
// 16, so it moves from frame to frame and its right edge, at most 36, stays inside the 64-pixel
// width.
void ThreeFrames(const std::string& dir) {
    fs::create_directories(dir + "/db/a");
    for (int k = 0; k < 3; ++k) {
        cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(255, 255, 255));
        frame(cv::Rect(6 + 5 * k, 8, 20, 24)).setTo(cv::Scalar(70, 150, 220));
        WriteJpeg(dir + "/db/a/000" + std::to_string(k + 1) + ".jpg", frame);
    }
}

// A model file with one sample named `name` and no frame.
std::string ModelNamed(const std::string& name) {
    CLayoutBytes bytes;
    bytes.Int32(0);
    bytes.Int32(32);
    bytes.Int32(32);
    // The three fields above take 12 bytes and the sample count below takes 4, so these zeros
    // bring the header to kModelHeaderBytes with the count as its last four bytes. The case with
    // the huge count patches it at that place.
    bytes.Raw(std::string(kModelHeaderBytes - 16, '\0'));
    bytes.Int32(1);
    bytes.Int32(static_cast<std::int32_t>(name.size()));
    bytes.Raw(name);
    // The frame count ends the file. A sample with an empty name therefore takes 8 bytes, 4 for
    // the name length and 4 for this; the memory test swaps these last four bytes for a larger
    // count.
    bytes.Int32(0);
    return bytes.bytes;
}

// Two blocks of 112 candidates, the first one scoring `score`.
std::string Views(const std::string& score) {
    std::string text;
    for (const char* header : {"s1", "s2"}) {
        text += std::string(header) + "\na " + score + " 0 0\n";
        // Starts at 1 because "a" is the first candidate: 1 + 111 = 112. The score above goes in
        // as given, so a case can put bytes there that are no number.
        for (int k = 1; k < 112; ++k) {
            text += "f" + std::to_string(k) + " 5 0 0\n";
        }
    }
    return text;
}

// Root may read any folder: rights are tried as the user nobody.
const std::string kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

TEST(ReliabilityTest, FaultsAreReportedWithTheirReasonAndNothingIsPassedOffAsDone) {
    // 2,147,483,648 does not fit a signed 32-bit int, hence the 64-bit operand. Less the header
    // and divided by 8 bytes per empty sample, it gives the count that fills the file, about 268
    // million.
    constexpr std::uint64_t kTwoGigabytes = std::uint64_t{2} << 30;
    const std::string hugeCount = std::to_string((kTwoGigabytes - kModelHeaderBytes) / 8);
    // One fault: setUp prepares a new folder, command runs in it, and check looks at what is left.
    // setUp and check may be empty functions, so both are tested before the call.
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> setUp;
        std::string command;  // run in the case's folder
        int exitCode;
        // An empty string is found at position 0 of any text, so "" here or in err leaves that
        // stream unchecked.
        std::string out;  // found in standard output
        std::string err;  // found in standard error
        std::function<void(const std::string& dir)> check;
    } const cases[] = {
        {"result file on a full disk, one thread",
         [](const std::string& d) {
             ThreeFrames(d);
             // Opening /dev/full works but writes to it fail with "No space left on device", so
             // the link makes one result file fail without filling a disk.
             fs::create_symlink("/dev/full", d + "/db/a/0002.jpg.rlt");
         },
         Program("vantrel-cli", "collect db -o model.asl --threads 1"), 1,
         "Couldn't create db/a/0002.jpg.rlt.",
         "1 per-frame result files could not be written (No space left on device)",
         [](const std::string& d) {
             // The model is saved all the same; the lost file leaves no trace.
             EXPECT_TRUE(fs::exists(d + "/model.asl"));
             // symlink_status looks at the link itself, so a link left behind would be seen
             // whatever it points to.
             EXPECT_FALSE(fs::exists(fs::symlink_status(d + "/db/a/0002.jpg.rlt")));
             // The frame after the failed one still gets its 20-byte file: one lost result does
             // not end the collection.
             EXPECT_EQ(fs::file_size(d + "/db/a/0003.jpg.rlt"), 20u);
         }},
        {"result file on a full disk, four threads",
         [](const std::string& d) {
             ThreeFrames(d);
             fs::create_symlink("/dev/full", d + "/db/a/0002.jpg.rlt");
         },
         Program("vantrel-cli", "collect db -o model.asl --threads 4"), 1,
         "Couldn't create db/a/0002.jpg.rlt.",
         "1 per-frame result files could not be written (No space left on device)",
         [](const std::string& d) {
             EXPECT_TRUE(fs::exists(d + "/model.asl"));
             EXPECT_FALSE(fs::exists(fs::symlink_status(d + "/db/a/0002.jpg.rlt")));
         }},
        {"two result files lost: the first reason is given",
         [](const std::string& d) {
             ThreeFrames(d);
             fs::create_symlink("/dev/full", d + "/db/a/0001.jpg.rlt");
             // A directory in the file's place is a second fault, of another kind than the full
             // device. The report counts both but gives the reason met at frame 1, and the
             // clean-up must not remove this directory.
             fs::create_directory(d + "/db/a/0003.jpg.rlt");
         },
         Program("vantrel-cli", "collect db"), 1,
         "Couldn't create db/a/0001.jpg.rlt.Couldn't create db/a/0003.jpg.rlt.",
         "2 per-frame result files could not be written (No space left on device)",
         [](const std::string& d) { EXPECT_TRUE(fs::is_directory(d + "/db/a/0003.jpg.rlt")); }},
        {"database that does not exist",
         {},
         Program("vantrel-cli", "collect nowhere"),
         1,
         "No .TXT files found.No .TXT files found.",
         "Cannot list nowhere: No such file or directory",
         {}},
        {"sign directory that is a loop of symbolic links",
         [](const std::string& d) {
             ThreeFrames(d);
             // The target is relative to db, so the link leads to itself and cannot be resolved.
             fs::create_symlink("loop", d + "/db/loop");
         },
         Program("vantrel-cli", "collect db"),
         1,
         "No .TXT files found.",
         "Cannot list db/loop: Too many levels of symbolic links",
         {}},
        {"sign directory without the right to read it",
         [](const std::string& d) {
             ThreeFrames(d);
             fs::create_directories(d + "/db/b");
             // The user nobody has to enter and write in this folder, db and db/a, so that db/b,
             // left with no rights at all, is the one obstacle.
             fs::permissions(d, fs::perms::all);
             for (const char* path : {"/db", "/db/a"}) {
                 fs::permissions(d + path, fs::perms::all);
             }
             fs::permissions(d + "/db/b", fs::perms::none);
         },
         kAsNobody + Program("vantrel-cli", "collect db"),
         1,
         "No .TXT files found.",
         "Cannot list db/b: Permission denied",
         {}},
        {"category that is a plain file",
         [](const std::string& d) {
             ThreeFrames(d);
             WriteFile(d + "/db/notes.txt", "x");
         },
         Program("vantrel-cli", "collect db --categories"),
         1,
         "",
         "db/notes.txt: Cannot list db/notes.txt: Not a directory",
         {}},
        {"model file name left empty", ThreeFrames, Program("vantrel-cli", "collect db -o ''"), 2,
         "", "the model file name is empty",
         [](const std::string& d) { EXPECT_FALSE(fs::exists(d + "/relationfile.tmp")); }},
        {"2 GB model file of 268 million empty samples",
         [](const std::string& d) {
             WriteFile(d + "/huge.asl", ModelNamed("").substr(0, kModelHeaderBytes));
             const int fd = open((d + "/huge.asl").c_str(), O_WRONLY);
             // A failed ASSERT leaves this lambda, not the test, so the command would still run
             // and the case go on.
             ASSERT_GE(fd, 0);
             const std::string count = ModelNamed("").substr(kModelHeaderBytes - 4, 4);
             CLayoutBytes field;
             field.Int32(static_cast<std::int32_t>((kTwoGigabytes - kModelHeaderBytes) / 8));
             ASSERT_EQ(pwrite(fd, field.bytes.data(), 4, kModelHeaderBytes - 4), 4);
             // Growing the file leaves a hole that reads as zeros, and every 8 zero bytes are a
             // sample with no name and no frames. The count thus agrees with the file size, and
             // the load has to be refused for the memory it would need.
             ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kTwoGigabytes)), 0);
             close(fd);
         },
         Program("vantrel-cli", "inspect huge.asl"),
         1,
         "",
         "huge.asl is not a valid model file: the sample count is " + hugeCount +
             ", which would need ",
         {}},
        {"name with control characters, as text",
         [](const std::string& d) {
             // The expected text is a raw literal: \x1b there is four printed characters, not the
             // escape byte. Quotes and the newline come out escaped as well, so a name cannot
             // close its own quotes or start a new line.
             WriteFile(d + "/m.asl", ModelNamed("a\x1b[31m\"red\"\n\x7f"));
         },
         Program("vantrel-cli", "inspect m.asl"),
         0,
         R"(1. "a\x1b[31m\"red\"\n\x7f": 0 frames)",
         "",
         {}},
        {"name that is not UTF-8, as JSON",
         [](const std::string& d) { WriteFile(d + "/m.asl", ModelNamed("caf\xe9\x01")); },
         Program("vantrel-cli", "inspect --json m.asl"),
         0,
         R"("nameHex":"636166e901")",
         "",
         {}},
        {"word with control characters",
         [](const std::string& d) { WriteFile(d + "/w.lm", "say\x1b]0;title\x07 it\n"); },
         Program("vantrel-cli", "lm w.lm"),
         0,
         R"(say\x1b]0;title\x07 (1 out))",
         "",
         {}},
        {"word that is not UTF-8, as JSON",
         [](const std::string& d) { WriteFile(d + "/w.lm", "caf\xe9 x\n"); },
         Program("vantrel-cli", "lm --json w.lm"),
         0,
         "\"word\":\"caf\xef\xbf\xbd\",\"wordHex\":\"636166e9\"",
         "",
         {}},
        {"bad field with control characters echoed",
         [](const std::string& d) {
             WriteFile(d + "/leftview.txt", Views("1\x1b[2J"));
             WriteFile(d + "/rightview.txt", Views("1"));
         },
         Program("vantrel-cli", "combine ."),
         1,
         "",
         R"(has "1\x1b[2J" as its score, which is not a number)",
         {}},
        {"desktop program without DISPLAY",
         {},
         "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Program("vantrel", ""),
         1,
         "",
         "vantrel: cannot open a display (DISPLAY=); the command-line tool vantrel-cli works "
         "without one.",
         {}},
        {"desktop program with a display that is not there",
         {},
         "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:1999 " + Program("vantrel", ""),
         1,
         "",
         "vantrel: cannot open a display (DISPLAY=:1999); the command-line tool vantrel-cli "
         "works without one.",
         {}},
        {"desktop program's version without a display",
         {},
         "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Program("vantrel", "--version"),
         0,
         "vantrel 1",
         "",
         {}},
        {"desktop program's help without a display",
         {},
         "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Program("vantrel", "--help"),
         0,
         "--version",
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trailing space keeps vantrel-cli commands from matching the path of the desktop
        // program.
        if (c.command.find(ShellQuote(BuiltProgram("vantrel")) + " ") != std::string::npos &&
            !fs::exists(BuiltProgram("vantrel"))) {
            continue;  // built without the desktop program
        }
        // rfind with position 0 asks whether the command starts with the prefix. The user is
        // checked first, so setpriv is tried as root only.
        if (c.command.rfind(kAsNobody, 0) == 0 &&
            (geteuid() != 0 ||
             RunCommand(kAsNobody + Program("vantrel-cli", "--version")).exitCode != 0)) {
            continue;  // not root, or nobody cannot run the build
        }
        CTempDir temp;
        if (c.setUp) {
            c.setUp(temp.Str());
        }
        const CCommandResult run = RunCommand("cd " + ShellQuote(temp.Str()) + " && " + c.command);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        if (c.check) {
            c.check(temp.Str());
        }
        // No save, failed or not, leaves its temporary file.
        for (const auto& entry : fs::recursive_directory_iterator(temp.Path())) {
            // The walk does not follow links, so the looping one cannot trap it, and the case with
            // the unreadable folder gets here only as root, who can list it.
            EXPECT_NE(entry.path().filename().string().rfind(".vantrel-", 0), 0u) << entry.path();
        }
    }
}

// SIGINT and SIGTERM while a collection runs: it stops at the next frame or
// sign with whole relation records, saves nothing and says so.
TEST(ReliabilityTest, StopSignalsEndACollectionInOrder) {
    CTempDir temp;
    const std::string dir = temp.Str();
    const CCommandResult made =
        RunCommand("cd " + ShellQuote(dir) + " && " +
                   Program("vantrel-cli", "sample-db db --signs 30 --frames 30 --size 320x240"));
    // Without the database the wait loop below would never see its file and never end, so a
    // failure stops the test here.
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // One 4096-byte record per frame: 30 x 30 x 4096 = 3,686,400 bytes for a collection that ran
    // to its end.
    constexpr std::uintmax_t kAllRecords = 30 * 30 * 4096;
    struct Case {
        const char* signal;
        int threads;
        // 128 plus the signal number, as shells report it: SIGINT is 2 and SIGTERM is 15.
        int exitCode;
    } const cases[] = {
        {"INT", 1, 130},
        {"TERM", 1, 143},
        {"INT", 4, 130},
        {"TERM", 4, 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + " at " + std::to_string(c.threads) + " threads");
        WriteFile(dir + "/model.asl", "the old model");
        // The file left by the case before would end the wait loop at once, and the signal could
        // arrive before the collection has started.
        fs::remove(dir + "/db/sign01/0001.jpg.rlt");
        // The signal comes once the first frame is written, and the shell
        // reports the program's own status.
        const CCommandResult run = RunCommand(
            "cd " + ShellQuote(dir) + " && { " +
            Program("vantrel-cli",
                    "collect db -o model.asl --threads " + std::to_string(c.threads)) +
            " & pid=$!; while [ ! -e db/sign01/0001.jpg.rlt ]; do sleep 0.005; done; kill -" +
            c.signal + " $pid; wait $pid; }");
        // A shell without job control starts background jobs with SIGINT ignored, so the INT cases
        // also require the program to take up the signal despite that.
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.err, "Stopped.\n");
        EXPECT_EQ(ReadFile(dir + "/model.asl"), "the old model");
        // The relation file stays after a stop. A size of whole 4096-byte records shows that none
        // was cut, and less than the full size shows that the collection did end early.
        const std::uintmax_t records = fs::file_size(dir + "/relationfile.tmp");
        EXPECT_EQ(records % 4096, 0u);
        EXPECT_LT(records, kAllRecords);
        for (const auto& entry : fs::directory_iterator(dir)) {
            EXPECT_NE(entry.path().filename().string().rfind(".vantrel-", 0), 0u) << entry.path();
        }
    }
}

// With less address space than a load needs, it is refused with a message
// and status 1, never a crash, whatever the limit.
TEST(ReliabilityTest, LoadsThatRunOutOfMemoryAreRefused) {
#ifdef VANTREL_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
    CTempDir temp;
    const std::string dir = temp.Str();
    // A valid 43 MB model: one sample of 90,000 frames.
    std::string model = ModelNamed("big");
    CLayoutBytes frames;
    frames.Int32(90'000);
    // Turns the frame count of 0 into 90,000; the records appended next must match it for the file
    // to be valid.
    model.replace(model.size() - 4, 4, frames.bytes);
    model += std::string(90'000 * kModelFrameRecordBytes, '\x01');
    WriteFile(dir + "/big.asl", model);
    std::string words;
    for (int k = 0; k < 150'000; ++k) {
        words += "w" + std::to_string(k) + (k % 10 == 9 ? "\n" : " ");
    }
    WriteFile(dir + "/big.lm", words);
    struct Case {
        const char* command;
        const char* message;
    } const cases[] = {
        {"inspect big.asl", "Not enough memory for loading big.asl"},
        {"lm big.lm", "Not enough memory for loading big.lm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int refused = 0;
        int loaded = 0;
        for (int megabytes = 20; megabytes <= 1000 && loaded == 0; megabytes += 8) {
            // ulimit -v counts in units of 1024 bytes, so 20 MB is 20480. It binds the shell that
            // RunCommand starts and its children, not the test itself.
            const std::string limit = "ulimit -v " + std::to_string(megabytes * 1024) + " && ";
            // Below what the program and its libraries need to start, the
            // loader or a library's own start-up fails, which no load decides.
            if (RunCommand(limit + Program("vantrel-cli", "--version") + " >/dev/null").exitCode !=
                0) {
                continue;
            }
            const CCommandResult run =
                RunCommand("cd " + ShellQuote(dir) + " && " + limit +
                           Program("vantrel-cli", c.command) + " >/dev/null");
            if (run.exitCode == 0) {
                ++loaded;
                continue;
            }
            EXPECT_EQ(run.exitCode, 1) << megabytes << " MB: " << run.err;
            // Just above what the program needs to start, setting the command
            // up may be what runs out: it is refused as a whole then. Libraries
            // may say so too before the last line.
            const std::string wanted = std::string(c.message) + "\n";
            const std::string whole = "Not enough memory for vantrel-cli\n";
            const bool specific = run.err.ends_with(wanted);
            EXPECT_TRUE(specific || run.err.ends_with(whole)) << megabytes << " MB: " << run.err;
            // Refusals of the program as a whole do not count here, since they may come before the
            // load begins.
            refused += specific ? 1 : 0;
        }
        // At least one limit must have failed in the load itself and one must have been enough;
        // otherwise the loop never crossed the boundary between the two.
        EXPECT_GT(refused, 0);
        EXPECT_GT(loaded, 0);
    }
}

}  // namespace
