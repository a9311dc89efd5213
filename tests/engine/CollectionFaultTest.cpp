// Collections, on one thread and on several, over damaged frames, feature
// files that cannot be written and long folder names outside ASCII.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/AslEngine.h"
#include "features/FeatureFiles.h"
#include "support/FaultFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

template <typename T>
std::string Bytes(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// Everything of a sample but its name, byte for byte.
std::string Values(const CSignSample& sample) {
    return std::to_string(sample.frameCount) + "|" + Bytes(sample.motionEnergy) + "|" +
           Bytes(sample.huMoments) + "|" + Bytes(sample.centroids) + "|" + Bytes(sample.extents);
}

// The square starts at x = 4 + 7 * (k % 6), so it runs from 4 to 39 and its 18 columns end at 57,
// inside the 64 of the frame. Frame 6 repeats the position of frame 0.
cv::Mat MovingFrame(int k) {
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(255, 255, 255));
    frame(cv::Rect(0, 42, 64, 6)).setTo(cv::Scalar(255, 0, 0));
    frame(cv::Rect(4 + 7 * (k % 6), 4, 18, 18)).setTo(cv::Scalar(60, 140, 220));
    return frame;
}

// Names run from 0001.jpg to 0009.jpg, so keep frames at nine or fewer: a tenth would be
// 00010.jpg, which sorts before 0002.jpg.
void WriteSign(const std::string& dir, int frames) {
    fs::create_directories(dir);
    for (int k = 0; k < frames; ++k) {
        WriteJpeg(dir + "/000" + std::to_string(k + 1) + ".jpg", MovingFrame(k));
    }
}

// The walk runs inside a fresh directory, where the relation file lands, on
// the number of threads of the parameter.
class CollectionFaultTest : public testing::TestWithParam<int> {
  protected:
    // Members are initialised in declaration order: dir exists, the old working directory is saved
    // and VANTREL_THREADS is set before a test body creates its engine. The destructor leaves dir
    // before dir itself is destroyed.
    CollectionFaultTest()
        : saved(fs::current_path()), threads("VANTREL_THREADS", std::to_string(GetParam())) {
        fs::current_path(dir.Path());
    }
    ~CollectionFaultTest() override { fs::current_path(saved); }

    std::string Path(const std::string& relative) const { return (dir.Path() / relative).string(); }

    // Collects `database` into `engine`, keeping what it printed.
    bool Collect(CAslEngine& engine, const std::string& database, std::string* reason = nullptr) {
        CStdoutCapture capture;
        const bool complete = engine.CollectDatabase(database, reason);
        out = capture.Take();
        return complete;
    }

    CTempDir dir;
    fs::path saved;
    CEnvSetting threads;
    std::string out;
};

// A frame that does not decode leaves no trace: the walk gives what it gives
// on the same database without that file, and says which it skipped.
TEST_P(CollectionFaultTest, DamagedFramesMidSequenceAreSkippedWithoutATrace) {
    // The flag is needed beside damage because {} merely gives damage the value zero, which cannot
    // by itself say that a frame is whole.
    struct CFrameFile {
        const char* name;
        bool damaged;
        EDamage damage;
    } const files[] = {
        {"0001.jpg", false, {}},
        {"0002.jpg", true, EDamage::kCutInData},
        {"0003.jpg", true, EDamage::kEmpty},
        {"0004.jpg", false, {}},
        {"0005.jpg", true, EDamage::kCutInHeader},
        {"0006.jpg", true, EDamage::kGarbledHeader},
        {"0007.jpg", true, EDamage::kGarbledData},
        {"0008.jpg", false, {}},
    };
    std::string skipped;
    for (int k = 0; k < static_cast<int>(std::size(files)); ++k) {
        const CFrameFile& file = files[k];
        const std::string path = Path("db/a/") + file.name;
        fs::create_directories(Path("db/a"));
        if (file.damaged) {
            WriteFile(path, DamagedJpeg(MovingFrame(k), file.damage));
        } else {
            WriteJpeg(path, MovingFrame(k));
        }
        // Whether a damaged file still decodes is asked of the decoder, so the expected output and
        // the clean copy follow from the same answer. The messages are gathered in file name
        // order, and the walk must print them in that order on four threads as well.
        if (DecodeAsTheWalkDoes(path).empty()) {
            skipped += "Couldn't load " + path + ".";
        } else {
            fs::create_directories(Path("clean/a"));
            fs::copy_file(path, Path("clean/a/") + file.name);
        }
    }
    ASSERT_FALSE(fs::exists(Path("clean/a/0002.jpg"))) << "a frame cut in half is no frame";
    ASSERT_FALSE(fs::exists(Path("clean/a/0007.jpg"))) << "a frame with corrupt data is no frame";
    WriteSign(Path("db/b"), 2);
    fs::copy(Path("db/b"), Path("clean/b"));

    CAslEngine damaged;
    std::string reason;
    EXPECT_TRUE(Collect(damaged, Path("db"), &reason)) << reason;
    EXPECT_EQ(out, skipped);
    // Read now, because the second walk writes a relation file of the same name in the same
    // working directory.
    const std::string relation = ReadFile(kRelationFileName);

    CAslEngine clean;
    ASSERT_TRUE(Collect(clean, Path("clean")));
    EXPECT_TRUE(relation == ReadFile(kRelationFileName)) << "relation records differ";
    ASSERT_EQ(damaged.signSamples.size(), 2u);
    ASSERT_EQ(clean.signSamples.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(clean.signSamples[i]->name);
        EXPECT_EQ(damaged.signSamples[i]->name, clean.signSamples[i]->name);
        EXPECT_TRUE(Values(*damaged.signSamples[i]) == Values(*clean.signSamples[i]));
    }
    EXPECT_EQ(damaged.totalFrameCount, clean.totalFrameCount);
    for (const CFrameFile& file : files) {
        SCOPED_TRACE(file.name);
        const std::string name = std::string("a/") + file.name + kResultFileSuffix;
        // The clean database is the measure: a result file must exist beside a frame in db exactly
        // when the clean walk wrote one, so a skipped frame leaves none.
        const bool decoded = fs::exists(Path("clean/") + name);
        EXPECT_EQ(fs::exists(Path("db/") + name), decoded);
        if (decoded) {
            EXPECT_EQ(ReadFile(Path("db/") + name), ReadFile(Path("clean/") + name));
        }
    }
}

// A result file that cannot be written is reported and the walk goes on:
// the sample and the relation file are whole.
TEST_P(CollectionFaultTest, ResultFileThatCannotBeWrittenIsReportedAndTheWalkGoesOn) {
    // The two cases fail at different points. A folder in the file's place cannot be opened for
    // writing, while a link to /dev/full opens normally and then refuses the bytes with a
    // full-disk error. Both must end in the same message.
    struct Case {
        const char* what;
        void (*spoil)(const std::string& resultPath);
    } const cases[] = {
        {"a folder in its place", [](const std::string& p) { fs::create_directories(p + "/x"); }},
        {"a full disk", [](const std::string& p) { fs::create_symlink("/dev/full", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's folder or link as well as its frames; remove_all deletes a
        // link itself and does not follow it.
        fs::remove_all(Path("db"));
        WriteSign(Path("db/a"), 3);
        WriteSign(Path("db/b"), 1);
        const std::string spoilt = Path("db/a/0002.jpg") + kResultFileSuffix;
        c.spoil(spoilt);
        CAslEngine engine;
        std::string reason;
        EXPECT_TRUE(Collect(engine, Path("db"), &reason)) << reason;
        EXPECT_EQ(out, "Couldn't create " + spoilt + ".");
        ASSERT_EQ(engine.signSamples.size(), 2u);
        EXPECT_EQ(engine.signSamples[0]->frameCount, 3);
        EXPECT_EQ(engine.signSamples[0]->motionEnergy.size(), 3u);
        // Three records from a and one from b: the frame whose result file failed still has its
        // relation record.
        EXPECT_EQ(ReadFile(kRelationFileName).size(), 4 * kRelationRecordBytes);
        for (const char* frame : {"a/0001.jpg", "a/0003.jpg", "b/0001.jpg"}) {
            EXPECT_EQ(ReadFile(Path("db/") + frame + kResultFileSuffix).size(), kResultFileBytes)
                << frame;
        }
    }
}

// A relation file that cannot be written stops the walk with the reason; the
// samples of the signs before stay, the sign it stopped in is not added.
TEST_P(CollectionFaultTest, RelationFileThatCannotBeWrittenStopsTheWalk) {
    WriteSign(Path("db/a"), 2);
    WriteSign(Path("db/b"), 2);
    WriteSign(Path("db/c"), 2);
    {
        SCOPED_TRACE("a full disk");
        // Opening through the link succeeds and the failure comes when data is written, so this
        // differs from a relation file that cannot be created at all.
        fs::create_symlink("/dev/full", kRelationFileName);
        CAslEngine engine;
        std::string reason;
        EXPECT_FALSE(Collect(engine, Path("db"), &reason));
        EXPECT_EQ(reason,
                  std::string("Cannot write ") + kRelationFileName + ": No space left on device");
        EXPECT_TRUE(engine.signSamples.empty());
        fs::remove(kRelationFileName);
    }
    {
        SCOPED_TRACE("a disk that fills after three records");
        CAslEngine engine;
        std::string reason;
        bool complete = true;
        {
            // Room for three records and 100 bytes of a fourth. Sign a uses two, the first frame
            // of b the third, and the second frame of b is cut short, so a is the one complete
            // sample. The inner block lifts the limit before the checks.
            const CFileSizeLimit limit(3 * kRelationRecordBytes + 100);
            complete = engine.CollectDatabase(Path("db"), &reason);
        }
        EXPECT_FALSE(complete);
        EXPECT_EQ(reason, std::string("Cannot write ") + kRelationFileName + ": File too large");
        ASSERT_EQ(engine.signSamples.size(), 1u);
        EXPECT_EQ(engine.signSamples[0]->name, "a");
        EXPECT_EQ(ReadFile(kRelationFileName).size(), 3 * kRelationRecordBytes + 100);
        EXPECT_FALSE(fs::exists(Path("db/c/0001.jpg") + kResultFileSuffix))
            << "the walk went on after the record was lost";
    }
    {
        SCOPED_TRACE("a disk that fills in the middle of a long sign");
        WriteSign(Path("long/a"), 9);
        CAslEngine engine;
        std::string reason;
        bool complete = true;
        {
            // Five whole records fit and the sixth is cut after 100 bytes. The nine frames belong
            // to one sign, so no sample is complete and the walk has to stop inside the sign
            // rather than at its end.
            const CFileSizeLimit limit(5 * kRelationRecordBytes + 100);
            complete = engine.CollectDatabase(Path("long"), &reason);
        }
        EXPECT_FALSE(complete);
        EXPECT_EQ(reason, std::string("Cannot write ") + kRelationFileName + ": File too large");
        // The sixth frame, whose record was cut, is the last one taken.
        EXPECT_EQ(engine.totalFrameCount, 6);
        EXPECT_TRUE(engine.signSamples.empty());
        EXPECT_EQ(ReadFile(kRelationFileName).size(), 5 * kRelationRecordBytes + 100);
        // Frames 7 to 9 must have no result files even on four threads, so work done ahead may not
        // reach the disk before its turn. Frame 6 keeps its file although its record was cut.
        for (int k = 1; k <= 9; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(
                fs::exists(Path("long/a/000" + std::to_string(k) + ".jpg") + kResultFileSuffix),
                k <= 6);
        }
    }
}

TEST_P(CollectionFaultTest, LongFolderNamesWithSpacesAndUtf8Letters) {
    const std::string categories = MakeLongUnicodeDir(dir.Path()) + "/Kategorien ü";
    const std::string database = categories + "/Grüße und 手話";
    const std::vector<std::string> signs = {"Zeichen ä eins", "手 two", "über drei"};
    for (const std::string& sign : signs) {
        fs::create_directories(database + "/" + sign);
        for (int k = 0; k < 2; ++k) {
            WriteJpeg(database + "/" + sign + "/Bild é " + std::to_string(k) + ".jpg",
                      MovingFrame(k));
        }
    }
    CAslEngine engine;
    std::string reason;
    EXPECT_TRUE(Collect(engine, database, &reason)) << reason;
    EXPECT_EQ(out, "");
    // Sorted with ASCII letters compared case-insensitively, other bytes as they are.
    const std::vector<std::string> order = {"Zeichen ä eins", "über drei", "手 two"};
    // The folded z is 0x7A, ü begins with byte 0xC3 and 手 with 0xE6. As signed chars the last two
    // would be negative and sort before the ASCII name, so this order also checks that bytes
    // compare as unsigned.
    ASSERT_EQ(engine.signSamples.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(engine.signSamples[i]->name, order[i]);
        EXPECT_EQ(engine.signSamples[i]->frameCount, 2);
        EXPECT_EQ(ReadFile(database + "/" + order[i] + "/Bild é 1.jpg" + kResultFileSuffix).size(),
                  kResultFileBytes);
    }
    EXPECT_EQ(ReadFile(kRelationFileName).size(), 6 * kRelationRecordBytes);

    std::vector<std::string> seen;
    std::vector<std::string> failures;
    // The categories folder holds a single entry, the database, so one start is expected. The
    // first walk's result files now lie beside the frames, and three samples without failures show
    // that they do not disturb the second walk.
    CAslEngine byCategory;
    {
        CStdoutCapture capture;
        byCategory.CollectCategories(
            categories, [&](const std::string& path) { seen.push_back(path); },
            [&](const std::string& path, const std::string& why) {
                if (!why.empty()) {
                    failures.push_back(path + ": " + why);
                }
            });
    }
    EXPECT_EQ(seen, std::vector<std::string>{database});
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(byCategory.signSamples.size(), order.size());
}

INSTANTIATE_TEST_SUITE_P(Threads, CollectionFaultTest, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("OneThread")
                                                    : std::to_string(info.param) + "Threads";
                         });

}  // namespace
