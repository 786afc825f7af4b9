/*
 * Builds and checks Ранта-В memory request headers, converts products to and from their 14-byte
 * records, and implements the kind-16 driver. The driver works only through read and write, which
 * address memory by byte: a product record sits at recordAddress(n), its accounting quantity 10
 * bytes into the record, and the shift flag at ShiftAddress. Reads judge an answer by its header
 * and the data sum; writes judge it by the header alone. Both settle the line and resend until
 * their attempts run out. The register number sent is the whole device address.
 */
#include "drivers/registers/ranta_v.h"

#include "drivers/registers/rantalink.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/recordimage.h"
#include "exchange/serialline.h"

#include <algorithm>

namespace kvelto::rantav {

namespace {

constexpr uint8_t Start = 0xA1;
constexpr int CodeDigits = 13;
constexpr size_t QuantityAt = 10;

} // namespace

// Record n starts 14 (n - 1) bytes after 0x1A84: product 2 is at 0x1A92, product 100 at 0x1FEE.
uint16_t recordAddress(int n) { return uint16_t(RecordBase + RecordBytes * (n - 1)); }

Header header(bool write, uint8_t count, uint16_t address, uint32_t number)
{
    // The address and register number are written high byte first; byte 10 then gets the inverted
    // sum of bytes 0..9.
    Header h{Start, uint8_t(write ? 1 : 0), 0x00, count, uint8_t(address >> 8), uint8_t(address),
             uint8_t(number >> 24), uint8_t(number >> 16), uint8_t(number >> 8), uint8_t(number), 0};
    h[10] = ranta::invertedSum8(std::span(h).first(10));
    return h;
}

bool answerHeaderOk(std::span<const uint8_t, 11> a, uint32_t number)
{
    // Only the sum and the register number in bytes 6..9 are compared; the answer's command,
    // direction, count and address are not.
    return ranta::invertedSum8(a.first(10)) == a[10] && ranta::getBe(a.subspan(6, 4)) == number;
}

std::vector<uint8_t> writeRequest(uint16_t address, std::span<const uint8_t> data, uint32_t number)
{
    // The header's count byte is the data length; the data and their plain sum follow the header.
    const Header h = header(true, uint8_t(data.size()), address, number);
    return ranta::withData(h, data);
}

// Bit 0 is forced on, so the sum byte is never 0.
uint8_t recordSum(std::span<const uint8_t, RecordBytes> r) { return ranta::sum8(r.first(13)) | 0x01; }

double recordQuantity(std::span<const uint8_t, RecordBytes> r)
{
    // Bytes 10..12 hold the quantity big-endian in thousandths: 0x0005DC (1500) gives 1.5.
    return double(ranta::getBe(r.subspan(QuantityAt, 3))) / 1000.0;
}

std::optional<Record> encodeRecord(const TTovar &t)
{
    // The code must be exactly 13 characters, all of them '0'..'9'.
    if (t.Code.size() != CodeDigits
        || !std::all_of(t.Code.begin(), t.Code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int64_t kopecks = t.Price.rounded(2).raw() / (Currency::Scale / 100);
    // The price must fit in 24 bits of kopecks, and Section - 1 must fit in the low nibble of byte
    // 9.
    if (kopecks < 0 || kopecks > 0xFFFFFF || t.Section < 1 || t.Section > 16)
        return std::nullopt;
    // Bytes 10..12, the accounting quantity, stay zero, so writing a product also clears its
    // quantity.
    Record r{};
    ranta::putBe(std::span(r).first(3), uint64_t(kopecks));
    // Code digits 1..12 are packed two per byte into bytes 3..8, high nibble first. Digit 13 goes
    // to the high nibble of byte 9, with Section - 1 below it. Code 4600000000017 with section 3
    // gives 46 00 00 00 00 01, then 72.
    for (int i = 0; i < CodeDigits - 1; ++i) {
        const int d = t.Code[i].unicode() - u'0';
        r[size_t(3 + i / 2)] |= uint8_t(i % 2 == 0 ? d << 4 : d);
    }
    r[9] = uint8_t((t.Code[CodeDigits - 1].unicode() - u'0') << 4 | (t.Section - 1));
    r[13] = recordSum(r);
    return r;
}

bool decodeRecord(std::span<const uint8_t, RecordBytes> r, TTovar &t)
{
    // A record made only of 0xFF bytes clears the code and price and sets section 1, leaving the
    // name and other fields untouched.
    if (std::all_of(r.begin(), r.end(), [](uint8_t b) { return b == 0xFF; })) {
        t.Code.clear();
        t.Price = Currency();
        t.Section = 1;
        return true;
    }
    // The code is built separately and stored only after every nibble checks out, so a false
    // result leaves the product unchanged.
    QString code;
    for (int i = 0; i < CodeDigits; ++i) {
        const int d = i < CodeDigits - 1 ? (i % 2 == 0 ? r[size_t(3 + i / 2)] >> 4 : r[size_t(3 + i / 2)] & 0x0F)
                                         : r[9] >> 4;
        if (d > 9)
            return false;
        code += QChar(u'0' + d);
    }
    t.Code = code;
    t.Price = Currency::fromRaw(int64_t(ranta::getBe(r.first(3))) * (Currency::Scale / 100));
    t.Section = (r[9] & 0x0F) + 1;
    return true;
}

// ---------------------------------------------------------------------------
// The driver

namespace {

class Driver : public KindDriver, public RecordImageSource {
public:
    bool readTovar(DriverContext &c) override
    {
        Record r;
        // An out-of-range product number, an unanswered read or a bad code nibble each give error
        // 2.
        if (!productNumberOk(c) || !read(c, recordAddress(c.productNo), r, Attempts))
            return failWith(2);
        return decodeRecord(r, c.device.Tovar) || failWith(2);
    }

    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        const std::optional<Record> r = encodeRecord(d.Tovar);
        return r ? imageBytes(*r) : QByteArray();
    }

    bool writeTovar(DriverContext &c) override
    {
        const std::optional<Record> r = encodeRecord(c.device.Tovar);
        if (!r || !productNumberOk(c))
            return failWith(2);
        const uint16_t at = recordAddress(c.productNo);
        // The write covers 15 bytes: the record plus a trailing 0xFF. The first write fills all of
        // them with 0xFF; the second puts the record over the first 14.
        std::array<uint8_t, RecordBytes + 1> bytes;
        bytes.fill(0xFF);
        if (!write(c, at, bytes))
            return failWith(2);
        std::copy(r->begin(), r->end(), bytes.begin());
        return write(c, at, bytes) || failWith(2);
    }

    bool readUchet(DriverContext &c) override
    {
        std::array<uint8_t, 3> q;
        // Only the three quantity bytes, 10 bytes into the record, are read; the value is in
        // thousandths.
        if (!productNumberOk(c) || !read(c, uint16_t(recordAddress(c.productNo) + QuantityAt), q, Attempts))
            return failWith(2);
        c.device.Uchet = double(ranta::getBe(q)) / 1000.0;
        return true;
    }

    bool clearUchet(DriverContext &c) override
    {
        Record r;
        // Address 0 marks a bad product number, since records start at 0x1A84.
        const uint16_t at = productNumberOk(c) ? recordAddress(c.productNo) : 0;
        if (at == 0 || !read(c, at, r, Attempts))
            return failWith(2);
        // The record is read, its quantity zeroed and its sum recomputed, then the 14 bytes are
        // written back, so price, code and section stay as read.
        std::fill_n(r.begin() + QuantityAt, 3, uint8_t(0));
        r[13] = recordSum(r);
        return write(c, at, r) || failWith(2);
    }

    int shiftState(DriverContext &c) override
    {
        std::array<uint8_t, 1> flag;
        // Returns 2 when the flag cannot be read, 1 when it is non-zero and 0 otherwise.
        if (!read(c, ShiftAddress, flag, ShiftAttempts))
            return 2;
        return flag[0] != 0 ? 1 : 0;
    }

private:
    static bool productNumberOk(const DriverContext &c) { return c.productNo >= 1 && c.productNo <= ProductCount; }
    // The register number is the full device address, not only its low byte.
    static uint32_t number(const DriverContext &c) { return uint32_t(c.address); }

    static bool read(DriverContext &c, uint16_t address, std::span<uint8_t> out, int attempts)
    {
        if (!c.line)
            return false;
        const Header request = header(false, uint8_t(out.size()), address, number(c));
        // The answer is the header, then out.size() data bytes, then their plain sum.
        std::vector<uint8_t> data(out.size() + 1);
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0)
                ranta::settle(*c.line, c.clock);
            Header answer;
            if (!ranta::send(*c.line, request) || !ranta::receive(*c.line, c.clock, answer, WaitMs)
                || !answerHeaderOk(answer, number(c)) || !ranta::receive(*c.line, c.clock, data, WaitMs))
                continue;
            // out is written only when the data sum matches, so a failure leaves it as it was.
            if (ranta::sum8(std::span(data).first(out.size())) != data.back())
                continue;
            std::copy_n(data.begin(), out.size(), out.begin());
            return true;
        }
        return false;
    }

    static bool write(DriverContext &c, uint16_t address, std::span<const uint8_t> data)
    {
        if (!c.line)
            return false;
        const std::vector<uint8_t> request = writeRequest(address, data, number(c));
        for (int attempt = 0; attempt < Attempts; ++attempt) {
            if (attempt > 0)
                ranta::settle(*c.line, c.clock);
            Header answer;
            // A write counts as done once an answer header with the right sum and register number
            // comes back; the data are not read back.
            if (ranta::send(*c.line, request) && ranta::receive(*c.line, c.clock, answer, WaitMs)
                && answerHeaderOk(answer, number(c)))
                return true;
        }
        return false;
    }
};

} // namespace

// A single Driver instance is registered under kind 16.
void registerDriver() { kvelto::registerDriver(Kind, std::make_shared<Driver>()); }

} // namespace kvelto::rantav
