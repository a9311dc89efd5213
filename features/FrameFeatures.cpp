#include "features/FrameFeatures.h"

#include <vector>

#include "features/MotionEnergy.h"

namespace {

// The images and points of one frame's step, kept per thread.
struct CStepScratch {
    cv::Mat crop;
    cv::Mat boundary;
    std::vector<cv::Point2f> points;
};

CFrameFeatures ComputeFromScan(const cv::Mat& frame, const CSilhouette& silhouette, int cropSide) {
    thread_local CStepScratch s;
    CFrameFeatures features;
    features.centroid = silhouette.centroid;
    features.extents = silhouette.extents;
    CutGreyCrop(frame, silhouette.centroid, cropSide, s.crop);
    ExtractBoundary(s.crop, s.boundary);
    ComputeRelationalDistribution(s.boundary, features.relation);
    features.huMoments = ComputeHuMoments(s.boundary);
    CollectBoundaryPoints(s.boundary, s.points);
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
