#pragma once
// Field conversions the scale protocols share: blank-padded code page 866
// text, prices in kopecks, shelf lives as a date or a number of days, and
// the line primitives of the scanner links.

#include "core/currency.h"
#include "drivers/scanners/scannerlink.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>

namespace kvelto::scales {

using scanner::readBytes;
using scanner::setParity;
using scanner::waitBytes;
using scanner::writeByte;
using scanner::writeBytes;

// The text in code page 866, cut or padded with blanks to `width` bytes.
void putCp866(QStringView text, std::span<uint8_t> out);
// Bytes from code page 866.
QString cp866Text(std::span<const uint8_t> bytes);

// The price in whole kopecks (half away from zero).
int64_t kopecks(Currency price);
Currency fromKopecks(int64_t kopecks);

// A shelf-life date, strictly "dd.mm.yy" with digits and "." separators.
struct ShortDate {
    int day, month, year;
};
std::optional<ShortDate> strictDate(QStringView text);
// A number of days: decimal digits only (an empty text is no number).
std::optional<int> dayCount(QStringView text);

// Two decimal digits as one packed BCD byte (tens in the high nibble).
inline uint8_t bcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

// Little-endian fields.
void putLe(std::span<uint8_t> out, uint32_t value);
uint32_t getLe(std::span<const uint8_t> bytes);
// Big-endian fields.
void putBe(std::span<uint8_t> out, uint32_t value);
uint32_t getBe(std::span<const uint8_t> bytes);

// One byte within `timeoutMs`; false when none came or it is not `expected`.
bool expectByte(SerialLine &line, Clock &clock, uint8_t expected, int timeoutMs);
// Exactly out.size() bytes within `timeoutMs`.
bool receiveBytes(SerialLine &line, Clock &clock, std::span<uint8_t> out, int timeoutMs);

} // namespace kvelto::scales
