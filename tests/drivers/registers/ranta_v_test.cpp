// "ККМ Ранта-В": the 11-byte headers and their checks, and the 14-byte
// product record, as bytes.

#include "drivers/registers/ranta_v.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::rantav;
using Bytes = std::vector<uint8_t>;

namespace {

// Checks the Ranta-V codecs against bytes worked out by hand. They cover the 11-byte request
// header, whose last byte is 0xFF minus the low byte of the sum of the first ten, and the write
// request built on it. They also cover the answer-header check and the 14-byte product record,
// with its binary price, BCD code, code/section nibble byte, quantity and odd sum byte. money()
// turns a literal into Currency, and every literal here parses.
Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

TEST(RantaVFrames, HeadersAndWrites)
{
    // Records are 14 bytes apart from 0x1A84: record n sits at 0x1A84 + 14 * (n - 1).
    EXPECT_EQ(recordAddress(1), 0x1A84);
    EXPECT_EQ(recordAddress(100), 0x1A84 + 14 * 99);
    // Checksum traced: 0xA1 + 0x0E + 0x1A + 0x84 + 0x0C = 0x159, and 0xFF - 0x59 = 0xA6.
    EXPECT_EQ(header(false, 14, 0x1A84, 12), (Header{0xA1, 0x00, 0x00, 0x0E, 0x1A, 0x84, 0x00, 0x00, 0x00, 0x0C, 0xA6}));
    const Bytes data{0x01, 0xFF};
    // A write sets byte 1 of the header and puts the data length in byte 3, then appends the data
    // bytes and a trailing 0x00 after the checksum.
    const Bytes w = writeRequest(0x00A3, data, 0x01020304);
    EXPECT_EQ(w, (Bytes{0xA1, 0x01, 0x00, 0x02, 0x00, 0xA3, 0x01, 0x02, 0x03, 0x04,
                        uint8_t(0xFF - ((0xA1 + 1 + 2 + 0xA3 + 1 + 2 + 3 + 4) & 0xFF)), 0x01, 0xFF, 0x00}));

    Header a = header(false, 14, 0x1A84, 12);
    EXPECT_TRUE(answerHeaderOk(a, 12));
    EXPECT_FALSE(answerHeaderOk(a, 13));
    // Flipping one bit of the checksum byte alone is enough for the header to be refused.
    a[10] ^= 1;
    EXPECT_FALSE(answerHeaderOk(a, 12));
}

TEST(RantaVRecord, RecordsAsBytes)
{
    TTovar t;
    t.Code = QStringLiteral("1230000000000");
    t.Price = money("1.23");
    t.Section = 2;
    const auto r = encodeRecord(t);
    ASSERT_TRUE(r);
    // Price 1.23 is 123 = 0x7B in bytes 0..2, and the first twelve code digits are BCD in 3..8.
    // Byte 9 holds the thirteenth digit high and section minus one low. The last byte is the sum
    // of the rest with bit 0 set.
    const Record expected{0x00, 0x00, 0x7B, 0x12, 0x30, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                          uint8_t((0x7B + 0x12 + 0x30 + 0x01) | 1)};
    EXPECT_EQ(*r, expected);

    t.Code = QStringLiteral("4601234567893");
    t.Price = money("167772.15");
    t.Section = 4;
    const auto r2 = encodeRecord(t);
    ASSERT_TRUE(r2);
    // 167772.15 is 0xFFFFFF kopecks, the largest three bytes hold; byte 9 = 0x33 is the last code
    // digit 3 and section 4 - 1.
    EXPECT_EQ(Bytes(r2->begin(), r2->begin() + 10), (Bytes{0xFF, 0xFF, 0xFF, 0x46, 0x01, 0x23, 0x45, 0x67, 0x89, 0x33}));
    TTovar back;
    // The name is not part of the record, so decoding leaves it as it was.
    back.Name = QStringLiteral("kept");
    ASSERT_TRUE(decodeRecord(*r2, back));
    EXPECT_EQ(back.Code, t.Code);
    EXPECT_EQ(back.Price, t.Price);
    EXPECT_EQ(back.Section, 4);
    EXPECT_EQ(back.Name, QStringLiteral("kept"));

    // A quantity and its sum; clearing gives the sum of the rest with bit 0.
    Record q = *r;
    // Bytes 10..12 hold the quantity in thousandths: 0x0009C4 = 2500 gives 2.5.
    q[10] = 0x00;
    q[11] = 0x09;
    q[12] = 0xC4;
    EXPECT_DOUBLE_EQ(recordQuantity(q), 2.5);
    EXPECT_EQ(recordSum(q) & 1, 1);

    t.Code = QStringLiteral("12A0000000000");
    EXPECT_FALSE(encodeRecord(t));
    t.Code = QStringLiteral("123");
    EXPECT_FALSE(encodeRecord(t)) << "the device object pads the code first";

    // An all-0xFF record decodes as an empty slot with section 1 rather than failing.
    Record erased;
    erased.fill(0xFF);
    ASSERT_TRUE(decodeRecord(erased, back));
    EXPECT_TRUE(back.Code.isEmpty());
    EXPECT_EQ(back.Section, 1);
    Record badNibble = *r;
    badNibble[4] = 0x3A;
    EXPECT_FALSE(decodeRecord(badNibble, back));
}

} // namespace
