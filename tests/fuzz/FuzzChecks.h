// What every input of the file readers must give, shared by the fuzz targets
// and the test that replays their corpus. Each check returns an empty string
// when the reader behaved, or what went wrong.
#pragma once

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "files/LanguageModel.h"
#include "files/ModelFile.h"
#include "files/TwoView.h"

namespace fuzz {

// Inputs that start with 'S' stand for a whole model file whose mean, basis
// and eigenvalues are filled in, so that the sample records are reached
// without 414 kB of input: 'S', frame total, width, height, then everything
// from the sample count on. Other inputs are the file itself.
inline std::string ModelFileBytes(std::string_view input) {
    if (input.empty() || input[0] != 'S') {
        return std::string(input);
    }
    input.remove_prefix(1);
    const std::size_t head = std::min<std::size_t>(12, input.size());
    std::string bytes(input.substr(0, head));
    if (head == 12) {
        static const std::string matrices = [] {
            std::string values(kModelHeaderBytes - 16, '\0');
            for (std::size_t i = 0; i < values.size(); ++i) {
                values[i] = static_cast<char>((i * 131) >> 3);
            }
            return values;
        }();
        bytes.reserve(kModelHeaderBytes + input.size());
        bytes += matrices;
        bytes += input.substr(12);
    }
    return bytes;
}

// A refusal says why; what is accepted saves back to the same bytes.
inline std::string CheckModelFile(std::string_view input) {
    const std::string bytes = ModelFileBytes(input);
    CModelContents contents;
    std::string reason;
    if (!DecodeModel(bytes, contents, reason)) {
        return reason.empty() ? "refused without a reason" : "";
    }
    CModelSource source;
    source.totalFrameCount = contents.totalFrameCount;
    source.side = contents.width;
    source.meanVector = &contents.meanVector;
    source.eigenVectors = &contents.eigenVectors;
    source.eigenValues = &contents.eigenValues;
    source.samples = &contents.samples;
    std::string saved;
    if (!EncodeModel(source, saved, reason)) {
        return "an accepted model cannot be saved: " + reason;
    }
    return saved == bytes ? "" : "an accepted model saves to other bytes";
}

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool IsToken(std::string_view text) {
    return text.size() <= 255 && std::none_of(text.begin(), text.end(), IsSpace);
}

// Refusals name the line; an accepted model starts with the start state, has
// one state per word, consistent counts, and indexed lookups that agree with
// the linear scans.
inline std::string CheckLanguageModel(std::string_view text) {
    CLanguageModel model;
    std::string reason;
    if (!ParseLanguageModel(text, model, reason)) {
        return reason.rfind("line ", 0) == 0 ? "" : "refusal without a line: " + reason;
    }
    const auto& states = model.States();
    if (states.empty() || states[0]->word != kStartWord) {
        return "the first state is not the start state";
    }
    std::set<std::string> words;
    for (const auto& state : states) {
        if (state->word.empty() || !IsToken(state->word)) {
            return "a state's word is not a word";
        }
        std::string lower = state->word;
        for (char& c : lower) {
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (!words.insert(lower).second) {
            return "two states for one word";
        }
        if (model.FindState(state->word) != state.get()) {
            return "FindState misses a state";
        }
        float sum = 0;
        for (const auto& t : state->transitions) {
            if (t->from != state.get() || t->count < 1) {
                return "a transition out of place";
            }
            sum += t->count;
            if (model.FindTransition(state.get(), t->to) != t.get()) {
                return "FindTransition misses a transition";
            }
        }
        if (sum != state->outCount) {
            return "outCount differs from the sum of the counts";
        }
    }
    // Every pair, when the model is small enough to try them all.
    if (states.size() <= 64) {
        for (const auto& p : states) {
            for (const auto& s : states) {
                const CLanguageTransition* linear = nullptr;
                for (const auto& t : p->transitions) {
                    if (SameWord(t->from->word, p->word) && SameWord(t->to->word, s->word)) {
                        linear = t.get();
                        break;
                    }
                }
                if (model.FindTransition(p.get(), s.get()) != linear) {
                    return "FindTransition differs from the linear scan";
                }
            }
        }
    }
    return "";
}

// The input is the left file, a NUL byte, and the right file. Every block
// written has a header and a winner that are tokens, and a winner exactly
// when a sum was below the limit.
inline std::string CheckTwoView(std::string_view input) {
    const std::size_t split = input.find('\0');
    const std::string_view left = input.substr(0, split);
    const std::string_view right =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const CTwoViewResult result = MergeTwoViews(left, right);
    if (!result.merged || result.blocksWritten != static_cast<int>(result.blocks.size())) {
        return "the result does not match its blocks";
    }
    for (const CTwoViewBlock& block : result.blocks) {
        if (block.header.empty() || !IsToken(block.header) || !IsToken(block.winner)) {
            return "a header or winner is not a token";
        }
        if (block.winner.empty() != !(block.score < kTwoViewNoScore)) {
            return "a winner without a sum below the limit, or the reverse";
        }
    }
    // A block takes a header and 4 × 112 fields in each file, each field at
    // least one byte and one separator.
    if (!result.blocks.empty() && 2 * result.blocks.size() * 898 > input.size() + 1) {
        return "more blocks than the input can hold";
    }
    return "";
}

}  // namespace fuzz
