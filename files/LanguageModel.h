// Word-succession (bigram) count model read from an ".lm" file of example
// sentences.
#pragma once

#include <memory>
#include <string>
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
    float outCount = 0;
};

// The ordered list of states; the first one after a load is the start state.
class CLanguageModel {
public:
    std::vector<std::unique_ptr<CLanguageState>> states;
};
