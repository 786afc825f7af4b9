// The control-tape and free-sum operations end to end: a session whose
// active base is a scanner at device number 12, its real driver, and the
// scanner's emulator on an emulated line in virtual time.

#include "core/config.h"
#include "drivers/scanners/familyb.h"
#include "drivers/scanners/familycd.h"
#include "exchange/simline.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/tapeoperations.h"
#include "sim/scanners/familybmodels.h"
#include "sim/scanners/familycdmodels.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace kvelto;

namespace {

// Wraps UTF-8 literals as QString so the Cyrillic texts the code under test returns can be
// compared directly.
QString q(const char *s) { return QString::fromUtf8(s); }

// A host that answers every message with Yes and keeps it in shown, keeps each run's text in
// status, and lets a test act from inside an operation through onEvents, called on each
// processEvents, and onProgress, called on each progress step.
class RecordingHost : public OperationHost {
public:
    std::vector<Message> shown;
    std::vector<QString> status;
    int maximum = 0, position = 0;
    // Starts true; tests check it is true again after a tape read, including one that failed, so
    // the grids are switched back on.
    bool gridsEnabled = true;
    std::function<void()> onEvents;
    std::function<void()> onProgress;
    MessageAnswer showMessage(const Message &m) override { shown.push_back(m); return MessageAnswer::Yes; }
    void progressBegin(int m) override { maximum = m; position = 0; }
    void setProgressMaximum(int m) override { maximum = m; }
    // The position is stored before onProgress runs, so a hook reading the host sees the step just
    // reached.
    void setProgressPosition(int p) override
    {
        position = p;
        if (onProgress)
            onProgress();
    }
    int progressPosition() const override { return position; }
    int progressMaximum() const override { return maximum; }
    void setStatusText(const QString &) override {}
    void hideStatusText() override {}
    void setTrayHint(const QString &) override {}
    void processEvents() override
    {
        if (onEvents)
            onEvents();
    }
    int runsOpen = 0; // frames begun and not ended
    // Only the text is kept; the two flags are ignored. Tests compare status with the single run
    // they expect and check that runsOpen returns to 0.
    void beginRun(const QString &text, bool, bool) override
    {
        status.push_back(text);
        ++runsOpen;
    }
    void endRun() override { --runsOpen; }
    void setTapeGridsEnabled(bool on) override { gridsEnabled = on; }
};

// The emulator's address of device number 12.
std::vector<uint8_t> addressOf12(int kind)
{
    // Kinds 10 and 15 address device number 12 as the two bytes 0x00 0x0C, with 12 as a byte
    // value. All other kinds use the single byte 0x12, the digits of 12 read as hex.
    if (kind == 10 || kind == 15)
        return {0x00, 0x0C};
    return {0x12};
}

// A session on one scanner of kind `Kind` at device number 12.
template <class Model, int Kind>
class TapeSession : public ::testing::Test {
protected:
    // The order matters: drivers are registered before the device list is saved, base 1 is made
    // active before the session is built, and session, BaseOperations and TapeOperations are built
    // in turn because each takes the one before by reference.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        registerFamilyBDrivers();
        registerFamilyCDDrivers();
        env.clock = &clock;
        // The port number is ignored, and every line the session opens is a new SimLine on the
        // shared virtual clock, attached to the one model. linesMade therefore counts connections;
        // a request refused before any exchange leaves it at 0.
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            ++linesMade;
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(model);
            return line;
        };
        DeviceConfigs d{};
        d[0].Used = true;
        d[0].Kind = Kind;
        d[0].DeviceNum = 12;
        d[0].ComNum = 1;
        d[0].BaudRate = 9600;
        d[0].UserString = q("Касса 1");
        // noComma is read here, so a subclass must set it in its constructor, which gtest runs
        // before SetUp, as Dork51NoKopecks does.
        d[0].NoComma = noComma;
        auto secrets = makeFileSecretStore(dir.filePath(QStringLiteral(".secrets")));
        ASSERT_TRUE(SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), secrets.get(), nullptr));
        IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        cfg::set(ini, cfg::ActiveBase, 1);
        session = std::make_unique<BaseSession>(dir.path(), nullptr, env);
        session->activate();
        ops = std::make_unique<BaseOperations>(*session, host);
        // The tape operations fill the fixture's own directory, lines and sums tables, which the
        // tests read directly.
        tape = std::make_unique<TapeOperations>(*ops, directory, lines, sums);
    }
    // Registers null for every family B kind and for kinds 10 and 15, so no driver registration
    // outlives the test.
    void TearDown() override
    {
        for (int k : familyb::Kinds)
            registerDriver(k, nullptr);
        registerDriver(10, nullptr);
        registerDriver(15, nullptr);
    }

    // There is no bounds check; tests assert lines.size() before calling this.
    const KLRow &line(int i) const { return lines.rows()[size_t(i)]; }

    QTemporaryDir dir;
    VirtualClock clock{10000000};
    DeviceEnvironment env;
    // The model answers at the address that addressOf12 gives for the fixture's kind, matching
    // DeviceNum 12 in the saved device list.
    Model model{addressOf12(Kind)};
    RecordingHost host;
    int linesMade = 0;
    bool noComma = false;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<BaseOperations> ops;
    RowVector<KLInfoRow> directory;
    RowVector<KLRow> lines;
    RowVector<FreeSumRow> sums;
    std::unique_ptr<TapeOperations> tape;
};

// ---------------------------------------------------------------------------
// Block tapes

class Dork30Tape : public TapeSession<Dork30Model, 2> {
protected:
    // Products 1..3 in the device's base.
    void stockProducts()
    {
        // Product n goes into slot n-1 with code 460000000000+n and a ten-digit price of n*1050
        // hundredths. For example, n=2 gives "0000002100", which the reads expect as 21 units.
        // Only product 2 is weighed.
        for (int n = 1; n <= 3; ++n) {
            FamilyBProduct p;
            p.code = QStringLiteral("%1").arg(460000000000LL + n).toStdString();
            p.price = QStringLiteral("%1").arg(n * 1050, 10, 10, QLatin1Char('0')).toStdString();
            p.section = n;
            p.vesi = n == 2;
            p.name = "BREAD " + std::to_string(n);
            ASSERT_TRUE(model.setProduct(n - 1, p));
        }
    }
};

TEST_F(Dork30Tape, TheDirectoryEndsAtTheCurrentTape)
{
    // Block 3 is the current tape and block 4 comes after it, so the directory stops at block 3
    // and frames(5) counts exactly three block requests.
    model.setBlock(1, {.tapeNumber = 41, .closed = QDate(2024, 11, 4), .lines = {{.product = 1}, {.product = 2}}});
    model.setBlock(2, {.tapeNumber = 42, .closed = QDate(2024, 11, 5), .lines = {{.product = 3}}});
    model.setBlock(3, {.tapeNumber = BlockTapeBlock::Current, .lines = {{.product = 1}}});
    model.setBlock(4, {.tapeNumber = 43, .closed = QDate(2024, 11, 6), .lines = {{.product = 2}}});

    ASSERT_EQ(tape->ReadKLInfoMMClick(), 0);
    EXPECT_TRUE(host.shown.empty());
    ASSERT_EQ(directory.size(), 3);
    EXPECT_EQ(model.frames(5), 3); // block 4 is never asked for
    // Each tuple holds the row number, the tape number text, the closing date as dd.MM.yy and the
    // number of lines. The current tape is shown as "Текущая" with an empty date.
    const std::vector<std::tuple<int, QString, QString, int>> expected = {
        {1, q("41"), q("04.11.24"), 2}, {2, q("42"), q("05.11.24"), 1}, {3, q("Текущая"), QString(), 1}};
    for (int i = 0; i < 3; ++i) {
        const KLInfoRow &r = directory.row(i);
        EXPECT_EQ(std::tie(r.Number, r.KLNumber, r.KLDate, r.SaleCount), expected[size_t(i)]) << i;
    }
    EXPECT_EQ(tape->blocksRead(), 3);
    EXPECT_EQ(host.status, std::vector<QString>{q("Чтение блоков КЛ")});
    EXPECT_EQ(ops->state().Busy, BusyIdle);
}

TEST_F(Dork30Tape, AnEmptyBlockEndsTheDirectoryWithoutARow)
{
    model.setBlock(1, {.tapeNumber = 41, .closed = QDate(2024, 11, 4), .lines = {{.product = 1}}});
    // An empty block ends the directory before the current tape is reached. Blocks 1 and 2 are
    // requested, block 3 is not, and only block 1 becomes a row.
    model.setBlock(2, {.tapeNumber = BlockTapeBlock::Empty});
    model.setBlock(3, {.tapeNumber = BlockTapeBlock::Current});

    ASSERT_EQ(tape->ReadKLInfoMMClick(), 0);
    ASSERT_EQ(directory.size(), 1);
    EXPECT_EQ(directory.row(0).KLNumber, q("41"));
    EXPECT_EQ(model.frames(5), 2);
    EXPECT_EQ(tape->blocksRead(), 1);
}

TEST_F(Dork30Tape, ReadsTheSelectedBlockWithTheProductsOfTheDevice)
{
    stockProducts();
    model.setBlock(1, {.tapeNumber = 41, .closed = QDate(2024, 11, 4), .lines = {{.product = 1}}});
    // A quantity of 1250 comes back as Kol 1.25, and isReturn turns PrRet into "Возврат".
    model.setBlock(2, {.tapeNumber = BlockTapeBlock::Current,
                       .lines = {{.product = 2, .quantity = 1250}, {.product = 3, .isReturn = true, .quantity = 2000}}});
    ASSERT_EQ(tape->ReadKLInfoMMClick(), 0);

    // Index 1 selects the second directory row, the current tape. Each line's product is fetched
    // from the device by number: two tape records plus two product reads give frames(6)==2 and
    // frames(3)==2.
    ASSERT_EQ(tape->ReadKlMMClick(1), 0);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_TRUE(host.gridsEnabled);
    EXPECT_EQ(tape->selectedTape().KLNumber, q("Текущая"));
    EXPECT_EQ(tape->selectedTape().SaleCount, 2);
    ASSERT_EQ(lines.size(), 2);
    const KLRow &a = line(0), &b = line(1);
    EXPECT_EQ(a.Number, 1);
    EXPECT_EQ(a.NumInBase, 2);
    EXPECT_EQ(a.Name, q("BREAD 2"));
    EXPECT_EQ(a.BarCode, q("460000000002"));
    EXPECT_EQ(a.Price, Currency::fromUnits(21));
    EXPECT_EQ(a.Section, 2);
    EXPECT_TRUE(a.Vesi);
    EXPECT_DOUBLE_EQ(a.Kol, 1.25);
    EXPECT_EQ(a.PrRet, q("Продажа"));
    EXPECT_EQ(a.DeviceName, q("Касса 1"));
    EXPECT_EQ(b.PrRet, q("Возврат"));
    EXPECT_FALSE(b.Vesi);
    EXPECT_TRUE(b.isNull(KLField::CheckNo)); // block tapes carry no checks
    EXPECT_EQ(model.frames(6), 2);
    EXPECT_EQ(model.frames(3), 2);
}

TEST_F(Dork30Tape, TheBarcodeRuleFollowsCalcCrcEan13)
{
    stockProducts();
    model.setBlock(1, {.tapeNumber = BlockTapeBlock::Current, .lines = {{.product = 1}, {.product = 2}}});
    ASSERT_EQ(tape->ReadKLInfoMMClick(), 0);

    ASSERT_EQ(tape->ReadKlMMClick(0), 0);
    EXPECT_EQ(line(0).BarCode, q("460000000001"));

    // The flag is read on each tape read, so rereading the same selection without reading the
    // directory again already completes the 12-digit codes with a check digit.
    cfg::set(session->ini(), cfg::CalcCrcEan13, true);
    ASSERT_EQ(tape->ReadKlMMClick(0), 0);
    EXPECT_EQ(line(0).BarCode, q("4600000000015")); // 12 digits completed
    EXPECT_EQ(line(1).BarCode, q("4600000000022"));
}

TEST_F(Dork30Tape, AFailedRecordKeepsTheRowsBefore)
{
    stockProducts();
    model.setBlock(1, {.tapeNumber = BlockTapeBlock::Current,
                       .lines = {{.product = 1}, {.product = 2}, {.product = 3}, {.product = 1}}});
    ASSERT_EQ(tape->ReadKLInfoMMClick(), 0);
    // Block 1's third record fails. The two rows read before it stay, the result is 2, and the
    // link message uses the Information icon.
    model.failTapeRecordAt(1, 3);

    EXPECT_EQ(tape->ReadKlMMClick(0), 2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(line(1).NumInBase, 2);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, q("Ошибка связи с удаленной базой"));
    EXPECT_EQ(host.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(ops->state().AutomationResult, AutomationExchangeFailed);
    EXPECT_TRUE(host.gridsEnabled);
}

TEST_F(Dork30Tape, ClearingEmptiesTheTablesAndTheDevice)
{
    model.setBlock(1, {.tapeNumber = BlockTapeBlock::Current, .lines = {{.product = 1}}});
    ASSERT_EQ(tape->ReadKLInfoMMClick(), 0);
    // No request may use the port while the clearing runs.
    int steps = 0, refused = 0;
    // At every progress step of the clearing a ReadKLInfo request is posted; refused must equal
    // steps, so every one of them is turned down while the clearing holds the port.
    host.onProgress = [&] {
        ++steps;
        refused += ops->postRequest(AutomationRequest::ReadKLInfo, 8) ? 0 : 1;
    };
    // Virtual time is sampled so the test can require that the eight progress steps took at least
    // 8*50 ms.
    const int64_t before = clock.nowMs();

    ASSERT_EQ(tape->ClearKLMMClick(), 0);
    EXPECT_EQ(model.frames(7), 1);
    EXPECT_EQ(directory.size(), 0);
    EXPECT_EQ(host.position, 8);
    EXPECT_EQ(refused, steps);
    EXPECT_GE(clock.nowMs() - before, 8 * 50);
    EXPECT_FALSE(ops->busy());
}

TEST_F(Dork30Tape, AFailedClearingLeavesTheTables)
{
    model.setBlock(1, {.tapeNumber = BlockTapeBlock::Current, .lines = {{.product = 1}}});
    ASSERT_EQ(tape->ReadKLInfoMMClick(), 0);
    // With the device silent the clearing fails with result 2 and the Error icon, and the
    // directory keeps its one row.
    model.faults().silence();

    EXPECT_EQ(tape->ClearKLMMClick(), 2);
    EXPECT_EQ(directory.size(), 1);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, q("Ошибка связи с удаленной базой"));
    EXPECT_EQ(host.shown[0].icon, MessageIcon::Error);
    EXPECT_FALSE(ops->busy());
}

TEST_F(Dork30Tape, AutomationReadsTheDirectoryFromTheQueue)
{
    model.setBlock(1, {.tapeNumber = 41, .closed = QDate(2024, 11, 4), .lines = {{.product = 1}}});
    model.setBlock(2, {.tapeNumber = BlockTapeBlock::Current});
    int wakes = 0;
    // wake counts the calls the queue makes; two posts and two runs give 2.
    ops->wake = [&] { ++wakes; };

    // Posting only queues the request; frames(5) stays 0 until runQueuedRequests performs the
    // exchange.
    ASSERT_TRUE(ops->postRequest(AutomationRequest::ReadKLInfo, 8));
    EXPECT_EQ(model.frames(5), 0); // nothing runs inside the call
    ops->runQueuedRequests();
    EXPECT_EQ(directory.size(), 2);
    EXPECT_EQ(tape->blocksRead(), 2);
    EXPECT_TRUE(host.shown.empty());

    ASSERT_TRUE(ops->postRequest(AutomationRequest::ReadKL, 1, 1));
    ops->runQueuedRequests();
    EXPECT_EQ(lines.size(), 1);
    EXPECT_EQ(tape->selectedTape().KLNumber, q("41"));
    EXPECT_EQ(ops->state().AutomationResult, AutomationOk);
    EXPECT_EQ(wakes, 2);
}

using Dork50Tape = TapeSession<Dork50Model, 3>;

TEST_F(Dork50Tape, ReadingATapeNeedsTheDirectory)
{
    // -1 means no tape is selected. On kind 3 the read is refused with a message before any line
    // is opened, so linesMade stays 0.
    EXPECT_EQ(tape->ReadKlMMClick(-1), ResultNotRun);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, q("Во вкладке \"Информация о блоках КЛ\" необходимо выбрать контрольную ленту "));
    EXPECT_EQ(linesMade, 0);
}

// ---------------------------------------------------------------------------
// "ДОРК - 70": rates, free-sum lines, free sums

using Dork70Tape = TapeSession<Dork70Model, 5>;

// The product set at slot 6 is the one tape lines name as product 7. The rate tables hold
// hundredths of a percent, so 250, 500, 300, 700 and 1800 read as 2.5, 5, 3, 7 and 18. A markup
// comes back as a negative Discount.
TEST_F(Dork70Tape, RatesAndTaxComeFromTheBlocksTables)
{
    FamilyBProduct p;
    p.code = "000000000777";
    p.price = "00012345";
    p.section = 1;
    p.name = "ХЛЕБ";
    ASSERT_TRUE(model.setProduct(6, p));
    ASSERT_TRUE(model.setBlock(1, {.tapeNumber = 41, .closed = QDate(2024, 11, 5), .yearCarry = 1,
                                   .lines = {{.product = 7, .credit = true, .taxed = true, .rateNo = 2},
                                             {.product = 7, .markup = true, .rateNo = 1},
                                             {.freeSum = true, .sum = 12347856}}}));
    ASSERT_TRUE(model.setRates(1, {.markups = {250, 500}, .discounts = {300, 700}, .tax = 1800}));

    ASSERT_EQ(tape->ReadKLInfoMMClick(), 0);
    EXPECT_EQ(directory.row(0).KLDate, q("05.11.24"));
    ASSERT_EQ(tape->ReadKlMMClick(0), 0);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(line(0).Credit);
    EXPECT_DOUBLE_EQ(line(0).Nalog, 18);
    EXPECT_DOUBLE_EQ(line(0).Discount, 7);  // discount rate 2
    EXPECT_DOUBLE_EQ(line(1).Discount, -2.5); // markup rate 1, its sign flag set
    EXPECT_DOUBLE_EQ(line(1).Nalog, 0);
    const KLRow &free = line(2);
    EXPECT_EQ(free.NumInBase, 0);
    EXPECT_EQ(free.BarCode, q("--"));
    EXPECT_EQ(free.Name, q("Свободная сумма"));
    EXPECT_EQ(free.Sum, Currency::fromRaw(1234785600)); // 123478.56
    EXPECT_TRUE(free.isNull(KLField::Price));
    EXPECT_TRUE(free.isNull(KLField::Kol));
    EXPECT_EQ(model.frames(13), 2);
}

TEST_F(Dork70Tape, FreeSumsOfSixteenSections)
{
    // Sale and return sums are in hundredths: 1234550 is 12345.50, which is Currency raw
    // 123455000, four decimal places. Section 16's 100 is 1 unit. This kind reports 16 sections.
    model.setFreeSum(1, 1234550, 9990);
    model.setFreeSum(16, 100, 0);

    ASSERT_EQ(tape->FreeSumMMClick(), 0);
    ASSERT_EQ(sums.size(), 16);
    EXPECT_EQ(sums.rows()[0].Section, 1);
    EXPECT_EQ(sums.rows()[0].SaleSum, Currency::fromRaw(123455000)); // 12345.50
    EXPECT_EQ(sums.rows()[0].RetSum, Currency::fromRaw(999000));
    EXPECT_EQ(sums.rows()[15].SaleSum, Currency::fromUnits(1));
    EXPECT_EQ(host.maximum, 16);
    EXPECT_EQ(ops->state().Operation, OperationCode::None);
    EXPECT_EQ(host.runsOpen, 0);

    // Queued from automation: the same rows, the frame closed as well.
    ASSERT_TRUE(ops->postRequest(AutomationRequest::ReadFreeSums));
    ops->runQueuedRequests();
    EXPECT_EQ(sums.size(), 16);
    EXPECT_EQ(host.runsOpen, 0);
    EXPECT_EQ(ops->state().AutomationResult, AutomationOk);
}

TEST_F(Dork70Tape, AFailedFreeSumReadIsALinkError)
{
    model.faults().silence();
    EXPECT_EQ(tape->FreeSumMMClick(), 2);
    EXPECT_EQ(sums.size(), 0);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, q("Ошибка связи с удаленной базой"));
    EXPECT_EQ(ops->state().AutomationResult, AutomationExchangeFailed);
}

// Clearing sends one frame 11, empties the sums table and runs progress to 16. A fresh read then
// finds section 1 at zero.
TEST_F(Dork70Tape, ClearingFreeSums)
{
    model.setFreeSum(1, 1234550, 9990);
    ASSERT_EQ(tape->FreeSumMMClick(), 0);

    ASSERT_EQ(tape->ClearFreeSumMMClick(), 0);
    EXPECT_EQ(model.frames(11), 1);
    EXPECT_EQ(sums.size(), 0);
    EXPECT_EQ(host.position, 16);
    ASSERT_EQ(tape->FreeSumMMClick(), 0);
    EXPECT_EQ(sums.rows()[0].SaleSum, Currency());
}

// ---------------------------------------------------------------------------
// "ДОРК - 51": the running tape with its check totals

class Dork51Tape : public TapeSession<Dork51Model, 9> {
protected:
    // The base setup runs first, then the model reports firmware "0160"; the old-firmware test
    // replaces it with "0150".
    void SetUp() override
    {
        TapeSession::SetUp();
        ASSERT_TRUE(model.setVersion("0160"));
    }
    // A check of one item at `price` hundredths with a total of `total`.
    void check(int number, int64_t price, int percent, int64_t total)
    {
        // Each check is one item of quantity 1000 with totalBefore equal to price. Total 10999 on
        // 9999 gives Discount 10 and SumDisc 10.00, total 8999 gives -10 and -10.00, and an equal
        // total gives 0.
        ASSERT_TRUE(model.appendTapeItem({.check = number, .section = 2, .barcode = "460000000001",
                                          .quantity = 1000, .price = price, .numInBase = 5}));
        ASSERT_TRUE(model.appendTapeTotal({.check = number, .cashier = 3, .shift = 12, .time = QTime(10, 15),
                                           .credit = true, .discountPercent = percent, .totalBefore = price,
                                           .total = total, .itemCount = 1}));
    }
};

TEST_F(Dork51Tape, CheckTotalsCompleteTheirLines)
{
    ASSERT_TRUE(model.appendTapeDate(QDate(2024, 11, 5)));
    check(1, 9999, 10, 10999);  // a markup of 10 %
    check(2, 9999, 10, 8999);   // a discount of 10 %
    check(3, 5000, 0, 5000);

    ASSERT_EQ(tape->ReadKlMMClick(-1), 0);
    EXPECT_TRUE(host.shown.empty());
    ASSERT_EQ(lines.size(), 3); // the totals and the date line are no rows
    const KLRow &up = line(0), &down = line(1), &plain = line(2);
    EXPECT_EQ(up.Number, 2);
    EXPECT_EQ(up.CheckNo, 1);
    EXPECT_EQ(up.KLNo, 12);
    EXPECT_EQ(up.CashierNo, 3);
    EXPECT_EQ(up.Date, q("05.11.24"));
    EXPECT_EQ(up.Time, q("10:15"));
    EXPECT_TRUE(up.Credit);
    EXPECT_EQ(up.BarCode, q("460000000001"));
    EXPECT_DOUBLE_EQ(up.Discount, 10);
    EXPECT_DOUBLE_EQ(up.SumDisc, 10.00);
    EXPECT_EQ(up.Sum, Currency::fromRaw(1099900)); // 109.99
    EXPECT_DOUBLE_EQ(down.Discount, -10);
    EXPECT_DOUBLE_EQ(down.SumDisc, -10.00);        // symmetric rounding
    EXPECT_EQ(down.Sum, Currency::fromRaw(899900));  // 89.99
    EXPECT_DOUBLE_EQ(plain.Discount, 0);
    EXPECT_DOUBLE_EQ(plain.SumDisc, 0);
    EXPECT_EQ(plain.Sum, Currency::fromUnits(50));
    // Stopped at the end mark, not after 12288 records.
    EXPECT_EQ(model.frames(6), 8);
    EXPECT_EQ(host.position, host.maximum);
}

// The total claims 63 items but the table holds one row; it is applied to that row alone, giving
// 1500 hundredths, 15 units.
TEST_F(Dork51Tape, ATotalCountingMoreLinesThanTheTableStopsAtTheFirstRow)
{
    ASSERT_TRUE(model.appendTapeItem({.check = 1, .barcode = "77", .price = 1000}));
    ASSERT_TRUE(model.appendTapeTotal({.check = 1, .shift = 3, .discountPercent = 50, .totalBefore = 1000,
                                       .total = 1500, .itemCount = 63}));
    ASSERT_EQ(tape->ReadKlMMClick(-1), 0);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(line(0).Sum, Currency::fromUnits(15));
}

TEST_F(Dork51Tape, AFailedRecordKeepsTheRowsBefore)
{
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(model.appendTapeItem({.check = i, .barcode = "77", .price = 100 * i}));
    // The rows read before the failing record stay: prices 1.00 and 2.00, with result 2.
    model.failTapeRecordAt(2);
    EXPECT_EQ(tape->ReadKlMMClick(-1), 2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(line(1).Price, Currency::fromUnits(2));
}

TEST_F(Dork51Tape, AnOldFirmwareCannotReadTheTape)
{
    // Firmware "0150" is refused before any tape frame is sent: result 4, one message and
    // AutomationResult 10.
    ASSERT_TRUE(model.setVersion("0150"));
    ASSERT_TRUE(model.appendTapeItem({.barcode = "77", .price = 100}));
    EXPECT_EQ(tape->ReadKlMMClick(-1), 4);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, q("Установленная в ДОРК версия ПО не поддерживает функцию\r\n"
                                    "чтения контрольных лент. Необходимо обновление ПО ДОРК!"));
    EXPECT_EQ(ops->state().AutomationResult, 10);
    EXPECT_EQ(model.frames(6), 0);
}

TEST_F(Dork51Tape, TheDirectoryIsNotKeptByThisKind)
{
    // Reached only through automation: the first block fails.
    ASSERT_TRUE(ops->postRequest(AutomationRequest::ReadKLInfo, 8));
    ops->runQueuedRequests();
    EXPECT_EQ(directory.size(), 0);
    EXPECT_EQ(ops->state().AutomationResult, AutomationExchangeFailed);
}

class Dork51NoKopecks : public Dork51Tape {
protected:
    // Set here because SetUp reads noComma when it saves the device list.
    Dork51NoKopecks() { noComma = true; }
};

TEST_F(Dork51NoKopecks, AmountsAreHundredfold)
{
    // Without kopecks, free sums are whole units: 1234 and 5 become 1234 and 5 units, and this
    // kind reports 8 sections.
    model.setFreeSum(1, 1234, 5);
    ASSERT_TRUE(model.appendTapeItem({.check = 1, .section = 3, .price = 1234, .freeSum = true}));
    ASSERT_TRUE(model.appendTapeItem({.check = 1, .barcode = "77", .price = 1234}));

    ASSERT_EQ(tape->FreeSumMMClick(), 0);
    ASSERT_EQ(sums.size(), 8);
    EXPECT_EQ(sums.rows()[0].SaleSum, Currency::fromUnits(1234));
    EXPECT_EQ(sums.rows()[0].RetSum, Currency::fromUnits(5));

    // On the tape a free-sum line's 1234 is 1234 units, while a priced line still reads 1234 as
    // 12.34, Currency raw 123400.
    ASSERT_EQ(tape->ReadKlMMClick(-1), 0);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(line(0).Sum, Currency::fromUnits(1234)); // a free sum: no price
    EXPECT_EQ(line(1).Sum, Currency::fromRaw(123400)); // a priced line stays
}

// ---------------------------------------------------------------------------
// "ДОРК - 54": every record is a row

using Dork54Tape = TapeSession<Dork54Model, 15>;

TEST_F(Dork54Tape, RecordsBecomeRowsWithTheBarcodeRule)
{
    // A sale of quantity 3 at 1050 hundredths gives a sum of 31.50 (raw 315000). The date carries
    // a four-digit year and the time, and KLNo takes the shift, 7.
    const QDateTime at(QDate(2024, 11, 5), QTime(14, 30));
    ASSERT_TRUE(model.appendTapeRecord(encodeDork54TapeRecord(
        {.when = at, .shift = 7, .check = 4, .section = 2, .quantity = 3, .numInBase = 9, .tax = 18, .price = 1050,
         .barcode = "4600000000017"})));
    // An operation 3 record becomes a row with AddSumTag set, no sale or return text, and 50000
    // hundredths as 500 units.
    ASSERT_TRUE(model.appendTapeRecord(encodeDork54TapeRecord({.operation = 3, .when = at, .shift = 7, .sum = 50000})));

    ASSERT_EQ(tape->ReadKlMMClick(-1), 0);
    ASSERT_EQ(lines.size(), 2);
    const KLRow &sale = line(0), &cashIn = line(1);
    EXPECT_EQ(sale.BarCode, q("460000000001")); // 13 digits lose the last
    EXPECT_EQ(sale.Date, q("05.11.2024 14:30"));
    EXPECT_EQ(sale.CheckNo, 4);
    EXPECT_EQ(sale.KLNo, 7);
    EXPECT_EQ(sale.Sum, Currency::fromRaw(315000)); // 3 x 10.50
    EXPECT_DOUBLE_EQ(sale.Nalog, 18);
    EXPECT_TRUE(cashIn.AddSumTag);
    EXPECT_EQ(cashIn.PrRet, QString());
    EXPECT_EQ(cashIn.Sum, Currency::fromUnits(500));

    cfg::set(session->ini(), cfg::CalcCrcEan13, true);
    ASSERT_EQ(tape->ReadKlMMClick(-1), 0);
    EXPECT_EQ(line(0).BarCode, q("4600000000017"));
}

TEST_F(Dork54Tape, ClearingTheTape)
{
    // Clearing leaves the emulator with no tape records, and the next read returns no rows.
    ASSERT_TRUE(model.appendTapeRecord(encodeDork54TapeRecord({.price = 100})));
    ASSERT_EQ(tape->ClearKLMMClick(), 0);
    EXPECT_TRUE(model.tapeRecords().empty());
    ASSERT_EQ(tape->ReadKlMMClick(-1), 0);
    EXPECT_EQ(lines.size(), 0);
}

// A "ДОРК - 52" of the second firmware, met for the first time: the tape
// read finds the link variant itself.
using Dork52V1Tape = TapeSession<Dork52V1Model, 10>;

TEST_F(Dork52V1Tape, FindsTheLinkVariantBeforeReading)
{
    ASSERT_TRUE(model.appendTapeRecord(encodeDork52TapeRecord(
        {.numInBase = 3, .quantity = 2, .price = 1050, .shift = 4, .barcode = "4600000000017"})));
    // The device starts at Variant 0; the tape read detects the link variant and stores 1 on the
    // active device before reading. The line's sum is 2 × 10.50 = 21.
    ASSERT_EQ(session->activeDevice().Variant, 0);

    ASSERT_EQ(tape->ReadKlMMClick(-1), 0);
    EXPECT_EQ(session->activeDevice().Variant, 1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(line(0).NumInBase, 3);
    EXPECT_EQ(line(0).KLNo, 4);
    EXPECT_EQ(line(0).Sum, Currency::fromUnits(21));
}

} // namespace
