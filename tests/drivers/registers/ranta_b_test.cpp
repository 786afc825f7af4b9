// "ККМ Ранта-Б": length-prefixed frames, the 37-byte product image and the
// journal lines, as bytes.

#include "drivers/registers/ranta_b.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::rantab;
using Bytes = std::vector<uint8_t>;

namespace {

Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

TEST(RantaBFrames, LengthAddressCodeDataAndSum)
{
    const uint8_t number[2] = {0x00, 0x05};
    // A zero byte, then the count of bytes that follow: address, code, data and sum. The sum is
    // the low byte of address + code + data: 0C + 08 + 05 = 0x19, and FF + 0A = 0x109, which gives
    // 0x09.
    EXPECT_EQ(frame(0x0C, CmdReadProduct, number), (Bytes{0x00, 0x05, 0x0C, 0x08, 0x00, 0x05, 0x19}));
    EXPECT_EQ(frame(0xFF, CmdJournalCount), (Bytes{0x00, 0x03, 0xFF, 0x0A, 0x09}));

    const Bytes good{0x00, 0x04, 0x0C, 0x89, 0x01, 0x96};
    // An intact frame needs the leading zero, a count matching the bytes that follow, and the sum
    // 0C + 89 + 01 = 0x96.
    EXPECT_TRUE(frameIntact(good));
    EXPECT_FALSE(frameIntact(Bytes{0x01, 0x04, 0x0C, 0x89, 0x01, 0x96})) << "first byte";
    EXPECT_FALSE(frameIntact(Bytes{0x00, 0x05, 0x0C, 0x89, 0x01, 0x96})) << "length";
    EXPECT_FALSE(frameIntact(Bytes{0x00, 0x04, 0x0C, 0x89, 0x01, 0x97})) << "sum";
    EXPECT_FALSE(frameIntact(Bytes{0x00, 0x01, 0x0C})) << "too short";
}

TEST(RantaBImage, ProductImagesAsBytes)
{
    TTovar t;
    t.Name = QStringLiteral("Сыр");
    t.Code = QStringLiteral("12345678");
    t.Price = money("12345.67");
    t.Section = 3;
    t.TovarType = 1;
    const Encoded e = encodeImage(t);
    ASSERT_EQ(e.error, 0);
    // Name in 15 blank-padded bytes, the code as 13 ASCII digits with leading zeros, the price as
    // seven digits one per byte (12345.67 gives 1 to 7), the section less one, then TovarType.
    const Image expected{0x91, 0xEB, 0xE0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                         '0',  '0',  '0',  '0', '0', '1', '2', '3', '4', '5', '6', '7', '8',
                         1,    2,    3,    4,   5,   6,   7,   2,   1};
    EXPECT_EQ(e.image, expected);

    TTovar back;
    ASSERT_TRUE(decodeImage(e.image, back));
    EXPECT_EQ(back.Name, QStringLiteral("Сыр            "));
    EXPECT_EQ(back.Code, QStringLiteral("12345678")); // 0000012345678 without its zeros
    EXPECT_EQ(back.Price, t.Price);
    EXPECT_EQ(back.Section, 3);
    EXPECT_EQ(back.TovarType, 1);

    // The code: a longer one keeps its first 13 characters.
    t.Code = QStringLiteral("46012345678901");
    // A code longer than 13 characters keeps only its first 13.
    const Image longCode = encodeImage(t).image;
    EXPECT_EQ(std::string(longCode.begin() + 15, longCode.begin() + 28), "4601234567890");

    struct Case {
        const char *price;
        int section, error;
    };
    // Seven price digits allow up to 99999.99, and 99999.994 rounds to fit; the section is stored
    // less one in a byte, so 1..256 fit while 0 and 257 give error 8.
    for (const Case &c : {Case{"99999.99", 1, 0}, Case{"100000", 1, 7}, Case{"99999.994", 1, 0}, Case{"-0.01", 1, 7},
                          Case{"1", 256, 0}, Case{"1", 257, 8}, Case{"1", 0, 8}}) {
        t.Price = money(c.price);
        t.Section = c.section;
        EXPECT_EQ(encodeImage(t).error, c.error) << c.price << ' ' << c.section;
    }

    Image bad = e.image;
    // A price digit byte above 9 makes decoding fail, and an all-zero code reads back as empty.
    bad[30] = 10;
    EXPECT_FALSE(decodeImage(bad, back));
    Image zero = e.image;
    std::fill(zero.begin() + 15, zero.begin() + 28, uint8_t('0'));
    ASSERT_TRUE(decodeImage(zero, back));
    EXPECT_TRUE(back.Code.isEmpty());
}

// Builds a 38-byte journal answer with 36 in the count byte and the record answer code at 3; the
// product is big-endian at 28..29, the quantity at 30..31, the type at 32 and the weighed flag at
// 35.
Bytes journalAnswer(int product, int quantity, int type, bool weighed)
{
    Bytes a(38, 0);
    a[1] = 36;
    a[3] = AnsJournalRecord;
    a[4] = 1;
    a[28] = uint8_t(product >> 8);
    a[29] = uint8_t(product);
    a[30] = uint8_t(quantity >> 8);
    a[31] = uint8_t(quantity);
    a[32] = uint8_t(type);
    a[35] = weighed ? 1 : 0;
    return a;
}

TEST(RantaBJournal, LinesAndWhatTheyAdd)
{
    struct Case {
        const char *what;
        int product, quantity, type;
        bool weighed, counts;
        double adds;
    };
    // A quantity of 0 counts as 1, and a weighed quantity is in thousandths, except that a weighed
    // 1 counts as one piece; type 1 negates the quantity, while types 3 and 4 and products outside
    // 1..1800 do not count.
    const Case cases[] = {
        {"sale", 5, 3, 0, false, true, 3},
        {"quantity 0 counts as 1", 5, 0, 0, false, true, 1},
        {"weighed 2500", 5, 2500, 2, true, true, 2.5},
        {"weighed 1 is one piece", 5, 1, 0, true, true, 1},
        {"return", 5, 2, 1, false, true, -2},
        {"weighed return", 5, 500, 1, true, true, -0.5},
        {"cash-in", 5, 2, 3, false, false, 0},
        {"cash-out", 5, 2, 4, false, false, 0},
        {"product 0", 0, 2, 0, false, false, 0},
        {"product 1800", 1800, 2, 0, false, true, 2},
        {"product 1801", 1801, 2, 0, false, false, 0},
    };
    for (const Case &c : cases) {
        const auto line = journalLine(journalAnswer(c.product, c.quantity, c.type, c.weighed));
        ASSERT_TRUE(line) << c.what;
        EXPECT_EQ(countsForProduct(*line), c.counts) << c.what;
        if (c.counts) {
            EXPECT_DOUBLE_EQ(lineQuantity(*line), c.adds) << c.what;
        }
    }
    // Thirty-six zero bytes are not taken as a journal answer.
    EXPECT_FALSE(journalLine(Bytes(36, 0)));
}

} // namespace
