#pragma once
// Link family B, the parity-addressed link of "ДОРК - 20", "ДОРК - 30",
// "ДОРК - 50", "ДОРК - 70", "ДОРК - 51" and "ТР-4" (kinds 1, 2, 3, 5, 9, 13).
//
// One exchange:
//   1. purge; mark parity; the address byte; the device echoes it;
//   2. space parity; the frame N, command, parameters..., s in one write
//      (N = bytes after N without s; s = 0xFF - sum of the bytes before it);
//   3. the device echoes s (some commands skip this step and start their
//      reply with the echo byte instead);
//   4. the reply, if the command has one, checked as its command says.
// Each time-out counts from the moment the bytes it answers have left the
// line. A failed step fails the attempt; the exchange is repeated from step 1
// up to the attempts of the operation. Numbers go low byte first.
//
// Every command with its frame length and reply, and the time-outs and
// attempts of every operation for every kind, are data below.

#include <QDate>
#include <QString>
#include <QTime>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kvelto {

class Clock;
class SerialLine;

namespace familyb {

// The kinds of the family.
inline constexpr std::array<int, 6> Kinds{1, 2, 3, 5, 9, 13};
bool isFamilyBKind(int kind);

enum class Operation : uint8_t {
    ReadProduct,
    WriteProduct,
    ReadAccounting,
    ClearAccounting,
    ReadBarcode,
    Lock,
    Unlock,
    TapeBlockInfo,   // control-tape block information
    TapeRecord,      // one control-tape record
    TapeRecordCount,
    ClearTape,
    FreeSums,        // free sums of one section
    ClearFreeSums,
    Version,
    TapeRates,       // control-tape rates of a block, one table
    SetClock,
};
inline constexpr int OperationCount = int(Operation::SetClock) + 1;

// A step that does not exist (no frame echo, no reply wait).
inline constexpr int NoStep = -1;

// Time-outs in milliseconds and attempts of one operation of one kind.
struct Timing {
    int addressEchoMs = NoStep;
    int frameEchoMs = NoStep;
    // The wait for the whole reply; for ReplyCheck::SixOrEight the fixed wait
    // before the reply is read; NoStep: no reply, or a reply read at once.
    int replyMs = NoStep;
    int attempts = 0;

    bool operator==(const Timing &) const = default;
};

// How a reply is taken and checked.
enum class ReplyCheck : uint8_t {
    None,       // no reply: the frame echo completes the exchange
    Sum8,       // last byte = 0xFF - sum of the data bytes
    Sum16,      // last two bytes, low first = 0xFFFF - 16-bit sum of the data bytes
    Ack,        // the first byte must be 0x01
    Plain,      // no checksum
    Ignored,    // read and not interpreted
    SixOrEight, // after a fixed wait up to 8 bytes are read; 6 or 8 are
                // accepted, the last a Sum8 checksum
};

struct Command {
    uint8_t code = 0;
    uint8_t frameLength = 0;  // byte 0 of the frame: bytes after it without the checksum
    bool frameEcho = true;    // false: no echo step, the reply starts with the echo byte (ignored)
    int replyLength = 0;      // reply bytes after the echo, checksum (and leading echo byte) included
    ReplyCheck check = ReplyCheck::None;

    int parameterCount() const { return frameLength - 1; }
    bool operator==(const Command &) const = default;
};

struct OperationEntry {
    Command command;
    Timing timing;
};

// The command and time-outs of an operation of a kind; empty where the kind
// has no such operation.
std::optional<OperationEntry> operationEntry(int kind, Operation op);

// The frame of a command: N, code, parameters, checksum. Empty when the
// number of parameters does not match the command.
std::vector<uint8_t> buildFrame(const Command &command, std::span<const uint8_t> parameters);

// Slot parameters, low byte first.
std::array<uint8_t, 2> slotBytes(int slot);

// One attempt of an exchange (steps 1 to 4). Returns the data of the reply
// (without its checksum and leading echo byte; the whole reply for Ack, Plain
// and Ignored; nothing for None), or empty when a step failed; `badChecksum`
// (when given) tells whether the reply came whole with a wrong checksum.
std::optional<std::vector<uint8_t>> attempt(SerialLine &line, Clock &clock, uint8_t address,
                                            const Command &command, const Timing &timing,
                                            std::span<const uint8_t> frame, bool *badChecksum = nullptr);

// The exchange with its attempts; empty when every attempt failed. With
// `badChecksum` given, a reply with a wrong checksum ends the exchange at
// once (no further attempt) and sets it.
std::optional<std::vector<uint8_t>> exchange(SerialLine &line, Clock &clock, uint8_t address,
                                             const Command &command, const Timing &timing,
                                             std::span<const uint8_t> frame, bool *badChecksum = nullptr);

// ---------------------------------------------------------------------------
// Reply decoders. Each returns empty on a reply of the wrong size or a BCD
// digit above 9.

// Accounting quantity from the data of a read-accounting reply: kind 1 five
// bytes (the first not used, then a signed 32-bit big-endian number of
// thousandths); kinds 2, 3 four bytes of BCD, 5 integer and 3 fraction
// digits; kinds 5, 9 four bytes with a sign in bit 7 of the first byte, then
// 3 bits, a nibble and three bytes of BCD digits.
std::optional<double> decodeAccounting(int kind, std::span<const uint8_t> data);

// Barcode from the reply data: kind 1 sixteen characters, the others twelve;
// leading "0" characters removed.
std::optional<QString> decodeBarcode(int kind, std::span<const uint8_t> data);

// Firmware version from a version reply's data: the four BCD digits of its
// first two bytes ("0150").
std::optional<QString> decodeVersion(std::span<const uint8_t> data);

// Parameters of the clock frame: seconds, minutes, hours, 0, day, month,
// two-digit year, each two BCD digits. Empty for an invalid time or date.
std::optional<std::array<uint8_t, 7>> clockParameters(const QTime &time, const QDate &date);

} // namespace familyb

// Registers the drivers of kinds 1, 2, 3, 5, 9 and 13.
void registerFamilyBDrivers();

} // namespace kvelto
