/*
 * Checks the bytes of the two binary outputs of feature extraction and the engine step that writes
 * both. The relation file collects one 4096-byte record per frame, a 32 by 32 grid of floats,
 * while each frame also gets a 20-byte result file named after it. The first tests call the
 * writers directly and compare bytes at computed offsets. The later ones run the engine on drawn
 * frames and hold its files, its sample and its blackened image against features computed
 * separately from a copy. Files are closed before they are read back, since buffered output may
 * not have reached the disk.
 */
#include "features/FeatureFiles.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "engine/AslEngine.h"
#include "features/FrameFeatures.h"
#include "support/TestSupport.h"

namespace {

// A unique_ptr calls its deleter for non-null pointers only, so a failed fopen just leaves the
// pointer empty for the test to notice.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The offset counts bytes, not floats, and is not checked: four bytes must remain from there,
// which is why tests assert the file size first.
float FloatAt(const std::string& bytes, std::size_t offset) {
    return GetFloatLE(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

// Bit patterns, so that not-a-numbers compare too.
std::uint32_t BitsAt(const std::string& bytes, std::size_t offset) {
    return std::bit_cast<std::uint32_t>(FloatAt(bytes, offset));
}
std::uint32_t Bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// Takes ints because values from 0x80 up would be a narrowing error in a braced list where char is
// signed. Zero bytes are kept, whereas a string built from a plain literal would stop at the
// first.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) {
        bytes += static_cast<char>(v);
    }
    return bytes;
}

TEST(FeatureFiles, FloatsAreLittleEndianIeee) {
    struct Case {
        float value;
        std::string bytes;
    };
    // Lowest byte first: 1.0 is 0x3F800000, -2.5 is 0xC0200000, 170 is 0x432A0000 and the quiet
    // not-a-number is 0x7FC00000.
    const Case cases[] = {
        {1.0F, Bytes({0x00, 0x00, 0x80, 0x3F})},
        {-2.5F, Bytes({0x00, 0x00, 0x20, 0xC0})},
        {170.0F, Bytes({0x00, 0x00, 0x2A, 0x43})},
        {std::numeric_limits<float>::quiet_NaN(), Bytes({0x00, 0x00, 0xC0, 0x7F})},
    };
    for (const Case& c : cases) {
        unsigned char out[4];
        PutFloatLE(c.value, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), c.bytes) << c.value;
    }
}

TEST(FeatureFiles, RecordsAreAppendedRowByRow) {
    CTempDir dir;
    const std::string path = (dir.Path() / "relation").string();
    cv::Mat feature(32, 32, CV_32FC1);
    for (int v = 0; v < 32; ++v) {
        for (int u = 0; u < 32; ++u) {
            // Different in every cell and exact as a float, even when doubled, so swapped rows and
            // columns would show: cell (1, 0) holds 32.25, cell (0, 1) holds 1.25.
            feature.at<float>(v, u) = static_cast<float>(v * 32 + u) + 0.25F;
        }
    }
    {
        FilePtr file(std::fopen(path.c_str(), "wb+"));
        ASSERT_TRUE(file);
        EXPECT_TRUE(AppendRelationRecord(file.get(), feature));
        // Doubling makes the second record differ from the first, so a record that was overwritten
        // or written twice cannot pass.
        feature *= 2;
        EXPECT_TRUE(AppendRelationRecord(file.get(), feature));
    }
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 2 * kRelationRecordBytes);
    // Cell (17, 5) is number 549, at byte 2196 with value 549.25; in the second record it is at
    // byte 6292 with 1098.5.
    for (const auto& [v, u] : {std::pair{0, 0}, {0, 31}, {1, 0}, {17, 5}, {31, 31}}) {
        const float first = static_cast<float>(v * 32 + u) + 0.25F;
        EXPECT_EQ(FloatAt(bytes, 4 * (32 * v + u)), first);
        EXPECT_EQ(FloatAt(bytes, 4096 + 4 * (32 * v + u)), 2 * first);
    }
}

TEST(FeatureFiles, ResultFileHoldsFiveFloatsAndIsReplaced) {
    CTempDir dir;
    const std::string frame = (dir.Path() / "0001.jpg").string();
    // Longer than the 20 bytes to come: without truncation the file would keep its 64 bytes and
    // fail the size check.
    WriteFile(frame + ".rlt", std::string(64, 'x'));
    ASSERT_TRUE(WriteResultFile(frame, {123, -1}, {45.5F, 0.75F, 1234.5F}));
    const std::string bytes = ReadFile(frame + ".rlt");
    ASSERT_EQ(bytes.size(), kResultFileBytes);
    EXPECT_EQ(FloatAt(bytes, 0), 123.0F);
    EXPECT_EQ(FloatAt(bytes, 4), -1.0F);
    EXPECT_EQ(FloatAt(bytes, 8), 45.5F);
    EXPECT_EQ(FloatAt(bytes, 12), 0.75F);
    EXPECT_EQ(FloatAt(bytes, 16), 1234.5F);
}

TEST(FeatureFiles, ResultFileThatCannotBeCreatedIsReported) {
    CTempDir dir;
    const std::string plain = (dir.Path() / "plain").string();
    // A path below a plain file cannot be created, so opening the result file fails.
    WriteFile(plain, "a file, not a directory");
    const std::string frame = plain + "/0001.jpg";
    CStdoutCapture capture;
    EXPECT_FALSE(WriteResultFile(frame, {1, 2}, {}));
    EXPECT_EQ(capture.Take(), "Couldn't create " + frame + ".rlt.");
}

// --- The engine's per-frame step with both files ------------------------------------

cv::Mat HandFrame(int shift) {
    // White ground, one skin-coloured ellipse and a bottom band that is blue in OpenCV's BGR
    // order. The shift moves the ellipse by that many pixels and turns it by ten degrees per step,
    // so frames 0 and 2 of the next test differ.
    cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::ellipse(frame, cv::Point(120 + shift, 110), cv::Size(50, 25), 20 + 10 * shift, 0, 360,
                cv::Scalar(120, 170, 230), cv::FILLED);
    frame(cv::Rect(0, 200, 320, 40)).setTo(cv::Scalar(255, 0, 0));
    return frame;
}

TEST(FrameStep, ThreeFramesGiveThreeRecordsAndThreeResultFiles) {
    CTempDir dir;
    const std::string relationPath = (dir.Path() / kRelationFileName).string();
    FilePtr relation(std::fopen(relationPath.c_str(), "wb+"));
    ASSERT_TRUE(relation);

    CAslEngine engine;
    // A wrong value on purpose: the step must set the side to 200 itself, whatever it finds.
    engine.cropSide = 17;
    CSignSample sample;
    std::vector<CFrameFeatures> expected;
    std::vector<std::string> frames;
    // The middle frame is plain white and of another size, so sizes and results left over from a
    // neighbouring frame would be caught.
    for (int k = 0; k < 3; ++k) {
        const cv::Mat frame =
            k == 1 ? cv::Mat(50, 60, CV_8UC3, cv::Scalar(255, 255, 255)) : HandFrame(k);
        // Computing the features blackens the background of the copy, which then serves as the
        // expected state of the engine's own frame.
        cv::Mat copy = frame.clone();
        expected.push_back(ComputeFrameFeatures(copy));
        frames.push_back((dir.Path() / ("000" + std::to_string(k + 1) + ".jpg")).string());
        engine.loadedFrame = frame.clone();
        engine.ExtractFrameFeatures(frames.back(), relation.get(), sample);
        EXPECT_EQ(engine.cropSide, 200);
        EXPECT_EQ(engine.frameWidth, frame.cols);
        EXPECT_EQ(engine.frameHeight, frame.rows);
        EXPECT_EQ(cv::norm(engine.loadedFrame, copy, cv::NORM_INF), 0) << "blackened in place";
    }
    // Closes the file and so writes out what is still buffered, before the records are read.
    relation.reset();

    // The caller counts frames; the step fills one element of every array.
    EXPECT_EQ(sample.frameCount, 0);
    ASSERT_EQ(sample.centroids.size(), 3U);
    ASSERT_EQ(sample.extents.size(), 3U);
    ASSERT_EQ(sample.huMoments.size(), 3U);
    EXPECT_TRUE(sample.motionEnergy.empty());

    const std::string records = ReadFile(relationPath);
    ASSERT_EQ(records.size(), 12288U);
    for (int k = 0; k < 3; ++k) {
        const CFrameFeatures& want = expected[k];
        EXPECT_EQ(sample.centroids[k], want.centroid);
        EXPECT_EQ(sample.extents[k], want.extents);
        EXPECT_EQ(sample.huMoments[k], want.huMoments);
        // Records lie one after another, row by row, so frame k starts at byte 4096 k. Bits are
        // compared because the middle frame's cells are not-a-number, which equals nothing, not
        // even itself.
        for (int cell = 0; cell < 1024; ++cell) {
            ASSERT_EQ(BitsAt(records, 4096 * k + 4 * cell),
                      Bits(want.relation.at<float>(cell / 32, cell % 32)))
                << "frame " << k << ", cell " << cell;
        }

        const std::string result = ReadFile(frames[k] + ".rlt");
        ASSERT_EQ(result.size(), 20U);
        EXPECT_EQ(FloatAt(result, 0), static_cast<float>(want.centroid.first));
        EXPECT_EQ(FloatAt(result, 4), static_cast<float>(want.centroid.second));
        EXPECT_EQ(BitsAt(result, 8), Bits(want.ellipse.angle));
        EXPECT_EQ(BitsAt(result, 12), Bits(want.ellipse.eccentricity));
        EXPECT_EQ(BitsAt(result, 16), Bits(want.ellipse.area));
    }

    // The hand frames have an outline and a fitted ellipse.
    EXPECT_GT(expected[0].boundaryPoints, 100);
    EXPECT_FALSE(std::isnan(expected[0].ellipse.eccentricity));

    // The frame without silhouette: sentinels, not-a-number record and ellipse.
    EXPECT_EQ(sample.centroids[1], kNoSilhouette);
    EXPECT_EQ(sample.extents[1], kNoSilhouette);
    EXPECT_EQ(expected[1].boundaryPoints, 0);
    // Byte 4096 is where the record of the second frame starts.
    for (int cell = 0; cell < 1024; ++cell) {
        ASSERT_TRUE(std::isnan(FloatAt(records, 4096 + 4 * cell))) << cell;
    }
    const std::string empty = ReadFile(frames[1] + ".rlt");
    EXPECT_EQ(FloatAt(empty, 0), -1.0F);
    EXPECT_EQ(FloatAt(empty, 4), -1.0F);
    EXPECT_TRUE(std::isnan(FloatAt(empty, 8)));
    EXPECT_TRUE(std::isnan(FloatAt(empty, 12)));
    EXPECT_TRUE(std::isnan(FloatAt(empty, 16)));
}

// The directory "missing" is never made, so the result file fails while the relation file is open
// and writable. The step must report it and carry on; a skipped record would shift those of all
// later frames against their frame numbers.
TEST(FrameStep, ResultFileFailureStillFillsTheRecordAndTheSample) {
    CTempDir dir;
    const std::string relationPath = (dir.Path() / kRelationFileName).string();
    FilePtr relation(std::fopen(relationPath.c_str(), "wb+"));
    ASSERT_TRUE(relation);
    const std::string missing = (dir.Path() / "missing" / "0001.jpg").string();

    CAslEngine engine;
    CSignSample sample;
    engine.loadedFrame = HandFrame(0);
    CStdoutCapture capture;
    engine.ExtractFrameFeatures(missing, relation.get(), sample);
    EXPECT_EQ(capture.Take(), "Couldn't create " + missing + ".rlt.");
    relation.reset();
    EXPECT_EQ(ReadFile(relationPath).size(), 4096U);
    EXPECT_EQ(sample.centroids.size(), 1U);
    EXPECT_EQ(sample.huMoments.size(), 1U);
}

}  // namespace
