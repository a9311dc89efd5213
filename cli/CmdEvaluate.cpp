// vantrel-cli evaluate MODEL.asl [--components C] [--json]: leave-one-out
// accuracy of recognition over the samples of a trained model.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/JsonOutput.h"
#include "model/Recognition.h"

namespace {

// Scores how well a trained model recognizes its own samples by leaving them out one at a time,
// and prints the accuracies as text or JSON. The registrar at the end binds the command line to
// the options, and its callback hands them to RunEvaluate. That function reads the model, builds a
// gallery from the samples, stops if recognition is unavailable, and only then evaluates. Failures
// go to standard error with exit code 1.
struct CEvaluateOptions {
    std::string model;
    int components = kDefaultComponents;
    bool json = false;
};

int RunEvaluate(const CEvaluateOptions& options) {
    CEigenModel model;
    std::vector<std::unique_ptr<CSignSample>> samples;
    std::string error;
    if (!ReadEigenModelFile(options.model, model, samples, error)) {
        std::fprintf(stderr, "evaluate: %s\n", error.c_str());
        return 1;
    }
    const CGallery gallery = MakeGallery(samples, options.components);
    const std::string unavailable = RecognitionUnavailable(model, gallery);
    if (!unavailable.empty()) {
        std::fprintf(stderr, "evaluate: %s: %s\n", options.model.c_str(), unavailable.c_str());
        return 1;
    }
    const CEvaluation result = EvaluateLeaveOneOut(gallery);
    // A class with one sample has nothing left to match once that sample is taken out, so a model
    // made up of such classes ends here rather than reporting an accuracy of nothing.
    if (result.samples == 0) {
        std::fprintf(stderr, "evaluate: %s: no class has two samples to leave one out\n",
                     options.model.c_str());
        return 1;
    }
    if (options.json) {
        // ordered_json keeps the classes in the order of result.classes, where plain
        // nlohmann::json would sort them by name. perClass[c] belongs to classes[c], so one index
        // reads both.
        nlohmann::ordered_json perClass = nlohmann::ordered_json::object();
        for (std::size_t c = 0; c < result.classes.size(); ++c) {
            perClass[result.classes[c]] = result.perClass[c];
        }
        PrintJson(
            {{"samples", result.samples},
             {"top1", result.top1},
             {"top5", result.top5},
             {"perClass", perClass},
             {"confusion", {{"classes", result.confusionClasses}, {"counts", result.confusion}}}});
        return 0;
    }
    std::printf("Leave-one-out over %d samples of %zu classes, %d components\n", result.samples,
                result.classes.size(), options.components);
    // The scores are fractions and are scaled for reading: 0.875 prints as 87.5 %, while the JSON
    // keeps 0.875.
    std::printf("top-1 %.1f %%, top-5 %.1f %%\n", 100 * result.top1, 100 * result.top5);
    for (std::size_t c = 0; c < result.classes.size(); ++c) {
        std::printf("  %-24s %.1f %%\n", result.classes[c].c_str(), 100 * result.perClass[c]);
    }
    return 0;
}

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    // CLI11 fills the options while parsing, after this lambda has returned. The callback's copy
    // of the shared_ptr keeps them alive until then; a local struct would leave dangling
    // references.
    auto options = std::make_shared<CEvaluateOptions>();
    CLI::App* command = app.add_subcommand(
        "evaluate",
        "Leave-one-out recognition over the samples of a trained model: top-1, top-5 and "
        "per-class accuracy");
    command->add_option("MODEL", options->model, "trained model file (.asl)")->required();
    command->add_option("--components", options->components, "basis vectors to compare with")
        ->capture_default_str()
        ->check(CLI::Range(1, kModelComponents));
    command->add_flag("--json", options->json,
                      "{\"samples\", \"top1\", \"top5\", \"perClass\", \"confusion\": "
                      "{\"classes\", \"counts\"}} with accuracies as fractions");
    command->callback([options, &exitCode] { exitCode = RunEvaluate(*options); });
});

}  // namespace
