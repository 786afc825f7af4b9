// "Весы Тирос-В5" end to end: the device object, the kind 14 driver and the
// emulated scale on an emulated line, in virtual time.

#include "sim/scales/tirosv5model.h"

#include "core/codepage.h"
#include "drivers/scales/tirosv5.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "exchange/simline.h"

#include <gtest/gtest.h>

using namespace kvelto;

namespace {

using Bytes = std::vector<uint8_t>;

Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

class TirosV5E2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered per test and removed in TearDown.
        registerTirosV5Driver();
        env.clock = &clock;
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(model);
            return line;
        };
        dev.Kind = 14;
        dev.DeviceNum = 3;
        dev.Port.ComNum = 1;
        dev.Port.BaudRate = 9600;
        ASSERT_TRUE(dev.Port.Open());
    }
    void TearDown() override
    {
        dev.Port.Close();
        registerDriver(14, nullptr);
    }
    SimLine &line() { return static_cast<SimLine &>(*dev.Port.line()); }

    VirtualClock clock;
    DeviceEnvironment env;
    // Answers at address 3 and 9600 baud, the DeviceNum and BaudRate that SetUp gives the device.
    TirosV5Model model{{3}, LineFormat{9600, false}};
    TDevice dev{env};
};

TEST_F(TirosV5E2E, WritesTheProductFrameAndReadsItBack)
{
    dev.ProductNo = 258; // slot 257
    dev.Tovar.Code = QStringLiteral("1234");
    dev.Tovar.Name = QStringLiteral("Колбаса");
    dev.Tovar.Price = money("99.9");
    dev.Tovar.WorkingLife = QStringLiteral("12.05.11");
    line().clearTrace();
    ASSERT_TRUE(dev.WriteTovar()) << ExchangeError;

    const Bytes sent = line().traceBytes(Direction::ToDevice);
    // The write is one 36-byte frame with no other traffic.
    ASSERT_EQ(sent.size(), 36u);
    // Length 36 and address 3 lead; 0x04 0xD2 is the code 1234 high byte first.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8), (Bytes{36, 3, 0x01, 0x01, 0x01, 0x00, 0x04, 0xD2}));
    // Bytes 8 to 28 hold the name in CP866, padded to 21.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(sent.data() + 8), 21),
              codepage::toCp866(QStringLiteral("Колбаса")).leftJustified(21, ' '));
    // Price 99.9 as 9990 kopecks = 0x002706 high byte first, then the date 12.05.11 as BCD day,
    // month, year.
    EXPECT_EQ(Bytes(sent.begin() + 29, sent.end() - 1), (Bytes{0x00, 0x27, 0x06, 0x12, 0x05, 0x11}));
    // The last byte is the low 8 bits of the sum of the 35 bytes before it.
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < sent.size(); ++i)
        sum += sent[i];
    EXPECT_EQ(sent.back(), uint8_t(sum));
    // Slots count from 0, so ProductNo 258 filled slot 257.
    ASSERT_TRUE(model.slot(257));

    // Cleared so that each field checked below comes from the scale.
    dev.Tovar = TTovar();
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Tovar.Code, "1234");
    EXPECT_EQ(dev.Tovar.Name, QStringLiteral("Колбаса").leftJustified(21, u' '));
    EXPECT_EQ(dev.Tovar.Price, money("99.9"));
    EXPECT_EQ(dev.Tovar.WorkingLife, "12.05.11");
}

TEST_F(TirosV5E2E, AnEmptySlotReadsAsAnEmptyProduct)
{
    dev.ProductNo = 5;
    // Preset so that the read must overwrite it.
    dev.Tovar.TovarType = 1;
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_TRUE(dev.Tovar.Code.isEmpty());
    EXPECT_TRUE(dev.Tovar.Name.isEmpty());
    // An empty slot still gives section 1 and type 0.
    EXPECT_EQ(dev.Tovar.Section, 1);
    EXPECT_EQ(dev.Tovar.TovarType, 0);
    // Read request: length 6, address 3, 0x02, slot 4 for ProductNo 5 high byte first, and
    // checksum 6+3+2+0+4 = 0x0F.
    EXPECT_EQ(line().traceBytes(Direction::ToDevice), (Bytes{6, 3, 0x02, 0x00, 0x04, 0x0F}));
}

TEST_F(TirosV5E2E, ValidationCodesComeBeforeAnyTraffic)
{
    struct Row { const char *code; const char *price; int error; };
    // A six-digit code or one with a letter gives error 6; a price of 10000 or below zero gives 7.
    const Row rows[] = {{"123456", "1", 6}, {"12a", "1", 6}, {"1", "10000", 7}, {"1", "-0.01", 7}};
    line().clearTrace();
    for (const Row &r : rows) {
        dev.ProductNo = 1;
        dev.Tovar.Code = QString::fromLatin1(r.code);
        dev.Tovar.Price = money(r.price);
        EXPECT_FALSE(dev.WriteTovar()) << r.code;
        EXPECT_EQ(ExchangeError, r.error) << r.code;
    }
    // No row sent anything.
    EXPECT_TRUE(line().trace().empty());
}

TEST_F(TirosV5E2E, AShelfLifeThatIsNotADateIsReplaced)
{
    const QDate today = QDate::currentDate();
    // BCD of a two-digit value: 25 becomes 0x25.
    auto bcd = [](int v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    struct Row { const char *life; Bytes date; };
    const Row rows[] = {
        {"5", {bcd(today.day()), bcd(today.month()), bcd(today.year() % 100)}},
        {"", {bcd(today.day()), bcd(today.month()), bcd(today.year() % 100)}},
        {"31.02.11", {0, 0, 0}},
        {"ab.cd.ef", {0, 0, 0}},
    };
    // A life of "5" or an empty one is replaced with today's date; a date-shaped text that is no
    // real date, such as 31 February or letters, goes as zeros.
    for (const Row &r : rows) {
        dev.ProductNo = 1;
        dev.Tovar.Code = QStringLiteral("1");
        dev.Tovar.Price = Currency();
        dev.Tovar.WorkingLife = QString::fromLatin1(r.life);
        ASSERT_TRUE(dev.WriteTovar());
        // ProductNo 1 is slot 0; the stored slot keeps the frame's layout, with the date at bytes
        // 32 to 34.
        const auto stored = *model.slot(0);
        EXPECT_EQ(Bytes(stored.begin() + 32, stored.begin() + 35), r.date) << r.life;
    }
}

TEST_F(TirosV5E2E, LinkFaultsFailAfterFiveAttempts)
{
    struct Fault { const char *name; void (*set)(FaultSwitches &); bool write; };
    const Fault faults[] = {
        {"silence", [](FaultSwitches &f) { f.silence(); }, false},
        {"bad checksum", [](FaultSwitches &f) { f.badChecksum(FaultSwitches::Always); }, false},
        {"short answer", [](FaultSwitches &f) { f.shortReply(1, FaultSwitches::Always); }, false},
        {"silent write", [](FaultSwitches &f) { f.silence(); }, true},
        {"short write answer", [](FaultSwitches &f) { f.shortReply(1, FaultSwitches::Always); }, true},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        model.faults().clear();
        f.set(model.faults());
        line().clearTrace();
        dev.ProductNo = 1;
        dev.Tovar.Code = QStringLiteral("1");
        dev.Tovar.Price = Currency();
        EXPECT_FALSE(f.write ? dev.WriteTovar() : dev.ReadTovar());
        EXPECT_EQ(ExchangeError, 2);
        // On each of five attempts a write sends its 36-byte frame and a read its 6-byte request.
        EXPECT_EQ(line().traceBytes(Direction::ToDevice).size(), (f.write ? 36u : 6u) * 5);
    }
    // One bad answer is overcome.
    model.faults().clear();
    // Without Always the bad checksum spoils one answer, so the second attempt succeeds.
    model.faults().badChecksum();
    EXPECT_TRUE(dev.ReadTovar());
}

TEST_F(TirosV5E2E, AnAnswerOfAnotherAddressIsNotTaken)
{
    dev.Port.Close();
    dev.DeviceNum = 4; // the scale answers as 3 only when asked as 3
    ASSERT_TRUE(dev.Port.Open());
    dev.ProductNo = 1;
    EXPECT_FALSE(dev.ReadTovar());
    // The same no-answer code 2 as for a silent scale.
    EXPECT_EQ(ExchangeError, 2);
}

} // namespace
