/*
 * Runs labelling walks of an engine over directories of small JPEG frames and checks the label
 * file, messages, play state and picture buffers they leave. The fixture gives the engine a
 * scripted operator in place of its controls and dialogs, and recording panes in place of its
 * views. A walk blocks while it is stopped, so tests that let it run start it on a second thread,
 * press Play, Step or Stop from the test thread and collect its result through a future. Several
 * of them take the appearance of label.txt as the sign that the walk has begun, and press nothing
 * before that.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/AslEngine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An operator that answers the walk from a script instead of a dialog.
class CScriptedOperator : public ICheckControl, public ITextControl, public IOwnerWindow {
  public:
    // The flag and the counters are atomic, and the text has a mutex, because the test thread and
    // the walk's thread both touch them while a walk runs.
    std::atomic<bool> checked{false};
    std::mutex textMutex;
    std::string text;
    bool answerYes = true;
    std::atomic<int> questions{0};
    std::vector<std::string> messages;
    std::atomic<int> shown{0};
    std::atomic<int> finished{0};
    std::vector<std::string> shownNames;
    // Run on the walk's thread after frame k (from 1) has been shown.
    std::function<void(int k)> onShown;

    bool IsChecked() override { return checked; }
    std::string GetText() override {
        std::lock_guard<std::mutex> lock(textMutex);
        return text;
    }
    void SetText(const std::string& value) {
        std::lock_guard<std::mutex> lock(textMutex);
        text = value;
    }
    bool AskYesNo(const std::string& question) override {
        lastQuestion = question;
        ++questions;
        return answerYes;
    }
    void ShowMessage(const std::string& message) override { messages.push_back(message); }
    void WalkPosition(int k, int, const std::string& name) override {
        // The name is stored before the counter rises, so a count of k means that k names are
        // already in the list.
        shownNames.push_back(name);
        ++shown;
        // The hook runs inside the walk's own call, so a control or play state it sets is in place
        // before the walk goes on. A test can therefore act on exactly frame k without racing
        // against the play rate.
        if (onShown) {
            onShown(k);
        }
    }
    void WalkFinished() override { ++finished; }

    std::string lastQuestion;
};

// A pane that records what it was handed.
class CRecordingPane : public IPaneView {
  public:
    // The numbers start at -1, so a value that was never handed over cannot pass for a real 0,
    // which is a flag the tests expect.
    int width = -1;
    int height = -1;
    int bits = -1;
    int flag = -1;
    const unsigned char* data = nullptr;
    std::size_t stride = 0;
    int invalidations = 0;
    // Names of the calls in the order they came, so a test can check the sequence as well as the
    // values.
    std::vector<std::string> calls;

    void SetImageSize(int w, int h) override {
        width = w;
        height = h;
        calls.push_back("size");
    }
    void SetImageFormat(int b, int f) override {
        bits = b;
        flag = f;
        calls.push_back("format");
    }
    void SetImageData(const unsigned char* d, std::size_t s) override {
        // Keeps the address itself, not the pixels: tests compare it with the engine's buffer to
        // see whether the pane points at the current one.
        data = d;
        stride = s;
        calls.push_back("data");
    }
    void Invalidate() override {
        ++invalidations;
        calls.push_back("invalidate");
    }
};

// Polls every 5 ms on the calling thread and returns false once the timeout has passed. Callers
// wrap it in ASSERT_TRUE, so later checks do not run against a walk that has not reached the point
// they assume.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Splits a file at its line feeds. An empty line counts as an entry, but a last line reads the
// same with or without its feed, so tests that care about the feed compare the whole file instead.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

class LabelingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // One object serves as check control, text control and owner window, so a test scripts the
        // whole operator in one place. These pointers must be set before a walk starts, since the
        // walk asks them from its own thread.
        engine.coarticulationCheck = &op;
        engine.labelEdit = &op;
        engine.ownerDialog = &op;
        engine.BindViews(&left, &middle, &right);
        sequence = temp.MakeDir("seq");
    }

    // Starts a walk on its own thread.
    std::future<bool> StartWalk(const std::string& dir) {
        // The async policy forces a real thread; a deferred task would not start until someone
        // waited for it. The directory is copied into the task, while the result goes to a fixture
        // member. That member outlives the task, because the future's destructor blocks until the
        // task has ended.
        return std::async(std::launch::async,
                          [this, dir] { return engine.LabelSequence(dir, resultText); });
    }

    // Presses Play whenever the walk is stopped, until it returns.
    bool PlayThrough(const std::string& dir) {
        auto walk = StartWalk(dir);
        // Play is pressed again every 10 ms because a walk starts stopped and the moment it starts
        // is not known here. This also undoes any stop made by a hook, so tests that need a stop
        // to last use StartWalk and press the buttons themselves.
        while (walk.wait_for(10ms) != std::future_status::ready) {
            engine.OnPlay();
        }
        return walk.get();
    }

    std::string LabelPath() const { return sequence + "/label.txt"; }

    // The order of these members matters: they are destroyed from last to first, so the engine
    // goes before the panes and the operator it points to, and the temporary directory goes last.
    CTempDir temp;
    std::string sequence;
    CScriptedOperator op;
    CRecordingPane left, middle, right;
    CAslEngine engine;
    std::string resultText = "Result Here";
};

struct SequenceCase {
    const char* title;
    std::vector<bool> decodable;  // one entry per file, in name order
};

// Combines the fixture with a parameter, so each case gets its own directory, operator and engine.
class LineCountTest : public LabelingTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(LineCountTest, OneLinePerFrameFile) {
    const SequenceCase& c = GetParam();
    for (std::size_t i = 0; i < c.decodable.size(); ++i) {
        char name[32];
        // Zero padding makes name order equal to index order: entry 0 becomes 0001.jpg, entry 1
        // becomes 0002.jpg.
        std::snprintf(name, sizeof name, "%04zu.jpg", i + 1);
        const std::string path = sequence + "/" + name;
        if (c.decodable[i]) {
            WriteJpeg(path, SolidFrame(32, 24, cv::Scalar(0, 0, 200)));
        } else {
            WriteBrokenFrame(path);
        }
    }
    op.SetText("hello");
    // The operator answers Yes, which means going on to the next sequence, so the walk returns
    // false: no relabel is wanted.
    EXPECT_FALSE(PlayThrough(sequence));
    // A frame that cannot be decoded still counts. For true, false, true the file must hold three
    // lines and three frames must have been reported, which keeps line n matched to file n.
    EXPECT_EQ(Lines(LabelPath()), std::vector<std::string>(c.decodable.size(), "hello"));
    EXPECT_EQ(op.shown, static_cast<int>(c.decodable.size()));
    EXPECT_EQ(op.questions, 1);
    EXPECT_EQ(resultText, "over " + sequence);
    EXPECT_EQ(op.lastQuestion, "the sequence " + sequence +
                                   " is done!\r\n Click Yes to Proceed to next sequence, No to "
                                   "relabel this one");
}

// The last argument turns each title into the test's name, so titles must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, LineCountTest,
                         ::testing::Values(SequenceCase{"OneFrame", {true}},
                                           SequenceCase{"FiveFrames",
                                                        {true, true, true, true, true}},
                                           SequenceCase{"BrokenInMiddle", {true, false, true}},
                                           SequenceCase{"BrokenFirst", {false, true, true}},
                                           SequenceCase{"AllBroken", {false, false}}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(LabelingTest, FramesAreTakenInCaseInsensitiveNameOrder) {
    // The names mix cases in stem and extension, and the text file must be passed over.
    for (const char* name : {"b.JPG", "A.jpg", "c.jpg", "notes.txt", "a2.Jpg"}) {
        if (std::string(name).ends_with(".txt")) {
            WriteFile(sequence + "/" + name, "x");
        } else {
            WriteJpeg(sequence + "/" + name, SolidFrame(16, 16, cv::Scalar(1, 2, 3)));
        }
    }
    PlayThrough(sequence);
    // Compared upper-cased, A.JPG comes before A2.JPG because '.' (46) is less than '2' (50). Four
    // frames give four lines, so notes.txt added none.
    EXPECT_EQ(op.shownNames, (std::vector<std::string>{"A.jpg", "a2.Jpg", "b.JPG", "c.jpg"}));
    EXPECT_EQ(Lines(LabelPath()).size(), 4u);
}

TEST_F(LabelingTest, EachLineRecordsTheControlsWhileItsFrameWasShown) {
    WriteFrames(sequence, 4);
    struct Controls {
        bool coar;
        const char* text;
    };
    // Frame 2 has both the check and a text, to show that the check wins: its line is "coar", not
    // "ignored". Frame 3 has neither and must still give a line, an empty one.
    const std::vector<Controls> script = {
        {false, "hello"}, {true, "ignored"}, {false, ""}, {false, "bye"}};
    op.onShown = [&](int k) {
        // Frames count from 1 and the script from 0, hence k - 1. The controls change after frame
        // k is shown and before its line is written, so line k must carry entry k - 1.
        op.checked = script[k - 1].coar;
        op.SetText(script[k - 1].text);
    };
    PlayThrough(sequence);
    EXPECT_EQ(Lines(LabelPath()), (std::vector<std::string>{"hello", "coar", "", "bye"}));
    // Lines end with a bare line feed.
    EXPECT_EQ(ReadFile(LabelPath()), "hello\ncoar\n\nbye\n");
}

TEST_F(LabelingTest, StepTakesOneFrameAndStepsBeforeThePollCountAsOne) {
    WriteFrames(sequence, 2);
    auto walk = StartWalk(sequence);
    // Once the label file exists the walk has begun, and the pause that follows gives it time to
    // show a frame if it were not waiting.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(LabelPath()); }));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(op.shown, 0) << "a walk starts stopped";

    // Three presses before the walk looks at the state again leave the same state as one, so a
    // single frame is shown. Steps are not counted up.
    engine.OnStep();
    engine.OnStep();
    engine.OnStep();
    ASSERT_TRUE(WaitUntil([&] { return op.shown == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(op.shown, 1);
    EXPECT_EQ(engine.framesLoaded, 1);
    EXPECT_EQ(engine.playState, kStop) << "the step is used up";
    // Frame 1 is on show but its line is not yet written: a line is taken when the operator moves
    // on from the frame, not when the frame appears.
    EXPECT_EQ(Lines(LabelPath()).size(), 0u);

    // This step does two things: it writes the line of frame 1 and then shows frame 2.
    engine.OnStep();
    ASSERT_TRUE(WaitUntil([&] { return op.shown == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return Lines(LabelPath()).size() == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(op.questions, 0) << "the last line waits for one more Play or Step";

    // With two frames the walk passes three waits: before frame 1, between the frames, and after
    // frame 2. This last step writes the second line and brings up the question.
    engine.OnStep();
    ASSERT_EQ(walk.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(walk.get());
    EXPECT_EQ(Lines(LabelPath()).size(), 2u);
    EXPECT_EQ(engine.framesLoaded, 2);
}

TEST_F(LabelingTest, StopDuringPlayTakesEffectBeforeTheNextLoad) {
    WriteFrames(sequence, 4);
    // The stop is made from the walk's own thread while frame 2 is being reported, so it is in
    // place before the walk comes to its next wait. A stop from the test thread could arrive after
    // frame 3.
    op.onShown = [&](int k) {
        if (k == 2) {
            engine.OnStop();
        }
    };
    auto walk = StartWalk(sequence);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(LabelPath()); }));
    engine.OnPlay();
    ASSERT_TRUE(WaitUntil([&] { return op.shown == 2; }));
    std::this_thread::sleep_for(300ms);
    // The pause gave the walk time to go on if the stop had been missed. The count of loaded
    // frames is checked too, as a frame could be loaded without being shown.
    EXPECT_EQ(op.shown, 2);
    EXPECT_EQ(engine.framesLoaded, 2);
    // The hook is removed while the walk is stopped, and before Play lets it run on to the end.
    op.onShown = nullptr;
    engine.OnPlay();
    ASSERT_EQ(walk.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(Lines(LabelPath()).size(), 4u);
    EXPECT_EQ(engine.playState, kPlay) << "the state stays as the operator left it";
}

TEST_F(LabelingTest, AnsweringNoAsksForARelabelAndTheNextWalkTruncates) {
    WriteFrames(sequence, 3);
    op.answerYes = false;
    op.SetText("first");
    // True means that the operator answered No and wants the same sequence again. The walk does
    // not repeat by itself; the caller has to start it again.
    EXPECT_TRUE(PlayThrough(sequence));
    EXPECT_EQ(Lines(LabelPath()), std::vector<std::string>(3, "first"));

    op.answerYes = true;
    op.SetText("2nd");
    EXPECT_FALSE(PlayThrough(sequence));
    // The second text is shorter than the first, so bytes left over from "first" would show up if
    // the file were overwritten in place instead of emptied.
    EXPECT_EQ(ReadFile(LabelPath()), "2nd\n2nd\n2nd\n");
}

// For each field an empty optional means that the file does not exist, which differs from an empty
// string, meaning a file without content.
struct BackupCase {
    const char* title;
    std::optional<std::string> label;   // label.txt before the walk
    std::optional<std::string> backup;  // label.txt.bak before the walk
    std::optional<std::string> kept;    // label.txt.bak after it
};

class LabelingBackupTest : public LabelingTest, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(LabelingBackupTest, EarlierLinesAreKeptBeforeTheWalkEmptiesThem) {
    const BackupCase& c = GetParam();
    WriteFrames(sequence, 2);
    if (c.label) {
        WriteFile(LabelPath(), *c.label);
    }
    if (c.backup) {
        WriteFile(LabelPath() + ".bak", *c.backup);
    }
    op.SetText("new");
    EXPECT_FALSE(PlayThrough(sequence));
    EXPECT_EQ(ReadFile(LabelPath()), "new\nnew\n");
    if (c.kept) {
        EXPECT_EQ(ReadFile(LabelPath() + ".bak"), *c.kept);
    } else {
        EXPECT_FALSE(fs::exists(LabelPath() + ".bak"));
    }
    // Written whole and renamed: no temporary file is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(sequence), fs::directory_iterator()),
              c.kept ? 4 : 3);
}

// An empty label file has no lines worth keeping, so it makes no backup and does not replace an
// older one. A file with content replaces the older backup and is kept byte for byte, even when
// its last line has no feed.
INSTANTIATE_TEST_SUITE_P(
    Backups, LabelingBackupTest,
    ::testing::Values(
        BackupCase{"NoLabelFile", std::nullopt, std::nullopt, std::nullopt},
        BackupCase{"EmptyLabelFile", std::string(), std::nullopt, std::nullopt},
        BackupCase{"EmptyLabelFileKeepsTheOlderBackup", std::string(), std::string("old\n"),
                   std::string("old\n")},
        BackupCase{"Lines", std::string("a\ncoar\n\n"), std::nullopt, std::string("a\ncoar\n\n")},
        BackupCase{"OlderBackupReplaced", std::string("day two\n"), std::string("day one\n"),
                   std::string("day two\n")},
        BackupCase{"LastLineWithoutFeed", std::string("x\ny"), std::nullopt, std::string("x\ny")}),
    [](const auto& info) { return std::string(info.param.title); });

// Only one earlier state is kept. After the first walk the backup holds "finished"; the second
// walk backs up the "first" lines over it, so the older text is gone by then.
TEST_F(LabelingTest, RelabelKeepsTheLinesOfTheWalkBefore) {
    WriteFrames(sequence, 2);
    WriteFile(LabelPath(), "finished\nfinished\n");
    op.answerYes = false;
    op.SetText("first");
    EXPECT_TRUE(PlayThrough(sequence));
    EXPECT_EQ(ReadFile(LabelPath() + ".bak"), "finished\nfinished\n");
    op.answerYes = true;
    op.SetText("second");
    EXPECT_FALSE(PlayThrough(sequence));
    EXPECT_EQ(ReadFile(LabelPath()), "second\nsecond\n");
    EXPECT_EQ(ReadFile(LabelPath() + ".bak"), "first\nfirst\n");
}

TEST_F(LabelingTest, BackupThatCannotBeMadeLeavesTheLabelFileAlone) {
    WriteFrames(sequence, 2);
    WriteFile(LabelPath(), "keep me\n");
    // A file cannot take the place of a directory of that name, so the backup step fails whatever
    // rights the test runs with.
    fs::create_directory(LabelPath() + ".bak");  // a directory where the backup should go
    CStdoutCapture capture;
    EXPECT_FALSE(PlayThrough(sequence));
    const std::string said = capture.Take();
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    // The system's reason follows it and is left open.
    EXPECT_EQ(
        said.rfind("Cannot keep the lines of " + LabelPath() + " as " + LabelPath() + ".bak: ", 0),
        0u)
        << said;
    ASSERT_EQ(op.messages.size(), 1u);
    // The same text goes to standard output and to the message box.
    EXPECT_EQ(op.messages[0], said);
    // The walk gives up before it empties the label file, so lines that could not be backed up are
    // not lost. No frame is shown and no question is asked.
    EXPECT_EQ(ReadFile(LabelPath()), "keep me\n");
    EXPECT_EQ(op.shown, 0);
    EXPECT_EQ(op.questions, 0);
}

TEST_F(LabelingTest, LastFrameIsHeldLikeEveryOtherAtASlowerRate) {
    WriteFrames(sequence, 2);
    engine.playRate = 5;  // 200 ms a frame
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> shownAt;
    std::optional<Clock::time_point> lastLineAt;
    op.onShown = [&](int) { shownAt.push_back(Clock::now()); };
    op.SetText("x");
    auto walk = StartWalk(sequence);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(LabelPath()); }));
    engine.OnPlay();
    // The question comes after the last line has been taken, so its arrival marks the end of the
    // last frame's hold. The second condition ends the wait if the walk returns without asking.
    ASSERT_TRUE(WaitUntil(
        [&] { return op.questions > 0 || walk.wait_for(0s) == std::future_status::ready; }));
    lastLineAt = Clock::now();
    ASSERT_EQ(walk.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(shownAt.size(), 2u);
    // At 5 frames a second a hold lasts 1000 / 5 = 200 ms. Only lower limits are checked, since a
    // busy machine can make a hold longer but not shorter.
    EXPECT_GE(shownAt[1] - shownAt[0], 200ms);
    EXPECT_GE(*lastLineAt - shownAt[1], 200ms) << "the last line waits as long as the others";
    EXPECT_EQ(Lines(LabelPath()).size(), 2u);
}

TEST_F(LabelingTest, DirectoryWithoutFramesLeavesLabelFileAlone) {
    WriteFile(LabelPath(), "keep me\n");
    WriteFile(sequence + "/notes.txt", "x");
    CStdoutCapture capture;
    // Called on the test's own thread: with no frame to take, the walk returns before its first
    // wait and nobody has to press Play.
    EXPECT_FALSE(engine.LabelSequence(sequence, resultText));
    // The diagnostic is printed twice in a row, with no line feed after either copy.
    EXPECT_EQ(capture.Take(), "No .TXT files found.No .TXT files found.");
    EXPECT_EQ(ReadFile(LabelPath()), "keep me\n");
    EXPECT_EQ(resultText, "Result Here");
    EXPECT_EQ(op.questions, 0);
}

TEST_F(LabelingTest, MissingDirectoryPrintsTheDiagnosticTwice) {
    CStdoutCapture capture;
    // A directory that does not exist is reported in the same words as one without frames, and
    // also returns false.
    EXPECT_FALSE(engine.LabelSequence(sequence + "/nope", resultText));
    EXPECT_EQ(capture.Take(), "No .TXT files found.No .TXT files found.");
}

TEST_F(LabelingTest, LabelFileThatCannotBeCreatedStopsBeforeAnyFrame) {
    WriteFrames(sequence, 2);
    // Opening a directory for writing fails with "Is a directory", the reason that must end the
    // message.
    fs::create_directory(LabelPath());  // a directory where the file should be
    engine.OnPlay();
    CStdoutCapture capture;
    EXPECT_FALSE(engine.LabelSequence(sequence, resultText));
    const std::string expected = "Cannot create " + LabelPath() + ": Is a directory";
    EXPECT_EQ(capture.Take(), expected);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0], expected);
    EXPECT_EQ(op.shown, 0);
    // No frame was loaded and no buffer created, so the label file is opened before any picture
    // work begins.
    EXPECT_TRUE(engine.frameDisplay.empty());
    EXPECT_FALSE(engine.buffersCreated);
}

TEST_F(LabelingTest, RequestStopEndsTheWalkAtItsNextWaitKeepingTheLines) {
    WriteFrames(sequence, 5);
    op.SetText("x");
    // Stopping at frame 3 leaves the walk waiting with two lines written and the third still due,
    // so the number of lines does not depend on timing.
    op.onShown = [&](int k) {
        if (k == 3) {
            engine.OnStop();
        }
    };
    auto walk = StartWalk(sequence);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(LabelPath()); }));
    engine.OnPlay();
    ASSERT_TRUE(WaitUntil([&] { return op.shown == 3; }));
    const auto asked = std::chrono::steady_clock::now();
    engine.RequestStop();
    ASSERT_EQ(walk.wait_for(2s), std::future_status::ready);
    // The limit shows that the waiting walk notices the request by itself, without another Play or
    // Step.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_FALSE(walk.get());
    // Frame 3 was on show but never left, so it gets no line. The lines of frames 1 and 2 stay, no
    // question is asked, and the end is still reported once.
    EXPECT_EQ(Lines(LabelPath()), std::vector<std::string>(2, "x"));
    EXPECT_EQ(op.questions, 0);
    EXPECT_EQ(op.finished, 1);
}

TEST_F(LabelingTest, RequestStopAlsoEndsTheFinalWait) {
    WriteFrames(sequence, 1);
    op.SetText("only");
    auto walk = StartWalk(sequence);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(LabelPath()); }));
    // One step shows the only frame and leaves the walk in the wait that comes after the last
    // frame.
    engine.OnStep();
    ASSERT_TRUE(WaitUntil([&] { return op.shown == 1; }));
    std::this_thread::sleep_for(150ms);
    engine.RequestStop();
    ASSERT_EQ(walk.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(walk.get());
    // The line of that frame was still due when the stop was asked for, so the file exists but
    // stays empty.
    EXPECT_EQ(ReadFile(LabelPath()), "");
}

TEST_F(LabelingTest, SecondWalkIsRefusedWhileOneRuns) {
    WriteFrames(sequence, 1);
    auto walk = StartWalk(sequence);
    // Waits until the first walk has claimed the engine; otherwise the call below could become the
    // running walk and block this thread.
    ASSERT_TRUE(WaitUntil([&] { return engine.OperationRunning(); }));
    std::string other = "untouched";
    EXPECT_FALSE(engine.LabelSequence(sequence, other));
    // A refused call must not write to its result, and it tells the owner window why it was
    // refused.
    EXPECT_EQ(other, "untouched");
    ASSERT_FALSE(op.messages.empty());
    EXPECT_EQ(op.messages.back(), kEngineBusyMessage);
    // The first walk is unharmed by the refusal and still has to be played to its end, after which
    // the engine is free again.
    while (walk.wait_for(10ms) != std::future_status::ready) {
        engine.OnPlay();
    }
    EXPECT_FALSE(engine.OperationRunning());
}

TEST_F(LabelingTest, PlayStateStartsAsStep) {
    CAslEngine fresh;
    // A new engine is in the step state, unlike a walk, which puts itself on stop when it starts.
    // A separate engine is used so that nothing the fixture set can affect these values.
    EXPECT_EQ(fresh.playState, kStep);
    EXPECT_FALSE(fresh.buffersCreated);
    EXPECT_TRUE(fresh.loadedFrame.empty());
    EXPECT_EQ(fresh.cropSide, 200);
    EXPECT_EQ(fresh.featureSide, 32);
}

// --- Buffers and display --------------------------------------------------------------

TEST_F(LabelingTest, RefreshBeforeAnyBufferHandsNothingToThePanes) {
    // No frame has been loaded, so there is no picture whose address could be given; the panes
    // must not receive a null or empty buffer.
    engine.RefreshDisplay();
    EXPECT_TRUE(left.calls.empty());
    EXPECT_TRUE(middle.calls.empty());
    EXPECT_TRUE(right.calls.empty());
}

TEST_F(LabelingTest, FirstFrameCreatesBlackBuffersAndShowsTheFrameFlipped) {
    // Top half red, bottom half green: survives JPEG well enough to tell apart.
    cv::Mat frame(40, 30, CV_8UC3, cv::Scalar(0, 0, 255));
    // OpenCV stores blue, green, red, so (0, 0, 255) is red and (0, 255, 0) is green. The lower 20
    // of the 40 rows are painted over.
    frame(cv::Rect(0, 20, 30, 20)).setTo(cv::Scalar(0, 255, 0));
    WriteJpeg(sequence + "/0001.jpg", frame);
    PlayThrough(sequence);

    EXPECT_TRUE(engine.buffersCreated);
    EXPECT_EQ(engine.frameWidth, 30);
    EXPECT_EQ(engine.frameHeight, 40);
    struct Buffer {
        const char* name;
        const cv::Mat& mat;
        int type;
        bool black;
    };
    const Buffer buffers[] = {{"processedFrame", engine.processedFrame, CV_8UC3, true},
                              {"motionImage", engine.motionImage, CV_8UC1, false},
                              {"greyFrame", engine.greyFrame, CV_8UC1, false},
                              {"frameDisplay", engine.frameDisplay, CV_8UC3, false},
                              {"processedDisplay", engine.processedDisplay, CV_8UC3, true},
                              {"relationDisplay", engine.relationDisplay, CV_8UC3, true}};
    for (const Buffer& b : buffers) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.mat.size(), cv::Size(30, 40));
        EXPECT_EQ(b.mat.type(), b.type);
        if (b.black) {
            // countNonZero takes one channel only, so the three-channel picture is first viewed as
            // one channel with three times the columns.
            EXPECT_EQ(cv::countNonZero(b.mat.reshape(1)), 0);
        }
    }
    // Bottom-up: the first row in memory is the bottom (green) row.
    const cv::Vec3b firstRow = engine.frameDisplay.at<cv::Vec3b>(0, 15);
    const cv::Vec3b lastRow = engine.frameDisplay.at<cv::Vec3b>(39, 15);
    // Channel 1 is green and channel 2 is red. JPEG changes values slightly, so the check asks for
    // more than 200 instead of 255, and column 15 lies well inside the picture.
    EXPECT_GT(firstRow[1], 200);
    EXPECT_GT(lastRow[2], 200);

    struct Bound {
        const CRecordingPane& pane;
        const cv::Mat& buffer;
        int bits;
        int flag;
    };
    const Bound bound[] = {{left, engine.frameDisplay, 24, 0},
                           {middle, engine.processedDisplay, 8, 1},
                           {right, engine.relationDisplay, 8, 1}};
    for (const Bound& b : bound) {
        // A walk of one frame binds each pane exactly once, and invalidates it only after size,
        // format and data are set.
        EXPECT_EQ(b.pane.calls, (std::vector<std::string>{"size", "format", "data", "invalidate"}));
        EXPECT_EQ(b.pane.width, 30);
        EXPECT_EQ(b.pane.height, 40);
        EXPECT_EQ(b.pane.bits, b.bits);
        EXPECT_EQ(b.pane.flag, b.flag);
        // The pane must hold the address of the engine's own buffer and its row length in bytes,
        // not those of a copy.
        EXPECT_EQ(b.pane.data, b.buffer.data);
        EXPECT_EQ(b.pane.stride, b.buffer.step[0]);
    }
}

TEST_F(LabelingTest, UndecodableFirstFramesCreateNoBufferUntilAFrameDecodes) {
    WriteBrokenFrame(sequence + "/0001.jpg");
    WriteBrokenFrame(sequence + "/0002.jpg");
    WriteJpeg(sequence + "/0003.jpg", SolidFrame(20, 10, cv::Scalar(9, 9, 9)));
    std::vector<bool> createdWhenShown;
    op.onShown = [&](int) { createdWhenShown.push_back(engine.buffersCreated); };
    PlayThrough(sequence);
    // The first two frames are reported although they cannot be decoded, but they have no size
    // from which buffers could be made. The third brings the buffers into being.
    EXPECT_EQ(createdWhenShown, (std::vector<bool>{false, false, true}));
    // Four calls are one round of size, format, data and invalidate, so the broken frames handed
    // nothing to the pane.
    EXPECT_TRUE(left.calls.size() == 4u);
    EXPECT_EQ(Lines(LabelPath()).size(), 3u);
}

TEST_F(LabelingTest, FrameOfAnotherSizeRecreatesAndRebindsTheBuffers) {
    WriteFrames(sequence, 1, 32, 24);
    PlayThrough(sequence);
    ASSERT_EQ(engine.frameDisplay.size(), cv::Size(32, 24));

    // The second walk uses the same engine, which still holds 32 by 24 buffers. The new size must
    // reach the buffers and the panes, whose old addresses would otherwise point at released
    // memory.
    const std::string other = temp.MakeDir("other");
    WriteFrames(other, 1, 48, 36);
    PlayThrough(other);
    EXPECT_EQ(engine.frameDisplay.size(), cv::Size(48, 36));
    EXPECT_EQ(engine.relationDisplay.size(), cv::Size(48, 36));
    EXPECT_EQ(engine.greyFrame.size(), cv::Size(48, 36));
    EXPECT_EQ(left.width, 48);
    EXPECT_EQ(left.height, 36);
    EXPECT_EQ(left.data, engine.frameDisplay.data);
    EXPECT_EQ(right.data, engine.relationDisplay.data);
}

// A pane that paints on a thread of its own, as the interface thread does,
// reading every byte of what it was handed under the display lock.
class CPaintingPane : public IPaneView {
  public:
    int width = 0;
    int height = 0;
    const unsigned char* data = nullptr;
    std::size_t stride = 0;

    void SetImageSize(int w, int h) override {
        width = w;
        height = h;
    }
    void SetImageFormat(int, int) override {}
    void SetImageData(const unsigned char* d, std::size_t s) override {
        data = d;
        stride = s;
    }
    void Invalidate() override {}

    // Reads the bound picture; false when it is not the buffer it must be.
    bool Paint(const cv::Mat& buffer, unsigned& sum) const {
        // Before the first binding there is nothing to draw, which counts as correct.
        if (data == nullptr) {
            return true;
        }
        for (int row = 0; row < height; ++row) {
            const unsigned char* bytes = data + row * stride;
            // A row has three bytes a pixel, of which every 61st is touched: a width of 32 gives
            // 96 bytes and reads offsets 0 and 61. Rows are reached by the stride, as they may be
            // padded.
            for (int i = 0; i < width * 3; i += 61) {
                sum += bytes[i];
            }
        }
        // Address and both dimensions must agree, since a current address with an old size would
        // also read the wrong bytes.
        return data == buffer.data && width == buffer.cols && height == buffer.rows;
    }
};

TEST_F(LabelingTest, RecreatedBuffersReachThePanesBeforeTheLockIsLetGo) {
    CPaintingPane panes[3];
    engine.BindViews(&panes[0], &panes[1], &panes[2]);
    // Pointers to the engine's matrices, not copies: a copied cv::Mat shares the pixels and would
    // keep an old buffer alive, hiding the very error looked for here.
    const cv::Mat* buffers[] = {&engine.frameDisplay, &engine.processedDisplay,
                                &engine.relationDisplay};
    // The sizes cover a first creation, a growth, an unchanged size and a change to a narrower,
    // taller picture.
    const cv::Size sizes[] = {{32, 24}, {64, 48}, {64, 48}, {20, 30}};
    for (const cv::Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        engine.loadedFrame = SolidFrame(size.width, size.height, cv::Scalar(1, 2, 3));
        engine.EnsureLabelingBuffers();
        // The first binding comes from a refresh. From the second size on the panes are already
        // bound, so EnsureLabelingBuffers itself has to hand them the new buffers.
        if (panes[0].data == nullptr) {
            engine.RefreshDisplay();
        }
        // What a pane painting right now would draw.
        std::lock_guard<std::mutex> lock(engine.DisplayMutex());
        for (int i = 0; i < 3; ++i) {
            if (panes[i].data == nullptr) {
                continue;  // nothing bound before the first refresh
            }
            unsigned sum = 0;
            EXPECT_TRUE(panes[i].Paint(*buffers[i], sum)) << "pane " << i;
        }
    }
}

TEST_F(LabelingTest, BuffersOfAnotherSizeAreHandedOverBeforeAnyPaneCanPaint) {
    // Frames alternate between two sizes under Play; an address sanitizer
    // run sees any read of a freed buffer.
    for (int i = 0; i < 16; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.jpg", i + 1);
        WriteJpeg(sequence + "/" + name, i % 2 == 0 ? SolidFrame(320, 240, cv::Scalar(10, 20, 30))
                                                    : SolidFrame(640, 480, cv::Scalar(30, 20, 10)));
    }
    CPaintingPane panes[3];
    engine.BindViews(&panes[0], &panes[1], &panes[2]);
    std::atomic<bool> done{false};
    std::atomic<int> stale{0};
    std::atomic<unsigned> painted{0};
    // Paints in a loop for the whole walk, holding the display lock for each round, so that some
    // rounds fall close to a change of buffers. Any mismatch seen under the lock is counted as
    // stale.
    std::thread painter([&] {
        while (!done) {
            unsigned sum = 0;
            {
                std::lock_guard<std::mutex> lock(engine.DisplayMutex());
                const cv::Mat* buffers[] = {&engine.frameDisplay, &engine.processedDisplay,
                                            &engine.relationDisplay};
                for (int i = 0; i < 3; ++i) {
                    if (!panes[i].Paint(*buffers[i], sum)) {
                        ++stale;
                    }
                }
            }
            // The sum is used so that the reads have a visible effect and cannot be dropped as
            // dead work.
            painted += sum & 1u;
            std::this_thread::yield();
        }
    });
    PlayThrough(sequence);
    // Must be set before the join, as the painter leaves its loop only when it sees this flag.
    done = true;
    painter.join();
    EXPECT_EQ(stale, 0) << "a pane could paint a buffer that had been freed";
    EXPECT_EQ(panes[0].data, engine.frameDisplay.data);
    // Sixteen frames alternate from 320 wide, so the last, with index 15, is 640 wide and the
    // panes must end on that size.
    EXPECT_EQ(panes[0].width, 640);
    EXPECT_EQ(Lines(LabelPath()).size(), 16u);
}

TEST_F(LabelingTest, GreyBuffersCreatedBeforeTheWalkAreKept) {
    // As a collection leaves them: only the two grey images, buffersCreated unset.
    engine.motionImage = cv::Mat(24, 32, CV_8UC1, cv::Scalar(7));
    engine.greyFrame = cv::Mat(24, 32, CV_8UC1, cv::Scalar(8));
    const unsigned char* motion = engine.motionImage.data;
    WriteFrames(sequence, 1, 32, 24);
    PlayThrough(sequence);
    EXPECT_TRUE(engine.buffersCreated);
    // An unchanged address proves that the image was kept and not created anew, while the missing
    // colour buffers were added.
    EXPECT_EQ(engine.motionImage.data, motion);
    EXPECT_FALSE(engine.frameDisplay.empty());
    EXPECT_FALSE(engine.processedFrame.empty());
}

}  // namespace

namespace {

TEST_F(LabelingTest, FullDiskEndsTheWalkWithAReport) {
    WriteFrames(sequence, 3);
    // Opening /dev/full succeeds but each write to it fails for lack of space, so the walk gets
    // past creating the file and fails on its lines.
    fs::create_symlink("/dev/full", LabelPath());
    op.SetText("x");
    CStdoutCapture capture;
    EXPECT_FALSE(PlayThrough(sequence));
    const std::string expected = "Cannot write " + LabelPath() + ": No space left on device";
    EXPECT_EQ(capture.Take(), expected);
    // The failure is reported once, on standard output and in one message, although three frames
    // were due.
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0], expected);
    EXPECT_EQ(op.questions, 0) << "a walk whose lines are lost does not ask to go on";
}

}  // namespace
