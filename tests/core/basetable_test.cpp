/*
 * Tests for the product table: the fixed list of fields with their types and string lengths, the
 * 25000-row start state that fillInitial restores, and finding a row by its Number. It also covers
 * the per-cell text conversion in ProductRow through setText, text, appendText, isNull and
 * setNull. The load tests follow the beginLoad, loadRecord, endLoad order: records are staged,
 * rows change only when endLoad(true) runs, and a failed record followed by endLoad(false) leaves
 * the table as it was. Double text is checked against printf's %.15g, which printfText rewrites
 * into the form the table shows.
 */
#include "core/basetable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

using namespace kvelto;

TEST(BaseTableFields, NamesTypesAndLengthsInFileOrder)
{
    // The expected list gives the field order.
    const QStringList expected = {
        "Number", "Name", "Price", "Section", "Code", "TG", "Vesi", "Uchet", "TovarType",
        "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"};
    EXPECT_EQ(baseFieldNames(), expected);
    // Each index must map back to itself through baseFieldInfo(f).field, so the info table has to
    // list its entries in enum order.
    for (int f = 0; f < BaseFieldCount; ++f)
        EXPECT_EQ(baseFieldInfo(BaseField(f)).field, BaseField(f));

    // These are the maxLength values expected for each String field, such as 600 for ExtInfo and
    // 13 for Code.
    const std::pair<BaseField, int> strings[] = {
        {BaseField::Name, 34}, {BaseField::Code, 13}, {BaseField::TovarType, 3}, {BaseField::WorkingLife, 8},
        {BaseField::Name2, 24}, {BaseField::ExtInfo, 600}, {BaseField::AlcCode, 5}};
    for (const auto &[f, len] : strings) {
        EXPECT_EQ(baseFieldInfo(f).type, FieldType::String);
        EXPECT_EQ(baseFieldInfo(f).maxLength, len);
    }
    EXPECT_EQ(baseFieldInfo(BaseField::Number).type, FieldType::UInt16);
    EXPECT_EQ(baseFieldInfo(BaseField::Section).type, FieldType::Int16);
    EXPECT_EQ(baseFieldInfo(BaseField::Vesi).type, FieldType::Bool);
    EXPECT_EQ(baseFieldInfo(BaseField::Price).type, FieldType::Currency);
    EXPECT_EQ(baseFieldInfo(BaseField::Uchet).type, FieldType::Double);
    EXPECT_STREQ(baseFieldInfo(BaseField::MassOfCont).caption, "Масса тары, (кг.)");
    EXPECT_STREQ(baseFieldInfo(BaseField::TG).hint, "Товарная группа");
}

TEST(BaseTable, StartsWith25000NumberedRowsInTheStartState)
{
    BaseTable t;
    ASSERT_EQ(t.rowCount(), 25000);
    // These are the shown texts of row 0 in field order. Number is 1, the numeric fields show 0,
    // Vesi shows False and TovarType starts as шт. An empty entry is either an empty String field
    // or a null cell, as the isNull checks below tell apart.
    const QStringList texts = {"1", "", "0", "1", "", "0", "False", "0", "шт", "0", "0", "", "", "", "", "", ""};
    for (int f = 0; f < BaseFieldCount; ++f)
        EXPECT_EQ(t.row(0).text(BaseField(f)), texts[f]) << baseFieldInfo(BaseField(f)).name;
    EXPECT_TRUE(t.row(0).isNull(BaseField::Volume));
    EXPECT_TRUE(t.row(0).isNull(BaseField::AlcVolume));
    EXPECT_FALSE(t.row(0).isNull(BaseField::Price));
    // Row i holds initialRow(i + 1), so Number runs from 1 at position 0 to 25000 at position
    // 24999, and rowOfNumber gives back that position.
    for (int i : {0, 1, 12344, 24999}) {
        EXPECT_EQ(t.row(i), initialRow(i + 1));
        EXPECT_EQ(t.rowOfNumber(i + 1), i);
    }

    // fillInitial rebuilds every row, so the edit to row 5 is discarded.
    t.row(5).Name = QStringLiteral("changed");
    t.fillInitial();
    EXPECT_EQ(t.rowCount(), 25000);
    EXPECT_EQ(t.row(5), initialRow(6));
}

TEST(BaseTable, RowOfNumberIsThePositionOfEveryNumberOfTheTable)
{
    const BaseTable t;
    for (int n : {1, 2, 12345, 25000})
        EXPECT_EQ(t.rowOfNumber(n), n - 1);
    // Numbers outside 1..25000 give -1 rather than a position, including 0, negatives and the
    // largest UInt16 value.
    for (int n : {-1, 0, 25001, 65535})
        EXPECT_EQ(t.rowOfNumber(n), -1);
}

TEST(ProductRowText, SetTextAndDisplayText)
{
    // Each case sets one field from in. ok is the expected result of setText, and out is the text
    // shown afterwards. An empty out also requires the cell to be null.
    struct Case {
        BaseField field;
        const char *in;
        bool ok;
        const char *out;
    } cases[] = {
        // currency: exact, ',' shown, '.' or ',' read
        {BaseField::Price, "12.5", true, "12,5"},
        {BaseField::Price, "12,50", true, "12,5"},
        {BaseField::Price, "-0,0001", true, "-0,0001"},
        {BaseField::Price, " 7 ", true, "7"},
        {BaseField::Price, "1,23456", true, "1,2346"},
        {BaseField::Price, "+.5", true, "0,5"},
        {BaseField::Price, "922337203685477,5807", true, "922337203685477,5807"},
        {BaseField::Price, "922337203685477,5808", false, ""},
        {BaseField::Price, "1.2.3", false, ""},
        {BaseField::Price, "1e3", false, ""},
        {BaseField::Price, "1 000", false, ""},
        {BaseField::Price, "", true, ""},
        {BaseField::AlcVolume, "40", true, "40"},
        // doubles: up to 15 significant digits, ',' shown
        {BaseField::Uchet, "2.5", true, "2,5"},
        {BaseField::Uchet, "2,5", true, "2,5"},
        {BaseField::Uchet, "0", true, "0"},
        {BaseField::Uchet, "-0", true, "0"},
        {BaseField::Uchet, "0,1", true, "0,1"},
        {BaseField::Uchet, "1E20", true, "1E20"},
        {BaseField::Uchet, "1,5e-7", true, "1,5E-7"},
        {BaseField::Uchet, "-123456,789", true, "-123456,789"},
        {BaseField::Uchet, "0.333333333333333333", true, "0,333333333333333"},
        {BaseField::Uchet, "123456789012345678", true, "1,23456789012346E17"},
        {BaseField::Uchet, "1,2.5", false, ""},
        {BaseField::Uchet, "1e999", false, ""},
        {BaseField::Uchet, "nan", false, ""},
        {BaseField::Uchet, "inf", false, ""},
        {BaseField::MassOfCont, "abc", false, ""},
        // booleans
        {BaseField::Vesi, "True", true, "True"},
        {BaseField::Vesi, "tRUE", true, "True"},
        {BaseField::Vesi, "FALSE", true, "False"},
        {BaseField::Vesi, "1", true, "True"},
        {BaseField::Vesi, "-3", true, "True"},
        {BaseField::Vesi, "0", true, "False"},
        {BaseField::Vesi, "yes", false, ""},
        // integers within the field's range
        {BaseField::Number, "65535", true, "65535"},
        {BaseField::Number, "65536", false, ""},
        {BaseField::Number, "-1", false, ""},
        {BaseField::Section, "-32768", true, "-32768"},
        {BaseField::Section, "32768", false, ""},
        {BaseField::Section, "+12", true, "12"},
        {BaseField::Section, "5,0", false, ""},
        {BaseField::TG, "1O", false, ""},
        {BaseField::GroupCode, "-9223372036854775808", true, "-9223372036854775808"},
        {BaseField::GroupCode, "9223372036854775808", false, ""},
        // strings are kept whole
        {BaseField::TovarType, "вес", true, "вес"},
        {BaseField::Code, "46000000000171234567890", true, "46000000000171234567890"},
        {BaseField::ExtInfo, "a\r\nb", true, "a\r\nb"},
    };
    // Every tested cell starts from a non-null value (99 or true). A failed setText that still
    // yields empty text, as for Price "1.2.3", therefore shows that a rejected input clears the
    // cell to null instead of keeping the old value.
    for (const Case &c : cases) {
        ProductRow r = initialRow(1);
        r.Price = Currency::fromUnits(99);
        r.Uchet = r.MassOfCont = 99;
        r.Section = r.TG = 99;
        r.GroupCode = 99;
        r.Vesi = true;
        const QString in = QString::fromUtf8(c.in);
        EXPECT_EQ(r.setText(c.field, in), c.ok) << c.in;
        EXPECT_EQ(r.text(c.field), QString::fromUtf8(c.out)) << c.in;
        EXPECT_EQ(r.isNull(c.field), *c.out == 0) << c.in;
        // The shown text reads back to the same text (and, but for doubles
        // beyond 15 digits, to the same value).
        ProductRow back = r;
        // The shown text is fed back in. For Double fields only the text is compared, because 15
        // digits can drop low bits: 0.333333333333333333 is stored nearer 1/3 than its shown form
        // 0,333333333333333 reads.
        EXPECT_TRUE(back.setText(c.field, r.text(c.field))) << c.in;
        EXPECT_EQ(back.text(c.field), r.text(c.field)) << c.in;
        if (baseFieldInfo(c.field).type != FieldType::Double) {
            EXPECT_EQ(back, r) << c.in;
        }
    }
}

// A rejected setText and an empty setText both leave a null cell. Null cells compare equal
// whatever they held before. setNull(field, false) makes the cell non-null again, and Price then
// shows 0, not the 5 it held before the failed setText.
TEST(ProductRowText, EmptiedCellsCompareEqualWhateverTheyHeld)
{
    ProductRow a = initialRow(1), b = initialRow(1);
    a.Price = Currency::fromUnits(5);
    a.Uchet = 3;
    a.Name = QStringLiteral("x");
    EXPECT_FALSE(a.setText(BaseField::Price, u"x"));
    EXPECT_TRUE(a.setText(BaseField::Uchet, u""));
    a.setNull(BaseField::Name);
    b.setNull(BaseField::Price);
    b.setNull(BaseField::Uchet);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.isNull(BaseField::Name));
    a.setNull(BaseField::Price, false);
    EXPECT_EQ(a.text(BaseField::Price), QStringLiteral("0"));
}

// Currency fields are shown through Currency::toText. text uses ',' and appendText uses the
// separator passed, checked out to both int64 limits.
TEST(ProductRowText, CurrencyTextMatchesCurrencyToText)
{
    const int64_t raws[] = {0, 1, 9, 10, 9999, 10000, 10001, 125000, -1, -10000, -123456789,
                            std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    for (int64_t raw : raws) {
        ProductRow r;
        r.Volume = Currency::fromRaw(raw);
        EXPECT_EQ(r.text(BaseField::Volume), Currency::fromRaw(raw).toText(QLatin1Char(','))) << raw;
        QString dot;
        r.appendText(BaseField::Volume, dot, QLatin1Char('.'));
        EXPECT_EQ(dot, Currency::fromRaw(raw).toText(QLatin1Char('.'))) << raw;
    }
}

// printf's "%.15g" with ',' and an exponent written "E20" / "E-7".
QString printfText(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    QString s = QString::fromLatin1(buf).replace(QLatin1Char('.'), QLatin1Char(','));
    // %.15g writes the exponent as e+20 or e-07. Skipping the sign character and passing the
    // digits through toInt drops the padding, so 1e20 becomes 1E20 and 1.5e-07 becomes 1,5E-7.
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        const bool negative = s[e + 1] == QLatin1Char('-');
        const QString digits = QString::number(s.mid(e + 2).toInt());
        s = s.left(e) + QLatin1Char('E') + (negative ? QStringLiteral("-") : QString()) + digits;
    }
    // printf writes -0 for negative zero, but the table shows it as 0, matching the Uchet case
    // "-0".
    return s == QStringLiteral("-0") ? QStringLiteral("0") : s;
}

TEST(ProductRowText, DoubleTextIsPrintfsAndStableAfterOneRoundTrip)
{
    // Any double shows as at most 15 significant digits; that text reads back
    // to a value showing the same text.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::vector<double> values = {1e15, 999999999999999.0, 9999999999999999.0, 1e-4, 0.00012345, 1e-5,
                                  0.1 + 0.2, 1.0 / 3, 2.0 / 3, 5e-324, 1.7976931348623157e308, -1.79769313486231e308, 100, 123456789012345.6};
    // Each of the 20000 iterations adds one value with an exponent between -30 and 30 and one
    // rounded to three decimals. These come on top of the fixed edge values, such as the smallest
    // subnormal and the largest double.
    for (int i = 0; i < 20000; ++i) {
        const double m = mantissa(rng);
        values.push_back(m * std::pow(10.0, exponent(rng)));
        values.push_back(std::round(m * 1000) / 1000); // quantities with three decimals
    }
    for (double v : values) {
        ProductRow r;
        r.Uchet = v;
        const QString text = r.text(BaseField::Uchet);
        // Above 1.79769313486231e308, %.15g rounds up to 1.79769313486232e308, which is beyond the
        // largest double. The printf text is therefore not compared there, but the round trip
        // below must still succeed.
        if (std::fabs(v) <= 1.79769313486231e308) {
            ASSERT_EQ(text.toStdString(), printfText(v).toStdString()) << v;
        }
        ProductRow back;
        ASSERT_TRUE(back.setText(BaseField::Uchet, text)) << text.toStdString();
        // This holds even for 5e-324, so the shown text of a subnormal must read back as nonzero.
        EXPECT_NE(back.Uchet, 0) << text.toStdString();
        ASSERT_EQ(back.text(BaseField::Uchet), text);
        // The value read back must be within a relative 1e-14 of the original, the error that 15
        // significant digits allow.
        ASSERT_LE(std::fabs(back.Uchet - r.Uchet), std::fabs(r.Uchet) * 1e-14) << text.toStdString();
        ASSERT_FALSE(text.contains(QLatin1Char('.'))) << text.toStdString();
    }
}

TEST(BaseTable, ALoadRewritesTheRowsItNamesInPlace)
{
    BaseTable t;
    t.row(0).Name = QStringLiteral("Молоко");
    t.row(11).Name = QStringLiteral("Старое");
    QString why;
    t.beginLoad();
    const QString texts[] = {"12", "Кефир", "10,5", "x", "4600000000017", "", "True", "1.5"};
    // The values are in field order and stop after Uchet, so the fields from GroupCode on are
    // absent.
    std::vector<QStringView> values(std::begin(texts), std::end(texts)); // the other 9 fields missing
    // The unreadable Section value "x" does not fail the record; the cell just ends up null, like
    // the empty TG value.
    ASSERT_TRUE(t.loadRecord(values, why));
    EXPECT_EQ(t.row(11).Name, QStringLiteral("Старое")); // nothing changes before the load ends
    t.endLoad(true);

    ASSERT_EQ(t.rowCount(), BaseTable::RowCount);
    // The record lands at position 11 because its Number is 12. Price "10,5" is stored as raw
    // 105000, that is, four decimal places.
    const ProductRow &r = t.row(11);
    EXPECT_EQ(r.Number, 12);
    EXPECT_EQ(r.Name, QStringLiteral("Кефир"));
    EXPECT_EQ(r.Price, Currency::fromRaw(105000));
    EXPECT_TRUE(r.isNull(BaseField::Section));
    EXPECT_TRUE(r.isNull(BaseField::TG));
    EXPECT_TRUE(r.Vesi);
    EXPECT_EQ(r.Uchet, 1.5);
    // Fields 8 and up were not in the record, so they are null after the load.
    for (int f = 8; f < BaseFieldCount; ++f)
        EXPECT_TRUE(r.isNull(BaseField(f))) << f;
    EXPECT_EQ(t.row(0).Name, QStringLiteral("Молоко")); // a row the load did not name
    // Rows the load did not name keep both later edits and their initial state.
    EXPECT_EQ(t.row(12), initialRow(13));
}

TEST(BaseTable, ALoadWithARecordOutsideTheTableChangesNothing)
{
    // Each Number tried here is empty, unreadable, beyond UInt16 or outside 1..25000, and each one
    // fails the second record with a reason in why. endLoad(false) then drops the valid first
    // record too, so row 0 keeps its edited Name.
    for (const char *number : {"", "0", "25001", "-3", "abc", "65536"}) {
        BaseTable t;
        t.row(0).Name = QStringLiteral("Молоко");
        QString why;
        t.beginLoad();
        const QString first[] = {"1", "Кефир"};
        ASSERT_TRUE(t.loadRecord({std::begin(first), std::end(first)}, why));
        const QString bad[] = {QString::fromLatin1(number), "Хлеб"};
        EXPECT_FALSE(t.loadRecord({std::begin(bad), std::end(bad)}, why)) << number;
        EXPECT_FALSE(why.isEmpty());
        t.endLoad(false);
        EXPECT_EQ(t.row(0).Name, QStringLiteral("Молоко")) << number;
    }
}
