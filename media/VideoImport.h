// Importing a recording as a sequence folder: frames 0001.jpg, ... with the
// background exactly white, and import.json beside them with the source, the
// frame rate and size, the time of every written frame and the settings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "media/Segmentation.h"

inline constexpr const char* kImportFileName = "import.json";

struct CImportProgress {
    long long framesWritten = 0;
    // Frames the import expects to write; 0 when the recording does not say.
    long long framesExpected = 0;
    double seconds = 0;
};

struct CImportRequest {
    std::string videoPath;
    // The sequence folder; created when missing, refused when not empty.
    std::string outputDir;
    CSegmentSettings segmentation;
    // Every `every`-th frame from the first at or after `fromSeconds`, up to
    // (not including) `toSeconds`; a negative `toSeconds` means the end.
    int every = 1;
    double fromSeconds = 0;
    double toSeconds = -1;
    int quality = 100;
    // Worker threads for segmentation and encoding; 0 uses every core.
    int threads = 0;
    // Called in frame order after each written frame, on one of the import's threads.
    std::function<void(const CImportProgress&)> onProgress;
    // Polled once per frame; true stops the import, which is then incomplete.
    std::function<bool()> stopRequested;
    // Writes one frame file, on any of the worker threads; false with the
    // reason. Replaced by tests.
    std::function<bool(const std::string& path, const std::vector<unsigned char>& bytes,
                       std::string& reason)>
        writeFile;
};

struct CImportResult {
    // False when the import was refused before anything was written.
    bool started = false;
    // True when every frame of the range was written and import.json says so.
    bool complete = false;
    bool stopped = false;
    std::string error;
    std::vector<std::string> frameFiles;
    std::vector<double> frameTimesMs;
    double frameRate = 0;
    int width = 0;
    int height = 0;
};

// Checks the request without writing anything: options, the recording and
// the output folder. Empty when it can run, otherwise the message to show.
std::string CheckImportRequest(const CImportRequest& request);

// Runs the import. Refusals come before anything is written; a failure part
// way leaves the frames written so far and an import.json marked incomplete.
CImportResult ImportVideo(const CImportRequest& request);

// File name of written frame `index` (0-based) with `digits` digits.
std::string ImportFrameName(long long index, int digits);
// Digits of the frame names for `count` frames: at least four.
int ImportNameDigits(long long count);

// The default frame writer: the whole file or nothing (a failed write is removed).
bool WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes,
                    std::string& reason);
