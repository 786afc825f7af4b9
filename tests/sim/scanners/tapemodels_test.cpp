// Control tapes, free sums and rates of the scanner emulators, byte by byte:
// a frame goes in, the exact answer comes out.

#include "sim/scanners/familybmodels.h"
#include "sim/scanners/familycdmodels.h"
#include "sim/models.h"

#include "exchange/clock.h"
#include "support/simhost.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

// Drives scanner emulators over a simulated serial line and checks their tape, rate and free-sum
// replies byte for byte: a test writes a host frame, collects everything heard within a window and
// compares it with the exact expected bytes. Host opens the line and provides the family B
// exchange, which sends an address byte under mark parity and then the frame under space parity.
// FamilyBTape attaches three family B models to one line, so the address byte decides which one
// answers. CdTape runs the same tests over three family C/D models, building either select-link or
// addressed frames and computing the expected answer for each. A last test checks that the models
// built from modelKinds() come with tapes the host can read.
class Host : public ::testing::Test {
protected:
    // Declared before line, which takes the clock in its initialiser; members are built in
    // declaration order, so swapping the two would hand line a clock not yet constructed.
    VirtualClock clock{1000000};
    SimLine line{clock, 9600};

    // Every fixture's SetUp calls this first; ASSERT stops the test at once if the line cannot
    // open, before any model is attached.
    void SetUp() override { ASSERT_TRUE(line.open()); }

    // Returns everything the line delivers within ms milliseconds; a device that says nothing
    // gives an empty Bytes, which the tables below use to mean no answer at all.
    Bytes collect(int ms = 300)
    {
        return kvelto::testsupport::receiveFor(line, ms);
    }

    // Family B: the address with the ninth bit set, the frame with it clear.
    Bytes exchangeB(uint8_t address, const Bytes &frame)
    {
        // Drops what earlier exchanges left unread, so a late byte from the previous case cannot
        // appear at the head of this reply.
        line.purge();
        // ASSERT_* cannot be used in a function returning Bytes, so a failed parity switch is only
        // recorded and the exchange still goes out.
        EXPECT_TRUE(line.setParity(Parity::Mark));
        line.write(Bytes{address});
        EXPECT_TRUE(line.setParity(Parity::Space));
        line.write(frame);
        // The reply starts with the echoes: the address byte, then the frame's last (checksum)
        // byte if the frame is taken, which is how the expectations below are built.
        return collect();
    }
};

// ------------------------------------------------------------------ family B

class FamilyBTape : public Host {
protected:
    // Each model is built with the single address it answers to, and the tables pass that same
    // value to exchangeB.
    Dork30Model dork30{{0x30}};
    Dork70Model dork70{{0x70}};
    Dork51Model dork51{{0x51}};

    void SetUp() override
    {
        Host::SetUp();
        // All three share one line, so a frame addressed to one of them must draw no bytes from
        // the other two.
        line.attach(dork30);
        line.attach(dork70);
        line.attach(dork51);
    }
};

TEST_F(FamilyBTape, BlockInformationAndRecordsAsLaidOut)
{
    // Kind 2: closed tape 41 of 05.11.24 with one return of product 6,
    // quantity 1.25; a current tape of 300 records; block 3 empty.
    ASSERT_TRUE(dork30.setBlock(1, {.tapeNumber = 41, .closed = QDate(2024, 11, 5),
                                    .lines = {{.product = 6, .isReturn = true, .quantity = 1250}}}));
    // BlockTapeBlock::Current marks the open tape; its 300 records come back in the block head as
    // 0x2C, 0x01, the count 0x012C low byte first.
    ASSERT_TRUE(dork30.setBlock(2, {.tapeNumber = BlockTapeBlock::Current,
                                    .lines = std::vector<BlockTapeLine>(300, {.product = 12288, .quantity = 999999})}));
    // Kind 5: tape 0x0107 closed 05.11.24 with the year carry 1; a free-sum
    // return of 123478.56 and a cash-less, taxed sale at markup rate 3.
    const BlockTapeLine freeSum{.isReturn = true, .freeSum = true, .sum = 12347856};
    const BlockTapeLine flagged{.product = 11234, .quantity = 1, .credit = true, .taxed = true, .markup = true, .rateNo = 3};
    ASSERT_TRUE(dork70.setBlock(1, {.tapeNumber = 0x0107, .closed = QDate(2024, 11, 5), .yearCarry = 1,
                                    .lines = {freeSum, flagged}}));
    // Block 8 is an empty closed tape of 2023 and gives the year-carry case in the table; with no
    // records its count bytes read 0, 0.
    ASSERT_TRUE(dork70.setBlock(8, {.tapeNumber = 9, .closed = QDate(2023, 2, 28), .lines = {}}));

    // Frames share one layout: a length byte counting the bytes after it up to the checksum, then
    // the command, its parameters and the sum8 checksum. For example, {5, 6, 1, 1, 0, 1} asks for
    // record 1 of block 1, with the record index as two bytes low first, so record 300 is 0x2C,
    // 0x01.
    struct Case {
        const char *name;
        uint8_t address;
        Bytes frame;
        Bytes reply; // after the address and frame echoes; empty: no frame echo either
    } cases[] = {
        {"kind 2 closed block", 0x30, sum8({2, 5, 1}), sum8({41, 0x00, 0x05, 0x11, 0x24, 0x01, 0x00})},
        {"kind 2 current block", 0x30, sum8({2, 5, 2}), sum8({0xFF, 0x00, 0, 0, 0, 0x2C, 0x01})},
        {"kind 2 empty block", 0x30, sum8({2, 5, 3}), sum8(Bytes(7, 0xFF))},
        {"kind 2 record", 0x30, sum8({5, 6, 1, 1, 0, 1}), sum8({0x80, 0x05, 0x00, 0x12, 0x50})},
        {"kind 2 record 300", 0x30, sum8({5, 6, 2, 0x2C, 0x01, 1}), sum8({0x2F, 0xFF, 0x99, 0x99, 0x99})},
        {"kind 2 index past the count", 0x30, sum8({5, 6, 1, 2, 0, 1}), {}},
        {"kind 2 index 0", 0x30, sum8({5, 6, 1, 0, 0, 1}), {}},
        {"kind 2 record of an empty block", 0x30, sum8({5, 6, 3, 1, 0, 1}), {}},
        {"kind 2 trailing parameter not 1", 0x30, sum8({5, 6, 1, 1, 0, 0}), {}},
        {"kind 2 block 9", 0x30, sum8({2, 5, 9}), {}},
        {"kind 2 block 0", 0x30, sum8({2, 5, 0}), {}},
        {"kind 2 has no rates", 0x30, sum8({3, 13, 1, 0}), {}},
        {"kind 5 closed block, packed date", 0x70, sum8({2, 5, 1}), sum8({0x07, 0x01, 0x45, 0x11, 0x23, 0x02, 0x00})},
        {"kind 5 year carry of 2023", 0x70, sum8({2, 5, 8}), sum8({0x09, 0x00, 0xE8, 0x02, 0x20, 0x00, 0x00})},
        {"kind 5 free-sum line", 0x70, sum8({5, 6, 1, 1, 0, 1}), sum8({0xC0, 0x12, 0x56, 0x78, 0x34, 0x00})},
        {"kind 5 flags", 0x70, sum8({5, 6, 1, 2, 0, 1}), sum8({0x2B, 0xE1, 0x00, 0x00, 0x01, 0xD3})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes heard = exchangeB(c.address, c.frame);
        // A refused frame draws only the address echo; an accepted one adds the frame's checksum
        // echo before the reply, so the two outcomes differ from the second byte on.
        EXPECT_EQ(heard, c.reply.empty() ? Bytes{c.address} : cat({{c.address, c.frame.back()}, c.reply}));
    }

    // Older kind 5 firmware sends five data bytes per record.
    ASSERT_TRUE(dork70.setVersion("0130"));
    // This is the same request as the kind 5 flags case; under this firmware the reply loses its
    // sixth data byte, 0xD3, and keeps the other five.
    const Bytes read2 = sum8({5, 6, 1, 2, 0, 1});
    EXPECT_EQ(exchangeB(0x70, read2), cat({{0x70, read2.back()}, sum8({0x2B, 0xE1, 0x00, 0x00, 0x01})}));
    // Raw records go out as stored, a 5-byte one padded for the long form.
    ASSERT_TRUE(dork70.setVersion("0140"));
    // Injects raw bytes: a head like the current block's with a count of 1 in bytes 5 and 6, and
    // one five-byte record whose nibbles need not be decimal.
    ASSERT_TRUE(dork70.setBlockBytes(2, {{0xFF, 0x00, 0, 0, 0, 1, 0}, {{0x01, 0x02, 0xAB, 0xCD, 0xEF}}}));
    const Bytes readRaw = sum8({5, 6, 2, 1, 0, 1});
    EXPECT_EQ(exchangeB(0x70, readRaw), cat({{0x70, readRaw.back()}, sum8({0x01, 0x02, 0xAB, 0xCD, 0xEF, 0x00})}))
        << "nibbles above 9 as injected";
    // frames(n) counts only the frames of command n that drew a reply. Of the five command-5
    // frames sent to dork30, the ones for blocks 9 and 0 were refused, leaving 3; of the six
    // command-6 frames, only the two valid records count.
    EXPECT_EQ(dork30.frames(5), 3);
    EXPECT_EQ(dork30.frames(6), 2);
}

TEST_F(FamilyBTape, RatesAndFreeSums)
{
    // Block 3 gets three markups and two discounts; unset rate slots read as zeros in the replies
    // below, and the tax of 1800 shows as the tail 0x18, 0x00.
    ASSERT_TRUE(dork70.setRates(3, {.markups = {250, 1000, 9999}, .discounts = {0, 1550}, .tax = 1800}));
    // Section 1 holds two sums. Kind 5 sends each in eight bytes of BCD, lowest pair first, so
    // 12345 becomes 0x45, 0x23, 0x01 and 99999999999999 becomes seven 0x99 bytes followed by a
    // zero.
    ASSERT_TRUE(dork70.setFreeSum(1, 12345, 99999999999999));
    // Kind 9 sends the same two sums in binary, low byte first: 10000 is 0x10, 0x27, and 1 << 32
    // puts 0x01 in the fifth byte of the second sum.
    ASSERT_TRUE(dork51.setFreeSum(16, 10000, int64_t(1) << 32));
    // Builds a rates reply: 32 ASCII digits, four per slot so eight slots, then a two-byte tail,
    // checksummed together. Markups 250, 1000 and 9999 read as 0250, 1000, 9999 followed by zeros.
    const auto rates = [](const char *digits, Bytes tail) { return sum8(cat({text(digits), tail})); };
    // The last parameter of command 13 picks the set: 1 gives markups with a tail of 0xFF, 0xFF; 0
    // gives discounts with the tax in the tail (0xFF, 0xFF when there is none); 2 is refused.
    struct Case {
        const char *name;
        uint8_t address;
        Bytes frame;
        Bytes reply; // after the echoes; empty: no frame echo
    } cases[] = {
        {"markups of block 3", 0x70, sum8({3, 13, 3, 1}),
         rates("02501000999900000000000000000000", {0xFF, 0xFF})},
        {"discounts and tax of block 3", 0x70, sum8({3, 13, 3, 0}),
         rates("00001550000000000000000000000000", {0x18, 0x00})},
        {"block without tax", 0x70, sum8({3, 13, 1, 0}), rates("00000000000000000000000000000000", {0xFF, 0xFF})},
        {"type 2", 0x70, sum8({3, 13, 3, 2}), {}},
        {"block 9", 0x70, sum8({3, 13, 9, 0}), {}},
        {"kind 5 free sums, BCD lowest pair first", 0x70, sum8({2, 10, 1}),
         sum8({0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0})},
        {"kind 5 section never set", 0x70, sum8({2, 10, 16}), sum8(Bytes(16, 0))},
        {"kind 9 free sums, 40 bits low first", 0x51, sum8({2, 10, 16}),
         sum8({0x10, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0})},
        {"section 0", 0x51, sum8({2, 10, 0}), {}},
        {"section 17", 0x70, sum8({2, 10, 17}), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes heard = exchangeB(c.address, c.frame);
        EXPECT_EQ(heard, c.reply.empty() ? Bytes{c.address} : cat({{c.address, c.frame.back()}, c.reply}));
    }

    // Clearing the free sums answers with the echo alone and zeroes them.
    for (FamilyBModel *m : std::initializer_list<FamilyBModel *>{&dork70, &dork51}) {
        // Picks the address each model was built with, by pointer identity.
        const uint8_t a = m == &dork70 ? 0x70 : 0x51;
        // The checksum is written by hand: 0xF3 is the complement of 1 + 11 = 12. sum8 follows the
        // same rule, as 0xE3 = ~(2 + 10 + 16) on the next line shows.
        EXPECT_EQ(exchangeB(a, {1, 11, 0xF3}), (Bytes{a, 0xF3}));
        // Section 16, set to 10000 and 1 << 32 on dork51 above, now reads as sixteen zeros.
        EXPECT_EQ(exchangeB(a, sum8({2, 10, 16})), cat({{a, 0xE3}, sum8(Bytes(16, 0))}));
        // frames is kept per model, so each model counts only its own clearing frame.
        EXPECT_EQ(m->frames(11), 1);
    }
    // Only the address echo comes back: dork30 refuses command 11, so the frame echo is not sent
    // either.
    EXPECT_EQ(exchangeB(0x30, {1, 11, 0xF3}), (Bytes{0x30})) << "kind 2 keeps no free sums";
}

TEST_F(FamilyBTape, RunningTapeOfKind9)
{
    // A return of 1.25 at 1234.56 (binary price) in section 2 of check 1.
    ASSERT_TRUE(dork51.appendTapeItem({.section = 2, .isReturn = true, .barcode = "460123456789",
                                       .quantity = 1250, .price = 123456, .numInBase = 5}));
    // BCD price 12345.67, quantity 0 (the host reads 1).
    ASSERT_TRUE(dork51.appendTapeItem({.check = 3, .barcode = "7", .quantity = 0, .price = 1234567, .bcdPrice = true}));
    // A date entry between items becomes its own record, the third on the tape.
    ASSERT_TRUE(dork51.appendTapeDate(QDate(2024, 11, 5)));
    ASSERT_TRUE(dork51.appendTapeItem({.check = 4096, .section = 8, .price = 15000, .freeSum = true}));
    // This total becomes the fifth record: time 14:30 reads 0x14, 0x30 and shift 300 reads 0x2C,
    // 0x01 low first. It is the only record whose last byte has the top bit clear (0x42), the mark
    // the kvelto-sim test at the end checks for.
    ASSERT_TRUE(dork51.appendTapeTotal({.check = 2, .cashier = 3, .shift = 300, .time = QTime(14, 30), .credit = true,
                                        .discountPercent = 10, .totalBefore = 11110, .total = 9999, .itemCount = 2,
                                        .annulled = true}));
    // A raw record is stored as given and comes back unchanged as the sixth record.
    ASSERT_TRUE(dork51.appendTapeRecord({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}));

    // Expected records in tape order, 16 bytes each; the reply to an index adds only the sum8
    // checksum after them.
    const Bytes records[] = {
        {0x00, 0x90, 0x46, 0x01, 0x23, 0x45, 0x67, 0x89, 0x50, 0x12, 0x00, 0x00, 0x01, 0xE2, 0x40, 0x85},
        {0x02, 0x00, 0, 0, 0, 0, 0, 0x07, 0x00, 0x00, 0x00, 0xF1, 0x23, 0x45, 0x67, 0x80},
        {0x00, 0x00, 0, 0, 0, 0x05, 0x11, 0x24, 0, 0, 0, 0, 0, 0, 0, 0x80},
        {0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x3A, 0x98, 0xC0},
        {0x02, 0x20, 0x14, 0x30, 0x2C, 0x01, 0x8A, 0x00, 0x00, 0x2B, 0x66, 0x00, 0x00, 0x27, 0x0F, 0x42},
        {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
    };
    // Command 5 returns the record count, two bytes low first: six records.
    EXPECT_EQ(exchangeB(0x51, {1, 5, 0xF9}), (Bytes{0x51, 0xF9, 0x06, 0x00})) << "the record count";
    for (uint8_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(int(i));
        // {3, 6, i, 0} asks for record i; 0xFF, 0xFF at the end is also past the end and draws a
        // reply of the same 19 bytes: two echoes, 16 end-mark bytes and a checksum.
        const Bytes frame = sum8({3, 6, i, 0});
        EXPECT_EQ(exchangeB(0x51, frame), cat({{0x51, frame.back()}, sum8(records[i])}));
    }
    // The end mark is sixteen 0xFF bytes; 0xF0 is the checksum of the index-6 frame, ~(3 + 6 + 6).
    const Bytes end = cat({{0x51, 0xF0}, sum8(Bytes(16, 0xFF))});
    EXPECT_EQ(exchangeB(0x51, sum8({3, 6, 6, 0})), end) << "past the end: the end mark";
    EXPECT_EQ(exchangeB(0x51, sum8({3, 6, 0xFF, 0xFF})).size(), 19u);
    // Eight answered command-6 frames: the six records plus the two past-the-end reads.
    EXPECT_EQ(dork51.frames(6), 8);

    // Clearing: the echo alone, then an empty tape.
    EXPECT_EQ(exchangeB(0x51, {1, 7, 0xF7}), (Bytes{0x51, 0xF7}));
    // After command 7 the count reads zero and index 0 already returns the end mark, with the echo
    // 0xF6 = ~(3 + 6).
    EXPECT_EQ(exchangeB(0x51, {1, 5, 0xF9}), (Bytes{0x51, 0xF9, 0x00, 0x00}));
    EXPECT_EQ(exchangeB(0x51, sum8({3, 6, 0, 0})), cat({{0x51, 0xF6}, sum8(Bytes(16, 0xFF))}));
}

TEST_F(FamilyBTape, ClearingLeavesACurrentTapeInBlock1AndKeepsTheRates)
{
    // A closed block and an open tape of two records are set before clearing, so a clear that left
    // either behind would show below.
    ASSERT_TRUE(dork70.setBlock(1, {.tapeNumber = 5, .closed = QDate(2024, 1, 2), .lines = {{}}}));
    ASSERT_TRUE(dork70.setBlock(2, {.tapeNumber = BlockTapeBlock::Current, .lines = {{}, {}}}));
    ASSERT_TRUE(dork70.setRates(1, {.markups = {100}}));
    // Saves the markup bytes of block 1 before clearing, to show afterwards that command 7 leaves
    // the rates alone.
    const TapeRatesBytes markups = dork70.ratesBytes(1, 1);

    EXPECT_EQ(exchangeB(0x70, {1, 7, 0xF7}), (Bytes{0x70, 0xF7}));
    // Block 1 now reads as the current tape with no records; the echo 0xF7 is this frame's own
    // checksum, ~(2 + 5 + 1), which happens to equal the clearing frame's.
    EXPECT_EQ(exchangeB(0x70, sum8({2, 5, 1})), cat({{0x70, 0xF7}, sum8({0xFF, 0x00, 0, 0, 0, 0, 0})}));
    // Blocks 2 to 8 all read as empty, seven 0xFF bytes each.
    for (uint8_t block = 2; block <= 8; ++block) {
        const Bytes frame = sum8({2, 5, block});
        EXPECT_EQ(exchangeB(0x70, frame), cat({{0x70, frame.back()}, sum8(Bytes(7, 0xFF))})) << int(block);
    }
    // Record 1 of block 1 is refused, leaving only the address echo.
    EXPECT_EQ(exchangeB(0x70, sum8({5, 6, 1, 1, 0, 1})), (Bytes{0x70})) << "no records left";
    EXPECT_EQ(dork70.ratesBytes(1, 1), markups);
    EXPECT_EQ(dork70.frames(7), 1);
}

// What the tape of a kind cannot hold is refused and changes nothing.
TEST_F(FamilyBTape, FieldsBeyondTheDeviceAreRefused)
{
    const QDate day(2024, 3, 4);
    // Each attempt is a bool-returning call, so setters of different models fit in one table; day
    // and the models are captured by reference.
    const std::pair<const char *, std::function<bool()>> refused[] = {
        {"closed tape 255 reads as the current one", [&] { return dork30.setBlock(1, {.tapeNumber = 255, .closed = day, .lines = {{}}}); }},
        {"closed tape 65535 reads as empty", [&] { return dork30.setBlock(1, {.tapeNumber = 65535, .closed = day}); }},
        {"closed tape without a date", [&] { return dork30.setBlock(1, {.tapeNumber = 3}); }},
        {"records in an empty block", [&] { return dork30.setBlock(1, {.lines = {{}}}); }},
        {"block 9", [&] { return dork30.setBlock(9, {.tapeNumber = 0}); }},
        {"product 0", [&] { return dork30.setBlock(1, {.tapeNumber = 0, .lines = {{.product = 0}}}); }},
        {"product beyond the base", [&] { return dork70.setBlock(1, {.tapeNumber = 0, .lines = {{.product = 11235}}}); }},
        {"quantity of 1000", [&] { return dork30.setBlock(1, {.tapeNumber = 0, .lines = {{.quantity = 1000000}}}); }},
        {"free sum on kind 2", [&] { return dork30.setBlock(1, {.tapeNumber = 0, .lines = {{.freeSum = true}}}); }},
        {"free sum of 1 000 000.00", [&] { return dork70.setBlock(1, {.tapeNumber = 0, .lines = {{.freeSum = true, .sum = 100000000}}}); }},
        {"rate 16", [&] { return dork70.setBlock(1, {.tapeNumber = 0, .lines = {{.rateNo = 16}}}); }},
        {"year carry beyond the year", [&] { return dork70.setBlock(1, {.tapeNumber = 1, .closed = QDate(2001, 1, 1), .yearCarry = 2}); }},
        {"rate of 100 %", [&] { return dork70.setRates(1, {.markups = {10000}}); }},
        {"kind 5 free sum of 15 digits", [&] { return dork70.setFreeSum(1, 100000000000000, 0); }},
        {"kind 9 free sum of 41 bits", [&] { return dork51.setFreeSum(1, 0, int64_t(1) << 40); }},
        {"negative free sum", [&] { return dork51.setFreeSum(1, -1, 0); }},
        {"kind 9 check 4097", [&] { return dork51.appendTapeItem({.check = 4097}); }},
        {"kind 9 section 9", [&] { return dork51.appendTapeItem({.section = 9}); }},
        {"kind 9 barcode of 13 digits", [&] { return dork51.appendTapeItem({.barcode = "4601234567893"}); }},
        {"kind 9 binary price from 0xF0000000", [&] { return dork51.appendTapeItem({.price = 0xF0000000}); }},
        {"kind 9 BCD price of 8 digits", [&] { return dork51.appendTapeItem({.price = 10000000, .bcdPrice = true}); }},
        {"kind 9 total of check 4096", [&] { return dork51.appendTapeTotal({.check = 4096}); }},
        {"kind 9 cashier 9", [&] { return dork51.appendTapeTotal({.cashier = 9}); }},
        {"kind 9 discount of 128 %", [&] { return dork51.appendTapeTotal({.discountPercent = 128}); }},
    };
    for (const auto &[name, attempt] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(attempt());
    }
    // Comparing with default-constructed bytes shows that no refused call left part of its data
    // behind.
    EXPECT_EQ(dork30.blockBytes(1), BlockTapeBytes{});
    EXPECT_EQ(dork70.blockBytes(1), BlockTapeBytes{});
    EXPECT_TRUE(dork51.tapeRecords().empty());
    EXPECT_EQ(dork51.freeSumBytes(1), FreeSumBytes{});

    // The tape is empty here, as checked above, so exactly kTapeCapacity appends fit before the
    // next one is refused.
    for (int i = 0; i < Dork51Model::kTapeCapacity; ++i)
        ASSERT_TRUE(dork51.appendTapeRecord({}));
    EXPECT_FALSE(dork51.appendTapeRecord({})) << "the tape is full";
}

TEST_F(FamilyBTape, FaultsOnTapeReplies)
{
    for (uint8_t check = 1; check <= 3; ++check)
        ASSERT_TRUE(dork51.appendTapeItem({.check = check, .price = 100}));
    // Three records go on dork30 as well, for the failed-record part at the end.
    ASSERT_TRUE(dork30.setBlock(1, {.tapeNumber = 0, .lines = {{.product = 1}, {.product = 2}, {.product = 3}}}));
    const Bytes read1 = sum8({3, 6, 1, 0});
    // The whole expected reply for index 1, checksum included, which the fault cases reshape.
    const Bytes record1 = sum8({0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0, 0, 0, 100, 0x80});
    // Each case sets switches on dork51 and gives the bytes the host should hear. badChecksum
    // inverts the last byte, shortReply(3) drops three bytes from the end, wrongEcho answers with
    // address 0x52 (and with 2, also a frame echo one higher), and silence sends not even the
    // address echo.
    struct Case {
        const char *name;
        std::function<void(FaultSwitches &)> set;
        Bytes heard;
    } cases[] = {
        {"bad checksum", [](FaultSwitches &f) { f.badChecksum(); },
         cat({{0x51, read1.back()}, Bytes(record1.begin(), record1.end() - 1), {uint8_t(~record1.back())}})},
        {"short reply", [](FaultSwitches &f) { f.shortReply(3); },
         cat({{0x51, read1.back()}, Bytes(record1.begin(), record1.end() - 3)})},
        {"wrong address echo", [](FaultSwitches &f) { f.wrongEcho(); }, cat({{0x52, read1.back()}, record1})},
        {"wrong frame echo", [](FaultSwitches &f) { f.wrongEcho(2); },
         cat({{0x52, uint8_t(read1.back() + 1)}, record1})},
        {"silence", [](FaultSwitches &f) { f.silence(); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case so switches from the previous case do not pile onto this one.
        dork51.faults().clear();
        c.set(dork51.faults());
        EXPECT_EQ(exchangeB(0x51, read1), c.heard);
    }
    // Cleared so the failed-record checks below meet a device without injected faults.
    dork51.faults().clear();

    // A failed record: the frame echoed, the record never sent, every time;
    // the records before and after it still come.
    dork51.failTapeRecordAt(1);
    // Records 0 and 2 still come whole: two echoes, sixteen record bytes and a checksum.
    EXPECT_EQ(exchangeB(0x51, sum8({3, 6, 0, 0})).size(), 2u + 17u);
    // The failure does not wear off: three tries at index 1 all draw the echoes and nothing more.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(exchangeB(0x51, read1), (Bytes{0x51, read1.back()}));
    EXPECT_EQ(exchangeB(0x51, sum8({3, 6, 2, 0})).size(), 2u + 17u);
    // Undoes failTapeRecordAt, after which index 1 answers in full.
    dork51.answerEveryTapeRecord();
    EXPECT_EQ(exchangeB(0x51, read1), cat({{0x51, read1.back()}, record1}));

    // Record 2 of block 1 fails on dork30; records 1 and 3 reply with two echoes, five record
    // bytes and a checksum.
    dork30.failTapeRecordAt(1, 2);
    const Bytes block2 = sum8({5, 6, 1, 2, 0, 1});
    EXPECT_EQ(exchangeB(0x30, sum8({5, 6, 1, 1, 0, 1})).size(), 2u + 6u);
    EXPECT_EQ(exchangeB(0x30, block2), (Bytes{0x30, block2.back()}));
    EXPECT_EQ(exchangeB(0x30, sum8({5, 6, 1, 3, 0, 1})).size(), 2u + 6u);
    EXPECT_EQ(dork30.rejectedFrames(), 0) << "a failed record is no frame refused";
}

// ---------------------------------------------------------- families C and D

constexpr uint8_t kHi = 0x01, kLo = 0x2C;

// Describes one family C/D kind: a name for the test names, a factory called once per test, and
// whether the kind uses the select link rather than addressed frames.
struct CdKind {
    const char *name;
    std::function<std::unique_ptr<FamilyCdModel>()> make;
    bool selectLink;
};
// Lets gtest print the parameter by its name instead of as raw bytes.
void PrintTo(const CdKind &k, std::ostream *os) { *os << k.name; }

class CdTape : public Host, public ::testing::WithParamInterface<CdKind> {
protected:
    // Built by the parameter's factory when the fixture is constructed, but attached to the line
    // only in SetUp, after the line is open.
    std::unique_ptr<FamilyCdModel> dev = GetParam().make();

    void SetUp() override
    {
        Host::SetUp();
        line.attach(*dev);
    }

    // One exchange on the device's link. Select link: the selection answer,
    // the checksum echo and the reply (header, data, sum); addressed frames:
    // the reply (length, address, status, data, sum).
    Bytes exchange(uint8_t command, const Bytes &params)
    {
        line.purge();
        if (GetParam().selectLink) {
            EXPECT_TRUE(line.setParity(Parity::Mark));
            // The two address bytes, kHi then kLo, go out under mark parity before the device
            // answers the selection.
            line.write(Bytes{kHi});
            line.write(Bytes{kLo});
            collect(); // the selection answer, checked by the models' own tests
            EXPECT_TRUE(line.setParity(Parity::Space));
            // The length byte counts the whole frame, itself and the checksum included, so command
            // 4 with two parameters makes a 5-byte frame.
            line.write(withSum(cat({{uint8_t(params.size() + 3), command}, params})));
        } else {
            EXPECT_TRUE(line.setParity(Parity::None));
            // Addressed frames carry the address after the length, so their length is
            // params.size() + 5: command 4 with two parameters makes 7 bytes.
            line.write(withSum(cat({{uint8_t(params.size() + 5), kHi, kLo, command}, params})));
        }
        return collect();
    }

    // What the host hears for a reply with `data` (nullopt: a command
    // without a reply; the select link echoes it only).
    Bytes answer(uint8_t command, const Bytes &params, std::optional<Bytes> data) const
    {
        if (GetParam().selectLink) {
            const Bytes frame = withSum(cat({{uint8_t(params.size() + 3), command}, params}));
            // Select link: the host hears the checksum echo of its frame, then, when there is
            // data, the command, the data and a checksum; with nullopt it hears the echo alone.
            return cat({{frame.back()}, data ? withSum(cat({{command}, *data})) : Bytes{}});
        }
        const Bytes d = data.value_or(Bytes{});
        // Addressed: a full reply even with nullopt, five bytes of length, address, status 0x00
        // and checksum; the busy case below puts 0xFF in the status place.
        return withSum(cat({{uint8_t(d.size() + 5), kHi, kLo, 0x00}, d}));
    }
};

TEST_P(CdTape, RecordsCountAndClearing)
{
    // Kind 10: cashier 3, section 16, annulled sale with discount mode 1, of
    // 1.234 at 12.35 (the sum 15.24 worked out), tax 18 %, shift 300.
    const CdTapeRecord r52 = encodeDork52TapeRecord(
        {.cashier = 3, .section = 16, .annulled = true, .discountMode = 1, .when = QDateTime(QDate(2024, 11, 5), QTime(14, 30)),
         .numInBase = 0x1234, .quantity = 1234, .thousandths = true, .price = 1235, .tax = 1800, .shift = 300,
         .barcode = "4601234567893"});
    // Traced numbers: quantity 1234 shows as 0x04, 0xD2 and price 1235 as 0x04, 0xD3, high byte
    // first. The sum 15.24 comes from 1234 × 1235 = 1 523 990 thousandths of a cent, rounded to
    // 1524 = 0x05, 0xF4.
    const Bytes d52{0x30, 0x21, 0x14, 0x30, 0x12, 0x34, 0x04, 0xD2, 0x00, 0x00, 0x00, 0x05, 0xF4, 0x00, 0x18,
                    0x00, 0x05, 0x11, 0x20, 0x24, 0x01, 0x2C, 0x46, 0x01, 0x23, 0x45, 0x67, 0x89, 0x30, 0x00,
                    0x04, 0xD3, 0x01};
    // Kind 10 cash in of 1000.00 with its sum given.
    const CdTapeRecord cashIn52 = encodeDork52TapeRecord({.operation = 3, .quantity = 0, .sum = 100000});
    // The sum 100000 is 0x0186A0, so bytes 10 to 12 read 0x01, 0x86, 0xA0.
    const Bytes dCashIn52{0x11, 0x06, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0x86, 0xA0, 0, 0, 0, 0,
                          0,    0,    0, 0, 0, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0};
    // Kind 15: a sale of 1.25 at 12.35 in section 2, cashier 2, check 12,
    // shift 7, discount -5 %, tax 20 %.
    const CdTapeRecord r54 = encodeDork54TapeRecord(
        {.cashier = 2, .when = QDateTime(QDate(2024, 11, 5), QTime(14, 30)), .shift = 7, .check = 12, .section = 2,
         .quantity = 1250, .thousandths = true, .discountPercent = -5, .numInBase = 77, .tax = 20, .price = 1235,
         .barcode = "4601234567893"});
    // Quantity 1250 is 0x04, 0xE2; the discount of -5 is the single byte 0xFB in two's complement;
    // numInBase 77 is 0x4D and tax 20 is 0x14.
    const Bytes d54{0x10, 0x5E, 0x0E, 0x05, 0x0B, 0x18, 0x00, 0x07, 0x00, 0x0B, 0x00, 0x00, 0x32, 0xFB, 0x04, 0xE2, 0x00,
                    0x4D, 0x14, 0x00, 0x00, 0x04, 0xD3, 0x46, 0x01, 0x23, 0x45, 0x67, 0x89, 0x00, 0x00, 0x00, 0x00};
    // Kind 15 cash in of 1000.00: the sum in d12..d16.
    const CdTapeRecord cashIn54 = encodeDork54TapeRecord({.operation = 3, .section = 5, .sum = 100000});
    const Bytes dCashIn54{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0x86, 0xA0,
                          0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0};
    // The encoders are checked on their own before the records go on the device, so a layout fault
    // shows here rather than in a reply.
    EXPECT_EQ(Bytes(r52.begin(), r52.end()), d52);
    EXPECT_EQ(Bytes(cashIn52.begin(), cashIn52.end()), dCashIn52);
    EXPECT_EQ(Bytes(r54.begin(), r54.end()), d54);
    EXPECT_EQ(Bytes(cashIn54.begin(), cashIn54.end()), dCashIn54);

    ASSERT_TRUE(dev->appendTapeRecord(r52));
    ASSERT_TRUE(dev->appendTapeRecord(r54));
    CdTapeRecord raw{};
    raw.fill(0xAB); // nibbles above 9 everywhere
    ASSERT_TRUE(dev->appendTapeRecord(raw));
    // Fills indexes 3 to 0x0101, 258 records in all, so the count needs both bytes and the last
    // record needs a high index byte.
    for (int i = 3; i < 0x0102; ++i)
        ASSERT_TRUE(dev->appendTapeRecord(cashIn54));

    // answered false means the host hears nothing, not even an echo; data nullopt with answered
    // true is a command that replies without data.
    struct Case {
        const char *name;
        uint8_t command;
        Bytes params;
        std::optional<Bytes> data; // nullopt: no reply
        bool answered;
    } cases[] = {
        {"count, high byte first", 12, {}, Bytes{0x01, 0x02}, true},
        {"record 0", 4, {0x00, 0x00}, d52, true},
        {"record 1", 4, {0x00, 0x01}, d54, true},
        {"record 2, raw", 4, {0x00, 0x02}, Bytes(33, 0xAB), true},
        {"record 0x0101: both index bytes", 4, {0x01, 0x01}, dCashIn54, true},
        {"past the end", 4, {0x01, 0x02}, std::nullopt, false},
        {"clearing with other parameters", 3, {0x00, 0x01}, std::nullopt, false},
        {"clearing", 3, {0x00, 0x00}, std::nullopt, true},
        {"count after it", 12, {}, Bytes{0x00, 0x00}, true},
        {"no record after it", 4, {0x00, 0x00}, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(c.command, c.params), c.answered ? answer(c.command, c.params, c.data) : Bytes{});
    }
    // Only answered frames count: four of the six record reads, one of the two clearing frames,
    // and both count frames.
    EXPECT_EQ(dev->frames(4), 4);
    EXPECT_EQ(dev->frames(3), 1);
    EXPECT_EQ(dev->frames(12), 2);
}

TEST_P(CdTape, FailedRecordAndFaults)
{
    // numInBase differs per record, so a wrong index would return different bytes.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(dev->appendTapeRecord(encodeDork54TapeRecord({.numInBase = i})));
    const Bytes data1(dev->tapeRecords()[1].begin(), dev->tapeRecords()[1].end());
    // The full answer for index 1, built before any fault is set.
    const Bytes good = answer(4, {0, 1}, data1);

    dev->failTapeRecordAt(1);
    // For a failed record the select link still echoes the frame's checksum, which is good's first
    // byte; addressed frames get nothing.
    const Bytes failed = GetParam().selectLink ? Bytes{good.front()} : Bytes{}; // the echo at most
    // Records 0 and 2 have the same length as record 1 but different bytes, so only sizes are
    // compared.
    EXPECT_EQ(exchange(4, {0, 0}).size(), good.size());
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(exchange(4, {0, 1}), failed);
    EXPECT_EQ(exchange(4, {0, 2}).size(), good.size());
    dev->answerEveryTapeRecord();
    EXPECT_EQ(exchange(4, {0, 1}), good);

    dev->faults().badChecksum();
    // The same bytes as good, with the checksum inverted.
    Bytes spoiled = good;
    spoiled.back() = uint8_t(~spoiled.back());
    EXPECT_EQ(exchange(4, {0, 1}), spoiled);
    dev->faults().shortReply(5);
    EXPECT_EQ(exchange(4, {0, 1}), Bytes(good.begin(), good.end() - 5));
    // Busy is tried only on addressed links: a 38-byte reply, 33 zero bytes plus five framing
    // bytes, with 0xFF where the status goes.
    if (!GetParam().selectLink) {
        dev->faults().busy(1);
        EXPECT_EQ(exchange(4, {0, 1}), withSum(cat({{38, kHi, kLo, 0xFF}, Bytes(33, 0)})));
    }
    // No clear() here: by this exchange the switches set above no longer act, and the record comes
    // back whole.
    EXPECT_EQ(exchange(4, {0, 1}), good);
}

// Dork52V0 is the only select-link kind; the name generator turns each CdKind name into the test
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CdTape,
    ::testing::Values(
        CdKind{"Dork52V0", [] { return std::make_unique<Dork52V0Model>(std::vector<uint8_t>{kHi, kLo}); }, true},
        CdKind{"Dork52V1", [] { return std::make_unique<Dork52V1Model>(std::vector<uint8_t>{kHi, kLo}); }, false},
        CdKind{"Dork54", [] { return std::make_unique<Dork54Model>(std::vector<uint8_t>{kHi, kLo}); }, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ kvelto-sim

// The emulators kvelto-sim runs come with a tape the host can read to its
// end: a block directory ending with the current tape, a running tape with
// check totals and a firmware that sends it, records on the terminals.
TEST(TapeDemo, KveltoSimModelsHaveATapeToRead)
{
    // Finds a registry kind by name and builds it at address 0x12 with a default LineFormat; an
    // unknown name gives an empty pointer.
    const auto made = [](const char *name) {
        for (const ModelKind &k : modelKinds())
            if (std::string(k.name) == name)
                return k.make({0x12}, LineFormat{});
        return std::unique_ptr<DeviceModel>();
    };
    for (const char *name : {"dork30", "dork50", "dork70"}) {
        SCOPED_TRACE(name);
        const auto m = made(name);
        // dynamic_cast checks that the built model keeps block tapes at all.
        const auto *b = dynamic_cast<const BlockTapeModel *>(m.get());
        ASSERT_NE(b, nullptr);
        int block = 1;
        // Walks the blocks from 1 until the head 0xFF, 0x00 of the current tape; every block
        // before it must be a closed tape with records.
        for (; block <= BlockTapeModel::kBlocks; ++block) {
            const BlockTapeBytes &bytes = b->blockBytes(block);
            ASSERT_NE(bytes.info[1], 0xFF) << "an empty block before the current tape, block " << block;
            // << binds tighter than |, so this is info[5] plus info[6] shifted up: the count, low
            // byte first, as 300 read 0x2C, 0x01 above.
            EXPECT_EQ(bytes.info[5] | bytes.info[6] << 8, int(bytes.records.size()));
            EXPECT_FALSE(bytes.records.empty());
            if (bytes.info[0] == 0xFF && bytes.info[1] == 0x00)
                break;
        }
        // block > 1 requires at least one closed tape ahead of the current one; a block past
        // kBlocks means the loop never broke.
        EXPECT_GT(block, 1);
        EXPECT_LE(block, BlockTapeModel::kBlocks) << "no current tape";
    }
    const auto m70 = made("dork70");
    // The kvelto-sim model comes with free sums already set in section 1.
    EXPECT_NE(static_cast<Dork70Model &>(*m70).freeSumBytes(1), FreeSumBytes{});

    const auto m51 = made("dork51");
    auto &k9 = static_cast<Dork51Model &>(*m51);
    EXPECT_NE(k9.version(), "0150") << "that firmware does not send its tape";
    ASSERT_FALSE(k9.tapeRecords().empty());
    // A clear top bit in the last byte marks a check total, like the 0x42 of the total record in
    // RunningTapeOfKind9.
    EXPECT_EQ(k9.tapeRecords().back()[15] & 0x80, 0) << "the tape ends with a check total";
    EXPECT_NE(k9.freeSumBytes(1), FreeSumBytes{});

    for (const char *name : {"dork52", "dork52v1", "dork54"}) {
        SCOPED_TRACE(name);
        const auto m = made(name);
        // Each family C/D model starts with at least one record.
        EXPECT_FALSE(static_cast<FamilyCdModel &>(*m).tapeRecords().empty());
    }
}

} // namespace
