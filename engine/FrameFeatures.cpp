#include "engine/AslEngine.h"

// The per-frame feature step is built in its own change.
void CAslEngine::ExtractFrameFeatures(const std::string&, std::FILE*, CSignSample&) {}
