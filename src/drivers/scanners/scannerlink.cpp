/*
 * Wraps SerialLine reads and writes so that each succeeds only when the whole span moved, and adds
 * the checksums, packed BCD conversion and fixed-width price digit strings shared by the scanner
 * links. The send variants drain the line after a complete write, and waitBytes only delegates to
 * waitQueued. Price digits are rounded through Currency before formatting. priceFromDigits
 * rebuilds a Currency from its raw count, treating one raw unit as a ten-thousandth.
 */
#include "drivers/scanners/scannerlink.h"

#include "exchange/clock.h"
#include "exchange/serialline.h"

namespace kvelto::scanner {

bool waitBytes(SerialLine &line, Clock &clock, int n, int timeoutMs)
{
    return line.waitQueued(n, timeoutMs, clock);
}

bool readBytes(SerialLine &line, std::span<uint8_t> out)
{
    // An empty span succeeds without calling read, so a zero-length request never touches the
    // line; a short or negative count from read fails.
    return out.empty() || line.read(out) == int(out.size());
}

std::optional<std::vector<uint8_t>> readBytes(SerialLine &line, int n)
{
    // A negative n is clamped to zero, giving an empty vector that reads nothing and succeeds.
    std::vector<uint8_t> out(size_t(std::max(n, 0)));
    if (!readBytes(line, std::span<uint8_t>(out)))
        return std::nullopt;
    return out;
}

bool writeBytes(SerialLine &line, std::span<const uint8_t> bytes)
{
    // A partial write counts as failure and is not retried.
    return line.write(bytes) == int(bytes.size());
}

bool writeByte(SerialLine &line, uint8_t byte)
{
    return writeBytes(line, std::span<const uint8_t>(&byte, 1));
}

bool sendBytes(SerialLine &line, std::span<const uint8_t> bytes)
{
    // drain runs only after a complete write, because && short-circuits.
    return writeBytes(line, bytes) && line.drain();
}

bool sendByte(SerialLine &line, uint8_t byte)
{
    return sendBytes(line, std::span<const uint8_t>(&byte, 1));
}

bool setParity(SerialLine &line, int p)
{
    // Any positive p selects mark and any negative p selects none, so values other than 1 and -1
    // fall into those two cases.
    return line.setParity(p > 0 ? Parity::Mark : p == 0 ? Parity::Space : Parity::None);
}

void pause(Clock &clock, int ms) { clock.sleepMs(ms); }

uint8_t sum8(std::span<const uint8_t> bytes)
{
    unsigned s = 0;
    for (uint8_t b : bytes)
        s += b;
    // The unsigned total is cut to 8 bits, which gives the sum modulo 256: 0xF0 + 0x20 = 0x110
    // gives 0x10.
    return uint8_t(s);
}

uint8_t invertedSum8(std::span<const uint8_t> bytes) { return uint8_t(0xFF - sum8(bytes)); }

uint16_t invertedSum16(std::span<const uint8_t> bytes)
{
    unsigned s = 0;
    for (uint8_t b : bytes)
        s += b;
    // Only the low 16 bits of the total count: a total of 0x10005 gives 0xFFFA.
    return uint16_t(0xFFFF - (s & 0xFFFF));
}

std::optional<QString> bcdDigits(std::span<const uint8_t> bytes)
{
    QString out;
    out.reserve(qsizetype(bytes.size() * 2));
    for (uint8_t b : bytes) {
        const int h = b >> 4, l = b & 0x0F;
        // One nibble above 9 rejects the whole input, and the partial string is dropped.
        if (h > 9 || l > 9)
            return std::nullopt;
        out += QChar(u'0' + h);
        out += QChar(u'0' + l);
    }
    return out;
}

bool packBcd(QStringView digits, std::span<uint8_t> out)
{
    // The digit count must be exactly twice the byte count, so no half-byte padding happens:
    // "1234" into two bytes gives 0x12 0x34.
    if (digits.size() != qsizetype(out.size() * 2))
        return false;
    for (size_t i = 0; i < out.size(); ++i) {
        const QChar a = digits[qsizetype(2 * i)], b = digits[qsizetype(2 * i + 1)];
        if (a < u'0' || a > u'9' || b < u'0' || b > u'9')
            return false;
        // Bytes before a failing pair are already written to out.
        out[i] = uint8_t(((a.unicode() - u'0') << 4) | (b.unicode() - u'0'));
    }
    return true;
}

std::optional<QString> priceDigits(Currency price, int intDigits, int fracDigits)
{
    // Rounding comes first so the width check sees the rounded digits: 12.3 with 4 integer and 2
    // fraction digits gives "12.30", then "1230", then "001230".
    const Currency r = price.rounded(fracDigits);
    if (r.raw() < 0)
        return std::nullopt;
    QString text = r.toFixed(fracDigits, QLatin1Char('.'));
    text.remove(QLatin1Char('.'));
    const int width = intDigits + fracDigits;
    // Too many integer digits fail instead of being truncated.
    if (text.size() > width)
        return std::nullopt;
    return text.rightJustified(width, QLatin1Char('0'));
}

std::optional<Currency> priceFromDigits(QStringView digits, int fracDigits)
{
    int64_t v = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        v = v * 10 + (c.unicode() - u'0');
        // The value is rejected as soon as it passes 2^50, so v itself never overflows however
        // long the string is.
        if (v > int64_t(1) << 50)
            return std::nullopt;
    }
    int64_t scale = 1;
    // With fracDigits 2 the scale is 100, so "001230" becomes raw 123000 (12.3000). Fraction
    // digits beyond four are dropped by integer division. An empty string gives zero.
    for (int i = fracDigits; i < 4; ++i)
        scale *= 10;
    for (int i = 4; i < fracDigits; ++i)
        v /= 10;
    return Currency::fromRaw(v * scale);
}

} // namespace kvelto::scanner
