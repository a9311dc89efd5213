// Peak memory of the model-file and language-model readers on the inputs that
// cost them most, against their bounds: 4 × the file size plus 64 MB for a
// model file, 8 × plus 64 MB for a language model. Each load runs in a child
// process of its own, whose peak resident size is reset before the load and
// read after it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files/LanguageModel.h"
#include "files/ModelFile.h"

namespace fs = std::filesystem;

namespace {

// A field of /proc/self/status in bytes.
std::uint64_t StatusBytes(const char* field) {
    // Looks for the line that begins with `field`, colon included. A line such as "VmHWM:     2048
    // kB" gives 2048 × 1024 = 2,097,152.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            // strtoull skips the blanks after the colon and stops at " kB".
            return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10) * 1024;
        }
    }
    // No line began with `field`, or the file could not be opened.
    return 0;
}

// Crosses the pipe as raw bytes, so it must stay trivially copyable: no strings, no pointers.
struct CLoad {
    bool accepted = false;
    std::uint64_t peakBytes = 0;  // above the resident size before the load
};

// Runs `load` in a child; its peak above what it held before.
CLoad MeasureInChild(const std::function<bool()>& load) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    // The child gets a copy of this process's memory, so everything `load` captured by reference
    // is still valid there, and whatever it allocates is gone before the next case.
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const std::uint64_t before = StatusBytes("VmRSS:");
        // Writing 5 sets the peak (VmHWM) back to the current resident size. The temporary stream
        // closes at the end of this statement, so the reset takes effect before the load starts.
        std::ofstream("/proc/self/clear_refs") << "5";
        CLoad result;
        result.accepted = load();
        const std::uint64_t peak = StatusBytes("VmHWM:");
        // The sizes are unsigned: a peak below `before` would wrap to a huge number, so it counts
        // as 0.
        result.peakBytes = peak > before ? peak - before : 0;
        const ssize_t written = write(pipeFds[1], &result, sizeof result);
        // _exit skips the exit handlers and the flushing of stdio. With exit, table lines still
        // buffered from the parent could be printed a second time.
        _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    // The parent must drop its own write end, or the read below would wait forever if the child
    // died without writing.
    close(pipeFds[1]);
    CLoad result;
    if (read(pipeFds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
        std::fprintf(stderr, "the child did not report\n");
    }
    close(pipeFds[0]);
    // Reaps the child. Its few bytes fit in the pipe's buffer, so it never waits for the parent to
    // read.
    waitpid(child, nullptr, 0);
    return result;
}

// Replaces an existing file. The temporary stream closes at the end of the statement, so the bytes
// are in the file when the caller goes on to truncate or measure it.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

// Appends the value as four bytes, lowest first: 90,000 is 0x00015F90 and becomes 90 5F 01 00. The
// shift works on the unsigned form, so negative values keep their bit pattern.
void PutInt32(std::string& bytes, std::int32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i)));
    }
}

// Builds exactly kModelHeaderBytes bytes: three integers (12 bytes), the zeros, and the sample
// count in the last 4. Samples can be appended straight after it.
std::string ModelHeader(std::int32_t samples) {
    std::string bytes;
    PutInt32(bytes, 0);
    PutInt32(bytes, 32);
    PutInt32(bytes, 32);
    bytes.append(kModelHeaderBytes - 16, '\0');
    PutInt32(bytes, samples);
    return bytes;
}

// Header and sample count, then zeros up to `size`: empty samples, sparse.
void WriteSparseModel(const std::string& path, std::uint64_t size) {
    // An empty sample is 8 zero bytes: a name length of 0 and a frame count of 0. The 2,400,000
    // bytes after the header thus make 300,000 samples.
    WriteBytes(path, ModelHeader(static_cast<std::int32_t>((size - kModelHeaderBytes) / 8)));
    // Lengthening a file this way makes the new part read as zeros without writing it, so the 2 GB
    // case needs hardly any disk space.
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
        std::perror("truncate");
    }
}

// Writes k in base 26, lowest digit first, with 'a' as 0: 0 gives "a", 25 gives "z", 26 gives
// "ab". Different k give different words, which the distinct-word cases rely on.
std::string Word(std::size_t k) {
    std::string w;
    do {
        w.push_back(static_cast<char>('a' + k % 26));
        k /= 26;
    } while (k != 0);
    return w;
}

// `make` must leave a complete input at `path`. It runs in the parent, before the fork, so its own
// memory use is not part of the measured load.
struct CCase {
    const char* what;
    const char* kind;  // "model" or "lm"
    std::function<void(const std::string& path)> make;
};

}  // namespace

int main() {
    // The process id keeps runs that overlap out of each other's directory.
    const fs::path dir =
        fs::temp_directory_path() / ("vantrel-reader-memory-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const CCase cases[] = {
        {"model, one sample of 90,000 frames (43 MB)", "model",
         [](const std::string& path) {
             std::string bytes = ModelHeader(1);
             // A sample is the name's length, the name, the frame count and then the frame
             // records.
             PutInt32(bytes, 3);
             bytes += "big";
             PutInt32(bytes, 90'000);
             bytes.append(90'000 * kModelFrameRecordBytes, '\x01');
             WriteBytes(path, bytes);
         }},
        {"model, 10,000 samples of 20 frames (95 MB)", "model",
         [](const std::string& path) {
             std::string bytes = ModelHeader(10'000);
             for (int s = 0; s < 10'000; ++s) {
                 const std::string name = "a sign of some twenty letters " + std::to_string(s);
                 PutInt32(bytes, static_cast<std::int32_t>(name.size()));
                 bytes += name;
                 PutInt32(bytes, 20);
                 bytes.append(20 * kModelFrameRecordBytes, '\x02');
             }
             WriteBytes(path, bytes);
         }},
        {"model, 300,000 empty samples (2.8 MB, accepted)", "model",
         [](const std::string& path) { WriteSparseModel(path, kModelHeaderBytes + 2'400'000); }},
        {"model, 10 million empty samples (80 MB, refused)", "model",
         [](const std::string& path) { WriteSparseModel(path, kModelHeaderBytes + 80'000'000); }},
        {"model, 268 million empty samples (2 GB, refused)", "model",
         [](const std::string& path) { WriteSparseModel(path, std::uint64_t{2} << 30); }},
        {"lm, 100,000 sentences over 10,000 words", "lm",
         [](const std::string& path) {
             // A fixed seed gives the same text in every run, so peaks can be compared between
             // runs.
             std::mt19937 random(7);
             std::string text;
             for (int s = 0; s < 100'000; ++s) {
                 // 3 to 15 words; the last one ends the line.
                 const int words = 3 + static_cast<int>(random() % 13);
                 for (int w = 0; w < words; ++w) {
                     text += "w" + Word(random() % 10'000) + (w + 1 < words ? " " : "\n");
                 }
             }
             WriteBytes(path, text);
         }},
        {"lm, 100,000 distinct words (0.5 MB)", "lm",
         [](const std::string& path) {
             std::string text;
             for (std::size_t k = 0; k < 100'000; ++k) {
                 text += Word(k) + (k % 8 == 7 ? "\n" : " ");
             }
             WriteBytes(path, text);
         }},
        {"lm, 205 MB of distinct words (refused part way)", "lm",
         [](const std::string& path) {
             std::ofstream out(path, std::ios::binary);
             std::string text;
             std::uint64_t size = 0;
             for (std::size_t k = 0; size < 205'000'000; ++k) {
                 text += Word(k) + (k % 8 == 7 ? "\n" : " ");
                 // Written out in pieces of about 1 MB, so the parent never holds the whole text.
                 // `size` grows only here, so the loop ends right after the piece that reaches
                 // 205,000,000 bytes.
                 if (text.size() > (1 << 20)) {
                     size += text.size();
                     out << text;
                     text.clear();
                 }
             }
             out << text;
         }},
        {"lm, every pair of 3,000 words once (38 MB, refused part way)", "lm",
         [](const std::string& path) {
             // A de Bruijn sequence: a new transition at every word.
             const int words = 3000;
             std::vector<int> a(3, 0);
             std::string text;
             // Fills a[1] and a[2] recursively; a[0] stays 0 as the starting value. `p` is the
             // number of words to emit: 1 when both are equal, 2 when a[2] is larger. With three
             // words the output would be 0, 0 1, 0 2, 1, 1 2, 2: nine words, whose neighbours,
             // taken as a cycle, are the nine ordered pairs.
             std::function<void(int, int)> build = [&](int t, int p) {
                 if (t > 2) {
                     if (2 % p == 0) {
                         for (int i = 1; i <= p; ++i) {
                             text += Word(static_cast<std::size_t>(a[i])) + " ";
                         }
                     }
                     return;
                 }
                 a[t] = a[t - p];
                 build(t + 1, p);
                 for (int j = a[t - p] + 1; j < words; ++j) {
                     a[t] = j;
                     build(t + 1, t);
                 }
             };
             build(1, 1);
             WriteBytes(path, text);
         }},
    };
    std::printf("Peak resident memory of a load above the process before it:\n");
    bool allMet = true;
    for (const CCase& c : cases) {
        const std::string path = (dir / "input").string();
        c.make(path);
        const std::uint64_t size = fs::file_size(path);
        const bool model = std::strcmp(c.kind, "model") == 0;
        // Runs in the child. The contents are destroyed before the peak is read, but the peak is a
        // high-water mark and still includes them.
        const CLoad load = MeasureInChild([&] {
            std::string error;
            if (model) {
                CModelContents contents;
                return ReadModelFile(path, contents, error);
            }
            CLanguageModel languageModel;
            return ReadLanguageModelFile(path, languageModel, error);
        });
        // The bound follows the file's nominal size, sparse parts included, and holds for refused
        // loads as well as accepted ones.
        const std::uint64_t bound =
            model ? kModelLoadBaseBytes + kModelLoadBytesPerFileByte * size
                  : kLanguageLoadBaseBytes + kLanguageLoadBytesPerFileByte * size;
        const bool met = load.peakBytes <= bound;
        // One miss settles the exit status, but the remaining cases still run and print.
        allMet = allMet && met;
        std::printf("  %-62s %s: %8.1f MB peak, %6.2f x the file, bound %8.1f MB: %s\n", c.what,
                    load.accepted ? "accepted" : "refused ", load.peakBytes / 1048576.0,
                    static_cast<double>(load.peakBytes) / static_cast<double>(size),
                    bound / 1048576.0, met ? "met" : "NOT MET");
        fs::remove(path);
    }
    fs::remove_all(dir);
    return allMet ? 0 : 1;
}
