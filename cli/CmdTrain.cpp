// vantrel-cli train DB... [--categories] -o MODEL.asl [--threads N]: collects
// the databases and builds the eigen model with every frame's projections;
// --sums-only writes a sums file instead, --from-sums trains from sums files.
#include <tbb/global_control.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "engine/AslEngine.h"
#include "engine/FramePipeline.h"
#include "engine/Shard.h"
#include "model/Training.h"

namespace {

// `databases` and `fromSums` are alternative inputs, and RunTrain insists on exactly one of them.
// `threads` at 0 means the option was not given.
struct CTrainOptions {
    std::vector<std::string> databases;
    bool categories = false;
    std::string output;
    int threads = 0;
    bool sumsOnly = false;
    std::vector<std::string> fromSums;
    std::string shard;
};

// Signs collected so far on one line of standard error, when it is a terminal.
class CTrainProgress : public IProgress {
  public:
    // `draw` is fixed for the object's life; without it, signs are counted but nothing is printed.
    explicit CTrainProgress(bool draw) : draw(draw) {}
    ~CTrainProgress() override { EndLine(); }
    // Text put before the count, changed from outside whenever a new category starts.
    std::string label;

    bool Create(IOwnerWindow*, const std::string&, bool) override { return true; }
    void SetText(const std::string&) override {}
    void SetRange(int, int, int) override {}
    // Counts even when not drawing, so the returned number stays right. The carriage return moves
    // back to the line's start, so each count overwrites the last. The count runs on across
    // categories: after 20 signs in the first, the second begins at 21.
    int StepIt() override {
        ++signs;
        if (draw) {
            std::fprintf(stderr, "\r%s%d signs ", label.c_str(), signs);
            drawn = true;
        }
        return signs;
    }
    void PumpMessages(bool) override {}
    // May be called repeatedly: `drawn` is cleared with the newline, so the destructor adds no
    // second one after RunTrain has ended the line.
    void EndLine() {
        if (drawn) {
            std::fputc('\n', stderr);
            drawn = false;
        }
    }

  private:
    bool draw;
    bool drawn = false;
    int signs = 0;
};

// Flushes standard output first, so that buffered text appears ahead of the error when both
// streams go to the same place.
int Fail(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "train: %s\n", text.c_str());
    return 1;
}

int RunTrain(const CTrainOptions& options) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // Equal when both lists are empty or both are filled, so one test rejects giving neither input
    // as well as giving both.
    if (options.databases.empty() == options.fromSums.empty()) {
        std::fprintf(stderr, "train: give either databases or --from-sums files\n");
        return 2;
    }
    if (options.sumsOnly && !options.fromSums.empty()) {
        std::fprintf(stderr, "train: --sums-only collects databases; it cannot take --from-sums\n");
        return 2;
    }
    CShard shard;
    if (!options.shard.empty()) {
        std::string why;
        if (!ParseShard(options.shard, shard, why)) {
            std::fprintf(stderr, "--shard: %s\n", why.c_str());
            return 2;
        }
        // Blocks of several databases merged in shard order would interleave them.
        if (options.databases.size() != 1) {
            std::fprintf(stderr, "train: --shard takes exactly one database\n");
            return 2;
        }
    }
    // Must come before CollectionThreadCount() and the collecting, so that code reading the
    // variable sees the new value. The final 1 replaces a value already in the environment;
    // without --threads the environment is left as it is.
    if (options.threads > 0) {
        setenv("VANTREL_THREADS", std::to_string(options.threads).c_str(), 1);
    }
    // The limit lasts as long as this object, so it needs a name and the scope of the whole
    // function; a temporary would lift it at once.
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                    static_cast<std::size_t>(CollectionThreadCount()));
    CTrainingSet set;
    std::string reason;
    if (!options.databases.empty()) {
        CAslEngine engine;
        auto owned = std::make_unique<CTrainProgress>(isatty(STDERR_FILENO) == 1);
        // Taken before the move, because `owned` is null afterwards. The engine then owns the
        // object, so the reference is good only while `engine` lives.
        CTrainProgress& progress = *owned;
        engine.progressWindow = std::move(owned);
        if (!options.shard.empty()) {
            engine.collectShard = shard;
        }
        CRelationSumsBuilder builder;
        const bool collected = CollectTrainingSet(
            engine, options.databases, options.categories, set, builder, reason,
            [&](const std::string& category) { progress.label = category + " "; });
        // Ends the progress line before anything else is printed, so an error starts on a line of
        // its own.
        progress.EndLine();
        std::fflush(stdout);
        if (!collected) {
            return Fail(reason + "\n" + options.output + " not written.");
        }
    } else {
        // Every file is read into the same `set`, so the order of the arguments matters. The first
        // failure ends the run before any output is written.
        for (const std::string& path : options.fromSums) {
            if (!ReadSumsFile(path, set, reason)) {
                return Fail(reason);
            }
        }
    }
    // Counts the frames of all samples, while `set.sums.count` counts those in the sums. The
    // messages below show both.
    std::size_t frames = 0;
    for (const auto& sample : set.samples) {
        frames += static_cast<std::size_t>(sample->frameCount);
    }
    if (options.sumsOnly) {
        if (!WriteSumsFile(options.output, set, reason)) {
            return Fail(reason);
        }
        std::printf("Wrote the sums of %lld of %zu frames (%zu samples) to %s\n",
                    static_cast<long long>(set.sums.count), frames, set.samples.size(),
                    options.output.c_str());
        return 0;
    }
    CEigenModel model;
    // Comes before WriteTrainedModel, which takes both the model built here and the samples of the
    // same set.
    if (!BuildAndProject(set, model, reason)) {
        return Fail(reason);
    }
    if (!WriteTrainedModel(options.output, model, set.samples, reason)) {
        return Fail(reason);
    }
    // Only components with a positive eigenvalue count as basis vectors; if 30 values are positive
    // and the rest are zero, 30 is reported.
    int kept = 0;
    for (int j = 0; j < kModelComponents; ++j) {
        kept += model.eigenValues(j) > 0 ? 1 : 0;
    }
    std::printf("Trained %s: %zu samples, %zu frames, %lld with a boundary, %d basis vectors\n",
                options.output.c_str(), set.samples.size(), frames,
                static_cast<long long>(set.sums.count), kept);
    return 0;
}

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    auto options = std::make_shared<CTrainOptions>();
    CLI::App* command = app.add_subcommand(
        "train",
        "Collect databases and build the eigen model of the relational feature, with every "
        "frame's projections");
    // Not marked as required, because --from-sums can replace it; RunTrain checks the combination.
    command->add_option("DB", options->databases,
                        "database directories (of sign directories), collected in order");
    command->add_flag("--categories", options->categories,
                      "each DB is a folder of categories; collect each one after another");
    command
        ->add_option("-o,--output", options->output,
                     "MODEL.asl to write (PART.sums with --sums-only)")
        ->required();
    command->add_option("--threads", options->threads, "worker threads")
        ->check(CLI::PositiveNumber);
    command->add_flag("--sums-only", options->sumsOnly,
                      "write the count, sums and samples of the records to a sums file instead");
    command->add_option("--from-sums", options->fromSums,
                        "train from sums files, added in the order given, instead of databases");
    AddShardOption(command, options->shard,
                   "collect only block I (from 0) of N contiguous blocks of the sign "
                   "directories, in listing order (one database)");
    command->callback([options, &exitCode] { exitCode = RunTrain(*options); });
});

}  // namespace
