// The frame work of a collection spread over several threads. Workers decode
// each frame, run the per-frame step on their own copy, convert it to grey and
// measure its motion; the walk takes the results back in walk order and does
// everything that writes or counts itself, as the walk on one thread does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "features/FrameFeatures.h"
#include "features/MotionEnergy.h"

// Worker threads of a collection: VANTREL_THREADS when it holds a whole number
// from 1 to 1024, otherwise every core this process may use.
int CollectionThreadCount();

// Reads and decodes frames as the walk loads them (three channels, stored
// orientation) into one block of memory kept from one frame to the next.
class CFrameDecoder {
  public:
    CFrameDecoder();
    ~CFrameDecoder();
    CFrameDecoder(const CFrameDecoder&) = delete;
    CFrameDecoder& operator=(const CFrameDecoder&) = delete;
    // False, with `frame` empty, when the file cannot be read or decoded.
    // `frame` must not outlive the decoder.
    bool Decode(const std::string& path, cv::Mat& frame);
    // The same from the bytes of a file.
    bool Decode(const std::vector<unsigned char>& bytes, cv::Mat& frame);
    // The whole file into `bytes`, whose capacity is kept; false when it
    // cannot be read or is empty.
    static bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes);

  private:
    std::unique_ptr<cv::MatAllocator> allocator;
    std::vector<unsigned char> bytes;
};

// One frame the workers have measured, its buffers reused from frame to frame.
// The decoded frame itself stays with the worker: only the last one of a
// walk is ever looked at, and it is decoded again from its bytes.
struct CFrameSlot {
    std::vector<unsigned char> bytes;  // the frame's file
    bool decoded = false;
    cv::Size size;  // of the decoded frame
    CFrameFeatures features;
    CBoxedImage grey;  // the grey image of the motion energy, 0 outside the silhouette
    // What the walk leaves in motionImage after this frame, see motionKind.
    CBoxedImage motion;
    // kNone: motionImage is not written at this frame; kResized: it is
    // re-created at the frame size and not written; kFilled: `motion` holds it.
    enum EMotionKind { kNone, kResized, kFilled } motionKind = kNone;
    // The frame's size differs from the grey images' before it.
    bool resized = false;
    // Energy against the sign's previous decoded frame; set from its second one.
    float energy = 0.0F;
};

// What the walk takes in order: the start of a sign directory (with whether its
// frames could be listed), one frame, the end of a sign directory or of the
// database (with whether its listing failed part way).
struct CWalkEvent {
    enum EKind { kSign, kFrame, kSignEnd, kEnd, kAbort } kind = kEnd;
    std::string name;  // kSign: the entry's name
    std::string path;  // kSign: the entry's path; kFrame: the frame's path; kAbort: the reason
    bool failed = false;
    std::shared_ptr<CFrameSlot> slot;  // kFrame
};

// The events of a walk over `entries` of `databasePath`, in walk order; each
// sign directory is listed when it is reached. kFrame events carry no slot.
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

// The state of the grey images when a walk starts: whether they already have
// one size that the first frame may match.
struct CGreyState {
    bool valid = false;
    cv::Size size;
};

// A frame's result file being written by a worker: `done` once written, with
// the diagnostic in `message` when it could not be.
struct CResultWrite {
    std::atomic<bool> done{false};
    std::string message;
};

// Runs the workers for one walk over `entries` of `databasePath` and hands the
// events out in walk order. Destroying it waits for the result files asked
// for, then stops the workers and waits for them.
class CFramePipeline {
  public:
    CFramePipeline(std::string databasePath, std::vector<std::string> entries, CGreyState grey,
                   int threads);
    ~CFramePipeline();
    CFramePipeline(const CFramePipeline&) = delete;
    CFramePipeline& operator=(const CFramePipeline&) = delete;

    // The next event; while none is ready, calls `whileWaiting` (when set)
    // every few milliseconds.
    CWalkEvent Next(const std::function<void()>& whileWaiting);

    // Has a worker write the result file of a frame the walk has taken:
    // creating thousands of small files one after another would hold the
    // walk back.
    std::shared_ptr<CResultWrite> WriteResult(const std::string& framePath,
                                              const CFrameFeatures& features);
    // Returns once every result file asked for is written.
    void WaitForWrites();

  private:
    struct CShared;
    void Run();

    std::shared_ptr<CShared> shared;
    std::thread driver;
};
