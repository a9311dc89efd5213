// Subcommands of vantrel-cli register themselves here, one file each.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

// Adds one subcommand to `app`; its callback stores the exit status in `exitCode`.
using CommandSetup = std::function<void(CLI::App& app, int& exitCode)>;

std::vector<CommandSetup>& CommandSetups();

struct CCommandRegistrar {
    explicit CCommandRegistrar(CommandSetup setup) { CommandSetups().push_back(std::move(setup)); }
};
