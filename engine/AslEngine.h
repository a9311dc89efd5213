// The one object that holds the state shared by frame labeling, the three-pane
// display and the collection of training data.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineInterfaces.h"
#include "engine/Shard.h"
#include "features/SignSample.h"
#include "files/LanguageModel.h"
#include "files/StopSignal.h"
#include "files/TwoView.h"

enum EPlayState : int { kPlay = 0, kStop = 1, kStep = 2 };

class CAslEngine {
  public:
    CAslEngine();
    virtual ~CAslEngine();
    CAslEngine(const CAslEngine&) = delete;
    CAslEngine& operator=(const CAslEngine&) = delete;

    // --- Fields, in the order of the data model -------------------------------
    // Read atomically by Save Hand on the interface thread.
    std::atomic<int> framesLoaded{0};
    std::string searchPattern;
    std::string sequenceDir;
    bool buffersCreated = false;
    ICheckControl* coarticulationCheck = nullptr;  // borrowed from the dialog
    ITextControl* labelEdit = nullptr;             // borrowed from the dialog
    // When set, the walk reads both label controls through it in one call
    // instead of through the two links above.
    ILabelControls* labelControls = nullptr;  // borrowed from the dialog
    std::atomic<int> playState{kStep};
    // Frame buffers: CV_8UC3 in B, G, R order or CV_8UC1; empty = no image.
    cv::Mat loadedFrame;
    cv::Mat processedFrame;
    cv::Mat motionImage;
    cv::Mat greyFrame;
    cv::Mat frameDisplay;
    cv::Mat processedDisplay;
    cv::Mat relationDisplay;
    IOwnerWindow* ownerDialog = nullptr;  // borrowed from the dialog
    IPaneView* frameView = nullptr;
    IPaneView* processedView = nullptr;
    IPaneView* relationView = nullptr;
    std::vector<std::unique_ptr<CSignSample>> signSamples;
    int totalFrameCount = 0;
    int featureWidth = 32;
    int featureHeight = 32;
    // Model members: empty until a model file has been loaded.
    cv::Mat meanVector;                 // CV_32FC1, one column
    std::vector<cv::Mat> eigenVectors;  // 100 × CV_32FC1, one column each
    cv::Mat eigenValues;                // CV_32FC1, 100 rows
    std::unique_ptr<IProgress> progressWindow;
    CLanguageModel languageModel;
    int featureSide = 32;
    int cropSide = 200;
    int frameHeight = 0;
    int frameWidth = 0;

    // Frames per second at which Play shows frames; 0 = as fast as they load.
    std::atomic<int> playRate{0};

    // --- Labeling walk and display ---------------------------------------------
    // Walks the "*.jpg" frames of `directory`; true when the operator asked to
    // label the sequence again.
    bool LabelSequence(const std::string& directory, std::string& resultText);
    void OnPlay() { playState = kPlay; }
    void OnStop() { playState = kStop; }
    void OnStep() { playState = kStep; }
    void BindViews(IPaneView* left, IPaneView* middle, IPaneView* right);
    void RefreshDisplay();
    // Taken by RefreshDisplay while it flips and binds, and by the panes while
    // they draw a bound buffer.
    std::mutex& DisplayMutex() { return displayMutex; }

    // --- Collection ----------------------------------------------------------------
    int CountEntries(const std::string& directory, const std::string& pattern);
    // The per-frame step on `loadedFrame`; `relationFile` may be null. False
    // when the relation record was not written whole; errno then says why.
    bool ExtractFrameFeatures(const std::string& framePath, std::FILE* relationFile,
                              CSignSample& sample);
    // True when every entry was visited; otherwise false with the reason.
    // Frames are worked on by VANTREL_THREADS threads (every core by default);
    // the results are taken in walk order on the calling thread.
    bool CollectDatabase(const std::string& path, std::string* reason = nullptr);
    // Per-frame result files the last collection (all categories of the last
    // CollectCategories) could not write, and the system's reason for the
    // first; the walk goes on past them.
    int resultFilesLost = 0;
    std::string resultFileError;
    // "N per-frame result files could not be written (<reason>)", or empty.
    std::string ResultFilesLostMessage() const {
        return resultFilesLost == 0
                   ? std::string()
                   : std::to_string(resultFilesLost) +
                         " per-frame result files could not be written (" + resultFileError + ")";
    }
    // Called every few milliseconds on the thread running a collection while
    // it waits for the frame workers (never on one thread); the desktop
    // application processes its pending events here. May be empty.
    std::function<void()> collectionWaitHook;
    // Called on the thread running a collection with every relation record
    // the walk wrote whole (kRelationValues floats, row by row), in walk order,
    // one per frame of its samples: the eigen model's sums are made here
    // without reading the relation file back. May be empty.
    std::function<void(const float* record)> relationRecordHook;
    // Collects every category of `directory` one after another; `onCategory`
    // is told each category path before it is collected, `onCategoryDone` the
    // reason when its walk stopped early (empty otherwise). When the loop itself
    // cannot start, goes wrong or is stopped, `onCategoryDone` is told
    // `directory` with the reason.
    void CollectCategories(
        const std::string& directory,
        const std::function<void(const std::string& categoryPath)>& onCategory,
        const std::function<void(const std::string& categoryPath, const std::string& reason)>&
            onCategoryDone = {});
    // When set, a collection takes only this block of the database's entries
    // in listing order (of the sign directories of all categories together,
    // category after category, for CollectCategories), and its frame total
    // and relation file cover the block alone.
    std::optional<CShard> collectShard;

    // --- Files -----------------------------------------------------------------------
    bool SaveModel(const std::string& path, std::string* error = nullptr);
    bool LoadModel(const std::string& path, std::string* error = nullptr);
    bool LoadLanguageModel(const std::string& path, std::string* error = nullptr);
    // Merges leftview.txt and rightview.txt of `directory` into its twoview.txt.
    CTwoViewResult CombineTwoViews(const std::string& directory = ".");

    // --- One operation at a time, and stopping one ---------------------------------
    // Claims the engine for one walk or collection; false when one runs.
    bool TryBeginOperation();
    void EndOperation();
    bool OperationRunning() const { return operationRunning.load(); }
    // Makes a running walk end at its next wait and a collection stop at its
    // next frame; later walks and collections end at once until ClearStop.
    // The dialog uses it when it closes while a worker runs.
    void RequestStop() { stopRequested = true; }
    void ClearStop() { stopRequested = false; }
    // A stop signal (SIGINT or SIGTERM in the command-line tool) stops too.
    bool StopRequested() const { return stopRequested.load() || StopSignal() != 0; }

    // Creates the labeling buffers at the size of `loadedFrame` when none
    // exist, or re-creates them when that size differs from theirs.
    void EnsureLabelingBuffers();

    // The label line the controls give now: "coar" or the edit's text.
    std::string CurrentLabelLine();

  private:
    // Hands the three display buffers to the panes; the display lock is held.
    void BindDisplayBuffersLocked();
    // Keeps the frame on screen for 1 / playRate seconds after `shownAt` while
    // Play runs at a rate; false when a stop was requested.
    bool HoldFrame(std::chrono::steady_clock::time_point shownAt);
    bool LabelSequenceWalk(const std::string& directory, std::string& resultText);
    // Entries [first, last) of a listing that held `listed` entries when
    // they were counted; the relation file is added to instead of started
    // again when `appendRelations`.
    struct CEntryRange {
        std::size_t first = 0;
        std::size_t last = 0;
        std::size_t listed = 0;
        bool appendRelations = false;
    };
    bool CollectDatabaseWalk(const std::string& path, std::string* reason,
                             const CEntryRange* range = nullptr);
    void CollectCategoryBlock(
        const std::string& directory, const std::vector<std::string>& categories,
        const CShard& shard, const std::function<void(const std::string& categoryPath)>& onCategory,
        const std::function<void(const std::string& categoryPath, const std::string& reason)>&
            done);
    // Waits while the play state is Stop, polling every `pollMs`; false when a
    // stop was requested.
    bool WaitForOperator(int pollMs);

    std::mutex displayMutex;
    std::atomic<bool> operationRunning{false};
    std::atomic<bool> stopRequested{false};
};

// Claims the engine for the lifetime of the guard.
class COperationGuard {
  public:
    explicit COperationGuard(CAslEngine& engine)
        : engine(engine), owned(engine.TryBeginOperation()) {}
    ~COperationGuard() {
        if (owned) {
            engine.EndOperation();
        }
    }
    COperationGuard(const COperationGuard&) = delete;
    COperationGuard& operator=(const COperationGuard&) = delete;
    bool Owned() const { return owned; }

  private:
    CAslEngine& engine;
    bool owned;
};

// Upper end of a collection's progress range for `entries` entries:
// entries × (entries + 2), in 64 bits and clamped to what the bar can hold.
int CollectionProgressUpper(int entries);

// The reason given when a second operation is refused.
inline constexpr const char* kEngineBusyMessage =
    "Another walk or collection is running; wait for it to end.";
