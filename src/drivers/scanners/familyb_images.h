#pragma once
// Product images of the parity-addressed scanners and their conversion to and
// from TTovar, with the checks a product passes before it is written.
//
//   24 bytes  "ДОРК - 20"                 code 12 BCD digits, price 10 BCD
//                                          digits, section, name 12 (KOI-7 N2)
//   32 bytes  "ДОРК - 30", "ДОРК - 50"    code 12 characters, weighed flag,
//                                          padding count, price 10 BCD digits,
//                                          name 12 (KOI-7 N2), section
//   35 bytes  "ДОРК - 70", "ДОРК - 51"    code 12 characters, section and
//             (and "ДОРК - 55")            weighed flag, group, price (8 BCD
//                                          digits or 32-bit kopecks), name 17
//                                          (1251)
//   34 bytes  "ТР-4"                      code 12 characters, quantity 10 BCD
//                                          digits (3 fraction), name 16 (1251)
//
// Encoders return 0 and fill the image, or the error code of the first check
// that fails (6 code, 7 price, 8 section, 9 weighed flag, 10 product group,
// 28 firmware version) and leave the image alone. A price that does not fit
// its field is refused with 7, never sent cut. Decoders fill the fields the
// image carries and leave the others; a BCD digit above 9 makes them fail
// without changing the record.

#include "core/tovar.h"

#include <QString>
#include <array>
#include <cstdint>
#include <span>

namespace kvelto::familyb {

inline constexpr int Image24Size = 24;
inline constexpr int Image32Size = 32;
inline constexpr int Image35Size = 35;
inline constexpr int Image34Size = 34;

// Image size of a kind (0 for a kind without one).
int imageSize(int kind);

// Price field of the 35-byte image.
enum class PriceCoding : uint8_t {
    Bcd,         // 8 BCD digits for every product
    Binary,      // piece products as 32-bit big-endian kopecks, weighed ones BCD
    Unsupported, // firmware whose coding is unknown: nothing is written, no price is read
};

// "ДОРК - 51": "-1" (not known yet) → Bcd; a version above 15 → Binary;
// anything else → Unsupported.
PriceCoding priceCodingOfVersion9(const QString &version9);
// "ДОРК - 55": "0150" → Binary; otherwise Bcd.
PriceCoding priceCodingOfVersion18(const QString &version18);

int encodeImage24(const TTovar &tovar, std::array<uint8_t, Image24Size> &image);
bool decodeImage24(std::span<const uint8_t> image, TTovar &tovar);

int encodeImage32(const TTovar &tovar, std::array<uint8_t, Image32Size> &image);
bool decodeImage32(std::span<const uint8_t> image, TTovar &tovar);

// kind 5, 9 or 18 (their checks and code decoding differ). Kind 5 always
// uses Bcd whatever `coding` says.
int encodeImage35(int kind, const TTovar &tovar, PriceCoding coding, std::array<uint8_t, Image35Size> &image);
bool decodeImage35(int kind, std::span<const uint8_t> image, PriceCoding coding, TTovar &tovar);

int encodeImage34(const TTovar &tovar, std::array<uint8_t, Image34Size> &image);
bool decodeImage34(std::span<const uint8_t> image, TTovar &tovar);

// Names in KOI-7 N2, as kinds 0, 1, 2, 3 and 11 keep them: the name's
// characters in code page 1251, then to KOI-7 N2; and back.
QByteArray nameToKoi7(const QString &name);
QString nameFromKoi7(std::span<const uint8_t> bytes);

} // namespace kvelto::familyb
