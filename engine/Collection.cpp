#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>

#include "engine/AslEngine.h"
#include "engine/Listing.h"
#include "features/FeatureFiles.h"
#include "features/MotionEnergy.h"

namespace {

constexpr const char* kNoFilesFound = "No .TXT files found.";
constexpr const char* kNoNextFile = "Couldn't find next file.";
constexpr const char* kCollectionStopped = "Collection stopped.";
constexpr const char* kProgressTitle = "Training Progress";
constexpr const char* kProgressText = "Now Training the ASL Database ...\n\nLoading Database ...";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void SetReason(std::string* reason, const std::string& text) {
    if (reason != nullptr) {
        *reason = text;
    }
}

// The diagnostic as printed, followed by the entry or path it concerns.
std::string ReasonAt(const char* diagnostic, const std::string& path) {
    return std::string(diagnostic) + " (" + path + ")";
}

// Frames load as stored: three channels, EXIF orientation ignored.
cv::Mat LoadColourFrame(const std::string& path) {
    try {
        return cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception&) {
        return {};
    }
}

// What one sign's frames carry from one frame to the next.
struct CSignWalk {
    CSignSample& sample;
    std::FILE* relationFile;
};

// One frame of a sign: load, per-frame step, grey image, motion energy.
// False when the frame cannot be decoded; it then leaves no trace.
bool CollectFrame(CAslEngine& engine, const std::string& framePath, CSignWalk& walk) {
    cv::Mat frame = LoadColourFrame(framePath);
    if (frame.empty()) {
        std::printf("Couldn't load %s.", framePath.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(engine.DisplayMutex());
        engine.loadedFrame = std::move(frame);
    }
    // The grey images follow the frame size; a pair across a change of size
    // cannot be compared and has no motion.
    const cv::Size size = engine.loadedFrame.size();
    bool resized = false;
    if (engine.greyFrame.size() != size || engine.greyFrame.type() != CV_8UC1 ||
        engine.motionImage.size() != size || engine.motionImage.type() != CV_8UC1) {
        engine.frameWidth = size.width;
        engine.frameHeight = size.height;
        engine.greyFrame.create(size, CV_8UC1);
        engine.motionImage.create(size, CV_8UC1);
        resized = true;
    }

    engine.ExtractFrameFeatures(framePath, walk.relationFile, walk.sample);
    ++walk.sample.frameCount;
    ++engine.totalFrameCount;

    if (engine.totalFrameCount > 1 && !resized) {
        engine.greyFrame.copyTo(engine.motionImage);
    }
    ConvertToMotionGrey(engine.loadedFrame, engine.greyFrame);
    if (walk.sample.frameCount > 1) {
        walk.sample.motionEnergy.push_back(
            resized ? 0.0F : ComputeMotionEnergy(engine.greyFrame, engine.motionImage));
    }
    return true;
}

}  // namespace

bool CAslEngine::CollectDatabase(const std::string& path, std::string* reason) {
    COperationGuard guard(*this);
    if (!guard.Owned()) {
        SetReason(reason, kEngineBusyMessage);
        return false;
    }
    return CollectDatabaseWalk(path, reason);
}

bool CAslEngine::CollectDatabaseWalk(const std::string& path, std::string* reason) {
    if (StopRequested()) {
        SetReason(reason, kCollectionStopped);
        return false;
    }
    FilePtr relationFile(std::fopen(kRelationFileName, "wb+"));
    if (!relationFile) {
        SetReason(reason, std::string("Couldn't create ") + kRelationFileName + " (" +
                              std::strerror(errno) + ").");
        return false;
    }

    const int n = CountEntries(path, "*.*");
    progressWindow->Create(ownerDialog, kProgressTitle, true);
    progressWindow->SetText(kProgressText);
    progressWindow->SetRange(0, n * (n + 2), 1);
    totalFrameCount = 0;

    const CDirListing entries = ListDirectory(path, "*.*");
    if (!entries.started) {
        std::printf("%s", kNoFilesFound);
        SetReason(reason, ReasonAt(kNoFilesFound, path));
        return false;
    }
    for (const std::string& name : entries.names) {
        if (name == "." || name == "..") {
            continue;
        }
        if (StopRequested()) {
            SetReason(reason, kCollectionStopped);
            return false;
        }
        const std::string entryPath = JoinPath(path, name);
        auto sample = std::make_unique<CSignSample>();
        sample->name = name;
        sample->frameCount = 0;

        const CDirListing frames = ListDirectory(entryPath, "*.jpg");
        if (!frames.started) {
            std::printf("%s", kNoFilesFound);
            SetReason(reason, ReasonAt(kNoFilesFound, entryPath));
            return false;
        }
        progressWindow->StepIt();
        progressWindow->PumpMessages(true);

        CSignWalk walk{*sample, relationFile.get()};
        for (const std::string& frameName : frames.names) {
            if (StopRequested()) {
                SetReason(reason, kCollectionStopped);
                return false;
            }
            CollectFrame(*this, JoinPath(entryPath, frameName), walk);
        }
        if (frames.failed) {
            std::printf("%s", kNoNextFile);
            SetReason(reason, ReasonAt(kNoNextFile, entryPath));
            return false;
        }
        // Every decoded frame has one energy: the last one repeats the one
        // before it, and a sign of one frame has no motion.
        if (sample->frameCount == 1) {
            sample->motionEnergy.push_back(0.0F);
        } else if (sample->frameCount > 1) {
            sample->motionEnergy.push_back(sample->motionEnergy.back());
        }
        signSamples.push_back(std::move(sample));
    }
    if (entries.failed) {
        std::printf("%s", kNoNextFile);
        SetReason(reason, ReasonAt(kNoNextFile, path));
        return false;
    }
    return true;
}

void CAslEngine::CollectCategories(
    const std::string& directory,
    const std::function<void(const std::string& categoryPath)>& onCategory,
    const std::function<void(const std::string& categoryPath, const std::string& reason)>&
        onCategoryDone) {
    auto done = [&](const std::string& categoryPath, const std::string& reason) {
        if (onCategoryDone) {
            onCategoryDone(categoryPath, reason);
        }
    };
    COperationGuard guard(*this);
    if (!guard.Owned()) {
        done(directory, kEngineBusyMessage);
        return;
    }
    // The listing is taken once; the walks below do not change what it holds.
    const CDirListing categories = ListDirectory(directory, "*.*");
    if (!categories.started) {
        std::printf("%s", kNoFilesFound);
        done(directory, ReasonAt(kNoFilesFound, directory));
        return;
    }
    for (const std::string& name : categories.names) {
        // "." and ".." would walk the chosen folder itself and its parent.
        if (name == "." || name == "..") {
            continue;
        }
        if (StopRequested()) {
            done(directory, kCollectionStopped);
            return;
        }
        const std::string categoryPath = JoinPath(directory, name);
        if (onCategory) {
            onCategory(categoryPath);
        }
        std::string reason;
        const bool complete = CollectDatabaseWalk(categoryPath, &reason);
        done(categoryPath, complete ? std::string() : reason);
        if (StopRequested()) {
            return;
        }
    }
    if (categories.failed) {
        std::printf("%s", kNoNextFile);
        done(directory, ReasonAt(kNoNextFile, directory));
    }
}
