// Segmentation methods on frames drawn in memory (no codec between), and the
// halo that JPEG leaves around a perfect mask at each quality and sampling.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "MediaTestSupport.h"
#include "media/JpegEncoder.h"
#include "media/SampleVideo.h"
#include "media/Segmentation.h"

namespace {

// Both masks must be of one size and at least one must have a pixel set, since two empty masks
// divide 0 by 0 and give NaN.
double IoU(const cv::Mat& a, const cv::Mat& b) {
    return static_cast<double>(cv::countNonZero(a & b)) / cv::countNonZero(a | b);
}

TEST(SegmentationTest, EachMethodFindsItsPartOfARenderedFrame) {
    struct CCase {
        const char* name;
        ESampleBackdrop backdrop;
        ESegmentMethod method;
        bool keepSkin;
        // Separate from keepSkin because the kSkin method also yields the skin alone while
        // keepSkin stays false.
        bool skinOnly;
        double minIoU;
    };
    const CCase cases[] = {
        {"blue", ESampleBackdrop::kBlue, ESegmentMethod::kBlue, false, false, 0.97},
        {"plate", ESampleBackdrop::kScene, ESegmentMethod::kPlate, false, false, 0.97},
        {"skin", ESampleBackdrop::kBlue, ESegmentMethod::kSkin, false, true, 0.95},
        {"blue keep skin", ESampleBackdrop::kBlue, ESegmentMethod::kBlue, true, true, 0.95},
    };
    for (const CCase& c : cases) {
        CSampleVideoOptions video;
        video.backdrop = c.backdrop;
        video.frames = 6;
        // One empty frame at the start makes frame 0 usable as the plate, while frame 4 shows the
        // signer.
        video.emptyFrames = 1;
        CSegmentSettings settings;
        settings.method = c.method;
        settings.keepSkin = c.keepSkin;
        CSegmenter segmenter(settings);
        cv::Mat plate;
        RenderSampleVideoFrame(video, 0, plate);
        // The plate is handed over in every case, so the loop needs no branch on the method; the
        // kPlate case is the one that depends on it.
        segmenter.SetPlate(plate);
        cv::Mat frame, foreground, skin, mask;
        RenderSampleVideoFrame(video, 4, frame, &foreground, &skin);
        segmenter.Segment(frame, mask);
        EXPECT_GE(IoU(mask, c.skinOnly ? skin : foreground), c.minIoU) << c.name;
    }
}

TEST(SegmentationTest, ApplyWhitensExactlyTheBackground) {
    CSampleVideoOptions video;
    cv::Mat frame, foreground, out, mask;
    RenderSampleVideoFrame(video, 2, frame, &foreground);
    CSegmenter segmenter;
    segmenter.Apply(frame, out, &mask);
    cv::Mat white;
    cv::inRange(out, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
    // The comparison gives 255 wherever the two masks differ, so a count of 0 proves both
    // directions: all background is white, and no pixel inside the mask is pure white.
    EXPECT_EQ(cv::countNonZero(white != ~mask), 0);
    // The signer's pixels are passed on unchanged.
    cv::Mat changed;
    cv::compare(out, frame, changed, cv::CMP_NE);
    cv::Mat mask3;
    // The mask is repeated once per channel so that it lines up with the per-channel result of the
    // comparison above.
    cv::merge(std::vector<cv::Mat>{mask, mask, mask}, mask3);
    // countNonZero takes single-channel input only, so reshape(1) views a row of w pixels as 3w
    // separate bytes in both matrices before they are combined.
    EXPECT_EQ(cv::countNonZero(changed.reshape(1) & mask3.reshape(1)), 0);
}

TEST(SegmentationTest, SpecksAndThinNoiseAreDropped) {
    // A blue frame with one signer blob, a 5 × 5 speck and a 1-pixel line.
    cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(220, 40, 30));
    // Channels are in BGR order, so this is a skin-like tone with red highest, on a background
    // where blue dominates.
    cv::circle(frame, cv::Point(160, 120), 40, cv::Scalar(100, 160, 220), cv::FILLED);
    cv::rectangle(frame, cv::Rect(20, 20, 5, 5), cv::Scalar(100, 160, 220), cv::FILLED);
    cv::line(frame, cv::Point(250, 10), cv::Point(250, 200), cv::Scalar(100, 160, 220), 1);
    CSegmenter segmenter;
    cv::Mat mask;
    segmenter.Segment(frame, mask);
    // The window spans columns and rows 15 to 29 and the speck 20 to 24, so a remnant that was
    // shifted or grown by a few pixels would be caught too.
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(15, 15, 15, 15))), 0);
    EXPECT_EQ(cv::countNonZero(mask.col(250)), 0);
    // A disc of radius 40 covers about 5027 pixels, so the clean-up that removes the speck and the
    // line may take only some 2 to 3 % off the blob's edge.
    EXPECT_GT(cv::countNonZero(mask(cv::Rect(120, 80, 80, 80))), 4900);
}

TEST(SegmentationTest, NoneKeepsTheFrameAndPlateWithoutAPlateKeepsAll) {
    CSampleVideoOptions video;
    cv::Mat frame, out, mask;
    RenderSampleVideoFrame(video, 0, frame);
    for (ESegmentMethod method : {ESegmentMethod::kNone, ESegmentMethod::kPlate}) {
        CSegmentSettings settings;
        settings.method = method;
        // A fresh segmenter is made for each method and SetPlate is not called, which is what puts
        // kPlate in its fallback.
        CSegmenter(settings).Apply(frame, out, &mask);
        EXPECT_EQ(cv::countNonZero(mask), static_cast<int>(mask.total()));
        // The infinity norm is the largest difference of any single byte, so 0 means the output
        // equals the input exactly.
        EXPECT_EQ(cv::norm(out, frame, cv::NORM_INF), 0);
    }
}

TEST(SegmentationTest, MedianPlateTakesTheMiddleValueOfEveryChannel) {
    std::vector<cv::Mat> frames;
    for (int v : {10, 200, 30, 40, 250}) {
        frames.emplace_back(2, 3, CV_8UC3, cv::Scalar(v, 255 - v, v / 2));
    }
    const cv::Mat plate = MedianPlate(frames);
    // Each channel is sorted by itself: 10, 30, 40, 200, 250 gives 40, then 5, 55, 215, 225, 245
    // gives 215, and 5, 15, 20, 100, 125 gives 20. A mean would give 106 in the first channel.
    EXPECT_EQ(plate.at<cv::Vec3b>(1, 2), cv::Vec3b(40, 215, 20));
    // No frames give an empty plate rather than an exception.
    EXPECT_TRUE(MedianPlate({}).empty());
}

TEST(SegmentationTest, SettingsThatCannotWorkAreRefused) {
    struct CCase {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(CSegmentSettings&);
    };
    const CCase cases[] = {
        {"Cr reversed", [](CSegmentSettings& s) { s.crMin = 180; }},
        {"Cb above a byte", [](CSegmentSettings& s) { s.cbMax = 300; }},
        {"skin inside skin",
         [](CSegmentSettings& s) {
             s.method = ESegmentMethod::kSkin;
             // keepSkin is accepted together with kBlue elsewhere in these tests; it is the
             // combination with kSkin that is refused.
             s.keepSkin = true;
         }},
        {"no plate frames",
         [](CSegmentSettings& s) {
             // The method is set as well because the plate frame count matters for kPlate; imports
             // by other methods run with a count of 0.
             s.method = ESegmentMethod::kPlate;
             s.plateFrames = 0;
         }},
        {"too many plate frames",
         [](CSegmentSettings& s) {
             s.method = ESegmentMethod::kPlate;
             s.plateFrames = kMaxPlateFrames + 1;
         }},
    };
    EXPECT_EQ(CheckSegmentSettings({}), "");
    for (const CCase& c : cases) {
        // Each case starts again from the defaults, which the check above accepts, so a refusal
        // can only come from the change made here.
        CSegmentSettings settings;
        c.change(settings);
        EXPECT_NE(CheckSegmentSettings(settings), "") << c.name;
    }
    ESegmentMethod method;
    EXPECT_TRUE(ParseSegmentMethod("plate", method));
    EXPECT_EQ(method, ESegmentMethod::kPlate);
    // Method names are matched with their case, so a capital letter makes the name unknown.
    EXPECT_FALSE(ParseSegmentMethod("Blue", method));
}

// Halo of a perfect mask: the true background set to white, then encoded.
double PerfectMaskHalo(int quality, bool fullChroma) {
    CSampleVideoOptions video;
    video.width = 640;
    video.height = 480;
    CMaskScore score;
    CJpegEncoder encoder;
    for (int frame = 0; frame < 4; ++frame) {
        cv::Mat image, foreground;
        RenderSampleVideoFrame(video, frame, image, &foreground);
        // setTo writes where its mask is nonzero, so the inverted foreground selects the
        // background. Any pixel outside the mask that is not white after decoding therefore comes
        // from JPEG alone.
        image.setTo(cv::Scalar(255, 255, 255), ~foreground);
        std::vector<unsigned char> bytes;
        std::string reason;
        const bool encoded = fullChroma ? encoder.Encode(image, quality, bytes, reason)
                                        : encoder.Encode420(image, quality, bytes, reason);
        EXPECT_TRUE(encoded) << reason;
        score.Add(cv::imdecode(bytes, cv::IMREAD_COLOR), foreground);
    }
    // The four frames share one score, so this is total halo over total true area, not a mean of
    // four fractions.
    return score.HaloFraction();
}

TEST(JpegHaloTest, FullChromaAtQuality100LeavesTheSmallestHalo) {
    const double q95 = PerfectMaskHalo(95, false);
    const double q100 = PerfectMaskHalo(100, false);
    const double full = PerfectMaskHalo(100, true);
    std::printf(
        "halo of a perfect mask: %.2f %% (95, 4:2:0), %.2f %% (100, 4:2:0), %.2f %% "
        "(100, 4:4:4)\n",
        100 * q95, 100 * q100, 100 * full);
    // The order of the three results is what matters most here; the last bound also holds the best
    // setting below 2 % of the true area.
    EXPECT_LT(full, q100);
    EXPECT_LT(q100, q95);
    EXPECT_LT(full, 0.02);
}

TEST(JpegHaloTest, EncodesEveryFrameSizeAndRefusesOtherTypes) {
    CJpegEncoder encoder;
    std::vector<unsigned char> bytes;
    std::string reason;
    // Each side is one more than a multiple of 8, such as 17 = 2 × 8 + 1, so the last 8 × 8 JPEG
    // block in both directions holds a single column or row of real pixels.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(17, 9), cv::Size(321, 241)}) {
        const cv::Mat image(size, CV_8UC3, cv::Scalar(10, 200, 30));
        ASSERT_TRUE(encoder.Encode(image, 100, bytes, reason)) << reason;
        const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_COLOR);
        EXPECT_EQ(decoded.size(), size);
        // A flat colour has no detail to lose, so only rounding remains, and 2 levels per channel
        // are allowed for it.
        EXPECT_LE(cv::norm(decoded, image, cv::NORM_INF), 2);
    }
    EXPECT_FALSE(encoder.Encode(cv::Mat(4, 4, CV_8UC1, cv::Scalar(0)), 100, bytes, reason));
    EXPECT_FALSE(reason.empty());
}

}  // namespace
