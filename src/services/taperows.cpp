/*
 * Gives each of the three control-tape row types its column table and turns a row's fields into
 * display text. Each `fields()` span lists the columns in the order of the matching field enum, so
 * the column index passed to `text()` is cast straight to that enum. The same index is also the
 * bit tested in `nulls`, and a set bit yields a null string before any value is read. Numbers are
 * written with a comma as decimal separator, and flags are written as True or False.
 */
#include "services/taperows.h"

namespace kvelto {

namespace {

using T = MemFieldType;

// Columns in `KLInfoField` order; FileName has no caption, so it is never shown.
constexpr MemFieldInfo kKLInfoFields[] = {
    {"Number", T::Integer, 0, "Номер", nullptr},
    {"KLNumber", T::String, 7, "Номер КЛ", nullptr},
    {"KLDate", T::String, 10, "Дата вывода", nullptr},
    {"SaleCount", T::Integer, 0, "Кол-во покупок", nullptr},
    {"FileName", T::String, 255, nullptr, nullptr},
};

// The position in this array must match `KLField`, because `KLRow::text` casts the column index to
// that enum; the last three entries have no caption.
constexpr MemFieldInfo kKLFields[] = {
    {"Number", T::Integer, 0, "№", nullptr},
    {"NumInBase", T::Integer, 0, "№ в базе", nullptr},
    {"BarCode", T::String, 13, "Штрих-код", nullptr},
    {"Name", T::String, 34, "Наименование", nullptr},
    {"Price", T::Currency, 0, "Цена", nullptr},
    {"Section", T::Integer, 0, "Отдел", nullptr},
    {"TG", T::Integer, 0, "Тов. группа", nullptr},
    {"Vesi", T::Bool, 0, "Признак весов", nullptr},
    {"Kol", T::Double, 0, "Количество", nullptr},
    {"PrRet", T::String, 7, "Продажа/возврат", nullptr},
    {"Sum", T::Currency, 0, "Сумма", nullptr},
    {"Credit", T::Bool, 0, "Безнал", nullptr},
    {"Nalog", T::Double, 0, "ИН,%", "Исчисляемый налог"},
    {"Discount", T::Double, 0, "Скидка/Надбавка,%", nullptr},
    {"CashierNo", T::Integer, 0, "Кассир", nullptr},
    {"AddSumTag", T::Bool, 0, "Внесение", nullptr},
    {"SubSumTag", T::Bool, 0, "Снятие", nullptr},
    {"TaraTag", T::Bool, 0, "Тара", nullptr},
    {"AnnTag", T::Bool, 0, "Аннуляция", nullptr},
    {"KLNo", T::Integer, 0, " № Смены", nullptr},
    {"CheckNo", T::Integer, 0, "№ чека", nullptr},
    {"Date", T::String, 20, "Дата", nullptr},
    {"NN", T::Double, 0, "НН,%", "Начисляемый налог"},
    {"Time", T::String, 8, "Время", nullptr},
    {"DeviceNum", T::Integer, 0, nullptr, nullptr},
    {"DeviceName", T::String, 20, nullptr, nullptr},
    {"SumDisc", T::Double, 0, nullptr, nullptr},
};

// Columns in `FreeSumField` order.
constexpr MemFieldInfo kFreeSumFields[] = {
    {"Section", T::Integer, 0, "Отдел", nullptr},
    {"SaleSum", T::Currency, 0, "Сумма продаж", nullptr},
    {"RetSum", T::Currency, 0, "Сумма возвратов", nullptr},
};

// Decimal separator of every number text made here, for `Currency::toText` and `doubleText` alike.
constexpr QChar kSep = QLatin1Char(',');

QString intText(int v) { return QString::number(v); }
QString boolText(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }
// Up to 15 significant digits in general format, then the point becomes a comma: 2.5 gives "2,5",
// 0.1 gives "0,1" and 1e20 gives "1e+20".
QString doubleText(double v)
{
    QString s = QString::number(v, 'g', 15);
    s.replace(QLatin1Char('.'), kSep);
    return s;
}

} // namespace

// One Latin-1 name per entry, in the span's order, which is the column order of the row type.
QStringList memFieldNames(std::span<const MemFieldInfo> fields)
{
    QStringList r;
    for (const MemFieldInfo &f : fields)
        r << QString::fromLatin1(f.name);
    return r;
}

std::span<const MemFieldInfo> KLInfoRow::fields() { return kKLInfoFields; }

QString KLInfoRow::text(int field) const
{
    // The column index is also its bit in `nulls`; a set bit returns a null string whatever the
    // stored value is.
    if (nulls & (1u << field))
        return QString();
    switch (KLInfoField(field)) {
    case KLInfoField::Number: return intText(Number);
    case KLInfoField::KLNumber: return KLNumber;
    case KLInfoField::KLDate: return KLDate;
    case KLInfoField::SaleCount: return intText(SaleCount);
    case KLInfoField::FileName: return FileName;
    }
    // Reached only for an index outside `KLInfoField`.
    return QString();
}

std::span<const MemFieldInfo> KLRow::fields() { return kKLFields; }

QString KLRow::text(int field) const
{
    // A null bit wins over every stored value, so columns left null by the tape reader show as
    // empty cells.
    if (nulls & (1u << field))
        return QString();
    switch (KLField(field)) {
    case KLField::Number: return intText(Number);
    case KLField::NumInBase: return intText(NumInBase);
    case KLField::BarCode: return BarCode;
    case KLField::Name: return Name;
    // `Currency` text with the comma separator, as for Sum.
    case KLField::Price: return Price.toText(kSep);
    case KLField::Section: return intText(Section);
    case KLField::TG: return intText(TG);
    case KLField::Vesi: return boolText(Vesi);
    // Quantities may be fractional for weighed goods, hence `doubleText` rather than an integer.
    case KLField::Kol: return doubleText(Kol);
    case KLField::PrRet: return PrRet;
    case KLField::Sum: return Sum.toText(kSep);
    case KLField::Credit: return boolText(Credit);
    case KLField::Nalog: return doubleText(Nalog);
    case KLField::Discount: return doubleText(Discount);
    case KLField::CashierNo: return intText(CashierNo);
    case KLField::AddSumTag: return boolText(AddSumTag);
    case KLField::SubSumTag: return boolText(SubSumTag);
    case KLField::TaraTag: return boolText(TaraTag);
    case KLField::AnnTag: return boolText(AnnTag);
    case KLField::KLNo: return intText(KLNo);
    case KLField::CheckNo: return intText(CheckNo);
    case KLField::Date: return Date;
    case KLField::NN: return doubleText(NN);
    case KLField::Time: return Time;
    case KLField::DeviceNum: return intText(DeviceNum);
    case KLField::DeviceName: return DeviceName;
    case KLField::SumDisc: return doubleText(SumDisc);
    }
    return QString();
}

// Only the six Bool columns give their stored value; any other index gives false. The `nulls` mask
// is not consulted here.
bool KLRow::boolValue(int field) const
{
    switch (KLField(field)) {
    case KLField::Vesi: return Vesi;
    case KLField::Credit: return Credit;
    case KLField::AddSumTag: return AddSumTag;
    case KLField::SubSumTag: return SubSumTag;
    case KLField::TaraTag: return TaraTag;
    case KLField::AnnTag: return AnnTag;
    default: return false;
    }
}

// Sum for the Sum column, Price for every other index.
Currency KLRow::currencyValue(int field) const { return KLField(field) == KLField::Sum ? Sum : Price; }

std::span<const MemFieldInfo> FreeSumRow::fields() { return kFreeSumFields; }

QString FreeSumRow::text(int field) const
{
    // Same null rule as the other row types.
    if (nulls & (1u << field))
        return QString();
    switch (FreeSumField(field)) {
    case FreeSumField::Section: return intText(Section);
    case FreeSumField::SaleSum: return SaleSum.toText(kSep);
    case FreeSumField::RetSum: return RetSum.toText(kSep);
    }
    return QString();
}

// RetSum for its column, SaleSum for any other index.
Currency FreeSumRow::currencyValue(int field) const
{
    return FreeSumField(field) == FreeSumField::RetSum ? RetSum : SaleSum;
}

} // namespace kvelto
