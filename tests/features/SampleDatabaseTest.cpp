/*
 * Generates small databases of sign frames in temporary directories and checks what lands on disk.
 * Options builds a request, WriteSampleDatabase carries it out, and the tests read the result back
 * either as raw bytes through ReadTree or as decoded images through WriteAndReadFrame. The byte
 * comparisons cover repeatability and refusals; the image checks cover size, background, skin and
 * movement. The last two tests pass the frames on to the feature computation and to the engine's
 * collection walk, so a change in the drawing can fail there too.
 */
#include "features/SampleDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "engine/AslEngine.h"
#include "features/FrameFeatures.h"
#include "features/Silhouette.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Every regular file under `dir` by its relative path, with its bytes.
std::map<std::string, std::string> ReadTree(const fs::path& dir) {
    // Keys are relative to `dir`, so trees under different roots can be compared directly.
    // Directories leave no entry of their own.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            tree[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path().string());
        }
    }
    return tree;
}

// The seed defaults to 1, so two calls that differ only in counts or size still share it.
CSampleDatabaseOptions Options(int signs, int frames, int width, int height,
                               std::uint64_t seed = 1) {
    CSampleDatabaseOptions options;
    options.signs = signs;
    options.framesPerSign = frames;
    options.width = width;
    options.height = height;
    options.seed = seed;
    return options;
}

cv::Mat WriteAndReadFrame(const CTempDir& temp, const CSampleDatabaseOptions& options, int sign,
                          int frame) {
    // The directory name carries only the width. Calls with one CTempDir and one width share the
    // database written by the first of them, so options that differ in height, counts or seed need
    // a CTempDir of their own.
    const fs::path dir = temp.Path() / ("db" + std::to_string(options.width));
    if (!fs::exists(dir)) {
        std::string error;
        // EXPECT, because ASSERT returns without a value and can't be used in a function that
        // returns an image.
        EXPECT_TRUE(WriteSampleDatabase(dir.string(), options, &error)) << error;
    }
    // imread reports a missing or unreadable file as an empty image, not by throwing. Sign and
    // frame count from 0 here, while the names on disk count from 1.
    return cv::imread(
        (dir / SampleSignName(options, sign) / SampleFrameName(options, frame)).string(),
        cv::IMREAD_COLOR);
}

TEST(SampleDatabaseTest, SameSeedGivesSameBytesAndAnotherSeedOtherFrames) {
    CTempDir temp;
    const CSampleDatabaseOptions options = Options(3, 4, 160, 120, 42);
    std::string error;
    ASSERT_TRUE(WriteSampleDatabase((temp.Path() / "a").string(), options, &error)) << error;
    ASSERT_TRUE(WriteSampleDatabase((temp.Path() / "b").string(), options, &error)) << error;
    // Only the seed differs, so any change in the bytes comes from it.
    CSampleDatabaseOptions other = options;
    other.seed = 43;
    ASSERT_TRUE(WriteSampleDatabase((temp.Path() / "c").string(), other, &error)) << error;

    const auto a = ReadTree(temp.Path() / "a");
    const auto b = ReadTree(temp.Path() / "b");
    const auto c = ReadTree(temp.Path() / "c");
    // 3 signs × 4 frames: the frames are the only files in the tree.
    ASSERT_EQ(a.size(), 12u);
    EXPECT_TRUE(a == b);
    ASSERT_EQ(c.size(), a.size());
    int differing = 0;
    for (const auto& [path, bytes] : a) {
        // at() throws on a path that `c` lacks, so the other seed must also produce the same file
        // names.
        differing += c.at(path) != bytes ? 1 : 0;
    }
    // All 12 files must differ; a single frame that ignored the seed would fail this.
    EXPECT_EQ(differing, 12) << "another seed must give other signs";
}

TEST(SampleDatabaseTest, AddingSignsKeepsTheEarlierOnes) {
    CTempDir temp;
    std::string error;
    ASSERT_TRUE(WriteSampleDatabase((temp.Path() / "two").string(), Options(2, 3, 96, 72), &error));
    ASSERT_TRUE(
        WriteSampleDatabase((temp.Path() / "three").string(), Options(3, 3, 96, 72), &error));
    const auto two = ReadTree(temp.Path() / "two");
    const auto three = ReadTree(temp.Path() / "three");
    // Walks the smaller tree only: its 2 × 3 files must reappear unchanged, and the third sign's
    // files are left out of the comparison. The names match because both counts give two-digit
    // sign numbers.
    for (const auto& [path, bytes] : two) {
        EXPECT_EQ(three.at(path), bytes) << path;
    }
}

struct CShapeCase {
    int signs;
    int frames;
    int width;
    int height;
    std::string firstSign;
    std::string lastSign;
    std::string lastFrame;
};

class SampleDatabaseShapeTest : public testing::TestWithParam<CShapeCase> {};

TEST_P(SampleDatabaseShapeTest, HoldsTheRequestedSignsFramesAndSize) {
    const CShapeCase& shape = GetParam();
    CTempDir temp;
    // Neither "new" nor "db" exists yet, so the writer has to create both levels.
    const std::string root = (temp.Path() / "new" / "db").string();
    std::string error;
    ASSERT_TRUE(WriteSampleDatabase(
        root, Options(shape.signs, shape.frames, shape.width, shape.height), &error))
        << error;

    std::vector<std::string> signs;
    for (const auto& entry : fs::directory_iterator(root)) {
        ASSERT_TRUE(entry.is_directory()) << entry.path();
        signs.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no particular order. The numbers are zero-padded, so sorting by
    // text also sorts by number.
    std::sort(signs.begin(), signs.end());
    // ASSERT, since front() and back() below need a non-empty list.
    ASSERT_EQ(static_cast<int>(signs.size()), shape.signs);
    EXPECT_EQ(signs.front(), shape.firstSign);
    EXPECT_EQ(signs.back(), shape.lastSign);
    for (const std::string& sign : signs) {
        std::vector<std::string> frames;
        for (const auto& entry : fs::directory_iterator(fs::path(root) / sign)) {
            frames.push_back(entry.path().filename().string());
        }
        std::sort(frames.begin(), frames.end());
        ASSERT_EQ(static_cast<int>(frames.size()), shape.frames) << sign;
        EXPECT_EQ(frames.back(), shape.lastFrame);
        const cv::Mat frame =
            cv::imread((fs::path(root) / sign / frames.back()).string(), cv::IMREAD_COLOR);
        // Stops here on an unreadable frame, whose size would be 0 × 0 and say nothing useful.
        ASSERT_FALSE(frame.empty()) << sign;
        EXPECT_EQ(frame.cols, shape.width);
        EXPECT_EQ(frame.rows, shape.height);
    }
}

// 12 signs keep two digits (sign12), while 100 signs widen every name to three (sign001). The
// 50-pixel width is no multiple of JPEG's 8-pixel blocks, so a size rounded up to whole blocks
// would be noticed.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SampleDatabaseShapeTest,
    testing::Values(CShapeCase{1, 1, 32, 32, "sign01", "sign01", "0001.jpg"},
                    CShapeCase{4, 12, 320, 240, "sign01", "sign04", "0012.jpg"},
                    CShapeCase{12, 2, 64, 200, "sign01", "sign12", "0002.jpg"},
                    CShapeCase{100, 1, 32, 32, "sign001", "sign100", "0001.jpg"},
                    CShapeCase{1, 10, 50, 40, "sign01", "sign01", "0010.jpg"}));

TEST(SampleDatabaseTest, LongSequencesGetWiderFrameNames) {
    CSampleDatabaseOptions options = Options(1, 12, 32, 32);
    // Index 11 is the twelfth frame, hence 0012.
    EXPECT_EQ(SampleFrameName(options, 11), "0012.jpg");
    options.framesPerSign = kSampleMaxFrames;
    // Four digits still hold the last frame of the longest allowed sequence.
    EXPECT_EQ(SampleFrameName(options, kSampleMaxFrames - 1), "9999.jpg");
    options.signs = kSampleMaxSigns;
    // The padding follows the number of signs in the options, not the index: even sign 0 gets
    // three digits.
    EXPECT_EQ(SampleSignName(options, 0), "sign001");
}

struct CWhiteCase {
    int width;
    int height;
};

class SampleDatabaseWhiteTest : public testing::TestWithParam<CWhiteCase> {};

// The per-frame step treats only exact white as background, so compression
// must leave most of the background untouched, while the signer stays in
// clear skin tones.
TEST_P(SampleDatabaseWhiteTest, BackgroundStaysExactlyWhiteAroundASkinSilhouette) {
    // Four signs take in both kinds, those that reach the bottom border and those that stay clear
    // of it.
    const CSampleDatabaseOptions options = Options(4, 3, GetParam().width, GetParam().height, 7);
    CTempDir temp;
    for (int sign = 0; sign < options.signs; ++sign) {
        for (int frame = 0; frame < options.framesPerSign; ++frame) {
            const cv::Mat image = WriteAndReadFrame(temp, options, sign, frame);
            ASSERT_FALSE(image.empty());
            int white = 0;
            int skin = 0;
            for (int row = 0; row < image.rows; ++row) {
                for (int col = 0; col < image.cols; ++col) {
                    const cv::Vec3b pixel = image.at<cv::Vec3b>(row, col);
                    // OpenCV decodes to blue, green, red, so pixel[2] is the red byte.
                    white += IsBackgroundPixel(pixel[0], pixel[1], pixel[2]) ? 1 : 0;
                    // Skin: red above green above blue, clearly darker than white.
                    skin += pixel[2] > pixel[1] && pixel[1] > pixel[0] && pixel[0] < 200 ? 1 : 0;
                }
            }
            // A double, so that the divisions below don't truncate to 0. At 320 × 240 the limits
            // mean more than 65280 background pixels and more than 1536 skin pixels out of 76800.
            const double total = image.total();
            EXPECT_GT(white / total, 0.85) << "sign " << sign << " frame " << frame;
            EXPECT_GT(skin / total, 0.02) << "sign " << sign << " frame " << frame;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SampleDatabaseWhiteTest,
                         testing::Values(CWhiteCase{320, 240}, CWhiteCase{640, 480},
                                         CWhiteCase{200, 300}));

// Looks at the last row only and stops at the first pixel that isn't background. An image without
// columns gives false.
bool BottomRowHasSilhouette(const cv::Mat& image) {
    for (int col = 0; col < image.cols; ++col) {
        const cv::Vec3b pixel = image.at<cv::Vec3b>(image.rows - 1, col);
        if (!IsBackgroundPixel(pixel[0], pixel[1], pixel[2])) {
            return true;
        }
    }
    return false;
}

TEST(SampleDatabaseTest, EverySecondSignReachesTheFrameBorder) {
    const CSampleDatabaseOptions options = Options(4, 5, 320, 240, 3);
    CTempDir temp;
    for (int sign = 0; sign < options.signs; ++sign) {
        for (int frame = 0; frame < options.framesPerSign; ++frame) {
            const cv::Mat image = WriteAndReadFrame(temp, options, sign, frame);
            // Indexes 1 and 3, that is sign02 and sign04, must touch the bottom row in each frame;
            // 0 and 2 must never touch it. The equality checks both directions.
            EXPECT_EQ(BottomRowHasSilhouette(image), sign % 2 == 1)
                << "sign " << sign << " frame " << frame;
        }
    }
}

// Pixels that are signer in one frame and background in the next; JPEG noise
// alone changes only scattered pixels.
TEST(SampleDatabaseTest, HandsMoveFromFrameToFrame) {
    const CSampleDatabaseOptions options = Options(2, 6, 320, 240, 5);
    CTempDir temp;
    for (int sign = 0; sign < options.signs; ++sign) {
        // Frame 0 has no predecessor, so it only starts the chain of comparisons.
        cv::Mat previous = WriteAndReadFrame(temp, options, sign, 0);
        for (int frame = 1; frame < options.framesPerSign; ++frame) {
            const cv::Mat current = WriteAndReadFrame(temp, options, sign, frame);
            int changed = 0;
            for (int row = 0; row < current.rows; ++row) {
                for (int col = 0; col < current.cols; ++col) {
                    const cv::Vec3b a = previous.at<cv::Vec3b>(row, col);
                    const cv::Vec3b b = current.at<cv::Vec3b>(row, col);
                    // Counts changes both ways: a moving hand uncovers background on one side and
                    // covers it on the other. A change of shade within the signer doesn't count.
                    changed +=
                        IsBackgroundPixel(a[0], a[1], a[2]) != IsBackgroundPixel(b[0], b[1], b[2])
                            ? 1
                            : 0;
                }
            }
            // 1000 of 76800 pixels is about 1.3 % of the frame.
            EXPECT_GT(changed, 1000) << "sign " << sign << " frame " << frame;
            // This shares the pixels instead of copying them, which is fine because `current` is a
            // new image on each pass.
            previous = current;
        }
    }
}

struct CRefusalCase {
    const char* name;
    CSampleDatabaseOptions options;
    // Prepares the target under `root` and returns its path.
    std::string (*prepare)(const fs::path& root);
    // Only a fragment of the message, so the rest of the wording can change.
    const char* reasonPart;
};

// Nothing is created, so the refusal must come from the options alone.
std::string FreshPath(const fs::path& root) {
    return (root / "db").string();
}
// An empty subdirectory is enough to make the target non-empty.
std::string NonEmptyDirectory(const fs::path& root) {
    fs::create_directories(root / "db" / "sign01");
    return (root / "db").string();
}
std::string RegularFile(const fs::path& root) {
    WriteFile((root / "db").string(), "x");
    return (root / "db").string();
}
// The parent of the target is a file, so no directory can be made below it.
std::string UnderRegularFile(const fs::path& root) {
    WriteFile((root / "file").string(), "x");
    return (root / "file" / "db").string();
}

class SampleDatabaseRefusalTest : public testing::TestWithParam<CRefusalCase> {};

TEST_P(SampleDatabaseRefusalTest, RefusesWithAReasonAndWritesNoFrame) {
    const CRefusalCase& refusal = GetParam();
    CTempDir temp;
    const std::string target = refusal.prepare(temp.Path());
    // Taken after prepare(), so files that it put there belong to the expected state and must
    // survive with their bytes.
    const auto before = ReadTree(temp.Path());
    std::string error;
    EXPECT_FALSE(WriteSampleDatabase(target, refusal.options, &error));
    EXPECT_NE(error.find(refusal.reasonPart), std::string::npos) << error;
    EXPECT_EQ(ReadTree(temp.Path()), before);
}

// Each case has a single thing wrong, so the reason can be tied to it. The size and upper count
// limits are tried one step outside the allowed range.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SampleDatabaseRefusalTest,
    testing::Values(
        CRefusalCase{"NonEmpty", Options(1, 1, 64, 64), NonEmptyDirectory, "not empty"},
        CRefusalCase{"File", Options(1, 1, 64, 64), RegularFile, "not a directory"},
        CRefusalCase{"UnderFile", Options(1, 1, 64, 64), UnderRegularFile, "Cannot create"},
        CRefusalCase{"NoSigns", Options(0, 1, 64, 64), FreshPath, "signs"},
        CRefusalCase{"TooManySigns", Options(kSampleMaxSigns + 1, 1, 64, 64), FreshPath, "signs"},
        CRefusalCase{"NoFrames", Options(1, 0, 64, 64), FreshPath, "frames"},
        CRefusalCase{"TooNarrow", Options(1, 1, kSampleMinSide - 1, 64), FreshPath, "width"},
        CRefusalCase{"TooTall", Options(1, 1, 64, kSampleMaxSide + 1), FreshPath, "height"}),
    [](const testing::TestParamInfo<CRefusalCase>& info) { return info.param.name; });

}  // namespace

// The benchmarks size their work on a full-size sample frame having about a
// thousand to two thousand boundary points in its crop.
TEST(SampleDatabaseTest, FullSizeFramesHaveAThousandToTwoThousandBoundaryPoints) {
    const CSampleDatabaseOptions options = Options(4, 12, 640, 480, 1);
    CTempDir temp;
    std::vector<int> counts;
    for (int sign = 0; sign < options.signs; ++sign) {
        for (int frame = 0; frame < options.framesPerSign; ++frame) {
            cv::Mat image = WriteAndReadFrame(temp, options, sign, frame);
            const int points = ComputeFrameFeatures(image).boundaryPoints;
            // A single frame may stray from the usual range, so it gets a wider band; the median
            // below has to meet the narrower one.
            EXPECT_GE(points, 500) << "sign " << sign << " frame " << frame;
            EXPECT_LE(points, 2500) << "sign " << sign << " frame " << frame;
            counts.push_back(points);
        }
    }
    std::sort(counts.begin(), counts.end());
    // There are 4 × 12 = 48 counts, so index 24 is the upper of the two middle values.
    EXPECT_GE(counts[counts.size() / 2], 1000);
    EXPECT_LE(counts[counts.size() / 2], 2000);
}

TEST(SampleDatabaseTest, CollectsIntoOneSampleWithMovingHandsPerSign) {
    const CSampleDatabaseOptions options = Options(4, 12, 320, 240, 11);
    CTempDir temp;
    const std::string db = (temp.Path() / "db").string();
    std::string error;
    ASSERT_TRUE(WriteSampleDatabase(db, options, &error)) << error;

    // The walk writes its relation file into the working directory.
    const fs::path saved = fs::current_path();
    fs::current_path(temp.Path());
    CAslEngine engine;
    const bool collected = engine.CollectDatabase(db, &error);
    // The working directory belongs to the whole process. It is restored before the check, because
    // a failing ASSERT leaves the test at once and later tests would run in the temporary
    // directory.
    fs::current_path(saved);
    ASSERT_TRUE(collected) << error;

    // Guards the indexing below.
    ASSERT_EQ(static_cast<int>(engine.signSamples.size()), options.signs);
    EXPECT_EQ(engine.totalFrameCount, options.signs * options.framesPerSign);
    for (int sign = 0; sign < options.signs; ++sign) {
        const CSignSample& sample = *engine.signSamples[sign];
        // Compared by index, so the samples must come in the order of the sign numbers and not
        // merely be present.
        EXPECT_EQ(sample.name, SampleSignName(options, sign));
        EXPECT_EQ(sample.frameCount, options.framesPerSign);
        ASSERT_EQ(static_cast<int>(sample.motionEnergy.size()), options.framesPerSign);
        for (int frame = 0; frame < options.framesPerSign; ++frame) {
            // This includes frame 0, which has no frame before it in its sign.
            EXPECT_GT(sample.motionEnergy[frame], 0.0f) << sample.name << " frame " << frame;
        }
    }
    // 4096 bytes for each frame of all signs together: 48 frames make 196608 bytes.
    EXPECT_EQ(fs::file_size(temp.Path() / "relationfile.tmp"),
              4096u * options.signs * options.framesPerSign);
}
