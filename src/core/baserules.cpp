// Rules of the product table: validation of a posted row, EAN-13 completion,
// conversion between a row and the records of every device kind, the label
// capacity table and the base range checks.

#include "core/basetable.h"
#include "core/shelflife.h"
#include "core/devicekinds.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace kvelto {

namespace {

// Single-kind exceptions of the row checks.
constexpr int kLm30 = 7;          // group code 0..99
constexpr int kPirnLarm = 21;     // shelf life in days 0..365
constexpr int kKvim = 22;         // tare up to 2.991 kg

constexpr int kLm30GroupCodeMax = 99;
constexpr double kKvimTareMax = 2.991;
constexpr double kTareMax = 5.0;
// Tare values are entered with at most three decimals; the tolerance keeps a
// binary neighbour of a limit (2.991 computed rather than parsed) on its side.
constexpr double kTareTolerance = 1e-9;
// TG must stay within 0..100; validateRow sets any value outside that range to 0.
constexpr int kTgMax = 100;
// The day limit for every kind except kPirnLarm, which allows only 365.
constexpr int kShelfLifeDaysMax = 999;
constexpr int kPirnLarmDaysMax = 365;

// Separator of the dated shelf-life form accepted by validShelfLife.
const QChar kDateSeparator = QLatin1Char('.');
const QString kCrLf = QStringLiteral("\r\n");

// Only clears the null mark; the caller has already stored the value in the row.
void setField(ProductRow &row, BaseField f) { row.setNull(f, false); }
void setFields(ProductRow &row, std::initializer_list<BaseField> fields)
{
    for (BaseField f : fields)
        row.setNull(f, false);
}

bool isAsciiDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// Empty text counts as not all digits, so an empty shelf life fails the digit checks.
bool allAsciiDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!isAsciiDigit(c))
            return false;
    return true;
}

// Value of a text of decimal digits, saturated at `cap` + 1 so long texts
// cannot overflow.
int digitsValue(QStringView s, int cap)
{
    // "1000" with cap 999 stops at the fourth digit and returns 1000. Leading zeros are harmless:
    // "0012" gives 12.
    int v = 0;
    for (QChar c : s) {
        v = v * 10 + (c.unicode() - '0');
        if (v > cap)
            return cap + 1;
    }
    return v;
}

// Blanks and control characters at both ends removed (not other whitespace).
QString trimBlanks(const QString &s)
{
    // "  ab\t" gives "ab", but a no-break space (U+00A0) is above 0x20 and stays.
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

// Optional sign and decimal digits, nothing else; the value must fit T.
template <typename T>
bool parseStrictInt(QStringView s, T &out)
{
    qsizetype i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        neg = s[i] == QLatin1Char('-');
        ++i;
    }
    // Empty text or a lone sign is refused.
    if (i == s.size())
        return false;
    // Magnitude bound: max for positive values, max + 1 for negative ones.
    const uint64_t bound = uint64_t(std::numeric_limits<T>::max()) + (neg ? 1u : 0u);
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!isAsciiDigit(s[i]))
            return false;
        v = v * 10 + uint64_t(s[i].unicode() - '0');
        // For int, "-2147483648" stays within its bound of max + 1 and is accepted, while
        // "2147483648" exceeds max and is refused.
        if (v > bound)
            return false;
    }
    // -(v - 1) - 1 reaches the smallest value without overflow.
    out = neg ? (v == 0 ? T(0) : T(-int64_t(v - 1) - 1)) : T(v);
    return true;
}

// Out-of-range values saturate: 40000 becomes 32767 and -40000 becomes -32768.
int16_t clampInt16(int32_t v)
{
    if (v > std::numeric_limits<int16_t>::max())
        return std::numeric_limits<int16_t>::max();
    if (v < std::numeric_limits<int16_t>::min())
        return std::numeric_limits<int16_t>::min();
    return int16_t(v);
}

bool validPirnLarmShelfLife(const QString &s)
{
    // Digits only, so the dated form is refused for this kind, and the value must be at most 365
    // days.
    return allAsciiDigits(s) && digitsValue(s, kPirnLarmDaysMax) <= kPirnLarmDaysMax;
}

// Which product fields a kind exchanges, following its family.
enum class RecordLayout { Label, QuantityTerminal, PosTerminal, Common, CommonWithAlcohol };

// Any family not listed here, including unknown ones, uses the Common layout.
RecordLayout recordLayout(int kind)
{
    switch (deviceKind(kind).family) {
    case DeviceFamily::LabelScale:
    case DeviceFamily::NetworkLabelScale:
        return RecordLayout::Label;
    case DeviceFamily::DataTerminal:
        return RecordLayout::QuantityTerminal;
    case DeviceFamily::PosTerminal:
        return RecordLayout::PosTerminal;
    case DeviceFamily::CashRegisterNetworkFiles:
        return RecordLayout::CommonWithAlcohol;
    default:
        return RecordLayout::Common;
    }
}

const QString &typeText(bool weighed) { return weighed ? kWeighed : kPiece; }

// Non-empty label lines (a line of blanks is text) joined by CR LF.
QString joinLabelLines(const TLabelRecord &label)
{
    QString out;
    // Empty lines are skipped without leaving a gap: lines {"A", "", "B"} give "A\r\nB".
    for (const QString &line : label.Lines) {
        if (line.isEmpty())
            continue;
        if (!out.isEmpty())
            out += kCrLf;
        out += line;
    }
    return out;
}

// The row's value of a numeric field, zero when the cell is empty.
template <typename T>
T valueOr0(const ProductRow &row, BaseField f, T value)
{
    // A null cell yields the type's zero, so a record never carries a value the cell no longer
    // holds.
    return row.isNull(f) ? T{} : value;
}

// Accounting quantity as 4-decimal fixed point, rounded half away from zero.
Currency quantityToRaw(double q)
{
    // NaN and infinities give a zero quantity.
    if (!std::isfinite(q))
        return Currency();
    // The quantity is scaled to raw units and rounded to a whole unit before the range checks.
    const double raw = roundHalfAway(q * double(Currency::Scale), 0);
    // Results beyond about ±9.2e18 would overflow int64 when converted, so they are pinned to the
    // int64 maximum or to one above its minimum.
    if (raw >= 9.2e18)
        return Currency::fromRaw(std::numeric_limits<int64_t>::max());
    if (raw <= -9.2e18)
        return Currency::fromRaw(std::numeric_limits<int64_t>::min() + 1);
    return Currency::fromRaw(int64_t(raw));
}

// Label capacity entries as base size and extra lines ({-1, 0}: no products).
struct CapacityEntry { int16_t size; int8_t lines; };
constexpr CapacityEntry kNone{-1, 0};
// Rows are label kinds A to D in the order labelCapacity lists them, and columns are lengths 30 to
// 90. For example, kind B with length 40 gives {416, 2}. Kind A at 30 and every length of kind D
// hold no products.
constexpr std::array<std::array<CapacityEntry, 7>, 4> kLabelCapacity{{
    {{kNone, {999, 0}, {416, 2}, {258, 4}, {186, 6}, {146, 8}, {120, 10}}},
    {{{999, 0}, {416, 2}, {258, 4}, {186, 6}, {146, 8}, {120, 10}, {102, 12}}},
    {{{999, 0}, {416, 2}, {258, 4}, {186, 6}, {146, 8}, {120, 10}, {102, 12}}},
    {{kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
}};

const QString kFirstBoundMessage = QStringLiteral("Недопустимое значение для начальной границы диапазона базы");
const QString kLastBoundMessage = QStringLiteral("Недопустимое значение для конечной границы диапазона базы");
const QString kBoundsMessage = QStringLiteral("Недопустимое значение границ диапазона базы");

} // namespace

// Two accepted forms. The first is eight characters with separators at the third and sixth places
// and digits elsewhere, as in "01.02.24"; the digits are not checked as a calendar date. The
// second is a day count of 0..999.
bool validShelfLife(const QString &s)
{
    if (s.contains(kDateSeparator)) {
        if (s.size() != 8)
            return false;
        for (qsizetype i = 0; i < s.size(); ++i) {
            const bool sepPlace = i == 2 || i == 5;
            if (sepPlace ? s[i] != kDateSeparator : !isAsciiDigit(s[i]))
                return false;
        }
        return true;
    }
    return allAsciiDigits(s) && digitsValue(s, kShelfLifeDaysMax) <= kShelfLifeDaysMax;
}


void validateRow(ProductRow &row, int position, int kind)
{
    const DeviceKindInfo &info = deviceKind(kind);

    // A zero-based position becomes a one-based number: position 4 gives 5, and any negative
    // position gives 1.
    row.Number = uint16_t(position < 0 ? 1 : position + 1);
    setField(row, BaseField::Number);

    if (row.isNull(BaseField::Price)) {
        row.Price = Currency();
        setField(row, BaseField::Price);
    }

    // A null section first becomes 0 and is then raised to 1. A section above the kind's
    // sectionMax also falls back to 1, not to the maximum.
    if (row.isNull(BaseField::Section)) {
        row.Section = 0;
        setField(row, BaseField::Section);
    }
    if (row.Section < 1)
        row.Section = 1;
    if (row.Section > info.sectionMax)
        row.Section = 1;

    if (row.isNull(BaseField::TG)) {
        row.TG = 0;
        setField(row, BaseField::TG);
    }
    if (row.TG < 0 || row.TG > kTgMax)
        row.TG = 0;

    if (row.isNull(BaseField::Vesi)) {
        row.Vesi = false;
        setField(row, BaseField::Vesi);
    }
    if (row.isNull(BaseField::Uchet)) {
        row.Uchet = 0;
        setField(row, BaseField::Uchet);
    }
    // TovarType is text: an empty one becomes weighed, and below any other unknown text is also
    // replaced by weighed.
    if (row.TovarType.isEmpty()) {
        row.TovarType = kWeighed;
        setField(row, BaseField::TovarType);
    }
    if (row.isNull(BaseField::GroupCode)) {
        row.GroupCode = 0;
        setField(row, BaseField::GroupCode);
    }
    if (row.isNull(BaseField::MassOfCont)) {
        row.MassOfCont = 0;
        setField(row, BaseField::MassOfCont);
    }
    // An empty shelf life becomes "0", which both validity checks accept.
    if (row.WorkingLife.isEmpty()) {
        row.WorkingLife = QStringLiteral("0");
        setField(row, BaseField::WorkingLife);
    }

    // Only the LM30 kind limits the group code; other kinds keep any value.
    if (kind == kLm30 && (row.GroupCode < 0 || row.GroupCode > kLm30GroupCodeMax))
        row.GroupCode = 0;

    if (row.TovarType != kPiece && row.TovarType != kWeighed)
        row.TovarType = kWeighed;

    const double tareMax = kind == kKvim ? kKvimTareMax : kTareMax;
    // The test is negated so that NaN, which fails both comparisons, is also reset to 0. For kind
    // kKvim, a tare of 2.9915 exceeds 2.991 plus the tolerance and becomes 0.
    if (!(row.MassOfCont >= -kTareTolerance && row.MassOfCont <= tareMax + kTareTolerance))
        row.MassOfCont = 0;

    // An invalid shelf life becomes "0", not the nearest valid value.
    const bool shelfLifeOk = kind == kPirnLarm ? validPirnLarmShelfLife(row.WorkingLife)
                                               : validShelfLife(row.WorkingLife);
    if (!shelfLifeOk)
        row.WorkingLife = QStringLiteral("0");
}

// Example: "400638133393" has an odd-place digit sum of 20 and an even-place sum of 23 (weighed
// 69), for 89 in all. That gives check digit (10 - 9) % 10 = 1, so the code becomes
// "4006381333931".
void CompleteEan13(QString &code)
{
    const qsizetype n = code.size();
    // Lengths outside 10..12 are left alone, including a complete 13-digit code. Shorter codes are
    // zero-padded before the digit check, so "1234567890" becomes "001234567890". A 10- or
    // 11-character code with a non-digit keeps the padding but gets no check digit.
    if (n < 10 || n > 12)
        return;
    if (n < 12)
        code.prepend(QString(12 - n, QLatin1Char('0')));
    if (!allAsciiDigits(code))
        return;
    int sum = 0;
    for (qsizetype i = 0; i < 12; ++i) {
        const int d = code[i].unicode() - '0';
        // Positions 2, 4, ... 12 (1-based) weigh 3.
        sum += (i % 2 == 1) ? 3 * d : d;
    }
    code += QChar(u'0' + (10 - sum % 10) % 10);
}

void RecordToRow(ProductRow &row, const TTovar &tovar, const TLabelRecord &label, int kind, bool calcEan13)
{
    using F = BaseField;
    const RecordLayout layout = recordLayout(kind);

    // Each layout copies only the fields its device record carries and marks just those non-null;
    // the row's other fields keep whatever they held.
    switch (layout) {
    case RecordLayout::Label:
        row.Code = label.Code;
        row.Name = label.Name;
        row.Name2 = label.Name2;
        row.Price = label.Price;
        row.WorkingLife = label.ShelfLife;
        row.MassOfCont = label.Tare;
        row.GroupCode = label.GroupCode;
        // A PieceFlag of 0 is read as weighed, matching RowToRecord, which writes 0 for weighed
        // rows.
        row.TovarType = typeText(label.PieceFlag == 0);
        row.ExtInfo = joinLabelLines(label);
        setFields(row, {F::Code, F::Name, F::Name2, F::Price, F::WorkingLife, F::MassOfCont,
                        F::GroupCode, F::TovarType, F::ExtInfo});
        break;
    case RecordLayout::QuantityTerminal:
        row.Code = tovar.Code;
        row.Name = tovar.Name;
        // Quantity terminals carry the accounting quantity in the price slot as raw units; it is
        // divided back into a double here.
        row.Uchet = double(tovar.Price.raw()) / double(Currency::Scale);
        setFields(row, {F::Code, F::Name, F::Uchet});
        break;
    case RecordLayout::PosTerminal: {
        // For POS terminals the record's bar code becomes the row's Code.
        row.Code = tovar.BarCode;
        row.Name = trimBlanks(tovar.Name);
        row.Price = tovar.Price;
        row.Section = clampInt16(tovar.Section);
        row.TovarType = typeText(tovar.TovarType != 0);
        // The terminal's own product code is numeric; anything else reads as
        // no group (0), never as a value left over from an earlier product.
        int64_t group = 0;
        row.GroupCode = parseStrictInt(QStringView(trimBlanks(tovar.Code)), group) ? group : 0;
        row.Name2 = label.Name2;
        setFields(row, {F::Code, F::Name, F::Price, F::Section, F::TovarType, F::GroupCode, F::Name2});
        break;
    }
    case RecordLayout::Common:
    case RecordLayout::CommonWithAlcohol:
        row.Code = tovar.Code;
        row.Name = trimBlanks(tovar.Name);
        row.Price = tovar.Price;
        row.Section = clampInt16(tovar.Section);
        row.TG = clampInt16(tovar.TG);
        row.Vesi = tovar.Vesi != 0;
        row.TovarType = typeText(tovar.TovarType != 0);
        row.WorkingLife = tovar.WorkingLife;
        setFields(row, {F::Code, F::Name, F::Price, F::Section, F::TG, F::Vesi, F::TovarType,
                        F::WorkingLife});
        if (layout == RecordLayout::CommonWithAlcohol) {
            row.GroupCode = tovar.GroupCode;
            row.AlcCode = tovar.AlcCode;
            row.Volume = tovar.Volume;
            row.AlcVolume = tovar.AlcVolume;
            setFields(row, {F::GroupCode, F::AlcCode, F::Volume, F::AlcVolume});
        }
        break;
    }

    // Completion runs after any layout and works only on the row's Code.
    if (calcEan13)
        CompleteEan13(row.Code);
}

void RowToRecord(const ProductRow &row, int kind, TTovar &tovar, TLabelRecord &label)
{
    const Currency price = valueOr0(row, BaseField::Price, row.Price);
    const int16_t section = valueOr0(row, BaseField::Section, row.Section);
    const int64_t group = valueOr0(row, BaseField::GroupCode, row.GroupCode);
    const bool weighed = row.TovarType == kWeighed;

    tovar.Code = row.Code;
    tovar.Name = row.Name;
    // For quantity terminals the price slot carries Uchet converted to raw units, mirroring
    // RecordToRow.
    tovar.Price = recordLayout(kind) == RecordLayout::QuantityTerminal
        ? quantityToRaw(valueOr0(row, BaseField::Uchet, row.Uchet))
        : price;
    tovar.Section = section;
    tovar.TG = valueOr0(row, BaseField::TG, row.TG);
    tovar.Vesi = valueOr0(row, BaseField::Vesi, row.Vesi) ? 1 : 0;
    tovar.TovarType = weighed ? 1 : 0;
    tovar.WorkingLife = row.WorkingLife;
    // The bar code is always sent empty, whatever the row holds.
    tovar.BarCode.clear();
    tovar.AlcCode = row.AlcCode;
    tovar.Volume = valueOr0(row, BaseField::Volume, row.Volume);
    tovar.AlcVolume = valueOr0(row, BaseField::AlcVolume, row.AlcVolume);
    tovar.GroupCode = group;

    label.PieceFlag = weighed ? 0 : 1;
    // Only the low byte goes into the label: group 300 becomes 44, and a negative group also keeps
    // just its low byte.
    label.GroupCode = uint8_t(uint64_t(group) & 0xFF);
    label.Code = row.Code.left(5);
    label.Name = row.Name.left(24);
    label.Name2 = row.Name2.left(24);
    label.Price = price;
    label.ShelfLife = row.WorkingLife.left(10);
    label.Tare = valueOr0(row, BaseField::MassOfCont, row.MassOfCont);
    label.Section = uint8_t(uint16_t(section) & 0xFF);
    // Every line starts as a full line of blanks, so the lines ExtInfo does not reach are sent
    // blank.
    for (QString &line : label.Lines)
        line = QString(TLabelRecord::LineLength, QLatin1Char(' '));
    if (!row.ExtInfo.isEmpty()) {
        // A break after the last line does not start another line.
        QStringView text(row.ExtInfo);
        if (text.endsWith(kCrLf))
            text.chop(2);
        int i = 0;
        // Lines beyond LineCount are dropped, and each kept line is cut to LineLength.
        for (QStringView line : text.split(kCrLf)) {
            if (i == TLabelRecord::LineCount)
                break;
            label.Lines[size_t(i++)] = line.left(TLabelRecord::LineLength).toString();
        }
    }
}

// An unknown kind falls to index 0 (kind A), and an unknown length to index 0, except that a null
// length selects "40". So kind A with a null length gives {999, 0}.
LabelCapacity labelCapacity(const QString &labelKind, const QString &labelLen)
{
    static const QString kinds[] = {QStringLiteral("Вид A"), QStringLiteral("Вид B"),
                                    QStringLiteral("Вид C"), QStringLiteral("Вид D")};
    static const QString lengths[] = {QStringLiteral("30"), QStringLiteral("40"), QStringLiteral("50"),
                                      QStringLiteral("60"), QStringLiteral("70"), QStringLiteral("80"),
                                      QStringLiteral("90")};
    size_t k = 0;
    // The names are distinct, so at most one matches.
    for (size_t i = 0; i < std::size(kinds); ++i)
        if (labelKind == kinds[i])
            k = i;
    size_t l = labelLen.isNull() ? 1 : 0;
    for (size_t i = 0; i < std::size(lengths); ++i)
        if (labelLen == lengths[i])
            l = i;
    const CapacityEntry e = kLabelCapacity[k][l];
    return LabelCapacity{e.size, e.lines};
}

RangeChange checkRangeChange(const QString &firstText, const QString &lastText,
                             int oldFirst, int oldLast, int kind, int labelBaseSize)
{
    const DeviceKindInfo &info = deviceKind(kind);
    // A negative base size in the kind's info means the label capacity decides the size.
    const bool sizeFromLabel = info.baseSize < 0;
    const int baseSize = sizeFromLabel ? labelBaseSize : info.baseSize;

    RangeChange r;
    r.first = oldFirst;
    r.last = oldLast;
    r.firstText = firstText;
    r.lastText = lastText;
    auto refuseFirst = [&] {
        r.firstText = QString::number(oldFirst);
        r.message = kFirstBoundMessage;
        return r;
    };
    auto refuseLast = [&] {
        r.lastText = QString::number(oldLast);
        r.message = kLastBoundMessage;
        return r;
    };
    auto apply = [&](int first, int last) {
        r.applied = true;
        r.first = first;
        r.last = last;
        r.firstText = QString::number(first);
        r.lastText = QString::number(last);
        return r;
    };

    int first = 0, last = 0;
    // A bound that does not parse puts the old value back into its box and gives that bound's
    // message.
    if (!parseStrictInt(QStringView(firstText), first))
        return refuseFirst();
    if (!parseStrictInt(QStringView(lastText), last))
        return refuseLast();

    if (first <= 0)
        return refuseFirst();
    if (last <= 0)
        return refuseLast();

    // For kinds with an exact size, the last bound must equal the base size, not just fit within
    // it.
    if (last > baseSize || (info.exactSize && last != baseSize))
        return refuseLast();

    if (info.firstMustBeOne && first != 1) {
        // The range stays as it was until the operator applies the corrected box.
        r.firstText = QStringLiteral("1");
        r.message = kFirstBoundMessage;
        return r;
    }

    // Label-sized kinds cannot narrow the range. If the label size is 416 and 1..100 is entered,
    // the range 1..416 is applied and the message is still returned.
    if (sizeFromLabel && (last != baseSize || first != 1)) {
        apply(1, baseSize);
        r.message = QStringLiteral("Весы настроены на диапазон 1..") + QString::number(baseSize)
            + QStringLiteral(". Изменение диапазона невозможно.");
        return r;
    }

    // A reversed range puts both old values back into their boxes and leaves the range unapplied.
    if (last < first) {
        r.firstText = QString::number(oldFirst);
        r.lastText = QString::number(oldLast);
        r.message = kBoundsMessage;
        return r;
    }

    return apply(first, last);
}

Range fitRangeToKind(Range r, int kind, int labelBaseSize)
{
    const DeviceKindInfo &info = deviceKind(kind);
    // A negative selection limit means the whole label capacity, 1..labelBaseSize, whatever range
    // was passed.
    if (info.selectLimit < 0)
        return Range{1, labelBaseSize};
    // With a limit of 200, the range 250..300 becomes 1..200: a first bound past the limit
    // restarts at 1 and the last bound is capped.
    if (info.selectFirstToOne || r.first > info.selectLimit)
        r.first = 1;
    if (r.last > info.selectLimit)
        r.last = info.selectLimit;
    return r;
}

} // namespace kvelto
