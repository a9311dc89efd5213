#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/AslEngine.h"
#include "engine/Listing.h"
#include "engine/MemoryGuard.h"
#include "frames/FrameDecoder.h"
#include "labels/LabelFile.h"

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

// Keeps a non-empty label.txt as label.txt.bak before a walk empties it.
// Only a regular file has lines to keep; anything else is left to the walk's
// own creation of the file, which reports it.
bool KeepEarlierLines(const std::string& labelPath, std::string& reason) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(labelPath, error) ||
        std::filesystem::file_size(labelPath, error) == 0 || error) {
        return true;
    }
    return BackupLabelFile(labelPath, reason);
}

}  // namespace

std::string CAslEngine::CurrentLabelLine() {
    if (labelControls != nullptr) {
        const CLabelControlsState state = labelControls->Read();
        return state.coarticulation ? std::string(kCoarticulationLabel) : state.text;
    }
    const bool coar = coarticulationCheck != nullptr && coarticulationCheck->IsChecked();
    return coar                   ? std::string(kCoarticulationLabel)
           : labelEdit != nullptr ? labelEdit->GetText()
                                  : std::string();
}

bool CAslEngine::HoldFrame(std::chrono::steady_clock::time_point shownAt) {
    const int rate = playRate.load();
    if (rate <= 0 || playState.load() != kPlay) {
        return !stopRequested;
    }
    const auto due = shownAt + std::chrono::microseconds(1000000 / rate);
    while (std::chrono::steady_clock::now() < due && playState.load() == kPlay) {
        if (stopRequested) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            due - std::chrono::steady_clock::now(), std::chrono::milliseconds(kPollMs)));
    }
    return !stopRequested;
}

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
    std::string memoryError;
    const bool again = GuardMemory("labeling " + directory, &memoryError,
                                   [&] { return LabelSequenceWalk(directory, resultText); });
    if (!memoryError.empty() && ownerDialog != nullptr) {
        ownerDialog->ShowMessage(memoryError);
    }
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

    const int fileCount = static_cast<int>(listing.names.size());
    if (fileCount == 0) {  // the listing failed before its first entry
        std::printf("Couldn't find next file.");
        return false;
    }

    const std::string labelPath = JoinPath(directory, kLabelFileName);
    std::string backupReason;
    if (!KeepEarlierLines(labelPath, backupReason)) {
        ReportFailure(ownerDialog, "Cannot keep the lines of " + labelPath + " as " + labelPath +
                                       kLabelBackupSuffix + ": " + backupReason);
        return false;
    }
    FilePtr labelFile(std::fopen(labelPath.c_str(), "w+"));
    if (!labelFile) {
        ReportFailure(ownerDialog, "Cannot create " + labelPath + ": " + std::strerror(errno));
        return false;
    }

    // Writes one line; a failed write (a full disk) ends the walk with a report,
    // since every later line would be lost as well.
    auto writeLabelLine = [&]() -> bool {
        const std::string line = CurrentLabelLine();
        errno = 0;
        // Flushed at once: lines written so far stay on disk whatever happens.
        if (std::fprintf(labelFile.get(), "%s\n", line.c_str()) < 0 ||
            std::fflush(labelFile.get()) != 0) {
            ReportFailure(ownerDialog, "Cannot write " + labelPath + ": " +
                                           std::strerror(errno != 0 ? errno : EIO));
            return false;
        }
        if (ownerDialog != nullptr) {
            ownerDialog->LabelLineWritten(framesLoaded.load(), line);
        }
        return true;
    };

    auto lastShown = std::chrono::steady_clock::now();
    for (int index = 0; index < fileCount; ++index) {
        const std::string& fileName = listing.names[index];
        const std::string framePath = JoinPath(directory, fileName);

        if (!WaitForOperator(kPollMs)) {
            return false;
        }
        // At a slower Play rate each frame stays on screen for 1 / rate seconds;
        // Stop pressed while it is held takes effect before the load.
        if (index > 0 && playRate.load() > 0 && playState.load() == kPlay &&
            (!HoldFrame(lastShown) || !WaitForOperator(kPollMs))) {
            return false;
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
    // The last frame is held like every other one before its line is written.
    if (playRate.load() > 0 && playState.load() == kPlay &&
        (!HoldFrame(lastShown) || !WaitForOperator(kFinalPollMs))) {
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
