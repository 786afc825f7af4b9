// "ККМ Ранта-В" end to end: the device object with its write checks, the
// driver and the emulated register on an emulated line, in virtual time.
// The accounting lives in the product records. Every read or write is
// attempted five times (the shift flag three), 500 ms each.

#include "sim/registers/rantamodels.h"

#include "drivers/registers/ranta.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "exchange/simline.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kvelto;

namespace {

constexpr int kRegister = 305419896; // 0x12345678
constexpr int64_t kMs = 1000;

Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

TTovar product(const char *code, const char *price, int section)
{
    TTovar t;
    t.Code = QString::fromLatin1(code);
    t.Name = QStringLiteral("не хранится");
    t.Price = money(price);
    t.Section = section;
    return t;
}

class RantaVE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerRantaDrivers();
        env.clock = &clock;
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto l = std::make_unique<SimLine>(clock, baud);
            l->attach(model);
            line = l.get();
            return l;
        };
        dev.Kind = 16;
        dev.KKMNum = kRegister;
        dev.DeviceNum = 1;
        dev.Port.BaudRate = 9600;
        ASSERT_TRUE(dev.Port.Open());
    }

    VirtualClock clock{1000000};
    DeviceEnvironment env;
    TDevice dev{env};
    RantaVModel model{{0x12, 0x34, 0x56, 0x78}};
    SimLine *line = nullptr;
};

TEST_F(RantaVE2E, WritesTheWholeBaseAndReadsItBack)
{
    for (int n = 1; n <= 100; ++n) {
        dev.ProductNo = n;
        dev.Tovar = product(n % 3 == 0 ? "123" : n % 3 == 1 ? "4601234567893" : "", n == 100 ? "167772.15" : "12.34",
                            n % 4 + 1);
        ASSERT_TRUE(dev.WriteTovar()) << n << " error " << ExchangeError;
    }
    // The trailing 0xFF of each record is overwritten by the next one; only
    // the last remains.
    EXPECT_EQ(model.byteAt(0x1A84 + 14 * 100), 0xFF);
    EXPECT_EQ(model.record(3), encodeRantaVRecord({.kopecks = 1234, .code = "1230000000000", .section = 4}));
    EXPECT_EQ(decodeRantaVRecord(model.record(100)).kopecks, 0xFFFFFFu);
    EXPECT_EQ(decodeRantaVRecord(model.record(2)).code, "0000000000000");

    for (int n : {1, 2, 3, 100}) {
        dev.ProductNo = n;
        dev.Tovar.Name = QStringLiteral("stale");
        ASSERT_TRUE(dev.ReadTovar()) << n;
        EXPECT_EQ(dev.Tovar.Code, QString::fromLatin1(n % 3 == 0 ? "1230000000000"
                                                       : n % 3 == 1 ? "4601234567893" : "0000000000000"));
        EXPECT_EQ(dev.Tovar.Price, money(n == 100 ? "167772.15" : "12.34"));
        EXPECT_EQ(dev.Tovar.Section, n % 4 + 1);
        EXPECT_TRUE(dev.Tovar.Name.isEmpty());
    }
}

TEST_F(RantaVE2E, WriteChecksComeBeforeAnyTraffic)
{
    struct Case {
        const char *code, *price;
        int section, productNo, error;
    };
    const Case cases[] = {
        {"12345678901234", "1", 1, 1, 6}, {"12A", "1", 1, 1, 6},   {"-12", "1", 1, 1, 6},
        {" 12", "1", 1, 1, 6},            {"1", "167772.16", 1, 1, 7}, {"1", "-0.01", 1, 1, 7},
        {"1", "1", 5, 1, 8},              {"1", "1", 0, 1, 8},     {"1", "1", 1, 101, 11},
        {"1", "1", 1, 0, 11},
    };
    for (const Case &c : cases) {
        dev.ProductNo = c.productNo;
        dev.Tovar = product(c.code, c.price, c.section);
        EXPECT_FALSE(dev.WriteTovar()) << c.code;
        EXPECT_EQ(ExchangeError, c.error) << c.code << ' ' << c.price << ' ' << c.section;
    }
    EXPECT_TRUE(line->traceBytes(Direction::ToDevice).empty());
    EXPECT_EQ(model.writes(), 0);
}

TEST_F(RantaVE2E, AccountingIsReadAndClearedInTheRecord)
{
    model.setRecord(7, encodeRantaVRecord({.kopecks = 990, .code = "2200012000000", .section = 3, .thousandths = 2500}));
    dev.ProductNo = 7;
    ASSERT_TRUE(dev.ReadUchet());
    EXPECT_DOUBLE_EQ(dev.Uchet, 2.5);
    ASSERT_TRUE(dev.ReadUchetAll()); // nothing to do for this kind
    ASSERT_TRUE(dev.ClearUchet());
    EXPECT_EQ(model.record(7), encodeRantaVRecord({.kopecks = 990, .code = "2200012000000", .section = 3}));
    EXPECT_EQ(model.record(7)[13] & 1, 1);
    ASSERT_TRUE(dev.ReadUchet());
    EXPECT_DOUBLE_EQ(dev.Uchet, 0);
    EXPECT_EQ(model.byteAt(0x1A84 + 14 * 7), 0xFF); // the next record untouched
}

TEST_F(RantaVE2E, AnyNonZeroShiftByteMeansOpen)
{
    for (auto [value, state] : {std::pair{0x00, 0}, {0x01, 1}, {0xAA, 1}, {0xFF, 1}}) {
        model.setShiftByte(uint8_t(value));
        EXPECT_EQ(dev.ShiftState(), state) << value;
        EXPECT_EQ(ExchangeError, 0);
    }
    model.faults().silence();
    const int before = model.reads();
    const int64_t t0 = clock.nowUs();
    EXPECT_EQ(dev.ShiftState(), 2);
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(model.reads() - before, 3);
    EXPECT_GE(clock.nowUs() - t0, 3 * 500 * kMs);
    EXPECT_LE(clock.nowUs() - t0, 3 * 550 * kMs);
}

TEST_F(RantaVE2E, FaultsCostFiveAttemptsWithinTheTimeBound)
{
    model.setRecord(1, encodeRantaVRecord({.kopecks = 100, .code = "1000000000000"}));
    enum class Fault { Silence, BadChecksum, ShortReply, WrongRegister };
    for (Fault f : {Fault::Silence, Fault::BadChecksum, Fault::ShortReply, Fault::WrongRegister}) {
        for (bool write : {false, true}) {
            model.faults().clear();
            switch (f) {
            case Fault::Silence: model.faults().silence(); break;
            case Fault::BadChecksum: model.faults().badChecksum(FaultSwitches::Always); break;
            case Fault::ShortReply: model.faults().shortReply(1, FaultSwitches::Always); break;
            case Fault::WrongRegister: model.faults().wrongEcho(FaultSwitches::Always); break;
            }
            dev.ProductNo = 1;
            dev.Tovar = product("1", "1", 1);
            const int before = write ? model.writes() : model.reads();
            const int64_t t0 = clock.nowUs();
            EXPECT_FALSE(write ? dev.WriteTovar() : dev.ReadTovar()) << int(f) << write;
            const int64_t took = clock.nowUs() - t0;
            EXPECT_EQ(ExchangeError, 2);
            // A write gives up after the first of its two writes.
            EXPECT_EQ((write ? model.writes() : model.reads()) - before, 5) << int(f) << write;
            if (f == Fault::Silence || f == Fault::ShortReply) {
                EXPECT_GE(took, 5 * 500 * kMs) << int(f) << write;
            }
            EXPECT_LE(took, 5 * (500 + 50) * kMs) << int(f) << write;
        }
    }
    // One lost answer: the second attempt reads the record.
    model.faults().clear();
    model.setRecord(1, encodeRantaVRecord({.kopecks = 100, .code = "1000000000000"}));
    model.faults().silence(1);
    dev.ProductNo = 1;
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Tovar.Code, QStringLiteral("1000000000000"));
}

} // namespace
