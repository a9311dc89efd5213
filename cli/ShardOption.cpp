/*
 * Registers --shard with a check by ParseShard while options are parsed; `shard` keeps the text,
 * and an empty check result means valid.
 */
#include "cli/Commands.h"
#include "engine/Shard.h"

CLI::Option* AddShardOption(CLI::App* command, std::string& shard, const std::string& help) {
    return command->add_option("--shard", shard, help)
        ->type_name("I/N")
        ->check(CLI::Validator(
            [](std::string& text) {
                CShard parsed;
                std::string reason;
                return ParseShard(text, parsed, reason) ? std::string() : reason;
            },
            "I/N"));
}
