/*
 * Turns one frame into its measures: the three entry points find the silhouette, then share one
 * path from crop to boundary to descriptors. They differ in the silhouette call they make, in
 * which of two routines cuts the crop, and in whether the caller gets a grey image. The working
 * images stay with the thread, so calls on different threads do not overwrite each other's.
 */
#include "features/FrameFeatures.h"

#include <vector>

#include "features/MotionEnergy.h"

namespace {

// The images and points of one frame's step, kept per thread.
struct CStepScratch {
    cv::Mat crop;
    cv::Mat boundary;
    CBoundaryPoints gathered;
    std::vector<cv::Point2f> points;
};

// `scanned`: whether the frame's background is blackened already.
CFrameFeatures ComputeFromScan(const cv::Mat& frame, const CSilhouette& silhouette, int cropSide,
                               bool scanned = true) {
    thread_local CStepScratch s;
    CFrameFeatures features;
    features.centroid = silhouette.centroid;
    features.extents = silhouette.extents;
    features.box = silhouette.box;
    if (scanned) {
        CutGreyCrop(frame, silhouette.centroid, cropSide, s.crop);
    } else {
        CutGreyCropOfRawFrame(frame, silhouette.centroid, cropSide, s.crop);
    }
    ExtractBoundary(s.crop, s.boundary);
    // One pass over the boundary serves every measure taken from it.
    GatherBoundaryPoints(s.boundary, s.gathered);
    // `features` is new in each call, so the matrix made here has its own buffer and outlives the
    // scratch, which the next call on this thread overwrites.
    ComputeRelationalDistribution(s.gathered, features.relation);
    features.huMoments = ComputeHuMoments(s.gathered);
    CollectBoundaryPoints(s.gathered, s.points);
    // ExtractBoundary leaves the border 0, so dropping border cells loses no point here.
    features.boundaryPoints = static_cast<int>(s.points.size());
    features.ellipse = ComputeEllipseValues(s.points);
    return features;
}

}  // namespace

CFrameFeatures ComputeFrameFeatures(cv::Mat& frame, int cropSide) {
    const CSilhouette silhouette = ScanSilhouette(frame);
    return ComputeFromScan(frame, silhouette, cropSide);
}

CFrameFeatures ComputeFrameFeatures(cv::Mat& frame, int cropSide, cv::Mat& grey) {
    const CSilhouette silhouette = ScanSilhouette(frame, grey);
    if (frame.type() != CV_8UC3) {
        ConvertToMotionGrey(frame, grey);
    }
    return ComputeFromScan(frame, silhouette, cropSide);
}

CFrameFeatures MeasureFrameFeatures(const cv::Mat& frame, int cropSide, cv::Mat& grey) {
    const CSilhouette silhouette = MeasureSilhouette(frame, grey);
    if (frame.type() != CV_8UC3) {
        ConvertToMotionGrey(frame, grey);
    }
    return ComputeFromScan(frame, silhouette, cropSide, false);
}
