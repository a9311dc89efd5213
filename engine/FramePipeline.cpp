/*
 * Turns a walk over sign directories into numbered batches of decoded, measured frames and returns
 * them in number order. FillBatch draws events from the enumerator and numbers the batch,
 * MakeBatch does the pixel work, and Next hands out the batch whose number is due; the batch's
 * deleter sends it back for reuse. Workers share one state object: `produceMutex` guards the walk,
 * `mutex` the queues and counters, and the byte budget has a lock of its own. The same workers
 * write the result files queued by WriteResults.
 */
#include "engine/FramePipeline.h"

#include <tbb/info.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <new>
#include <system_error>
#include <utility>

#include "engine/Listing.h"
#include "features/FeatureFiles.h"
#include "frames/JpegDecoder.h"

int CollectionThreadCount() {
    const char* text = std::getenv("VANTREL_THREADS");
    if (text != nullptr) {
        int value = 0;
        const char* end = text + std::strlen(text);
        const auto [last, error] = std::from_chars(text, end, value);
        // The number must use up the whole text: "8" gives 8, while "8x", " 8", "0" and "2000"
        // fall through to TBB's default concurrency.
        if (error == std::errc() && last == end && value >= 1 && value <= 1024) {
            return value;
        }
    }
    return std::max(1, tbb::info::default_concurrency());
}

CWalkEnumerator::CWalkEnumerator(std::string databasePath, std::vector<std::string> entries)
    : databasePath(std::move(databasePath)), entries(std::move(entries)) {}

// Entries "." and "A", with two frames in A, give kSign, kFrame, kFrame, kSignEnd, kEnd, then
// false. A sign that could not be listed sets `ended` at once, so neither kSignEnd nor kEnd
// follows it; a listing that broke off still delivers the names it got before its failed kSignEnd.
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

// `used == 0` admits a frame larger than the whole limit. `sequence <= oldest` admits the batch
// the walk needs next, which could otherwise wait for room held by finished batches that the walk
// cannot take before it. With a limit of 100 and 80 in use, a frame of 30 from a later batch
// waits.
bool CFrameBudget::Reserve(std::size_t bytes, long long sequence, const std::atomic<bool>& cancel) {
    std::unique_lock<std::mutex> lock(mutex);
    room.wait(lock, [&] {
        return cancel.load() || used == 0 || used + bytes <= limit || sequence <= oldest;
    });
    if (cancel.load()) {
        return false;
    }
    used += bytes;
    return true;
}

void CFrameBudget::Take(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    used += bytes;
}

void CFrameBudget::Release(std::size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Clamped because `used` is unsigned: taking off more than it holds would wrap to a huge
        // value.
        used -= std::min(bytes, used);
    }
    room.notify_all();
}

void CFrameBudget::SetOldest(long long sequence) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        oldest = sequence;
    }
    // The batch that has just become the oldest may be asleep in Reserve; waking every waiter lets
    // it test the new number.
    room.notify_all();
}

void CFrameBudget::WakeAll() {
    // `cancel` changes outside this mutex. Holding it here keeps the notification from falling
    // between a waiter's test of `cancel` and its sleep, where it would be lost.
    std::lock_guard<std::mutex> lock(mutex);
    room.notify_all();
}

std::size_t CFrameBudget::InUse() const {
    std::lock_guard<std::mutex> lock(mutex);
    return used;
}

void CResultWrites::AddFile(const std::string& framePath, const CFrameFeatures& features) {
    entries.push_back({framePath, std::string(), features.centroid, features.ellipse});
}

void CResultWrites::AddText(const std::string& text) {
    entries.push_back({std::string(), text, {}, {}});
}

void CResultWrites::Run() {
    for (const CEntry& entry : entries) {
        if (entry.path.empty()) {
            output += entry.text;
            continue;
        }
        std::string message;
        if (!WriteResultFile(entry.path, entry.centroid, entry.ellipse, &message) &&
            firstLost.empty()) {
            firstLost = entry.path + kResultFileSuffix;
        }
        output += message;
    }
    entries.clear();
    // Stored last, with release order: a thread that loads true with acquire order also sees
    // `output` and `firstLost` complete.
    done.store(true, std::memory_order_release);
}

namespace {

// Frames of more decoded bytes than this leave no buffers behind with the
// thread that decoded them.
constexpr std::size_t kKeptBufferBytes = std::size_t{8} << 20;
// A batch holds about this many pixels of frames, and at most kBatchFrames.
constexpr long long kBatchPixels = 2'000'000;
constexpr std::size_t kBatchFrames = 32;
// Decoded bytes a frame counts for: its three channels and its grey image.
constexpr std::size_t kBytesPerPixel = 4;

// The buffers a thread decodes and scans in, kept for its life.
struct CWorkerBuffers {
    CFrameDecoder decoder;
    std::vector<unsigned char> bytes;
    cv::Mat frame;
    cv::Mat grey;
};

// One set for each thread, so decoding needs no lock; without workers, the thread that calls Next
// uses its own set.
CWorkerBuffers& WorkerBuffers() {
    thread_local CWorkerBuffers buffers;
    return buffers;
}

std::size_t BoxBytes(const CBoxedImage& image) {
    return image.pixels.empty() ? 0 : image.pixels.total();
}

}  // namespace

struct CFramePipeline::CShared : std::enable_shared_from_this<CShared> {
    CShared(std::string databasePath, std::vector<std::string> entries, std::size_t budgetBytes)
        : walk(std::move(databasePath), std::move(entries)), budget(budgetBytes) {}

    // --- Making batches, in walk order under `produceMutex` -----------------
    std::mutex produceMutex;
    CWalkEnumerator walk;
    std::atomic<bool> walkEnded{false};
    long long nextSequence = 0;
    std::atomic<long long> lastFramePixels{0};

    CFrameBudget budget;
    std::atomic<std::size_t> peakBudget{0};
    std::atomic<bool> cancel{false};
    int threads = 1;

    // --- Batches handed over, and work for the workers, under `mutex` -------
    std::mutex mutex;
    std::condition_variable ready;  // a batch is done, or the workers ended
    std::condition_variable work;   // room for a batch, writes queued, or closing
    std::condition_variable writesDone;
    std::map<long long, std::shared_ptr<CFrameBatch>> done;
    long long walkNext = 0;
    std::size_t inFlight = 0;  // batches made and not yet let go by the walk
    std::size_t making = 0;    // batches being made
    std::size_t maxInFlight = 2;
    bool closing = false;
    int workersRunning = 0;
    std::deque<std::shared_ptr<CResultWrites>> writes;
    // Counts writes queued and writes being run, so an empty queue alone does not end
    // WaitForWrites.
    std::size_t writesPending = 0;
    std::vector<std::unique_ptr<CFrameBatch>> freeBatches;

    // Takes the next events of the walk into a batch; false when there are none.
    bool FillBatch(CFrameBatch& batch);
    // Reads, decodes and measures every frame of the batch.
    void MakeBatch(CFrameBatch& batch);
    std::shared_ptr<CFrameBatch> Share(std::unique_ptr<CFrameBatch> batch);
    void GiveBack(CFrameBatch* batch);
    void WorkerLoop();
};

// Batches are numbered and filled under one lock, so the numbers follow walk order. A false return
// uses up no number: Next looks for each number in turn and could not pass a gap.
bool CFramePipeline::CShared::FillBatch(CFrameBatch& batch) {
    std::lock_guard<std::mutex> lock(produceMutex);
    batch.events.clear();
    batch.frameCount = 0;
    batch.failure.clear();
    if (walkEnded || cancel.load()) {
        return false;
    }
    batch.sequence = nextSequence++;
    // Until a frame's size is known, one frame a batch: frames may be huge.
    const long long pixels = lastFramePixels.load();
    // Sized from the last decoded frame: 320x240 is 76,800 pixels and gives 26 frames, 100x100
    // would give 200 and is cut to 32, 1920x1080 gives 0 and is raised to 1.
    const std::size_t frames =
        pixels == 0 ? 1
                    : static_cast<std::size_t>(std::clamp(kBatchPixels / pixels, 1LL,
                                                          static_cast<long long>(kBatchFrames)));
    CWalkEvent event;
    // Only kFrame events count towards the limit, so a batch may span several signs and a sign may
    // be split between batches.
    while (batch.frameCount < frames) {
        bool more = false;
        try {
            more = walk.Next(event);
        } catch (const std::bad_alloc&) {
            // The walk stops at this batch.
            batch.failure = "Not enough memory for listing the frames.";
            walkEnded = true;
            break;
        }
        if (!more) {
            walkEnded = true;
            break;
        }
        if (event.kind == CWalkEvent::kFrame) {
            event.slot = static_cast<int>(batch.frameCount++);
            // Slots only grow, so their image buffers survive for reuse; those past `frameCount`
            // are leftovers of an earlier batch.
            if (batch.slots.size() < batch.frameCount) {
                batch.slots.resize(batch.frameCount);
            }
        }
        const bool last = event.kind == CWalkEvent::kEnd;
        batch.events.push_back(std::move(event));
        if (last) {
            walkEnded = true;
            break;
        }
    }
    return true;
}

// Each frame is compared with `previous`, a slot of this same batch, so the first decoded frame of
// a batch or of a sign stays unmeasured. Exceptions become `batch.failure`, because one that left
// a worker's thread function would end the program.
void CFramePipeline::CShared::MakeBatch(CFrameBatch& batch) {
    CWorkerBuffers& buffers = WorkerBuffers();
    const CFrameSlot* previous = nullptr;  // the last decoded frame of this sign in the batch
    try {
        for (const CWalkEvent& event : batch.events) {
            if (event.kind == CWalkEvent::kSign) {
                previous = nullptr;
            }
            if (event.kind != CWalkEvent::kFrame) {
                continue;
            }
            CFrameSlot& slot = batch.slots[static_cast<std::size_t>(event.slot)];
            // Slots are reused, so the flags of an earlier batch must go before any `continue`
            // below.
            slot.decoded = false;
            slot.measured = false;
            slot.energy = 0.0F;
            if (cancel.load() || !CFrameDecoder::ReadFile(event.path, buffers.bytes)) {
                continue;
            }
            // Room for the decoded frame before it is decoded, when its
            // header tells its size; otherwise once it is known.
            cv::Size size;
            std::size_t reserved = 0;
            if (PeekFrameSize(buffers.bytes, size)) {
                reserved = static_cast<std::size_t>(size.area()) * kBytesPerPixel;
                if (!budget.Reserve(reserved, batch.sequence, cancel)) {
                    continue;
                }
            }
            const bool decoded = buffers.decoder.Decode(buffers.bytes, buffers.frame);
            if (decoded && reserved == 0) {
                reserved = buffers.frame.total() * kBytesPerPixel;
                budget.Take(reserved);
            }
            if (decoded) {
                peakBudget.store(std::max(peakBudget.load(), budget.InUse()));
                slot.decoded = true;
                slot.size = buffers.frame.size();
                lastFramePixels.store(std::max(1, slot.size.area()));
                // Read, not blackened: the frame itself is not kept.
                slot.features = MeasureFrameFeatures(buffers.frame, kCropSide, buffers.grey);
                slot.grey.CopyFrom(buffers.grey, slot.features.box);
                if (previous != nullptr && previous->size == slot.size) {
                    // Both grey images are 0 outside their silhouettes.
                    slot.energy =
                        ComputeMotionEnergyPart(slot.grey, previous->grey, slot.size, slot.motion);
                    slot.measured = true;
                }
                // The boxed images stay charged until GiveBack, while the whole frame's
                // reservation ends below. Take does not wait, since this thread would hold on to
                // that reservation all the while.
                slot.budgetBytes = BoxBytes(slot.grey) + BoxBytes(slot.motion);
                budget.Take(slot.budgetBytes);
                previous = &slot;
            }
            // The limit of 8 MiB is 2,097,152 pixels at 4 bytes: the buffers of a 1920x1080 frame
            // stay, those of a 4000x3000 frame go.
            if (buffers.frame.total() * kBytesPerPixel > kKeptBufferBytes) {
                buffers.frame.release();
                buffers.grey.release();
            }
            budget.Release(reserved);
        }
    } catch (const std::bad_alloc&) {
        batch.failure = "Not enough memory for the frames.";
    } catch (const std::exception& error) {
        batch.failure = std::string("The frame workers failed: ") + error.what();
    }
}

std::shared_ptr<CFrameBatch> CFramePipeline::CShared::Share(std::unique_ptr<CFrameBatch> batch) {
    // A batch may outlive the pipeline: it keeps the state it goes back to.
    CFrameBatch* raw = batch.release();
    return std::shared_ptr<CFrameBatch>(
        raw, [keep = shared_from_this()](CFrameBatch* given) { keep->GiveBack(given); });
}

// Runs on the thread that drops the last reference and locks `mutex`, so a batch must not be let
// go while that mutex is held.
void CFramePipeline::CShared::GiveBack(CFrameBatch* raw) {
    std::unique_ptr<CFrameBatch> batch(raw);
    std::size_t held = 0;
    for (std::size_t i = 0; i < batch->frameCount; ++i) {
        CFrameSlot& slot = batch->slots[i];
        held += slot.budgetBytes;
        // Zeroed because a later use that fails to decode this slot leaves the field alone, and
        // the same bytes would be released twice.
        slot.budgetBytes = 0;
        slot.decoded = false;
        // Large blocks are not kept for later batches.
        if (slot.grey.block.total() > kKeptBufferBytes) {
            slot.grey = CBoxedImage();
        }
        if (slot.motion.block.total() > kKeptBufferBytes) {
            slot.motion = CBoxedImage();
        }
    }
    budget.Release(held);
    {
        std::lock_guard<std::mutex> lock(mutex);
        freeBatches.push_back(std::move(batch));
        --inFlight;
    }
    work.notify_one();
}

// Queued writes are taken before `closing` is tested, so a worker does not leave while any are
// queued. Listing, decoding and writing run without `mutex`, which is held only to move work and
// counts.
void CFramePipeline::CShared::WorkerLoop() {
    for (;;) {
        std::shared_ptr<CResultWrites> write;
        std::unique_ptr<CFrameBatch> batch;
        {
            std::unique_lock<std::mutex> lock(mutex);
            work.wait(lock, [&] {
                return !writes.empty() || closing ||
                       (!walkEnded && !cancel.load() && inFlight < maxInFlight);
            });
            if (!writes.empty()) {
                write = std::move(writes.front());
                writes.pop_front();
            } else if (closing) {
                break;
            } else {
                // Both counts rise under the lock that tested `inFlight`, so two workers cannot
                // take the same last place. They also rise before FillBatch can end the walk, so
                // Next does not see `making` at 0 while this batch is on its way.
                ++inFlight;
                ++making;
                if (!freeBatches.empty()) {
                    batch = std::move(freeBatches.back());
                    freeBatches.pop_back();
                } else {
                    batch = std::make_unique<CFrameBatch>();
                }
            }
        }
        if (write) {
            write->Run();
            std::lock_guard<std::mutex> lock(mutex);
            if (--writesPending == 0) {
                writesDone.notify_all();
            }
            continue;
        }
        const bool filled = FillBatch(*batch);
        if (filled) {
            MakeBatch(*batch);
        }
        // Lowering `making` and storing the batch under one lock keeps Next from finding the walk
        // ended, nothing being made and the last batch absent.
        std::lock_guard<std::mutex> lock(mutex);
        --making;
        if (filled) {
            const long long sequence = batch->sequence;
            done[sequence] = Share(std::move(batch));
            if (sequence == walkNext) {
                ready.notify_all();
            }
        } else {
            freeBatches.push_back(std::move(batch));
            --inFlight;
            // The walk may wait for the batch after the last one.
            ready.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    --workersRunning;
    ready.notify_all();
}

CFramePipeline::CFramePipeline(std::string databasePath, std::vector<std::string> entries,
                               int threads, std::size_t budgetBytes)
    : shared(std::make_shared<CShared>(std::move(databasePath), std::move(entries), budgetBytes)) {
    shared->threads = std::max(1, threads);
    if (shared->threads == 1) {
        return;
    }
    // Enough batches ahead that the workers seldom wait for the walk to take
    // one in order.
    shared->maxInFlight = 2 * static_cast<std::size_t>(shared->threads) + 2;
    shared->workersRunning = shared->threads;
    for (int i = 0; i < shared->threads; ++i) {
        try {
            // A raw pointer is enough, as the destructor joins the workers before it lets go of
            // `shared`.
            workers.emplace_back([s = shared.get()] { s->WorkerLoop(); });
        } catch (const std::system_error&) {
            // As many workers as the system gives; none: the walk works alone.
            std::lock_guard<std::mutex> lock(shared->mutex);
            // With 8 threads asked for and the fourth failing, i is 3 and 8 - 5 leaves 3 running.
            shared->workersRunning -= shared->threads - i;
            if (i == 0) {
                shared->threads = 1;
            }
            break;
        }
    }
}

// The writes are awaited while the workers still run, since the workers do them. `closing` is set
// under the mutex so that no worker misses it between its test and its sleep, and WakeAll frees
// those waiting for budget room; without either, a join could wait for ever.
CFramePipeline::~CFramePipeline() {
    WaitForWrites();
    shared->cancel = true;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->closing = true;
    }
    shared->work.notify_all();
    shared->budget.WakeAll();
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Batches made past where the walk stopped go back outside the lock.
    std::map<long long, std::shared_ptr<CFrameBatch>> unused;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Each batch in `done` holds a reference to the CShared that owns `done`. Emptying the map
        // breaks that circle; otherwise neither would be freed.
        unused.swap(shared->done);
    }
}

std::shared_ptr<CFrameBatch> CFramePipeline::Next(const std::function<void()>& whileWaiting) {
    CShared& s = *shared;
    if (s.threads == 1) {
        // The walk makes its own batch, with the same code as the workers.
        std::unique_ptr<CFrameBatch> batch;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (!s.freeBatches.empty()) {
                batch = std::move(s.freeBatches.back());
                s.freeBatches.pop_back();
            }
            ++s.inFlight;
        }
        if (!batch) {
            batch = std::make_unique<CFrameBatch>();
        }
        // Makes this batch the oldest, so Reserve admits it at once; on one thread there is no
        // worker to free room during a wait.
        s.budget.SetOldest(s.walkNext);
        if (!s.FillBatch(*batch)) {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.freeBatches.push_back(std::move(batch));
            --s.inFlight;
            return nullptr;
        }
        s.MakeBatch(*batch);
        ++s.walkNext;
        return s.Share(std::move(batch));
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        const auto found = s.done.find(s.walkNext);
        if (found != s.done.end()) {
            std::shared_ptr<CFrameBatch> batch = std::move(found->second);
            s.done.erase(found);
            ++s.walkNext;
            lock.unlock();
            s.budget.SetOldest(s.walkNext);
            return batch;
        }
        // Every batch is made once the walk has ended and none is being made.
        if ((s.walkEnded.load() && s.making == 0) || s.workersRunning == 0) {
            return nullptr;
        }
        // The callback runs unlocked, so it may call WriteResults, which takes the same mutex. The
        // loop then looks in `done` again, as the batch may have come in meanwhile.
        if (s.ready.wait_for(lock, std::chrono::milliseconds(10)) == std::cv_status::timeout &&
            whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
}

void CFramePipeline::WriteResults(const std::shared_ptr<CResultWrites>& writes) {
    if (shared->threads == 1) {
        writes->Run();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Raised under the same lock as the push, so a worker cannot finish the write before it is
        // counted.
        ++shared->writesPending;
        shared->writes.push_back(writes);
    }
    shared->work.notify_one();
}

void CFramePipeline::WaitForWrites() {
    std::unique_lock<std::mutex> lock(shared->mutex);
    // The count stays 0 on one thread, where WriteResults has run the write before returning.
    shared->writesDone.wait(lock, [&] { return shared->writesPending == 0; });
}

std::size_t CFramePipeline::PeakBudgetBytes() const {
    return shared->peakBudget.load();
}
