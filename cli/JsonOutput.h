// One JSON object on standard output, as the --json options print it.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

// Names and words are bytes; what is not UTF-8 is shown as U+FFFD.
inline void PrintJson(const nlohmann::ordered_json& value) {
    const std::string text =
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}
