#pragma once
// Byte helpers the "Ranta" emulators share.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvelto::rantasim {

inline uint8_t sumOf(const uint8_t *p, size_t n)
{
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i)
        s += p[i];
    return uint8_t(s);
}

inline uint8_t invertedSum(const uint8_t *p, size_t n) { return uint8_t(0xFF - sumOf(p, n)); }

// The last `n` address bytes, padded with 0x00 on the left.
inline std::vector<uint8_t> lastBytes(std::vector<uint8_t> a, size_t n)
{
    while (a.size() < n)
        a.insert(a.begin(), 0x00);
    if (a.size() > n)
        a.erase(a.begin(), a.end() - std::ptrdiff_t(n));
    return a;
}

// An 11-byte header (register in bytes 6..9, 0xFF - sum in byte 10) made to
// name another register: the wrongEcho fault of the memory registers.
inline void nameAnotherRegister(std::vector<uint8_t> &answer)
{
    answer[9] = uint8_t(answer[9] + 1);
    answer[10] = invertedSum(answer.data(), 10);
}

} // namespace kvelto::rantasim
