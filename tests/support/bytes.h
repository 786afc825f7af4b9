#pragma once
// Byte strings the tests build frames and replies from.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <numeric>
#include <vector>

namespace kvelto::testsupport {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline unsigned byteSum(const Bytes &b) { return std::accumulate(b.begin(), b.end(), 0u); }

// The bytes followed by 0xFF - their sum (family B frames and one-byte reply
// checksums).
inline Bytes sum8(Bytes b)
{
    b.push_back(uint8_t(0xFF - byteSum(b)));
    return b;
}

// The bytes followed by 0xFFFF - their 16-bit sum, low byte first.
inline Bytes sum16(Bytes b)
{
    const unsigned cs = 0xFFFF - (byteSum(b) & 0xFFFF);
    b.push_back(uint8_t(cs & 0xFF));
    b.push_back(uint8_t(cs >> 8));
    return b;
}

// The bytes followed by their plain sum (families C and D).
inline Bytes withSum(Bytes b)
{
    b.push_back(uint8_t(byteSum(b)));
    return b;
}

// The characters of a text, without its terminating zero.
inline Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

} // namespace kvelto::testsupport
