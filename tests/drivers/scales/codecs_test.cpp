// The scale records byte by byte: what the drivers send for the values the
// scales refuse, and how they read what the scales hold.

#include "drivers/scales/kvim.h"
#include "drivers/scales/larm.h"
#include "drivers/scales/lm30.h"
#include "drivers/scales/tirosv5.h"
#include "exchange/device.h"

#include <gtest/gtest.h>

using namespace kvelto;

namespace {

using Bytes = std::vector<uint8_t>;

// Tests the scale codecs of the LM30, Tiros V5, Kvim and Larm drivers: values the scales cannot
// hold are sent as zeros, and held bytes are read back into label records. part() copies n bytes
// from a fixed-size record starting at `from`, so each assertion names one field's byte range.
template <size_t N>
Bytes part(const std::array<uint8_t, N> &a, size_t from, size_t n)
{
    return Bytes(a.begin() + std::ptrdiff_t(from), a.begin() + std::ptrdiff_t(from + n));
}

TEST(Lm30Codec, ShelfLifeCodeAndPrice)
{
    // Shelf life goes to bytes 10..12 either as a dd.mm.yy date written year, month, day, or as a
    // day count up to 999, little-endian (999 = 0x03E7). A count of 1000, a date not in two-digit
    // dd.mm.yy form, empty text and text with letters all give zeros.
    struct Row { const char *life; Bytes bytes; };
    const Row lives[] = {
        {"15.03.11", {11, 3, 15}}, {"30", {30, 0, 0}},   {"999", {0xE7, 3, 0}}, {"1000", {0, 0, 0}},
        {"12.5.09", {0, 0, 0}},    {"1.03.2011", {0, 0, 0}}, {"", {0, 0, 0}},   {"10d", {0, 0, 0}},
    };
    for (const Row &r : lives) {
        TLabelRecord l;
        l.ShelfLife = QString::fromLatin1(r.life);
        EXPECT_EQ(part(lm30::encodePlu(l), 10, 3), r.bytes) << r.life;
    }
    struct CodeRow { const char *code; uint32_t value; };
    // The code is a 24-bit little-endian number in bytes 2..4, with leading zeros dropped; a
    // non-digit, more than six digits or an empty code gives 0.
    for (const CodeRow &r : {CodeRow{"12A", 0}, {"00042", 42}, {"999999", 999999}, {"1234567", 0}, {"", 0}}) {
        TLabelRecord l;
        l.Code = QString::fromLatin1(r.code);
        const auto rec = lm30::encodePlu(l);
        EXPECT_EQ(uint32_t(rec[2] | rec[3] << 8 | rec[4] << 16), r.value) << r.code;
    }
    TLabelRecord l;
    // 9999.99 goes as 999999 = 0x0F423F, low byte first, in bytes 5..7.
    l.Price = Currency::fromUnits(9999) + Currency::fromRaw(9900);
    EXPECT_EQ(part(lm30::encodePlu(l), 5, 3), (Bytes{0x3F, 0x42, 0x0F}));
    // A negative price and a negative tare both go as zeros across bytes 5..9.
    l.Price = Currency::fromUnits(-1);
    l.Tare = -0.5;
    EXPECT_EQ(part(lm30::encodePlu(l), 5, 5), (Bytes{0, 0, 0, 0, 0}));
}

TEST(Lm30Codec, ReadingTheScalesRecords)
{
    lm30::PluRecord r{};
    r[2] = 0x39; r[3] = 0x30;                 // code 12345
    r[10] = 0x2C; r[11] = 0x01; r[12] = 0;    // 300 days
    r[13] = 0xFF; r[14] = 'A';                // name 1 empty
    r[37] = 'B'; r[38] = 0; r[39] = 'C';      // name 2 without its zero bytes
    TLabelRecord l;
    lm30::decodePlu(r, l);
    EXPECT_EQ(l.Code, "12345");
    EXPECT_EQ(l.ShelfLife, "300");
    EXPECT_TRUE(l.Name.isEmpty());
    EXPECT_EQ(l.Name2, "BC");
    // A zero in byte 12 makes the three bytes a day count (0x012C = 300); otherwise they read as
    // year, month, day: 9, 12, 1 gives 01.12.09.
    r[10] = 9; r[11] = 12; r[12] = 1;
    lm30::decodePlu(r, l);
    EXPECT_EQ(l.ShelfLife, "01.12.09");

    lm30::LineBytes line;
    line.fill(' ');
    line[0] = 'x'; line[1] = 0; line[2] = 'y';
    // A line ends at its first zero byte, unlike name 2 above, whose zero bytes are skipped; a
    // leading 0xFF means an empty line.
    EXPECT_EQ(lm30::decodeLine(line), "x");
    line[0] = 0xFF;
    EXPECT_TRUE(lm30::decodeLine(line).isEmpty());
    const std::array<uint8_t, 3> weight{0x39, 0x30, 0x00};
    // Values are little-endian thousandths: 0x3039 = 12345 gives 12.345.
    EXPECT_DOUBLE_EQ(lm30::decodeValue(weight), 12.345);
    // PLU numbers outside 1..999 become 1.
    EXPECT_EQ(lm30::pluNumber(0), 1);
    EXPECT_EQ(lm30::pluNumber(1000), 1);
    EXPECT_EQ(lm30::pluNumber(999), 999);
}

TEST(Lm30Codec, LabelFormatAsSent)
{
    struct Row { uint8_t kind, length; std::array<uint8_t, 2> sent; };
    // Kind 0 always sends length 40, and kind 1 keeps 60 but sends 35 as 30. Kind 2 sends 30 and
    // kind 3 sends 0, while unknown kind 7 goes as kind 0 with its own length.
    const Row rows[] = {
        {0, 30, {0, 40}}, {0, 20, {0, 40}}, {1, 60, {1, 60}}, {1, 35, {1, 30}},
        {2, 100, {2, 30}}, {3, 60, {3, 0}}, {7, 50, {0, 50}},
    };
    for (const Row &r : rows) {
        TLabelFormat f;
        f.LabelKind = r.kind;
        f.LabelLen = r.length;
        EXPECT_EQ(lm30::encodeFormat(f), r.sent) << int(r.kind) << " " << int(r.length);
    }
    TLabelFormat b60;
    b60.LabelKind = 1;
    b60.LabelLen = 60;
    // A kind 1 label of length 60 holds 186 characters over 6 lines.
    EXPECT_EQ(labelFormatCapacity(b60), 186);
    EXPECT_EQ(labelFormatLines(b60), 6);
}

TEST(TirosV5Codec, CodesAndAnswers)
{
    TTovar t;
    t.Code = QStringLiteral("1234");
    t.WorkingLife = QStringLiteral("01.02.03");
    // The code goes as a three-byte big-endian number at 5..7 (1234 = 0x0004D2); a six-digit code
    // is refused with error 6.
    const auto frame = tirosv5::writeFrame(1, 0, t, QDate(2024, 1, 1));
    ASSERT_TRUE(frame);
    EXPECT_EQ(part(*frame, 5, 3), (Bytes{0x00, 0x04, 0xD2}));
    int error = 0;
    t.Code = QStringLiteral("123456");
    EXPECT_FALSE(tirosv5::writeFrame(1, 0, t, QDate(2024, 1, 1), &error));
    EXPECT_EQ(error, 6);

    TTovar read;
    // An answer's last byte is the sum of the bytes before it (6 + 1 + 2 = 9), and its second byte
    // must match the address asked for.
    const Bytes wrongSum{6, 1, 2, 0, 0, 0};
    EXPECT_FALSE(tirosv5::decodeAnswer(wrongSum, 1, read));
    const Bytes otherAddress{6, 2, 2, 0, 0, 10};
    EXPECT_FALSE(tirosv5::decodeAnswer(otherAddress, 1, read));
    const Bytes empty{6, 1, 2, 0, 0, 9};
    // A well-formed answer with no product data still decodes as success.
    EXPECT_TRUE(tirosv5::decodeAnswer(empty, 1, read));
}

TEST(KvimCodec, RecordFields)
{
    TLabelRecord l;
    l.Code = QStringLiteral("12A");
    l.ShelfLife = QStringLiteral("05");
    // A code with a letter gives six zero bytes at 4..9; a shelf life of 05 days goes as 00 00 05
    // at 70..72.
    const auto r = kvim::encodeRecord(1, l);
    EXPECT_EQ(part(r, 4, 6), (Bytes{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(part(r, 70, 3), (Bytes{0, 0, 0x05}));
    auto held = r;
    held[4] = 5; held[5] = 4; held[6] = 3; held[7] = 2; held[8] = 1; held[9] = 9; // 912345
    // BCD bytes 31 12 24 at 70..72 read back as a date.
    held[70] = 0x31; held[71] = 0x12; held[72] = 0x24;
    TLabelRecord back;
    kvim::decodeRecord(held, back);
    EXPECT_EQ(back.Code, "91234");
    EXPECT_EQ(back.ShelfLife, "31.12.24");
}

TEST(LarmCodec, LineFieldsAndFileLines)
{
    TLabelRecord l;
    l.ShelfLife = QStringLiteral("10");
    // The upload line has 23 tab-separated fields, with the PLU number first.
    const QStringList f = larm::pluLine(5, l).split(u'\t');
    ASSERT_EQ(f.size(), 23);
    EXPECT_EQ(f[0], "5");
    EXPECT_EQ(f[12], "2");

    TLabelRecord r;
    // The file line is semicolon-separated; fields that are not numbers leave Price as it was and
    // leave ShelfLife and Code empty.
    larm::parsePluLine(QStringLiteral("1;Имя;Имя 2;abc;;x;;;z;;;1"), r);
    EXPECT_EQ(r.Name, "Имя");
    EXPECT_EQ(r.Price, Currency()); // not a number: stays
    EXPECT_TRUE(r.ShelfLife.isEmpty());
    EXPECT_TRUE(r.Code.isEmpty());
    EXPECT_EQ(r.PieceFlag, 1);
    TLabelRecord none;
    // An empty line yields "0" for shelf life and code rather than empty text.
    larm::parsePluLine(QString(), none);
    EXPECT_EQ(none.ShelfLife, "0");
    EXPECT_EQ(none.Code, "0");

    EXPECT_EQ(larm::loadError(1), 0);
    EXPECT_EQ(larm::loadError(9), 19);
    EXPECT_EQ(larm::loadAutomationCode(4), 28);
}

} // namespace
