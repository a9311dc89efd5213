#include <tbb/global_control.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>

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
    // Why the frame's relation record was not written whole; 0 when it was.
    int recordError = 0;
};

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

    if (!engine.ExtractFrameFeatures(framePath, walk.relationFile, walk.sample)) {
        walk.recordError = errno;
    }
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

// The walk from its events, in walk order: samples, progress calls, stops and
// diagnostics; `takeFrame` does each frame's part and returns false, having
// given the reason, when the walk must stop there. True when every entry was
// visited.
template <typename NextEvent, typename TakeFrame, typename Print>
bool WalkEvents(CAslEngine& engine, const std::string& path, bool listingFailed, NextEvent next,
                TakeFrame takeFrame, Print print, std::string* reason) {
    std::unique_ptr<CSignSample> sample;
    std::string entryPath;
    for (;;) {
        const CWalkEvent event = next();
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
                if (event.failed) {
                    print(kNoFilesFound);
                    const std::string failure = ListingFailure(entryPath);
                    SetReason(reason,
                              failure.empty() ? ReasonAt(kNoFilesFound, entryPath) : failure);
                    return false;
                }
                engine.progressWindow->StepIt();
                engine.progressWindow->PumpMessages(true);
                break;
            case CWalkEvent::kFrame:
                if (engine.StopRequested()) {
                    SetReason(reason, kCollectionStopped);
                    return false;
                }
                if (!takeFrame(event, *sample)) {
                    return false;
                }
                break;
            case CWalkEvent::kSignEnd:
                if (event.failed) {
                    print(kNoNextFile);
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
                if (listingFailed) {
                    print(kNoNextFile);
                    SetReason(reason, ReasonAt(kNoNextFile, path));
                    return false;
                }
                return true;
            case CWalkEvent::kAbort:
                SetReason(reason, event.path);
                return false;
        }
    }
}

// What a walk on several threads says on standard output, in the walk's
// order: result files are written by workers, and a diagnostic of one waits
// for those of the frames before it.
class COrderedOutput {
  public:
    void Print(const std::string& text) {
        entries.push_back({text, nullptr});
        Flush();
    }
    // `resultName` is the file `write` writes.
    void Await(std::shared_ptr<CResultWrite> write, std::string resultName) {
        entries.push_back({std::move(resultName), std::move(write)});
        Flush();
    }
    // The first result file, in the walk's order, that could not be written.
    const std::string& FirstLost() const { return firstLost; }
    // Prints every entry that is ready, in order.
    void Flush() {
        while (!entries.empty()) {
            const CEntry& entry = entries.front();
            if (entry.write) {
                if (!entry.write->done.load(std::memory_order_acquire)) {
                    return;
                }
                std::printf("%s", entry.write->message.c_str());
                if (!entry.write->message.empty() && firstLost.empty()) {
                    firstLost = entry.text;
                }
            } else {
                std::printf("%s", entry.text.c_str());
            }
            entries.pop_front();
        }
    }

  private:
    struct CEntry {
        std::string text;  // or the name of the result file `write` writes
        std::shared_ptr<CResultWrite> write;
    };
    std::deque<CEntry> entries;
    std::string firstLost;
};

// A frame the workers have decoded and measured, taken into the walk as
// CollectFrame takes a frame it works on itself. False when it could not be
// decoded. `recordError` says why the relation record was not written whole.
bool TakeComputedFrame(CAslEngine& engine, const CWalkEvent& event, std::FILE* relationFile,
                       CSignSample& sample, CFramePipeline& pipeline, COrderedOutput& output,
                       int& recordError) {
    const CFrameSlot& slot = *event.slot;
    if (!slot.decoded) {
        output.Print("Couldn't load " + event.path + ".");
        return false;
    }
    engine.cropSide = kCropSide;
    engine.frameWidth = slot.size.width;
    engine.frameHeight = slot.size.height;
    const CFrameFeatures& features = slot.features;
    sample.centroids.push_back(features.centroid);
    sample.extents.push_back(features.extents);
    errno = 0;
    if (relationFile != nullptr && !AppendRelationRecord(relationFile, features.relation)) {
        recordError = errno != 0 ? errno : EIO;
    }
    output.Await(pipeline.WriteResult(event.path, features), event.path + kResultFileSuffix);
    sample.huMoments.push_back(features.huMoments);
    ++sample.frameCount;
    ++engine.totalFrameCount;
    if (sample.frameCount > 1) {
        sample.motionEnergy.push_back(slot.resized ? 0.0F : slot.energy);
    }
    return true;
}

// The frame, grey and motion images as the walk on one thread leaves them
// after `slot`, the last frame it took.
void LeaveBuffersAsAfter(CAslEngine& engine, const CFrameSlot& slot) {
    // The workers keep no frame: the last one is decoded again from the same
    // bytes, which gives the same pixels, and blackened as the walk leaves it.
    cv::Mat frame;
    {
        CFrameDecoder decoder;
        cv::Mat decoded;
        if (decoder.Decode(slot.bytes, decoded)) {
            frame = decoded.clone();
            ScanSilhouette(frame);
        }
    }
    {
        std::lock_guard<std::mutex> lock(engine.DisplayMutex());
        engine.loadedFrame = std::move(frame);
    }
    slot.grey.Expand(slot.size, engine.greyFrame);
    if (slot.motionKind == CFrameSlot::kFilled) {
        slot.motion.Expand(slot.size, engine.motionImage);
    } else if (slot.motionKind == CFrameSlot::kResized) {
        engine.motionImage.create(slot.size, CV_8UC1);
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
    // Every thread the walk uses, OpenCV's own included, counts against the
    // setting.
    const int threads = CollectionThreadCount();
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                    static_cast<std::size_t>(threads));
    const bool listingFailed = entries.failed;
    if (threads == 1) {
        CWalkEnumerator walk(path, std::move(entries.names));
        auto next = [&walk] {
            CWalkEvent event;
            walk.Next(event);
            return event;
        };
        auto takeFrame = [&](const CWalkEvent& event, CSignSample& sample) {
            CSignWalk signWalk{sample, relationFile.get()};
            CollectFrame(*this, event.path, signWalk);
            return signWalk.recordError == 0 || RecordLost(signWalk.recordError, reason);
        };
        auto print = [](const char* text) { std::printf("%s", text); };
        const bool complete =
            WalkEvents(*this, path, listingFailed, next, takeFrame, print, reason);
        return FinishRelationFile(std::move(relationFile), complete, reason);
    }

    CGreyState grey;
    grey.valid = greyFrame.type() == CV_8UC1 && motionImage.type() == CV_8UC1 &&
                 !greyFrame.empty() && greyFrame.size() == motionImage.size();
    grey.size = greyFrame.size();
    std::shared_ptr<CFrameSlot> last;
    bool complete = false;
    {
        CFramePipeline pipeline(path, std::move(entries.names), grey, threads);
        COrderedOutput output;
        auto next = [&] {
            CWalkEvent event = pipeline.Next([&] {
                output.Flush();
                if (collectionWaitHook) {
                    collectionWaitHook();
                }
            });
            output.Flush();
            return event;
        };
        auto takeFrame = [&](const CWalkEvent& event, CSignSample& sample) {
            int recordError = 0;
            if (TakeComputedFrame(*this, event, relationFile.get(), sample, pipeline, output,
                                  recordError)) {
                last = event.slot;
            }
            return recordError == 0 || RecordLost(recordError, reason);
        };
        auto print = [&](const char* text) { output.Print(text); };
        complete = WalkEvents(*this, path, listingFailed, next, takeFrame, print, reason);
        pipeline.WaitForWrites();
        output.Flush();
        firstLost = output.FirstLost();
    }
    if (last) {
        LeaveBuffersAsAfter(*this, *last);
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
