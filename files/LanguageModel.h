// Word-succession (bigram) count model read from an ".lm" file of example
// sentences.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct CLanguageState;

struct CLanguageTransition {
    CLanguageState* from = nullptr;
    CLanguageState* to = nullptr;
    float count = 0;
};

struct CLanguageState {
    // The word as first seen; at most 255 characters.
    std::string word;
    // In the order each succession was first seen; owned.
    std::vector<std::unique_ptr<CLanguageTransition>> transitions;
    // Always the sum of `count` over `transitions`.
    float outCount = 0;
};

inline constexpr const char* kStartWord = "startp";
inline constexpr const char* kEndWord = "endp";
inline constexpr std::size_t kLanguageMaxWordLength = 255;
// Loading a language model takes at most this much memory plus this many
// bytes per byte of the file; a file that would need more is refused.
inline constexpr std::uint64_t kLanguageLoadBaseBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kLanguageLoadBytesPerFileByte = 8;

// The ordered list of states; the first one after a load is the start state.
// States and transitions change only through the operations below, which keep
// an index beside the list: every lookup returns what a linear scan of the
// list, in list order and ignoring ASCII letter case, would return.
class CByteSource;

// Open-addressing table from 64-bit keys to 32-bit values; several values may
// share a key, and the caller tells which one it looks for.
class CFlatIndex {
  public:
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};

    // The first value stored under `key` that `matches` accepts, or kNone.
    template <typename Matches>
    std::uint32_t Find(std::uint64_t key, Matches&& matches) const {
        if (slots.empty()) {
            return kNone;
        }
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = Start(key) & mask;; i = (i + 1) & mask) {
            const CSlot& slot = slots[i];
            if (slot.value == kNone) {
                return kNone;
            }
            if (slot.key == key && matches(slot.value)) {
                return slot.value;
            }
        }
    }
    void Insert(std::uint64_t key, std::uint32_t value, float tally = 0);
    // Adds one to the tally kept beside the first value under `key`; false
    // when there is none.
    bool AddOne(std::uint64_t key);
    // Calls visit(key, value, tally) for every entry.
    template <typename Visit>
    void ForEach(Visit&& visit) const {
        for (const CSlot& slot : slots) {
            if (slot.value != kNone) {
                visit(slot.key, slot.value, slot.tally);
            }
        }
    }
    void Clear();
    // Bytes of the table, and those a table grown by the next Insert adds.
    std::size_t Bytes() const { return slots.capacity() * sizeof(CSlot); }
    std::size_t GrowthBytes() const {
        return 4 * (used + 1) > 3 * slots.size()
                   ? std::max<std::size_t>(16, 2 * slots.size()) * sizeof(CSlot)
                   : 0;
    }

  private:
    struct CSlot {
        std::uint64_t key = 0;
        std::uint32_t value = kNone;
        float tally = 0;
    };
    // The finaliser of splitmix64: every key bit reaches every low bit.
    static std::size_t Start(std::uint64_t key) {
        key ^= key >> 30;
        key *= 0xBF58476D1CE4E5B9ull;
        key ^= key >> 27;
        key *= 0x94D049BB133111EBull;
        key ^= key >> 31;
        return static_cast<std::size_t>(key);
    }

    std::vector<CSlot> slots;
    std::size_t used = 0;
};

// The ordered list of states; the first one after a load is the start state.
// States and transitions change only through the operations below, which keep
// an index beside the list: every lookup returns what a linear scan of the
// list, in list order and ignoring ASCII letter case, would return.
class CLanguageModel {
  public:
    CLanguageModel() = default;
    CLanguageModel(CLanguageModel&&) noexcept = default;
    CLanguageModel& operator=(CLanguageModel&&) noexcept = default;
    CLanguageModel(const CLanguageModel&) = delete;
    CLanguageModel& operator=(const CLanguageModel&) = delete;

    // In the order the states were created.
    const std::vector<std::unique_ptr<CLanguageState>>& States() const { return states; }

    // The first state whose word equals `word` ignoring case, or null.
    CLanguageState* FindState(std::string_view word) const;
    // FindState, or a new state with that word appended at the end.
    CLanguageState* FindOrAddState(std::string_view word);
    // The first transition of p's list from a state with p's word to a state
    // with s's word (both ignoring case), or null.
    CLanguageTransition* FindTransition(const CLanguageState* p, const CLanguageState* s) const;
    // Counts one succession from p to s, both states of this model, creating
    // the transition at the end of p's list when there is none.
    void CountSuccession(CLanguageState* p, CLanguageState* s);
    void Clear();

    // Replaces the model by that of the ".lm" text read from `source`. False
    // with a reason ("line N: ...") when a word has 256 characters or more, or
    // when the states and transitions would take more memory than
    // kLanguageLoadBaseBytes + kLanguageLoadBytesPerFileByte × the size of
    // the text (the bytes read so far when the size is not known).
    bool Parse(CByteSource& source, std::string& reason);

    // Heap bytes the states, transitions and indexes take, and the bytes the
    // next new state (of a word of `length` characters) or the next new
    // transition out of the state at `from` would add at its peak.
    std::uint64_t MemoryBytes() const;
    std::uint64_t NewStateBytes(std::size_t length) const;
    std::uint64_t NewTransitionBytes(std::uint32_t from) const;

  private:
    // Positions in `states`; kNone for none.
    std::uint32_t FindPosition(std::string_view word) const;
    std::uint32_t FindOrAddPosition(std::string_view word);
    std::uint32_t PositionOf(const CLanguageState* state) const;
    std::uint32_t FindTransitionAt(std::uint32_t from, std::uint32_t to) const;
    void CountAt(std::uint32_t from, std::uint32_t to);
    std::uint32_t AddTransition(std::uint32_t from, std::uint32_t to, float tally);
    // CountAt while a file is read; StoreTallies then sets the counts.
    void TallyAt(std::uint32_t from, std::uint32_t to);
    void StoreTallies();

    std::vector<std::unique_ptr<CLanguageState>> states;
    // Case-blind hash of a word -> positions of the states with that hash.
    CFlatIndex stateIndex;
    std::unordered_map<const CLanguageState*, std::uint32_t> positions;
    // (position of p, position of s) -> place of that transition in p's list;
    // while a file is read, the tally holds its count.
    CFlatIndex transitionIndex;
    // Kept as states and transitions are made, for MemoryBytes.
    std::uint64_t wordBytes = 0;
    std::uint64_t transitionCount = 0;
    std::uint64_t transitionListBytes = 0;
};

// True when two words are equal with ASCII letters compared as lower case.
bool SameWord(std::string_view a, std::string_view b);

// Builds the model of `text` as the ".lm" grammar reads it; see Parse.
bool ParseLanguageModel(std::string_view text, CLanguageModel& model, std::string& reason);

// Loads the file at `path` into `model`, which is left as it was on failure.
// `error` names the file and, for a bad word, its line.
bool ReadLanguageModelFile(const std::string& path, CLanguageModel& model, std::string& error);
