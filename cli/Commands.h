// Subcommands of vantrel-cli register themselves here, one file each.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

// Adds one subcommand to `app`; its callback stores the exit status in `exitCode`.
using CommandSetup = std::function<void(CLI::App& app, int& exitCode)>;

std::vector<CommandSetup>& CommandSetups();

struct CCommandRegistrar {
    explicit CCommandRegistrar(CommandSetup setup) { CommandSetups().push_back(std::move(setup)); }
};

// The subcommand `name` of `app` that groups further subcommands (such as
// "import video" and "import eaf"), created by whichever file asks first.
inline CLI::App* CommandGroup(CLI::App& app, const std::string& name,
                              const std::string& description) {
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        if (command->get_name() == name) {
            return command;
        }
    }
    CLI::App* group = app.add_subcommand(name, description);
    group->require_subcommand(1);
    return group;
}

// --shard I/N: one block of N contiguous blocks of a database's sign
// directories; checked while parsing, so a malformed one is a usage error.
CLI::Option* AddShardOption(CLI::App* command, std::string& shard, const std::string& help);

// "WxH" with positive decimal numbers of at most five digits; anything else
// is rejected.
bool ParseSize(const std::string& text, int& width, int& height);
