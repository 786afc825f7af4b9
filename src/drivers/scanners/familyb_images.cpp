/*
 * Converts product records to and from the fixed-size byte images the devices store: 24 bytes for
 * kind 1, 32 for kinds 2 and 3, 35 for kinds 5, 9 and 18, and 34 for kind 13. Each encoder returns
 * one of the error codes below, or 0 on success, and writes `image` only at its end, after every
 * check has passed. Each decoder returns false on a wrong image size or a BCD digit above 9.
 * Prices go as BCD digits or, in the 35-byte image, as a 32-bit count of hundredths, as chosen by
 * the PriceCoding helpers. Names go in code page 1251, turned further into KOI-7 N2 in the 24 and
 * 32 byte images.
 */
#include "drivers/scanners/familyb_images.h"

#include "core/codepage.h"
#include "drivers/scanners/scannerlink.h"

#include <algorithm>

namespace kvelto::familyb {

namespace {

constexpr int CodeLength = 12;

// Error codes of the write checks.
constexpr int BadCode = 6;
constexpr int BadPrice = 7;
constexpr int BadSection = 8;
constexpr int BadVesi = 9;
constexpr int BadGroup = 10;
constexpr int BadVersion = 28;

// Builds a Currency from whole units and hundredths, so money(9999999, 99) is 9 999 999.99; the
// encoders use it for their upper price limits.
constexpr Currency money(int64_t units, int64_t hundredths)
{
    return Currency::fromRaw(units * Currency::Scale + hundredths * (Currency::Scale / 100));
}

// Blanks (and control characters) removed at both ends.
QString trimBlanks(QStringView s)
{
    // Any character up to U+0020 counts as blank, so tabs and NUL characters are stripped as well.
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= u' ')
        ++b;
    while (e > b && s[e - 1].unicode() <= u' ')
        --e;
    return s.mid(b, e - b).toString();
}

// Only the start of the string is touched; a string made only of listed characters becomes empty,
// so "000" gives "".
QString withoutLeading(QStringView s, std::initializer_list<char16_t> chars)
{
    qsizetype b = 0;
    while (b < s.size() && std::find(chars.begin(), chars.end(), s[b].unicode()) != chars.end())
        ++b;
    return s.mid(b).toString();
}

QByteArrayView view(std::span<const uint8_t> bytes)
{
    // The view points into the span's bytes and is only valid while they live.
    return QByteArrayView(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

QString text1251(std::span<const uint8_t> bytes) { return codepage::fromCp1251(view(bytes)); }

// The characters in code page 1251, one byte each, into `out` (exactly
// out.size() characters are expected).
void put1251(QStringView text, std::span<uint8_t> out)
{
    const QByteArray bytes = codepage::toCp1251(text);
    // Blanks go in first and the converted bytes over them, so longer text is cut to out.size()
    // and shorter text ends in blanks.
    std::fill(out.begin(), out.end(), uint8_t(' '));
    std::copy_n(bytes.begin(), std::min<size_t>(size_t(bytes.size()), out.size()), out.begin());
}

void putBytes(const QByteArray &bytes, std::span<uint8_t> out, uint8_t fill)
{
    std::fill(out.begin(), out.end(), fill);
    std::copy_n(bytes.begin(), std::min<size_t>(size_t(bytes.size()), out.size()), out.begin());
}

// A code right-aligned in 12 characters: cut to its first 12 characters,
// padded on the left with "0".
QString paddedCode(QStringView code)
{
    // Example: "123" becomes "000000000123"; a 14-character code keeps its first 12 characters,
    // not its last.
    return code.left(CodeLength).toString().rightJustified(CodeLength, QLatin1Char('0'));
}

bool allDigits(QStringView s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Only the low 8 bits are kept, so a section of 300 would be stored as 44.
uint8_t lowByte(int32_t v) { return uint8_t(uint32_t(v) & 0xFF); }

} // namespace

int imageSize(int kind)
{
    // Returns 0 for any kind not listed here.
    switch (kind) {
    case 1: return Image24Size;
    case 2:
    case 3: return Image32Size;
    case 5:
    case 9:
    case 18: return Image35Size;
    case 13: return Image34Size;
    default: return 0;
    }
}

PriceCoding priceCodingOfVersion9(const QString &version9)
{
    // "-1" means BCD, and a whole number above 15 means binary; anything else is unsupported, so
    // "16" gives Binary while "15" or non-numeric text gives Unsupported.
    if (version9 == QLatin1String("-1"))
        return PriceCoding::Bcd;
    bool ok = false;
    const int v = version9.toInt(&ok);
    return ok && v > 15 ? PriceCoding::Binary : PriceCoding::Unsupported;
}

PriceCoding priceCodingOfVersion18(const QString &version18)
{
    // Only the exact string "0150" selects binary prices.
    return version18 == QLatin1String("0150") ? PriceCoding::Binary : PriceCoding::Bcd;
}

QByteArray nameToKoi7(const QString &name) { return codepage::cp1251ToKoi7N2(codepage::toCp1251(name)); }

QString nameFromKoi7(std::span<const uint8_t> bytes)
{
    return codepage::fromCp1251(codepage::koi7N2ToCp1251(view(bytes)));
}

// ---------------------------------------------------------------------------
// 24 bytes: code BCD 0..5, price BCD 6..10, section 11, name 12..23.

int encodeImage24(const TTovar &t, std::array<uint8_t, Image24Size> &image)
{
    // The checks run in this order and the first failure decides the returned code; the code must
    // be digits only.
    const QString code = trimBlanks(t.Code);
    if (!allDigits(code))
        return BadCode;
    if (t.Price < Currency() || t.Price > money(9999999, 99))
        return BadPrice;
    if (t.Section < 1 || t.Section > 8)
        return BadSection;
    if (t.Vesi != 0 && t.Vesi != 1)
        return BadVesi;
    // Eight integer and two fraction digits make ten digits, which pack into the five BCD bytes
    // 6..10.
    const std::optional<QString> price = scanner::priceDigits(t.Price, 8, 2);
    if (!price)
        return BadPrice;

    std::array<uint8_t, Image24Size> out{};
    // The code padded to 12 digits fills six BCD bytes.
    scanner::packBcd(paddedCode(code), std::span(out).subspan(0, 6));
    scanner::packBcd(price->right(10), std::span(out).subspan(6, 5));
    out[11] = lowByte(t.Section);
    putBytes(nameToKoi7(t.Name), std::span(out).subspan(12, 12), uint8_t(' '));
    image = out;
    return 0;
}

bool decodeImage24(std::span<const uint8_t> image, TTovar &t)
{
    if (image.size() != Image24Size)
        return false;
    const std::optional<QString> code = scanner::bcdDigits(image.subspan(0, 6));
    const std::optional<QString> price = scanner::bcdDigits(image.subspan(6, 5));
    if (!code || !price)
        return false;
    // Leading zeros added by the padding are dropped, so an all-zero code comes back empty.
    t.Code = withoutLeading(*code, {u'0'});
    t.Price = *scanner::priceFromDigits(*price, 2);
    t.Section = image[11];
    t.Name = nameFromKoi7(image.subspan(12, 12));
    return true;
}

// ---------------------------------------------------------------------------
// 32 bytes: code 0..11, weighed flag 12, padding count 13, price BCD 14..18,
// name 19..30, section 31.

int encodeImage32(const TTovar &t, std::array<uint8_t, Image32Size> &image)
{
    // Ten digits go out, but the device keeps only the last nine: a price of
    // 10 000 000.00 or more would come back changed.
    const std::optional<QString> price = scanner::priceDigits(t.Price, 8, 2);
    if (!price || price->front() != u'0')
        return BadPrice;

    // Unlike the 24-byte image, the code is not checked for digits, and neither are section and
    // weighed flag.
    const QString code = trimBlanks(t.Code);
    std::array<uint8_t, Image32Size> out{};
    put1251(paddedCode(code), std::span(out).subspan(0, CodeLength));
    // Any nonzero weighed value is stored as 1.
    out[12] = t.Vesi != 0 ? 1 : 0;
    // Byte 13 counts the zeros the padding adds: code "123" gives 9, and a code of 12 characters
    // or more gives 0.
    out[13] = uint8_t(std::max<qsizetype>(0, CodeLength - code.size()));
    scanner::packBcd(*price, std::span(out).subspan(14, 5));
    putBytes(nameToKoi7(t.Name), std::span(out).subspan(19, 12), uint8_t(' '));
    out[31] = lowByte(t.Section);
    image = out;
    return 0;
}

bool decodeImage32(std::span<const uint8_t> image, TTovar &t)
{
    if (image.size() != Image32Size)
        return false;
    // The first price digit (high nibble of byte 14) is not read back.
    const uint8_t lowNibble = image[14] & 0x0F;
    const std::optional<QString> rest = scanner::bcdDigits(image.subspan(15, 4));
    if (lowNibble > 9 || !rest)
        return false;
    t.Code = withoutLeading(text1251(image.subspan(0, CodeLength)), {u'0'});
    // The weighed flag is taken back as the raw byte.
    t.Vesi = image[12];
    t.Price = *scanner::priceFromDigits(QString(QChar(u'0' + lowNibble)) + *rest, 2);
    t.Name = nameFromKoi7(image.subspan(19, 12));
    t.Section = image[31];
    return true;
}

// ---------------------------------------------------------------------------
// 35 bytes: code 0..11, section + 128 x weighed flag 12, group 13, price
// 14..17, name 18..34.

int encodeImage35(int kind, const TTovar &t, PriceCoding coding, std::array<uint8_t, Image35Size> &image)
{
    // Kind 5 always uses BCD, whatever coding is passed; eight BCD digits allow at most 999
    // 999.99.
    if (kind == 5) {
        coding = PriceCoding::Bcd;
        if (t.Price < Currency() || t.Price > money(999999, 99))
            return BadPrice;
        if (t.Section < 1 || t.Section > 16)
            return BadSection;
        if (t.TG < 0 || t.TG > 100)
            return BadGroup;
        if (t.Vesi != 0 && t.Vesi != 1)
            return BadVesi;
    } else {
        if (coding == PriceCoding::Unsupported)
            return BadVersion;
        if (t.Vesi != 0 && t.Vesi != 1)
            return BadVesi;
        if (t.Price < Currency())
            return BadPrice;
        // The binary count of hundredths allows up to 1 999 999.99 for unweighed goods; BCD, and
        // weighed goods in either coding, allow 99 999.99.
        const Currency limit = coding == PriceCoding::Binary && t.Vesi == 0 ? money(1999999, 99) : money(99999, 99);
        if (t.Price > limit)
            return BadPrice;
        if (t.Section < 1 || t.Section > 16)
            return BadSection;
        if (t.TG < 0 || t.TG > 100)
            return BadGroup;
    }

    std::array<uint8_t, Image35Size> out{};
    if (coding == PriceCoding::Binary && t.Vesi == 0) {
        // The price is rounded to hundredths and sent big-endian: 1234.56 is 123456 = 0x0001E240,
        // giving bytes 00 01 E2 40.
        const int64_t kopecks = t.Price.rounded(2).raw() / (Currency::Scale / 100);
        for (int i = 0; i < 4; ++i)
            out[size_t(14 + i)] = uint8_t(uint64_t(kopecks) >> (24 - 8 * i));
    } else {
        // Weighed goods reach this branch even with binary coding, so their price is always BCD.
        const std::optional<QString> price = scanner::priceDigits(t.Price, 6, 2);
        if (!price)
            return BadPrice;
        scanner::packBcd(*price, std::span(out).subspan(14, 4));
    }
    put1251(paddedCode(t.Code), std::span(out).subspan(0, CodeLength));
    // The section takes the low 7 bits and the weighed flag bit 7: section 3, weighed, is stored
    // as 131.
    out[12] = uint8_t(t.Section + 128 * t.Vesi);
    out[13] = uint8_t(t.TG);
    // The name is cut to 17 characters and stays in code page 1251, without the KOI-7 step.
    put1251(QStringView(t.Name).left(17), std::span(out).subspan(18, 17));
    image = out;
    return 0;
}

bool decodeImage35(int kind, std::span<const uint8_t> image, PriceCoding coding, TTovar &t)
{
    if (image.size() != Image35Size)
        return false;
    if (kind == 5)
        coding = PriceCoding::Bcd;
    // Bit 7 of byte 12 picks binary or BCD reading, the same choice made on writing.
    const int vesi = image[12] >> 7;

    Currency price;
    if (coding == PriceCoding::Binary && vesi == 0) {
        const uint32_t kopecks = uint32_t(image[14]) << 24 | uint32_t(image[15]) << 16 | uint32_t(image[16]) << 8 | image[17];
        price = Currency::fromRaw(int64_t(kopecks) * (Currency::Scale / 100));
    } else if (coding != PriceCoding::Unsupported) {
        const std::optional<QString> digits = scanner::bcdDigits(image.subspan(14, 4));
        if (!digits)
            return false;
        price = *scanner::priceFromDigits(*digits, 2);
    }

    const QString code = trimBlanks(text1251(image.subspan(0, CodeLength)));
    if (kind == 5) {
        // Through a 64-bit number: leading zeros vanish; "0" and anything
        // that is not a whole number become empty.
        bool ok = false;
        const qlonglong n = code.toLongLong(&ok, 10);
        // Example: "000000000042" gives "42", while "000000000000" gives an empty code.
        t.Code = ok && n != 0 ? QString::number(n) : QString();
    } else {
        t.Code = withoutLeading(code, {u'0'});
    }
    t.Section = image[12] & 0x7F;
    t.Vesi = vesi;
    t.TG = image[13];
    t.Price = price;
    t.Name = text1251(image.subspan(18, 17));
    return true;
}

// ---------------------------------------------------------------------------
// 34 bytes: code 0..11, quantity BCD 12..16, name 17..32, 0.

int encodeImage34(const TTovar &t, std::array<uint8_t, Image34Size> &image)
{
    // The Price field holds a quantity here: seven integer and three fraction digits, ten in all,
    // packed into five BCD bytes.
    const std::optional<QString> quantity = scanner::priceDigits(t.Price, 7, 3);
    if (!quantity)
        return BadPrice;

    std::array<uint8_t, Image34Size> out{};
    // An empty code leaves twelve zero bytes, which the decoder strips as NUL characters.
    if (!t.Code.isEmpty())
        put1251(paddedCode(t.Code), std::span(out).subspan(0, CodeLength));
    scanner::packBcd(*quantity, std::span(out).subspan(12, 5));
    // A name that is empty or only blanks leaves its sixteen bytes zero.
    const bool blank = std::all_of(t.Name.begin(), t.Name.end(), [](QChar c) { return c == u' '; });
    if (!blank)
        put1251(QStringView(t.Name).left(16), std::span(out).subspan(17, 16));
    out[33] = 0;
    image = out;
    return 0;
}

bool decodeImage34(std::span<const uint8_t> image, TTovar &t)
{
    if (image.size() != Image34Size)
        return false;
    const std::optional<QString> quantity = scanner::bcdDigits(image.subspan(12, 5));
    if (!quantity)
        return false;
    // Leading '0' and NUL characters are removed first and blanks after, so an all-zero code area
    // comes back empty.
    t.Code = trimBlanks(withoutLeading(text1251(image.subspan(0, CodeLength)), {u'0', u'\0'}));
    t.Price = *scanner::priceFromDigits(*quantity, 3);
    // An empty name is kept as zero bytes; the name ends at the first one.
    const std::span<const uint8_t> name = image.subspan(17, 16);
    const auto end = std::find(name.begin(), name.end(), uint8_t(0));
    t.Name = text1251(name.first(size_t(end - name.begin())));
    // The image holds no section, group or weighed flag, so fixed values are set.
    t.Section = 1;
    t.TG = 0;
    t.Vesi = 0;
    return true;
}

} // namespace kvelto::familyb
