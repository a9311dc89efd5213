/*
 * Runs the engine's collection walk over small databases of drawn JPEG frames and checks what it
 * leaves behind: samples, relation records, result files, printed text and calls to the progress
 * window. The fixture works in a fresh current directory and hands the engine a recording progress
 * window, whose pump callback lets a test act in the middle of a walk. Motion energies are
 * recomputed pixel by pixel in plain loops and compared with the engine's. Other tests cover runs
 * over several categories, stop and busy states, the progress range and a relation file lying
 * inside the database itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "engine/AslEngine.h"
#include "support/FaultFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The progress window as a list of the calls the walk made.
class CRecordingProgress : public IProgress {
  public:
    // The log is shared with the fixture. The engine owns this window and is destroyed after the
    // fixture's own pointer to the log, so the window has to hold a share of its own.
    explicit CRecordingProgress(std::shared_ptr<std::vector<std::string>> log)
        : log(std::move(log)) {}
    IOwnerWindow* parent = nullptr;
    bool cancelled = false;
    int finished = 0;
    // Run at every PumpMessages, with the number of steps so far.
    std::function<void(int steps)> onPump;

    bool Create(IOwnerWindow* owner, const std::string& title, bool smooth) override {
        parent = owner;
        log->push_back("Create " + title + (smooth ? " smooth" : ""));
        return true;
    }
    void SetText(const std::string& text) override { log->push_back("SetText " + text); }
    void SetRange(int lower, int upper, int step) override {
        log->push_back("SetRange " + std::to_string(lower) + " " + std::to_string(upper) + " " +
                       std::to_string(step));
    }
    int StepIt() override {
        log->push_back("StepIt");
        return ++steps;
    }
    void PumpMessages(bool cancelOnEscape) override {
        log->push_back(cancelOnEscape ? "PumpMessages escape" : "PumpMessages");
        // As if the operator pressed Escape at once.
        cancelled = cancelled || cancelOnEscape;
        // Called from inside the walk, so a callback can change the engine's state between two
        // steps, for example request a stop at the second sign.
        if (onPump) {
            onPump(steps);
        }
    }
    void Finish() override { ++finished; }

  private:
    std::shared_ptr<std::vector<std::string>> log;
    int steps = 0;
};

class COwner : public IOwnerWindow {
  public:
    bool AskYesNo(const std::string&) override { return true; }
    void ShowMessage(const std::string&) override {}
};

// Runs the test inside a fresh directory, where the relation file lands.
class CollectionTest : public testing::Test {
  protected:
    // The engine gets a plain pointer to owner, which is declared before it and so destroyed after
    // it. progress is taken before the recorder is moved away, and stays valid while the engine
    // keeps that window.
    CollectionTest() : saved(fs::current_path()) {
        fs::current_path(dir.Path());
        auto recorder = std::make_unique<CRecordingProgress>(log);
        progress = recorder.get();
        engine.progressWindow = std::move(recorder);
        engine.ownerDialog = &owner;
    }
    ~CollectionTest() override { fs::current_path(saved); }

    std::string Path(const std::string& relative) const { return (dir.Path() / relative).string(); }
    std::string RelationFile() const { return ReadFile(Path("relationfile.tmp")); }
    bool Collect(const std::string& relative, std::string* reason = nullptr) {
        CStdoutCapture capture;
        const bool complete = engine.CollectDatabase(Path(relative), reason);
        out = capture.Take();
        return complete;
    }

    CTempDir dir;
    fs::path saved;
    COwner owner;
    CAslEngine engine;
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    CRecordingProgress* progress = nullptr;  // owned by the engine
    std::string out;
};

// A square that moves 12 pixels per frame, on a white background with a
// pure-blue band: flat areas, so the decoded frames stay close to the drawing,
// and a motion wider than what four erosions remove.
cv::Mat MovingFrame(int k, int width = 64, int height = 48) {
    // In 64 columns the square starts at 4, 16, 28 and 40 for k = 0 to 3, and the minimum holds it
    // at 44 from k = 4 on, so later frames stand still. In 40 columns k = 2 would give 28 and is
    // held at 20.
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    frame(cv::Rect(0, height - 6, width, 6)).setTo(cv::Scalar(255, 0, 0));
    frame(cv::Rect(std::min(4 + 12 * k, width - 20), 4, 20, 20)).setTo(cv::Scalar(60, 140, 220));
    return frame;
}

void WriteMovingSign(const std::string& dir, int frames, int width = 64, int height = 48) {
    fs::create_directories(dir);
    for (int k = 0; k < frames; ++k) {
        WriteJpeg((fs::path(dir) / ("000" + std::to_string(k + 1) + ".jpg")).string(),
                  MovingFrame(k, width, height));
    }
}

// --- The motion energy, computed here without the engine or OpenCV's filters ---

cv::Mat Decode(const std::string& path) {
    // JPEG is lossy, so the expected energy has to start from the decoded pixels and not from
    // MovingFrame's drawing, or it could miss the 1e-4 tolerance.
    return cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// Background blackened, then OpenCV's fixed-point RGB-to-grey on the stored
// bytes: the first byte (blue) takes the red weight.
cv::Mat ManualGrey(const cv::Mat& frame) {
    cv::Mat grey(frame.size(), CV_8UC1);
    for (int r = 0; r < frame.rows; ++r) {
        for (int c = 0; c < frame.cols; ++c) {
            cv::Vec3b p = frame.at<cv::Vec3b>(r, c);
            // Exactly white (255, 255, 255) and exactly blue (255, 0, 0) pixels, in stored byte
            // order, become black; a pixel one step away from either is kept.
            if (p[0] == 255 && ((p[1] == 255 && p[2] == 255) || (p[1] == 0 && p[2] == 0))) {
                p = cv::Vec3b(0, 0, 0);
            }
            // The weights add up to 16384, which is 2 to the 14th, and 8192 rounds to nearest. The
            // square's bytes 60, 140, 220 give 2051280 + 8192 = 2059472, shifted right by 14 to
            // 125.
            grey.at<unsigned char>(r, c) =
                static_cast<unsigned char>((p[0] * 4899 + p[1] * 9617 + p[2] * 1868 + 8192) >> 14);
        }
    }
    return grey;
}

// Takes the minimum or maximum of a 3 by 3 neighbourhood. Neighbours outside the image are left
// out, so the border neither eats into a region nor adds to it; the starting values 255 and 0 give
// way to whatever pixel is read.
cv::Mat Morph(const cv::Mat& in, bool erode) {
    cv::Mat result(in.size(), CV_8UC1);
    for (int r = 0; r < in.rows; ++r) {
        for (int c = 0; c < in.cols; ++c) {
            int value = erode ? 255 : 0;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = r + dr;
                    const int cc = c + dc;
                    if (rr < 0 || rr >= in.rows || cc < 0 || cc >= in.cols) {
                        continue;
                    }
                    const int v = in.at<unsigned char>(rr, cc);
                    value = erode ? std::min(value, v) : std::max(value, v);
                }
            }
            result.at<unsigned char>(r, c) = static_cast<unsigned char>(value);
        }
    }
    return result;
}

// Absolute grey difference, four erosions, four dilations, then the mean over the pixels. Both
// frames must have the same size. For two drawn 64 by 48 frames 12 pixels apart, two strips of 12
// by 20 with value 125 differ: they shrink to 4 by 12 and grow back to full size. That is 60000 /
// 3072, about 19.5, before JPEG loss.
double ManualEnergy(const cv::Mat& previousFrame, const cv::Mat& frame) {
    const cv::Mat a = ManualGrey(previousFrame);
    const cv::Mat b = ManualGrey(frame);
    cv::Mat motion(a.size(), CV_8UC1);
    for (int r = 0; r < a.rows; ++r) {
        for (int c = 0; c < a.cols; ++c) {
            motion.at<unsigned char>(r, c) = static_cast<unsigned char>(
                std::abs(a.at<unsigned char>(r, c) - b.at<unsigned char>(r, c)));
        }
    }
    for (int i = 0; i < 4; ++i) {
        motion = Morph(motion, true);
    }
    for (int i = 0; i < 4; ++i) {
        motion = Morph(motion, false);
    }
    double sum = 0;
    for (int r = 0; r < motion.rows; ++r) {
        for (int c = 0; c < motion.cols; ++c) {
            sum += motion.at<unsigned char>(r, c);
        }
    }
    return sum / (motion.rows * motion.cols);
}

// --- Walks over one database ---------------------------------------------------

TEST_F(CollectionTest, ThreeAndOneFramesGiveTwoSamples) {
    WriteMovingSign(Path("db/a"), 3);
    WriteMovingSign(Path("db/b"), 1);
    ASSERT_TRUE(Collect("db"));
    EXPECT_EQ(out, "");
    ASSERT_EQ(engine.signSamples.size(), 2U);
    const CSignSample& a = *engine.signSamples[0];
    const CSignSample& b = *engine.signSamples[1];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(a.frameCount, 3);
    EXPECT_EQ(b.frameCount, 1);
    for (const CSignSample* s : {&a, &b}) {
        EXPECT_EQ(s->centroids.size(), static_cast<std::size_t>(s->frameCount));
        EXPECT_EQ(s->extents.size(), static_cast<std::size_t>(s->frameCount));
        EXPECT_EQ(s->huMoments.size(), static_cast<std::size_t>(s->frameCount));
        EXPECT_EQ(s->motionEnergy.size(), static_cast<std::size_t>(s->frameCount));
        EXPECT_TRUE(s->projections.empty());
    }
    // Three frames give two comparisons. The third value repeats the second, so there is one
    // energy per frame; a single frame has nothing to compare with and gets 0.
    EXPECT_EQ(a.motionEnergy[1], a.motionEnergy[2]);
    EXPECT_GT(a.motionEnergy[0], 0.0F);
    EXPECT_EQ(b.motionEnergy, std::vector<float>{0.0F});
    EXPECT_EQ(RelationFile().size(), 16384U);
    EXPECT_EQ(engine.totalFrameCount, 4);
    for (const char* frame : {"db/a/0001.jpg", "db/a/0002.jpg", "db/a/0003.jpg", "db/b/0001.jpg"}) {
        EXPECT_EQ(ReadFile(Path(std::string(frame) + ".rlt")).size(), 20U) << frame;
    }
    // Collection leaves the labeling buffers to the labeling walk.
    EXPECT_FALSE(engine.buffersCreated);
    EXPECT_EQ(engine.greyFrame.size(), cv::Size(64, 48));
    EXPECT_EQ(engine.motionImage.size(), cv::Size(64, 48));
}

TEST_F(CollectionTest, MotionEnergiesMatchAnIndependentComputation) {
    WriteMovingSign(Path("db/move"), 4);
    ASSERT_TRUE(Collect("db"));
    ASSERT_EQ(engine.signSamples.size(), 1U);
    const std::vector<float>& energy = engine.signSamples[0]->motionEnergy;
    ASSERT_EQ(energy.size(), 4U);
    // Entry j compares frame j with frame j + 1, counted from 0, so four frames yield three
    // computed values and the fourth is a copy of the third.
    for (int j = 0; j < 3; ++j) {
        const double want =
            ManualEnergy(Decode(Path("db/move/000" + std::to_string(j + 1) + ".jpg")),
                         Decode(Path("db/move/000" + std::to_string(j + 2) + ".jpg")));
        EXPECT_GT(want, 1.0) << "the fixture must show motion";
        EXPECT_NEAR(energy[j], want, 1e-4) << "frames " << j << " and " << j + 1;
    }
    EXPECT_EQ(energy[3], energy[2]);
}

TEST_F(CollectionTest, FirstFrameOfASignIsNotComparedWithThePreviousSign) {
    // Two one-frame signs that differ: neither gets any motion.
    WriteJpeg((fs::path(dir.MakeDir("db/a")) / "0001.jpg").string(), MovingFrame(0));
    // The square sits at x = 40 here against 4 in the first sign, so a comparison across the two
    // would give a clearly non-zero energy.
    WriteJpeg((fs::path(dir.MakeDir("db/b")) / "0001.jpg").string(), MovingFrame(3));
    ASSERT_TRUE(Collect("db"));
    ASSERT_EQ(engine.signSamples.size(), 2U);
    EXPECT_EQ(engine.signSamples[0]->motionEnergy, std::vector<float>{0.0F});
    EXPECT_EQ(engine.signSamples[1]->motionEnergy, std::vector<float>{0.0F});
}

TEST_F(CollectionTest, EmptyDatabaseGivesNoSampleAndAnEmptyRelationFile) {
    dir.MakeDir("db");
    // The old content must be gone even though no record is written, so the walk has to empty the
    // file without waiting for a first frame.
    WriteFile(Path("relationfile.tmp"), "old records");
    ASSERT_TRUE(Collect("db"));
    EXPECT_TRUE(engine.signSamples.empty());
    EXPECT_TRUE(fs::exists(Path("relationfile.tmp")));
    EXPECT_EQ(RelationFile(), "");
    EXPECT_EQ(engine.totalFrameCount, 0);
}

// One way to stop a walk at its second entry. make is a plain function pointer, so the lambdas
// given for it cannot capture and get the temporary directory as an argument.
struct StopCase {
    const char* name;
    // Creates the entry that stops the walk, between "a" and "c".
    void (*make)(const CTempDir& dir);
    const char* entry;
    // The reason before the entry's path, and after it.
    const char* reasonHead;
    const char* reasonTail;
};

class CollectionStopTest : public CollectionTest, public testing::WithParamInterface<StopCase> {};

TEST_P(CollectionStopTest, StopsAtTheEntryKeepingTheSamplesBefore) {
    // The made entry is named b.txt or b and so sorts between a and c: a is complete when the walk
    // stops and c has not been reached, which its missing result file confirms.
    WriteMovingSign(Path("db/a"), 2);
    GetParam().make(dir);
    WriteMovingSign(Path("db/c"), 2);
    std::string reason;
    EXPECT_FALSE(Collect("db", &reason));
    EXPECT_EQ(out, "No .TXT files found.");
    const std::string entry = Path(std::string("db/") + GetParam().entry);
    EXPECT_EQ(reason, GetParam().reasonHead + entry + GetParam().reasonTail);
    ASSERT_EQ(engine.signSamples.size(), 1U);
    EXPECT_EQ(engine.signSamples[0]->name, "a");
    EXPECT_EQ(RelationFile().size(), 8192U);
    EXPECT_FALSE(fs::exists(Path("db/c/0001.jpg.rlt")));
    // One step for "a" only: the entry that stops the walk takes none.
    EXPECT_EQ(std::count(log->begin(), log->end(), "StepIt"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, CollectionStopTest,
    testing::Values(StopCase{"PlainFile",
                             [](const CTempDir& d) {
                                 WriteFile((d.Path() / "db/b.txt").string(), "x");
                             },
                             "b.txt", "Cannot list ", ": Not a directory"},
                    StopCase{"DirectoryWithoutFrames",
                             [](const CTempDir& d) {
                                 d.MakeDir("db/b");
                                 WriteFile((d.Path() / "db/b/label.txt").string(), "coar\n");
                             },
                             "b", "No .TXT files found. (", ")"}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST_F(CollectionTest, DatabaseThatCannotBeListed) {
    std::string reason;
    EXPECT_FALSE(Collect("missing", &reason));
    // Counting the entries lists the directory first and says so too.
    EXPECT_EQ(out, "No .TXT files found.No .TXT files found.");
    EXPECT_EQ(reason, "Cannot list " + Path("missing") + ": No such file or directory");
    EXPECT_TRUE(engine.signSamples.empty());
}

TEST_F(CollectionTest, SecondCollectionAppendsAndRestartsTheFiles) {
    WriteMovingSign(Path("db/a"), 3);
    WriteMovingSign(Path("db/b"), 1);
    ASSERT_TRUE(Collect("db"));
    const std::string firstRecords = RelationFile();
    // Samples pile up across collections, while the frame count and the relation file start again,
    // so both still stand for four frames. The result files of the first walk are in the sign
    // folders by now and must not be taken for frames.
    ASSERT_TRUE(Collect("db"));
    ASSERT_EQ(engine.signSamples.size(), 4U);
    EXPECT_EQ(engine.signSamples[2]->name, "a");
    EXPECT_EQ(engine.signSamples[3]->name, "b");
    EXPECT_EQ(engine.signSamples[2]->motionEnergy, engine.signSamples[0]->motionEnergy);
    EXPECT_EQ(engine.totalFrameCount, 4);
    EXPECT_EQ(RelationFile(), firstRecords);
}

TEST_F(CollectionTest, ProgressRangeAndStepsForTenSigns) {
    for (int i = 0; i < 10; ++i) {
        WriteMovingSign(Path("db/sign" + std::to_string(i)), 1);
    }
    ASSERT_TRUE(Collect("db"));
    // The upper end is entries * (entries + 2), here 10 * 12 = 120. Each sign then gives one step
    // followed by one pump, in that order, which tests that act in onPump rely on.
    std::vector<std::string> want = {
        "Create Training Progress smooth",
        "SetText Now Training the ASL Database ...\n\nLoading Database ...",
        "SetRange 0 120 1",
    };
    for (int i = 0; i < 10; ++i) {
        want.push_back("StepIt");
        want.push_back("PumpMessages escape");
    }
    EXPECT_EQ(*log, want);
    EXPECT_EQ(progress->finished, 1) << "the end is shown once, after the last sign";
    EXPECT_EQ(progress->parent, &owner);
    // Escape was pressed at the first sign; the walk went on all the same.
    EXPECT_TRUE(progress->cancelled);
    EXPECT_EQ(engine.signSamples.size(), 10U);
}

TEST_F(CollectionTest, UndecodableFramesAreSkippedEverywhere) {
    WriteMovingSign(Path("db/a"), 2);
    fs::rename(Path("db/a/0002.jpg"), Path("db/a/0003.jpg"));
    WriteBrokenFrame(Path("db/a/0002.jpg"));
    dir.MakeDir("db/b");
    // Unlike a folder without frames, this one does not stop the walk: the listing finds a .jpg,
    // and it is the decoding that fails.
    WriteBrokenFrame(Path("db/b/0001.jpg"));
    WriteMovingSign(Path("db/c"), 2);

    ASSERT_TRUE(Collect("db"));
    EXPECT_NE(out.find("Couldn't load " + Path("db/a/0002.jpg") + "."), std::string::npos) << out;
    EXPECT_NE(out.find("Couldn't load " + Path("db/b/0001.jpg") + "."), std::string::npos) << out;
    ASSERT_EQ(engine.signSamples.size(), 3U);
    const CSignSample& a = *engine.signSamples[0];
    EXPECT_EQ(a.frameCount, 2);
    EXPECT_EQ(a.centroids.size(), 2U);
    EXPECT_EQ(a.huMoments.size(), 2U);
    ASSERT_EQ(a.motionEnergy.size(), 2U);
    // The frame after the broken one is compared with the one before it.
    EXPECT_NEAR(a.motionEnergy[0],
                ManualEnergy(Decode(Path("db/a/0001.jpg")), Decode(Path("db/a/0003.jpg"))), 1e-4);
    EXPECT_FALSE(fs::exists(Path("db/a/0002.jpg.rlt")));
    // A sign whose frames all fail still counts, with nothing per frame.
    const CSignSample& b = *engine.signSamples[1];
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(b.frameCount, 0);
    EXPECT_TRUE(b.motionEnergy.empty());
    EXPECT_TRUE(b.centroids.empty());
    EXPECT_EQ(engine.totalFrameCount, 4);
    EXPECT_EQ(RelationFile().size(), 4U * 4096U);
}

TEST_F(CollectionTest, FrameSizeChangeRecreatesTheGreyImages) {
    dir.MakeDir("db/a");
    WriteJpeg(Path("db/a/0001.jpg"), MovingFrame(0, 64, 48));
    WriteJpeg(Path("db/a/0002.jpg"), MovingFrame(0, 40, 30));
    WriteJpeg(Path("db/a/0003.jpg"), MovingFrame(2, 40, 30));
    ASSERT_TRUE(Collect("db"));
    const std::vector<float>& energy = engine.signSamples.at(0)->motionEnergy;
    ASSERT_EQ(energy.size(), 3U);
    // A 64 by 48 frame cannot be compared with a 40 by 30 one, so the first energy is 0. The next
    // pair has equal sizes and is compared as usual.
    EXPECT_EQ(energy[0], 0.0F);
    EXPECT_NEAR(energy[1],
                ManualEnergy(Decode(Path("db/a/0002.jpg")), Decode(Path("db/a/0003.jpg"))), 1e-4);
    EXPECT_GT(energy[1], 0.0F);
    EXPECT_EQ(engine.greyFrame.size(), cv::Size(40, 30));
    EXPECT_EQ(engine.frameWidth, 40);
    EXPECT_EQ(engine.frameHeight, 30);
}

TEST_F(CollectionTest, RelationFileThatCannotBeCreatedStopsBeforeAnything) {
    WriteMovingSign(Path("db/a"), 2);
    // A directory of that name makes creating the file fail. The 7 set below is a marker: it must
    // survive, showing that the count is not reset before the file has been opened.
    fs::create_directory(Path("relationfile.tmp"));
    engine.totalFrameCount = 7;
    std::string reason;
    EXPECT_FALSE(Collect("db", &reason));
    EXPECT_NE(reason.find("Couldn't create relationfile.tmp"), std::string::npos) << reason;
    EXPECT_TRUE(log->empty());
    EXPECT_TRUE(engine.signSamples.empty());
    EXPECT_EQ(engine.totalFrameCount, 7);
    EXPECT_FALSE(fs::exists(Path("db/a/0001.jpg.rlt")));
}

TEST_F(CollectionTest, BusyEngineRefusesAndTouchesNothing) {
    WriteMovingSign(Path("db/a"), 2);
    ASSERT_TRUE(engine.TryBeginOperation());
    std::string reason;
    EXPECT_FALSE(Collect("db", &reason));
    EXPECT_EQ(reason, kEngineBusyMessage);
    EXPECT_FALSE(fs::exists(Path("relationfile.tmp")));
    EXPECT_TRUE(log->empty());
    EXPECT_TRUE(engine.signSamples.empty());

    std::vector<std::string> done;
    engine.CollectCategories(
        Path("db"), [&](const std::string& path) { done.push_back("start " + path); },
        [&](const std::string& path, const std::string& why) {
            done.push_back(path + ": " + why);
        });
    // The refusal arrives through the done callback alone, with the categories folder itself as
    // the path; no start entry comes before it.
    EXPECT_EQ(done, std::vector<std::string>{Path("db") + ": " + kEngineBusyMessage});
    EXPECT_FALSE(fs::exists(Path("relationfile.tmp")));

    engine.EndOperation();
    EXPECT_TRUE(Collect("db"));
    EXPECT_FALSE(engine.OperationRunning()) << "the collection gives the engine back";
}

TEST_F(CollectionTest, StopRequestEndsTheWalk) {
    WriteMovingSign(Path("db/a"), 2);
    WriteMovingSign(Path("db/b"), 2);
    WriteMovingSign(Path("db/c"), 2);

    // Before it starts: nothing is touched.
    engine.RequestStop();
    std::string reason;
    EXPECT_FALSE(Collect("db", &reason));
    EXPECT_EQ(reason, "Collection stopped.");
    EXPECT_FALSE(fs::exists(Path("relationfile.tmp")));
    // A request made beforehand counts, so it is withdrawn here to let the next collection run.
    engine.ClearStop();

    // Asked for while the second sign starts: its frames are not taken.
    progress->onPump = [&](int steps) {
        // StepIt comes before PumpMessages, so a count of 2 means that b has been announced but
        // none of its frames taken. The refused call above took no step, so counting starts at a.
        if (steps == 2) {
            engine.RequestStop();
        }
    };
    EXPECT_FALSE(Collect("db", &reason));
    EXPECT_EQ(reason, "Collection stopped.");
    ASSERT_EQ(engine.signSamples.size(), 1U);
    EXPECT_EQ(engine.signSamples[0]->name, "a");
    EXPECT_EQ(RelationFile().size(), 8192U);
    EXPECT_FALSE(fs::exists(Path("db/b/0001.jpg.rlt")));
}

// --- Categories -------------------------------------------------------------------

TEST_F(CollectionTest, CategoriesAreCollectedOneAfterAnother) {
    dir.MakeDir("cats");
    // Sorts before catA, so this checks that a category which fails is reported and the following
    // ones are still collected.
    WriteFile(Path("cats/0notes.txt"), "not a category");
    WriteMovingSign(Path("cats/catA/s1"), 2);
    WriteMovingSign(Path("cats/catA/s2"), 1);
    WriteMovingSign(Path("cats/catB/s1"), 3);

    std::vector<std::string> events;
    CStdoutCapture capture;
    engine.CollectCategories(
        Path("cats"), [&](const std::string& path) { events.push_back("start " + path); },
        [&](const std::string& path, const std::string& why) {
            events.push_back("done " + path + (why.empty() ? "" : ": " + why));
        });
    // The plain file cannot be counted nor listed.
    EXPECT_EQ(capture.Take(), "No .TXT files found.No .TXT files found.");
    const std::string notes = Path("cats/0notes.txt");
    const std::vector<std::string> want = {
        "start " + notes,
        "done " + notes + ": Cannot list " + notes + ": Not a directory",
        "start " + Path("cats/catA"),
        "done " + Path("cats/catA"),
        "start " + Path("cats/catB"),
        "done " + Path("cats/catB"),
    };
    EXPECT_EQ(events, want);
    // Samples of the categories gather in one list: s1 and s2 from catA, then s1 from catB. The
    // relation file and the frame count cover catB's three frames alone.
    ASSERT_EQ(engine.signSamples.size(), 3U);
    EXPECT_EQ(engine.signSamples[0]->name, "s1");
    EXPECT_EQ(engine.signSamples[0]->frameCount, 2);
    EXPECT_EQ(engine.signSamples[1]->name, "s2");
    EXPECT_EQ(engine.signSamples[2]->frameCount, 3);
    // Each walk starts the relation file again: the last category's records.
    EXPECT_EQ(RelationFile().size(), 3U * 4096U);
    EXPECT_EQ(engine.totalFrameCount, 3);
    EXPECT_FALSE(engine.OperationRunning());
}

TEST_F(CollectionTest, CategoriesStopWhenAskedAndWhenTheFolderCannotBeListed) {
    WriteMovingSign(Path("cats/catA/s1"), 1);
    WriteMovingSign(Path("cats/catB/s1"), 1);
    // The first pump comes at the first sign of catA, so the stop falls before a sample exists.
    // catB gets no entry, which shows that the request ends the run over categories too.
    progress->onPump = [&](int) { engine.RequestStop(); };
    std::vector<std::string> events;
    auto record = [&](const std::string& path, const std::string& why) {
        events.push_back(path + ": " + why);
    };
    engine.CollectCategories(Path("cats"), {}, record);
    EXPECT_EQ(events, std::vector<std::string>{Path("cats/catA") + ": Collection stopped."});
    EXPECT_TRUE(engine.signSamples.empty());
    engine.ClearStop();

    events.clear();
    CStdoutCapture capture;
    engine.CollectCategories(Path("nowhere"), {}, record);
    // Printed once here, for the one failed listing of the categories folder; a database that
    // cannot be listed prints it twice, because its entries are counted first.
    EXPECT_EQ(capture.Take(), "No .TXT files found.");
    EXPECT_EQ(events, std::vector<std::string>{Path("nowhere") + ": Cannot list " +
                                               Path("nowhere") + ": No such file or directory"});
}

}  // namespace

namespace {

TEST(CollectionProgressTest, RangeIsComputedInSixtyFourBitsAndClamped) {
    // The value is n * (n + 2), limited to the range 0 to INT_MAX. 46339 * 46341 = 2147395599
    // still fits; 46340 * 46342 = 2147488280 does not and would overflow 32 bits. For -1 the
    // product is -1, which is raised to 0.
    const struct {
        int entries;
        int upper;
    } cases[] = {{0, 0},           {1, 3},           {10, 120},          {46339, 2147395599},
                 {46340, INT_MAX}, {46341, INT_MAX}, {1000000, INT_MAX}, {-1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CollectionProgressUpper(c.entries), c.upper) << c.entries << " entries";
    }
}

class CollectionOfTheWorkingDirectoryTest : public CollectionTest,
                                            public testing::WithParamInterface<int> {};

// Inside a database its own relation file is one of the entries; the walk
// passes over it and counts it nowhere.
TEST_P(CollectionOfTheWorkingDirectoryTest, PassesOverItsOwnRelationFile) {
    const CEnvSetting threads("VANTREL_THREADS", std::to_string(GetParam()));
    WriteMovingSign(Path("db/a"), 3);
    WriteMovingSign(Path("db/b"), 2);
    WriteFile(Path("db/relationfile.tmp"), "records of an earlier run");
    // The same folder is named once as a dot and once in full, so the walk cannot recognise its
    // file by comparing path text as given.
    for (const std::string& path : {std::string("."), Path("db")}) {
        SCOPED_TRACE(path);
        // The relation file is written to the working directory, which puts it inside the database
        // being walked. The samples and the log are cleared so that each pass counts from nothing.
        fs::current_path(Path("db"));
        log->clear();
        engine.signSamples.clear();
        CStdoutCapture capture;
        std::string reason;
        EXPECT_TRUE(engine.CollectDatabase(path, &reason)) << reason;
        capture.Take();
        ASSERT_EQ(engine.signSamples.size(), 2U);
        EXPECT_EQ(engine.signSamples[0]->name, "a");
        EXPECT_EQ(engine.signSamples[1]->name, "b");
        EXPECT_EQ(fs::file_size(Path("db/relationfile.tmp")), 5U * 4096U);
        ASSERT_GE(log->size(), 3U);
        // 2 * 4 = 8; counting the relation file as a third entry would give 3 * 5 = 15.
        EXPECT_EQ((*log)[2], "SetRange 0 8 1") << "two entries, not three";
        EXPECT_EQ(std::count(log->begin(), log->end(), "StepIt"), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, CollectionOfTheWorkingDirectoryTest, testing::Values(1, 4));

TEST_F(CollectionTest, ARelationFileOfAnotherRunIsStillAStrayFile) {
    WriteMovingSign(Path("db/a"), 2);
    // The working directory is the parent of db, so this file is not the one being written and
    // gets no exception: it is an entry that cannot be listed as a sign, and it stops the walk
    // after a.
    WriteFile(Path("db/relationfile.tmp"), "not ours: the walk writes in the working directory");
    std::string reason;
    EXPECT_FALSE(Collect("db", &reason));
    EXPECT_NE(reason.find("relationfile.tmp"), std::string::npos) << reason;
    EXPECT_EQ(progress->finished, 1) << "a walk that stopped early ends its progress too";
}

}  // namespace
