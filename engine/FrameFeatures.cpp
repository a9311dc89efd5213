#include "features/FrameFeatures.h"

#include "engine/AslEngine.h"
#include "features/FeatureFiles.h"

void CAslEngine::ExtractFrameFeatures(const std::string& framePath, std::FILE* relationFile,
                                      CSignSample& sample) {
    cropSide = kCropSide;
    frameWidth = loadedFrame.cols;
    frameHeight = loadedFrame.rows;
    const CFrameFeatures features = ComputeFrameFeatures(loadedFrame, cropSide);
    sample.centroids.push_back(features.centroid);
    sample.extents.push_back(features.extents);
    if (relationFile != nullptr) {
        AppendRelationRecord(relationFile, features.relation);
    }
    WriteResultFile(framePath, features.centroid, features.ellipse);
    sample.huMoments.push_back(features.huMoments);
}
