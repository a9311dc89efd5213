// A sequence's frames projected onto a model without writing anything: the
// read-only per-frame step on each frame, then the projection of its record.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "features/SignSample.h"
#include "model/EigenModel.h"

struct CSequenceProjection {
    std::vector<std::string> frameNames;
    // One block per frame that could be decoded, in listing order.
    std::vector<CProjectionBlock> projections;
    // Frames that could not be decoded, left out.
    std::vector<std::string> undecodable;
};

// Projects the "*.jpg" frames of `directory`. With `onFrame`, frames are
// taken one after another on the calling thread and each decoded frame is
// shown to it (its index, the number of frames, its name and pixels) before
// it is measured; returning false stops. Without, they are measured on the
// task arena's threads. False with a reason when the directory holds no
// frame or none can be decoded.
bool ProjectSequence(const std::string& directory, const CEigenModel& model,
                     CSequenceProjection& result, std::string& reason,
                     const std::function<bool(int index, int count, const std::string& name,
                                              const cv::Mat& frame)>& onFrame = {});
