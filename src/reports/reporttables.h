#pragma once
// The four report tables (product base, control tape, free sums, barcode
// labels), the filter settings of "BaseRepProp"/"KLRepProp", the row filter
// built from them, sorting, and the report variables.

#include "core/basetable.h"
#include "core/currency.h"
#include "core/ini.h"
#include "reports/masks.h"
#include "services/taperows.h"

#include <QLocale>
#include <QString>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kvelto::reports {

// BaseRepTable
struct BaseRepRow {
    int Number = 0;
    QString Name;    // 51
    Currency Price;
    int Section = 0;
    QString Barcode; // 12
    int TG = 0;
    bool Vesi = false;
    double Uchet = 0;
};

// KLRepTable
struct KLRepRow {
    int Number = 0; // position of the line in the tape table, from 1
    int NumInBase = 0;
    QString BarCode; // 12
    QString Name;    // 34
    Currency Price;
    int Section = 0;
    int TG = 0;
    bool Vesi = false;
    double Kol = 0;
    QString PrRet;   // 7
    Currency Sum;
};

// BarCodeRepMT
struct LabelRow {
    QString Name;
    Currency Price;
    QString Barcode; // the whole code, "0" for a product without one
};

enum class ReportKind { Base, Tape, FreeSums, Labels };

// Filter settings of one report dialog, as kept in its section.
struct ReportSettings {
    bool BarCodeMask = false;
    QString BarCodeMaskText;
    bool BarCodeMask1 = true;
    bool BarCodeMask2 = false;
    bool NameMask = false;
    QString NameMaskText;
    bool NameMask1 = true;
    bool NameMask2 = false;
    bool PriceMask = false;
    QString PriceMaskText;
    bool SectionMask = false;
    QString SectionMaskText;
    bool UchetMask = false;
    QString UchetMaskText;
    bool TGMask = false;
    QString TGMaskText;
    bool VesiMask = false;
    bool VesiMaskValue = false;
    bool NumInBaseMask = false;
    QString NumInBaseMaskText;
    bool KolMask = false;
    QString KolMaskText;
    bool PrRetMask = false;
    bool PrRetMaskValue = false;
    bool SumMask = false;
    QString SumMaskText;
    bool SortMask = false;
    int SortIndex = 0;

    // The keys of "BaseRepProp" (tape false) or "KLRepProp" (tape true);
    // keys of the other dialog are neither read nor written.
    static ReportSettings read(const IniFile &ini, bool tape);
    bool write(IniFile &ini, bool tape) const;
};

const char *settingsSection(bool tape); // "BaseRepProp" / "KLRepProp"

// The sort lists of the two dialogs: captions and fields, by "SortIndex".
struct SortChoice {
    const char *caption; // UTF-8
    const char *field;
};
std::span<const SortChoice> sortChoices(bool tape);

// The tests of the active masks. Built once per report; a list item that is
// not a number fails the build with a message naming it.
class RowFilter {
public:
    static std::optional<RowFilter> build(const ReportSettings &s, bool tape, QChar decimalSeparator,
                                          QString *error);

    bool passBase(const BaseRepRow &r) const;
    bool passTape(const KLRepRow &r) const;

private:
    bool passCommon(const QString &code, const QString &name, Currency price, int section, int tg,
                    bool vesi) const;

    ReportSettings m_s;
    QLocale m_locale;
    QString m_upperName;
    std::optional<ListMask> m_numInBase, m_price, m_section, m_uchet, m_kol, m_tg, m_sum;
};

// The base report: the rows of the range first..last (product numbers),
// filtered and, with "SortMask", sorted. `progress` is called after each
// row with the count done. nullopt with `error` for an invalid list item.
std::optional<std::vector<BaseRepRow>> buildBaseReport(const BaseTable &table, int first, int last,
                                                       const ReportSettings &s, QChar decimalSeparator,
                                                       QString *error,
                                                       const std::function<void(int)> &progress = {});
// The control-tape report over every line of the tape table.
std::optional<std::vector<KLRepRow>> buildTapeReport(std::span<const KLRow> lines, const ReportSettings &s,
                                                     QChar decimalSeparator, QString *error,
                                                     const std::function<void(int)> &progress = {});
// Labels for the given rows in table order.
std::vector<LabelRow> buildLabels(const BaseTable &table, std::span<const int> rows);

// Stable ascending sort by the field of `sortIndex` (texts without regard to
// case); an index outside the list leaves the order.
void sortBaseReport(std::vector<BaseRepRow> &rows, int sortIndex);
void sortTapeReport(std::vector<KLRepRow> &rows, int sortIndex);

// "KLTitle" from the tape chosen at the last tape read.
QString klTitle(const QString &klNumber, const QString &klDate, int saleCount);

} // namespace kvelto::reports
