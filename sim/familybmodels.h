#pragma once
// Emulators of the parity-addressed scanners: "ДОРК - 20" (kind 1),
// "ДОРК - 30" (2), "ДОРК - 50" (3), "ДОРК - 70" (5), "ДОРК - 51" (9) and
// "ТР-4" (13).
//
// The address is one byte, the decimal digits of the device number read as
// hexadecimal (device 12: 0x12); given more bytes the model keeps the last.
//
// One exchange, as the device sees it:
//   host:   address byte, ninth bit set         device: the address byte
//   host:   N, command, parameters..., s        device: s (the frame echo)
//           (ninth bit clear; N = number of bytes after N without s;
//           s = 0xFF - sum of N, command and parameters)
//   device: the reply of the command, when it has one.
// Parameters are little-endian (slot low byte first). Reply checksums: one
// byte 0xFF - sum of the data bytes; "ДОРК - 20" two bytes, 0xFFFF - 16-bit
// sum of the data bytes, low byte first.
//
// Commands (N in brackets; slot = 0-based product slot):
//   kind 1:  1 read accounting (3)    reply 0x01, value (4), checksum (2)
//            2 clear accounting (3)   reply 0x01 0xFE 0xFF
//            3 read product (3)       reply 0x01, image (24), checksum (2)
//            4 write product (0x1B)   reply 0x01 0xFE 0xFF
//            5 read barcode (3, params 0 0)    reply 16 characters, no checksum
//            6 lock, 7 unlock (3, params 0 0)  reply 0x01 0xFE 0xFF
//   kinds 2, 3, 5, 9, 13 (the ones each kind has):
//            1 read accounting (4, slot, 1)   reply value (4), checksum
//              (not kind 13)
//            2 clear accounting (4, slot, 1)  echo only
//            3 read product (3)      reply image (32/35/34), checksum
//            4 write product (0x23/0x26/0x25) echo only
//            8 read barcode (1)      one reply of 13 bytes: s in place of the
//              echo, then 12 characters, no checksum
//            12 read version (1), kinds 5, 9: reply the version data bytes
//              (5 unless set otherwise; 7 for kind 9's 8-byte form), checksum
//            5 record count (1), kind 9: echo, then 2 bytes, count low first
//            31 set clock (8), kind 13: seconds, minutes, hours, 0, day,
//              month, year (BCD); reply those 7 bytes and a checksum
//   Control tape (5, 6, 7 and 13) and free sums (10, 11) go to
//   controlTapeCommand(), which by default understands none of them.
//
// Accounting values (4 bytes per slot, thousandths of a piece or kilogram):
//   kind 1        signed 32-bit big-endian;
//   kinds 2, 3    8 BCD digits, 5 integer and 3 fraction, no sign;
//   kinds 5, 9    bit 7 of byte 0 the sign (1 negative), then the digits in
//                 bits 4..6 of byte 0, its low nibble and bytes 1..3 (BCD);
//   kind 13       kept as kinds 2, 3 (it can only be cleared over the line).
//
// What the device does with what it does not understand:
//   - a frame whose checksum is wrong, whose command the kind lacks, whose N
//     differs from the command's, whose fixed parameter bytes (the trailing 1
//     of commands 1 and 2, the 0 0 of kind 1's commands 5..7, the zero byte of
//     the clock) differ, or whose slot lies beyond the base: no echo, nothing
//     done (rejectedFrames() counts it);
//   - the device leaves the selection after every frame, understood or not:
//     each exchange starts with the address again;
//   - a character at another rate or without a ninth bit is a framing error:
//     it drops the frame being received and the selection;
//   - a character with the ninth bit set inside a frame starts a new
//     selection (the frame so far is dropped);
//   - a gap longer than 20 ms (three characters at slow rates) inside a frame
//     drops the bytes before it.
// The link needs the ninth bit: on a line without one (kvelto-sim on a
// pseudo-terminal) the device hears no address and never answers; serve it
// on a socket line.
//
// Fault switches: the echoes are the address echo and the frame echo, in
// that order (wrongEcho(1) spoils the address echo); lateReply, shortReply,
// badChecksum and trailingGarbage act on replies only, so commands that only
// echo are untouched by them; badChecksum on a reply without a checksum
// (barcode, record count) spoils its last character; the leading byte of
// the 13-byte barcode reply belongs to the reply, so wrongEcho leaves it
// alone (the host ignores it anyway). Family B has no busy
// indication: the busy switch is never taken and has no effect.
//
// A slot never written holds the image of an empty product: code
// "000000000000" (ТР-4: zero bytes), price 0, section 1, name of blanks
// (ТР-4: zero bytes), and for the 32-byte image byte 13 = 12.
//
// State (when a state folder is set): "slots.bin" (the images and the
// accounting of every slot) and "state.ini" (section "Device": Barcode,
// Locked, Version, Clock), written by saveState() and when the emulator ends
// with unsaved changes, read by loadState().

#include "sim/devicemodel.h"

#include <QDateTime>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvelto {

namespace familybsim {

using Bytes = std::vector<uint8_t>;

uint8_t checksum8(std::span<const uint8_t> bytes);   // 0xFF - sum
uint16_t checksum16(std::span<const uint8_t> bytes); // 0xFFFF - 16-bit sum
// A frame: N, command, parameters, checksum.
Bytes frame(uint8_t command, std::span<const uint8_t> params);
// Digits (even count) packed two per byte, high nibble first; 'A'..'F' give
// the nibbles 10..15 (device data that is not BCD).
Bytes packDigits(std::string_view digits);
// The digits of packed bytes; empty when a nibble is above 9.
std::optional<std::string> unpackDigits(std::span<const uint8_t> bytes);

} // namespace familybsim

// A product image taken apart into its fields, as stored (no character set
// conversion, no digit interpretation). Fields an image lacks stay 0/empty.
struct FamilyBProduct {
    // 12 characters (32-, 35- and 34-byte images; zero bytes kept) or the 12
    // BCD digits of the 24-byte image.
    std::string code;
    // The price digits: 10 (24- and 32-byte images), 8 (35-byte image), the
    // 10 quantity digits of the 34-byte image. Empty after a nibble above 9.
    std::string price;
    // 35-byte image: the price field as a 32-bit big-endian number (the
    // binary price coding of "ДОРК - 51" for piece products).
    uint32_t priceBinary = 0;
    int section = 0;   // 24/32-byte: its byte; 35-byte: bits 0..6 of byte 12
    int vesi = 0;      // 32-byte: byte 12; 35-byte: bit 7 of byte 12
    int tg = 0;        // 35-byte: byte 13
    int codeZeros = 0; // 32-byte: byte 13, the number of padding zeros
    std::string name;  // name bytes as stored, padding included
};

class FamilyBModel : public DeviceModel {
public:
    using Bytes = familybsim::Bytes;

    enum class Action : uint8_t {
        ReadAccounting, ClearAccounting, ReadProduct, WriteProduct, ReadBarcode,
        Lock, Unlock, ReadVersion, RecordCount, SetClock, ControlTape,
    };
    struct Command {
        uint8_t code;
        uint8_t n; // frame byte 0
        Action action;
    };

    ~FamilyBModel() override;

    int deviceKind() const { return m_kind; }
    int slotCount() const { return m_slots; }
    size_t imageSize() const { return m_imageSize; }
    std::span<const Command> commands() const;
    // Width of the barcode field of the kind: 16 (kind 1) or 12.
    size_t barcodeWidth() const { return m_kind == 1 ? 16 : 12; }

    // Raw images. setImage() refuses a slot out of range or a size other
    // than imageSize().
    Bytes image(int slot) const;
    bool setImage(int slot, std::span<const uint8_t> image);
    Bytes blankImage() const;
    // The image taken apart / built from fields. composeImage pads what is
    // short: code on the left with '0' (34-byte image: an empty code gives
    // zero bytes), price on the left with '0' (an empty price in a 35-byte
    // image puts priceBinary), name on the right with blanks (34-byte image:
    // an empty name gives zero bytes); longer texts are cut.
    FamilyBProduct product(int slot) const;
    Bytes composeImage(const FamilyBProduct &p) const;
    bool setProduct(int slot, const FamilyBProduct &p) { return setImage(slot, composeImage(p)); }

    // Accounting of a slot: the 4 value bytes as sent, or the value in
    // thousandths decoded/encoded per kind (see above). setAccounting refuses
    // a value the kind cannot hold.
    std::array<uint8_t, 4> accountingBytes(int slot) const;
    bool setAccountingBytes(int slot, std::array<uint8_t, 4> bytes);
    std::optional<int64_t> accounting(int slot) const;
    bool setAccounting(int slot, int64_t thousandths);

    // The last scanned barcode, as the device keeps its characters. The reply
    // pads it on the left with '0' to barcodeWidth(); a longer one is cut to
    // its first barcodeWidth() characters.
    const std::string &lastBarcode() const { return m_barcode; }
    void setLastBarcode(std::string barcode);

    // Traffic seen: selections by the address, understood frames per command,
    // frames not understood.
    int selections() const { return m_selections; }
    int frames(uint8_t command) const { return m_frameCount[command]; }
    int rejectedFrames() const { return m_rejected; }

    bool loadState() override;
    bool saveState() const;

protected:
    FamilyBModel(QString name, int kind, std::vector<uint8_t> address, LineFormat format);

    // The answer to a command this class leaves to a subclass: whether the
    // frame is echoed and the reply that follows (empty: none).
    struct Answer {
        bool echo = true;
        Bytes reply;
    };
    // Control tape and free sums: std::nullopt = not understood (no echo).
    virtual std::optional<Answer> controlTapeCommand(uint8_t command, std::span<const uint8_t> params);
    // Record count of kind 9 (command 5).
    virtual int controlTapeRecordCount() const { return 0; }
    // Marks the state as changed (saved when the emulator ends).
    void touch() { m_dirty = true; }

    // Base lock (kind 1).
    bool isLocked() const { return m_locked; }
    void setLocked(bool on);

    // Version reply (kinds 5 and 9): the data bytes, the checksum follows.
    // b0, b1 hold the four BCD digits of the version.
    const Bytes &versionReplyData() const { return m_versionData; }
    void setVersionReplyData(Bytes data);
    // Sets b0, b1 from four digits ("0150"); false for anything else.
    bool setVersion(std::string_view fourDigits);
    // Resizes the reply to `bytes` bytes in all (6 or 8; data zero-filled).
    void setVersionReplyLength(int bytes);
    // The four digits of b0, b1; empty when they are not BCD.
    std::string version() const;

    // Clock (kind 13): seconds, minutes, hours, 0, day, month, year as the
    // last command 31 sent them (all zero before the first one).
    const std::array<uint8_t, 7> &clockBytes() const { return m_clock; }
    // The clock as a date and time (years 2000..2099); empty when a byte is
    // not BCD or the date or time is impossible.
    std::optional<QDateTime> clockDateTime() const;
    int clockSets() const { return m_clockSets; }

    void onAddressed() override;
    void onDeselected() override;
    void onByte(uint8_t byte) override;
    void onFramingError() override;

private:
    void endExchange();
    void frameByte(uint8_t byte);
    void frameComplete(const Bytes &f);
    bool execute(const Command &c, std::span<const uint8_t> params, uint8_t s);
    bool fixedParamsRight(const Command &c, std::span<const uint8_t> params) const;
    const Command *findCommand(uint8_t code) const;
    uint8_t maxN() const;
    Bytes statusReply() const;
    Bytes withChecksum(Bytes data) const;
    Bytes barcodeField() const;
    QString slotsPath() const;
    QString iniPath() const;

    int m_kind;
    int m_slots;
    size_t m_imageSize;
    Bytes m_images;
    std::vector<std::array<uint8_t, 4>> m_accounting;
    std::string m_barcode;
    bool m_locked = false;
    Bytes m_versionData;
    std::array<uint8_t, 7> m_clock{};
    int m_clockSets = 0;

    Bytes m_frame;
    int64_t m_lastByteUs = 0;
    int m_selections = 0;
    std::array<int, 256> m_frameCount{};
    int m_rejected = 0;
    mutable bool m_dirty = false;
};

// "ДОРК - 20" (kind 1): 4096 slots of 24-byte images, base lock.
class Dork20Model : public FamilyBModel {
public:
    explicit Dork20Model(std::vector<uint8_t> address, LineFormat format = {});
    using FamilyBModel::isLocked;
    using FamilyBModel::setLocked;
};

// "ДОРК - 30" (kind 2) and "ДОРК - 50" (kind 3): 12288 slots of 32-byte
// images.
class Dork30Model : public FamilyBModel {
public:
    explicit Dork30Model(std::vector<uint8_t> address, LineFormat format = {});

protected:
    Dork30Model(QString name, int kind, std::vector<uint8_t> address, LineFormat format);
};

class Dork50Model : public Dork30Model {
public:
    explicit Dork50Model(std::vector<uint8_t> address, LineFormat format = {});
};

// "ДОРК - 70" (kind 5): 11234 slots of 35-byte images, version "0150"
// (6-byte reply) unless set.
class Dork70Model : public FamilyBModel {
public:
    explicit Dork70Model(std::vector<uint8_t> address, LineFormat format = {});
    using FamilyBModel::setVersion;
    using FamilyBModel::setVersionReplyData;
    using FamilyBModel::version;
    using FamilyBModel::versionReplyData;
};

// "ДОРК - 51" (kind 9): 25000 slots of 35-byte images, version "0150"
// (6-byte reply) unless set; the version reply may be 6 or 8 bytes long (or
// any length, to show a host what it must refuse).
class Dork51Model : public FamilyBModel {
public:
    explicit Dork51Model(std::vector<uint8_t> address, LineFormat format = {});
    using FamilyBModel::setVersion;
    using FamilyBModel::setVersionReplyLength;
    using FamilyBModel::setVersionReplyData;
    using FamilyBModel::version;
    using FamilyBModel::versionReplyData;
    // Whether the version selects the binary price of piece products: the
    // four digits read as a number above 15.
    bool binaryPrices() const;
};

// "ТР-4" (kind 13): 15000 slots of 34-byte images, a clock.
class Tr4Model : public FamilyBModel {
public:
    explicit Tr4Model(std::vector<uint8_t> address, LineFormat format = {});
    using FamilyBModel::clockBytes;
    using FamilyBModel::clockDateTime;
    using FamilyBModel::clockSets;
};

} // namespace kvelto
