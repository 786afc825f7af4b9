/*
 * Reads, edits and writes dBASE III tables held wholly in memory. DbfTable keeps the field
 * descriptors and all records in one byte array of fixed-length records, each starting with a
 * deletion flag. Values stay as the file's own text: setters format into cells and getters parse
 * from them on every call. The layout must be complete before the first record, since addField
 * refuses once records exist. parse checks the header, reads the descriptors and either copies the
 * record bytes or, for viewBytes, refers to the caller's; headerBytes, toBytes and save write the
 * layout back with a fresh header.
 */
#include "core/dbf.h"

#include "core/atomicfile.h"
#include "core/codepage.h"

#include <QFile>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

// File layout (dBASE III, all integers little-endian):
//   0      version 0x03
//   1..3   date of the last update: year - 1900, month, day
//   4..7   number of records
//   8..9   header length: 32 + 32 per field + 1
//   10..11 record length: 1 (deletion flag) + the field lengths
//   29     language driver (code page)
//   32..   one 32-byte descriptor per field: name (11 bytes, NUL padded),
//          type, 4 bytes unused, length, decimals, 14 bytes unused
//   then   0x0D, the records (' ' or '*' and the field bytes), 0x1A

namespace kvelto {

namespace {

// Marks the end of the field descriptors; parse stops reading descriptors at it.
constexpr char kHeaderEnd = 0x0D;
constexpr char kFileEnd = 0x1A;
// Ties the public FileEnd piece used by save to the byte toBytes appends, so both writers end the
// file the same way.
static_assert(DbfTable::FileEnd.size() == 1 && DbfTable::FileEnd[0] == kFileEnd);

void put16(char *p, unsigned v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}

void put32(char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

unsigned get16(const char *p) { return unsigned(uint8_t(p[0])) | unsigned(uint8_t(p[1])) << 8; }

// Assembles the value from the highest byte down; bytes 10 27 00 00 (hex) give 10000.
uint32_t get32(const char *p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(p[i]);
    return v;
}

// Drops spaces and NULs at both ends. An all-blank cell gives an empty view, which the getters
// read as no value.
QByteArrayView trimmedBytes(QByteArrayView b)
{
    qsizetype s = 0, e = b.size();
    while (s < e && (b[s] == ' ' || b[s] == '\0'))
        ++s;
    while (e > s && (b[e - 1] == ' ' || b[e - 1] == '\0'))
        --e;
    return b.sliced(s, e - s);
}

} // namespace

namespace {

// Code page bytes of every UTF-16 unit, built once per code page.
const std::array<char, 65536> &encodeTable(bool cp866)
{
    // Encodes a string holding every UTF-16 unit in one pass, so entry u is the byte the code page
    // gives for u, or '?' where u has none. setText then maps each unit with a single index.
    static const auto build = [](bool is866) {
        QString all(65536, Qt::Uninitialized);
        for (int u = 0; u < 65536; ++u)
            all[u] = QChar(char16_t(u));
        const QByteArray bytes = is866 ? codepage::toCp866(all) : codepage::toCp1251(all);
        std::array<char, 65536> t{};
        std::memcpy(t.data(), bytes.constData(), t.size());
        return t;
    };
    // Both tables are built together on the first call, whichever one is asked for.
    static const std::array<char, 65536> t1251 = build(false), t866 = build(true);
    return cp866 ? t866 : t1251;
}

// A number's text without "-" when every digit is 0.
size_t dropNegativeZero(char *buf, size_t n)
{
    // Rounding can leave "-0.00" for small negatives such as -0.001 at 2 decimals; that becomes
    // "0.00", while "-0.01" keeps its sign.
    if (n == 0 || buf[0] != '-')
        return n;
    for (size_t i = 1; i < n; ++i)
        if (buf[i] != '0' && buf[i] != '.')
            return n;
    std::memmove(buf, buf + 1, n - 1);
    return n - 1;
}

// The text of a number with `decimals` fraction digits into `buf` (room for
// 400 characters); its length, 0 when there is none.
size_t numberDigits(double value, int decimals, char *buf)
{
    if (!std::isfinite(value))
        return 0;
    // Rounding half away from zero is done first, at up to 15 decimals, and to_chars then prints
    // the result with decimals fraction digits. A to_chars error, such as lack of room, gives
    // length 0.
    const double r = roundHalfAway(value, std::min(decimals, 15));
    const auto res = std::to_chars(buf, buf + 400, r, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return 0;
    return dropNegativeZero(buf, size_t(res.ptr - buf));
}

size_t numberDigits(Currency value, int decimals, char *buf)
{
    // Currency keeps only four fraction digits, so any further requested digits are written as
    // '0'. Example: raw 123457 (12.3457) at 6 decimals gives "12.345700"; at 2 decimals it rounds
    // to 123500 and gives "12.35".
    const int kept = std::min(decimals, 4);
    const int64_t raw = value.rounded(kept).raw();
    const uint64_t mag = raw < 0 ? uint64_t(0) - uint64_t(raw) : uint64_t(raw);
    char *p = buf;
    if (raw < 0)
        *p++ = '-';
    p = std::to_chars(p, buf + 40, mag / uint64_t(Currency::Scale)).ptr;
    if (decimals > 0) {
        *p++ = '.';
        uint64_t frac = mag % uint64_t(Currency::Scale);
        char digits[4];
        // Builds all four fraction digits with leading zeros, so raw 10005 yields "0005" before
        // any are taken.
        for (int i = 3; i >= 0; --i, frac /= 10)
            digits[i] = char('0' + frac % 10);
        for (int i = 0; i < decimals; ++i)
            *p++ = i < kept ? digits[i] : '0';
    }
    return dropNegativeZero(buf, size_t(p - buf));
}

} // namespace

// An empty array means the value produced no text.
QByteArray dbfNumberText(double value, int decimals)
{
    char buf[400];
    return QByteArray(buf, qsizetype(numberDigits(value, decimals, buf)));
}

QByteArray dbfNumberText(Currency value, int decimals)
{
    char buf[400];
    return QByteArray(buf, qsizetype(numberDigits(value, decimals, buf)));
}

// ---- Layout ----

bool DbfTable::addField(const QString &name, char type, int length, int decimals, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Records already stored have the old length, so changing the layout now would misalign them.
    if (m_recordCount > 0)
        return fail(QStringLiteral("Поля нельзя добавить в таблицу с записями"));
    // The name must fit in 10 bytes in the table's code page, leaving the descriptor's eleventh
    // name byte NUL.
    const QByteArray encoded = is866() ? codepage::toCp866(name) : codepage::toCp1251(name);
    if (name.trimmed().isEmpty() || encoded.size() > 10 || encoded.contains('\0'))
        return fail(QStringLiteral("Недопустимое имя поля \"%1\"").arg(name));
    // fieldIndex trims and ignores case, so "PRICE " clashes with an existing "Price".
    if (fieldIndex(name) >= 0)
        return fail(QStringLiteral("Поле %1 указано дважды").arg(name));
    switch (type) {
    case 'C':
    case 'N':
        if (length < 1 || length > 254)
            return fail(QStringLiteral("Недопустимая длина %1 поля %2").arg(length).arg(name));
        break;
    case 'L':
        if (length != 1)
            return fail(QStringLiteral("Недопустимая длина %1 поля %2").arg(length).arg(name));
        break;
    case 'D':
        if (length != 8)
            return fail(QStringLiteral("Недопустимая длина %1 поля %2").arg(length).arg(name));
        break;
    default:
        return fail(QStringLiteral("Недопустимый тип поля %1").arg(name));
    }
    // Nonzero decimals must leave room before the point: an N field of length 5 accepts 0..4
    // decimals, but not 5.
    if (decimals < 0 || (decimals > 0 && decimals >= length))
        return fail(QStringLiteral("Недопустимое число знаков после точки поля %1").arg(name));
    // headerBytes stores the record length in 16 bits. 2000 fields keep the header length, 32 + 32
    // * 2000 + 1 = 64033, within 16 bits too.
    if (m_recordLength + length > 0xFFFF || m_fields.size() >= 2000)
        return fail(QStringLiteral("Слишком длинная запись"));
    DbfField f;
    f.name = name;
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    f.offset = m_recordLength;
    m_recordLength += length;
    m_fields.push_back(f);
    return true;
}

// Linear search for the first field whose name matches the trimmed text without regard to case;
// returns -1 when none does.
int DbfTable::fieldIndex(QStringView name) const
{
    const QStringView wanted = name.trimmed();
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (QStringView(m_fields[i].name).compare(wanted, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// ---- Records ----

void DbfTable::reserve(int records)
{
    // Reserves capacity only; the record count is unchanged.
    m_records.reserve(qsizetype(records) * m_recordLength);
}

int DbfTable::appendRecord()
{
    return appendRecords(1);
}

void DbfTable::clearRecords()
{
    // Keeps the fields. With the count back at zero, addField is allowed again.
    m_records.resize(0);
    m_recordCount = 0;
}

// New records are filled with spaces, so the flag marks them live and every field reads as empty.
// Returns the index of the first new record: adding three to five records returns 5, and the new
// ones occupy 5..7. A count of zero or less adds nothing and returns the current count.
int DbfTable::appendRecords(int count)
{
    const int first = m_recordCount;
    if (count <= 0)
        return first;
    const qsizetype at = m_records.size();
    const qsizetype added = qsizetype(count) * m_recordLength;
    m_records.resize(at + added);
    std::memset(m_records.data() + at, ' ', size_t(added));
    m_recordCount += count;
    return first;
}

bool DbfTable::isDeleted(int record) const
{
    // The deletion flag is the first byte of each record: '*' means deleted and ' ' means live.
    return m_records[qsizetype(record) * m_recordLength] == '*';
}

void DbfTable::setDeleted(int record, bool deleted)
{
    m_records[qsizetype(record) * m_recordLength] = deleted ? '*' : ' ';
}

// Removes records flagged '*' in place, keeping the rest in order. With record 1 of four deleted,
// records 2 and 3 move to slots 1 and 2 and the count becomes 3, so record indexes held by callers
// shift.
void DbfTable::pack()
{
    qsizetype to = 0;
    int kept = 0;
    for (int r = 0; r < m_recordCount; ++r) {
        const qsizetype from = qsizetype(r) * m_recordLength;
        if (m_records[from] == '*')
            continue;
        if (to != from)
            std::memmove(m_records.data() + to, m_records.constData() + from, size_t(m_recordLength));
        to += m_recordLength;
        ++kept;
    }
    m_records.truncate(to);
    m_recordCount = kept;
}

// There is no bounds check, so record and field must be valid. Non-const QByteArray::data()
// detaches, so a table made by viewBytes copies its record bytes on the first write and leaves the
// caller's bytes unchanged.
char *DbfTable::cell(int record, int field)
{
    return m_records.data() + qsizetype(record) * m_recordLength + m_fields[size_t(field)].offset;
}

const char *DbfTable::cell(int record, int field) const
{
    return m_records.constData() + qsizetype(record) * m_recordLength + m_fields[size_t(field)].offset;
}

// ---- Values ----

QByteArrayView DbfTable::raw(int record, int field) const
{
    return QByteArrayView(cell(record, field), m_fields[size_t(field)].length);
}

// Character fields lose only trailing blanks, so leading spaces are kept ("  AB  " reads as "
// AB"). Other types are trimmed at both ends.
QString DbfTable::text(int record, int field) const
{
    QByteArrayView b = raw(record, field);
    if (m_fields[size_t(field)].type == 'C') {
        qsizetype e = b.size();
        while (e > 0 && (b[e - 1] == ' ' || b[e - 1] == '\0'))
            --e;
        b = b.first(e);
    } else {
        b = trimmedBytes(b);
    }
    return is866() ? codepage::fromCp866(b) : codepage::fromCp1251(b);
}

std::optional<double> DbfTable::number(int record, int field) const
{
    const QByteArrayView b = trimmedBytes(raw(record, field));
    if (b.isEmpty())
        return std::nullopt;
    char buf[256];
    qsizetype n = 0;
    // A comma is taken as the decimal point.
    for (qsizetype i = 0; i < b.size(); ++i)
        buf[n++] = b[i] == ',' ? '.' : b[i];
    const char *s = buf;
    // from_chars rejects a leading '+', so it is skipped. It is kept when a '-' follows, so "+-5"
    // still fails.
    if (n > 1 && *s == '+' && s[1] != '-')
        ++s;
    double v = 0;
    const auto res = std::from_chars(s, buf + n, v, std::chars_format::fixed);
    // The whole text must parse, so "12abc" or a non-finite value gives no number.
    if (res.ec != std::errc() || res.ptr != buf + n || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<Currency> DbfTable::currency(int record, int field) const
{
    const QByteArrayView b = trimmedBytes(raw(record, field));
    if (b.isEmpty())
        return std::nullopt;
    // The text is parsed as exact decimal. Only ASCII bytes can be digits, so Latin-1 is enough.
    return Currency::parse(QString::fromLatin1(b));
}

std::optional<bool> DbfTable::logical(int record, int field) const
{
    const QByteArrayView b = trimmedBytes(raw(record, field));
    // Only a single non-blank character counts; anything else gives no value.
    if (b.size() != 1)
        return std::nullopt;
    switch (b[0]) {
    case 'T': case 't': case 'Y': case 'y': return true;
    case 'F': case 'f': case 'N': case 'n': return false;
    default: return std::nullopt;
    }
}

QDate DbfTable::date(int record, int field) const
{
    const QByteArrayView b = trimmedBytes(raw(record, field));
    // A blank date cell gives an invalid QDate.
    if (b.size() != 8)
        return QDate();
    return QDate::fromString(QString::fromLatin1(b), QStringLiteral("yyyyMMdd"));
}

// Pads on the left with spaces, so "12.35" in a field of length 8 becomes "   12.35". Empty text,
// or text wider than the field, is refused and leaves the cell unchanged.
bool DbfTable::putRightAligned(int record, int field, const char *digits, size_t n)
{
    const DbfField &f = m_fields[size_t(field)];
    if (n == 0 || n > size_t(f.length))
        return false;
    char *c = cell(record, field);
    std::memset(c, ' ', size_t(f.length) - n);
    std::memcpy(c + (size_t(f.length) - n), digits, n);
    return true;
}

bool DbfTable::setText(int record, int field, QStringView text)
{
    const DbfField &f = m_fields[size_t(field)];
    switch (f.type) {
    case 'N': {
        const QStringView t = text.trimmed();
        if (t.isEmpty()) {
            setNull(record, field);
            return true;
        }
        // With up to four decimals, the text goes through Currency and reaches the cell without
        // binary rounding, so "0,1" stays exactly 0.1.
        if (f.decimals <= 4) {
            const auto c = Currency::parse(t.toString());
            if (!c)
                return false;
            return setCurrency(record, field, *c);
        }
        // Fields with more decimals go through double.
        bool ok = false;
        const double v = t.toString().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        return ok && setNumber(record, field, v);
    }
    case 'L': {
        const QStringView t = text.trimmed();
        if (t.isEmpty()) {
            setNull(record, field);
            return true;
        }
        const QChar c = t.front().toUpper();
        // Accepts the single letters T, Y, 1 or F, N, 0 in either case, or the words true and
        // false.
        if (t.size() == 1 && (c == u'T' || c == u'Y' || c == u'1'))
            return setLogical(record, field, true);
        if (t.size() == 1 && (c == u'F' || c == u'N' || c == u'0'))
            return setLogical(record, field, false);
        if (t.compare(u"true", Qt::CaseInsensitive) == 0)
            return setLogical(record, field, true);
        if (t.compare(u"false", Qt::CaseInsensitive) == 0)
            return setLogical(record, field, false);
        return false;
    }
    case 'D': {
        if (text.trimmed().isEmpty()) {
            setNull(record, field);
            return true;
        }
        const QDate d = QDate::fromString(text.trimmed().toString(), QStringLiteral("yyyyMMdd"));
        return d.isValid() && setDate(record, field, d);
    }
    default: {
        // Each UTF-16 unit becomes one byte through encodeTable, so the unit count equals the byte
        // count. The text is not trimmed and is padded with spaces on the right. Any type other
        // than N, L and D, including types read from files, is written this way.
        if (text.size() > f.length)
            return false;
        const auto &table = encodeTable(is866());
        char *c = cell(record, field);
        for (qsizetype i = 0; i < text.size(); ++i)
            c[i] = table[text[i].unicode()];
        std::memset(c + text.size(), ' ', size_t(f.length - text.size()));
        return true;
    }
    }
}

bool DbfTable::setCurrency(int record, int field, Currency value)
{
    char buf[400];
    // Fails when the text is wider than the field: 12345.6 with 2 decimals becomes "12345.60", too
    // long for length 6.
    return putRightAligned(record, field, buf, numberDigits(value, m_fields[size_t(field)].decimals, buf));
}

bool DbfTable::setNumber(int record, int field, double value)
{
    char buf[400];
    return putRightAligned(record, field, buf, numberDigits(value, m_fields[size_t(field)].decimals, buf));
}

bool DbfTable::setInteger(int record, int field, int64_t value)
{
    const int decimals = m_fields[size_t(field)].decimals;
    char buf[300];
    // Writes the integer and then as many '0' decimals as the field has, so 42 with 2 decimals
    // becomes "42.00".
    char *p = std::to_chars(buf, buf + 32, value).ptr;
    if (decimals > 0) {
        *p++ = '.';
        std::memset(p, '0', size_t(decimals));
        p += decimals;
    }
    return putRightAligned(record, field, buf, size_t(p - buf));
}

// Writes one byte; a logical field made by addField is exactly one byte long.
bool DbfTable::setLogical(int record, int field, bool value)
{
    *cell(record, field) = value ? 'T' : 'F';
    return true;
}

bool DbfTable::setDate(int record, int field, QDate value)
{
    // The year must print as four digits so that yyyyMMdd fills exactly eight bytes.
    if (!value.isValid() || value.year() < 0 || value.year() > 9999)
        return false;
    const QByteArray t = value.toString(QStringLiteral("yyyyMMdd")).toLatin1();
    std::memcpy(cell(record, field), t.constData(), 8);
    return true;
}

void DbfTable::setNull(int record, int field)
{
    // Blanks are the empty value, for which the getters return no value or an invalid date.
    std::memset(cell(record, field), ' ', size_t(m_fields[size_t(field)].length));
}

// ---- Files ----

QByteArray DbfTable::headerBytes(QDate date, int recordCount) const
{
    // Example: three fields give 32 + 96 + 1 = 129 bytes.
    const int headerLength = 32 + 32 * fieldCount() + 1;
    QByteArray out(headerLength, '\0');
    char *h = out.data();
    h[0] = 0x03;
    // An invalid date is written as 1900-01-01, bytes 0, 1, 1. Years outside 1900..2155 are
    // clamped into the byte, and 2024, for example, is stored as 124.
    if (!date.isValid())
        date = QDate(1900, 1, 1);
    h[1] = char(std::clamp(date.year() - 1900, 0, 255));
    h[2] = char(date.month());
    h[3] = char(date.day());
    // A negative recordCount stands for the table's own count.
    put32(h + 4, uint32_t(recordCount < 0 ? m_recordCount : recordCount));
    put16(h + 8, unsigned(headerLength));
    put16(h + 10, unsigned(m_recordLength));
    h[29] = char(m_codePage);
    char *d = h + 32;
    for (const DbfField &f : m_fields) {
        const QByteArray name = is866() ? codepage::toCp866(f.name) : codepage::toCp1251(f.name);
        // Names longer than 10 bytes are cut. The rest of the 32-byte block keeps the zeros it was
        // constructed with.
        std::memcpy(d, name.constData(), size_t(std::min<qsizetype>(name.size(), 10)));
        d[11] = f.type;
        d[16] = char(f.length);
        d[17] = char(f.decimals);
        d += 32;
    }
    *d = kHeaderEnd;
    return out;
}

QByteArray DbfTable::toBytes(QDate date) const
{
    QByteArray out = headerBytes(date);
    // Reserves the final size so that the records and end marker are appended without growing the
    // array again.
    out.reserve(out.size() + m_records.size() + 1);
    out += m_records;
    out += kFileEnd;
    return out;
}

std::optional<DbfTable> DbfTable::fromBytes(QByteArrayView bytes, QString *error)
{
    // Copies the record bytes, so the table does not depend on bytes after the call returns.
    return parse(bytes, error, false);
}

std::optional<DbfTable> DbfTable::viewBytes(QByteArrayView bytes, QString *error)
{
    // Refers to the record bytes in place, so bytes must outlive the table and stay unchanged
    // while it is read.
    return parse(bytes, error, true);
}

std::optional<DbfTable> DbfTable::parse(QByteArrayView bytes, QString *error, bool borrow)
{
    const auto fail = [&](const char *why) -> std::optional<DbfTable> {
        if (error)
            *error = QString::fromUtf8(why);
        return std::nullopt;
    };
    if (bytes.size() < 33)
        return fail("файл слишком короткий для таблицы dBASE");
    const char *b = bytes.data();
    const uint8_t version = uint8_t(b[0]);
    // Accepts versions whose low three bits are 3, plus 0x30..0x32.
    if ((version & 0x07) != 3 && version != 0x30 && version != 0x31 && version != 0x32)
        return fail("файл не является таблицей dBASE");
    const int month = uint8_t(b[2]), day = uint8_t(b[3]);
    // A month or day out of range marks a file that is not a table. Zero is allowed and is read as
    // 1 below.
    if (month > 12 || day > 31)
        return fail("файл не является таблицей dBASE");
    const qint64 count = get32(b + 4);
    const qint64 headerLength = get16(b + 8);
    const int recordLength = int(get16(b + 10));
    if (headerLength < 33 || headerLength > bytes.size() || recordLength < 2)
        return fail("заголовок таблицы dBASE поврежден");

    DbfTable t;
    t.m_codePage = uint8_t(b[29]);
    t.m_lastUpdate = QDate(1900 + uint8_t(b[1]), std::max(month, 1), std::max(day, 1));
    qint64 pos = 32;
    // Descriptors are read until the 0x0D marker, or until a whole 32-byte block no longer fits in
    // the header.
    while (pos + 32 <= headerLength && b[pos] != kHeaderEnd) {
        const char *d = b + pos;
        qsizetype nameLength = 0;
        while (nameLength < 11 && d[nameLength] != '\0')
            ++nameLength;
        DbfField f;
        const QByteArrayView name = trimmedBytes(QByteArrayView(d, nameLength));
        f.name = t.is866() ? codepage::fromCp866(name) : codepage::fromCp1251(name);
        f.type = d[11];
        f.length = uint8_t(d[16]);
        f.decimals = uint8_t(d[17]);
        if (f.length == 0 || f.name.isEmpty() || t.m_fields.size() >= 2000)
            return fail("описание полей таблицы dBASE повреждено");
        t.m_fields.push_back(f);
        pos += 32;
    }
    // Character fields longer than 255 keep the high byte of their length in
    // the decimal count (Clipper); that reading applies when the plain one
    // does not add up to the record length and it does.
    const auto total = [&](bool wide) {
        qint64 sum = 1;
        for (const DbfField &f : t.m_fields)
            sum += f.length + (wide && f.type == 'C' ? f.decimals << 8 : 0);
        return sum;
    };
    // Example: a C field with length byte 44 and decimals 1, where only the wide sum matches the
    // record length, is read as length 44 + 256 = 300 with decimals 0.
    const bool wide = total(false) != recordLength && total(true) == recordLength;
    for (DbfField &f : t.m_fields) {
        if (wide && f.type == 'C') {
            f.length |= f.decimals << 8;
            f.decimals = 0;
        }
        f.offset = t.m_recordLength;
        t.m_recordLength += f.length;
        // The fields must fit within the header's record length. A shorter sum is accepted, and
        // the remaining bytes are treated as padding.
        if (t.m_recordLength > recordLength)
            return fail("описание полей таблицы dBASE повреждено");
    }
    if (t.m_fields.empty())
        return fail("в таблице dBASE нет полей");
    t.m_recordLength = recordLength; // some writers pad the record
    // Only whole records are required, and the end marker may be missing. Example: header length
    // 97, record length 10 and 127 bytes hold 3 records, so a count of 4 is refused.
    if (count > (bytes.size() - headerLength) / recordLength)
        return fail("таблица dBASE обрывается раньше последней записи");
    t.m_recordCount = int(count);
    const qsizetype dataLength = qsizetype(count) * recordLength;
    // fromRawData keeps a pointer to the caller's bytes instead of copying them.
    t.m_records = borrow ? QByteArray::fromRawData(b + headerLength, dataLength) : QByteArray(b + headerLength, dataLength);
    return t;
}

bool DbfTable::save(const QString &path, QString *error, QDate date) const
{
    // Passes the header, the records and the end marker as separate pieces, instead of the single
    // joined array that toBytes builds.
    return writeFileAtomically(path, {headerBytes(date), recordBytes(), FileEnd}, error);
}

std::optional<DbfTable> DbfTable::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    // The bytes are local, so the copying fromBytes is used; a borrowed view would outlive them.
    const QByteArray bytes = file.readAll();
    // A read error after a successful open is reported the same way as a failed open.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return fromBytes(bytes, error);
}

} // namespace kvelto
