#pragma once
// What the drivers of the "Ранта" registers share: reading answers within
// time-outs on the drivers' clock, and plain byte sums.

#include <cstdint>
#include <span>
#include <vector>

namespace kvelto {

class Clock;
class SerialLine;

namespace ranta {

using Bytes = std::vector<uint8_t>;

// Waits up to timeoutMs for all of `out` and reads it; false when fewer
// bytes came.
bool receive(SerialLine &line, Clock &clock, std::span<uint8_t> out, int timeoutMs);
// Reads up to out.size() bytes: the first within firstMs, every next one
// within perByteMs of the one before. Returns the number read.
int receiveEach(SerialLine &line, Clock &clock, std::span<uint8_t> out, int firstMs, int perByteMs);
// Purges both queues, writes the request in one piece and waits until it
// has left the line (the write of the register links is synchronous).
bool send(SerialLine &line, std::span<const uint8_t> request);
// Before a repetition: lets the rest of an answer that failed its checks
// come in (until the line has been quiet for QuietMs), so that it cannot be
// taken for the start of the next answer.
inline constexpr int QuietMs = 20;
void settle(SerialLine &line, Clock &clock);

// Sum of the bytes modulo 256, and 0xFF minus it.
uint8_t sum8(std::span<const uint8_t> bytes);
inline uint8_t invertedSum8(std::span<const uint8_t> bytes) { return uint8_t(0xFF - sum8(bytes)); }

// A header followed by data and the plain sum of the data (the memory
// writes of the registers addressed by memory).
Bytes withData(std::span<const uint8_t> header, std::span<const uint8_t> data);

// Big-endian numbers of `n` bytes.
uint64_t getBe(std::span<const uint8_t> bytes);
void putBe(std::span<uint8_t> out, uint64_t value);

} // namespace ranta
} // namespace kvelto
