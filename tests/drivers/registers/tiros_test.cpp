// The select-link registers' codecs byte by byte: address bytes, frames,
// the three product images with their write checks, the accounting and
// barcode answers, and the journal records of kinds 8 and 20.

#include "drivers/registers/tiros.h"

#include "core/codepage.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::tiros;
using kvelto::testsupport::Bytes;

namespace {

// Tests the select-link register codecs one piece at a time: the inverted-BCD address byte, the
// baud codes, and the length-command-data-checksum frame with its answer check. They also cover
// the three 32-byte product images (kinds 4, 8 and 20) with their per-kind write errors, the
// accounting and barcode answers, and the kind 8 and kind 20 journal records read as sales and as
// tape lines. money() and product() build inputs, and bytes() cuts a range out of an image.
// record8() and record20() append the inverted checksum, so each case states only its meaningful
// bytes.
Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

// The default name is always set, so every image test has a name to cut or pad.
TTovar product(const char *code, const char *price, int section = 1, int tg = 0)
{
    TTovar t;
    t.Code = QString::fromUtf8(code);
    t.Name = QStringLiteral("Молоко");
    t.Price = money(price);
    t.Section = section;
    t.TG = tg;
    return t;
}

Bytes bytes(const Image &img, int from, int count) { return Bytes(img.begin() + from, img.begin() + from + count); }

using Span32 = std::span<const uint8_t, ImageSize>;

TEST(TirosLink, AddressBytesAndFrames)
{
    // The byte is the last two decimal digits as BCD, inverted: 12 gives ~0x12 = 0xED, 99 gives
    // ~0x99 = 0x66, 107 keeps 07 and gives 0xF8, and 0 gives 0xFF.
    const std::pair<int, uint8_t> addresses[] = {{5, 0xFA}, {12, 0xED}, {7, 0xF8}, {107, 0xF8}, {0, 0xFF}, {99, 0x66}};
    for (auto [kkm, byte] : addresses)
        EXPECT_EQ(addressByte4(kkm), byte) << kkm;

    // Length is data plus one, then command, data and the inverted byte sum: ~(0x02 + 0x0A + 0x01)
    // = ~0x0D = 0xF2.
    EXPECT_EQ(frame(LockCommand, Bytes{1}), (Bytes{0x02, 0x0A, 0x01, 0xF2}));
    EXPECT_EQ(frame(LockCommand, Bytes{0}), (Bytes{0x02, 0x0A, 0x00, 0xF3}));
    EXPECT_EQ(frame(ReadProductCommand, Bytes{0x34, 0x12}), testsupport::sum8({0x03, 0x02, 0x34, 0x12}));

    // An answer is a length, that many bytes and the inverted sum of both: ~(0x01 + 0x00) = 0xFE.
    EXPECT_TRUE(answerOk(Bytes{0x01, 0x00, 0xFE}));
    EXPECT_FALSE(answerOk(Bytes{0x01, 0x00, 0xFD}));
    EXPECT_FALSE(answerOk(Bytes{0x02, 0x00, 0xFD})) << "length byte disagrees";
    EXPECT_FALSE(answerOk(Bytes{}));

    // Kinds 4 and 20 number the same speeds differently, so each has its own code function.
    EXPECT_EQ(baudCode4(115200), 5);
    EXPECT_EQ(baudCode4(28800), 2);
    EXPECT_EQ(baudCode4(14400), 0);
    EXPECT_EQ(baudCode20(38400), 2);
    EXPECT_EQ(baudCode20(57600), 4);
}

// The write checks of the three kinds on the same records.
TEST(TirosImages, WriteChecksPerKind)
{
    // Each record goes through all three encoders; 0 means accepted, anything else is the error
    // number returned.
    struct Case {
        const char *what;
        TTovar t;
        int error4, error8, error20;
    };
    // Error 6 is a code with a non-digit and 7 a price outside 0..999999.99 once rounded to
    // kopecks. Error 8 is a section outside kind 4's 1..16, and 10 is a group above 100 in kind 4.
    // Kinds 8 and 20 accept any section or group, and blanks around a code are trimmed rather than
    // refused.
    const Case cases[] = {
        {"plain", product("4600700001", "89.90"), 0, 0, 0},
        {"empty code", product("", "1"), 0, 0, 0},
        {"code with a letter", product("12A", "1"), 6, 6, 6},
        {"blanks around the code", product(" 123 ", "1"), 0, 0, 0},
        {"largest price", product("1", "999999.99"), 0, 0, 0},
        {"price past the field", product("1", "1000000.00"), 7, 7, 7},
        {"price rounding past the field", product("1", "999999.995"), 7, 7, 7},
        {"negative price", product("1", "-0.01"), 7, 7, 7},
        {"section 17", product("1", "1", 17), 8, 0, 0},
        {"section 0", product("1", "1", 0), 8, 0, 0},
        {"group 101", product("1", "1", 1, 101), 10, 0, 0},
    };
    for (const Case &c : cases) {
        Image img{};
        EXPECT_EQ(encodeImage4(c.t, img), c.error4) << c.what;
        EXPECT_EQ(encodeImage8(c.t, img), c.error8) << c.what;
        EXPECT_EQ(encodeImage20(c.t, img), c.error20) << c.what;
    }
}

TEST(TirosImages, Kind4ImageBytes)
{
    // Section 16 and group 100 are the largest values kind 4 accepts.
    TTovar t = product("4600700001234", "999999.99", 16, 100); // 13 digits: the first 12 go
    t.Name = QStringLiteral("Хлеб ржаной нарезной");                 // cut to 16
    Image img{};
    ASSERT_EQ(encodeImage4(t, img), 0);
    EXPECT_EQ(bytes(img, 0, 6), (Bytes{0x46, 0x00, 0x70, 0x00, 0x01, 0x23}));
    EXPECT_EQ(img[6], 0x01);
    const QByteArray name = codepage::toCp1251(QStringLiteral("Хлеб ржаной наре"));
    EXPECT_EQ(bytes(img, 7, 16), Bytes(name.begin(), name.end()));
    EXPECT_EQ(img[23], 0x00);
    // The price is eight BCD digits with two decimals: 999999.99 gives 99 99 99 99.
    EXPECT_EQ(bytes(img, 24, 4), (Bytes{0x99, 0x99, 0x99, 0x99}));
    EXPECT_EQ(img[28], 16);
    EXPECT_EQ(img[29], 100);
    EXPECT_EQ(bytes(img, 30, 2), (Bytes{0, 0}));

    // Decoding reverses the image; the thirteenth code digit and the name past 16 characters are
    // gone.
    const TTovar back = decodeImage4(Span32(img));
    EXPECT_EQ(back.Code, QStringLiteral("460070000123"));
    EXPECT_EQ(back.Name, QStringLiteral("Хлеб ржаной наре"));
    EXPECT_EQ(back.Price, money("999999.99"));
    EXPECT_EQ(back.Section, 16);
    EXPECT_EQ(back.TG, 100);

    // Short code and price: zero padding on the left; the name blank-padded.
    ASSERT_EQ(encodeImage4(product("12", "1.5"), img), 0);
    // Both code and price are right-aligned: code 12 is 00 00 00 00 00 12, and 1.5 is 00000150.
    EXPECT_EQ(bytes(img, 0, 6), (Bytes{0, 0, 0, 0, 0, 0x12}));
    EXPECT_EQ(bytes(img, 24, 4), (Bytes{0x00, 0x00, 0x01, 0x50}));
    EXPECT_EQ(decodeImage4(Span32(img)).Name, QStringLiteral("Молоко          "));

    // All zeros in the code read as an empty code.
    ASSERT_EQ(encodeImage4(product("", "0"), img), 0);
    EXPECT_TRUE(decodeImage4(Span32(img)).Code.isEmpty());
}

TEST(TirosImages, Kind4InvalidRecordsReadAsThePlaceholder)
{
    Image img{};
    ASSERT_EQ(encodeImage4(product("1", "5", 3, 7), img), 0);
    // Offsets 3 and 24..27 are BCD code and price bytes, 28 the section and 29 the group. 0xFF in
    // any of them makes the whole record read as the placeholder, never as a partial record.
    for (int offset : {3, 24, 27, 28, 29}) {
        Image bad = img;
        bad[size_t(offset)] = 0xFF;
        const TTovar t = decodeImage4(Span32(bad));
        EXPECT_EQ(t.Name, QStringLiteral("Некорр. запись")) << offset;
        EXPECT_TRUE(t.Code.isEmpty());
        EXPECT_EQ(t.Price, Currency());
        EXPECT_EQ(t.Section, 1);
        EXPECT_EQ(t.TG, 0);
    }
    Image nibble = img;
    nibble[25] = 0x1A; // below 0x99, still no digit
    EXPECT_EQ(decodeImage4(Span32(nibble)).Name, QStringLiteral("Некорр. запись"));
}

TEST(TirosImages, Kind8And20ImageBytes)
{
    // Kinds 8 and 20 share the code at 0..5 and the name at 6..23; they differ in where price,
    // section and type go.
    TTovar t = product("4600700001234", "123.45", 5);
    t.Name = QStringLiteral("Сыр голландский весовой"); // cut to 18
    t.TovarType = 1;
    Image img8{}, img20{};
    ASSERT_EQ(encodeImage8(t, img8), 0);
    ASSERT_EQ(encodeImage20(t, img20), 0);
    for (const Image *img : {&img8, &img20}) {
        EXPECT_EQ(bytes(*img, 0, 6), (Bytes{0x46, 0x00, 0x70, 0x00, 0x01, 0x23}));
        EXPECT_EQ(codepage::fromCp1251(QByteArrayView(reinterpret_cast<const char *>(img->data() + 6), 18)),
                  QStringLiteral("Сыр голландский ве"));
        unsigned sum = 0;
        // The last byte is the inverted 8-bit sum of bytes 0..30.
        for (int i = 0; i < 31; ++i)
            sum += (*img)[size_t(i)];
        EXPECT_EQ((*img)[31], uint8_t(~sum));
    }
    // Kind 8 stores the price as a binary kopeck count, big-endian: 12345 = 0x3039.
    EXPECT_EQ(bytes(img8, 24, 4), (Bytes{0x00, 0x00, 0x30, 0x39}));
    EXPECT_EQ(img8[28], 5);
    EXPECT_EQ(bytes(img8, 29, 2), (Bytes{0, 0}));
    // Kind 20 widens the price to five bytes, which moves the section to byte 29 and puts the
    // product type at 30.
    EXPECT_EQ(bytes(img20, 24, 5), (Bytes{0x00, 0x00, 0x00, 0x30, 0x39}));
    EXPECT_EQ(img20[29], 5);
    EXPECT_EQ(img20[30], 1);

    // Kinds 8 and 20 write a section outside 1..8 as 1.
    ASSERT_EQ(encodeImage8(product("1", "1", 17), img8), 0);
    EXPECT_EQ(img8[28], 1);
    ASSERT_EQ(encodeImage20(product("1", "1", 9), img20), 0);
    EXPECT_EQ(img20[29], 1);

    // Section 1 comes back because the encoder stored 17 as 1.
    const TTovar back8 = decodeImage8(Span32(img8));
    EXPECT_EQ(back8.Code, QStringLiteral("1"));
    EXPECT_EQ(back8.Section, 1);
    const TTovar back20 = decodeImage20(Span32(img20));
    EXPECT_EQ(back20.Price, money("1"));
}

TEST(TirosImages, Kind8PricesAndTheEmptySlot)
{
    Image img{};
    ASSERT_EQ(encodeImage8(product("1", "0"), img), 0);
    // Kind 8 prices read back as a plain kopeck count: four 0xFF bytes are 4294967295 kopecks,
    // 42949672.95, with no range limit on reading.
    const std::pair<Bytes, const char *> prices[] = {
        {{0x00, 0x00, 0x00, 0x05}, "0.05"}, {{0x00, 0x00, 0x30, 0x39}, "123.45"}, {{0xFF, 0xFF, 0xFF, 0xFF}, "42949672.95"}};
    for (const auto &[raw, price] : prices) {
        std::copy(raw.begin(), raw.end(), img.begin() + 24);
        EXPECT_EQ(decodeImage8(Span32(img)).Price, money(price)) << price;
    }

    // A slot is empty when bytes 0..30 are all 0xFF; the checksum byte is not consulted, and an
    // empty slot decodes with section 0.
    Image empty;
    empty.fill(0xFF);
    empty[31] = 0x12; // not looked at
    ASSERT_TRUE(isEmptyImage8(Span32(empty)));
    const TTovar t = decodeImage8(Span32(empty));
    EXPECT_TRUE(t.Code.isEmpty());
    EXPECT_TRUE(t.Name.isEmpty());
    EXPECT_EQ(t.Price, Currency());
    EXPECT_EQ(t.Section, 0);
    empty[30] = 0xFE;
    EXPECT_FALSE(isEmptyImage8(Span32(empty)));
}

TEST(TirosAnswers, AccountingAndBarcode)
{
    // Four BCD bytes give eight digits with three decimals: 00 01 25 00 reads 00012.500.
    const uint8_t q[4] = {0x00, 0x01, 0x25, 0x00};
    EXPECT_DOUBLE_EQ(decodeUchet4(q), 12.5);
    const uint8_t bad[4] = {0x00, 0x0A, 0x00, 0x00};
    // A nibble above 9 yields 0.0 instead of an error.
    EXPECT_EQ(decodeUchet4(bad), 0.0);

    // Only the first twelve characters carry the code; its leading zeros are dropped and the bytes
    // after them are ignored.
    const Bytes code = testsupport::cat({testsupport::text("004601234567"), Bytes{'9', '9', 0, 0}});
    EXPECT_EQ(decodeBarCode4(code), QStringLiteral("4601234567"));
    EXPECT_EQ(decodeBarCode4(testsupport::text("000000000000")), QString());
}

// A kind 8 journal record: flags, sum at 3..6, product at 9, checksum.
std::array<uint8_t, JournalRecord8> record8(uint8_t flags, uint32_t sum, uint8_t product)
{
    std::array<uint8_t, JournalRecord8> r{flags, 0x11, 0x22, uint8_t(sum >> 24), uint8_t(sum >> 16), uint8_t(sum >> 8),
                                          uint8_t(sum), 0x33, 0x44, product, 0};
    // Byte 10 is the inverted sum of bytes 0..9, so the fill bytes at 1, 2, 7 and 8 only matter
    // through the checksum.
    unsigned s = 0;
    for (int i = 0; i < 10; ++i)
        s += r[size_t(i)];
    r[10] = uint8_t(~s);
    return r;
}

TEST(TirosJournal, Kind8Records)
{
    const auto sale = decodeJournal8(record8(0x00, 17980, 7));
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->product, 7);
    EXPECT_EQ(sale->sumKop, 17980u);
    EXPECT_FALSE(sale->isReturn);
    // Flag 0x02 marks a return; product 200 is still accepted.
    EXPECT_TRUE(decodeJournal8(record8(0x02, 1, 200))->isReturn);

    // Flags 0x20 and 0x08 are not sales, and products 0 and 201 fall outside 1..200, so each
    // record gives no sale.
    for (auto skipped : {record8(0x20, 1, 1), record8(0x08, 1, 1), record8(0, 1, 0), record8(0, 1, 201)})
        EXPECT_FALSE(decodeJournal8(skipped));
    auto broken = record8(0, 1, 1);
    broken[10] ^= 1;
    EXPECT_FALSE(decodeJournal8(broken));

    // Sum over price, half up to thousandths; a price of 0 gives nothing.
    EXPECT_EQ(saleThousandths8(17980, money("89.90")), 2000);
    EXPECT_EQ(saleThousandths8(100, money("3")), 333);
    EXPECT_EQ(saleThousandths8(200, money("3")), 667);
    EXPECT_EQ(saleThousandths8(1, money("0.02")), 500);
    EXPECT_FALSE(saleThousandths8(100, Currency()));
}

std::array<uint8_t, JournalRecord20> record20(Bytes head)
{
    // Unset bytes stay zero; byte 14 is the inverted sum of bytes 0..13.
    std::array<uint8_t, JournalRecord20> r{};
    std::copy(head.begin(), head.end(), r.begin());
    unsigned s = 0;
    for (int i = 0; i < 14; ++i)
        s += r[size_t(i)];
    r[14] = uint8_t(~s);
    return r;
}

TEST(TirosJournal, Kind20Accounting)
{
    struct Case {
        const char *what;
        Bytes head;
        int product;          // 0: skipped
        int64_t thousandths;
    };
    // Bytes 10..11 are the product big-endian (accepted 1..9999) and 12..13 the quantity. With
    // flag bit 0 the quantity is already thousandths (0x05DC = 1500); without it, it counts pieces
    // times 1000 (3 gives 3000). Bit 1 makes a return negative.
    const Case cases[] = {
        {"sale of 3 pieces", {0x00, 0x10, 0, 0, 0, 0, 0x01, 0x2C, 0x10, 0x15, 0x00, 0x07, 0x00, 0x03}, 7, 3000},
        {"weighed return of 1.5", {0x03, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x27, 0x0F, 0x05, 0xDC}, 9999, -1500},
        {"invalid", {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x07, 0x00, 0x03}, 0, 0},
        {"cash-in", {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x07, 0x00, 0x03}, 0, 0},
        {"no product", {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x03}, 0, 0},
        {"product 10000", {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x27, 0x10, 0x00, 0x03}, 0, 0},
    };
    for (const Case &c : cases) {
        const auto sale = decodeJournal20(record20(c.head));
        if (c.product == 0) {
            EXPECT_FALSE(sale) << c.what;
            continue;
        }
        ASSERT_TRUE(sale) << c.what;
        EXPECT_EQ(sale->product, c.product) << c.what;
        EXPECT_EQ(sale->thousandths, c.thousandths) << c.what;
    }
    auto broken = record20({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x07, 0x00, 0x03});
    broken[14] ^= 0x80;
    EXPECT_FALSE(decodeJournal20(broken));
    // The all-0xFF record marks the end of the journal and decodes as no sale.
    std::array<uint8_t, JournalRecord20> end;
    end.fill(0xFF);
    EXPECT_TRUE(isJournalEnd20(end));
    EXPECT_FALSE(decodeJournal20(end));
}

TEST(TirosJournal, Kind20TapeRecords)
{
    TKLRecord rec;
    // A weighed credit sale: cashier 3, section 2, surcharge 5, 1234.56, 09:07.
    decodeTapeRecord20(record20({0x41, 0x31, 0x85, 0x00, 0x00, 0x01, 0xE2, 0x40, 0x09, 0x07, 0x00, 0x0C, 0x01, 0xF4}),
                       rec);
    // Traced: bytes 10..11 give product 12, and byte 1 = 0x31 gives cashier 3 (high nibble) and
    // section 1 + 1 = 2 (low nibble plus one). Byte 2 = 0x85 gives rate 5 with bit 7 as a markup,
    // carried as Discount -5. Bytes 3..7 = 0x01E240 = 123456 kopecks, bytes 8..9 are the BCD time,
    // and quantity 0x01F4 = 500 reads as 0.5 under flag bit 0. Flag 0x40 sets Credit.
    EXPECT_EQ(rec.NumInBase, 12);
    EXPECT_EQ(rec.PrRet, 0);
    EXPECT_EQ(rec.Credit, 1);
    EXPECT_EQ(rec.CashierNo, 3);
    EXPECT_EQ(rec.Section, 2);
    EXPECT_EQ(rec.Discount, -5.0);
    EXPECT_EQ(rec.RateNo, 5);
    EXPECT_EQ(rec.Markup, 1);
    EXPECT_DOUBLE_EQ(rec.Sum, 1234.56);
    EXPECT_EQ(rec.DateTime, QStringLiteral("09:07"));
    EXPECT_DOUBLE_EQ(rec.Kol, 0.5);
    EXPECT_EQ(rec.AddSumTag, 0);
    EXPECT_EQ(rec.SubSumTag, 0);

    // Cash-in and cash-out lines carry no product.
    decodeTapeRecord20(record20({0x08, 0x10, 0, 0, 0, 0, 0x27, 0x10, 0x23, 0x59, 0x00, 0x05, 0, 1}), rec);
    // Flag 0x08 sets AddSumTag and 0x0A SubSumTag; the product bytes are not read, NumInBase is -1
    // and the sum is 0x2710 = 10000 kopecks.
    EXPECT_EQ(rec.NumInBase, -1);
    EXPECT_EQ(rec.AddSumTag, 1);
    EXPECT_EQ(rec.SubSumTag, 0);
    EXPECT_DOUBLE_EQ(rec.Sum, 100.0);
    EXPECT_EQ(rec.DateTime, QStringLiteral("23:59"));
    decodeTapeRecord20(record20({0x0A, 0x10, 0, 0, 0, 0, 0x27, 0x10, 0, 0, 0x00, 0x05, 0, 1}), rec);
    EXPECT_EQ(rec.NumInBase, -1);
    EXPECT_EQ(rec.AddSumTag, 0);
    EXPECT_EQ(rec.SubSumTag, 1);
    // Product 0 or 255: a free sum; a return is flagged.
    decodeTapeRecord20(record20({0x02, 0x00, 0, 0, 0, 0, 0, 0x64, 0, 0, 0x00, 0xFF, 0, 2}), rec);
    EXPECT_EQ(rec.NumInBase, -1);
    EXPECT_EQ(rec.PrRet, 1);
    // Byte 1 = 0 gives section 0 + 1 = 1; without the weighed bit the quantity 2 reads as 2.0.
    EXPECT_EQ(rec.Section, 1);
    EXPECT_DOUBLE_EQ(rec.Kol, 2.0);

    // No line: the end mark, a wrong checksum, an invalid record.
    std::array<uint8_t, JournalRecord20> end;
    end.fill(0xFF);
    auto broken = record20({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x07, 0x00, 0x03});
    broken[14] ^= 1;
    for (const auto &r : {end, broken, record20({0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x07, 0x00, 0x03})}) {
        // Sum is seeded with 7 so the check shows a rejected record sets only NumInBase to -2.
        rec = TKLRecord{};
        rec.Sum = 7;
        decodeTapeRecord20(r, rec);
        EXPECT_EQ(rec.NumInBase, -2);
        EXPECT_EQ(rec.Sum, 7) << "the rest is left as it was";
    }
}

} // namespace
