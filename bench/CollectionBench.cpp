// A whole collection of a 2,000-frame 640 × 480 database from `vantrel-cli
// sample-db`: on every core, on 8 threads and on one, against decoding the
// same frames on the same threads and doing nothing else; then the peak
// resident size of `vantrel-cli collect` on that database, and whether every
// output is the same whatever the thread count.
#include <spawn.h>
#include <sys/wait.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/core/utils/logger.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/AslEngine.h"
#include "engine/FramePipeline.h"
#include "engine/Listing.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kSigns = 100;
constexpr int kFramesPerSign = 20;
constexpr const char* kFrameSize = "640x480";
// Runs of each measurement on several threads; the median stands for them.
constexpr int kRepetitions = 5;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// The high-water mark of a process's resident size, in KiB; 0 once it is gone.
long ResidentHighWaterKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// Runs `argv` as a child and waits; its exit status and peak resident size.
// The peak is read from the child's own memory every few milliseconds: the
// rusage of a spawned child also counts the parent's memory it ran in before
// its exec.
struct CChildRun {
    int status = -1;
    long peakKiB = 0;
};
CChildRun RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    CChildRun run;
    pid_t pid = 0;
    // posix_spawn returns once the child runs its own image.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return run;
    }
    int status = 0;
    for (;;) {
        run.peakKiB = std::max(run.peakKiB, ResidentHighWaterKiB(pid));
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return run;
        }
        if (done < 0) {
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct CSetup {
    bool ready = false;
    std::string error;
    std::string database;
    std::string work;
    std::vector<std::string> frames;
};

// The database is made once and kept beside the build for later runs.
CSetup& Setup() {
    static CSetup setup = [] {
        CSetup s;
        const char* dataDir = std::getenv("VANTREL_BENCH_DATA");
        const fs::path data =
            dataDir != nullptr ? fs::path(dataDir) : BinDir().parent_path() / "bench-data";
        const fs::path database = data / "sample-db-640x480-2000";
        const fs::path stamp = data / "sample-db-640x480-2000.done";
        std::error_code error;
        fs::create_directories(data / "work", error);
        if (!fs::exists(stamp)) {
            fs::remove_all(database, error);
            std::fprintf(stderr, "Writing the benchmark database to %s ...\n",
                         database.string().c_str());
            const CChildRun made =
                RunChild({(BinDir() / "vantrel-cli").string(), "sample-db", database.string(),
                          "--signs", std::to_string(kSigns), "--frames",
                          std::to_string(kFramesPerSign), "--size", kFrameSize});
            if (made.status != 0) {
                s.error = "vantrel-cli sample-db failed";
                return s;
            }
            std::ofstream(stamp) << "done\n";
        }
        s.database = database.string();
        s.work = (data / "work").string();
        for (const std::string& sign : ListDirectory(s.database, "*.*").names) {
            const std::string signPath = JoinPath(s.database, sign);
            for (const std::string& frame : ListDirectory(signPath, "*.jpg").names) {
                s.frames.push_back(JoinPath(signPath, frame));
            }
        }
        // relationfile.tmp lands in the current directory.
        fs::current_path(s.work, error);
        s.ready = !error && s.frames.size() == static_cast<std::size_t>(kSigns * kFramesPerSign);
        if (!s.ready) {
            s.error = "the benchmark database is incomplete";
        }
        return s;
    }();
    return setup;
}

// What a collection leaves, kept per thread count to compare them.
std::map<int, std::string>& Outputs() {
    static std::map<int, std::string> outputs;
    return outputs;
}

std::string CollectOutputs(CAslEngine& engine, int threads) {
    const CSetup& s = Setup();
    std::string all = ReadAll(JoinPath(s.work, "relationfile.tmp"));
    for (const std::string& frame : s.frames) {
        all += ReadAll(frame + ".rlt");
    }
    const std::string model = JoinPath(s.work, "model-" + std::to_string(threads) + ".asl");
    engine.SaveModel(model);
    all += ReadAll(model);
    return all;
}

void SetThreads(int threads) {
    setenv("VANTREL_THREADS", std::to_string(threads).c_str(), 1);
}

void BmCollect(benchmark::State& state, int threads) {
    CSetup& s = Setup();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    SetThreads(threads);
    for (auto _ : state) {
        CAslEngine engine;
        std::string reason;
        const auto start = std::chrono::steady_clock::now();
        const bool complete = engine.CollectDatabase(s.database, &reason);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!complete || engine.totalFrameCount != static_cast<int>(s.frames.size())) {
            state.SkipWithError(("collection failed: " + reason).c_str());
            return;
        }
        if (Outputs().count(threads) == 0) {
            Outputs()[threads] = CollectOutputs(engine, threads);
        }
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(s.frames.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// The physical limit: the same frames read and decoded on the same threads,
// nothing else.
void BmDecode(benchmark::State& state, int threads) {
    CSetup& s = Setup();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    struct CWorker {
        CFrameDecoder decoder;
        cv::Mat frame;
    };
    for (auto _ : state) {
        std::atomic<int> decoded{0};
        const auto start = std::chrono::steady_clock::now();
        {
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                            static_cast<std::size_t>(threads));
            tbb::task_arena arena(threads);
            arena.execute([&] {
                tbb::parallel_for(
                    tbb::blocked_range<std::size_t>(0, s.frames.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                        thread_local CWorker worker;
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                            decoded += worker.decoder.Decode(s.frames[i], worker.frame) ? 1 : 0;
                        }
                    });
            });
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (decoded != static_cast<int>(s.frames.size())) {
            state.SkipWithError("some frames did not decode");
            return;
        }
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(s.frames.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

std::string Name(const char* kind, int threads) {
    return std::string(kind) + "/threads:" + std::to_string(threads);
}

}  // namespace

int main(int argc, char** argv) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const int cores = std::max(1, tbb::info::default_concurrency());
    std::vector<int> counts = {cores};
    if (cores > 8) {
        counts.push_back(8);
    }
    if (cores > 1) {
        counts.push_back(1);
    }
    for (const int threads : counts) {
        // One thread takes long enough that one run tells.
        const int repetitions = threads == 1 ? 1 : kRepetitions;
        benchmark::RegisterBenchmark(Name("Collection", threads).c_str(), BmCollect, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(repetitions > 1);
        benchmark::RegisterBenchmark(Name("DecodeOnly", threads).c_str(), BmDecode, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(repetitions > 1);
    }
    // Collections and decodes take turns, so that a change in the load of a
    // shared machine falls on both.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    CRatioReporter reporter;
    if (!RunBenchmarks(static_cast<int>(args.size()), args.data(), reporter)) {
        return 2;
    }
    if (!Setup().ready) {
        std::printf("%s\n", Setup().error.c_str());
        return 1;
    }

    // The names as the library spells them.
    auto key = [](const char* kind, int threads) {
        return Name(kind, threads) +
               "/iterations:1/repeats:" + std::to_string(threads == 1 ? 1 : kRepetitions) +
               "/manual_time";
    };

    std::printf("\nCollection of %zu frames at %s (%d cores):\n", Setup().frames.size(), kFrameSize,
                cores);
    PrintAtMost(reporter, "  collection / decode-only, " + std::to_string(cores) + " threads",
                key("Collection", cores), key("DecodeOnly", cores), 2.0);
    if (cores > 8) {
        PrintSpeedup(reporter, "  1 thread / 8 threads", key("Collection", 1), key("Collection", 8),
                     6.0);
    } else {
        std::printf("  1 thread / 8 threads: not measured, %d cores\n", cores);
    }
    if (cores > 1) {
        PrintSpeedup(reporter, "  1 thread / " + std::to_string(cores) + " threads",
                     key("Collection", 1), key("Collection", cores), 0.0);
        PrintAtMost(reporter, "  collection / decode-only, 1 thread", key("Collection", 1),
                    key("DecodeOnly", 1), 0.0);
    }

    const std::map<int, std::string>& outputs = Outputs();
    const auto one = outputs.find(1);
    for (const auto& [threads, bytes] : outputs) {
        if (one != outputs.end() && threads != 1) {
            std::printf(
                "  relationfile.tmp, every .rlt and the model file, %d threads against 1: "
                "%s\n",
                threads, bytes == one->second ? "identical" : "DIFFERENT");
        }
    }

    SetThreads(cores);
    const CChildRun run =
        RunChild({(BinDir() / "vantrel-cli").string(), "collect", Setup().database, "-o",
                  JoinPath(Setup().work, "model-cli.asl")});
    const double peakMB = static_cast<double>(run.peakKiB) / 1024.0;
    std::printf(
        "  peak resident size of vantrel-cli collect, %d threads: %.0f MB   "
        "(target < 300 MB: %s)\n",
        cores, peakMB, run.status == 0 && peakMB < 300.0 ? "met" : "NOT MET");
    return 0;
}
