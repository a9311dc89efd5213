#include "engine/AslEngine.h"

// Model files, language models and the two-view merge are built in their own change.
bool CAslEngine::SaveModel(const std::string&, std::string* error) {
    if (error != nullptr) {
        *error = "Model files are not available yet.";
    }
    return false;
}

bool CAslEngine::LoadModel(const std::string&, std::string* error) {
    if (error != nullptr) {
        *error = "Model files are not available yet.";
    }
    return false;
}

bool CAslEngine::LoadLanguageModel(const std::string&, std::string* error) {
    if (error != nullptr) {
        *error = "Language models are not available yet.";
    }
    return false;
}

CTwoViewResult CAslEngine::CombineTwoViews(const std::string&) {
    CTwoViewResult result;
    result.reason = "The two-view merge is not available yet.";
    return result;
}
