// The filter lists: splitting, parsing and matching, as tables.
#include "reports/masks.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::reports;

// The separator is taken from the text itself, so one table checks both the ';' lists and the '-'
// ranges: a trailing separator is dropped, while a leading or doubled one yields an empty item.
TEST(SplitItems, TrailingSeparatorAddsNoItemLeadingAndDoubledDo)
{
    const struct { const char *text; QStringList items; } cases[] = {
        {"", {}},
        {"1", {"1"}},
        {"1;2", {"1", "2"}},
        {"1;", {"1"}},
        {";1", {"", "1"}},
        {"1;;2", {"1", "", "2"}},
        {";", {""}},
        {";;", {"", ""}},
        {"3-", {"3"}},
        {"-3", {"", "3"}},
    };
    for (const auto &c : cases) {
        // Any text that contains '-' is split on '-' and every other text on ';'. This is why "3-"
        // gives {"3"} and "-3" gives {"", "3"}.
        const QChar sep = QString::fromUtf8(c.text).contains(QLatin1Char('-')) ? QLatin1Char('-') : QLatin1Char(';');
        EXPECT_EQ(splitItems(QString::fromUtf8(c.text), sep), c.items) << c.text;
    }
}

TEST(ListMask, IntegerListsMatchSinglesAndRanges)
{
    // Each mask is parsed as an integer list. Every value in pass must match and every value in
    // fail must not. "3-" splits into the single part "3", as in SplitItems, so it is not a range
    // and also not the single value 3.
    const struct { const char *mask; std::vector<int> pass, fail; } cases[] = {
        {"1;3-5", {1, 3, 4, 5}, {0, 2, 6}},
        {"3-", {}, {2, 3, 4, 100}},       // one part: matches nothing
        {"-3", {}, {0, 1, 3}},            // empty low end
        {"1;;2", {1, 2}, {0, 3}},         // doubled separator: the empty item is dropped
        {"", {}, {0, 1}},                 // no items: nothing passes
        {";", {}, {0, 1}},
        {"1-2-3", {}, {1, 2, 3}},         // three parts: nothing
        {"5-3", {}, {3, 4, 5}},           // low above high
        {"7;2-2", {2, 7}, {1, 3}},
        {" 4 ; 6 ", {4, 6}, {5}},         // blanks around values are allowed
        {"0-32767", {0, 1, 32767}, {32768}},
    };
    for (const auto &c : cases) {
        // No error pointer is given here. Every mask in this table is expected to parse, even the
        // ones that match nothing.
        const auto m = ListMask::parse(QString::fromUtf8(c.mask), ListKind::Integer, QLatin1Char(','));
        // The test stops on a parse failure, because m is dereferenced in the loops below.
        ASSERT_TRUE(m) << c.mask;
        for (int v : c.pass)
            EXPECT_TRUE(m->matches(int64_t(v))) << c.mask << " " << v;
        for (int v : c.fail)
            EXPECT_FALSE(m->matches(int64_t(v))) << c.mask << " " << v;
    }
}

TEST(ListMask, MoneyIsComparedInTenThousandthsWithTheLocaleSeparator)
{
    // Amounts are raw Currency units in ten-thousandths, so "10,5" is 105000. "1,00005" is 10000.5
    // raw: no integer amount equals it, but as a low bound it lets 10001 in and keeps 10000 out.
    // "0-1,99995" has a high end of 19999.5, so 19999 passes and 20000 fails.
    const struct { const char *mask; QChar sep; std::vector<int64_t> pass, fail; } cases[] = {
        {"10,5-20", QLatin1Char(','), {105000, 150000, 200000}, {104999, 200001}},
        {"10.5-20", QLatin1Char('.'), {105000, 200000}, {104999}},
        {"12,34", QLatin1Char(','), {123400}, {123401, 123399}},
        {",5", QLatin1Char(','), {5000}, {0}},
        {"7,", QLatin1Char(','), {70000}, {70001}},
        {"1,00005", QLatin1Char(','), {}, {10000, 10001}},       // beyond a ten-thousandth: equals no amount
        {"1,00005-2", QLatin1Char(','), {10001, 20000}, {10000}}, // ...but bounds a range exactly
        {"0-1,99995", QLatin1Char(','), {0, 19999}, {20000}},
        {"0-5", QLatin1Char(','), {0, 50000}, {-1}},              // negative amounts are below every item
    };
    for (const auto &c : cases) {
        const auto m = ListMask::parse(QString::fromUtf8(c.mask), ListKind::Money, c.sep);
        ASSERT_TRUE(m) << c.mask;
        for (int64_t v : c.pass)
            EXPECT_TRUE(m->matches(Currency::fromRaw(v))) << c.mask << " " << v;
        for (int64_t v : c.fail)
            EXPECT_FALSE(m->matches(Currency::fromRaw(v))) << c.mask << " " << v;
    }
}

TEST(ListMask, QuantitiesAreComparedAsFloatingPoint)
{
    // Under a comma separator, "0,1" is a single value 0.1 and "2,5-3" is the closed range 2.5 to
    // 3. So 2.49 and 3.01 fall just outside the range.
    const auto m = ListMask::parse(QStringLiteral("0,1;2,5-3"), ListKind::Float, QLatin1Char(','));
    ASSERT_TRUE(m);
    for (double v : {0.1, 2.5, 2.75, 3.0})
        EXPECT_TRUE(m->matches(v)) << v;
    for (double v : {0.0, 0.2, 2.49, 3.01})
        EXPECT_FALSE(m->matches(v)) << v;
}

TEST(ListMask, AnItemThatIsNotANumberFailsTheWholeListAndIsNamed)
{
    // Each case must fail to parse and must report the first item that did not convert, exactly as
    // written. The blanks in " " are kept, the 20-digit value is too large for an integer, and ","
    // alone is not a float.
    const struct { const char *mask; ListKind kind; const char *bad; } cases[] = {
        {"1;x", ListKind::Integer, "x"},
        {"1;2,5", ListKind::Integer, "2,5"},
        {"1,2,3", ListKind::Money, "1,2,3"},          // two separators
        {"1.5", ListKind::Money, "1.5"},              // not the locale's separator
        {"3-4a", ListKind::Integer, "4a"},
        {"1; ;2", ListKind::Integer, " "},
        {"99999999999999999999", ListKind::Integer, "99999999999999999999"},
        {",", ListKind::Float, ","},
    };
    for (const auto &c : cases) {
        QString bad;
        // The fourth argument receives the offending item. It is compared below to show which one
        // of several items was named.
        EXPECT_FALSE(ListMask::parse(QString::fromUtf8(c.mask), c.kind, QLatin1Char(','), &bad)) << c.mask;
        EXPECT_EQ(bad, QString::fromUtf8(c.bad)) << c.mask;
    }
    // Malformed ranges are not conversions: they match nothing and raise nothing.
    EXPECT_TRUE(ListMask::parse(QStringLiteral("x-;-y;1-2-z"), ListKind::Integer, QLatin1Char(',')));
}
