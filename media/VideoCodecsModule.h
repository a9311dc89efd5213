// The functions of the video codecs module (libvantrel_videocodecs.so), the
// only part of the programs that links OpenCV's videoio.
#pragma once

#include <memory>
#include <string>

#include "media/VideoCodecs.h"

extern "C" {
// Fill `source` or `sink`, or leave it empty with the reason; never throw.
using VantrelOpenVideoSource = void (*)(const char* path, std::unique_ptr<CVideoSource>* source,
                                        std::string* reason);
using VantrelOpenVideoSink = void (*)(const char* path, const char* fourcc, double frameRate,
                                      int width, int height, std::unique_ptr<CVideoSink>* sink,
                                      std::string* reason);
}

inline constexpr const char* kVideoCodecsModule = "libvantrel_videocodecs.so";
inline constexpr const char* kOpenVideoSourceSymbol = "vantrel_open_video_source";
inline constexpr const char* kOpenVideoSinkSymbol = "vantrel_open_video_sink";
