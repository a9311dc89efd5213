// vantrel-cli merge A.asl B.asl ... -o ALL.asl: joins the model files of the
// shards of one collection, in the order given.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "files/ModelMerge.h"

namespace {

// Registers the merge command, which passes the input paths, in command-line order, and the output
// path to the merge routine and turns its result into an exit code.
struct MergeOptions {
    std::vector<std::string> inputs;
    std::string output;
};

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    auto options = std::make_shared<MergeOptions>();
    CLI::App* command = app.add_subcommand(
        "merge",
        "Append the samples of model files in the order given (the shards of one collection, "
        "in shard order) into one model file");
    // The vector takes several positional paths and keeps their order, which decides the order of
    // the samples in the merged file.
    command->add_option("MODEL", options->inputs, "model files (.asl) with equal model parts")
        ->required();
    command->add_option("-o,--output", options->output, "merged model file")->required();
    command->callback([options, &exitCode] {
        std::string error;
        if (!MergeModelFiles(options->inputs, options->output, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            exitCode = 1;
            return;
        }
        exitCode = 0;
    });
});

}  // namespace
