// vantrel-cli import video VIDEO... (-o SEQUENCE_DIR | --into DATABASE_DIR):
// recordings to sequence folders of segmented JPEG frames with import.json.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "media/VideoImport.h"

namespace fs = std::filesystem;

namespace {

// Turns recordings into sequence folders of JPEG frames. The registrar parses the options into
// this struct, and RunImportVideo checks their combinations, builds one base request and copies it
// for each recording with its own path and folder. The imports then run one after another in the
// order given, with CImportBar drawing progress from the callback of each request. The first
// import that fails ends the run, and the folders finished before it stay.
struct CImportVideoArgs {
    std::vector<std::string> videos;
    std::string output;
    std::string into;
    std::string background = "blue";
    std::string plate;
    int plateFrames = 0;
    std::string keep = "all";
    int every = 1;
    double from = 0;
    // A negative value can come only from this default, since the parser refuses negative seconds;
    // it means that --to was not given.
    double to = -1;
    int quality = 100;
    // Zero means that --threads was not given, as the parser accepts positive numbers only.
    int threads = 0;
    // Empty unless the option is given, and then exactly two values, minimum first.
    std::vector<int> cr;
    std::vector<int> cb;
};

// A one-line bar on standard error: frames, frames per second, time left.
class CImportBar {
  public:
    explicit CImportBar(bool draw) : draw(draw) {}
    // Closes the line if the bar goes out of scope while drawn, for instance through an exception.
    // After an explicit End() this does nothing.
    ~CImportBar() { End(); }

    void Update(const CImportProgress& progress) {
        if (!draw) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // At most about ten redraws a second, however fast frames arrive. The first update after
        // construction or End() is drawn at once, because drawn is still false.
        if (drawn && now - lastDraw < std::chrono::milliseconds(100)) {
            return;
        }
        lastDraw = now;
        constexpr int kWidth = 30;
        // The expected count may turn out too low. Taking the larger number keeps the bar within
        // its width and the remaining frames from going negative.
        const long long total = std::max(progress.framesExpected, progress.framesWritten);
        // Integer division rounds down: 45 of 100 frames gives 45 * 30 / 100 = 13 marks and 17
        // dots. A total of zero is caught first, as it would divide by zero.
        const int filled = total > 0 ? static_cast<int>(std::min<long long>(
                                           kWidth, progress.framesWritten * kWidth / total))
                                     : 0;
        const double rate = progress.seconds > 0 ? progress.framesWritten / progress.seconds : 0;
        std::string left = "";
        // Time left is the remaining frames over the average rate so far: 300 frames at 25 per
        // second give 12 s. Without a rate yet, the text is left out.
        if (total > 0 && rate > 0) {
            char text[32];
            std::snprintf(text, sizeof text, ", %.0f s left",
                          static_cast<double>(total - progress.framesWritten) / rate);
            left = text;
        }
        // The carriage return moves back to the start of the line, so each drawing overwrites the
        // last one. End() adds the newline.
        std::fprintf(stderr, "\r%s[%s%s] %lld/%lld frames, %.1f frames/s%s ", label.c_str(),
                     std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(),
                     progress.framesWritten, total, rate, left.c_str());
        std::fflush(stderr);
        drawn = true;
    }
    void End() {
        if (drawn) {
            std::fputc('\n', stderr);
            drawn = false;
        }
    }

    std::string label;

  private:
    bool draw;
    bool drawn = false;
    std::chrono::steady_clock::time_point lastDraw;
};

int RunImportVideo(const CImportVideoArgs& args) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // Equal results mean both or neither. The parser already refuses both together, so in practice
    // this catches a call that names no target.
    if (args.output.empty() == args.into.empty()) {
        std::fprintf(stderr, "import video: give either -o SEQUENCE_DIR or --into DATABASE_DIR\n");
        return 2;
    }
    // Several recordings in one sequence folder would mix their frames, so -o is held to a single
    // one.
    if (!args.output.empty() && args.videos.size() != 1) {
        std::fprintf(stderr, "import video: -o takes one recording; use --into for several\n");
        return 2;
    }

    // A plate given with another method is reported rather than ignored, so the user does not take
    // the result for a plate segmentation.
    if ((!args.plate.empty() || args.plateFrames > 0) && args.background != "plate") {
        std::fprintf(stderr, "import video: --plate and --plate-frames need --background plate\n");
        return 2;
    }

    CImportRequest base;
    // The word has already been limited to the four listed methods by the parser's IsMember check.
    ParseSegmentMethod(args.background, base.segmentation.method);
    base.segmentation.keepSkin = args.keep == "skin";
    // The plate settings and skin ranges are copied only when given; otherwise the defaults of
    // CImportRequest stay in force.
    if (!args.plate.empty()) {
        base.segmentation.plateImage = args.plate;
    }
    if (args.plateFrames > 0) {
        base.segmentation.plateFrames = args.plateFrames;
    }
    if (args.cr.size() == 2) {
        base.segmentation.crMin = args.cr[0];
        base.segmentation.crMax = args.cr[1];
    }
    if (args.cb.size() == 2) {
        base.segmentation.cbMin = args.cb[0];
        base.segmentation.cbMax = args.cb[1];
    }
    base.every = args.every;
    base.fromSeconds = args.from;
    base.toSeconds = args.to;
    base.quality = args.quality;
    base.threads = args.threads;
    // An empty string means the settings are accepted. They are the same for all recordings, so
    // one check before the loop is enough.
    const std::string invalid = CheckSegmentSettings(base.segmentation);
    if (!invalid.empty()) {
        std::fprintf(stderr, "import video: %s\n", invalid.c_str());
        return 2;
    }

    // Every recording and folder is checked before the first frame is written.
    std::vector<CImportRequest> requests;
    // Output folder to the recording that claimed it first, used with --into only.
    std::map<std::string, std::string> folders;
    for (const std::string& video : args.videos) {
        CImportRequest request = base;
        request.videoPath = video;
        if (!args.output.empty()) {
            request.outputDir = args.output;
        } else {
            const std::string stem = fs::path(video).stem().string();
            request.outputDir = (fs::path(args.into) / stem).string();
            // Folders are named by the file name without its extension, so a/hello.mp4 and
            // b/hello.mov both lead to hello. emplace leaves the first entry in place and returns
            // it, which lets the message name both recordings.
            const auto [where, fresh] = folders.emplace(request.outputDir, video);
            if (!fresh) {
                std::fprintf(stderr, "import video: %s and %s would both go to %s\n",
                             where->second.c_str(), video.c_str(), request.outputDir.c_str());
                return 1;
            }
        }
        const std::string problem = CheckImportRequest(request);
        if (!problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return 1;
        }
        requests.push_back(std::move(request));
    }

    // The bar is drawn only on a terminal; in a redirected log the carriage returns would pile up
    // as clutter.
    CImportBar bar(isatty(STDERR_FILENO) == 1);
    for (CImportRequest& request : requests) {
        bar.label = fs::path(request.videoPath).filename().string() + " ";
        request.onProgress = [&bar](const CImportProgress& progress) { bar.Update(progress); };
        const CImportResult result = ImportVideo(request);
        // Ends the bar's line before any message is printed, and resets it for the next recording.
        bar.End();
        if (!result.complete) {
            std::fprintf(stderr, "%s\n", result.error.c_str());
            // If the import had begun, frames are already in the folder, so the user is told how
            // many there are and that they are not the full set.
            if (result.started) {
                std::fprintf(stderr,
                             "%zu frames written to %s; its %s says the import is incomplete\n",
                             result.frameFiles.size(), request.outputDir.c_str(), kImportFileName);
            }
            return 1;
        }
        std::printf("Imported %zu frames (%dx%d) of %s to %s\n", result.frameFiles.size(),
                    result.width, result.height, request.videoPath.c_str(),
                    request.outputDir.c_str());
        std::fflush(stdout);
    }
    return 0;
}

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    CLI::App* group = CommandGroup(app, "import", "Bring recordings and annotations in");
    auto args = std::make_shared<CImportVideoArgs>();
    CLI::App* cmd = group->add_subcommand(
        "video",
        "Decode recordings, segment the signer and write sequence folders of JPEG frames with "
        "import.json");
    cmd->add_option("VIDEO", args->videos, "recordings (whatever FFmpeg reads)")->required();
    CLI::Option* output =
        cmd->add_option("-o,--output", args->output, "sequence folder of one recording");
    CLI::Option* into = cmd->add_option(
        "--into", args->into, "database folder: one sequence folder per recording, named after it");
    // Makes the parser refuse the two options together, in either order on the command line.
    output->excludes(into);
    cmd->add_option("--background", args->background, "segmentation method")
        ->check(CLI::IsMember({"blue", "plate", "skin", "none"}))
        ->capture_default_str();
    CLI::Option* plate =
        cmd->add_option("--plate", args->plate, "image of the empty scene (plate method)");
    CLI::Option* plateFrames = cmd->add_option(
        "--plate-frames", args->plateFrames,
        "clean plate from the median of the first N frames (plate method, default 25)");
    plateFrames->check(CLI::Range(1, kMaxPlateFrames));
    plate->excludes(plateFrames);
    cmd->add_option("--keep", args->keep,
                    "skin keeps only the skin-coloured part of the blue or plate foreground")
        ->check(CLI::IsMember({"all", "skin"}))
        ->capture_default_str();
    cmd->add_option("--every", args->every, "keep every K-th frame")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    cmd->add_option("--from", args->from, "first second to import")->check(CLI::NonNegativeNumber);
    cmd->add_option("--to", args->to, "import frames before this second")
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--quality", args->quality, "JPEG quality (4:4:4 chroma)")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
    cmd->add_option("--threads", args->threads, "worker threads (default: every core)")
        ->check(CLI::PositiveNumber);
    // The delimiter lets one argument carry both numbers: --cr 140,170 sets crMin to 140 and crMax
    // to 170.
    cmd->add_option("--cr", args->cr, "skin range of Cr as MIN,MAX (default 133,173)")
        ->expected(2)
        ->delimiter(',');
    cmd->add_option("--cb", args->cb, "skin range of Cb as MIN,MAX (default 77,127)")
        ->expected(2)
        ->delimiter(',');
    cmd->callback([args, &exitCode] { exitCode = RunImportVideo(*args); });
});

}  // namespace
