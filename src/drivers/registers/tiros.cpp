/*
 * Converts products, journal records and frames of three register kinds to and from bytes, and
 * runs the serial exchanges that carry them. The free functions in tiros turn a TTovar into a
 * fixed-size Image and back, build and check frames of length, command, parameters and inverted
 * sum, and parse journal records. Link selects a register by its address with parity 1, after
 * which frames go out with parity 0. attempts() and query() repeat select, send, acknowledge and
 * answer within an Exchange's limits and pauses. Tiros20Driver serves kind 4, and Tiros820Driver
 * serves kinds 8 and 20, whose per-product totals come from a journal scan.
 */
#include "drivers/registers/tiros.h"

#include "core/codepage.h"
#include "drivers/scanners/scannerlink.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/drivers.h"
#include "exchange/exchangeerror.h"
#include "exchange/recordimage.h"
#include "exchange/serialline.h"

#include <algorithm>
#include <cstdlib>

namespace kvelto {
namespace tiros {

using scanner::packBcd;
using scanner::priceDigits;

namespace {

// Twelve code digits are packed two per byte, filling six bytes.
constexpr int CodeDigits = 12;
constexpr int CodeBytes = 6;
const Currency MaxPrice = Currency::fromRaw(9999999900); // 999999.99

// Name widths in bytes: 16 in the kind 4 image, 18 in the kind 8 and 20 images.
constexpr int Name4 = 16;
constexpr int Name820 = 18;

// The code as 12 digits: blanks trimmed, left-padded with "0", a longer one
// cut to its first 12. Empty when a character is not a digit.
std::optional<QString> codeDigits(const QString &code)
{
    // Any non-digit, including an inner blank or a sign, rejects the code. For example, " 4607 "
    // gives "000000004607", and a 13-digit code keeps its first 12 digits.
    const QString trimmed = code.trimmed();
    for (QChar c : trimmed) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return trimmed.rightJustified(CodeDigits, QLatin1Char('0')).left(CodeDigits);
}

// Code and price checks shared by the three kinds; the price as 8 digits.
int checkCodeAndPrice(const TTovar &t, QString &code, QString &price)
{
    // Returns 6 for a code that is not all digits, and 7 for a negative price, one above MaxPrice,
    // or one with no 8-digit form. code and price are written only on success.
    const std::optional<QString> digits = codeDigits(t.Code);
    if (!digits)
        return 6;
    if (t.Price < Currency() || t.Price > MaxPrice)
        return 7;
    const std::optional<QString> p = priceDigits(t.Price, 6, 2);
    if (!p)
        return 7; // rounds up past the field
    code = *digits;
    price = *p;
    return 0;
}

void putName(const QString &name, int width, Image &out, int offset)
{
    // Cut to width and blank-padded before conversion, so the loop copies exactly width bytes into
    // the image from offset.
    const QByteArray bytes = codepage::toCp1251(name.left(width).leftJustified(width, QLatin1Char(' ')));
    for (int i = 0; i < width; ++i)
        out[size_t(offset + i)] = uint8_t(bytes[i]);
}

QString getName(std::span<const uint8_t, ImageSize> image, int offset, int width)
{
    // All width bytes are converted, so padding blanks remain at the end of the name.
    return codepage::fromCp1251(QByteArrayView(reinterpret_cast<const char *>(image.data() + offset), width));
}

// The 12 code digits without leading zeros; a nibble above 9 shows as its
// hexadecimal digit.
QString decodeCode(std::span<const uint8_t, ImageSize> image)
{
    // Each byte gives two digits, high nibble first: bytes 00 00 00 12 34 56 give "000000123456",
    // returned as "123456". An all-zero code gives an empty string.
    static const char hex[] = "0123456789ABCDEF";
    QString digits;
    for (int i = 0; i < CodeBytes; ++i) {
        digits += QLatin1Char(hex[image[size_t(i)] >> 4]);
        digits += QLatin1Char(hex[image[size_t(i)] & 0x0F]);
    }
    qsizetype zeros = 0;
    while (zeros < digits.size() && digits[zeros] == QLatin1Char('0'))
        ++zeros;
    return digits.mid(zeros);
}

// Most significant byte first: {0x01,0x02} gives 258.
uint64_t bigEndian(std::span<const uint8_t> bytes)
{
    uint64_t v = 0;
    for (uint8_t b : bytes)
        v = v << 8 | b;
    return v;
}

void putBigEndian(uint64_t v, std::span<uint8_t> out)
{
    // Fills from the last byte back, dropping bits beyond the span.
    for (size_t i = out.size(); i-- > 0; v >>= 8)
        out[i] = uint8_t(v & 0xFF);
}

// Scale / 100 turns kopecks into the Currency raw unit.
Currency fromKopecks(uint64_t kop) { return Currency::fromRaw(int64_t(kop) * (Currency::Scale / 100)); }

// The 8-digit price text read as an integer: "00012345" gives 12345 kopecks.
int64_t kopecks(const QString &eightDigits) { return eightDigits.toLongLong(); }

// Kinds 8 and 20 share everything but the price width and the tail.
int encodeImage820(const TTovar &t, Image &out, bool kind20)
{
    QString code, price;
    if (const int error = checkCodeAndPrice(t, code, price))
        return error;
    // Zeroing first keeps every unused byte at 0, since those bytes enter the checksum in byte 31.
    out.fill(0);
    packBcd(code, std::span<uint8_t>(out).first(CodeBytes));
    putName(t.Name, Name820, out, 6);
    // A section outside 1..8 is stored as 1 rather than rejected.
    const int section = t.Section >= 1 && t.Section <= 8 ? t.Section : 1;
    // Kind 20 keeps the price as a 5-byte binary number in bytes 24-28, the section in 29 and a
    // TovarType flag in 30. Kind 8 uses 4 bytes (24-27) and puts the section in 28.
    if (kind20) {
        putBigEndian(uint64_t(kopecks(price)), std::span<uint8_t>(out).subspan(24, 5));
        out[29] = uint8_t(section);
        out[30] = uint8_t(t.TovarType == 1 ? 1 : 0);
    } else {
        putBigEndian(uint64_t(kopecks(price)), std::span<uint8_t>(out).subspan(24, 4));
        out[28] = uint8_t(section);
    }
    // Byte 31 holds the complement of the 8-bit sum of bytes 0-30.
    out[31] = uint8_t(~scanner::sum8(std::span<const uint8_t>(out).first(31)));
    return 0;
}

} // namespace

uint8_t addressByte4(int kkmNum)
{
    // The last two decimal digits of the number as BCD, complemented: 23 and 123 both give 0x23,
    // sent as 0xDC. Taking the absolute value in 64 bits also covers the smallest int.
    const int n = int(std::llabs(int64_t(kkmNum)) % 100);
    return uint8_t(~((n / 10) << 4 | (n % 10)));
}

uint8_t invertedSum(std::span<const uint8_t> bytes) { return scanner::invertedSum8(bytes); }

Bytes frame(uint8_t command, std::span<const uint8_t> params)
{
    Bytes f;
    f.reserve(params.size() + 3);
    // The length byte counts the command and the parameters, and the checksum covers everything
    // before it, length included. Command byte 0x10 with params {0x01,0x00} gives
    // {0x03,0x10,0x01,0x00,0xEB}, since 3+16+1=20 and 0xFF-20=0xEB.
    f.push_back(uint8_t(params.size() + 1));
    f.push_back(command);
    f.insert(f.end(), params.begin(), params.end());
    f.push_back(invertedSum(f));
    return f;
}

bool answerOk(std::span<const uint8_t> answer)
{
    // Byte 0 counts the bytes between it and the checksum, so the total is byte 0 plus 2. For
    // example, {0x01,0x10,0xEE} passes, as 0xFF-(0x01+0x10)=0xEE.
    return answer.size() >= 2 && answer.size() == size_t(answer[0]) + 2
        && invertedSum(answer.first(answer.size() - 1)) == answer.back();
}

// Any other rate gives 0.
uint8_t baudCode4(int baud)
{
    switch (baud) {
    case 19200: return 1;
    case 28800: return 2;
    case 38400: return 3;
    case 57600: return 4;
    case 115200: return 5;
    default: return 0;
    }
}

// Unlike baudCode4, this table has no entry for 28800 and codes 57600 as 4; any other rate gives
// 0.
uint8_t baudCode20(int baud)
{
    switch (baud) {
    case 19200: return 1;
    case 38400: return 2;
    case 57600: return 4;
    case 115200: return 5;
    default: return 0;
    }
}

// Layout: BCD code in bytes 0-5, 0x01 in byte 6, the 16-byte name in 7-22, 0 in 23, the price as 8
// BCD digits in 24-27, the section in 28 and TG in 29. There is no checksum byte.
int encodeImage4(const TTovar &t, Image &out)
{
    QString code, price;
    if (const int error = checkCodeAndPrice(t, code, price))
        return error;
    // Returns 8 for a section outside 1..16 and 10 for TG outside 0..100. Every check runs before
    // the fill, so out is untouched on any error.
    if (t.Section < 1 || t.Section > 16)
        return 8;
    if (t.TG < 0 || t.TG > 100)
        return 10;
    out.fill(0);
    packBcd(code, std::span<uint8_t>(out).first(CodeBytes));
    out[6] = 0x01;
    putName(t.Name, Name4, out, 7);
    out[23] = 0x00;
    packBcd(price, std::span<uint8_t>(out).subspan(24, 4));
    out[28] = uint8_t(t.Section);
    out[29] = uint8_t(t.TG);
    return 0;
}

int encodeImage8(const TTovar &t, Image &out) { return encodeImage820(t, out, false); }
int encodeImage20(const TTovar &t, Image &out) { return encodeImage820(t, out, true); }

TTovar decodeImage4(std::span<const uint8_t, ImageSize> image)
{
    auto digitsOk = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            if ((image[size_t(i)] >> 4) > 9 || (image[size_t(i)] & 0x0F) > 9)
                return false;
        }
        return true;
    };
    // A record is valid only when the code and price bytes hold decimal nibbles and bytes 24-29
    // are each at most 0x99, which also bounds section and TG. Otherwise only the marker name is
    // set and every other field keeps its default.
    bool valid = digitsOk(0, CodeBytes) && digitsOk(24, 4);
    for (int i = 24; i <= 29; ++i)
        valid = valid && image[size_t(i)] <= 0x99;
    TTovar t;
    if (!valid) {
        t.Name = QStringLiteral("Некорр. запись");
        return t;
    }
    t.Code = decodeCode(image);
    t.Name = getName(image, 7, Name4);
    // The price bytes passed the BCD check above, which this dereference depends on; BCD 00 01 23
    // 45 gives 12345 kopecks.
    const QString price = *scanner::bcdDigits(image.subspan(24, 4));
    t.Price = fromKopecks(uint64_t(kopecks(price)));
    t.Section = image[28];
    t.TG = image[29];
    return t;
}

bool isEmptyImage8(std::span<const uint8_t, ImageSize> image)
{
    // Only bytes 0-30 are compared; the checksum byte 31 is ignored.
    return std::all_of(image.begin(), image.begin() + 31, [](uint8_t b) { return b == 0xFF; });
}

TTovar decodeImage8(std::span<const uint8_t, ImageSize> image)
{
    TTovar t;
    // An erased record decodes as a default TTovar with section 0.
    if (isEmptyImage8(image)) {
        t.Section = 0;
        return t;
    }
    t.Code = decodeCode(image);
    t.Name = getName(image, 6, Name820);
    t.Price = fromKopecks(bigEndian(image.subspan(24, 4)));
    t.Section = image[28];
    return t;
}

TTovar decodeImage20(std::span<const uint8_t, ImageSize> image)
{
    // No validity or empty check here; readProduct820 checks the answer checksum before calling
    // it.
    TTovar t;
    t.Code = decodeCode(image);
    t.Name = getName(image, 6, Name820);
    t.Price = fromKopecks(bigEndian(image.subspan(24, 5)));
    t.Section = image[29];
    t.TovarType = image[30];
    return t;
}

TTovar placeholder20()
{
    // Only Name is set. readProduct820 returns this when a kind 20 register answers a read with a
    // one-byte reply.
    TTovar t;
    t.Name = QStringLiteral("Некорректная запись");
    return t;
}

double decodeUchet4(std::span<const uint8_t, 4> digits)
{
    // Eight BCD digits read as thousandths: 00 01 25 00 gives 12.5. A byte that is not BCD gives
    // 0.
    const std::optional<QString> text = scanner::bcdDigits(digits);
    return text ? double(text->toLongLong()) / 1000.0 : 0.0;
}

QString decodeBarCode4(std::span<const uint8_t> bytes)
{
    // At most the first 12 bytes are read as cp1251 text; leading '0' characters are then dropped.
    const QByteArrayView first(reinterpret_cast<const char *>(bytes.data()), qsizetype(std::min<size_t>(bytes.size(), 12)));
    const QString text = codepage::fromCp1251(first);
    qsizetype zeros = 0;
    while (zeros < text.size() && text[zeros] == QLatin1Char('0'))
        ++zeros;
    return text.mid(zeros);
}

bool recordChecksumOk(std::span<const uint8_t> record)
{
    // The last byte must equal the complement of the 8-bit sum of all bytes before it; an empty
    // record fails.
    return !record.empty() && uint8_t(~scanner::sum8(record.first(record.size() - 1))) == record.back();
}

std::optional<Sale8> decodeJournal8(std::span<const uint8_t, JournalRecord8> r)
{
    // Rejects a bad checksum, a record with bit 0x08 or 0x20 of byte 0 set, and a product number
    // in byte 9 that is 0 or above Products8. The number counts from 1.
    if (!recordChecksumOk(r) || (r[0] & 0x28) != 0 || r[9] == 0 || r[9] > Products8)
        return std::nullopt;
    // The sum in kopecks is bytes 3-6, big-endian; bit 0x02 of byte 0 marks a return.
    return Sale8{r[9], uint32_t(bigEndian(r.subspan(3, 4))), (r[0] & 0x02) != 0};
}

std::optional<int64_t> saleThousandths8(uint32_t sumKop, Currency price)
{
    // A price of zero or less gives no quantity, which also keeps den above 0.
    if (price <= Currency())
        return std::nullopt;
    // sum / 100 / (raw / 10000) * 1000 = sum * 100000 / raw, half up.
    const int64_t num = int64_t(sumKop) * 100000;
    const int64_t den = price.raw();
    // Adding den to twice num before dividing by twice den rounds to nearest, halves up. A sum of
    // 2500 kopecks at a price with raw 125000 gives (500000000+125000)/250000 = 2000 thousandths.
    return (2 * num + den) / (2 * den);
}

bool isJournalEnd20(std::span<const uint8_t> record)
{
    // Two 0xFF bytes at the start mark the end of what the journal holds.
    return record.size() >= 2 && record[0] == 0xFF && record[1] == 0xFF;
}

namespace {

int64_t quantity20(std::span<const uint8_t, JournalRecord20> r)
{
    // Bytes 12-13 hold the quantity. With bit 0x01 of byte 0 set it is already in thousandths;
    // otherwise it counts whole units, so 0x0003 gives 3000.
    const int64_t q = int64_t(bigEndian(r.subspan(12, 2)));
    return (r[0] & 0x01) ? q : q * 1000;
}

} // namespace

std::optional<Sale20> decodeJournal20(std::span<const uint8_t, JournalRecord20> r)
{
    if (isJournalEnd20(r) || !recordChecksumOk(r) || (r[0] & 0x28) != 0)
        return std::nullopt;
    // The product number is bytes 10-11, counted from 1 and accepted up to Products20. Bit 0x02 of
    // byte 0 makes the quantity negative.
    const int product = int(bigEndian(r.subspan(10, 2)));
    if (product == 0 || product > Products20)
        return std::nullopt;
    const int64_t q = quantity20(r);
    return Sale20{product, (r[0] & 0x02) ? -q : q};
}

void decodeTapeRecord20(std::span<const uint8_t, JournalRecord20> r, TKLRecord &rec)
{
    // The end marker, a bad checksum or bit 0x20 in byte 0 gives NumInBase -2 and leaves every
    // other field as it was.
    if (isJournalEnd20(r) || !recordChecksumOk(r) || (r[0] & 0x20) != 0) {
        rec.NumInBase = -2;
        return;
    }
    const uint8_t flags = r[0];
    // Bits 0x08 and 0x02 together mark cash out, and 0x08 alone marks cash in. Neither refers to a
    // product, so NumInBase is -1 for them, as for product numbers 0 and 255.
    const bool cashOut = (flags & 0x0A) == 0x0A;
    const bool cashIn = (flags & 0x08) != 0 && !cashOut;
    rec.AddSumTag = cashIn ? 1 : 0;
    rec.SubSumTag = cashOut ? 1 : 0;
    const int product = int(bigEndian(r.subspan(10, 2)));
    rec.NumInBase = product == 0 || product == 255 || cashIn || cashOut ? -1 : product;
    rec.PrRet = (flags & 0x02) ? 1 : 0;
    rec.Credit = (flags & 0x40) ? 1 : 0;
    // Byte 1 holds the cashier in the high nibble and the section, counted from 0, in the low one:
    // 0x31 gives cashier 3, section 2.
    rec.CashierNo = r[1] >> 4;
    rec.Section = (r[1] & 0x0F) + 1;
    // Byte 2 holds the rate number in its low 7 bits. The high bit sets Markup and makes Discount
    // negative, so 0x85 gives Markup 1 and Discount -5.
    rec.RateNo = uint8_t(r[2] & 0x7F);
    rec.Markup = (r[2] & 0x80) ? 1 : 0;
    rec.Discount = rec.Markup ? -double(rec.RateNo) : double(rec.RateNo);
    // Bytes 3-7 are the sum in kopecks, big-endian.
    rec.Sum = double(bigEndian(r.subspan(3, 5))) / 100.0;
    // Bytes 8 and 9 are shown as two hex digits each, so 0x09 and 0x45 give "09:45".
    rec.DateTime = QStringLiteral("%1:%2").arg(r[8], 2, 16, QLatin1Char('0')).arg(r[9], 2, 16, QLatin1Char('0')).toUpper();
    // Unlike decodeJournal20, no sign is applied here; PrRet carries the return flag.
    rec.Kol = double(quantity20(r)) / 1000.0;
}

} // namespace tiros

// ---------------------------------------------------------------------------
// The link

namespace {

using namespace tiros;

// Time-outs and attempts of one exchange.
struct Exchange {
    // Times the attempt body runs at most.
    int attempts;
    // Time-out for the echoed frame checksum.
    int ackMs;
    // Pause after each attempt that returns Retry.
    int failurePauseMs;
    // Pause after the successful attempt.
    int successPauseMs;
    // Purges the line before each attempt.
    bool purgeEachAttempt;
};

// Kind 4.
constexpr Exchange ReadProduct4{4, 200, 20, 0, false};
constexpr Exchange WriteProduct4{4, 700, 0, 0, false};
constexpr Exchange Uchet4{4, 200, 0, 0, false};
constexpr Exchange Lock4{4, 200, 0, 50, false};
constexpr Exchange Memory4{1, 200, 0, 0, false};
constexpr int ReadProductReplyMs4 = 500;
constexpr int UchetReplyMs4 = 300;
constexpr int MemoryLengthMs4 = 200;
constexpr int SelectFirstWaitMs4 = 1650;
constexpr int SelectSecondWaitMs4 = 20;
constexpr int WritePartPauseMs4 = 5;
constexpr int CompletionPolls4 = 200;
constexpr int CompletionPollPauseMs4 = 5;
constexpr int ProbeWaitMs4 = 5;
constexpr int SwitchWaitMs4 = 20;

// Kinds 8 and 20.
constexpr Exchange ReadProduct820{5, 50, 10, 5, false};
constexpr Exchange WriteProduct820{5, 2000, 0, 50, false};
constexpr Exchange Memory820{5, 150, 10, 0, true};
constexpr Exchange ErasePage20{5, 5000, 0, 0, false};
constexpr int ReadProductReplyMs820 = 2000;
constexpr int WriteStatusMs20 = 2000;
constexpr int MemoryReplyMs820 = 300;
constexpr int EraseStatusMs20 = 5000;
constexpr int ErasePauseMs20 = 500;
constexpr int EraseEndPauseMs20 = 50;
constexpr int SelectWaitMs820 = 50;
constexpr int WakeAnswerMs20 = 50;
constexpr int WakeSwitchMs20 = 250;

enum class Select { Ok, Failed };

// Built per driver call: holds the context's line and clock by reference plus the register address
// byte, and keeps no other state.
class Link {
public:
    // Dereferences c.line; every driver path checks it before building a Link.
    Link(DriverContext &c, uint8_t address) : m_line(*c.line), m_clock(c.clock), m_address(address) {}

    SerialLine &line() { return m_line; }
    Clock &clock() { return m_clock; }
    uint8_t address() const { return m_address; }

    void pause(int ms) { m_clock.sleepMs(ms); }

    bool send(std::span<const uint8_t> bytes)
    {
        // Returns only after the drain, so a following wait is measured from when the bytes left.
        return scanner::writeBytes(m_line, bytes) && m_line.drain();
    }
    bool sendByte(uint8_t b) { return send(std::span<const uint8_t>(&b, 1)); }
    // Byte by byte, each its own write.
    bool sendBytewise(std::span<const uint8_t> bytes)
    {
        // Each byte goes through its own write; the kind 4 paths send frames this way.
        for (uint8_t b : bytes) {
            if (!scanner::writeBytes(m_line, std::span<const uint8_t>(&b, 1)))
                return false;
        }
        return m_line.drain();
    }

    bool receive(std::span<uint8_t> out, int timeoutMs)
    {
        // Waits until all bytes are queued, then reads them at once; any shortfall within the
        // time-out fails.
        return scanner::waitBytes(m_line, m_clock, int(out.size()), timeoutMs) && scanner::readBytes(m_line, out);
    }
    // The byte received within the time-out, or -1.
    int receiveByte(int timeoutMs)
    {
        uint8_t b = 0;
        return receive(std::span<uint8_t>(&b, 1), timeoutMs) ? b : -1;
    }
    // A byte that is already waiting, or -1 (never blocks).
    int takeByte()
    {
        // Reads only when a byte is already queued.
        uint8_t b = 0;
        return m_line.queued() > 0 && scanner::readBytes(m_line, std::span<uint8_t>(&b, 1)) ? b : -1;
    }

    // The frame's checksum comes back within ackMs.
    bool ack(const Bytes &f, int ackMs) { return receiveByte(ackMs) == f.back(); }

    // An answer n, n data bytes, checksum of `dataBytes` data bytes.
    std::optional<Bytes> answer(int dataBytes, int timeoutMs)
    {
        // Reads dataBytes plus 2 bytes in one wait. With dataBytes 1 it takes {1, d, checksum} and
        // returns {d}; a length byte other than dataBytes fails.
        Bytes a(size_t(dataBytes + 2));
        if (!receive(a, timeoutMs) || a[0] != dataBytes || !answerOk(a))
            return std::nullopt;
        return Bytes(a.begin() + 1, a.end() - 1);
    }

    // Kind 4, firmware 105: the address until the register echoes it, busy
    // answers resent (bounded); a silent register gets one second chance.
    bool select4()
    {
        // Each round sends the address and waits SelectFirstWaitMs4. If the register is silent,
        // one resend follows with only SelectSecondWaitMs4, counted toward MaxSelectSends. A
        // BusyAnswer4 byte starts another round, and any byte but the address fails. Parity
        // returns to 0 only on success.
        m_line.purge();
        scanner::setParity(m_line, 1);
        int sends = 0;
        while (sends < MaxSelectSends) {
            ++sends;
            if (!sendByte(m_address))
                return false;
            if (!scanner::waitBytes(m_line, m_clock, 1, SelectFirstWaitMs4)) {
                if (sends >= MaxSelectSends)
                    return false;
                ++sends;
                if (!sendByte(m_address) || !scanner::waitBytes(m_line, m_clock, 1, SelectSecondWaitMs4))
                    return false;
            }
            const int b = takeByte();
            if (b == BusyAnswer4)
                continue;
            if (b != m_address)
                return false;
            scanner::setParity(m_line, 0);
            return true;
        }
        return false;
    }

    // Kind 4, firmware 104 (the barcode read): one send, one answer.
    bool select4Once()
    {
        m_line.purge();
        scanner::setParity(m_line, 1);
        // Waits only SelectSecondWaitMs4 for the echo, with no resend and no busy handling.
        if (!sendByte(m_address) || receiveByte(SelectSecondWaitMs4) != m_address)
            return false;
        scanner::setParity(m_line, 0);
        return true;
    }

    // Kinds 8 and 20: a ready status with the register's number; busy
    // answers resent, a ready answer to the last send not taken. What a
    // failed attempt left in the input (a late or cut answer) is dropped
    // first, so that it cannot pass for the status.
    bool select820()
    {
        m_line.purge();
        scanner::setParity(m_line, 1);
        for (int send = 1; send <= MaxSelectSends; ++send) {
            if (!sendByte(m_address))
                return false;
            const int b = receiveByte(SelectWaitMs820);
            // No status within SelectWaitMs820 ends the selection at once. The status must carry
            // the address in its low nibble and fails when RefusedBit is set.
            if (b < 0 || (b & 0x0F) != m_address || (b & RefusedBit))
                return false;
            if (b & BusyBit)
                continue;
            if (send == MaxSelectSends)
                return false;
            scanner::setParity(m_line, 0);
            return true;
        }
        return false;
    }

private:
    SerialLine &m_line;
    Clock &m_clock;
    uint8_t m_address;
};

// Runs `attempt` up to x.attempts times with the exchange's pauses. The
// attempt returns Done (success), Retry or Stop (failure, no more attempts).
enum class Attempt { Done, Retry, Stop };

template <class F>
bool attempts(Link &link, const Exchange &x, F &&attempt)
{
    // A Stop returns false at once, with no failure pause; a Retry pauses even after the last
    // attempt. ReadProduct820, for example, allows 5 attempts, with 10 ms after each failure and 5
    // ms after success.
    for (int i = 0; i < x.attempts; ++i) {
        if (x.purgeEachAttempt)
            link.line().purge();
        switch (attempt()) {
        case Attempt::Done:
            if (x.successPauseMs > 0)
                link.pause(x.successPauseMs);
            return true;
        case Attempt::Stop: return false;
        case Attempt::Retry: break;
        }
        if (x.failurePauseMs > 0)
            link.pause(x.failurePauseMs);
    }
    return false;
}

Bytes slot16(int slot) { return {scanner::lo(unsigned(slot)), scanner::hi(unsigned(slot))}; }

// How a command selects the register: kind 4 (a failed select fails the
// attempt, or ends the operation), kinds 8 and 20.
enum class Selection { Kind4, Kind4Ends, Kind820 };

// A command answered by `dataBytes` data bytes, with the attempts of `x`;
// the data, or nothing when every attempt failed.
std::optional<Bytes> query(Link &link, const Exchange &x, Selection how, const Bytes &f, int dataBytes, int replyMs)
{
    std::optional<Bytes> data;
    attempts(link, x, [&] {
        // Kind4 and Kind4Ends select with select4 and send the frame byte by byte; Kind820 uses
        // select820 and one write. A failed select ends the whole query only for Kind4Ends. data
        // keeps the answer of the successful attempt, and nullopt when every attempt failed.
        const bool selected = how == Selection::Kind820 ? link.select820() : link.select4();
        if (!selected)
            return how == Selection::Kind4Ends ? Attempt::Stop : Attempt::Retry;
        const bool sent = how == Selection::Kind820 ? link.send(f) : link.sendBytewise(f);
        if (!sent || !link.ack(f, x.ackMs))
            return Attempt::Retry;
        data = link.answer(dataBytes, replyMs);
        return data ? Attempt::Done : Attempt::Retry;
    });
    return data;
}

// ---------------------------------------------------------------------------
// Kind 4 "ККМ Тирос-20"

class Tiros20Driver : public KindDriver, public RecordImageSource {
public:
    bool readTovar(DriverContext &c) override
    {
        if (!c.line)
            return failWith(2);
        // Kind 4 addresses the register by addressByte4 of the configured number.
        Link link(c, addressByte4(c.address));
        const std::optional<Bytes> data =
            query(link, ReadProduct4, Selection::Kind4, frame(ReadProductCommand, slot16(c.slot)), ImageSize,
                  ReadProductReplyMs4);
        if (!data)
            return failWith(2);
        // query returned exactly ImageSize bytes, so the span covers the whole answer.
        c.device.Tovar = decodeImage4(std::span<const uint8_t, ImageSize>(data->data(), ImageSize));
        return succeedWith0();
    }

    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        Image image{};
        // A record that fails encoding gives an empty QByteArray, not nullopt.
        return encodeImage4(d.Tovar, image) == 0 ? imageBytes(image) : QByteArray();
    }

    bool writeTovar(DriverContext &c) override
    {
        Image image{};
        // The record is encoded before the line check, so an invalid record reports its own error
        // code even without a line.
        if (const int error = encodeImage4(c.device.Tovar, image))
            return failWith(error);
        if (!c.line)
            return failWith(2);
        Link link(c, addressByte4(c.address));
        Bytes params = slot16(c.slot);
        params.insert(params.end(), image.begin(), image.end());
        const Bytes f = frame(WriteProductCommand, params);
        // The frame is length, command and two slot bytes, then ImageSize image bytes, then the
        // checksum. first(4), subspan(4, ImageSize) and last(1) therefore split it exactly.
        const std::span<const uint8_t> all(f);
        const bool ok = attempts(link, WriteProduct4, [&] {
            if (!link.select4())
                return Attempt::Retry;
            // Header, record and checksum as three writes.
            if (!link.sendBytewise(all.first(4)))
                return Attempt::Retry;
            link.pause(WritePartPauseMs4);
            if (!link.sendBytewise(all.subspan(4, ImageSize)))
                return Attempt::Retry;
            link.pause(WritePartPauseMs4);
            if (!link.sendBytewise(all.last(1)) || !link.ack(f, WriteProduct4.ackMs))
                return Attempt::Retry;
            // The acknowledgement only shows the frame arrived; completed() waits until the
            // register answers again.
            return completed(link) ? Attempt::Done : Attempt::Retry;
        });
        return ok ? succeedWith0() : failWith(2);
    }

    bool readUchet(DriverContext &c) override
    {
        if (!c.line)
            return failWith(2);
        Link link(c, addressByte4(c.address));
        Bytes params = slot16(c.slot);
        params.push_back(4);
        // Kind4Ends: a failed select stops at once instead of using the remaining attempts.
        const std::optional<Bytes> data =
            query(link, Uchet4, Selection::Kind4Ends, frame(ReadUchetCommand, params), 4, UchetReplyMs4);
        if (!data)
            return failWith(2);
        c.device.Uchet = decodeUchet4(std::span<const uint8_t, 4>(data->data(), 4));
        return succeedWith0();
    }

    bool clearUchet(DriverContext &c) override
    {
        if (!c.line)
            return failWith(2);
        Bytes params = slot16(c.slot);
        params.insert(params.end(), {4, 0, 0, 0, 0});
        return simpleCommand(c, frame(WriteUchetCommand, params), Uchet4);
    }

    bool lockBase(DriverContext &c) override { return lock(c, 1); }
    bool unlockBase(DriverContext &c) override { return lock(c, 0); }

    bool readBarCode(DriverContext &c) override
    {
        if (!c.line)
            return failWith(2);
        Link link(c, addressByte4(c.address));
        const Bytes f = frame(ReadMemoryCommand, Bytes{scanner::lo(BarCodeAddress), scanner::hi(BarCodeAddress),
                                                       uint8_t(BarCodeBytes)});
        std::optional<Bytes> data;
        // Memory4 allows one attempt and every failure returns Stop, so any fault fails the call.
        const bool ok = attempts(link, Memory4, [&] {
            if (!link.select4Once() || !link.sendBytewise(f) || !link.ack(f, Memory4.ackMs))
                return Attempt::Stop;
            data = readMemoryAnswer(link);
            return data && data->size() == size_t(BarCodeBytes) ? Attempt::Done : Attempt::Stop;
        });
        if (!ok)
            return failWith(2);
        // data is set whenever ok is true, since Done requires it.
        c.device.LastBarCode = decodeBarCode4(*data);
        return succeedWith0();
    }

    // Finds the rate the register listens at and switches it to the
    // configured one.
    bool wakeUp(DriverContext &c) override
    {
        if (!c.line)
            return failWith(2);
        Link link(c, addressByte4(c.address));
        SerialLine &line = link.line();
        line.purge();
        scanner::setParity(line, 1);
        bool found = false;
        // Rates are probed in ProbeRates4 order. The address goes out with parity 1 and its echo
        // is taken after ProbeWaitMs4. The input is purged before the first probe, and afterwards
        // only before the third and later ones.
        for (size_t i = 0; i < ProbeRates4.size() && !found; ++i) {
            if (i >= 2)
                line.purge();
            line.setBaudRate(ProbeRates4[i]);
            if (!link.sendByte(link.address()))
                break;
            link.pause(ProbeWaitMs4);
            found = link.takeByte() == link.address();
        }
        if (!found)
            return failWith(2);
        const int target = c.device.Port.BaudRate;
        line.purge();
        scanner::setParity(line, 0);
        // The rate command's result is not checked; the byte taken after SwitchWaitMs4 is
        // discarded and the local rate follows.
        link.send(frame(BaudCommand4, Bytes{baudCode4(target)}));
        link.pause(SwitchWaitMs4);
        link.takeByte();
        line.setBaudRate(target);
        return succeedWith0();
    }

private:
    // After a write: the address until the register echoes it (it is busy
    // storing the record until then).
    static bool completed(Link &link)
    {
        scanner::setParity(link.line(), 1);
        // At most CompletionPolls4 polls CompletionPollPauseMs4 apart, about one second of pauses
        // in all.
        for (int i = 0; i < CompletionPolls4; ++i) {
            if (!link.sendByte(link.address()))
                return false;
            link.pause(CompletionPollPauseMs4);
            if (link.takeByte() == link.address())
                return true;
        }
        return false;
    }

    static std::optional<Bytes> readMemoryAnswer(Link &link)
    {
        // The length byte comes first; the rest, n data bytes and the checksum, gets n +
        // MemoryLengthMs4 ms.
        const int n = link.receiveByte(MemoryLengthMs4);
        if (n < 0)
            return std::nullopt;
        Bytes rest(size_t(n + 1));
        if (!link.receive(rest, n + MemoryLengthMs4))
            return std::nullopt;
        // The length byte is put back in front so answerOk checks the full answer.
        Bytes all{uint8_t(n)};
        all.insert(all.end(), rest.begin(), rest.end());
        if (!answerOk(all))
            return std::nullopt;
        return Bytes(rest.begin(), rest.end() - 1);
    }

    // A command answered only by its acknowledgement; a failed select ends it.
    static bool simpleCommand(DriverContext &c, const Bytes &f, const Exchange &x)
    {
        Link link(c, addressByte4(c.address));
        // A failed select stops at once; a failed send or acknowledgement retries.
        const bool ok = attempts(link, x, [&] {
            if (!link.select4())
                return Attempt::Stop;
            return link.sendBytewise(f) && link.ack(f, x.ackMs) ? Attempt::Done : Attempt::Retry;
        });
        return ok ? succeedWith0() : failWith(2);
    }

    static bool lock(DriverContext &c, uint8_t on)
    {
        if (!c.line)
            return failWith(2);
        // on is the single parameter: 1 from lockBase, 0 from unlockBase.
        return simpleCommand(c, frame(LockCommand, Bytes{on}), Lock4);
    }
};

// ---------------------------------------------------------------------------
// Kinds 8 "ККМ Тирос-11" and 20 "ККМ Тирос-12"

uint8_t address820(const DriverContext &c) { return uint8_t(c.address & 0xFF); }

// One byte of register memory (command 0x06).
std::optional<uint8_t> readMemoryByte(Link &link, uint16_t address)
{
    // Memory820 purges before each attempt and allows 5 of them.
    const std::optional<Bytes> data =
        query(link, Memory820, Selection::Kind820,
              frame(ReadMemoryCommand, Bytes{scanner::lo(address), scanner::hi(address), 1}), 1, MemoryReplyMs820);
    return data ? std::optional<uint8_t>((*data)[0]) : std::nullopt;
}

// The 16-bit value of two memory bytes, high byte first.
std::optional<int> readMemoryWord(Link &link, uint16_t address)
{
    const std::optional<uint8_t> high = readMemoryByte(link, address);
    if (!high)
        return std::nullopt;
    const std::optional<uint8_t> low = readMemoryByte(link, uint16_t(address + 1));
    if (!low)
        return std::nullopt;
    // High byte first: 0x01 then 0x2C gives 300.
    return int(*high) << 8 | *low;
}

// `count` bytes of journal memory (command 0x16).
std::optional<Bytes> readJournal(Link &link, uint16_t address, int count)
{
    // The count goes in one byte, so one read covers at most 255 bytes.
    return query(link, Memory820, Selection::Kind820,
                 frame(ReadJournalCommand, Bytes{scanner::lo(address), scanner::hi(address), uint8_t(count)}), count,
                 MemoryReplyMs820);
}

// Reads the image of a slot: the record, a placeholder, or nothing (error 2).
std::optional<TTovar> readProduct820(Link &link, int slot, bool kind20)
{
    // Kind 20 sends the slot as two bytes, kind 8 as one.
    const Bytes f = kind20 ? frame(ReadProductCommand, slot16(slot))
                           : frame(ReadProductCommand, Bytes{uint8_t(slot)});
    std::optional<TTovar> result;
    attempts(link, ReadProduct820, [&] {
        if (!link.select820() || !link.send(f) || !link.ack(f, ReadProduct820.ackMs))
            return Attempt::Retry;
        const int n = link.receiveByte(ReadProductReplyMs820);
        if (n < 0)
            return Attempt::Retry;
        // A kind 20 one-byte reply is followed by two more bytes. It is accepted only when the
        // second of them is 0xFE, and yields placeholder20().
        if (kind20 && n == 1) {
            uint8_t tail[2];
            if (!link.receive(tail, ReadProductReplyMs820) || tail[1] != 0xFE)
                return Attempt::Retry;
            result = placeholder20();
            return Attempt::Done;
        }
        // Any other length fails the attempt.
        if (n != ImageSize)
            return Attempt::Retry;
        Bytes rest(ImageSize + 1);
        if (!link.receive(rest, ReadProductReplyMs820))
            return Attempt::Retry;
        const std::span<const uint8_t, ImageSize> image(rest.data(), ImageSize);
        // A kind 8 erased image is taken without the checksum check.
        if (!kind20 && isEmptyImage8(image)) {
            result = decodeImage8(image);
            return Attempt::Done;
        }
        // The length byte is put back in front so answerOk sees the whole answer.
        Bytes all{uint8_t(n)};
        all.insert(all.end(), rest.begin(), rest.end());
        if (!answerOk(all))
            return Attempt::Retry;
        result = kind20 ? decodeImage20(image) : decodeImage8(image);
        return Attempt::Done;
    });
    return result;
}

class Tiros820Driver : public KindDriver, public RecordImageSource {
public:
    // m_totals has one entry per product of the kind; the record cache is used only by kind 8.
    explicit Tiros820Driver(bool kind20) : m_kind20(kind20), m_totals(size_t(kind20 ? Products20 : Products8), 0)
    {
        if (!kind20)
            m_cache.resize(Products8);
    }

    bool readTovar(DriverContext &c) override
    {
        if (!c.line)
            return failWith(2);
        Link link(c, address820(c));
        const std::optional<TTovar> t = readProduct820(link, c.slot, m_kind20);
        if (!t)
            return failWith(2);
        c.device.Tovar = *t;
        return succeedWith0();
    }

    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        Image image{};
        const int error = m_kind20 ? encodeImage20(d.Tovar, image) : encodeImage8(d.Tovar, image);
        return error == 0 ? imageBytes(image) : QByteArray();
    }
    // Product 1 of "ККМ Тирос-12" erases the base first.
    bool rewritesWholeBase() const override { return m_kind20; }

    bool writeTovar(DriverContext &c) override
    {
        Image image{};
        if (const int error = m_kind20 ? encodeImage20(c.device.Tovar, image) : encodeImage8(c.device.Tovar, image))
            return failWith(error);
        if (!c.line)
            return failWith(2);
        Link link(c, address820(c));
        // Slot 0 (product 1) on kind 20 erases the whole base first; eraseBase has already
        // reported its error when it fails.
        if (m_kind20 && c.slot == 0 && !eraseBase(link))
            return false;
        Bytes params = m_kind20 ? slot16(c.slot) : Bytes{uint8_t(c.slot)};
        params.insert(params.end(), image.begin(), image.end());
        const Bytes f = frame(WriteProductCommand, params);
        bool refused = false;
        const bool ok = attempts(link, WriteProduct820, [&] {
            if (!link.select820() || !link.send(f) || !link.ack(f, WriteProduct820.ackMs))
                return Attempt::Retry;
            // Kind 8 ends with the acknowledgement; kind 20 also sends a one-byte status.
            if (!m_kind20)
                return Attempt::Done;
            const std::optional<Bytes> status = link.answer(1, WriteStatusMs20);
            if (!status)
                return Attempt::Retry;
            // Status 1 or 2 stops the attempts and reports 16; any other value counts as success.
            if ((*status)[0] == 1 || (*status)[0] == 2) {
                refused = true;
                return Attempt::Stop;
            }
            return Attempt::Done;
        });
        if (refused)
            return failWith(16);
        return ok ? succeedWith0() : failWith(2);
    }

    bool readUchet(DriverContext &c) override
    {
        const size_t i = size_t(c.slot);
        // Reads only the totals of the last readUchetAll, with no line exchange, and a slot
        // outside the table gives 0. Thousandths become units, so 2500 gives 2.5.
        c.device.Uchet = c.slot >= 0 && i < m_totals.size() ? double(m_totals[i]) / 1000.0 : 0.0;
        return succeedWith0();
    }

    bool readUchetAll(DriverContext &c, const ProgressProc &progress) override
    {
        // Totals and cache are cleared before anything else, so a failed or stopped scan leaves
        // zeros or partial totals.
        std::fill(m_totals.begin(), m_totals.end(), 0);
        for (auto &cached : m_cache)
            cached.reset();
        if (!c.line)
            return failWith(2);
        Link link(c, address820(c));
        return m_kind20 ? scan20(c, link, progress) : scan8(c, link, progress);
    }

    int shiftState(DriverContext &c) override
    {
        if (!c.line)
            return 2;
        Link link(c, address820(c));
        if (m_kind20) {
            const std::optional<Bytes> r = readJournal(link, JournalBase20, JournalRecord20);
            // 2 when the read fails, 0 when the first record is the end marker, 1 otherwise.
            return !r ? 2 : isJournalEnd20(*r) ? 0 : 1;
        }
        const std::optional<int> pointer = readMemoryWord(link, JournalPointerAddress8);
        // The pointer minus 1 is the count of records written, as in scan8; 0 records gives 0.
        return !pointer ? 2 : *pointer - 1 == 0 ? 0 : 1;
    }

    bool readKLInfo(DriverContext &c) override
    {
        // Kind 8 reports 4; kind 20 without a line reports 2.
        if (!m_kind20 || !c.line)
            return failWith(m_kind20 ? 2 : 4);
        Link link(c, address820(c));
        const std::optional<int> counter = readMemoryWord(link, JournalCounterAddress20);
        if (!counter)
            return failWith(2);
        // The counter minus 1, never below 0, is the record count.
        c.device.KLInfo = TKLInfo{0, QString(), std::max(*counter - 1, 0)};
        return succeedWith0();
    }

    bool readKLRecord(DriverContext &c) override
    {
        if (!m_kind20 || !c.line)
            return failWith(m_kind20 ? 2 : 4);
        // KLRecordNo counts from 1; an index outside the journal still succeeds.
        const int index = c.device.KLRecordNo - 1;
        if (index < 0 || index >= JournalCapacity20) {
            c.device.KLRecord.NumInBase = -2; // outside the journal
            return succeedWith0();
        }
        Link link(c, address820(c));
        const std::optional<Bytes> r = readJournal(link, journalAddress20(index), JournalRecord20);
        if (!r)
            return failWith(2);
        decodeTapeRecord20(std::span<const uint8_t, JournalRecord20>(r->data(), JournalRecord20), c.device.KLRecord);
        return succeedWith0();
    }

    // Kind 20: switches the register to the configured rate (nothing is
    // checked, nothing reported).
    bool wakeUp(DriverContext &c) override
    {
        if (!m_kind20 || !c.line)
            return false;
        Link link(c, address820(c));
        SerialLine &line = link.line();
        const int target = c.device.Port.BaudRate;
        // Always starts from 9600, sending the address at parity 1 and then the rate command at
        // parity 0. The bytes taken after each pause are discarded.
        line.setBaudRate(9600);
        line.purge();
        scanner::setParity(line, 1);
        link.sendByte(link.address());
        link.pause(WakeAnswerMs20);
        link.takeByte();
        scanner::setParity(line, 0);
        link.send(frame(BaudCommand20, Bytes{baudCode20(target)}));
        link.pause(WakeSwitchMs20);
        link.takeByte();
        line.setBaudRate(target);
        return true;
    }

private:
    // Record i starts at JournalBase20 + JournalRecord20 * i, kept in 16 bits.
    static uint16_t journalAddress20(int i) { return uint16_t(JournalBase20 + JournalRecord20 * i); }

    // Pumps window messages; true when the operator asked to stop (the
    // request is then taken).
    static bool stopAsked(DriverContext &c)
    {
        // Both handlers are optional; a missing takeStopRequest means no stop.
        DeviceEnvironment &env = c.device.environment();
        if (env.processEvents)
            env.processEvents();
        return env.takeStopRequest && env.takeStopRequest();
    }

    bool scan8(DriverContext &c, Link &link, const ProgressProc &progress)
    {
        const std::optional<int> pointer = readMemoryWord(link, JournalPointerAddress8);
        if (!pointer)
            return failWith(2);
        // The journal pointer minus 1 is the number of records, stored from JournalBase8 onward.
        const int count = std::max(*pointer - 1, 0);
        for (int i = 0; i < count; ++i) {
            // A stop reports full progress and succeeds, keeping the totals gathered so far.
            if (stopAsked(c)) {
                if (progress)
                    progress(count, count);
                return succeedWith0();
            }
            const std::optional<Bytes> r =
                readJournal(link, uint16_t(JournalBase8 + JournalRecord8 * i), JournalRecord8);
            if (!r)
                return failWith(2);
            if (progress)
                progress(count, i);
            const std::optional<Sale8> sale =
                decodeJournal8(std::span<const uint8_t, JournalRecord8>(r->data(), JournalRecord8));
            if (!sale)
                continue;
            // Each product's record is read once per scan, and its price turns the sale sum into a
            // quantity. A failed read of it fails the whole scan.
            std::optional<TTovar> &cached = m_cache[size_t(sale->product - 1)];
            if (!cached) {
                // product - 1 is the slot of the product.
                cached = readProduct820(link, sale->product - 1, false);
                if (!cached)
                    return failWith(2);
            }
            const std::optional<int64_t> q = saleThousandths8(sale->sumKop, cached->Price);
            if (!q)
                continue; // a price of 0 gives no quantity
            // Returns subtract their quantity from the total.
            m_totals[size_t(sale->product - 1)] += sale->isReturn ? -*q : *q;
        }
        return succeedWith0();
    }

    bool scan20(DriverContext &c, Link &link, const ProgressProc &progress)
    {
        for (int i = 0; i < JournalCapacity20; ++i) {
            if (stopAsked(c)) {
                if (progress)
                    progress(JournalCapacity20, i);
                return succeedWith0();
            }
            const std::optional<Bytes> r = readJournal(link, journalAddress20(i), JournalRecord20);
            if (!r)
                return failWith(2);
            if (progress)
                progress(JournalCapacity20, i);
            // The scan stops at the first end marker and reports full progress; records that fail
            // decodeJournal20 are skipped.
            if (isJournalEnd20(*r)) {
                if (progress)
                    progress(JournalCapacity20, JournalCapacity20);
                return succeedWith0();
            }
            if (const std::optional<Sale20> sale =
                    decodeJournal20(std::span<const uint8_t, JournalRecord20>(r->data(), JournalRecord20)))
                m_totals[size_t(sale->product - 1)] += sale->thousandths;
        }
        return succeedWith0();
    }

    // Erases the five parts of the product base before product 1 is written.
    bool eraseBase(Link &link)
    {
        // Each page gets its own attempts: select, send, the echoed checksum, then a one-byte
        // status, with ErasePauseMs20 between steps. A status of 0 stops with error 17.
        for (int page = 0; page < ErasePages20; ++page) {
            const Bytes f = frame(ErasePageCommand, Bytes{uint8_t(page)});
            bool refused = false;
            const bool ok = attempts(link, ErasePage20, [&] {
                if (!link.select820())
                    return Attempt::Retry;
                link.pause(ErasePauseMs20);
                if (!link.send(f))
                    return Attempt::Retry;
                const int a = link.receiveByte(ErasePage20.ackMs);
                if (a < 0)
                    return Attempt::Retry;
                // The pause comes before the echo is compared, so a wrong echo also waits.
                link.pause(ErasePauseMs20);
                if (a != f.back())
                    return Attempt::Retry;
                link.pause(ErasePauseMs20);
                const std::optional<Bytes> status = link.answer(1, EraseStatusMs20);
                if (!status)
                    return Attempt::Retry;
                link.pause(ErasePauseMs20);
                if ((*status)[0] == 0) {
                    refused = true;
                    return Attempt::Stop;
                }
                return Attempt::Done;
            });
            if (refused)
                return failWith(17);
            if (!ok)
                return failWith(2);
        }
        link.pause(EraseEndPauseMs20);
        return true;
    }

    // True selects kind 20 behaviour, false kind 8.
    bool m_kind20;
    std::vector<int64_t> m_totals;             // thousandths per product
    std::vector<std::optional<TTovar>> m_cache; // kind 8: records read by the scan
};

} // namespace

void registerTirosDrivers()
{
    // Tiros11Kind is served by the kind 8 logic and Tiros12Kind by the kind 20 logic.
    registerDriver(Tiros20Kind, std::make_shared<Tiros20Driver>());
    registerDriver(Tiros11Kind, std::make_shared<Tiros820Driver>(false));
    registerDriver(Tiros12Kind, std::make_shared<Tiros820Driver>(true));
}

} // namespace kvelto
