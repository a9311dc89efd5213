// vantrel-cli collect DB [--categories] [--shard I/N] [-o MODEL.asl]
// [--threads N]: collects a database (or a folder of categories), or one block
// of its sign directories, in the current directory.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "cli/Commands.h"
#include "engine/AslEngine.h"
#include "engine/Shard.h"

namespace {

struct CollectOptions {
    std::string database;
    bool categories = false;
    std::string model;
    int threads = 0;
    std::string shard;
};

// A one-line bar on standard error, redrawn at every sign: signs done, frames
// and frames per second. Draws nothing when standard error is not a terminal.
class CTerminalProgress : public IProgress {
  public:
    CTerminalProgress(const CAslEngine& engine, bool draw) : engine(engine), draw(draw) {}
    ~CTerminalProgress() override { EndLine(); }

    std::string label;

    bool Create(IOwnerWindow*, const std::string&, bool) override {
        EndLine();
        start = std::chrono::steady_clock::now();
        signs = 0;
        total = 0;
        return true;
    }
    void SetText(const std::string&) override {}
    void SetRange(int, int upper, int) override {
        // The walk's range is n × (n + 2) for n entries.
        total = static_cast<int>(std::lround(std::sqrt(static_cast<double>(upper) + 1.0))) - 1;
    }
    int StepIt() override {
        ++signs;
        Draw();
        return signs;
    }
    void PumpMessages(bool) override {}

    // Shows the frames of the last sign too, then ends the line.
    void EndLine() {
        if (drawn) {
            Draw();
            std::fputc('\n', stderr);
            drawn = false;
        }
    }

  private:
    void Draw() {
        if (!draw) {
            return;
        }
        constexpr int kWidth = 30;
        const int filled = total > 0 ? std::min(kWidth, signs * kWidth / total) : kWidth;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int frames = engine.totalFrameCount;
        const double rate = seconds > 0 ? frames / seconds : 0.0;
        std::fprintf(stderr, "\r%s[%s%s] %d/%d signs, %d frames, %.1f frames/s ", label.c_str(),
                     std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(),
                     signs, total, frames, rate);
        std::fflush(stderr);
        drawn = true;
    }

    const CAslEngine& engine;
    bool draw;
    bool drawn = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int signs = 0;
    int total = 0;
};

int RunCollect(const CollectOptions& options) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    if (options.threads > 0) {
        setenv("VANTREL_THREADS", std::to_string(options.threads).c_str(), 1);
    }
    CAslEngine engine;
    auto owned = std::make_unique<CTerminalProgress>(engine, isatty(STDERR_FILENO) == 1);
    CTerminalProgress& progress = *owned;
    engine.progressWindow = std::move(owned);
    if (!options.shard.empty()) {
        CShard shard;
        std::string reason;
        if (!ParseShard(options.shard, shard, reason)) {
            std::fprintf(stderr, "--shard: %s\n", reason.c_str());
            return 2;
        }
        engine.collectShard = shard;
    }

    bool complete = true;
    std::string failures;
    if (options.categories) {
        engine.CollectCategories(
            options.database,
            [&](const std::string& categoryPath) { progress.label = categoryPath + " "; },
            [&](const std::string& categoryPath, const std::string& reason) {
                if (!reason.empty()) {
                    complete = false;
                    failures += categoryPath + ": " + reason + "\n";
                }
            });
    } else {
        std::string reason;
        complete = engine.CollectDatabase(options.database, &reason);
        if (!complete) {
            failures = reason + "\n";
        }
    }
    progress.EndLine();
    // The engine's diagnostics on standard output end without a line break.
    std::fflush(stdout);
    // A stopped collection saves nothing; the caller says it stopped.
    if (StopSignal() != 0) {
        return 1;
    }
    // Result files that could not be written do not stop the walk nor the
    // save, but the collection is not whole.
    auto lostResults = [&engine] {
        if (engine.resultFilesLost > 0) {
            std::fprintf(stderr, "%s\n", engine.ResultFilesLostMessage().c_str());
        }
        return engine.resultFilesLost > 0;
    };
    if (!complete) {
        std::fputs(failures.c_str(), stderr);
        if (!options.model.empty()) {
            std::fprintf(stderr, "%s not written: the collection stopped early.\n",
                         options.model.c_str());
        }
        lostResults();
        return 1;
    }
    if (!options.model.empty()) {
        std::string error;
        if (!engine.SaveModel(options.model, &error)) {
            if (StopSignal() != 0) {
                return 1;
            }
            std::fprintf(stderr, "%s\n", error.c_str());
            lostResults();
            return 1;
        }
    }
    return lostResults() ? 1 : 0;
}

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    auto options = std::make_shared<CollectOptions>();
    CLI::App* command = app.add_subcommand(
        "collect",
        "Collect a database: sign samples, relationfile.tmp in the current directory and a "
        ".rlt file beside every frame");
    command->add_option("DB", options->database, "database directory (of sign directories)")
        ->required();
    command->add_flag("--categories", options->categories,
                      "DB is a folder of categories; collect each one after another");
    command->add_option("-o,--output", options->model, "save the collected samples to MODEL.asl")
        ->check(CLI::Validator(
            [](std::string& path) {
                return path.empty() ? std::string("the model file name is empty") : std::string();
            },
            "MODEL.asl", "non-empty"));
    command->add_option("--threads", options->threads, "worker threads for the frames")
        ->check(CLI::PositiveNumber);
    AddShardOption(command, options->shard,
                   "collect only block I (from 0) of N contiguous blocks of the sign "
                   "directories, in listing order");
    command->callback([options, &exitCode] { exitCode = RunCollect(*options); });
});

}  // namespace
