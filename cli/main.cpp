#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "cli/Commands.h"

std::vector<CommandSetup>& CommandSetups() {
    static std::vector<CommandSetup> setups;
    return setups;
}

int main(int argc, char** argv) {
    CLI::App app{
        "vantrel-cli: feature extraction, collection and file tools for ASL frame databases"};
    app.set_version_flag("--version", std::string("vantrel-cli ") + VANTREL_VERSION);
    app.require_subcommand(0, 1);

    int exitCode = 0;
    for (const CommandSetup& setup : CommandSetups()) {
        setup(app, exitCode);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end with 0; a command line that cannot be used with 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (app.get_subcommands().empty()) {
        std::cout << app.help();
    }
    std::fflush(stdout);
    return exitCode;
}
