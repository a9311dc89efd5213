// A synthetic database for first steps, tests and benchmarks: per sign a
// directory of JPEG frames showing a face and two moving hands in skin tones on
// an exactly white background. The same options always give the same bytes.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

struct CSampleDatabaseOptions {
    int signs = 4;
    int framesPerSign = 12;
    int width = 320;
    int height = 240;
    std::uint64_t seed = 1;
    // With classes > 0: `classes` distinct signs of `repeats` recordings each,
    // named "SIGN<k>_<r>", instead of `signs` signs. Recordings of a sign vary
    // in speed (± 20 %, so in frame count about `framesPerSign`), position,
    // size and skin tone; signs differ in hand paths, hand shapes and speed.
    int classes = 0;
    int repeats = 1;
};

// Limits that WriteSampleDatabase accepts.
inline constexpr int kSampleMaxSigns = 999;
inline constexpr int kSampleMaxRepeats = 999;
inline constexpr int kSampleMaxFrames = 9999;
inline constexpr int kSampleMinSide = 32;
inline constexpr int kSampleMaxSide = 4096;
// Fixed so that the bytes of a frame depend on the options alone.
inline constexpr int kSampleJpegQuality = 100;

// Empty when the options can be written, otherwise the reason they cannot.
std::string CheckSampleDatabaseOptions(const CSampleDatabaseOptions& options);

// Directory name of sign `sign` (0-based): "sign01", "sign02", ... with at
// least two digits, more when `options.signs` needs them.
std::string SampleSignName(const CSampleDatabaseOptions& options, int sign);
// Directories the options write: `signs`, or classes × repeats.
int SampleDirectoryCount(const CSampleDatabaseOptions& options);
// Name of directory `index` (0-based) of SampleDirectoryCount: SampleSignName,
// or "SIGN<k>_<r>" with class k and recording r from 1, zero-padded alike.
std::string SampleDirectoryName(const CSampleDatabaseOptions& options, int index);
// Frames of directory `index`.
int SampleFrameCount(const CSampleDatabaseOptions& options, int index);
// Frame `frame` of directory `index`, as RenderSampleFrame.
cv::Mat RenderSampleDirectoryFrame(const CSampleDatabaseOptions& options, int index, int frame);

// File name of frame `frame` (0-based): "0001.jpg", ... with at least four digits.
std::string SampleFrameName(const CSampleDatabaseOptions& options, int frame);

// The frame before compression: CV_8UC3 in B, G, R order, `width` × `height`.
cv::Mat RenderSampleFrame(const CSampleDatabaseOptions& options, int sign, int frame);

// Writes the database into `dir`, which is created when missing and must
// otherwise be empty. On failure returns false with the reason in `error`.
bool WriteSampleDatabase(const std::string& dir, const CSampleDatabaseOptions& options,
                         std::string* error);
