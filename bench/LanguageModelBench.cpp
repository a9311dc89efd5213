// Loading a language model of 100,000 sentences over 10,000 distinct words on
// one core; the loaded model is checked against the linear scans of the file
// grammar on the first sentences, and by its totals on the whole corpus.
#include <tbb/global_control.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/AslEngine.h"

namespace fs = std::filesystem;

namespace {

// The benchmark's name in main spells out both counts, at the registration and at the lookup, and
// has to be changed with them.
constexpr int kSentences = 100000;
// May not exceed 26^4 = 456,976, the number of different words WordText can make, nor the number
// of words in the large corpus, or the expected state count in main would no longer hold.
constexpr int kWords = 10000;
// The linear scans are checked on this many sentences: on all of them they
// would take hours.
constexpr int kCheckedSentences = 3000;

// splitmix64: the same corpus on every machine.
class CRandom {
  public:
    // Steps the state by a fixed odd constant and returns a scrambled copy of it. The unsigned
    // arithmetic wraps modulo 2^64, which the method relies on.
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must be positive.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

  private:
    std::uint64_t state = 12345;
};

// Writes the index as four base-26 digits, lowest first, after a w: 27 becomes wbbaa, or wBbaa
// when capitalised. Both spellings are one word to the grammar. The leading w keeps every word
// apart from startp and endp.
std::string WordText(int index, bool capital) {
    std::string word = "w";
    for (int i = 0; i < 4; ++i, index /= 26) {
        word += static_cast<char>('a' + index % 26);
    }
    if (capital) {
        word[1] = static_cast<char>(word[1] - 'a' + 'A');
    }
    return word;
}

// The counts give the expected number of successions: one into each word, plus one into endp for
// each closed line.
struct CCorpus {
    std::string text;
    long long words = 0;
    long long closedLines = 0;
};

// Every word appears; lengths 3 to 15; some words capitalised; most lines end
// in LF, some in CR LF, some in a blank and LF (not closed); a few blank lines.
CCorpus MakeCorpus(int sentences) {
    // The generator starts from the same seed on each call, so a corpus of 3,000 sentences is the
    // exact beginning of the one of 100,000.
    CRandom random;
    CCorpus corpus;
    int next = 0;
    for (int s = 0; s < sentences; ++s) {
        const int length = 3 + random.Below(13);
        for (int w = 0; w < length; ++w) {
            // The first kWords words are taken in index order, which makes sure each occurs; after
            // that they are drawn at random.
            const int index = next < kWords ? next++ : random.Below(kWords);
            if (w > 0) {
                corpus.text += random.Below(10) == 0 ? "\t" : " ";
            }
            corpus.text += WordText(index, random.Below(20) == 0);
            ++corpus.words;
        }
        const int ending = random.Below(20);
        if (ending == 0) {
            // The blank separates the last word from the LF, so the line isn't closed: no endp is
            // counted, and the next sentence's first word follows on from this one's last.
            corpus.text += " \n";
        } else {
            corpus.text += ending == 1 ? "\r\n" : "\n";
            ++corpus.closedLines;
        }
        if (random.Below(50) == 0) {
            // An empty line adds no succession, so neither count changes.
            corpus.text += "\n";
        }
    }
    return corpus;
}

// The grammar with its linear scans, as the file format describes it.
struct CScanState {
    std::string word;
    // Target state's index and the count, in the order the successions first occur. SameAsScans
    // compares them in this order.
    std::vector<std::pair<int, float>> transitions;
    float outCount = 0;
};

// Folds the ASCII letters A to Z only, independent of the locale.
bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::vector<CScanState> ScanModel(const std::string& text) {
    std::vector<CScanState> states;
    // Hands out indices rather than references, because push_back may move the states. A word
    // keeps the spelling it was first seen with.
    auto findOrAdd = [&](std::string_view word) {
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (Same(states[i].word, word)) {
                return static_cast<int>(i);
            }
        }
        states.push_back({std::string(word), {}, 0});
        return static_cast<int>(states.size() - 1);
    };
    // Adds one succession from p to s. outCount rises in both branches, so it stays the sum of the
    // counts in transitions.
    auto count = [&](int p, int s) {
        for (auto& [to, n] : states[p].transitions) {
            if (Same(states[to].word, states[s].word)) {
                n += 1;
                states[p].outCount += 1;
                return;
            }
        }
        states[p].transitions.emplace_back(s, 1.0F);
        states[p].outCount += 1;
    };
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    std::size_t pos = 0;
    // True at LF or at CR directly followed by LF. A lone CR is plain white space.
    auto lineEnd = [&] {
        return pos < text.size() &&
               (text[pos] == '\n' ||
                (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n'));
    };
    int p = findOrAdd("startp");
    while (pos < text.size()) {
        if (lineEnd()) {
            // The next word begins a sentence, so it is counted as following startp.
            p = findOrAdd("startp");
            pos += text[pos] == '\r' ? 2 : 1;
            continue;
        }
        // This also skips line ends that come after a blank, without returning to startp: in "a
        // \nb" the succession a to b is counted.
        while (pos < text.size() && space(text[pos])) {
            ++pos;
        }
        if (pos == text.size()) {
            break;
        }
        const std::size_t start = pos;
        while (pos < text.size() && !space(text[pos])) {
            ++pos;
        }
        const int s = findOrAdd(std::string_view(text).substr(start, pos - start));
        count(p, s);
        // Looks right behind the word without moving on, so the next pass meets the same line end
        // and sets p back to startp. A last word at the end of the text with no line end gets no
        // endp.
        if (lineEnd()) {
            const int e = findOrAdd("endp");
            count(s, e);
            p = e;
        } else {
            p = s;
        }
    }
    return states;
}

// Demands the same states in the same order with the same spelling, and for each state the same
// successions in the same order with equal counts.
bool SameAsScans(const CLanguageModel& model, const std::vector<CScanState>& scanned) {
    const auto& states = model.States();
    if (states.size() != scanned.size()) {
        return false;
    }
    // The model links its states by pointer and the scan by index; this map turns one into the
    // other.
    std::unordered_map<const CLanguageState*, int> position;
    for (std::size_t i = 0; i < states.size(); ++i) {
        position[states[i].get()] = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
        const CLanguageState& state = *states[i];
        if (state.word != scanned[i].word || state.outCount != scanned[i].outCount ||
            state.transitions.size() != scanned[i].transitions.size()) {
            return false;
        }
        for (std::size_t t = 0; t < state.transitions.size(); ++t) {
            const CLanguageTransition& transition = *state.transitions[t];
            if (transition.from != &state ||
                position.at(transition.to) != scanned[i].transitions[t].first ||
                transition.count != scanned[i].transitions[t].second) {
                return false;
            }
        }
    }
    return true;
}

// Two levels above the executable: /x/build/bin/prog gives /x/build/bench-data.
fs::path DataDir() {
    const fs::path dir =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench-data";
    fs::create_directories(dir);
    return dir;
}

// Carries the outcome of a load from the benchmark to main, which checks it after the run. Each
// repetition overwrites it, so the last one counts.
struct CLoaded {
    bool ok = false;
    std::string error;
    std::size_t states = 0;
    double successions = 0;
};
CLoaded& Loaded() {
    static CLoaded loaded;
    return loaded;
}

void BmLoadLanguageModel(benchmark::State& state, std::string path) {
    // Limits TBB to one thread for as long as this object lives, so it must stay in scope around
    // the loop.
    const tbb::global_control oneCore(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : state) {
        CAslEngine engine;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = engine.LoadLanguageModel(path, &error);
        // Only the load lies between the two clock readings; building the engine and adding up the
        // totals below are left out.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        CLoaded& loaded = Loaded();
        loaded.ok = ok;
        loaded.error = error;
        loaded.states = engine.languageModel.States().size();
        // The repetitions share this object, so the sum has to start again from zero for each
        // load.
        loaded.successions = 0;
        for (const auto& s : engine.languageModel.States()) {
            loaded.successions += s->outCount;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const CCorpus corpus = MakeCorpus(kSentences);
    const std::string path = (DataDir() / "corpus-100000.lm").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // benchmark reads it. Binary mode keeps the line ends as made.
    std::ofstream(path, std::ios::binary) << corpus.text;
    benchmark::RegisterBenchmark("LoadLanguageModel/sentences:100000/words:10000",
                                 BmLoadLanguageModel, path)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    CRatioReporter reporter;
    if (!RunBenchmarks(argc, argv, reporter)) {
        return 2;
    }

    const CLoaded& loaded = Loaded();
    const double seconds = reporter.Seconds(
        "LoadLanguageModel/sentences:100000/words:10000/iterations:1/repeats:3/manual_time");
    std::printf("\nLanguage model of %d sentences, %d distinct words, %zu bytes, one core:\n",
                kSentences, kWords, corpus.text.size());
    std::printf("  load time %.3f s   (target < 2 s: %s)\n", seconds,
                loaded.ok && seconds < 2.0 ? "met" : "NOT MET");
    // The states are the 10,000 words plus startp and endp, so 10,002.
    const bool totals =
        loaded.states == static_cast<std::size_t>(kWords) + 2 &&
        loaded.successions == static_cast<double>(corpus.words + corpus.closedLines);
    std::printf("  states %zu, successions %.0f: %s\n", loaded.states, loaded.successions,
                totals ? "as the corpus holds" : "NOT AS THE CORPUS HOLDS");

    // The first sentences, read both ways.
    const CCorpus small = MakeCorpus(kCheckedSentences);
    const std::string smallPath = (DataDir() / "corpus-3000.lm").string();
    std::ofstream(smallPath, std::ios::binary) << small.text;
    CAslEngine engine;
    const bool ok = engine.LoadLanguageModel(smallPath);
    std::printf("  %d sentences: states and counts %s the linear scans\n", kCheckedSentences,
                ok && SameAsScans(engine.languageModel, ScanModel(small.text)) ? "equal to"
                                                                               : "DIFFER FROM");
    // The exit code tells just whether the load worked; a missed target or differing counts appear
    // in the printed text.
    return loaded.ok ? 0 : 1;
}
