// Little-endian fields of the binary files, read whatever the host's order.
#pragma once

#include <cstdint>
#include <cstring>

// Each byte is widened before its shift, as a plain byte would become a signed int. Bytes 1, 2, 0,
// 0 give 1 + 2 × 256 = 513.
inline std::uint32_t Unsigned32At(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Four bytes of 0xFF give -1.
inline std::int32_t Int32At(const unsigned char* p) {
    return static_cast<std::int32_t>(Unsigned32At(p));
}

// Copies the bit pattern; a cast would convert the number.
inline float Float32At(const unsigned char* p) {
    const std::uint32_t bits = Unsigned32At(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The low half comes first, at p.
inline double Float64At(const unsigned char* p) {
    const std::uint64_t bits = std::uint64_t{Unsigned32At(p)} | std::uint64_t{Unsigned32At(p + 4)}
                                                                    << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
