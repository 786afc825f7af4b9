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
//            5 record count (1), kind 9: echo, then 2 bytes, the number of
//              tape records low first
//            31 set clock (8), kind 13: seconds, minutes, hours, 0, day,
//              month, year (BCD); reply those 7 bytes and a checksum
//   Control tape and free sums (contents laid out further down):
//            5 block information (2, block), kinds 2, 3, 5: reply 7 data
//              bytes, checksum
//            6 tape record: kinds 2, 3, 5 (5, block, index lo, index hi, 1)
//              reply 5 data bytes (kind 5 of firmware "0140" or "0150": 6),
//              checksum; kind 9 (3, index lo, index hi) reply 16 data bytes,
//              checksum
//            7 clear the tape (1): echo only
//            10 free sums of a section (2, section 1..16), kinds 5, 9: reply
//              16 data bytes, checksum
//            11 clear the free sums (1), kinds 5, 9: echo only
//            13 rates of a block (3, block, type), kind 5: reply 34 data
//              bytes, checksum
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
// silenceFrom(step): a device that goes quiet at one step of every exchange
// (the address echo, the frame echo, or the reply) and stays quiet for the
// rest of it, until silenceFrom(std::nullopt). It still carries out what it
// understands. The leading byte of the 13-byte barcode reply belongs to the
// reply step.
//
// Control tape of "ДОРК - 30", "ДОРК - 50", "ДОРК - 70" (BlockTapeModel):
// eight blocks, one per shift. Block information, data b0..b6:
//   closed tape   b0, b1 the tape number (low first, 1..65534 but not 255),
//                 b2..b4 the closing date, b5, b6 the record count (low
//                 first). Kinds 2, 3: day, month, two-digit year in BCD.
//                 Kind 5: b2 bits 0..3 the units and bits 4..5 the tens of
//                 the day, bits 6..7 a year carry 0..3; b3 bits 0..3 the
//                 units and bit 4 the tens of the month; b4 the BCD year
//                 less the carry.
//   current tape  0xFF 0x00, b2..b4 zero, b5, b6 the record count;
//   empty block   seven 0xFF bytes.
// Records 1..count of a block, data b0..b5 (b5 sent by kind 5 of firmware
// "0140" or "0150" only): b0 bit 7 return, bits 0..6 and b1 the product
// number less one (high first); b2..b4 the quantity, six BCD digits in
// thousandths. Kind 5 free-sum line: b0 0x40 (bit 7 return), the sum in
// hundredths as eight BCD digits in the order b1, b4, b3, b2. Kind 5, b5:
// bit 7 cash-less, bit 6 taxed, bit 4 markup, bits 0..3 the rate number.
// A block or record index outside the block directory (block not 1..8,
// index not 1..count, trailing parameter not 1) is not understood: no echo.
// Clearing the tape leaves block 1 a current tape without records and
// blocks 2..8 empty. Kind 5 rates, per block and type (1 markups, 0
// discounts): four ASCII digits per rate 1..8 (two integer, two fraction),
// then two bytes: for type 0 the tax rate in BCD (two integer, two fraction)
// or 0xFF 0xFF for none, for type 1 always 0xFF 0xFF. Clearing the tape
// keeps the rates.
//
// Control tape of "ДОРК - 51" (Dork51Model): one running tape of up to
// 12288 records of 16 bytes, index 0 first; an index past the end is
// answered with sixteen 0xFF bytes (the end mark). Records:
//   item          b0 and b1 bits 0..3 the check number less one (low
//                 first), b1 bits 4..6 the section less one, bit 7 return;
//                 b2..b7 the barcode, 12 BCD digits; b8..b10 the quantity
//                 in thousandths, six BCD digits in the order b10, b9, b8;
//                 b11..b14 the price in hundredths, 32-bit big-endian below
//                 0xF0000000, or 0xF0 + one digit in b11 and six BCD digits
//                 in b12..b14; b15 bit 7 set, bit 6 free-sum line (the price
//                 field holds the sum), bits 0..5 a product number field.
//   date line     an item without price whose barcode digits are the date
//                 ddmmyy.
//   check total   b0 and b1 bits 0..3 the check number (not less one), b1
//                 bits 4..6 the cashier less one, bit 7 return; b2, b3 hour
//                 and minute (BCD); b4, b5 the shift (low first); b6 bit 7
//                 cash-less, bits 0..6 the discount percent; b7..b10 the
//                 total before and b11..b14 after the discount (hundredths,
//                 big-endian); b15 bit 7 clear, bit 6 annulled, bits 0..5
//                 the number of item records of the check.
// The record count (command 5) is the number of records. Free sums, kinds 5
// and 9, per section: sales in b0..b6, returns in b8..b14 (b7, b15 zero);
// kind 5 as 14 BCD digits, lowest pair first (b0 the hundredths), kind 9 as
// 40-bit little-endian counts of hundredths in b0..b4 and b8..b12.
//
// failTapeRecordAt(): from then on the device takes the frame asking for
// that record (echo) but never sends the record, as a device whose tape
// memory has gone bad there.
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

// A record of a block tape in fields.
struct BlockTapeLine {
    int product = 1;         // product number 1..slotCount() (the slot + 1)
    bool isReturn = false;
    int64_t quantity = 1000; // thousandths, 0..999999
    // "ДОРК - 70" only: a free-sum line; `sum` stands for product and
    // quantity.
    bool freeSum = false;
    int64_t sum = 0; // hundredths, 0..99999999
    // "ДОРК - 70" only (sent by firmware "0140" and "0150").
    bool credit = false;
    bool taxed = false;
    bool markup = false;
    int rateNo = 0; // 0..15
};

// A block of a block tape in fields.
struct BlockTapeBlock {
    static constexpr int Current = 0;
    static constexpr int Empty = 255;
    int tapeNumber = Empty; // Current, Empty, or a closed tape 1..65534 other than 255
    QDate closed{};         // closed tape: the closing day, years 2000..2099
    int yearCarry = -1;     // "ДОРК - 70": 0..3; -1: the year modulo 4
    std::vector<BlockTapeLine> lines{}; // records 1, 2, ...; none in an empty block
};

// A block as the device keeps it: the data of the block information reply
// and of each record (5 or 6 bytes; a 5-byte record sent in 6 gets b5 zero,
// a 6-byte one sent in 5 loses b5).
struct BlockTapeBytes {
    std::array<uint8_t, 7> info{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<std::vector<uint8_t>> records{};
    bool operator==(const BlockTapeBytes &) const = default;
};

// The rate tables of one block of "ДОРК - 70", hundredths of a percent
// (0..9999) for rates 1..8.
struct BlockTapeRates {
    std::array<int, 8> markups{};
    std::array<int, 8> discounts{};
    std::optional<int> tax{}; // none: 0xFF 0xFF
};

// An item record of "ДОРК - 51" in fields.
struct Dork51TapeItem {
    int check = 1;    // 1..4096, as the host counts it
    int section = 1;  // 1..8
    bool isReturn = false;
    std::string barcode{};   // up to 12 digits
    int64_t quantity = 1000; // thousandths, 0..999999
    int64_t price = 0;       // hundredths; binary form up to 0xEFFFFFFF
    bool bcdPrice = false;   // the BCD form, up to 9999999
    bool freeSum = false;    // a free-sum line: `price` is the sum, no barcode or quantity
    int numInBase = 0;       // 0..63
};

// A check-total record of "ДОРК - 51" in fields.
struct Dork51TapeTotal {
    int check = 1;   // 0..4095, as the host counts it
    int cashier = 1; // 1..8
    bool isReturn = false;
    int shift = 1;   // 0..65535
    QTime time{};    // hours and minutes; null: 00:00
    bool credit = false;
    int discountPercent = 0; // 0..127
    int64_t totalBefore = 0; // hundredths, 32 bits: before the discount
    int64_t total = 0;       // after it
    int itemCount = 0;       // 0..63, the item records of the check
    bool annulled = false;
};

using Dork51TapeRecord = std::array<uint8_t, 16>;
using FreeSumBytes = std::array<uint8_t, 16>;
using TapeRatesBytes = std::array<uint8_t, 34>;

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

    // The steps of an exchange at which the device can fall silent.
    enum class Step : uint8_t { AddressEcho, FrameEcho, Reply };
    void silenceFrom(std::optional<Step> step) { m_silentFrom = step; }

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

    // Free sums (kinds 5, 9) of section 1..16: sales and returns in
    // hundredths, encoded per kind; setFreeSum refuses a section outside
    // 1..16 or a sum the kind cannot hold (negative, or more than 14 BCD
    // digits / 40 bits). All zero at first.
    bool setFreeSum(int section, int64_t sales, int64_t returns);
    bool setFreeSumBytes(int section, const FreeSumBytes &bytes);
    FreeSumBytes freeSumBytes(int section) const;
    void clearFreeSums();

    // The data followed by the kind's checksum.
    Bytes withChecksum(Bytes data) const;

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
    // The answers of the steps, unless the device is silent from that step on.
    void answerAt(Step step, Bytes bytes);
    void frameEcho(uint8_t s) { answerAt(Step::FrameEcho, {s}); }
    void sendReply(Bytes bytes) { answerAt(Step::Reply, std::move(bytes)); }
    void endExchange();
    void frameByte(uint8_t byte);
    void frameComplete(const Bytes &f);
    bool execute(const Command &c, std::span<const uint8_t> params, uint8_t s);
    bool fixedParamsRight(const Command &c, std::span<const uint8_t> params) const;
    const Command *findCommand(uint8_t code) const;
    uint8_t maxN() const;
    Bytes statusReply() const;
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
    std::array<FreeSumBytes, 16> m_freeSums{};

    std::optional<Step> m_silentFrom;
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

// The scanners with a control tape in eight blocks: "ДОРК - 30", "ДОРК - 50",
// "ДОРК - 70". Every block starts empty.
class BlockTapeModel : public FamilyBModel {
public:
    static constexpr int kBlocks = 8;

    // Block 1..8 from fields; false (nothing changed) when a field does not
    // fit the kind.
    bool setBlock(int block, const BlockTapeBlock &b);
    // Block 1..8 as bytes; false for another block or a record of other than
    // 5 or 6 bytes. The count in the information is not checked against the
    // records: the device answers the records it has.
    bool setBlockBytes(int block, BlockTapeBytes b);
    // An empty block for a block outside 1..8.
    const BlockTapeBytes &blockBytes(int block) const;
    // What the clearing command does.
    void clearTape();
    // Record `index` of block `block` is no longer sent (see above) until
    // answerEveryTapeRecord().
    void failTapeRecordAt(int block, int index);
    void answerEveryTapeRecord() { m_failBlock = 0; }

protected:
    BlockTapeModel(QString name, int kind, std::vector<uint8_t> address, LineFormat format);

    std::optional<Answer> controlTapeCommand(uint8_t command, std::span<const uint8_t> params) override;
    // Data bytes sent per record.
    virtual size_t tapeRecordSize() const { return 5; }

private:
    std::optional<BlockTapeBytes> composeBlock(const BlockTapeBlock &b) const;
    std::optional<Bytes> composeLine(const BlockTapeLine &l) const;
    std::optional<std::array<uint8_t, 3>> composeDate(QDate date, int yearCarry) const;

    std::array<BlockTapeBytes, kBlocks> m_blocks;
    int m_failBlock = 0;
    int m_failIndex = 0;
};

// "ДОРК - 30" (kind 2) and "ДОРК - 50" (kind 3): 12288 slots of 32-byte
// images.
class Dork30Model : public BlockTapeModel {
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
// (6-byte reply) unless set; free sums and the rate tables of the blocks.
class Dork70Model : public BlockTapeModel {
public:
    explicit Dork70Model(std::vector<uint8_t> address, LineFormat format = {});
    using FamilyBModel::setVersion;
    using FamilyBModel::setVersionReplyData;
    using FamilyBModel::version;
    using FamilyBModel::versionReplyData;
    using FamilyBModel::setFreeSum;
    using FamilyBModel::setFreeSumBytes;
    using FamilyBModel::freeSumBytes;
    using FamilyBModel::clearFreeSums;

    // Whether the firmware sends the 6-byte tape record ("0140", "0150").
    bool longTapeRecords() const;

    // Rates of block 1..8 (all 0 and no tax at first); false for another
    // block or a rate above 99.99 %.
    bool setRates(int block, const BlockTapeRates &rates);
    // Type 1 markups, 0 discounts; false for another block or type.
    bool setRatesBytes(int block, int type, const TapeRatesBytes &bytes);
    TapeRatesBytes ratesBytes(int block, int type) const;

protected:
    std::optional<Answer> controlTapeCommand(uint8_t command, std::span<const uint8_t> params) override;
    size_t tapeRecordSize() const override { return longTapeRecords() ? 6 : 5; }

private:
    std::array<std::array<TapeRatesBytes, 2>, kBlocks> m_rates; // [block - 1][type]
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

    using FamilyBModel::setFreeSum;
    using FamilyBModel::setFreeSumBytes;
    using FamilyBModel::freeSumBytes;
    using FamilyBModel::clearFreeSums;

    static constexpr int kTapeCapacity = 12288;
    // Records appended to the tape from fields or as bytes; false (nothing
    // appended) when the tape is full or a field does not fit.
    bool appendTapeItem(const Dork51TapeItem &item);
    bool appendTapeDate(QDate date); // years 2000..2099
    bool appendTapeTotal(const Dork51TapeTotal &total);
    bool appendTapeRecord(const Dork51TapeRecord &record);
    const std::vector<Dork51TapeRecord> &tapeRecords() const { return m_tape; }
    // What the clearing command does.
    void clearTape() { m_tape.clear(); }
    // Record `index` (0-based) is no longer sent until
    // answerEveryTapeRecord().
    void failTapeRecordAt(int index) { m_failIndex = index; }
    void answerEveryTapeRecord() { m_failIndex = -1; }

protected:
    std::optional<Answer> controlTapeCommand(uint8_t command, std::span<const uint8_t> params) override;
    int controlTapeRecordCount() const override { return int(m_tape.size()); }

private:
    std::vector<Dork51TapeRecord> m_tape;
    int m_failIndex = -1;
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
