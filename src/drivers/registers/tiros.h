#pragma once
// The select link of the registers "ККМ Тирос-20" (kind 4), "ККМ Тирос-11"
// (kind 8) and "ККМ Тирос-12" (kind 20).
//
// A register is selected by its address byte sent with the ninth bit set
// (mark parity). Kind 4 echoes the address (0x65 while busy); kinds 8 and 20
// answer a status byte: their number in the low nibble, bit 6 busy, bit 7
// refused. Then one frame goes with the ninth bit clear:
//
//   N, command, parameters..., 0xFF - (sum of N, command, parameters)
//
// N counts the bytes after itself without the checksum; 16-bit parameters go
// low byte first. The register acknowledges the frame with its checksum and
// answers, where the command has an answer, with n, n data bytes and
// 0xFF - ((n + sum of the data) modulo 256).
//
// Products are 32-byte images, one layout per kind. Kinds 8 and 20 keep no
// accounting: it is summed from the register's sales journal (11-byte
// records on kind 8, 15-byte records on kind 20), which kind 20 also serves
// as its control tape.

#include "core/currency.h"
#include "core/tovar.h"
#include "exchange/tapetypes.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kvelto {
namespace tiros {

inline constexpr int Tiros20Kind = 4;
inline constexpr int Tiros11Kind = 8;
inline constexpr int Tiros12Kind = 20;

inline constexpr int ImageSize = 32;
using Image = std::array<uint8_t, ImageSize>;
using Bytes = std::vector<uint8_t>;

// Commands.
enum Command : uint8_t {
    WriteProductCommand = 0x01,
    ReadProductCommand = 0x02,
    WriteUchetCommand = 0x03, // kind 4
    ErasePageCommand = 0x03,  // kind 20
    ReadUchetCommand = 0x04,
    ReadMemoryCommand = 0x06,
    LockCommand = 0x0A,
    BaudCommand4 = 0x13,
    ReadJournalCommand = 0x16,
    BaudCommand20 = 0x23,
};

// Kind 4's answer to its address while it is busy.
inline constexpr uint8_t BusyAnswer4 = 0x65;
// Kind 8 and 20 status bits of the answer to the address.
inline constexpr uint8_t RefusedBit = 0x80;
inline constexpr uint8_t BusyBit = 0x40;
// Sends of the address before a select fails (busy register).
inline constexpr int MaxSelectSends = 50;

// Memory the program reads.
inline constexpr uint16_t BarCodeAddress = 0x2AD9; // kind 4, 16 bytes
inline constexpr int BarCodeBytes = 16;
inline constexpr uint16_t JournalPointerAddress8 = 0x4B3E; // high byte; low at +1
inline constexpr uint16_t JournalBase8 = 0x2500;
inline constexpr int JournalRecord8 = 11;
inline constexpr int Products8 = 200;
inline constexpr uint16_t JournalCounterAddress20 = 0x0C6A; // high byte; low at +1
inline constexpr uint16_t JournalBase20 = 0x0C00;
inline constexpr int JournalRecord20 = 15;
inline constexpr int JournalCapacity20 = 2000;
inline constexpr int Products20 = 9999;
inline constexpr int ErasePages20 = 5;

// Kind 4 address byte: the last two decimal digits of the register number as
// BCD, inverted (5 gives 0xFA, 12 gives 0xED, 107 gives 0xF8).
uint8_t addressByte4(int kkmNum);

// A command frame: N, command, parameters, checksum.
Bytes frame(uint8_t command, std::span<const uint8_t> params);
// 0xFF - (sum modulo 256).
uint8_t invertedSum(std::span<const uint8_t> bytes);
// An answer n, data, checksum: whether its length and checksum hold.
bool answerOk(std::span<const uint8_t> answer);

// Baud-rate codes of the switch commands; 0 for a rate the table lacks.
uint8_t baudCode4(int baud);
uint8_t baudCode20(int baud);
// Rates kind 4 is probed at, in order.
inline constexpr std::array<int, 6> ProbeRates4{9600, 19200, 38400, 57600, 115200, 28800};

// Product images. The encoders check the record (0 = it goes out, else the
// exchange error code: 6 code, 7 price, 8 section, 10 product group).
// Kind 4: section 1..16 and group 0..100 are checked; kinds 8 and 20 write a
// section outside 1..8 as 1.
int encodeImage4(const TTovar &t, Image &out);
int encodeImage8(const TTovar &t, Image &out);
int encodeImage20(const TTovar &t, Image &out);
// Kind 4: a record whose BCD fields do not hold digits reads as the
// placeholder "Некорр. запись".
TTovar decodeImage4(std::span<const uint8_t, ImageSize> image);
// Kind 8: bytes 0..30 all 0xFF is an empty slot.
bool isEmptyImage8(std::span<const uint8_t, ImageSize> image);
TTovar decodeImage8(std::span<const uint8_t, ImageSize> image);
TTovar decodeImage20(std::span<const uint8_t, ImageSize> image);
// The kind 20 record of a slot without a product.
TTovar placeholder20();

// Kind 4 accounting answer: 8 BCD digits, thousandths; 0 when not digits.
double decodeUchet4(std::span<const uint8_t, 4> digits);
// Kind 4 barcode: the first 12 characters without leading "0".
QString decodeBarCode4(std::span<const uint8_t> bytes);

// Journal records. A record checksum is the bitwise NOT of the sum of the
// bytes before it.
bool recordChecksumOk(std::span<const uint8_t> record);

// A sale line of a kind 8 journal record that counts for the accounting.
struct Sale8 {
    int product = 0;      // 1..200
    uint32_t sumKop = 0;  // line sum in kopecks
    bool isReturn = false;
};
// Empty for a record to skip (checksum, not a sale, product outside 1..200).
std::optional<Sale8> decodeJournal8(std::span<const uint8_t, JournalRecord8> record);
// Quantity of a sale in thousandths: the line sum over the price, rounded
// half up; empty when the price is not above 0.
std::optional<int64_t> saleThousandths8(uint32_t sumKop, Currency price);

// Whether a kind 20 journal record marks the end of the journal.
bool isJournalEnd20(std::span<const uint8_t> record);
// What a kind 20 journal record adds to a product's accounting.
struct Sale20 {
    int product = 0;        // 1..9999
    int64_t thousandths = 0; // signed: returns are negative
};
// Empty for a record to skip (end, checksum, invalid, cash line, no
// product, product above 9999).
std::optional<Sale20> decodeJournal20(std::span<const uint8_t, JournalRecord20> record);
// The control-tape record of a kind 20 journal record; NumInBase -2 for one
// that holds no line (end, checksum, invalid). Fields the record does not
// carry keep their values in `rec`.
void decodeTapeRecord20(std::span<const uint8_t, JournalRecord20> record, TKLRecord &rec);

} // namespace tiros

// Installs the drivers of kinds 4, 8 and 20.
void registerTirosDrivers();

} // namespace kvelto
