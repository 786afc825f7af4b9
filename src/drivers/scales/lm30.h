#pragma once
// The label scale "Весы ЛМ-30" (kind 7) on its mark/space-parity link.
//
// Every command starts the same way: purge, mark parity, the scale address;
// the scale answers 0x77. Space parity, the command byte; the scale answers
// 0x01. PLU commands then send the PLU number (16-bit little-endian) and a
// part byte (0x21 the PLU record, 1..12 an extra line, 0x20 the accounting),
// answered 0x01 again. Then the data go one way or the other and the scale
// ends the command with 0x10. Each command has its own waits (below) and a
// pause after success.
//
// PLU record, 61 bytes, little-endian:
//   0 piece flag, 1 group code, 2..4 code, 5..7 price in kopecks,
//   8..9 tare in grams, 10..12 shelf life (a date: yy, mm, dd; a number of
//   days n: n mod 256, n div 256, 0), 13..36 name, 37..60 name 2 (code page
//   866, blank-padded).
// Extra line: 48 bytes, code page 866, blank-padded.
// Label format: kind 0..3, length in mm. Parameters: 106 bytes (sections,
// barcode kind, three flags, certification code, two advertising lines, the
// second text block). Hot keys: 63 PLU numbers, 16-bit little-endian.
// Accounting and weight: 24-bit little-endian thousandths of a kilogram.

#include "core/tovar.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kvelto {

class Clock;
class SerialLine;
struct TLabelFormat;

namespace lm30 {

inline constexpr uint8_t AddressAck = 0x77;
inline constexpr uint8_t CommandAck = 0x01;
inline constexpr uint8_t EndMark = 0x10;

enum Command : uint8_t {
    WriteFormatCommand = 1,
    ReadFormatCommand = 2,
    WritePluCommand = 5,
    ReadPluCommand = 6,
    WriteKeysCommand = 7,
    ReadKeysCommand = 8,
    ReadWeightCommand = 9,
    WriteParamsCommand = 10,
    ReadParamsCommand = 11,
};

// Part bytes of the PLU commands; extra line i is part i.
inline constexpr uint8_t PluRecordPart = 0x21;
inline constexpr uint8_t UchetPart = 0x20;

inline constexpr int PluRecordSize = 61;
inline constexpr int LineSize = 48;
inline constexpr int FormatSize = 2;
inline constexpr int ParamsSize = 106;
inline constexpr int KeyCount = 63;
inline constexpr int ValueSize = 3;
inline constexpr int MaxPlu = 999;

// Waits of one command, milliseconds: for the answer to the address, to the
// command byte, to the PLU bytes, for the received data, for 0x10; and the
// pause after success.
struct Timing {
    int addressMs, commandMs, pluMs, dataMs, endMs, pauseMs;
};

using PluRecord = std::array<uint8_t, PluRecordSize>;
using LineBytes = std::array<uint8_t, LineSize>;
using ParamsBytes = std::array<uint8_t, ParamsSize>;

// The label record as the scale keeps it (values it does not take are sent
// as 0; a shelf life that is neither a strict "dd.mm.yy" nor a number of
// days up to 999 as 0).
PluRecord encodePlu(const TLabelRecord &label);
// Fills everything of `label` but the extra lines.
void decodePlu(std::span<const uint8_t, PluRecordSize> bytes, TLabelRecord &label);
LineBytes encodeLine(const QString &line);
// Up to the first zero byte; a line starting with 0xFF is empty.
QString decodeLine(std::span<const uint8_t, LineSize> bytes);

std::array<uint8_t, FormatSize> encodeFormat(const TLabelFormat &format);
void decodeFormat(std::span<const uint8_t, FormatSize> bytes, TLabelFormat &format);
ParamsBytes encodeParams(const TLabelFormat &format);
void decodeParams(std::span<const uint8_t, ParamsSize> bytes, TLabelFormat &format);

// 63 keys; numbers above 999 are sent as 0, missing keys as 0.
std::array<uint8_t, KeyCount * 2> encodeKeys(const std::vector<uint16_t> &keys);
std::vector<uint16_t> decodeKeys(std::span<const uint8_t, KeyCount * 2> bytes);
// Accounting quantity or weight, kg.
double decodeValue(std::span<const uint8_t, ValueSize> bytes);

// The PLU number of a product number: 0 and numbers above 999 are PLU 1.
uint16_t pluNumber(int productNo);

// One command: `plu` (a PLU number and part) for the PLU commands, else null;
// then `send` goes out, or `receive` is filled. False on any missing or
// wrong answer; the pause follows only a success.
struct PluPart {
    uint16_t plu;
    uint8_t part;
};
bool exchange(SerialLine &line, Clock &clock, int address, uint8_t command, const Timing &timing,
              const PluPart *plu, std::span<const uint8_t> send, std::span<uint8_t> receive);

} // namespace lm30

void registerLm30Driver();

} // namespace kvelto
