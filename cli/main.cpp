#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <new>

#include "cli/Commands.h"
#include "files/StopSignal.h"

std::vector<CommandSetup>& CommandSetups() {
    static std::vector<CommandSetup> setups;
    return setups;
}

namespace {

// Exit status of a usage error (unknown subcommand, missing or malformed
// option); 1 is a failure of the work itself, 0 success.
constexpr int kUsageExitCode = 2;

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "vantrel-cli: feature extraction, collection and file tools for ASL frame databases"};
    app.set_version_flag("--version", std::string("vantrel-cli ") + VANTREL_VERSION);
    app.require_subcommand(0, 1);

    InstallStopSignalHandlers();
    int exitCode = 0;
    try {
        // Setting the subcommands up allocates too: at the edge of the address
        // space that fails like a load does.
        for (const CommandSetup& setup : CommandSetups()) {
            setup(app, exitCode);
        }
        app.parse(argc, argv);
    } catch (const std::bad_alloc&) {
        // What the engine did not refuse itself: the subcommand as a whole.
        std::fflush(stdout);
        const auto commands = app.get_subcommands();
        std::fprintf(stderr, "Not enough memory for %s\n",
                     commands.empty() ? "vantrel-cli" : commands[0]->get_name().c_str());
        return 1;
    } catch (const CLI::ParseError& e) {
        // --help and --version end here with success; every other parse error
        // is a usage error, whatever CLI11's own code for it.
        const int parseCode = app.exit(e);
        return parseCode == static_cast<int>(CLI::ExitCodes::Success) ? 0 : kUsageExitCode;
    }
    if (app.get_subcommands().empty()) {
        std::cout << app.help();
    }
    std::fflush(stdout);
    // A command stopped by SIGINT or SIGTERM has dropped what it had not
    // finished; the status says which signal stopped it.
    if (const int signal = StopSignal(); signal != 0) {
        std::fputs("Stopped.\n", stderr);
        return 128 + signal;
    }
    return exitCode;
}
