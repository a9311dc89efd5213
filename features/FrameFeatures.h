// The per-frame step as a whole, without files or engine state: silhouette,
// crop, boundary, relational distribution, Hu moments and ellipse measures.
#pragma once

#include <opencv2/core.hpp>

#include "features/Relational.h"
#include "features/SignSample.h"
#include "features/Silhouette.h"

struct CFrameFeatures {
    CIntPair centroid;
    CIntPair extents;
    // The silhouette's bounding rectangle; empty without silhouette.
    cv::Rect box;
    // 32 × 32 CV_32FC1, row v = vertical, column u = horizontal distance bin.
    cv::Mat relation;
    CHuBlock huMoments{};
    CEllipseValues ellipse;
    int boundaryPoints = 0;
};

// Runs the step on `frame` (CV_8UC3, B, G, R), whose background it blackens
// in place.
CFrameFeatures ComputeFrameFeatures(cv::Mat& frame, int cropSide = kCropSide);
// The same, leaving in `grey` what ConvertToMotionGrey makes of the blackened
// frame.
CFrameFeatures ComputeFrameFeatures(cv::Mat& frame, int cropSide, cv::Mat& grey);
// The same results without blackening `frame`, which is only read: `grey`
// and every measure are those of the blackened frame.
CFrameFeatures MeasureFrameFeatures(const cv::Mat& frame, int cropSide, cv::Mat& grey);
