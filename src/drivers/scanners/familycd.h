#pragma once
// Link families C and D: the scanners "ДОРК - 52" (kind 10) and "ДОРК - 54"
// (kind 15).
//
// Family C, the select link (kind 10 with Variant 0), selects the device by
// its two address bytes sent with the ninth bit set; the device echoes them
// (0xFF 0xFF while busy), then takes the frame with the ninth bit clear,
// acknowledges it with its checksum byte and, for a query, sends a reply:
// header byte, data, checksum.
//
// Family D, the addressed-frame link (kind 10 with Variant 1 and kind 15),
// runs without parity and carries the address inside every frame; every
// frame is answered by a reply: length, address, status (0xFF busy), data,
// checksum.
//
// Frames and replies are summed modulo 256 (the checksum is the plain sum of
// the bytes before it); numbers travel high byte first.
//
// Both families carry the 26-byte product image: kind 10 with a BCD price
// and the EAN-13 check digit added to 12-digit codes, kind 15 with a binary
// price and the slot following the image in the write frame.

#include "core/currency.h"
#include "exchange/drivers.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kvelto {

class Clock;
class SerialLine;
struct TTovar;

namespace familycd {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Commands, time-outs and attempts

// Command codes, the same in both families.
enum Command : uint8_t {
    CmdReadProduct = 0,
    CmdWriteProduct = 1,
    CmdReadAccounting = 2,
    CmdClearTape = 3,
    CmdReadTapeRecord = 4,
    CmdWriteAccounting = 5, // quantity 0: clears the accounting
    CmdTapeRecordCount = 12,
    CmdIdentify = 14,
    CmdReadBarCode = 16,
};

enum class Op : uint8_t {
    ReadProduct,
    WriteProduct,
    ReadAccounting,
    ClearAccounting,
    ClearTape,
    ReadTapeRecord,
    TapeRecordCount,
    Identify,
    ReadBarCode,
};

constexpr int NoReply = -1;

struct OpInfo {
    Op op;
    uint8_t command;
    int paramBytes;   // parameter bytes of the frame (family D: after the address)
    // Family C: data bytes of the reply between header and checksum (NoReply:
    // the echo ends the exchange); whether the reply checksum is checked;
    // echo and reply time-outs; attempts.
    int replyDataC;
    bool replySumC;
    int echoMsC;
    int replyMsC;
    int attemptsC;
    // Family D: data bytes of the reply after the status byte that the
    // program uses (a longer reply is taken, the rest ignored); attempts.
    int replyDataD;
    int attemptsD;
};

// The table row of an operation.
const OpInfo &opInfo(Op op);

// Family C selection: tries, wait for the echoed address, pause after a busy
// answer.
struct SelectionTiming {
    int tries;
    int echoMs;
    int busyPauseMs;
};
inline constexpr SelectionTiming kSelection{4, 250, 500};
inline constexpr uint16_t kBusyWord = 0xFFFF;

// Family D: wait for the length byte, then for the rest; pause after a busy
// status (and, for the product read of kind 15, after every failed attempt).
struct FrameTimingD {
    int lengthMs;
    int restMs;
    int busyPauseMs;
};
inline constexpr FrameTimingD kFrameD{200, 200, 500};
inline constexpr uint8_t kBusyStatus = 0xFF;
// Length of a family D reply: length, address (2), status, data, checksum.
constexpr int replyLengthD(int dataBytes) { return 5 + dataBytes; }

// ---------------------------------------------------------------------------
// Frames and replies

// Plain sum modulo 256.
uint8_t checksum(std::span<const uint8_t> bytes);

// Slot or index, high byte first.
std::array<uint8_t, 2> be16Param(int value);

// Family C: total length, command, parameters, sum.
Bytes frameC(uint8_t command, std::span<const uint8_t> params = {});
// Family D: total length, address high, low, command, parameters, sum.
Bytes frameD(uint16_t address, uint8_t command, std::span<const uint8_t> params = {});

// Family C reply (header, data, checksum): whether its last byte is the sum
// of the bytes before it.
bool replyCSumOk(std::span<const uint8_t> reply);

// The device declares the length of every family D reply in its first
// byte; the program takes any reply long enough to hold the data it uses and
// ignores the bytes beyond them.
enum class ReplyD : uint8_t {
    Done,          // status other than 0xFF, long enough
    Busy,          // status 0xFF (its checksum and address right)
    WrongLength,   // length byte not the size, or too short for the data used
    BadChecksum,
    WrongAddress,
};
// Whether a family D reply of this length byte may be read at all: at least
// a bare status reply (length, address, status, checksum).
bool lengthAcceptableD(uint8_t lengthByte);
// Judges a complete family D reply (its length byte first); `minimumLength`
// is the length that holds the data used.
ReplyD judgeReplyD(std::span<const uint8_t> reply, uint16_t address, int minimumLength);

// ---------------------------------------------------------------------------
// Exchanges

// What an exchange needs: the open line, the clock, the device address and
// what lets pending window messages run while the device is busy (may be
// empty).
struct Link {
    SerialLine &line;
    Clock &clock;
    uint16_t address;
    std::function<void()> processEvents;
};

// Family C selection (at most kSelection.tries tries). Leaves space parity
// when the device is selected.
bool selectC(Link &link);

// One family C operation with its attempts: selection, frame, echo of the
// checksum, reply. `data` receives the reply data (between header and
// checksum). False after the last failed attempt; ExchangeError untouched.
bool exchangeC(Link &link, Op op, std::span<const uint8_t> params, Bytes *data = nullptr);

// One family D operation with its attempts. `data` receives the data bytes
// used (after the status byte): `dataUsed` of them, or the operation's
// replyDataD when negative. `pauseAfterEveryFailure`: the 500 ms pause
// follows every failed attempt, not only a busy one. False after the last
// failed attempt; ExchangeError untouched.
bool exchangeD(Link &link, Op op, std::span<const uint8_t> params, Bytes *data = nullptr,
               bool pauseAfterEveryFailure = false, int dataUsed = -1);

// ---------------------------------------------------------------------------
// The 26-byte product images

constexpr int ImageSize = 26;
using Image = std::array<uint8_t, ImageSize>;

// Names in code page 866 as these devices keep them: the code page 1251
// letters А..п move to 0x80..0xAF and р..я to 0xE0..0xEF; every other byte
// stays as code page 1251 has it.
QByteArray nameToDevice(QStringView name);
QString nameFromDevice(QByteArrayView bytes);

// EAN-13 check digit of 12 decimal digits.
int ean13CheckDigit(QStringView twelveDigits);

// Largest price each image can carry.
inline constexpr Currency kMaxPrice10 = Currency::fromRaw(999999900);   // 99999.99
inline constexpr Currency kMaxPrice15 = Currency::fromRaw(1677721500);  // 167772.15

// Write checks and encoding: 0 and the image, or the error code (6 code, 7
// price, 8 section, 9 product type). A price the image cannot carry is
// refused like one outside the admitted range.
int encodeImage10(const TTovar &tovar, Image &out);
int encodeImage15(const TTovar &tovar, Image &out);

// Decoding into `tovar` (Code, Name, Price, Section, TovarType, TG, Vesi;
// nothing else is touched). A first name byte 0 is an empty slot. False, and
// `tovar` untouched, when a BCD digit is above 9.
bool decodeImage10(std::span<const uint8_t, ImageSize> image, TTovar &tovar);
bool decodeImage15(std::span<const uint8_t, ImageSize> image, TTovar &tovar);

// ---------------------------------------------------------------------------
// Accounting, barcode

// Accounting quantity from the five data bytes (signed 32-bit value, flag
// byte): divided by 1000 when the flag byte says thousandths, which kind 10
// marks by the value 1 and kind 15 by bit 0.
enum class FlagRule : uint8_t { EqualsOne, BitZero };
double accountingValue(std::span<const uint8_t, 5> data, FlagRule rule);

// Barcode from the seven data bytes: 13 BCD digits (six bytes and the high
// nibble of the seventh), leading "0" removed. Empty optional when a digit
// is above 9.
std::optional<QString> barcodeFromData(std::span<const uint8_t, 7> data);

} // namespace familycd

// Registers the drivers of kinds 10 (by Variant) and 15.
void registerFamilyCDDrivers();

} // namespace kvelto
