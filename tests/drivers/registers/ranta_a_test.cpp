// "ККМ Ранта-А": register ids, memory places, frames and their checks, the
// 25-byte product record, voting over three copies, the journal bitmap and
// the journal lines, as bytes.

#include "drivers/registers/ranta_a.h"

#include "core/tovar.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::rantaa;
using Bytes = std::vector<uint8_t>;

namespace {

Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

TTovar product(const char *code, const char *name, const char *price, int section, int vesi)
{
    TTovar t;
    t.Code = QString::fromLatin1(code);
    t.Name = QString::fromUtf8(name);
    t.Price = money(price);
    t.Section = section;
    t.Vesi = vesi;
    return t;
}

TEST(RantaAFrames, RegisterIdsArePackedBcdFromTheFirstByte)
{
    // Digits are packed two per byte from the first byte and the rest is padded with zero nibbles,
    // so 7 gives 0x70 and 12345 gives 12 34 50 00; more than eight digits, or a negative number,
    // gives no id.
    EXPECT_EQ(registerId(12345678), (Id{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(registerId(7), (Id{0x70, 0x00, 0x00, 0x00}));
    EXPECT_EQ(registerId(123456), (Id{0x12, 0x34, 0x56, 0x00}));
    EXPECT_EQ(registerId(12345), (Id{0x12, 0x34, 0x50, 0x00}));
    EXPECT_EQ(registerId(0), (Id{0x00, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(registerId(123456789));
    EXPECT_FALSE(registerId(-1));
}

TEST(RantaAFrames, ProductsAndJournalRecordsLiveAtTheirAddresses)
{
    // Product records are 25 bytes apart from 0x0598 in the main area, so 500 sits at 0x0598 + 25
    // * 499 = 0x3653. From 501 on they are in the extended area from 0, so 1800 is record 1299
    // there. Journal records are 11 bytes apart from 0x3A3D, up to 2520.
    EXPECT_EQ(productPlace(1), (Place{Area::Main, 0x0598}));
    EXPECT_EQ(productPlace(500), (Place{Area::Main, 0x3653}));
    EXPECT_EQ(productPlace(501), (Place{Area::Extended, 0}));
    EXPECT_EQ(productPlace(1800), (Place{Area::Extended, 25 * 1299}));
    EXPECT_EQ(journalPlace(1), (Place{Area::Main, 0x3A3D}));
    EXPECT_EQ(journalPlace(2520), (Place{Area::Main, uint16_t(0x3A3D + 11 * 2519)}));
}

TEST(RantaAFrames, RequestsCarryHeaderAndDataSums)
{
    const Id id{0x12, 0x34, 0x56, 0x78};
    // The header sum is 0xFF less the low byte of the header's byte sum: 01+19+05+98+12+34+56+78 =
    // 0x1CB, and 0xFF - 0xCB = 0x34. A write request then appends its data and their plain byte
    // sum, 10+20+F0 = 0x120, which gives 0x20.
    EXPECT_EQ(readRequest(Area::Main, 0x0598, 25, id), (Bytes{0x01, 0x00, 0x00, 0x19, 0x05, 0x98, 0x12, 0x34, 0x56, 0x78, 0x34}));
    const Bytes data{0x10, 0x20, 0xF0};
    EXPECT_EQ(writeRequest(Area::Extended, 0, data, Id{0x70, 0, 0, 0}),
              (Bytes{0x08, 0x01, 0x00, 0x03, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00, 0x83, 0x10, 0x20, 0xF0, 0x20}));
    // The same rule for the confirmation: 2A+12+34+56+78 = 0x13E, and 0xFF - 0x3E = 0xC1.
    EXPECT_EQ(confirmationFrame(id), (Header{0x2A, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0xC1}));
}

TEST(RantaAFrames, ReadAnswersAreJudgedByHeaderLengthAndDataSum)
{
    const Id id{0x12, 0x34, 0x56, 0x78};
    const Bytes request = readRequest(Area::Main, 0x37B1, 3, id);
    // 0x15 first, the read flag, length 3, the requested address and id, header sum 0xEA, three
    // data bytes, and the data sum AA+AA+00 = 0x154, whose low byte is 0x54.
    const Bytes good{0x15, 0x01, 0x00, 0x03, 0x37, 0xB1, 0x12, 0x34, 0x56, 0x78, 0xEA, 0xAA, 0xAA, 0x00, 0x54};
    struct Case {
        const char *what;
        Bytes answer;
        bool ok;
    };
    auto changed = [&](size_t at, uint8_t v) { Bytes b = good; b[at] = v; return b; };
    // Each case breaks one field of the good answer; any such break, a length one byte off
    // included, makes the answer refused.
    const Case cases[] = {
        {"good", good, true},
        {"command byte of a write", changed(0, 0x2A), false},
        {"read flag missing", changed(1, 0x00), false},
        {"header sum", changed(10, 0xEB), false},
        {"another register", changed(9, 0x79), false},
        {"another address", changed(5, 0xB2), false},
        {"data sum", changed(14, 0x55), false},
        {"one byte short", Bytes(good.begin(), good.end() - 1), false},
        {"one byte more", [&] { Bytes b = good; b.push_back(0); return b; }(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readAnswerData(request, c.answer).has_value(), c.ok) << c.what;
    EXPECT_EQ(*readAnswerData(request, good), (Bytes{0xAA, 0xAA, 0x00}));
    // Extended answers begin 0x1C.
    const Bytes ext = readRequest(Area::Extended, 0, 0, id);
    // An extended answer starts 0x1C, and its header sum is computed the same way; no data bytes
    // with a data sum of 0 pass.
    Bytes extAnswer{0x1C, 0x01, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0};
    extAnswer[10] = uint8_t(0xFF - (0x1C + 0x01 + 0x12 + 0x34 + 0x56 + 0x78));
    EXPECT_TRUE(readAnswerData(ext, extAnswer));
}

TEST(RantaAFrames, WriteConfirmationsIgnoreByteFourInTheMainAreaOnly)
{
    const Id id{0x12, 0x34, 0x56, 0x78};
    // Byte 4 is ignored for the main area but must be 0 for the extended area; a changed byte 3,
    // another id or a short frame are refused for the main area.
    Bytes c{0x2A, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0xC1};
    EXPECT_TRUE(writeConfirmed(Area::Main, c, id));
    EXPECT_TRUE(writeConfirmed(Area::Extended, c, id));
    c[4] = 0x05;
    EXPECT_TRUE(writeConfirmed(Area::Main, c, id));
    EXPECT_FALSE(writeConfirmed(Area::Extended, c, id));
    c[4] = 0;
    c[3] = 0x01;
    EXPECT_FALSE(writeConfirmed(Area::Main, c, id));
    c[3] = 0;
    c[9] = 0x79;
    EXPECT_FALSE(writeConfirmed(Area::Main, c, id));
    EXPECT_FALSE(writeConfirmed(Area::Main, Bytes(c.begin(), c.end() - 1), id));
}

TEST(RantaAValues, ThreeCopiesVote)
{
    // A byte is taken when at least two of its three copies agree; three different values give
    // none.
    auto v = [](uint8_t a, uint8_t b, uint8_t c) {
        const std::array<uint8_t, 3> x{a, b, c};
        return vote(x);
    };
    EXPECT_EQ(v(0xAA, 0xAA, 0x00), 0xAA);
    EXPECT_EQ(v(0xAA, 0x00, 0xAA), 0xAA);
    EXPECT_EQ(v(0x00, 0xAA, 0xAA), 0xAA);
    EXPECT_EQ(v(0x00, 0x00, 0x00), 0x00);
    EXPECT_FALSE(v(0xAA, 0xBB, 0xCC));

    // A journal entry is readable only when most of its copies are 0; two equal copies that are
    // not 0 are not enough.
    auto readable = [](uint8_t a, uint8_t b, uint8_t c) {
        const std::array<uint8_t, 3> x{a, b, c};
        return journalReadable(x);
    };
    EXPECT_TRUE(readable(0, 0, 0));
    EXPECT_TRUE(readable(0, 5, 0));
    EXPECT_FALSE(readable(5, 5, 0)); // two equal copies, but not 0
    EXPECT_FALSE(readable(1, 2, 3));
}

TEST(RantaAValues, JournalCountIsTheCapacityLessTheFreeTail)
{
    // 315 bytes hold 2520 bits, one per journal record, where a set bit means free; all free gives
    // 0, all used gives 2520.
    Bytes bitmap(315, 0xFF);
    EXPECT_EQ(journalCount(bitmap), 0);
    bitmap.assign(315, 0x00);
    EXPECT_EQ(journalCount(bitmap), 2520);
    // Ten records: byte 0 used, byte 1 holds records 9 and 10 in bits 7, 6.
    bitmap.assign(315, 0xFF);
    bitmap[0] = 0x00;
    bitmap[1] = 0x3F;
    // The trailing free bits are 313 full bytes, 2504, plus the six low bits of 0x3F, so 2520 -
    // 2510 = 10, which shows records fill each byte from bit 7 down.
    EXPECT_EQ(journalCount(bitmap), 10);
    bitmap[1] = 0x7F;
    EXPECT_EQ(journalCount(bitmap), 9);
    // The count stops at the first byte that is not 0xFF from the end.
    bitmap.assign(315, 0x00);
    bitmap[314] = 0x01;
    // Only the free run at the end counts: a free bit 0 in the last byte leaves 2519, and a free
    // byte further in changes nothing.
    EXPECT_EQ(journalCount(bitmap), 2519);
    bitmap[200] = 0xFF; // a free byte inside does not count
    EXPECT_EQ(journalCount(bitmap), 2519);
}

TEST(RantaAValues, ShiftDateAndTimeAreBcdCalendarValues)
{
    // Day, month and then the year as two BCD bytes; 29 February is refused in 2023, and 0x1A is
    // not a pair of BCD digits.
    const std::array<uint8_t, 4> d{0x29, 0x02, 0x20, 0x24};
    EXPECT_EQ(shiftDate(d), QDate(2024, 2, 29));
    EXPECT_FALSE(shiftDate(std::array<uint8_t, 4>{0x29, 0x02, 0x20, 0x23}));
    EXPECT_FALSE(shiftDate(std::array<uint8_t, 4>{0x1A, 0x02, 0x20, 0x24}));
    EXPECT_EQ(shiftTime(std::array<uint8_t, 2>{0x23, 0x59}), QTime(23, 59));
    // An hour of 24 is not a valid time.
    EXPECT_FALSE(shiftTime(std::array<uint8_t, 2>{0x24, 0x00}));
}

TEST(RantaARecord, ProductRecordsAsBytes)
{
    // Name in 15 blank-padded bytes; the code without its last digit as a 40-bit big-endian number
    // in bytes 15..19, 1234 = 0x0004D2; the price in kopecks in 24 bits, 123 = 0x7B; byte 23 holds
    // the section less one in its high nibble and the last code digit in its low nibble, 0x15;
    // byte 24 has 0x80 set for Vesi 1.
    const Encoded e = encodeRecord(product("12345", "AB", "1.23", 2, 1));
    ASSERT_EQ(e.error, 0);
    const Record expected{'A',  'B',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',
                          ' ',  ' ',  0x00, 0x00, 0x00, 0x04, 0xD2, 0x00, 0x00, 0x7B, 0x15, 0x8A};
    EXPECT_EQ(e.record, expected);

    struct Case {
        const char *what, *code;
        uint64_t number;
        int nibble;
        const char *readBack;
    };
    // A 13-digit code stores its first 12 digits as the number and its 13th in the nibble, and
    // reads back as those 12. Shorter codes store all but their last digit, which goes to the
    // nibble and is joined on again when read. Blanks are trimmed, and a code with a letter, or an
    // empty one, stores 0 and reads back "0".
    const Case cases[] = {
        {"13 digits keep 12 and their check digit", "4601234567893", 460123456789u, 3, "460123456789"},
        {"12 digits with check digit 0", "200000000006", 200000000006u, 0, "200000000006"},
        {"last digit in the nibble", "12345", 1234, 5, "12345"},
        {"one digit", "7", 0, 7, "7"},
        {"blanks trimmed", "  46 ", 4, 6, "46"},
        {"a letter: no code", "12A", 0, 0, "0"},
        {"empty", "", 0, 0, "0"},
    };
    for (const Case &c : cases) {
        const Encoded r = encodeRecord(product(c.code, "", "0", 1, 0));
        ASSERT_EQ(r.error, 0) << c.what;
        uint64_t number = 0;
        // Rebuilds the big-endian number from bytes 15..19.
        for (int i = 15; i < 20; ++i)
            number = number << 8 | r.record[size_t(i)];
        EXPECT_EQ(number, c.number) << c.what;
        EXPECT_EQ(r.record[23] & 0x0F, c.nibble) << c.what;
        TTovar back;
        decodeRecord(r.record, back);
        EXPECT_EQ(back.Code, QString::fromLatin1(c.readBack)) << c.what;
    }

    // 167772.15 is 16777215 kopecks, the largest 24-bit value; one kopeck more, or a negative
    // price, gives error 7, while 167772.154 rounds down into the field. Section 16 fits the
    // nibble and 17 gives error 8.
    EXPECT_EQ(encodeRecord(product("1", "", "167772.15", 1, 0)).error, 0);
    EXPECT_EQ(encodeRecord(product("1", "", "167772.16", 1, 0)).error, 7);
    EXPECT_EQ(encodeRecord(product("1", "", "167772.154", 1, 0)).error, 0); // rounds into the field
    EXPECT_EQ(encodeRecord(product("1", "", "-0.01", 1, 0)).error, 7);
    EXPECT_EQ(encodeRecord(product("1", "", "1", 16, 0)).error, 0);
    EXPECT_EQ(encodeRecord(product("1", "", "1", 17, 0)).error, 8);
    // Only Vesi 1 is weighed.
    EXPECT_EQ(encodeRecord(product("1", "", "1", 1, 2)).record[24] & 0x80, 0);
}

TEST(RantaARecord, ReadingARecord)
{
    // A record of all 0xFF is empty: decoding it resets every field, TG included, to those of a
    // default product.
    Record empty;
    empty.fill(0xFF);
    TTovar t = product("5", "x", "1", 3, 1);
    t.TG = 4;
    decodeRecord(empty, t);
    TTovar blank;
    EXPECT_EQ(t, blank);

    // Price bytes 01 86 A0 are 100000 kopecks, 1000.00; number 0x3039 = 12345 with nibble 9 reads
    // "123459"; high nibble 0xF is section 16; byte 24 0x80 gives Vesi 1; the name keeps its blank
    // padding.
    const Record r{0x8C, 0xAE, 0xAB, 0xAE, 0xAA, 0xAE, ' ',  ' ',  ' ',  ' ',  ' ',  ' ', ' ',
                   ' ',  ' ',  0x00, 0x00, 0x00, 0x30, 0x39, 0x01, 0x86, 0xA0, 0xF9, 0x80};
    decodeRecord(r, t);
    EXPECT_EQ(t.Name, QStringLiteral("Молоко         "));
    EXPECT_EQ(t.Code, QStringLiteral("123459"));
    EXPECT_EQ(t.Price, money("1000"));
    EXPECT_EQ(t.Section, 16);
    EXPECT_EQ(t.Vesi, 1);
    EXPECT_EQ(t.TG, 0);
}

TEST(RantaAJournal, LinesAndTheirQuantities)
{
    // The type is in bits 2 and up of byte 0, the product in bytes 6..7, the quantity in bytes
    // 8..9 (0x05DC = 1500) and the cancel flag 0x80 in byte 10; a weighed line divides by 1000, so
    // 1500 becomes 1.5.
    const std::array<uint8_t, 11> sale{0x00, 0, 0, 0x00, 0x27, 0x10, 0x00, 0x02, 0x05, 0xDC, 0x00};
    const JournalLine l = decodeJournalLine(sale);
    EXPECT_EQ(l, (JournalLine{0, 2, 1500, false}));
    EXPECT_TRUE(countsForProduct(l));
    EXPECT_DOUBLE_EQ(lineQuantity(l, true), 1.5);
    EXPECT_DOUBLE_EQ(lineQuantity(l, false), 1500);

    std::array<uint8_t, 11> ret = sale;
    // Type 1 and the cancel flag each make the quantity negative.
    ret[0] = 1 << 2;
    EXPECT_DOUBLE_EQ(lineQuantity(decodeJournalLine(ret), true), -1.5);
    std::array<uint8_t, 11> cancelled = sale;
    cancelled[10] = 0x80;
    EXPECT_DOUBLE_EQ(lineQuantity(decodeJournalLine(cancelled), false), -1500);
    std::array<uint8_t, 11> amount = sale;
    // Type 3 does not count toward a product, and neither does a line for product 0.
    amount[0] = 3 << 2 | 0x03; // bits 0, 1 are not the type
    EXPECT_EQ(decodeJournalLine(amount).type, 3);
    EXPECT_FALSE(countsForProduct(decodeJournalLine(amount)));
    std::array<uint8_t, 11> noProduct = sale;
    noProduct[7] = 0;
    EXPECT_FALSE(countsForProduct(decodeJournalLine(noProduct)));
}

TEST(RantaAJournal, ScanSteps)
{
    EXPECT_EQ(scanSteps(0), 1);
    EXPECT_EQ(scanSteps(2), 6);
    EXPECT_EQ(scanSteps(45), 92);
    EXPECT_EQ(scanSteps(46), 95);
}

} // namespace
