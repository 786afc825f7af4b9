#pragma once
// The scale "Весы Тирос-В5" (kind 14): checksummed frames without parity,
// products in slots 0..999 keyed by a code of up to 5 digits.
//
// Frame: L (total length), address (low byte of DeviceNum), command, ...,
// checksum (sum of the bytes before it, modulo 256).
//   read  0x02: [6, address, 0x02, slot hi, slot lo, cs]; answer a 6-byte
//               frame (empty slot) or the 36-byte product frame
//   write 0x01: the 36-byte product frame; answer 4 bytes (not examined)
// Product frame: 36, address, command, slot (BE 16), code (BE 24), name
// (21 bytes, code page 866, blank-padded), price in kopecks (BE 24),
// shelf-life date as BCD day, month, year, checksum.

#include "core/tovar.h"

#include <QDate>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kvelto {

namespace tirosv5 {

inline constexpr uint8_t ReadCommand = 0x02;
inline constexpr uint8_t WriteCommand = 0x01;
inline constexpr int ProductFrameSize = 36;
inline constexpr int EmptyFrameSize = 6;
inline constexpr int WriteAnswerSize = 4;

using ProductFrame = std::array<uint8_t, ProductFrameSize>;

std::array<uint8_t, EmptyFrameSize> readRequest(uint8_t address, int slot);
// The write frame of `tovar`; error 6 (code) or 7 (price) when the product
// cannot be sent. `today` replaces a shelf life that is not 8 characters.
std::optional<ProductFrame> writeFrame(uint8_t address, int slot, const TTovar &tovar, const QDate &today,
                                       int *error = nullptr);
// An answer frame of the right checksum and address: fills `tovar` (an
// empty product for the 6-byte frame). False for anything else.
bool decodeAnswer(std::span<const uint8_t> frame, uint8_t address, TTovar &tovar);

} // namespace tirosv5

void registerTirosV5Driver();

} // namespace kvelto
