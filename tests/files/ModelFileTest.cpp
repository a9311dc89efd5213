/*
 * Checks the binary model file from both sides: the exact bytes a save writes, what a load makes
 * of good bytes, and that a refused load or save changes nothing. Expected bytes come from LayOut
 * applied to a CTestModel; they are compared with a saved file, or patched and cut to make bad
 * input. EngineState turns an engine into bytes before and after a failed load, and FolderEntries
 * lists the folder around a failed save. CFileSizeLimit makes a write fail partway.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/AslEngine.h"
#include "files/ModelFile.h"
#include "support/ModelFileBytes.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Takes the raw object bytes, so 0.0 and -0.0 count as different and equal NaN patterns as the
// same. T must be a plain value without pointers or padding, or equal states could give different
// text.
template <typename T>
void AppendBytes(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void AppendMat(std::string& out, const cv::Mat& m) {
    // Shape and type go first, so a 10 x 1 and a 1 x 10 matrix with the same data give different
    // text.
    out += std::to_string(m.rows) + "x" + std::to_string(m.cols) + ":" + std::to_string(m.type());
    if (!m.empty()) {
        // A matrix that views part of a larger one has gaps between its rows; clone packs them, so
        // that the elements lie in one run from data.
        const cv::Mat c = m.isContinuous() ? m : m.clone();
        out.append(reinterpret_cast<const char*>(c.data), c.total() * c.elemSize());
    }
}

// Everything a load may change, as bytes, so that "unchanged" is exact.
std::string EngineState(const CAslEngine& engine) {
    std::string out;
    AppendBytes(out, engine.totalFrameCount);
    AppendBytes(out, engine.featureWidth);
    AppendBytes(out, engine.featureHeight);
    AppendMat(out, engine.meanVector);
    out += std::to_string(engine.eigenVectors.size());
    for (const cv::Mat& m : engine.eigenVectors) {
        AppendMat(out, m);
    }
    AppendMat(out, engine.eigenValues);
    for (const auto& s : engine.signSamples) {
        out += "|" + s->name + "|";
        AppendBytes(out, s->frameCount);
        for (const auto& v : s->motionEnergy)
            AppendBytes(out, v);
        for (const auto& v : s->huMoments)
            AppendBytes(out, v);
        for (const auto& v : s->projections)
            AppendBytes(out, v);
        for (const auto& v : s->centroids)
            AppendBytes(out, v);
        for (const auto& v : s->extents)
            AppendBytes(out, v);
    }
    return out;
}

// A sample as the collection leaves it: no projections.
std::unique_ptr<CSignSample> CollectedSample(const std::string& name, int frames) {
    auto sample = std::make_unique<CSignSample>();
    sample->name = name;
    sample->frameCount = frames;
    // Values change with the frame index, so swapped or shifted frames show: frame 1 has centroid
    // (101, 49), extent (31, 40), first Hu value 0.002 and energy 0.25.
    for (int j = 0; j < frames; ++j) {
        sample->centroids.push_back({100 + j, 50 - j});
        sample->extents.push_back({30 + j, 40});
        CHuBlock hu;
        for (int k = 0; k < 7; ++k) {
            hu[k] = 0.001 * (j + 1) * (k + 1);
        }
        sample->huMoments.push_back(hu);
        sample->motionEnergy.push_back(0.25f * static_cast<float>(j));
    }
    return sample;
}

std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The iterator promises no order, so two listings can be compared only once sorted.
    std::sort(names.begin(), names.end());
    return names;
}

class ModelFileTest : public ::testing::Test {
  protected:
    std::string PathOf(const std::string& name) const { return (dir.Path() / name).string(); }
    std::string WriteModel(const std::string& name, const std::string& bytes) const {
        const std::string path = PathOf(name);
        WriteFile(path, bytes);
        return path;
    }
    // An engine that holds a loaded model and a collected sample after it.
    void FillEngine(CAslEngine& engine) const {
        const std::string path = WriteModel("filled.asl", LayOut(VariedModel(2)).bytes);
        std::string error;
        ASSERT_TRUE(engine.LoadModel(path, &error)) << error;
        engine.signSamples.push_back(CollectedSample("collected", 2));
        // Set after the load, which would overwrite it with the file's total.
        engine.totalFrameCount = 99;
    }

    CTempDir dir;
};

TEST_F(ModelFileTest, ModelWithoutSamplesTakes414112Bytes) {
    // Without a loaded model the mean, basis and eigenvalues are zeros.
    CAslEngine fresh;
    // Neither size is 32, so the checks after the save show that SaveModel sets the engine's own
    // fields too.
    fresh.featureWidth = 7;
    fresh.featureHeight = 9;
    const std::string path = PathOf("empty.asl");
    std::string error;
    ASSERT_TRUE(fresh.SaveModel(path, &error)) << error;
    EXPECT_EQ(fresh.featureWidth, 32);
    EXPECT_EQ(fresh.featureHeight, 32);
    CTestModel zeros;
    EXPECT_EQ(ReadFile(path), LayOut(zeros).bytes);
    // Three 4-byte numbers, a mean of 1024 floats, 100 basis vectors of 1024 floats, 100
    // eigenvalues and the sample count: 12 + 4096 + 409600 + 400 + 4 = 414112.
    EXPECT_EQ(kModelHeaderBytes, 414112u);

    // A loaded model with S = 0 saves the same size.
    CTestModel loaded = VariedModel(0);
    CAslEngine engine;
    ASSERT_TRUE(engine.LoadModel(WriteModel("s0.asl", LayOut(loaded).bytes), &error)) << error;
    ASSERT_TRUE(engine.SaveModel(PathOf("again.asl"), &error)) << error;
    EXPECT_EQ(fs::file_size(PathOf("again.asl")), 414112u);
}

TEST_F(ModelFileTest, SampleRecordTakesEightPlusNamePlusFrames) {
    struct Case {
        std::string name;
        int frames;
    } const cases[] = {{"", 0}, {"abc", 0}, {std::string(255, 'n'), 0}, {"x", 1}, {"two", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " characters, " + std::to_string(c.frames));
        CAslEngine engine;
        engine.signSamples.push_back(CollectedSample(c.name, c.frames));
        const std::string path = PathOf("record.asl");
        std::string error;
        ASSERT_TRUE(engine.SaveModel(path, &error)) << error;
        const std::string bytes = ReadFile(path);
        // Name length and frame count take 4 bytes each, and a frame takes 476, 400 of them its
        // projection. For "two" with 2 frames that is 414112 + 8 + 3 + 952 = 415075.
        ASSERT_EQ(bytes.size(), 414112 + 8 + c.name.size() + 476u * c.frames);
        CLayoutBytes record;
        record.Int32(1);
        record.Int32(static_cast<std::int32_t>(c.name.size()));
        record.Raw(c.name);
        record.Int32(c.frames);
        // The sample count is the header's last field and starts at 414108, so the comparison
        // covers count, name length, name and frame count in a row. For "abc" that is 4 + 4 + 3 +
        // 4 = 15 bytes.
        EXPECT_EQ(bytes.substr(414108, record.bytes.size()), record.bytes);
    }
}

TEST_F(ModelFileTest, CollectedSamplesRoundTripWithZeroProjections) {
    CAslEngine engine;
    engine.totalFrameCount = 5;
    engine.signSamples.push_back(CollectedSample("wave", 3));
    engine.signSamples.push_back(CollectedSample(std::string(255, 'q'), 2));
    const std::string path = PathOf("collected.asl");
    std::string error;
    ASSERT_TRUE(engine.SaveModel(path, &error)) << error;

    CAslEngine loaded;
    ASSERT_TRUE(loaded.LoadModel(path, &error)) << error;
    EXPECT_EQ(loaded.totalFrameCount, 5);
    ASSERT_EQ(loaded.signSamples.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const CSignSample& want = *engine.signSamples[i];
        const CSignSample& got = *loaded.signSamples[i];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.frameCount, want.frameCount);
        EXPECT_EQ(got.centroids, want.centroids);
        EXPECT_EQ(got.extents, want.extents);
        EXPECT_EQ(got.huMoments, want.huMoments);
        EXPECT_EQ(got.motionEnergy, want.motionEnergy);
        // The saved samples had no projections, yet the loaded ones get a block per frame, since
        // each frame record in the file has room for one.
        ASSERT_EQ(got.projections.size(), static_cast<std::size_t>(want.frameCount));
        for (const CProjectionBlock& block : got.projections) {
            EXPECT_EQ(block, CProjectionBlock{});
        }
    }
    EXPECT_EQ(cv::countNonZero(loaded.meanVector), 0);
    EXPECT_EQ(loaded.meanVector.rows, 1024);
    ASSERT_EQ(loaded.eigenVectors.size(), 100u);
    EXPECT_EQ(loaded.eigenVectors[99].rows, 1024);
    EXPECT_EQ(loaded.eigenValues.rows, 100);
}

TEST_F(ModelFileTest, MissingDataIsWrittenAsZerosNeverRead) {
    // Short arrays and matrices: whatever exists is written, zeros for the rest.
    CAslEngine engine;
    auto sample = std::make_unique<CSignSample>();
    sample->name = "short";
    // Three frames are claimed, but there is one centroid, one projection, two energies and no
    // extent or Hu block. The file must still hold three whole frame records.
    sample->frameCount = 3;
    sample->centroids.push_back({7, 8});
    sample->motionEnergy = {1.5f, 2.5f};
    sample->projections.push_back({});
    sample->projections[0][99] = 4.0f;
    engine.signSamples.push_back(std::move(sample));
    engine.meanVector = cv::Mat(10, 1, CV_64F, cv::Scalar(2.0));  // converted to float
    // Copying a cv::Mat copies just the header, so the three entries share one buffer, which is
    // enough for a save that reads them.
    engine.eigenVectors.assign(3, cv::Mat(1024, 1, CV_32F, cv::Scalar(3.0f)));
    // A row here, where a loaded model has a column, so the save may not rely on the orientation.
    engine.eigenValues = cv::Mat(1, 200, CV_32F, cv::Scalar(5.0f));  // only 100 are written
    const std::string path = PathOf("short.asl");
    std::string error;
    ASSERT_TRUE(engine.SaveModel(path, &error)) << error;

    CTestModel want;
    std::fill(want.mean.begin(), want.mean.begin() + 10, 2.0f);
    // Three of the 100 basis vectors exist: the first 3072 floats are 3 and the other 99328 stay
    // 0.
    std::fill(want.basis.begin(), want.basis.begin() + 3 * 1024, 3.0f);
    std::fill(want.eigenValues.begin(), want.eigenValues.end(), 5.0f);
    CTestSample s{"short", std::vector<CTestFrame>(3)};
    s.frames[0].projection[99] = 4.0f;
    s.frames[0].x = 7;
    s.frames[0].y = 8;
    s.frames[0].energy = 1.5f;
    s.frames[1].energy = 2.5f;
    want.samples.push_back(s);
    EXPECT_EQ(ReadFile(path), LayOut(want).bytes);
}

TEST_F(ModelFileTest, LoadThenSaveIsByteIdentical) {
    for (int samples : {0, 1, 5}) {
        SCOPED_TRACE(samples);
        const std::string original = LayOut(VariedModel(samples)).bytes;
        CAslEngine engine;
        std::string error;
        ASSERT_TRUE(engine.LoadModel(WriteModel("in.asl", original), &error)) << error;
        ASSERT_TRUE(engine.SaveModel(PathOf("out.asl"), &error)) << error;
        // EXPECT_TRUE on the comparison keeps gtest from printing two strings of over 400,000
        // bytes when they differ.
        EXPECT_TRUE(ReadFile(PathOf("out.asl")) == original);
    }
}

TEST_F(ModelFileTest, LoadingTwiceAppendsSamplesAndKeepsTheFileFrameTotal) {
    const CTestModel model = VariedModel(3);
    const std::string path = WriteModel("twice.asl", LayOut(model).bytes);
    CAslEngine engine;
    engine.signSamples.push_back(CollectedSample("before", 1));
    std::string error;
    ASSERT_TRUE(engine.LoadModel(path, &error)) << error;
    ASSERT_TRUE(engine.LoadModel(path, &error)) << error;
    EXPECT_EQ(engine.totalFrameCount, model.totalFrameCount);
    // One sample from before and three from each load: samples are appended, while the frame total
    // and the matrices are taken from the file.
    ASSERT_EQ(engine.signSamples.size(), 7u);
    EXPECT_EQ(engine.signSamples[0]->name, "before");
    for (std::size_t i = 0; i < 6; ++i) {
        // The six loaded samples repeat the file's three: i = 4 compares model sample 1 with
        // engine sample 5.
        const CTestSample& want = model.samples[i % 3];
        const CSignSample& got = *engine.signSamples[1 + i];
        EXPECT_EQ(got.name, want.name);
        ASSERT_EQ(got.frameCount, static_cast<int>(want.frames.size()));
        for (std::size_t j = 0; j < want.frames.size(); ++j) {
            // A projection is 100 floats of 4 bytes, compared here as bit patterns.
            EXPECT_EQ(std::memcmp(got.projections[j].data(), want.frames[j].projection.data(), 400),
                      0);
            EXPECT_EQ(got.centroids[j], (CIntPair{want.frames[j].x, want.frames[j].y}));
        }
    }
    EXPECT_EQ(std::memcmp(engine.meanVector.data, model.mean.data(), 4096), 0);
    // Basis vector 42 starts at float 43008 of the flat array and takes 4096 bytes.
    EXPECT_EQ(std::memcmp(engine.eigenVectors[42].data, model.basis.data() + 42 * 1024, 4096), 0);
}

TEST_F(ModelFileTest, ModelCutAtAnyFieldBoundaryIsRejected) {
    const CLayoutBytes full = LayOut(VariedModel(3));
    CAslEngine engine;
    FillEngine(engine);
    const std::string before = EngineState(engine);
    // Some cuts fall within a field: 1 in the frame total, 5 in the width and 414113 in the first
    // name length.
    std::vector<std::size_t> cuts = {0, 1, 5, 414113};
    // The last boundary is left out, because a cut at the end of the layout would keep the whole
    // model, which loads.
    cuts.insert(cuts.end(), full.boundaries.begin(), full.boundaries.end() - 1);
    for (std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        const std::string path = WriteModel("cut.asl", full.bytes.substr(0, cut));
        std::string error;
        EXPECT_FALSE(engine.LoadModel(path, &error));
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(error.rfind(path + " is not a valid model file: ", 0), 0u) << error;
        // Either the read runs out, or a count is found not to fit what is left.
        EXPECT_TRUE(error.find("it ends inside the ") != std::string::npos ||
                    error.find(" are left") != std::string::npos)
            << error;
        // Even when the cut comes deep in the third sample, nothing of the partly read file may
        // remain in the engine.
        EXPECT_TRUE(EngineState(engine) == before);
    }
}

TEST_F(ModelFileTest, BadCountsAndTrailingBytesAreRejectedWithoutChange) {
    const CLayoutBytes base = LayOut(VariedModel(2));
    // Offsets of fields of the first sample record.
    const std::size_t sampleCount = 414108;
    const std::size_t nameLength = 414112;
    const std::size_t frameCount = nameLength + 4 + 5;  // the first name is "hello"
    // Overwrites one 4-byte field in a copy, so the file keeps its length and the rejection comes
    // from the value alone.
    auto patched = [&](std::size_t offset, std::int32_t value) {
        CLayoutBytes field;
        field.Int32(value);
        std::string bytes = base.bytes;
        bytes.replace(offset, 4, field.bytes);
        return bytes;
    };
    // The reason is a fragment looked for anywhere in the message. A count of 3 over two samples
    // runs out at the name length of sample 3, and 476 extra bytes, the size of one frame, are
    // still refused as trailing data.
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } const cases[] = {
        {"negative frame total", patched(0, -1), "the frame total is negative"},
        {"width 31", patched(4, 31), "the feature grid is 31 × 32"},
        {"height 33", patched(8, 33), "the feature grid is 32 × 33"},
        {"width 0", patched(4, 0), "the feature grid is 0 × 32"},
        {"negative sample count", patched(sampleCount, -1), "the sample count is negative"},
        {"huge sample count", patched(sampleCount, 0x7FFFFFFF), "the sample count is 2147483647"},
        {"sample count one too high", patched(sampleCount, 3),
         "it ends inside the name length of sample 3"},
        {"name length 256", patched(nameLength, 256), "name length of sample 1 is 256"},
        {"negative name length", patched(nameLength, -1), "name length of sample 1 is -1"},
        {"huge name length", patched(nameLength, 0x7FFFFFFF), "name length of sample 1 is"},
        {"negative frame count", patched(frameCount, -2), "frame count of sample 1 is negative"},
        {"huge frame count", patched(frameCount, 0x7FFFFFFF),
         "frame count of sample 1 is 2147483647, which needs"},
        {"one trailing byte", base.bytes + std::string(1, '\0'), "1 byte follows the last sample"},
        {"a trailing frame record", base.bytes + std::string(476, 'x'),
         "476 bytes follow the last sample"},
    };
    CAslEngine engine;
    FillEngine(engine);
    const std::string before = EngineState(engine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteModel("bad.asl", c.bytes);
        std::string error;
        EXPECT_FALSE(engine.LoadModel(path, &error));
        EXPECT_EQ(error.rfind(path + " is not a valid model file: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(EngineState(engine) == before);
    }
}

TEST_F(ModelFileTest, FilesThatCannotBeOpenedAreRejectedWithoutChange) {
    const std::string paths[] = {PathOf("missing.asl"), dir.MakeDir("folder.asl")};
    CAslEngine engine;
    FillEngine(engine);
    const std::string before = EngineState(engine);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(engine.LoadModel(path, &error));
        // The prefix stops at the bracket, so the system's wording for the cause is left open.
        EXPECT_EQ(error.rfind(path + " is not a valid model file: it cannot be opened (", 0), 0u)
            << error;
        EXPECT_TRUE(EngineState(engine) == before);
    }
}

TEST_F(ModelFileTest, FailedSaveReportsWhyAndLeavesNothingBehind) {
    WriteFile(PathOf("plain"), "x");
    const std::string folder = dir.MakeDir("folder.asl");
    struct Case {
        std::string path;
        const char* reason;
    } const cases[] = {
        {PathOf("plain") + "/model.asl", "Not a directory"},
        {folder, "Is a directory"},
        {PathOf("no/such/dir/model.asl"), "No such file or directory"},
        {"/dev/full", "No space left on device"},
    };
    CAslEngine engine;
    engine.signSamples.push_back(CollectedSample("kept", 2));
    // Taken once plain and folder.asl exist, so an extra name after a save is something that save
    // left behind.
    const auto entries = FolderEntries(dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // /dev/full can be opened but fails writes for lack of space; a system without it skips
        // the case.
        if (c.path == "/dev/full" && !fs::exists("/dev/full")) {
            continue;
        }
        std::string error;
        EXPECT_FALSE(engine.SaveModel(c.path, &error));
        EXPECT_EQ(error, "Cannot write " + c.path + ": " + c.reason);
        EXPECT_EQ(FolderEntries(dir.Path()), entries);
    }
}

// Makes every write beyond `bytes` fail with EFBIG, as a full disk would,
// also for root.
class CFileSizeLimit {
  public:
    explicit CFileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. Once ignored, it lets the write return EFBIG
        // instead, so this must come before the limit is set.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        // With the hard limit left as it was, the destructor may raise the soft one again without
        // privileges. The limit binds the whole process, so other files written meanwhile fall
        // under it too.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~CFileSizeLimit() {
        // The limit goes first, so that no write can meet it with the earlier signal action back
        // in force.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

  private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

TEST_F(ModelFileTest, SaveThatFailsMidwayKeepsTheOldFileByteForByte) {
    const std::string old = LayOut(VariedModel(4)).bytes;
    const std::string path = WriteModel("model.asl", old);
    const auto entries = FolderEntries(dir.Path());
    CAslEngine engine;
    engine.signSamples.push_back(CollectedSample("new", 3));
    std::string error;
    bool saved = true;
    {
        // A full save needs 414112 + 8 + 3 + 3 * 476 = 415551 bytes, so it fails about a quarter
        // of the way in. The enclosing block lifts the limit before the checks run.
        CFileSizeLimit limit(100000);
        saved = engine.SaveModel(path, &error);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(error, "Cannot write " + path + ": File too large");
    // The new bytes must not have been written over the old file in place, nor, as the next check
    // shows, left beside it.
    EXPECT_TRUE(ReadFile(path) == old);
    EXPECT_EQ(FolderEntries(dir.Path()), entries);
}

TEST_F(ModelFileTest, RefusedSaveKeepsTheOldFile) {
    const std::string path = WriteModel("model.asl", "old contents");
    struct Case {
        const char* what;
        std::function<void(CAslEngine&)> spoil;
        const char* reason;
    } const cases[] = {
        {"name of 256 characters",
         [](CAslEngine& e) { e.signSamples.push_back(CollectedSample(std::string(256, 'n'), 1)); },
         "the name of sample 2 is longer than 255 characters"},
        {"negative frame count", [](CAslEngine& e) { e.signSamples[0]->frameCount = -1; },
         "the frame count of sample 1 is negative"},
        {"feature side 16", [](CAslEngine& e) { e.featureSide = 16; },
         "the feature side is 16, model files hold 32 × 32 features"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAslEngine engine;
        // With one good sample in place, a pushed sample is number 2 in the message, and
        // signSamples[0] exists for the case that edits it.
        engine.signSamples.push_back(CollectedSample("fine", 1));
        c.spoil(engine);
        std::string error;
        EXPECT_FALSE(engine.SaveModel(path, &error));
        EXPECT_EQ(error, "Cannot write " + path + ": " + c.reason);
        EXPECT_EQ(ReadFile(path), "old contents");
    }
}

TEST_F(ModelFileTest, SaveReplacesTheFileALinkNamesAndKeepsItsMode) {
    const std::string target = WriteModel("target.asl", "old");
    // Mode 0640; a save that puts a new file in place has to carry it over instead of taking the
    // default mode.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string link = PathOf("link.asl");
    fs::create_symlink(target, link);
    CAslEngine engine;
    std::string error;
    ASSERT_TRUE(engine.SaveModel(link, &error)) << error;
    // Replacing the link itself would leave target with its three old bytes.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::file_size(target), 414112u);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ModelFileTest, PathsBeyond260CharactersWithSpacesAndUtf8Work) {
    std::string folder = dir.Str();
    // The size counts bytes: a pass adds 15, as ä takes 2 and 手 takes 3, so the loop ends at 300
    // to 314 bytes spread over short folder names.
    while (folder.size() < 300) {
        folder += "/sign näme 手";
    }
    fs::create_directories(folder);
    const std::string path = folder + "/mödel one.asl";
    CAslEngine engine;
    engine.signSamples.push_back(CollectedSample("näme with space", 2));
    std::string error;
    ASSERT_TRUE(engine.SaveModel(path, &error)) << error;
    CAslEngine loaded;
    ASSERT_TRUE(loaded.LoadModel(path, &error)) << error;
    ASSERT_EQ(loaded.signSamples.size(), 1u);
    EXPECT_EQ(loaded.signSamples[0]->name, "näme with space");
    WriteFile(folder + "/sätze.lm", "héllo there\n");
    ASSERT_TRUE(loaded.LoadLanguageModel(folder + "/sätze.lm", &error)) << error;
    EXPECT_NE(loaded.languageModel.FindState("héllo"), nullptr);
}

TEST_F(ModelFileTest, FileOperationsWaitForARunningWalk) {
    CAslEngine engine;
    // Claims the engine by hand, as a running operation would, until EndOperation.
    ASSERT_TRUE(engine.TryBeginOperation());
    const std::string path = PathOf("busy.asl");
    std::string error;
    EXPECT_FALSE(engine.SaveModel(path, &error));
    EXPECT_EQ(error, kEngineBusyMessage);
    EXPECT_FALSE(fs::exists(path));
    // The file is a valid model, so being busy is the one reason left for the refusal.
    WriteFile(path, LayOut(VariedModel(1)).bytes);
    error.clear();
    // Being refused again shows that the failed save did not end an operation it had not begun.
    EXPECT_FALSE(engine.LoadModel(path, &error));
    EXPECT_EQ(error, kEngineBusyMessage);
    EXPECT_TRUE(engine.signSamples.empty());
    error.clear();
    // The path holds a model file, not sentences, so the busy answer must come before the content
    // matters.
    EXPECT_FALSE(engine.LoadLanguageModel(path, &error));
    EXPECT_EQ(error, kEngineBusyMessage);
    engine.EndOperation();
    EXPECT_TRUE(engine.LoadModel(path, &error)) << error;
}

}  // namespace
