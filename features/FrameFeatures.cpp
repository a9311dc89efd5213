#include "features/FrameFeatures.h"

CFrameFeatures ComputeFrameFeatures(cv::Mat& frame, int cropSide) {
    CFrameFeatures features;
    const CSilhouette silhouette = ScanSilhouette(frame);
    features.centroid = silhouette.centroid;
    features.extents = silhouette.extents;

    cv::Mat crop = CutGreyCrop(frame, silhouette.centroid, cropSide);
    ExtractBoundary(crop, crop);
    ComputeRelationalDistribution(crop, features.relation);
    features.huMoments = ComputeHuMoments(crop);
    const std::vector<cv::Point2f> points = CollectBoundaryPoints(crop);
    features.boundaryPoints = static_cast<int>(points.size());
    features.ellipse = ComputeEllipseValues(points);
    return features;
}
