/*
 * Tests for the Currency fixed-point type, which holds a raw int64 in units of 0.0001 (12.5 is raw
 * 125000). It parses decimal text with ',' or '.', rounds a fifth decimal half away from zero, and
 * writes text exactly. toFixed rounds to fewer places, and roundHalfAway applies the same rule to
 * doubles.
 */
#include "core/currency.h"

#include <gtest/gtest.h>

using kvelto::Currency;

TEST(Currency, ParsesExactDecimalText)
{
    struct Case { const char *text; bool ok; int64_t raw; };
    // "922337203685478" fails because it goes past the largest raw value, 922337203685477.5807.
    // Grouping separators, exponents and non-ASCII digits are rejected.
    const Case cases[] = {
        {"0", true, 0},
        {"12,5", true, 125000},
        {"12.5", true, 125000},
        {" -0.0001 ", true, -1},
        {"+3", true, 30000},
        {".5", true, 5000},
        {"7.", true, 70000},
        {"1.23456", true, 12346},   // fifth decimal rounds half away from zero
        {"-1.23455", true, -12346}, // ... symmetrically for negatives
        {"-1.23454", true, -12345},
        {"922337203685477.5807", true, INT64_MAX},
        {"922337203685478", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1,000.5", false, 0},
        {"1e3", false, 0},
        {"12a", false, 0},
        {"١٢", false, 0}, // non-ASCII digits
    };
    for (const Case &c : cases) {
        const auto v = Currency::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v && c.ok) {
            EXPECT_EQ(v->raw(), c.raw) << c.text;
        }
    }
}

TEST(Currency, TextOutIsExactAndRoundsHalfAwayFromZero)
{
    EXPECT_EQ(Currency::fromRaw(125000).toText(), "12,5");
    EXPECT_EQ(Currency::fromRaw(-1).toText(), "-0,0001");
    EXPECT_EQ(Currency::fromRaw(70000).toText(QLatin1Char('.')), "7");
    EXPECT_EQ(Currency::fromRaw(INT64_MIN + 1).toText(), "-922337203685477,5807");

    EXPECT_EQ(Currency::fromRaw(12345).toFixed(2), "1.23");
    EXPECT_EQ(Currency::fromRaw(12350).toFixed(2), "1.24");
    EXPECT_EQ(Currency::fromRaw(-12350).toFixed(2), "-1.24");
    // Raw -49 is -0.0049, which rounds to zero at two places, and zero is written without a sign.
    EXPECT_EQ(Currency::fromRaw(-49).toFixed(2), "0.00"); // no "-0.00"
    EXPECT_EQ(Currency::fromRaw(999950).toFixed(2, QLatin1Char(',')), "100,00");

    // fromDouble(2.675) gives exactly 26750 even though 2.675 has no exact binary form. -0.00005
    // rounds away from zero to one unit, while 0.00004 drops to 0.
    EXPECT_EQ(Currency::fromDouble(2.675).raw(), 26750);
    EXPECT_EQ(Currency::fromDouble(-0.00005).raw(), -1);
    EXPECT_EQ(Currency::fromDouble(0.00004).raw(), 0);
}

TEST(Currency, RoundHalfAwayIsSymmetric)
{
    EXPECT_DOUBLE_EQ(kvelto::roundHalfAway(2.675, 2), 2.68);
    EXPECT_DOUBLE_EQ(kvelto::roundHalfAway(-2.675, 2), -2.68);
    EXPECT_DOUBLE_EQ(kvelto::roundHalfAway(-9.999, 2), -10.0);
    EXPECT_DOUBLE_EQ(kvelto::roundHalfAway(-9.994, 2), -9.99);
    EXPECT_DOUBLE_EQ(kvelto::roundHalfAway(0.5, 0), 1.0);
    EXPECT_DOUBLE_EQ(kvelto::roundHalfAway(-0.5, 0), -1.0);
}
