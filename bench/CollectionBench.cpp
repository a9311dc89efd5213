// Collections against the speed of the JPEG decoder itself. Databases from
// `vantrel-cli sample-db`: 2,000 frames of 640 × 480, 50,000 of 160 × 120 and
// 2,000 of 1280 × 960. Baseline: the same frames read and decoded to B, G, R
// by TurboJPEG (tjDecompress2) on the same number of threads, nothing else.
// Every time is the best of three runs taken in turns, so that a change in
// the load of a shared machine falls on all of them; the start-up of
// vantrel-cli is the best of twenty. Prints each figure and each ratio with
// its target.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/AslEngine.h"
#include "engine/FramePipeline.h"
#include "engine/Listing.h"
#include "frames/FrameFile.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so that setting the system time during a run cannot distort a
// measurement.
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Binary mode keeps the bytes as they are for the comparison of outputs. A file that cannot be
// opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Asks the kernel for the path of the running program, so the answer depends neither on argv[0]
// nor on the current directory, which main changes before it calls this again.
fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// VmHWM is the highest resident size the process has reached so far, so a late sample still covers
// an earlier peak. The result is 0 when the file or the line is not there, as for a child that has
// exited but has not been waited for.
long ResidentHighWaterKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of "VmHWM:"; strtol then passes over the blanks and stops
            // before the unit, so "VmHWM:   204800 kB" gives 204800.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// A child's exit status, wall time and peak resident size, read from the
// child's own memory every few milliseconds (the rusage of a spawned child
// also counts the parent's memory it ran in before its exec).
struct CChildRun {
    // Stays -1 when the child could not be started or waited for, and is also -1 when a signal
    // ended it, so a test against 0 covers all of these.
    int status = -1;
    double seconds = 0;
    long peakKiB = 0;
};
// Starts args[0] with its output discarded and waits for its end. An empty `threads` leaves
// VANTREL_THREADS out of the child's environment altogether. The time runs from just before the
// spawn until waitpid reports the exit, so it includes loading the program.
CChildRun RunChild(const std::vector<std::string>& args, const std::string& threads = "",
                   bool watchMemory = false) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        // posix_spawn takes pointers to non-const characters but does not change the strings. The
        // pointers refer into `args`, which outlives the call.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // The value of this process is left out, because SetThreads changes it between
        // measurements; a child sees the count passed to RunChild or none.
        if (std::string(*e).rfind("VANTREL_THREADS=", 0) != 0) {
            env.emplace_back(*e);
        }
    }
    if (!threads.empty()) {
        env.push_back("VANTREL_THREADS=" + threads);
    }
    std::vector<char*> envp;
    // Pointers are taken only once `env` is complete. Adding a string later could move the earlier
    // ones and leave envp pointing at freed memory.
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected. Standard error is left alone, so the child's error messages
    // still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    CChildRun run;
    pid_t pid = 0;
    const auto start = Clock::now();
    // posix_spawn does not search PATH, so args[0] has to be a usable path, which callers build
    // from BinDir. It returns an error number directly, hence the test against 0.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    for (;;) {
        // The sample comes before waitpid because the memory figures are gone once the child has
        // exited. The maximum keeps the last good figure when a later sample reads 0.
        if (watchMemory) {
            run.peakKiB = std::max(run.peakKiB, ResidentHighWaterKiB(pid));
        }
        // Without memory watching waitpid blocks, so the time ends as soon as the child does. With
        // WNOHANG it returns 0 while the child still runs, and the loop sleeps and samples again.
        const pid_t done = waitpid(pid, &status, watchMemory ? WNOHANG : 0);
        if (done == pid) {
            run.seconds = Since(start);
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return run;
        }
        if (done < 0) {
            return run;
        }
        // This pause bounds how stale the last memory sample can be, and it also makes a watched
        // run appear up to about 2 ms longer than it was.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The directory of a sample database and the full paths of its frames, grouped by sign in the
// order of the listing. The decoders and the comparison of outputs go through the frames in this
// one order.
struct CDatabase {
    std::string path;
    std::vector<std::string> frames;
};

// Written once by vantrel-cli sample-db and kept beside the build.
CDatabase MakeDatabase(const fs::path& data, int signs, int frames, const std::string& size) {
    // Size and counts are part of the name, so databases of different shapes live side by side: 40
    // signs of 50 frames at 640x480 give "sample-db-640x480-40x50".
    const std::string name =
        "sample-db-" + size + "-" + std::to_string(signs) + "x" + std::to_string(frames);
    const fs::path database = data / name;
    const fs::path stamp = data / (name + ".done");
    std::error_code error;
    // The stamp is written only after the tool has succeeded. An interrupted run leaves a
    // directory without a stamp, and the next run removes that directory and starts over instead
    // of measuring half a database.
    if (!fs::exists(stamp)) {
        fs::remove_all(database, error);
        std::fprintf(stderr, "Writing %s ...\n", database.string().c_str());
        const CChildRun made = RunChild({(BinDir() / "vantrel-cli").string(), "sample-db",
                                         database.string(), "--signs", std::to_string(signs),
                                         "--frames", std::to_string(frames), "--size", size});
        if (made.status != 0) {
            std::fprintf(stderr, "vantrel-cli sample-db failed\n");
            std::exit(1);
        }
        std::ofstream(stamp) << "done\n";
    }
    CDatabase db;
    db.path = database.string();
    // The listing can contain the directory itself and its parent, and following them would gather
    // frames from outside the sign directories.
    for (const std::string& sign : ListDirectory(db.path, "*.*").names) {
        if (sign == "." || sign == "..") {
            continue;
        }
        const std::string signPath = JoinPath(db.path, sign);
        for (const std::string& frame : ListDirectory(signPath, "*.jpg").names) {
            db.frames.push_back(JoinPath(signPath, frame));
        }
    }
    // Catches a database whose stamp is there but whose files have changed since: 40 signs of 50
    // frames must give exactly 2000 paths, or the times per frame would not be comparable between
    // runs.
    if (db.frames.size() != static_cast<std::size_t>(signs) * static_cast<std::size_t>(frames)) {
        std::fprintf(stderr, "%s is incomplete\n", db.path.c_str());
        std::exit(1);
    }
    return db;
}

// Runs `work(first, last)` over [0, count) on `threads` threads, 16 at a time.
void ParallelFor(std::size_t count, int threads,
                 const std::function<void(std::size_t, std::size_t)>& work) {
    // fetch_add gives a block of 16 to exactly one thread, and a quick thread simply takes more
    // blocks. With a count of 40 the blocks are [0, 16), [16, 32) and [32, 40); the next claim
    // gets 48 and ends that thread.
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (;;) {
            const std::size_t first = next.fetch_add(16);
            if (first >= count) {
                return;
            }
            work(first, std::min(count, first + 16));
        }
    };
    std::vector<std::thread> pool;
    // Starts from 1 because the calling thread also works, so a count of 1 creates no thread at
    // all.
    for (int i = 1; i < threads; ++i) {
        pool.emplace_back(run);
    }
    run();
    // The lambda and the counter are locals used by reference, so the threads have to end before
    // this function returns.
    for (std::thread& t : pool) {
        t.join();
    }
}

// The baseline: read and decode every frame with TurboJPEG, nothing else.
double TurboJpegDecode(const CDatabase& db, int threads) {
    std::atomic<std::size_t> decoded{0};
    // Starting and joining the threads falls within the measured time.
    const auto start = Clock::now();
    ParallelFor(db.frames.size(), threads, [&](std::size_t first, std::size_t last) {
        // A TurboJPEG handle must not be used by two threads at once, so each block makes its own.
        // The two buffers are kept across the frames of a block to save allocations.
        tjhandle handle = tjInitDecompress();
        std::vector<unsigned char> bytes;
        std::vector<unsigned char> pixels;
        for (std::size_t i = first; i < last; ++i) {
            int width = 0;
            int height = 0;
            int subsampling = 0;
            int colourspace = 0;
            // A frame that cannot be read or parsed is passed over without being counted, which
            // turns the result into NaN at the end.
            if (!ReadFrameFile(db.frames[i], bytes) ||
                tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height,
                                    &subsampling, &colourspace) != 0) {
                continue;
            }
            // Three bytes a pixel with no padding, to match the pitch of 0 passed below: 640 x 480
            // needs 921600 bytes.
            pixels.resize(static_cast<std::size_t>(width) * height * 3);
            if (tjDecompress2(handle, bytes.data(), bytes.size(), pixels.data(), width, 0, height,
                              TJPF_BGR, 0) == 0) {
                ++decoded;
            }
        }
        tjDestroy(handle);
    });
    const double seconds = Since(start);
    // A time is given only when every frame was decoded, so that skipped work cannot pass for
    // speed.
    return decoded == db.frames.size() ? seconds : std::numeric_limits<double>::quiet_NaN();
}

// The frames' own decoder, and the one the collection used before, on one thread.
double FrameDecoderDecode(const CDatabase& db) {
    CFrameDecoder decoder;
    cv::Mat frame;
    std::size_t decoded = 0;
    const auto start = Clock::now();
    for (const std::string& path : db.frames) {
        // Reading the file is part of Decode, which takes a path, so this time includes input as
        // the TurboJPEG baseline does.
        decoded += decoder.Decode(path, frame) ? 1 : 0;
    }
    const double seconds = Since(start);
    return decoded == db.frames.size() ? seconds : std::numeric_limits<double>::quiet_NaN();
}

// Reads through ReadFrameFile like the baseline, so a difference between the two times comes from
// the decoding.
double OpenCvDecode(const CDatabase& db) {
    std::vector<unsigned char> bytes;
    cv::Mat frame;
    std::size_t decoded = 0;
    const auto start = Clock::now();
    for (const std::string& path : db.frames) {
        if (ReadFrameFile(path, bytes)) {
            // Ignoring the orientation tag keeps OpenCV from turning the picture, which would be
            // work the other decoders are not asked to do.
            cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION, &frame);
            decoded += frame.empty() ? 0 : 1;
        }
    }
    const double seconds = Since(start);
    return decoded == db.frames.size() ? seconds : std::numeric_limits<double>::quiet_NaN();
}

// The thread count reaches the engine through the environment, so it has to be set before a
// collection starts. It stays set afterwards, until the next call replaces it.
void SetThreads(int threads) {
    setenv("VANTREL_THREADS", std::to_string(threads).c_str(), 1);
}

// A collection in this process; with `outputs`, what it leaves, to compare.
double CollectInProcess(const CDatabase& db, int threads, const std::string& work,
                        std::string* outputs = nullptr) {
    SetThreads(threads);
    CAslEngine engine;
    std::string reason;
    // The engine already exists when the clock starts, so constructing it is not part of the time.
    const auto start = Clock::now();
    const bool complete = engine.CollectDatabase(db.path, &reason);
    const double seconds = Since(start);
    // Besides the engine's own verdict, its frame count has to equal the number of listed files,
    // so a collection that passed over frames gives NaN instead of a flattering time.
    if (!complete || engine.totalFrameCount != static_cast<int>(db.frames.size())) {
        std::fprintf(stderr, "collection failed: %s\n", reason.c_str());
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Gathered after the time has been taken, so reading and saving do not count. It also has to
    // happen before the next collection, since the file names do not depend on the thread count.
    if (outputs != nullptr) {
        *outputs = ReadAll(JoinPath(work, "relationfile.tmp"));
        // The pieces are joined in a fixed order, the relation file, the frames' files in database
        // order and then the model, so two runs can be compared as plain strings.
        for (const std::string& frame : db.frames) {
            *outputs += ReadAll(frame + ".rlt");
        }
        const std::string model = JoinPath(work, "model.asl");
        engine.SaveModel(model);
        *outputs += ReadAll(model);
    }
    return seconds;
}

// The whole process: vantrel-cli collect from its start to its exit.
CChildRun CollectProcess(const CDatabase& db, int threads, const std::string& work,
                         bool watchMemory = false) {
    // The thread count travels in the child's environment through RunChild, not through
    // SetThreads, so this process keeps its own setting.
    const CChildRun run = RunChild({(BinDir() / "vantrel-cli").string(), "collect", db.path, "-o",
                                    JoinPath(work, "model-cli.asl")},
                                   std::to_string(threads), watchMemory);
    if (run.status != 0) {
        std::fprintf(stderr, "vantrel-cli collect failed\n");
    }
    return run;
}

// The fastest run is the one least disturbed by other load on the machine. An empty list gives
// NaN, as min_element would have nothing to point at.
double Best(const std::vector<double>& values) {
    return values.empty() ? std::numeric_limits<double>::quiet_NaN()
                          : *std::min_element(values.begin(), values.end());
}

double Worst(const std::vector<double>& values) {
    return values.empty() ? std::numeric_limits<double>::quiet_NaN()
                          : *std::max_element(values.begin(), values.end());
}

// Missed targets from PrintRatio and from the checks made directly in main add up here, and the
// closing line of the report depends on the sum.
int failures = 0;

// The key under which in-process collections are filed in `times`: 1 thread gives "c1" and 8
// threads give "c8".
std::string CollectionKey(int threads) {
    char text[32];
    std::snprintf(text, sizeof text, "c%d", threads);
    return text;
}

// "<what>, <threads> threads<rest>", built in one place.
std::string OnThreads(const char* what, int threads, const char* rest = "") {
    char text[160];
    const std::size_t length = std::strlen(what);
    // A label ending in a slash is a ratio whose second half is the thread count, so no comma
    // follows it: "collection, 1 thread /" with 8 becomes "collection, 1 thread / 8 threads",
    // whereas "collection" becomes "collection, 8 threads".
    const bool over = length > 0 && what[length - 1] == '/';
    std::snprintf(text, sizeof text, over ? "%s %d threads%s" : "%s, %d threads%s", what, threads,
                  rest);
    return text;
}

// Shows the total and its share for one frame: 4 s over 2000 frames is 1000 * 4 / 2000 = 2 ms.
// `frames` must not be 0, which MakeDatabase ensures for the databases used here.
void PrintTime(const std::string& label, double seconds, std::size_t frames) {
    std::printf("  %-58s %8.3f s  (%7.3f ms a frame)\n", label.c_str(), seconds,
                1000.0 * seconds / static_cast<double>(frames));
}

// `value` against `target`; `atMost` for a bound from above.
void PrintRatio(const std::string& label, double value, double target, bool atMost) {
    const bool met = std::isfinite(value) && (atMost ? value <= target : value >= target);
    // A target of 0 marks a figure given for information; it prints without a verdict and leaves
    // `failures` alone.
    if (target <= 0) {
        std::printf("  %-58s %8.2fx\n", label.c_str(), value);
        return;
    }
    // A ratio that is NaN or infinite is not met, so a measurement that failed counts against the
    // run when it has a target.
    failures += met ? 0 : 1;
    std::printf("  %-58s %8.2fx  (target %s %gx: %s)\n", label.c_str(), value,
                atMost ? "<=" : ">=", target, met ? "met" : "NOT MET");
}

}  // namespace

int main() {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // Cleared before the cores are counted, so that a value inherited from the shell cannot affect
    // this process.
    unsetenv("VANTREL_THREADS");
    const int cores = CollectionThreadCount();
    const char* dataDir = std::getenv("VANTREL_BENCH_DATA");
    const fs::path data =
        dataDir != nullptr ? fs::path(dataDir) : BinDir().parent_path() / "bench-data";
    const fs::path work = data / "work";
    // The directory has to exist before the current directory is moved into it below.
    fs::create_directories(work);
    const CDatabase medium = MakeDatabase(data, 40, 50, "640x480");
    const CDatabase small = MakeDatabase(data, 500, 100, "160x120");
    const CDatabase large = MakeDatabase(data, 40, 50, "1280x960");
    // relationfile.tmp lands in the current directory.
    fs::current_path(work);
    const std::string workDir = work.string();
    // On a machine with fewer than eight cores this is the number of cores, so the labels print
    // the count really used and threads do not outnumber cores.
    const int eight = std::min(8, cores);

    std::printf("Cores: %d\n", cores);
    std::map<std::string, std::vector<double>> times;
    std::map<int, std::string> outputs;
    for (int round = 0; round < 3; ++round) {
        times["tj1"].push_back(TurboJpegDecode(medium, 1));
        times["tj8"].push_back(TurboJpegDecode(medium, eight));
        times["tjN"].push_back(TurboJpegDecode(medium, cores));
        times["own1"].push_back(FrameDecoderDecode(medium));
        times["cv1"].push_back(OpenCvDecode(medium));
        // On eight cores or fewer, `eight` equals `cores` and both turns are filed under one key,
        // so "c4" on four cores ends with six times instead of three.
        for (const int threads : {1, eight, cores}) {
            // Outputs are kept in the first round only, one string for each thread count; later
            // rounds just add times. The pointer stays good because a std::map does not move its
            // elements.
            std::string* keep = round == 0 ? &outputs[threads] : nullptr;
            times[CollectionKey(threads)].push_back(
                CollectInProcess(medium, threads, workDir, keep));
        }
        times["pN"].push_back(CollectProcess(medium, cores, workDir).seconds);
        times["tjSmall"].push_back(TurboJpegDecode(small, cores));
    }
    // Five runs instead of three, because the spread between the slowest and the fastest has a
    // target of its own.
    for (int round = 0; round < 5; ++round) {
        times["pSmall"].push_back(CollectProcess(small, cores, workDir).seconds);
    }
    // The one run that watches memory. It is kept apart from the timed comparisons because
    // sampling adds work and up to a sleep's delay.
    const CChildRun largeRun = CollectProcess(large, cores, workDir, true);

    // Start-up: --version, and inspect of a small model.
    const std::string cli = (BinDir() / "vantrel-cli").string();
    const std::string model = JoinPath(workDir, "small.asl");
    {
        // Twelve frames are enough, since the model only serves as input for the inspect command.
        // The inner scope frees the engine before the start-up runs begin.
        const CDatabase tiny = MakeDatabase(data, 3, 4, "160x120");
        SetThreads(1);
        CAslEngine engine;
        engine.CollectDatabase(tiny.path, nullptr);
        engine.SaveModel(model);
    }
    std::vector<double> version;
    std::vector<double> inspect;
    // The two commands alternate, so a passing load on the machine touches both series.
    for (int i = 0; i < 20; ++i) {
        version.push_back(RunChild({cli, "--version"}).seconds);
        inspect.push_back(RunChild({cli, "inspect", model}).seconds);
    }

    const std::size_t n = medium.frames.size();
    std::printf("\n%zu frames of 640 x 480 (best of three):\n", n);
    PrintTime("TurboJPEG decoding, 1 thread", Best(times["tj1"]), n);
    PrintTime("the frames' decoder (libjpeg-turbo to B, G, R), 1 thread", Best(times["own1"]), n);
    PrintTime("cv::imdecode, 1 thread (the decoder before)", Best(times["cv1"]), n);
    PrintTime(OnThreads("TurboJPEG decoding", eight), Best(times["tj8"]), n);
    PrintTime(OnThreads("TurboJPEG decoding", cores), Best(times["tjN"]), n);
    PrintTime("collection, 1 thread", Best(times["c1"]), n);
    PrintTime(OnThreads("collection", eight), Best(times[CollectionKey(eight)]), n);
    PrintTime(OnThreads("collection", cores), Best(times[CollectionKey(cores)]), n);
    PrintTime(OnThreads("vantrel-cli collect", cores, ", whole process"), Best(times["pN"]), n);
    // At most twice the time of decoding alone: 3 s of collection against 2 s of decoding is 1.5x
    // and meets the target.
    PrintRatio("collection / TurboJPEG, 1 thread", Best(times["c1"]) / Best(times["tj1"]), 2.0,
               true);
    PrintRatio(OnThreads("whole process / TurboJPEG", cores),
               Best(times["pN"]) / Best(times["tjN"]), 2.5, true);
    PrintRatio(OnThreads("collection / TurboJPEG", cores, " (in process)"),
               Best(times[CollectionKey(cores)]) / Best(times["tjN"]), 0, true);
    // The speedup from one thread to eight is judged only where eight cores exist: 16 s down to 2
    // s is 8x and passes 6.5. With fewer cores the target becomes 0 and the figure is printed
    // alone.
    PrintRatio(OnThreads("collection, 1 thread /", eight),
               Best(times["c1"]) / Best(times[CollectionKey(eight)]), cores >= 8 ? 6.5 : 0, false);
    PrintRatio(OnThreads("collection, 1 thread /", cores),
               Best(times["c1"]) / Best(times[CollectionKey(cores)]), 0, false);
    PrintRatio("cv::imdecode / the frames' decoder, 1 thread",
               Best(times["cv1"]) / Best(times["own1"]), 0, false);
    for (const auto& [threads, bytes] : outputs) {
        // The result for one thread is the reference, and it exists because 1 is in the list of
        // counts measured above. On a single core there is nothing to compare and no line is
        // printed.
        if (threads != 1) {
            const bool same = bytes == outputs[1];
            failures += same ? 0 : 1;
            std::printf("  relationfile.tmp, every .rlt and the model, %d threads against 1: %s\n",
                        threads, same ? "identical" : "DIFFERENT");
        }
    }

    const std::size_t m = small.frames.size();
    std::printf("\n%zu frames of 160 x 120, %d threads:\n", m, cores);
    PrintTime("TurboJPEG decoding (best of three)", Best(times["tjSmall"]), m);
    PrintTime("vantrel-cli collect, whole process, fastest of five", Best(times["pSmall"]), m);
    // The slowest run stands beside the fastest to show how steady the time is; the ratio below
    // allows it half as much again, so 1.0 s and 1.4 s pass with 1.4x.
    PrintTime("vantrel-cli collect, whole process, slowest of five", Worst(times["pSmall"]), m);
    PrintRatio("fastest collection / TurboJPEG", Best(times["pSmall"]) / Best(times["tjSmall"]),
               3.0, true);
    PrintRatio("slowest / fastest of five", Worst(times["pSmall"]) / Best(times["pSmall"]), 1.5,
               true);

    std::printf("\n%zu frames of 1280 x 960, %d threads:\n", large.frames.size(), cores);
    PrintTime("vantrel-cli collect, whole process", largeRun.seconds, large.frames.size());
    // The kernel gives KiB, so 204800 becomes 200, below the limit of 250.
    const double peakMB = static_cast<double>(largeRun.peakKiB) / 1024.0;
    // The exit status is part of the test because a child that failed early would show a small
    // peak and seem to meet the target.
    const bool peakMet = largeRun.status == 0 && peakMB < 250.0;
    failures += peakMet ? 0 : 1;
    std::printf("  %-58s %8.0f MB (target < 250 MB: %s)\n", "peak resident size", peakMB,
                peakMet ? "met" : "NOT MET");

    std::printf("\nStart-up of vantrel-cli (best of twenty, whole process):\n");
    // These limits are absolute times, not ratios, so they are judged here and not in PrintRatio:
    // a best of 0.015 s is 15 ms and meets 20 ms.
    for (const auto& [label, values] :
         {std::pair<std::string, std::vector<double>>{"--version", version},
          {"inspect of a model of 3 signs", inspect}}) {
        const double ms = 1000.0 * Best(values);
        const bool met = ms < 20.0;
        failures += met ? 0 : 1;
        std::printf("  %-58s %8.1f ms (target < 20 ms: %s)\n", label.c_str(), ms,
                    met ? "met" : "NOT MET");
    }
    std::printf("\n%s\n", failures == 0 ? "Every target met." : "Some targets NOT MET.");
    return 0;
}
