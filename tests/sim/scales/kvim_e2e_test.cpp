// "Весы Kvim KR6 M2" end to end: the device object, the kind 22 driver and
// the emulated scale on an emulated line, in virtual time.

#include "sim/scales/kvimmodel.h"

#include "core/codepage.h"
#include "drivers/scales/kvim.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "exchange/simline.h"

#include <gtest/gtest.h>

using namespace kvelto;

namespace {

using Bytes = std::vector<uint8_t>;

// Dereferences the parse result without a check, so the text must parse; every call here passes a
// fixed decimal literal.
Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

class KvimE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerKvimDriver();
        env.clock = &clock;
        // The port number is ignored. Each line the port opens is a new SimLine on the fixture's
        // virtual clock at the requested baud, attached to the one fixture model, so stored PLUs
        // and faults stay in the model across lines.
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(model);
            return line;
        };
        dev.Kind = 22;
        dev.DeviceNum = 7;
        dev.Port.ComNum = 1;
        dev.Port.BaudRate = 9600;
        ASSERT_TRUE(dev.Port.Open());
    }
    void TearDown() override
    {
        dev.Port.Close();
        // Clearing kind 22 keeps this fixture's driver registration from carrying over into later
        // tests.
        registerDriver(22, nullptr);
    }
    // The cast relies on the port's line coming from the factory above, which builds a SimLine.
    SimLine &line() { return static_cast<SimLine &>(*dev.Port.line()); }

    VirtualClock clock;
    DeviceEnvironment env;
    // The model answers address 7, matching dev.DeviceNum, at 9600 baud, the port's BaudRate.
    KvimModel model{{7}, LineFormat{9600, false}};
    TDevice dev{env};
};

TEST_F(KvimE2E, WritesTheRecordAndReadsItBack)
{
    TLabelRecord &l = dev.Label;
    l.Code = QStringLiteral("4711");
    l.Name = QStringLiteral("Яблоки");
    l.Name2 = QStringLiteral("Антоновка");
    l.Price = money("89.9");
    l.ShelfLife = QStringLiteral("12.05.11");
    l.Tare = 0.015;
    l.GroupCode = 42;
    dev.ProductNo = 300;
    // Clearing first makes the trace counts below cover this write alone.
    line().clearTrace();
    ASSERT_TRUE(dev.WriteTovar()) << ExchangeError;

    const Bytes sent = line().traceBytes(Direction::ToDevice);
    // Expected as 1 + 1 + 83 bytes; the prefix check shows the first byte is the address 7.
    ASSERT_EQ(sent.size(), 1u + 1 + 83);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 12), (Bytes{7, 0x82, 0x2C, 0x01, 0, 0, 1, 1, 7, 4, 0, 0}));
    // The scale's whole reply to the write is three bytes, beginning with its address 7.
    EXPECT_EQ(line().traceBytes(Direction::ToHost), (Bytes{7, 0x80, 0xAA}));
    const auto r = *model.plu(300);
    // Bytes 10 to 37 of the stored record hold the name in CP866, padded with spaces to 28.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(r.data() + 10), 28),
              codepage::toCp866(QStringLiteral("Яблоки")).leftJustified(28, ' '));
    // From offset 66: 89.90 as 8990 = 0x231E, low byte first; 12.05.11 as 0x12 0x05 0x11 at 70–72;
    // tare 0.015 as 15 at 73.
    EXPECT_EQ(Bytes(r.begin() + 66, r.end()),
              (Bytes{0x1E, 0x23, 0, 0, 0x12, 0x05, 0x11, 15, 0, 2, 4, 0, 0, 0, 0, 0, 0}));

    dev.ProductNo = 300;
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Label.Code, "4711");
    // The read-back names are padded with spaces to 24 characters.
    EXPECT_EQ(dev.Label.Name, QStringLiteral("Яблоки").leftJustified(24, u' '));
    EXPECT_EQ(dev.Label.Name2, QStringLiteral("Антоновка").leftJustified(24, u' '));
    EXPECT_EQ(dev.Label.Price, money("89.9"));
    EXPECT_EQ(dev.Label.ShelfLife, "12.05.11");
    EXPECT_DOUBLE_EQ(dev.Label.Tare, 0.015);
    EXPECT_EQ(dev.Label.GroupCode, 42);
}

TEST_F(KvimE2E, ShelfLifeInDays)
{
    struct Row { const char *life; Bytes bytes; const char *readBack; };
    // Day counts go into offsets 70–72 as hex-written digits, so "123" becomes 0, 0x01, 0x23.
    // "1000", an empty string and non-digits all write zeros and read back empty.
    const Row rows[] = {
        {"5", {0, 0, 0x05}, "5"}, {"123", {0, 1, 0x23}, "123"}, {"1000", {0, 0, 0}, ""},
        {"", {0, 0, 0}, ""},      {"abc", {0, 0, 0}, ""},
    };
    // Every row reuses PLU 1, so each write replaces the last record before it is read back.
    for (const Row &r : rows) {
        dev.Label.ShelfLife = QString::fromLatin1(r.life);
        dev.Label.Code = QStringLiteral("1");
        dev.ProductNo = 1;
        ASSERT_TRUE(dev.WriteTovar());
        const auto rec = *model.plu(1);
        EXPECT_EQ(Bytes(rec.begin() + 70, rec.begin() + 73), r.bytes) << r.life;
        ASSERT_TRUE(dev.ReadTovar());
        EXPECT_EQ(dev.Label.ShelfLife, QString::fromLatin1(r.readBack)) << r.life;
    }
}

TEST_F(KvimE2E, AnUnknownPluReadsEmptyButSilenceIsAnError)
{
    dev.ProductNo = 12;
    // A stale code makes it visible that a read of an absent PLU blanks the label.
    dev.Label.Code = QStringLiteral("stale");
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 0);
    EXPECT_TRUE(dev.Label.Code.isEmpty());

    // Silence, a wrong echo and a reply 2600 ms late each end in error 2. clear() between them
    // keeps only one fault active.
    model.faults().silence();
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 2);
    model.faults().clear();
    model.faults().wrongEcho();
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 2);
    model.faults().clear();
    model.faults().lateReply(2600);
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 2);
}

TEST_F(KvimE2E, Product4000IsKeptForTheHotKeys)
{
    line().clearTrace();
    dev.ProductNo = 4000;
    // PLU 4000 is refused with error 11 before any byte reaches the line, as the empty trace
    // shows.
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 11);
    EXPECT_TRUE(line().trace().empty());
}

TEST_F(KvimE2E, HotKeysGoOneByOneAfterTheEmptyProduct)
{
    // 54 keys, with 4000 standing for an unassigned key.
    std::vector<uint16_t> keys(54, 4000);
    keys[0] = 12;
    keys[2] = 3999;
    ASSERT_TRUE(dev.WriteHotKeys(keys));
    // Writing hot keys stores PLU 4000 as an empty product: 0xA0 0x0F is 4000, low byte first,
    // then zeros and spaces.
    const auto empty = *model.plu(4000);
    EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 12), (Bytes{0xA0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, ' ', ' '}));
    EXPECT_EQ(model.writes(), 1);
    // hotKey numbering starts at 1, so keys[0] is hotKey(1).
    EXPECT_EQ(model.hotKey(1), 12);
    EXPECT_EQ(model.hotKey(2), 4000);
    EXPECT_EQ(model.hotKey(3), 3999);

    std::vector<uint16_t> back;
    ASSERT_TRUE(dev.ReadHotKeys(back));
    EXPECT_EQ(back, keys);

    // One busy answer is enough to fail the read with error 2.
    model.faults().busy(1);
    EXPECT_FALSE(dev.ReadHotKeys(back));
    EXPECT_EQ(ExchangeError, 2);
}

} // namespace
