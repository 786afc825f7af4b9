#pragma once
// The "dork10" emulator: a "ДОРК - 10" scanner on its header link. The line
// runs at 10416 baud without a ninth bit; the device's 16-bit address (the
// decimal digits of its device number read as hexadecimal, device 12 is
// 0x0012) travels inside every command header.
//
// Command header, 10 bytes:
//   F1, address high, F2, address low, command, parameter low, parameter
//   high, f, 00, s   (f = 1 for commands 1 and 2, else 0;
//                     s = 0xFF - sum of the five bytes before it)
// The device echoes s; then, per command (slot = parameter):
//   1 read accounting   reply d0, d1..d4, c lo, c hi: d0 = 0, d1..d4 the
//                       accounting digits as stored (d4 highest, 5 + 3
//                       digits), c = 0xFFFF - sum of d0..d4
//   2 clear accounting  the slot's accounting becomes 0; reply 01 FE FF
//                       (0x01 and its 16-bit checksum as above)
//   3 read block        parameter = first slot of the block (a multiple of
//                       4); reply 00 (status), four 32-byte images,
//                       c lo, c hi: c = 0xFFFF - sum of the 129 bytes before
//   4 write block       parameter as for 3; the device then takes 128 image
//                       bytes and c lo, c hi (0xFFFF - sum of the 128); a
//                       right block is stored and answered 01, a wrong one
//                       is dropped and answered 00
//   5 read barcode      parameter 0; reply the last barcode as 16 characters,
//                       right-aligned, padded on the left with "0"
// A header with a wrong checksum, another address, another f or byte 8, an
// unknown command or a parameter out of range gets no answer.
//
// Memory write, 13 bytes:
//   F0 F0 F0 F0 F0 F0, 09, n, memory address high, low, device code low,
//   high, s   (s = 0xFF - sum of the six bytes before it)
// For its own device code (and n of at least 1) the device echoes s, takes
// n data bytes, stores them from the memory address on and answers their
// sum. Byte 0xF718 is the base lock (1 locked, 0 open).
//
// Framing: a pause of more than 20 ms inside a header, a memory-write frame,
// block data or memory data starts over. While the device waits for block
// data, ten bytes that form a valid header for it are taken as that header
// (the host gave up on the block, having seen its echo lost or garbled).
// Memory data has no such escape: after a lost memory-write echo, the first
// byte of the host's next frame is taken as the data byte and answered.
//
// Faults: every switch of DeviceModel acts on the answers above (the header
// and memory-frame echoes are echoes; everything after them is a reply). The
// link knows no busy indication: the busy switch is never consulted.
//
// State, kept in the state folder when one is set: "slots.bin" (the 4096
// images of 32 bytes, slot 0 first) and "state.ini": section "Dork10", keys
// "DeviceCode" (four hexadecimal digits) and "LastBarCode"; section "Uchet",
// one key per slot with non-zero accounting (slot number, 0-based) holding
// its eight digits d4 d3 d2 d1 as hexadecimal text; section "Memory", one key
// per written memory byte (four hexadecimal digits) holding its value (two).

#include "sim/devicemodel.h"

#include <QByteArray>
#include <array>
#include <map>
#include <optional>

namespace kvelto {

class Dork10Model : public DeviceModel {
public:
    static constexpr int kBaud = 10416;
    static constexpr int kSlots = 4096;
    static constexpr int kImageSize = 32;
    static constexpr int kBlockSlots = 4;
    static constexpr uint16_t kLockAddress = 0xF718;
    static constexpr int64_t kFrameGapUs = 20000;

    // Commands of the header.
    enum Command : uint8_t {
        ReadUchet = 1,
        ClearUchet = 2,
        ReadBlock = 3,
        WriteBlock = 4,
        ReadBarCode = 5,
    };

    using Image = std::array<uint8_t, kImageSize>;
    // Accounting as the device holds it: d1, d2, d3, d4 (d4 holds the
    // highest digits).
    using UchetBytes = std::array<uint8_t, 4>;

    // An image in readable form. Encoding pads the code on the left with "0"
    // to 12 characters (the first 12 kept) and stores the index of its first
    // character in byte 13; the price is 10 BCD digits of kopecks; the name
    // is cut or blank-padded to 12 characters in KOI-7 N2.
    struct Product {
        QString code;             // decoded: characters from byte 13's index on, leading "0" removed; empty when byte 0 is 0
        uint8_t vesi = 0;         // byte 12
        int64_t priceKopecks = 0; // decoded: all ten digits; -1 when a nibble is above 9
        QString name;             // decoded: the 12 characters, KOI-7 N2 read back
        uint8_t section = 1;      // byte 31
        bool operator==(const Product &) const = default;
    };

    // `address`: two bytes, high first (one byte is taken as the low byte).
    // `format` is ignored: the device always runs at 10416 baud without a
    // ninth bit.
    explicit Dork10Model(std::vector<uint8_t> address, LineFormat format = {});

    uint16_t deviceAddress() const { return m_deviceAddress; }

    // Product memory (slot 0..4095; out-of-range slots are ignored / read
    // as an empty image).
    Image image(int slot) const;
    void setImage(int slot, const Image &image);
    Product product(int slot) const { return decodeImage(image(slot)); }
    void setProduct(int slot, const Product &p) { setImage(slot, encodeImage(p)); }
    static Image encodeImage(const Product &p);
    static Product decodeImage(const Image &image);

    // Accounting per slot.
    UchetBytes uchetBytes(int slot) const;
    void setUchetBytes(int slot, const UchetBytes &bytes);
    // In thousandths (0..99999999); empty when a stored nibble is above 9.
    std::optional<int64_t> uchet(int slot) const;
    void setUchet(int slot, int64_t thousandths);

    // The last barcode scanned: up to 16 characters (more are cut from the
    // left).
    const QByteArray &lastBarCode() const { return m_lastBarCode; }
    void setLastBarCode(const QByteArray &code);

    // The device code memory writes must carry (formed by the host from the
    // register number); 0x0000 unless set.
    uint16_t deviceCode() const { return m_deviceCode; }
    void setDeviceCode(uint16_t code);
    // Memory written by memory writes; empty for a byte never written.
    std::optional<uint8_t> memory(uint16_t address) const;
    const std::map<uint16_t, uint8_t> &memoryBytes() const { return m_memory; }
    bool baseLocked() const { return memory(kLockAddress).value_or(0) != 0; }

    // What the device has served: acknowledged headers per command (1..5),
    // blocks stored, memory writes completed.
    int headers(int command) const;
    int blocksWritten() const { return m_blocksWritten; }
    int memoryWrites() const { return m_memoryWrites; }

    bool loadState() override;
    QString slotsPath() const;
    QString statePath() const;

    // KOI-7 N2 of the names: text to device bytes and back.
    static QByteArray toKoi7(const QString &text);
    static QString fromKoi7(QByteArrayView bytes);

protected:
    void onByte(uint8_t byte) override;
    void onFramingError() override { reset(); }

private:
    enum class Phase { Idle, BlockData, MemoryData };

    void reset();
    void scanIdle();
    // A complete 10-byte header with the right markers and checksum.
    static bool isHeader(const std::vector<uint8_t> &b);
    bool isMine(const std::vector<uint8_t> &b) const;
    void header(const std::vector<uint8_t> &b);
    void memoryFrame(const std::vector<uint8_t> &b);
    void blockData();
    void memoryData();

    void replyUchet(int slot);
    void replyBlock(int firstSlot);
    void replyBarCode();

    void saveSlots() const;
    void saveUchet(int slot) const;
    void saveMemory(uint16_t address) const;

    uint16_t m_deviceAddress = 0;
    std::vector<uint8_t> m_memoryImages; // kSlots × kImageSize
    std::vector<UchetBytes> m_uchet;
    QByteArray m_lastBarCode;
    uint16_t m_deviceCode = 0;
    std::map<uint16_t, uint8_t> m_memory;

    Phase m_phase = Phase::Idle;
    std::vector<uint8_t> m_buf;
    int64_t m_lastByteUs = 0;
    int m_blockSlot = 0;        // BlockData: first slot of the block
    uint16_t m_memAddress = 0;  // MemoryData
    int m_memCount = 0;

    std::array<int, 6> m_headers{};
    int m_blocksWritten = 0;
    int m_memoryWrites = 0;
};

} // namespace kvelto
