// Link families C and D ("ДОРК - 52", "ДОРК - 54"): frames and checksums,
// reply checks, the 26-byte images, accounting and barcode data, and the
// selection, busy, echo and reply handling on an emulated line against small
// scripted devices.

#include "drivers/scanners/familycd.h"

#include "core/tovar.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "exchange/simline.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace kvelto;
using namespace kvelto::familycd;

namespace {

// Joins the byte vectors end to end in list order. An empty list or empty parts add nothing. Used
// to build expected frames from a header, an image and trailing parameters.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Adds every byte in an unsigned and keeps the low eight bits, which is the plain modulo-256
// checksum that frames and replies carry. For example, 5 + 0 + 0x00 + 0x10 gives 0x15.
uint8_t sumOf(const Bytes &b)
{
    unsigned s = 0;
    for (uint8_t x : b)
        s += x;
    return uint8_t(s);
}

// Appends the checksum of everything before it, turning a header-plus-data vector into a complete
// frame or reply.
Bytes withSum(Bytes b)
{
    b.push_back(sumOf(b));
    return b;
}

// Dereferences the result of Currency::parse directly, so every price text given here must be one
// that parses.
Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

// Sets only the fields the 26-byte images carry. Every other field keeps its default, so decoded
// records can be compared whole against these.
TTovar product(const QString &code, const QString &name, const char *price, int section, int vesi, int type)
{
    TTovar t;
    t.Code = code;
    t.Name = name;
    t.Price = money(price);
    t.Section = section;
    t.Vesi = vesi;
    t.TovarType = type;
    return t;
}

// ---------------------------------------------------------------------------
// Frames and replies

TEST(FamilyCDFrames, LengthCommandParametersAndPlainSum)
{
    // Each case pairs a frame built by the code under test with the exact bytes expected on the
    // wire.
    struct Case {
        const char *what;
        Bytes frame;
        Bytes expected;
    };
    // A family C frame is the length byte (counting itself and the checksum), the command, the
    // parameters and then the plain sum. For slot 16, 5 + 0 + 0x00 + 0x10 = 0x15. Family D adds
    // the big-endian address after the length: 5 + 0 + 12 + 14 = 0x1F. With address 0xFFFF the sum
    // is 5 + 255 + 255 + 16 = 531, which keeps its low byte 0x13.
    const Case cases[] = {
        {"C read product, slot 16", frameC(CmdReadProduct, be16Param(16)), {5, 0, 0x00, 0x10, 0x15}},
        {"C identification", frameC(CmdIdentify), {3, 14, 17}},
        {"C barcode", frameC(CmdReadBarCode), {3, 16, 19}},
        {"C clear tape", frameC(CmdClearTape, Bytes{0, 0}), {5, 3, 0, 0, 8}},
        {"C clear accounting, slot 0x0102", frameC(CmdWriteAccounting, Bytes{1, 2, 0, 0, 0, 0}),
         {9, 5, 1, 2, 0, 0, 0, 0, 0x11}},
        {"D identification, address 12", frameD(0x000C, CmdIdentify), {5, 0x00, 0x0C, 14, 0x1F}},
        {"D read product, address 0x1234, slot 0x0203", frameD(0x1234, CmdReadProduct, be16Param(0x0203)),
         {7, 0x12, 0x34, 0, 0x02, 0x03, 0x52}},
        {"D barcode, sum wraps", frameD(0xFFFF, CmdReadBarCode), {5, 0xFF, 0xFF, 16, 0x13}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.frame, c.expected) << c.what;
}

TEST(FamilyCDReplies, FamilyCChecksIncludeTheHeader)
{
    // The reply checksum covers the 0x80 header too: 0x80 + 1 + 2 = 0x83. A byte of 3 sums the
    // data alone and is rejected. An empty reply fails instead of being read.
    EXPECT_TRUE(replyCSumOk(Bytes{0x80, 0x01, 0x02, 0x83}));
    EXPECT_FALSE(replyCSumOk(Bytes{0x80, 0x01, 0x02, 0x03})) << "sum without the header";
    EXPECT_FALSE(replyCSumOk(Bytes{}));
}

TEST(FamilyCDReplies, FamilyDJudgesLengthChecksumAddressAndStatus)
{
    constexpr uint16_t addr = 0x000C;
    // 10 bytes is the length byte, two address bytes, the status, five data bytes and the
    // checksum.
    const int needed = replyLengthD(5); // accounting
    ASSERT_EQ(needed, 10);
    struct Case {
        const char *what;
        Bytes reply;
        ReplyD verdict;
    };
    // The cases show the order of the checks. A bad checksum wins even over a busy status. Status
    // 0xFF with a right sum is Busy however short the reply is. Any other status needs the length
    // byte to equal the size, and at least the needed length. Longer replies are accepted. The
    // address bytes must match the one asked for.
    const Case cases[] = {
        {"done", withSum({10, 0, 12, 0, 1, 2, 3, 4, 5}), ReplyD::Done},
        {"longer than the data used", withSum({12, 0, 12, 0, 1, 2, 3, 4, 5, 6, 7}), ReplyD::Done},
        {"any status but 0xFF is done", withSum({10, 0, 12, 0x7E, 1, 2, 3, 4, 5}), ReplyD::Done},
        {"busy with a right checksum", withSum({10, 0, 12, 0xFF, 1, 2, 3, 4, 5}), ReplyD::Busy},
        {"bare busy status", withSum({5, 0, 12, 0xFF}), ReplyD::Busy},
        {"bare done status where data is used", withSum({5, 0, 12, 0}), ReplyD::WrongLength},
        {"one data byte short", withSum({9, 0, 12, 0, 1, 2, 3, 4}), ReplyD::WrongLength},
        {"wrong checksum", Bytes{10, 0, 12, 0, 1, 2, 3, 4, 5, 0}, ReplyD::BadChecksum},
        {"busy with a wrong checksum", Bytes{5, 0, 12, 0xFF, 0}, ReplyD::BadChecksum},
        {"another address", withSum({10, 0, 13, 0, 1, 2, 3, 4, 5}), ReplyD::WrongAddress},
        {"length byte not the size", withSum({9, 0, 12, 0, 1, 2, 3, 4, 5}), ReplyD::WrongLength},
    };
    for (const Case &c : cases)
        EXPECT_EQ(judgeReplyD(c.reply, addr, needed), c.verdict) << c.what;

    // 5 is the shortest reply, a bare status. Lengths 4 and 0 are refused, and 255 is accepted.
    EXPECT_TRUE(lengthAcceptableD(5));
    EXPECT_TRUE(lengthAcceptableD(255));
    EXPECT_FALSE(lengthAcceptableD(4));
    EXPECT_FALSE(lengthAcceptableD(0));
}

// ---------------------------------------------------------------------------
// Images

TEST(FamilyCDImage10, FieldsWhereTheLayoutPutsThem)
{
    // Bytes 0 to 14 hold the name padded with spaces. Bytes 15 to 20 hold the first twelve code
    // digits in BCD, and the high nibble of byte 21 holds the thirteenth. The low nibble of byte
    // 21 and bytes 22 to 24 hold the price as seven BCD digits of hundredths (0123456 for
    // 1234.56). Byte 25 packs section 3, the weight flag and type 2 into 0x3A.
    Image img{};
    ASSERT_EQ(encodeImage10(product("4601234567890", "Молоко", "1234.56", 3, 1, 2), img), 0);
    const Bytes expected = {0x8C, 0xAE, 0xAB, 0xAE, 0xAA, 0xAE, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                            0x46, 0x01, 0x23, 0x45, 0x67, 0x89, 0x00, 0x12, 0x34, 0x56, 0x3A};
    EXPECT_EQ(Bytes(img.begin(), img.end()), expected);
}

TEST(FamilyCDImage10, CodesGainTheCheckDigitOrLeadingZeros)
{
    struct Case {
        const char *code;
        // These are the first twelve digits of the code after padding or the added check digit.
        Bytes codeBytes;  // bytes 15..20
        int thirteenth;   // high nibble of byte 21
    };
    // A twelve-digit code gains its check digit. A shorter one is padded with leading zeros to
    // thirteen, so "123" ends in 0x12 and a thirteenth digit of 3. An empty code is all zeros.
    // Longer codes keep their first thirteen digits.
    const Case cases[] = {
        {"460123456789", {0x46, 0x01, 0x23, 0x45, 0x67, 0x89}, 3},
        {"123", {0x00, 0x00, 0x00, 0x00, 0x00, 0x12}, 3},
        {"", {0, 0, 0, 0, 0, 0}, 0},
        {"4601234567890", {0x46, 0x01, 0x23, 0x45, 0x67, 0x89}, 0},
        {"46012345678905", {0x46, 0x01, 0x23, 0x45, 0x67, 0x89}, 0}, // cut to 13
    };
    for (const Case &c : cases) {
        Image img{};
        ASSERT_EQ(encodeImage10(product(QString::fromLatin1(c.code), "x", "0", 1, 0, 0), img), 0) << c.code;
        EXPECT_EQ(Bytes(img.begin() + 15, img.begin() + 21), c.codeBytes) << c.code;
        EXPECT_EQ(img[21] >> 4, c.thirteenth) << c.code;
    }
    // Worked check: the odd-position digits 4,0,2,4,6,8 sum to 24, and the even-position digits
    // 6,1,3,5,7,9 sum to 31, tripled to 93. The total of 117 leaves 3 to reach the next ten. All
    // zeros give 0.
    EXPECT_EQ(ean13CheckDigit(u"460123456789"), 3);
    EXPECT_EQ(ean13CheckDigit(u"000000000000"), 0);
    EXPECT_EQ(ean13CheckDigit(u"400638133393"), 1);
}

TEST(FamilyCDImage10, FlagByteAndEmptySlot)
{
    Image img{};
    // Filling with 0x11 keeps the name non-empty and every BCD nibble valid, so only byte 25
    // decides the decoded section, weight flag and type.
    img.fill(0x11);
    img[25] = 0x09;
    TTovar t;
    ASSERT_TRUE(decodeImage10(img, t));
    EXPECT_EQ(t.Section, 16);
    EXPECT_EQ(t.Vesi, 1);
    EXPECT_EQ(t.TovarType, 1);

    // Encoding section 16, flag 1 and type 1 writes 0x09 again, so this flag byte round-trips.
    ASSERT_EQ(encodeImage10(product("1", "x", "0", 16, 1, 1), img), 0);
    EXPECT_EQ(img[25], 0x09);

    // A first name byte 0 marks an empty slot, whatever the rest holds.
    Image empty{};
    // With 0xAA the BCD nibbles would be invalid, yet decoding succeeds. The empty-slot check on
    // byte 0 therefore comes before any digit check, and it resets the whole record, TG included.
    empty.fill(0xAA);
    empty[0] = 0;
    TTovar filled = product("77", "Сыр", "5", 4, 1, 1);
    filled.TG = 9;
    ASSERT_TRUE(decodeImage10(empty, filled));
    EXPECT_EQ(filled, TTovar{});
    filled.TG = 9;
    ASSERT_TRUE(decodeImage15(empty, filled));
    EXPECT_EQ(filled, TTovar{});
}

TEST(FamilyCDImage15, FieldsWhereTheLayoutPutsThem)
{
    // In kind 15, bytes 15 to 17 are a 24-bit big-endian price in hundredths (0x0249F0 = 150000
    // for 1500). Bytes 18 to 23 hold twelve code digits, and byte 24 holds the section in its high
    // nibble (16 written as 0) with digit 13 in its low nibble. Byte 25 holds the type in bit 0
    // and the weight flag in bit 1.
    Image img{};
    ASSERT_EQ(encodeImage15(product("4601234567893", "Хлеб", "1500", 16, 0, 1), img), 0);
    const Bytes expected = {0x95, 0xAB, 0xA5, 0xA1, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                            0x02, 0x49, 0xF0, 0x46, 0x01, 0x23, 0x45, 0x67, 0x89, 0x03, 0x01};
    EXPECT_EQ(Bytes(img.begin(), img.end()), expected);

    // Here 0.01 gives the binary price 0,0,1, and section 2 with digit 3 gives 0x23. Weight flag 1
    // with type 0 gives 0x02.
    ASSERT_EQ(encodeImage15(product("123", "x", "0.01", 2, 1, 0), img), 0);
    EXPECT_EQ(Bytes(img.begin() + 15, img.end()),
              (Bytes{0, 0, 1, 0, 0, 0, 0, 0, 0x12, 0x23, 0x02})) << "12 digits, then section and digit 13";
}

TEST(FamilyCDImages, RoundTrips)
{
    // Fifteen-character names exercise every letter of the code page. Shorter names come back
    // right-padded to 15 characters. TG is set before decoding and the expected record has the
    // default TG, so decoding rewrites the fields the image does not carry.
    const TTovar records[] = {
        product("4601234567893", "Молоко 3,2%", "99999.99", 1, 0, 0),
        product("123", "Хлеб ржаной", "0.01", 16, 1, 1),
        product("9999999999999", "АБВГДЕЖЗИЙКЛМНО", "0", 15, 0, 1),
        product("", "абвгдежзийклмно", "12.5", 8, 1, 0),
        product("1000000000000", "прстуфхцчшщъыья", "777", 2, 0, 0),
    };
    for (const TTovar &r : records) {
        for (int kind : {10, 15}) {
            Image img{};
            ASSERT_EQ(kind == 10 ? encodeImage10(r, img) : encodeImage15(r, img), 0) << r.Code.toStdString();
            TTovar back;
            back.TG = 5;
            ASSERT_TRUE(kind == 10 ? decodeImage10(img, back) : decodeImage15(img, back));
            TTovar want = r;
            want.Name = r.Name.leftJustified(15, QLatin1Char(' '));
            EXPECT_EQ(back, want) << "kind " << kind << " code " << r.Code.toStdString();
        }
    }
    // Kind 10 product types up to 2 come back; kind 15 keeps only bit 0.
    Image img{};
    TTovar back;
    ASSERT_EQ(encodeImage10(product("5", "y", "1", 1, 0, 2), img), 0);
    ASSERT_TRUE(decodeImage10(img, back));
    EXPECT_EQ(back.TovarType, 2);
}

TEST(FamilyCDImages, WriteChecksInOrderWithTheirCodes)
{
    struct Case {
        const char *what;
        TTovar t;
        int error10;
        int error15;
    };
    // Error 6 is the code, 7 the price, 8 the section and 9 the type. They are checked in that
    // order, so a record with several bad fields reports the first. Prices are rounded to
    // hundredths before the range check: 99999.995 becomes 100000.00, which overflows the seven
    // kind 10 digits but fits the kind 15 maximum of 167772.15.
    const Case cases[] = {
        {"letters in the code", product("12A", "x", "1", 1, 0, 0), 6, 6},
        {"blank in the code", product(" 123", "x", "1", 1, 0, 0), 6, 6},
        {"code before price", product("1x", "x", "-1", 0, 0, 9), 6, 6},
        {"negative price", product("1", "x", "-0.01", 1, 0, 0), 7, 7},
        {"price before section", product("1", "x", "-1", 0, 0, 9), 7, 7},
        {"beyond the admitted range", product("1", "x", "1000000", 1, 0, 0), 7, 7},
        {"admitted but beyond both fields", product("1", "x", "999999.99", 1, 0, 0), 7, 7},
        {"kind 10 field full", product("1", "x", "99999.99", 1, 0, 0), 0, 0},
        {"rounds beyond the kind 10 field", product("1", "x", "99999.995", 1, 0, 0), 7, 0},
        {"beyond the kind 10 field", product("1", "x", "100000", 1, 0, 0), 7, 0},
        {"kind 15 field full", product("1", "x", "167772.15", 1, 0, 0), 7, 0},
        {"beyond the kind 15 field", product("1", "x", "167772.16", 1, 0, 0), 7, 7},
        {"section 0", product("1", "x", "1", 0, 0, 0), 8, 8},
        {"section 17", product("1", "x", "1", 17, 0, 0), 8, 8},
        {"section before type", product("1", "x", "1", 17, 0, 3), 8, 8},
        {"type 3", product("1", "x", "1", 1, 0, 3), 9, 9},
        {"type -1", product("1", "x", "1", 1, 0, -1), 9, 9},
    };
    for (const Case &c : cases) {
        Image img{};
        // Filling the image first lets the test prove that a refused kind 10 encode leaves every
        // byte as it was.
        img.fill(0x5A);
        const Image before = img;
        EXPECT_EQ(encodeImage10(c.t, img), c.error10) << c.what;
        if (c.error10 != 0) {
            EXPECT_EQ(img, before) << c.what;
        }
        // The kind 15 result is checked alone. The image may already hold the kind 10 encoding
        // from the line above.
        EXPECT_EQ(encodeImage15(c.t, img), c.error15) << c.what;
    }
}

TEST(FamilyCDImages, BcdDigitAboveNineLeavesTheRecordUntouched)
{
    const TTovar original = product("1", "keep", "3", 2, 0, 0);
    struct Case {
        int kind;
        int byte;
        uint8_t value;
    };
    // Each case plants one nibble above 9 in a code digit, digit 13 or a kind 10 price digit. The
    // kind 10 image is reused for the kind 15 decodes, and the planted byte is meant to be the
    // only bad digit.
    const Case cases[] = {
        {10, 15, 0xA0}, {10, 20, 0x0F}, {10, 21, 0xB0}, {10, 21, 0x0C}, {10, 24, 0x9A},
        {15, 18, 0xA0}, {15, 23, 0x0B}, {15, 24, 0x0A},
    };
    for (const Case &c : cases) {
        Image img{};
        ASSERT_EQ(encodeImage10(product("1", "name", "1", 1, 0, 0), img), 0);
        img[size_t(c.byte)] = c.value;
        TTovar t = original;
        // Decoding must fail without touching the record, not fill it partly.
        EXPECT_FALSE(c.kind == 10 ? decodeImage10(img, t) : decodeImage15(img, t)) << c.kind << " " << c.byte;
        EXPECT_EQ(t, original);
    }
    // The kind 15 price is binary: any bytes are a price.
    Image img{};
    ASSERT_EQ(encodeImage15(product("1", "name", "1", 1, 0, 0), img), 0);
    // 0xFFFFFF is 16777215 hundredths, which is 167772.15.
    img[15] = img[16] = img[17] = 0xFF;
    TTovar t;
    ASSERT_TRUE(decodeImage15(img, t));
    EXPECT_EQ(t.Price, money("167772.15"));
}

TEST(FamilyCDImages, NamesInTheDevicesCodePage)
{
    // Letters map into the device's code page and Latin characters and digits pass through
    // unchanged. On the way back, bytes outside the two letter ranges are read as code page 1251.
    EXPECT_EQ(nameToDevice(u"АПпрЯяA1Ё№"), QByteArray("\x80\x8F\xAF\xE0\x9F\xEF" "A1\xA8\xB9"));
    EXPECT_EQ(nameFromDevice("\x80\xAF\xE0\xEF" "A1"), QString::fromUtf8("АпряA1"));
    // Bytes outside both letter ranges are read as code page 1251.
    EXPECT_EQ(nameFromDevice("\xB9\xF0"), QString::fromUtf8("№р"));

    Image img{};
    // Names longer than the 15-byte field are cut to their first 15 characters.
    ASSERT_EQ(encodeImage10(product("1", "Длинное название товара", "1", 1, 0, 0), img), 0);
    TTovar t;
    ASSERT_TRUE(decodeImage10(img, t));
    EXPECT_EQ(t.Name, QString::fromUtf8("Длинное названи"));
}

// ---------------------------------------------------------------------------
// Accounting and barcode data

TEST(FamilyCDData, AccountingValueAndItsFlag)
{
    struct Case {
        Bytes data;
        FlagRule rule;
        double value;
    };
    // The first four bytes are a signed big-endian count, 0x3039 = 12345. The flag decides whether
    // it is divided by 1000. EqualsOne scales only on exactly 1, and BitZero scales on any odd
    // flag, so flag 3 differs between the two rules. 0xFFFFFFFF is -1, giving -0.001.
    const Case cases[] = {
        {{0x00, 0x00, 0x30, 0x39, 1}, FlagRule::EqualsOne, 12.345},
        {{0x00, 0x00, 0x30, 0x39, 0}, FlagRule::EqualsOne, 12345},
        {{0x00, 0x00, 0x30, 0x39, 3}, FlagRule::EqualsOne, 12345},
        {{0x00, 0x00, 0x30, 0x39, 3}, FlagRule::BitZero, 12.345},
        {{0x00, 0x00, 0x30, 0x39, 2}, FlagRule::BitZero, 12345},
        {{0xFF, 0xFF, 0xFF, 0xFF, 1}, FlagRule::EqualsOne, -0.001},
        {{0x80, 0x00, 0x00, 0x00, 0}, FlagRule::BitZero, -2147483648.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(accountingValue(std::span<const uint8_t, 5>(c.data.data(), 5), c.rule), c.value);
}

TEST(FamilyCDData, BarcodeOfThirteenDigits)
{
    struct Case {
        Bytes data;
        std::optional<QString> code;
    };
    // Thirteen BCD digits fill bytes 0 to 5 and the high nibble of byte 6. The low nibble of byte
    // 6 is ignored (the F and E here). Leading zeros are dropped, all zeros give an empty string,
    // and a digit above 9 anywhere in those thirteen gives no value.
    const Case cases[] = {
        {{0x46, 0x01, 0x23, 0x45, 0x67, 0x89, 0x3F}, QStringLiteral("4601234567893")},
        {{0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x40}, QStringLiteral("1234")},
        {{0, 0, 0, 0, 0, 0, 0x0E}, QString()},
        {{0x00, 0x0A, 0, 0, 0, 0, 0}, std::nullopt},
        {{0, 0, 0, 0, 0, 0, 0xA0}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(barcodeFromData(std::span<const uint8_t, 7>(c.data.data(), 7)), c.code);
}

// ---------------------------------------------------------------------------
// Scripted devices on an emulated line

constexpr uint16_t kAddr = 12;
// The virtual clock counts microseconds, so this converts milliseconds to clock units.
constexpr int64_t kMs = 1000;

// Hands each byte to the transmitter without a ninth bit, at the received symbol's baud, with a
// time 500 µs after that symbol ended.
void send(SimTransmitter &out, const WireSymbol &s, const Bytes &bytes)
{
    for (uint8_t b : bytes)
        out.transmit(b, Parity::None, s.baud, s.endUs + 500);
}

// Family C device: answers a selection of its address with the address (or
// busy, or another address), the frame with its checksum and then the reply
// the test gives; hears nothing without a ninth bit.
class PeerC : public SimDevice {
public:
    // Counts how many selections of kAddr are answered 0xFF 0xFF before a real answer is given.
    bool on = false;
    int busyAnswers = 0;
    // When set, the selection is answered with this address and the device stays unselected, so no
    // frame is taken.
    std::optional<uint16_t> answerAs;
    // Added to the echoed checksum byte, so a nonzero value makes the echo wrong.
    int echoDelta = 0;
    bool silentAfterFrame = false;
    std::function<Bytes(const Bytes &frame)> reply;
    // Counts only the selections that match kAddr while the device is on.
    int selections = 0;
    std::vector<Bytes> frames;

    bool receive(const WireSymbol &s, SimTransmitter &out) override
    {
        // Bytes without a ninth bit are declined, leaving them to PeerD.
        if (s.ninth == Parity::None)
            return false;
        // Switched off, the device still claims ninth-bit bytes but never answers or counts them.
        if (!on)
            return true;
        // A Mark byte always starts a new selection: it drops any selection and any half-read
        // frame. Two Mark bytes form the big-endian address.
        if (s.ninth == Parity::Mark) {
            m_selected = false;
            m_frame.clear();
            m_marks.push_back(s.byte);
            if (m_marks.size() < 2)
                return true;
            const uint16_t word = uint16_t(m_marks[0] << 8 | m_marks[1]);
            m_marks.clear();
            if (word != kAddr)
                return true;
            ++selections;
            if (busyAnswers > 0) {
                --busyAnswers;
                send(out, s, {0xFF, 0xFF});
                return true;
            }
            const uint16_t a = answerAs.value_or(kAddr);
            send(out, s, {uint8_t(a >> 8), uint8_t(a)});
            // Only an answer under its own address selects the device for the frame that follows.
            m_selected = !answerAs;
            return true;
        }
        if (!m_selected)
            return true;
        m_frame.push_back(s.byte);
        // The first byte is the frame's length, counting itself and the checksum, so the frame
        // ends when that many bytes have arrived.
        if (m_frame.size() == m_frame[0]) {
            frames.push_back(m_frame);
            // The answer starts with the frame's last byte, its checksum, plus echoDelta. Any
            // scripted reply follows it.
            Bytes answer{uint8_t(m_frame.back() + echoDelta)};
            if (reply)
                answer = cat({answer, reply(m_frame)});
            if (!silentAfterFrame)
                send(out, s, answer);
            // Each frame ends the selection, so the next frame needs a new selection.
            m_selected = false;
            m_frame.clear();
        }
        return true;
    }
    QString deviceName() const override { return QStringLiteral("peerC"); }

private:
    Bytes m_marks, m_frame;
    bool m_selected = false;
};

// Family D device: collects frames of characters without a ninth bit and
// answers each with what the test gives.
class PeerD : public SimDevice {
public:
    std::function<Bytes(const Bytes &frame)> answer;
    std::vector<Bytes> frames;

    bool receive(const WireSymbol &s, SimTransmitter &out) override
    {
        // Takes only bytes without a ninth bit. It checks neither address nor checksum and frames
        // by the length byte alone.
        if (s.ninth != Parity::None)
            return false;
        m_frame.push_back(s.byte);
        if (m_frame.size() == m_frame[0]) {
            frames.push_back(m_frame);
            if (answer)
                send(out, s, answer(m_frame));
            m_frame.clear();
        }
        return true;
    }
    QString deviceName() const override { return QStringLiteral("peerD"); }

private:
    Bytes m_frame;
};

// The 0x06 header is included in the checksum, as replyCSumOk requires.
Bytes replyC(const Bytes &data) { return withSum(cat({{0x06}, data})); }
Bytes replyD(uint8_t status, const Bytes &data = {})
{
    // The length byte is 5 plus the data size: length, two address bytes, status and checksum.
    return withSum(cat({{uint8_t(5 + data.size()), 0x00, uint8_t(kAddr), status}, data}));
}

class FamilyCDLineTest : public ::testing::Test {
protected:
    // The clock starts at 1,000,000 µs. processEvents only counts its calls, so tests can see
    // which waits pump events.
    VirtualClock clock{1000000};
    DeviceEnvironment env;
    TDevice dev{env};
    PeerC peerC;
    PeerD peerD;
    SimLine *line = nullptr;
    int events = 0;

    void SetUp() override
    {
        registerFamilyCDDrivers();
        env.clock = &clock;
        env.processEvents = [this] { ++events; };
        // Opening the port calls this factory. It builds a SimLine at the requested baud with both
        // peers attached and keeps a raw pointer to it, which link() and the trace helpers
        // dereference.
        env.lineFactory = [this](int, int baud) {
            auto l = std::make_unique<SimLine>(clock, baud);
            l->attach(peerC);
            l->attach(peerD);
            line = l.get();
            return l;
        };
        dev.Kind = 10;
        dev.DeviceNum = kAddr;
        dev.Port.BaudRate = 9600;
        ASSERT_TRUE(dev.Port.Open());
        // ExchangeError is global, so it is cleared before each test.
        ExchangeError = 0;
    }

    // Bundles the line, clock, address and event hook that selectC, exchangeC and exchangeD work
    // with.
    Link link() { return Link{*line, clock, kAddr, env.processEvents}; }

    std::vector<TraceEntry> sent() const { return line->trace(Direction::ToDevice); }
    std::vector<TraceEntry> received() const { return line->trace(Direction::ToHost); }

    // Time from the start of one host frame to the start of the next, in ms.
    std::vector<double> gapsBetweenFrames(size_t frameLength) const
    {
        // Assumes every host frame has the same length. Five frames of 7 characters give 35
        // entries and gaps measured at entries 7, 14, 21 and 28.
        const auto s = sent();
        std::vector<double> gaps;
        for (size_t i = frameLength; i < s.size(); i += frameLength)
            gaps.push_back(double(s[i].symbol.startUs - s[i - frameLength].symbol.startUs) / kMs);
        return gaps;
    }
};

TEST_F(FamilyCDLineTest, SelectionAnsweredBusyIsRetriedAfter500ms)
{
    peerC.on = true;
    peerC.busyAnswers = 1;
    Link l = link();
    // The first selection gets the busy answer, and the second succeeds after a 500 ms wait that
    // pumps events once. The line is left at Space parity, ready for frame bytes.
    ASSERT_TRUE(selectC(l));
    EXPECT_EQ(peerC.selections, 2);
    EXPECT_EQ(events, 1) << "pending window messages run while the device is busy";
    EXPECT_EQ(line->parity(), Parity::Space);

    const auto s = sent();
    const auto r = received();
    ASSERT_EQ(s.size(), 4u);
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(s[2].symbol.ninth, Parity::Mark);
    // s[2] is the first address byte of the retry, and r[1] is the last byte of the busy answer.
    const double waited = double(s[2].symbol.startUs - r[1].symbol.endUs) / kMs;
    EXPECT_GE(waited, 500.0);
    EXPECT_LT(waited, 502.0);
}

TEST_F(FamilyCDLineTest, SelectionGivesUpAfterFourBusyAnswers)
{
    peerC.on = true;
    peerC.busyAnswers = 4;
    Link l = link();
    const int64_t t0 = clock.nowUs();
    // Four busy answers use up every selection attempt. The 500 ms wait with event pumping follows
    // each of them, the last one too.
    EXPECT_FALSE(selectC(l));
    EXPECT_EQ(peerC.selections, 4);
    EXPECT_EQ(events, 4);
    EXPECT_GE(clock.nowUs() - t0, 4 * 500 * kMs);

    // Three busy answers still leave the fourth attempt, so the count goes from 4 to 8.
    peerC.busyAnswers = 3;
    EXPECT_TRUE(selectC(l));
    EXPECT_EQ(peerC.selections, 8);
}

TEST_F(FamilyCDLineTest, SelectionAnsweredByAnotherAddressFailsWithoutRetry)
{
    peerC.on = true;
    peerC.answerAs = 0x000D;
    Link l = link();
    // An answer from another address fails at once, with no wait and no retry.
    EXPECT_FALSE(selectC(l));
    EXPECT_EQ(peerC.selections, 1);
    EXPECT_EQ(events, 0);

    // The operation's attempts each begin with one new selection; no frame is sent.
    EXPECT_FALSE(exchangeC(l, Op::ReadProduct, be16Param(0)));
    // Each exchange attempt starts with its own selection, and a failed selection sends no frame.
    EXPECT_EQ(peerC.selections, 1 + opInfo(Op::ReadProduct).attemptsC);
    EXPECT_TRUE(peerC.frames.empty());
}

TEST_F(FamilyCDLineTest, FamilyCExchangeReadsDataBetweenHeaderAndChecksum)
{
    peerC.on = true;
    const Bytes data{0x00, 0x00, 0x30, 0x39, 0x01};
    peerC.reply = [&](const Bytes &) { return replyC(data); };
    Link l = link();
    Bytes got;
    // The returned data is what lies between the 0x06 header and the checksum.
    ASSERT_TRUE(exchangeC(l, Op::ReadAccounting, be16Param(0x0102), &got));
    EXPECT_EQ(got, data);
    ASSERT_EQ(peerC.frames.size(), 1u);
    // Command 2 with slot 0x0102, summing 5 + 2 + 1 + 2 = 10.
    EXPECT_EQ(peerC.frames[0], (Bytes{5, 2, 1, 2, 10}));
    EXPECT_EQ(line->parity(), Parity::Space);
}

TEST_F(FamilyCDLineTest, FamilyCFailuresUseEveryAttempt)
{
    // Each fault leaves nothing on its way that could meet the next attempt.
    enum Fault { NoEcho, WrongEcho, BadReplySum, ShortReply };
    for (Fault f : {NoEcho, WrongEcho, BadReplySum, ShortReply}) {
        // Letting the line run and then purging clears leftovers from the previous case before the
        // peer is reset.
        line->runFor(100 * kMs);
        line->purge();
        peerC = PeerC();
        peerC.on = true;
        peerC.silentAfterFrame = f == NoEcho;
        peerC.echoDelta = f == WrongEcho ? 1 : 0;
        peerC.reply = [f](const Bytes &) {
            Bytes r = replyC(Bytes(6, 0x11));
            if (f == BadReplySum)
                r.back() ^= 0xFF;
            if (f == ShortReply)
                r.pop_back();
            return r;
        };
        // With no reply, only the wrong echo comes back, so the attempt fails on the echo.
        if (f == WrongEcho)
            peerC.reply = nullptr;
        const Op op = f == WrongEcho ? Op::ClearAccounting : Op::Identify;
        // Sized by the op's paramBytes, up to six zero bytes.
        const uint8_t params[6] = {};
        Link l = link();
        EXPECT_FALSE(exchangeC(l, op, std::span<const uint8_t>(params, size_t(opInfo(op).paramBytes)))) << f;
        // Every fault costs every attempt, with one selection and one frame each.
        EXPECT_EQ(int(peerC.frames.size()), opInfo(op).attemptsC) << f;
        EXPECT_EQ(peerC.selections, opInfo(op).attemptsC) << f;
        EXPECT_EQ(line->parity(), Parity::Space) << f;
    }
}

TEST_F(FamilyCDLineTest, FamilyDStatus0xFFIsBusyEvenWithARightChecksum)
{
    int answered = 0;
    peerD.answer = [&](const Bytes &) {
        // The busy reply carries seven zero data bytes and a right checksum, so it is 12 bytes
        // long. The second reply brings the data.
        return answered++ == 0 ? replyD(0xFF, Bytes(7, 0)) : replyD(0x00, {1, 2, 3, 4, 5, 6, 7});
    };
    Link l = link();
    Bytes got;
    ASSERT_TRUE(exchangeD(l, Op::ReadBarCode, {}, &got));
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(peerD.frames.size(), 2u);
    const auto s = sent();
    const auto r = received();
    // r[11] ends the busy reply and s[5] starts the second 5-byte frame. Family D waits 500 ms
    // without pumping events.
    const double waited = double(s[5].symbol.startUs - r[11].symbol.endUs) / kMs;
    EXPECT_GE(waited, 500.0);
    EXPECT_LT(waited, 502.0);
    EXPECT_EQ(line->parity(), Parity::None);
    EXPECT_EQ(events, 0);
}

TEST_F(FamilyCDLineTest, FamilyDKeptBusyFailsAfterItsAttempts)
{
    peerD.answer = [](const Bytes &) { return replyD(0xFF); };
    Link l = link();
    const int64_t t0 = clock.nowUs();
    EXPECT_FALSE(exchangeD(l, Op::ReadBarCode, {}));
    EXPECT_EQ(int(peerD.frames.size()), opInfo(Op::ReadBarCode).attemptsD);
    EXPECT_EQ(opInfo(Op::ReadBarCode).attemptsD, 3);
    // The pause follows every busy reply, the last included: three attempts take at least 1.5 s.
    EXPECT_GE(clock.nowUs() - t0, 3 * 500 * kMs);
}

// The device declares the length of its reply: one long enough for the data
// used is taken whatever else it carries; a shorter one is read in full and
// fails the attempt; a length byte below a bare status ends the attempt at
// once.
TEST_F(FamilyCDLineTest, FamilyDReplyLengthAsTheDeviceDeclaresIt)
{
    Link l = link();
    Bytes got;
    // A 14-byte reply carrying nine data bytes is accepted. Only the first seven are returned, and
    // the whole reply is consumed.
    peerD.answer = [](const Bytes &) { return replyD(0x00, {1, 2, 3, 4, 5, 6, 7, 8, 9}); };
    ASSERT_TRUE(exchangeD(l, Op::ReadBarCode, {}, &got));
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5, 6, 7})) << "the bytes beyond the data used are ignored";
    EXPECT_EQ(line->queued(), 0);

    peerD.frames.clear();
    // A reply one data byte short is read to its end and fails each attempt.
    peerD.answer = [](const Bytes &) { return replyD(0x00, {1, 2, 3, 4, 5, 6}); };
    EXPECT_FALSE(exchangeD(l, Op::ReadBarCode, {}, &got));
    EXPECT_EQ(int(peerD.frames.size()), opInfo(Op::ReadBarCode).attemptsD);
    EXPECT_EQ(line->queued(), 0);

    // Identification uses no data: a bare status will do.
    peerD.answer = [](const Bytes &) { return replyD(0x00); };
    EXPECT_TRUE(exchangeD(l, Op::Identify, {}));

    peerD.frames.clear();
    // A length byte of 4, below a bare status, ends each of the five identification attempts after
    // that byte. Only the last reply's remaining four bytes are still queued afterwards.
    peerD.answer = [](const Bytes &) { return Bytes{4, 0x00, 12, 0x00, 0x10}; };
    EXPECT_FALSE(exchangeD(l, Op::Identify, {}));
    EXPECT_EQ(peerD.frames.size(), 5u);
    line->runFor(100 * kMs);
    EXPECT_EQ(line->queued(), 4) << "only the length byte of the last reply was read";
}

TEST_F(FamilyCDLineTest, FamilyDRejectsAnotherAddressAndShortReplies)
{
    for (int fault = 0; fault < 2; ++fault) {
        peerD.frames.clear();
        peerD.answer = [fault](const Bytes &) {
            Bytes r = replyD(0x00, Bytes(6, 1));
            if (fault == 0) {
                // Changing the address byte and recomputing the sum isolates the address check.
                // Dropping the last byte instead leaves a reply shorter than its length byte.
                r[2] = kAddr + 1;
                r.back() = sumOf(Bytes(r.begin(), r.end() - 1));
            } else {
                r.pop_back();
            }
            return r;
        };
        Link l = link();
        EXPECT_FALSE(exchangeD(l, Op::Identify, {})) << fault;
        EXPECT_EQ(peerD.frames.size(), 5u) << fault;
    }
}

// ---------------------------------------------------------------------------
// Drivers through the device object

// From the start of one frame to the next: the frame's 7 characters on the
// wire, then the 200 ms wait for the length byte, which starts when the frame
// has left the line, and the pause.
TEST_F(FamilyCDLineTest, PauseAfterEveryFailedAttemptOnlyForKind15ProductRead)
{
    struct Case {
        int kind;
        bool read; // product read, else accounting read
        double gap;
    };
    // One 7-character frame at 9600 baud, converted to milliseconds. The 200 ms wait for the
    // length byte, plus 500 ms in the kind 15 product read, come on top.
    const double frame = 7 * double(symbolTimeUs(Parity::None, 9600)) / kMs;
    const Case cases[] = {{15, true, frame + 700}, {15, false, frame + 200}, {10, true, frame + 200}};
    for (const Case &c : cases) {
        dev.Kind = c.kind;
        dev.Variant = 1;
        dev.ProductNo = 3;
        line->clearTrace();
        // Neither peer answers: peerC is off and peerD has no answer. Five attempts end with
        // ExchangeError 2.
        EXPECT_FALSE(c.read ? dev.ReadTovar() : dev.ReadUchet());
        EXPECT_EQ(ExchangeError, 2);
        const auto gaps = gapsBetweenFrames(7);
        ASSERT_EQ(gaps.size(), 4u) << "five attempts";
        for (double g : gaps) {
            EXPECT_GE(g, c.gap) << c.kind << c.read;
            EXPECT_LT(g, c.gap + 1) << c.kind << c.read;
        }
    }
}

TEST_F(FamilyCDLineTest, WriteFramesOfBothFamilies)
{
    const TTovar t = product("460123456789", "Сыр", "250.5", 5, 1, 0);
    // The slot is ProductNo minus one, sent big-endian.
    dev.ProductNo = 0x0103; // slot 0x0102
    dev.Tovar = t;

    peerC.on = true;
    dev.Variant = 0;
    ASSERT_TRUE(dev.WriteTovar());
    Image img10{};
    ASSERT_EQ(encodeImage10(t, img10), 0);
    ASSERT_EQ(peerC.frames.size(), 1u);
    // The family C write is length 31, command 1, slot, the 26-byte image and the sum.
    EXPECT_EQ(peerC.frames[0], withSum(cat({{31, 1, 0x01, 0x02}, Bytes(img10.begin(), img10.end())})));

    peerD.answer = [](const Bytes &) { return replyD(0x00); };
    dev.Variant = 1;
    ASSERT_TRUE(dev.WriteTovar());
    ASSERT_EQ(peerD.frames.size(), 1u);
    // The family D write puts the address before the command and the slot after the image, giving
    // 33 bytes.
    EXPECT_EQ(peerD.frames[0], withSum(cat({{33, 0, kAddr, 1}, Bytes(img10.begin(), img10.end()), {0x01, 0x02}})));

    // Kind 15 writes the kind 15 image over family D whatever the variant is.
    dev.Kind = 15;
    dev.Variant = 0; // kind 15 ignores the variant
    ASSERT_TRUE(dev.WriteTovar());
    Image img15{};
    ASSERT_EQ(encodeImage15(t, img15), 0);
    ASSERT_EQ(peerD.frames.size(), 2u);
    EXPECT_EQ(peerD.frames[1], withSum(cat({{33, 0, kAddr, 1}, Bytes(img15.begin(), img15.end()), {0x01, 0x02}})));
    EXPECT_EQ(ExchangeError, 0);
}

TEST_F(FamilyCDLineTest, PriceThatDoesNotFitIsRefusedBeforeAnythingIsSent)
{
    peerC.on = true;
    peerD.answer = [](const Bytes &) { return replyD(0x00); };
    struct Case {
        int kind;
        int variant;
        const char *price;
    };
    // Each price is outside its kind's field, or negative. The write stops with error 7 before any
    // byte reaches the line.
    const Case cases[] = {{10, 0, "100000"}, {10, 1, "99999.995"}, {15, 0, "167772.16"}, {15, 0, "-0.01"}};
    for (const Case &c : cases) {
        dev.Kind = c.kind;
        dev.Variant = c.variant;
        dev.ProductNo = 1;
        dev.Tovar = product("1", "x", c.price, 1, 0, 0);
        line->clearTrace();
        EXPECT_FALSE(dev.WriteTovar()) << c.price;
        EXPECT_EQ(ExchangeError, 7) << c.price;
        EXPECT_TRUE(sent().empty()) << c.price;
    }
}

TEST_F(FamilyCDLineTest, BcdDigitAboveNineEndsTheReadWithError2StoringNothing)
{
    Image img{};
    ASSERT_EQ(encodeImage10(product("1", "Чай", "1", 1, 0, 0), img), 0);
    // The low nibble 0xC is an invalid code digit in byte 16.
    img[16] = 0x0C;
    peerC.on = true;
    peerC.reply = [&](const Bytes &f) {
        return f[1] == CmdReadProduct ? replyC(Bytes(img.begin(), img.end())) : replyC({0x00, 0xB0, 0, 0, 0, 0, 0});
    };
    dev.ProductNo = 1;
    // A bad digit ends the read with error 2 after one frame, without retrying. The record keeps
    // the empty value it was given when the read started.
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.Tovar, TTovar{}) << "the record stays as emptied before the read";
    EXPECT_EQ(peerC.frames.size(), 1u) << "no further attempt";

    dev.LastBarCode = QStringLiteral("123");
    EXPECT_FALSE(dev.ReadBarCode());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.LastBarCode, QString()) << "kind 10 empties it when the read starts";

    dev.Kind = 15;
    // The barcode data has 0xB0 in byte 1, an invalid digit, for both families.
    peerD.answer = [](const Bytes &) { return replyD(0x00, {0x00, 0xB0, 0, 0, 0, 0, 0}); };
    dev.LastBarCode = QStringLiteral("123");
    EXPECT_FALSE(dev.ReadBarCode());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.LastBarCode, QStringLiteral("123")) << "kind 15 replaces it only with a good reply";
}

TEST_F(FamilyCDLineTest, CheckConnectionFindsTheVariantThatAnswers)
{
    peerD.answer = [](const Bytes &f) {
        // Only identification is answered. Other frames get an empty answer, which sends nothing.
        return f[3] == CmdIdentify ? replyD(0x00, Bytes(6, 0x31)) : Bytes{};
    };
    dev.Variant = 0;
    ExchangeError = 5;
    EXPECT_FALSE(dev.CheckConnection());
    EXPECT_EQ(ExchangeError, 0);
    // Starting from variant 0, only family D answers, and CheckConnection leaves variant 1 with
    // ExchangeError cleared.
    EXPECT_EQ(dev.Variant, 1);
    EXPECT_EQ(peerC.selections, 0);

    peerD.answer = nullptr;
    peerC.on = true;
    peerC.reply = [](const Bytes &) { return replyC(Bytes(6, 0x31)); };
    EXPECT_FALSE(dev.CheckConnection());
    EXPECT_EQ(ExchangeError, 0);
    EXPECT_EQ(dev.Variant, 0);
    EXPECT_EQ(peerC.frames.size(), 1u);
    // When only family C answers, the variant returns to 0 and the C identification frame 3, 14,
    // 17 is the one sent.
    EXPECT_EQ(peerC.frames[0], (Bytes{3, 14, 17}));
}

} // namespace
