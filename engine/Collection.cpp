#include "engine/AslEngine.h"

// The collection walk is built in its own change.
bool CAslEngine::CollectDatabase(const std::string&, std::string* reason) {
    if (reason != nullptr) {
        *reason = "Collection is not available yet.";
    }
    return false;
}

bool CAslEngine::CollectDatabaseWalk(const std::string&, std::string*) {
    return false;
}

void CAslEngine::CollectCategories(
    const std::string&, const std::function<void(const std::string&)>&,
    const std::function<void(const std::string&, const std::string&)>&) {}
