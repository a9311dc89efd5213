// Model files, language models and the two-view merge, as engine operations.
#include "engine/AslEngine.h"
#include "engine/Listing.h"
#include "files/ModelFile.h"

namespace {

bool Busy(std::string* error) {
    if (error != nullptr) {
        *error = kEngineBusyMessage;
    }
    return false;
}

}  // namespace

bool CAslEngine::SaveModel(const std::string& path, std::string* error) {
    // The samples may not be read while a collection appends to them.
    COperationGuard guard(*this);
    if (!guard.Owned()) {
        return Busy(error);
    }
    featureWidth = featureSide;
    featureHeight = featureSide;
    CModelSource source;
    source.totalFrameCount = totalFrameCount;
    source.side = featureSide;
    source.meanVector = &meanVector;
    source.eigenVectors = &eigenVectors;
    source.eigenValues = &eigenValues;
    source.samples = &signSamples;
    std::string message;
    if (!WriteModelFile(path, source, message)) {
        if (error != nullptr) {
            *error = message;
        }
        return false;
    }
    return true;
}

bool CAslEngine::LoadModel(const std::string& path, std::string* error) {
    COperationGuard guard(*this);
    if (!guard.Owned()) {
        return Busy(error);
    }
    // Read and checked whole before anything of the engine changes.
    CModelContents contents;
    std::string message;
    if (!ReadModelFile(path, contents, message)) {
        if (error != nullptr) {
            *error = message;
        }
        return false;
    }
    totalFrameCount = contents.totalFrameCount;
    featureWidth = contents.width;
    featureHeight = contents.height;
    meanVector = contents.meanVector;
    eigenVectors = std::move(contents.eigenVectors);
    eigenValues = contents.eigenValues;
    signSamples.reserve(signSamples.size() + contents.samples.size());
    for (std::unique_ptr<CSignSample>& sample : contents.samples) {
        signSamples.push_back(std::move(sample));
    }
    return true;
}

bool CAslEngine::LoadLanguageModel(const std::string& path, std::string* error) {
    COperationGuard guard(*this);
    if (!guard.Owned()) {
        return Busy(error);
    }
    std::string message;
    if (!ReadLanguageModelFile(path, languageModel, message)) {
        if (error != nullptr) {
            *error = message;
        }
        return false;
    }
    return true;
}

CTwoViewResult CAslEngine::CombineTwoViews(const std::string& directory) {
    return CombineTwoViewFiles(JoinPath(directory, "leftview.txt"),
                               JoinPath(directory, "rightview.txt"),
                               JoinPath(directory, "twoview.txt"));
}
