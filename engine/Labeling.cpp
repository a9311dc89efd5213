#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/AslEngine.h"
#include "engine/Listing.h"
#include "frames/FrameDecoder.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

constexpr int kPollMs = 100;
constexpr int kFinalPollMs = 1000;

// A failure the operator must hear of goes to standard output and to a message box.
void ReportFailure(IOwnerWindow* owner, const std::string& message) {
    std::printf("%s", message.c_str());
    if (owner != nullptr) {
        owner->ShowMessage(message);
    }
}

}  // namespace

bool CAslEngine::WaitForOperator(int pollMs) {
    // The step is used up by this frame; Play or Stop pressed at the same
    // instant must not be lost, hence one compare-and-exchange.
    int expected = kStep;
    playState.compare_exchange_strong(expected, kStop);
    while (playState.load() == kStop) {
        // Sleep in short slices so that a stop request is seen within 100 ms.
        for (int slept = 0; slept < pollMs; slept += kPollMs) {
            if (stopRequested) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kPollMs, pollMs)));
        }
    }
    return !stopRequested;
}

bool CAslEngine::LabelSequence(const std::string& directory, std::string& resultText) {
    COperationGuard guard(*this);
    if (!guard.Owned()) {
        if (ownerDialog != nullptr) {
            ownerDialog->ShowMessage(kEngineBusyMessage);
        }
        return false;
    }
    const bool again = LabelSequenceWalk(directory, resultText);
    if (ownerDialog != nullptr) {
        ownerDialog->WalkFinished();
    }
    return again;
}

bool CAslEngine::LabelSequenceWalk(const std::string& directory, std::string& resultText) {
    // The count itself is discarded; only its diagnostic is visible.
    CountEntries(directory, "*.jpg");

    playState = kStop;
    sequenceDir = directory;
    searchPattern = JoinPath(directory, "*.jpg");

    const CDirListing listing = ListDirectory(directory, "*.jpg");
    if (!listing.started) {
        std::printf("No .TXT files found.");
        return false;
    }

    framesLoaded = 0;
    playState = kStop;

    const std::string labelPath = JoinPath(directory, "label.txt");
    FilePtr labelFile(std::fopen(labelPath.c_str(), "w+"));
    if (!labelFile) {
        ReportFailure(ownerDialog, "Cannot create " + labelPath + ": " + std::strerror(errno));
        return false;
    }

    // Writes one line; a failed write (a full disk) ends the walk with a report,
    // since every later line would be lost as well.
    auto writeLabelLine = [&]() -> bool {
        const bool coar = coarticulationCheck != nullptr && coarticulationCheck->IsChecked();
        const std::string line = coar                   ? std::string("coar")
                                 : labelEdit != nullptr ? labelEdit->GetText()
                                                        : std::string();
        errno = 0;
        // Flushed at once: lines written so far stay on disk whatever happens.
        if (std::fprintf(labelFile.get(), "%s\n", line.c_str()) < 0 ||
            std::fflush(labelFile.get()) != 0) {
            ReportFailure(ownerDialog, "Cannot write " + labelPath + ": " +
                                           std::strerror(errno != 0 ? errno : EIO));
            return false;
        }
        return true;
    };

    const int fileCount = static_cast<int>(listing.names.size());
    if (fileCount == 0) {  // the listing failed before its first entry
        std::printf("Couldn't find next file.");
        return false;
    }
    auto lastShown = std::chrono::steady_clock::now();
    for (int index = 0; index < fileCount; ++index) {
        const std::string& fileName = listing.names[index];
        const std::string framePath = JoinPath(directory, fileName);

        if (!WaitForOperator(kPollMs)) {
            return false;
        }
        // At a slower Play rate each frame stays on screen for 1 / rate seconds.
        const int rate = playRate.load();
        if (index > 0 && rate > 0 && playState.load() == kPlay) {
            const auto due = lastShown + std::chrono::microseconds(1000000 / rate);
            while (std::chrono::steady_clock::now() < due && playState.load() == kPlay) {
                if (stopRequested) {
                    return false;
                }
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    due - std::chrono::steady_clock::now(), std::chrono::milliseconds(kPollMs)));
            }
            // Stop pressed while the frame was held takes effect before the load.
            if (!WaitForOperator(kPollMs)) {
                return false;
            }
        }

        // An undecodable frame leaves the previous image in place.
        cv::Mat frame = LoadColourFrame(framePath);
        if (frame.empty()) {
            std::printf("Couldn't load %s.", framePath.c_str());
        } else {
            std::lock_guard<std::mutex> lock(displayMutex);
            loadedFrame = std::move(frame);
        }
        if (framesLoaded > 0 && !writeLabelLine()) {
            return false;
        }
        // The buffers are created at the first frame that decodes, and follow
        // the frame size when it changes.
        EnsureLabelingBuffers();
        RefreshDisplay();
        lastShown = std::chrono::steady_clock::now();
        if (ownerDialog != nullptr) {
            ownerDialog->WalkPosition(index + 1, fileCount, fileName);
        }
        if (index + 1 == fileCount && listing.failed) {
            std::printf("Couldn't find next file.");
            return false;
        }
        ++framesLoaded;
    }

    if (!WaitForOperator(kFinalPollMs)) {
        return false;
    }
    if (!writeLabelLine()) {
        return false;
    }
    if (std::fclose(labelFile.release()) != 0) {
        ReportFailure(ownerDialog, "Cannot write " + labelPath + ": " + std::strerror(errno));
        return false;
    }

    resultText = "over " + directory;

    const std::string text = "the sequence " + directory +
                             " is done!\r\n Click Yes to Proceed to next sequence, No to relabel "
                             "this one";
    const bool yes = ownerDialog == nullptr || ownerDialog->AskYesNo(text);
    return !yes;
}
