#pragma once
// Emulators of the select-link registers "ККМ Тирос-20" (kind 4),
// "ККМ Тирос-11" (kind 8) and "ККМ Тирос-12" (kind 20).
//
// Address: one byte, heard with the ninth bit set (mark). Kind 4 uses the
// inverted BCD of the last two digits of its register number (register 5:
// 0xFA) and answers its address with the address byte, or 0x65 while busy.
// Kinds 8 and 20 use their device number (0..15) and answer with a status:
// the number in the low nibble, bit 6 while busy, bit 7 when refusing.
//
// One exchange, as the register sees it:
//   host:     address (mark)            register: echo / status
//   host:     N, command, params..., s  (space; s = 0xFF - sum of the bytes
//             before it; 16-bit values low byte first)
//   register: s (the acknowledgement), then the answer of the command:
//             n, n data bytes, 0xFF - (n + sum of the data).
// The register leaves the selection after every frame. A frame with a wrong
// checksum, an unknown command, the wrong N or a slot beyond the base gets
// no acknowledgement (rejectedFrames() counts it).
//
// Commands (N in brackets):
//   kind 4:  01 write product (35: slot16, image)    ack only; then busy
//               for writeBusyMs (the address is answered 0x65)
//            02 read product (3: slot16)             answer the image
//            03 write accounting (8: slot16, 4, 4 bytes)  ack only
//            04 read accounting (4: slot16, 4)       answer 4 bytes
//            06 read memory (4: addr16, count)       answer count bytes;
//               0x2AD9: the last barcode, 12 characters left-padded with '0'
//            0A lock (2: 1 lock / 0 unlock)          ack only
//            13 baud (2: code)  ack at the old rate, then the new one:
//               0 9600, 1 19200, 2 28800, 3 38400, 4 57600, 5 115200
//   kind 8:  01 write product (34: slot, image)      ack only
//            02 read product (2: slot)               answer the image; an
//               empty slot is 32 bytes 0xFF
//            06 read memory (4: addr16, 1)  0x4B3E, 0x4B3F: the journal
//               pointer (high, low) = records + 1
//            16 read journal (4: addr16, count)  records of 11 bytes from
//               0x2500; 0xFF past the last one
//   kind 20: 01 write product (35: slot16, image)    answer [status]
//               (writeStatus(): 0 stored, 1 or 2 refused, not stored)
//            02 read product (3: slot16)  answer the image; an empty slot
//               answers 01 00 FE
//            03 erase part (2: page 0..4)  answer [status] (eraseStatus():
//               1 erased slots 2000 * page .. 2000 * page + 1999, 0 refused)
//            06 read memory (4: addr16, 1)  0x0C6A, 0x0C6B: the journal
//               counter (high, low) = records + 1
//            16 read journal (4: addr16, count)  records of 15 bytes from
//               0x0C00; 0xFF past the last one (the end mark)
//            23 baud (2: code)  ack, then 0 9600, 1 19200, 2 38400,
//               4 57600, 5 115200
//
// Images (32 bytes) are stored as sent; the helpers below build them from
// fields for tests and the demo content.
//
// Fault switches: echoes are the address answer and the acknowledgement;
// replies are the answers. busy(n) answers the next n addresses busy.

#include "sim/devicemodel.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvelto {

namespace tirossim {

using Bytes = std::vector<uint8_t>;

uint8_t inverted(std::span<const uint8_t> bytes); // 0xFF - sum
// Bitwise NOT of the sum (journal and image record checksums).
uint8_t notSum(std::span<const uint8_t> bytes);

// A kind 4 image from fields: code digits (up to 12, padded left with '0'),
// name (cp1251 bytes, up to 16, padded with blanks), price in kopecks
// (8 BCD digits), section, group.
Bytes image4(const std::string &code, const std::string &name, int64_t kopecks, int section, int tg);
// A kind 8 image (name up to 18 bytes, price 32-bit big-endian, section,
// record checksum).
Bytes image8(const std::string &code, const std::string &name, uint32_t kopecks, int section);
// A kind 20 image (price 40-bit big-endian, section, product type, record
// checksum).
Bytes image20(const std::string &code, const std::string &name, uint64_t kopecks, int section, int type);

// A kind 8 journal record.
struct Line8 {
    uint8_t flags = 0;      // 0x20 or 0x08: no sale; 0x02 return
    uint32_t sumKop = 0;
    int product = 1;
};
std::array<uint8_t, 11> record8(const Line8 &l);

// A kind 20 journal record.
struct Line20 {
    uint8_t flags = 0;      // 0x01 thousandths, 0x02 return, 0x08 cash-in,
                            // 0x0A cash-out, 0x20 invalid, 0x40 credit
    int cashier = 1;        // 0..15
    int section = 1;        // 1..16
    int discount = 0;       // 0..127
    bool surcharge = false;
    uint64_t sumKop = 0;    // 40 bits
    int hour = 12, minute = 0;
    int product = 1;        // 16 bits
    int quantity = 1;       // 16 bits
};
std::array<uint8_t, 15> record20(const Line20 &l);

} // namespace tirossim

class TirosModel : public DeviceModel {
public:
    using Bytes = tirossim::Bytes;
    enum class Variant { Tiros20, Tiros11, Tiros12 }; // kinds 4, 8, 20

    TirosModel(Variant variant, std::vector<uint8_t> address, LineFormat format);

    Variant variant() const { return m_variant; }
    int slotCount() const;
    int rate() const { return format().baud; }

    // Images as stored; an unwritten slot holds 0xFF bytes (kind 20 answers
    // it as empty).
    Bytes image(int slot) const;
    bool setImage(int slot, std::span<const uint8_t> image);
    bool slotEmpty(int slot) const;

    // Kind 4.
    std::array<uint8_t, 4> accountingBytes(int slot) const;
    bool setAccounting(int slot, int64_t thousandths); // 8 BCD digits
    void setLastBarcode(const std::string &chars);
    bool locked() const { return m_locked; }
    void setWriteBusyMs(int ms) { m_writeBusyMs = ms; }

    // Kinds 8 and 20: the journal, record by record.
    void appendJournal(std::span<const uint8_t> record);
    void clearJournal() { m_journal.clear(); m_records = 0; }
    int journalRecords() const { return m_records; }
    // The pointer/counter the memory read reports; -1: records + 1.
    void setJournalCounter(int value) { m_counterOverride = value; }

    // Kinds 8 and 20: the next n addresses are refused (bit 7).
    void refuse(int times) { m_refuse = times; }
    // Kind 20: the statuses of the write and erase answers.
    void setWriteStatus(uint8_t s) { m_writeStatus = s; }
    void setEraseStatus(uint8_t s) { m_eraseStatus = s; }

    // Traffic seen.
    int selections() const { return m_selections; }
    int busyAnswers() const { return m_busyAnswers; }
    int frames(uint8_t command) const { return m_frameCount[command]; }
    int rejectedFrames() const { return m_rejected; }
    const std::vector<int> &erasedPages() const { return m_erased; }

protected:
    void onAddressed() override;
    void onDeselected() override { m_frame.clear(); }
    void onByte(uint8_t byte) override;
    void onFramingError() override { m_frame.clear(); }

private:
    void execute(const Bytes &f);
    bool known(uint8_t command, size_t n) const;
    Bytes memory(uint16_t address, int count) const;
    Bytes journalBytes(uint16_t address, int count) const;
    void answer(const Bytes &data);
    int slotOf(const Bytes &f) const;
    int counter() const { return m_counterOverride >= 0 ? m_counterOverride : m_records + 1; }
    void switchRate(uint8_t code);

    Variant m_variant;
    Bytes m_images;
    std::vector<bool> m_written;
    std::vector<std::array<uint8_t, 4>> m_accounting;
    std::string m_barcode;
    bool m_locked = false;
    int m_writeBusyMs = 15;
    int64_t m_busyUntilUs = 0;
    Bytes m_journal;
    int m_records = 0;
    int m_counterOverride = -1;
    int m_refuse = 0;
    uint8_t m_writeStatus = 0;
    uint8_t m_eraseStatus = 1;

    Bytes m_frame;
    int m_selections = 0;
    int m_busyAnswers = 0;
    std::array<int, 256> m_frameCount{};
    int m_rejected = 0;
    std::vector<int> m_erased;
};

// kvelto-sim entries, with a little demo content.
std::unique_ptr<DeviceModel> makeTiros20Model(std::vector<uint8_t> address, LineFormat format);
std::unique_ptr<DeviceModel> makeTiros11Model(std::vector<uint8_t> address, LineFormat format);
std::unique_ptr<DeviceModel> makeTiros12Model(std::vector<uint8_t> address, LineFormat format);

} // namespace kvelto
