// vantrel-cli combine [DIR]: merges DIR/leftview.txt and DIR/rightview.txt
// into DIR/twoview.txt.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "engine/AslEngine.h"
#include "engine/Listing.h"

namespace {

// Without DIR the three files are taken from the current directory.
struct CombineOptions {
    std::string directory = ".";
};

// The options are shared with the callback because it runs after this function has returned, once
// parsing has filled them in. `exitCode` is held by reference and must outlive the parsing.
const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    auto options = std::make_shared<CombineOptions>();
    CLI::App* command = app.add_subcommand(
        "combine", "Merge leftview.txt and rightview.txt of DIR into its twoview.txt");
    command->add_option("DIR", options->directory, "folder of the three files")
        ->capture_default_str();
    command->callback([options, &exitCode] {
        CAslEngine engine;
        const CTwoViewResult result = engine.CombineTwoViews(options->directory);
        // A merge can succeed and still carry a reason. Then both the block count and the reason
        // are printed, and the exit code is 1.
        if (result.merged) {
            std::printf("%d block%s appended to %s\n", result.blocksWritten,
                        result.blocksWritten == 1 ? "" : "s",
                        JoinPath(options->directory, "twoview.txt").c_str());
        }
        if (!result.merged || !result.reason.empty()) {
            std::fprintf(stderr, "%s\n", result.reason.c_str());
            exitCode = 1;
            return;
        }
        exitCode = 0;
    });
});

}  // namespace
