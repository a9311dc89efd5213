// vantrel-cli sample-db DIR: writes a small synthetic database to try the tool on.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "features/SampleDatabase.h"

namespace {

// One command line's values, with `size` kept as text until RunSampleDb parses it into the width
// and height of `options`. The remaining settings are bound straight to `options`, so their
// defaults are those of CSampleDatabaseOptions.
struct CSampleDbArgs {
    std::string dir;
    std::string size = "320x240";
    CSampleDatabaseOptions options;
};

// Returns 2 when the arguments are unusable, 1 when writing fails and 0 on success.
int RunSampleDb(CSampleDbArgs& args) {
    if (!ParseSize(args.size, args.options.width, args.options.height)) {
        std::fprintf(stderr, "sample-db: --size must look like 320x240, not \"%s\"\n",
                     args.size.c_str());
        return 2;
    }
    // Has to follow ParseSize, which fills in the width and height that belong to the options
    // being checked.
    const std::string invalid = CheckSampleDatabaseOptions(args.options);
    if (!invalid.empty()) {
        std::fprintf(stderr, "sample-db: %s\n", invalid.c_str());
        return 2;
    }
    std::string error;
    if (!WriteSampleDatabase(args.dir, args.options, &error)) {
        std::fprintf(stderr, "sample-db: %s\n", error.c_str());
        return 1;
    }
    // The parser takes no --classes value below 1, so a positive number selects the summary by
    // class: --classes 5 --repeats 3 reports 5 signs of 3 recordings and leaves --signs out.
    if (args.options.classes > 0) {
        std::printf("Wrote %d signs of %d recordings of about %d frames (%dx%d) to %s\n",
                    args.options.classes, args.options.repeats, args.options.framesPerSign,
                    args.options.width, args.options.height, args.dir.c_str());
        return 0;
    }
    std::printf("Wrote %d signs of %d frames (%dx%d) to %s\n", args.options.signs,
                args.options.framesPerSign, args.options.width, args.options.height,
                args.dir.c_str());
    return 0;
}

// Constructing this object during static initialization appends the lambda to CommandSetups(), so
// nothing has to call this file by name.
const CCommandRegistrar registrar([](CLI::App& app, int& exitCode) {
    // The options below keep references into this object, and parsing happens after the lambda has
    // returned. The callback's copy of the pointer keeps it alive until then.
    auto args = std::make_shared<CSampleDbArgs>();
    CLI::App* cmd = app.add_subcommand(
        "sample-db",
        "Write a synthetic database: one directory per sign of JPEG frames showing a face "
        "and two moving hands on a white background");
    cmd->add_option("DIR", args->dir, "Directory to create (must be new or empty)")->required();
    cmd->add_option("--signs", args->options.signs, "Number of signs")
        ->capture_default_str()
        ->check(CLI::Range(1, kSampleMaxSigns));
    cmd->add_option("--frames", args->options.framesPerSign, "Frames per sign")
        ->capture_default_str()
        ->check(CLI::Range(1, kSampleMaxFrames));
    cmd->add_option("--size", args->size, "Frame size WxH")->capture_default_str();
    cmd->add_option("--classes", args->options.classes,
                    "Write this many distinct signs of --repeats recordings each, named "
                    "SIGNk_r, instead of --signs signs")
        ->check(CLI::Range(1, kSampleMaxSigns));
    cmd->add_option("--repeats", args->options.repeats,
                    "Recordings per sign with --classes, varying in speed, position, size and "
                    "skin tone")
        ->capture_default_str()
        ->check(CLI::Range(1, kSampleMaxRepeats));
    cmd->add_option("--seed", args->options.seed, "Seed; the same seed gives the same files")
        ->capture_default_str();
    // `exitCode` is captured by reference, so the caller's variable must outlive parsing.
    cmd->callback([args, &exitCode] { exitCode = RunSampleDb(*args); });
});

}  // namespace
