// One of N contiguous blocks of a database's entries, so that N processes (on
// one machine or a cluster) collect a database between them and their model
// files merge into the one a whole collection gives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct CShard {
    // 0-based block number, below `count`.
    std::size_t index = 0;
    std::size_t count = 1;
    bool operator==(const CShard&) const = default;
};

// Parses "I/N" with 0 <= I < N (decimal, no signs or spaces). False with the
// reason otherwise.
bool ParseShard(std::string_view text, CShard& shard, std::string& reason);

// Entries [first, last) of `total` entries that `shard` takes: from
// floor(I * total / N) to floor((I + 1) * total / N) - 1.
struct CShardBlock {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t Count() const { return last - first; }
};
CShardBlock ShardBlock(const CShard& shard, std::size_t total);

// The block of `entries` that `shard` takes, in their order.
template <typename T>
std::vector<T> TakeShardBlock(std::vector<T> entries, const CShard& shard) {
    const CShardBlock block = ShardBlock(shard, entries.size());
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(block.last), entries.end());
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(block.first));
    return entries;
}
