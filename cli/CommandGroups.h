// Subcommands that share a first word ("import video", "import eaf") live in
// separate files; each asks for the group here and adds its own part to it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

// The subcommand `name` of `app`, created with `description` on first use.
inline CLI::App* CommandGroup(CLI::App& app, const std::string& name,
                              const std::string& description) {
    const auto existing =
        app.get_subcommands([&name](CLI::App* sub) { return sub->get_name() == name; });
    if (!existing.empty()) {
        return existing.front();
    }
    CLI::App* group = app.add_subcommand(name, description);
    group->require_subcommand(1);
    return group;
}
