// "Весы ЛМ-30" end to end: the device object, the kind 7 driver and the
// emulated scale on an emulated mark/space line, in virtual time.

#include "sim/scales/lm30model.h"

#include "core/codepage.h"
#include "drivers/scales/lm30.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "exchange/simline.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kvelto;

namespace {

using Bytes = std::vector<uint8_t>;

// Parses a Latin-1 amount such as "123.45" and dereferences the result at once, so only texts that
// parse may be passed.
Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

class Lm30E2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test registers the kind 7 driver afresh, and TearDown removes it again.
        registerLm30Driver();
        env.clock = &clock;
        // Counts each call the driver makes to let messages through; the write test checks that it
        // happens at least once per extra line.
        env.processEvents = [this] { ++pumps; };
        // The port number is ignored: each opened port gets a new emulated line on the virtual
        // clock at the requested rate, with the fixture's scale attached, so the driver's bytes
        // reach the model and its timeouts cost no real time.
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(model);
            return line;
        };
        dev.Kind = 7;
        dev.DeviceNum = 5;
        dev.Port.ComNum = 1;
        dev.Port.BaudRate = 9600;
        dev.LabelFormat.LabelKind = 1; // "Вид B"
        dev.LabelFormat.LabelLen = 50; // 258 PLUs, 4 extra lines
        // Opening the port calls lineFactory, so env must be filled in before this line.
        ASSERT_TRUE(dev.Port.Open());
    }
    void TearDown() override
    {
        dev.Port.Close();
        // Clears the registration made in SetUp so that no later test finds this driver under kind
        // 7.
        registerDriver(7, nullptr);
    }

    // The cast holds because lineFactory only ever builds SimLine objects; it gives the tests the
    // line's trace and clearTrace.
    SimLine &line() { return static_cast<SimLine &>(*dev.Port.line()); }

    TLabelRecord sample()
    {
        TLabelRecord l;
        l.PieceFlag = 1;
        l.GroupCode = 12;
        l.Code = QStringLiteral("4711");
        l.Price = money("123.45");
        l.Tare = 0.25;
        l.ShelfLife = QStringLiteral("15.03.11");
        l.Name = QStringLiteral("Сыр российский");
        l.Name2 = QStringLiteral("весовой");
        for (int i = 0; i < 12; ++i)
            l.Lines[size_t(i)] = QString(48, u' ');
        l.Lines[0] = QStringLiteral("Состав: молоко, соль").leftJustified(48, u' ');
        l.Lines[2] = QStringLiteral("Хранить при +4").leftJustified(48, u' ');
        return l;
    }

    VirtualClock clock;
    DeviceEnvironment env;
    // Answers at address 5 and 9600 baud, the same values SetUp gives DeviceNum and BaudRate.
    Lm30Model model{{5}, LineFormat{9600, true}};
    TDevice dev{env};
    // Incremented by env.processEvents.
    int pumps = 0;
};

TEST_F(Lm30E2E, WritesThePluRecordAndItsExtraLinesAndReadsThemBack)
{
    dev.ProductNo = 17;
    dev.Label = sample();
    // Drops the traffic of opening the port, so the wire checks below start at the write.
    line().clearTrace();
    ASSERT_TRUE(dev.WriteTovar()) << ExchangeError;
    EXPECT_EQ(ExchangeError, 0);

    // The record as the scale keeps it.
    const Lm30Model::Record &r = model.record(17);
    // Worked from sample(): piece flag 1, group 12, code 4711 = 0x001267 low byte first, price
    // 123.45 as 12345 = 0x003039, tare 0.25 kg as 250 = 0x00FA, then the shelf life 15.03.11 as
    // year 11, month 3, day 15.
    const Bytes head(r.begin(), r.begin() + 13);
    EXPECT_EQ(head, (Bytes{1, 12, 0x67, 0x12, 0x00, 0x39, 0x30, 0x00, 0xFA, 0x00, 11, 3, 15}));
    // Bytes 13 to 36 hold the name in CP866, padded with spaces to 24.
    const QByteArray name = codepage::toCp866(QStringLiteral("Сыр российский")).leftJustified(24, ' ');
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(r.data() + 13), 24), name);
    EXPECT_EQ(model.line(17, 1)[0], codepage::toCp866(QStringLiteral("С")).at(0) & 0xFF);
    EXPECT_EQ(model.line(17, 4)[0], uint8_t(' '));  // four lines with this format
    EXPECT_EQ(model.line(17, 5)[0], uint8_t(0xFF)); // the fifth is never sent
    // Five completed exchanges: the record and its four extra lines.
    EXPECT_EQ(model.completed(5), 5);
    EXPECT_GE(pumps, 4); // messages are let through before every line

    // The wire: the address with the ninth bit set, everything else clear.
    const auto sent = line().trace(Direction::ToDevice);
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[0].symbol.byte, 5);
    EXPECT_EQ(sent[0].symbol.ninth, Parity::Mark);
    EXPECT_EQ(sent[1].symbol.byte, 5); // command
    EXPECT_EQ(sent[1].symbol.ninth, Parity::Space);
    // The product number 17 follows, low byte first.
    EXPECT_EQ((Bytes{sent[2].symbol.byte, sent[3].symbol.byte, sent[4].symbol.byte}), (Bytes{17, 0, 0x21}));
    const Bytes answers = line().traceBytes(Direction::ToHost);
    // The scale's answer starts with 0x77, the byte the driver waits for after each address.
    EXPECT_EQ(Bytes(answers.begin(), answers.begin() + 4), (Bytes{0x77, 0x01, 0x01, 0x10}));

    dev.ProductNo = 17;
    ASSERT_TRUE(dev.ReadTovar());
    const TLabelRecord &back = dev.Label;
    EXPECT_EQ(back.PieceFlag, 1);
    EXPECT_EQ(back.GroupCode, 12);
    EXPECT_EQ(back.Code, "4711");
    EXPECT_EQ(back.Price, money("123.45"));
    EXPECT_DOUBLE_EQ(back.Tare, 0.25);
    EXPECT_EQ(back.ShelfLife, "15.03.11");
    // Text fields come back padded as the scale stores them: the name to 24 characters, each line
    // to 48.
    EXPECT_EQ(back.Name, QStringLiteral("Сыр российский").leftJustified(24, u' '));
    EXPECT_EQ(back.Lines[0], sample().Lines[0]);
    EXPECT_EQ(back.Lines[1], QString(48, u' '));
    // Only four lines travel with this format, so the fifth stays empty after the read.
    EXPECT_TRUE(back.Lines[4].isEmpty());
}

TEST_F(Lm30E2E, ValuesTheScaleDoesNotTakeGoAsZero)
{
    TLabelRecord l = sample();
    l.Code = QStringLiteral("12A");
    l.Price = money("10000");
    l.Tare = 5.001;
    l.ShelfLife = QStringLiteral("30");
    l.GroupCode = 100;
    l.PieceFlag = 2;
    dev.Label = l;
    dev.ProductNo = 1;
    ASSERT_TRUE(dev.WriteTovar());
    const Lm30Model::Record &r = model.record(1);
    // The letter in the code, the price, the tare, group 100 and piece flag 2 are each refused and
    // sent as zero; the shelf life "30" is no date, and its 30 lands in the first date byte alone.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 13), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 0, 0}));
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_TRUE(dev.Label.Code.isEmpty());
    // The zero code reads back as an empty text, while the shelf life is rebuilt as "30".
    EXPECT_EQ(dev.Label.ShelfLife, "30");
}

TEST_F(Lm30E2E, ProductsBeyondTheCapacityAreRefusedWithoutTraffic)
{
    line().clearTrace();
    dev.ProductNo = 259;
    EXPECT_FALSE(dev.WriteTovar());
    // This format holds 258 PLUs, so product 259 is refused with error 11 before anything is sent.
    EXPECT_EQ(ExchangeError, 11);
    dev.LabelFormat.LabelKind = 3; // "Вид D": no product at all
    dev.ProductNo = 1;
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 11);
    // Neither refusal put a symbol on the line.
    EXPECT_TRUE(line().trace().empty());
}

TEST_F(Lm30E2E, ASilentScaleFailsAfterEveryAttemptWithError2)
{
    model.faults().silence();
    dev.Label = sample();
    dev.ProductNo = 3;
    line().clearTrace();
    const int64_t start = clock.nowMs();
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 2);
    // Three repetitions of five attempts, each waiting 200 ms for the 0x77.
    const auto sent = line().trace(Direction::ToDevice);
    // Each attempt begins with the address, the only symbol sent with a marked ninth bit, so 15
    // marked symbols count 3 repetitions of 5 attempts.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const TraceEntry &e) { return e.symbol.ninth == Parity::Mark; }), 15);
    // Virtual time shows that each of the 15 attempts waited its full 200 ms, at least 3000 ms in
    // all.
    EXPECT_GE(clock.nowMs() - start, 15 * 200);

    line().clearTrace();
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 2);
    // A read is not repeated, and with no answer each attempt sends only its address byte.
    EXPECT_EQ(line().trace(Direction::ToDevice).size(), 5u); // one try of five attempts
}

TEST_F(Lm30E2E, OneBadAnswerIsOvercomeByTheNextAttempt)
{
    struct Fault { const char *name; void (*set)(FaultSwitches &); };
    const Fault faults[] = {
        {"wrong echo", [](FaultSwitches &f) { f.wrongEcho(); }},
        {"short reply", [](FaultSwitches &f) { f.shortReply(1); }},
        {"garbled end mark", [](FaultSwitches &f) { f.badChecksum(); }},
        {"busy", [](FaultSwitches &f) { f.busy(1); }},
    };
    // 1500 grams, which the driver reports as 1.5 kg.
    model.setUchetGrams(9, 1500);
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        // Clears the previous fault, so each pass has one kind armed.
        model.faults().clear();
        // Without a count the fault spoils a single answer, so the driver's next attempt gets a
        // good one.
        f.set(model.faults());
        dev.ProductNo = 9;
        // Reset so that 1.5 can only come from this read.
        dev.Uchet = 0;
        ASSERT_TRUE(dev.ReadUchet());
        EXPECT_DOUBLE_EQ(dev.Uchet, 1.5);
    }
    // An answer later than the wait for it is not taken.
    model.faults().clear();
    // Every answer now comes after 200 ms, no sooner than the driver's wait ends, on each attempt.
    model.faults().lateReply(200, FaultSwitches::Always);
    EXPECT_FALSE(dev.ReadUchet());
    EXPECT_EQ(ExchangeError, 2);
}

TEST_F(Lm30E2E, WeightHotKeysAndAccounting)
{
    model.setWeightGrams(12345);
    double kg = 0;
    ASSERT_TRUE(dev.ReadCurrentWeight(kg));
    // 12345 grams read as 12.345 kg.
    EXPECT_DOUBLE_EQ(kg, 12.345);

    // 63 keys holding 1 to 63, except for the first two set below.
    std::vector<uint16_t> keys(63);
    for (int i = 0; i < 63; ++i)
        keys[size_t(i)] = uint16_t(i + 1);
    keys[0] = 500;
    keys[1] = 1000; // not a PLU: sent as 0
    ASSERT_TRUE(dev.WriteHotKeys(keys));
    EXPECT_EQ(model.hotKeys()[0], 500);
    // The second key went as 0, and the last kept its 63.
    EXPECT_EQ(model.hotKeys()[1], 0);
    EXPECT_EQ(model.hotKeys()[62], 63);
    std::vector<uint16_t> back;
    ASSERT_TRUE(dev.ReadHotKeys(back));
    ASSERT_EQ(back.size(), 63u);
    EXPECT_EQ(back[0], 500);

    // With the scale silent the weight read fails with error 2.
    model.faults().silence();
    EXPECT_FALSE(dev.ReadCurrentWeight(kg));
    EXPECT_EQ(ExchangeError, 2);
}

TEST_F(Lm30E2E, LabelFormatAndParametersTravelBothWays)
{
    TLabelFormat &f = dev.LabelFormat;
    f.LabelKind = 0;  // "Вид A"
    f.LabelLen = 30;  // goes as 40
    f.WeightTovSect = 3;
    f.PieceTovSect = 100; // goes as 0
    f.BarCodeKind = 7;
    f.DateEnabled = 1;
    f.PriceEnabled = 2; // goes as 0
    f.CertEnabled = 1;
    f.CertCode = QStringLiteral("АБ12");
    f.Rekl1 = QStringLiteral("Магазин у дома");
    f.NotWrite2 = QStringLiteral("тест");
    ASSERT_TRUE(dev.WriteLabelFormat());
    ASSERT_TRUE(dev.WriteLabelParams());
    // The model holds the kind and the length as sent: 0, and 40 for the 30 asked.
    EXPECT_EQ(model.labelFormat(), (std::array<uint8_t, 2>{0, 40}));
    const auto &p = model.params();
    // Bytes 0 to 5: weight section 3, piece section 0 after refusing 100, barcode kind 7, date 1,
    // price 0 after refusing 2, certificate 1.
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 6), (Bytes{3, 0, 7, 1, 0, 1}));
    // Bytes 10 to 33 hold Rekl1 in CP866, padded to 24.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p.data() + 10), 24),
              codepage::toCp866(QStringLiteral("Магазин у дома")).leftJustified(24, ' '));
    // NotWrite2 begins at byte 82.
    EXPECT_EQ(p[82], codepage::toCp866(QStringLiteral("т")).at(0) & 0xFF);

    // Changed inside the model, so the values read cannot be left over from the write; LabelFormat
    // is reset for the same reason.
    model.setLabelFormat(2, 70);
    dev.LabelFormat = TLabelFormat();
    ASSERT_TRUE(dev.ReadLabelFormat());
    ASSERT_TRUE(dev.ReadLabelParams());
    EXPECT_EQ(dev.LabelFormat.LabelKind, 2);
    EXPECT_EQ(dev.LabelFormat.LabelLen, 70);
    EXPECT_EQ(dev.LabelFormat.BarCodeKind, 7);
    EXPECT_EQ(dev.LabelFormat.CertCode, "АБ12");
    EXPECT_EQ(dev.LabelFormat.Rekl1, QStringLiteral("Магазин у дома").leftJustified(24, u' '));

    // The format commands are made once: a silent scale fails at once.
    model.faults().silence();
    line().clearTrace();
    EXPECT_FALSE(dev.ReadLabelFormat());
    EXPECT_EQ(ExchangeError, 2);
    // A single address symbol: this command gets no further attempts.
    EXPECT_EQ(line().trace(Direction::ToDevice).size(), 1u);
}

TEST_F(Lm30E2E, DeviceNumbersAbove99AddressScale1)
{
    // A second scale at address 1, on the line the new factory builds once the port is reopened.
    Lm30Model scale1{{1}, LineFormat{9600, true}};
    dev.Port.Close();
    // Captures scale1 by reference; it lives to the end of the test body, past the last Close in
    // the loop.
    env.lineFactory = [&](int, int baud) -> std::unique_ptr<SerialLine> {
        auto line = std::make_unique<SimLine>(clock, baud);
        line->attach(scale1);
        return line;
    };
    scale1.setWeightGrams(250);
    // Both numbers lie above 99, and each one reads scale1's weight, so both reach address 1.
    for (int number : {120, 300}) {
        dev.DeviceNum = number;
        ASSERT_TRUE(dev.Port.Open());
        double kg = 0;
        EXPECT_TRUE(dev.ReadCurrentWeight(kg)) << number;
        EXPECT_DOUBLE_EQ(kg, 0.25);
        dev.Port.Close();
    }
}

} // namespace
