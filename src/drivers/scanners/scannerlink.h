#pragma once
// What every scanner link family shares: the line primitives (WaitBytes,
// SetParity, Pause, purge), checksums, BCD digits and the price digits of the
// product images. The families' frames, commands and time-outs live in their
// own files.

#include "core/currency.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kvelto {

class Clock;
class SerialLine;

namespace scanner {

// WaitBytes(n, t): at least n bytes waiting within t ms; reads nothing.
bool waitBytes(SerialLine &line, Clock &clock, int n, int timeoutMs);
// Reads exactly n bytes that waitBytes has seen waiting; false when fewer came.
bool readBytes(SerialLine &line, std::span<uint8_t> out);
std::optional<std::vector<uint8_t>> readBytes(SerialLine &line, int n);
// Writes all bytes in one write.
bool writeBytes(SerialLine &line, std::span<const uint8_t> bytes);
bool writeByte(SerialLine &line, uint8_t byte);
// Writes the bytes and waits until they have left the line, so that a wait
// for the answer starts when the device has the whole request and the wire
// time of a long frame costs nothing of the answer's time-out.
bool sendBytes(SerialLine &line, std::span<const uint8_t> bytes);
bool sendByte(SerialLine &line, uint8_t byte);
// SetParity(p): 1 mark, 0 space, -1 none (the line drains first).
bool setParity(SerialLine &line, int p);
// Pause(t): wait t ms on the clock.
void pause(Clock &clock, int ms);

// Checksums, modulo 256 / 65536.
uint8_t sum8(std::span<const uint8_t> bytes);
uint8_t invertedSum8(std::span<const uint8_t> bytes);   // 0xFF - sum
uint16_t invertedSum16(std::span<const uint8_t> bytes); // 0xFFFF - 16-bit sum

// Packed BCD, two digits per byte, high nibble first. decode fails on a
// nibble above 9 (the operation then ends with error 2, storing nothing).
std::optional<QString> bcdDigits(std::span<const uint8_t> bytes);
// Packs the decimal digits (even count) into bytes; false on a non-digit.
bool packBcd(QStringView digits, std::span<uint8_t> out);

// A price as digits with `intDigits` integer and `fracDigits` fraction
// digits, zero-padded, no separator (rounded half away from zero to
// fracDigits). Empty when negative or when it does not fit.
std::optional<QString> priceDigits(Currency price, int intDigits, int fracDigits);
// The digits back as a price with `fracDigits` fraction digits; empty when a
// character is not a decimal digit.
std::optional<Currency> priceFromDigits(QStringView digits, int fracDigits);

// Little/big-endian helpers.
inline uint8_t lo(unsigned v) { return uint8_t(v & 0xFF); }
inline uint8_t hi(unsigned v) { return uint8_t((v >> 8) & 0xFF); }
inline uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

} // namespace scanner
} // namespace kvelto
