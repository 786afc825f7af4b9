#pragma once
// Link family A, the header link of "ДОРК - 10" (kind 0).
//
// The line runs without parity. Every exchange starts with a purge and a
// 10-byte command header, written one byte per write:
//
//   F1, address hi, F2, address lo, command, parameter lo, parameter hi,
//   1 for commands 1 and 2 (else 0), 0, 0xFF - (sum of bytes 4..8)
//
// The device acknowledges the header by echoing its last byte; then the
// command goes on as its exchange table below says. The base lock uses a
// second frame type, a memory write of one data byte:
//
//   F0 F0 F0 F0 F0 F0, 09, n, memory address hi, lo, device code lo, hi,
//   0xFF - (sum of the six bytes before it)
//
// echoed by its last byte, then the n data bytes, answered by their sum.
//
// The products live in device memory as 32-byte images, exchanged four at a
// time (block b holds slots 4b..4b+3). The device object buffers one block
// (Cache, CachedBlock, DirtyBlock): a write sets its record in the buffered
// block, which goes to the device when its last record is set, when a write
// or a read moves on to another block, or at FlushBlock.

#include "core/currency.h"
#include "core/tovar.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kvelto {

class Clock;
class SerialLine;

namespace familya {

// Baud rate the device list forces for this kind.
inline constexpr int BaudRate = 10416;

// Commands of the header frame.
enum Command : uint8_t {
    ReadUchetCommand = 1,
    ClearUchetCommand = 2,
    ReadBlockCommand = 3,
    WriteBlockCommand = 4,
    ReadBarCodeCommand = 5,
};

// One header exchange: the header acknowledged within echoMs, then the
// reply (or, for the block write, the answer to the sent block) of
// replyBytes within replyMs. `attempts` counts the whole exchange, or only
// the header when headerOnlyRetried; `failurePauseMs` is waited after every
// failed attempt.
struct HeaderExchange {
    uint8_t command;
    int echoMs;
    int replyBytes;
    int replyMs;
    int attempts;
    bool headerOnlyRetried;
    int failurePauseMs;
};

inline constexpr HeaderExchange ReadUchetExchange{ReadUchetCommand, 200, 7, 250, 5, false, 0};
inline constexpr HeaderExchange ClearUchetExchange{ClearUchetCommand, 200, 3, 250, 5, true, 0};
inline constexpr HeaderExchange ReadBlockExchange{ReadBlockCommand, 200, 131, 400, 5, false, 0};
// The device answers the sent block with one byte that must be 0x01.
inline constexpr HeaderExchange WriteBlockExchange{WriteBlockCommand, 200, 1, 300, 5, false, 5};
inline constexpr HeaderExchange ReadBarCodeExchange{ReadBarCodeCommand, 200, 16, 200, 1, false, 0};

// The memory write: the frame echoed within echoMs, up to `attempts` times;
// then the data once, answered within answerMs.
struct MemoryWriteExchange {
    int echoMs;
    int attempts;
    int answerMs;
};
inline constexpr MemoryWriteExchange MemoryWrite{50, 5, 50};

// Answer byte of a successful clear or block write.
inline constexpr uint8_t AcceptedByte = 0x01;

// Device memory byte holding the base lock (1 locked, 0 unlocked).
inline constexpr uint16_t LockMemoryAddress = 0xF718;

inline constexpr int ImageSize = 32;
inline constexpr int RecordsPerBlock = 4;
inline constexpr int BlockImageBytes = ImageSize * RecordsPerBlock;  // 128
inline constexpr int BlockFrameBytes = BlockImageBytes + 2;           // with the checksum
inline constexpr int BlockReplyBytes = 1 + BlockImageBytes + 2;       // status, images, checksum
inline constexpr int UchetReplyBytes = 7;
inline constexpr int BarCodeBytes = 16;
inline constexpr int HeaderBytes = 10;
inline constexpr int MemoryWriteFrameBytes = 13;

using Image = std::array<uint8_t, ImageSize>;
using Block = std::array<TTovar, RecordsPerBlock>;

// Frames.
std::array<uint8_t, HeaderBytes> header(uint16_t address, uint8_t command, uint16_t parameter);
std::array<uint8_t, MemoryWriteFrameBytes> memoryWriteFrame(uint16_t memoryAddress, uint16_t deviceCode,
                                                           uint8_t dataCount);
// The device code of the memory write: the last four decimal digits of the
// register number, each one hexadecimal digit, fewer digits padded with
// leading zeros (51234 gives 0x1234, 7 gives 0x0007).
uint16_t deviceCode(int kkmNum);

// The largest price the image carries: 9 digits, 7 integer and 2 fraction.
inline constexpr Currency MaxPrice = Currency::fromRaw(99999999900);
// Whether the price, rounded to kopecks, fits the image (negative prices
// do not).
bool priceFits(Currency price);

// The image of a record as the block write sends it: code trimmed, padded
// with "0" on the left, its first 12 characters, index byte 0; a section
// outside 1..8 sent as 1, a weighed flag other than 0 and 1 as 0; name cut
// and blank-padded to 12, in KOI-7 N2. Empty when the price does not fit.
std::optional<Image> encodeImage(const TTovar &tovar);
// A record from its image; empty when a price digit is not decimal.
std::optional<TTovar> decodeImage(std::span<const uint8_t, ImageSize> image);

// The 130 bytes of a block write: four images and 0xFFFF - (16-bit sum of
// the 128 image bytes), low byte first. Empty when a price does not fit.
std::optional<std::array<uint8_t, BlockFrameBytes>> encodeBlock(const Block &records);
// Checksum of a block read reply: 0xFFFF - (16-bit sum of the status byte
// and the four images), low byte first. False for a reply of another length.
bool blockReplyChecksumOk(std::span<const uint8_t> reply);
// The four records of a block read reply (checksum not looked at); empty
// for a reply of another length or a price digit that is not decimal.
std::optional<Block> decodeBlockReply(std::span<const uint8_t> reply);

// Accounting reply d0..d4 and 0xFFFF - (16-bit sum of d0..d4), low byte
// first. False for a reply of another length.
bool uchetReplyChecksumOk(std::span<const uint8_t> reply);
// The quantity: the BCD digits of d4, d3, d2, d1 read as 5 integer and 3
// fraction digits; empty for another length or a digit that is not decimal.
std::optional<double> decodeUchetReply(std::span<const uint8_t> reply);

// The barcode of a barcode reply: the 16 characters with the leading "0"
// characters removed.
QString decodeBarCode(std::span<const uint8_t> reply);

} // namespace familya

// Installs the driver of "ДОРК - 10" (kind 0).
void registerFamilyADrivers();

} // namespace kvelto
