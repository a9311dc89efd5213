#include "engine/Shard.h"

#include <charconv>

namespace {

// Whole decimal number of digits only.
bool ParseCount(std::string_view text, std::size_t& value) {
    // Nine digits reach at most 999999999, which fits even a 32-bit size, so the conversion cannot
    // overflow.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

bool ParseShard(std::string_view text, CShard& shard, std::string& reason) {
    const std::size_t slash = text.find('/');
    // Filled in place of the caller's shard, which keeps its value when the text is refused.
    CShard parsed;
    if (slash == std::string_view::npos || !ParseCount(text.substr(0, slash), parsed.index) ||
        !ParseCount(text.substr(slash + 1), parsed.count)) {
        reason =
            "the shard \"" + std::string(text) + "\" is not I/N with whole numbers (such as 0/8)";
        return false;
    }
    // Has to come before the next check, whose message computes count - 1 and would wrap round at
    // 0.
    if (parsed.count == 0) {
        reason = "the shard \"" + std::string(text) + "\" has no blocks (N must be at least 1)";
        return false;
    }
    if (parsed.index >= parsed.count) {
        reason = "the shard \"" + std::string(text) +
                 "\" is past the last block (I counts from 0 to " +
                 std::to_string(parsed.count - 1) + ")";
        return false;
    }
    shard = parsed;
    return true;
}

CShardBlock ShardBlock(const CShard& shard, std::size_t total) {
    if (shard.count == 0 || shard.index >= shard.count) {
        return {total, total};
    }
    // I and N have at most nine digits, so the products stay far below the
    // limit for any entry count a directory can hold.
    const auto bound = [&](std::size_t i) {
        return static_cast<std::size_t>(static_cast<unsigned __int128>(i) * total / shard.count);
    };
    // The end of one block is the start of the next by the same formula, so blocks neither overlap
    // nor leave gaps. Ten entries in 3 blocks have the bounds 0, 3, 6 and 10; with fewer entries
    // than blocks some are empty.
    return {bound(shard.index), bound(shard.index + 1)};
}
