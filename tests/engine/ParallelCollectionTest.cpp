// A collection on several threads must leave exactly what the walk on one
// thread leaves: files, samples, model file, engine buffers, diagnostics and
// progress calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/info.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/AslEngine.h"
#include "engine/FramePipeline.h"
#include "features/SampleDatabase.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Records every call with the thread it came from.
class CThreadProgress : public IProgress {
  public:
    // Note() appends to both lists, so calls[i] was made on threads[i].
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    // Runs after each noted PumpMessages with the steps taken so far. It may be left empty.
    std::function<void(int steps)> onPump;

    bool Create(IOwnerWindow*, const std::string& title, bool) override {
        Note("Create " + title);
        return true;
    }
    void SetText(const std::string& text) override { Note("SetText " + text); }
    void SetRange(int lower, int upper, int) override {
        Note("SetRange " + std::to_string(lower) + " " + std::to_string(upper));
    }
    int StepIt() override {
        Note("StepIt");
        // Returns the count including this step: the first call gives 1.
        return ++steps;
    }
    void PumpMessages(bool) override {
        Note("PumpMessages");
        if (onPump) {
            onPump(steps);
        }
    }

  private:
    void Note(const std::string& call) {
        calls.push_back(call);
        threads.push_back(std::this_thread::get_id());
    }
    // Neither Create nor SetRange resets this, so the count runs on when one engine collects more
    // than once.
    int steps = 0;
};

// Sets VANTREL_THREADS for the lifetime of the object.
class CThreadSetting {
  public:
    explicit CThreadSetting(const std::string& value) {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv("VANTREL_THREADS")) {
            saved = old;
            hadValue = true;
        }
        setenv("VANTREL_THREADS", value.c_str(), 1);
    }
    ~CThreadSetting() {
        if (hadValue) {
            setenv("VANTREL_THREADS", saved.c_str(), 1);
        } else {
            unsetenv("VANTREL_THREADS");
        }
    }
    // A copy would restore the variable a second time, possibly after a later setting had been
    // made.
    CThreadSetting(const CThreadSetting&) = delete;
    CThreadSetting& operator=(const CThreadSetting&) = delete;

  private:
    std::string saved;
    // Tells a variable that was set to an empty text from one that was not set, which the
    // destructor must remove again.
    bool hadValue = false;
};

// Puts size and type before the pixels, so that images with the same bytes but another shape, such
// as 64x48 and 48x64, do not compare equal.
std::string MatBytes(const cv::Mat& image) {
    if (image.empty()) {
        return "empty";
    }
    // Rows of a non-continuous image have gaps between them. The clone packs them, so that the
    // single read below covers pixels only.
    const cv::Mat whole = image.isContinuous() ? image : image.clone();
    return std::to_string(image.cols) + "x" + std::to_string(image.rows) + " type " +
           std::to_string(image.type()) + " " +
           std::string(reinterpret_cast<const char*>(whole.data), whole.total() * whole.elemSize());
}

// Compares by representation, not by value: a NaN matches the same NaN, and 0.0 differs from -0.0.
// This suits only element types without pointers or padding.
template <typename T>
std::string Bytes(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Joins name, frame count and the raw bytes of each feature list into one string, so a single
// comparison covers the whole sample bit for bit.
std::string SampleBytes(const CSignSample& sample) {
    return sample.name + "|" + std::to_string(sample.frameCount) + "|" +
           Bytes(sample.motionEnergy) + "|" + Bytes(sample.huMoments) + "|" +
           Bytes(sample.centroids) + "|" + Bytes(sample.extents) + "|" + Bytes(sample.projections);
}

// Everything a walk leaves behind.
struct CWalkOutcome {
    // One entry per collection, in step with `reasons`. The other members describe the state after
    // the last collection, except `out` and `progress`, which run over all of them.
    std::vector<bool> complete;
    std::vector<std::string> reasons;
    std::string out;
    std::vector<std::string> progress;
    std::string relationFile;
    // Path of each regular .rlt file under db, with its contents.
    std::map<std::string, std::string> resultFiles;
    std::vector<std::string> samples;
    std::string model;
    int totalFrameCount = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    std::string loadedFrame;
    std::string greyFrame;
    std::string motionImage;
};

// How the engine is prepared and how often it collects.
struct CWalkPlan {
    // All collections of a plan run on the same engine, so a second one starts from what the first
    // left behind.
    int collections = 1;
    // Stop when the progress window has been stepped this often (0: never).
    int stopAtStep = 0;
};

class ParallelCollectionTest : public testing::Test {
  protected:
    // The walk's relationfile.tmp is looked up in the working directory, so each test moves into
    // its own folder. `saved` is initialised before this body runs and therefore holds the old
    // directory.
    ParallelCollectionTest() : saved(fs::current_path()) { fs::current_path(dir.Path()); }
    // Leaves the folder first; the member `dir` is destroyed only after this body has run.
    ~ParallelCollectionTest() override { fs::current_path(saved); }

    std::string Path(const std::string& relative) const { return (dir.Path() / relative).string(); }

    // All walks of a test share one database. Without this, a result file left by an earlier walk
    // could hide that a later one failed to write it. Folders named .rlt are kept, because one of
    // the cases puts them in the way on purpose.
    void ClearResultFiles() {
        for (const auto& entry : fs::recursive_directory_iterator(Path("db"))) {
            if (entry.path().extension() == ".rlt" && entry.is_regular_file()) {
                fs::remove(entry.path());
            }
        }
    }

    // Runs the plan on a fresh engine with VANTREL_THREADS set to `threads`, then gathers
    // everything that can be compared. The database must have been built before. It is not rebuilt
    // between walks, so each one reads the same frames.
    CWalkOutcome Walk(int threads, const CWalkPlan& plan) {
        ClearResultFiles();
        const CThreadSetting setting(std::to_string(threads));
        CWalkOutcome outcome;
        CAslEngine engine;
        auto owned = std::make_unique<CThreadProgress>();
        // The reference is taken before ownership moves to the engine, and is used as long as the
        // engine keeps this progress window.
        CThreadProgress& progress = *owned;
        engine.progressWindow = std::move(owned);
        if (plan.stopAtStep > 0) {
            progress.onPump = [&](int steps) {
                // The stop is requested from inside a progress call, at a fixed step count and not
                // after some time, so it falls at the same point of the walk for any number of
                // threads.
                if (steps == plan.stopAtStep) {
                    engine.RequestStop();
                }
            };
        }
        {
            // Only the collections are captured. The block ends before the checks below, whose
            // failure messages belong in the test's own output.
            CStdoutCapture capture;
            for (int i = 0; i < plan.collections; ++i) {
                std::string reason;
                outcome.complete.push_back(engine.CollectDatabase(Path("db"), &reason));
                outcome.reasons.push_back(reason);
            }
            outcome.out = capture.Take();
        }
        for (const std::thread::id id : progress.threads) {
            // gtest runs Walk on the thread that calls CollectDatabase, so each recorded id must
            // be the current one.
            EXPECT_EQ(id, std::this_thread::get_id()) << "progress called off the walk's thread";
        }
        outcome.progress = progress.calls;
        outcome.relationFile = ReadFile(Path("relationfile.tmp"));
        for (const auto& entry : fs::recursive_directory_iterator(Path("db"))) {
            if (entry.path().extension() == ".rlt" && entry.is_regular_file()) {
                outcome.resultFiles[entry.path().string()] = ReadFile(entry.path().string());
            }
        }
        for (const auto& sample : engine.signSamples) {
            outcome.samples.push_back(SampleBytes(*sample));
        }
        // A stop requested by the plan is withdrawn before the model is saved. The model then
        // shows what the stopped walk had collected.
        engine.ClearStop();
        std::string error;
        EXPECT_TRUE(engine.SaveModel(Path("model.asl"), &error)) << error;
        // Each walk writes model.asl to the same path, so the bytes are kept here before the next
        // walk replaces them.
        outcome.model = ReadFile(Path("model.asl"));
        outcome.totalFrameCount = engine.totalFrameCount;
        outcome.frameWidth = engine.frameWidth;
        outcome.frameHeight = engine.frameHeight;
        outcome.loadedFrame = MatBytes(engine.loadedFrame);
        outcome.greyFrame = MatBytes(engine.greyFrame);
        outcome.motionImage = MatBytes(engine.motionImage);
        return outcome;
    }

    CTempDir dir;
    fs::path saved;
};

// Takes the run under test first and the run on one thread as reference. Binary contents are
// compared with EXPECT_TRUE and ==, since EXPECT_EQ would print whole files or images on a
// mismatch.
void ExpectSameOutcome(const CWalkOutcome& many, const CWalkOutcome& one) {
    EXPECT_EQ(many.complete, one.complete);
    EXPECT_EQ(many.reasons, one.reasons);
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.progress, one.progress);
    EXPECT_TRUE(many.relationFile == one.relationFile)
        << "relationfile.tmp differs: " << many.relationFile.size() << " against "
        << one.relationFile.size() << " bytes";
    // The loop below looks up only the paths of the reference; equal sizes rule out extra files in
    // `many`.
    EXPECT_EQ(many.resultFiles.size(), one.resultFiles.size());
    for (const auto& [path, bytes] : one.resultFiles) {
        const auto found = many.resultFiles.find(path);
        EXPECT_TRUE(found != many.resultFiles.end() && found->second == bytes) << path;
    }
    // Must be fatal: the loop indexes many.samples by the size of the other list.
    ASSERT_EQ(many.samples.size(), one.samples.size());
    for (std::size_t i = 0; i < one.samples.size(); ++i) {
        EXPECT_TRUE(many.samples[i] == one.samples[i]) << "sample " << i;
    }
    EXPECT_TRUE(many.model == one.model) << "model files differ";
    EXPECT_EQ(many.totalFrameCount, one.totalFrameCount);
    EXPECT_EQ(many.frameWidth, one.frameWidth);
    EXPECT_EQ(many.frameHeight, one.frameHeight);
    EXPECT_TRUE(many.loadedFrame == one.loadedFrame) << "loadedFrame differs";
    EXPECT_TRUE(many.greyFrame == one.greyFrame) << "greyFrame differs";
    EXPECT_TRUE(many.motionImage == one.motionImage) << "motionImage differs";
}

// A frame of `width` × `height` whose square sits at step `k` of its path.
cv::Mat MovingFrame(int k, int width, int height) {
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    // OpenCV orders channels blue, green, red, so this strip along the bottom five rows is blue.
    frame(cv::Rect(0, height - 5, width, 5)).setTo(cv::Scalar(255, 0, 0));
    // A 64x48 frame gives 48 / 3 = 16 and a 40x30 one gives 10; the lower bound of 6 applies only
    // to frames under 18 pixels on their shorter side.
    const int side = std::max(6, std::min(width, height) / 3);
    // Each step moves the square 7 pixels right until the edge stops it. With width 64 and side 16
    // the limit is 47: k = 0 gives 3, k = 6 gives 45, and from k = 7 on it stays at 47. Without
    // the limit the rectangle would leave the image and OpenCV would throw.
    const int x = std::min(3 + 7 * k, width - side - 1);
    frame(cv::Rect(x, 3, side, side)).setTo(cv::Scalar(60, 140, 220));
    cv::circle(frame, {x + side / 2, height / 2 + 2}, side / 3, cv::Scalar(90, 170, 230), -1);
    return frame;
}

// Creates the sign's folder as well, so cases can write single frames in any order.
void WriteFrame(const std::string& path, int k, int width = 64, int height = 48) {
    fs::create_directories(fs::path(path).parent_path());
    WriteJpeg(path, MovingFrame(k, width, height));
}

void WriteSign(const std::string& dir, int frames, int width = 64, int height = 48) {
    for (int k = 0; k < frames; ++k) {
        char name[16];
        // Numbers start at 1 and are padded with zeros, so that the order by name is the order of
        // the movement: step 0 becomes 0001.jpg.
        std::snprintf(name, sizeof name, "%04d.jpg", k + 1);
        WriteFrame(dir + "/" + name, k, width, height);
    }
}

// `name` becomes part of the test's name, so it may hold only letters and digits. `build` fills
// the database folder it is given, and `plan` applies to each walk over it.
struct CWalkCase {
    const char* name;
    std::function<void(const std::string& db)> build;
    CWalkPlan plan;
};

// gtest finds this overload through the argument's type and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const CWalkCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<CWalkCase>& WalkCases() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<CWalkCase> cases = {
        {"SampleDatabase",
         [](const std::string& db) {
             CSampleDatabaseOptions options;
             options.signs = 5;
             options.framesPerSign = 9;
             std::string error;
             ASSERT_TRUE(WriteSampleDatabase(db, options, &error)) << error;
         },
         {}},
        {"SampleDatabaseCollectedTwice",
         [](const std::string& db) {
             CSampleDatabaseOptions options;
             options.signs = 3;
             options.framesPerSign = 6;
             options.seed = 7;
             std::string error;
             ASSERT_TRUE(WriteSampleDatabase(db, options, &error)) << error;
         },
         {2, 0}},
        {"BrokenAndSingleFrames",
         [](const std::string& db) {
             WriteSign(db + "/a", 3);
             // Replaces the middle of three frames, so sign a has a good frame on either side of
             // one that cannot be decoded.
             WriteBrokenFrame(db + "/a/0002.jpg");
             WriteSign(db + "/b", 1);
             fs::create_directories(db + "/c");
             WriteBrokenFrame(db + "/c/0001.jpg");
             WriteBrokenFrame(db + "/c/0002.jpg");
             WriteSign(db + "/d", 2);
             // The last signs decode nothing: the buffers stay as sign d left them.
             for (const char* sign : {"/e", "/f"}) {
                 fs::create_directories(db + sign);
                 WriteBrokenFrame(db + sign + "/0001.jpg");
             }
         },
         {}},
        {"FrameSizeChanges",
         [](const std::string& db) {
             WriteFrame(db + "/a/0001.jpg", 0);
             WriteFrame(db + "/a/0002.jpg", 1);
             // The size changes inside sign a, from 64x48 to 40x30. Sign b then starts with the
             // size a ended on, and c starts with a larger one, so both a change within a sign and
             // one between signs are covered.
             WriteFrame(db + "/a/0003.jpg", 2, 40, 30);
             WriteFrame(db + "/a/0004.jpg", 3, 40, 30);
             WriteFrame(db + "/b/0001.jpg", 0, 40, 30);
             WriteFrame(db + "/c/0001.jpg", 0, 80, 60);
             WriteFrame(db + "/c/0002.jpg", 1, 80, 60);
         },
         {}},
        {"ResultFilesThatCannotBeWritten",
         [](const std::string& db) {
             // Diagnostics of result files and of frames keep the walk's order.
             WriteSign(db + "/a", 5);
             for (const char* frame : {"/a/0002.jpg.rlt", "/a/0004.jpg.rlt"}) {
                 // A folder stands where the result file of the frame should go. The entry inside
                 // keeps it from being removed as an empty folder.
                 fs::create_directories(db + frame + "/in-the-way");
             }
             // Lies between the two blocked result files 0002 and 0004, so both kinds of
             // diagnostics must come out interleaved.
             WriteBrokenFrame(db + "/a/0003.jpg");
             WriteSign(db + "/b", 2);
             fs::create_directories(db + "/b/0002.jpg.rlt/in-the-way");
         },
         {}},
        {"PlainFileStopsTheWalk",
         [](const std::string& db) {
             WriteSign(db + "/a", 4);
             WriteSign(db + "/b", 2);
             // Sorts between b and d, so there are signs on both sides of the plain file.
             WriteFile(db + "/c.txt", "not a sign");
             WriteSign(db + "/d", 3);
         },
         {}},
        {"SignWithoutFramesStopsTheWalk",
         [](const std::string& db) {
             WriteSign(db + "/a", 3);
             fs::create_directories(db + "/b");
             WriteFile(db + "/b/notes.txt", "no frames");
             WriteSign(db + "/c", 3);
         },
         {}},
        {"SilhouettesComeAndGo",
         [](const std::string& db) {
             // Frames without any silhouette, and one whose silhouette
             // touches every edge: the parts kept round the silhouettes are
             // empty or the whole frame. The walk ends on an empty frame.
             const auto write = [&](const std::string& path, const cv::Mat& frame) {
                 fs::create_directories(fs::path(path).parent_path());
                 WriteJpeg(path, frame);
             };
             const cv::Mat white(48, 64, CV_8UC3, cv::Scalar(255, 255, 255));
             const cv::Mat blue(48, 64, CV_8UC3, cv::Scalar(255, 0, 0));
             cv::Mat everywhere(48, 64, CV_8UC3, cv::Scalar(70, 150, 210));
             // The white patch covers columns 20 to 39 and rows 15 to 29, so the colour around it
             // still reaches all four edges.
             everywhere(cv::Rect(20, 15, 20, 15)).setTo(cv::Scalar(255, 255, 255));
             write(db + "/a/0001.jpg", white);
             write(db + "/a/0002.jpg", MovingFrame(1, 64, 48));
             write(db + "/a/0003.jpg", everywhere);
             write(db + "/a/0004.jpg", blue);
             write(db + "/b/0001.jpg", MovingFrame(2, 64, 48));
             write(db + "/b/0002.jpg", white);
             write(db + "/c/0001.jpg", white);
         },
         {}},
        {"EmptyDatabase", [](const std::string& db) { fs::create_directories(db); }, {}},
        {"StopAtTheThirdSign",
         [](const std::string& db) {
             // There are four signs, while the plan {1, 3} asks for a stop when three steps have
             // been counted.
             for (const char* sign : {"a", "b", "c", "d"}) {
                 WriteSign(db + "/" + sign, 5);
             }
         },
         {1, 3}},
    };
    return cases;
}

class ParallelWalkTest : public ParallelCollectionTest,
                         public testing::WithParamInterface<CWalkCase> {};

TEST_P(ParallelWalkTest, ManyThreadsLeaveWhatOneThreadLeaves) {
    GetParam().build(Path("db"));
    // The run on one thread is the reference and is made once; each thread count below is held
    // against it.
    const CWalkOutcome one = Walk(1, GetParam().plan);
    for (const int threads : {2, 3, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        // A fatal check in ExpectSameOutcome ends only that function, so the remaining thread
        // counts are still tried.
        ExpectSameOutcome(Walk(threads, GetParam().plan), one);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, ParallelWalkTest, testing::ValuesIn(WalkCases()),
                         [](const testing::TestParamInfo<CWalkCase>& info) {
                             return std::string(info.param.name);
                         });

// The walk on one thread leaves the grey images of an earlier walk in place
// when the frames have their size; so must the workers.
TEST_F(ParallelCollectionTest, GreyImagesOfAnEarlierRunAreReused) {
    WriteSign(Path("db/a"), 1);
    WriteSign(Path("db/b"), 3);
    auto walk = [&](int threads) {
        const CThreadSetting setting(std::to_string(threads));
        CAslEngine engine;
        // Both images already have the size and type of the grey frames, 48 rows by 64 columns.
        // Their fill values 17 and 99 differ, so pixels that a walk leaves untouched show up in
        // the comparison, and so does a mix-up of the two.
        engine.greyFrame = cv::Mat(48, 64, CV_8UC1, cv::Scalar(17));
        engine.motionImage = cv::Mat(48, 64, CV_8UC1, cv::Scalar(99));
        CStdoutCapture capture;
        EXPECT_TRUE(engine.CollectDatabase(Path("db")));
        // Index 1 is sign b, the one with three frames, collected after the single frame of sign
        // a. at() throws if that sign is missing.
        return MatBytes(engine.loadedFrame) + MatBytes(engine.greyFrame) +
               MatBytes(engine.motionImage) + SampleBytes(*engine.signSamples.at(1));
    };
    const std::string one = walk(1);
    EXPECT_TRUE(walk(4) == one);
}

// While the walk waits for a frame, the hook runs on the walk's thread: here
// the first frame is large enough that a worker takes far longer than the
// hook's interval to decode and measure it.
TEST_F(ParallelCollectionTest, WaitHookRunsWhileTheWalkWaits) {
    fs::create_directories(Path("db/a"));
    cv::Mat large(3000, 4000, CV_8UC3);
    // Noise hardly compresses, and quality 100 keeps nearly all of it, so these 12 million pixels
    // make a file that is slow to decode.
    cv::randu(large, cv::Scalar::all(0), cv::Scalar::all(255));
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", large, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100});
    WriteFile(Path("db/a/0001.jpg"), std::string(jpeg.begin(), jpeg.end()));
    WriteJpeg(Path("db/a/0002.jpg"), MovingFrame(1, 64, 48));

    int calls = 0;
    bool offThread = false;
    const std::thread::id walkThread = std::this_thread::get_id();
    const CThreadSetting setting("4");
    CAslEngine engine;
    engine.collectionWaitHook = [&] {
        ++calls;
        // Once true it stays true, so a single call from another thread is enough to fail the
        // check below.
        offThread = offThread || std::this_thread::get_id() != walkThread;
    };
    CStdoutCapture capture;
    const bool complete = engine.CollectDatabase(Path("db"));
    capture.Take();

    EXPECT_TRUE(complete);
    // How often the hook runs depends on the speed of the machine, so only a lower bound can be
    // checked.
    EXPECT_GE(calls, 1) << "the hook never ran while the walk waited";
    EXPECT_FALSE(offThread);
    ASSERT_EQ(engine.signSamples.size(), 1U);
    EXPECT_EQ(engine.signSamples[0]->frameCount, 2);
}

// With one thread the walk does the work itself and has no worker to wait for, so the count must
// be exactly zero.
TEST_F(ParallelCollectionTest, OneThreadNeverCallsTheHook) {
    WriteSign(Path("db/a"), 3);
    const CThreadSetting setting("1");
    CAslEngine engine;
    int calls = 0;
    engine.collectionWaitHook = [&] { ++calls; };
    CStdoutCapture capture;
    EXPECT_TRUE(engine.CollectDatabase(Path("db")));
    EXPECT_EQ(calls, 0);
}

struct CThreadValue {
    const char* text;  // nullptr: unset
    int expected;      // 0: every core
};

TEST(CollectionThreadCount, ReadsTheSetting) {
    // Only whole numbers from 1 to 1024 count. Anything else falls back to every core rather than
    // to the nearest valid number: "4x" does not mean 4, and 1025 is not cut down to 1024.
    const CThreadValue values[] = {
        {nullptr, 0}, {"1", 1}, {"6", 6},    {"1024", 1024}, {"1025", 0}, {"0", 0},
        {"-3", 0},    {"", 0},  {"four", 0}, {"4x", 0},      {" 4", 0},   {"99999999999", 0},
    };
    const int cores = std::max(1, tbb::info::default_concurrency());
    for (const CThreadValue& value : values) {
        // Lives for one round of the loop, so each row's value is taken back before the next row
        // is set.
        std::unique_ptr<CThreadSetting> setting;
        if (value.text != nullptr) {
            setting = std::make_unique<CThreadSetting>(value.text);
        } else {
            unsetenv("VANTREL_THREADS");
        }
        EXPECT_EQ(CollectionThreadCount(), value.expected == 0 ? cores : value.expected)
            << (value.text != nullptr ? value.text : "(unset)");
    }
}

}  // namespace
