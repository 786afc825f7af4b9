// Control-tape and free-sum decoders, reply byte by reply byte: block
// information and records of the block kinds, the running-tape records of
// kinds 9, 10 and 15, rates, record counts, free sums and the two rounding
// rules. Every record decode starts from a record full of sentinels, so a
// field the kind must not touch, or a failed decode that touches anything,
// shows up as a changed sentinel.

#include "drivers/scanners/tapecodec.h"
#include "support/taperecordexpect.h"
#include "support/tapesentinel.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

using namespace kvelto;
using kvelto::testsupport::expectRecord;
using kvelto::testsupport::sentinelRecord;
using namespace kvelto::tape;

namespace {

using Bytes = std::vector<uint8_t>;
using Patch = std::vector<std::pair<size_t, uint8_t>>;

// Copies the reply and overwrites one byte per pair, in order, so a later pair for the same offset
// wins. at() throws std::out_of_range for an offset past the end, so a mistyped patch fails the
// test instead of writing outside the vector.
Bytes patched(Bytes base, const Patch &patch)
{
    for (const auto &[at, value] : patch)
        base.at(at) = value;
    return base;
}

// Appends b to a copy of a. The kind 15 test uses it to grow the 29-byte Sale15 into a 33-byte
// reply whose four extra bytes must be ignored.
Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Dereferences the result of Currency::parse without a check, so every text given here must be one
// that parse accepts. The free-sum expectations rely on this for values as wide as
// "999999999999.99".
Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }


// One decode that must succeed. expect turns a sentinel record into the wanted one, so any field
// it leaves alone is asserted to keep its sentinel.
struct RecordCase {
    const char *name;
    Bytes data;
    std::function<void(TKLRecord &)> expect; // applied to the sentinels
};

// A reply the decoder must reject; name feeds SCOPED_TRACE so a failing row can be told apart in
// the output.
struct FailCase {
    const char *name;
    Bytes data;
};

// ---------------------------------------------------------------- rounding

TEST(TapeRounding, TwoDecimalsCutsTheFourDecimalTextAndRoundsTheMagnitude)
{
    struct Case {
        double value, expected;
    };
    // Each expected value is what the magnitude gives once written with four decimals and then
    // rounded half up at the second. 9.999 becomes "9.9990" and then 10.00, while 0.1 + 0.2,
    // stored as 0.30000000000000004, still lands on 0.30.
    const Case cases[] = {
        {9.999, 10.00},
        {15.43499, 15.44}, // "15.4350": the third decimal is 5 only after the four-decimal step
        {15.4349, 15.43},
        {1.005, 1.01},     // 1.00499999... as a double; naive scaling by 100 gives 1.00
        {2.675, 2.68},
        {0.0049999, 0.01}, // "0.0050"
        {0.00494, 0.00},   // "0.0049"
        {12.344, 12.34},
        {12.345, 12.35},
        {0.1 + 0.2, 0.30},
        {123456.78, 123456.78},
        {0.0, 0.0},
    };
    // Both signs are checked for every row, including 0.0, whose negation compares equal to 0.0
    // under EXPECT_DOUBLE_EQ.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_DOUBLE_EQ(roundTwoDecimals(c.value), c.expected);
        // Symmetric: -9.999 gives -10.00, not -9.99.
        EXPECT_DOUBLE_EQ(roundTwoDecimals(-c.value), -c.expected);
    }
}

// Quantity in thousandths times price in hundredths, to the hundredth with
// halves to even, in decimal: ties that binary fractions cannot hold exactly
// (0.005, 6708.795, 2.675, 1.115) are ties here.
TEST(TapeRounding, ProductToHundredthsTakesHalvesToEven)
{
    struct Case {
        int64_t thousandths, hundredths, expected; // expected in hundredths
    };
    // Worked tie: 12750 x 52618 = 670879500 in hundred-thousandths, and dividing by 1000 leaves
    // 670879.5 hundredths, whose half goes to the even 670880. 125 x 100 gives 12.5 and falls to
    // 12, while 375 x 100 gives 37.5 and rises to 38. The last row multiplies to about 1.1e18,
    // still inside int64_t.
    const Case cases[] = {
        {100, 5, 0},          // 0.100 x 0.05 = 0.005
        {12750, 52618, 670880}, // 12.750 x 526.18 = 6708.795
        {2675, 100, 268},     {1115, 100, 112},   {45, 100, 4},     {125, 100, 12}, {375, 100, 38},
        {1234, 100, 123},     {1236, 100, 124},   {1, 1, 0},        {-125, 100, -12}, {-2675, 100, -268},
        {65535000, 16777215, 1099494785025}, // the largest quantity and price of a record
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.thousandths << " x " << c.hundredths);
        // expected is in hundredths; times 100 it becomes the raw value fromRaw takes, so the
        // check compares Currency values.
        EXPECT_EQ(productHundredthsEven(c.thousandths, c.hundredths), Currency::fromRaw(c.expected * 100));
    }
}

// ------------------------------------------------------ block information

TEST(TapeBlockInfo, DecodesEveryCaseOfKinds2And3And5)
{
    struct Case {
        int kind;
        Bytes data;
        TKLInfo expected;
    };
    // Layout these rows show: number in bytes 0..1 low byte first (0x34, 0x12 gives 0x1234; 0xFF,
    // 0x01 gives 511), BCD day, month and year in bytes 2..4, count in bytes 5..6 low byte first
    // (0x2C, 0x01 gives 300). 0xFFFF marks an empty block, read as 255 with count 0; 0x00FF is the
    // current tape, read as 0. For kind 5, day byte 0x45 gives day 05 and carry 1, so year 0x23
    // becomes 24.
    const Case cases[] = {
        // Empty block: the rest of the reply is not read, not even as BCD.
        {3, {0xFF, 0xFF, 0x12, 0x3A, 0x56, 0x78, 0x9A}, {255, "00.00.00", 0}},
        {2, {0xFF, 0xFF, 0, 0, 0, 0x2C, 0x01}, {255, "00.00.00", 0}},
        {5, {0xFF, 0xFF, 0x45, 0x11, 0x23, 0x2C, 0x01}, {255, "", 0}},
        // The current tape.
        {2, {0xFF, 0x00, 0xAA, 0xBB, 0xCC, 0x2C, 0x01}, {0, "00.00.00", 300}},
        {5, {0xFF, 0x00, 0xAA, 0xBB, 0xCC, 0x2C, 0x01}, {0, "", 300}},
        // A closed tape.
        {3, {0x34, 0x12, 0x05, 0x11, 0x24, 0x2C, 0x01}, {0x1234, "05.11.24", 300}},
        {2, {0xFF, 0x01, 0x31, 0x12, 0x99, 0x00, 0x00}, {511, "31.12.99", 0}},
        {2, {0x00, 0xFF, 0x01, 0x01, 0x00, 0xFF, 0xFF}, {0xFF00, "01.01.00", 65535}},
        // Kind 5 packs the year carry into bits 6..7 of the day byte.
        {5, {0x03, 0x00, 0x45, 0x11, 0x23, 0x0A, 0x00}, {3, "05.11.24", 10}},
        {5, {0x07, 0x00, 0xF1, 0xF2, 0x08, 0x00, 0x00}, {7, "31.12.11", 0}}, // bits 5..7 of the month byte unused
        {5, {0x01, 0x00, 0x85, 0x09, 0x01, 0x00, 0x00}, {1, "05.09.03", 0}}, // one-digit year gets its "0"
        {5, {0x01, 0x00, 0x29, 0x01, 0x00, 0x00, 0x00}, {1, "29.01.00", 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " expecting " << c.expected.KLDate.toStdString());
        // The sentinels differ from every expected value in the table, so a field the decoder does
        // not write fails its comparison.
        TKLInfo info{77, QStringLiteral("sentinel"), 88};
        // ASSERT_TRUE ends the test at the first rejected row, so the field checks never read what
        // a failed decode left behind.
        ASSERT_TRUE(decodeBlockInfo(c.kind, c.data, info));
        EXPECT_EQ(info.KLNumber, c.expected.KLNumber);
        EXPECT_EQ(info.KLDate, c.expected.KLDate);
        EXPECT_EQ(info.SaleCount, c.expected.SaleCount);
    }
}

TEST(TapeBlockInfo, FailureLeavesTheInformationAlone)
{
    struct Case {
        int kind;
        Bytes data;
    };
    // The first three rows show each kind accepts exactly seven bytes: six, eight and zero bytes
    // are refused. The rest put one non-BCD nibble into the day, month or year byte.
    const Case cases[] = {
        {2, {0x01, 0x00, 0x05, 0x11, 0x24, 0x00}},
        {3, {0x01, 0x00, 0x05, 0x11, 0x24, 0x00, 0x00, 0x00}},
        {5, {}},
        {3, {0x01, 0x00, 0x3A, 0x11, 0x24, 0x00, 0x00}}, // day
        {2, {0x01, 0x00, 0x05, 0xA1, 0x24, 0x00, 0x00}}, // month
        {3, {0x01, 0x00, 0x05, 0x11, 0x2F, 0x00, 0x00}}, // year
        {5, {0x01, 0x00, 0x0A, 0x11, 0x24, 0x00, 0x00}}, // day's low digit
        {5, {0x01, 0x00, 0x05, 0x1B, 0x24, 0x00, 0x00}}, // month's low digit
        {5, {0x01, 0x00, 0x05, 0x11, 0xA0, 0x00, 0x00}}, // year
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << ", " << c.data.size() << " bytes");
        const TKLInfo before{77, QStringLiteral("sentinel"), 88};
        TKLInfo info = before;
        EXPECT_FALSE(decodeBlockInfo(c.kind, c.data, info));
        // Compares the whole TKLInfo through its operator==, so a failed decode may not even touch
        // the date text.
        EXPECT_EQ(info, before);
    }
}

// ------------------------------------------------ records of kinds 2, 3, 5

TEST(TapeBlockRecord, SetsOnlyTheFieldsOfItsKindAndVersion)
{
    struct Case {
        int kind;
        const char *version;
        Bytes data;
        std::function<void(TKLRecord &)> expect;
    };
    // Expectation for a goods line. {0x80, 0x05} shows PrRet taken from bit 15 and NumInBase as
    // the remaining number plus one, 5 + 1 = 6. Kol comes from three BCD bytes in thousandths,
    // 0x00 0x12 0x50 giving 1.25. Sum is cleared to 0.
    const auto item = [](int num, int prRet, double kol) {
        return [=](TKLRecord &r) {
            r.NumInBase = num;
            r.PrRet = prRet;
            r.Kol = kol;
            r.Sum = 0;
        };
    };
    // Flag byte of a long kind 5 record, traced: 0xD7 is 1101 0111, giving credit, tax and markup
    // 1 and rate 7. 0x2F sets only the unused bit 5 beside rate 15, so all three flags read 0.
    const auto flags = [](int credit, int tax, int markup, int rate) {
        return [=](TKLRecord &r) {
            r.Credit = uint8_t(credit);
            r.TaxFlag = uint8_t(tax);
            r.Markup = uint8_t(markup);
            r.RateNo = uint8_t(rate);
        };
    };
    // Runs a and then b on the same record; every pair used below sets disjoint fields, so the
    // order does not matter.
    const auto both = [](auto a, auto b) {
        return [=](TKLRecord &r) {
            a(r);
            b(r);
        };
    };
    // A free-sum line carries no goods number, so NumInBase is -1 and Kol 0, and Sum holds the
    // amount.
    const auto freeSum = [](int prRet, double sum) {
        return [=](TKLRecord &r) {
            r.NumInBase = -1;
            r.PrRet = prRet;
            r.Kol = 0;
            r.Sum = sum;
        };
    };
    // Versions "0140" and "0150" read a sixth byte of flags. "-1" reads five bytes and clears the
    // four flags to 0, while "0130" reads five and leaves them as sentinels, as the last row
    // shows. On kind 2, bit 14 stays part of the number: 0x4012 + 1 = 16403.
    const Case cases[] = {
        {2, "-1", {0x80, 0x05, 0x00, 0x12, 0x50}, item(6, 1, 1.25)},
        // The version only matters for kind 5.
        {3, "0150", {0x7F, 0xFF, 0x99, 0x99, 0x99}, item(32768, 0, 999.999)},
        // Bit 14 marks a free-sum line on kind 5 only.
        {2, "-1", {0x40, 0x12, 0x56, 0x78, 0x34}, item(16403, 0, 567.834)},
        {5, "-1", {0x40, 0x12, 0x56, 0x78, 0x34}, both(freeSum(0, 123478.56), flags(0, 0, 0, 0))},
        {5, "-1", {0xC0, 0x00, 0x00, 0x00, 0x01}, both(freeSum(1, 100.00), flags(0, 0, 0, 0))},
        {5, "-1", {0x00, 0x09, 0x00, 0x12, 0x50}, both(item(10, 0, 1.25), flags(0, 0, 0, 0))},
        // Long records: credit bit 7, tax bit 6, markup bit 4, rate bits 0..3; bit 5 unused.
        {5, "0150", {0x00, 0x09, 0x00, 0x12, 0x50, 0xD7}, both(item(10, 0, 1.25), flags(1, 1, 1, 7))},
        {5, "0140", {0x00, 0x09, 0x00, 0x12, 0x50, 0x2F}, both(item(10, 0, 1.25), flags(0, 0, 0, 15))},
        {5, "0140", {0x40, 0x12, 0x56, 0x78, 0x34, 0x90}, both(freeSum(0, 123478.56), flags(1, 0, 1, 0))},
        // Another known version keeps the four flags.
        {5, "0130", {0x00, 0x09, 0x00, 0x12, 0x50}, item(10, 0, 1.25)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " version " << c.version << " first byte "
                                        << int(c.data[0]));
        TKLRecord r = sentinelRecord();
        ASSERT_TRUE(decodeBlockRecord(c.kind, QString::fromLatin1(c.version), c.data, r));
        TKLRecord want = sentinelRecord();
        c.expect(want);
        expectRecord(r, want);
    }
}

TEST(TapeBlockRecord, FailureLeavesTheRecordAlone)
{
    struct Case {
        int kind;
        const char *version;
        Bytes data;
    };
    // Each of the first five rows gives a kind and version a byte count it refuses, showing every
    // size is exact. The rest hold a non-BCD nibble in a quantity or free-sum digit byte.
    const Case cases[] = {
        {2, "-1", {0x00, 0x01, 0x00, 0x12}},
        {3, "-1", {0x00, 0x01, 0x00, 0x12, 0x50, 0x00}},
        {5, "0150", {0x00, 0x01, 0x00, 0x12, 0x50}},       // the long record has six bytes
        {5, "-1", {0x00, 0x01, 0x00, 0x12, 0x50, 0x00}},
        {5, "0130", {0x00, 0x01, 0x00, 0x12, 0x50, 0x00}},
        {2, "-1", {0x00, 0x01, 0x0A, 0x12, 0x50}},         // quantity digits
        {3, "-1", {0x00, 0x01, 0x00, 0xA2, 0x50}},
        {2, "-1", {0x00, 0x01, 0x00, 0x1A, 0x50}},
        {5, "-1", {0x00, 0x01, 0x00, 0x12, 0xF0}},
        {5, "-1", {0x40, 0x1A, 0x56, 0x78, 0x34}},         // free-sum digits
        {5, "0150", {0x40, 0x12, 0x56, 0x78, 0x3C, 0xFF}},
        // Product 0x3FFF + 1 reaches bit 14: a free-sum line whose digits are not BCD.
        {5, "-1", {0x3F, 0xFF, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " version " << c.version << ", " << c.data.size()
                                        << " bytes");
        TKLRecord r = sentinelRecord();
        EXPECT_FALSE(decodeBlockRecord(c.kind, QString::fromLatin1(c.version), c.data, r));
        // Compares the whole record with fresh sentinels, so writing some fields before meeting a
        // bad digit would fail here.
        EXPECT_EQ(r, sentinelRecord());
    }
}

// ------------------------------------------------------------- rates

TEST(TapeRates, FourAsciiDigitsPerRateAndABcdTax)
{
    // Eight rates of four ASCII characters fill bytes 0..31, and the tax sits in bytes 32 and 33,
    // 34 bytes in all. "12a0", four 0xFF bytes and "1.50" each hold a non-digit and read 0.
    Bytes data;
    for (const char *rate : {"0000", "1250", "9999", "0075", "12a0", "\xFF\xFF\xFF\xFF", "1.50", "0100"})
        data.insert(data.end(), rate, rate + 4);
    data.push_back(0x18);
    data.push_back(0x00);
    // Rates land in indices 1..8; index 0 keeps the -5 it was filled with. "0100" reading 1.00
    // shows the four digits are hundredths.
    const std::array<double, 9> expected = {-5, 0, 12.50, 99.99, 0.75, 0, 0, 0, 1.00};

    // Both table types decode the same rates; they differ only in whether tax is written.
    for (int type : {1, 0}) {
        SCOPED_TRACE(type);
        std::array<double, 9> rates;
        rates.fill(-5);
        double tax = -7;
        ASSERT_TRUE(decodeRates(type, data, rates, tax));
        for (size_t i = 0; i < rates.size(); ++i)
            EXPECT_DOUBLE_EQ(rates[i], expected[i]) << "rate " << i;
        // Only the discount table carries the tax.
        EXPECT_DOUBLE_EQ(tax, type == 0 ? 18.0 : -7.0);
    }
}

TEST(TapeRates, TaxReadsZeroWhenUnsetOrNotBcd)
{
    // Tax is two BCD bytes, whole units then hundredths: 0x12 0x50 gives 12.50 and 0x00 0x05 gives
    // 0.05. A 0xFF or non-BCD nibble in either byte gives 0, and decodeRates still succeeds.
    const std::pair<Patch, double> cases[] = {
        {{{32, 0x12}, {33, 0x50}}, 12.50}, {{{32, 0xFF}, {33, 0xFF}}, 0.0}, {{{32, 0xFF}, {33, 0x00}}, 0.0},
        {{{32, 0x00}, {33, 0xFF}}, 0.0},   {{{32, 0x1A}, {33, 0x00}}, 0.0}, {{{32, 0x00}, {33, 0x05}}, 0.05},
    };
    for (const auto &[patch, expected] : cases) {
        SCOPED_TRACE(expected);
        std::array<double, 9> rates{};
        double tax = -7;
        // An all-'0' table of RatesSize bytes with only the tax bytes patched, so offsets 32 and
        // 33 must lie inside RatesSize.
        ASSERT_TRUE(decodeRates(0, patched(Bytes(RatesSize, '0'), patch), rates, tax));
        EXPECT_DOUBLE_EQ(tax, expected);
    }
}

TEST(TapeRates, WrongSizeChangesNothing)
{
    // One byte short and one byte over are both refused, and neither the rates nor the tax may
    // change.
    for (size_t n : {RatesSize - 1, RatesSize + 1}) {
        std::array<double, 9> rates;
        rates.fill(-5);
        double tax = -7;
        EXPECT_FALSE(decodeRates(0, Bytes(n, '1'), rates, tax));
        for (double r : rates)
            EXPECT_EQ(r, -5);
        EXPECT_EQ(tax, -7);
    }
}

// ------------------------------------------------------------ kind 9

// Item record 565 of section 2, a return of product 5: barcode 46012345,
// quantity 1.250 at the BCD price 12345.67.
const Bytes Item9 = {0x34, 0x92, 0x00, 0x00, 0x46, 0x01, 0x23, 0x45,
                     0x50, 0x12, 0x00, 0xF1, 0x23, 0x45, 0x67, 0x85};
// Receipt closing check 784 of shift 300 at 14:30, cashier 4, paid without
// cash, annulled, 7 item records: 100.00 with a 5 % discount gives 95.00.
const Bytes Receipt9 = {0x10, 0xB3, 0x14, 0x30, 0x2C, 0x01, 0x85, 0x00,
                        0x00, 0x27, 0x10, 0x00, 0x00, 0x25, 0x1C, 0x47};

TEST(TapeRecord9, DecodesItemsFreeSumLinesAndReceipts)
{
    // Every goods line of kind 9 leaves KLNo at 0; only the receipt rows carry a shift number.
    const auto item = [](int checkNo, int section, int prRet, int num) {
        return [=](TKLRecord &r) {
            r.KLNo = 0;
            r.CheckNo = checkNo;
            r.Section = section;
            r.PrRet = prRet;
            r.NumInBase = num;
        };
    };
    struct Case {
        const char *name;
        Bytes data;
        bool receipt;
        std::function<void(TKLRecord &)> expect;
    };
    // Goods sums traced: 1.25 x 12345.67 = 15432.0875 rounds to 15432.09, and 0.001 x 40265318.39
    // = 40265.31839 rounds to 40265.32. 0.005 x 1.00 rounds up to 0.01, where
    // productHundredthsEven would keep that tie at 0 hundredths. A quantity of 0 counts as 1, so
    // Sum equals Price.
    const Case cases[] = {
        {"BCD price, Sum 15432.0875 rounded", Item9, false,
         [&](TKLRecord &r) {
             item(565, 2, 1, 5)(r);
             r.Price = 12345.67;
             r.BarCode = QStringLiteral("46012345");
             r.Kol = 1.25;
             r.Sum = 15432.09;
         }},
        {"binary price, quantity 0 read as 1",
         {0xFF, 0x0F, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x00, 0x00, 0x00, 0x00, 0x01, 0xE2, 0x40, 0xBF}, false,
         [&](TKLRecord &r) {
             item(4096, 1, 0, 63)(r);
             r.Price = 1234.56;
             r.BarCode = QStringLiteral("123456789012");
             r.Kol = 1;
             r.Sum = 1234.56;
         }},
        {"largest binary price, all-zero barcode",
         {0x00, 0x70, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0xEF, 0xFF, 0xFF, 0xFF, 0x80}, false,
         [&](TKLRecord &r) {
             item(1, 8, 0, 0)(r);
             r.Price = 40265318.39;
             r.BarCode = QString();
             r.Kol = 0.001;
             r.Sum = 40265.32;
         }},
        {"half a cent rounds up", {0, 0, 0, 0, 0, 0, 0, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x80},
         false,
         [&](TKLRecord &r) {
             item(1, 1, 0, 0)(r);
             r.Price = 1.00;
             r.BarCode = QStringLiteral("1");
             r.Kol = 0.005;
             r.Sum = 0.01;
         }},
        // Barcode and quantity bytes of a free-sum line are not read at all.
        {"free-sum line", {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x99, 0x99, 0xC3},
         false,
         [&](TKLRecord &r) {
             item(2, 1, 0, 3)(r);
             r.BarCode = QString();
             r.Kol = 0;
             r.Sum = 99.99;
             r.Price = 0;
         }},
        {"receipt with a discount", Receipt9, true,
         [](TKLRecord &r) {
             r.BarCode = QString();
             r.KLNo = 300;
             r.CheckNo = 784;
             r.CashierNo = 4;
             r.PrRet = 1;
             r.DateTime = QStringLiteral("14:30");
             r.Credit = 1;
             r.Discount = -5;
             r.Sum = 95.00;
             r.NumInBase = 7;
             r.AnnTag = 1;
         }},
        {"receipt with a markup",
         {0x00, 0x00, 0x09, 0x05, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x2A, 0xF8, 0x02}, true,
         [](TKLRecord &r) {
             r.BarCode = QString();
             r.KLNo = 0;
             r.CheckNo = 0;
             r.CashierNo = 1;
             r.PrRet = 0;
             r.DateTime = QStringLiteral("09:05");
             r.Credit = 0;
             r.Discount = 10;
             r.Sum = 110.00;
             r.NumInBase = 2;
             r.AnnTag = 0;
         }},
        {"receipt total above 2^31 hundredths",
         {0x00, 0x70, 0x23, 0x59, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}, true,
         [](TKLRecord &r) {
             r.BarCode = QString();
             r.KLNo = 65535;
             r.CheckNo = 0;
             r.CashierNo = 8;
             r.PrRet = 0;
             r.DateTime = QStringLiteral("23:59");
             r.Credit = 0;
             r.Discount = 3;
             r.Sum = 42949672.95;
             r.NumInBase = 63;
             r.AnnTag = 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TKLRecord r = sentinelRecord();
        // end and receipt start opposite to what the decode must leave, so each write is proven.
        bool end = true, receipt = !c.receipt;
        ASSERT_TRUE(decodeRecord9(c.data, r, end, receipt));
        EXPECT_FALSE(end);
        EXPECT_EQ(receipt, c.receipt);
        TKLRecord want = sentinelRecord();
        c.expect(want);
        expectRecord(r, want);
    }
}

TEST(TapeRecord9, EndRecordSetsOnlyTheEndFlag)
{
    for (bool receiptBefore : {false, true}) {
        TKLRecord r = sentinelRecord();
        bool end = false, receipt = receiptBefore;
        // Sixteen 0xFF bytes form the end record. Only end changes, and receipt keeps whichever
        // value it had.
        ASSERT_TRUE(decodeRecord9(Bytes(16, 0xFF), r, end, receipt));
        EXPECT_TRUE(end);
        EXPECT_EQ(receipt, receiptBefore);
        EXPECT_EQ(r, sentinelRecord());
    }
}

TEST(TapeRecord9, FailureLeavesRecordAndFlagsAlone)
{
    // Replies must be exactly 16 bytes. Item9 passes with 0xF1 in byte 11, while 0xFA fails, so
    // only that byte's low nibble is a price digit. Receipts read hours and minutes from bytes 2
    // and 3 as BCD.
    const FailCase cases[] = {
        {"15 bytes", Bytes(Item9.begin(), Item9.end() - 1)},
        {"17 bytes", patched(Bytes(17, 0), {})},
        {"price's low digit", patched(Item9, {{11, 0xFA}})},
        {"price digits", patched(Item9, {{12, 0x2A}})},
        {"price cents", patched(Item9, {{14, 0xB0}})},
        {"quantity's middle byte", patched(Item9, {{9, 0x1A}})},
        {"quantity's integer digits", patched(Item9, {{10, 0xB0}})},
        {"hours", patched(Receipt9, {{2, 0x2A}})},
        {"minutes", patched(Receipt9, {{3, 0xF0}})},
        // Fifteen 0xFF bytes are no end record: a free-sum line with a price of 0xFF digits.
        {"almost an end record", patched(Bytes(16, 0xFF), {{0, 0xFE}})},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        TKLRecord r = sentinelRecord();
        bool end = true, receipt = true;
        EXPECT_FALSE(decodeRecord9(c.data, r, end, receipt));
        EXPECT_EQ(r, sentinelRecord());
        // A rejected record must leave end and receipt at true as well.
        EXPECT_TRUE(end);
        EXPECT_TRUE(receipt);
    }
}

// ----------------------------------------------------------- kind 10

// A sale by cashier 2 in section 5 on 05.11.2024 at 14:30, shift 42,
// product 258, 1.234 at 123.45 for 1234.56, tax 12.50, barcode 460123456789.
const Bytes Sale10 = {0x25, 0x00, 0x14, 0x30, 0x01, 0x02, 0x04, 0xD2, 0x00, 0x00, 0x01,
                      0xE2, 0x40, 0x00, 0x12, 0x50, 0x05, 0x11, 0x20, 0x24, 0x00, 0x2A,
                      0x04, 0x60, 0x12, 0x34, 0x56, 0x78, 0x90, 0x00, 0x30, 0x39, 0x01};

void sale10(TKLRecord &r)
{
    // Sale10 traced: byte 0 0x25 gives cashier 2 from the high nibble and section 5 from the low
    // one. Product 0x0102 = 258 comes from bytes 4..5, and quantity 0x04D2 = 1234 thousandths from
    // bytes 6..7 because byte 32 is 1. Sum 0x01E240 = 123456 hundredths comes from bytes 8..12,
    // KLNo 0x002A from bytes 20..21 and price 0x3039 from bytes 29..31. The date text has two
    // spaces before the time.
    r.CashierNo = 2;
    r.Section = 5;
    r.PrRet = 0;
    r.Credit = 0;
    r.AddSumTag = 0;
    r.SubSumTag = 0;
    r.TaraTag = 0;
    r.AnnTag = 0;
    r.DateTime = QStringLiteral("05.11.2024  14:30");
    r.KLNo = 42;
    r.NumInBase = 258;
    r.Kol = 1.234;
    r.Price = 123.45;
    r.Sum = 1234.56;
    r.Nalog = 12.50;
    r.BarCode = QStringLiteral("460123456789");
    r.Discount = 0;
}

// What a cash movement or a tare record clears.
void noGoods(TKLRecord &r)
{
    // PrRet becomes -1, not 0. Section and Sum are left out because cash movements zero the
    // section, while tare keeps both.
    r.NumInBase = 0;
    r.PrRet = -1;
    r.Kol = 0;
    r.Credit = 0;
    r.Discount = 0;
    r.Price = 0;
    r.Nalog = 0;
    r.BarCode = QString();
}

// Discount sums: quantity, price and amount bytes.
const Patch Two125For225 = {{6, 0x00}, {7, 0x02}, {32, 0x00}, {29, 0x00}, {30, 0x00}, {31, 0x7D},
                            {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0xE1}};

Patch plus(Patch a, const Patch &b)
{
    // Appends b after a, so with patched a later pair overrides Two125For225. The "no discount
    // without a quantity" row uses this to set byte 7 back to 0.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TapeRecord10, DecodesSalesCashMovementsTareAndDiscounts)
{
    // Byte 1 traced from these rows: bit 0 annuls, and bits 1..3 give the operation (1 return, 2
    // cash-less, 3 cash in, 4 cash out, 7 tare, 5 nothing). Bit 4 lies outside the operation. Bits
    // 5..6 give the discount mode, where 1 and 2 compute a discount and 3 does not. A section
    // nibble of 0 reads 16.
    const RecordCase cases[] = {
        {"sale", Sale10, sale10},
        {"section 0 is 16", patched(Sale10, {{0, 0x30}}),
         [](TKLRecord &r) {
             sale10(r);
             r.CashierNo = 3;
             r.Section = 16;
         }},
        {"whole units when d32 is not 1", patched(Sale10, {{32, 0x02}}),
         [](TKLRecord &r) {
             // Byte 32 other than 1 makes bytes 6..7 whole units, so 0x04D2 reads 1234. Sum stays
             // 1234.56, so it is not recomputed from quantity and price.
             sale10(r);
             r.Kol = 1234;
         }},
        {"annulled return", patched(Sale10, {{1, 0x03}}),
         [](TKLRecord &r) {
             sale10(r);
             r.PrRet = 1;
             r.AnnTag = 1;
         }},
        {"cash-less", patched(Sale10, {{1, 0x04}}),
         [](TKLRecord &r) {
             sale10(r);
             r.Credit = 1;
         }},
        {"operation 5 sets no tag", patched(Sale10, {{1, 0x0A}}), sale10},
        {"operation 8 does not exist: bits 1..3 only", patched(Sale10, {{1, 0x10}}), sale10},
        {"cash in", patched(Sale10, {{1, 0x06}}),
         [](TKLRecord &r) {
             sale10(r);
             noGoods(r);
             r.AddSumTag = 1;
             r.Section = 0;
         }},
        {"cash out of 2^32 hundredths", patched(Sale10, {{1, 0x08}, {8, 0x01}, {9, 0}, {10, 0}, {11, 0}, {12, 0}}),
         [](TKLRecord &r) {
             // Bytes 8..12 set to 0x0100000000 give 2^32 hundredths, so the amount is read wider
             // than 32 bits.
             sale10(r);
             noGoods(r);
             r.SubSumTag = 1;
             r.Section = 0;
             r.Sum = 42949672.96;
         }},
        {"tare keeps its section and sum", patched(Sale10, {{1, 0x0E}}),
         [](TKLRecord &r) {
             // Tare keeps section 5 and the base sale's Sum of 1234.56 while dropping the goods
             // fields.
             sale10(r);
             noGoods(r);
             r.TaraTag = 1;
         }},
        {"tax not BCD reads 0", patched(Sale10, {{14, 0x1F}}),
         [](TKLRecord &r) {
             // Byte 14 of 0x1F holds a non-BCD nibble; the record still decodes with Nalog 0
             // instead of failing.
             sale10(r);
             r.Nalog = 0;
         }},
        {"largest price", patched(Sale10, {{29, 0xFF}, {30, 0xFF}, {31, 0xFF}}),
         [](TKLRecord &r) {
             // Three 0xFF price bytes give 16777215 hundredths, the widest value bytes 29..31 can
             // hold.
             sale10(r);
             r.Price = 167772.15;
         }},
        {"discount mode 1", patched(Sale10, plus(Two125For225, {{1, 0x20}})),
         [](TKLRecord &r) {
             // Discount is Sum minus quantity times price, rounded with halves to even. Here 2 x
             // 1.25 = 2.50 against a Sum of 2.25 gives -0.25.
             sale10(r);
             r.Kol = 2;
             r.Price = 1.25;
             r.Sum = 2.25;
             r.Discount = -0.25;
         }},
        // 0.125 x 1.00 rounds to 0.12 (halves to even), so 0.10 - 0.12.
        {"discount mode 2, half to even",
         patched(Sale10, {{1, 0x40}, {6, 0x00}, {7, 0x7D}, {32, 0x01}, {29, 0}, {30, 0}, {31, 0x64},
                          {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0x0A}}),
         [](TKLRecord &r) {
             sale10(r);
             r.Kol = 0.125;
             r.Price = 1.00;
             r.Sum = 0.10;
             r.Discount = -0.02;
         }},
        // Ties that binary fractions cannot hold: the goods are worth
        // 6708.795 -> 6708.80, 0.005 -> 0.00 and 2.675 -> 2.68.
        {"discount of 12.750 x 526.18",
         patched(Sale10, {{1, 0x20}, {6, 0x31}, {7, 0xCE}, {32, 0x01}, {29, 0x00}, {30, 0xCD}, {31, 0x8A},
                          {8, 0}, {9, 0}, {10, 0x0A}, {11, 0x39}, {12, 0x30}}),
         [](TKLRecord &r) {
             // 0x31CE = 12750 thousandths and 0x00CD8A = 52618 hundredths. The Sum 0x0A3930 =
             // 670000 hundredths is 6700.00, and 6700.00 - 6708.80 = -8.80.
             sale10(r);
             r.Kol = 12.75;
             r.Price = 526.18;
             r.Sum = 6700;
             r.Discount = -8.80;
         }},
        {"discount of 0.100 x 0.05",
         patched(Sale10, {{1, 0x40}, {6, 0x00}, {7, 0x64}, {32, 0x01}, {29, 0}, {30, 0}, {31, 0x05},
                          {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0}}),
         [](TKLRecord &r) {
             // The goods come to 0.00 and the Sum is 0, so the discount is 0 as well.
             sale10(r);
             r.Kol = 0.1;
             r.Price = 0.05;
             r.Sum = 0;
             r.Discount = 0;
         }},
        {"discount of 2.675 x 1.00",
         patched(Sale10, {{1, 0x20}, {6, 0x0A}, {7, 0x73}, {32, 0x01}, {29, 0}, {30, 0}, {31, 0x64},
                          {8, 0}, {9, 0}, {10, 0}, {11, 0x01}, {12, 0x04}}),
         [](TKLRecord &r) {
             // 0x0A73 = 2675 thousandths. 2.675 goes up to 2.68 because 268 is even, and the Sum
             // 0x0104 = 2.60 gives -0.08.
             sale10(r);
             r.Kol = 2.675;
             r.Price = 1;
             r.Sum = 2.6;
             r.Discount = -0.08;
         }},
        {"discount mode 3 is no discount", patched(Sale10, plus(Two125For225, {{1, 0x60}})),
         [](TKLRecord &r) {
             sale10(r);
             r.Kol = 2;
             r.Price = 1.25;
             r.Sum = 2.25;
         }},
        {"no discount without a quantity", patched(Sale10, plus(Two125For225, {{1, 0x20}, {7, 0x00}})),
         [](TKLRecord &r) {
             // With Kol 0, even mode 1 computes no discount, and Discount keeps the 0 that sale10
             // sets.
             sale10(r);
             r.Kol = 0;
             r.Price = 1.25;
             r.Sum = 2.25;
         }},
        {"no discount without a price", patched(Sale10, plus(Two125For225, {{1, 0x40}, {31, 0x00}})),
         [](TKLRecord &r) {
             sale10(r);
             r.Kol = 2;
             r.Price = 0;
             r.Sum = 2.25;
         }},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        TKLRecord r = sentinelRecord();
        ASSERT_TRUE(decodeRecord10(c.data, r));
        TKLRecord want = sentinelRecord(); // CheckNo, NN, RateNo, Markup and TaxFlag stay
        c.expect(want);
        expectRecord(r, want);
    }
}

TEST(TapeRecord10, FailureLeavesTheRecordAlone)
{
    // A 33-byte reply is required. Every date byte in 16..19 and the time in bytes 2..3 must be
    // BCD, and one bad digit rejects the whole record. In kind 15, a bad date only empties
    // DateTime.
    const FailCase cases[] = {
        {"32 bytes", Bytes(Sale10.begin(), Sale10.end() - 1)},
        {"34 bytes", patched(Bytes(34, 0), {})},
        {"day", patched(Sale10, {{16, 0x3A}})},
        {"month", patched(Sale10, {{17, 0xC1}})},
        {"century", patched(Sale10, {{18, 0x2D}})},
        {"year", patched(Sale10, {{19, 0xA4}})},
        {"hours", patched(Sale10, {{2, 0x1F}})},
        {"minutes", patched(Sale10, {{3, 0xE0}})},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        TKLRecord r = sentinelRecord();
        EXPECT_FALSE(decodeRecord10(c.data, r));
        EXPECT_EQ(r, sentinelRecord());
    }
}

// ----------------------------------------------------------- kind 15

// A sale by cashier 3 in section 3 on 05.11.2024 at 14:30, shift 42, check
// 257, product 258, 2 at 123.45, tax 20, accrued 3, barcode 460123456789.
const Bytes Sale15 = {0x20, 0x1E, 0x0E, 0x05, 0x0B, 0x18, 0x00, 0x2A, 0x01, 0x00, 0x77, 0x77, 0x93, 0x00, 0x00,
                      0x02, 0x01, 0x02, 0x14, 0x03, 0x00, 0x30, 0x39, 0x04, 0x60, 0x12, 0x34, 0x56, 0x78};

void sale15(TKLRecord &r)
{
    // Sale15 traced: byte 0 0x20 gives cashier bits 2 plus one, 3, and operation 0. Minute, hour,
    // day, month and year are binary in bytes 1..5 (0x1E, 0x0E, 0x05, 0x0B, and 0x18 for 2024).
    // KLNo 0x002A comes from bytes 6..7, and quantity 2 from bytes 14..15. Product 0x0102 comes
    // from bytes 16..17, tax 0x14 = 20 from byte 18 and NN 3 from byte 19. Price 0x3039 comes from
    // bytes 20..22. Sum 2 x 123.45 = 246.90 is computed, and the date text has one space.
    r.CashierNo = 3;
    r.PrRet = 0;
    r.Credit = 0;
    r.AddSumTag = 0;
    r.SubSumTag = 0;
    r.TaraTag = 0;
    r.DateTime = QStringLiteral("05.11.2024 14:30");
    r.KLNo = 42;
    r.CheckNo = 257;
    r.Section = 3;
    r.Kol = 2;
    r.Price = 123.45;
    r.Sum = 246.90;
    r.Discount = 0;
    r.Nalog = 20;
    r.NN = 3;
    r.NumInBase = 258;
    r.BarCode = QStringLiteral("460123456789");
}

TEST(TapeRecord15, DecodesSalesCashMovementsTareAndDiscounts)
{
    // For rows where only DateTime differs. An impossible date, hour 24 or minute 60 empties
    // DateTime without failing the decode. 29 February passes only in a leap year, and the year
    // byte is added to 2000, so the edge rows give 2000 and 2099.
    const auto saleAt = [](const char *dateTime) {
        return [=](TKLRecord &r) {
            sale15(r);
            r.DateTime = QString::fromLatin1(dateTime);
        };
    };
    // Masks traced: 0x9E keeps six bits for the minute, 0xEE and 0xE5 keep five for hour and day,
    // 0xFB four for the month and 0x98 seven for the year. Bit 6 of the minute byte switches the
    // quantity to thousandths, so 0x5E with 0x04D2 gives 1.234 and Sum 1.234 x 123.45 = 152.3373
    // rounds to 152.34.
    const RecordCase cases[] = {
        {"sale", Sale15, sale15},
        {"the 33-byte reply", concat(Sale15, {0xAA, 0xBB, 0xCC, 0xDD}), sale15},
        {"return", patched(Sale15, {{0, 0x21}}),
         [](TKLRecord &r) {
             sale15(r);
             r.PrRet = 1;
         }},
        {"cash-less", patched(Sale15, {{0, 0x22}}),
         [](TKLRecord &r) {
             sale15(r);
             r.Credit = 1;
         }},
        {"operation 7 is no tare, cashier bits 4..6", patched(Sale15, {{0, 0xF7}}),
         [](TKLRecord &r) {
             sale15(r);
             r.CashierNo = 8;
         }},
        {"date and time bits beyond their fields", patched(Sale15, {{1, 0x9E}, {2, 0xEE}, {3, 0xE5}, {4, 0xFB}, {5, 0x98}}),
         sale15},
        {"quantity in thousandths", patched(Sale15, {{1, 0x5E}, {14, 0x04}, {15, 0xD2}}),
         [](TKLRecord &r) {
             sale15(r);
             r.Kol = 1.234;
             r.Sum = 152.34; // 152.3373
         }},
        {"discount of -10 % on 99.99", patched(Sale15, {{13, 0xF6}, {14, 0}, {15, 1}, {20, 0x00}, {21, 0x27}, {22, 0x0F}}),
         [](TKLRecord &r) {
             // Byte 13 is a signed percent, 0xF6 being -10. -10 % of 99.99 = -9.999 rounds by
             // magnitude to -10.00, and +5 % of 246.90 = 12.345 rounds to 12.35.
             sale15(r);
             r.Kol = 1;
             r.Price = 99.99;
             r.Sum = 99.99;
             r.Discount = -10.00; // -9.999
         }},
        {"markup of 5 %", patched(Sale15, {{13, 0x05}}),
         [](TKLRecord &r) {
             sale15(r);
             r.Discount = 12.35; // 12.345
         }},
        {"cash in", patched(Sale15, {{0, 0x23}, {12, 0x00}, {13, 0x00}, {14, 0x01}, {15, 0xE2}, {16, 0x40}}),
         [](TKLRecord &r) {
             // For cash movements, bytes 12..16 are the amount: 0x01E240 = 123456 hundredths, or
             // 1234.56. Section and NN become 0.
             sale15(r);
             noGoods(r);
             r.NN = 0;
             r.Section = 0;
             r.AddSumTag = 1;
             r.Sum = 1234.56;
         }},
        {"cash out, section and discount bytes in the amount",
         patched(Sale15, {{0, 0x24}, {12, 0x01}, {13, 0x05}, {14, 0}, {15, 0}, {16, 0}}),
         [](TKLRecord &r) {
             sale15(r);
             noGoods(r);
             r.NN = 0;
             r.Section = 0;
             r.SubSumTag = 1;
             r.Sum = 43788533.76; // 2^32 + 5 x 2^24 hundredths
         }},
        {"tare keeps section and sum", patched(Sale15, {{0, 0x28}, {13, 0x05}}),
         [](TKLRecord &r) {
             // Tare zeroes the goods fields and NN but keeps section 3 and the sale's Sum. The 5
             // in byte 13 is not applied, so Discount stays 0.
             sale15(r);
             noGoods(r);
             r.NN = 0;
             r.TaraTag = 1;
         }},
        {"month 0", patched(Sale15, {{4, 0x00}}), saleAt("")},
        {"day 0", patched(Sale15, {{3, 0x00}}), saleAt("")},
        {"31 April", patched(Sale15, {{3, 31}, {4, 4}}), saleAt("")},
        {"29 February 2023", patched(Sale15, {{3, 29}, {4, 2}, {5, 23}}), saleAt("")},
        {"29 February 2024", patched(Sale15, {{3, 29}, {4, 2}, {5, 24}}), saleAt("29.02.2024 14:30")},
        {"hour 24", patched(Sale15, {{2, 24}}), saleAt("")},
        {"minute 60", patched(Sale15, {{1, 60}}), saleAt("")},
        {"first minute of 2000", patched(Sale15, {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 0}}), saleAt("01.01.2000 00:00")},
        {"last minute of 2099", patched(Sale15, {{1, 59}, {2, 23}, {3, 31}, {4, 12}, {5, 99}}),
         saleAt("31.12.2099 23:59")},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        TKLRecord r = sentinelRecord();
        ASSERT_TRUE(decodeRecord15(c.data, r));
        TKLRecord want = sentinelRecord(); // AnnTag, RateNo, Markup and TaxFlag stay
        c.expect(want);
        expectRecord(r, want);
    }
}

TEST(TapeRecord15, ShortReplyChangesNothing)
{
    TKLRecord r = sentinelRecord();
    // One byte under Record15Size is refused. The 33-byte case above is accepted, so longer
    // replies pass.
    EXPECT_FALSE(decodeRecord15(std::span(Sale15).first(Record15Size - 1), r));
    EXPECT_EQ(r, sentinelRecord());
}

// ------------------------------------------------------- record count

TEST(TapeRecordCount, TwoBytesHighFirst)
{
    // 0x01, 0x2C gives 0x012C = 300. Any other length, empty included, gives no value.
    const std::pair<Bytes, std::optional<int>> cases[] = {
        {{0x00, 0x00}, 0}, {{0x01, 0x2C}, 300}, {{0xFF, 0xFF}, 65535},
        {{0x01}, std::nullopt}, {{0x01, 0x2C, 0x00}, std::nullopt}, {{}, std::nullopt},
    };
    for (const auto &[data, expected] : cases) {
        SCOPED_TRACE(data.size());
        EXPECT_EQ(decodeRecordCount(data), expected);
    }
}

// ------------------------------------------------------------ free sums

TEST(TapeFreeSums, DecodesKind5BcdAndKind9Binary)
{
    struct Case {
        const char *name;
        int kind;
        Bytes data;
        const char *sale, *ret;
    };
    // Kind 5 reads each sum as BCD, lowest byte first with the cents there, so 0x56, 0x34, 0x12
    // and 0x98 in byte 6 give 980000001234.56. A non-BCD nibble makes only that sum 0. Kind 9
    // reads five bytes per sum as binary hundredths, low byte first: 0x10, 0x27 gives 100.00, and
    // 0x01 in byte 12 gives 2^32 hundredths. Bytes 5..7 and 13..15 are ignored.
    const Case cases[] = {
        // b7 and b15 are not used.
        {"kind 5", 5,
         {0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x98, 0xFF, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0xFF},
         "980000001234.56", "999999999999.99"},
        {"kind 5, a sum that is not BCD reads 0", 5,
         {0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         "0", "0.05"},
        {"kind 5, fraction not BCD", 5,
         {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         "0.10", "0"},
        {"kind 9", 9,
         {0x10, 0x27, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF},
         "100.00", "42949672.96"},
        {"kind 9, largest", 9,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         "10995116277.75", "0.01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 99, 1.11 and 2.22 are sentinels; Section must come out as the 7 passed to decodeFreeSum,
        // not from the reply.
        TFreeSum sum{99, money("1.11"), money("2.22")};
        ASSERT_TRUE(decodeFreeSum(c.kind, 7, c.data, sum));
        EXPECT_EQ(sum.Section, 7);
        EXPECT_EQ(sum.SaleSum, money(c.sale));
        EXPECT_EQ(sum.RetSum, money(c.ret));
    }
}

TEST(TapeFreeSums, WrongSizeChangesNothing)
{
    // Both kinds refuse replies one byte shorter or longer than FreeSumSize and leave every field
    // of the free sum unchanged.
    for (int kind : {5, 9})
        for (size_t n : {FreeSumSize - 1, FreeSumSize + 1}) {
            const TFreeSum before{99, money("1.11"), money("2.22")};
            TFreeSum sum = before;
            EXPECT_FALSE(decodeFreeSum(kind, 7, Bytes(n, 0), sum));
            EXPECT_EQ(sum, before);
        }
}

} // namespace
