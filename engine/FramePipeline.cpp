#include "engine/FramePipeline.h"

#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <utility>

#include "engine/Listing.h"
#include "features/FeatureFiles.h"
#include "features/MotionEnergy.h"

#if defined(__SANITIZE_THREAD__)
#define VANTREL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTREL_TSAN 1
#endif
#endif
#ifdef VANTREL_TSAN
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

int CollectionThreadCount() {
    const char* text = std::getenv("VANTREL_THREADS");
    if (text != nullptr) {
        int value = 0;
        const char* end = text + std::strlen(text);
        const auto [last, error] = std::from_chars(text, end, value);
        if (error == std::errc() && last == end && value >= 1 && value <= 1024) {
            return value;
        }
    }
    return std::max(1, tbb::info::default_concurrency());
}

namespace {

// Keeps the block of the last matrix it freed and hands it to the next one
// that fits, so that frames of one size are decoded into the same memory. The
// bookkeeping follows OpenCV's own allocator, whose protocol owns the
// UMatData it creates.
class CReusingAllocator : public cv::MatAllocator {
  public:
    ~CReusingAllocator() override { cv::fastFree(spare); }

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        std::size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step != nullptr) {
                if (data0 != nullptr && step[i] != cv::Mat::AUTO_STEP) {
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= static_cast<std::size_t>(sizes[i]);
        }
        unsigned char* data = static_cast<unsigned char*>(data0);
        if (data == nullptr) {
            std::lock_guard<std::mutex> lock(mutex);
            if (spare != nullptr && spareSize >= total) {
                data = static_cast<unsigned char*>(spare);
                total = spareSize;
                spare = nullptr;
            }
        }
        if (data == nullptr) {
            data = static_cast<unsigned char*>(cv::fastMalloc(total));
        }
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = total;
        if (data0 != nullptr) {
            u->flags |= cv::UMatData::USER_ALLOCATED;
        }
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }

    void deallocate(cv::UMatData* u) const override {
        if (u == nullptr) {
            return;
        }
        if ((u->flags & cv::UMatData::USER_ALLOCATED) == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            if (spare == nullptr || spareSize < u->size) {
                cv::fastFree(spare);
                spare = u->origdata;
                spareSize = u->size;
            } else {
                cv::fastFree(u->origdata);
            }
            u->origdata = nullptr;
        }
        delete u;
    }

  private:
    mutable std::mutex mutex;
    mutable void* spare = nullptr;
    mutable std::size_t spareSize = 0;
};

}  // namespace

CFrameDecoder::CFrameDecoder() : allocator(std::make_unique<CReusingAllocator>()) {}

CFrameDecoder::~CFrameDecoder() = default;

bool CFrameDecoder::ReadFile(const std::string& path, std::vector<unsigned char>& bytes) {
    bytes.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        unsigned char chunk[65536];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        std::fclose(file);
    }
    return !bytes.empty();
}

bool CFrameDecoder::Decode(const std::string& path, cv::Mat& frame) {
    if (!ReadFile(path, bytes)) {
        frame.release();
        return false;
    }
    return Decode(bytes, frame);
}

bool CFrameDecoder::Decode(const std::vector<unsigned char>& source, cv::Mat& frame) {
    // An empty matrix tells a failed decode from a good one: OpenCV leaves it
    // untouched when no decoder accepts the bytes. Its block waits in the
    // allocator for the next frame.
    frame.release();
    frame.allocator = allocator.get();
    if (source.empty()) {
        return false;
    }
    try {
        cv::imdecode(source, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION, &frame);
    } catch (const cv::Exception&) {
        frame.release();
    }
    if (!frame.empty() && frame.type() != CV_8UC3) {
        frame.release();
    }
    return !frame.empty();
}

CWalkEnumerator::CWalkEnumerator(std::string databasePath, std::vector<std::string> entries)
    : databasePath(std::move(databasePath)), entries(std::move(entries)) {}

bool CWalkEnumerator::Next(CWalkEvent& event) {
    event = CWalkEvent();
    if (ended) {
        return false;
    }
    if (inSign) {
        if (frame < frames.size()) {
            event.kind = CWalkEvent::kFrame;
            event.path = JoinPath(entryPath, frames[frame++]);
            return true;
        }
        event.kind = CWalkEvent::kSignEnd;
        event.failed = framesFailed;
        inSign = false;
        ended = framesFailed;
        return true;
    }
    while (entry < entries.size() && (entries[entry] == "." || entries[entry] == "..")) {
        ++entry;
    }
    if (entry == entries.size()) {
        event.kind = CWalkEvent::kEnd;
        ended = true;
        return true;
    }
    event.kind = CWalkEvent::kSign;
    event.name = entries[entry++];
    event.path = JoinPath(databasePath, event.name);
    entryPath = event.path;
    CDirListing listing = ListDirectory(entryPath, "*.jpg");
    frames = std::move(listing.names);
    framesFailed = listing.failed;
    frame = 0;
    event.failed = !listing.started;
    inSign = listing.started;
    ended = event.failed;
    return true;
}

namespace {

// Frame slots go back here when the last event that holds one lets it go, so
// their buffers serve the next frames.
class CSlotPool : public std::enable_shared_from_this<CSlotPool> {
  public:
    std::shared_ptr<CFrameSlot> Take() {
        std::unique_ptr<CFrameSlot> slot;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!free.empty()) {
                slot = std::move(free.back());
                free.pop_back();
            }
        }
        if (!slot) {
            slot = std::make_unique<CFrameSlot>();
        }
        CFrameSlot* raw = slot.release();
        return std::shared_ptr<CFrameSlot>(raw, [pool = shared_from_this()](CFrameSlot* done) {
            pool->Give(std::unique_ptr<CFrameSlot>(done));
        });
    }

  private:
    void Give(std::unique_ptr<CFrameSlot> slot) {
        slot->decoded = false;
        slot->motionKind = CFrameSlot::kNone;
        slot->resized = false;
        slot->energy = 0.0F;
        std::lock_guard<std::mutex> lock(mutex);
        free.push_back(std::move(slot));
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<CFrameSlot>> free;
};

// An event on its way through the stages.
struct CToken {
    CWalkEvent event;
    // kFrame: the previous decoded frame, whose grey image the motion needs.
    std::shared_ptr<CFrameSlot> previous;
    bool measure = false;
};

// TBB hands a token from stage to stage, and a serial stage from thread to
// thread, through its own synchronisation, which ThreadSanitizer cannot see
// inside the uninstrumented library. Each stage tells it of the hand-off: it
// acquires what it takes over and releases it when done. No code otherwise.
class CHandOff {
  public:
    explicit CHandOff(const void* first, const void* second = nullptr)
        : first(first), second(second) {
        Acquire(first);
        Acquire(second);
    }
    ~CHandOff() {
        Release(first);
        Release(second);
    }
    CHandOff(const CHandOff&) = delete;
    CHandOff& operator=(const CHandOff&) = delete;

    static void Acquire([[maybe_unused]] const void* address) {
#ifdef VANTREL_TSAN
        if (address != nullptr) {
            __tsan_acquire(const_cast<void*>(address));
        }
#endif
    }
    static void Release([[maybe_unused]] const void* address) {
#ifdef VANTREL_TSAN
        if (address != nullptr) {
            __tsan_release(const_cast<void*>(address));
        }
#endif
    }

    // The stages themselves, built on the thread that runs the pipeline,
    // reach the workers the same way: that thread releases this tag once they
    // are built, and every stage acquires it before it reads what it captured.
    static const void* StagesBuilt() {
        static const char tag = 0;
        return &tag;
    }

  private:
    const void* first;
    const void* second;
};

// The task TBB builds around enqueued work is written here and read by a
// worker with nothing between that ThreadSanitizer can see; its accesses are
// left out while it is built. What the work itself carries is handed over
// with CHandOff.
class CTaskBuilding {
  public:
    CTaskBuilding() {
#ifdef VANTREL_TSAN
        __tsan_ignore_thread_begin();
#endif
    }
    ~CTaskBuilding() {
#ifdef VANTREL_TSAN
        __tsan_ignore_thread_end();
#endif
    }
    CTaskBuilding(const CTaskBuilding&) = delete;
    CTaskBuilding& operator=(const CTaskBuilding&) = delete;
};

// Tokens travel between the stages as plain pointers, which TBB passes on as
// they are (a holder it allocated would be written and read by two threads
// out of the hand-offs' sight). The pool owns every token of a walk.
class CTokenPool {
  public:
    CTokenPool() = default;
    ~CTokenPool() {
        // Tokens a stopped walk left in flight come back from the stage that
        // had them last, the others through the lock.
        const std::lock_guard<std::mutex> lock(mutex);
        for (const std::unique_ptr<CToken>& token : all) {
            CHandOff::Acquire(token.get());
        }
    }
    CTokenPool(const CTokenPool&) = delete;
    CTokenPool& operator=(const CTokenPool&) = delete;

    CToken* Take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (free.empty()) {
            all.push_back(std::make_unique<CToken>());
            return all.back().get();
        }
        CToken* token = free.back();
        free.pop_back();
        return token;
    }
    void Give(CToken* token) {
        *token = CToken();
        CHandOff::Release(token);
        std::lock_guard<std::mutex> lock(mutex);
        free.push_back(token);
    }

  private:
    std::mutex mutex;
    std::vector<std::unique_ptr<CToken>> all;
    std::vector<CToken*> free;
};

// A worker's decoding and scanning buffers, kept for its life: each worker
// decodes into the same warm memory frame after frame.
struct CWorkerBuffers {
    CFrameDecoder decoder;  // before `frame`, which holds its memory
    cv::Mat frame;
    cv::Mat grey;
};

CWorkerBuffers& WorkerBuffers() {
    thread_local CWorkerBuffers buffers;
    return buffers;
}

// What the in-order link stage carries from one decoded frame to the next.
struct CLinkState {
    CGreyState grey;
    std::shared_ptr<CFrameSlot> previous;
    long long decodedInWalk = 0;
    long long decodedInSign = 0;
};

}  // namespace

struct CFramePipeline::CShared {
    std::string databasePath;
    std::vector<std::string> entries;
    CGreyState grey;
    int threads = 1;
    std::shared_ptr<CSlotPool> pool = std::make_shared<CSlotPool>();

    tbb::task_arena arena;

    std::mutex writeMutex;
    std::condition_variable writesDone;
    std::size_t writesPending = 0;

    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable ready;  // an event was queued, or the workers ended
    std::condition_variable room;   // an event was taken, or the walk was cancelled
    std::deque<CWalkEvent> queue;
    // The walk takes results faster than the workers make them; a short queue
    // only rides out its pauses.
    std::size_t capacity = 8;
    bool finished = false;

    // False when the walk was cancelled instead.
    bool Push(CWalkEvent event) {
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [&] { return queue.size() < capacity || cancel.load(); });
        if (cancel.load()) {
            return false;
        }
        queue.push_back(std::move(event));
        ready.notify_one();
        return true;
    }
};

CFramePipeline::CFramePipeline(std::string databasePath, std::vector<std::string> entries,
                               CGreyState grey, int threads)
    : shared(std::make_shared<CShared>()) {
    shared->databasePath = std::move(databasePath);
    shared->entries = std::move(entries);
    shared->grey = grey;
    shared->threads = std::max(1, threads);
    shared->arena.initialize(shared->threads);
    driver = std::thread([this] { Run(); });
}

CFramePipeline::~CFramePipeline() {
    WaitForWrites();
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->cancel = true;
    }
    shared->room.notify_all();
    driver.join();
    shared->queue.clear();
}

CWalkEvent CFramePipeline::Next(const std::function<void()>& whileWaiting) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (shared->queue.empty() && !shared->finished) {
        if (shared->ready.wait_for(lock, std::chrono::milliseconds(10)) ==
                std::cv_status::timeout &&
            whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
    if (shared->queue.empty()) {
        CWalkEvent abort;
        abort.kind = CWalkEvent::kAbort;
        abort.path = "The frame workers ended before the walk.";
        return abort;
    }
    CWalkEvent event = std::move(shared->queue.front());
    shared->queue.pop_front();
    shared->room.notify_one();
    return event;
}

std::shared_ptr<CResultWrite> CFramePipeline::WriteResult(const std::string& framePath,
                                                          const CFrameFeatures& features) {
    auto write = std::make_shared<CResultWrite>();
    {
        std::lock_guard<std::mutex> lock(shared->writeMutex);
        ++shared->writesPending;
    }
    auto work = [s = shared, write, framePath, centroid = features.centroid,
                 ellipse = features.ellipse] {
        CHandOff::Acquire(write.get());
        WriteResultFile(framePath, centroid, ellipse, &write->message);
        write->done.store(true, std::memory_order_release);
        std::lock_guard<std::mutex> lock(s->writeMutex);
        if (--s->writesPending == 0) {
            s->writesDone.notify_all();
        }
    };
    CHandOff::Release(write.get());
    {
        const CTaskBuilding building;
        shared->arena.enqueue(std::move(work));
    }
    return write;
}

void CFramePipeline::WaitForWrites() {
    std::unique_lock<std::mutex> lock(shared->writeMutex);
    shared->writesDone.wait(lock, [&] { return shared->writesPending == 0; });
}

void CFramePipeline::Run() {
    CShared& s = *shared;
    CWalkEnumerator walk(s.databasePath, s.entries);
    CLinkState link;
    link.grey = s.grey;
    CTokenPool tokenPool;

    // In walk order: the next entry, frame or end.
    auto produce = [&](tbb::flow_control& control) -> CToken* {
        CHandOff::Acquire(CHandOff::StagesBuilt());
        const CHandOff stage(&walk);
        CToken* token = tokenPool.Take();
        if (s.cancel.load() || !walk.Next(token->event)) {
            tokenPool.Give(token);
            control.stop();
            return nullptr;
        }
        if (token->event.kind == CWalkEvent::kFrame) {
            token->event.slot = s.pool->Take();
        }
        CHandOff::Release(token);
        return token;
    };

    // Any order: read, decode into the worker's own buffers, the per-frame
    // step and the grey image.
    auto compute = [](CToken* token) -> CToken* {
        const CHandOff stage(token);
        if (token->event.kind == CWalkEvent::kFrame) {
            CFrameSlot& slot = *token->event.slot;
            CWorkerBuffers& buffers = WorkerBuffers();
            slot.decoded = CFrameDecoder::ReadFile(token->event.path, slot.bytes) &&
                           buffers.decoder.Decode(slot.bytes, buffers.frame);
            if (slot.decoded) {
                slot.size = buffers.frame.size();
                // Read, not blackened: no frame but the last is ever looked at.
                slot.features = MeasureFrameFeatures(buffers.frame, kCropSide, buffers.grey);
                slot.grey.CopyFrom(buffers.grey, slot.features.box);
            }
        }
        return token;
    };

    // In walk order: which decoded frame comes before which, and what the walk
    // does with its grey images at each one.
    auto chain = [&link](CToken* token) -> CToken* {
        CHandOff::Acquire(CHandOff::StagesBuilt());
        const CHandOff stage(token, &link);
        const CWalkEvent& event = token->event;
        if (event.kind == CWalkEvent::kSign) {
            link.decodedInSign = 0;
        }
        if (event.kind != CWalkEvent::kFrame || !event.slot->decoded) {
            return token;
        }
        CFrameSlot& slot = *event.slot;
        const cv::Size size = slot.size;
        slot.resized = !link.grey.valid || link.grey.size != size;
        if (slot.resized) {
            slot.motionKind = CFrameSlot::kResized;
        } else if (link.decodedInWalk > 0) {
            // The grey image of the frame before is copied into motionImage,
            // and within a sign compared with this one.
            slot.motionKind = CFrameSlot::kFilled;
            token->previous = link.previous;
            token->measure = link.decodedInSign > 0;
        }
        link.grey.valid = true;
        link.grey.size = size;
        link.previous = event.slot;
        ++link.decodedInWalk;
        ++link.decodedInSign;
        return token;
    };

    // Any order: the motion against the frame before.
    auto measure = [](CToken* token) -> CToken* {
        const CHandOff stage(token);
        if (token->previous) {
            CFrameSlot& slot = *token->event.slot;
            if (token->measure) {
                // Both grey images are 0 outside their silhouettes.
                slot.energy = ComputeMotionEnergyPart(slot.grey, token->previous->grey, slot.size,
                                                      slot.motion);
            } else {
                const CBoxedImage& grey = token->previous->grey;
                slot.motion.Reset(grey.box);
                grey.pixels.copyTo(slot.motion.pixels);
            }
            token->previous.reset();
        }
        return token;
    };

    // In walk order: to the walk.
    auto deliver = [&](CToken* token) {
        CHandOff::Acquire(CHandOff::StagesBuilt());
        {
            const CHandOff stage(token);
            s.Push(std::move(token->event));
        }
        tokenPool.Give(token);
    };

    // Enough frames in flight that the workers rarely wait behind a slow
    // frame at the in-order stages; a slot keeps only the frame's bytes and
    // the parts round its silhouette, so even many stay small.
    const std::size_t tokens =
        std::min<std::size_t>(4 * static_cast<std::size_t>(s.threads) + 4, 512);
    const tbb::filter<void, void> stages =
        tbb::make_filter<void, CToken*>(tbb::filter_mode::serial_in_order, produce) &
        tbb::make_filter<CToken*, CToken*>(tbb::filter_mode::parallel, compute) &
        tbb::make_filter<CToken*, CToken*>(tbb::filter_mode::serial_in_order, chain) &
        tbb::make_filter<CToken*, CToken*>(tbb::filter_mode::parallel, measure) &
        tbb::make_filter<CToken*, void>(tbb::filter_mode::serial_in_order, deliver);
    CHandOff::Release(CHandOff::StagesBuilt());
    try {
        s.arena.execute([&] { tbb::parallel_pipeline(tokens, stages); });
    } catch (const std::exception& error) {
        CWalkEvent abort;
        abort.kind = CWalkEvent::kAbort;
        abort.path = std::string("The frame workers failed: ") + error.what();
        s.Push(std::move(abort));
    }
    // What the serial stages and tokens hold is taken back from the workers.
    CHandOff::Acquire(&walk);
    CHandOff::Acquire(&link);
    link.previous.reset();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.finished = true;
    s.ready.notify_all();
}
