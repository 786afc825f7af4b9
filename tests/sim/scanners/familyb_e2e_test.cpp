// The parity-addressed scanners end to end: the device object, the family B
// drivers and the emulated scanners of kinds 1, 2, 3, 5, 9 and 13 on an
// emulated line in virtual time. Products, accounting, barcode, lock,
// version and clock; every injected fault must end after the link's attempts
// with error 2, within the sum of the link's time-outs and the wire time.

#include "sim/scanners/familybmodels.h"

#include "core/codepage.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "drivers/scanners/familyb.h"
#include "exchange/simline.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace kvelto;

namespace {

using Bytes = std::vector<uint8_t>;

// Drives device objects of family B kinds 1, 2, 3, 5, 9 and 13 against a per-kind emulator on a
// simulated line in virtual time. Each frame starts with an address byte sent with mark parity and
// goes on with space-parity bytes, so attempts are counted from the trace. setUpKind builds the
// emulator for a kind, registers the drivers and opens the port; a test may close the port and
// call it again to switch kinds. Per-kind tables of time-outs and attempts give the bounds that
// failing operations are checked against. Unchanged is preset into ExchangeError to show whether
// an operation set it.
constexpr int Unchanged = 9999; // preset into ExchangeError

Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

// Names are encoded as the device stores them so that images can be built directly. The KOI-7 form
// is derived from the CP1251 bytes.
std::string cp1251(const QString &s) { return codepage::toCp1251(s).toStdString(); }
std::string koi7(const QString &s) { return codepage::cp1251ToKoi7N2(codepage::toCp1251(s)).toStdString(); }

// Any other kind yields null, which setUpKind turns into a failed assertion.
std::unique_ptr<FamilyBModel> makeModel(int kind)
{
    const std::vector<uint8_t> address{0x12};
    switch (kind) {
    case 1: return std::make_unique<Dork20Model>(address);
    case 2: return std::make_unique<Dork30Model>(address);
    case 3: return std::make_unique<Dork50Model>(address);
    case 5: return std::make_unique<Dork70Model>(address);
    case 9: return std::make_unique<Dork51Model>(address);
    case 13: return std::make_unique<Tr4Model>(address);
    default: return nullptr;
    }
}

// Time-outs of the link, milliseconds: address echo, frame echo, reply; attempts.
struct Limits {
    int address, frame, reply, attempts;
    int64_t sumUs() const { return int64_t(address + frame + reply) * 1000; }
};

Limits readLimits(int kind)
{
    switch (kind) {
    case 1: return {200, 200, 200, 3};
    case 2:
    case 3: return {200, 200, 400, 5};
    case 9: return {200, 250, 500, 5};
    default: return {200, 200, 200, 5}; // 5, 13
    }
}

// A reply time-out of 0 marks a write that gets no reply. Kind 1 is the only kind here whose write
// waits for one.
Limits writeLimits(int kind)
{
    switch (kind) {
    case 1: return {200, 200, 200, 3};
    case 2:
    case 3: return {200, 400, 0, 5};
    case 9: return {250, 500, 0, 5};
    default: return {20, 250, 0, 5}; // 5, 13
    }
}

// The frame time-out is 0 because no frame echo is awaited. Kind 9 retries five times, the others
// once.
Limits barcodeLimits(int kind)
{
    switch (kind) {
    case 1: return {200, 200, 200, 1};
    case 9: return {100, 0, 200, 5};
    default: return {100, 0, 200, 1};
    }
}

// Product n of a test range, one the kind keeps as it is.
TTovar product(int kind, int n)
{
    // Each row ends with the largest price its kind keeps. Kind 13 has three decimals. With n % 4,
    // product 1 gets 12.5 in every row.
    static const char *const prices[][4] = {
        {"0.01", "12.5", "123.45", "9999999.99"},  // 1, 2, 3
        {"0.01", "12.5", "999999.99", "31.08"},    // 5
        {"0.01", "12.5", "99999.99", "31.08"},     // 9
        {"0.001", "12.5", "9999999.999", "31.08"}, // 13
    };
    const int row = kind == 5 ? 1 : kind == 9 ? 2 : kind == 13 ? 3 : 0;
    TTovar t;
    t.Code = QString::number(460000000 + n);
    t.Price = money(prices[row][n % 4]);
    // Fields are filled only where the kind stores them: sections for kinds 1..3, 5 and 9, TG only
    // for 5 and 9, and the weighed flag for all but kinds 1 and 13.
    if (kind <= 3) {
        t.Name = QStringLiteral("ТОВАР %1").arg(n);
        t.Section = n % 8 + 1;
    } else if (kind == 13) {
        t.Name = QStringLiteral("Квас %1 л").arg(n);
    } else {
        t.Name = QStringLiteral("Товар номер %1").arg(n); // up to 17 characters
    }
    if (kind == 5 || kind == 9) {
        t.Section = n % 16 + 1;
        t.TG = n % 101;
    }
    if (kind != 1 && kind != 13)
        t.Vesi = n % 2;
    return t;
}

// What reading it back gives: the name padded to its field.
TTovar readBack(int kind, TTovar t)
{
    // Field widths are 12 for kinds 1..3, 16 for kind 13 and 17 for kinds 5 and 9. For example,
    // "Квас 3 л" (8 characters) gains 8 spaces on kind 13.
    const int width = kind <= 3 ? 12 : kind == 13 ? 16 : 17;
    t.Name = t.Name.leftJustified(width, QLatin1Char(' '));
    return t;
}

// Fields are compared one by one so that a failure names the differing field and the product
// number.
void expectSameProduct(const TTovar &got, const TTovar &want, int n)
{
    EXPECT_EQ(got.Code, want.Code) << n;
    EXPECT_EQ(got.Name, want.Name) << n;
    EXPECT_EQ(got.Price, want.Price) << n;
    EXPECT_EQ(got.Section, want.Section) << n;
    EXPECT_EQ(got.TG, want.TG) << n;
    EXPECT_EQ(got.Vesi, want.Vesi) << n;
}

// A device object of one kind on a line with that kind's emulator at
// address 0x12 (device number 12).
class FamilyBFixture : public ::testing::Test {
protected:
    VirtualClock clock{10000000};
    DeviceEnvironment env;
    std::unique_ptr<FamilyBModel> model;
    TDevice dev{env};

    // Called by each test instead of SetUp so that a test can switch kinds. The factory reads
    // this->model when a line opens, so the model has to be replaced before Open.
    void setUpKind(int k)
    {
        registerFamilyBDrivers();
        model = makeModel(k);
        ASSERT_TRUE(model);
        env.clock = &clock;
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(*model);
            return line;
        };
        dev.Kind = k;
        dev.DeviceNum = 12; // address 0x12
        dev.Port.ComNum = 1;
        dev.Port.BaudRate = 9600;
        ASSERT_TRUE(dev.Port.Open());
    }

    // Unregistering every family B kind keeps these drivers from leaking into other suites.
    void TearDown() override
    {
        dev.Port.Close();
        for (int k : familyb::Kinds)
            registerDriver(k, nullptr);
    }

    SimLine &line() { return static_cast<SimLine &>(*dev.Port.line()); }

    // Address bytes sent since the trace was cleared: one per attempt.
    int attempts()
    {
        int n = 0;
        for (const TraceEntry &e : line().trace(Direction::ToDevice))
            n += e.symbol.ninth == Parity::Mark ? 1 : 0;
        return n;
    }
    int frameBytesSent()
    {
        int n = 0;
        for (const TraceEntry &e : line().trace(Direction::ToDevice))
            n += e.symbol.ninth == Parity::Space ? 1 : 0;
        return n;
    }

    struct Run {
        bool ok;
        int64_t elapsedUs;
        int attempts;
    };
    // ExchangeError is preset to Unchanged, not 0, so a test can tell an error the operation set
    // from one it left alone.
    Run run(const std::function<bool()> &op)
    {
        line().clearTrace();
        ExchangeError = Unchanged;
        const int64_t start = clock.nowUs();
        const bool ok = op();
        return {ok, clock.nowUs() - start, attempts()};
    }

    // The bound of a failing operation: every attempt waits out its
    // time-outs, plus the characters of the attempt on the wire.
    int64_t bound(const Limits &l, int bytesPerAttempt) const
    {
        // Example for a read: each attempt may wait address + frame + reply, plus one mark-parity
        // symbol time for every byte sent, plus 2000 µs of slack.
        return l.attempts * (l.sumUs() + bytesPerAttempt * symbolTimeUs(Parity::Mark, 9600) + 2000);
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

class FamilyBE2E : public FamilyBFixture, public ::testing::WithParamInterface<int> {
protected:
    int kind() const { return GetParam(); }
    void SetUp() override { setUpKind(GetParam()); }
};

// ---------------------------------------------------------------------------
// Products

TEST_P(FamilyBE2E, WritesARangeAndReadsItBack)
{
    // The highest valid number differs by kind. Including it checks that the last slot can be
    // addressed too.
    const int last = dev.MaxProductNo();
    const std::vector<int> numbers{1, 2, 3, 4, 5, last};
    for (int n : numbers) {
        ASSERT_TRUE(write(n, product(kind(), n))) << n << " error " << ExchangeError;
        EXPECT_EQ(ExchangeError, 0);
    }
    // One frame under 4 per product means that each write was accepted on its first attempt.
    EXPECT_EQ(model->frames(4), int(numbers.size()));

    // The device holds the fields where its image keeps them.
    const FamilyBProduct p = model->product(0); // product 1, price 12.5
    EXPECT_EQ(p.code, "000460000001");
    const std::string price = kind() == 13 ? "0000012500" : kind() >= 5 ? "00001250" : "0000001250";
    EXPECT_EQ(p.price, price);

    for (int n : numbers) {
        dev.Tovar = TTovar{};
        // A stale name proves that the read replaces every field and does not merge with earlier
        // contents.
        dev.Tovar.Name = QStringLiteral("stale");
        ASSERT_TRUE(read(n)) << n << " error " << ExchangeError;
        EXPECT_EQ(ExchangeError, 0);
        expectSameProduct(dev.Tovar, readBack(kind(), product(kind(), n)), n);
    }
    EXPECT_EQ(model->rejectedFrames(), 0);
}

TEST_P(FamilyBE2E, ReadsAnUnwrittenSlotAsAnEmptyProduct)
{
    // Slot 77 was never written. Reading it still succeeds and yields an empty code, a zero price
    // and weighed flag 0.
    ASSERT_TRUE(read(77));
    EXPECT_TRUE(dev.Tovar.Code.isEmpty()) << dev.Tovar.Code.toStdString();
    EXPECT_EQ(dev.Tovar.Price, Currency());
    EXPECT_EQ(dev.Tovar.Vesi, 0);
}

TEST_P(FamilyBE2E, ProductNumberOutsideTheKindsRangeSendsNothing)
{
    const int last = dev.MaxProductNo();
    // Both 0 and one past the last number are refused with error 11 before any address byte goes
    // out.
    for (int n : {0, last + 1}) {
        const Run r = run([&] { return read(n); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(ExchangeError, 11);
        EXPECT_EQ(r.attempts, 0);
    }
}

// ---------------------------------------------------------------------------
// Accounting and barcode

TEST_P(FamilyBE2E, AccountingReadAndClear)
{
    const int slot = 41;
    // Slot 41 is product 42. The negative value on kinds 1, 5 and 9 checks that the sign is read.
    // Kind 13 refuses the read with error 4 but can still clear.
    const int64_t thousandths = kind() == 2 || kind() == 3 || kind() == 13 ? 12345 : -12345;
    ASSERT_TRUE(model->setAccounting(slot, thousandths));
    dev.ProductNo = slot + 1;
    if (kind() == 13) {
        EXPECT_FALSE(dev.ReadUchet());
        EXPECT_EQ(ExchangeError, 4);
    } else {
        ASSERT_TRUE(dev.ReadUchet()) << ExchangeError;
        EXPECT_DOUBLE_EQ(dev.Uchet, double(thousandths) / 1000.0);
    }
    ASSERT_TRUE(dev.ClearUchet()) << ExchangeError;
    EXPECT_EQ(model->accounting(slot), 0);
    if (kind() != 13) {
        ASSERT_TRUE(dev.ReadUchet());
        EXPECT_EQ(dev.Uchet, 0.0);
    }
}

TEST_P(FamilyBE2E, LastBarcode)
{
    model->setLastBarcode("0004601234567");
    dev.LastBarCode = QStringLiteral("old");
    ASSERT_TRUE(dev.ReadBarCode()) << ExchangeError;
    // The emulator holds "0004601234567". The twelve characters "000460123456" lose their zeros
    // and become "460123456". Kind 1 reads sixteen characters and keeps the whole code, giving
    // "4601234567".
    EXPECT_EQ(dev.LastBarCode, kind() == 1 ? QStringLiteral("4601234567") : QStringLiteral("460123456"))
        << "twelve characters after the echo byte; kind 1 sixteen";
}

// ---------------------------------------------------------------------------
// Faults

enum class Fault { Silence, WrongEcho, BadChecksum, ShortReply };

const char *faultName(Fault f)
{
    switch (f) {
    case Fault::Silence: return "silence";
    case Fault::WrongEcho: return "wrong echo";
    case Fault::BadChecksum: return "bad checksum";
    case Fault::ShortReply: return "short reply";
    }
    return "";
}

void inject(FamilyBModel &m, Fault f)
{
    // Clearing first means each fault of a loop runs alone and does not add to the previous one.
    m.faults().clear();
    switch (f) {
    case Fault::Silence: m.faults().silence(); break;
    case Fault::WrongEcho: m.faults().wrongEcho(FaultSwitches::Always); break;
    case Fault::BadChecksum: m.faults().badChecksum(FaultSwitches::Always); break;
    case Fault::ShortReply: m.faults().shortReply(1, FaultSwitches::Always); break;
    }
}

TEST_P(FamilyBE2E, EveryFaultOfAReadEndsAfterTheAttemptsWithError2)
{
    const TTovar t = product(kind(), 3);
    // Product 9 is written before any fault, so a successful read would have something to return.
    ASSERT_TRUE(write(9, t));
    const Limits l = readLimits(kind());
    // Bytes per attempt for the bound: the request with its address bytes, plus the product image
    // and the bytes around it in the reply.
    const int bytes = 2 + 5 + 1 + int(model->imageSize()) + 2;
    for (Fault f : {Fault::Silence, Fault::WrongEcho, Fault::BadChecksum, Fault::ShortReply}) {
        SCOPED_TRACE(faultName(f));
        inject(*model, f);
        dev.Tovar = TTovar{};
        const Run r = run([&] { return read(9); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(ExchangeError, 2);
        EXPECT_EQ(r.attempts, l.attempts);
        EXPECT_LE(r.elapsedUs, bound(l, bytes));
        // Under silence every attempt must at least wait out its address echo, for example 3 × 200
        // ms on kind 1.
        if (f == Fault::Silence) {
            EXPECT_GE(r.elapsedUs, int64_t(l.attempts) * l.address * 1000);
        }
        if (f == Fault::WrongEcho) {
            EXPECT_EQ(frameBytesSent(), 0) << "a wrong address echo stops the attempt before the frame";
        }
        EXPECT_TRUE(dev.Tovar.Code.isEmpty()) << "nothing stored";
    }

    // A fault that passes: the next attempt brings the product.
    model->faults().clear();
    // A fault count of 1 spoils only the first reply, so the second attempt brings the product.
    model->faults().badChecksum(1);
    const Run r = run([&] { return read(9); });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.attempts, 2);
    expectSameProduct(dev.Tovar, readBack(kind(), t), 9);
}

TEST_P(FamilyBE2E, EveryFaultOfAWriteEndsAfterTheAttemptsWithError2)
{
    const Limits l = writeLimits(kind());
    const int bytes = 2 + 4 + int(model->imageSize()) + 1 + 3;
    std::vector<Fault> faults{Fault::Silence, Fault::WrongEcho};
    // The other kinds' writes get no reply, so only silence and a wrong echo are injected for
    // them.
    if (kind() == 1) { // the only write with a reply
        faults.push_back(Fault::ShortReply);
    }
    for (Fault f : faults) {
        SCOPED_TRACE(faultName(f));
        inject(*model, f);
        const Run r = run([&] { return write(10, product(kind(), 1)); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(ExchangeError, 2);
        EXPECT_EQ(r.attempts, l.attempts);
        EXPECT_LE(r.elapsedUs, bound(l, bytes));
    }
}

TEST_P(FamilyBE2E, BarcodeFaults)
{
    const Limits l = barcodeLimits(kind());
    for (Fault f : {Fault::Silence, Fault::ShortReply}) {
        SCOPED_TRACE(faultName(f));
        inject(*model, f);
        dev.LastBarCode = QStringLiteral("kept");
        const Run r = run([&] { return dev.ReadBarCode(); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(ExchangeError, 2);
        EXPECT_EQ(r.attempts, l.attempts);
        // The 17 bytes cover the longest reply; the preset "kept" must survive every failure.
        EXPECT_LE(r.elapsedUs, bound(l, 2 + 5 + 17));
        EXPECT_EQ(dev.LastBarCode, QStringLiteral("kept"));
    }
}

TEST_P(FamilyBE2E, AccountingFaults)
{
    // Kind 1 gives three attempts and the others five. ProductNo 3 refers to accounting slot 2.
    const int attemptsOfKind = kind() == 1 ? 3 : 5;
    dev.ProductNo = 3;
    if (kind() != 13) { // the only kind without an accounting read
        for (Fault f : {Fault::Silence, Fault::BadChecksum, Fault::ShortReply}) {
            SCOPED_TRACE(faultName(f));
            inject(*model, f);
            dev.Uchet = 5;
            const Run r = run([&] { return dev.ReadUchet(); });
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(ExchangeError, 2);
            EXPECT_EQ(r.attempts, attemptsOfKind);
            EXPECT_EQ(dev.Uchet, 5);
        }
    }

    // Clearing: address echo / frame echo (/ kind 1's reply) time-outs.
    const Limits clear = kind() == 1   ? Limits{200, 200, 200, 3}
                         : kind() == 9 ? Limits{250, 500, 0, 5}
                         : kind() <= 3 ? Limits{100, 100, 0, 5}
                                       : Limits{20, 200, 0, 5};
    // After each failed clear, slot 2 must still hold 1000, so the device never received a
    // complete clear.
    ASSERT_TRUE(model->setAccounting(2, 1000));
    for (Fault f : {Fault::Silence, Fault::WrongEcho}) {
        SCOPED_TRACE(faultName(f));
        inject(*model, f);
        const Run r = run([&] { return dev.ClearUchet(); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(ExchangeError, 2);
        EXPECT_EQ(r.attempts, clear.attempts);
        EXPECT_LE(r.elapsedUs, bound(clear, 2 + 7 + 3));
        EXPECT_EQ(model->accounting(2), 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FamilyBE2E, ::testing::Values(1, 2, 3, 5, 9, 13),
                         [](const ::testing::TestParamInfo<int> &info) { return "Kind" + std::to_string(info.param); });

// ---------------------------------------------------------------------------
// What single kinds have

using FamilyBKindE2E = FamilyBFixture;

TEST_F(FamilyBKindE2E, Kind1LockAndUnlock)
{
    setUpKind(1);
    auto &m = static_cast<Dork20Model &>(*model);
    ASSERT_TRUE(dev.LockBase()) << ExchangeError;
    EXPECT_TRUE(m.isLocked());
    ASSERT_TRUE(dev.UnlockBase()) << ExchangeError;
    EXPECT_FALSE(m.isLocked());

    // Once, with the lock's longer address echo time-out.
    inject(m, Fault::Silence);
    // A lock is tried once, waiting 300 ms for the address echo; the 10 ms margin covers the time
    // on the line.
    Run r = run([&] { return dev.LockBase(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(r.attempts, 1);
    EXPECT_GE(r.elapsedUs, 300000);
    EXPECT_LE(r.elapsedUs, 300000 + 10000);
    inject(m, Fault::ShortReply);
    // The unlock waits 200 + 200 + 200 ms once, so it ends within 620 ms.
    r = run([&] { return dev.UnlockBase(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.attempts, 1);
    EXPECT_LE(r.elapsedUs, 600000 + 20000);
}

TEST_F(FamilyBKindE2E, Kind1WriteChecksSendNothing)
{
    setUpKind(1);
    TTovar t = product(1, 1);
    // A letter in the code is refused with error 6, and section 9 (outside 1..8) with error 8.
    // Both checks fail before anything is sent, so the trace stays empty.
    t.Code = QStringLiteral("12A");
    Run r = run([&] { return write(1, t); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 6);
    t = product(1, 1);
    t.Section = 9;
    r = run([&] { return write(1, t); });
    EXPECT_EQ(ExchangeError, 8);
    EXPECT_TRUE(line().trace().empty());
}

TEST_F(FamilyBKindE2E, Kind5Version)
{
    setUpKind(5);
    auto &m = static_cast<Dork70Model &>(*model);
    ASSERT_TRUE(m.setVersion("0140"));
    ASSERT_TRUE(dev.CheckConnection()) << ExchangeError;
    EXPECT_EQ(dev.Version5, QStringLiteral("0140"));

    // A failed query: asked once, the version forgotten, the code left as it was.
    inject(m, Fault::BadChecksum);
    dev.MarkupRates[0][0] = 5;
    const Run r = run([&] { return dev.CheckConnection(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, Unchanged);
    EXPECT_EQ(r.attempts, 1);
    EXPECT_LE(r.elapsedUs, 420000 + 20000);
    EXPECT_EQ(dev.Version5, QStringLiteral("-1"));
}

TEST_F(FamilyBKindE2E, Kind9VersionDecidesThePriceCoding)
{
    setUpKind(9);
    auto &m = static_cast<Dork51Model &>(*model);

    // Version unknown ("-1"): BCD prices.
    TTovar piece = product(9, 2);
    piece.Vesi = 0;
    piece.Price = money("1500");
    ASSERT_TRUE(write(1, piece));
    EXPECT_EQ(model->product(0).price, "00150000");

    ASSERT_TRUE(m.setVersion("0150"));
    ASSERT_TRUE(dev.CheckConnection());
    EXPECT_EQ(dev.Version9, QStringLiteral("0150"));
    EXPECT_TRUE(m.binaryPrices());

    // New coding: piece products binary kopecks, weighed ones BCD.
    piece.Price = money("1999999.99");
    ASSERT_TRUE(write(1, piece)) << ExchangeError;
    EXPECT_EQ(model->image(0)[14], 0x0B);
    EXPECT_EQ(model->product(0).priceBinary, 199999999u);
    TTovar weighed = product(9, 3);
    weighed.Vesi = 1;
    weighed.Price = money("12.34");
    ASSERT_TRUE(write(2, weighed));
    EXPECT_EQ(model->product(1).price, "00001234");
    ASSERT_TRUE(read(1));
    EXPECT_EQ(dev.Tovar.Price, money("1999999.99"));
    ASSERT_TRUE(read(2));
    EXPECT_EQ(dev.Tovar.Price, money("12.34"));

    // An eight-byte reply is taken, a seven-byte one refused after five tries.
    m.setVersionReplyLength(8);
    ASSERT_TRUE(dev.CheckConnection());
    EXPECT_EQ(dev.Version9, QStringLiteral("0150"));
    // A seven-byte version reply is refused, all five attempts fail, and Version9 falls back to
    // "-1".
    m.setVersionReplyLength(7);
    const Run r = run([&] { return dev.CheckConnection(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(r.attempts, 5);
    // 20 / 200 / the 50 ms wait and the read of up to 8 bytes (20 ms each
    // plus 100 ms at most).
    EXPECT_LE(r.elapsedUs, 5 * (470000 + 20000));
    EXPECT_EQ(dev.Version9, QStringLiteral("-1"));
}

TEST_F(FamilyBKindE2E, Kind9UnknownFirmwareRefusesWrites)
{
    setUpKind(9);
    auto &m = static_cast<Dork51Model &>(*model);
    // With firmware "0012" the price coding is unknown. Writes are refused with error 28 and
    // nothing sent, and reads leave the price empty.
    ASSERT_TRUE(m.setVersion("0012"));
    ASSERT_TRUE(dev.CheckConnection());
    EXPECT_EQ(dev.Version9, QStringLiteral("0012"));
    Run r = run([&] { return write(1, product(9, 1)); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 28);
    EXPECT_TRUE(line().trace().empty());

    // A read brings everything but the price.
    FamilyBProduct p;
    p.code = "000000004321";
    p.price = "00001234";
    p.section = 4;
    p.name = cp1251(QStringLiteral("Чай"));
    ASSERT_TRUE(model->setProduct(0, p));
    ASSERT_TRUE(read(1));
    EXPECT_EQ(dev.Tovar.Code, QStringLiteral("4321"));
    EXPECT_EQ(dev.Tovar.Price, Currency());
    EXPECT_EQ(dev.Tovar.Section, 4);
}

TEST_F(FamilyBKindE2E, Kind13Clock)
{
    setUpKind(13);
    auto &m = static_cast<Tr4Model &>(*model);
    // The emulator must have received exactly one clock set, carrying the date and time given.
    ASSERT_TRUE(dev.SetClock(QTime(23, 59, 58), QDate(2031, 12, 30))) << ExchangeError;
    EXPECT_EQ(m.clockSets(), 1);
    ASSERT_TRUE(m.clockDateTime());
    EXPECT_EQ(*m.clockDateTime(), QDateTime(QDate(2031, 12, 30), QTime(23, 59, 58)));

    inject(m, Fault::ShortReply);
    const Run r = run([&] { return dev.SetClock(QTime(1, 2, 3), QDate(2024, 1, 1)); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(r.attempts, 5);
    // Five attempts, each within 100 + 200 + 500 ms plus 30 ms for the line.
    EXPECT_LE(r.elapsedUs, 5 * (800000 + 30000));
}

// Every wait starts when what it answers has left the line: a device that
// answers each request 190 ms after it came in whole meets the 200 ms of both
// echoes of "ДОРК - 20", although the 29-byte write frame alone takes 33 ms
// on the wire at 9600 baud.
TEST_F(FamilyBKindE2E, AnswerJustInsideTheEchoTimeOutAfterALongFrame)
{
    setUpKind(1);
    // A reply 190 ms after each request is complete fits the 200 ms echo time-outs only if timing
    // starts after the last byte has been sent.
    model->setAnswerDelayUs(190000);
    const Run r = run([&] { return write(7, product(1, 7)); });
    EXPECT_TRUE(r.ok) << ExchangeError;
    EXPECT_EQ(r.attempts, 1);
    EXPECT_EQ(model->frames(4), 1);
    EXPECT_EQ(model->product(6).code, "000460000007");
}

// ---------------------------------------------------------------------------
// The time-outs and attempts of every operation of every kind

enum class Op {
    // opName indexes its table by this order, so a new value needs a name at the same position.
    ReadProduct, WriteProduct, ReadAccounting, ClearAccounting, Barcode, Lock, Unlock, BlockInfo, TapeRecord,
    RecordCount, ClearTape, FreeSums, ClearFreeSums, Version, Rates, SetClock,
};

const char *opName(Op op)
{
    static const char *const names[] = {
        "read product", "write product", "read accounting", "clear accounting", "barcode", "lock", "unlock",
        "block information", "tape record", "record count", "clear tape", "free sums", "clear free sums",
        "version", "rates", "set clock",
    };
    return names[int(op)];
}

// Steps marked No are skipped when cases are built and add nothing to the waits.
constexpr int No = -1; // the step does not exist

// Address-echo, frame-echo and reply time-outs in milliseconds, attempts.
struct Cell {
    std::vector<int> kinds; // the kinds of one column
    Op op;
    int address, frame, reply, attempts;
    // Added to the reply time-out when silence starts from the reply: for kind 9's version query,
    // 50 + 8 × 20 + 100 = 310 ms.
    int readAfterMs = 0; // a read of up to 8 bytes after the reply wait
};

// The link's table, row by row.
const Cell kCells[] = {
    {{1}, Op::ReadProduct, 200, 200, 200, 3},
    {{2, 3}, Op::ReadProduct, 200, 200, 400, 5},
    {{5}, Op::ReadProduct, 200, 200, 200, 5},
    {{9}, Op::ReadProduct, 200, 250, 500, 5},
    {{13}, Op::ReadProduct, 200, 200, 200, 5},
    {{1}, Op::WriteProduct, 200, 200, 200, 3},
    {{2, 3}, Op::WriteProduct, 200, 400, No, 5},
    {{5}, Op::WriteProduct, 20, 250, No, 5},
    {{9}, Op::WriteProduct, 250, 500, No, 5},
    {{13}, Op::WriteProduct, 20, 250, No, 5},
    {{1}, Op::ReadAccounting, 200, 200, 200, 3},
    {{2, 3}, Op::ReadAccounting, 100, 300, 400, 5},
    {{5}, Op::ReadAccounting, 20, 200, 250, 5},
    {{9}, Op::ReadAccounting, 20, 250, 500, 5},
    {{1}, Op::ClearAccounting, 200, 200, 200, 3},
    {{2, 3}, Op::ClearAccounting, 100, 100, No, 5},
    {{5}, Op::ClearAccounting, 20, 200, No, 5},
    {{9}, Op::ClearAccounting, 250, 500, No, 5},
    {{13}, Op::ClearAccounting, 20, 200, No, 5},
    {{1}, Op::Barcode, 200, 200, 200, 1},
    {{2, 3}, Op::Barcode, 100, No, 200, 1},
    {{5}, Op::Barcode, 100, No, 200, 1},
    {{9}, Op::Barcode, 100, No, 200, 5},
    {{13}, Op::Barcode, 100, No, 200, 1},
    {{1}, Op::Lock, 300, 200, 200, 1},
    {{1}, Op::Unlock, 200, 200, 200, 1},
    {{2, 3}, Op::BlockInfo, 100, 100, 150, 5},
    {{5}, Op::BlockInfo, 100, 100, 150, 3},
    {{2, 3}, Op::TapeRecord, 100, 200, 150, 5},
    {{5}, Op::TapeRecord, 100, 200, 150, 3},
    {{9}, Op::TapeRecord, 100, 500, 500, 3},
    {{9}, Op::RecordCount, 100, 500, No, 1},
    {{2, 3}, Op::ClearTape, 100, 500, No, 1},
    {{5}, Op::ClearTape, 100, 500, No, 1},
    {{9}, Op::ClearTape, 100, 500, No, 1},
    {{5}, Op::FreeSums, 20, 200, 200, 1},
    {{9}, Op::FreeSums, 20, 200, 200, 1},
    {{5}, Op::ClearFreeSums, 20, 200, No, 1},
    {{9}, Op::ClearFreeSums, 20, 200, No, 1},
    {{5}, Op::Version, 20, 200, 200, 1},
    // A fixed 50 ms wait, then one read of up to 8 bytes bounded by the
    // line's read time-outs (20 ms a byte plus 100 ms).
    {{9}, Op::Version, 20, 200, 50, 5, 8 * 20 + 100},
    {{5}, Op::Rates, 20, 250, 250, 1},
    {{13}, Op::SetClock, 100, 200, 500, 5},
};

// The silent wait of every attempt: from the end of its last character,
// either way, to the address byte of the next attempt or the end of the
// operation.
std::vector<int64_t> silentWaits(const std::vector<TraceEntry> &trace, int64_t endUs)
{
    std::vector<int64_t> starts;
    for (const TraceEntry &e : trace) {
        if (e.dir == Direction::ToDevice && e.symbol.ninth == Parity::Mark)
            starts.push_back(e.symbol.startUs);
    }
    std::vector<int64_t> waits;
    for (size_t i = 0; i < starts.size(); ++i) {
        // Only characters lying wholly inside the attempt's window count, so a late answer to an
        // earlier attempt cannot shorten the measured wait.
        const int64_t next = i + 1 < starts.size() ? starts[i + 1] : endUs;
        int64_t last = starts[i];
        for (const TraceEntry &e : trace) {
            if (e.symbol.startUs >= starts[i] && e.symbol.endUs <= next)
                last = std::max(last, e.symbol.endUs);
        }
        waits.push_back(next - last);
    }
    return waits;
}

TEST_F(FamilyBKindE2E, EveryOperationWaitsOutItsTimeOutsForItsAttempts)
{
    using Step = FamilyBModel::Step;
    // Every kind of every cell, silent from each step the operation has.
    struct Case {
        int kind;
        const Cell *cell;
        Step step;
        int timeoutMs;
    };
    std::vector<Case> cases;
    for (const Cell &c : kCells) {
        for (int kind : c.kinds) {
            // Silence starts at each step the operation has: at the address echo, at the frame
            // echo, or at the reply. Each case expects the wait of that step.
            cases.push_back({kind, &c, Step::AddressEcho, c.address});
            if (c.frame != No)
                cases.push_back({kind, &c, Step::FrameEcho, c.frame});
            if (c.reply != No)
                cases.push_back({kind, &c, Step::Reply, c.reply + c.readAfterMs});
        }
    }
    for (const Case &stage : cases) {
        const Cell &c = *stage.cell;
        const int kind = stage.kind;
        SCOPED_TRACE(::testing::Message() << "kind " << kind << ", " << opName(c.op) << ", silent from step "
                                          << int(stage.step));
        // The port is closed before setUpKind, so the old line is released before the model it is
        // attached to is replaced.
        dev.Port.Close();
        setUpKind(kind);
        // Tape kinds get block 1 so that tape operations have data to address. Kind 9 counts
        // records from 0, the others from 1.
        if (auto *tape = dynamic_cast<BlockTapeModel *>(model.get())) {
            BlockTapeBlock block;
            block.tapeNumber = BlockTapeBlock::Current;
            block.lines.resize(1);
            ASSERT_TRUE(tape->setBlock(1, block));
        }
        model->silenceFrom(stage.step);
        dev.ProductNo = 1;
        dev.Tovar = product(kind, 1);
        dev.KLBlockNo = 1;
        dev.KLRecordNo = kind == 9 ? 0 : 1;
        const Run r = run([&] {
            switch (c.op) {
            case Op::ReadProduct: return dev.ReadTovar();
            case Op::WriteProduct: return dev.WriteTovar();
            case Op::ReadAccounting: return dev.ReadUchet();
            case Op::ClearAccounting: return dev.ClearUchet();
            case Op::Barcode: return dev.ReadBarCode();
            case Op::Lock: return dev.LockBase();
            case Op::Unlock: return dev.UnlockBase();
            case Op::BlockInfo: return dev.ReadKLInfo();
            case Op::TapeRecord: return dev.ReadKLRecord();
            case Op::RecordCount: return dev.ReadKLCount();
            case Op::ClearTape: return dev.ClearKL();
            case Op::FreeSums: return dev.ReadFreeSums();
            case Op::ClearFreeSums: return dev.ClearFreeSums();
            case Op::Version: return dev.CheckConnection();
            case Op::Rates: return dev.ReadKLRates();
            case Op::SetClock: return dev.SetClock(QTime(1, 2, 3), QDate(2024, 1, 2));
            }
            return true;
        });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.attempts, c.attempts);
        const std::vector<int64_t> waits = silentWaits(line().trace(), clock.nowUs());
        for (size_t i = 0; i < waits.size(); ++i) {
            // Every attempt must wait at least its time-out and at most 100 µs longer.
            EXPECT_GE(waits[i], int64_t(stage.timeoutMs) * 1000) << "attempt " << i + 1;
            EXPECT_LE(waits[i], int64_t(stage.timeoutMs) * 1000 + 100) << "attempt " << i + 1;
        }
    }
}

// Images the emulator builds field by field read as the kind decodes them.
TEST_F(FamilyBKindE2E, ReadsImagesTheDeviceHolds)
{
    struct Case {
        int kind;
        FamilyBProduct p;
        const char *code;
        QString name;
        const char *price;
        int section, tg, vesi;
    };
    FamilyBProduct k1;
    k1.code = "000004601234";
    k1.price = "0000012345";
    k1.section = 2;
    k1.name = koi7(QStringLiteral("Молоко"));
    FamilyBProduct k2;
    k2.code = "0000ABCD1234";
    // codeZeros = 4 leaves "0000ABCD1234" read as "ABCD1234". Kind 5's blank-led code "
    // 000000123" reads as "123".
    k2.codeZeros = 4;
    k2.vesi = 1;
    k2.price = "0001234567";
    k2.section = 7;
    k2.name = koi7(QStringLiteral("сыр"));
    FamilyBProduct k5;
    k5.code = "   000000123";
    k5.section = 12;
    k5.vesi = 1;
    k5.tg = 33;
    k5.price = "00123456";
    k5.name = cp1251(QStringLiteral("Кефир 1%"));
    FamilyBProduct k9 = k5;
    k9.code = "000000000ABC";
    FamilyBProduct k13;
    k13.price = "0000001500";
    // KOI-7 names read back in upper case ("сыр" becomes "СЫР"). Kind 13's image sets only a
    // price, giving 1.5, section 1, an empty code and a null name.
    const Case cases[] = {
        {1, k1, "4601234", QStringLiteral("МОЛОКО      "), "123.45", 2, 0, 0},
        {3, k2, "ABCD1234", QStringLiteral("СЫР         "), "12345.67", 7, 0, 1},
        {5, k5, "123", QStringLiteral("Кефир 1%         "), "1234.56", 12, 33, 1},
        {9, k9, "ABC", QStringLiteral("Кефир 1%         "), "1234.56", 12, 33, 1},
        {13, k13, "", QString(), "1.5", 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        dev.Port.Close();
        setUpKind(c.kind);
        ASSERT_TRUE(model->setProduct(99, c.p));
        ASSERT_TRUE(read(100)) << ExchangeError;
        EXPECT_EQ(dev.Tovar.Code, QString::fromLatin1(c.code));
        EXPECT_EQ(dev.Tovar.Name, c.name);
        EXPECT_EQ(dev.Tovar.Price, money(c.price));
        EXPECT_EQ(dev.Tovar.Section, c.section);
        EXPECT_EQ(dev.Tovar.TG, c.tg);
        EXPECT_EQ(dev.Tovar.Vesi, c.vesi);
    }
}

TEST_F(FamilyBKindE2E, BcdDigitAboveNineInDeviceDataStoresNothing)
{
    setUpKind(2);
    FamilyBProduct p;
    p.code = "000000000042";
    // The digit A in the BCD price makes the reply undecodable. The read ends at once with error
    // 2, without a second attempt, and leaves Tovar empty.
    p.price = "00000012A4";
    ASSERT_TRUE(model->setProduct(4, p));
    dev.Tovar = TTovar{};
    const Run r = run([&] { return read(5); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(r.attempts, 1) << "no further attempt";
    EXPECT_TRUE(dev.Tovar.Code.isEmpty());

    // A nibble above nine in the accounting bytes is refused in the same way, and Uchet keeps its
    // preset 8.
    ASSERT_TRUE(model->setAccountingBytes(4, {0x00, 0x0C, 0x00, 0x00}));
    dev.Uchet = 8;
    EXPECT_FALSE(dev.ReadUchet());
    EXPECT_EQ(ExchangeError, 2);
    EXPECT_EQ(dev.Uchet, 8);
}

} // namespace
