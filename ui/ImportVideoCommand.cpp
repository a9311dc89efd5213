// "&Import a video...": the recording, the folder for its frames and the
// settings, then the import on the worker thread with a progress window of
// its own; at the end the new sequence is offered for labeling or review.
#include <QString>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "media/VideoImport.h"
#include "ui/ImportVideoDlg.h"
#include "ui/LabelerDlg.h"
#include "ui/ProgressWindow.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSelectVideoTitle = "Select a video to import...";
constexpr const char* kVideoFilter = "Videos (*.mp4 *.m4v *.mov *.avi *.mkv *.webm *.mpg *.mpeg)";
constexpr const char* kPickFramesFolderTitle = "Pick a Folder for the Frames";
constexpr const char* kImportProgressTitle = "Import Progress";

// An empty or new folder takes the frames itself; any other gets a sequence
// folder named after the recording, as a database does.
std::string FramesFolder(const std::string& picked, const std::string& video) {
    // The error_code overloads report failure without throwing. A path whose existence cannot be
    // read counts as new and is returned unchanged. A folder "/db" that already holds files, with
    // the recording "/v/hello.mp4", gives "/db/hello".
    std::error_code code;
    if (!fs::exists(picked, code) ||
        (fs::is_directory(picked, code) && fs::is_empty(picked, code))) {
        return picked;
    }
    return (fs::path(picked) / fs::path(video).stem()).string();
}

std::string ProgressText(const std::string& video, const CImportProgress& p) {
    char text[160];
    // With 50 of 200 frames written in 5 seconds the rate is 10, and the text reads "Frame 50 of
    // 200, 10.0 frames/s, 15 s left". Before any time has passed the rate is 0, which also keeps
    // the division below from being reached.
    const double rate = p.seconds > 0 ? p.framesWritten / p.seconds : 0;
    if (p.framesExpected > 0 && rate > 0) {
        // The expected count can be exceeded. The maximum then shows the written count as the
        // total, and the time left stays at 0 where it would turn negative.
        std::snprintf(text, sizeof text, "Frame %lld of %lld, %.1f frames/s, %.0f s left",
                      p.framesWritten, std::max(p.framesExpected, p.framesWritten), rate,
                      std::max(0.0, (p.framesExpected - p.framesWritten) / rate));
    } else {
        std::snprintf(text, sizeof text, "Frame %lld, %.1f frames/s", p.framesWritten, rate);
    }
    return "Importing " + fs::path(video).filename().string() + "\n" + text;
}

}  // namespace

// Asks for the recording, the folder and the settings in turn, and gives up without a message when
// one is cancelled. The busy check is repeated after each dialog, because another operation may
// have started while it was open.
void CLabelerDlg::OnImportVideo() {
    if (RefuseWhileBusy()) {
        return;
    }
    const std::optional<std::string> video =
        prompts->PickFile(this, CFileRequest{kSelectVideoTitle, kVideoFilter, true});
    if (!video || RefuseWhileBusy()) {
        return;
    }
    const std::optional<std::string> folder = prompts->PickDirectory(kPickFramesFolderTitle);
    if (!folder || RefuseWhileBusy()) {
        return;
    }
    CImportRequest request;
    request.videoPath = *video;
    request.outputDir = FramesFolder(*folder, *video);
    // The recording and the folder are refused before the settings are asked.
    std::string problem = CheckImportRequest(request);
    if (!problem.empty()) {
        prompts->ShowMessage(this, MessageTitle(), problem, EMessageIcon::kWarning);
        return;
    }
    CImportVideoDlg settings(*video, request.outputDir, this);
    if (settings.exec() != QDialog::Accepted || RefuseWhileBusy()) {
        return;
    }
    request.segmentation = settings.Settings();
    request.every = settings.Every();
    // Checked a second time because the request now carries the chosen segmentation and frame
    // step, and because the disk may have changed while the settings were open.
    problem = CheckImportRequest(request);
    if (!problem.empty()) {
        prompts->ShowMessage(this, MessageTitle(), problem, EMessageIcon::kWarning);
        return;
    }

    // The member owns the window and the two functions below hold only a raw pointer to it. It
    // must therefore outlive the import, which is why it is released in the completion step and
    // not when this method returns.
    importProgress = std::make_unique<CProgressWindow>();
    CProgressWindow* progress = importProgress.get();
    progress->Create(this, kImportProgressTitle, true);
    progress->SetText(ProgressText(*video, CImportProgress{}));
    progress->SetRange(0, 100, 1);
    // Meant to be asked from the worker thread. The window's cancelled flag is read on the
    // interface thread through caller.Get, so each question waits for that thread; the engine's
    // own stop flag is tried first and spares the wait.
    request.stopRequested = [this, progress] {
        return engine.StopRequested() || caller.Get([progress] { return progress->cancelled; });
    };
    // The window is redrawn ten times a second at most.
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    const std::string videoPath = *video;
    request.onProgress = [progress, last, videoPath](const CImportProgress& p) {
        const auto now = std::chrono::steady_clock::now();
        // Drops an update that comes less than 100 ms after the last one shown. The first frame
        // and the one that reaches the expected count get through regardless, so the window
        // neither starts blank nor ends short of its total.
        if (p.framesWritten > 1 && now - *last < std::chrono::milliseconds(100) &&
            p.framesWritten != p.framesExpected) {
            return;
        }
        *last = now;
        // Counts are 64-bit but the progress range is an int, so both range and position are
        // capped at 1 << 30, which is 1073741824. The range grows with the written count when more
        // frames come than expected.
        const long long total = std::max(p.framesExpected, p.framesWritten);
        progress->SetRange(0, static_cast<int>(std::min<long long>(total, 1 << 30)), 1);
        progress->SetPos(static_cast<int>(std::min<long long>(p.framesWritten, 1 << 30)));
        progress->SetText(ProgressText(videoPath, p));
    };

    // Filled by the worker task and read by the completion step. Shared ownership keeps it alive
    // after this method has returned.
    auto result = std::make_shared<CImportResult>();
    const std::string outputDir = request.outputDir;
    StartWorkerTask([request, result] { *result = ImportVideo(request); },
                    [this, result, outputDir, videoPath] {
                        if (importProgress) {
                            importProgress->DestroyWindow();
                            importProgress.reset();
                        }
                        // The progress window is already gone at this point. No question may be
                        // opened over a dialog that is going away.
                        if (engine.StopRequested()) {
                            return;  // the dialog is closing
                        }
                        std::string summary;
                        // Three outcomes: complete, begun but cut short by a cancel or an error,
                        // and never begun. Only the middle one mentions written frames and the
                        // import file, as the last has none to speak of.
                        if (result->complete) {
                            summary = "Imported " + std::to_string(result->frameFiles.size()) +
                                      " frames of " + videoPath + " into " + outputDir + ".";
                        } else if (result->started) {
                            summary = (result->stopped ? std::string("The import was cancelled")
                                                       : "The import stopped: " + result->error) +
                                      "\r\n" + std::to_string(result->frameFiles.size()) +
                                      " frames were written to " + outputDir + "; its " +
                                      kImportFileName + " says the import is incomplete.";
                        } else {
                            summary = result->error;
                        }
                        OfferImportedSequence(outputDir, result->complete, summary);
                    });
}

void CLabelerDlg::OfferImportedSequence(const std::string& sequenceDir, bool complete,
                                        const std::string& summary) {
    // An incomplete import only gets its summary shown; neither labeling nor review is offered for
    // it.
    if (!complete) {
        prompts->ShowMessage(this, MessageTitle(), summary, EMessageIcon::kWarning);
        return;
    }
    const int choice = prompts->AskChoice(
        this, MessageTitle(),
        summary + "\r\nLabel the new sequence now, or review it in the label editor?",
        {"&Label it", "&Review it"});
    // The choice is the index into the button list, and any other value leaves the sequence as it
    // is. For labeling, directory must be set before the worker starts.
    if (choice == 0) {
        directory = sequenceDir;
        EnablePlaybackButtons(true);
        StartWorkerTask([this] { LabelOneSequenceWorker(this); }, nullptr);
    } else if (choice == 1) {
        OpenLabelReview(QString::fromStdString(sequenceDir));
    }
}
