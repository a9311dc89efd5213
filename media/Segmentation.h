// Separating the signer from the background of a recorded frame. Every method
// gives a mask (255 signer, 0 background) that ends with a morphological open
// and close and without components smaller than a set fraction of the frame.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

enum class ESegmentMethod { kBlue, kPlate, kSkin, kNone };

// "blue", "plate", "skin", "none".
const char* SegmentMethodName(ESegmentMethod method);
// False for a name that is none of those.
bool ParseSegmentMethod(const std::string& name, ESegmentMethod& method);

struct CSegmentSettings {
    ESegmentMethod method = ESegmentMethod::kBlue;
    // Keep only the skin-coloured part of the foreground (blue and plate).
    bool keepSkin = false;
    // blue: backdrop where blue exceeds both green and red by more than this.
    int blueMargin = 28;
    // plate: signer where some channel differs from the plate by more than this.
    int plateThreshold = 30;
    // plate: the clean plate as an image file, or else the per-pixel median
    // of the first `plateFrames` frames of the recording.
    std::string plateImage;
    int plateFrames = 25;
    // Skin model in YCrCb, inclusive ranges.
    int crMin = 133;
    int crMax = 173;
    int cbMin = 77;
    int cbMax = 127;
    // Components smaller than this fraction of the frame are dropped.
    double minComponentFraction = 0.001;
};

inline constexpr int kMaxPlateFrames = 250;

// Empty when the settings can be used, otherwise why not.
std::string CheckSegmentSettings(const CSegmentSettings& settings);

// Per-pixel median of `frames` (all CV_8UC3 of one size).
cv::Mat MedianPlate(const std::vector<cv::Mat>& frames);

// Segments frames of one size. Segment and Apply are const and may run on
// several threads at once.
class CSegmenter {
  public:
    explicit CSegmenter(CSegmentSettings settings = {});

    const CSegmentSettings& Settings() const { return settings; }
    // The empty scene for the plate method: CV_8UC3 of the frames' size.
    void SetPlate(cv::Mat plateImage) { plate = std::move(plateImage); }
    const cv::Mat& Plate() const { return plate; }

    // Mask of the signer in `frame` (CV_8UC3, B, G, R): CV_8UC1, 255 = signer.
    void Segment(const cv::Mat& frame, cv::Mat& mask) const;
    // `frame` with every background pixel exactly white (255, 255, 255).
    void Apply(const cv::Mat& frame, cv::Mat& out, cv::Mat* maskOut = nullptr) const;

  private:
    void SkinMask(const cv::Mat& frame, cv::Mat& mask) const;
    void Clean(cv::Mat& mask) const;

    CSegmentSettings settings;
    cv::Mat plate;
};
