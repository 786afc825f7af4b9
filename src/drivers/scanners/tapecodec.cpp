/*
 * Turns the data bytes of scanner tape replies into TKLInfo, TKLRecord and TFreeSum values by
 * combining packed BCD, big- and little-endian counters and bit fields, with a layout for each
 * kind. Each public decoder checks the data size and the kind before reading any byte. Record
 * decoders work on a copy of the caller's record and assign it back only at the end, so an early
 * return leaves the record as it was. Helpers in the anonymous namespace turn BCD bytes into digit
 * strings and digit strings into doubles. Two rounding helpers reproduce the tape arithmetic, and
 * the kind 10 and 15 decoders share applyOperation for the operation flags.
 */
#include "drivers/scanners/tapecodec.h"

#include "drivers/scanners/scannerlink.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <cmath>

namespace kvelto::tape {

namespace {

namespace sl = kvelto::scanner;

// The two decimal digits of byte b, high nibble first; empty above 9.
std::optional<QString> bcd(uint8_t b) { return sl::bcdDigits(std::span<const uint8_t>(&b, 1)); }

// Accepts only a nibble from 0 to 9.
std::optional<int> digit(int nibble)
{
    if (nibble < 0 || nibble > 9)
        return std::nullopt;
    return nibble;
}

QChar digitChar(int d) { return QChar(u'0' + d); }

// Integer and fraction digits joined into a number.
double number(const QString &integer, const QString &fraction)
{
    // An empty integer part becomes "0", so "" and "5" give 0.5. An empty fraction adds no point.
    const QString text = (integer.isEmpty() ? QStringLiteral("0") : integer)
        + (fraction.isEmpty() ? QString() : u'.' + fraction);
    return text.toDouble();
}

QString withoutLeadingZeros(const QString &digits)
{
    qsizetype zeros = 0;
    // Strips every leading zero, so "000123" gives "123" and an all-zero string gives an empty
    // one.
    while (zeros < digits.size() && digits[zeros] == u'0')
        ++zeros;
    return digits.mid(zeros);
}

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be24(const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
// The first of five bytes is the top byte: 01 00 00 00 02 gives 2^32 + 2.
uint64_t be40(const uint8_t *p) { return uint64_t(p[0]) << 32 | be32(p + 1); }
uint64_t le40(const uint8_t *p)
{
    // The first byte is the lowest, the reverse of be40.
    return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24 | uint64_t(p[4]) << 32;
}

// Quantity of 3 integer and 3 fraction digits: BCD of `a`, high digit of
// `b`, separator, low digit of `b`, BCD of `c`.
std::optional<double> quantity332(uint8_t a, uint8_t b, uint8_t c)
{
    // For a=0x12, b=0x34, c=0x56: "12" + "3" form the integer part and "4" + "56" form the
    // fraction, giving 123.456.
    const std::optional<QString> first = bcd(a), last = bcd(c);
    const std::optional<int> high = digit(b >> 4), low = digit(b & 0x0F);
    if (!first || !last || !high || !low)
        return std::nullopt;
    return number(*first + digitChar(*high), digitChar(*low) + *last);
}

// Operation nibble of kinds 10 and 15 into the sale/return, cash-less and
// cash movement tags.
void applyOperation(TKLRecord &r, int operation, int taraCode)
{
    // All five tags are cleared first, so tags from the previous record never carry over. An
    // operation code that is not 1-4 and not taraCode leaves them all at zero.
    r.PrRet = 0;
    r.Credit = 0;
    r.AddSumTag = 0;
    r.SubSumTag = 0;
    r.TaraTag = 0;
    if (operation == 1)
        r.PrRet = 1;
    else if (operation == 2)
        r.Credit = 1;
    else if (operation == 3)
        r.AddSumTag = 1;
    else if (operation == 4)
        r.SubSumTag = 1;
    else if (operation == taraCode)
        r.TaraTag = 1;
}

QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

} // namespace

double roundTwoDecimals(double value)
{
    const bool negative = value < 0;
    // Four decimals, half away from zero, as the formatting does.
    const long long tenThousandths = std::llround(std::fabs(value) * 10000.0);
    long long hundredths = tenThousandths / 100;
    // The fourth decimal is ignored here; it can only carry through the four-decimal rounding
    // above.
    if ((tenThousandths / 10) % 10 >= 5)
        ++hundredths;
    const double magnitude = double(hundredths) / 100.0;
    // The sign is put back on the rounded magnitude, so rounding is symmetric about zero.
    return negative ? -magnitude : magnitude;
}

Currency productHundredthsEven(int64_t thousandths, int64_t hundredths)
{
    // The exact product counts hundred-thousandths; a thousand of them make
    // a hundredth.
    const int64_t exact = thousandths * hundredths;
    const int64_t magnitude = exact < 0 ? -exact : exact;
    // 12750 × 52618 = 670879500 hundred-thousandths, which gives q 670879 and rest 500. q is odd,
    // so the tie rounds up to 670880, that is 6708.80.
    int64_t q = magnitude / 1000;
    const int64_t rest = magnitude % 1000;
    if (rest > 500 || (rest == 500 && q % 2 == 1))
        ++q;
    // The magnitude is rounded and the sign restored, so ties go to even for negative products
    // too. Scale/100 turns hundredths into raw Currency units.
    return Currency::fromRaw((exact < 0 ? -q : q) * (Currency::Scale / 100));
}

bool longRecord5(const QString &version5)
{
    // Only these two version strings select the six-byte record.
    return version5 == QLatin1String("0140") || version5 == QLatin1String("0150");
}

bool decodeBlockInfo(int kind, std::span<const uint8_t> data, TKLInfo &info)
{
    if (data.size() != BlockInfoSize || (kind != 2 && kind != 3 && kind != 5))
        return false;
    const QString noDate = kind == 5 ? QString() : QStringLiteral("00.00.00");
    // The count is little-endian in bytes 5 and 6 and is read before the sentinel checks.
    const int saleCount = data[5] + 256 * data[6];
    // A first pair of 0xFF 0xFF gives 255 with a zero count. A pair of 0xFF 0x00 gives 0 with the
    // reply's count. Neither decodes a date.
    if (data[0] == 0xFF && data[1] == 0xFF) {
        info = {255, noDate, 0};
        return true;
    }
    if (data[0] == 0xFF && data[1] == 0x00) {
        info = {0, noDate, saleCount};
        return true;
    }
    // The number is little-endian in bytes 0 and 1.
    TKLInfo out{data[0] + 256 * data[1], QString(), saleCount};
    if (kind == 5) {
        // Day byte: bits 6-7 are a carry added to the BCD year, bits 4-5 are the tens of the day
        // and the low nibble its units. Month byte: bit 4 tens, low nibble units. Day byte 0x52
        // with year byte 0x23 gives day 12 and year 24.
        const std::optional<int> dayLow = digit(data[2] & 0x0F), monthLow = digit(data[3] & 0x0F);
        const std::optional<QString> year = bcd(data[4]);
        if (!dayLow || !monthLow || !year)
            return false;
        const int yearValue = year->toInt() + (data[2] >> 6);
        // The tens digits are masked to 0-3 and 0-1, so they need no check. twoDigits pads to at
        // least two digits.
        out.KLDate = QString(digitChar((data[2] >> 4) & 0x03)) + digitChar(*dayLow) + u'.'
            + digitChar((data[3] >> 4) & 0x01) + digitChar(*monthLow) + u'.' + twoDigits(yearValue);
    } else {
        const std::optional<QString> day = bcd(data[2]), month = bcd(data[3]), year = bcd(data[4]);
        if (!day || !month || !year)
            return false;
        // Only the nibbles are checked, not calendar ranges.
        out.KLDate = *day + u'.' + *month + u'.' + *year;
    }
    info = out;
    return true;
}

bool decodeBlockRecord(int kind, const QString &version5, std::span<const uint8_t> data, TKLRecord &record)
{
    const bool isLong = kind == 5 && longRecord5(version5);
    // Kind 5 with a long version needs 6 bytes; every other accepted case needs 5.
    if ((kind != 2 && kind != 3 && kind != 5) || data.size() != (isLong ? BlockRecordSize5V : BlockRecordSize))
        return false;
    TKLRecord r = record;
    // A 15-bit number plus one, with the top bit of byte 0 as the return flag: 0x81 0x02 gives
    // PrRet 1 and NumInBase 259.
    r.NumInBase = (data[0] & 0x7F) * 256 + data[1] + 1;
    r.PrRet = data[0] >> 7;
    // Bit 14 is tested after the +1, so bytes 0x40 0x00 give 0x4001, which is a free-sum line.
    if (kind == 5 && (r.NumInBase & 0x4000) != 0) {
        // A free-sum line: six integer and two fraction digits.
        const std::optional<QString> a = bcd(data[1]), b = bcd(data[4]), c = bcd(data[3]), f = bcd(data[2]);
        if (!a || !b || !c || !f)
            return false;
        r.Kol = 0;
        // Bytes 1, 4 and 3 form the integer and byte 2 the fraction: 0x00, 0x50, 0x34, 0x12 in
        // bytes 1-4 give 1234.50. NumInBase -1 then marks the free-sum line.
        r.Sum = number(*a + *b + *c, *f);
        r.NumInBase = -1;
    } else {
        const std::optional<double> kol = quantity332(data[2], data[3], data[4]);
        if (!kol)
            return false;
        r.Kol = *kol;
        r.Sum = 0;
    }
    if (kind == 5) {
        // An unknown version clears the four flags. A short-record version leaves the values the
        // record already had.
        if (version5 == QLatin1String("-1")) {
            r.Credit = r.TaxFlag = r.Markup = r.RateNo = 0;
        } else if (isLong) {
            // Byte 5 layout: bit 7 Credit, bit 6 TaxFlag, bit 4 Markup, low nibble RateNo.
            r.Credit = data[5] >> 7;
            r.TaxFlag = (data[5] >> 6) & 1;
            r.Markup = (data[5] >> 4) & 1;
            r.RateNo = data[5] & 0x0F;
        }
    }
    record = r;
    return true;
}

bool decodeRecord9(std::span<const uint8_t> data, TKLRecord &record, bool &end, bool &receipt)
{
    if (data.size() != Record9Size)
        return false;
    // The end marker sets only end; record and receipt are left untouched.
    if (std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xFF; })) {
        end = true;
        return true;
    }
    TKLRecord r = record;
    // Bit 7 of byte 15 tells an item line from a check total. The low six bits are the line number
    // in both.
    const bool item = (data[15] & 0x80) != 0;
    r.PrRet = data[1] >> 7;
    r.NumInBase = data[15] & 0x3F;
    if (item) {
        r.KLNo = 0;
        // A 12-bit check number plus one. The total record below does not add one.
        r.CheckNo = (data[1] & 0x0F) * 256 + data[0] + 1;
        r.Section = ((data[1] >> 4) & 0x07) + 1;
        // A first price byte below 0xF0 means bytes 11-14 are big-endian hundredths. Otherwise
        // they are BCD: 0xF1 0x23 0x45 0x89 gives "012345" and "89", so 12345.89.
        if (data[11] < 0xF0) {
            r.Price = double(be32(&data[11])) / 100.0;
        } else {
            const std::optional<int> low = digit(data[11] & 0x0F);
            const std::optional<QString> b12 = bcd(data[12]), b13 = bcd(data[13]), b14 = bcd(data[14]);
            if (!low || !b12 || !b13 || !b14)
                return false;
            r.Price = number(QStringLiteral("0") + digitChar(*low) + *b12 + *b13, *b14);
        }
        // A free-sum line moves the price into Sum and zeroes the quantity.
        if ((data[15] & 0x40) != 0) { // a free-sum line
            r.BarCode.clear();
            r.Kol = 0;
            r.Sum = r.Price;
            r.Price = 0;
        } else {
            const std::optional<QString> code = sl::bcdDigits(data.subspan(2, 6));
            // The quantity bytes are taken in reverse order: 10, 9, then 8.
            const std::optional<double> kol = quantity332(data[10], data[9], data[8]);
            if (!code || !kol)
                return false;
            r.BarCode = withoutLeadingZeros(*code);
            // A zero quantity reads as 1, so Sum then equals Price.
            r.Kol = *kol == 0 ? 1.0 : *kol;
            r.Sum = roundTwoDecimals(r.Kol * r.Price);
        }
    } else {
        const std::optional<QString> hours = bcd(data[2]), minutes = bcd(data[3]);
        if (!hours || !minutes)
            return false;
        r.BarCode.clear();
        r.KLNo = data[4] + 256 * data[5];
        // No +1 here, unlike the item check number.
        r.CheckNo = (data[1] & 0x0F) * 256 + data[0];
        r.CashierNo = ((data[1] >> 4) & 0x07) + 1;
        r.DateTime = *hours + u':' + *minutes;
        r.Credit = data[6] >> 7;
        r.Discount = data[6] & 0x7F;
        r.Sum = double(be32(&data[11])) / 100.0;
        // When the sum in bytes 11-14 is below the amount in bytes 7-10, the byte 6 discount turns
        // negative: 95.00 against 100.00 with 5 gives -5.
        if (r.Sum < double(be32(&data[7])) / 100.0)
            r.Discount = -r.Discount;
        r.AnnTag = (data[15] >> 6) & 1;
    }
    record = r;
    end = false;
    // receipt is true only for check-total records.
    receipt = !item;
    return true;
}

bool decodeRecord10(std::span<const uint8_t> d, TKLRecord &record)
{
    if (d.size() != Record10Size)
        return false;
    TKLRecord r = record;
    r.CashierNo = d[0] >> 4;
    // Section nibble 0 reads as 16.
    r.Section = (d[0] & 0x0F) == 0 ? 16 : d[0] & 0x0F;
    // Operation in bits 1-3 of byte 1 with tare code 7. Bit 0 is AnnTag and bits 5-7 are the
    // discount mode.
    applyOperation(r, (d[1] >> 1) & 0x07, 7);
    r.AnnTag = d[1] & 1;
    const int discountMode = d[1] >> 5;

    const std::optional<QString> day = bcd(d[16]), month = bcd(d[17]), century = bcd(d[18]), year = bcd(d[19]),
                                 hours = bcd(d[2]), minutes = bcd(d[3]);
    if (!day || !month || !century || !year || !hours || !minutes)
        return false;
    r.DateTime = *day + u'.' + *month + u'.' + *century + *year + QStringLiteral("  ") + *hours + u':' + *minutes;

    r.KLNo = d[20] * 256 + d[21];
    r.NumInBase = d[4] * 256 + d[5];
    const int64_t quantity = d[6] * 256 + d[7];
    // Byte 32 equal to 1 means the quantity counts thousandths; any other value means whole units.
    // Price (bytes 29-31) and sum (bytes 8-12) are big-endian hundredths.
    const bool thousandths = d[32] == 1;
    const int64_t priceHundredths = be24(&d[29]);
    const int64_t sumHundredths = int64_t(be40(&d[8]));
    r.Kol = thousandths ? double(quantity) / 1000.0 : double(quantity);
    r.Price = double(priceHundredths) / 100.0;
    r.Sum = double(sumHundredths) / 100.0;
    const std::optional<QString> t1 = bcd(d[13]), t2 = bcd(d[14]), t3 = bcd(d[15]);
    // Two integer BCD bytes and one fraction byte: 00 20 00 gives 20.0. Non-BCD reads 0 instead of
    // failing.
    r.Nalog = t1 && t2 && t3 ? number(*t1 + *t2, *t3) : 0.0;

    // Cash and tare lines clear the goods fields. Section is kept only for tare, and PrRet -1
    // marks the line.
    if (r.AddSumTag || r.SubSumTag || r.TaraTag) {
        if (!r.TaraTag)
            r.Section = 0;
        r.NumInBase = 0;
        r.PrRet = -1;
        r.Kol = 0;
        r.Credit = 0;
        r.Price = 0;
        r.Nalog = 0;
        r.BarCode.clear();
    } else {
        // Thirteen digits: twelve from bytes 22-27 and the high nibble of byte 28.
        const std::optional<QString> code = sl::bcdDigits(d.subspan(22, 6));
        const std::optional<int> last = digit(d[28] >> 4);
        if (!code || !last)
            return false;
        r.BarCode = withoutLeadingZeros(*code + digitChar(*last));
    }
    // Sum less quantity x price, both to the hundredth: the difference is
    // whole hundredths already, so its own rounding changes nothing.
    r.Discount = 0;
    // A whole-unit quantity is scaled by 1000 so the helper always gets thousandths. Sum 6700.00
    // with 12.750 × 526.18 = 6708.80 gives a discount of -8.80.
    if ((discountMode == 1 || discountMode == 2) && r.Kol != 0 && r.Price != 0) {
        const Currency goods = productHundredthsEven(thousandths ? quantity : quantity * 1000, priceHundredths);
        r.Discount = (Currency::fromRaw(sumHundredths * (Currency::Scale / 100)) - goods).toDouble();
    }
    record = r;
    return true;
}

bool decodeRecord15(std::span<const uint8_t> d, TKLRecord &record)
{
    // Unlike the other decoders, longer data is accepted.
    if (d.size() < Record15Size)
        return false;
    TKLRecord r = record;
    // Operation in the low nibble of byte 0 with tare code 8. The cashier is bits 4-6 plus one.
    applyOperation(r, d[0] & 0x0F, 8);
    r.CashierNo = ((d[0] >> 4) & 0x07) + 1;

    // Date and time come from masked bit fields. An invalid date or time gives an empty DateTime
    // instead of a failure.
    const QDate date(2000 + (d[5] & 0x7F), d[4] & 0x0F, d[3] & 0x1F);
    const QTime time(d[2] & 0x1F, d[1] & 0x3F);
    r.DateTime = date.isValid() && time.isValid()
        ? date.toString(QStringLiteral("dd.MM.yyyy")) + u' ' + time.toString(QStringLiteral("hh:mm"))
        : QString();

    r.KLNo = d[6] * 256 + d[7];
    r.CheckNo = d[8] * 256 + d[9] + 1;
    r.Section = d[12] & 0x0F;
    r.Kol = d[14] * 256 + d[15];
    // Bit 6 of byte 1, which also holds the minutes in its low six bits, marks a quantity in
    // thousandths.
    if ((d[1] & 0x40) != 0)
        r.Kol /= 1000.0;
    r.Price = double(be24(&d[20])) / 100.0;
    // The sum is computed from Kol × Price with the tape rounding rather than read from the reply.
    r.Sum = roundTwoDecimals(r.Kol * r.Price);
    r.Discount = 0;
    // Byte 13 is a signed percentage: -10 on a sum of 50.00 gives -5.00.
    const int percent = int8_t(d[13]);
    if (percent != 0)
        r.Discount = roundTwoDecimals(r.Sum / 100.0 * percent);
    r.Nalog = d[18];
    r.NN = d[19];
    r.NumInBase = d[16] * 256 + d[17];

    const bool cash = r.AddSumTag || r.SubSumTag;
    // Cash lines replace Sum with the big-endian 40-bit value in bytes 12-16. Tare lines keep the
    // Sum computed above and their Section.
    if (cash || r.TaraTag) {
        r.NumInBase = 0;
        r.PrRet = -1;
        r.Kol = 0;
        r.Credit = 0;
        r.Discount = r.Nalog = r.NN = r.Price = 0;
        r.BarCode.clear();
        if (cash) {
            r.TaraTag = 0;
            r.Section = 0;
            r.Sum = double(be40(&d[12])) / 100.0;
        }
    } else {
        const std::optional<QString> code = sl::bcdDigits(d.subspan(23, 6));
        // The high nibble of byte 12, whose low nibble is the section, is the last barcode digit.
        const std::optional<int> last = digit(d[12] >> 4);
        if (!code || !last)
            return false;
        r.BarCode = withoutLeadingZeros(*code + digitChar(*last));
    }
    record = r;
    return true;
}

std::optional<int> decodeRecordCount(std::span<const uint8_t> data)
{
    if (data.size() != RecordCountSize)
        return std::nullopt;
    // Big-endian, so the result is always 0-65535.
    return sl::be16(data.data());
}

bool decodeRates(int type, std::span<const uint8_t> data, std::array<double, 9> &rates, double &tax)
{
    if (data.size() != RatesSize || (type != 0 && type != 1))
        return false;
    // Eight four-character ASCII entries in bytes 0-31: "1250" gives 12.50. rates[0] is never
    // written.
    for (int k = 0; k < 8; ++k) {
        QString text;
        bool digits = true;
        for (int i = 0; i < 4; ++i) {
            const uint8_t c = data[size_t(4 * k + i)];
            // The check is on ASCII digits, not BCD nibbles.
            digits = digits && c >= '0' && c <= '9';
            text += QChar(c);
        }
        rates[size_t(k + 1)] = digits ? number(text.left(2), text.mid(2)) : 0.0;
    }
    if (type == 0) {
        const std::optional<QString> integer = bcd(data[32]), fraction = bcd(data[33]);
        // Only type 0 writes tax, from BCD bytes 32 and 33.
        tax = (data[32] == 0xFF && data[33] == 0xFF) || !integer || !fraction ? 0.0 : number(*integer, *fraction);
    }
    return true;
}

bool decodeFreeSum(int kind, int section, std::span<const uint8_t> data, TFreeSum &sum)
{
    if (data.size() != FreeSumSize || (kind != 5 && kind != 9))
        return false;
    TFreeSum out;
    out.Section = section;
    if (kind == 9) {
        // Kind 9 reads 40-bit little-endian hundredths at bytes 0 and 8.
        out.SaleSum = Currency::fromRaw(int64_t(le40(&data[0])) * (Currency::Scale / 100));
        out.RetSum = Currency::fromRaw(int64_t(le40(&data[8])) * (Currency::Scale / 100));
    } else {
        // Twelve integer digits from the sixth byte down, then two fraction digits.
        auto bcdSum = [&](size_t first) {
            QString integer;
            // Bytes first+6 down to first+1 form twelve integer digits and byte first is the
            // fraction: 50 34 12 00 00 00 00 gives 1234.50. A non-BCD byte gives a default
            // Currency.
            for (size_t i = first + 6; i > first; --i) {
                const std::optional<QString> pair = bcd(data[i]);
                if (!pair)
                    return Currency();
                integer += *pair;
            }
            const std::optional<QString> fraction = bcd(data[first]);
            if (!fraction)
                return Currency();
            return Currency::fromRaw(integer.toLongLong() * Currency::Scale + fraction->toLongLong() * (Currency::Scale / 100));
        };
        out.SaleSum = bcdSum(0);
        out.RetSum = bcdSum(8);
    }
    sum = out;
    return true;
}

} // namespace kvelto::tape
