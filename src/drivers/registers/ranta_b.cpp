/*
 * Builds and checks Ранта-Б frames, converts products to and from their 37-byte images, sums
 * journal lines, and implements the kind-19 driver on top of these. Every driver query goes
 * through request, which frames it, resends it through exchange and checks the answer's address
 * and code; exchange reads the 0x00 and length bytes first, then the rest. readUchetAll walks the
 * whole journal once and fills m_totals by product number. readUchet only looks up that table, so
 * it gives zeros until a full read has succeeded. Product writes are sent once; reads are tried up
 * to Attempts times.
 */
#include "drivers/registers/ranta_b.h"

#include "core/codepage.h"
#include "drivers/registers/rantalink.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/recordimage.h"
#include "exchange/serialline.h"

#include <algorithm>

namespace kvelto::rantab {

namespace {

// Image layout: name at bytes 0..14, code digits at 15..27, price digits at 28..34, section at 35
// and type at 36.
constexpr int NameBytes = 15;
constexpr int CodeDigits = 13;
constexpr int PriceDigits = 7;
constexpr int64_t MaxPriceKopecks = 9999999; // 99999.99
// Frame bytes of the answers.
constexpr size_t AnsCodeAt = 3;
// In answers, byte 4 flags presence (product read, journal record) or success (write); a product
// read answer carries the image from byte 5, and the count answer holds the record count at bytes
// 8..9.
constexpr size_t PresenceAt = 4;
constexpr size_t ReadImageAt = 5;
constexpr size_t CountAt = 8;
// Journal record answer: product number at 28..29 and quantity at 30..31, both big-endian, type at
// 32 and weighed flag at 35, with the frame sum after them.
constexpr size_t JournalProductAt = 28, JournalQuantityAt = 30, JournalTypeAt = 32, JournalWeighedAt = 35;

} // namespace

// Byte 0 stays 0x00 from the zero-filled vector, and byte 1 counts the address, code, data and
// sum. With address 5, code 0x0A and no data, the frame is 00 03 05 0A 0F.
std::vector<uint8_t> frame(uint8_t address, uint8_t code, std::span<const uint8_t> data)
{
    std::vector<uint8_t> f(data.size() + 5);
    f[1] = uint8_t(data.size() + 3);
    f[2] = address;
    f[3] = code;
    std::copy(data.begin(), data.end(), f.begin() + 4);
    f.back() = ranta::sum8(std::span(f).subspan(2, data.size() + 2));
    return f;
}

// Accepts only a frame that starts with 0x00, whose length byte plus 2 equals its size, and whose
// last byte is the sum of bytes 2 up to the one before it.
bool frameIntact(std::span<const uint8_t> a)
{
    if (a.size() < 4 || a[0] != 0x00 || size_t(a[1]) + 2 != a.size())
        return false;
    return ranta::sum8(a.subspan(2, a.size() - 3)) == a.back();
}

Encoded encodeImage(const TTovar &t)
{
    Encoded e;
    Image &im = e.image;
    // The price is rounded to kopecks: 12.34 gives 1234, which is stored below as the digits 0 0 0
    // 1 2 3 4.
    const int64_t kopecks = t.Price.rounded(2).raw() / (Currency::Scale / 100);
    if (kopecks < 0 || kopecks > MaxPriceKopecks) {
        e.error = 7;
        return e;
    }
    // The section is kept as Section - 1 in one byte, so 1..256 fits.
    if (t.Section < 1 || t.Section > 256) {
        e.error = 8;
        return e;
    }
    const QByteArray name = codepage::toCp866(QStringView(t.Name).left(NameBytes));
    // The name is padded with spaces to 15 bytes; longer names were already cut to 15 characters
    // before conversion.
    std::fill_n(im.begin(), NameBytes, uint8_t(' '));
    std::copy(name.begin(), name.end(), im.begin());
    // Codes are left-padded with '0' to 13 ASCII digits and cut to their first 13: "123" gives
    // "0000000000123".
    const QByteArray code = t.Code.rightJustified(CodeDigits, QLatin1Char('0')).left(CodeDigits).toLatin1();
    std::copy(code.begin(), code.end(), im.begin() + NameBytes);
    int64_t k = kopecks;
    // Price digits are plain values 0..9, not ASCII, with the most significant first.
    for (int i = PriceDigits - 1; i >= 0; --i, k /= 10)
        im[size_t(NameBytes + CodeDigits + i)] = uint8_t(k % 10);
    im[35] = uint8_t(t.Section - 1);
    im[36] = uint8_t(t.TovarType);
    return e;
}

bool decodeImage(std::span<const uint8_t, ImageBytes> im, TTovar &t)
{
    // The price digits are checked before anything is stored, so a false result leaves the product
    // as it was.
    int64_t kopecks = 0;
    for (int i = 0; i < PriceDigits; ++i) {
        const uint8_t d = im[size_t(NameBytes + CodeDigits + i)];
        if (d > 9)
            return false;
        kopecks = kopecks * 10 + d;
    }
    t.Name = codepage::fromCp866(QByteArrayView(im.data(), NameBytes));
    const auto code = im.subspan(NameBytes, CodeDigits);
    // Leading '0' digits are dropped, which undoes the padding; a code made only of zeros becomes
    // empty.
    const auto first = std::find_if(code.begin(), code.end(), [](uint8_t b) { return b != '0'; });
    t.Code = QString::fromLatin1(reinterpret_cast<const char *>(code.data()) + (first - code.begin()),
                                 code.end() - first);
    t.Price = Currency::fromRaw(kopecks * (Currency::Scale / 100));
    t.Section = im[35] + 1;
    t.TovarType = im[36];
    return true;
}

std::optional<JournalLine> journalLine(std::span<const uint8_t> a)
{
    // The weighed flag at byte 35 and the sum after it need at least 37 bytes.
    if (a.size() < JournalWeighedAt + 2) // the sum follows
        return std::nullopt;
    JournalLine l;
    l.productNo = int(ranta::getBe(a.subspan(JournalProductAt, 2)));
    l.quantity = int(ranta::getBe(a.subspan(JournalQuantityAt, 2)));
    l.type = a[JournalTypeAt];
    l.weighed = a[JournalWeighedAt] != 0;
    return l;
}

bool countsForProduct(const JournalLine &l)
{
    return l.type != 3 && l.type != 4 && l.productNo >= 1 && l.productNo <= ProductCount;
}

double lineQuantity(const JournalLine &l)
{
    // A quantity of 0 counts as one unit. A weighed line of 1 also stays 1; other weighed
    // quantities are thousandths, so 1500 gives 1.5. The result is negated for a return (type 1).
    double q = l.quantity == 0 ? 1.0 : double(l.quantity);
    if (l.weighed && l.quantity != 1)
        q /= 1000.0;
    return l.type == 1 ? -q : q;
}

// ---------------------------------------------------------------------------
// The driver

namespace {

enum class Outcome { Answer, NoAnswer };

class Driver : public KindDriver, public RecordImageSource {
public:
    bool readTovar(DriverContext &c) override
    {
        // The product is cleared first, so a slot the register reports as absent (presence byte
        // not 1) reads as an empty product with section 1, and the call succeeds.
        TTovar &t = c.device.Tovar;
        t.Code.clear();
        t.Name.clear();
        t.Price = Currency();
        t.Section = 1;
        t.TovarType = 0;
        // The product number is sent big-endian in two bytes.
        const uint8_t number[2] = {uint8_t(c.productNo >> 8), uint8_t(c.productNo)};
        std::vector<uint8_t> a;
        if (!request(c, CmdReadProduct, number, AnsReadProduct, a) || a.size() < PresenceAt + 2)
            return failWith(2);
        if (a[PresenceAt] != 1)
            return true;
        if (a.size() < ReadImageAt + ImageBytes + 1)
            return failWith(2);
        // Decoding into a copy leaves the cleared product in place when the image's price digits
        // are bad.
        TTovar read = t;
        if (!decodeImage(std::span<const uint8_t, ImageBytes>(a.data() + ReadImageAt, ImageBytes), read))
            return failWith(2);
        t = read;
        return true;
    }

    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        const Encoded e = encodeImage(d.Tovar);
        // A product that cannot be encoded gives an empty byte array rather than no value.
        return e.error == 0 ? imageBytes(e.image) : QByteArray();
    }

    bool writeTovar(DriverContext &c) override
    {
        const Encoded e = encodeImage(c.device.Tovar);
        if (e.error != 0)
            return failWith(e.error);
        if (!c.line)
            return failWith(2);
        // The write data are the 37-byte image followed by the product number, high byte first.
        std::vector<uint8_t> data(e.image.begin(), e.image.end());
        data.push_back(uint8_t(c.productNo >> 8));
        data.push_back(uint8_t(c.productNo));
        std::vector<uint8_t> a;
        // Sent once: a write is not repeated.
        if (exchange(c, frame(address(c), CmdWriteProduct, data), a) != Outcome::Answer)
            return failWith(2);
        // Success needs an answer from this address, with the write answer code and a non-zero
        // status byte.
        const bool done = a[2] == address(c) && a[AnsCodeAt] == AnsWriteProduct && a.size() > PresenceAt + 1
                          && a[PresenceAt] != 0;
        return done || failWith(2);
    }

    bool readUchetAll(DriverContext &c, const ProgressProc &progress) override
    {
        std::vector<uint8_t> a;
        // The record count is at answer bytes 8..9, big-endian.
        if (!request(c, CmdJournalCount, {}, AnsJournalCount, a) || a.size() < CountAt + 3)
            return failWith(2);
        const int count = int(ranta::getBe(std::span(a).subspan(CountAt, 2)));
        // m_totals is indexed by product number, with slot 0 unused; it is reset so that each full
        // read starts from zero.
        m_totals.fill(0);
        for (int i = 0; i < count; ++i) {
            // Journal records are numbered from 0 up to count - 1.
            const uint8_t index[2] = {uint8_t(i >> 8), uint8_t(i)};
            std::optional<JournalLine> line;
            // A record whose presence byte is zero ends the read as a failure.
            if (!request(c, CmdJournalRecord, index, AnsJournalRecord, a) || a[PresenceAt] == 0
                || !(line = journalLine(a))) {
                m_totals.fill(0); // no half-summed table is left behind
                return failWith(2);
            }
            // Progress is reported as (total, current index) before the line is summed.
            if (progress)
                progress(count, i);
            if (c.device.environment().processEvents)
                c.device.environment().processEvents();
            if (countsForProduct(*line))
                m_totals[size_t(line->productNo)] += lineQuantity(*line);
        }
        return true;
    }

    bool readUchet(DriverContext &c) override
    {
        if (c.productNo < 1 || c.productNo > ProductCount)
            return failWith(2);
        // Only the table filled by the last successful readUchetAll is read; no exchange with the
        // register happens here.
        c.device.Uchet = m_totals[size_t(c.productNo)];
        return true;
    }

private:
    // The frame address is the low byte of the device number.
    static uint8_t address(const DriverContext &c) { return uint8_t(c.address & 0xFF); }

    // One request and its answer frame.
    static Outcome exchange(DriverContext &c, const std::vector<uint8_t> &request, std::vector<uint8_t> &answer)
    {
        if (!ranta::send(*c.line, request))
            return Outcome::NoAnswer;
        uint8_t head[2];
        // The first byte must be 0x00 and the second gives the length. The buffer is sized to hold
        // that many bytes after those two, and a third receive fills it.
        if (!ranta::receive(*c.line, c.clock, std::span(head, 1), WaitMs) || head[0] != 0x00)
            return Outcome::NoAnswer;
        if (!ranta::receive(*c.line, c.clock, std::span(head + 1, 1), WaitMs))
            return Outcome::NoAnswer;
        answer.assign(size_t(head[1]) + 2, 0);
        answer[1] = head[1];
        if (!ranta::receive(*c.line, c.clock, std::span(answer).subspan(2), WaitMs) || !frameIntact(answer))
            return Outcome::NoAnswer;
        return Outcome::Answer;
    }

    // A query made up to three times while unanswered; an answer from
    // another address, with another code or the error code ends it at once.
    static bool request(DriverContext &c, uint8_t code, std::span<const uint8_t> data, uint8_t expected,
                        std::vector<uint8_t> &answer)
    {
        if (!c.line)
            return false;
        const std::vector<uint8_t> f = frame(address(c), code, data);
        // ranta::settle runs between attempts, before each resend.
        for (int attempt = 0; attempt < Attempts; ++attempt) {
            if (attempt > 0)
                ranta::settle(*c.line, c.clock);
            if (exchange(c, f, answer) != Outcome::Answer)
                continue;
            // An answer that arrives but is wrong returns false at once, with no retry.
            return answer.size() > PresenceAt && answer[2] == address(c) && answer[AnsCodeAt] == expected;
        }
        return false;
    }

    // One table per driver instance, shared by readUchetAll and readUchet.
    std::array<double, ProductCount + 1> m_totals{};
};

} // namespace

// A single Driver instance is registered for kind 19, so m_totals persists between calls.
void registerDriver() { kvelto::registerDriver(Kind, std::make_shared<Driver>()); }

} // namespace kvelto::rantab
