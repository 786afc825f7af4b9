// "ККМ Ранта-В" end to end: the device object with its write checks, the
// driver and the emulated register on an emulated line, in virtual time.
// The accounting lives in the product records. Every read or write is
// attempted five times (the shift flag three), 500 ms each.

#include "sim/registers/rantamodels.h"

#include "exchange/exchangeerror.h"
#include "support/registerline.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

constexpr int kRegister = 305419896; // 0x12345678
constexpr int64_t kMs = 1000;

TTovar item(const char *code, const char *price, int section)
{
    return product(code, QStringLiteral("не хранится"), price, section);
}

class RantaVE2E : public RegisterLineTest<RantaVModel> {
protected:
    RantaVE2E() : RegisterLineTest(RantaVModel({0x12, 0x34, 0x56, 0x78}), 16, 1, kRegister) {}
};

TEST_F(RantaVE2E, WritesTheWholeBaseAndReadsItBack)
{
    for (int n = 1; n <= 100; ++n) {
        dev.ProductNo = n;
        dev.Tovar = item(n % 3 == 0 ? "123" : n % 3 == 1 ? "4601234567893" : "", n == 100 ? "167772.15" : "12.34",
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
        dev.Tovar = item(c.code, c.price, c.section);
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
    for (Fault f : {Fault::Silence, Fault::BadChecksum, Fault::ShortReply, Fault::WrongEcho}) {
        for (bool write : {false, true}) {
            switchOn(model.faults(), f); // a wrong echo names another register
            dev.ProductNo = 1;
            dev.Tovar = item("1", "1", 1);
            // A write gives up after the first of its two writes.
            const bool waits = f == Fault::Silence || f == Fault::ShortReply;
            expectFailure([&] { return write ? dev.WriteTovar() : dev.ReadTovar(); },
                          [&] { return write ? model.writes() : model.reads(); }, 5, waits ? 5 * 500 : 0,
                          5 * (500 + 50), std::string(faultName(f)) + (write ? " write" : " read"));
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
