// "ККМ Ранта-Б" end to end: the device object, its driver and the emulated
// register on an emulated line, in virtual time. Products travel as 37-byte
// images, the accounting is summed from the journal. Queries are made three
// times while unanswered (3000 ms each); an error answer, another address or
// a write ends at once.

#include "sim/registers/rantamodels.h"

#include "core/codepage.h"
#include "exchange/exchangeerror.h"
#include "support/registerline.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

constexpr int kDeviceNum = 268; // address byte 0x0C
constexpr int64_t kMs = 1000;

TTovar item(const char *code, const QString &name, const char *price, int section, int type)
{
    return product(code, name, price, section, 0, type);
}

class RantaBE2E : public RegisterLineTest<RantaBModel> {
protected:
    RantaBE2E() : RegisterLineTest(RantaBModel({0x0C}), 19, kDeviceNum, 99) {}
};

TEST_F(RantaBE2E, WritesAndReadsARangeKeepingTheSection)
{
    const TTovar written[] = {
        item("4601234567893", QStringLiteral("Молоко 3,2% ультрапаст."), "89.9", 1, 0),
        item("12345678", QStringLiteral("Сыр"), "99999.99", 16, 1),
        item("", QStringLiteral("Без кода"), "0", 256, 0),
    };
    const int numbers[] = {1, 2, 1800};
    for (int i = 0; i < 3; ++i) {
        dev.ProductNo = numbers[i];
        dev.Tovar = written[i];
        ASSERT_TRUE(dev.WriteTovar()) << numbers[i] << " error " << ExchangeError;
    }
    const RantaBProduct p2 = decodeRantaBImage(model.image(2));
    EXPECT_EQ(p2.name, codepage::toCp866(QStringLiteral("Сыр            ")).toStdString());
    EXPECT_EQ(p2.code, "0000012345678");
    EXPECT_EQ(p2.kopecks, 9999999u);
    EXPECT_EQ(p2.sectionByte, 15);
    EXPECT_EQ(p2.type, 1);
    EXPECT_EQ(decodeRantaBImage(model.image(1800)).code, "0000000000000");

    for (int i = 0; i < 3; ++i) {
        dev.ProductNo = numbers[i];
        dev.Tovar = item("9", QStringLiteral("stale"), "1", 9, 1);
        ASSERT_TRUE(dev.ReadTovar()) << numbers[i];
        TTovar expected = written[i];
        expected.Name = expected.Name.leftJustified(15, QLatin1Char(' '), true);
        EXPECT_EQ(dev.Tovar, expected) << numbers[i];
    }
    // A product the register does not have.
    dev.ProductNo = 3;
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Tovar, TTovar{});
}

TEST_F(RantaBE2E, RefusesPricesAndSectionsTheImageCannotHold)
{
    const std::pair<TTovar, int> cases[] = {
        {item("1", QString(), "100000", 1, 0), 7},
        {item("1", QString(), "-1", 1, 0), 7},
        {item("1", QString(), "1", 0, 0), 8},
        {item("1", QString(), "1", 257, 0), 8},
    };
    for (const auto &[t, error] : cases) {
        dev.ProductNo = 5;
        dev.Tovar = t;
        EXPECT_FALSE(dev.WriteTovar());
        EXPECT_EQ(ExchangeError, error);
    }
    EXPECT_EQ(model.requests(0x09), 0);
    EXPECT_TRUE(line->traceBytes(Direction::ToDevice).empty());
}

TEST_F(RantaBE2E, AccountingIsSummedFromTheJournal)
{
    model.appendJournal({.productNo = 1, .quantity = 3});
    model.appendJournal({.productNo = 2, .quantity = 2500, .weighed = true});
    model.appendJournal({.productNo = 2, .quantity = 1, .weighed = true});
    model.appendJournal({.productNo = 3, .quantity = 0});
    model.appendJournal({.productNo = 1, .quantity = 1, .type = 1});
    model.appendJournal({.productNo = 1, .quantity = 50, .type = 3});
    model.appendJournal({.productNo = 1, .quantity = 70, .type = 4});
    model.appendJournal({.productNo = 1801, .quantity = 5});
    std::vector<std::pair<int, int>> progress;
    ASSERT_TRUE(dev.ReadUchetAll([&](int m, int p) { progress.push_back({m, p}); })) << ExchangeError;
    EXPECT_DOUBLE_EQ(uchet(1), 2);
    EXPECT_DOUBLE_EQ(uchet(2), 3.5);
    EXPECT_DOUBLE_EQ(uchet(3), 1);
    EXPECT_DOUBLE_EQ(uchet(1800), 0);
    ASSERT_EQ(progress.size(), 8u);
    EXPECT_EQ(progress.front(), std::make_pair(8, 0));
    EXPECT_EQ(progress.back(), std::make_pair(8, 7));
    EXPECT_EQ(events, 8);

    // The next scan starts from zero.
    model.clearJournal();
    model.appendJournal({.productNo = 2, .quantity = 4});
    ASSERT_TRUE(dev.ReadUchetAll());
    EXPECT_DOUBLE_EQ(uchet(1), 0);
    EXPECT_DOUBLE_EQ(uchet(2), 4);

    // A record the register says is absent ends the scan at once.
    model.appendJournal({.productNo = 1, .quantity = 1});
    model.failJournalRecordAt(1);
    const int before = model.requests(0x12);
    EXPECT_FALSE(dev.ReadUchetAll());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(model.requests(0x12) - before, 2);
    EXPECT_DOUBLE_EQ(uchet(2), 0); // no half-summed table
}

TEST_F(RantaBE2E, FaultsEndWithTheLinksAttemptsAndCode)
{
    model.setImage(1, encodeRantaBImage({.name = "A", .code = "1", .kopecks = 100}));
    struct Case {
        Fault fault;
        int attempts;  // read requests the register received
        int64_t minMs; // time the read takes at least
        int64_t maxMs; // and at most
    };
    // Wire time of a read: 7 request bytes and 43 answer bytes, about 52 ms.
    // The register answers busy with its error code; a wrong echo comes from
    // another address.
    const Case cases[] = {
        {Fault::Silence, 3, 3 * 3000, 3 * 3000 + 100},
        {Fault::BadChecksum, 3, 0, 3 * 100},
        {Fault::ShortReply, 3, 3 * 3000, 3 * 3100},
        {Fault::Busy, 1, 0, 100},
        {Fault::WrongEcho, 1, 0, 100},
    };
    for (const Case &c : cases) {
        switchOn(model.faults(), c.fault);
        dev.ProductNo = 1;
        expectFailure([&] { return dev.ReadTovar(); }, [&] { return model.requests(0x08); }, c.attempts, c.minMs,
                      c.maxMs, faultName(c.fault));
    }

    // A write is sent once, whatever happens.
    model.faults().clear();
    model.faults().silence();
    dev.ProductNo = 1;
    dev.Tovar = item("1", QStringLiteral("A"), "1", 1, 0);
    const int64_t t0 = clock.nowUs();
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(model.requests(0x09), 1);
    EXPECT_LE(clock.nowUs() - t0, 3100 * kMs);

    // The journal count unanswered: three attempts.
    const int64_t t1 = clock.nowUs();
    EXPECT_FALSE(dev.ReadUchetAll());
    EXPECT_EQ(model.requests(0x0A), 3);
    EXPECT_GE(clock.nowUs() - t1, 9000 * kMs);

    // One lost answer, then a good one.
    model.faults().clear();
    model.faults().silence(1);
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Tovar.Code, QStringLiteral("1"));
}

TEST_F(RantaBE2E, NumbersAndOperationsOutsideTheKind)
{
    dev.ProductNo = 1801;
    dev.Tovar = item("1", QString(), "1", 1, 0);
    EXPECT_FALSE(dev.WriteTovar());
    EXPECT_EQ(ExchangeError, 11);
    // Shift state and clearing are not this register's.
    EXPECT_EQ(dev.ShiftState(), 0);
    EXPECT_EQ(ExchangeError, 4);
    dev.ProductNo = 1;
    EXPECT_FALSE(dev.ClearUchet());
    EXPECT_EQ(ExchangeError, 4);
}

} // namespace
