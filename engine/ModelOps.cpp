// Model files, language models and the two-view merge, as engine operations.
#include "engine/AslEngine.h"
#include "engine/Listing.h"
#include "engine/MemoryGuard.h"
#include "files/ModelFile.h"

namespace {

// Returns false in every case, so that an operation can refuse with one return statement; a null
// error drops the message.
bool Busy(std::string* error) {
    if (error != nullptr) {
        *error = kEngineBusyMessage;
    }
    return false;
}

}  // namespace

// Hands the engine's data to WriteModelFile by pointer, without a copy. The guard therefore has to
// live until the write is over, which it does as a local of the whole method.
bool CAslEngine::SaveModel(const std::string& path, std::string* error) {
    // The samples may not be read while a collection appends to them.
    COperationGuard guard(*this);
    if (!guard.Owned()) {
        return Busy(error);
    }
    // LoadModel may have left a file's own width and height in these two; saving sets both to
    // featureSide, the same value that goes into source.side.
    featureWidth = featureSide;
    featureHeight = featureSide;
    CModelSource source;
    source.totalFrameCount = totalFrameCount;
    source.side = featureSide;
    source.meanVector = &meanVector;
    source.eigenVectors = &eigenVectors;
    source.eigenValues = &eigenValues;
    source.samples = &signSamples;
    // A failed write returns false through GuardMemory with its own message intact, since
    // GuardMemory sets the error itself just when memory runs out.
    return GuardMemory("saving " + path, error, [&] {
        std::string message;
        if (!WriteModelFile(path, source, message)) {
            if (error != nullptr) {
                *error = message;
            }
            return false;
        }
        return true;
    });
}

// Replaces the frame count, feature size, mean and eigen data with the file's, but appends the
// file's samples to those already held.
bool CAslEngine::LoadModel(const std::string& path, std::string* error) {
    COperationGuard guard(*this);
    if (!guard.Owned()) {
        return Busy(error);
    }
    return GuardMemory("loading " + path, error, [&] {
        // Read and checked whole, and room made for its samples, before
        // anything of the engine changes; nothing below allocates.
        CModelContents contents;
        std::string message;
        if (!ReadModelFile(path, contents, message)) {
            if (error != nullptr) {
                *error = message;
            }
            return false;
        }
        // This can throw, so it stands before the first assignment. With 40 samples held and 10
        // read it makes room for 50, and the push_back calls below then never reallocate.
        signSamples.reserve(signSamples.size() + contents.samples.size());
        totalFrameCount = contents.totalFrameCount;
        featureWidth = contents.width;
        featureHeight = contents.height;
        meanVector = contents.meanVector;
        eigenVectors = std::move(contents.eigenVectors);
        eigenValues = contents.eigenValues;
        // Ownership of each sample passes to signSamples; contents is left with null pointers that
        // die with it.
        for (std::unique_ptr<CSignSample>& sample : contents.samples) {
            signSamples.push_back(std::move(sample));
        }
        return true;
    });
}

bool CAslEngine::LoadLanguageModel(const std::string& path, std::string* error) {
    COperationGuard guard(*this);
    if (!guard.Owned()) {
        return Busy(error);
    }
    // The model loaded before stays until the new one is whole.
    return GuardMemory("loading " + path, error, [&] {
        std::string message;
        // The reader's message goes to a local first because the caller may pass a null error; on
        // success the caller's string is not touched.
        if (!ReadLanguageModelFile(path, languageModel, message)) {
            if (error != nullptr) {
                *error = message;
            }
            return false;
        }
        return true;
    });
}

// Takes no COperationGuard, unlike the operations above, so it does not refuse while another one
// is running.
CTwoViewResult CAslEngine::CombineTwoViews(const std::string& directory) {
    CTwoViewResult result;
    std::string error;
    if (!GuardMemory("merging the two views", &error, [&] {
            result = CombineTwoViewFiles(JoinPath(directory, "leftview.txt"),
                                         JoinPath(directory, "rightview.txt"),
                                         JoinPath(directory, "twoview.txt"));
            return true;
        })) {
        // Starts again from an empty result, so that the reason does not stand beside values of an
        // unfinished merge.
        result = {};
        result.reason = error;
    }
    return result;
}
