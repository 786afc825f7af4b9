// The select-link registers end to end: the device object, the drivers of
// kinds 4, 8 and 20 and their emulators on an emulated line in virtual time.
// Products, accounting (read and cleared on kind 4, summed from the journal
// on kinds 8 and 20), barcode, lock, shift state, the kind 20 control tape,
// the baud handshakes, and every injected fault ending after the link's
// attempts with its code within the link's time-outs.

#include "sim/registers/tirosmodels.h"

#include "core/codepage.h"
#include "drivers/registers/tiros.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "exchange/simline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace kvelto;
using namespace kvelto::tirossim;

namespace {

// run() puts this value into ExchangeError before each operation, so a test can tell whether the
// operation set the code at all.
constexpr int Unchanged = 9999;

// Dereferences the parse result unchecked, so it is only for texts that are known to parse.
Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }
// Names inside register images are CP1251 bytes, so expected images are built with this
// conversion.
std::string cp1251(const char *utf8) { return codepage::toCp1251(QString::fromUtf8(utf8)).toStdString(); }

// The code is 4600700000 + n, so product 9 gets "4600700009", as the later check of the second
// round expects.
TTovar product(int n, const char *price, int section = 1)
{
    TTovar t;
    t.Code = QString::number(4600700000LL + n);
    t.Name = QStringLiteral("Товар %1").arg(n);
    t.Price = money(price);
    t.Section = section;
    return t;
}

// setUpKind must run before model or line() is used: the TEST_F fixtures call it from SetUp, and
// the baud tests call it on a local instance.
class TirosFixture : public ::testing::Test {
public:
    VirtualClock clock{10000000};
    DeviceEnvironment env;
    std::unique_ptr<TirosModel> model;
    TDevice dev{env};

    // The device of `kind` configured for `baud`, its register listening at
    // `registerBaud`; kind 4 register number 5 (address 0xFA), kinds 8 and 20
    // device number 3.
    void setUpKind(int kind, int baud = 9600, int registerBaud = 9600)
    {
        // TearDown clears kinds 4, 8 and 20 again with nullptr, so every test registers the
        // drivers anew.
        registerTirosDrivers();
        // Kind 4 selects the Тирос-20 and kind 8 the Тирос-11; every other kind gets the Тирос-12.
        const TirosModel::Variant v = kind == 4 ? TirosModel::Variant::Tiros20
                                      : kind == 8 ? TirosModel::Variant::Tiros11
                                                  : TirosModel::Variant::Tiros12;
        // Address byte 0xFA for kind 4 and 0x03 for the others; the register's own rate can differ
        // from the port's configured one.
        model = std::make_unique<TirosModel>(v, std::vector<uint8_t>{uint8_t(kind == 4 ? 0xFA : 0x03)},
                                             LineFormat{registerBaud, true});
        env.clock = &clock;
        // Every line the port opens is a new SimLine at the requested rate with the same model
        // attached, so the model's state survives a reopen; the port number is ignored.
        env.lineFactory = [this](int, int rate) -> std::unique_ptr<SerialLine> {
            auto line = std::make_unique<SimLine>(clock, rate);
            line->attach(*model);
            return line;
        };
        dev.Kind = kind;
        dev.KKMNum = 105;
        dev.DeviceNum = 3;
        dev.Port.ComNum = 1;
        dev.Port.BaudRate = baud;
        // Opening can already exchange frames with the register, as the Тирос-12 baud test shows.
        ASSERT_TRUE(dev.Port.Open());
    }

    void TearDown() override
    {
        dev.Port.Close();
        for (int k : {4, 8, 20})
            registerDriver(k, nullptr);
    }

    // The static_cast holds only because lineFactory always builds a SimLine.
    SimLine &line() { return static_cast<SimLine &>(*dev.Port.line()); }

    // Counts symbols sent with the ninth bit set to Mark, that is, address bytes; data bytes are
    // not counted.
    int addressSends()
    {
        int n = 0;
        for (const TraceEntry &e : line().trace(Direction::ToDevice))
            n += e.symbol.ninth == Parity::Mark ? 1 : 0;
        return n;
    }

    struct Run {
        bool ok;
        int64_t elapsedMs;
    };
    Run run(const std::function<bool()> &op)
    {
        // Clearing the trace first makes addressSends() and the trace checks count this operation
        // only.
        line().clearTrace();
        ExchangeError = Unchanged;
        const int64_t start = clock.nowUs();
        const bool ok = op();
        // Virtual time in whole milliseconds, truncated by integer division.
        return {ok, (clock.nowUs() - start) / 1000};
    }

    bool write(int n, const TTovar &t)
    {
        dev.ProductNo = n;
        dev.Tovar = t;
        return dev.WriteTovar();
    }
    bool read(int n)
    {
        dev.ProductNo = n;
        return dev.ReadTovar();
    }
};

void expectProduct(const TTovar &got, const TTovar &want, int nameWidth)
{
    EXPECT_EQ(got.Code, want.Code);
    // leftJustified does not truncate here, so only shorter names are padded out to the register's
    // width: 16 on kind 4, 18 on kinds 8 and 20.
    EXPECT_EQ(got.Name, want.Name.leftJustified(nameWidth, QLatin1Char(' ')));
    EXPECT_EQ(got.Price, want.Price);
    EXPECT_EQ(got.Section, want.Section);
    EXPECT_EQ(got.TG, want.TG);
}

// ---------------------------------------------------------------------------
// Kind 4 "ККМ Тирос-20"

class Tiros20E2E : public TirosFixture {
protected:
    void SetUp() override { setUpKind(4); }
};

TEST_F(Tiros20E2E, WritesARangeAndReadsItBack)
{
    const int numbers[] = {1, 2, 3, 4000};
    for (int n : numbers) {
        // Product 4000 takes the highest price and section 4000 % 16 + 1 = 1, and TG 4000 % 101 =
        // 61, which matches the image in zero-based slot 3999.
        TTovar t = product(n, n == 4000 ? "999999.99" : "12.5", n % 16 + 1);
        t.TG = n % 101;
        ASSERT_TRUE(write(n, t)) << n << " error " << ExchangeError;
    }
    // One write frame per product.
    EXPECT_EQ(model->frames(0x01), 4);
    EXPECT_GT(model->busyAnswers(), 0) << "the completion poll waits out the busy register";
    EXPECT_EQ(model->image(3999), image4("4600704000", cp1251("Товар 4000"), 99999999, 1, 61));

    for (int n : numbers) {
        ASSERT_TRUE(read(n)) << n;
        TTovar want = product(n, n == 4000 ? "999999.99" : "12.5", n % 16 + 1);
        want.TG = n % 101;
        expectProduct(dev.Tovar, want, 16);
    }
    // After the exchanges the line is back to Space parity, that is, data bytes.
    EXPECT_EQ(line().parity(), Parity::Space);

    // A slot never written holds no record.
    ASSERT_TRUE(read(77));
    EXPECT_EQ(dev.Tovar.Name, QStringLiteral("Некорр. запись"));
    EXPECT_EQ(dev.Tovar.Section, 1);
    EXPECT_EQ(model->rejectedFrames(), 0);
}

// Each refusal is checked on a freshly cleared trace: a letter in the code gives 6, section 17
// gives 8, product 4001 gives 11.
TEST_F(Tiros20E2E, RefusedWritesSendNothing)
{
    TTovar bad = product(1, "1");
    bad.Code = QStringLiteral("12A");
    Run r = run([&] { return write(1, bad); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 6);
    EXPECT_TRUE(line().trace().empty());

    r = run([&] { return write(1, product(1, "1", 17)); });
    EXPECT_EQ(ExchangeError, 8);
    EXPECT_TRUE(line().trace().empty());

    r = run([&] { return write(4001, product(1, "1")); });
    EXPECT_EQ(ExchangeError, 11);
    EXPECT_TRUE(line().trace().empty());
}

TEST_F(Tiros20E2E, AccountingBarcodeAndLock)
{
    // The model's slot 41 is product 42, and the raw 12345 is read as thousandths, 12.345.
    ASSERT_TRUE(model->setAccounting(41, 12345));
    dev.ProductNo = 42;
    ASSERT_TRUE(dev.ReadUchet()) << ExchangeError;
    EXPECT_DOUBLE_EQ(dev.Uchet, 12.345);
    ASSERT_TRUE(dev.ClearUchet());
    EXPECT_EQ(model->accountingBytes(41), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    ASSERT_TRUE(dev.ReadUchet());
    EXPECT_EQ(dev.Uchet, 0.0);

    model->setLastBarcode("4601234567");
    ASSERT_TRUE(dev.ReadBarCode());
    EXPECT_EQ(dev.LastBarCode, QStringLiteral("4601234567"));

    line().clearTrace();
    ASSERT_TRUE(dev.LockBase());
    EXPECT_TRUE(model->locked());
    // Address 0xFA, then three bytes and their check: 0xFF - (0x02 + 0x0A + 0x01) = 0xFF - 0x0D =
    // 0xF2.
    EXPECT_EQ(line().traceBytes(Direction::ToDevice), (std::vector<uint8_t>{0xFA, 0x02, 0x0A, 0x01, 0xF2}));
    ASSERT_TRUE(dev.UnlockBase());
    EXPECT_FALSE(model->locked());
}

// Five busy answers are waited out within a single attempt, and the read still succeeds.
TEST_F(Tiros20E2E, BusyRegisterIsSelectedAgainUntilReadyWithinFiftySends)
{
    model->faults().busy(5);
    dev.ProductNo = 1;
    ASSERT_TRUE(dev.ReadUchet());
    EXPECT_EQ(model->busyAnswers(), 5);

    // Busy for good: the accounting read gives up after 50 sends, then the
    // wake-up finds no rate that answers with the address.
    model->faults().busy(FaultSwitches::Always);
    const Run r = run([&] { return dev.ReadUchet(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    // 50 select sends in the attempt, then one address send for each of the six probed rates.
    EXPECT_EQ(addressSends(), 50 + 6);
}

TEST_F(Tiros20E2E, SilentRegisterEndsAfterTheAttemptsAndTheWakeUp)
{
    ASSERT_TRUE(write(9, product(9, "1")));
    model->faults().silence();
    const Run r = run([&] { return read(9); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    // Four attempts of two address sends each, then the six probed rates.
    EXPECT_EQ(addressSends(), 4 * 2 + 6);
    EXPECT_GE(r.elapsedMs, 4 * (1650 + 20 + 20));
    EXPECT_LE(r.elapsedMs, 4 * (1650 + 20 + 20 + 10) + 6 * 10 + 50);
}

TEST_F(Tiros20E2E, FailedOperationIsAttemptedOnceMoreAfterASuccessfulWakeUp)
{
    ASSERT_TRUE(write(9, product(9, "1")));
    model->faults().badChecksum(FaultSwitches::Always);
    const int before = model->frames(0x02);
    const Run r = run([&] { return read(9); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    // Two rounds of four attempts each; the single 0x13 frame shows that the wake-up between the
    // rounds reached the register.
    EXPECT_EQ(model->frames(0x02) - before, 2 * 4);
    EXPECT_EQ(model->frames(0x13), 1) << "the register answered at 9600 and was switched to 9600";
    EXPECT_LE(r.elapsedMs, 2 * 4 * (200 + 500 + 20 + 20) + 100);

    // Once the fault passes, the second round brings the product.
    model->faults().clear();
    // Four failures use up only the first round, so the round after the wake-up succeeds.
    model->faults().badChecksum(4);
    ASSERT_TRUE(read(9));
    EXPECT_EQ(dev.Tovar.Code, QStringLiteral("4600700009"));
}

// Unlike the product read, the barcode read is not repeated after the wake-up: the call reports
// success and error 0, and the barcode keeps its old value.
TEST_F(Tiros20E2E, FailedBarcodeReadWithASuccessfulWakeUpKeepsTheBarcode)
{
    model->faults().shortReply(1);
    dev.LastBarCode = QStringLiteral("kept");
    const Run r = run([&] { return dev.ReadBarCode(); });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(ExchangeError, 0);
    EXPECT_EQ(dev.LastBarCode, QStringLiteral("kept"));
    EXPECT_EQ(model->frames(0x06), 1) << "not read again";
}

TEST(Tiros20Baud, RegisterAtAnotherRateIsFoundAndSwitched)
{
    struct Case {
        int configured, atRegister;
        uint8_t code;
    };
    // The switch code for the configured rate, from these cases: 0 for 9600, 1 for 19200, 5 for
    // 115200.
    const Case cases[] = {{9600, 115200, 0}, {115200, 9600, 5}, {19200, 28800, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.atRegister);
        // A local subclass makes a fixture object outside TEST_F; gtest does not run its TearDown,
        // so it is called by hand at the end of each case.
        struct F : TirosFixture {
            void TestBody() override {}
        } f;
        f.setUpKind(4, c.configured, c.atRegister);
        ASSERT_TRUE(f.write(3, product(3, "2.5")));
        ASSERT_TRUE(f.read(3)) << ExchangeError;
        EXPECT_EQ(f.dev.Tovar.Price, money("2.5"));
        EXPECT_EQ(f.model->rate(), c.configured);
        EXPECT_EQ(f.line().baudRate(), c.configured);
        // The switch frame went out at the rate the register answered.
        const std::vector<uint8_t> sw{0x02, 0x13, c.code, uint8_t(0xFF - 0x15 - c.code)};
        const auto sent = f.line().traceBytes(Direction::ToDevice);
        // The frame may sit anywhere among the sent bytes, since probes go before it.
        EXPECT_NE(std::search(sent.begin(), sent.end(), sw.begin(), sw.end()), sent.end());
        f.TearDown();
    }
}

// ---------------------------------------------------------------------------
// Kind 8 "ККМ Тирос-11"

class Tiros11E2E : public TirosFixture {
protected:
    void SetUp() override { setUpKind(8); }
};

TEST_F(Tiros11E2E, WritesARangeAndReadsItBack)
{
    for (int n : {1, 2, 200})
        ASSERT_TRUE(write(n, product(n, "123.45", n % 8 + 1))) << n;
    // Zero-based slot 1 holds product 2, with section 2 % 8 + 1 = 3 and price 12345 kopecks.
    EXPECT_EQ(model->image(1), image8("4600700002", cp1251("Товар 2"), 12345, 3));
    for (int n : {1, 2, 200}) {
        ASSERT_TRUE(read(n));
        expectProduct(dev.Tovar, product(n, "123.45", n % 8 + 1), 18);
    }
    ASSERT_TRUE(read(50));
    EXPECT_TRUE(dev.Tovar.Name.isEmpty());
    // An unwritten kind 8 slot reads as an empty name with section 0, not as a placeholder record.
    EXPECT_EQ(dev.Tovar.Section, 0);

    // Refused before sending: a code with a letter, a price past the field.
    TTovar bad = product(1, "1");
    bad.Code = QStringLiteral("12A");
    Run r = run([&] { return write(1, bad); });
    EXPECT_EQ(ExchangeError, 6);
    r = run([&] { return write(1, product(1, "1000000")); });
    EXPECT_EQ(ExchangeError, 7);
    // run() clears the trace, so this checks only the second refusal's traffic; image(0) still
    // holding product 1 shows the first refusal wrote nothing.
    EXPECT_TRUE(line().trace().empty());
    EXPECT_EQ(model->image(0), image8("4600700001", cp1251("Товар 1"), 12345, 2)) << "nothing written";
}

TEST_F(Tiros11E2E, AccountingIsSummedFromTheJournal)
{
    // Prices turn journal sums into quantities, for example 17980 / 8990 = 2 pieces of product 1
    // and 100 / 300 = 0.333 of product 2.
    ASSERT_TRUE(model->setImage(0, image8("1", "A", 8990, 1)));
    ASSERT_TRUE(model->setImage(1, image8("2", "B", 300, 1)));
    ASSERT_TRUE(model->setImage(2, image8("3", "C", 0, 1)));
    model->appendJournal(record8({.sumKop = 17980, .product = 1}));
    model->appendJournal(record8({.sumKop = 100, .product = 2}));      // 1/3 piece: 0.333
    model->appendJournal(record8({.flags = 0x02, .sumKop = 8990, .product = 1}));
    model->appendJournal(record8({.flags = 0x20, .sumKop = 8990, .product = 1}));
    model->appendJournal(record8({.flags = 0x08, .sumKop = 8990, .product = 1}));
    model->appendJournal(record8({.sumKop = 500, .product = 3}));      // price 0: skipped
    // Product 201 and the record with a flipped byte add to no product's total.
    model->appendJournal(record8({.sumKop = 500, .product = 201}));
    auto broken = record8({.sumKop = 8990, .product = 1});
    broken[10] ^= 1;
    model->appendJournal(broken);

    std::vector<std::pair<int, int>> progress;
    ASSERT_TRUE(dev.ReadUchetAll([&](int max, int pos) { progress.emplace_back(max, pos); })) << ExchangeError;
    EXPECT_EQ(progress.size(), 8u);
    EXPECT_EQ(progress.back(), std::make_pair(8, 7));
    // Each sold product's price is read once: products 1, 2 and 3, but not 201.
    EXPECT_EQ(model->frames(0x02), 3) << "each sold product read once";

    // The three flagged records together leave product 1 at 1.0 after the 2.0 of the plain sale;
    // product 4 had no sales at all.
    const std::pair<int, double> totals[] = {{1, 1.0}, {2, 0.333}, {3, 0.0}, {4, 0.0}};
    for (auto [n, q] : totals) {
        dev.ProductNo = n;
        ASSERT_TRUE(dev.ReadUchet());
        EXPECT_DOUBLE_EQ(dev.Uchet, q) << n;
    }
    dev.ProductNo = 1;
    EXPECT_FALSE(dev.ClearUchet());
    EXPECT_EQ(ExchangeError, 4);
}

TEST_F(Tiros11E2E, StopDuringTheScanKeepsWhatWasSummed)
{
    ASSERT_TRUE(model->setImage(0, image8("1", "A", 100, 1)));
    for (int i = 0; i < 5; ++i)
        model->appendJournal(record8({.sumKop = 100, .product = 1}));
    int asked = 0;
    // The stop request is true on its third poll; the scan still returns success.
    env.takeStopRequest = [&] { return ++asked == 3; };
    std::pair<int, int> last;
    ASSERT_TRUE(dev.ReadUchetAll([&](int max, int pos) { last = {max, pos}; }));
    // The last progress call reports the maximum even though the scan stopped early.
    EXPECT_EQ(last, std::make_pair(5, 5));
    dev.ProductNo = 1;
    ASSERT_TRUE(dev.ReadUchet());
    // Two 100-kopeck records at price 100 had been summed before the stop, and they are kept.
    EXPECT_DOUBLE_EQ(dev.Uchet, 2.0);
}

TEST_F(Tiros11E2E, ShiftStateFromTheJournalPointer)
{
    EXPECT_EQ(dev.ShiftState(), 0);
    EXPECT_EQ(ExchangeError, 0);
    model->appendJournal(record8({.sumKop = 100, .product = 1}));
    EXPECT_EQ(dev.ShiftState(), 1);
    model->faults().silence();
    // The lambda reports whether the state is 2, the value for an unanswered register.
    const Run r = run([&] { return dev.ShiftState() == 2; });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(addressSends(), 5);
    EXPECT_LE(r.elapsedMs, 5 * (50 + 10 + 5));
}

TEST_F(Tiros11E2E, SelectAnswers)
{
    // Busy five times, then ready.
    model->faults().busy(5);
    Run r = run([&] { return read(1); });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(model->busyAnswers(), 5);

    // Busy 50 times: every attempt gives up after 50 sends.
    model->faults().busy(FaultSwitches::Always);
    r = run([&] { return read(1); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    // Five attempts, each giving up after 50 select sends.
    EXPECT_EQ(addressSends(), 5 * 50);

    // A refusing register fails each attempt at once.
    model->faults().clear();
    model->refuse(FaultSwitches::Always);
    r = run([&] { return read(1); });
    EXPECT_FALSE(r.ok);
    // A refusing register costs one address send per attempt.
    EXPECT_EQ(addressSends(), 5);
}

TEST_F(Tiros11E2E, EveryFaultOfAReadEndsAfterFiveAttempts)
{
    ASSERT_TRUE(write(9, product(9, "1")));
    for (int f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        model->faults().clear();
        if (f == 0)
            model->faults().silence();
        if (f == 1)
            model->faults().wrongEcho(FaultSwitches::Always);
        if (f == 2)
            model->faults().badChecksum(FaultSwitches::Always);
        if (f == 3)
            model->faults().shortReply(1, FaultSwitches::Always);
        // Resetting the product first shows that a failed read leaves nothing behind in it.
        dev.Tovar = TTovar{};
        const Run r = run([&] { return read(9); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(ExchangeError, 2);
        EXPECT_EQ(addressSends(), 5);
        EXPECT_LE(r.elapsedMs, 5 * (50 + 50 + 2000 + 10 + 10));
        EXPECT_TRUE(dev.Tovar.Code.isEmpty());
    }
}

// ---------------------------------------------------------------------------
// Kind 20 "ККМ Тирос-12"

class Tiros12E2E : public TirosFixture {
protected:
    void SetUp() override { setUpKind(20); }
};

TEST_F(Tiros12E2E, WritingProductOneErasesTheBaseFirst)
{
    ASSERT_TRUE(model->setImage(2500, image20("777", "OLD", 100, 1, 0)));
    for (int n : {2, 3, 9999})
        ASSERT_TRUE(write(n, product(n, "999999.99", n % 8 + 1)));
    // Writing other products never erases anything.
    EXPECT_TRUE(model->erasedPages().empty());

    TTovar weighed = product(1, "45.5", 2);
    weighed.TovarType = 1;
    const Run r = run([&] { return write(1, weighed); });
    ASSERT_TRUE(r.ok) << ExchangeError;
    // Pages 0 to 4 are erased before product 1 is written; the elapsed bound allows at least 5 × 4
    // × 500 + 50 = 10050 ms for this.
    EXPECT_EQ(model->erasedPages(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_GE(r.elapsedMs, 5 * 4 * 500 + 50);
    EXPECT_TRUE(model->slotEmpty(2500));
    // 45.50 is stored as 4550 kopecks with section 2 and type 1.
    EXPECT_EQ(model->image(0), image20("4600700001", cp1251("Товар 1"), 4550, 2, 1));

    ASSERT_TRUE(read(1));
    expectProduct(dev.Tovar, weighed, 18);
    EXPECT_EQ(dev.Tovar.TovarType, 1);
    ASSERT_TRUE(read(3));
    // Product 3 was written before the erase, so the erase cleared it.
    EXPECT_EQ(dev.Tovar.Name, QStringLiteral("Некорректная запись")) << "erased with the base";
    EXPECT_EQ(dev.Tovar.Section, 1);
}

TEST_F(Tiros12E2E, RegisterRefusals)
{
    model->setWriteStatus(2);
    Run r = run([&] { return write(5, product(5, "1")); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 16);
    // Write status 2 gives error 16 with no further attempts.
    EXPECT_EQ(model->frames(0x01), 1) << "no further attempts";

    model->setWriteStatus(0);
    model->setEraseStatus(0);
    r = run([&] { return write(1, product(1, "1")); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 17);
    EXPECT_EQ(model->frames(0x01), 1) << "the product is not written";
    // Erase status 0 gives error 17: the erase frame went out once and the product write was never
    // sent.
    EXPECT_EQ(model->frames(0x03), 1);

    // Silence during the erase: five attempts on the first page.
    model->setEraseStatus(1);
    model->faults().silence();
    r = run([&] { return write(1, product(1, "1")); });
    EXPECT_EQ(ExchangeError, 2);
    // Five address sends, all of them on the first erase page.
    EXPECT_EQ(addressSends(), 5);
}

TEST_F(Tiros12E2E, EmptySlotAndBrokenAnswers)
{
    ASSERT_TRUE(read(40));
    // An empty kind 20 slot reads as a placeholder record, not as a failure.
    EXPECT_EQ(dev.Tovar.Name, QStringLiteral("Некорректная запись"));

    // 01 00 FE spoiled to 01 00 01: a failed attempt, five in all.
    model->faults().badChecksum(FaultSwitches::Always);
    const Run r = run([&] { return read(40); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(addressSends(), 5);
}

TEST_F(Tiros12E2E, AccountingShiftAndControlTapeFromTheJournal)
{
    EXPECT_EQ(dev.ShiftState(), 0);
    // An empty callback is accepted.
    ASSERT_TRUE(dev.ReadUchetAll({}));

    model->appendJournal(record20({.sumKop = 17980, .hour = 10, .minute = 15, .product = 1, .quantity = 2}));
    // Quantities are thousandths: this return of 1.5 and the following sale of 4.5 give product 2
    // a total of 4.5 - 1.5 = 3.0.
    model->appendJournal(record20({.flags = 0x03, .section = 2, .sumKop = 6750, .product = 2, .quantity = 1500}));
    model->appendJournal(record20({.flags = 0x01, .sumKop = 20250, .product = 2, .quantity = 4500}));
    model->appendJournal(record20({.flags = 0x08, .sumKop = 100000, .product = 0, .quantity = 0}));
    model->appendJournal(record20({.flags = 0x20, .product = 1, .quantity = 7}));
    model->appendJournal(record20({.cashier = 2, .discount = 5, .surcharge = true, .sumKop = 500, .hour = 23,
                                   .minute = 59, .product = 10000, .quantity = 1}));
    EXPECT_EQ(dev.ShiftState(), 1);

    std::vector<std::pair<int, int>> progress;
    ASSERT_TRUE(dev.ReadUchetAll([&](int max, int pos) { progress.emplace_back(max, pos); }));
    EXPECT_EQ(progress.back(), std::make_pair(2000, 2000));
    // One progress call per record, plus a final one at the maximum.
    EXPECT_EQ(progress.size(), 7u + 1u);
    for (auto [n, q] : {std::pair{1, 2.0}, {2, 3.0}, {3, 0.0}}) {
        dev.ProductNo = n;
        ASSERT_TRUE(dev.ReadUchet());
        EXPECT_DOUBLE_EQ(dev.Uchet, q) << n;
    }

    dev.KLBlockNo = 1;
    ASSERT_TRUE(dev.ReadKLInfo());
    EXPECT_EQ(dev.KLInfo, (TKLInfo{0, QString(), 6}));

    dev.KLRecordNo = 2;
    ASSERT_TRUE(dev.ReadKLRecord());
    EXPECT_EQ(dev.KLRecord.NumInBase, 2);
    EXPECT_EQ(dev.KLRecord.PrRet, 1);
    EXPECT_DOUBLE_EQ(dev.KLRecord.Kol, 1.5);
    EXPECT_DOUBLE_EQ(dev.KLRecord.Sum, 67.5);
    EXPECT_EQ(dev.KLRecord.Section, 2);
    dev.KLRecordNo = 4;
    ASSERT_TRUE(dev.ReadKLRecord());
    // The deposit record, with product 0, reads as NumInBase -1 with AddSumTag set.
    EXPECT_EQ(dev.KLRecord.NumInBase, -1);
    EXPECT_EQ(dev.KLRecord.AddSumTag, 1);
    dev.KLRecordNo = 5;
    ASSERT_TRUE(dev.ReadKLRecord());
    // A record with flags 0x20 reads as NumInBase -2, the same value as a record number past the
    // end.
    EXPECT_EQ(dev.KLRecord.NumInBase, -2);
    dev.KLRecordNo = 6;
    ASSERT_TRUE(dev.ReadKLRecord());
    EXPECT_EQ(dev.KLRecord.NumInBase, 10000);
    // A discount of 5 with the surcharge flag set reads back as -5.0.
    EXPECT_EQ(dev.KLRecord.Discount, -5.0);
    EXPECT_EQ(dev.KLRecord.CashierNo, 2);
    EXPECT_EQ(dev.KLRecord.DateTime, QStringLiteral("23:59"));
    dev.KLRecordNo = 7;
    ASSERT_TRUE(dev.ReadKLRecord());
    EXPECT_EQ(dev.KLRecord.NumInBase, -2) << "past the end";

    EXPECT_FALSE(dev.ClearKL());
    EXPECT_EQ(ExchangeError, 4);

    // A journal read that never gets through fails the scan.
    model->faults().silence();
    const Run r = run([&] { return dev.ReadUchetAll({}); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(addressSends(), 5);
    EXPECT_LE(r.elapsedMs, 5 * (50 + 10 + 5));
}

TEST(Tiros12Baud, OpeningThePortSwitchesTheRegisterToTheConfiguredRate)
{
    struct F : TirosFixture {
        void TestBody() override {}
    } f;
    f.setUpKind(20, 38400);
    EXPECT_EQ(f.model->rate(), 38400);
    EXPECT_EQ(f.line().baudRate(), 38400);
    const auto sent = f.line().traceBytes(Direction::ToDevice);
    const std::vector<uint8_t> want{0x03, 0x02, 0x23, 0x02, uint8_t(0xFF - 0x27)};
    // Opening sends only the switch frame: address 0x03, then 0x02, 0x23, the code 0x02, and 0xFF
    // - (0x02 + 0x23 + 0x02) = 0xFF - 0x27.
    EXPECT_EQ(sent, want);
    ASSERT_TRUE(f.write(2, product(2, "1")));
    ASSERT_TRUE(f.read(2));
    EXPECT_EQ(f.dev.Tovar.Code, QStringLiteral("4600700002"));

    // Open again: the register, now at 38400, does not hear the handshake at
    // 9600, and the line goes to the configured rate all the same.
    f.dev.Port.Close();
    ASSERT_TRUE(f.dev.Port.Open());
    // The reopen reaches the register at 38400 all the same, and the read that follows works.
    EXPECT_EQ(f.model->rate(), 38400);
    ASSERT_TRUE(f.read(2));
    f.TearDown();
}

} // namespace
