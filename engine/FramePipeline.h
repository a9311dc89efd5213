// The frame work of a collection. Frames are handed out in batches of
// consecutive frames; whoever takes a batch reads and decodes each frame,
// runs the per-frame step on it without writing to it, makes its grey image
// and measures the motion against the frame before it in the batch. The walk
// takes the batches back in walk order and does everything that writes or
// counts itself. On one thread the walk makes each batch itself, with the
// same code; on several, worker threads make them ahead of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "features/FrameFeatures.h"
#include "features/MotionEnergy.h"
#include "frames/FrameDecoder.h"

// Worker threads of a collection: VANTREL_THREADS when it holds a whole number
// from 1 to 1024, otherwise every core this process may use.
int CollectionThreadCount();

// One frame a batch has measured, its buffers reused from batch to batch.
struct CFrameSlot {
    bool decoded = false;
    cv::Size size;  // of the decoded frame
    CFrameFeatures features;
    CBoxedImage grey;  // the grey image of the motion energy, 0 outside the silhouette
    // The motion image against the frame before, when `measured`.
    CBoxedImage motion;
    // The frame before it in the batch was decoded, belongs to the same sign
    // and has the same size: `energy` and `motion` hold the motion.
    bool measured = false;
    float energy = 0.0F;
    // Bytes of the frame budget the slot holds until its batch is done with.
    std::size_t budgetBytes = 0;
};

// What the walk takes in order: the start of a sign directory (with whether its
// frames could be listed), one frame, the end of a sign directory or of the
// database (with whether its listing failed part way).
struct CWalkEvent {
    enum EKind { kSign, kFrame, kSignEnd, kEnd, kAbort } kind = kEnd;
    std::string name;  // kSign: the entry's name
    std::string path;  // kSign: the entry's path; kFrame: the frame's path; kAbort: the reason
    bool failed = false;
    int slot = -1;  // kFrame: index into the batch's slots
};

// The events of a walk over `entries` of `databasePath`, in walk order; each
// sign directory is listed when it is reached.
class CWalkEnumerator {
  public:
    CWalkEnumerator(std::string databasePath, std::vector<std::string> entries);
    // False once the walk has no more events: after kEnd, or after a sign
    // whose frames cannot be listed or whose listing failed part way.
    bool Next(CWalkEvent& event);

  private:
    std::string databasePath;
    std::vector<std::string> entries;
    std::size_t entry = 0;
    bool inSign = false;
    bool ended = false;
    std::string entryPath;
    std::vector<std::string> frames;
    bool framesFailed = false;
    std::size_t frame = 0;
};

// Consecutive events of the walk and the frames among them.
struct CFrameBatch {
    long long sequence = 0;
    std::vector<CWalkEvent> events;
    std::vector<CFrameSlot> slots;
    std::size_t frameCount = 0;  // slots in use
    // Set when the batch could not be made (no memory): the walk stops there.
    std::string failure;
};

// Bytes of decoded pixels in flight, bounded whatever the thread count. A
// frame waits for room unless nothing is in flight or its batch is the one
// the walk waits for, so that the walk always moves on.
class CFrameBudget {
  public:
    explicit CFrameBudget(std::size_t limit) : limit(limit) {}
    // Waits for room for `bytes` for a frame of batch `sequence`; false when
    // cancelled meanwhile.
    bool Reserve(std::size_t bytes, long long sequence, const std::atomic<bool>& cancel);
    // Takes `bytes` at once, whatever is in flight.
    void Take(std::size_t bytes);
    void Release(std::size_t bytes);
    // The walk has moved on to batch `sequence`.
    void SetOldest(long long sequence);
    void WakeAll();
    std::size_t InUse() const;
    std::size_t Limit() const { return limit; }

  private:
    const std::size_t limit;
    mutable std::mutex mutex;
    std::condition_variable room;
    std::size_t used = 0;
    long long oldest = 0;
};

// The result files of the frames the walk has taken from one batch, with the
// diagnostics that go between them, written by a worker (or by the walk on
// one thread): `done` once written, `output` holding what to print.
class CResultWrites {
  public:
    void AddFile(const std::string& framePath, const CFrameFeatures& features);
    void AddText(const std::string& text);
    bool Empty() const { return entries.empty(); }
    void Run();
    std::atomic<bool> done{false};
    std::string output;
    // The first result file of these that could not be written; empty when none.
    std::string firstLost;

  private:
    struct CEntry {
        std::string path;  // empty: `text` only
        std::string text;
        CIntPair centroid;
        CEllipseValues ellipse;
    };
    std::vector<CEntry> entries;
};

// Runs the batches for one walk over `entries` of `databasePath` and hands
// them out in walk order. Destroying it waits for the result files asked for,
// then stops the workers and waits for them.
class CFramePipeline {
  public:
    // Decoded pixels in flight at most, in bytes (one frame always may be).
    static constexpr std::size_t kBudgetBytes = std::size_t{512} << 20;

    CFramePipeline(std::string databasePath, std::vector<std::string> entries, int threads,
                   std::size_t budgetBytes = kBudgetBytes);
    ~CFramePipeline();
    CFramePipeline(const CFramePipeline&) = delete;
    CFramePipeline& operator=(const CFramePipeline&) = delete;

    // The next batch in walk order, empty after the last one; while none is
    // ready, calls `whileWaiting` (when set) every few milliseconds. The
    // batch goes back to the pipeline when the last holder lets it go.
    std::shared_ptr<CFrameBatch> Next(const std::function<void()>& whileWaiting);

    // Has the result files and diagnostics of `writes` written, in the
    // background on several threads.
    void WriteResults(const std::shared_ptr<CResultWrites>& writes);
    // Returns once every result file asked for is written.
    void WaitForWrites();

    // The most bytes of decoded pixels in flight at once so far.
    std::size_t PeakBudgetBytes() const;

  private:
    struct CShared;
    std::shared_ptr<CShared> shared;
    std::vector<std::thread> workers;
};
