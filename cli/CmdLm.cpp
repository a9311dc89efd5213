// vantrel-cli lm FILE.lm [--json]: loads a language model and prints its
// states and transitions in list order.
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/Commands.h"
#include "cli/JsonOutput.h"
#include "engine/MemoryGuard.h"
#include "files/LanguageModel.h"
#include "files/TextEscape.h"

namespace {

// Registers the lm command, which loads a language model under a memory guard and prints its
// states, each with its outgoing transitions, as text or as one JSON object. Both printers walk
// the states and transitions in the order the model holds them and name a transition's target by
// its word. A failed load prints the error and ends with exit code 1 before any output.
struct LmOptions {
    std::string file;
    bool json = false;
};

// Counts are whole numbers held in floats; they print as integers.
nlohmann::ordered_json Count(float value) {
    // A count of 3.0 prints as 3, while 2.5 stays a fraction and a not-a-number falls through to
    // the double branch. The size limit keeps the cast defined, because converting a float outside
    // the range of int64_t is undefined behaviour.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15f) {
        return static_cast<std::int64_t>(value);
    }
    return static_cast<double>(value);
}

nlohmann::ordered_json ModelJson(const CLanguageModel& model) {
    nlohmann::ordered_json states = nlohmann::ordered_json::array();
    for (const std::unique_ptr<CLanguageState>& state : model.States()) {
        nlohmann::ordered_json transitions = nlohmann::ordered_json::array();
        for (const std::unique_ptr<CLanguageTransition>& t : state->transitions) {
            // Follows the target pointer without a test, so a loaded model has to have a target
            // state behind each transition.
            transitions.push_back({{"to", t->to->word}, {"count", Count(t->count)}});
        }
        nlohmann::ordered_json json = {{"word", state->word}};
        // The word shows with U+FFFD where it is not UTF-8; its bytes stay here.
        if (!IsValidUtf8(state->word)) {
            json["wordHex"] = HexBytes(state->word);
        }
        json["outCount"] = Count(state->outCount);
        json["transitions"] = std::move(transitions);
        states.push_back(std::move(json));
    }
    return {{"states", std::move(states)}};
}

void PrintModel(const CLanguageModel& model) {
    for (const std::unique_ptr<CLanguageState>& state : model.States()) {
        // Nine significant digits are enough to tell any two floats apart, so the text output
        // loses no precision. A state without transitions prints this line alone.
        std::printf("%s (%.9g out)\n", EscapeForDisplay(state->word).c_str(),
                    static_cast<double>(state->outCount));
        for (const std::unique_ptr<CLanguageTransition>& t : state->transitions) {
            std::printf("  -> %s %.9g\n", EscapeForDisplay(t->to->word).c_str(),
                        static_cast<double>(t->count));
        }
    }
}

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    auto options = std::make_shared<LmOptions>();
    CLI::App* command =
        app.add_subcommand("lm", "Load a language model (.lm) and print its states in list order");
    command->add_option("FILE", options->file, "language-model file")->required();
    command->add_flag("--json", options->json, "print one JSON object");
    command->callback([options, &exitCode] {
        CLanguageModel model;
        std::string error;
        if (!GuardMemory("loading " + options->file, &error,
                         [&] { return ReadLanguageModelFile(options->file, model, error); })) {
            std::fprintf(stderr, "%s\n", error.c_str());
            exitCode = 1;
            return;
        }
        if (options->json) {
            PrintJson(ModelJson(model));
        } else {
            PrintModel(model);
        }
        exitCode = 0;
    });
});

}  // namespace
