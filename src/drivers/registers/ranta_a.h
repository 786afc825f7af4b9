#pragma once
// "ККМ Ранта-А" (kind 6): the register keeps 1800 products of 25 bytes and
// its sales journal in two memory areas, read and written by address.
//
// Every request and answer starts with an 11-byte header: command (0x01 main
// memory, 0x08 extended memory; 0x15 / 0x1C in read answers, 0x2A in write
// confirmations), 0x00 read / 0x01 write, the data count and the memory
// address (big-endian), the 4-byte register id (the decimal digits of the
// register number as BCD from the first byte on: 7 gives 70 00 00 00) and
// 0xFF minus the sum of the ten bytes before. Data that follow a header are
// followed by their plain sum. Every memory read or write is made up to 15
// times; the line runs at 9600 baud whatever the device list says.
//
// Product record: name (15 bytes, code page 866; 0xFF in byte 0 = empty
// slot), code number (40 bits), price in kopecks (24 bits), section - 1 and
// the code's last digit in one byte, weighed flag and a 7-bit sum.
//
// Accounting comes from the journal: the register's occupancy bitmap gives
// the number of records, the records of the current shift are read in
// chunks and summed per product. A later read in the same shift (same date
// and time of the shift) reads only the records added since.

#include "core/tovar.h"
#include "exchange/drivers.h"

#include <QDate>
#include <QTime>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kvelto::rantaa {

inline constexpr int Kind = 6;
inline constexpr int ProductCount = 1800;
inline constexpr int RecordBytes = 25;
inline constexpr int JournalRecordBytes = 11;
inline constexpr int JournalCapacity = 2520;
inline constexpr int BitmapBytes = 315;
inline constexpr int ChunkRecords = 45;
inline constexpr int Attempts = 15;
inline constexpr int FirstByteMs = 500;
inline constexpr int PerByteMs = 500;
inline constexpr int MaxExtendedRead = 32;
inline constexpr int LineBaud = 9600;
inline constexpr uint32_t MaxPriceKopecks = 0xFFFFFF; // 167772.15

// Memory map.
inline constexpr uint16_t ShiftTimeAddress = 0x379D;   // hour, minute (BCD)
inline constexpr uint16_t ShiftFlagAddress = 0x37B1;   // three copies, 0xAA open
inline constexpr uint16_t JournalStatusAddress = 0x37B4; // three copies
inline constexpr uint16_t ShiftDateAddress = 0x37B7;   // day, month, year (2 bytes), BCD
inline constexpr uint16_t BitmapAddress = 0x37C1;
inline constexpr uint16_t JournalAddress = 0x3A3D;
inline constexpr uint8_t ShiftOpen = 0xAA;

using Id = std::array<uint8_t, 4>;
using Header = std::array<uint8_t, 11>;
using Record = std::array<uint8_t, RecordBytes>;

enum class Area : uint8_t { Main, Extended };

struct Place {
    Area area = Area::Main;
    uint16_t address = 0;
    bool operator==(const Place &) const = default;
};

// Where product n (1..1800) lives: main 0x0598 + 25 (n - 1) up to 500,
// extended 25 (n - 501) above.
Place productPlace(int n);
Place journalPlace(int r); // record r = 1..2520, main area

// The register id of a number 0..99999999; nothing for any other.
std::optional<Id> registerId(int number);

Header requestHeader(Area area, bool write, uint16_t count, uint16_t address, const Id &id);
// 0x2A, five 0x00, the id, the checksum.
Header confirmationFrame(const Id &id);

// The request of a memory read / write (header, data, data sum).
std::vector<uint8_t> readRequest(Area area, uint16_t address, uint16_t count, const Id &id);
std::vector<uint8_t> writeRequest(Area area, uint16_t address, std::span<const uint8_t> data, const Id &id);
// The data of a read answer to `request`, or nothing when the answer is not
// its header (0x15 / 0x1C, 0x01, checksum recomputed), `count` bytes and the
// data sum.
std::optional<std::vector<uint8_t>> readAnswerData(std::span<const uint8_t> request, std::span<const uint8_t> answer);
// A write confirmation: main area bytes 0..3 and 5..10 as in the
// confirmation frame (byte 4 is not compared), extended area all 11 bytes.
bool writeConfirmed(Area area, std::span<const uint8_t> answer, const Id &id);

// The value found in at least two of three copies.
std::optional<uint8_t> vote(std::span<const uint8_t, 3> copies);
// The journal may be read when at least two copies of its status are 0.
bool journalReadable(std::span<const uint8_t, 3> copies);
// Records in the journal by its occupancy bitmap (315 bytes): 2520 less the
// free tail (0xFF bytes from the end, then the 1 bits from bit 0 upward of
// the first byte that is not 0xFF).
int journalCount(std::span<const uint8_t> bitmap);

// Shift date (4 bytes) and time (2 bytes) in BCD; nothing when not a valid
// calendar date or time of day.
std::optional<QDate> shiftDate(std::span<const uint8_t, 4> bytes);
std::optional<QTime> shiftTime(std::span<const uint8_t, 2> bytes);

// EAN-13 check digit of 12 digits.
int ean13CheckDigit(QStringView twelveDigits);

// The record of a product (what the write sends); error 7 for a price
// outside 0..167772.15, error 8 for a section outside 1..16.
struct Encoded {
    Record record{};
    int error = 0;
};
Encoded encodeRecord(const TTovar &tovar);
// Code, Name, Price, Section, Vesi of a record read (TG 0); an empty slot
// (0xFF in byte 0) gives the empty product with section 1.
void decodeRecord(std::span<const uint8_t, RecordBytes> record, TTovar &tovar);

// A journal line as the accounting sees it.
struct JournalLine {
    int type = 0;        // 0..2 product lines (1 subtracts), 3 and 4 carry amounts
    int productNo = 0;
    int quantity = 0;    // thousandths for weighed goods
    bool cancelled = false;
    bool operator==(const JournalLine &) const = default;
};
JournalLine decodeJournalLine(std::span<const uint8_t, JournalRecordBytes> bytes);
// Whether the line changes a product's total.
bool countsForProduct(const JournalLine &line);
// The signed quantity it adds to the total (weighed: thousandths / 1000).
double lineQuantity(const JournalLine &line, bool weighed);

// Progress steps of a scan of k records: 2k + k / 45 + 1, plus 1 when 45
// does not divide k.
int scanSteps(int k);

void registerDriver();

} // namespace kvelto::rantaa
