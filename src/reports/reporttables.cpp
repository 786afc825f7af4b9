/*
 * Builds the rows of the product-base and tape reports from their source tables, filters them by
 * the operator's masks, and sorts them. It also reads and writes those mask settings in the ini.
 * ReportSettings loads and saves through one key table that maps each key to a member pointer,
 * marked for both reports or for one. RowFilter::build compiles the active list masks once.
 * buildBaseReport and buildTapeReport then copy each source row into a report row, truncate its
 * texts, zero its null fields, test it with the filter, and finally sort the result stably when
 * sorting is on.
 */
#include "reports/reporttables.h"

#include "core/config.h"

#include <QLocale>
#include <algorithm>
#include <variant>

namespace kvelto::reports {

namespace {

// Selects which report's section a key belongs to; BaseOnly keys are skipped for the tape,
// TapeOnly keys for the base.
enum Scope { Both, BaseOnly, TapeOnly };

struct SettingKey {
    const char *key;
    // The active alternative carries the member's type, so read and write choose the matching
    // typed ini call at compile time.
    std::variant<bool ReportSettings::*, QString ReportSettings::*, int ReportSettings::*> member;
    Scope scope;
};

// The key order is the write order. Keys out of scope keep their ReportSettings defaults on read
// and are never written.
const SettingKey kKeys[] = {
    {"BarCodeMask", &ReportSettings::BarCodeMask, Both},
    {"BarCodeMaskText", &ReportSettings::BarCodeMaskText, Both},
    {"BarCodeMask1", &ReportSettings::BarCodeMask1, Both},
    {"BarCodeMask2", &ReportSettings::BarCodeMask2, Both},
    {"NameMask", &ReportSettings::NameMask, Both},
    {"NameMaskText", &ReportSettings::NameMaskText, Both},
    {"NameMask1", &ReportSettings::NameMask1, Both},
    {"NameMask2", &ReportSettings::NameMask2, Both},
    {"PriceMask", &ReportSettings::PriceMask, Both},
    {"PriceMaskText", &ReportSettings::PriceMaskText, Both},
    {"SectionMask", &ReportSettings::SectionMask, Both},
    {"SectionMaskText", &ReportSettings::SectionMaskText, Both},
    {"UchetMask", &ReportSettings::UchetMask, BaseOnly},
    {"UchetMaskText", &ReportSettings::UchetMaskText, BaseOnly},
    {"TGMask", &ReportSettings::TGMask, Both},
    {"TGMaskText", &ReportSettings::TGMaskText, Both},
    {"VesiMask", &ReportSettings::VesiMask, Both},
    {"VesiMaskValue", &ReportSettings::VesiMaskValue, Both},
    {"NumInBaseMask", &ReportSettings::NumInBaseMask, TapeOnly},
    {"NumInBaseMaskText", &ReportSettings::NumInBaseMaskText, TapeOnly},
    {"KolMask", &ReportSettings::KolMask, TapeOnly},
    {"KolMaskText", &ReportSettings::KolMaskText, TapeOnly},
    {"PrRetMask", &ReportSettings::PrRetMask, TapeOnly},
    {"PrRetMaskValue", &ReportSettings::PrRetMaskValue, TapeOnly},
    {"SumMask", &ReportSettings::SumMask, TapeOnly},
    {"SumMaskText", &ReportSettings::SumMaskText, TapeOnly},
    {"SortMask", &ReportSettings::SortMask, Both},
    {"SortIndex", &ReportSettings::SortIndex, Both},
};

// Both is always in scope. TapeOnly is in scope only for the tape. BaseOnly compares false with
// TapeOnly, which equals `tape` only when tape is false.
bool inScope(Scope s, bool tape) { return s == Both || (s == TapeOnly) == tape; }

// An entry's index is the SortIndex the matching sort switch takes, so each array must stay in the
// order of its switch; the second text names the sorted field.
const SortChoice kBaseSort[] = {
    {"наименованию", "Name"}, {"штрих-коду", "Barcode"}, {"стоимости", "Price"}, {"отделу", "Section"},
    {"полю \"учет\"", "Uchet"}, {"товарной группе", "TG"}, {"признаку весов", "Vesi"},
};
const SortChoice kTapeSort[] = {
    {"номеру в базе", "NumInBase"}, {"наименованию", "Name"}, {"штрих-коду", "BarCode"},
    {"стоимости", "Price"}, {"отделу", "Section"}, {"количеству", "Kol"},
    {"товарной группе", "TG"}, {"признаку весов", "Vesi"}, {"признаку возврата", "PrRet"},
    {"сумме", "Sum"},
};

// Both texts are seven characters, the length of PrRet that buildTapeReport keeps, so the
// truncation leaves the comparison intact.
const QString kSale = QStringLiteral("Продажа");
const QString kReturn = QStringLiteral("Возврат");

// Compiles one list mask when it is active; false with the message when an
// item is not a number.
bool compileList(bool active, const QString &text, ListKind kind, QChar sep, const char *maskName,
                 std::optional<ListMask> &out, QString *error)
{
    // An inactive mask leaves `out` empty, which the filter reads as "no check".
    if (!active)
        return true;
    QString bad;
    out = ListMask::parse(text, kind, sep, &bad);
    if (!out && error)
        *error = QStringLiteral("Значение \"%1\" в маске %2 не является числом").arg(bad, QString::fromUtf8(maskName));
    return out.has_value();
}

template <class Row, class Key>
void stableSortBy(std::vector<Row> &rows, Key key)
{
    // A stable sort keeps rows with equal keys in build order: product number for the base report,
    // tape position for the tape.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row &a, const Row &b) { return key(a, b) < 0; });
}

int textCompare(const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive); }
// Needs only operator<, so it serves ints, doubles, bools and Currency alike.
template <class T>
int valueCompare(const T &a, const T &b) { return a < b ? -1 : (b < a ? 1 : 0); }

} // namespace

const char *settingsSection(bool tape) { return tape ? cfg::KLRepProp : cfg::BaseRepProp; }

ReportSettings ReportSettings::read(const IniFile &ini, bool tape)
{
    ReportSettings s;
    const QString section = QString::fromUtf8(settingsSection(tape));
    for (const SettingKey &k : kKeys) {
        if (!inScope(k.scope, tape))
            continue;
        const QString key = QString::fromLatin1(k.key);
        // Each member starts from its default and passes it as the fallback, so a missing key
        // keeps the default.
        std::visit([&](auto member) {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, bool>)
                s.*member = ini.readBool(section, key, s.*member);
            else if constexpr (std::is_same_v<T, int>)
                s.*member = ini.readInteger(section, key, s.*member);
            else
                s.*member = ini.readString(section, key, s.*member);
        }, k.member);
    }
    return s;
}

bool ReportSettings::write(IniFile &ini, bool tape) const
{
    const QString section = QString::fromUtf8(settingsSection(tape));
    // All keys go in one batch; the result is endBatch's.
    ini.beginBatch();
    for (const SettingKey &k : kKeys) {
        if (!inScope(k.scope, tape))
            continue;
        const QString key = QString::fromLatin1(k.key);
        std::visit([&](auto member) {
            using T = std::remove_cvref_t<decltype(this->*member)>;
            if constexpr (std::is_same_v<T, bool>)
                ini.writeBool(section, key, this->*member);
            else if constexpr (std::is_same_v<T, int>)
                ini.writeInteger(section, key, this->*member);
            else
                ini.writeString(section, key, this->*member);
        }, k.member);
    }
    return ini.endBatch();
}

std::span<const SortChoice> sortChoices(bool tape)
{
    if (tape)
        return kTapeSort;
    return kBaseSort;
}

std::optional<RowFilter> RowFilter::build(const ReportSettings &s, bool tape, QChar sep, QString *error)
{
    RowFilter f;
    f.m_s = s;
    // The name mask is upper-cased once with the filter's locale, so each row only upper-cases its
    // own name.
    f.m_upperName = f.m_locale.toUpper(s.NameMaskText);
    // The && chain stops at the first bad mask, so `error` names only that one. Tape-only and
    // base-only masks are forced inactive for the other report, whatever the settings say.
    const bool ok = compileList(tape && s.NumInBaseMask, s.NumInBaseMaskText, ListKind::Integer, sep, "номера в базе", f.m_numInBase, error)
        && compileList(s.PriceMask, s.PriceMaskText, ListKind::Money, sep, "стоимости", f.m_price, error)
        && compileList(s.SectionMask, s.SectionMaskText, ListKind::Integer, sep, "отдела", f.m_section, error)
        && compileList(!tape && s.UchetMask, s.UchetMaskText, ListKind::Float, sep, "учета", f.m_uchet, error)
        && compileList(tape && s.KolMask, s.KolMaskText, ListKind::Float, sep, "количества", f.m_kol, error)
        && compileList(s.TGMask, s.TGMaskText, ListKind::Integer, sep, "тов. группы", f.m_tg, error)
        && compileList(tape && s.SumMask, s.SumMaskText, ListKind::Money, sep, "суммы", f.m_sum, error);
    if (!ok)
        return std::nullopt;
    // The base report has no return column, so the stored copy never shows an active return mask
    // there.
    if (!tape)
        f.m_s.PrRetMask = false;
    return f;
}

bool RowFilter::passCommon(const QString &code, const QString &name, Currency price, int section, int tg,
                           bool vesi) const
{
    if (m_s.BarCodeMask) {
        // An occurrence of an empty mask is found nowhere.
        const QString &mask = m_s.BarCodeMaskText;
        // With BarCodeMask2 the mask is searched as a substring; otherwise the whole code must
        // equal it. Mask "46" passes code "4600" only in substring mode.
        if (m_s.BarCodeMask2 ? mask.isEmpty() || !code.contains(mask) : code != mask)
            return false;
    }
    if (m_s.NameMask) {
        const QString upper = m_locale.toUpper(name);
        // Both sides are upper-case, so case is ignored; NameMask2 chooses substring or exact
        // match just as for the barcode.
        if (m_s.NameMask2 ? m_upperName.isEmpty() || !upper.contains(m_upperName) : upper != m_upperName)
            return false;
    }
    // A compiled list exists only for an active mask; an empty optional skips the check.
    if (m_price && !m_price->matches(price))
        return false;
    if (m_section && !m_section->matches(int64_t(section)))
        return false;
    if (m_tg && !m_tg->matches(int64_t(tg)))
        return false;
    if (m_s.VesiMask && vesi != m_s.VesiMaskValue)
        return false;
    return true;
}

bool RowFilter::passBase(const BaseRepRow &r) const
{
    // Uchet is tested only after the common masks pass.
    return passCommon(r.Barcode, r.Name, r.Price, r.Section, r.TG, r.Vesi) && (!m_uchet || m_uchet->matches(r.Uchet));
}

bool RowFilter::passTape(const KLRepRow &r) const
{
    if (!passCommon(r.BarCode, r.Name, r.Price, r.Section, r.TG, r.Vesi))
        return false;
    if (m_numInBase && !m_numInBase->matches(int64_t(r.NumInBase)))
        return false;
    if (m_kol && !m_kol->matches(r.Kol))
        return false;
    // The text must equal the sale or return word exactly; PrRetMaskValue true asks for returns.
    if (m_s.PrRetMask && r.PrRet != (m_s.PrRetMaskValue ? kReturn : kSale))
        return false;
    if (m_sum && !m_sum->matches(r.Sum))
        return false;
    return true;
}

std::optional<std::vector<BaseRepRow>> buildBaseReport(const BaseTable &table, int first, int last,
                                                       const ReportSettings &s, QChar sep, QString *error,
                                                       const std::function<void(int)> &progress)
{
    const std::optional<RowFilter> filter = RowFilter::build(s, false, sep, error);
    if (!filter)
        return std::nullopt;
    std::vector<BaseRepRow> out;
    // first and last are product numbers clamped to 1..RowCount. first > last yields an empty
    // list, not a failure.
    first = std::max(first, 1);
    last = std::min(last, BaseTable::RowCount);
    int done = 0;
    for (int n = first; n <= last; ++n) {
        const ProductRow &p = table.row(table.rowOfNumber(n));
        // Returns a value-initialised v (0, false, default Currency) when the field is null,
        // otherwise v. The type comes from v, so int(p.Section) yields an int.
        auto num = [&](BaseField f, auto v) { return p.isNull(f) ? decltype(v){} : v; };
        BaseRepRow r;
        r.Number = p.Number;
        // Texts are truncated before filtering, so the masks see the shortened name and code.
        r.Name = p.Name.left(51);
        r.Price = num(BaseField::Price, p.Price);
        r.Section = num(BaseField::Section, int(p.Section));
        r.Barcode = p.Code.left(12);
        r.TG = num(BaseField::TG, int(p.TG));
        r.Vesi = num(BaseField::Vesi, p.Vesi);
        r.Uchet = num(BaseField::Uchet, p.Uchet);
        if (filter->passBase(r))
            out.push_back(std::move(r));
        // Progress counts products visited, not rows kept.
        if (progress)
            progress(++done);
    }
    if (s.SortMask)
        sortBaseReport(out, s.SortIndex);
    return out;
}

std::optional<std::vector<KLRepRow>> buildTapeReport(std::span<const KLRow> lines, const ReportSettings &s,
                                                     QChar sep, QString *error,
                                                     const std::function<void(int)> &progress)
{
    const std::optional<RowFilter> filter = RowFilter::build(s, true, sep, error);
    if (!filter)
        return std::nullopt;
    std::vector<KLRepRow> out;
    int position = 0;
    for (const KLRow &l : lines) {
        ++position;
        auto num = [&](KLField f, auto v) { return l.isNull(f) ? decltype(v){} : v; };
        KLRepRow r;
        // Number is the 1-based position in `lines` before filtering, so rows that are dropped
        // leave gaps; progress receives the same position.
        r.Number = position;
        r.NumInBase = num(KLField::NumInBase, l.NumInBase);
        r.BarCode = l.BarCode.left(12);
        r.Name = l.Name.left(34);
        r.Price = num(KLField::Price, l.Price);
        r.Section = num(KLField::Section, l.Section);
        r.TG = num(KLField::TG, l.TG);
        r.Vesi = num(KLField::Vesi, l.Vesi);
        r.Kol = num(KLField::Kol, l.Kol);
        r.PrRet = l.PrRet.left(7);
        r.Sum = num(KLField::Sum, l.Sum);
        if (filter->passTape(r))
            out.push_back(std::move(r));
        if (progress)
            progress(position);
    }
    // Sorting runs after filtering, on the kept rows only.
    if (s.SortMask)
        sortTapeReport(out, s.SortIndex);
    return out;
}

std::vector<LabelRow> buildLabels(const BaseTable &table, std::span<const int> rows)
{
    // `rows` are table row indices. They are sorted and deduplicated, so each product gives one
    // label, in table order. Indices outside 0..RowCount-1 are skipped.
    std::vector<int> ordered(rows.begin(), rows.end());
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    std::vector<LabelRow> out;
    for (int i : ordered) {
        if (i < 0 || i >= BaseTable::RowCount)
            continue;
        const ProductRow &p = table.row(i);
        // A null price becomes a default Currency, and an empty code becomes "0".
        out.push_back({p.Name, p.isNull(BaseField::Price) ? Currency() : p.Price,
                       p.Code.isEmpty() ? QStringLiteral("0") : p.Code});
    }
    return out;
}

void sortBaseReport(std::vector<BaseRepRow> &rows, int sortIndex)
{
    using R = BaseRepRow;
    // The index is a position in sortChoices(false); any other index leaves the order unchanged.
    // Index 4, for example, sorts by Uchet.
    switch (sortIndex) {
    case 0: stableSortBy(rows, [](const R &a, const R &b) { return textCompare(a.Name, b.Name); }); break;
    case 1: stableSortBy(rows, [](const R &a, const R &b) { return textCompare(a.Barcode, b.Barcode); }); break;
    case 2: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.Price, b.Price); }); break;
    case 3: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.Section, b.Section); }); break;
    case 4: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.Uchet, b.Uchet); }); break;
    case 5: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.TG, b.TG); }); break;
    case 6: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.Vesi, b.Vesi); }); break;
    default: break;
    }
}

void sortTapeReport(std::vector<KLRepRow> &rows, int sortIndex)
{
    using R = KLRepRow;
    // The index is a position in sortChoices(true). Index 8 sorts PrRet as text without regard to
    // case; an unknown index leaves the rows as they are.
    switch (sortIndex) {
    case 0: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.NumInBase, b.NumInBase); }); break;
    case 1: stableSortBy(rows, [](const R &a, const R &b) { return textCompare(a.Name, b.Name); }); break;
    case 2: stableSortBy(rows, [](const R &a, const R &b) { return textCompare(a.BarCode, b.BarCode); }); break;
    case 3: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.Price, b.Price); }); break;
    case 4: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.Section, b.Section); }); break;
    case 5: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.Kol, b.Kol); }); break;
    case 6: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.TG, b.TG); }); break;
    case 7: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.Vesi, b.Vesi); }); break;
    case 8: stableSortBy(rows, [](const R &a, const R &b) { return textCompare(a.PrRet, b.PrRet); }); break;
    case 9: stableSortBy(rows, [](const R &a, const R &b) { return valueCompare(a.Sum, b.Sum); }); break;
    default: break;
    }
}

QString klTitle(const QString &klNumber, const QString &klDate, int saleCount)
{
    // Only the exact text "Текущая" gets the prefix without "№". Number "12" with 3 sales gives
    // "КЛ №12     Дата вывода - <date>     Кол-во покупок - 3", with five spaces before each
    // label.
    const QString head = klNumber == QStringLiteral("Текущая") ? QStringLiteral("КЛ ") : QStringLiteral("КЛ №");
    return head + klNumber + QStringLiteral("     Дата вывода - ") + klDate + QStringLiteral("     Кол-во покупок - ")
        + QString::number(saleCount);
}

} // namespace kvelto::reports
