/*
 * Stores the 25000 product rows of the base table and converts each cell to and from text. kFields
 * describes every BaseField, and its order must match the enum because it is indexed by the
 * field's value. Text fields count as empty when the string is empty; every other field is empty
 * when its bit in `nulls` is set. The number helpers append formatted text straight into the
 * caller's QString and parse trimmed ASCII text back. A load runs as beginLoad, one loadRecord per
 * record into m_staged, then endLoad, which swaps the staged records into the rows their product
 * numbers name.
 */
#include "core/basetable.h"

#include <QLatin1StringView>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace kvelto {

namespace {

// Entry i must describe BaseField i, because baseFieldInfo, baseFieldNames and setText all look up
// a field by its enum value.
constexpr std::array<BaseFieldInfo, BaseFieldCount> kFields = {{
    {BaseField::Number, "Number", FieldType::UInt16, 0, "Номер", nullptr},
    {BaseField::Name, "Name", FieldType::String, 34, "Наименование", nullptr},
    {BaseField::Price, "Price", FieldType::Currency, 0, "Цена", nullptr},
    {BaseField::Section, "Section", FieldType::Int16, 0, "Отдел", nullptr},
    {BaseField::Code, "Code", FieldType::String, 13, "Штрих-код", nullptr},
    {BaseField::TG, "TG", FieldType::Int16, 0, "ТГ", "Товарная группа"},
    {BaseField::Vesi, "Vesi", FieldType::Bool, 0, "ПВ", "Признак весов"},
    {BaseField::Uchet, "Uchet", FieldType::Double, 0, "Учет", nullptr},
    {BaseField::TovarType, "TovarType", FieldType::String, 3, "Тип", "Тип товара"},
    {BaseField::GroupCode, "GroupCode", FieldType::Int64, 0, "Групповой код", nullptr},
    {BaseField::MassOfCont, "MassOfCont", FieldType::Double, 0, "Масса тары, (кг.)", nullptr},
    {BaseField::WorkingLife, "WorkingLife", FieldType::String, 8, "Срок годности", nullptr},
    {BaseField::Name2, "Name2", FieldType::String, 24, "Наименование (стр.2)", nullptr},
    {BaseField::ExtInfo, "ExtInfo", FieldType::String, 600, "Дополнительная информация", nullptr},
    {BaseField::AlcCode, "AlcCode", FieldType::String, 5, "Вид алк. продукции", nullptr},
    {BaseField::Volume, "Volume", FieldType::Currency, 0, "Емкость тары, л", nullptr},
    {BaseField::AlcVolume, "AlcVolume", FieldType::Currency, 0, "Сод. спирта, %", nullptr},
}};

// The bit position is the enum value, so the 17 fields fit in the 32-bit `nulls` mask.
constexpr uint32_t bit(BaseField f) { return uint32_t(1) << int(f); }

// Returns the member only for String fields and nullptr for every other field; callers treat a
// non-null result as "this cell is text, and empty text means empty cell".
QString *stringMember(ProductRow &r, BaseField f)
{
    switch (f) {
    case BaseField::Name: return &r.Name;
    case BaseField::Code: return &r.Code;
    case BaseField::TovarType: return &r.TovarType;
    case BaseField::WorkingLife: return &r.WorkingLife;
    case BaseField::Name2: return &r.Name2;
    case BaseField::ExtInfo: return &r.ExtInfo;
    case BaseField::AlcCode: return &r.AlcCode;
    default: return nullptr;
    }
}

// Reuses the mutable overload's switch; the returned pointer is only read.
const QString *stringMember(const ProductRow &r, BaseField f)
{
    return stringMember(const_cast<ProductRow &>(r), f);
}

// Covers exactly the three fields that kFields types as Currency, so setText can dereference the
// result for that type without a check.
Currency *currencyMember(ProductRow &r, BaseField f)
{
    switch (f) {
    case BaseField::Price: return &r.Price;
    case BaseField::Volume: return &r.Volume;
    case BaseField::AlcVolume: return &r.AlcVolume;
    default: return nullptr;
    }
}

// Covers exactly the two Double fields, Uchet and MassOfCont; every other field gives nullptr.
double *doubleMember(ProductRow &r, BaseField f)
{
    return f == BaseField::Uchet ? &r.Uchet : f == BaseField::MassOfCont ? &r.MassOfCont : nullptr;
}

// ---- Text of numbers, appended without temporary strings ----

void appendLatin1(QString &out, const char *s, size_t n) { out.append(QLatin1StringView(s, qsizetype(n))); }

void appendInteger(QString &out, int64_t v)
{
    // 24 bytes hold any int64 in decimal (at most 19 digits plus a sign).
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    appendLatin1(out, buf, size_t(res.ptr - buf));
}

// The same text as Currency::toText: the fewest fraction digits, none for a
// whole amount.
void appendCurrency(QString &out, Currency c, QChar sep)
{
    const int64_t raw = c.raw();
    const bool neg = raw < 0;
    // Negates in unsigned arithmetic, so the most negative raw value gets its magnitude without
    // signed overflow.
    const uint64_t mag = neg ? uint64_t(0) - uint64_t(raw) : uint64_t(raw);
    char buf[32];
    char *p = buf;
    if (neg)
        *p++ = '-';
    p = std::to_chars(p, buf + sizeof buf, mag / uint64_t(Currency::Scale)).ptr;
    appendLatin1(out, buf, size_t(p - buf));
    // The fraction has four digits, for example raw 12500 gives whole part 1 and frac 2500.
    uint32_t frac = uint32_t(mag % uint64_t(Currency::Scale));
    if (frac == 0)
        return;
    char digits[4];
    int count = 4;
    // Writes all four digits with leading zeros: frac 50 becomes "0050". Trimming then leaves
    // "005", and frac 2500 leaves "25", giving "1,25".
    for (int i = 3; i >= 0; --i) {
        digits[i] = char('0' + frac % 10);
        frac /= 10;
    }
    // frac is non-zero here, so some digit is not '0' and count stays at least 1.
    while (digits[count - 1] == '0')
        --count;
    out += sep;
    appendLatin1(out, digits, size_t(count));
}

// Up to 15 significant digits, trailing zeros dropped, fixed notation for
// decimal exponents -4..14 and "1E20" / "1,5E-7" beyond: the text of
// printf's "%.15g" with the given separator and a plain exponent.
void appendDouble(QString &out, double v, QChar sep)
{
    if (std::isnan(v)) {
        out += QLatin1StringView("NAN");
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? QLatin1StringView("-INF") : QLatin1StringView("INF");
        return;
    }
    if (v == 0) {
        out += QLatin1Char('0'); // no "-0"
        return;
    }
    // Significant digits and decimal exponent: the shortest digits that read
    // back to v when there are at most 15 of them (for a normal double they
    // are then also what rounding to 15 digits gives), else v rounded to 15
    // digits.
    char sci[40];
    // Without a precision, to_chars gives the shortest round-trip digits, for example "1.5e-07"
    // for 0.00000015.
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    char digits[24];
    int count = 0, exponent = 0;
    bool negative = false;
    // Collects the mantissa digits without the point, then parses the exponent after 'e'. The '+'
    // is skipped because from_chars does not accept one. Trailing zeros are dropped but one digit
    // is always kept.
    const auto split = [&](const char *end) {
        count = 0;
        const char *p = sci;
        negative = *p == '-';
        if (negative)
            ++p;
        for (; *p != 'e'; ++p)
            if (*p != '.' && count < int(sizeof digits))
                digits[count++] = *p;
        std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
        while (count > 1 && digits[count - 1] == '0')
            --count;
    };
    split(res.ptr);
    // The largest doubles would round up beyond the largest double and not
    // read back; they keep their shortest digits.
    const bool huge = std::fabs(v) > 1.79769313486231e308;
    // Shortest forms longer than 15 digits, and subnormals, are redone with 15 significant digits.
    // For example, 0.1 + 0.2 has the shortest form "3.0000000000000004e-01"; precision 14 gives
    // "3.00000000000000e-01", which trims to digit "3" with exponent -1 and prints "0,3".
    if (!huge && (count > 15 || std::fabs(v) < std::numeric_limits<double>::min())) {
        res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, 14);
        split(res.ptr);
    }

    char16_t buf[56];
    int n = 0;
    if (negative)
        buf[n++] = u'-';
    // Scientific form: digits "15" with exponent -7 print "1,5E-7", and digit "1" with exponent 20
    // prints "1E20", without a '+' or leading zeros in the exponent.
    if (exponent < -4 || exponent >= 15) {
        buf[n++] = char16_t(digits[0]);
        if (count > 1) {
            buf[n++] = sep.unicode();
            for (int i = 1; i < count; ++i)
                buf[n++] = char16_t(digits[i]);
        }
        buf[n++] = u'E';
        if (exponent < 0)
            buf[n++] = u'-';
        char e[8];
        const char *eEnd = std::to_chars(e, e + sizeof e, exponent < 0 ? -exponent : exponent).ptr;
        for (const char *p = e; p < eEnd; ++p)
            buf[n++] = char16_t(*p);
    } else if (exponent < 0) {
        buf[n++] = u'0';
        buf[n++] = sep.unicode();
        for (int i = -1; i > exponent; --i)
            buf[n++] = u'0';
        for (int i = 0; i < count; ++i)
            buf[n++] = char16_t(digits[i]);
    } else {
        // Digits run to the units position and are padded with zeros: "15" with exponent 2 prints
        // "150", and "12345" with exponent 2 prints "123,45".
        for (int i = 0; i <= exponent; ++i)
            buf[n++] = i < count ? char16_t(digits[i]) : u'0';
        if (count > exponent + 1) {
            buf[n++] = sep.unicode();
            for (int i = exponent + 1; i < count; ++i)
                buf[n++] = char16_t(digits[i]);
        }
    }
    // char16_t and QChar both hold one UTF-16 unit, so the buffer is appended in one call.
    out.append(reinterpret_cast<const QChar *>(buf), n);
}

// ---- Parsing of numbers ----

// The text without surrounding blanks as ASCII in `buf`; false when it holds
// any other character. `buf` must hold `text.size()` bytes.
bool toAscii(QStringView text, char *buf)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // One non-ASCII character rejects the whole text; `buf` may by then be partly written.
        if (c >= 0x80)
            return false;
        buf[i] = char(c);
    }
    return true;
}

// Holds the trimmed ASCII text of a number; short texts stay on the stack.
class AsciiText {
public:
    explicit AsciiText(QStringView text)
    {
        // Calls trimmed() only when the first or last character is a space, a control character or
        // non-ASCII, so typical number texts skip that call.
        const auto plain = [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; };
        if (!text.isEmpty() && !(plain(text.front()) && plain(text.back())))
            text = text.trimmed();
        m_size = size_t(text.size());
        // Texts of up to 64 characters stay in m_small; longer ones go to m_large, and m_data
        // points at whichever buffer holds them.
        if (m_size > sizeof m_small) {
            m_large.resize(m_size);
            m_data = m_large.data();
        }
        m_ok = toAscii(text, m_data);
    }
    bool ok() const { return m_ok; }
    const char *begin() const { return m_data; }
    const char *end() const { return m_data + m_size; }
    size_t size() const { return m_size; }
    char *data() { return m_data; }

private:
    char m_small[64];
    std::string m_large;
    char *m_data = m_small;
    size_t m_size = 0;
    bool m_ok = false;
};

std::optional<int64_t> parseInteger(const char *b, const char *e)
{
    // from_chars rejects a leading '+', so it is skipped. "+-5" keeps its '+' and fails instead of
    // reading -5, and a lone "+" also fails.
    if (b < e && *b == '+' && e - b > 1 && b[1] != '-')
        ++b;
    int64_t v = 0;
    const auto res = std::from_chars(b, e, v);
    // The whole text must be consumed, and an out-of-range value fails too, so "12a" and
    // "99999999999999999999" give nullopt.
    if (res.ec != std::errc() || res.ptr != e)
        return std::nullopt;
    return v;
}

// The rules of Currency::parse on an ASCII text: sign, digits, an optional
// '.' or ',' and fraction digits (beyond four rounded half away from zero).
std::optional<Currency> parseCurrency(const char *b, const char *e)
{
    bool neg = false;
    if (b < e && (*b == '-' || *b == '+')) {
        neg = *b == '-';
        ++b;
    }
    uint64_t whole = 0;
    int wholeDigits = 0;
    while (b < e && *b >= '0' && *b <= '9') {
        whole = whole * 10 + uint64_t(*b - '0');
        // Stops as soon as the whole part times the scale could exceed int64, so the later
        // multiplication cannot overflow.
        if (whole > uint64_t(std::numeric_limits<int64_t>::max() / Currency::Scale))
            return std::nullopt;
        ++b;
        ++wholeDigits;
    }
    uint64_t frac = 0;
    int fracDigits = 0;
    bool roundUp = false;
    if (b < e && (*b == '.' || *b == ',')) {
        ++b;
        while (b < e && *b >= '0' && *b <= '9') {
            const int d = *b - '0';
            // Only four fraction digits are stored, and the fifth decides rounding. "1,23456"
            // gives frac 2345, rounded up to raw 12346. The sign is applied after rounding, so
            // halves round away from zero.
            if (fracDigits < 4)
                frac = frac * 10 + uint64_t(d);
            else if (fracDigits == 4)
                roundUp = d >= 5;
            ++fracDigits;
            ++b;
        }
    }
    // Rejects trailing characters, a bare sign and a lone separator; "5." and ",5" are both
    // accepted.
    if (b != e || (wholeDigits == 0 && fracDigits == 0))
        return std::nullopt;
    // Scales a short fraction to four digits: "1,5" gives frac 5 times 1000 = 5000.
    for (int k = std::min(fracDigits, 4); k < 4; ++k)
        frac *= 10;
    const uint64_t mag = whole * uint64_t(Currency::Scale) + frac + (roundUp ? 1 : 0);
    if (mag > uint64_t(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    return Currency::fromRaw(neg ? -int64_t(mag) : int64_t(mag));
}

std::optional<double> parseDouble(char *b, char *e)
{
    int separators = 0;
    // Rewrites ',' to '.' in the caller's buffer, because from_chars only reads '.'. A text with
    // two separators, such as "1.234,5", is refused.
    for (char *p = b; p < e; ++p) {
        if (*p == ',')
            *p = '.';
        if (*p == '.')
            ++separators;
    }
    if (separators > 1)
        return std::nullopt;
    if (b < e && *b == '+' && e - b > 1 && b[1] != '-')
        ++b;
    double v = 0;
    const auto res = std::from_chars(b, e, v, std::chars_format::general);
    // Overflow gives an error code, and a spelled "inf" or "nan" parses but fails isfinite, so
    // only finite numbers are stored.
    if (res.ec != std::errc() || res.ptr != e || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<bool> parseBool(const char *b, const char *e)
{
    const auto is = [&](const char *word) {
        const size_t n = std::strlen(word);
        if (size_t(e - b) != n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if ((b[i] | 0x20) != word[i])
                return false;
        return true;
    };
    if (is("true"))
        return true;
    if (is("false"))
        return false;
    // Any other integer text also counts: non-zero is true and "0" is false.
    if (const auto v = parseInteger(b, e))
        return *v != 0;
    return std::nullopt;
}

} // namespace

const BaseFieldInfo &baseFieldInfo(BaseField f) { return kFields[size_t(f)]; }

const QStringList &baseFieldNames()
{
    // Built on the first call; the field names are plain ASCII, so Latin-1 decoding is exact.
    static const QStringList names = [] {
        QStringList l;
        for (const auto &info : kFields)
            l << QString::fromLatin1(info.name);
        return l;
    }();
    return names;
}

// ---- ProductRow ----

bool ProductRow::isNull(BaseField f) const
{
    // For text fields the `nulls` bit is never consulted; emptiness alone decides.
    if (const QString *s = stringMember(*this, f))
        return s->isEmpty();
    return (nulls & bit(f)) != 0;
}

void ProductRow::setNull(BaseField f, bool null)
{
    // Text fields have no null bit; unsetting null leaves the text as it is.
    if (QString *s = stringMember(*this, f)) {
        if (null)
            s->clear();
        return;
    }
    // Clearing the flag keeps whatever value the member already holds.
    if (!null) {
        nulls &= ~bit(f);
        return;
    }
    nulls |= bit(f);
    // An empty cell holds the zero value, so equal rows compare equal.
    switch (f) {
    case BaseField::Number: Number = 0; break;
    case BaseField::Section: Section = 0; break;
    case BaseField::TG: TG = 0; break;
    case BaseField::Vesi: Vesi = false; break;
    case BaseField::GroupCode: GroupCode = 0; break;
    // Only the Currency and Double fields reach here; text fields returned above.
    default:
        if (Currency *c = currencyMember(*this, f))
            *c = Currency();
        else if (double *d = doubleMember(*this, f))
            *d = 0;
    }
}

void ProductRow::appendText(BaseField f, QString &out, QChar sep) const
{
    // Text is written as stored. An empty numeric cell writes nothing, matching the empty text
    // setText turns back into an empty cell.
    if (const QString *s = stringMember(*this, f)) {
        out += *s;
        return;
    }
    if (nulls & bit(f))
        return;
    switch (f) {
    case BaseField::Number: appendInteger(out, Number); break;
    case BaseField::Section: appendInteger(out, Section); break;
    case BaseField::TG: appendInteger(out, TG); break;
    case BaseField::GroupCode: appendInteger(out, GroupCode); break;
    // These words are read back by parseBool, so the output round-trips.
    case BaseField::Vesi: out += Vesi ? QLatin1StringView("True") : QLatin1StringView("False"); break;
    case BaseField::Price: appendCurrency(out, Price, sep); break;
    case BaseField::Volume: appendCurrency(out, Volume, sep); break;
    case BaseField::AlcVolume: appendCurrency(out, AlcVolume, sep); break;
    case BaseField::Uchet: appendDouble(out, Uchet, sep); break;
    case BaseField::MassOfCont: appendDouble(out, MassOfCont, sep); break;
    default: break;
    }
}

QString ProductRow::text(BaseField f) const
{
    QString s;
    appendText(f, s);
    return s;
}

bool ProductRow::setText(BaseField f, QStringView text)
{
    if (QString *s = stringMember(*this, f)) {
        // The grid limits what the operator types; text from files is kept
        // whole. The two product types share one string each.
        if (f == BaseField::TovarType && text == kPiece)
            *s = kPiece;
        else if (f == BaseField::TovarType && text == kWeighed)
            *s = kWeighed;
        else if (text.isEmpty() && !s->isDetached())
            s->clear(); // a shared or null text: nothing to reuse
        else {
            // Reuses the buffer of the text it replaces when it is the only
            // holder and large enough.
            s->resize(text.size());
            if (!text.isEmpty())
                std::memcpy(s->data(), text.data(), size_t(text.size()) * sizeof(QChar));
        }
        return true;
    }

    // Numeric text is trimmed, so blanks around a number are accepted.
    AsciiText a(text);
    // Blank text empties the cell and counts as success.
    if (a.size() == 0) {
        setNull(f);
        return true;
    }
    bool ok = false;
    if (a.ok()) {
        switch (kFields[size_t(f)].type) {
        case FieldType::UInt16:
        case FieldType::Int16:
        case FieldType::Int64: {
            const auto v = parseInteger(a.begin(), a.end());
            const bool u16 = kFields[size_t(f)].type == FieldType::UInt16;
            const bool i16 = kFields[size_t(f)].type == FieldType::Int16;
            // Range checks by type: "70000" is refused for Number, and -32768..32767 is accepted
            // for Section and TG.
            if (!v || (u16 && (*v < 0 || *v > 0xFFFF)) || (i16 && (*v < -0x8000 || *v > 0x7FFF)))
                break;
            // Int64 is only GroupCode, so it takes the final branch.
            if (f == BaseField::Number)
                Number = uint16_t(*v);
            else if (f == BaseField::Section)
                Section = int16_t(*v);
            else if (f == BaseField::TG)
                TG = int16_t(*v);
            else
                GroupCode = *v;
            ok = true;
            break;
        }
        case FieldType::Bool:
            if (const auto v = parseBool(a.begin(), a.end())) {
                Vesi = *v;
                ok = true;
            }
            break;
        case FieldType::Currency:
            if (const auto v = parseCurrency(a.begin(), a.end())) {
                *currencyMember(*this, f) = *v;
                ok = true;
            }
            break;
        case FieldType::Double:
            if (const auto v = parseDouble(a.data(), a.data() + a.size())) {
                *doubleMember(*this, f) = *v;
                ok = true;
            }
            break;
        case FieldType::String: break;
        }
    }
    // Clears the null bit on success. On any failure (non-ASCII, bad syntax, out of range) it
    // marks the cell empty and zeroes its value.
    setNull(f, !ok);
    return ok;
}

// ---- BaseTable ----

ProductRow initialRow(int number)
{
    // Numeric fields get explicit values except Volume and AlcVolume, which start empty; every
    // text field except TovarType starts empty.
    ProductRow r;
    r.Number = uint16_t(number);
    r.Price = Currency();
    r.Section = 1;
    r.TG = 0;
    r.Vesi = false;
    r.Uchet = 0;
    r.TovarType = kPiece;
    r.GroupCode = 0;
    r.MassOfCont = 0;
    r.setNull(BaseField::Volume);
    r.setNull(BaseField::AlcVolume);
    return r;
}

BaseTable::BaseTable() { fillInitial(); }

void BaseTable::appendText(int row, int field, QString &out) const
{
    // Performs no bounds check: row must be 0..RowCount-1 and field 0..BaseFieldCount-1.
    m_rows[size_t(row)].appendText(BaseField(field), out);
}

void BaseTable::beginLoad()
{
    // Leaves m_staged's rows in place so their string buffers can be reused.
    m_loaded = 0;
}

bool BaseTable::loadRecord(const std::vector<QStringView> &values, QString &why)
{
    // Adds a staged row only when every existing one is in use; otherwise it overwrites a row left
    // from a previous load.
    if (m_loaded == m_staged.size())
        m_staged.emplace_back();
    ProductRow &r = m_staged[m_loaded];
    // Values beyond the 17 fields are ignored. Missing trailing fields are emptied, so nothing
    // from the staged row's earlier contents survives.
    const size_t n = std::min(values.size(), size_t(BaseFieldCount));
    for (size_t f = 0; f < n; ++f)
        r.setText(BaseField(f), values[f]);
    for (size_t f = n; f < size_t(BaseFieldCount); ++f)
        r.setNull(BaseField(f));
    // Number 0, or an empty Number, is refused. m_loaded does not advance, so the next record
    // overwrites the same staged row.
    if (r.isNull(BaseField::Number) || rowOfNumber(r.Number) < 0) {
        why = QStringLiteral("нет номера товара от 1 до %1").arg(RowCount);
        return false;
    }
    ++m_loaded;
    return true;
}

void BaseTable::endLoad(bool keep)
{
    // A swap puts the record in its row and keeps the row it replaces for
    // the next load; of two records of one number the later one stays.
    if (keep)
        for (size_t i = 0; i < m_loaded; ++i)
            std::swap(m_rows[size_t(m_staged[i].Number - 1)], m_staged[i]);
    // With keep false the staged records are dropped and every table row is unchanged.
    m_loaded = 0;
}

void BaseTable::fillInitial()
{
    // Every row starts from the state of initialRow(0), then gets its own number 1..25000.
    m_rows.assign(RowCount, initialRow(0));
    for (int i = 0; i < RowCount; ++i)
        m_rows[size_t(i)].Number = uint16_t(i + 1);
}

} // namespace kvelto
