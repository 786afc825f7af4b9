// Report tables: the row filter over the base and the tape, sorting, the
// settings sections and the variables.
#include "reports/reporttables.h"

#include "core/ini.h"

#include <QTemporaryDir>
#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::reports;

namespace {

// One product as a case table lists it. The defaulted fields let short initialisers leave the
// group, weighed flag and accounting at zero or false.
struct Product {
    int number;
    const char *name;
    int64_t price; // ten-thousandths
    int section;
    const char *code;
    int tg = 0;
    bool vesi = false;
    double uchet = 0;
};

// The table is built by filling the row that rowOfNumber gives for each product's number. Every
// row the list does not name keeps its default values.
BaseTable tableWith(std::initializer_list<Product> products)
{
    BaseTable t;
    for (const Product &p : products) {
        ProductRow &r = t.row(t.rowOfNumber(p.number));
        r.Name = QString::fromUtf8(p.name);
        r.Price = Currency::fromRaw(p.price);
        r.Section = int16_t(p.section);
        r.Code = QString::fromUtf8(p.code);
        r.TG = int16_t(p.tg);
        r.Vesi = p.vesi;
        r.Uchet = p.uchet;
    }
    return t;
}

// Reduces report rows to their Number field in report order, so the expected results can be
// written as plain integer vectors.
std::vector<int> numbers(const std::vector<BaseRepRow> &rows)
{
    std::vector<int> out;
    for (const BaseRepRow &r : rows)
        out.push_back(r.Number);
    return out;
}

// The decimal separator passed to every build below, so mask texts write fractions with a comma,
// as in "10,5".
const QChar kComma = QLatin1Char(',');

} // namespace

// Only product 3 is filled, yet the range 2..5 yields four rows. The progress callback's last
// value is the count of rows handled, 4. The empty row 2 reports section 1, and the 13-character
// code is cut to its first 12 characters.
TEST(BaseReport, WithoutMasksEveryRowOfTheRangeInNumberOrderEmptyOnesIncluded)
{
    const BaseTable t = tableWith({{3, "Хлеб", 250000, 2, "4600000000001"}});
    int lastProgress = 0;
    // The arguments are the table, the first and last product number, the settings, the separator,
    // an optional error text (null here) and the progress callback.
    const auto rows = buildBaseReport(t, 2, 5, ReportSettings{}, kComma, nullptr, [&](int done) { lastProgress = done; });
    ASSERT_TRUE(rows);
    EXPECT_EQ(numbers(*rows), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(lastProgress, 4);
    const BaseRepRow &bread = (*rows)[1];
    EXPECT_EQ(bread.Name, QStringLiteral("Хлеб"));
    EXPECT_EQ(bread.Barcode, QStringLiteral("460000000000")); // cut to 12
    EXPECT_EQ(bread.Price, Currency::fromRaw(250000));
    EXPECT_EQ(bread.Section, 2);
    EXPECT_EQ((*rows)[0].Name, QString());
    EXPECT_EQ((*rows)[0].Section, 1);
}

TEST(BaseReport, MasksAsTheOperatorSetsThem)
{
    // The columns are number, name, raw price (105000 is 10,5), section, code, group, weighed flag
    // and accounting quantity.
    const BaseTable t = tableWith({
        {1, "Молоко", 105000, 1, "4601", 1, false, 1.5},
        {2, "МОЛОКО топленое", 150000, 3, "1460", 2, true, 2},
        {3, "Кефир", 200000, 4, "460", 3, false, 0},
        {4, "Сыр Молочный", 200001, 5, "4601234567890", 4, true, 10},
        {5, "хлеб", 0, 6, "", 5, false, 0},
    });
    struct Case {
        const char *what;
        std::function<void(ReportSettings &)> set;
        std::vector<int> expected;
    };
    // Each case switches on one or more masks in fresh settings and lists the numbers that
    // survive. The name occurrence "молок" keeps 1 and 2 but not 4, whose name has "Молоч".
    // Whole-barcode matching compares against the code cut to 12 characters, so the 13-character
    // text matches nothing while its 12-character prefix finds product 4. An empty whole barcode
    // finds only product 5's empty code.
    const Case cases[] = {
        {"section 1;3-5", [](ReportSettings &s) { s.SectionMask = true; s.SectionMaskText = QStringLiteral("1;3-5"); }, {1, 2, 3, 4}},
        {"section 3-", [](ReportSettings &s) { s.SectionMask = true; s.SectionMaskText = QStringLiteral("3-"); }, {}},
        {"section 1;;4", [](ReportSettings &s) { s.SectionMask = true; s.SectionMaskText = QStringLiteral("1;;4"); }, {1, 3}},
        {"section empty", [](ReportSettings &s) { s.SectionMask = true; }, {}},
        {"price 10,5-20", [](ReportSettings &s) { s.PriceMask = true; s.PriceMaskText = QStringLiteral("10,5-20"); }, {1, 2, 3}},
        {"barcode 460 occurrence", [](ReportSettings &s) { s.BarCodeMask = true; s.BarCodeMask2 = true; s.BarCodeMaskText = QStringLiteral("460"); }, {1, 2, 3, 4}},
        {"barcode 460 whole", [](ReportSettings &s) { s.BarCodeMask = true; s.BarCodeMaskText = QStringLiteral("460"); }, {3}},
        {"barcode 13 characters whole", [](ReportSettings &s) { s.BarCodeMask = true; s.BarCodeMaskText = QStringLiteral("4601234567890"); }, {}},
        {"barcode 12 characters whole", [](ReportSettings &s) { s.BarCodeMask = true; s.BarCodeMaskText = QStringLiteral("460123456789"); }, {4}},
        {"barcode empty occurrence", [](ReportSettings &s) { s.BarCodeMask = true; s.BarCodeMask2 = true; }, {}},
        {"barcode empty whole", [](ReportSettings &s) { s.BarCodeMask = true; }, {5}},
        {"name lower case occurrence", [](ReportSettings &s) { s.NameMask = true; s.NameMask2 = true; s.NameMaskText = QStringLiteral("молок"); }, {1, 2}},
        {"name whole ignores case", [](ReportSettings &s) { s.NameMask = true; s.NameMaskText = QStringLiteral("ХЛЕБ"); }, {5}},
        {"group 2-4", [](ReportSettings &s) { s.TGMask = true; s.TGMaskText = QStringLiteral("2-4"); }, {2, 3, 4}},
        {"weighed", [](ReportSettings &s) { s.VesiMask = true; s.VesiMaskValue = true; }, {2, 4}},
        {"not weighed", [](ReportSettings &s) { s.VesiMask = true; }, {1, 3, 5}},
        {"accounting 1,5;10", [](ReportSettings &s) { s.UchetMask = true; s.UchetMaskText = QStringLiteral("1,5;10"); }, {1, 4}},
        {"every test must pass", [](ReportSettings &s) {
             // Section 1-5 keeps products 1 to 4, weighed keeps 2 and 4, and price 0-15 keeps
             // amounts up to 150000. Only product 2 is in all three sets.
             s.SectionMask = true; s.SectionMaskText = QStringLiteral("1-5");
             s.VesiMask = true; s.VesiMaskValue = true;
             s.PriceMask = true; s.PriceMaskText = QStringLiteral("0-15");
         }, {2}},
        {"tape-only masks are ignored", [](ReportSettings &s) { s.SumMask = true; s.KolMask = true; s.PrRetMask = true; }, {1, 2, 3, 4, 5}},
    };
    // New settings per case, so no mask is left switched on from an earlier case.
    for (const Case &c : cases) {
        ReportSettings s;
        c.set(s);
        const auto rows = buildBaseReport(t, 1, 5, s, kComma, nullptr);
        ASSERT_TRUE(rows) << c.what;
        EXPECT_EQ(numbers(*rows), c.expected) << c.what;
    }
}

// The price item "2,5,0" has two separators, so it is not a number. The build returns nothing and
// the error text names that item and the price mask.
TEST(BaseReport, AnInvalidListItemIsReportedAndNoTableIsMade)
{
    const BaseTable t;
    ReportSettings s;
    s.PriceMask = true;
    s.PriceMaskText = QStringLiteral("1;2,5,0");
    QString error;
    EXPECT_FALSE(buildBaseReport(t, 1, 10, s, kComma, &error));
    EXPECT_EQ(error, QStringLiteral("Значение \"2,5,0\" в маске стоимости не является числом"));
    // The same text in an inactive mask is never looked at.
    s.PriceMask = false;
    // With the price mask off, the same unparsable text no longer prevents the table from being
    // built.
    EXPECT_TRUE(buildBaseReport(t, 1, 10, s, kComma, &error));
}

TEST(BaseReport, SortingIsStableAndIgnoresCase)
{
    // Names and codes differ only in case. Prices and sections come in pairs, which shows that
    // ties keep table order.
    const BaseTable t = tableWith({
        {1, "банан", 300, 2, "b"}, {2, "Апельсин", 100, 1, "A"}, {3, "БАНАН", 200, 2, "a"},
        {4, "апельсин", 100, 1, "B"}, {5, "Вишня", 200, 3, "c"},
    });
    // Index 1 sorts the codes A, a, b, B, c, which is rows 2, 3, 1, 4, 5. Index 2 sorts prices
    // 100, 100, 200, 200, 300. An unknown index such as 99 leaves table order.
    const struct { int index; std::vector<int> order; } cases[] = {
        {0, {2, 4, 1, 3, 5}}, // name: equal names keep table order
        {1, {2, 3, 1, 4, 5}}, // barcode: A, a, b, B, c
        {2, {2, 4, 3, 5, 1}}, // price
        {3, {2, 4, 1, 3, 5}}, // section
        {99, {1, 2, 3, 4, 5}},
    };
    for (const auto &c : cases) {
        ReportSettings s;
        s.SortMask = true;
        s.SortIndex = c.index;
        const auto rows = buildBaseReport(t, 1, 5, s, kComma, nullptr);
        ASSERT_TRUE(rows);
        EXPECT_EQ(numbers(*rows), c.order) << c.index;
    }
}

TEST(TapeReport, FiltersKeepTheTapePositionAndTestSaleOrReturn)
{
    // Five tape lines, the fourth empty with number 0 and no sale or return text. Every line
    // carries the same 13-character code.
    std::vector<KLRow> lines(5);
    const struct { int num; const char *prRet; int64_t sum; double kol; } data[] = {
        {10, "Продажа", 100000, 1}, {11, "Возврат", 50000, 2}, {12, "Продажа", 70000, 0.5}, {0, "", 0, 0}, {14, "Продажа", 100000, 3},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i].NumInBase = data[i].num;
        lines[i].PrRet = QString::fromUtf8(data[i].prRet);
        lines[i].Sum = Currency::fromRaw(data[i].sum);
        lines[i].Kol = data[i].kol;
        lines[i].BarCode = QStringLiteral("4601234567890");
    }
    // A report row's Number is the line's 1-based position in the tape, not its NumInBase. This is
    // why filtered rows keep gaps such as {1, 3}.
    auto positions = [](const std::vector<KLRepRow> &rows) {
        std::vector<int> out;
        for (const KLRepRow &r : rows)
            out.push_back(r.Number);
        return out;
    };
    struct Case {
        const char *what;
        std::function<void(ReportSettings &)> set;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"no masks", [](ReportSettings &) {}, {1, 2, 3, 4, 5}},
        {"sales only, empty PrRet left out", [](ReportSettings &s) { s.PrRetMask = true; }, {1, 3, 5}},
        {"returns only", [](ReportSettings &s) { s.PrRetMask = true; s.PrRetMaskValue = true; }, {2}},
        {"number 10;12-14", [](ReportSettings &s) { s.NumInBaseMask = true; s.NumInBaseMaskText = QStringLiteral("10;12-14"); }, {1, 3, 5}},
        {"sum 10", [](ReportSettings &s) { s.SumMask = true; s.SumMaskText = QStringLiteral("10"); }, {1, 5}},
        {"quantity 0,5-2", [](ReportSettings &s) { s.KolMask = true; s.KolMaskText = QStringLiteral("0,5-2"); }, {1, 2, 3}},
        {"base-only accounting mask ignored", [](ReportSettings &s) { s.UchetMask = true; }, {1, 2, 3, 4, 5}},
        {"rows 1 and 3 keep their numbers", [](ReportSettings &s) { s.NumInBaseMask = true; s.NumInBaseMaskText = QStringLiteral("10;12"); }, {1, 3}},
        {"sorted by sum", [](ReportSettings &s) { s.SortMask = true; s.SortIndex = 9; }, {4, 2, 3, 1, 5}},
    };
    for (const Case &c : cases) {
        ReportSettings s;
        c.set(s);
        const auto rows = buildTapeReport(lines, s, kComma, nullptr);
        ASSERT_TRUE(rows) << c.what;
        EXPECT_EQ(positions(*rows), c.expected) << c.what;
    }
    const auto all = buildTapeReport(lines, ReportSettings{}, kComma, nullptr);
    // Tape reports cut the barcode to 12 characters, as base reports do.
    EXPECT_EQ((*all)[0].BarCode, QStringLiteral("460123456789"));
}

// Unlike reports, labels keep the whole code, even 17 characters, and turn an empty code into "0".
// An empty selection gives no labels.
TEST(Labels, SelectedRowsInTableOrderWithZeroForAnEmptyCodeAndTheWholeCode)
{
    const BaseTable t = tableWith({{1, "Чай", 990000, 1, "46012345678901234"}, {2, "Кофе", 0, 1, ""}});
    const int selected[] = {1, 0, 1};
    const std::vector<LabelRow> labels = buildLabels(t, selected);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].Barcode, QStringLiteral("46012345678901234"));
    EXPECT_EQ(labels[0].Price, Currency::fromRaw(990000));
    EXPECT_EQ(labels[1].Barcode, QStringLiteral("0"));
    EXPECT_EQ(labels[1].Name, QStringLiteral("Кофе"));
    EXPECT_TRUE(buildLabels(t, {}).empty());
}

// The second argument of read and write picks the dialog: false is the base report, stored under
// "BaseRepProp", and true is the tape report, under "KLRepProp". An empty file yields the defaults
// checked here.
TEST(ReportSettings, EachDialogReadsAndWritesOnlyItsOwnKeys)
{
    QTemporaryDir dir;
    IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
    const ReportSettings defaults = ReportSettings::read(ini, false);
    EXPECT_TRUE(defaults.BarCodeMask1);
    EXPECT_FALSE(defaults.BarCodeMask2);
    EXPECT_EQ(defaults.SortIndex, 0);

    ReportSettings s;
    s.SectionMask = true;
    s.SectionMaskText = QStringLiteral("1;3-5");
    s.SumMask = true; // not a key of the base dialog
    s.SortIndex = 4;
    ASSERT_TRUE(s.write(ini, false));
    EXPECT_EQ(ini.readString(QStringLiteral("BaseRepProp"), QStringLiteral("SectionMaskText")), QStringLiteral("1;3-5"));
    EXPECT_EQ(ini.readString(QStringLiteral("BaseRepProp"), QStringLiteral("SortIndex")), QStringLiteral("4"));
    // A base write stores the base dialog's keys, including UchetMask while it is false, leaves
    // out tape keys such as SumMask, and creates no tape section.
    EXPECT_FALSE(ini.hasKey(QStringLiteral("BaseRepProp"), QStringLiteral("SumMask")));
    EXPECT_TRUE(ini.hasKey(QStringLiteral("BaseRepProp"), QStringLiteral("UchetMask")));
    EXPECT_FALSE(ini.hasSection(QStringLiteral("KLRepProp")));
    const ReportSettings back = ReportSettings::read(ini, false);
    EXPECT_TRUE(back.SectionMask);
    EXPECT_EQ(back.SectionMaskText, s.SectionMaskText);
    EXPECT_EQ(back.SortIndex, 4);
    // SumMask reads back false because the base section holds no key for it.
    EXPECT_FALSE(back.SumMask);

    ReportSettings tape;
    tape.PrRetMask = true;
    ASSERT_TRUE(tape.write(ini, true));
    // The tape write in turn omits the base-only UchetMask.
    EXPECT_FALSE(ini.hasKey(QStringLiteral("KLRepProp"), QStringLiteral("UchetMask")));
    EXPECT_TRUE(ReportSettings::read(ini, true).PrRetMask);
}

TEST(Variables, TapeTitleNamesTheRememberedTape)
{
    // The title joins tape name, output date and purchase count with five-space gaps. The "№" sign
    // precedes "12" and the empty name but not "Текущая".
    EXPECT_EQ(klTitle(QStringLiteral("12"), QStringLiteral("01.02.2026"), 7),
              QStringLiteral("КЛ №12     Дата вывода - 01.02.2026     Кол-во покупок - 7"));
    EXPECT_EQ(klTitle(QStringLiteral("Текущая"), QString(), 0),
              QStringLiteral("КЛ Текущая     Дата вывода -      Кол-во покупок - 0"));
    EXPECT_EQ(klTitle(QString(), QString(), 0), QStringLiteral("КЛ №     Дата вывода -      Кол-во покупок - 0"));
}
