// What every input of the JPEG frame path must give, shared by its fuzz
// target and the test that replays its corpus: the bytes decoded as the walks
// decode frames, then the per-frame step as `vantrel-cli features` runs it.
#pragma once

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "features/FrameFeatures.h"
#include "frames/FrameDecoder.h"
#include "frames/JpegDecoder.h"

namespace fuzz {

// Frames of more pixels than this are left out of fuzzing: they are valid,
// but a few bytes of header would make each run allocate gigabytes.
inline constexpr long long kFuzzMaxPixels = 4'000'000;

inline std::string CheckJpegFrame(std::string_view input) {
    const std::vector<unsigned char> bytes(input.begin(), input.end());
    // Only JPEG data: anything else goes to OpenCV's own codecs.
    if (!LooksLikeJpeg(bytes.data(), bytes.size())) {
        return "";
    }
    cv::Size size;
    const bool sized = PeekFrameSize(bytes, size);
    if (sized && static_cast<long long>(size.width) * size.height > kFuzzMaxPixels) {
        return "";
    }
    cv::Mat frame;
    if (!DecodeFrameBytes(bytes, frame)) {
        return frame.empty() ? "" : "a frame that failed to decode is not empty";
    }
    if (!sized) {
        return "a frame decoded without a size in its header";
    }
    if (frame.type() != CV_8UC3 || frame.size() != size) {
        return "the decoded frame is not the header's size in three channels";
    }
    const CFrameFeatures features = ComputeFrameFeatures(frame);
    if (features.relation.rows != 32 || features.relation.cols != 32 ||
        features.relation.type() != CV_32FC1) {
        return "the relational distribution is not 32 x 32 floats";
    }
    if (features.centroid != kNoSilhouette &&
        (features.centroid.first < 0 || features.centroid.first >= size.width ||
         features.centroid.second < 0 || features.centroid.second >= size.height ||
         features.extents.first < 0 || features.extents.first >= size.width ||
         features.extents.second < 0 || features.extents.second >= size.height)) {
        return "the centroid or the extents lie outside the frame";
    }
    if (features.boundaryPoints < 0 || features.boundaryPoints > 200 * 200) {
        return "more boundary points than the crop has cells";
    }
    return "";
}

}  // namespace fuzz
