// Link family B and its product images, byte by byte: frames and checksums,
// the address and frame echoes, replies and their checks, attempts and
// time-outs, and every image layout with its write checks. The far end is a
// scripted peer on an emulated line in virtual time.

#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "drivers/scanners/familyb.h"
#include "drivers/scanners/familyb_images.h"
#include "exchange/simline.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace kvelto;
using namespace kvelto::familyb;

namespace {

using Bytes = std::vector<uint8_t>;

// Tests the family B scanner drivers by checking their frame builders, reply decoders and image
// encoders directly, and by running driver entries against a scripted peer on an emulated line.
// The FamilyBTest fixture sets ExchangeError to 0 before each test. use() picks the kind and
// product number, and call() builds a fresh DriverContext from them and runs one driver entry. The
// peer answers each complete frame from its replies map, keyed by command code, and records the
// frame. Afterwards a test reads the line's trace with sent() or sentSymbols() and checks
// ExchangeError and the fields written into dev.
constexpr uint8_t Address = 0x12;
constexpr int Unchanged = 77; // preset into ExchangeError

Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

// data followed by 0xFF - sum of data.
Bytes withSum8(Bytes data)
{
    // For {3, 3, 0x10, 0x00} the sum is 0x16 and the appended byte is 0xFF - 0x16 = 0xE9. The sum
    // of the whole result is then 0xFF modulo 256.
    unsigned s = 0;
    for (uint8_t b : data)
        s += b;
    data.push_back(uint8_t(0xFF - (s & 0xFF)));
    return data;
}

// data followed by 0xFFFF - 16-bit sum of data, low byte first.
Bytes withSum16(Bytes data)
{
    unsigned s = 0;
    for (uint8_t b : data)
        s += b;
    // For the data {0x00, 0x00, 0x00, 0x04, 0xD2} the sum is 0xD6, so c = 0xFF29 and the bytes
    // appended are 0x29, then 0xFF.
    const unsigned c = 0xFFFF - (s & 0xFFFF);
    data.push_back(uint8_t(c & 0xFF));
    data.push_back(uint8_t(c >> 8));
    return data;
}

// Joins the parts in the order given, so a test can build a reply field by field.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the characters of s up to its terminator, without the terminating zero.
Bytes ascii(const char *s) { return Bytes(s, s + strlen(s)); }

// The far end: a device that echoes its address (mark parity) and, once
// selected, each complete frame (space parity) with its last byte, followed
// by the reply scripted for the command. Command 8 has no echo step: the
// scripted bytes are all it sends.
class ScriptedPeer : public SimDevice {
public:
    // Answer echoes correctly and then sends the scripted reply. The two Wrong modes add one to
    // the matching echo and send no reply bytes.
    enum class Mode { Answer, WrongAddressEcho, WrongFrameEcho };

    Mode mode = Mode::Answer;
    std::map<uint8_t, Bytes> replies;
    // Each entry holds the length byte through the checksum; the address byte is not included.
    std::vector<Bytes> frames; // complete frames received
    int addressBytes = 0;

    // Returns true for every symbol. Symbols that are ignored, such as frame bytes received while
    // not selected, are simply dropped.
    bool receive(const WireSymbol &s, SimTransmitter &out) override
    {
        // A mark-parity byte always starts over: it drops any partial frame and sets the selection
        // from this byte alone. A byte for another address therefore deselects the peer without
        // any echo.
        if (s.ninth == Parity::Mark) {
            ++addressBytes;
            m_frame.clear();
            m_selected = s.byte == Address;
            if (!m_selected)
                return true;
            // In WrongAddressEcho mode this sends Address + 1 (0x13), which the driver must treat
            // as a failed attempt.
            send(out, s, {uint8_t(mode == Mode::WrongAddressEcho ? s.byte + 1 : s.byte)});
            return true;
        }
        if (s.ninth != Parity::Space || !m_selected)
            return true;
        m_frame.push_back(s.byte);
        // A frame is complete when its size is the length byte plus two, one for the length byte
        // and one for the checksum. For {3, 3, 0x10, 0x00, 0xE9} the length byte is 3 and the
        // frame ends at five bytes.
        if (m_frame.size() < 2 || m_frame.size() != size_t(m_frame[0]) + 2)
            return true;
        frames.push_back(m_frame);
        // The byte after the length is the command code. It selects both the echo rule and the
        // scripted reply.
        const uint8_t code = m_frame[1];
        Bytes answer;
        // The echo is the frame's last byte, its checksum. Command 8 gets none, so its scripted
        // reply must supply that byte itself.
        if (code != 8)
            answer.push_back(uint8_t(m_frame.back() + (mode == Mode::WrongFrameEcho ? 1 : 0)));
        if (mode == Mode::Answer) {
            // operator[] gives an empty reply for a code that has no script, so such a command
            // gets only the echo.
            const Bytes &r = replies[code];
            answer.insert(answer.end(), r.begin(), r.end());
        }
        m_frame.clear();
        send(out, s, answer);
        return true;
    }
    QString deviceName() const override { return QStringLiteral("peer"); }

private:
    static void send(SimTransmitter &out, const WireSymbol &s, const Bytes &bytes)
    {
        // Every byte goes out with space parity at the sender's baud rate, timed from 500
        // microseconds after the received symbol ends.
        for (uint8_t b : bytes)
            out.transmit(b, Parity::Space, s.baud, s.endUs + 500);
    }

    Bytes m_frame;
    bool m_selected = false;
};

class FamilyBTest : public ::testing::Test {
protected:
    // Virtual time, so a reply time-out advances this clock instead of waiting in real time; the
    // tests compare nowUs() before and after.
    VirtualClock clock{1000000};
    DeviceEnvironment env;
    TDevice dev{env};
    SimLine line{clock, 9600};
    ScriptedPeer peer;

    // Runs once per suite, so driverFor() can find a driver for every kind used below.
    static void SetUpTestSuite() { registerFamilyBDrivers(); }

    void SetUp() override
    {
        env.clock = &clock;
        line.attach(peer);
        ASSERT_TRUE(line.open());
        // Every test starts with ExchangeError at 0, so a non-zero value afterwards comes from the
        // entry under test.
        ExchangeError = 0;
    }

    void use(int kind, int productNo = 1)
    {
        dev.Kind = kind;
        dev.ProductNo = productNo;
    }

    // The context carries both the product number less one and the product number itself. For
    // product 17 the frame carries 0x10, 0x00, that is 16 with the low byte first.
    DriverContext context() { return DriverContext{dev, &line, clock, Address, dev.ProductNo - 1, dev.ProductNo}; }
    KindDriver &driver() { return driverFor(dev.Kind); }

    // Runs one driver entry; returns its result.
    bool call(const std::function<bool(KindDriver &, DriverContext &)> &entry)
    {
        // Built fresh for each call, so a use() between calls changes the kind and product the
        // next entry sees.
        DriverContext c = context();
        return entry(driver(), c);
    }
    bool write() { return call([](KindDriver &d, DriverContext &c) { return d.writeTovar(c); }); }
    bool read() { return call([](KindDriver &d, DriverContext &c) { return d.readTovar(c); }); }

    // Bytes only, from the trace of everything sent toward the device; sentSymbols() keeps the
    // parity bit as well. clearTrace() is needed between exchanges whose bytes are compared
    // separately.
    Bytes sent() const { return line.traceBytes(Direction::ToDevice); }
    std::vector<TraceEntry> sentSymbols() const { return line.trace(Direction::ToDevice); }
};

// ---------------------------------------------------------------------------
// Frames

TEST(FamilyBFrames, CommandsBuildTheirFramesWithTheInvertedSum)
{
    struct Case {
        int kind;
        Operation op;
        Bytes parameters;
        Bytes frame;
    };
    // Each frame is length, command, parameters, then 0xFF minus their sum. For kind 1 accounting,
    // 3 + 1 + 0x34 + 0x12 = 0x4A gives 0xB5. Kind 9 and kind 13 take a third parameter byte, so
    // their length byte is 4.
    const Case cases[] = {
        {2, Operation::ReadProduct, {0x10, 0x00}, {3, 3, 0x10, 0x00, 0xE9}},
        {1, Operation::ReadAccounting, {0x34, 0x12}, {3, 1, 0x34, 0x12, 0xB5}},
        {9, Operation::ReadAccounting, {0x34, 0x12, 1}, {4, 1, 0x34, 0x12, 1, 0xB3}},
        {13, Operation::ClearAccounting, {0x00, 0x01, 1}, {4, 2, 0x00, 0x01, 1, 0xF7}},
        {1, Operation::ReadBarcode, {0, 0}, {3, 5, 0, 0, 0xF7}},
        {1, Operation::Lock, {0, 0}, {3, 6, 0, 0, 0xF6}},
        {1, Operation::Unlock, {0, 0}, {3, 7, 0, 0, 0xF5}},
        {3, Operation::ReadBarcode, {}, {1, 8, 0xF6}},
        {9, Operation::Version, {}, {1, 12, 0xF2}},
        {9, Operation::TapeRecordCount, {}, {1, 5, 0xF9}},
        {5, Operation::ClearFreeSums, {}, {1, 11, 0xF3}},
    };
    for (const Case &c : cases) {
        const auto entry = operationEntry(c.kind, c.op);
        ASSERT_TRUE(entry) << c.kind << " " << int(c.op);
        EXPECT_EQ(buildFrame(entry->command, c.parameters), c.frame) << c.kind << " " << int(c.op);
    }
    // A parameter count the command does not take builds nothing.
    EXPECT_TRUE(buildFrame(operationEntry(2, Operation::ReadProduct)->command, Bytes{1}).empty());
}

TEST(FamilyBFrames, WriteFramesCarryTheImageOfTheKind)
{
    for (int kind : Kinds) {
        const auto entry = operationEntry(kind, Operation::WriteProduct);
        ASSERT_TRUE(entry);
        // The three bytes are the command code and the two slot bytes. Kind 1 with a 24-byte image
        // therefore has frameLength 27, and kind 2 with a 32-byte image has 35.
        EXPECT_EQ(entry->command.frameLength, 3 + imageSize(kind)) << kind;
    }
}

TEST(FamilyBFrames, OperationsAKindLacksHaveNoEntry)
{
    EXPECT_FALSE(operationEntry(13, Operation::ReadAccounting));
    EXPECT_FALSE(operationEntry(2, Operation::Lock));
    EXPECT_FALSE(operationEntry(1, Operation::Version));
    EXPECT_FALSE(operationEntry(9, Operation::SetClock));
    // Kinds 0 and 10 have no entry even for reading a product.
    EXPECT_FALSE(operationEntry(0, Operation::ReadProduct));
    EXPECT_FALSE(operationEntry(10, Operation::ReadProduct));
}

TEST(FamilyBFrames, ClockParametersAreTwoBcdDigitsEach)
{
    // The parameter order is seconds, minutes, hours, a zero byte, day, month and the last two
    // digits of the year, each as two BCD digits. 2009 becomes 0x09.
    const auto p = clockParameters(QTime(12, 34, 56), QDate(2024, 3, 15));
    ASSERT_TRUE(p);
    EXPECT_EQ(Bytes(p->begin(), p->end()), (Bytes{0x56, 0x34, 0x12, 0x00, 0x15, 0x03, 0x24}));
    const auto q = clockParameters(QTime(7, 5, 9), QDate(2009, 12, 1));
    EXPECT_EQ(Bytes(q->begin(), q->end()), (Bytes{0x09, 0x05, 0x07, 0x00, 0x01, 0x12, 0x09}));
    // An invalid time or date yields no parameters at all rather than zeros.
    EXPECT_FALSE(clockParameters(QTime(), QDate(2024, 1, 1)));
    EXPECT_FALSE(clockParameters(QTime(1, 2, 3), QDate()));
}

// ---------------------------------------------------------------------------
// The exchange on the line

TEST_F(FamilyBTest, AddressGoesWithMarkParityFrameWithSpace)
{
    use(2, 17);
    peer.replies[3] = withSum8(Bytes(32, 0x00));
    ASSERT_TRUE(read());
    const std::vector<TraceEntry> out = sentSymbols();
    // One address symbol and the five frame bytes, with nothing after them.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].symbol.byte, Address);
    EXPECT_EQ(out[0].symbol.ninth, Parity::Mark);
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_EQ(out[i].symbol.ninth, Parity::Space) << i;
    EXPECT_EQ(sent(), (Bytes{Address, 3, 3, 0x10, 0x00, 0xE9}));
}

TEST_F(FamilyBTest, WrongAddressEchoFailsTheAttemptWithoutSendingTheFrame)
{
    use(2);
    peer.mode = ScriptedPeer::Mode::WrongAddressEcho;
    ExchangeError = 0;
    EXPECT_FALSE(read());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_TRUE(peer.frames.empty());
    // The frame is never sent, so the peer records no frames. Each of the five attempts consists
    // of the address alone, and the fifth failure sets error 2.
    EXPECT_EQ(sent(), Bytes(5, Address)) << "five attempts, each stopped after the address";
    for (const TraceEntry &e : sentSymbols())
        EXPECT_EQ(e.symbol.ninth, Parity::Mark);
}

TEST_F(FamilyBTest, WrongFrameEchoFailsTheAttempt)
{
    use(13, 2);
    peer.mode = ScriptedPeer::Mode::WrongFrameEcho;
    EXPECT_FALSE(call([](KindDriver &d, DriverContext &c) { return d.clearUchet(c); }));
    EXPECT_EQ(ExchangeError, 2);
    ASSERT_EQ(peer.frames.size(), 5u);
    // Product 2 goes out as 0x01, 0x00 followed by the flag byte 1. The checksum is 0xFF - (4 + 2
    // + 1 + 1) = 0xF7.
    EXPECT_EQ(peer.frames[0], (Bytes{4, 2, 0x01, 0x00, 1, 0xF7}));

    peer.mode = ScriptedPeer::Mode::Answer;
    // No reply is scripted for command 2, so the correct echo alone is enough for kind 13 to
    // succeed here.
    EXPECT_TRUE(call([](KindDriver &d, DriverContext &c) { return d.clearUchet(c); }));
}

TEST_F(FamilyBTest, ReplyChecksAndTheirFailures)
{
    use(1);
    // Kind 1 accounting: 5 data bytes, 16-bit checksum 0xFFFF - 0xD6, low first.
    peer.replies[1] = {0x00, 0x00, 0x00, 0x04, 0xD2, 0x29, 0xFF};
    // The last four data bytes give 0x000004D2 = 1234, and the value has three decimal places, so
    // 1.234.
    ASSERT_TRUE(call([](KindDriver &d, DriverContext &c) { return d.readUchet(c); }));
    EXPECT_DOUBLE_EQ(dev.Uchet, 1.234);
    EXPECT_EQ(peer.frames.size(), 1u);

    // The same with the checksum one off: three attempts, then error 2.
    peer.frames.clear();
    peer.replies[1] = {0x00, 0x00, 0x00, 0x04, 0xD2, 0x2A, 0xFF};
    dev.Uchet = 7;
    EXPECT_FALSE(call([](KindDriver &d, DriverContext &c) { return d.readUchet(c); }));
    EXPECT_EQ(ExchangeError, 2);
    // This failure stops after three attempts, while the echo and short-reply failures of other
    // tests take five.
    EXPECT_EQ(peer.frames.size(), 3u);
    EXPECT_EQ(dev.Uchet, 7);

    // An acknowledgement must start with 0x01.
    peer.replies[2] = {0x00, 0x00, 0x00};
    EXPECT_FALSE(call([](KindDriver &d, DriverContext &c) { return d.clearUchet(c); }));
    // Only the first byte is checked for 0x01; the two bytes after it can be anything.
    peer.replies[2] = {0x01, 0x55, 0xAA};
    EXPECT_TRUE(call([](KindDriver &d, DriverContext &c) { return d.clearUchet(c); }));
}

TEST_F(FamilyBTest, ShortReplyFailsEveryAttempt)
{
    use(3);
    peer.replies[1] = {0x00, 0x01, 0x50}; // 3 of the 5 bytes
    const int64_t start = clock.nowUs();
    EXPECT_FALSE(call([](KindDriver &d, DriverContext &c) { return d.readUchet(c); }));
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(peer.frames.size(), 5u);
    // Five attempts of 400000 microseconds each is at least 2000000 microseconds of virtual time.
    EXPECT_GE(clock.nowUs() - start, 5 * 400000) << "each attempt waits the 400 ms reply time-out";
}

TEST_F(FamilyBTest, Kind9VersionReplyOfSixOrEightBytes)
{
    use(9);
    const auto query = [this] { return call([](KindDriver &d, DriverContext &c) { return d.readVersion(c); }); };

    // Five data bytes and a checksum make the six-byte form. The version text is the first two
    // bytes written as four digits, "0150".
    peer.replies[12] = withSum8({0x01, 0x50, 0x00, 0x00, 0x00});
    EXPECT_TRUE(query());
    EXPECT_EQ(dev.Version9, QStringLiteral("0150"));

    dev.Version9 = QStringLiteral("-1");
    // The eight-byte form, seven data bytes plus a checksum, takes its version from the first two
    // bytes in the same way.
    peer.replies[12] = withSum8({0x02, 0x01, 1, 2, 3, 4, 5});
    EXPECT_TRUE(query());
    EXPECT_EQ(dev.Version9, QStringLiteral("0201"));

    dev.Version9 = QStringLiteral("-1");
    peer.frames.clear();
    peer.replies[12] = withSum8({0x01, 0x50, 1, 2, 3, 4});
    // Seven bytes are neither six nor eight, so each of the five attempts fails and Version9 keeps
    // its preset.
    EXPECT_FALSE(query()) << "seven bytes are rejected";
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(peer.frames.size(), 5u);
    EXPECT_EQ(dev.Version9, QStringLiteral("-1"));

    // A bad checksum of a six-byte reply fails too.
    peer.replies[12] = {0x01, 0x50, 0, 0, 0, 0x00};
    EXPECT_FALSE(query());
}

TEST_F(FamilyBTest, Kind5VersionQuery)
{
    use(5);
    peer.replies[12] = withSum8({0x01, 0x40, 0x00, 0x00, 0x00});
    EXPECT_TRUE(call([](KindDriver &d, DriverContext &c) { return d.readVersion(c); }));
    EXPECT_EQ(dev.Version5, QStringLiteral("0140"));
    EXPECT_EQ(sent(), (Bytes{Address, 1, 12, 0xF2}));
}

TEST_F(FamilyBTest, ClockFrameOfKind13)
{
    use(13);
    // Eight reply bytes must follow the echo; their contents are never checked.
    peer.replies[31] = Bytes(8, 0xEE); // read and not interpreted
    ASSERT_TRUE(call([](KindDriver &d, DriverContext &c) {
        return d.setClock(c, QTime(12, 34, 56), QDate(2024, 3, 15));
    }));
    // Sum of the bytes before the checksum is 0xFF.
    EXPECT_EQ(sent(), (Bytes{Address, 8, 31, 0x56, 0x34, 0x12, 0x00, 0x15, 0x03, 0x24, 0x00}));

    // With one byte short, the driver keeps waiting past its time-out and the call fails.
    peer.replies[31] = Bytes(7, 0xEE);
    EXPECT_FALSE(call([](KindDriver &d, DriverContext &c) {
        return d.setClock(c, QTime(12, 34, 56), QDate(2024, 3, 15));
    })) << "fewer than eight bytes after the echo";
}

TEST_F(FamilyBTest, BarcodesWithAndWithoutEchoStep)
{
    use(1);
    peer.replies[5] = ascii("0000460123456789");
    ASSERT_TRUE(call([](KindDriver &d, DriverContext &c) { return d.readBarCode(c); }));
    EXPECT_EQ(dev.LastBarCode, QStringLiteral("460123456789"));
    EXPECT_EQ(sent(), (Bytes{Address, 3, 5, 0, 0, 0xF7}));

    // Command 8: no echo step, the reply's first byte stands in for it.
    line.clearTrace();
    use(13);
    // 0xF6 equals the checksum of the frame {1, 8}, so the driver accepts it in place of an echo.
    // The twelve ASCII digits that follow lose their leading zeros.
    peer.replies[8] = cat({{0xF6}, ascii("004820000019")});
    ASSERT_TRUE(call([](KindDriver &d, DriverContext &c) { return d.readBarCode(c); }));
    EXPECT_EQ(dev.LastBarCode, QStringLiteral("4820000019"));
    EXPECT_EQ(sent(), (Bytes{Address, 1, 8, 0xF6}));

    // Twelve zeros: empty. A failure leaves the last barcode as it was.
    peer.replies[8] = cat({{0xF6}, ascii("000000000000")});
    ASSERT_TRUE(call([](KindDriver &d, DriverContext &c) { return d.readBarCode(c); }));
    EXPECT_TRUE(dev.LastBarCode.isEmpty());
    dev.LastBarCode = QStringLiteral("kept");
    // Seven digits fall short of the twelve expected, so the call fails.
    peer.replies[8] = cat({{0xF6}, ascii("0000000")});
    EXPECT_FALSE(call([](KindDriver &d, DriverContext &c) { return d.readBarCode(c); }));
    EXPECT_EQ(dev.LastBarCode, QStringLiteral("kept"));
}

TEST_F(FamilyBTest, LockAndUnlockOfKind1)
{
    use(1);
    peer.replies[6] = {0x01, 0, 0};
    peer.replies[7] = {0x01, 0, 0};
    EXPECT_TRUE(call([](KindDriver &d, DriverContext &c) { return d.lockBase(c); }));
    EXPECT_TRUE(call([](KindDriver &d, DriverContext &c) { return d.unlockBase(c); }));
    // The two exchanges follow each other on the line, each opened by its own address byte.
    EXPECT_EQ(sent(), (Bytes{Address, 3, 6, 0, 0, 0xF6, Address, 3, 7, 0, 0, 0xF5}));
}

// ---------------------------------------------------------------------------
// Accounting and BCD

TEST(FamilyBReplies, AccountingValues)
{
    struct Case {
        int kind;
        Bytes data;
        double value;
    };
    // Kind 1 reads the last four bytes as a signed count of thousandths: 0xFFFFFFFF is -1, giving
    // -0.001, while the leading 0xFF of the first case leaves 1.234 positive. Kinds 2 and 3 read
    // eight BCD digits with three decimals: 00015000 gives 15.0. Kind 5 sets the top bit of the
    // first byte for a negative value: 0x80012345 gives -12.345.
    const Case cases[] = {
        {1, {0xFF, 0x00, 0x00, 0x04, 0xD2}, 1.234},
        {1, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}, -0.001},
        {2, {0x00, 0x01, 0x50, 0x00}, 15.0},
        {3, {0x99, 0x99, 0x99, 0x99}, 99999.999},
        {5, {0x80, 0x01, 0x23, 0x45}, -12.345},
        {9, {0x71, 0x23, 0x45, 0x67}, 71234.567},
        {9, {0xF9, 0x00, 0x00, 0x01}, -79000.001},
    };
    for (const Case &c : cases) {
        const auto v = decodeAccounting(c.kind, c.data);
        ASSERT_TRUE(v) << c.kind;
        EXPECT_DOUBLE_EQ(*v, c.value) << c.kind;
    }
    // A nibble above nine anywhere makes the decode fail, and so does a reply of the wrong length
    // (three bytes for kind 2).
    EXPECT_FALSE(decodeAccounting(2, Bytes{0x00, 0x0A, 0x00, 0x00}));
    EXPECT_FALSE(decodeAccounting(5, Bytes{0x8A, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(decodeAccounting(9, Bytes{0x00, 0x00, 0x00, 0xA0}));
    EXPECT_FALSE(decodeAccounting(2, Bytes{0x00, 0x00, 0x00}));
}

TEST_F(FamilyBTest, BcdDigitAboveNineEndsTheOperationWithError2StoringNothing)
{
    // Accounting: no further attempt, Uchet untouched.
    use(2);
    peer.replies[1] = withSum8({0x00, 0x0A, 0x00, 0x00});
    dev.Uchet = 3.5;
    EXPECT_FALSE(call([](KindDriver &d, DriverContext &c) { return d.readUchet(c); }));
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.Uchet, 3.5);
    // A bad digit ends the operation after a single frame, while a bad checksum is retried.
    EXPECT_EQ(peer.frames.size(), 1u);

    // Product image: the record stays as it was.
    use(1);
    Bytes image(25, 0x20);
    // The kind 1 reply starts with one byte ahead of the image, so index 1 is the first code byte
    // and 0x0B is an invalid code digit.
    image[1] = 0x0B; // code digit
    // These five bytes are the price field, zeroed so that the code digit is the only fault.
    std::fill(image.begin() + 7, image.begin() + 12, 0x00);
    peer.replies[3] = withSum16(image);
    TTovar before;
    before.Code = QStringLiteral("old");
    before.Price = money("1.5");
    dev.Tovar = before;
    EXPECT_FALSE(read());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.Tovar, before);

    // Version.
    use(5);
    peer.replies[12] = withSum8({0x0F, 0x50, 0, 0, 0});
    dev.Version5 = QStringLiteral("0150");
    EXPECT_FALSE(call([](KindDriver &d, DriverContext &c) { return d.readVersion(c); }));
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.Version5, QStringLiteral("0150"));
}

// ---------------------------------------------------------------------------
// Images

TEST(FamilyBImages, Image24)
{
    TTovar t;
    t.Code = QStringLiteral(" 123 ");
    t.Price = money("45.67");
    t.Section = 3;
    t.Name = QStringLiteral("Хлеб b");
    std::array<uint8_t, Image24Size> image{};
    // The code is trimmed and right-aligned as twelve BCD digits, 00 00 00 00 01 23. The price has
    // two decimals in ten BCD digits, so 45.67 becomes 00 00 00 45 67. One byte holds the section,
    // and twelve name bytes follow, padded with 0x20.
    ASSERT_EQ(encodeImage24(t, image), 0);
    EXPECT_EQ(Bytes(image.begin(), image.end()),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x00, 0x00, 0x00, 0x45, 0x67, 0x03,
                     0x68, 0x6C, 0x65, 0x62, 0x20, 0x42, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}));

    TTovar back;
    back.Vesi = 1; // not carried: left alone
    ASSERT_TRUE(decodeImage24(image, back));
    EXPECT_EQ(back.Code, QStringLiteral("123"));
    EXPECT_EQ(back.Price, money("45.67"));
    EXPECT_EQ(back.Section, 3);
    // Names come back in upper case with their padding spaces, so lower-case input does not
    // survive a round trip.
    EXPECT_EQ(back.Name, QStringLiteral("ХЛЕБ B      "));
    EXPECT_EQ(back.Vesi, 1);

    // Twelve digits and the largest price.
    t.Code = QStringLiteral("460123456789");
    t.Price = money("9999999.99");
    ASSERT_EQ(encodeImage24(t, image), 0);
    // The largest price, 9999999.99, has the ten digits 0999999999, so it still fits the five
    // price bytes.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 11),
              (Bytes{0x46, 0x01, 0x23, 0x45, 0x67, 0x89, 0x09, 0x99, 0x99, 0x99, 0x99}));
}

TEST(FamilyBImages, Image24WriteChecksInOrder)
{
    struct Case {
        const char *code;
        const char *price;
        int section;
        int vesi;
        int error;
    };
    // Each case is also wrong in every field checked after the one it expects, so the error number
    // shows the order of the checks: code digits (6), price from 0 to 9999999.99 (7), section 1 to
    // 8 (8), then the weighed flag (9). The last case shows that an empty code and a zero price
    // are accepted.
    const Case cases[] = {
        {"12A", "1", 9, 2, 6},
        {"12", "-0.01", 9, 2, 7},
        {"12", "10000000", 9, 2, 7},
        {"12", "9999999.99", 9, 2, 8},
        {"12", "1", 0, 2, 8},
        {"12", "1", 8, 2, 9},
        {"", "0", 1, 1, 0},
    };
    for (const Case &c : cases) {
        TTovar t;
        t.Code = QString::fromLatin1(c.code);
        t.Price = money(c.price);
        t.Section = c.section;
        t.Vesi = c.vesi;
        std::array<uint8_t, Image24Size> image{};
        image.fill(0xAB);
        EXPECT_EQ(encodeImage24(t, image), c.error) << c.code << " " << c.price;
        if (c.error != 0) {
            // A refused image keeps its old bytes; the 0xAB fill shows that nothing was written.
            EXPECT_EQ(image[0], 0xAB) << "image left alone";
        }
    }
}

TEST(FamilyBImages, Image32)
{
    TTovar t;
    t.Code = QStringLiteral("123");
    t.Price = money("1234567.89");
    t.Vesi = 1;
    t.Section = 5;
    t.Name = QStringLiteral("Молоко");
    std::array<uint8_t, Image32Size> image{};
    ASSERT_EQ(encodeImage32(t, image), 0);
    // The layout is twelve ASCII code digits padded with '0', a byte that holds Vesi, a byte of
    // 0x09, the BCD price 01 23 45 67 89, twelve upper-case name bytes padded with 0x20, and the
    // section at the end.
    EXPECT_EQ(Bytes(image.begin(), image.end()),
              cat({ascii("000000000123"), {0x01, 0x09, 0x01, 0x23, 0x45, 0x67, 0x89},
                   {0x6D, 0x6F, 0x6C, 0x6F, 0x6B, 0x6F}, Bytes(6, 0x20), {0x05}}));

    TTovar back;
    ASSERT_TRUE(decodeImage32(image, back));
    EXPECT_EQ(back.Code, QStringLiteral("123"));
    EXPECT_EQ(back.Price, money("1234567.89"));
    EXPECT_EQ(back.Vesi, 1);
    EXPECT_EQ(back.Section, 5);
    EXPECT_EQ(back.Name, QStringLiteral("МОЛОКО      "));

    // A twelve-digit code needs no padding. The first price digit is not
    // read back, so a price needing it is refused rather than sent.
    t.Code = QStringLiteral("460123456789");
    t.Price = money("9999999.99");
    ASSERT_EQ(encodeImage32(t, image), 0);
    // The bytes ahead of the price differ from the first case, 0 here and 0x09 there, while Vesi
    // is 1 both times.
    EXPECT_EQ(image[13], 0);
    EXPECT_EQ(image[14], 0x09);
    ASSERT_TRUE(decodeImage32(image, back));
    EXPECT_EQ(back.Price, money("9999999.99"));
    const std::array<uint8_t, Image32Size> kept = image;
    for (const char *price : {"10000000", "12345678.90", "9999999.995"}) {
        t.Price = money(price);
        EXPECT_EQ(encodeImage32(t, image), 7) << price;
        EXPECT_EQ(image, kept) << price;
    }
    // The decode ignores the high nibble of byte 14, so 0xF2 still reads back.
    image[14] = 0xF2;
    EXPECT_TRUE(decodeImage32(image, back));
    // 0x4C puts a digit above nine inside the price, and the decode fails.
    image[16] = 0x4C;
    EXPECT_FALSE(decodeImage32(image, back));
}

TEST(FamilyBImages, Image35OfKind5)
{
    TTovar t;
    t.Code = QStringLiteral("4607001234567"); // cut to 12
    t.Price = money("999999.99");
    t.Section = 16;
    t.Vesi = 1;
    t.TG = 100;
    t.Name = QStringLiteral("Сыр российский 1кг");
    std::array<uint8_t, Image35Size> image{};
    // Kind 5 ignores the coding argument and encodes the price in BCD either way.
    ASSERT_EQ(encodeImage35(5, t, PriceCoding::Binary, image), 0) << "kind 5 always uses BCD";
    // The 13-digit code is cut to its first twelve characters. Byte 12 holds the section with the
    // weighed flag in its top bit, 0x80 | 16 = 0x90, and byte 13 holds TG, 100. The price fills
    // four BCD bytes.
    Bytes expected = cat({ascii("460700123456"), {0x90, 100, 0x99, 0x99, 0x99, 0x99}});
    // "Сыр российский 1к" in code page 1251.
    const Bytes cp1251Name{0xD1, 0xFB, 0xF0, 0x20, 0xF0, 0xEE, 0xF1, 0xF1, 0xE8,
                           0xE9, 0xF1, 0xEA, 0xE8, 0xE9, 0x20, 0x31, 0xEA};
    expected = cat({expected, cp1251Name});
    EXPECT_EQ(Bytes(image.begin(), image.end()), expected);

    TTovar back;
    ASSERT_TRUE(decodeImage35(5, image, PriceCoding::Binary, back));
    EXPECT_EQ(back.Code, QStringLiteral("460700123456"));
    EXPECT_EQ(back.Price, money("999999.99"));
    EXPECT_EQ(back.Section, 16);
    EXPECT_EQ(back.Vesi, 1);
    EXPECT_EQ(back.TG, 100);
    EXPECT_EQ(back.Name, QStringLiteral("Сыр российский 1к"));

    // Codes read by kind 5 go through a number.
    const std::pair<const char *, const char *> codes[] = {
        {"000000000123", "123"}, {"ABC         ", ""}, {"000000000000", ""}, {"   000123   ", "123"}};
    // Kind 5 turns the code into a number: letters and all zeros give an empty code, and blanks
    // and leading zeros drop away.
    for (const auto &[raw, code] : codes) {
        std::copy_n(raw, 12, image.begin());
        ASSERT_TRUE(decodeImage35(5, image, PriceCoding::Bcd, back));
        EXPECT_EQ(back.Code, QString::fromLatin1(code)) << raw;
    }

    struct Check {
        const char *price;
        int section, tg, vesi, error;
    };
    // The order of the checks is price under 1000000 and not negative (7), section 1 to 16 (8), TG
    // 0 to 100 (10), then the weighed flag (9). The case {"1", 16, 101, 2} gives 10, which shows
    // that TG is checked before the flag.
    const Check checks[] = {
        {"1000000", 17, 101, 2, 7}, {"-1", 1, 0, 0, 7},  {"999999.99", 17, 101, 2, 8},
        {"1", 0, 0, 0, 8},          {"1", 16, 101, 2, 10}, {"1", 16, -1, 0, 10},
        {"1", 16, 100, 2, 9},       {"1", 16, 100, 0, 0},
    };
    for (const Check &c : checks) {
        TTovar w;
        w.Price = money(c.price);
        w.Section = c.section;
        w.TG = c.tg;
        w.Vesi = c.vesi;
        EXPECT_EQ(encodeImage35(5, w, PriceCoding::Bcd, image), c.error) << c.price << " " << c.section;
    }
}

TEST(FamilyBImages, Image35OfKind9ByPriceCoding)
{
    // These are the only version texts checked. "-1" means BCD, "0150" and "0016" mean binary, and
    // "0015" and an empty text are unsupported.
    EXPECT_EQ(priceCodingOfVersion9(QStringLiteral("-1")), PriceCoding::Bcd);
    EXPECT_EQ(priceCodingOfVersion9(QStringLiteral("0150")), PriceCoding::Binary);
    EXPECT_EQ(priceCodingOfVersion9(QStringLiteral("0016")), PriceCoding::Binary);
    EXPECT_EQ(priceCodingOfVersion9(QStringLiteral("0015")), PriceCoding::Unsupported);
    EXPECT_EQ(priceCodingOfVersion9(QStringLiteral("")), PriceCoding::Unsupported);

    TTovar t;
    t.Code = QStringLiteral("777");
    t.Price = money("1500");
    std::array<uint8_t, Image35Size> image{};
    ASSERT_EQ(encodeImage35(9, t, PriceCoding::Binary, image), 0);
    // A binary price is big-endian hundredths: 1500.00 is 150000 = 0x0249F0. With no name, the 17
    // name bytes are all 0x20.
    EXPECT_EQ(Bytes(image.begin() + 14, image.begin() + 18), (Bytes{0x00, 0x02, 0x49, 0xF0}));
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 14), cat({ascii("000000000777"), {0x01, 0x00}}));
    EXPECT_EQ(Bytes(image.begin() + 18, image.end()), Bytes(17, 0x20));
    TTovar back;
    ASSERT_TRUE(decodeImage35(9, image, PriceCoding::Binary, back));
    EXPECT_EQ(back.Price, money("1500"));
    EXPECT_EQ(back.Code, QStringLiteral("777"));

    t.Vesi = 1;
    t.Price = money("12.34");
    ASSERT_EQ(encodeImage35(9, t, PriceCoding::Binary, image), 0);
    // A weighed product is BCD even under binary coding, and byte 12 is 0x80 | 1 for the flag and
    // section 1.
    EXPECT_EQ(Bytes(image.begin() + 12, image.begin() + 18), (Bytes{0x81, 0x00, 0x00, 0x00, 0x12, 0x34}));
    ASSERT_TRUE(decodeImage35(9, image, PriceCoding::Binary, back));
    EXPECT_EQ(back.Price, money("12.34"));
    EXPECT_EQ(back.Vesi, 1);

    // Old coding: BCD for every product.
    t.Vesi = 0;
    t.Price = money("99999.99");
    ASSERT_EQ(encodeImage35(9, t, PriceCoding::Bcd, image), 0);
    EXPECT_EQ(Bytes(image.begin() + 14, image.begin() + 18), (Bytes{0x09, 0x99, 0x99, 0x99}));

    // Limits by coding and weighed flag; an unknown coding writes nothing.
    struct Check {
        PriceCoding coding;
        const char *price;
        int vesi, error;
    };
    // BCD allows up to 99999.99. Binary allows up to 1999999.99 when not weighed, and weighed
    // products keep the BCD limit. Unsupported coding gives 28 before any other check, even with a
    // negative price and Vesi 5.
    const Check checks[] = {
        {PriceCoding::Bcd, "100000", 0, 7},        {PriceCoding::Bcd, "99999.99", 1, 0},
        {PriceCoding::Binary, "1999999.99", 0, 0}, {PriceCoding::Binary, "2000000", 0, 7},
        {PriceCoding::Binary, "100000", 1, 7},     {PriceCoding::Binary, "-0.01", 0, 7},
        {PriceCoding::Binary, "1", 2, 9},          {PriceCoding::Unsupported, "1", 0, 28},
        {PriceCoding::Unsupported, "-1", 5, 28},
    };
    for (const Check &c : checks) {
        TTovar w;
        w.Price = money(c.price);
        w.Vesi = c.vesi;
        EXPECT_EQ(encodeImage35(9, w, c.coding, image), c.error) << c.price;
    }

    // Leading zeros of a read code are removed (no number conversion); an
    // unknown coding reads no price.
    std::copy_n("0000000ABC12", 12, image.begin());
    // Section 3 with the weighed flag clear.
    image[12] = 0x03;
    ASSERT_TRUE(decodeImage35(9, image, PriceCoding::Unsupported, back));
    EXPECT_EQ(back.Code, QStringLiteral("ABC12"));
    EXPECT_EQ(back.Price, Currency());
    EXPECT_EQ(back.Section, 3);
}

TEST(FamilyBImages, Image34)
{
    TTovar t;
    t.Price = money("1234.567");
    std::array<uint8_t, Image34Size> image{};
    ASSERT_EQ(encodeImage34(t, image), 0);
    // With no code and no name, both fields are zero bytes rather than spaces. The price has three
    // decimals in five BCD bytes: 1234.567 is 0001234567.
    EXPECT_EQ(Bytes(image.begin(), image.end()),
              cat({Bytes(12, 0x00), {0x00, 0x01, 0x23, 0x45, 0x67}, Bytes(16, 0x00), {0x00}}))
        << "empty code and name are zero bytes";
    TTovar back;
    back.Section = 7;
    back.TG = 3;
    back.Vesi = 1;
    ASSERT_TRUE(decodeImage34(image, back));
    EXPECT_TRUE(back.Code.isEmpty());
    EXPECT_TRUE(back.Name.isEmpty());
    EXPECT_EQ(back.Price, money("1234.567"));
    // This layout has no section, TG or weighed flag, so the decode sets them to 1, 0 and 0
    // whatever they held before.
    EXPECT_EQ(back.Section, 1);
    EXPECT_EQ(back.TG, 0);
    EXPECT_EQ(back.Vesi, 0);

    t.Code = QStringLiteral("777");
    t.Name = QStringLiteral("Вода");
    t.Price = money("9999999.999");
    ASSERT_EQ(encodeImage34(t, image), 0);
    EXPECT_EQ(Bytes(image.begin(), image.end()),
              cat({ascii("000000000777"), {0x99, 0x99, 0x99, 0x99, 0x99}, {0xC2, 0xEE, 0xE4, 0xE0},
                   Bytes(12, 0x20), {0x00}}));
    ASSERT_TRUE(decodeImage34(image, back));
    EXPECT_EQ(back.Code, QStringLiteral("777"));
    EXPECT_EQ(back.Name, QStringLiteral("Вода            "));

    t.Name = QStringLiteral("   ");
    ASSERT_EQ(encodeImage34(t, image), 0);
    // A name of spaces only is written as zeros, the same as an empty name.
    EXPECT_EQ(Bytes(image.begin() + 17, image.begin() + 33), Bytes(16, 0x00)) << "blank name";

    t.Price = money("10000000");
    // The limits are 0 to 9999999.999. Both 10000000 and -0.001 fall outside them and give error
    // 7.
    EXPECT_EQ(encodeImage34(t, image), 7);
    t.Price = money("-0.001");
    EXPECT_EQ(encodeImage34(t, image), 7);
}

TEST(FamilyBImages, Koi7Names)
{
    // Lower-case letters are written as their upper-case forms.
    EXPECT_EQ(nameToKoi7(QStringLiteral("Хх")), QByteArray("\x68\x68"));
    EXPECT_EQ(nameToKoi7(QStringLiteral("b")), QByteArray("B"));
    EXPECT_EQ(nameToKoi7(QStringLiteral("Ёё")), QByteArray("\xA8\xB8"));
    const uint8_t raw[] = {0x68, 0x42, 0xA8, 0x60, 0x7F};
    EXPECT_EQ(nameFromKoi7(raw), QStringLiteral("ХBЁЮЪ"));
}

// Round trips of every layout: what is written reads back unchanged.
TEST(FamilyBImages, RoundTrips)
{
    TTovar a;
    a.Code = QStringLiteral("4601234567");
    a.Price = money("12345.67");
    a.Section = 8;
    // The name is already upper case and twelve characters long, so the upper-cased, padded decode
    // equals it.
    a.Name = QStringLiteral("ЯБЛОКИ ГОЛД ");
    {
        std::array<uint8_t, Image24Size> image{};
        ASSERT_EQ(encodeImage24(a, image), 0);
        TTovar b;
        ASSERT_TRUE(decodeImage24(image, b));
        EXPECT_EQ(b, a);
    }
    a.Vesi = 1;
    {
        std::array<uint8_t, Image32Size> image{};
        ASSERT_EQ(encodeImage32(a, image), 0);
        TTovar b;
        ASSERT_TRUE(decodeImage32(image, b));
        EXPECT_EQ(b, a);
    }
    a.Name = QStringLiteral("Яблоки голден 1кг");
    a.TG = 42;
    a.Section = 12;
    // The code is all digits and has no leading zero, so the number conversion of kind 5 keeps it.
    // The price also stays under the weighed BCD limit, so every kind, coding and flag
    // round-trips.
    for (int kind : {5, 9, 18}) {
        for (PriceCoding coding : {PriceCoding::Bcd, PriceCoding::Binary}) {
            for (int vesi : {0, 1}) {
                a.Vesi = vesi;
                std::array<uint8_t, Image35Size> image{};
                ASSERT_EQ(encodeImage35(kind, a, coding, image), 0);
                TTovar b;
                ASSERT_TRUE(decodeImage35(kind, image, coding, b));
                EXPECT_EQ(b, a) << kind << " " << int(coding) << " " << vesi;
            }
        }
    }
    TTovar q;
    q.Code = QStringLiteral("12345");
    q.Name = QStringLiteral("Квас разливной ");
    // The name is padded to the sixteen-byte field, since the decode keeps the padding spaces.
    q.Name = q.Name.leftJustified(16);
    q.Price = money("0.125");
    {
        std::array<uint8_t, Image34Size> image{};
        ASSERT_EQ(encodeImage34(q, image), 0);
        TTovar b;
        ASSERT_TRUE(decodeImage34(image, b));
        EXPECT_EQ(b, q);
    }
}

// ---------------------------------------------------------------------------
// Products through the driver

TEST_F(FamilyBTest, PriceThatDoesNotFitIsRefusedBeforeAnythingIsSent)
{
    struct Case {
        int kind;
        const char *price;
        int vesi;
        const char *version9;
    };
    // Each case is just outside the limit for its kind, coding and weighed flag. Version9 "-1"
    // gives BCD and "0150" gives binary for kind 9. Product 5 is used throughout.
    const Case cases[] = {
        {1, "10000000", 0, "-1"},     {1, "-0.01", 0, "-1"},   {2, "100000000", 0, "-1"},
        {2, "10000000", 0, "-1"},     {3, "10000000", 1, "-1"}, {3, "9999999.995", 0, "-1"},
        {3, "-1", 0, "-1"},           {5, "1000000", 0, "-1"}, {9, "100000", 0, "-1"},
        {9, "2000000", 0, "0150"},    {9, "100000", 1, "0150"}, {13, "10000000", 0, "-1"},
        {13, "-0.001", 0, "-1"},
    };
    for (const Case &c : cases) {
        use(c.kind, 5);
        dev.Tovar = TTovar{};
        dev.Tovar.Price = money(c.price);
        dev.Tovar.Vesi = c.vesi;
        dev.Version9 = QString::fromLatin1(c.version9);
        ExchangeError = 0;
        EXPECT_FALSE(write()) << c.kind << " " << c.price;
        EXPECT_EQ(ExchangeError, 7) << c.kind << " " << c.price;
    }
    // The trace is empty in both directions, so every refusal came before the address byte.
    EXPECT_TRUE(line.trace().empty());
}

TEST_F(FamilyBTest, Kind9WithUnknownFirmwareWritesNothingAndReadsNoPrice)
{
    use(9, 3);
    // As with an unsupported coding, error 28 comes before any byte is sent.
    dev.Version9 = QStringLiteral("0012");
    dev.Tovar.Price = money("1");
    EXPECT_FALSE(write());
    EXPECT_EQ(ExchangeError, 28);
    EXPECT_TRUE(line.trace().empty());

    // Byte 12 is 0x02, section 2 with the weighed flag clear. The price bytes are valid BCD but
    // are not read, so the price stays a default Currency.
    Bytes image = cat({ascii("000000000555"), {0x02, 0x05, 0x00, 0x00, 0x12, 0x34}, Bytes(17, 'x')});
    peer.replies[3] = withSum8(image);
    ASSERT_TRUE(read());
    EXPECT_EQ(dev.Tovar.Code, QStringLiteral("555"));
    EXPECT_EQ(dev.Tovar.Price, Currency());
    EXPECT_EQ(dev.Tovar.Section, 2);
}

TEST_F(FamilyBTest, WriteFramesPerKind)
{
    // Slot low byte first; kind 13 takes the 1-based number less one.
    use(2, 0x0102);
    dev.Tovar.Code = QStringLiteral("1");
    ASSERT_TRUE(write());
    Bytes out = sent();
    // This is the address byte, the length byte, 0x23 bytes of command, slot and image, and the
    // checksum. Product 0x0102 is expected as the slot bytes 0x01, 0x01.
    ASSERT_EQ(out.size(), 1u + 1 + 0x23 + 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{Address, 0x23, 4, 0x01}));
    EXPECT_EQ(out[4], 0x01);

    line.clearTrace();
    use(13, 256);
    ASSERT_TRUE(write());
    out = sent();
    ASSERT_EQ(out.size(), 1u + 1 + 0x25 + 1);
    // Product 256 less one is 255, sent as 0xFF, 0x00 with the low byte first.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{Address, 0x25, 4, 0xFF, 0x00}));

    // Kind 1 wants the acknowledgement.
    line.clearTrace();
    use(1, 1);
    dev.Tovar = TTovar{};
    // Without 0x01 at the start of the acknowledgement the kind 1 write fails even though the
    // frame was sent. The frame is 0x1B + 2 bytes, for the 24-byte image.
    peer.replies[4] = {0x00, 0x00, 0x00};
    EXPECT_FALSE(write());
    EXPECT_EQ(peer.frames.back().size(), size_t(0x1B + 2));
    peer.replies[4] = {0x01, 0x00, 0x00};
    EXPECT_TRUE(write());
}

TEST_F(FamilyBTest, ReadLeavesUncarriedFieldsAndFillsTheRest)
{
    use(1, 2);
    // The leading 0x77 comes before the image. The code 00 00 00 00 12 34 reads as "1234", and the
    // price 0000010050 reads as 100.50. The section byte is 2, followed by the name bytes. Product
    // 2 is sent as 0x01, 0x00 with checksum 0xFF - 7 = 0xF8.
    Bytes reply = cat({{0x77}, {0x00, 0x00, 0x00, 0x00, 0x12, 0x34}, {0x00, 0x00, 0x01, 0x00, 0x50}, {0x02},
                       {0x6D, 0x6F, 0x6C, 0x6F, 0x6B, 0x6F, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}});
    peer.replies[3] = withSum16(reply);
    dev.Tovar = TTovar{};
    ASSERT_TRUE(read());
    EXPECT_EQ(dev.Tovar.Code, QStringLiteral("1234"));
    EXPECT_EQ(dev.Tovar.Price, money("100.50"));
    EXPECT_EQ(dev.Tovar.Section, 2);
    EXPECT_EQ(dev.Tovar.Name, QStringLiteral("МОЛОКО      "));
    EXPECT_EQ(sent(), (Bytes{Address, 3, 3, 0x01, 0x00, 0xF8}));
}

} // namespace
