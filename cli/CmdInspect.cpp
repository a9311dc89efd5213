// vantrel-cli inspect MODEL.asl [--json]: validates a model file and
// summarises what it holds.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/Commands.h"
#include "cli/JsonOutput.h"
#include "engine/MemoryGuard.h"
#include "files/ModelFile.h"
#include "files/TextEscape.h"

namespace {

// Registers the inspect command, which loads one model file and prints it either as a short text
// summary or as one JSON object. The callback reads the file under a memory guard and ends with
// exit code 1 and the error text on stderr when that fails; otherwise it hands the loaded contents
// to one of two printers. The JSON is built from the inside out: numbers into arrays, arrays into
// samples, samples into the model object.
struct InspectOptions {
    std::string model;
    bool json = false;
};

// A float widened to double prints with enough digits to read back to the
// same float; nlohmann-json writes not-a-number (and infinity) as null.
nlohmann::ordered_json Number(double value) {
    return value;
}

// Reads count values in a row, so the caller's storage has to be contiguous. A count of 0 gives an
// empty array and the pointer is not read.
nlohmann::ordered_json Floats(const float* values, std::size_t count) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back(Number(values[i]));
    }
    return list;
}

nlohmann::ordered_json Pairs(const std::vector<CIntPair>& pairs) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const CIntPair& pair : pairs) {
        // Two integers in braces become a two-element array, so the pairs (3, 4) and (5, 6) come
        // out as [[3,4],[5,6]].
        list.push_back({pair.first, pair.second});
    }
    return list;
}

nlohmann::ordered_json SampleJson(const CSignSample& sample) {
    nlohmann::ordered_json hu = nlohmann::ordered_json::array();
    for (const CHuBlock& block : sample.huMoments) {
        nlohmann::ordered_json moments = nlohmann::ordered_json::array();
        for (const double h : block) {
            moments.push_back(Number(h));
        }
        hu.push_back(std::move(moments));
    }
    nlohmann::ordered_json projections = nlohmann::ordered_json::array();
    for (const CProjectionBlock& block : sample.projections) {
        projections.push_back(Floats(block.data(), block.size()));
    }
    // An ordered_json object keeps the order of insertion. The name goes in first and the rest is
    // merged in by update() below, so that nameHex, when it is needed, stands right after the name
    // it explains.
    nlohmann::ordered_json json = {{"name", sample.name}};
    // The name shows with U+FFFD where it is not UTF-8; its bytes stay here.
    if (!IsValidUtf8(sample.name)) {
        json["nameHex"] = HexBytes(sample.name);
    }
    json.update(nlohmann::ordered_json{
        {"frameCount", sample.frameCount},
        {"centroids", Pairs(sample.centroids)},
        {"extents", Pairs(sample.extents)},
        {"huMoments", std::move(hu)},
        {"motionEnergy", Floats(sample.motionEnergy.data(), sample.motionEnergy.size())},
        {"projections", std::move(projections)},
    });
    return json;
}

nlohmann::ordered_json ModelJson(const CModelContents& model) {
    nlohmann::ordered_json samples = nlohmann::ordered_json::array();
    for (const std::unique_ptr<CSignSample>& sample : model.samples) {
        samples.push_back(SampleJson(*sample));
    }
    // The eigenvalues are read from the first row pointer for total() elements, which holds only
    // for a continuous matrix of 32-bit floats.
    return {
        {"totalFrameCount", model.totalFrameCount},
        {"width", model.width},
        {"height", model.height},
        {"eigenValues", Floats(model.eigenValues.ptr<float>(), model.eigenValues.total())},
        {"samples", std::move(samples)},
    };
}

void PrintSummary(const std::string& path, const CModelContents& model) {
    std::printf("Model file:   %s\n", EscapeForDisplay(path).c_str());
    std::printf("Frame total:  %d\n", model.totalFrameCount);
    std::printf("Width:        %d\n", model.width);
    std::printf("Height:       %d\n", model.height);
    std::printf("Samples:      %zu\n", model.samples.size());
    for (std::size_t i = 0; i < model.samples.size(); ++i) {
        const CSignSample& sample = *model.samples[i];
        std::printf("  %zu. \"%s\": %d frame%s\n", i + 1, EscapeForDisplay(sample.name).c_str(),
                    sample.frameCount, sample.frameCount == 1 ? "" : "s");
    }
}

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    // The parser fills this object after the lambda has returned, so the callback keeps a share of
    // it. A local struct would be gone by then.
    auto options = std::make_shared<InspectOptions>();
    CLI::App* command =
        app.add_subcommand("inspect", "Validate a model file (.asl) and summarise what it holds");
    command->add_option("MODEL", options->model, "model file")->required();
    command->add_flag("--json", options->json, "print one JSON object with every value");
    command->callback([options, &exitCode] {
        CModelContents model;
        std::string error;
        // The reader and the guard write to the same error string, so one branch reports both
        // kinds of failure before anything reaches stdout.
        if (!GuardMemory("loading " + options->model, &error,
                         [&] { return ReadModelFile(options->model, model, error); })) {
            std::fprintf(stderr, "%s\n", error.c_str());
            exitCode = 1;
            return;
        }
        if (options->json) {
            PrintJson(ModelJson(model));
        } else {
            PrintSummary(options->model, model);
        }
        exitCode = 0;
    });
});

}  // namespace
