// Synthetic recordings for tests and benchmarks: the sample signer of the
// sample database, in a grey-green shirt, over a blue backdrop with uneven
// lighting, the signer's shadow and sensor noise, or over a textured scene for
// the clean-plate method. The true masks come with every frame.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

enum class ESampleBackdrop { kBlue, kScene };

struct CSampleVideoOptions {
    ESampleBackdrop backdrop = ESampleBackdrop::kBlue;
    int frames = 48;
    int width = 320;
    int height = 240;
    std::uint64_t seed = 1;
    double frameRate = 25;
    // Frames of the empty scene before the signer appears (a clean plate).
    int emptyFrames = 0;
};

inline constexpr int kSampleVideoMaxFrames = 100000;

// Empty when the options can be rendered, otherwise why not.
std::string CheckSampleVideoOptions(const CSampleVideoOptions& options);

// Frame `frame` (0-based) before encoding, CV_8UC3; `foreground` receives the
// signer with the shirt, `skin` the skin-coloured parts only (both CV_8UC1,
// 255 = inside).
void RenderSampleVideoFrame(const CSampleVideoOptions& options, int frame, cv::Mat& image,
                            cv::Mat* foreground = nullptr, cv::Mat* skin = nullptr);

// Encodes the recording to `path`: H.264 for .mp4, .mov and .mkv, Motion JPEG
// for .avi. With `masksDir`, also writes `masksDir`/foreground/0001.png, ...
// and `masksDir`/skin/0001.png, ... False with the reason on failure.
bool WriteSampleVideo(const std::string& path, const CSampleVideoOptions& options,
                      const std::string& masksDir, std::string& error);
