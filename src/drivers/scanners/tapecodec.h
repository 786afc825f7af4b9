#pragma once
// Decoding of the control-tape and free-sum replies of the serial scanners
// into the records every kind shares (tapetypes.h).
//
// Every decoder takes the data bytes of one reply (checksums and headers
// already stripped by the link) and writes only the fields its kind sets;
// the other fields keep what the previous read left in them. A decoder that
// fails (wrong size, a BCD digit above 9 where the value must be a number)
// changes nothing and returns false; the driver then ends the operation with
// error 2, as for every unreadable reply.

#include "exchange/tapetypes.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kvelto::tape {

// Sizes of the reply data.
inline constexpr size_t BlockInfoSize = 7;      // kinds 2, 3, 5
inline constexpr size_t BlockRecordSize = 5;    // kinds 2, 3, 5
inline constexpr size_t BlockRecordSize5V = 6;  // kind 5 with version "0140" or "0150"
inline constexpr size_t Record9Size = 16;
inline constexpr size_t Record10Size = 33;
inline constexpr size_t Record15Size = 29;      // d0..d28, the bytes used
inline constexpr size_t RatesSize = 34;
inline constexpr size_t FreeSumSize = 16;
inline constexpr size_t RecordCountSize = 2;

// The record count "ДОРК - 51" reports whatever its reply holds; its reading
// stops at the end record instead.
inline constexpr int Kind9RecordCount = 12288;

// Two-decimal rounding of the tapes: the magnitude formatted with four
// decimals (half away from zero), cut after the second decimal, and 0.01
// added when the third decimal is 5 or more; the sign restored.
// 9.999 -> 10.00, -9.999 -> -10.00, 15.43499 -> 15.44 (via "15.4350"), 15.4349 -> 15.43.
double roundTwoDecimals(double value);
// A quantity in thousandths times a price in hundredths, to the nearest
// hundredth with halves to even, computed in decimal (kind 10 discounts):
// 0.100 x 0.05 = 0.005 gives 0.00, 12.750 x 526.18 = 6708.795 gives 6708.80.
Currency productHundredthsEven(int64_t thousandths, int64_t hundredths);

// Whether "ДОРК - 70" with this firmware version sends the long tape record
// (6 data bytes) with the rate, tax and cash-less flags.
bool longRecord5(const QString &version5);

// Block information of kinds 2, 3 (date "dd.mm.yy", "00.00.00" for an empty
// block or the current tape) and 5 (date packed with the year carry in bits
// 6..7 of the day byte; empty for an empty block or the current tape).
bool decodeBlockInfo(int kind, std::span<const uint8_t> data, TKLInfo &info);

// One record of a block, kinds 2, 3 and 5. `version5` is the kind 5 firmware
// version ("-1" unknown): it decides whether `data` has 5 or 6 bytes and
// which flags are set.
bool decodeBlockRecord(int kind, const QString &version5, std::span<const uint8_t> data, TKLRecord &record);

// One record of "ДОРК - 51": sixteen 0xFF bytes set `end` and change nothing
// else; otherwise `end` false, `receipt` true for a check-total record.
bool decodeRecord9(std::span<const uint8_t> data, TKLRecord &record, bool &end, bool &receipt);

// One record of "ДОРК - 52" (the 33 data bytes d0..d32, either variant).
bool decodeRecord10(std::span<const uint8_t> data, TKLRecord &record);

// One record of "ДОРК - 54" (at least the data bytes d0..d28). Its two-digit
// year is taken as 20yy.
bool decodeRecord15(std::span<const uint8_t> data, TKLRecord &record);

// Record count of "ДОРК - 52" and "ДОРК - 54": the two data bytes, high
// first.
std::optional<int> decodeRecordCount(std::span<const uint8_t> data);

// One rate table of block n of "ДОРК - 70" (type 1 markups, 0 discounts):
// rates 1..8 into `rates`[1..8] (a rate that is not four digits reads 0);
// for type 0 also the block's tax rate into `tax` (0xFF 0xFF or digits that
// are not BCD read 0).
bool decodeRates(int type, std::span<const uint8_t> data, std::array<double, 9> &rates, double &tax);

// Free sums of one section: kind 5 as BCD (a sum that is not BCD reads 0),
// kind 9 as 40-bit little-endian counts of hundredths.
bool decodeFreeSum(int kind, int section, std::span<const uint8_t> data, TFreeSum &sum);

} // namespace kvelto::tape
