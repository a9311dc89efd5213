// The per-frame step with its reused buffers and the grey image made during
// the silhouette scan against the plain steps: OpenCV's grey conversion after
// the scan, and fresh buffers for every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "features/FrameFeatures.h"
#include "features/MotionEnergy.h"
#include "features/SampleDatabase.h"

namespace {

bool SameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// NaN-aware: the relation of a frame without silhouette is all NaN.
bool SameBits(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           std::equal(a.datastart, a.dataend, b.datastart, b.dataend);
}

// Every measure of the step, bit for bit.
void ExpectSameFeatures(const CFrameFeatures& got, const CFrameFeatures& want) {
    EXPECT_EQ(got.centroid, want.centroid);
    EXPECT_EQ(got.extents, want.extents);
    EXPECT_EQ(got.box, want.box);
    EXPECT_TRUE(SameBits(got.relation, want.relation));
    EXPECT_EQ(0, std::memcmp(got.huMoments.data(), want.huMoments.data(), sizeof got.huMoments));
    EXPECT_EQ(got.boundaryPoints, want.boundaryPoints);
    EXPECT_EQ(0, std::memcmp(&got.ellipse, &want.ellipse, sizeof got.ellipse));
}

TEST(FusedGreyTest, EveryColourAsOpenCvConvertsIt) {
    // All 2^24 colours, one per pixel; the scan blackens the background ones.
    cv::Mat frame(4096, 4096, CV_8UC3);
    for (int row = 0; row < frame.rows; ++row) {
        unsigned char* pixel = frame.ptr<unsigned char>(row);
        for (int column = 0; column < frame.cols; ++column, pixel += 3) {
            const int colour = row * frame.cols + column;
            pixel[0] = static_cast<unsigned char>(colour & 255);
            pixel[1] = static_cast<unsigned char>((colour >> 8) & 255);
            pixel[2] = static_cast<unsigned char>(colour >> 16);
        }
    }
    cv::Mat plain = frame.clone();
    const CSilhouette expected = ScanSilhouette(plain);
    cv::Mat expectedGrey;
    ConvertToMotionGrey(plain, expectedGrey);

    cv::Mat grey(3, 5, CV_8UC1, cv::Scalar(77));  // another size first
    const CSilhouette got = ScanSilhouette(frame, grey);
    EXPECT_TRUE(SameImage(frame, plain));
    EXPECT_TRUE(SameImage(grey, expectedGrey));
    EXPECT_EQ(got.centroid, expected.centroid);
    EXPECT_EQ(got.extents, expected.extents);
    EXPECT_EQ(got.pixelCount, expected.pixelCount);
}

struct CFrameCase {
    const char* name;
    cv::Mat frame;
};

// Frames as a collection meets them: decoded JPEGs of the sample signer on
// white and on blue, of several sizes (widths not a multiple of eight), one
// without any silhouette, one smaller than the crop, one of another type.
std::vector<CFrameCase> FrameCases() {
    std::vector<CFrameCase> cases;
    auto decoded = [](const cv::Mat& frame) {
        std::vector<unsigned char> bytes;
        cv::imencode(".jpg", frame, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
        return cv::imdecode(bytes, cv::IMREAD_COLOR);
    };
    CSampleDatabaseOptions options;
    options.width = 640;
    options.height = 480;
    for (int frame = 0; frame < 3; ++frame) {
        const cv::Mat rendered = RenderSampleFrame(options, 1, frame);
        cases.push_back({"rendered", rendered});
        cases.push_back({"decoded", decoded(rendered)});
    }
    cv::Mat blue = RenderSampleFrame(options, 2, 0);
    for (int row = 0; row < blue.rows; ++row) {
        for (int column = 0; column < blue.cols; ++column) {
            cv::Vec3b& pixel = blue.at<cv::Vec3b>(row, column);
            if (pixel == cv::Vec3b(255, 255, 255)) {
                pixel = cv::Vec3b(255, 0, 0);
            }
        }
    }
    cases.push_back({"blue background", blue});
    options.width = 333;
    options.height = 251;
    cases.push_back({"odd size", decoded(RenderSampleFrame(options, 0, 4))});
    options.width = 61;
    options.height = 45;
    cases.push_back({"smaller than the crop", RenderSampleFrame(options, 0, 2)});
    cases.push_back({"no silhouette", cv::Mat(480, 640, CV_8UC3, cv::Scalar(255, 255, 255))});
    cases.push_back({"single channel", cv::Mat(48, 64, CV_8UC1, cv::Scalar(40))});
    return cases;
}

TEST(FusedFrameStepTest, SameAsPlainStepsFrameAfterFrame) {
    // One thread runs every case in turn, so each reuses the buffers the case
    // before left, of whatever size.
    cv::Mat grey;
    for (const CFrameCase& c : FrameCases()) {
        SCOPED_TRACE(c.name);
        cv::Mat plainFrame = c.frame.clone();
        const CFrameFeatures want = ComputeFrameFeatures(plainFrame, kCropSide);
        cv::Mat wantGrey;
        if (plainFrame.type() == CV_8UC3) {
            ConvertToMotionGrey(plainFrame, wantGrey);
        }

        cv::Mat frame = c.frame.clone();
        if (frame.type() != CV_8UC3) {
            // OpenCV refuses to convert it; so does the fused step.
            EXPECT_THROW(ComputeFrameFeatures(frame, kCropSide, grey), cv::Exception);
            continue;
        }
        const CFrameFeatures got = ComputeFrameFeatures(frame, kCropSide, grey);
        EXPECT_TRUE(SameImage(frame, plainFrame));
        EXPECT_TRUE(SameImage(grey, wantGrey));
        ExpectSameFeatures(got, want);
    }
}

TEST(FusedFrameStepTest, ReadOnlyStepGivesWhatTheBlackenedFrameGives) {
    cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(1));
    for (const CFrameCase& c : FrameCases()) {
        SCOPED_TRACE(c.name);
        if (c.frame.type() != CV_8UC3) {
            continue;
        }
        cv::Mat scanned = c.frame.clone();
        cv::Mat wantGrey;
        const CFrameFeatures want = ComputeFrameFeatures(scanned, kCropSide, wantGrey);

        const cv::Mat frame = c.frame.clone();
        const CFrameFeatures got = MeasureFrameFeatures(frame, kCropSide, grey);
        EXPECT_TRUE(SameImage(frame, c.frame)) << "the frame was written";
        EXPECT_TRUE(SameImage(grey, wantGrey));
        ExpectSameFeatures(got, want);

        // The window of the raw frame wherever it falls, edges included.
        const CIntPair centres[] = {want.centroid,
                                    {0, 0},
                                    {frame.cols - 1, frame.rows / 2},
                                    {frame.cols / 3, frame.rows - 7},
                                    {-50, 30}};
        cv::Mat raw;
        for (const CIntPair centre : centres) {
            CutGreyCropOfRawFrame(frame, centre, kCropSide, raw);
            EXPECT_TRUE(SameImage(raw, CutGreyCrop(scanned, centre, kCropSide)))
                << centre.first << ", " << centre.second;
        }
    }
}

// Every colour next to background in the raw window: sixteen-pixel blocks of
// background, black and colour, in every mix.
TEST(FusedFrameStepTest, RawWindowOfEveryColour) {
    cv::Mat frame(256, 256 * 3, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int row = 0; row < 256; ++row) {
        for (int column = 0; column < frame.cols; ++column) {
            const int green = row;
            const int red = column % 256;
            const int blue = (column / 256) * 127;
            if ((column / 5 + row) % 4 == 0) {
                continue;  // white background
            }
            if ((column / 7 + row) % 5 == 0) {
                frame.at<cv::Vec3b>(row, column) = cv::Vec3b(255, 0, 0);  // blue background
                continue;
            }
            frame.at<cv::Vec3b>(row, column) = cv::Vec3b(blue, green, red);
        }
    }
    cv::Mat scanned = frame.clone();
    ScanSilhouette(scanned);
    cv::Mat raw;
    for (int x = 100; x < frame.cols; x += 200) {
        for (int y = 100; y < 256; y += 56) {
            CutGreyCropOfRawFrame(frame, {x, y}, kCropSide, raw);
            EXPECT_TRUE(SameImage(raw, CutGreyCrop(scanned, {x, y}, kCropSide))) << x << ", " << y;
        }
    }
}

TEST(FusedFrameStepTest, ReusedBuffersGiveTheFreshResults) {
    // The buffer forms of the crop, boundary and point list, each buffer left
    // dirty by the frame before, against the forms that allocate.
    cv::Mat crop;
    cv::Mat boundary(7, 9, CV_8UC1, cv::Scalar(200));
    std::vector<cv::Point2f> points(5, cv::Point2f(1.0F, 2.0F));
    for (const CFrameCase& c : FrameCases()) {
        SCOPED_TRACE(c.name);
        cv::Mat frame = c.frame.clone();
        const CSilhouette silhouette = ScanSilhouette(frame);
        const cv::Mat freshCrop = CutGreyCrop(frame, silhouette.centroid, kCropSide);
        cv::Mat freshBoundary = freshCrop.clone();
        ExtractBoundary(freshBoundary, freshBoundary);  // in place
        const std::vector<cv::Point2f> freshPoints = CollectBoundaryPoints(freshBoundary);

        CutGreyCrop(frame, silhouette.centroid, kCropSide, crop);
        EXPECT_TRUE(SameImage(crop, freshCrop));
        ExtractBoundary(crop, boundary);
        EXPECT_TRUE(SameImage(boundary, freshBoundary));
        CollectBoundaryPoints(boundary, points);
        EXPECT_EQ(points, freshPoints);
        // Leave them dirty for the next case.
        crop.setTo(123);
        boundary.setTo(45);
    }
}

// The boundary test cell by cell.
cv::Mat PlainBoundary(const cv::Mat& source) {
    cv::Mat result = cv::Mat::zeros(source.size(), CV_8UC1);
    for (int row = 1; row < source.rows - 1; ++row) {
        for (int column = 1; column < source.cols - 1; ++column) {
            const auto at = [&](int r, int c) { return source.at<unsigned char>(r, c); };
            if (at(row, column) != 0 && (at(row, column - 1) == 0 || at(row, column + 1) == 0 ||
                                         at(row - 1, column) == 0 || at(row + 1, column) == 0)) {
                result.at<unsigned char>(row, column) = 255;
            }
        }
    }
    return result;
}

TEST(FusedFrameStepTest, BoundarySixteenCellsAtATimeAsCellByCell) {
    struct CCase {
        int width;
        int height;
        int percentSet;  // of cells set, to any non-zero value
    };
    const CCase cases[] = {{1, 1, 100},    {2, 5, 100},   {3, 3, 100}, {16, 4, 50},
                           {17, 5, 70},    {18, 6, 70},   {33, 9, 90}, {200, 200, 30},
                           {200, 200, 97}, {201, 13, 60}, {640, 3, 80}};
    cv::Mat destination(9, 9, CV_8UC1, cv::Scalar(7));  // another size first
    for (const CCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        cv::setRNGSeed(c.width * 7919 + c.height * 31 + c.percentSet);
        cv::Mat chance(c.height, c.width, CV_8UC1);
        cv::randu(chance, 0, 100);
        cv::Mat value(c.height, c.width, CV_8UC1);
        cv::randu(value, 1, 256);
        cv::Mat source = cv::Mat::zeros(c.height, c.width, CV_8UC1);
        value.copyTo(source, chance < c.percentSet);
        const cv::Mat want = PlainBoundary(source);
        ExtractBoundary(source, destination);
        EXPECT_TRUE(SameImage(destination, want));
        // Inside a larger image: rows that are not contiguous.
        cv::Mat outer(c.height + 2, c.width + 5, CV_8UC1, cv::Scalar(0));
        cv::Mat region = outer(cv::Rect(3, 1, c.width, c.height));
        source.copyTo(region);
        ExtractBoundary(region, region);
        EXPECT_TRUE(SameImage(region, want));
    }
}

}  // namespace
