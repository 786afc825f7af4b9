/*
 * Drives the Тирос-В5 scale (kind 14) over checksummed frames. readRequest and writeFrame build
 * the read and write frames for a slot, and decodeAnswer checks the scale's reply and unpacks it
 * into a TTovar. TirosV5Driver sends these frames with up to five attempts each. Each frame starts
 * with its own length and the address and ends with a byte sum; its numbers are big-endian and its
 * date is packed BCD. Writes check the product before touching the line, so a bad code or price
 * fails with error 6 or 7 and a transport failure with error 2.
 */
#include "drivers/scales/tirosv5.h"

#include "drivers/scales/scalefields.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/drivers.h"
#include "exchange/recordimage.h"
#include "exchange/serialline.h"

#include <numeric>

namespace kvelto {

namespace tirosv5 {

using namespace scales;

namespace {

constexpr int NameSize = 21;
constexpr int MaxKopecks = 999999;
constexpr int Attempts = 5;
constexpr int AnswerMs = 200;

// Takes the low byte of the plain byte sum; for example, 0x80 + 0x90 gives 0x10.
uint8_t checksum(std::span<const uint8_t> bytes)
{
    return uint8_t(std::accumulate(bytes.begin(), bytes.end(), 0u) & 0xFF);
}

// Prints the byte in hex, so the packed BCD byte 0x24 reads "24".
QString bcdText(uint8_t b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

std::array<uint8_t, EmptyFrameSize> readRequest(uint8_t address, int slot)
{
    // The slot goes high byte first, and the last byte is the sum of all bytes before it.
    std::array<uint8_t, EmptyFrameSize> f{EmptyFrameSize, address, ReadCommand, uint8_t(slot >> 8), uint8_t(slot & 0xFF), 0};
    f.back() = checksum(std::span(f).first(EmptyFrameSize - 1));
    return f;
}

std::optional<ProductFrame> writeFrame(uint8_t address, int slot, const TTovar &t, const QDate &today, int *error)
{
    auto refuse = [error](int code) -> std::optional<ProductFrame> {
        if (error)
            *error = code;
        return std::nullopt;
    };
    // Error 6 covers a code longer than five characters or not all digits; an empty code counts as
    // 0. Error 7 covers a price outside 0..9999.99.
    const auto code = t.Code.isEmpty() ? std::optional<int>(0) : dayCount(t.Code); // digits only
    if (t.Code.size() > 5 || !code)
        return refuse(6);
    const int64_t kop = kopecks(t.Price);
    if (kop < 0 || kop > MaxKopecks)
        return refuse(7);
    int day = 0, month = 0, year = 0;
    // A shelf life that is not 8 characters long means today's date. An 8-character one must be a
    // strict dd.mm.yy that is a real date in 2000..2099; otherwise the date goes out as 00.00.00.
    // For example, "15.03.24" gives 0x15 0x03 0x24.
    if (t.WorkingLife.size() != 8) {
        day = today.day(), month = today.month(), year = today.year() % 100;
    } else if (const auto d = strictDate(t.WorkingLife); d && QDate(2000 + d->year, d->month, d->day).isValid()) {
        day = d->day, month = d->month, year = d->year;
    } // else "00.00.00"

    ProductFrame f{};
    f[0] = ProductFrameSize;
    f[1] = address;
    f[2] = WriteCommand;
    // Layout: 3..4 slot, 5..7 code, 8..28 name, 29..31 price in kopecks, 32..34 day, month and
    // year in BCD, 35 checksum.
    putBe(std::span(f).subspan(3, 2), uint32_t(slot));
    putBe(std::span(f).subspan(5, 3), uint32_t(*code));
    putCp866(t.Name, std::span(f).subspan(8, NameSize));
    putBe(std::span(f).subspan(29, 3), uint32_t(kop));
    f[32] = bcd(day);
    f[33] = bcd(month);
    f[34] = bcd(year);
    f[35] = checksum(std::span(f).first(ProductFrameSize - 1));
    return f;
}

bool decodeAnswer(std::span<const uint8_t> f, uint8_t address, TTovar &t)
{
    // The answer must have one of the two frame sizes, carry that size in byte 0 and the address
    // in byte 1, and end with a matching checksum. Otherwise t is left untouched.
    if (f.size() != EmptyFrameSize && f.size() != ProductFrameSize)
        return false;
    if (f[0] != f.size() || f[1] != address || checksum(f.first(f.size() - 1)) != f.back())
        return false;
    // Every accepted answer sets these four fields. An empty frame also clears code, name and
    // price but keeps WorkingLife.
    t.Section = 1;
    t.TG = 0;
    t.Vesi = 0;
    t.TovarType = 0;
    if (f.size() == EmptyFrameSize) {
        t.Code.clear();
        t.Name.clear();
        t.Price = Currency();
        return true;
    }
    // A stored code of 0 reads as "0", and the name keeps its blank padding.
    t.Code = QString::number(getBe(f.subspan(5, 3)));
    t.Name = cp866Text(f.subspan(8, NameSize));
    t.Price = fromKopecks(getBe(f.subspan(29, 3)));
    t.WorkingLife = bcdText(f[32]) + u'.' + bcdText(f[33]) + u'.' + bcdText(f[34]);
    return true;
}

} // namespace tirosv5

namespace {

using namespace tirosv5;
using namespace scales;


class TirosV5Driver : public KindDriver, public RecordImageSource {
public:
    bool readTovar(DriverContext &c) override
    {
        if (!c.line)
            return failWith(2);
        // Only the low byte of the address goes into the frame.
        const uint8_t address = uint8_t(c.address & 0xFF);
        const auto request = readRequest(address, c.slot);
        for (int i = 0; i < Attempts; ++i) {
            c.line->purge();
            setParity(*c.line, -1);
            if (!writeBytes(*c.line, request))
                continue;
            // The length byte is read first to learn which of the two frames follows. Any other
            // length starts the next attempt.
            uint8_t length = 0;
            if (!receiveBytes(*c.line, c.clock, std::span(&length, 1), AnswerMs))
                continue;
            if (length != EmptyFrameSize && length != ProductFrameSize)
                continue;
            std::vector<uint8_t> frame(length);
            // The length byte has already been consumed, so it is put back in place for
            // decodeAnswer's size and checksum checks.
            frame[0] = length;
            if (!receiveBytes(*c.line, c.clock, std::span(frame).subspan(1), AnswerMs))
                continue;
            if (decodeAnswer(frame, address, c.device.Tovar))
                return true;
        }
        return failWith(2);
    }

    // The packing date the scale is given is part of what it holds.
    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        // Address and slot 0 keep the image the same wherever the product is written. A product
        // that cannot be encoded gives an empty image.
        const auto frame = writeFrame(0, 0, d.Tovar, QDate::currentDate(), nullptr);
        return frame ? imageBytes(*frame) : QByteArray();
    }

    bool writeTovar(DriverContext &c) override
    {
        int error = 0;
        // The product is checked before the line, so errors 6 and 7 are reported even when there
        // is no line.
        const auto frame = writeFrame(uint8_t(c.address & 0xFF), c.slot, c.device.Tovar, QDate::currentDate(), &error);
        if (!frame)
            return failWith(error);
        if (!c.line)
            return failWith(2);
        for (int i = 0; i < Attempts; ++i) {
            c.line->purge();
            setParity(*c.line, -1);
            std::array<uint8_t, WriteAnswerSize> answer{};
            // Success only needs WriteAnswerSize bytes to arrive within 200 ms; their contents are
            // not examined.
            if (writeBytes(*c.line, *frame) && receiveBytes(*c.line, c.clock, answer, AnswerMs))
                return true;
        }
        return failWith(2);
    }
};

} // namespace

// Registers one shared instance as the driver for kind 14.
void registerTirosV5Driver() { registerDriver(14, std::make_shared<TirosV5Driver>()); }

} // namespace kvelto
