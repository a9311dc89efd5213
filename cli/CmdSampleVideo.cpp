// vantrel-cli sample-video OUT.mp4: a synthetic recording of the sample signer
// for trying the import, with the true masks for measuring it.
#include <cstdio>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "cli/Commands.h"
#include "media/SampleVideo.h"

namespace {

// `background` and `size` hold the words as typed; RunSampleVideo turns them into fields of
// `options` before anything reads those. `masks` stays empty when --masks is not given.
struct CSampleVideoArgs {
    std::string path;
    std::string background = "blue";
    std::string size = "320x240";
    std::string masks;
    CSampleVideoOptions options;
};

int RunSampleVideo(CSampleVideoArgs& args) {
    // Keeps OpenCV's own log lines off standard error, leaving just the messages printed here.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    if (!ParseSize(args.size, args.options.width, args.options.height)) {
        std::fprintf(stderr, "sample-video: --size must look like 320x240, not \"%s\"\n",
                     args.size.c_str());
        return 2;
    }
    // Every word but "scene" selects blue. The IsMember check on the option stops other words
    // before they get this far, so a new backdrop needs a change in both places.
    args.options.backdrop =
        args.background == "scene" ? ESampleBackdrop::kScene : ESampleBackdrop::kBlue;
    // Runs once size and backdrop are set, because it judges the options as a whole. A rejection
    // counts as a usage error, status 2, and comes before WriteSampleVideo is called.
    const std::string invalid = CheckSampleVideoOptions(args.options);
    if (!invalid.empty()) {
        std::fprintf(stderr, "sample-video: %s\n", invalid.c_str());
        return 2;
    }
    std::string error;
    if (!WriteSampleVideo(args.path, args.options, args.masks, error)) {
        std::fprintf(stderr, "sample-video: %s\n", error.c_str());
        return 1;
    }
    std::printf("Wrote %d frames (%dx%d) to %s\n", args.options.frames, args.options.width,
                args.options.height, args.path.c_str());
    return 0;
}

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    // Shared with the callback, since the bound fields are written during parsing, after this
    // lambda has ended.
    auto args = std::make_shared<CSampleVideoArgs>();
    CLI::App* cmd = app.add_subcommand(
        "sample-video",
        "Write a synthetic recording of the sample signer over a blue backdrop or a scene");
    cmd->add_option("OUT", args->path,
                    "recording to write: .mp4, .mov, .mkv (H.264) or .avi (MJPEG)")
        ->required();
    cmd->add_option("--background", args->background, "blue backdrop or textured scene")
        ->check(CLI::IsMember({"blue", "scene"}))
        ->capture_default_str();
    cmd->add_option("--frames", args->options.frames, "number of frames")
        ->check(CLI::Range(1, kSampleVideoMaxFrames))
        ->capture_default_str();
    // Zero is accepted here, whereas --frames starts at 1.
    cmd->add_option("--empty-frames", args->options.emptyFrames,
                    "frames of the empty scene before the signer appears")
        ->check(CLI::NonNegativeNumber);
    // Stored as text, so a malformed size is reported by RunSampleVideo and not by the parser.
    cmd->add_option("--size", args->size, "frame size WxH, both even")->capture_default_str();
    cmd->add_option("--seed", args->options.seed, "seed; the same seed gives the same frames")
        ->capture_default_str();
    cmd->add_option("--masks", args->masks,
                    "write the true masks as DIR/foreground/0001.png and DIR/skin/0001.png, ...");
    cmd->callback([args, &exitCode] { exitCode = RunSampleVideo(*args); });
});

}  // namespace
