/*
 * Tests the simulated family-B scale models against a serial line and on their own. The
 * FamilyBLine fixture attaches all six kinds to one SimLine run by a VirtualClock, and its
 * exchange() purges the line, writes the address and then the frame under separate parities, and
 * returns everything heard, echoes included. The line tests drive the protocol commands through
 * exchange() and then check the model's counters and stored state. The other tests call the models
 * directly: image layouts, the state folder, and creation through the registry with no line
 * attached.
 */
#include "sim/scanners/familybmodels.h"
#include "sim/models.h"

#include "exchange/clock.h"
#include "support/simhost.h"
#include "support/bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

// Fills n bytes with seed, seed+7, seed+14 and so on, wrapping at 256 (n=3, seed 0x20 gives 0x20
// 0x27 0x2E), so a written image never equals a blank one.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + 7 * i);
    return b;
}

const Bytes kOk{0x01, 0xFE, 0xFF}; // kind 1 status: 0x01 and 0xFFFF - 1, low byte first

// All six kinds on one line in virtual time, each at its own address. The
// host writes the address with the ninth bit set and the frame with it clear
// (parity switched with a drain in between) and hears everything that comes
// back, echoes included.
class FamilyBLine : public ::testing::Test {
protected:
    VirtualClock clock{5000000};
    // The devices expect 9600 baud; the "another rate" case moves the host to 19200 and shows that
    // nothing is understood.
    SimLine line{clock, 9600};
    // The address in braces must match the one each test passes to exchange(), or the frame
    // reaches nobody.
    Dork20Model dork20{{0x20}};
    Dork30Model dork30{{0x30}};
    Dork50Model dork50{{0x50}};
    Dork70Model dork70{{0x70}};
    Dork51Model dork51{{0x51}};
    Tr4Model tr4{{0x14}};

    void SetUp() override
    {
        // All six share one line and so hear every address; the check at the end of the address
        // test relies on this to show that only the addressed kind was selected.
        for (SimDevice *d : std::initializer_list<SimDevice *>{&dork20, &dork30, &dork50, &dork70, &dork51, &tr4})
            line.attach(*d);
        ASSERT_TRUE(line.open());
    }

    // Returns whatever the line delivers within ms milliseconds; a late reply may need a second
    // call.
    Bytes collect(int ms)
    {
        return kvelto::testsupport::receiveFor(line, ms);
    }

    // Mark parity on the address byte selects a device and space parity on the frame carries the
    // command; tests pass other parities to show what a device ignores.
    Bytes exchange(uint8_t address, const Bytes &frame, int ms = 300, Parity addressParity = Parity::Mark,
                   Parity frameParity = Parity::Space)
    {
        // Purging first keeps bytes left over from an earlier exchange, such as a late reply, out
        // of this one's result.
        line.purge();
        EXPECT_TRUE(line.setParity(addressParity));
        // The parity switch must fall between the two writes, so the address and the frame are
        // written separately.
        line.write(Bytes{address});
        EXPECT_TRUE(line.setParity(frameParity));
        line.write(frame);
        return collect(ms);
    }
};

TEST_F(FamilyBLine, ProductImagesAreStoredAndReadBackWithTheirChecksums)
{
    // The checksum byte is 0xFF minus the byte sum: 3+3+0x10 = 0x16 and 0xFF-0x16 = 0xE9.
    EXPECT_EQ(sum8({3, 3, 0x10, 0x00}).back(), 0xE9) << "read slot 16";

    struct Case {
        FamilyBModel *model;
        uint8_t address;
        uint8_t writeN;
    } cases[] = {
        {&dork20, 0x20, 0x1B}, {&dork30, 0x30, 0x23}, {&dork50, 0x50, 0x23},
        {&dork70, 0x70, 0x26}, {&dork51, 0x51, 0x26}, {&tr4, 0x14, 0x25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model->deviceName().toStdString());
        FamilyBModel &m = *c.model;
        const bool kind1 = m.deviceKind() == 1;
        // N counts the bytes after itself, checksum excluded: for dork20, 0x1B = 27 = a 24-byte
        // image plus the command and two slot bytes.
        ASSERT_EQ(size_t(c.writeN), m.imageSize() + 3);
        const Bytes image = pattern(m.imageSize(), uint8_t(c.address));
        const int slot = m.slotCount() - 1; // the last slot: both slot bytes matter
        // Slot numbers go low byte first in the frame.
        const uint8_t lo = uint8_t(slot & 0xFF), hi = uint8_t(slot >> 8);

        const Bytes write = sum8(cat({{c.writeN, 4, lo, hi}, image}));
        // The host hears the address echo and an echo of the frame's checksum byte; only kind 1
        // adds a status reply to a write.
        EXPECT_EQ(exchange(c.address, write), cat({{c.address, write.back()}, kind1 ? kOk : Bytes{}}));
        EXPECT_EQ(m.image(slot), image);
        EXPECT_EQ(m.image(slot - 1), m.blankImage()) << "only the addressed slot changes";

        const Bytes read = sum8({3, 3, lo, hi});
        // Kind 1 prefixes a 0x01 status and closes with a two-byte checksum; the other kinds send
        // the bare image with a one-byte checksum.
        const Bytes reply = kind1 ? sum16(cat({{0x01}, image})) : sum8(image);
        EXPECT_EQ(exchange(c.address, read), cat({{c.address, read.back()}, reply}));
        // Each model appears once in the table, so its cumulative counters are exactly one write
        // (command 4), one read (command 3) and two selections.
        EXPECT_EQ(m.frames(3), 1);
        EXPECT_EQ(m.frames(4), 1);
        EXPECT_EQ(m.selections(), 2);
    }
}

// The field helpers follow the layouts of the images.
TEST(FamilyBImages, FieldsOfEveryLayout)
{
    Dork20Model k1({1});
    Dork30Model k2({2});
    Dork51Model k9({9});
    Tr4Model k13({0x13});

    FamilyBProduct p;
    p.code = "4601234";
    p.price = "12345";
    p.section = 3;
    p.name = "AB";
    // Kind 1 right-aligns the code as 12 BCD digits in 6 bytes and the price as 10 BCD digits in 5
    // bytes, then adds the section and the name padded with spaces to 12.
    EXPECT_EQ(k1.composeImage(p), cat({{0x00, 0x00, 0x04, 0x60, 0x12, 0x34}, {0x00, 0x00, 0x01, 0x23, 0x45}, {3},
                                       text("AB          ")}));

    p = {};
    p.code = "000000000123";
    p.vesi = 1;
    p.codeZeros = 9;
    p.price = "0000150000";
    p.name = "MOLOKO";
    p.section = 16;
    const Bytes img32 = k2.composeImage(p);
    // Kind 2 keeps the code as 12 text characters, then vesi, codeZeros, the price as 5 BCD bytes,
    // the name and finally the section: 32 bytes in all, matching its write N of 0x23.
    EXPECT_EQ(img32, cat({text("000000000123"), {1, 9, 0x00, 0x00, 0x15, 0x00, 0x00}, text("MOLOKO      "), {16}}));
    ASSERT_TRUE(k2.setImage(5, img32));
    const FamilyBProduct back = k2.product(5);
    EXPECT_EQ(back.code, p.code);
    EXPECT_EQ(back.price, p.price);
    // The code and the price come back as given, but the name keeps its padding.
    EXPECT_EQ(back.name, "MOLOKO      ");
    EXPECT_EQ(back.vesi, 1);
    EXPECT_EQ(back.codeZeros, 9);
    EXPECT_EQ(back.section, 16);

    // A piece product at 1500.00 under the binary price coding.
    p = {};
    p.code = "123";
    p.section = 2;
    p.tg = 7;
    p.priceBinary = 150000;
    const Bytes img35 = k9.composeImage(p);
    // Bytes 12 to 17 hold the section, tg and 150000 = 0x0249F0 as four binary bytes, high byte
    // first.
    EXPECT_EQ(Bytes(img35.begin() + 12, img35.begin() + 18), (Bytes{0x02, 0x07, 0x00, 0x02, 0x49, 0xF0}));
    ASSERT_TRUE(k9.setImage(0, img35));
    EXPECT_EQ(k9.product(0).priceBinary, 150000u);
    EXPECT_EQ(k9.product(0).price, "") << "0x49 0xF0 are no BCD";
    p.vesi = 1;
    p.price = "1234";
    const Bytes weighed = k9.composeImage(p);
    // With vesi set the section byte gains 0x80 (0x02 becomes 0x82) and the price field holds the
    // BCD digits of price instead of priceBinary.
    EXPECT_EQ(Bytes(weighed.begin() + 12, weighed.begin() + 18), (Bytes{0x82, 0x07, 0x00, 0x00, 0x12, 0x34}));

    // ТР-4: an empty code and an empty name are zero bytes.
    p = {};
    p.price = "0000012500";
    // ТР-4's 34-byte layout: 12 code bytes, 5 BCD price bytes and 17 name bytes.
    EXPECT_EQ(k13.composeImage(p), cat({Bytes(12, 0), {0x00, 0x00, 0x01, 0x25, 0x00}, Bytes(17, 0)}));
    EXPECT_EQ(k13.blankImage(), Bytes(34, 0));
    // A slot number of 15000 and an image one byte short are both refused.
    EXPECT_FALSE(k13.setImage(15000, Bytes(34, 0)));
    EXPECT_FALSE(k13.setImage(0, Bytes(33, 0)));
}

TEST_F(FamilyBLine, AccountingIsReadAndCleared)
{
    struct Case {
        FamilyBModel *model;
        uint8_t address;
        std::array<uint8_t, 4> value;
        // The decoded value; nullopt where the raw bytes decode to nothing, as with 0x0A, which is
        // no BCD digit.
        std::optional<int64_t> thousandths;
        Bytes readFrame;   // slot 0x0102
        Bytes reply;       // after address and frame echo
        Bytes clearFrame;
        Bytes clearReply;
        Bytes zeroReply; // the read after the clearing
    } cases[] = {
        {&dork20, 0x20, {0x00, 0x00, 0x04, 0xD2}, 1234, sum8({3, 1, 0x02, 0x01}),
         {0x01, 0x00, 0x00, 0x04, 0xD2, 0x28, 0xFF}, sum8({3, 2, 0x02, 0x01}), kOk, {0x01, 0, 0, 0, 0, 0xFE, 0xFF}},
        {&dork20, 0x20, {0xFF, 0xFF, 0xFF, 0xFE}, -2, sum8({3, 1, 0x02, 0x01}),
         sum16({0x01, 0xFF, 0xFF, 0xFF, 0xFE}), sum8({3, 2, 0x02, 0x01}), kOk, {0x01, 0, 0, 0, 0, 0xFE, 0xFF}},
        {&dork30, 0x30, {0x00, 0x01, 0x50, 0x00}, 15000, sum8({4, 1, 0x02, 0x01, 1}),
         {0x00, 0x01, 0x50, 0x00, 0xAE}, sum8({4, 2, 0x02, 0x01, 1}), {}, {0, 0, 0, 0, 0xFF}},
        {&dork50, 0x50, {0x99, 0x99, 0x99, 0x99}, 99999999, sum8({4, 1, 0x02, 0x01, 1}),
         sum8({0x99, 0x99, 0x99, 0x99}), sum8({4, 2, 0x02, 0x01, 1}), {}, {0, 0, 0, 0, 0xFF}},
        {&dork70, 0x70, {0x80, 0x01, 0x23, 0x45}, -12345, sum8({4, 1, 0x02, 0x01, 1}),
         {0x80, 0x01, 0x23, 0x45, 0x16}, sum8({4, 2, 0x02, 0x01, 1}), {}, {0, 0, 0, 0, 0xFF}},
        {&dork51, 0x51, {0x79, 0x99, 0x99, 0x99}, 79999999, sum8({4, 1, 0x02, 0x01, 1}),
         sum8({0x79, 0x99, 0x99, 0x99}), sum8({4, 2, 0x02, 0x01, 1}), {}, {0, 0, 0, 0, 0xFF}},
        {&dork51, 0x51, {0x00, 0x00, 0x0A, 0x00}, std::nullopt, sum8({4, 1, 0x02, 0x01, 1}),
         sum8({0x00, 0x00, 0x0A, 0x00}), sum8({4, 2, 0x02, 0x01, 1}), {}, {0, 0, 0, 0, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.model->deviceName().toStdString() << " " << c.thousandths.value_or(-1));
        FamilyBModel &m = *c.model;
        // Raw bytes are stored first so that decoding is tested; re-encoding the decoded value
        // must then give the same four bytes.
        ASSERT_TRUE(m.setAccountingBytes(0x0102, c.value));
        EXPECT_EQ(m.accounting(0x0102), c.thousandths);
        if (c.thousandths) {
            ASSERT_TRUE(m.setAccounting(0x0102, *c.thousandths));
            EXPECT_EQ(m.accountingBytes(0x0102), c.value) << "encoding gives the same bytes";
        }
        EXPECT_EQ(exchange(c.address, c.readFrame), cat({{c.address, c.readFrame.back()}, c.reply}));
        // Command 2 clears the value: kind 1 answers with kOk and the other kinds with the echoes
        // only.
        EXPECT_EQ(exchange(c.address, c.clearFrame), cat({{c.address, c.clearFrame.back()}, c.clearReply}));
        EXPECT_EQ(m.accounting(0x0102), 0);
        EXPECT_EQ(exchange(c.address, c.readFrame), cat({{c.address, c.readFrame.back()}, c.zeroReply}));
    }

    // Values a kind cannot hold are refused.
    EXPECT_FALSE(dork30.setAccounting(0, -1));
    EXPECT_FALSE(dork30.setAccounting(0, 100000000));
    EXPECT_FALSE(dork70.setAccounting(0, 80000000));
    EXPECT_FALSE(dork20.setAccounting(0, int64_t(1) << 31));

    // ТР-4 can only clear its accounting.
    ASSERT_TRUE(tr4.setAccounting(7, 5000));
    // A refused frame gets only the address echo, without the frame echo.
    EXPECT_EQ(exchange(0x14, sum8({4, 1, 7, 0, 1})), (Bytes{0x14})) << "no read command";
    EXPECT_EQ(exchange(0x14, sum8({4, 2, 7, 0, 1})), (Bytes{0x14, sum8({4, 2, 7, 0, 1}).back()}));
    EXPECT_EQ(tr4.accounting(7), 0);
}

TEST_F(FamilyBLine, BarcodeLockVersionAndClock)
{
    // Barcodes: kind 1 sends 16 characters after the echo; the others one
    // reply of the echo byte and 12 characters.
    dork20.setLastBarcode("4601234567890");
    // 13 digits are padded with leading zeros to 16 for kind 1 and to 12 for the others; ТР-4
    // keeps the first 12 of 13, and a kind with no barcode sends twelve zeros.
    EXPECT_EQ(exchange(0x20, {3, 5, 0, 0, 0xF7}), cat({{0x20, 0xF7}, text("0004601234567890")}));
    dork30.setLastBarcode("12345");
    EXPECT_EQ(exchange(0x30, {1, 8, 0xF6}), cat({{0x30, 0xF6}, text("000000012345")}));
    tr4.setLastBarcode("4601234567890");
    EXPECT_EQ(exchange(0x14, {1, 8, 0xF6}), cat({{0x14, 0xF6}, text("460123456789")}));
    EXPECT_EQ(exchange(0x51, {1, 8, 0xF6}), cat({{0x51, 0xF6}, text("000000000000")}));

    // Lock and unlock of kind 1.
    EXPECT_EQ(exchange(0x20, {3, 6, 0, 0, 0xF6}), cat({{0x20, 0xF6}, kOk}));
    EXPECT_TRUE(dork20.isLocked());
    EXPECT_EQ(exchange(0x20, {3, 7, 0, 0, 0xF5}), cat({{0x20, 0xF5}, kOk}));
    EXPECT_FALSE(dork20.isLocked());
    // Same command with parameter 1: refused, so only the address is echoed and the lock state
    // stays unchanged.
    EXPECT_EQ(exchange(0x20, sum8({3, 6, 1, 0})), (Bytes{0x20})) << "parameter must be 0";
    EXPECT_FALSE(dork20.isLocked());

    // Versions: "0150" unless set; kind 9 answers in 6 or 8 bytes.
    EXPECT_EQ(exchange(0x70, {1, 12, 0xF2}), (Bytes{0x70, 0xF2, 0x01, 0x50, 0x00, 0x00, 0x00, 0xAE}));
    ASSERT_TRUE(dork51.setVersion("0016"));
    EXPECT_TRUE(dork51.binaryPrices());
    EXPECT_EQ(exchange(0x51, {1, 12, 0xF2}), (Bytes{0x51, 0xF2, 0x00, 0x16, 0x00, 0x00, 0x00, 0xE9}));
    dork51.setVersionReplyLength(8);
    // With a reply length of 8, the data is padded with zeros to seven bytes before the checksum.
    EXPECT_EQ(exchange(0x51, {1, 12, 0xF2}), cat({{0x51, 0xF2}, sum8({0x00, 0x16, 0, 0, 0, 0, 0})}));
    dork51.setVersionReplyData({0x00, 0x15, 0x01, 0x02, 0x03, 0x04});
    // The version is read from the first two data bytes as four BCD digits.
    EXPECT_EQ(dork51.version(), "0015");
    EXPECT_FALSE(dork51.binaryPrices());
    EXPECT_EQ(exchange(0x51, {1, 12, 0xF2}), cat({{0x51, 0xF2}, sum8({0x00, 0x15, 1, 2, 3, 4})}))
        << "a 7-byte reply, for hosts that must refuse it";
    EXPECT_FALSE(dork51.setVersion("15"));

    // Record count of kind 9: two bytes, no checksum.
    EXPECT_EQ(exchange(0x51, {1, 5, 0xF9}), (Bytes{0x51, 0xF9, 0x00, 0x00}));

    // The clock of ТР-4: seconds, minutes, hours, 0, day, month, year.
    const Bytes setClock = sum8({8, 31, 0x56, 0x34, 0x12, 0x00, 0x31, 0x12, 0x24});
    // The reply repeats the seven BCD clock bytes with their own checksum; 0x56 0x34 0x12 decode
    // as 12:34:56 and 0x31 0x12 0x24 as 31 December 2024.
    EXPECT_EQ(exchange(0x14, setClock),
              cat({{0x14, setClock.back()}, sum8({0x56, 0x34, 0x12, 0x00, 0x31, 0x12, 0x24})}));
    EXPECT_EQ(tr4.clockSets(), 1);
    EXPECT_EQ(tr4.clockDateTime(), QDateTime(QDate(2024, 12, 31), QTime(12, 34, 56)));
    EXPECT_EQ(exchange(0x14, sum8({8, 31, 0, 0, 0, 0x01, 0x01, 0x01, 0x25})), (Bytes{0x14}))
        << "the fourth clock byte must be 0";
    EXPECT_EQ(tr4.clockSets(), 1);
    // An impossible date is still accepted and counted: 10 bytes are two echoes plus seven data
    // bytes and a checksum; only the decoded date is empty.
    EXPECT_EQ(exchange(0x14, sum8({8, 31, 0, 0, 0, 0, 0x30, 0x02, 0x25})).size(), 10u) << "taken as sent";
    EXPECT_EQ(tr4.clockSets(), 2);
    EXPECT_EQ(tr4.clockDateTime(), std::nullopt) << "30 February";
}

// What the device does not understand gets no answer, and spoils nothing for
// the next exchange.
TEST_F(FamilyBLine, OnlyItsAddressAndWellFormedFramesAreUnderstood)
{
    const Bytes read16 = sum8({3, 3, 0x10, 0x00});
    // The answer to read16 when slot 16 is blank: both echoes, then the blank image with its
    // checksum.
    const Bytes good = cat({{0x30, 0xE9}, sum8(dork30.blankImage())});
    struct Case {
        const char *name;
        uint8_t address;
        Bytes frame;
        Parity addressParity;
        Parity frameParity;
        int baud;
        Bytes heard;
        int rejected;      // frames dork30 refused
        int framingErrors; // of dork30
    } cases[] = {
        {"as it should be", 0x30, read16, Parity::Mark, Parity::Space, 9600, good, 0, 0},
        {"nobody at that address", 0x31, read16, Parity::Mark, Parity::Space, 9600, {}, 0, 0},
        {"address with the ninth bit clear", 0x30, read16, Parity::Space, Parity::Space, 9600, {}, 0, 0},
        {"frame with the ninth bit set", 0x30, read16, Parity::Mark, Parity::Mark, 9600, {0x30}, 0, 0},
        {"frame without a ninth bit", 0x30, read16, Parity::Mark, Parity::None, 9600, {0x30}, 0, 5},
        {"another rate", 0x30, read16, Parity::Mark, Parity::Space, 19200, {}, 0, 6},
        {"wrong checksum", 0x30, {3, 3, 0x10, 0x00, 0xE8}, Parity::Mark, Parity::Space, 9600, {0x30}, 1, 0},
        {"N other than the command's", 0x30, sum8({4, 3, 0x10, 0x00, 0x00}), Parity::Mark, Parity::Space, 9600,
         {0x30}, 1, 0},
        {"command the kind lacks", 0x30, {1, 12, 0xF2}, Parity::Mark, Parity::Space, 9600, {0x30}, 1, 0},
        {"fixed parameter other than 1", 0x30, sum8({4, 1, 0, 0, 0}), Parity::Mark, Parity::Space, 9600, {0x30}, 1, 0},
        {"slot beyond the base", 0x30, sum8({3, 3, 0x00, 0x30}), Parity::Mark, Parity::Space, 9600, {0x30}, 1, 0},
        {"N of no command", 0x30, {0x40, 3, 0x10, 0x00, 0xAC}, Parity::Mark, Parity::Space, 9600, {0x30}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int rejected = dork30.rejectedFrames();
        const int framing = dork30.framingErrors();
        ASSERT_TRUE(line.setBaudRate(c.baud));
        EXPECT_EQ(exchange(c.address, c.frame, 300, c.addressParity, c.frameParity), c.heard);
        // Restoring the rate before the follow-up exchange keeps one bad case from spoiling the
        // check after it.
        ASSERT_TRUE(line.setBaudRate(9600));
        EXPECT_EQ(dork30.rejectedFrames() - rejected, c.rejected);
        EXPECT_EQ(dork30.framingErrors() - framing, c.framingErrors);
        EXPECT_FALSE(dork30.isSelected()) << "every exchange starts with the address";
        EXPECT_EQ(exchange(0x30, read16), good) << "the next exchange";
    }
    // Only 0x30 and 0x31 were addressed, so none of these kinds may have been selected.
    EXPECT_EQ(dork50.selections() + dork70.selections() + dork51.selections() + dork20.selections(), 0);
}

TEST_F(FamilyBLine, FaultSwitchesChangeWhatTheHostSees)
{
    // Kind 5 reads its version; kind 2 writes a product (echo only).
    const Bytes version{0x01, 0x50, 0x00, 0x00, 0x00, 0xAE};
    const Bytes clean = cat({{0x70, 0xF2}, version});
    const Bytes write = sum8(cat({{0x23, 4, 0, 0}, pattern(32, 1)}));
    const Bytes writeClean{0x30, write.back()};
    const Bytes writeWrongAddressEcho{0x31, write.back()};
    // A wrong echo adds one to the address echo and, with a count of 2, to the frame echo as well.
    const Bytes writeWrongEchoes{0x31, uint8_t(write.back() + 1)};
    struct Case {
        const char *name;
        std::function<void(FaultSwitches &)> set;
        Bytes first;  // within 300 ms
        Bytes late;   // in the 500 ms after that
        Bytes writeHeard;
    } cases[] = {
        {"none", [](FaultSwitches &) {}, clean, {}, writeClean},
        {"silence", [](FaultSwitches &f) { f.silence(); }, {}, {}, {}},
        {"late reply", [](FaultSwitches &f) { f.lateReply(400); }, {0x70, 0xF2}, version, writeClean},
        {"short reply", [](FaultSwitches &f) { f.shortReply(2); }, {0x70, 0xF2, 0x01, 0x50, 0x00, 0x00}, {},
         writeClean},
        {"wrong address echo", [](FaultSwitches &f) { f.wrongEcho(); }, cat({{0x71, 0xF2}, version}), {},
         writeWrongAddressEcho},
        {"wrong frame echo too", [](FaultSwitches &f) { f.wrongEcho(2); }, cat({{0x71, 0xF3}, version}), {},
         writeWrongEchoes},
        {"bad checksum", [](FaultSwitches &f) { f.badChecksum(); }, {0x70, 0xF2, 0x01, 0x50, 0x00, 0x00, 0x00, 0x51},
         {}, writeClean},
        {"trailing garbage", [](FaultSwitches &f) { f.trailingGarbage({0xAA}); }, cat({clean, {0xAA}}), {},
         writeClean},
        {"busy: no such indication", [](FaultSwitches &f) { f.busy(3); }, clean, {}, writeClean},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing before each setting keeps faults from piling up from case to case.
        dork70.faults().clear();
        c.set(dork70.faults());
        EXPECT_EQ(exchange(0x70, {1, 12, 0xF2}), c.first);
        EXPECT_EQ(collect(500), c.late);

        dork30.faults().clear();
        c.set(dork30.faults());
        // A write has no reply to delay, shorten or corrupt, so only silence and wrong echoes
        // change what is heard.
        EXPECT_EQ(exchange(0x30, write), c.writeHeard) << "an exchange without a reply";
        dork30.faults().clear();
    }
    dork70.faults().clear();
    // Once the faults are cleared the clean reply returns, so no fault leaves lasting state.
    EXPECT_EQ(exchange(0x70, {1, 12, 0xF2}), clean);
}

TEST(FamilyBState, KeptInTheStateFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Bytes image = pattern(35, 3);
    {
        Dork51Model m({0x51});
        m.setStateFolder(dir.path());
        // An empty folder counts as a successful load.
        ASSERT_TRUE(m.loadState()) << "nothing kept yet";
        ASSERT_TRUE(m.setImage(24999, image));
        ASSERT_TRUE(m.setAccounting(17, -4500));
        m.setLastBarcode("4601234567890");
        m.setVersionReplyData({0x00, 0x16, 0, 0, 0, 0, 0});
    } // ends with unsaved changes: saved
    {
        Dork51Model m({0x51});
        m.setStateFolder(dir.path());
        ASSERT_TRUE(m.loadState());
        EXPECT_EQ(m.image(24999), image);
        EXPECT_EQ(m.image(0), m.blankImage());
        EXPECT_EQ(m.accounting(17), -4500);
        EXPECT_EQ(m.lastBarcode(), "4601234567890");
        // The image, the accounting value, the barcode and the version data are all kept, and
        // untouched slots load as blank.
        EXPECT_EQ(m.versionReplyData(), (Bytes{0x00, 0x16, 0, 0, 0, 0, 0}));
    }
    {
        Tr4Model m({0x14});
        m.setStateFolder(dir.path());
        // Slots written by kind 9 do not fit ТР-4's layout and are refused.
        EXPECT_FALSE(m.loadState()) << "another kind's slots";
    }
    QFile f(dir.filePath(QStringLiteral("slots.bin")));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Cutting one byte from slots.bin makes the load fail.
    ASSERT_TRUE(f.resize(f.size() - 1));
    f.close();
    Dork51Model m({0x51});
    m.setStateFolder(dir.path());
    EXPECT_FALSE(m.loadState()) << "a cut file";
}

TEST(FamilyBRegistry, KveltoSimKnowsTheKinds)
{
    const std::pair<const char *, int> kinds[] = {{"dork20", 1}, {"dork30", 2}, {"dork50", 3},
                                                  {"dork70", 5}, {"dork51", 9}, {"tr4", 13}};
    for (const auto &[name, kind] : kinds) {
        SCOPED_TRACE(name);
        const ModelKind *found = nullptr;
        for (const ModelKind &k : modelKinds())
            if (std::string(k.name) == name)
                found = &k;
        ASSERT_NE(found, nullptr);
        // Models are built with address 0x12 and a line format whose baud must carry through to
        // format().
        const auto model = found->make({0x12}, LineFormat{4800, true});
        const auto *b = dynamic_cast<const FamilyBModel *>(model.get());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->deviceKind(), kind);
        // The device name joins the kind's name and the address as hex digits after a colon.
        EXPECT_EQ(b->deviceName(), QString::fromLatin1(name) + QStringLiteral(":12"));
        EXPECT_EQ(b->format().baud, 4800);
    }
}

} // namespace
