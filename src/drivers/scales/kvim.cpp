/*
 * Encodes and decodes the scale's 83-byte product record and runs its request and confirm exchange
 * over a serial line. Every command goes through start, which purges the line, sends the address,
 * waits for the echo and the start byte, then sends the command with its data and reads one answer
 * byte. The read commands then receive their extra answer bytes within the same exchange.
 * KvimDriver builds product and hot-key reads and writes on this, reporting error 11 for a product
 * above 3999 and 2 for any line failure.
 */
#include "drivers/scales/kvim.h"

#include "drivers/scales/scalefields.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/drivers.h"
#include "exchange/recordimage.h"
#include "exchange/serialline.h"

#include <cmath>

namespace kvelto {

namespace kvim {

using namespace scales;

namespace {

// Bytes per name on the scale; decodeRecord keeps only the first 24 characters.
constexpr int NameSize = 28;
constexpr int EchoMs = 50;
constexpr int StartMs = 100;
constexpr int ConfirmMs = 2500;
// The largest day count that fits the hundreds byte and one BCD byte; a larger count is written as
// 0 days.
constexpr int MaxDays = 999;

// Six decimal digits, least significant first; a value that is not 0..999999
// gives six zeros.
void putDigits(std::span<uint8_t> out, int64_t value)
{
    // For example, 1234 over six bytes gives 4, 3, 2, 1, 0, 0; a negative value gives six zeros.
    if (value < 0 || value > 999999)
        value = 0;
    for (uint8_t &b : out) {
        b = uint8_t(value % 10);
        value /= 10;
    }
}

// Reverses putDigits by reading from the last byte to the first, so 4, 3, 2, 1, 0, 0 gives 1234.
int64_t digitsValue(std::span<const uint8_t> bytes)
{
    int64_t v = 0;
    for (size_t i = bytes.size(); i-- > 0;)
        v = v * 10 + bytes[i];
    return v;
}

// Empty text counts as 0 days. An eight-character text with dots at positions 2 and 5 is taken as
// a date. Any other text is taken as a day count, so 365 gives 0, 3, 0x65.
void putShelfLife(const QString &text, std::span<uint8_t> out)
{
    const QString life = text.isEmpty() ? QStringLiteral("0") : text;
    if (life.size() == 8 && life[2] == u'.' && life[5] == u'.') {
        if (const auto d = strictDate(life)) {
            out[0] = bcd(d->day), out[1] = bcd(d->month), out[2] = bcd(d->year);
            return;
        }
        // Date-shaped text that strictDate rejects writes three zeros, which shelfLifeText reads
        // back as empty.
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const auto n = dayCount(life);
    const int days = n && *n <= MaxDays ? *n : 0;
    out[0] = 0;
    out[1] = uint8_t(days / 100);
    out[2] = bcd(days % 100);
}

// Reads the three bytes as six uppercase hex digits. A leading 00 means days: 00 03 65 gives
// "0365" and then 365, while non-decimal digits come back as the hex text. Anything else reads as
// the date dd.mm.yy.
QString shelfLifeText(std::span<const uint8_t> b)
{
    const QString hex = QStringLiteral("%1%2%3")
                            .arg(b[0], 2, 16, QLatin1Char('0'))
                            .arg(b[1], 2, 16, QLatin1Char('0'))
                            .arg(b[2], 2, 16, QLatin1Char('0'))
                            .toUpper();
    if (hex == QLatin1String("000000"))
        return {};
    if (hex.startsWith(QLatin1String("00"))) {
        bool ok = false;
        const int days = hex.mid(2).toInt(&ok, 10);
        return ok ? QString::number(days) : hex.mid(2);
    }
    return hex.mid(0, 2) + u'.' + hex.mid(2, 2) + u'.' + hex.mid(4, 2);
}

} // namespace

// PLU 0 is used for the record image, so the image does not depend on the product number.
Record encodeRecord(int plu, const TLabelRecord &label)
{
    // Zero-filling leaves bytes 2..3 and 81..82 at 0, as the layout needs.
    Record r{};
    putLe(std::span(r).subspan(0, 2), uint32_t(plu));
    const auto code = dayCount(label.Code.isEmpty() ? QStringLiteral("0") : label.Code);
    // A code that dayCount cannot read, or one longer than six characters, is written as 0.
    putDigits(std::span(r).subspan(4, 6), code && label.Code.size() <= 6 ? *code : 0);
    putCp866(label.Name, std::span(r).subspan(10, NameSize));
    putCp866(label.Name2, std::span(r).subspan(38, NameSize));
    const int64_t kop = kopecks(label.Price);
    // Kopecks below 0 or above the 32-bit range are written as 0.
    putLe(std::span(r).subspan(66, 4), kop >= 0 && kop <= UINT32_MAX ? uint32_t(kop) : 0);
    putShelfLife(label.ShelfLife, std::span(r).subspan(70, 3));
    const double tare = label.Tare;
    // 65.535 kg is 65535 g, the most 16 bits hold; NaN, negative or larger tare gives 0, and 0.25
    // gives 250.
    const bool tareOk = std::isfinite(tare) && tare >= 0 && tare <= 65.535;
    putLe(std::span(r).subspan(73, 2), tareOk ? uint32_t(std::lround(tare * 1000)) : 0);
    putDigits(std::span(r).subspan(75, 6), label.GroupCode);
    return r;
}

// PLU bytes 0..1 are not read.
void decodeRecord(std::span<const uint8_t, RecordSize> b, TLabelRecord &label)
{
    // Only five characters are kept, so a stored 123456 reads as "12345".
    label.Code = QString::number(digitsValue(b.subspan(4, 6))).left(5);
    label.Name = cp866Text(b.subspan(10, NameSize)).left(24);
    label.Name2 = cp866Text(b.subspan(38, NameSize)).left(24);
    label.Price = fromKopecks(getLe(b.subspan(66, 4)));
    label.ShelfLife = shelfLifeText(b.subspan(70, 3));
    label.Tare = getLe(b.subspan(73, 2)) / 1000.0;
    // Only the low 8 bits survive, so a stored 300 reads as 44.
    label.GroupCode = uint8_t(digitsValue(b.subspan(75, 6)) & 0xFF);
}

} // namespace kvim

namespace {

using namespace kvim;
using namespace scales;


// Address, its echo and 0x80, then the command and its data. Returns the
// byte that answered the command (0xAA: confirmed), or -1 when nothing came.
int start(DriverContext &c, uint8_t command, std::span<const uint8_t> data)
{
    SerialLine &line = *c.line;
    const uint8_t address = uint8_t(c.address & 0xFF);
    // Purging first keeps stale bytes from an earlier exchange from being taken as the echo.
    line.purge();
    // If the address step fails, the command is never sent.
    if (!writeByte(line, address) || !expectByte(line, c.clock, address, EchoMs)
        || !expectByte(line, c.clock, Started, StartMs))
        return -1;
    std::vector<uint8_t> frame{command};
    frame.insert(frame.end(), data.begin(), data.end());
    uint8_t answer = 0;
    if (!writeBytes(line, frame) || !receiveBytes(line, c.clock, std::span(&answer, 1), ConfirmMs))
        return -1;
    return answer;
}

// A missing answer and any byte other than 0xAA both give false, so callers cannot tell them
// apart.
bool confirmed(DriverContext &c, uint8_t command, std::span<const uint8_t> data)
{
    return start(c, command, data) == Confirmed;
}

bool writeRecord(DriverContext &c, int plu, const TLabelRecord &label)
{
    return confirmed(c, WriteCommand, encodeRecord(plu, label));
}

// Has no state of its own; every call works through the line and clock in the DriverContext.
class KvimDriver : public KindDriver, public RecordImageSource {
public:
    bool readTovar(DriverContext &c) override
    {
        // This is checked before the line is used, so an oversized number reports 11 even without
        // a line.
        if (c.productNo > MaxProduct)
            return failWith(11);
        if (!c.line)
            return failWith(2);
        // PLU low byte first, then the two zero bytes the layout carries.
        const uint8_t request[] = {uint8_t(c.productNo & 0xFF), uint8_t(c.productNo >> 8), 0, 0};
        const int answer = start(c, ReadCommand, request);
        if (answer < 0)
            return failWith(2);
        // The label is left unchanged.
        if (answer != Confirmed)
            return true; // no such product: it reads as empty
        // All 100 answer bytes are read so none stay on the line; only the first 83 are decoded.
        std::array<uint8_t, AnswerSize> bytes{};
        if (!receiveBytes(*c.line, c.clock, bytes, ConfirmMs))
            return failWith(2);
        decodeRecord(std::span(bytes).first<RecordSize>(), c.device.Label);
        return true;
    }

    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        return imageBytes(encodeRecord(0, d.Label));
    }

    bool writeTovar(DriverContext &c) override
    {
        if (c.productNo > MaxProduct)
            return failWith(11);
        // A missing line and an unconfirmed write both report 2.
        return c.line && writeRecord(c, c.productNo, c.device.Label) ? true : failWith(2);
    }

    bool writeHotKeys(DriverContext &c, const std::vector<uint16_t> &keys) override
    {
        if (!c.line)
            return failWith(2);
        // Written first at PLU 4000, so keys without a PLU point at an empty product.
        TLabelRecord empty;
        empty.Code = QStringLiteral("0");
        empty.ShelfLife = QStringLiteral("0");
        if (!writeRecord(c, EmptyPlu, empty))
            return failWith(2);
        // Stops at the first failure, leaving the keys already written as they are.
        for (int key = 1; key <= KeyCount; ++key) {
            // Key 1 takes keys[0]; with 10 entries, keys 11..54 get 4000.
            const uint16_t plu = size_t(key) <= keys.size() ? keys[size_t(key - 1)] : EmptyPlu;
            const uint8_t data[] = {uint8_t(plu & 0xFF), uint8_t(plu >> 8), 0, 0, uint8_t(key)};
            if (!confirmed(c, WriteKeyCommand, data))
                return failWith(2);
        }
        return true;
    }

    // The caller's keys are replaced only after all 54 reads succeed.
    bool readHotKeys(DriverContext &c, std::vector<uint16_t> &keys) override
    {
        if (!c.line)
            return failWith(2);
        std::vector<uint16_t> out;
        for (int key = 1; key <= KeyCount; ++key) {
            const uint8_t data[] = {uint8_t(key)};
            std::array<uint8_t, 4> answer{};
            if (!confirmed(c, ReadKeyCommand, data) || !receiveBytes(*c.line, c.clock, answer, ConfirmMs))
                return failWith(2);
            // The first two answer bytes hold the PLU low byte first; the other two are not used.
            out.push_back(uint16_t(answer[0] | (answer[1] << 8)));
        }
        keys = std::move(out);
        return true;
    }
};

} // namespace

void registerKvimDriver() { registerDriver(22, std::make_shared<KvimDriver>()); }

} // namespace kvelto
