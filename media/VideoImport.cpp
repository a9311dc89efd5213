/*
 * Imports a recording as numbered JPEG files with the background made white, plus a JSON file
 * describing them. A request is first checked and its reader and segmenter prepared; then a
 * three-stage pipeline runs: one serial stage reads frames, parallel workers segment, encode and
 * write them, and a serial stage records them in reading order. The stages share a failure flag
 * that stops the reading and makes later frames clean up after themselves. Afterwards the files
 * are renamed if their number width turned out wrong, and the JSON file is written, also for an
 * import that ended early.
 */
#include "media/VideoImport.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "files/AtomicFile.h"
#include "frames/FrameDecoder.h"
#include "media/JpegEncoder.h"
#include "media/ThreadHandOff.h"
#include "media/VideoReader.h"

namespace fs = std::filesystem;

namespace {

// Tags of the hand-offs between the pipeline stages (see ThreadHandOff.h):
// what the import sets up, each serial stage's own state from one call to the
// next, and what the serial stages leave for the end.
const char kSetUp = 0;
// Only the addresses of these tags are used, never their values.
const char kReading = 0;
const char kRecording = 0;
const char kDone = 0;

// One kept frame on its way through the stages. `index` counts kept frames from 0. Either
// `written` is true or, if the frame was tried and failed, `error` holds the reason; a frame
// skipped after an earlier failure has neither.
struct CFrameToken {
    long long index = 0;
    double timeMs = 0;
    cv::Mat frame;
    std::vector<unsigned char> jpeg;
    std::string error;
    bool written = false;
    bool folderError = false;
};

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// Everything the import needs once the request has been checked.
struct CPrepared {
    CVideoReader reader;
    CSegmenter segmenter;
};

// Accepts a folder that does not exist yet or is an empty directory. It creates nothing itself.
std::string CheckOutputDir(const std::string& dir) {
    if (dir.empty()) {
        return "no output folder given";
    }
    std::error_code code;
    const fs::path path(dir);
    const fs::file_status status = fs::status(path, code);
    // The code can also be set for a path that merely does not exist, which is fine here, so that
    // case is let through.
    if (code && status.type() != fs::file_type::not_found) {
        return "Cannot use " + dir + ": " + code.message();
    }
    if (status.type() == fs::file_type::not_found) {
        return {};
    }
    if (!fs::is_directory(status)) {
        return dir + " exists and is not a directory";
    }
    // A folder that cannot be listed is refused like one with files in it.
    if (!fs::is_empty(path, code) || code) {
        return dir + " is not empty; choose a new directory";
    }
    return {};
}

// Returns the first problem found, or an empty string with the reader opened and the segmenter
// ready. The plain value checks come before anything is opened or decoded.
std::string Prepare(const CImportRequest& request, CPrepared& prepared) {
    if (request.every < 1) {
        return "--every must be 1 or more";
    }
    if (request.quality < 1 || request.quality > 100) {
        return "--quality must be 1 to 100";
    }
    // The negated comparison also refuses NaN, and the second test refuses infinity.
    if (!(request.fromSeconds >= 0) || !std::isfinite(request.fromSeconds)) {
        return "--from must be 0 seconds or later";
    }
    // A negative end means up to the end of the recording, so there is nothing to compare.
    if (request.toSeconds >= 0 && !(request.toSeconds > request.fromSeconds)) {
        return "--to must be later than --from";
    }
    // 0 is allowed and leaves the number of threads to TBB.
    if (request.threads < 0) {
        return "--threads must be 1 or more";
    }
    const std::string invalid = CheckSegmentSettings(request.segmentation);
    if (!invalid.empty()) {
        return invalid;
    }
    std::string reason;
    if (!prepared.reader.Open(request.videoPath, reason)) {
        return CannotReadVideo(request.videoPath, reason);
    }
    const std::string outputProblem = CheckOutputDir(request.outputDir);
    if (!outputProblem.empty()) {
        return outputProblem;
    }
    const CVideoInfo& info = prepared.reader.Info();
    prepared.segmenter = CSegmenter(request.segmentation);
    const CSegmentSettings& s = request.segmentation;
    if (s.method != ESegmentMethod::kPlate) {
        return {};
    }
    if (!s.plateImage.empty()) {
        cv::Mat plate = LoadColourFrame(s.plateImage);
        if (plate.empty()) {
            return "Cannot read the clean plate " + s.plateImage;
        }
        // The sizes must agree, because Segment marks the whole frame as signer when the plate
        // does not fit.
        if (plate.cols != info.width || plate.rows != info.height) {
            return "The clean plate " + s.plateImage + " is " + std::to_string(plate.cols) + "x" +
                   std::to_string(plate.rows) + ", the recording " + std::to_string(info.width) +
                   "x" + std::to_string(info.height);
        }
        prepared.segmenter.SetPlate(std::move(plate));
        return {};
    }
    // The empty scene opens the recording; a reader of its own takes it.
    CVideoReader plateReader;
    // Reading the plate frames through the main reader would move it past the start, and the
    // import would miss those frames.
    if (!plateReader.Open(request.videoPath, reason)) {
        return CannotReadVideo(request.videoPath, reason);
    }
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    double timeMs = 0;
    // A recording shorter than `plateFrames` ends the loop early, and the median is taken over the
    // frames there are.
    while (static_cast<int>(frames.size()) < s.plateFrames && plateReader.Read(frame, timeMs)) {
        // Copies of a cv::Mat share their pixels, so without the clone the entries could all show
        // whatever was read last.
        frames.push_back(frame.clone());
    }
    prepared.segmenter.SetPlate(MedianPlate(frames));
    return {};
}

// An estimate for the progress report and the width of the file names; 0 means unknown or nothing
// in range. From 1 s to 3 s at 25 frames per second the range is frames 25 to 74, and with every
// second frame kept that makes 25.
long long ExpectedFrames(const CImportRequest& request, const CVideoInfo& info) {
    if (info.frameCountEstimate <= 0) {
        return 0;
    }
    const double fps = info.frameRate;
    // The small subtraction absorbs floating-point error: a product a hair above 7 would otherwise
    // round up to 8 and lose a frame.
    double first = std::ceil(request.fromSeconds * fps - 1e-6);
    double end = static_cast<double>(info.frameCountEstimate);
    if (request.toSeconds >= 0) {
        end = std::min(end, std::ceil(request.toSeconds * fps - 1e-6));
    }
    if (end <= first) {
        return 0;
    }
    // Rounded up because the first frame in the range is always kept: 5 frames with every second
    // one kept give 3.
    return static_cast<long long>(std::ceil((end - first) / request.every));
}

// Records only the settings that had a part in the result, so a reader of the file is not misled
// by values that were not used.
nlohmann::ordered_json SegmentationJson(const CSegmentSettings& s) {
    nlohmann::ordered_json j;
    j["method"] = SegmentMethodName(s.method);
    j["keep"] = s.keepSkin ? "skin" : "all";
    switch (s.method) {
        case ESegmentMethod::kBlue:
            j["blueMargin"] = s.blueMargin;
            break;
        case ESegmentMethod::kPlate:
            // The same choice as in Prepare: an image, when given, takes the place of the median
            // frames.
            if (!s.plateImage.empty()) {
                std::error_code code;
                j["plateImage"] = fs::absolute(s.plateImage, code).lexically_normal().string();
            } else {
                j["plateFrames"] = s.plateFrames;
            }
            j["plateThreshold"] = s.plateThreshold;
            break;
        default:
            break;
    }
    // The Cr and Cb ranges act in the skin method and in the optional skin step of the others.
    if (s.method == ESegmentMethod::kSkin || s.keepSkin) {
        j["cr"] = {s.crMin, s.crMax};
        j["cb"] = {s.cbMin, s.cbMax};
    }
    if (s.method != ESegmentMethod::kNone) {
        j["minComponentFraction"] = s.minComponentFraction;
    }
    return j;
}

// Describes incomplete imports too, with their error, so `complete` and `error` must be settled
// before the call. Entry i of the file names belongs to entry i of the times.
bool WriteImportJson(const CImportRequest& request, const CImportResult& result,
                     std::string& reason) {
    std::error_code code;
    nlohmann::ordered_json j;
    j["format"] = "vantrel-import";
    j["version"] = 1;
    j["source"] = fs::absolute(request.videoPath, code).lexically_normal().string();
    j["frameRate"] = result.frameRate;
    j["width"] = result.width;
    j["height"] = result.height;
    j["every"] = request.every;
    j["quality"] = request.quality;
    j["frameFiles"] = result.frameFiles;
    j["frameTimesMs"] = result.frameTimesMs;
    j["segmentation"] = SegmentationJson(request.segmentation);
    j["complete"] = result.complete;
    if (!result.complete) {
        j["error"] = result.error;
    }
    const std::string text = j.dump(2) + "\n";
    return ReplaceFile((fs::path(request.outputDir) / kImportFileName).string(),
                       [&](std::FILE* file) {
                           std::fwrite(text.data(), 1, text.size(), file);
                           return true;
                       },
                       reason);
}

// Renames the frames to names of `digits` digits; false with the reason.
bool RenameFrames(const std::string& dir, std::vector<std::string>& names, int digits,
                  std::string& reason) {
    // Entry i must be frame i, since the new name is built from the position alone.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string wanted = ImportFrameName(static_cast<long long>(i), digits);
        if (wanted == names[i]) {
            continue;
        }
        std::error_code code;
        fs::rename(fs::path(dir) / names[i], fs::path(dir) / wanted, code);
        if (code) {
            reason = "Cannot rename " + names[i] + " to " + wanted + ": " + code.message();
            return false;
        }
        // Updated file by file, so that after a failure the list still names the files as they are
        // on disk.
        names[i] = wanted;
    }
    return true;
}

}  // namespace

// Names count from 1: index 0 with 4 digits gives 0001.jpg. The width is a minimum, so a larger
// number is written in full, and the clamp keeps the name well within the buffer.
std::string ImportFrameName(long long index, int digits) {
    char name[48];
    std::snprintf(name, sizeof name, "%0*lld.jpg", std::clamp(digits, 1, 20), index + 1);
    return name;
}

// At least 4 digits: 0 and 9999 give 4, 10000 gives 5.
int ImportNameDigits(long long count) {
    int digits = 1;
    for (long long n = count; n >= 10; n /= 10) {
        ++digits;
    }
    return std::max(4, digits);
}

// Writes the bytes in one go and removes the file again when writing or closing fails, so no
// partial frame stays under a valid name.
bool WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes,
                    std::string& reason) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    // The flush brings out errors of buffered data now, while errno still belongs to the writing.
    const bool written =
        std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
    // Saved before fclose, which may change errno.
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) {
        return true;
    }
    reason = std::strerror(writeError != 0 ? writeError : errno);
    std::remove(path.c_str());
    return false;
}

// Runs the full preparation, including decoding the plate frames, and discards it. A request is
// thus refused for the same reasons as in the import itself, and nothing is written.
std::string CheckImportRequest(const CImportRequest& request) {
    CPrepared prepared;
    return Prepare(request, prepared);
}

// Failures come back in the result rather than as exceptions for the cases caught at the end.
// `error` is empty exactly when the import is complete.
CImportResult ImportVideo(const CImportRequest& request) {
    CImportResult result;
    try {
        CPrepared prepared;
        result.error = Prepare(request, prepared);
        if (!result.error.empty()) {
            return result;
        }
        CVideoReader& reader = prepared.reader;
        const CSegmenter& segmenter = prepared.segmenter;
        const CVideoInfo& info = reader.Info();
        result.frameRate = info.frameRate;
        result.width = info.width;
        result.height = info.height;

        const long long expected = ExpectedFrames(request, info);
        // Based on an estimate, so the width may prove wrong; it is corrected once the real count
        // is known.
        const int digits = ImportNameDigits(expected);
        const double fromMs = request.fromSeconds * 1000.0;
        const double toMs = request.toSeconds >= 0 ? request.toSeconds * 1000.0 : -1.0;
        // A writer supplied by the caller is called from several workers at once and must allow
        // for that.
        const auto writeFile = request.writeFile ? request.writeFile : WriteWholeFile;
        const auto start = std::chrono::steady_clock::now();

        tbb::task_arena arena(request.threads > 0 ? request.threads : tbb::task_arena::automatic);
        // Limits the frames in flight, and with them the memory: 8 threads give 16 tokens, enough
        // to keep workers busy while others wait for their turn in the last stage.
        const int tokens = std::max(2, 2 * arena.max_concurrency());
        // One encoder per thread, made when that thread first asks for it, so encoders need no
        // lock.
        tbb::enumerable_thread_specific<CJpegEncoder> encoders;
        std::atomic<bool> failed{false};
        std::atomic<bool> stopped{false};
        // Frames seen in the range and frames kept. Only the serial reading stage touches these
        // two, so they need no lock.
        long long inRange = 0;
        long long taken = 0;
        bool folderMade = false;
        // Set by the reading and by the writing stage, which may run at once.
        std::mutex failureMutex;
        std::string failure;
        // The first reason wins; later ones are usually consequences. The text is stored before
        // the flag is raised.
        auto setFailure = [&](std::string reason) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (failure.empty()) {
                failure = std::move(reason);
            }
            failed = true;
        };

        // Tokens are recycled with their buffers (a fresh frame image each
        // time would cost the serial reading stage an allocation and its page
        // faults) and travel between the stages as plain pointers.
        std::mutex tokenMutex;
        // Owns every token, while the free list only points at them. The tokens live on the heap,
        // so their addresses hold when this vector grows.
        std::vector<std::unique_ptr<CFrameToken>> tokenStore;
        std::vector<CFrameToken*> freeTokens;
        auto takeToken = [&]() -> CFrameToken* {
            std::lock_guard<std::mutex> lock(tokenMutex);
            if (freeTokens.empty()) {
                tokenStore.push_back(std::make_unique<CFrameToken>());
                return tokenStore.back().get();
            }
            CFrameToken* token = freeTokens.back();
            freeTokens.pop_back();
            return token;
        };
        // Resets the outcome but leaves the image and JPEG buffers, whose memory the next frame
        // reuses.
        auto giveToken = [&](CFrameToken* token) {
            token->error.clear();
            token->written = false;
            token->folderError = false;
            std::lock_guard<std::mutex> lock(tokenMutex);
            freeTokens.push_back(token);
        };

        // Runs for one frame at a time and loops until it has a frame to keep or a reason to stop.
        // Frames already handed on still pass through the later stages after a stop.
        auto readNext = [&](tbb::flow_control& control) -> CFrameToken* {
            const CStageHandOff handOff({&kSetUp, &kReading}, {&kReading, &kDone});
            for (;;) {
                if (failed.load()) {
                    control.stop();
                    return nullptr;
                }
                if (request.stopRequested && request.stopRequested()) {
                    stopped = true;
                    control.stop();
                    return nullptr;
                }
                double timeMs = 0;
                if (!reader.Grab(timeMs)) {
                    // An empty failure text means the recording simply ended.
                    if (!reader.Failure().empty()) {
                        setFailure(reader.Failure());
                    }
                    control.stop();
                    return nullptr;
                }
                // The end is exclusive: with --to 3 a frame at 3000 ms stops the reading. The
                // tolerance covers times that rounding left slightly below the limit.
                if (toMs >= 0 && timeMs >= toMs - 1e-6) {
                    control.stop();
                    return nullptr;
                }
                // Frames outside the range or between the kept ones are
                // decoded but never converted.
                if (timeMs < fromMs - 1e-6 || inRange++ % request.every != 0) {
                    // The count is not reached for frames before the start, so counting begins
                    // with the first frame in the range: with every third kept, those are frames
                    // 0, 3, 6 of the range.
                    continue;
                }
                CFrameToken* token = takeToken();
                if (!reader.Retrieve(token->frame)) {
                    // This token never enters the pipeline, so the last stage cannot give it back.
                    giveToken(token);
                    setFailure(reader.Failure());
                    control.stop();
                    return nullptr;
                }
                // Advanced only after a successful conversion, which keeps the numbers free of
                // gaps.
                token->index = taken++;
                token->timeMs = timeMs;
                // Pairs with the acquire of the same token at the start of the worker stage.
                CStageHandOff::Release(token);
                return token;
            }
        };

        // The folder appears with the first frame, so that a refusal found
        // while decoding leaves nothing behind.
        std::mutex folderMutex;
        std::string folderError;
        auto makeFolder = [&]() -> std::string {
            std::lock_guard<std::mutex> lock(folderMutex);
            // A failed attempt is remembered, so the folder is tried once and every later worker
            // gets the same reason.
            if (!folderMade && folderError.empty()) {
                std::error_code code;
                fs::create_directories(request.outputDir, code);
                if (code) {
                    folderError = "Cannot create " + request.outputDir + ": " + code.message();
                } else {
                    folderMade = true;
                }
            }
            return folderError;
        };

        // Frames are written by the workers (a file system can be the slowest
        // part); the in-order stage below keeps the written run gapless.
        auto segmentEncodeWrite = [&](CFrameToken* token) -> CFrameToken* {
            const CStageHandOff handOff({&kSetUp, token}, {token, nullptr});
            // After a failure the token still travels on, unwritten, because only the last stage
            // recycles it.
            if (token == nullptr || failed.load()) {
                return token;
            }
            const std::string path =
                (fs::path(request.outputDir) / ImportFrameName(token->index, digits)).string();
            std::string reason;
            // Errors are stored in the token rather than reported here, as workers finish in any
            // order; the last stage then reports the earliest failed frame.
            try {
                // One image per worker thread, reused from frame to frame.
                thread_local cv::Mat segmented;
                segmenter.Apply(token->frame, segmented);
                if (!encoders.local().Encode(segmented, request.quality, token->jpeg, reason)) {
                    token->error = reason;
                    return token;
                }
            } catch (const cv::Exception& e) {
                token->error = e.what();
                return token;
            } catch (const std::bad_alloc&) {
                token->error = "out of memory";
                return token;
            }
            // Asked for only once a frame is encoded, so a first frame that fails earlier creates
            // no folder.
            const std::string folderProblem = makeFolder();
            if (!folderProblem.empty()) {
                token->error = folderProblem;
                // Marks a reason that concerns the folder as a whole, which the last stage reports
                // without naming a frame.
                token->folderError = true;
                return token;
            }
            if (!writeFile(path, token->jpeg, reason)) {
                token->error = reason;
                return token;
            }
            token->written = true;
            return token;
        };

        // Receives the tokens in reading order whatever order the workers finished in. The result
        // lists are filled only here, so they need no lock during the pipeline.
        auto recordInOrder = [&](CFrameToken* token) {
            const CStageHandOff handOff({&kSetUp, &kRecording}, {&kRecording, &kDone});
            CStageHandOff::Acquire(token);
            if (token == nullptr) {
                return;
            }
            // Back to the free tokens however this call ends.
            const std::unique_ptr<CFrameToken, decltype(giveToken)&> recycle(token, giveToken);
            const std::string name = ImportFrameName(token->index, digits);
            const std::string path = (fs::path(request.outputDir) / name).string();
            // If frame 5 fails while 6 and 7 are already on disk, 5 sets the failure below, and 6
            // and 7, arriving next, remove their files. A failure in the reading stage does the
            // same to frames still in flight.
            if (failed.load()) {
                // Written after an earlier frame failed: not part of the run.
                if (token->written) {
                    std::error_code code;
                    fs::remove(path, code);
                }
                return;
            }
            if (!token->written) {
                // The frame number counts from 1, as in the file name.
                setFailure(token->folderError
                               ? token->error
                               : "Cannot write frame " + std::to_string(token->index + 1) + " (" +
                                     path + ", at " + Seconds(token->timeMs / 1000.0) +
                                     "): " + token->error);
                return;
            }
            result.frameFiles.push_back(name);
            result.frameTimesMs.push_back(token->timeMs);
            // Called from this serial stage, so calls never overlap, but they may come from a
            // worker thread, and a slow callback holds up the recording of frames.
            if (request.onProgress) {
                CImportProgress progress;
                progress.framesWritten = static_cast<long long>(result.frameFiles.size());
                progress.framesExpected = expected;
                progress.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                request.onProgress(progress);
            }
        };

        // Both outer stages are serial and in order: the first sets the order and the last
        // restores it after the parallel middle.
        const tbb::filter<void, void> stages =
            tbb::make_filter<void, CFrameToken*>(tbb::filter_mode::serial_in_order, readNext) &
            tbb::make_filter<CFrameToken*, CFrameToken*>(tbb::filter_mode::parallel,
                                                         segmentEncodeWrite) &
            tbb::make_filter<CFrameToken*, void>(tbb::filter_mode::serial_in_order, recordInOrder);
        // Pairs with the acquire of this tag in each stage, so it has to follow all of the set-up
        // and precede the start of the pipeline.
        CStageHandOff::Release(&kSetUp);
        // Returns only when every token has left the last stage, so the plain variables shared
        // with the stages can be read below without locks.
        arena.execute([&] { tbb::parallel_pipeline(static_cast<std::size_t>(tokens), stages); });
        CStageHandOff::Acquire(&kDone);

        result.stopped = stopped.load();
        if (!folderMade) {
            // Nothing was written: the refusal leaves no trace.
            if (failed.load()) {
                // A failure takes precedence over a stop request, and both over the report of an
                // empty range.
                result.error = failure;
            } else if (result.stopped) {
                result.error = "The import was stopped before the first frame";
            } else {
                result.error = request.videoPath + " has no frames from " +
                               Seconds(request.fromSeconds) +
                               (request.toSeconds >= 0 ? " to " + Seconds(request.toSeconds)
                                                       : std::string(" on"));
            }
            return result;
        }
        // From here on the folder exists, so the JSON file is written even after a failure or a
        // stop.
        result.started = true;
        if (failed.load()) {
            result.error = failure;
        } else if (result.stopped) {
            result.error = "stopped after frame " + std::to_string(result.frameFiles.size());
        }
        // An estimate of 12000 gives 5 digits; if the import stops after 300 frames, 00001.jpg
        // becomes 0001.jpg. In the other direction, an unknown length starts with 4 digits and
        // widens if 10000 or more frames came.
        const int finalDigits = ImportNameDigits(static_cast<long long>(result.frameFiles.size()));
        std::string reason;
        // Renames only when the widths differ, and a rename error does not replace an earlier one.
        if (finalDigits != digits &&
            !RenameFrames(request.outputDir, result.frameFiles, finalDigits, reason) &&
            result.error.empty()) {
            result.error = reason;
        }
        // Settled before the JSON file is written, because it is stored there.
        result.complete = result.error.empty();
        if (!WriteImportJson(request, result, reason)) {
            result.complete = false;
            const std::string jsonError = "Cannot write " +
                                          (fs::path(request.outputDir) / kImportFileName).string() +
                                          ": " + reason;
            // Keeps the earlier error in front, as it explains why the import ended.
            result.error = result.error.empty() ? jsonError : result.error + "; " + jsonError;
        }
    } catch (const std::bad_alloc&) {
        result.complete = false;
        result.error = "out of memory";
    } catch (const cv::Exception& e) {
        result.complete = false;
        result.error = e.what();
    }
    return result;
}
