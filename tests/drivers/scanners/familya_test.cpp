// Link family A ("ДОРК - 10"): frames, images, checksums and the driver's
// refusals, byte for byte. The expected bytes are worked out by hand from the
// protocol; the driver runs against a scripted device on an emulated line.

#include "drivers/scanners/familya.h"

#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "exchange/simline.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

// Tests family A scanners byte for byte. The codec part covers the 10-byte command header and its
// inverted sum, the memory-write frame for the lock byte, and the device code taken from the
// register number. It also covers the 32-byte product image, four-image blocks with 16-bit sums,
// and the accounting and barcode replies. The driver then runs over a SimLine on a virtual clock,
// where ScriptedDevice answers once a set count of bytes has arrived, so each test pins both the
// bytes sent and the error left in ExchangeError. bytesOf(), money() and record() build inputs;
// kMilkImage is the reference image other tests patch.
template <size_t N>
Bytes bytesOf(const std::array<uint8_t, N> &a)
{
    return Bytes(a.begin(), a.end());
}

Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

TTovar record(const QString &code, const QString &name, const char *price, int section, int vesi)
{
    TTovar t;
    t.Code = code;
    t.Name = name;
    t.Price = money(price);
    t.Section = section;
    t.Vesi = vesi;
    return t;
}

// Code "123", weighed, 12345.67, "Молоко", section 3.
const Bytes kMilkImage{
    0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31, 0x32, 0x33, // code
    0x01,                                                                   // weighed
    0x00,                                                                   // code index
    0x00, 0x01, 0x23, 0x45, 0x67,                                           // price
    0x6D, 0x6F, 0x6C, 0x6F, 0x6B, 0x6F, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, // МОЛОКО
    0x03,                                                                   // section
};

// ---------------------------------------------------------------------------
// Frames

TEST(FamilyAFrames, HeaderCarriesAddressCommandParameterAndInvertedSum)
{
    // The address goes high byte at 1 and low at 3, after the 0xF1 and 0xF2 marks, and the
    // parameter goes low byte first at 5..6. Byte 7 is 1 only for commands 1 and 2. The last byte
    // is 0xFF minus the low byte of the sum of bytes 4..8, address excluded: 0xFF - (0x03 + 0x08)
    // = 0xF4, and 0x04 + 0xFC + 0x0F = 0x10F wraps to 0x0F, giving 0xF0.
    struct Case {
        uint16_t address;
        uint8_t command;
        uint16_t parameter;
        Bytes expected;
    } cases[] = {
        // Read block 2 of the device at 0x12.
        {0x0012, 3, 8, {0xF1, 0x00, 0xF2, 0x12, 0x03, 0x08, 0x00, 0x00, 0x00, 0xF4}},
        // Read accounting of slot 0x0102: byte 7 is 1 for commands 1 and 2.
        {0x1234, 1, 0x0102, {0xF1, 0x12, 0xF2, 0x34, 0x01, 0x02, 0x01, 0x01, 0x00, 0xFA}},
        {0x0005, 2, 5, {0xF1, 0x00, 0xF2, 0x05, 0x02, 0x05, 0x00, 0x01, 0x00, 0xF7}},
        // Write the last block (slot 4092); the sum wraps.
        {0x9999, 4, 4092, {0xF1, 0x99, 0xF2, 0x99, 0x04, 0xFC, 0x0F, 0x00, 0x00, 0xF0}},
        {0x0001, 5, 0, {0xF1, 0x00, 0xF2, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0xFA}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bytesOf(familya::header(c.address, c.command, c.parameter)), c.expected)
            << "command " << int(c.command);
}

TEST(FamilyAFrames, MemoryWriteOfTheLockByte)
{
    // Six 0xF0 marks come first, then 0x09 0x01, the address high byte first, the device code low
    // byte first, and 0xFF minus the low byte of those six bytes' sum. Traced: 0x09 + 0x01 + 0xF7
    // + 0x18 + 0x34 + 0x12 = 0x15F gives 0xA0. The value byte is not in the frame; the driver
    // sends it afterwards.
    const Bytes marks(6, 0xF0);
    EXPECT_EQ(bytesOf(familya::memoryWriteFrame(0xF718, 0x1234, 1)),
              cat({marks, {0x09, 0x01, 0xF7, 0x18, 0x34, 0x12, 0xA0}}));
    EXPECT_EQ(bytesOf(familya::memoryWriteFrame(0xF718, 0x0007, 1)),
              cat({marks, {0x09, 0x01, 0xF7, 0x18, 0x07, 0x00, 0xDF}}));
}

TEST(FamilyAFrames, DeviceCodeFromTheLastFourRegisterDigitsPaddedWithZeros)
{
    // The register number's last four decimal digits become BCD: 51234 keeps 1234 and gives
    // 0x1234, 908 gives 0x0908, and 10000 keeps 0000.
    const std::pair<int, uint16_t> cases[] = {
        {51234, 0x1234}, {1234, 0x1234}, {7, 0x0007}, {99, 0x0099}, {0, 0x0000}, {10000, 0x0000}, {908, 0x0908},
    };
    for (const auto &[kkm, code] : cases)
        EXPECT_EQ(familya::deviceCode(kkm), code) << kkm;
}

// ---------------------------------------------------------------------------
// Images

TEST(FamilyAImage, EncodesEveryField)
{
    const auto img = familya::encodeImage(record(QStringLiteral("123"), QStringLiteral("Молоко"), "12345.67", 3, 1));
    ASSERT_TRUE(img);
    EXPECT_EQ(bytesOf(*img), kMilkImage);
}

TEST(FamilyAImage, RoundTripsWithTheDeviceCorrections)
{
    // Reading back shows what the device keeps. Names are upper-cased, Latin and Cyrillic alike,
    // then cut or blank-padded to 12. Codes are trimmed, lose leading zeros and keep their first
    // 12 characters. Section 9 or 0 comes back as 1 and weighed flag 2 as 0, and kopecks are
    // rounded half away from zero.
    struct Case {
        const char *what;
        TTovar written;
        TTovar readBack;
    } cases[] = {
        {"plain record",
         record(QStringLiteral("123"), QStringLiteral("Молоко"), "12345.67", 3, 1),
         record(QStringLiteral("123"), QStringLiteral("МОЛОКО      "), "12345.67", 3, 1)},
        {"longest price, name cut to 12, Latin upper-cased",
         record(QStringLiteral("460123456789"), QStringLiteral("Bread white long"), "9999999.99", 8, 0),
         record(QStringLiteral("460123456789"), QStringLiteral("BREAD WHITE "), "9999999.99", 8, 0)},
        {"code trimmed and its zeros dropped; Ё unchanged; section and weighed flag corrected",
         record(QStringLiteral(" 0042 "), QStringLiteral("хлеб Ёж"), "0.01", 9, 2),
         record(QStringLiteral("42"), QStringLiteral("ХЛЕБ ЁЖ     "), "0.01", 1, 0)},
        {"empty record, section 0",
         record(QString(), QString(), "0", 0, 0),
         record(QString(), QStringLiteral("            "), "0", 1, 0)},
        {"long code keeps its first 12 characters",
         record(QStringLiteral("12345678901234"), QStringLiteral("A"), "1.5", 1, 0),
         record(QStringLiteral("123456789012"), QStringLiteral("A           "), "1.50", 1, 0)},
        {"kopecks rounded half away from zero",
         record(QStringLiteral("7"), QStringLiteral("B"), "2.345", 2, 1),
         record(QStringLiteral("7"), QStringLiteral("B           "), "2.35", 2, 1)},
    };
    for (const Case &c : cases) {
        const auto img = familya::encodeImage(c.written);
        ASSERT_TRUE(img) << c.what;
        const auto back = familya::decodeImage(*img);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(*back, c.readBack) << c.what;
    }
}

TEST(FamilyAImage, PriceThatDoesNotFitHasNoImage)
{
    // A price fits when it rounds to kopecks within 0..9999999.99: 9999999.994 rounds down and
    // fits, while 9999999.995 rounds up past ten digits. Negatives never fit, and encodeImage
    // gives no image exactly when priceFits is false.
    const std::pair<const char *, bool> cases[] = {
        {"0", true},           {"9999999.99", true}, {"9999999.994", true}, {"9999999.995", false},
        {"10000000", false},   {"-0.01", false},     {"-5", false},
    };
    for (const auto &[price, fits] : cases) {
        TTovar t = record(QStringLiteral("1"), QStringLiteral("X"), price, 1, 0);
        EXPECT_EQ(familya::priceFits(t.Price), fits) << price;
        EXPECT_EQ(familya::encodeImage(t).has_value(), fits) << price;
    }
}

TEST(FamilyAImage, DecodesCodeIndexPriceDigitsAndRejectsNonDecimalDigits)
{
    struct Case {
        const char *what;
        std::map<int, uint8_t> patch; // offset -> byte over kMilkImage
        bool decodes;
        QString code;
        const char *price;
    } cases[] = {
        {"as written", {}, true, QStringLiteral("123"), "12345.67"},
        {"first byte 0: no code", {{0, 0x00}}, true, QString(), "12345.67"},
        {"code from the index on, leading zeros dropped",
         {{0, 'X'}, {1, 'Y'}, {2, 'Z'}, {9, '1'}, {10, 'A'}, {11, 'B'}, {13, 3}},
         true, QStringLiteral("1AB"), "12345.67"},
        {"index 11: last character only", {{13, 11}}, true, QStringLiteral("3"), "12345.67"},
        {"index above 11: no code", {{13, 12}}, true, QString(), "12345.67"},
        {"first price digit not read", {{14, 0xF1}}, true, QStringLiteral("123"), "1012345.67"},
        {"price nibble above 9", {{16, 0x2A}}, false, QString(), "0"},
        {"second price digit above 9", {{14, 0x0C}}, false, QString(), "0"},
        {"kopecks digit above 9", {{18, 0xF0}}, false, QString(), "0"},
    };
    for (const Case &c : cases) {
        Bytes img = kMilkImage;
        for (const auto &[offset, byte] : c.patch)
            img[size_t(offset)] = byte;
        // Offset 13 is the code index: with index 3 the code is characters 3..11, 000000 plus 1AB,
        // and the zeros go. The high nibble of byte 14 is skipped, so F1 01 23 45 67 reads the
        // nine digits 101234567 as 1012345.67. Any other nibble above 9 refuses the whole image.
        const auto t = familya::decodeImage(std::span<const uint8_t, 32>(img.data(), 32));
        ASSERT_EQ(t.has_value(), c.decodes) << c.what;
        if (!t)
            continue;
        EXPECT_EQ(t->Code, c.code) << c.what;
        EXPECT_EQ(t->Price, money(c.price)) << c.what;
        EXPECT_EQ(t->Name, QStringLiteral("МОЛОКО      ")) << c.what;
        EXPECT_EQ(t->Section, 3) << c.what;
        EXPECT_EQ(t->Vesi, 1) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Block transfer

TEST(FamilyABlock, WriteCarriesFourImagesAndTheInvertedSixteenBitSum)
{
    // An empty record: twelve "0", weighed 0, index 0, price 0, twelve blanks,
    // section 1: 12 * 0x30 + 12 * 0x20 + 1 = 961 per image, 3844 = 0x0F04 for
    // four; 0xFFFF - 0x0F04 = 0xF0FB, low byte first.
    const auto frame = familya::encodeBlock(familya::Block{});
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 130u);
    EXPECT_EQ((*frame)[128], 0xFB);
    EXPECT_EQ((*frame)[129], 0xF0);

    familya::Block block;
    block[2] = record(QStringLiteral("123"), QStringLiteral("Молоко"), "12345.67", 3, 1);
    const auto withMilk = familya::encodeBlock(block);
    ASSERT_TRUE(withMilk);
    // Slot k occupies bytes 32 * k to 32 * k + 31, so slot 2 starts at 64.
    EXPECT_EQ(Bytes(withMilk->begin() + 64, withMilk->begin() + 96), kMilkImage);

    // One price that does not fit in any slot refuses the whole block.
    block[3].Price = money("10000000");
    EXPECT_FALSE(familya::encodeBlock(block)) << "a price that does not fit spoils the block";
}

TEST(FamilyABlock, ReplyChecksumCoversTheStatusByteAndTheImages)
{
    const Bytes images(128, 0x00);
    // The reply checksum is 0xFFFF minus the sum of the status byte and all 128 image bytes, low
    // byte first: status 1 gives 0xFFFE, sent as FE FF.
    EXPECT_TRUE(familya::blockReplyChecksumOk(cat({{0x00}, images, {0xFF, 0xFF}})));
    EXPECT_TRUE(familya::blockReplyChecksumOk(cat({{0x01}, images, {0xFE, 0xFF}})));
    EXPECT_FALSE(familya::blockReplyChecksumOk(cat({{0x01}, images, {0xFF, 0xFF}})));
    EXPECT_FALSE(familya::blockReplyChecksumOk(cat({{0x00}, images, {0xFF, 0xFE}})));
    EXPECT_FALSE(familya::blockReplyChecksumOk(cat({{0x00}, images, {0xFF}}))) << "short reply";
}

TEST(FamilyABlock, ReplyDecodesFourRecordsInSlotOrder)
{
    Bytes reply{0x00};
    for (int k = 0; k < 4; ++k) {
        Bytes img = kMilkImage;
        // Each image's last byte, the section, becomes k + 1 so the decoded order can be checked.
        // The trailing checksum bytes stay zero; decodeBlockReply accepts them, the sum being
        // checked by blockReplyChecksumOk.
        img[31] = uint8_t(k + 1);
        reply.insert(reply.end(), img.begin(), img.end());
    }
    reply.insert(reply.end(), {0x00, 0x00});
    const auto block = familya::decodeBlockReply(reply);
    ASSERT_TRUE(block);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ((*block)[size_t(k)].Section, k + 1);
        EXPECT_EQ((*block)[size_t(k)].Code, QStringLiteral("123"));
    }
    reply[1 + 3 * 32 + 17] = 0xB0; // a price digit of the last record
    EXPECT_FALSE(familya::decodeBlockReply(reply));
    // A reply one byte short is refused.
    reply.pop_back();
    EXPECT_FALSE(familya::decodeBlockReply(reply));
}

// ---------------------------------------------------------------------------
// Accounting and barcode replies

TEST(FamilyAReplies, AccountingDigitsRunFromTheLastDataByteBack)
{
    // d0 unused for the value but counted in the checksum; d4 d3 d2 d1 =
    // 00 01 23 45 -> 00012.345. 0xFFFF - (0x77 + 0x45 + 0x23 + 0x01) = 0xFF1F.
    const Bytes reply{0x77, 0x45, 0x23, 0x01, 0x00, 0x1F, 0xFF};
    EXPECT_TRUE(familya::uchetReplyChecksumOk(reply));
    EXPECT_FALSE(familya::uchetReplyChecksumOk(Bytes{0x77, 0x45, 0x23, 0x01, 0x00, 0x96, 0xFF}));
    EXPECT_FALSE(familya::uchetReplyChecksumOk(Bytes{0x77, 0x45, 0x23, 0x01, 0x00, 0x1F})) << "short reply";
    EXPECT_EQ(familya::decodeUchetReply(reply), 12.345);
    // All nines give 99999.999; a nibble above 9 in any of d1..d4 refuses the reply.
    EXPECT_EQ(familya::decodeUchetReply(Bytes{0x00, 0x99, 0x99, 0x99, 0x99, 0, 0}), 99999.999);
    EXPECT_FALSE(familya::decodeUchetReply(Bytes{0x00, 0x45, 0x2A, 0x01, 0x00, 0, 0}));
    EXPECT_FALSE(familya::decodeUchetReply(Bytes{0x00, 0x45, 0x23, 0x01, 0xA0, 0, 0}));
}

TEST(FamilyAReplies, BarcodeLosesItsLeadingZeros)
{
    auto text = [](const char *s) { return Bytes(s, s + 16); };
    // The 16 characters lose only their leading zeros: all zeros give an empty code, and zeros
    // after a non-zero digit stay.
    EXPECT_EQ(familya::decodeBarCode(text("0000004601234567")), QStringLiteral("4601234567"));
    EXPECT_EQ(familya::decodeBarCode(text("0000000000000000")), QString());
    EXPECT_EQ(familya::decodeBarCode(text("1000000000000000")), QStringLiteral("1000000000000000"));
}

// ---------------------------------------------------------------------------
// The driver against a scripted device

// Answers by the count of bytes it has received: after the n-th byte it
// sends what the script holds for n.
class ScriptedDevice : public SimDevice {
public:
    // Entries are keyed by the running count of received bytes; a second entry for the same count
    // replaces the first.
    void answerAfter(size_t received, Bytes bytes) { m_script[received] = std::move(bytes); }

    // Records each byte, and when the running count matches a script entry, sends those bytes at
    // the same baud, 500 microseconds after the received symbol ends. Returns whether the symbol
    // came without a ninth bit.
    bool receive(const WireSymbol &s, SimTransmitter &out) override
    {
        received.push_back(s.byte);
        const auto it = m_script.find(received.size());
        if (it != m_script.end()) {
            for (uint8_t b : it->second)
                out.transmit(b, Parity::None, s.baud, s.endUs + 500);
        }
        return s.ninth == Parity::None;
    }
    QString deviceName() const override { return QStringLiteral("script"); }

    Bytes received;

private:
    // Maps a received-byte count to the bytes sent once that count is reached.
    std::map<size_t, Bytes> m_script;
};

// A block read reply: status 0, the images, 0xFFFF - sum, low byte first.
Bytes blockReply(const Bytes &image)
{
    // Four copies of one image follow a zero status byte; the sum includes the status byte, as
    // blockReplyChecksumOk expects.
    Bytes reply{0x00};
    for (int k = 0; k < 4; ++k)
        reply.insert(reply.end(), image.begin(), image.end());
    unsigned sum = 0;
    for (uint8_t b : reply)
        sum += b;
    const unsigned check = 0xFFFF - (sum & 0xFFFF);
    reply.push_back(uint8_t(check & 0xFF));
    reply.push_back(uint8_t(check >> 8));
    return reply;
}

class FamilyADriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every line the driver opens is a SimLine on the fixture's clock, attached to the
        // scripted device, so all traffic is recorded in device.received.
        registerFamilyADrivers();
        env.clock = &clock;
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(device);
            return line;
        };
        dev.Kind = 0;
        // DeviceNum 12 shows up as address 0x12 in the headers, and KKMNum 51234 as device code
        // 0x1234 in the lock frame.
        dev.DeviceNum = 12;
        dev.KKMNum = 51234;
        dev.Port.ComNum = 1;
        dev.Port.BaudRate = familya::BaudRate;
        ASSERT_TRUE(dev.Port.Open());
        // ExchangeError is shared global state and is reset so each test reads only its own error.
        ExchangeError = 0;
    }
    void TearDown() override
    {
        dev.Port.Close();
        // Sets kind 0's driver back to null after each test.
        registerDriver(0, nullptr);
    }

    const Bytes &sent() const { return device.received; }
    // The header the device answers by echoing its last byte, then `reply`.
    void answerHeader(size_t afterBytes, uint8_t command, uint16_t parameter, const Bytes &reply)
    {
        // The device echoes the header's last byte, its checksum, before the reply. afterBytes is
        // the running count of bytes sent so far, 10 per header.
        const auto h = familya::header(0x12, command, parameter);
        device.answerAfter(afterBytes, cat({{h.back()}, reply}));
    }

    VirtualClock clock{1000000};
    ScriptedDevice device;
    DeviceEnvironment env;
    TDevice dev{env};
};

TEST_F(FamilyADriverTest, PriceThatDoesNotFitIsRefusedBeforeAnythingIsSent)
{
    const TTovar pending = record(QStringLiteral("5"), QStringLiteral("P"), "1", 1, 0);
    // Product 2 sits in slot 1 of the buffered block 0, products counting from 1 in fours; product
    // 9 is in block 2. Either way the refusal comes with error 7 before any byte is sent or the
    // buffer changes.
    for (const char *price : {"10000000", "9999999.995", "-0.01"}) {
        for (int productNo : {2, 9}) { // the pending block, another block
            dev.Cache.fill(pending);
            dev.DirtyBlock = 0;
            dev.CachedBlock = 0;
            dev.ProductNo = productNo;
            dev.Tovar = record(QStringLiteral("1"), QStringLiteral("X"), price, 1, 0);
            ExchangeError = 0;
            EXPECT_FALSE(dev.WriteTovar()) << price;
            EXPECT_EQ(ExchangeError, 7) << price;
            EXPECT_TRUE(sent().empty()) << price << " product " << productNo;
            EXPECT_EQ(dev.DirtyBlock, 0);
            EXPECT_EQ(dev.Cache[1], pending) << "the buffer keeps its record";
        }
    }
}

TEST_F(FamilyADriverTest, LargestPriceIsWrittenIntoTheBlock)
{
    // WriteTovar first reads block 0 with command 3. The record then replaces slot 1 in the buffer
    // and marks block 0 dirty, but no write is sent yet.
    answerHeader(10, familya::ReadBlockCommand, 0, blockReply(kMilkImage));
    dev.ProductNo = 2;
    dev.Tovar = record(QStringLiteral("1"), QStringLiteral("X"), "9999999.99", 1, 0);
    ASSERT_TRUE(dev.WriteTovar()) << ExchangeError;
    EXPECT_EQ(sent(), bytesOf(familya::header(0x12, 3, 0)));
    EXPECT_EQ(dev.DirtyBlock, 0);
    EXPECT_EQ(dev.Cache[1].Price, money("9999999.99"));
    EXPECT_EQ(dev.Cache[0].Code, QStringLiteral("123"));
}

TEST_F(FamilyADriverTest, NonDecimalDigitInABlockEndsWithError2StoringNothing)
{
    Bytes bad = kMilkImage;
    // Byte 17 is a price byte; 0x4E carries a nibble above 9.
    bad[17] = 0x4E;
    answerHeader(10, familya::ReadBlockCommand, 0, blockReply(bad));
    const TTovar held = record(QStringLiteral("9"), QStringLiteral("H"), "3", 2, 0);
    dev.Cache.fill(held);
    dev.CachedBlock = 5;

    dev.ProductNo = 3;
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(sent().size(), 10u) << "not repeated: the reply came whole";
    // A failed read keeps the previously cached block number and buffer intact.
    EXPECT_EQ(dev.CachedBlock, 5);
    EXPECT_EQ(dev.Cache[2], held);
    EXPECT_EQ(dev.Tovar, TTovar()) << "the read's emptied record stays empty";

    // The answer comes after byte 20, the second header. The failure leaves DirtyBlock at -1 and
    // the buffer unchanged.
    answerHeader(20, familya::ReadBlockCommand, 0, blockReply(bad));
    dev.Tovar = record(QStringLiteral("1"), QStringLiteral("X"), "1", 1, 0);
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.DirtyBlock, -1);
    EXPECT_EQ(dev.CachedBlock, 5);
    EXPECT_EQ(dev.Cache[2], held);
}

TEST_F(FamilyADriverTest, AccountingOfTheSlotAndItsNonDecimalDigit)
{
    // The accounting slot is the product number minus one: 0x0103 goes as parameter 0x0102.
    dev.ProductNo = 0x0103;
    // The checksum is 0xFFFF - (0x00 + 0x45 + 0x23 + 0x01) = 0xFF96, low byte first; d4..d1 = 00
    // 01 23 45 read 12.345.
    answerHeader(10, familya::ReadUchetCommand, 0x0102, {0x00, 0x45, 0x23, 0x01, 0x00, 0x96, 0xFF});
    ASSERT_TRUE(dev.ReadUchet()) << ExchangeError;
    EXPECT_EQ(sent(), bytesOf(familya::header(0x12, 1, 0x0102)));
    EXPECT_DOUBLE_EQ(dev.Uchet, 12.345);

    // 0xFFFF - (0x45 + 0x2A + 0x01) = 0xFF8F
    answerHeader(20, familya::ReadUchetCommand, 0x0102, {0x00, 0x45, 0x2A, 0x01, 0x00, 0x8F, 0xFF});
    EXPECT_FALSE(dev.ReadUchet());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(sent().size(), 20u) << "a whole reply with a bad digit is not asked again";
    EXPECT_DOUBLE_EQ(dev.Uchet, 12.345);
}

TEST_F(FamilyADriverTest, ClearingAsksTheHeaderAgainButWaitsForTheReplyOnce)
{
    dev.ProductNo = 1;
    // Clearing succeeds when the reply's first byte is 1; a reply starting with 0 gives error 2
    // without repeating the header.
    answerHeader(10, familya::ClearUchetCommand, 0, {0x01, 0x00, 0x00});
    EXPECT_TRUE(dev.ClearUchet()) << ExchangeError;

    answerHeader(20, familya::ClearUchetCommand, 0, {0x00, 0x00, 0x00});
    EXPECT_FALSE(dev.ClearUchet());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(sent().size(), 20u);

    // Unanswered headers: five of them, then failure.
    EXPECT_FALSE(dev.ClearUchet());
    // Five headers of 10 bytes each go unanswered before the call gives up.
    EXPECT_EQ(sent().size(), 20u + 5 * 10);
}

TEST_F(FamilyADriverTest, LockAndUnlockWriteTheLockByteWithThePaddedDeviceCode)
{
    const auto lockFrame = familya::memoryWriteFrame(0xF718, 0x1234, 1);
    // The device echoes the frame's last byte after its 13 bytes, then the value byte after the
    // 14th. LockBase writes 1 and UnlockBase writes 0 at the same address.
    device.answerAfter(13, {lockFrame.back()});
    device.answerAfter(14, {0x01});
    ASSERT_TRUE(dev.LockBase()) << ExchangeError;
    EXPECT_EQ(sent(), cat({bytesOf(lockFrame), {0x01}}));

    // KKMNum 7 gives device code 0x0007.
    dev.KKMNum = 7;
    const auto unlockFrame = familya::memoryWriteFrame(0xF718, 0x0007, 1);
    device.answerAfter(27, {unlockFrame.back()});
    device.answerAfter(28, {0x00});
    ASSERT_TRUE(dev.UnlockBase()) << ExchangeError;
    EXPECT_EQ(Bytes(device.received.begin() + 14, device.received.end()), cat({bytesOf(unlockFrame), {0x00}}));

    // A wrong answer to the data fails at once; the data is not sent again.
    device.answerAfter(41, {unlockFrame.back()});
    device.answerAfter(42, {0x01});
    EXPECT_FALSE(dev.UnlockBase());
    EXPECT_EQ(ExchangeError, 2);
    // Three attempts of 14 bytes each: the failed unlock adds no repeat.
    EXPECT_EQ(sent().size(), 42u);
}

TEST_F(FamilyADriverTest, BarcodeIsEmptiedFirstAndAskedOnce)
{
    const char *code = "0000004601234567";
    answerHeader(10, familya::ReadBarCodeCommand, 0, Bytes(code, code + 16));
    ASSERT_TRUE(dev.ReadBarCode()) << ExchangeError;
    // Leading zeros of the 16 characters are dropped.
    EXPECT_EQ(dev.LastBarCode, QStringLiteral("4601234567"));

    // No answer is scripted for byte 20, so the second read fails with error 2 after one header.
    // LastBarCode is cleared before the device is asked.
    EXPECT_FALSE(dev.ReadBarCode());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.LastBarCode, QString());
    EXPECT_EQ(sent().size(), 20u);
}

} // namespace
