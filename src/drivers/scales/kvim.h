#pragma once
// The scale "Весы Kvim KR6 M2" (kind 22): request and answer with an echoed
// address, products 1..3999 carried as the label record, 54 hot keys.
//
// Exchange: the address byte (low byte of DeviceNum); the scale echoes it
// within 50 ms and sends 0x80 within 100 ms; the command byte and its data;
// the scale confirms with 0xAA within 2500 ms.
//   0x81 read product   PLU (LE 16), 0, 0     -> 0xAA, 100-byte record
//                                                (another byte: no product)
//   0x82 write product  83-byte record        -> 0xAA
//   0x8B write hot key  PLU (LE 16), 0, 0, key 1..54 -> 0xAA
//   0x96 read hot key   key 1..54             -> 0xAA, PLU (LE 16), 2 bytes
// Record: PLU (LE 16), 0, 0, code (6 digits, least significant first, one
// per byte), name and name 2 (28 bytes each, code page 866, blank-padded),
// price in kopecks (LE 32), shelf life (a date: BCD dd, mm, yy; days: 0,
// hundreds, BCD tens and units), tare in grams (LE 16), group code (6 digits
// as the code), 0, 0.

#include "core/tovar.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kvelto {

namespace kvim {

inline constexpr uint8_t Started = 0x80;
inline constexpr uint8_t Confirmed = 0xAA;
inline constexpr uint8_t ReadCommand = 0x81;
inline constexpr uint8_t WriteCommand = 0x82;
inline constexpr uint8_t WriteKeyCommand = 0x8B;
inline constexpr uint8_t ReadKeyCommand = 0x96;
inline constexpr int RecordSize = 83;
inline constexpr int AnswerSize = 100;
inline constexpr int KeyCount = 54;
inline constexpr int MaxProduct = 3999;
inline constexpr uint16_t EmptyPlu = 4000;

using Record = std::array<uint8_t, RecordSize>;

Record encodeRecord(int plu, const TLabelRecord &label);
// From the first 83 bytes of an answer; the extra lines stay as they are.
void decodeRecord(std::span<const uint8_t, RecordSize> bytes, TLabelRecord &label);

} // namespace kvim

void registerKvimDriver();

} // namespace kvelto
