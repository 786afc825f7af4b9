#pragma once
// "ККМ Ранта-В" (kind 16): memory reads and writes by address. Every request
// and answer starts with an 11-byte header
//   0xA1, 0x00 read / 0x01 write, 0x00, count, address (2 bytes),
//   register number (4 bytes), 0xFF - sum of the ten bytes before
// (numbers big-endian). Write data and read answer data are followed by
// their plain sum. Answers are judged by the header sum and the register
// number; every read or write is made up to 5 times (the shift flag read 3).
//
// The register holds 100 products of 14 bytes without names: price in
// kopecks (24 bits), 13 BCD code digits, section - 1, the accounting
// quantity in thousandths (24 bits) and a sum with bit 0 set. A product is
// written as its 14 bytes followed by 0xFF, after the same 15 bytes were
// filled with 0xFF.

#include "core/tovar.h"
#include "exchange/drivers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kvelto::rantav {

inline constexpr int Kind = 16;
inline constexpr int ProductCount = 100;
inline constexpr int RecordBytes = 14;
inline constexpr uint16_t RecordBase = 0x1A84;
inline constexpr uint16_t ShiftAddress = 0x00A3;
inline constexpr int Attempts = 5;
inline constexpr int ShiftAttempts = 3;
inline constexpr int WaitMs = 500;

using Header = std::array<uint8_t, 11>;
using Record = std::array<uint8_t, RecordBytes>;

uint16_t recordAddress(int n); // n = 1..100

Header header(bool write, uint8_t count, uint16_t address, uint32_t registerNumber);
// An answer header with a right sum that carries the register number.
bool answerHeaderOk(std::span<const uint8_t, 11> answer, uint32_t registerNumber);
std::vector<uint8_t> writeRequest(uint16_t address, std::span<const uint8_t> data, uint32_t registerNumber);

// The record of a product whose code is 13 digits (the device object's
// checks made it so); nothing when it is not.
std::optional<Record> encodeRecord(const TTovar &tovar);
// Code (13 digits), Price, Section of a record; false when a code nibble is
// not a digit. A record of 0xFF bytes only (never written) is an empty
// product.
bool decodeRecord(std::span<const uint8_t, RecordBytes> record, TTovar &tovar);
// Byte 13: the sum of bytes 0..12 with bit 0 set.
uint8_t recordSum(std::span<const uint8_t, RecordBytes> record);
double recordQuantity(std::span<const uint8_t, RecordBytes> record);

void registerDriver();

} // namespace kvelto::rantav
