#pragma once
// Emulators of the ДОРК - 52 (kind 10) and ДОРК - 54 (kind 15) data
// terminals, which keep 9999 product slots of 26-byte images, a quantity sold
// per slot, the last scanned barcode and an identification block.
//
// The address is the low 16 bits of the device number, two bytes, high first
// (a one-byte address given to the constructor is 0x00 followed by it). The
// link decides the line format: the select link always has the ninth bit,
// the addressed-frame link never; only the rate is taken from the format
// given.
//
// Two links carry the same commands:
//
// Select link ("dork52", ДОРК - 52 of the first firmware, Dork52V0Model).
// Multidrop, 9 data bits.
//   host:   address high, address low            (ninth bit set)
//   device: address high, address low            the device is selected
//           or 0xFF 0xFF when busy               it stays unselected
//   host:   L, command, parameters..., s         (ninth bit clear; L = frame
//           length with L and s; s = sum of the bytes before it)
//   device: s                                    the frame is taken
//   device: H, data..., r                        commands with a reply;
//           H = the command code, r = sum of H and the data
//   One frame per selection: after it the device is unselected again.
//
// Addressed-frame link ("dork52v1", ДОРК - 52 of the second firmware,
// Dork52V1Model; "dork54", ДОРК - 54, Dork54Model). No ninth bit.
//   host:   L, address high, address low, command, parameters..., s
//   device: L, address high, address low, status, data..., s
//   (L = total length; s = sum of the bytes before it; status 0 done, 0xFF
//   busy.) A busy reply has the length and the shape of the real reply, its
//   data bytes zero, so a host that checks the length still sees the status.
//   Every command has a reply; commands without data answer with status only.
//
// Commands (parameters high byte first; slot 0..9998):
//   code  parameters               reply data
//   0     slot                     26 image bytes               read product
//   1     slot, 26 image bytes     (select link)                write product
//         26 image bytes, slot     (addressed-frame link)
//   2     slot                     quantity (signed 32 bits), flag   read accounting
//   3     0, 0                     —                            clear control tape
//   4     index (0-based)          33 record bytes              read control-tape record
//   5     slot, quantity (4 bytes) —                            write accounting
//   12    —                        record count (2 bytes)       control-tape record count
//   14    —                        6 identification bytes       identification
//   16    —                        7 bytes: 13 BCD digits of the last barcode,
//                                  low nibble of the last byte 0
// The control tape is a list of 33-byte records (up to 65535), index 0 first.
// A record index past the end, or clearing parameters other than 0, 0, is
// not answered. A record made to fail (failTapeRecordAt) is not sent from
// then on: the select link echoes the frame and sends nothing more, the
// addressed-frame link sends nothing.
//
// ДОРК - 52 record, d0..d32: d0 cashier (high nibble) and section (low
// nibble, 0 for 16); d1 bit 0 annulled, bits 1..3 the operation (0 sale,
// 1 return, 2 cash-less, 3 cash in, 4 cash out, 7 tare), bits 5..7 the
// discount mode; d2, d3 hour and minute (BCD); d4, d5 the product number;
// d6, d7 the quantity (thousandths when d32 is 1); d8..d12 the sum in
// hundredths (40 bits); d13..d15 the tax rate, BCD with two decimals; d16,
// d17 day and month, d18, d19 the four-digit year (BCD); d20, d21 the
// shift; d22..d27 and the high nibble of d28 the 13 barcode digits; d29..d31
// the price in hundredths. Numbers big-endian.
// ДОРК - 54 record, d0..d28 (d29..d32 zero): d0 low nibble the operation
// (0 sale, 1 return, 2 cash-less, 3 cash in, 4 cash out, 8 tare), bits 4..6
// the cashier less one; d1 bits 0..5 minute, bit 6 quantity in thousandths;
// d2 hour, d3 day, d4 month, d5 two-digit year; d6, d7 the shift; d8, d9 the
// check number less one; d12 high nibble the 13th barcode digit, low nibble
// the section; d13 the discount percent (signed); d14, d15 the quantity;
// d16, d17 the product number; d18 tax, d19 accrued tax (percent); d20..d22
// the price in hundredths; d23..d28 barcode digits 1..12. Cash in and out
// carry the sum (hundredths, 40 bits) in d12..d16 instead.
//
// Not answered at all (as by the device, which the host then times out on):
// a frame with a wrong checksum, a frame for another address, an unknown
// command, a frame whose length does not fit its command, a slot outside
// 0..9998. A pause of more than 20 ms inside a frame starts a new one.
//
// Fault switches (DeviceModel): on the select link wrongEcho changes the
// selection answer or the checksum echo, whichever comes next; busy answers
// the selection with 0xFF 0xFF. On the addressed-frame link, which has no
// echo, wrongEcho makes the reply carry another address (address low + 1, sum
// right); busy answers with status 0xFF. The reply faults (late, short, bad
// checksum, trailing garbage) change the replies of both links.
//
// State, kept in the state folder when one is set: "slots.bin" (for each of
// the 9999 slots, slot 0 first: the 26 image bytes, the quantity as 4 bytes
// big-endian and the flag byte) and "state.ini", section "Device": keys
// "Barcode" (the 7 barcode bytes) and "Identification" (the 6 bytes), as
// hexadecimal text. Written by saveState() and when the emulator ends with
// unsaved changes; read by loadState().

#include "sim/devicemodel.h"

#include <QDateTime>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvelto {

using CdImage = std::array<uint8_t, 26>;

// The accounting of one slot as the device sends it: the quantity and the
// flag byte that says whether it counts thousandths.
struct CdAccounting {
    int32_t quantity = 0;
    uint8_t flag = 0;
    bool operator==(const CdAccounting &) const = default;
};

// The fields of a 26-byte image, for tests that fill or inspect the device's
// memory without going through a driver.
struct CdImageFields {
    std::string name;     // device bytes (code page 866); up to 15, blank padded
    std::string code;     // up to 13 decimal digits, zero padded on the left
    uint32_t kopecks = 0; // ДОРК - 52: up to 9999999; ДОРК - 54: up to 0xFFFFFF
    int section = 1;      // 1..16 (16 is stored as 0)
    bool weighed = false;
    int type = 0;         // ДОРК - 52: 0..7; ДОРК - 54: 0..1
    bool operator==(const CdImageFields &) const = default;
};

// ДОРК - 52 image: name 0..14, code digits 1..12 in 15..20, byte 21 code
// digit 13 (high nibble) and price digit 1, price digits 2..7 in 22..24,
// byte 25 section (high nibble), weighed (bit 3), type (bits 0..2).
CdImage encodeDork52Image(const CdImageFields &f);
CdImageFields decodeDork52Image(const CdImage &image);
// ДОРК - 54 image: name 0..14, price in kopecks 24-bit big-endian in 15..17,
// code digits 1..12 in 18..23, byte 24 section (high nibble) and code digit
// 13, byte 25 weighed (bit 1) and type (bit 0).
CdImage encodeDork54Image(const CdImageFields &f);
CdImageFields decodeDork54Image(const CdImage &image);
// Digits of decoded BCD fields: a nibble above 9 shows as 'A'..'F'.

using CdTapeRecord = std::array<uint8_t, 33>;

// A ДОРК - 52 control-tape record in fields. Values beyond a field's width
// are cut to it.
struct Dork52TapeFields {
    int cashier = 1;      // 0..9
    int section = 1;      // 1..16
    int operation = 0;    // 0 sale, 1 return, 2 cash-less, 3 cash in, 4 cash out, 7 tare
    bool annulled = false;
    int discountMode = 0; // 0..7; 1, 2: the sum differs from quantity × price
    QDateTime when{};     // null: zero bytes
    int numInBase = 0;    // 0..65535
    uint16_t quantity = 1;
    bool thousandths = false; // the quantity counts thousandths
    uint32_t price = 0;       // hundredths, up to 0xFFFFFF
    // Hundredths, 40 bits; none: quantity × price rounded to the hundredth
    // (halves up).
    std::optional<int64_t> sum{};
    int tax = 0;          // hundredths of a percent, 0..999999
    int shift = 0;        // 0..65535
    std::string barcode{}; // up to 13 digits
};

// A ДОРК - 54 control-tape record in fields. Values beyond a field's width
// are cut to it.
struct Dork54TapeFields {
    int operation = 0;    // 0 sale, 1 return, 2 cash-less, 3 cash in, 4 cash out, 8 tare
    int cashier = 1;      // 1..8
    QDateTime when{};     // null: zero bytes (the host shows no date)
    int shift = 0;        // 0..65535
    int check = 1;        // 1..65536
    int section = 1;      // 0..15
    uint16_t quantity = 1;
    bool thousandths = false;
    int discountPercent = 0; // -128..127
    int numInBase = 0;       // 0..65535
    int tax = 0;             // percent, 0..255
    int accruedTax = 0;      // percent, 0..255
    uint32_t price = 0;      // hundredths, up to 0xFFFFFF
    std::string barcode{};   // up to 13 digits
    int64_t sum = 0;         // cash in and out: hundredths, 40 bits
};

CdTapeRecord encodeDork52TapeRecord(const Dork52TapeFields &f);
CdTapeRecord encodeDork54TapeRecord(const Dork54TapeFields &f);

class FamilyCdModel : public DeviceModel {
public:
    static constexpr int kSlots = 9999;
    static constexpr int64_t kFrameGapUs = 20000;

    // Saves unsaved changes to the state folder.
    ~FamilyCdModel() override;

    enum Command : uint8_t {
        ReadProduct = 0,
        WriteProduct = 1,
        ReadAccounting = 2,
        ClearTape = 3,
        ReadTapeRecord = 4,
        WriteAccounting = 5,
        TapeCount = 12,
        Identify = 14,
        ReadBarcode = 16,
    };

    // The 16-bit address the device answers to (address bytes high first).
    uint16_t address16() const;

    // Memory of the device. Slots outside 0..9998 read as an empty image and
    // are not written.
    const CdImage &image(int slot) const;
    void setImage(int slot, const CdImage &image);
    CdAccounting accounting(int slot) const;
    void setAccounting(int slot, CdAccounting a);

    // The last barcode as the device sends it (7 bytes).
    const std::array<uint8_t, 7> &barcodeBytes() const { return m_barcode; }
    void setBarcodeBytes(const std::array<uint8_t, 7> &bytes);
    // Up to 13 decimal digits, zero padded on the left; false (and nothing
    // changed) for anything else.
    bool setLastBarcode(std::string_view digits);

    // The 6 data bytes of the identification reply.
    const std::array<uint8_t, 6> &identification() const { return m_identification; }
    void setIdentification(const std::array<uint8_t, 6> &id);

    bool loadState() override;
    // Writes the state to the state folder (nothing to do without one).
    bool saveState();
    QString slotsPath() const;
    QString statePath() const;

    // The control tape (kept in memory only). appendTapeRecord refuses a
    // record beyond 65535.
    static constexpr int kTapeCapacity = 0xFFFF;
    bool appendTapeRecord(const CdTapeRecord &record);
    const std::vector<CdTapeRecord> &tapeRecords() const { return m_tape; }
    // What the clearing command does.
    void clearTape() { m_tape.clear(); }
    // Record `index` (0-based) is not sent (see above) until
    // answerEveryTapeRecord().
    void failTapeRecordAt(int index) { m_failIndex = index; }
    void answerEveryTapeRecord() { m_failIndex = -1; }

    // Counters: selections by this device's address (select link only),
    // frames for this device with a right checksum (before busy and faults),
    // and the frames of one command carried out.
    int selections() const { return m_selections; }
    int frames() const { return m_frames; }
    int frames(uint8_t command) const { return m_commandFrames[command]; }

protected:
    FamilyCdModel(QString kind, std::vector<uint8_t> address, LineFormat format, std::array<uint8_t, 6> identification);

    struct CommandInfo {
        uint8_t code;
        int paramBytes;
        int replyBytes;     // data bytes of the reply
        bool selectReply;   // the select link sends a reply after the echo
    };
    // The command with that code, or nullptr when the device does not serve it.
    static const CommandInfo *findCommand(uint8_t code);

    // The slot a command names (0 for commands without one), or nothing when
    // it lies outside 0..9998.
    static std::optional<int> slotOf(const CommandInfo &c, const uint8_t *params, bool imageFirst);
    // Carries out a well-formed command; the data of its reply, or nothing
    // when it is not answered. `imageFirst`: the write frame carries the
    // image before the slot.
    std::optional<std::vector<uint8_t>> execute(const CommandInfo &c, const uint8_t *params, bool imageFirst);

    // Whether a well-formed command is taken but its reply withheld (a tape
    // record made to fail).
    bool withholdsReply(const CommandInfo &c, const uint8_t *params) const;

    static uint8_t sum(const std::vector<uint8_t> &bytes, size_t count);

    int m_selections = 0;
    int m_frames = 0;
    std::array<int, 256> m_commandFrames{};

private:
    std::vector<CdImage> m_slots;
    std::vector<CdAccounting> m_accounting;
    std::array<uint8_t, 7> m_barcode{};
    std::array<uint8_t, 6> m_identification{};
    bool m_dirty = false;
    std::vector<CdTapeRecord> m_tape;
    int m_failIndex = -1;
};

// ДОРК - 52, first firmware: the select link. The line format always has the
// ninth bit (the baud rate is taken from `format`).
class Dork52V0Model : public FamilyCdModel {
public:
    explicit Dork52V0Model(std::vector<uint8_t> address, LineFormat format = {9600, true});

protected:
    void onAddressed() override;
    void onDeselected() override { m_frame.clear(); }
    void onByte(uint8_t byte) override;
    void onFramingError() override { m_frame.clear(); }

private:
    void frameDone();

    std::vector<uint8_t> m_frame;
    int64_t m_lastByteUs = 0;
};

// The addressed-frame link, shared by the second ДОРК - 52 firmware and the
// ДОРК - 54. The line format never has the ninth bit.
class AddressedFrameModel : public FamilyCdModel {
public:
    // The replies to `command` carry `dataBytes` data bytes instead of the
    // command's own count: the data cut, or followed by filler bytes 0xA5,
    // with the length byte and the sum to match (firmware with a longer or
    // shorter reply). A negative count restores the command's own.
    void setReplyDataLength(uint8_t command, int dataBytes);

protected:
    AddressedFrameModel(QString kind, std::vector<uint8_t> address, LineFormat format, std::array<uint8_t, 6> identification);

    void onByte(uint8_t byte) override;
    void onFramingError() override { m_frame.clear(); }

private:
    void frameDone();

    std::vector<uint8_t> m_frame;
    int64_t m_lastByteUs = 0;
    std::map<uint8_t, int> m_replyData; // command -> data bytes sent
};

// ДОРК - 52, second firmware (the program's Variant 1).
class Dork52V1Model : public AddressedFrameModel {
public:
    explicit Dork52V1Model(std::vector<uint8_t> address, LineFormat format = {9600, false});
};

// ДОРК - 54.
class Dork54Model : public AddressedFrameModel {
public:
    explicit Dork54Model(std::vector<uint8_t> address, LineFormat format = {9600, false});
};

} // namespace kvelto
