/*
 * Converts text between UTF-16 and the single-byte code pages 1251 and 866, and between 1251 bytes
 * and KOI-7 N2. Each code page is a Table built on first use: ASCII maps to itself, bytes
 * 0x80..0xFF come from Qt's converter, and then the Cyrillic alphabet and Ё/ё are laid over by
 * rule. Decoding looks up each byte in toUnicode. Encoding goes through Table::encode, one byte
 * per UTF-16 unit, with '?' where nothing maps. The KOI-7 functions work byte by byte on 1251
 * data, using kKoi7Letters and the 1251 table.
 */
#include "core/codepage.h"

#include <QStringDecoder>
#include <array>

namespace kvelto::codepage {

namespace {

// A single-byte code page as two lookup tables, built once from Qt's ICU
// converters. Ё/ё are set explicitly so the tables are right even where a
// converter maps them elsewhere, and the Cyrillic ranges are filled by rule
// when no converter is available at all.
struct Table {
    // Maps each byte to a UTF-16 unit. Bytes that nothing sets stay 0 and decode to U+0000.
    std::array<char16_t, 256> toUnicode{};
    std::array<unsigned char, 0x500> fromUnicode{}; // U+0000..U+04FF; 0 = unmapped
    // Characters at U+0500 and above are kept here as (unit, byte) pairs. Once all 64 slots are
    // used, further ones are not kept, and encode returns '?' for them.
    std::array<std::pair<char16_t, unsigned char>, 64> extra{}; // other BMP characters
    int extraCount = 0;

    // Sets both directions at once. A later call for the same byte replaces its decoding, and a
    // later call for the same character replaces its encoding. That is why build applies the
    // rule-based letters after the converter.
    void set(int byte, char16_t u)
    {
        toUnicode[byte] = u;
        if (u < fromUnicode.size())
            fromUnicode[u] = static_cast<unsigned char>(byte);
        else if (extraCount < int(extra.size()))
            extra[extraCount++] = {u, static_cast<unsigned char>(byte)};
    }

    char encode(char16_t u) const
    {
        if (u < 0x80)
            return char(u);
        if (u < fromUnicode.size() && fromUnicode[u])
            return char(fromUnicode[u]);
        for (int i = 0; i < extraCount; ++i)
            if (extra[i].first == u)
                return char(extra[i].second);
        return '?';
    }
};

// bigA is the byte of А, and bigYo/smallYo are the bytes of Ё/ё. is866 selects the split
// lower-case layout.
Table build(const char *icuName, int bigA, int bigYo, int smallYo, bool is866)
{
    Table t;
    for (int b = 0; b < 0x80; ++b)
        t.set(b, char16_t(b));
    QStringDecoder dec(icuName);
    if (dec.isValid()) {
        for (int b = 0x80; b < 0x100; ++b) {
            const char c = char(b);
            const QString s = dec.decode(QByteArrayView(&c, 1));
            // Each byte is decoded on its own, so the decoder's state is cleared before the next
            // one.
            dec.resetState();
            // Bytes that the converter turns into a replacement character, or into more than one
            // unit, are left as they were.
            if (s.size() == 1 && s[0] != QChar::ReplacementCharacter)
                t.set(b, s[0].unicode());
        }
    }
    // The Cyrillic letters by rule, then Ё/ё.
    for (int i = 0; i < 32; ++i)
        t.set(bigA + i, char16_t(0x0410 + i));
    for (int i = 0; i < 32; ++i) {
        // In 866, lower case is split: а..п sit at 0xA0..0xAF and р..я at 0xE0..0xEF, so i = 16
        // (р, U+0440) gives 0xE0. In 1251, lower case follows the capitals directly at 0xC0 + 32 +
        // i.
        const int b = is866 ? (i < 16 ? 0xA0 + i : 0xE0 + i - 16) : bigA + 32 + i;
        t.set(b, char16_t(0x0430 + i));
    }
    t.set(bigYo, u'Ё');
    t.set(smallYo, u'ё');
    return t;
}

const Table &cp1251()
{
    // As a function-local static, the table is built once on the first call, and the language
    // makes that initialisation thread-safe.
    static const Table t = build("windows-1251", 0xC0, 0xA8, 0xB8, false);
    return t;
}

const Table &cp866()
{
    static const Table t = build("IBM866", 0x80, 0xF0, 0xF1, true);
    return t;
}

// Each byte yields exactly one UTF-16 unit, so out ends with bytes.size() units.
void decodeInto(const Table &t, QByteArrayView bytes, QString &out)
{
    out.resize(bytes.size()); // keeps the memory of a string not shared
    QChar *d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = QChar(t.toUnicode[static_cast<unsigned char>(bytes[i])]);
}

QString decode(const Table &t, QByteArrayView bytes)
{
    QString out;
    decodeInto(t, bytes, out);
    return out;
}

// The output has one byte per input UTF-16 unit.
QByteArray encode(const Table &t, QStringView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    char *d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i)
        d[i] = t.encode(text[i].unicode());
    return out;
}

// KOI-7 N2 letters at 0x60..0x7F, as code page 1251 capital letters.
constexpr char16_t kKoi7Letters[32] = {
    u'Ю', u'А', u'Б', u'Ц', u'Д', u'Е', u'Ф', u'Г', u'Х', u'И', u'Й', u'К', u'Л', u'М', u'Н', u'О',
    u'П', u'Я', u'Р', u'С', u'Т', u'У', u'Ж', u'В', u'Ь', u'Ы', u'З', u'Ш', u'Э', u'Щ', u'Ч', u'Ъ'};

} // namespace

QString fromCp1251(QByteArrayView bytes) { return decode(cp1251(), bytes); }
QByteArray toCp1251(QStringView text) { return encode(cp1251(), text); }
char toCp1251(QChar c) { return cp1251().encode(c.unicode()); }
QString fromCp866(QByteArrayView bytes) { return decode(cp866(), bytes); }
void fromCp1251(QByteArrayView bytes, QString &out) { decodeInto(cp1251(), bytes, out); }
void fromCp866(QByteArrayView bytes, QString &out) { decodeInto(cp866(), bytes, out); }
QByteArray toCp866(QStringView text) { return encode(cp866(), text); }

QByteArray cp1251ToKoi7N2(QByteArrayView in)
{
    // Built once: every byte maps to itself, then a..z map to A..Z, then each letter's 1251
    // capital and the byte 0x20 above it (its lower case) map to 0x60 + i. Example: А is 1251 byte
    // 0xC0 at index 1, so 0xC0 and 0xE0 both become 0x61.
    static const std::array<unsigned char, 256> map = [] {
        std::array<unsigned char, 256> m{};
        for (int b = 0; b < 256; ++b)
            m[b] = static_cast<unsigned char>(b);
        for (int b = 'a'; b <= 'z'; ++b)
            m[b] = static_cast<unsigned char>(b - 'a' + 'A');
        for (int i = 0; i < 32; ++i) {
            const unsigned char upper = static_cast<unsigned char>(toCp1251(QChar(kKoi7Letters[i])));
            m[upper] = static_cast<unsigned char>(0x60 + i);
            m[upper + 0x20] = static_cast<unsigned char>(0x60 + i); // lower case in 1251
        }
        return m;
    }();
    QByteArray out(in.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < in.size(); ++i)
        out[i] = char(map[static_cast<unsigned char>(in[i])]);
    return out;
}

QByteArray koi7N2ToCp1251(QByteArrayView in)
{
    QByteArray out(in.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        // Example: 0x61 is kKoi7Letters[1], А, and is written as 1251 byte 0xC0. Lower-case
        // letters therefore come back as capitals after a round trip.
        out[i] = (b >= 0x60 && b <= 0x7F) ? toCp1251(QChar(kKoi7Letters[b - 0x60])) : char(b);
    }
    return out;
}

} // namespace kvelto::codepage
