// NumPy's ".npy" array files, format 1.0: a magic string, a header that is a
// Python dictionary literal padded to a multiple of 64 bytes, then the data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The header of a C-order array of `shape` with elements `descr` (such as
// "<f4", little-endian float32). Empty when it would not fit format 1.0.
std::string NpyHeader(const std::string& descr, const std::vector<std::uint64_t>& shape);

// Writes `output` as an N × 32 × 32 float32 array of the records of a
// relation feature file (4096 bytes of little-endian floats each), streamed
// record by record. Refuses a file whose length is not a whole number of
// records. False with the reason; `output` is then as it was.
bool WriteRelationsNpy(const std::string& relationPath, const std::string& output,
                       std::string& error);
