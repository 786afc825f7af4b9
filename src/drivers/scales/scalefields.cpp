/*
 * Helpers the scale protocols share. They cover code page 866 text fields padded with blanks,
 * prices in kopecks, strict short dates and day counts parsed from text, and little- and
 * big-endian integers as wide as the given span. Two serial-line waits are built on the scanner
 * link's waitBytes and readBytes.
 */
#include "drivers/scales/scalefields.h"

#include "core/codepage.h"
#include "exchange/serialline.h"

#include <algorithm>

namespace kvelto::scales {

void putCp866(QStringView text, std::span<uint8_t> out)
{
    // The text is cut to the width in characters before conversion, and the bytes are then copied
    // over an all-blank field, so empty text gives all blanks.
    const QByteArray bytes = codepage::toCp866(text.left(qsizetype(out.size())));
    std::fill(out.begin(), out.end(), uint8_t(' '));
    std::copy_n(bytes.begin(), std::min(size_t(bytes.size()), out.size()), out.begin());
}

QString cp866Text(std::span<const uint8_t> bytes)
{
    return codepage::fromCp866(QByteArrayView(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
}

// Rounds to two places, then divides the raw value by the raw units per kopeck; for example,
// 12.345 becomes 12.35 and then 1235.
int64_t kopecks(Currency price) { return price.rounded(2).raw() / (Currency::Scale / 100); }

Currency fromKopecks(int64_t kopecks) { return Currency::fromRaw(kopecks * (Currency::Scale / 100)); }

namespace {

bool digitAt(QStringView text, qsizetype i) { return text[i] >= u'0' && text[i] <= u'9'; }
int twoDigits(QStringView text, qsizetype i) { return (text[i].unicode() - u'0') * 10 + (text[i + 1].unicode() - u'0'); }

} // namespace

std::optional<ShortDate> strictDate(QStringView text)
{
    // Only the shape is checked, not the ranges of day and month, so "31.13.24" passes.
    if (text.size() != 8 || text[2] != u'.' || text[5] != u'.')
        return std::nullopt;
    for (qsizetype i : {0, 1, 3, 4, 6, 7})
        if (!digitAt(text, i))
            return std::nullopt;
    return ShortDate{twoDigits(text, 0), twoDigits(text, 3), twoDigits(text, 6)};
}

std::optional<int> dayCount(QStringView text)
{
    // The nine-digit limit keeps n below 10^9, so the int cannot overflow.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!digitAt(text, i))
            return std::nullopt;
        n = n * 10 + (text[i].unicode() - u'0');
    }
    return n;
}

void putLe(std::span<uint8_t> out, uint32_t value)
{
    // The span's size sets the width, and higher bytes are dropped. For example, 0x012345 gives 45
    // 23 01 in three bytes and 45 23 in two.
    for (uint8_t &b : out) {
        b = uint8_t(value & 0xFF);
        value >>= 8;
    }
}

uint32_t getLe(std::span<const uint8_t> bytes)
{
    uint32_t v = 0;
    for (size_t i = bytes.size(); i-- > 0;)
        v = (v << 8) | bytes[i];
    return v;
}

void putBe(std::span<uint8_t> out, uint32_t value)
{
    for (size_t i = out.size(); i-- > 0;) {
        out[i] = uint8_t(value & 0xFF);
        value >>= 8;
    }
}

uint32_t getBe(std::span<const uint8_t> bytes)
{
    uint32_t v = 0;
    for (uint8_t b : bytes)
        v = (v << 8) | b;
    return v;
}

bool expectByte(SerialLine &line, Clock &clock, uint8_t expected, int timeoutMs)
{
    uint8_t b = 0;
    // A wrong byte is still consumed before the call fails.
    return waitBytes(line, clock, 1, timeoutMs) && readBytes(line, std::span<uint8_t>(&b, 1)) && b == expected;
}

bool receiveBytes(SerialLine &line, Clock &clock, std::span<uint8_t> out, int timeoutMs)
{
    return waitBytes(line, clock, int(out.size()), timeoutMs) && readBytes(line, out);
}

} // namespace kvelto::scales
