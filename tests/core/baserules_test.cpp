// Rules of the product table: row validation, EAN-13 completion, conversion
// between rows and device records, label capacity and the base range.

#include "core/basetable.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace kvelto;

namespace {

using F = BaseField;

// A row that passes every check unchanged, whatever the kind.
ProductRow validRow(int number = 1)
{
    ProductRow r;
    r.Number = uint16_t(number);
    r.Name = QStringLiteral("Молоко");
    r.Price = Currency::fromUnits(12);
    r.Section = 1;
    r.Code = QStringLiteral("4600000000001");
    r.TG = 3;
    r.Vesi = false;
    r.Uchet = 0;
    r.TovarType = kPiece;
    r.GroupCode = 5;
    // Section 1, TG 3, group code 5, tare 0.1 and shelf life "10" lie within the limits every kind
    // in the table below checks, so validation leaves this row unchanged.
    r.MassOfCont = 0.1;
    r.WorkingLife = QStringLiteral("10");
    return r;
}

// ---- Validation of a posted row ----

struct ValidationCase {
    // This is the kind number passed to validateRow; the cases show which limits it selects.
    int kind;
    BaseField field;
    const char *input;    // "" = empty cell
    const char *expected; // value after validation, as cell text
};

// Lets gtest print a failing case by its kind, field name and input.
std::ostream &operator<<(std::ostream &os, const ValidationCase &c)
{
    return os << "kind " << c.kind << " field " << baseFieldInfo(c.field).name << " '" << c.input << "'";
}

class Validation : public testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, ReplacesInvalidValuesWithDefaults)
{
    const ValidationCase &c = GetParam();
    ProductRow row = validRow();
    // setText on an empty cell marks a non-string field as null, which the next check confirms.
    // String fields are left out of that check.
    ASSERT_TRUE(row.setText(c.field, QString::fromUtf8(c.input)));
    if (baseFieldInfo(c.field).type != FieldType::String) {
        ASSERT_EQ(row.isNull(c.field), *c.input == 0);
    }

    ProductRow want = validRow();
    // The expected row is built by the same setText, so both sides are compared as cell text, for
    // example "False" for Vesi.
    ASSERT_TRUE(want.setText(c.field, QString::fromUtf8(c.expected)));

    // Position 0 keeps Number at 1, as in validRow, so only the field under test can change.
    validateRow(row, 0, c.kind);
    EXPECT_FALSE(row.isNull(c.field));
    EXPECT_EQ(row.text(c.field), want.text(c.field));
    // Nothing else changes.
    row.setNull(c.field, false);
    want.setNull(c.field, false);
    EXPECT_EQ(row, want);
}

// The cases show these limits. Section is 1..8 for kinds 0 and 26 and 1..16 for kinds 4, 5, 10, 15
// and 17; anything outside becomes 1. TG is 0..100. Group code is 0..99 for kind 7 only. Tare is
// 0..5, or 0..2.991 for kind 22. Shelf life is a date in exact dd.mm.yy form or a whole number up
// to 999 with leading zeros kept; for kind 21 it is 0..365 with no date. A type other than "шт" or
// "вес" becomes "вес".
INSTANTIATE_TEST_SUITE_P(Rows, Validation, testing::Values(
    // Price
    ValidationCase{0, F::Price, "", "0"},
    // Section: empty -> 0 -> 1; limit 8 or 16 by kind
    ValidationCase{0, F::Section, "", "1"},
    ValidationCase{0, F::Section, "0", "1"},
    ValidationCase{0, F::Section, "-3", "1"},
    ValidationCase{0, F::Section, "8", "8"},
    ValidationCase{0, F::Section, "12", "1"},
    ValidationCase{5, F::Section, "12", "12"},
    ValidationCase{5, F::Section, "16", "16"},
    ValidationCase{5, F::Section, "17", "1"},
    ValidationCase{4, F::Section, "16", "16"},
    ValidationCase{10, F::Section, "16", "16"},
    ValidationCase{15, F::Section, "16", "16"},
    ValidationCase{17, F::Section, "16", "16"},
    ValidationCase{26, F::Section, "9", "1"},
    // TG
    ValidationCase{0, F::TG, "", "0"},
    ValidationCase{0, F::TG, "100", "100"},
    ValidationCase{0, F::TG, "101", "0"},
    ValidationCase{0, F::TG, "-1", "0"},
    // Empty cells
    ValidationCase{0, F::Vesi, "", "False"},
    ValidationCase{0, F::Uchet, "", "0"},
    ValidationCase{0, F::TovarType, "", "вес"},
    ValidationCase{0, F::GroupCode, "", "0"},
    ValidationCase{0, F::MassOfCont, "", "0"},
    ValidationCase{0, F::WorkingLife, "", "0"},
    // Group code of the label scale
    ValidationCase{7, F::GroupCode, "99", "99"},
    ValidationCase{7, F::GroupCode, "100", "0"},
    ValidationCase{7, F::GroupCode, "-1", "0"},
    ValidationCase{0, F::GroupCode, "100", "100"},
    // Product type
    ValidationCase{0, F::TovarType, "шт", "шт"},
    ValidationCase{0, F::TovarType, "вес", "вес"},
    ValidationCase{0, F::TovarType, "кг", "вес"},
    // Tare
    ValidationCase{22, F::MassOfCont, "2.991", "2.991"},
    ValidationCase{22, F::MassOfCont, "2.992", "0"},
    ValidationCase{22, F::MassOfCont, "0", "0"},
    ValidationCase{21, F::MassOfCont, "3", "3"},
    ValidationCase{0, F::MassOfCont, "5", "5"},
    ValidationCase{0, F::MassOfCont, "5.001", "0"},
    ValidationCase{0, F::MassOfCont, "-0.001", "0"},
    // Shelf life
    ValidationCase{0, F::WorkingLife, "12.05.09", "12.05.09"},
    ValidationCase{0, F::WorkingLife, "12.5.09", "0"},
    ValidationCase{0, F::WorkingLife, "12.05.0.", "0"},
    ValidationCase{0, F::WorkingLife, "12/05/09", "0"},
    ValidationCase{0, F::WorkingLife, "12,05,09", "0"},
    ValidationCase{0, F::WorkingLife, "999", "999"},
    ValidationCase{0, F::WorkingLife, "0999", "0999"},
    ValidationCase{0, F::WorkingLife, "1000", "0"},
    ValidationCase{0, F::WorkingLife, "99999999", "0"},
    ValidationCase{0, F::WorkingLife, "10d", "0"},
    ValidationCase{0, F::WorkingLife, "-5", "0"},
    ValidationCase{7, F::WorkingLife, "15.03.11", "15.03.11"},
    ValidationCase{21, F::WorkingLife, "365", "365"},
    ValidationCase{21, F::WorkingLife, "0", "0"},
    ValidationCase{21, F::WorkingLife, "366", "0"},
    ValidationCase{21, F::WorkingLife, "abc", "0"},
    ValidationCase{21, F::WorkingLife, "12.05.09", "0"}));

TEST(Validation, NumberFollowsThePosition)
{
    // Number becomes the position plus one, whatever it held: 41 gives 42, and position -1 gives
    // 1, not 0.
    ProductRow row = validRow(7);
    validateRow(row, 41, 0);
    EXPECT_EQ(row.Number, 42);
    validateRow(row, -1, 0);
    EXPECT_EQ(row.Number, 1);
}

TEST(Validation, EmptyCellsAllBecomeDefaultsTogether)
{
    ProductRow row;
    // Setting every bit marks every field empty at once; position 4 then gives Number 5.
    row.nulls = ~0u;
    validateRow(row, 4, 3);
    EXPECT_EQ(row.Number, 5);
    EXPECT_EQ(row.Price, Currency());
    EXPECT_EQ(row.Section, 1);
    EXPECT_EQ(row.TG, 0);
    EXPECT_FALSE(row.Vesi);
    // An empty product type becomes weighed, as in the table above.
    EXPECT_EQ(row.TovarType, kWeighed);
    EXPECT_EQ(row.WorkingLife, QStringLiteral("0"));
    // The null flags of the non-string fields are cleared too.
    for (F f : {F::Number, F::Price, F::Section, F::TG, F::Vesi, F::Uchet, F::GroupCode, F::MassOfCont})
        EXPECT_FALSE(row.isNull(f)) << baseFieldInfo(f).name;
}

// ---- EAN-13 completion ----

TEST(CompleteEan13, PadsAndAppendsTheCheckDigitOfDecimalCodesOnly)
{
    // The check digit is the EAN-13 one. For 590123412345 the digits weighted 1,3,1,3… from the
    // left sum to 83, so the digit is 10 − 3 = 7; 400000000002 sums to 10, giving 0. Ten or eleven
    // characters are first padded with zeros to twelve, and the digit is added only when all
    // twelve are ASCII 0–9. Other lengths and non-decimal codes stay as they are.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"590123412345", "5901234123457"},
        {"400638133393", "4006381333931"},
        {"400000000002", "4000000000020"},   // check digit 0
        {"12345678901", "0123456789012"},
        {"1234567890", "0012345678905"},
        {"4006381333931", "4006381333931"},  // 13 characters
        {"123456789", "123456789"},          // 9 characters
        {"", ""},
        {"12345678901A", "12345678901A"},
        {"1234567890A", "01234567890A"},     // padded, no check digit
        {"+12345678901", "+12345678901"},
        {"-1234567890", "0-1234567890"},
        {" 12345678901", " 12345678901"},
        {"12345678901 ", "12345678901 "},
        {"١٢٣٤٥٦٧٨٩٠١٢", "١٢٣٤٥٦٧٨٩٠١٢"},  // digits, but not decimal ASCII
    };
    for (const auto &c : cases) {
        QString code = QString::fromUtf8(c.in);
        CompleteEan13(code);
        EXPECT_EQ(code, QString::fromUtf8(c.out)) << c.in;
    }
}

// ---- Row from record, record from row ----

QString blanks(int n) { return QString(n, QLatin1Char(' ')); }

TEST(RecordToRow, LabelKindsTakeTheLabelRecord)
{
    // Kinds 7, 21 and 22 read the label record, so tovar's code and TG must not appear in the row.
    TLabelRecord label;
    label.PieceFlag = 0;
    label.GroupCode = 42;
    label.Code = QStringLiteral("123");
    label.Price = Currency::fromRaw(1234500);
    label.Tare = 0.25;
    label.ShelfLife = QStringLiteral("15.03.11");
    label.Name = QStringLiteral(" Сыр ");
    label.Name2 = QStringLiteral("голландский");
    label.Lines[0] = QStringLiteral("первая");
    label.Lines[2] = QStringLiteral("третья");
    // Empty label lines are skipped and the rest are joined by CRLF, but a line of three blanks
    // still counts and ends the text.
    label.Lines[5] = blanks(3);
    TTovar tovar;
    tovar.Code = QStringLiteral("999");
    tovar.TG = 77;

    for (int kind : {7, 21, 22}) {
        ProductRow row = validRow();
        row.TG = 9;
        row.Section = 2;
        row.Vesi = true;
        // All cells start empty. The label fills price, tare and group code and clears their
        // flags, while TG and Section stay empty.
        row.nulls = ~0u;
        RecordToRow(row, tovar, label, kind, false);
        EXPECT_EQ(row.Code, label.Code);
        EXPECT_EQ(row.Name, label.Name) << "label names are not trimmed";
        EXPECT_EQ(row.Name2, label.Name2);
        EXPECT_EQ(row.Price, label.Price);
        EXPECT_EQ(row.WorkingLife, label.ShelfLife);
        EXPECT_DOUBLE_EQ(row.MassOfCont, 0.25);
        EXPECT_EQ(row.GroupCode, 42);
        // PieceFlag 0 gives weighed; PieceFlag 1, further down, gives piece.
        EXPECT_EQ(row.TovarType, kWeighed);
        EXPECT_EQ(row.ExtInfo, QStringLiteral("первая\r\nтретья\r\n   "));
        for (F f : {F::Price, F::MassOfCont, F::GroupCode})
            EXPECT_FALSE(row.isNull(f)) << kind << baseFieldInfo(f).name;
        // Not carried by the label record.
        EXPECT_EQ(row.TG, 9);
        EXPECT_EQ(row.Section, 2);
        EXPECT_TRUE(row.Vesi);
        EXPECT_TRUE(row.isNull(F::TG));
        EXPECT_TRUE(row.isNull(F::Section));
    }

    label.PieceFlag = 1;
    // With no label lines, ExtInfo is empty.
    label.Lines = {};
    ProductRow row = validRow();
    RecordToRow(row, tovar, label, 7, false);
    EXPECT_EQ(row.TovarType, kPiece);
    EXPECT_EQ(row.ExtInfo, QString());
}

TEST(RowToRecord, LabelRecordIsFilledForEveryKind)
{
    ProductRow row = validRow();
    row.Code = QStringLiteral("1234567");
    // Over-long values show the cuts: names to 24 characters, shelf life to 10 and lines to 48. A
    // group code of 300 becomes 44 (300 & 0xFF), section 257 becomes 1, and code "1234567" keeps
    // five characters.
    row.Name = QStringLiteral("Наименование длиннее двадцати четырёх");
    row.Name2 = QStringLiteral("Вторая строка тоже очень длинная");
    row.WorkingLife = QStringLiteral("12345678901");
    row.GroupCode = 300;
    row.Section = 257;
    row.MassOfCont = 1.5;
    row.TovarType = kWeighed;
    QStringList lines;
    for (int i = 1; i <= 14; ++i)
        lines << QStringLiteral("строка %1").arg(i);
    lines[1] = QString(60, QLatin1Char('x'));
    // An empty line in the middle stays empty in the record, unlike the lines past the end of the
    // text.
    lines[3].clear();
    row.ExtInfo = lines.join(QStringLiteral("\r\n"));

    for (int kind : {0, 7, 13, 17, 22, 26}) {
        TTovar tovar;
        TLabelRecord label;
        RowToRecord(row, kind, tovar, label);
        // The weighed type gives PieceFlag 0.
        EXPECT_EQ(label.PieceFlag, 0);
        EXPECT_EQ(label.GroupCode, 300 & 0xFF);
        EXPECT_EQ(label.Code, QStringLiteral("12345"));
        EXPECT_EQ(label.Name, row.Name.left(24));
        EXPECT_EQ(label.Name2, row.Name2.left(24));
        EXPECT_EQ(label.Price, row.Price);
        EXPECT_EQ(label.ShelfLife, QStringLiteral("1234567890"));
        EXPECT_DOUBLE_EQ(label.Tare, 1.5);
        EXPECT_EQ(label.Section, 1);
        for (int i = 0; i < TLabelRecord::LineCount; ++i)
            EXPECT_EQ(label.Lines[size_t(i)], lines[i].left(48)) << "kind " << kind << " line " << i + 1;
    }

    // Any type other than weighed, even "кг", gives PieceFlag 1.
    row.TovarType = QStringLiteral("кг");
    row.ExtInfo = QStringLiteral("одна\r\nдве\r\n");
    TTovar tovar;
    TLabelRecord label;
    RowToRecord(row, 7, tovar, label);
    EXPECT_EQ(label.PieceFlag, 1);
    EXPECT_EQ(label.Lines[0], QStringLiteral("одна"));
    EXPECT_EQ(label.Lines[1], QStringLiteral("две"));
    // Lines past the text, including after a trailing CRLF, are filled with 48 blanks.
    for (int i = 2; i < TLabelRecord::LineCount; ++i)
        EXPECT_EQ(label.Lines[size_t(i)], blanks(48)) << i + 1;

    row.ExtInfo.clear();
    RowToRecord(row, 7, tovar, label);
    for (const QString &line : label.Lines)
        EXPECT_EQ(line, blanks(48));
}

TEST(RecordToRow, QuantityTerminalReadsTheQuantityFromThePrice)
{
    TTovar tovar;
    tovar.Code = QStringLiteral("0042");
    tovar.Name = QStringLiteral(" Гвозди ");
    // Kind 13 reads the price field as a quantity: raw 123456 gives Uchet 12.3456, the raw value
    // divided by 10000. Code and name are taken untrimmed, while price and section keep the row's
    // values.
    tovar.Price = Currency::fromRaw(123456);
    tovar.Section = 5;
    ProductRow row = validRow();
    row.nulls = 1u << int(F::Uchet);
    RecordToRow(row, tovar, TLabelRecord{}, 13, false);
    EXPECT_EQ(row.Code, tovar.Code);
    EXPECT_EQ(row.Name, tovar.Name);
    EXPECT_DOUBLE_EQ(row.Uchet, 12.3456);
    EXPECT_FALSE(row.isNull(F::Uchet));
    EXPECT_EQ(row.Price, validRow().Price);
    EXPECT_EQ(row.Section, 1);
}

TEST(RowToRecord, QuantityTerminalWritesTheQuantityRoundedHalfAway)
{
    const struct {
        double uchet;
        int64_t raw;
    } cases[] = {
        {12.3456, 123456}, {0.00004, 0}, {0.00005, 1}, {0.00015, 2}, {1.00005, 10001},
        {-0.00005, -1}, {-0.00015, -2}, {-12.3456, -123456}, {2.00004, 20000},
    };
    for (const auto &c : cases) {
        ProductRow row = validRow();
        row.Uchet = c.uchet;
        TTovar tovar;
        TLabelRecord label;
        RowToRecord(row, 13, tovar, label);
        EXPECT_EQ(tovar.Price.raw(), c.raw) << c.uchet;
        EXPECT_EQ(label.Price, row.Price) << "the label keeps the price";
        // Other kinds send the price.
        RowToRecord(row, 3, tovar, label);
        EXPECT_EQ(tovar.Price, row.Price);
    }
}

TEST(RecordToRow, CommonKindsAndTheAlcoholFields)
{
    TTovar tovar;
    tovar.Code = QStringLiteral("4600000000002");
    // These kinds trim the blanks and the tab from the name; Vesi 5 counts as true and TovarType 1
    // as weighed.
    tovar.Name = QStringLiteral("  Чай \t");
    tovar.Price = Currency::fromRaw(995000);
    tovar.Section = 7;
    tovar.TG = 12;
    tovar.Vesi = 5;
    tovar.TovarType = 1;
    tovar.WorkingLife = QStringLiteral("30");
    // A group code beyond 32 bits, 2^40 + 5, reaches the row whole, but for kind 26 only.
    tovar.GroupCode = (int64_t(1) << 40) + 5;
    tovar.AlcCode = QStringLiteral("200");
    tovar.Volume = Currency::fromRaw(5000);
    tovar.AlcVolume = Currency::fromRaw(400000);
    TLabelRecord label;
    label.Name2 = QStringLiteral("не берётся");

    const ProductRow before = [] {
        ProductRow r = validRow();
        r.Name2 = QStringLiteral("второе");
        r.ExtInfo = QStringLiteral("доп");
        r.AlcCode = QStringLiteral("1");
        r.Volume = Currency::fromUnits(1);
        r.Uchet = 3;
        return r;
    }();
    for (int kind : {0, 6, 12, 19, 26}) {
        ProductRow row = before;
        RecordToRow(row, tovar, label, kind, false);
        EXPECT_EQ(row.Code, tovar.Code);
        EXPECT_EQ(row.Name, QStringLiteral("Чай"));
        EXPECT_EQ(row.Price, tovar.Price);
        EXPECT_EQ(row.Section, 7);
        EXPECT_EQ(row.TG, 12);
        EXPECT_TRUE(row.Vesi);
        EXPECT_EQ(row.TovarType, kWeighed);
        EXPECT_EQ(row.WorkingLife, tovar.WorkingLife);
        // Not carried by these kinds.
        EXPECT_EQ(row.Name2, before.Name2);
        EXPECT_EQ(row.ExtInfo, before.ExtInfo);
        EXPECT_EQ(row.MassOfCont, before.MassOfCont);
        EXPECT_EQ(row.Uchet, before.Uchet);
        // Only kind 26 carries the group code and the alcohol fields; the other kinds keep the
        // row's values.
        if (kind == 26) {
            EXPECT_EQ(row.GroupCode, tovar.GroupCode);
            EXPECT_EQ(row.AlcCode, tovar.AlcCode);
            EXPECT_EQ(row.Volume, tovar.Volume);
            EXPECT_EQ(row.AlcVolume, tovar.AlcVolume);
        } else {
            EXPECT_EQ(row.GroupCode, before.GroupCode);
            EXPECT_EQ(row.AlcCode, before.AlcCode);
            EXPECT_EQ(row.Volume, before.Volume);
        }
    }

    // Zero Vesi and TovarType give false and piece.
    tovar.Vesi = 0;
    tovar.TovarType = 0;
    ProductRow row = before;
    RecordToRow(row, tovar, label, 26, false);
    EXPECT_FALSE(row.Vesi);
    EXPECT_EQ(row.TovarType, kPiece);

    // And back: the 64-bit group code and the alcohol fields reach the record.
    TTovar out;
    // A barcode left in the record is cleared to empty.
    out.BarCode = QStringLiteral("old");
    TLabelRecord outLabel;
    row.GroupCode = (int64_t(1) << 40) + 5;
    RowToRecord(row, 26, out, outLabel);
    EXPECT_EQ(out.GroupCode, row.GroupCode);
    EXPECT_EQ(out.AlcCode, row.AlcCode);
    EXPECT_EQ(out.Volume, row.Volume);
    EXPECT_EQ(out.AlcVolume, row.AlcVolume);
    EXPECT_EQ(out.Section, 7);
    EXPECT_EQ(out.TG, 12);
    EXPECT_EQ(out.Vesi, 0);
    EXPECT_EQ(out.TovarType, 0);
    EXPECT_EQ(out.BarCode, QString());
    // The label's group code keeps only the 5 of 2^40 + 5.
    EXPECT_EQ(outLabel.GroupCode, 5);
}

TEST(RecordToRow, TerminalTakesBarcodeAndNumericGroupCode)
{
    TTovar tovar;
    // Kind 17 takes the code from BarCode and gets the group code by parsing tovar.Code as a
    // number. Name2 comes from the label record.
    tovar.BarCode = QStringLiteral("460123456789");
    tovar.Code = QStringLiteral("123");
    tovar.Name = QStringLiteral("  Кефир  ");
    tovar.Price = Currency::fromUnits(50);
    tovar.Section = 14;
    tovar.TG = 99;
    tovar.Vesi = 1;
    tovar.TovarType = 1;
    tovar.WorkingLife = QStringLiteral("7");
    TLabelRecord label;
    label.Name2 = QStringLiteral("2,5%");

    ProductRow row = validRow();
    RecordToRow(row, tovar, label, 17, false);
    EXPECT_EQ(row.Code, tovar.BarCode);
    EXPECT_EQ(row.Name, QStringLiteral("Кефир"));
    EXPECT_EQ(row.Price, tovar.Price);
    EXPECT_EQ(row.Section, 14);
    EXPECT_EQ(row.TovarType, kWeighed);
    EXPECT_EQ(row.GroupCode, 123);
    EXPECT_EQ(row.Name2, label.Name2);
    // TG, Vesi and shelf life are not taken for kind 17, so the row keeps validRow's values.
    EXPECT_EQ(row.TG, validRow().TG);
    EXPECT_FALSE(row.Vesi);
    EXPECT_EQ(row.WorkingLife, validRow().WorkingLife);

    // With completion on, the twelve-digit barcode gets its check digit 3.
    RecordToRow(row, tovar, label, 17, true);
    EXPECT_EQ(row.Code, QStringLiteral("4601234567893"));

    // Empty, non-numeric, blank-containing or overlong codes give group code 0.
    for (const char *code : {"", "12a", "1 2", "99999999999999999999"}) {
        tovar.Code = QString::fromLatin1(code);
        row.GroupCode = 55;
        RecordToRow(row, tovar, label, 17, false);
        EXPECT_EQ(row.GroupCode, 0) << code;
    }
}

TEST(RecordToRow, Ean13CompletionFollowsTheOption)
{
    TTovar tovar;
    tovar.Code = QStringLiteral("46012345678");
    TLabelRecord label;
    label.Code = QStringLiteral("12345678901");
    for (int kind : {0, 7, 13, 26}) {
        // Kind 7 reads the label's code, and the other kinds read tovar.Code. Both have eleven
        // digits, so completion pads one zero and adds the check digit.
        const QString read = kind == 7 ? label.Code : tovar.Code;
        ProductRow row = validRow();
        RecordToRow(row, tovar, label, kind, false);
        EXPECT_EQ(row.Code, read) << kind;
        RecordToRow(row, tovar, label, kind, true);
        EXPECT_EQ(row.Code, kind == 7 ? QStringLiteral("0123456789012") : QStringLiteral("0460123456786")) << kind;
    }
}

TEST(RowToRecord, EmptyCellsAreSentAsZero)
{
    ProductRow row = validRow();
    // Empty cells go out as zeros, and so does kind 13's quantity.
    row.nulls = ~0u;
    TTovar tovar;
    TLabelRecord label;
    RowToRecord(row, 0, tovar, label);
    EXPECT_EQ(tovar.Price, Currency());
    EXPECT_EQ(tovar.Section, 0);
    EXPECT_EQ(tovar.TG, 0);
    EXPECT_EQ(tovar.GroupCode, 0);
    EXPECT_EQ(label.Tare, 0);
    RowToRecord(row, 13, tovar, label);
    EXPECT_EQ(tovar.Price, Currency());
}

// ---- Label capacity ----

TEST(LabelCapacity, TableEntries)
{
    const struct {
        const char *kind, *len; // nullptr = missing key
        int size, lines;
    } cases[] = {
        {"Вид B", "60", 186, 6},
        {"Вид A", "30", -1, 0},
        {"Вид A", "40", 999, 0},
        {"Вид A", "90", 120, 10},
        {"Вид C", "90", 102, 12},
        {"Вид C", "30", 999, 0},
        {"Вид D", "40", -1, 0},
        {nullptr, nullptr, 999, 0},     // "Вид A", "40"
        {"Вид B", nullptr, 416, 2},     // missing length is "40"
        {"Вид B", "", 999, 0},          // empty length counts as "30"
        {"Вид B", "35", 999, 0},
        {"Вид X", "50", 416, 2},        // unknown kind is "Вид A"
        {"Вид В", "30", -1, 0},         // Cyrillic letter: not "Вид B"
        {nullptr, "80", 146, 8},
    };
    // A null pointer in the table becomes a null QString, which labelCapacity treats as missing;
    // this is not the same as an empty length.
    for (const auto &c : cases) {
        const QString kind = c.kind ? QString::fromUtf8(c.kind) : QString();
        const QString len = c.len ? QString::fromUtf8(c.len) : QString();
        const LabelCapacity cap = labelCapacity(kind, len);
        EXPECT_EQ(cap.baseSize, c.size) << (c.kind ? c.kind : "-") << " " << (c.len ? c.len : "-");
        EXPECT_EQ(cap.extraLines, c.lines) << (c.kind ? c.kind : "-") << " " << (c.len ? c.len : "-");
    }
}

// ---- Change of range ----

const char *const kFirstMsg = "Недопустимое значение для начальной границы диапазона базы";
const char *const kLastMsg = "Недопустимое значение для конечной границы диапазона базы";
const char *const kBoundsMsg = "Недопустимое значение границ диапазона базы";

// One attempt to change the range from 3..90: the typed texts, whether the change is applied, the
// range in force afterwards, the texts shown afterwards and the message.
struct RangeCase {
    int kind;
    const char *firstText, *lastText;
    bool applied;
    int first, last;                  // in force afterwards (old range 3..90)
    const char *shownFirst, *shownLast;
    const char *message;              // "" = none
};

TEST(RangeChange, CheckedInOrder)
{
    // Checks run on the first bound, then the last bound, then their order. A bad first bound
    // (empty, blank, sign alone, fraction, zero, negative or too large) shows the old 3 and keeps
    // the typed last bound. A bad last bound shows the old 90 and keeps the typed first bound. A
    // reversed pair shows both old values. "+5" and "007" are read as 5 and 7.
    const RangeCase cases[] = {
        {0, "100", "4096", true, 100, 4096, "100", "4096", ""},
        {0, "+5", "007", true, 5, 7, "5", "7", ""},
        {0, "1", "4097", false, 3, 90, "1", "90", kLastMsg},
        {19, "1", "1801", false, 3, 90, "1", "90", kLastMsg},
        {19, "1", "1800", true, 1, 1800, "1", "1800", ""},
        {6, "1", "1799", false, 3, 90, "1", "90", kLastMsg},
        {6, "2", "1800", true, 2, 1800, "2", "1800", ""},
        {16, "5", "100", false, 3, 90, "1", "100", kFirstMsg},
        {16, "1", "100", true, 1, 100, "1", "100", ""},
        {17, "2", "10", false, 3, 90, "1", "10", kFirstMsg},
        {26, "1", "10000", true, 1, 10000, "1", "10000", ""},
        {0, "10", "5", false, 3, 90, "3", "90", kBoundsMsg},
        {0, "abc", "100", false, 3, 90, "3", "100", kFirstMsg},
        {0, "abc", "xyz", false, 3, 90, "3", "xyz", kFirstMsg},
        {0, "1", "", false, 3, 90, "1", "90", kLastMsg},
        {0, "", "5", false, 3, 90, "3", "5", kFirstMsg},
        {0, "1.5", "5", false, 3, 90, "3", "5", kFirstMsg},
        {0, " 5", "9", false, 3, 90, "3", "9", kFirstMsg},
        {0, "5", "9 ", false, 3, 90, "5", "90", kLastMsg},
        {0, "-", "9", false, 3, 90, "3", "9", kFirstMsg},
        {0, "99999999999", "5", false, 3, 90, "3", "5", kFirstMsg},
        {0, "0", "5", false, 3, 90, "3", "5", kFirstMsg},
        {0, "-3", "5", false, 3, 90, "3", "5", kFirstMsg},
        {0, "1", "0", false, 3, 90, "1", "90", kLastMsg},
        {0, "1", "-1", false, 3, 90, "1", "90", kLastMsg},
    };
    for (const RangeCase &c : cases) {
        // The old range 3..90 and capacity 416 are fixed. The upper limit is 4096 for kind 0, 1800
        // for kind 19 and 10000 for kind 26. Kind 6 rejects 1799 but takes 1800. Kinds 16 and 17
        // need a first bound of 1 and show "1" when it is not.
        const RangeChange r = checkRangeChange(QString::fromUtf8(c.firstText), QString::fromUtf8(c.lastText),
                                               3, 90, c.kind, 416);
        const std::string ctx = "kind " + std::to_string(c.kind) + " '" + c.firstText + "'..'" + c.lastText + "'";
        EXPECT_EQ(r.applied, c.applied) << ctx;
        EXPECT_EQ(r.first, c.first) << ctx;
        EXPECT_EQ(r.last, c.last) << ctx;
        EXPECT_EQ(r.firstText, QString::fromUtf8(c.shownFirst)) << ctx;
        EXPECT_EQ(r.lastText, QString::fromUtf8(c.shownLast)) << ctx;
        EXPECT_EQ(r.message, QString::fromUtf8(c.message)) << ctx;
    }
}

TEST(RangeChange, LabelScaleKeepsItsConfiguredRange)
{
    // For kind 7, any accepted range becomes 1..capacity and this message says so; only exactly
    // 1..416 gives no message.
    const QString fixed = QStringLiteral("Весы настроены на диапазон 1..416. Изменение диапазона невозможно.");
    for (auto [first, last] : {std::pair{"1", "200"}, std::pair{"2", "416"}}) {
        const RangeChange r = checkRangeChange(QString::fromLatin1(first), QString::fromLatin1(last), 3, 90, 7, 416);
        EXPECT_TRUE(r.applied) << first << ".." << last;
        EXPECT_EQ(r.first, 1);
        EXPECT_EQ(r.last, 416);
        EXPECT_EQ(r.firstText, QStringLiteral("1"));
        EXPECT_EQ(r.lastText, QStringLiteral("416"));
        EXPECT_EQ(r.message, fixed);
    }

    RangeChange r = checkRangeChange(QStringLiteral("1"), QStringLiteral("416"), 3, 90, 7, 416);
    EXPECT_TRUE(r.applied);
    EXPECT_EQ(r.message, QString());

    // Above the capacity, the last bound is rejected as for the other kinds.
    r = checkRangeChange(QStringLiteral("1"), QStringLiteral("999"), 3, 90, 7, 416);
    EXPECT_FALSE(r.applied);
    EXPECT_EQ(r.message, QString::fromUtf8(kLastMsg));
    EXPECT_EQ(r.lastText, QStringLiteral("90"));

    // Label kind "Вид D": no product number is valid.
    r = checkRangeChange(QStringLiteral("1"), QStringLiteral("1"), 3, 90, 7, -1);
    EXPECT_FALSE(r.applied);
    EXPECT_EQ(r.message, QString::fromUtf8(kLastMsg));
}

// ---- Range fitted when a base is (re)applied ----

TEST(FitRangeToKind, LimitsByKind)
{
    const struct {
        int kind;
        // Kind 12 caps the end at 900 and falls back to 1..900 when the range starts above it.
        // Kind 0 falls back to 1..4096, and kind 17 caps the end at 10000. Kinds 20 and 26 start
        // at 1, kind 9 is left as is, and kind 7 takes 1..capacity.
        Range in, out;
    } cases[] = {
        {12, {1, 25000}, {1, 900}},
        {12, {500, 600}, {500, 600}},
        {12, {950, 960}, {1, 900}},
        {0, {20000, 25000}, {1, 4096}},
        {17, {1, 20000}, {1, 10000}},
        {17, {5, 100}, {5, 100}},
        {20, {5, 100}, {1, 100}},
        {26, {5, 100}, {1, 100}},
        {9, {24000, 25000}, {24000, 25000}},
        {7, {5, 10}, {1, 416}},
    };
    for (const auto &c : cases) {
        const Range r = fitRangeToKind(c.in, c.kind, 416);
        EXPECT_EQ(r.first, c.out.first) << "kind " << c.kind << " " << c.in.first << ".." << c.in.last;
        EXPECT_EQ(r.last, c.out.last) << "kind " << c.kind << " " << c.in.first << ".." << c.in.last;
    }
    // A capacity of −1 gives 1..−1.
    const Range none = fitRangeToKind(Range{1, 100}, 7, -1);
    EXPECT_EQ(none.first, 1);
    EXPECT_EQ(none.last, -1);
}

} // namespace
