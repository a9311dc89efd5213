// The ".asl" model file: a principal-component model of the relational
// feature (mean, 100 basis vectors, 100 eigenvalues) and every sign sample, as
// flat little-endian fields without header or padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "features/SignSample.h"

inline constexpr int kModelBasisCount = 100;
// Width and height of the feature grid every model file holds.
inline constexpr int kModelFeatureSide = 32;
inline constexpr std::size_t kModelMaxNameLength = 255;
// Everything before the first sample record of a 32 × 32 model.
inline constexpr std::size_t kModelHeaderBytes =
    12 + 4 * (1 + kModelBasisCount) * kModelFeatureSide * kModelFeatureSide + 4 * kModelBasisCount +
    4;
// projection, centroid, extent, Hu moments, motion energy
inline constexpr std::size_t kModelFrameRecordBytes = 4 * 100 + 8 + 8 + 8 * 7 + 4;

// Loading a model file takes at most this much memory plus this many bytes
// per byte of the file; a file that would need more is refused.
inline constexpr std::uint64_t kModelLoadBaseBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kModelLoadBytesPerFileByte = 4;

// What the writer takes, borrowed from the engine. A matrix that is empty or
// shorter than the layout asks, a missing basis vector and a per-frame array
// shorter than the sample's frame count are written as zeros.
struct CModelSource {
    std::int32_t totalFrameCount = 0;
    // Recorded as both width and height; must be kModelFeatureSide.
    std::int32_t side = kModelFeatureSide;
    const cv::Mat* meanVector = nullptr;
    const std::vector<cv::Mat>* eigenVectors = nullptr;
    const cv::Mat* eigenValues = nullptr;
    const std::vector<std::unique_ptr<CSignSample>>* samples = nullptr;
};

// What a model file holds.
struct CModelContents {
    std::int32_t totalFrameCount = 0;
    std::int32_t width = kModelFeatureSide;
    std::int32_t height = kModelFeatureSide;
    cv::Mat meanVector;                 // width × height rows, CV_32FC1
    std::vector<cv::Mat> eigenVectors;  // 100 of width × height rows, CV_32FC1
    cv::Mat eigenValues;                // 100 rows, CV_32FC1
    std::vector<std::unique_ptr<CSignSample>> samples;
};

class CByteSource;

// Lays the model out as the file's bytes. False with a reason when the data
// does not fit the layout (a name above 255 characters, a negative count).
bool EncodeModel(const CModelSource& source, std::string& bytes, std::string& reason);

// Reads a whole model from `source`, checking every count and length before
// anything is allocated, that the samples fit the memory the file's size
// allows (kModelLoadBaseBytes + kModelLoadBytesPerFileByte × size) and that
// the data ends where the layout ends. False
// with a reason otherwise; `contents` is then unspecified.
bool DecodeModel(CByteSource& source, CModelContents& contents, std::string& reason);
bool DecodeModel(std::string_view bytes, CModelContents& contents, std::string& reason);

// Appends one frame record of kModelFrameRecordBytes bytes to `sample`'s
// per-frame arrays.
void DecodeModelFrame(const unsigned char* record, CSignSample& sample);

// Saves through a temporary file, so a failed save leaves any old file as it
// was. `error` gets "Cannot write <path>: <reason>".
bool WriteModelFile(const std::string& path, const CModelSource& source, std::string& error);

// Loads and validates the whole file. `error` gets
// "<path> is not a valid model file: <reason>".
bool ReadModelFile(const std::string& path, CModelContents& contents, std::string& error);
