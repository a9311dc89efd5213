// vantrel-cli recognize MODEL.asl SEQUENCE_DIR... [--top K] [--components C]
// [--json]: the classes nearest to each sequence; nothing is written.
#include <cstdio>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/JsonOutput.h"
#include "model/Recognition.h"
#include "model/SequenceProjection.h"

namespace {

// Registers the recognize command, which ranks the classes of a trained model by their distance to
// each given frame sequence. The model and its samples are read once and turned into a gallery;
// each sequence is then projected with that model, cut down to the chosen components and ranked
// against the gallery. A model problem ends the run at once, while a problem with one sequence is
// reported and the loop goes on to the next.
struct CRecognizeOptions {
    std::string model;
    std::vector<std::string> sequences;
    int top = kDefaultTop;
    int components = kDefaultComponents;
    bool json = false;
};

int RunRecognize(const CRecognizeOptions& options) {
    // Silences OpenCV's own log, so that stderr carries the messages written here.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    CEigenModel model;
    std::vector<std::unique_ptr<CSignSample>> samples;
    std::string error;
    if (!ReadEigenModelFile(options.model, model, samples, error)) {
        std::fprintf(stderr, "recognize: %s\n", error.c_str());
        return 1;
    }
    // The gallery and each query below are cut with the same options.components; with different
    // counts their vectors could not be compared element by element.
    const CGallery gallery = MakeGallery(samples, options.components);
    const std::string unavailable = RecognitionUnavailable(model, gallery);
    if (!unavailable.empty()) {
        std::fprintf(stderr, "recognize: %s: %s\n", options.model.c_str(), unavailable.c_str());
        return 1;
    }
    // Becomes 1 at the first sequence that fails and is not reset, so the exit code reports a
    // failure even when later sequences succeed.
    int status = 0;
    for (const std::string& sequence : options.sequences) {
        CSequenceProjection projection;
        if (!ProjectSequence(sequence, model, projection, error)) {
            // Stdout is buffered when it goes to a file or pipe. Flushing it first keeps the
            // message behind the results of the earlier sequences when both streams end up in one
            // place.
            std::fflush(stdout);
            std::fprintf(stderr, "recognize: %s\n", error.c_str());
            status = 1;
            continue;
        }
        // Lost frames only cause a warning: the remaining ones are still ranked and the status
        // stays as it was.
        if (!projection.undecodable.empty()) {
            std::fflush(stdout);
            std::fprintf(stderr, "recognize: %s: %zu frames cannot be decoded and are left out\n",
                         sequence.c_str(), projection.undecodable.size());
        }
        const CProjectedSequence query = SelectFrames(projection.projections, options.components);
        const std::vector<CClassMatch> ranked = RankClasses(gallery, query, options.top);
        if (ranked.empty()) {
            std::fflush(stdout);
            std::fprintf(stderr, "recognize: %s: no frame with a boundary to compare\n",
                         sequence.c_str());
            status = 1;
            continue;
        }
        if (options.json) {
            nlohmann::ordered_json results = nlohmann::ordered_json::array();
            for (const CClassMatch& match : ranked) {
                results.push_back({{"class", match.className},
                                   {"distance", match.distance},
                                   {"sample", match.sample}});
            }
            // One object is printed per sequence, so several sequences give several objects and
            // not one array.
            PrintJson({{"sequence", sequence}, {"results", results}});
        } else {
            std::printf("%s\n", sequence.c_str());
            for (std::size_t i = 0; i < ranked.size(); ++i) {
                std::printf("  %zu. %s  %.6g  (%s)\n", i + 1, ranked[i].className.c_str(),
                            ranked[i].distance, ranked[i].sample.c_str());
            }
        }
    }
    return status;
}

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    auto options = std::make_shared<CRecognizeOptions>();
    CLI::App* command = app.add_subcommand(
        "recognize",
        "Recognise the sign of each sequence: the nearest classes of a trained model by dynamic "
        "time warping of the frames' projections (writes nothing)");
    // Positionals fill in the order they are added, so the first path is the model and the rest
    // are sequences.
    command->add_option("MODEL", options->model, "trained model file (.asl)")->required();
    command->add_option("SEQUENCE_DIR", options->sequences, "sequence directories of *.jpg frames")
        ->required();
    command->add_option("--top", options->top, "classes to show")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    command->add_option("--components", options->components, "basis vectors to compare with")
        ->capture_default_str()
        ->check(CLI::Range(1, kModelComponents));
    command->add_flag("--json", options->json,
                      "one JSON object per sequence: {\"sequence\", \"results\": [{\"class\", "
                      "\"distance\", \"sample\"}]}");
    command->callback([options, &exitCode] { exitCode = RunRecognize(*options); });
});

}  // namespace
