#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <opencv2/core/utility.hpp>

#include "engine/AslEngine.h"
#include "engine/FramePipeline.h"
#include "engine/Listing.h"
#include "engine/MemoryGuard.h"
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

// Why a directory yields no listing: the system's reason when it cannot be
// read, otherwise the diagnostic with the path (no frame in it).
std::string UnlistedReason(const char* diagnostic, const std::string& path, int error) {
    const std::string failure = ListingFailure(path, error);
    return failure.empty() ? ReasonAt(diagnostic, path) : failure;
}

// A relation record that was not written whole stops the walk: the file would
// no longer hold one record per frame of the samples, and every later record
// would be lost as well.
bool RecordLost(int error, std::string* reason) {
    SetReason(reason, std::string("Cannot write ") + kRelationFileName + ": " +
                          std::strerror(error != 0 ? error : EIO));
    return false;
}

// Closes the relation file once the walk is over; a walk that visited every
// entry but could not close its records failed all the same.
bool FinishRelationFile(FilePtr file, bool complete, std::string* reason) {
    errno = 0;
    if (std::fclose(file.release()) != 0 && complete) {
        return RecordLost(errno, reason);
    }
    return complete;
}

// What the walk says on standard output, in the walk's order: result files
// are written in the background, and a diagnostic waits for those of the
// frames before it.
class COrderedOutput {
  public:
    void Print(const std::string& text) {
        entries.push_back({text, nullptr});
        Flush();
    }
    void Await(std::shared_ptr<CResultWrites> writes) {
        entries.push_back({std::string(), std::move(writes)});
        Flush();
    }
    // The first result file, in the walk's order, that could not be written.
    const std::string& FirstLost() const { return firstLost; }
    // Prints every entry that is ready, in order.
    void Flush() {
        while (!entries.empty()) {
            const CEntry& entry = entries.front();
            if (entry.writes) {
                if (!entry.writes->done.load(std::memory_order_acquire)) {
                    return;
                }
                std::printf("%s", entry.writes->output.c_str());
                if (firstLost.empty()) {
                    firstLost = entry.writes->firstLost;
                }
            } else {
                std::printf("%s", entry.text.c_str());
            }
            entries.pop_front();
        }
    }

  private:
    struct CEntry {
        std::string text;
        std::shared_ptr<CResultWrites> writes;
    };
    std::deque<CEntry> entries;
    std::string firstLost;
};

// Writes `size` bytes in as few writes as the system takes; the bytes written.
std::size_t WriteAll(int fd, const unsigned char* data, std::size_t size, int& error) {
    std::size_t written = 0;
    error = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    return written;
}

// OpenCV's own threads stay out of a collection: each frame is one thread's
// work already.
class COpenCvThreads {
  public:
    COpenCvThreads() : previous(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~COpenCvThreads() { cv::setNumThreads(previous); }
    COpenCvThreads(const COpenCvThreads&) = delete;
    COpenCvThreads& operator=(const COpenCvThreads&) = delete;

  private:
    int previous;
};

// A walk over the batches of the pipeline, in walk order: samples, relation
// records, motion energies, progress calls, stops and diagnostics, the same
// whatever the number of threads that made the batches.
class CCollectionWalk {
  public:
    CCollectionWalk(CAslEngine& engine, std::FILE* relationFile, CFramePipeline& pipeline,
                    std::string* reason)
        : engine(engine), relationFile(relationFile), pipeline(pipeline), reason(reason) {
        greyValid = engine.greyFrame.type() == CV_8UC1 && engine.motionImage.type() == CV_8UC1 &&
                    !engine.greyFrame.empty() &&
                    engine.greyFrame.size() == engine.motionImage.size();
        greySize = engine.greyFrame.size();
    }

    // True when every entry was visited.
    bool Run(const std::string& path, bool listingFailed) {
        const bool complete = Walk(path, listingFailed);
        SubmitWrites();
        pipeline.WaitForWrites();
        output.Flush();
        return complete;
    }
    const std::string& FirstLost() const { return output.FirstLost(); }

    // The frame, grey and motion images as the walk leaves them after the
    // last frame it took.
    void LeaveBuffers();

  private:
    enum EMotion { kNone, kResized, kFilled };

    bool Walk(const std::string& path, bool listingFailed);
    // One batch; false when the walk stops in it, `ended` when it reached
    // the end of the database.
    bool TakeBatch(CFrameBatch& batch, const std::shared_ptr<CFrameBatch>& held,
                   const std::string& path, bool listingFailed, bool& ended);
    // The relation records of the decoded frames from `first` on, up to the
    // next event that is no frame, in one write: how many were written whole.
    std::size_t WriteRecords(const CFrameBatch& batch, std::size_t first, int& error);
    void TakeFrame(CFrameBatch& batch, const std::shared_ptr<CFrameBatch>& held,
                   const CWalkEvent& event);
    // The one place every taken frame's relation record passes, once, in
    // walk order, on the walk's thread; false when it was not written whole.
    bool TakeRelationRecord(const cv::Mat& relation) {
        if (relationFile != nullptr && recordsTaken++ >= wholeRecords) {
            return false;
        }
        if (engine.relationRecordHook && relation.type() == CV_32FC1 &&
            relation.rows * relation.cols == static_cast<int>(hookRecord.size())) {
            for (int v = 0; v < relation.rows; ++v) {
                const float* line = relation.ptr<float>(v);
                std::copy(line, line + relation.cols, hookRecord.begin() + v * relation.cols);
            }
            engine.relationRecordHook(hookRecord.data());
        }
        return true;
    }
    void Print(const std::string& text) {
        if (writes) {
            writes->AddText(text);
        } else {
            output.Print(text);
        }
    }
    void SubmitWrites() {
        if (writes) {
            pipeline.WriteResults(writes);
            writes.reset();
        }
    }

    CAslEngine& engine;
    std::FILE* relationFile;
    CFramePipeline& pipeline;
    std::string* reason;
    COrderedOutput output;
    std::shared_ptr<CResultWrites> writes;
    std::vector<unsigned char> block;
    std::array<float, kRelationRecordBytes / sizeof(float)> hookRecord{};
    // Records of the current run of frames that were written whole, and how
    // many of its frames the walk has taken.
    std::size_t wholeRecords = 0;
    std::size_t recordsTaken = 0;

    std::unique_ptr<CSignSample> sample;
    std::string entryPath;
    bool greyValid = false;
    cv::Size greySize;
    long long decodedInWalk = 0;
    long long decodedInSign = 0;
    // The last frame taken and the one before, with the batches that hold them.
    std::shared_ptr<CFrameBatch> lastBatch;
    CFrameSlot* last = nullptr;
    std::string lastPath;
    EMotion lastMotion = kNone;
    std::shared_ptr<CFrameBatch> previousBatch;
    CFrameSlot* previous = nullptr;
};

bool CCollectionWalk::Walk(const std::string& path, bool listingFailed) {
    for (;;) {
        std::shared_ptr<CFrameBatch> batch = pipeline.Next([&] {
            output.Flush();
            if (engine.collectionWaitHook) {
                engine.collectionWaitHook();
            }
        });
        output.Flush();
        if (!batch) {
            SetReason(reason, "The frame workers ended before the walk.");
            return false;
        }
        if (!batch->failure.empty()) {
            SetReason(reason, batch->failure);
            return false;
        }
        bool ended = false;
        const bool goOn = TakeBatch(*batch, batch, path, listingFailed, ended);
        SubmitWrites();
        if (!goOn || ended) {
            return goOn;
        }
    }
}

std::size_t CCollectionWalk::WriteRecords(const CFrameBatch& batch, std::size_t first, int& error) {
    error = 0;
    std::size_t records = 0;
    for (std::size_t i = first; i < batch.events.size(); ++i) {
        const CWalkEvent& event = batch.events[i];
        if (event.kind != CWalkEvent::kFrame) {
            break;
        }
        records += batch.slots[static_cast<std::size_t>(event.slot)].decoded ? 1 : 0;
    }
    if (relationFile == nullptr || records == 0) {
        return records;
    }
    block.resize(records * kRelationRecordBytes);
    std::size_t encoded = 0;
    for (std::size_t i = first; encoded < records; ++i) {
        const CFrameSlot& slot = batch.slots[static_cast<std::size_t>(batch.events[i].slot)];
        if (!slot.decoded) {
            continue;
        }
        if (!EncodeRelationRecord(slot.features.relation,
                                  block.data() + encoded * kRelationRecordBytes)) {
            // What comes before it is still written.
            block.resize(encoded * kRelationRecordBytes);
            break;
        }
        ++encoded;
    }
    const std::size_t written = WriteAll(fileno(relationFile), block.data(), block.size(), error);
    if (encoded < records && error == 0 && written == block.size()) {
        error = EIO;
    }
    return written / kRelationRecordBytes;
}

bool CCollectionWalk::TakeBatch(CFrameBatch& batch, const std::shared_ptr<CFrameBatch>& held,
                                const std::string& path, bool listingFailed, bool& ended) {
    int recordError = 0;
    for (std::size_t i = 0; i < batch.events.size(); ++i) {
        const CWalkEvent& event = batch.events[i];
        switch (event.kind) {
            case CWalkEvent::kSign:
                if (engine.StopRequested()) {
                    SetReason(reason, kCollectionStopped);
                    return false;
                }
                entryPath = event.path;
                sample = std::make_unique<CSignSample>();
                sample->name = event.name;
                sample->frameCount = 0;
                decodedInSign = 0;
                if (event.failed) {
                    Print(kNoFilesFound);
                    const std::string failure = ListingFailure(entryPath);
                    SetReason(reason,
                              failure.empty() ? ReasonAt(kNoFilesFound, entryPath) : failure);
                    return false;
                }
                engine.progressWindow->StepIt();
                engine.progressWindow->PumpMessages(true);
                break;
            case CWalkEvent::kFrame: {
                // A run of frames: stopped before it, its records in one write.
                if (i == 0 || batch.events[i - 1].kind != CWalkEvent::kFrame) {
                    if (engine.StopRequested()) {
                        SetReason(reason, kCollectionStopped);
                        return false;
                    }
                    wholeRecords = WriteRecords(batch, i, recordError);
                    recordsTaken = 0;
                }
                const CFrameSlot& slot = batch.slots[static_cast<std::size_t>(event.slot)];
                if (!slot.decoded) {
                    Print("Couldn't load " + event.path + ".");
                    break;
                }
                TakeFrame(batch, held, event);
                // The frame whose record was cut is taken, and the walk stops.
                if (!TakeRelationRecord(slot.features.relation)) {
                    return RecordLost(recordError, reason);
                }
                break;
            }
            case CWalkEvent::kSignEnd:
                if (event.failed) {
                    Print(kNoNextFile);
                    const std::string failure = ListingFailure(entryPath);
                    SetReason(reason, failure.empty() ? ReasonAt(kNoNextFile, entryPath) : failure);
                    return false;
                }
                // Every decoded frame has one energy: the last one repeats the
                // one before it, and a sign of one frame has no motion.
                if (sample->frameCount == 1) {
                    sample->motionEnergy.push_back(0.0F);
                } else if (sample->frameCount > 1) {
                    sample->motionEnergy.push_back(sample->motionEnergy.back());
                }
                engine.signSamples.push_back(std::move(sample));
                break;
            case CWalkEvent::kEnd:
                ended = true;
                if (listingFailed) {
                    Print(kNoNextFile);
                    SetReason(reason, ReasonAt(kNoNextFile, path));
                    return false;
                }
                return true;
            case CWalkEvent::kAbort:
                SetReason(reason, event.path);
                return false;
        }
    }
    return true;
}

void CCollectionWalk::TakeFrame(CFrameBatch& batch, const std::shared_ptr<CFrameBatch>& held,
                                const CWalkEvent& event) {
    CFrameSlot& slot = batch.slots[static_cast<std::size_t>(event.slot)];
    engine.cropSide = kCropSide;
    engine.frameWidth = slot.size.width;
    engine.frameHeight = slot.size.height;
    const CFrameFeatures& features = slot.features;
    sample->centroids.push_back(features.centroid);
    sample->extents.push_back(features.extents);
    if (!writes) {
        writes = std::make_shared<CResultWrites>();
        output.Await(writes);
    }
    writes->AddFile(event.path, features);
    sample->huMoments.push_back(features.huMoments);
    ++sample->frameCount;
    ++engine.totalFrameCount;

    // The grey images follow the frame size; a pair across a change of size
    // cannot be compared and has no motion.
    const bool resized = !greyValid || greySize != slot.size;
    const EMotion motion = resized ? kResized : decodedInWalk > 0 ? kFilled : kNone;
    if (!resized && decodedInSign > 0 && !slot.measured) {
        // The frame before lies in an earlier batch.
        slot.energy = ComputeMotionEnergyPart(slot.grey, last->grey, slot.size, slot.motion);
        slot.measured = true;
    }
    if (sample->frameCount > 1) {
        sample->motionEnergy.push_back(resized ? 0.0F : slot.energy);
    }
    greyValid = true;
    greySize = slot.size;
    ++decodedInWalk;
    ++decodedInSign;
    previousBatch = std::move(lastBatch);
    previous = last;
    lastBatch = held;
    last = &slot;
    lastPath = event.path;
    lastMotion = motion;
}

void CCollectionWalk::LeaveBuffers() {
    if (last == nullptr) {
        return;
    }
    // No frame is kept: the last one is read and decoded again, which gives
    // the same pixels, and blackened as a walk leaves it.
    cv::Mat frame = LoadColourFrame(lastPath);
    if (!frame.empty()) {
        ScanSilhouette(frame);
    }
    {
        std::lock_guard<std::mutex> lock(engine.DisplayMutex());
        engine.loadedFrame = std::move(frame);
    }
    engine.frameWidth = last->size.width;
    engine.frameHeight = last->size.height;
    last->grey.Expand(last->size, engine.greyFrame);
    if (lastMotion == kFilled) {
        // Measured against the frame before, or its grey image copied when
        // the frame began a sign.
        (last->measured ? last->motion : previous->grey).Expand(last->size, engine.motionImage);
    } else if (lastMotion == kResized) {
        engine.motionImage.create(last->size, CV_8UC1);
    }
}

// True when `directory` holds the relation file this walk writes (a walk of
// the working directory); the walk passes over it instead of stopping on it.
bool HoldsOwnRelationFile(const std::string& directory) {
    std::error_code error;
    return std::filesystem::equivalent(JoinPath(directory, kRelationFileName), kRelationFileName,
                                       error) &&
           !error;
}

// Shows the progress window's end when the collection returns.
class CProgressFinish {
  public:
    explicit CProgressFinish(IProgress& progress) : progress(progress) {}
    ~CProgressFinish() { progress.Finish(); }
    CProgressFinish(const CProgressFinish&) = delete;
    CProgressFinish& operator=(const CProgressFinish&) = delete;

  private:
    IProgress& progress;
};

}  // namespace

int CollectionProgressUpper(int entries) {
    const long long n = std::max(entries, 0);
    return static_cast<int>(std::min<long long>(n * (n + 2), INT_MAX));
}

bool CAslEngine::CollectDatabase(const std::string& path, std::string* reason) {
    COperationGuard guard(*this);
    if (!guard.Owned()) {
        SetReason(reason, kEngineBusyMessage);
        return false;
    }
    const CProgressFinish finish(*progressWindow);
    resultFilesLost = 0;
    resultFileError.clear();
    // The samples finished before memory ran out stay collected.
    return GuardMemory("collecting " + path, reason,
                       [&] { return CollectDatabaseWalk(path, reason); });
}

bool CAslEngine::CollectDatabaseWalk(const std::string& path, std::string* reason,
                                     const CEntryRange* range) {
    if (StopRequested()) {
        SetReason(reason, kCollectionStopped);
        return false;
    }
    CResultFileTally tally;
    // The first result file lost in the walk's order, when workers wrote them.
    std::string firstLost;
    struct CTallyTaker {
        CAslEngine& engine;
        const CResultFileTally& tally;
        const std::string& firstLost;
        ~CTallyTaker() {
            engine.resultFilesLost += tally.Failures();
            // Also while memory running out unwinds the walk: the count stays.
            try {
                if (engine.resultFileError.empty() && tally.Failures() > 0) {
                    const std::string reason = firstLost.empty() ? "" : tally.ReasonFor(firstLost);
                    engine.resultFileError = reason.empty() ? tally.FirstReason() : reason;
                }
            } catch (const std::bad_alloc&) {
            }
        }
    } taker{*this, tally, firstLost};
    const bool append = range != nullptr && range->appendRelations;
    FilePtr relationFile(std::fopen(kRelationFileName, append ? "ab" : "wb+"));
    if (!relationFile) {
        SetReason(reason, std::string("Couldn't create ") + kRelationFileName + " (" +
                              std::strerror(errno) + ").");
        return false;
    }
    // Unbuffered: each record is one write of its own, so a full disk is
    // found at the frame whose record it cuts, with its reason.
    std::setvbuf(relationFile.get(), nullptr, _IONBF, 0);

    const bool ownRecords = HoldsOwnRelationFile(path);
    int n = CountEntries(path, "*.*");
    if (ownRecords && n > 0) {
        --n;
    }
    progressWindow->Create(ownerDialog, kProgressTitle, true);
    progressWindow->SetText(kProgressText);
    progressWindow->SetRange(0, CollectionProgressUpper(n), 1);
    totalFrameCount = 0;

    CDirListing entries = ListDirectory(path, "*.*");
    if (!entries.started) {
        std::printf("%s", kNoFilesFound);
        SetReason(reason, UnlistedReason(kNoFilesFound, path, entries.error));
        return false;
    }
    if (ownRecords) {
        std::erase(entries.names, std::string(kRelationFileName));
    }
    if (range != nullptr || collectShard) {
        // A block of a listing that failed part way or changed since it was
        // counted would not be the block the other shards leave to this one.
        if (entries.failed) {
            std::printf("%s", kNoNextFile);
            SetReason(reason, ReasonAt(kNoNextFile, path));
            return false;
        }
        if (range != nullptr && entries.names.size() != range->listed) {
            SetReason(reason, "The entries of " + path + " changed during the collection.");
            return false;
        }
        const CShardBlock block = range != nullptr
                                      ? CShardBlock{range->first, range->last}
                                      : ShardBlock(*collectShard, entries.names.size());
        entries.names.erase(entries.names.begin() + static_cast<std::ptrdiff_t>(block.last),
                            entries.names.end());
        entries.names.erase(entries.names.begin(),
                            entries.names.begin() + static_cast<std::ptrdiff_t>(block.first));
        const int k = static_cast<int>(entries.names.size());
        progressWindow->SetRange(0, CollectionProgressUpper(k), 1);
    }
    const COpenCvThreads openCvThreads;
    bool complete = false;
    {
        CFramePipeline pipeline(path, std::move(entries.names), CollectionThreadCount());
        CCollectionWalk walk(*this, relationFile.get(), pipeline, reason);
        complete = walk.Run(path, entries.failed);
        firstLost = walk.FirstLost();
        walk.LeaveBuffers();
    }
    return FinishRelationFile(std::move(relationFile), complete, reason);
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
    const CProgressFinish finish(*progressWindow);
    resultFilesLost = 0;
    resultFileError.clear();
    // The listing is taken once; the walks below do not change what it holds.
    const CDirListing categories = ListDirectory(directory, "*.*");
    if (!categories.started) {
        std::printf("%s", kNoFilesFound);
        done(directory, UnlistedReason(kNoFilesFound, directory, categories.error));
        return;
    }
    if (collectShard) {
        if (categories.failed) {
            std::printf("%s", kNoNextFile);
            done(directory, ReasonAt(kNoNextFile, directory));
            return;
        }
        CollectCategoryBlock(directory, categories.names, *collectShard, onCategory, done);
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
        const bool complete = GuardMemory("collecting " + categoryPath, &reason, [&] {
            return CollectDatabaseWalk(categoryPath, &reason);
        });
        done(categoryPath, complete ? std::string() : reason);
        if (StopRequested()) {
            return;
        }
    }
    if (categories.failed) {
        std::printf("%s", kNoNextFile);
        done(directory, UnlistedReason(kNoNextFile, directory, categories.error));
    }
}

void CAslEngine::CollectCategoryBlock(
    const std::string& directory, const std::vector<std::string>& categories, const CShard& shard,
    const std::function<void(const std::string& categoryPath)>& onCategory,
    const std::function<void(const std::string& categoryPath, const std::string& reason)>& done) {
    // The block is one of the sign directories of every category together,
    // so the shards' samples, merged in shard order, are in the order of a
    // whole collection.
    struct CCategory {
        std::string path;
        std::size_t entries = 0;
        bool listed = false;
    };
    // One relation file for the whole block, started here even when the
    // block is empty, and before the counts, so that a category that is the
    // working directory is counted without it as its walk will be.
    {
        FilePtr relationFile(std::fopen(kRelationFileName, "wb"));
        if (!relationFile || std::fclose(relationFile.release()) != 0) {
            done(directory, std::string("Couldn't create ") + kRelationFileName + " (" +
                                std::strerror(errno) + ").");
            return;
        }
    }
    std::vector<CCategory> counted;
    std::size_t total = 0;
    for (const std::string& name : categories) {
        if (name == "." || name == "..") {
            continue;
        }
        CCategory category{JoinPath(directory, name)};
        const CDirListing entries = ListDirectory(category.path, "*.*");
        category.listed = entries.started && !entries.failed;
        category.entries = category.listed ? entries.names.size() : 0;
        if (category.entries > 0 && HoldsOwnRelationFile(category.path)) {
            --category.entries;
        }
        total += category.entries;
        counted.push_back(std::move(category));
    }
    const CShardBlock block = ShardBlock(shard, total);
    int frames = 0;
    std::size_t offset = 0;
    for (const CCategory& category : counted) {
        if (StopRequested()) {
            done(directory, kCollectionStopped);
            break;
        }
        if (!category.listed) {
            // As a whole collection does, every shard says so.
            std::printf("%s", kNoFilesFound);
            done(category.path, ReasonAt(kNoFilesFound, category.path));
            continue;
        }
        const std::size_t start = offset;
        offset += category.entries;
        const std::size_t first = std::max(block.first, start);
        const std::size_t last = std::min(block.last, offset);
        if (first >= last) {
            continue;
        }
        if (onCategory) {
            onCategory(category.path);
        }
        const CEntryRange range{first - start, last - start, category.entries, true};
        std::string reason;
        const bool complete = GuardMemory("collecting " + category.path, &reason, [&] {
            return CollectDatabaseWalk(category.path, &reason, &range);
        });
        frames += totalFrameCount;
        done(category.path, complete ? std::string() : reason);
    }
    totalFrameCount = frames;
}
