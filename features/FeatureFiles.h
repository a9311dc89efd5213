// The two files of the per-frame step: one 4096-byte record per frame in the
// relation file, and a 20-byte result file beside each frame. Both hold raw
// little-endian IEEE floats, whatever the host.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "features/Relational.h"
#include "features/SignSample.h"

inline constexpr const char* kRelationFileName = "relationfile.tmp";
inline constexpr std::size_t kRelationRecordBytes = 32 * 32 * 4;
inline constexpr const char* kResultFileSuffix = ".rlt";
inline constexpr std::size_t kResultFileBytes = 5 * 4;

// Stores `value` at `out` as four little-endian bytes.
void PutFloatLE(float value, unsigned char* out);
float GetFloatLE(const unsigned char* in);

// Appends the 32 × 32 `feature` (CV_32FC1) to `file` row by row, top row
// first, as one block; false when the block was not written whole.
bool AppendRelationRecord(std::FILE* file, const cv::Mat& feature);
// The same record into the kRelationRecordBytes at `out`; false, with nothing
// written, when `feature` is not a 32 × 32 CV_32FC1 matrix.
bool EncodeRelationRecord(const cv::Mat& feature, unsigned char* out);

// Writes `framePath` + ".rlt": centroid x, centroid y, then the three ellipse
// values. When it cannot be created or written whole (a full disk), removes
// what it left of it, says "Couldn't create <name>." on standard output,
// counts the failure in the running CResultFileTally and returns false; with
// `message`, the text goes there instead, for a caller that prints it later
// in its own order.
bool WriteResultFile(const std::string& framePath, CIntPair centroid, const CEllipseValues& ellipse,
                     std::string* message = nullptr);

// Counts, while it lives, the result files WriteResultFile could not write on
// any thread, with the system's reason for the first. One tally runs at a
// time in a process; one made while another runs counts nothing.
class CResultFileTally {
  public:
    CResultFileTally();
    ~CResultFileTally();
    CResultFileTally(const CResultFileTally&) = delete;
    CResultFileTally& operator=(const CResultFileTally&) = delete;

    int Failures() const;
    // The reason of the failure that came first in time.
    std::string FirstReason() const;
    // The reason `name` could not be written, when it is among the first
    // failures (kept for the first 1024); empty otherwise. Workers write in
    // about the order they are asked to, so the first in the walk's order is
    // among them.
    std::string ReasonFor(const std::string& name) const;
    // Called by WriteResultFile.
    void Count(const std::string& name, const std::string& reason);

  private:
    struct CState;
    std::unique_ptr<CState> state;
    bool installed = false;
};
