/*
 * Lists a directory's frames, turns each into a relation record and projects the records in one
 * call. Loading and measuring run one by one when there is a callback and through ParallelFor
 * otherwise; both ways fill records and decoded by listing index, so the order of the results does
 * not depend on which task ends first. Undecodable frames are then squeezed out, which keeps
 * frameNames and projections in step. When no frame can be decoded, the call fails with their
 * names left in undecodable.
 */
#include "model/SequenceProjection.h"
#include "model/ParallelFor.h"

#include "engine/Listing.h"
#include "features/FrameFeatures.h"
#include "frames/FrameDecoder.h"

namespace {

// Frames load as the collection loads them: only regular files, three
// channels, stored orientation, nothing that decodes only in part.
cv::Mat LoadFrame(const std::string& path) {
    return LoadColourFrame(path);
}

// The frame's relation record, or false when it cannot be decoded.
bool MeasureRecord(const cv::Mat& frame, std::vector<float>& record) {
    if (frame.empty()) {
        return false;
    }
    cv::Mat grey;
    const CFrameFeatures features = MeasureFrameFeatures(frame, kCropSide, grey);
    record.assign(kRelationValues, 0.0F);
    // The copy below reads kRelationValues floats in one run, which needs a matrix without gaps
    // between its rows.
    const cv::Mat relation =
        features.relation.isContinuous() ? features.relation : features.relation.clone();
    std::copy(relation.ptr<float>(), relation.ptr<float>() + kRelationValues, record.begin());
    return true;
}

}  // namespace

bool ProjectSequence(const std::string& directory, const CEigenModel& model,
                     CSequenceProjection& result, std::string& reason,
                     const std::function<bool(int index, int count, const std::string& name,
                                              const cv::Mat& frame)>& onFrame) {
    const CDirListing listing = ListDirectory(directory, "*.jpg");
    if (!listing.started || listing.names.empty()) {
        reason = "No *.jpg frames in " + directory;
        return false;
    }
    if (listing.failed) {
        reason = "Cannot list every frame of " + directory;
        return false;
    }
    const std::size_t count = listing.names.size();
    std::vector<std::vector<float>> records(count);
    // Held as char because vector<bool> packs flags into shared words, and the parallel tasks
    // below may write neighbouring elements at the same time.
    std::vector<char> decoded(count, 0);
    if (onFrame) {
        for (std::size_t i = 0; i < count; ++i) {
            const cv::Mat frame = LoadFrame(JoinPath(directory, listing.names[i]));
            // An undecodable frame is not shown, but it still uses up its index and is included in
            // the count.
            if (!frame.empty() &&
                !onFrame(static_cast<int>(i), static_cast<int>(count), listing.names[i], frame)) {
                reason = "Stopped.";
                return false;
            }
            decoded[i] = MeasureRecord(frame, records[i]) ? 1 : 0;
        }
    } else {
        ParallelFor(count, [&](std::size_t i) {
            decoded[i] =
                MeasureRecord(LoadFrame(JoinPath(directory, listing.names[i])), records[i]) ? 1 : 0;
        });
    }
    std::vector<float> kept;
    for (std::size_t i = 0; i < count; ++i) {
        if (decoded[i]) {
            // Names are appended, and their total is later taken as the number of records in kept,
            // so result must arrive empty.
            result.frameNames.push_back(listing.names[i]);
            kept.insert(kept.end(), records[i].begin(), records[i].end());
        } else {
            result.undecodable.push_back(listing.names[i]);
        }
    }
    if (result.frameNames.empty()) {
        reason = "No frame of " + directory + " can be decoded";
        return false;
    }
    result.projections.resize(result.frameNames.size());
    ProjectRecords(model, kept.data(), result.frameNames.size(), result.projections.data());
    return true;
}
