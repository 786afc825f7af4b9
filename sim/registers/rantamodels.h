#pragma once
// Emulators of the "Ранта" registers: "ККМ Ранта-А" (kind 6), "ККМ Ранта-Б"
// (kind 19) and "ККМ Ранта-В" (kind 16). None uses the ninth bit; each takes
// every byte of the line and finds its requests by their own framing. A pause
// of more than 20 ms inside a request starts a new one. Requests with a
// wrong sum, for another register or not understood are not answered.
// Their memory is kept in files of the state folder (named below), read by
// loadState() and written by saveState() and when the emulator ends with
// unsaved changes.
//
// ---------------------------------------------------------------------------
// "ranta_a" (RantaAModel). Address: the register id, up to 4 bytes, padded
// with 0x00 on the right: the decimal digits of the register number as BCD
// from the first byte on ("ranta_a:12345678" is register 12345678,
// "ranta_a:70" register 7).
//   request: cmd (0x01 main, 0x08 extended memory), 0x00 read / 0x01 write,
//            count (2), address (2), id (4), h [, data..., d]
//            h = 0xFF - sum of the ten bytes before, d = sum of the data
//   read:    answer = the request header with cmd 0x15 / 0x1C, byte 1 0x01
//            and h recomputed, then the data and d; the extended memory
//            answers at most 32 bytes a request
//   write:   answer = 0x2A, 0x00 x5, id, h (the confirmation frame)
// Memory (64 KiB each area): products 1..500 at main 0x0598 + 25 (n - 1),
// 501..1800 at extended 25 (n - 501); shift time (hour, minute, BCD) at
// main 0x379D; shift flag (three copies, 0xAA open) 0x37B1; journal status
// (three copies, 0 = readable) 0x37B4; shift date (day, month, century,
// year, BCD) 0x37B7; journal occupancy bitmap (315 bytes) 0x37C1, a bit per
// record, record 1 in bit 7 of byte 0, 1 = free; journal records of 11
// bytes from 0x3A3D.
// Product record: name (15 bytes, 866; 0xFF in byte 0 = empty), code number
// (5 bytes), price in kopecks (3 bytes), section - 1 (high nibble) and the
// code's last digit (low nibble), weighed (bit 7) with the 7-bit sum of bytes
// 0..23 plus 1 when weighed.
// Journal record: byte 0 bits 2..4 the type (0..2 product lines, 1 a
// return; 3, 4 amounts of 5 bytes), amount from byte 3, product number at 6,
// quantity at 8 (thousandths for weighed goods), byte 10 bit 7 cancelled.
// Fault switches: silence, late, short, bad checksum (the last byte of any
// answer) and trailing garbage; wrongEcho names another register in the
// answer (last id byte + 1, h recomputed). The register has no busy answer.
// State: "main.bin" and "extended.bin" (65536 bytes each) in the state folder.
//
// ---------------------------------------------------------------------------
// "ranta_b" (RantaBModel). Address: one byte, the low byte of the device
// number ("ranta_b:0C" is device 12).
//   frame:   0x00, a, address, code, data..., s   (a = bytes after a;
//            s = sum of address, code and data)
//   0x08 read product, number (2)   -> 0x88, presence (1/0), image (37)
//   0x09 write product, image, number -> 0x89, 1 (0 for a number outside 1..1800)
//   0x0A journal count               -> 0x8A, 0 0 0 0, count (2)
//   0x12 journal record, index (2)   -> 0x8B, presence (1/0), record (32)
//   another code, or a product number outside 1..1800 to read -> 0xFF, 0
// Image: name (15, 866), 13 code digits (ASCII), 7 price digits (values
// 0..9), section byte, type byte. Journal record as sent: frame bytes 28..29
// product number, 30..31 quantity, 32 line type (1 return, 3 cash-in, 4
// cash-out, others sales), 33..34 price in kopecks, 35 weighed, 5..10 the
// date and time (day, month, year, hour, minute, second).
// Fault switches: busy answers with code 0xFF; wrongEcho answers from
// address + 1; silence, late, short, bad checksum, trailing garbage.
// State: "products.bin" (1800 × (presence, image)) and "journal.bin".
//
// ---------------------------------------------------------------------------
// "ranta_v" (RantaVModel). Address: the register number, 4 bytes big-endian
// (shorter is padded on the left: "ranta_v:0C" is register 12).
//   request: 0xA1, 0x00 read / 0x01 write, 0x00, count, address (2),
//            register number (4), h [, data..., d]
//   read:    answer = the request header, the data, d
//   write:   answer = the request header
// Memory: 8 KiB; products 1..100 of 14 bytes at 0x1A84 + 14 (n - 1) (0xFF
// until written), the shift flag at 0x00A3 (0 closed).
// Product record: price in kopecks (3), code digits 1..12 BCD (6), code digit
// 13 (high nibble) and section - 1 (low nibble), quantity in thousandths
// (3), sum of bytes 0..12 with bit 0 set.
// Fault switches: wrongEcho names another register; silence, late, short,
// bad checksum, trailing garbage. The register has no busy answer.
// State: "memory.bin" (8192 bytes).

#include "sim/devicemodel.h"

#include <QDate>
#include <QTime>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kvelto {

// A register whose requests are byte runs with a gap rule and whose memory
// lives in files of the state folder.
class RantaModelBase : public DeviceModel {
public:
    static constexpr int64_t kGapUs = 20000;
    ~RantaModelBase() override;

    bool loadState() override;
    bool saveState();
    // Requests understood and carried out, by kind.
    int reads() const { return m_reads; }
    int writes() const { return m_writes; }

protected:
    struct Blob {
        const char *file;
        std::vector<uint8_t> *bytes;
        bool fixedSize;
    };
    RantaModelBase(QString kind, std::vector<uint8_t> address, int baud);
    virtual std::vector<Blob> blobs() = 0;
    void onByte(uint8_t byte) final;
    void onFramingError() override { m_request.clear(); }
    // The request so far; returns true when it is complete (and handled),
    // false while more bytes are needed. A request that can never be right
    // is dropped by clearing `request`.
    virtual bool take(std::vector<uint8_t> &request) = 0;
    void changed() { m_dirty = true; }
    // Every subclass's destructor: unsaved changes go to the state folder.
    void saveIfChanged();

    int m_reads = 0;
    int m_writes = 0;

private:
    std::vector<uint8_t> m_request;
    int64_t m_lastUs = 0;
    bool m_dirty = false;
};

// ---------------------------------------------------------------------------

struct RantaAProduct {
    std::string name;         // code page 866 bytes, up to 15
    uint64_t codeNumber = 0;  // 40 bits
    int lastDigit = 0;        // 0..15, the low nibble
    uint32_t kopecks = 0;     // 24 bits
    int section = 1;          // 1..16
    bool weighed = false;
    bool operator==(const RantaAProduct &) const = default;
};
using RantaARecord = std::array<uint8_t, 25>;
RantaARecord encodeRantaARecord(const RantaAProduct &p);
// Nothing for an empty slot (0xFF in byte 0).
std::optional<RantaAProduct> decodeRantaARecord(const RantaARecord &r);
// Whether byte 24 holds the record's sum.
bool rantaARecordSumOk(const RantaARecord &r);

struct RantaAJournalLine {
    int type = 0;          // 0..7
    int productNo = 0;
    int quantity = 0;
    bool cancelled = false;
    uint64_t amount = 0;   // kopecks
};
std::array<uint8_t, 11> encodeRantaAJournalLine(const RantaAJournalLine &l);

class RantaAModel : public RantaModelBase {
public:
    static constexpr int kProducts = 1800;
    static constexpr int kJournalCapacity = 2520;
    explicit RantaAModel(std::vector<uint8_t> address, LineFormat format = {9600, false});
    ~RantaAModel() override;
    bool loadState() override;

    const std::array<uint8_t, 4> &registerId() const { return m_id; }
    RantaARecord record(int n) const;
    void setRecord(int n, const RantaARecord &r);
    void clearRecord(int n); // 0xFF

    void setShiftFlagCopies(uint8_t a, uint8_t b, uint8_t c);
    void setShiftOpen(bool open) { setShiftFlagCopies(open ? 0xAA : 0, open ? 0xAA : 0, open ? 0xAA : 0); }
    void setJournalStatus(uint8_t a, uint8_t b, uint8_t c);
    // Raw BCD bytes of the shift date and time (so that tests can put
    // values that are not a date).
    void setShiftBytes(std::array<uint8_t, 4> date, std::array<uint8_t, 2> time);
    void setShift(const QDate &date, const QTime &time);

    // Appends a journal record (false when full); clearJournal frees all.
    bool appendJournal(const RantaAJournalLine &line);
    void clearJournal();
    int journalCount() const { return m_journalCount; }

    uint8_t mainByte(int address) const { return m_main[size_t(address & 0xFFFF)]; }
    uint8_t extendedByte(int address) const { return m_extended[size_t(address & 0xFFFF)]; }

protected:
    std::vector<Blob> blobs() override;
    bool take(std::vector<uint8_t> &request) override;

private:
    std::array<uint8_t, 11> header(uint8_t cmd, uint8_t rw, const std::vector<uint8_t> &request) const;
    void recountJournal();
    std::vector<uint8_t> m_main, m_extended;
    std::array<uint8_t, 4> m_id{};
    int m_journalCount = 0;
};

// ---------------------------------------------------------------------------

struct RantaBProduct {
    std::string name;   // 866 bytes, up to 15
    std::string code;   // up to 13 characters, zero padded on the left
    uint32_t kopecks = 0; // up to 9999999
    uint8_t sectionByte = 0;
    uint8_t type = 0;
    bool operator==(const RantaBProduct &) const = default;
};
using RantaBImage = std::array<uint8_t, 37>;
RantaBImage encodeRantaBImage(const RantaBProduct &p);
RantaBProduct decodeRantaBImage(const RantaBImage &image);

struct RantaBJournalLine {
    int productNo = 0;
    int quantity = 0;
    int type = 0;
    bool weighed = false;
    uint32_t kopecks = 0;
};

class RantaBModel : public RantaModelBase {
public:
    static constexpr int kProducts = 1800;
    explicit RantaBModel(std::vector<uint8_t> address, LineFormat format = {9600, false});
    ~RantaBModel() override;

    uint8_t address8() const { return address().back(); }
    bool present(int n) const;
    RantaBImage image(int n) const;
    void setImage(int n, const RantaBImage &image);
    void clearProduct(int n);

    void appendJournal(const RantaBJournalLine &line);
    void clearJournal();
    int journalCount() const { return int(m_journal.size() / 32); }
    // Journal record `index` (0-based) is answered with presence 0 until
    // answerEveryRecord().
    void failJournalRecordAt(int index) { m_failIndex = index; }
    void answerEveryRecord() { m_failIndex = -1; }
    int requests(uint8_t code) const { return m_requests[code]; }

protected:
    std::vector<Blob> blobs() override;
    bool take(std::vector<uint8_t> &request) override;

private:
    void answer(uint8_t code, std::vector<uint8_t> data);
    std::vector<uint8_t> m_products; // 1800 × 38
    std::vector<uint8_t> m_journal;  // 32 bytes a record
    std::array<int, 256> m_requests{};
    int m_failIndex = -1;
};

// ---------------------------------------------------------------------------

struct RantaVProduct {
    uint32_t kopecks = 0;
    std::string code = "0000000000000"; // 13 digits
    int section = 1;                     // 1..16
    uint32_t thousandths = 0;            // the accounting quantity
    bool operator==(const RantaVProduct &) const = default;
};
using RantaVRecord = std::array<uint8_t, 14>;
RantaVRecord encodeRantaVRecord(const RantaVProduct &p);
RantaVProduct decodeRantaVRecord(const RantaVRecord &r);

class RantaVModel : public RantaModelBase {
public:
    static constexpr int kProducts = 100;
    static constexpr int kMemory = 0x2000;
    static constexpr int kRecordBase = 0x1A84;
    static constexpr int kShiftAddress = 0x00A3;
    explicit RantaVModel(std::vector<uint8_t> address, LineFormat format = {9600, false});
    ~RantaVModel() override;

    uint32_t registerNumber() const;
    RantaVRecord record(int n) const;
    void setRecord(int n, const RantaVRecord &r);
    uint8_t byteAt(int address) const { return m_memory[size_t(address % kMemory)]; }
    void setShiftByte(uint8_t value);

protected:
    std::vector<Blob> blobs() override;
    bool take(std::vector<uint8_t> &request) override;

private:
    std::vector<uint8_t> m_memory;
};

} // namespace kvelto
