/*
 * Reads words from a byte source into a list of states joined by counted transitions, and answers
 * lookups on that list ignoring ASCII case. Parse clears the model, finds or makes the state of
 * each word it reads and tallies the step from the word before. One hash table leads from a word's
 * hash to its position in the list, the other from a pair of positions to a place in the first
 * state's transitions. Counts gathered during a parse wait in that second table until StoreTallies
 * copies them out, so it must run before Parse hands back a model with states in it.
 */
#include "files/LanguageModel.h"

#include <algorithm>
#include <cstring>

#include "files/AtomicFile.h"

namespace {

// Changes ASCII capitals alone, whatever the locale, so bytes above 127 pass through as they are.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A line ends with LF or with CR LF.
bool AtLineEnd(CByteSource& source) {
    // A CR without an LF after it is no line end, hence the look at the second byte.
    const int c = source.Peek();
    return c == '\n' || (c == '\r' && source.PeekSecond() == '\n');
}

// Call this only when AtLineEnd holds: after a CR the next byte is taken unseen, on the promise
// that it is the LF.
void ConsumeLineEnd(CByteSource& source) {
    if (source.Get() == '\r') {
        source.Get();
    }
}

// FNV-1a over the lower-cased bytes.
std::uint64_t WordKey(std::string_view word) {
    // Lower-casing must agree with SameWord, since two words it calls equal have to land on one
    // key or FindPosition would miss the state.
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : word) {
        hash ^= static_cast<unsigned char>(Lower(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

// From 2 and to 5 give 0x200000005. No two pairs share a key, so a lookup needs no further check,
// and StoreTallies gets `from` back by shifting right 32.
std::uint64_t PairKey(std::uint32_t from, std::uint32_t to) {
    return std::uint64_t{from} << 32 | to;
}

// What the allocator adds to each block, and the length up to which a word
// lives inside its string.
constexpr std::uint64_t kAllocationOverhead = 16;
constexpr std::size_t kShortWordLength = 15;
constexpr std::uint64_t kTransitionBytes = sizeof(CLanguageTransition) + kAllocationOverhead;
// A node of the position map.
constexpr std::uint64_t kPositionNodeBytes = 32;

// A word of 15 characters costs nothing extra, one of 20 costs 20 + 1 for the terminator + 16 = 37
// bytes.
std::uint64_t WordHeapBytes(std::size_t length) {
    return length > kShortWordLength ? length + 1 + kAllocationOverhead : 0;
}

// Rounds up, so a limit of 64 MB plus one byte reads as 65 MB.
std::string MegaBytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

}  // namespace

// Comparing sizes first lets the loop index both words with one bound.
bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

void CFlatIndex::Insert(std::uint64_t key, std::uint32_t value, float tally) {
    // Grows at three quarters full, so a probe meets an empty slot soon.
    if (4 * (used + 1) > 3 * slots.size()) {
        // Sizes run 16, 32, 64 and so on, powers of two as the mask below requires. A table of 16
        // takes 12 entries and doubles on the 13th. The nested Insert calls cannot grow it again,
        // as the entries fill well under three quarters of the doubled table.
        std::vector<CSlot> old(std::max<std::size_t>(16, 2 * slots.size()));
        old.swap(slots);
        used = 0;
        for (const CSlot& slot : old) {
            if (slot.value != kNone) {
                Insert(slot.key, slot.value, slot.tally);
            }
        }
    }
    const std::size_t mask = slots.size() - 1;
    std::size_t i = Start(key) & mask;
    // Ends because the growth rule above keeps at least a quarter of the slots empty; the probes
    // in Find and AddOne rely on the same.
    while (slots[i].value != kNone) {
        i = (i + 1) & mask;
    }
    slots[i] = {key, value, tally};
    ++used;
}

// Compares keys alone, so it suits a table where a key stands for one value, as with PairKey; word
// hashes could collide.
bool CFlatIndex::AddOne(std::uint64_t key) {
    if (slots.empty()) {
        return false;
    }
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = Start(key) & mask;; i = (i + 1) & mask) {
        CSlot& slot = slots[i];
        if (slot.value == kNone) {
            return false;
        }
        if (slot.key == key) {
            slot.tally += 1;
            return true;
        }
    }
}

// With no slots left, Find and AddOne stop at their empty check, and the next Insert starts again
// from 16 slots.
void CFlatIndex::Clear() {
    slots.clear();
    used = 0;
}

std::uint32_t CLanguageModel::FindPosition(std::string_view word) const {
    // Values under one key are met in insertion order, so the first match is
    // the earliest state in the list.
    return stateIndex.Find(WordKey(word), [&](std::uint32_t position) {
        return SameWord(states[position]->word, word);
    });
}

std::uint32_t CLanguageModel::FindOrAddPosition(std::string_view word) {
    const std::uint32_t found = FindPosition(word);
    if (found != CFlatIndex::kNone) {
        return found;
    }
    auto state = std::make_unique<CLanguageState>();
    state->word.assign(word);
    wordBytes += WordHeapBytes(word.size());
    const auto position = static_cast<std::uint32_t>(states.size());
    // The map is keyed by the state's address, which holds while `states` grows because the list
    // moves the owning pointers and not the states.
    positions.emplace(state.get(), position);
    states.push_back(std::move(state));
    // The list, the address map and this index must gain the state together, or lookups would
    // disagree about it.
    stateIndex.Insert(WordKey(word), position);
    return position;
}

// Looks up the address without reading through it, so null or a state of another model simply
// gives kNone.
std::uint32_t CLanguageModel::PositionOf(const CLanguageState* state) const {
    const auto found = positions.find(state);
    return found == positions.end() ? CFlatIndex::kNone : found->second;
}

std::uint32_t CLanguageModel::FindTransitionAt(std::uint32_t from, std::uint32_t to) const {
    return transitionIndex.Find(PairKey(from, to), [](std::uint32_t) { return true; });
}

// Counts straight into the transition and leaves the index's tally alone, so StoreTallies must not
// run after it: the stale tally would overwrite the count.
void CLanguageModel::CountAt(std::uint32_t from, std::uint32_t to) {
    CLanguageState& p = *states[from];
    std::uint32_t place = FindTransitionAt(from, to);
    if (place == CFlatIndex::kNone) {
        place = AddTransition(from, to, 0);
    }
    p.transitions[place]->count += 1;
    p.outCount += 1;
}

// Leaves the transition's own count at 0. The caller either raises it, as CountAt does, or passes
// a starting tally for StoreTallies to copy later.
std::uint32_t CLanguageModel::AddTransition(std::uint32_t from, std::uint32_t to, float tally) {
    CLanguageState& p = *states[from];
    auto created = std::make_unique<CLanguageTransition>();
    created->from = &p;
    created->to = states[to].get();
    const auto place = static_cast<std::uint32_t>(p.transitions.size());
    const std::size_t capacity = p.transitions.capacity();
    p.transitions.push_back(std::move(created));
    // Adds just the growth in capacity, plus one block's overhead when the list gets its first
    // block. With 8-byte pointers, growing from 2 to 4 places adds 16 bytes.
    transitionListBytes += (p.transitions.capacity() - capacity) * sizeof(created) +
                           (capacity == 0 ? kAllocationOverhead : 0);
    ++transitionCount;
    transitionIndex.Insert(PairKey(from, to), place, tally);
    return place;
}

void CLanguageModel::TallyAt(std::uint32_t from, std::uint32_t to) {
    // The count waits in the index, which the lookup has just brought into
    // the cache, and goes to the transition once the file is read.
    if (!transitionIndex.AddOne(PairKey(from, to))) {
        AddTransition(from, to, 1);
    }
    // The total is kept up to date at once, unlike the transition's count, which lags behind until
    // StoreTallies.
    states[from]->outCount += 1;
}

void CLanguageModel::StoreTallies() {
    transitionIndex.ForEach([this](std::uint64_t key, std::uint32_t place, float tally) {
        // The key's upper half is the position of the state the transition leaves, as PairKey
        // packed it.
        states[key >> 32]->transitions[place]->count = tally;
    });
}

CLanguageState* CLanguageModel::FindState(std::string_view word) const {
    const std::uint32_t position = FindPosition(word);
    return position == CFlatIndex::kNone ? nullptr : states[position].get();
}

CLanguageState* CLanguageModel::FindOrAddState(std::string_view word) {
    return states[FindOrAddPosition(word)].get();
}

CLanguageTransition* CLanguageModel::FindTransition(const CLanguageState* p,
                                                    const CLanguageState* s) const {
    if (p == nullptr || s == nullptr) {
        return nullptr;
    }
    const std::uint32_t from = PositionOf(p);
    if (from == CFlatIndex::kNone) {
        // Not a state of this model: its list is not indexed.
        for (const std::unique_ptr<CLanguageTransition>& t : p->transitions) {
            if (SameWord(t->from->word, p->word) && SameWord(t->to->word, s->word)) {
                return t.get();
            }
        }
        return nullptr;
    }
    // Every transition of our states starts at that state and ends at one of
    // ours, and no two of ours share a word, so the word of s names at most
    // one target.
    std::uint32_t to = PositionOf(s);
    // A state from elsewhere is matched by its word instead of its address.
    if (to == CFlatIndex::kNone) {
        to = FindPosition(s->word);
        if (to == CFlatIndex::kNone) {
            return nullptr;
        }
    }
    const std::uint32_t place = FindTransitionAt(from, to);
    return place == CFlatIndex::kNone ? nullptr : p->transitions[place].get();
}

void CLanguageModel::CountSuccession(CLanguageState* p, CLanguageState* s) {
    const std::uint32_t from = PositionOf(p);
    const std::uint32_t to = PositionOf(s);
    // Does nothing when either pointer is null or not a state of this model.
    if (from != CFlatIndex::kNone && to != CFlatIndex::kNone) {
        CountAt(from, to);
    }
}

// An estimate built from running totals and container sizes, with no walk over states or
// transitions, so Parse can afford it before each addition.
std::uint64_t CLanguageModel::MemoryBytes() const {
    return states.capacity() * sizeof(states[0]) +
           states.size() * (sizeof(CLanguageState) + kAllocationOverhead) + wordBytes +
           positions.size() * kPositionNodeBytes + positions.bucket_count() * sizeof(void*) +
           stateIndex.Bytes() + transitionIndex.Bytes() + transitionCount * kTransitionBytes +
           transitionListBytes;
}

std::uint64_t CLanguageModel::NewStateBytes(std::size_t length) const {
    std::uint64_t bytes = sizeof(CLanguageState) + kAllocationOverhead + WordHeapBytes(length) +
                          kPositionNodeBytes + stateIndex.GrowthBytes();
    // The full size of the enlarged list is counted, not the difference, because old and new
    // blocks exist side by side while the pointers move.
    if (states.size() == states.capacity()) {
        bytes += std::max<std::size_t>(1, 2 * states.capacity()) * sizeof(states[0]);
    }
    // One more entry would pass the map's load limit and make it rehash, which is reckoned as
    // twice the present buckets.
    if (static_cast<float>(positions.size() + 1) >
        positions.max_load_factor() * static_cast<float>(positions.bucket_count())) {
        bytes += 2 * std::max<std::size_t>(1, positions.bucket_count()) * sizeof(void*);
    }
    return bytes;
}

std::uint64_t CLanguageModel::NewTransitionBytes(std::uint32_t from) const {
    std::uint64_t bytes = kTransitionBytes + transitionIndex.GrowthBytes();
    const auto& list = states[from]->transitions;
    // For a full list of 4 with 8-byte pointers this adds 8 × 8 + 16 = 80 bytes.
    if (list.size() == list.capacity()) {
        bytes +=
            std::max<std::size_t>(1, 2 * list.capacity()) * sizeof(list[0]) + kAllocationOverhead;
    }
    return bytes;
}

// Totals, indexes and list go together, since the indexes hold positions and addresses that mean
// nothing once the states are gone.
void CLanguageModel::Clear() {
    wordBytes = 0;
    transitionCount = 0;
    transitionListBytes = 0;
    transitionIndex.Clear();
    positions.clear();
    stateIndex.Clear();
    states.clear();
}

// The lines "a b" and "a c", both ended, give the states startp, a, b, endp, c. The step startp to
// a counts 2, and a to b, a to c, b to endp and c to endp count 1, so a has an outCount of 2. On
// failure the model may be empty or hold what was read so far.
bool CLanguageModel::Parse(CByteSource& source, std::string& reason) {
    Clear();
    // The marker states, once they exist, keep their positions.
    const std::uint32_t start = FindOrAddPosition(kStartWord);
    // The end state is made when the first sentence closes, so it stands in the list after that
    // sentence's words.
    std::uint32_t end = CFlatIndex::kNone;
    std::uint32_t p = start;
    std::string word;
    word.reserve(kLanguageMaxWordLength);
    std::uint64_t line = 1;
    // Memory is claimed before each new state or transition is made.
    const bool sizeKnown = source.Remaining() != CByteSource::kUnknownSize;
    // The whole length, taken before any reading, so the limit stays fixed. A source of unknown
    // size has its limit rise with the offset instead.
    const std::uint64_t size = sizeKnown ? source.Offset() + source.Remaining() : 0;
    auto claim = [&](std::uint64_t bytes) {
        const std::uint64_t limit =
            kLanguageLoadBaseBytes +
            kLanguageLoadBytesPerFileByte * (sizeKnown ? size : source.Offset());
        if (MemoryBytes() + bytes <= limit) {
            return true;
        }
        reason = "line " + std::to_string(line) + ": the model would need more than " +
                 MegaBytes(limit) + " of memory, more than a file of this size may take";
        return false;
    };
    // The position of the state of `text`, made when there is none yet;
    // kNone when it may not be made.
    auto stateOf = [&](std::string_view text) {
        const std::uint32_t found = FindPosition(text);
        // A refused claim returns `found`, which is kNone at this point, and `reason` has been set
        // by then.
        if (found != CFlatIndex::kNone || !claim(NewStateBytes(text.size()))) {
            return found;
        }
        return FindOrAddPosition(text);
    };
    // Counts a succession; false when its transition may not be made.
    auto tally = [&](std::uint32_t from, std::uint32_t to) {
        // Repeated successions end here and need no memory claim; TallyAt is reached just for a
        // new pair, and there it adds the transition.
        if (transitionIndex.AddOne(PairKey(from, to))) {
            states[from]->outCount += 1;
            return true;
        }
        if (!claim(NewTransitionBytes(from))) {
            return false;
        }
        TallyAt(from, to);
        return true;
    };
    auto refuse = [&] {
        // Drops the whole model, so that a refused load gives its states and transitions back.
        StoreTallies();
        Clear();
        return false;
    };
    for (;;) {
        // Catches empty lines and also the line end left unread after a sentence, so the next word
        // is counted from the start state.
        if (AtLineEnd(source)) {
            p = start;
            ConsumeLineEnd(source);
            ++line;
            continue;
        }
        // Any white space before the word is skipped, line ends included.
        int c = source.SkipSpace(line);
        // Negative means no more bytes, by end or by error; the check after the loop tells which.
        if (c < 0) {
            break;
        }
        word.clear();
        while (c >= 0 && !CByteSource::IsSpace(c)) {
            // Tested before the append, so 255 characters pass and the 256th is refused.
            if (word.size() == kLanguageMaxWordLength) {
                reason = "line " + std::to_string(line) + ": a word has more than " +
                         std::to_string(kLanguageMaxWordLength) + " characters";
                // The words before this one stay in the model, so their counts must be stored.
                StoreTallies();
                return false;
            }
            word.push_back(static_cast<char>(source.Get()));
            c = source.Peek();
        }
        const std::uint32_t s = stateOf(word);
        if (s == CFlatIndex::kNone || !tally(p, s)) {
            return refuse();
        }
        // Only a line end right after the word closes the sentence.
        if (AtLineEnd(source)) {
            // If the text itself held the word endp earlier, that state is found and serves as the
            // end marker.
            if (end == CFlatIndex::kNone) {
                end = stateOf(kEndWord);
            }
            if (end == CFlatIndex::kNone || !tally(s, end)) {
                return refuse();
            }
            // Short-lived: the line end is still unread, so the next pass sets p back to the start
            // state.
            p = end;
        } else {
            // A blank before the line end leads here too, so "a \nb" counts a step from a to b,
            // and a last word without a line end gets no step to the end state.
            p = s;
        }
    }
    // Comes before the failure check so that a partly read model has its counts as well.
    StoreTallies();
    if (source.Failed()) {
        reason = std::string("reading failed: ") + std::strerror(source.Error());
        return false;
    }
    return true;
}

bool ParseLanguageModel(std::string_view text, CLanguageModel& model, std::string& reason) {
    CByteSource source(text);
    return model.Parse(source, reason);
}

bool ReadLanguageModelFile(const std::string& path, CLanguageModel& model, std::string& error) {
    std::uint64_t size = 0;
    std::string reason;
    CFilePtr file = OpenForReading(path, size, reason);
    if (file == nullptr) {
        error = "Cannot open " + path + ": " + reason;
        return false;
    }
    // Parsing goes into a separate model because Parse clears its target first; the caller's model
    // is replaced only after success.
    CLanguageModel loaded;
    CByteSource source(file.get(), size);
    if (!loaded.Parse(source, reason)) {
        error = path + ", " + reason;
        return false;
    }
    model = std::move(loaded);
    return true;
}
