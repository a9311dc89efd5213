/*
 * Computes the features of the loaded frame, adds them to a sign's sample, appends a relation
 * record when a file is given and writes the frame's result file.
 */
#include "features/FrameFeatures.h"

#include <cerrno>

#include "engine/AslEngine.h"
#include "features/FeatureFiles.h"

bool CAslEngine::ExtractFrameFeatures(const std::string& framePath, std::FILE* relationFile,
                                      CSignSample& sample) {
    cropSide = kCropSide;
    frameWidth = loadedFrame.cols;
    frameHeight = loadedFrame.rows;
    const CFrameFeatures features = ComputeFrameFeatures(loadedFrame, cropSide);
    sample.centroids.push_back(features.centroid);
    sample.extents.push_back(features.extents);
    int recordError = 0;
    if (relationFile != nullptr) {
        // Cleared so that a failure leaves its own code, not an older one; EIO stands in when none
        // was set.
        errno = 0;
        if (!AppendRelationRecord(relationFile, features.relation)) {
            recordError = errno != 0 ? errno : EIO;
        }
    }
    // The result file is written whatever happened to the record.
    WriteResultFile(framePath, features.centroid, features.ellipse);
    sample.huMoments.push_back(features.huMoments);
    errno = recordError;
    return recordError == 0;
}
