#pragma once
// The product table of the active base: 25000 rows, one per product number,
// with the rules applied when a row is posted, the base range, the EAN-13
// completion and the conversion between a row and the product record of
// every device kind.

#include "core/currency.h"
#include "core/recordline.h"
#include "core/tovar.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <vector>

namespace kvelto {

enum class BaseField : int {
    Number, Name, Price, Section, Code, TG, Vesi, Uchet, TovarType, GroupCode,
    MassOfCont, WorkingLife, Name2, ExtInfo, AlcCode, Volume, AlcVolume,
};
constexpr int BaseFieldCount = 17;

enum class FieldType { UInt16, Int16, Int64, Bool, Currency, Double, String };

struct BaseFieldInfo {
    BaseField field;
    const char *name;      // field name, also the key in mirror and exchange files
    FieldType type;
    int maxLength;         // strings only
    const char *caption;   // grid caption (UTF-8)
    const char *hint;      // grid hint or nullptr
};
const BaseFieldInfo &baseFieldInfo(BaseField f);
const QStringList &baseFieldNames();
inline const QString kPiece = QStringLiteral("шт");
inline const QString kWeighed = QStringLiteral("вес");

// One row. Numeric fields can be empty (a bit in `nulls`); an empty string is
// an empty text field.
struct ProductRow {
    uint32_t nulls = 0; // bit per BaseField
    uint16_t Number = 0;
    QString Name;
    Currency Price;
    int16_t Section = 0;
    QString Code;
    int16_t TG = 0;
    bool Vesi = false;
    double Uchet = 0;
    QString TovarType;
    int64_t GroupCode = 0;
    double MassOfCont = 0;
    QString WorkingLife;
    QString Name2;
    QString ExtInfo;
    QString AlcCode;
    Currency Volume;
    Currency AlcVolume;

    bool isNull(BaseField f) const;
    void setNull(BaseField f, bool null = true);
    // Display text as written to files: booleans "True"/"False", numbers with
    // the given decimal separator and no grouping, empty for an empty cell.
    void appendText(BaseField f, QString &out, QChar decimalSeparator = QLatin1Char(',')) const;
    QString text(BaseField f) const;
    // Assigns text as a file or the grid gives it ("," or "." as decimal
    // separator; "True"/"False" or a number for booleans). Empty text empties
    // the cell; text that does not parse empties it too and returns false.
    bool setText(BaseField f, QStringView text);

    bool operator==(const ProductRow &) const = default;
};

// Always rows 1..25000, row i holding product number i + 1. A file loaded
// into the table rewrites, in place, the rows whose numbers it names; every
// other row keeps its values.
class BaseTable : public RecordTable {
public:
    static constexpr int RowCount = 25000;

    BaseTable();

    // RecordTable
    const QStringList &fieldNames() const override { return baseFieldNames(); }
    int rowCount() const override { return RowCount; }
    void appendText(int row, int field, QString &out) const override;
    int maxRecords() const override { return RowCount; }
    void beginLoad() override;
    // Refuses a record without a product number 1..25000.
    bool loadRecord(const std::vector<QStringView> &values, QString &why) override;
    void endLoad(bool keep) override;

    // Puts every row back in its start state.
    void fillInitial();
    // Index of the row with this product number, -1 when none.
    int rowOfNumber(int number) const { return number >= 1 && number <= RowCount ? number - 1 : -1; }

    ProductRow &row(int i) { return m_rows[size_t(i)]; }
    const ProductRow &row(int i) const { return m_rows[size_t(i)]; }
    // The rows; their number and their product numbers are the table's own.
    std::span<ProductRow> rows() { return m_rows; }

private:
    std::vector<ProductRow> m_rows;
    // Records of the running load; afterwards the buffers of the rows they
    // replaced, reused by the next load.
    std::vector<ProductRow> m_staged;
    size_t m_loaded = 0;
};

// ---- Rules ----

// The start state of row `number` (Price 0, Section 1, TovarType "шт" ...).
ProductRow initialRow(int number);

// Validation of a posted row at 0-based position `position` (-1 when the
// table reports none) for the active device kind. Replaces every invalid value
// with its default; never refuses. The caller sets BaseModified.
void validateRow(ProductRow &row, int position, int kind);

// Check-digit completion of codes of 10, 11 or 12 characters.
void CompleteEan13(QString &code);

// Row from record: copies the kind's fields of the product (and for label
// kinds, label) record into `row`; other fields keep their values. With
// `calcEan13` the code is completed by CompleteEan13.
void RecordToRow(ProductRow &row, const TTovar &tovar, const TLabelRecord &label, int kind, bool calcEan13);
// Record from row: fills both records from `row` for every kind.
void RowToRecord(const ProductRow &row, int kind, TTovar &tovar, TLabelRecord &label);

// Label capacity of the label scale: entry of the capacity table for the
// "LabelKind" and "LabelLen" texts (a null text counts as missing). The whole
// part is the base size (-1: no products), the hundredths the extra lines.
struct LabelCapacity {
    int baseSize = -1;
    int extraLines = 0;
};
LabelCapacity labelCapacity(const QString &labelKind, const QString &labelLen);

// The operator's change of range: the texts of the two boxes, the bounds in
// force, the active kind and (kind 7) the label scale's base size.
struct RangeChange {
    bool applied = false;   // the range was applied (filter refreshed, buttons on)
    int first = 0, last = 0;        // bounds in force afterwards
    QString firstText, lastText;    // what the two boxes show afterwards
    QString message;                // information message to show, or empty
};
RangeChange checkRangeChange(const QString &firstText, const QString &lastText,
                             int oldFirst, int oldLast, int kind, int labelBaseSize);

// Fits a range to the kind when a base is (re)applied.
struct Range { int first = 1, last = 100; };
Range fitRangeToKind(Range r, int kind, int labelBaseSize);

} // namespace kvelto
