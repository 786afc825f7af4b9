#pragma once
// "ККМ Ранта-Б" (kind 19): requests and answers in length-prefixed frames
//   0x00, a, address, code, data..., sum
// where a counts the bytes after it (address, code, data and the sum) and the
// sum is that of the address, code and data modulo 256. The address is the
// low byte of the device number; an answer code 0xFF means the register
// reports an error.
//
// Products are 37-byte images (name in code page 866, 13 code digits, seven
// price digits, section byte, type byte), numbered 1..1800. The accounting
// is summed from the sales journal, read record by record.

#include "core/tovar.h"
#include "exchange/drivers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kvelto::rantab {

inline constexpr int Kind = 19;
inline constexpr int ProductCount = 1800;
inline constexpr int ImageBytes = 37;
inline constexpr int Attempts = 3;
inline constexpr int WaitMs = 3000;

enum Command : uint8_t { CmdReadProduct = 0x08, CmdWriteProduct = 0x09, CmdJournalCount = 0x0A, CmdJournalRecord = 0x12 };
enum Answer : uint8_t {
    AnsReadProduct = 0x88,
    AnsWriteProduct = 0x89,
    AnsJournalCount = 0x8A,
    AnsJournalRecord = 0x8B,
    AnsError = 0xFF,
};

using Image = std::array<uint8_t, ImageBytes>;

std::vector<uint8_t> frame(uint8_t address, uint8_t code, std::span<const uint8_t> data = {});

// An answer frame as received (0x00, a, the a bytes): whether its length
// byte and sum are right.
bool frameIntact(std::span<const uint8_t> answer);

// The image of a product; error 7 for a price outside 0..99999.99, error 8
// for a section the byte cannot hold (the byte is Section - 1, the read adds
// 1 back).
struct Encoded {
    Image image{};
    int error = 0;
};
Encoded encodeImage(const TTovar &tovar);
// Code, Name, Price, Section, TovarType of an image; false when a price
// byte is not a digit 0..9.
bool decodeImage(std::span<const uint8_t, ImageBytes> image, TTovar &tovar);

// A journal line as the accounting sees it (from the answer frame).
struct JournalLine {
    int productNo = 0;
    int quantity = 0;
    int type = 0; // 1 return, 3 cash-in, 4 cash-out, others sales
    bool weighed = false;
};
// Nothing when the frame is too short to hold the line.
std::optional<JournalLine> journalLine(std::span<const uint8_t> answer);
// What the line adds to its product's total (0 for lines that do not count:
// cash-in, cash-out, numbers outside 1..1800).
double lineQuantity(const JournalLine &line);
bool countsForProduct(const JournalLine &line);

void registerDriver();

} // namespace kvelto::rantab
