// The base operations on a session in a temporary work folder, with a host
// that records what the operator would see, a driver that keeps the device's
// products in memory, and a line factory that counts the ports opened.

#include "services/fakes.h"

#include "core/codepage.h"
#include "core/config.h"
#include "core/recordline.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/externalparts.h"
#include "services/operationlog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <vector>

using namespace kvelto;
using kvelto::testing::MemoryDriver;
using kvelto::testing::NullLine;

namespace {

// Short form for UTF-8 literals in the expectations.
QString q(const char *s) { return QString::fromUtf8(s); }

// A host that stands in for the operator. It records every message, progress value, status and
// tray hint. Messages with only an Ok button are answered Ok without using the queue. Questions
// take the next queued answer, or Yes once the queue is empty.
class RecordingHost : public OperationHost {
public:
    std::vector<Message> shown;
    std::deque<MessageAnswer> answers;
    // The maximum stays -1 until a run calls progressBegin.
    int maximum = -1, position = 0;
    QStringList statuses, hints;
    int events = 0;
    // Called from processEvents with the running event count. Tests use it to stop, or to re-enter
    // the operations, at a chosen point inside a run.
    std::function<void(int event)> onEvents;
    bool stop = false;
    int runsBegun = 0, runsEnded = 0, finished = 0;
    bool indicators = false;

    MessageAnswer showMessage(const Message &m) override
    {
        shown.push_back(m);
        if (m.buttons == MessageButtons::Ok)
            return MessageAnswer::Ok;
        if (answers.empty())
            return MessageAnswer::Yes;
        const MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void progressBegin(int m) override { maximum = m; position = 0; }
    void setProgressMaximum(int m) override { maximum = m; }
    void setProgressPosition(int p) override { position = p; }
    int progressPosition() const override { return position; }
    int progressMaximum() const override { return maximum; }
    void setStatusText(const QString &t) override { statuses << t; }
    void hideStatusText() override {}
    void setTrayHint(const QString &h) override { hints << h; }
    void processEvents() override
    {
        ++events;
        if (onEvents)
            onEvents(events);
    }
    bool stopRequested() const override { return stop; }
    void beginRun(const QString &, bool show, bool) override { ++runsBegun; indicators = show; }
    void endRun() override { ++runsEnded; }
    void runFinished() override { ++finished; }
};

// A deterministic product: code 4600000000000+n, price n×12500 raw (n=1 gives 1,25, as in the log
// line below) and section n%8+1, which lies between 1 and 8.
TTovar tovar(int n)
{
    TTovar t;
    t.Code = QString::number(4600000000000LL + n);
    t.Name = QStringLiteral("Товар %1").arg(n);
    t.Price = Currency::fromRaw(int64_t(n) * 12500);
    t.Section = n % 8 + 1;
    return t;
}

// Outside parts that answer as told and count the release steps.
class CountingParts : public ExternalParts {
public:
    // The product count that both the fetch and the file count report. The counters below record
    // each connect and release step.
    int count = 0;
    int connects = 0, disconnects = 0, begins = 0, stops = 0, releases = 0;
    bool scaleConnect(TDevice &) override { ++connects; return true; }
    void scaleDisconnect(TDevice &) override { ++disconnects; }
    bool scaleBeginExchange(TDevice &) override { ++begins; return true; }
    void scaleStopExchange(TDevice &) override { ++stops; }
    // Sets the shared ExchangeError to 2 on failure and to 0 on success, as a device exchange
    // would leave it.
    bool ftpFetchProducts(TDevice &, int &n) override
    {
        n = count;
        ExchangeError = fetchFails ? 2 : 0;
        return !fetchFails;
    }
    QString errorDetail(const TDevice &) const override { return detail; }
    bool fetchFails = false;
    QString detail;
    bool fileLocate(TDevice &) override { return true; }
    bool fileLoadProducts(TDevice &, const ProgressProc &) override { return true; }
    bool fileProductCount(TDevice &, int &n) override { n = count; return true; }
    void fileRelease(TDevice &) override { ++releases; }
};

// Each test gets its own temporary work folder, a virtual clock and a line factory. Settings
// written with set() before start() are already in Kvelto.ini when the session is built.
class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        env.clock = &clock;
        // Every port open goes through this factory. linesMade lets tests show that no port was
        // opened.
        env.lineFactory = [this](int, int) -> std::unique_ptr<SerialLine> {
            ++linesMade;
            return std::make_unique<NullLine>();
        };
    }
    // Takes this test's driver out of the registry, which tests looping over configurations also
    // do by hand between runs.
    void TearDown() override
    {
        for (int k : registered)
            registerDriver(k, nullptr);
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    // The mirror file of base n inside the work folder.
    QString mirror(int n) const { return path(QStringLiteral("Base/Base%1.bsd").arg(n)); }

    // Each call opens Kvelto.ini anew and writes one key, so a later session reads it from the
    // file.
    void set(const cfg::BoolKey &k, bool v) { IniFile f(path(QStringLiteral("Kvelto.ini"))); cfg::set(f, k, v); }
    void set(const cfg::IntKey &k, int v) { IniFile f(path(QStringLiteral("Kvelto.ini"))); cfg::set(f, k, v); }

    // Bases 1..n of the given kinds (device number 12, port 1), base `active`
    // active, the range first..last; the driver serves every kind given.
    void start(const std::vector<int> &kinds, int first = 1, int last = 100, int active = 1)
    {
        // Only the first kinds.size() entries are used. All of them share device number 12, port 1
        // and 9600 baud.
        DeviceConfigs d{};
        for (size_t i = 0; i < kinds.size(); ++i) {
            d[i].Used = true;
            d[i].Kind = kinds[i];
            d[i].DeviceNum = 12;
            d[i].ComNum = 1;
            d[i].BaudRate = 9600;
            d[i].UserString = QStringLiteral("Base %1").arg(i + 1);
        }
        // The device list is saved with a file secret store in the folder. The session is then
        // built and activated, and the operations are bound to it and to the host. The drivers are
        // registered last, and their kinds are remembered for TearDown.
        auto secrets = makeFileSecretStore(path(QStringLiteral(".secrets")));
        ASSERT_TRUE(SaveDeviceList(d, path(QStringLiteral("Device.ini")), secrets.get(), nullptr));
        set(cfg::ActiveBase, active);
        set(cfg::RangeBegin, first);
        set(cfg::RangeEnd, last);
        session = std::make_unique<BaseSession>(dir.path(), nullptr, env);
        session->activate();
        ops = std::make_unique<BaseOperations>(*session, host);
        for (int k : kinds) {
            registerDriver(k, driver);
            registered.push_back(k);
        }
    }

    // Product numbers are 1-based and the table rows 0-based.
    ProductRow &row(int number) { return session->table().row(number - 1); }
    void name(int number, const QString &text) { row(number).Name = text; }

    QTemporaryDir dir;
    VirtualClock clock{1000000};
    DeviceEnvironment env;
    RecordingHost host;
    int linesMade = 0;
    // One in-memory driver serves every registered kind, so its products, call counts and injected
    // failures are shared.
    std::shared_ptr<MemoryDriver> driver = std::make_shared<MemoryDriver>();
    std::vector<int> registered;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<BaseOperations> ops;
    CountingParts parts;
};

// ---------------------------------------------------------------------------
// Reading and writing

TEST_F(OperationsTest, ReadingFillsTheRangeAndTheMirrorKeepsIt)
{
    set(cfg::MirrorFiles, true);
    // The device holds products 4..10 but the range is 5..9. Rows 4 and 10 carry old names to show
    // that they are left untouched.
    start({3}, 5, 9);
    for (int n = 4; n <= 10; ++n)
        driver->products[n] = tovar(n);
    name(4, q("старое 4"));
    name(10, q("старое 10"));

    EXPECT_EQ(ops->ReadBaseButtonClick(), 0);

    for (int n = 5; n <= 9; ++n) {
        EXPECT_EQ(row(n).Name, tovar(n).Name) << n;
        EXPECT_EQ(row(n).Code, tovar(n).Code) << n;
        EXPECT_EQ(row(n).Price, tovar(n).Price) << n;
    }
    EXPECT_EQ(row(4).Name, q("старое 4"));
    EXPECT_EQ(row(10).Name, q("старое 10"));
    // One fetch per number in the range and one port for the whole read.
    EXPECT_EQ(driver->calls["readTovar"], 5);
    EXPECT_EQ(linesMade, 1);
    // One processEvents call per product read.
    EXPECT_EQ(host.events, 5);
    EXPECT_EQ(host.position, 4); // gauge 0..4 ends full
    EXPECT_TRUE(host.hints.contains(q("Kvelto - чтение базы. Завершено 100%")));
    EXPECT_EQ(host.hints.back(), QStringLiteral("Kvelto"));
    EXPECT_EQ(host.finished, 1);
    EXPECT_FALSE(ops->busy());
    EXPECT_EQ(ops->state().Operation, OperationCode::None);
    EXPECT_EQ(ops->state().AutomationResult, 0);
    EXPECT_EQ(ops->state().PercentDone, 100);
    // The port is closed again by the end of the run.
    EXPECT_FALSE(session->activeDevice().Port.isOpen());

    // The finishing step wrote what was read to the mirror.
    EXPECT_FALSE(session->BaseModified);
    BaseTable saved;
    ASSERT_TRUE(LoadTableFromFile(saved, mirror(1), nullptr));
    EXPECT_EQ(saved.row(6).Name, tovar(7).Name);
}

TEST_F(OperationsTest, ReadsAndWritesAreLoggedUnderTheirSwitches)
{
    set(cfg::LogRdb, true);
    set(cfg::LogWrbOLE, true);
    // Only the read and the OLE write switches are on, so of the four operations below only two
    // leave entries.
    start({3}, 1, 3);
    for (int n = 1; n <= 3; ++n)
        driver->products[n] = tovar(n);

    EXPECT_EQ(ops->ReadBaseButtonClick(), 0);
    ops->OLEReadBase();  // "RdbOLE" is off: no entry
    ops->OLEWriteBase();
    EXPECT_EQ(ops->WriteBaseButtonClick(), 0); // "Wrb" is off: no entry

    QByteArray bytes;
    QString error;
    // The log is an archive read back through logText, and its text is CP1251.
    ASSERT_TRUE(OperationLog::logText(path(QStringLiteral("Kvelto.log")), bytes, error)) << error.toStdString();
    const QString text = codepage::fromCp1251(bytes);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 16);
    EXPECT_EQ(lines[0], QString(46, QLatin1Char('-')));
    EXPECT_EQ(lines[2], q("Активная база - Base 1"));
    EXPECT_EQ(lines[3], q("Чтение базы по диапазону 1 - 3"));
    EXPECT_EQ(lines[4], q("Прочитанные данные:"));
    EXPECT_TRUE(lines[5].startsWith(q("1;Товар 1;1,25;"))) << lines[5].toStdString();
    EXPECT_EQ(lines[8], QString());
    EXPECT_EQ(lines[12], q("Запись базы через OLE по диапазону 1 - 3"));
    EXPECT_EQ(lines[13], q("Записанные данные:"));
    EXPECT_EQ(text.count(QString(46, QLatin1Char('-'))), 2);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("KVTLog.txt"))));

    // A log that is not an archive is kept, and the operator is told.
    QFile junk(path(QStringLiteral("Kvelto.log")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
    junk.write("junk");
    junk.close();
    host.shown.clear();
    EXPECT_EQ(ops->ReadBaseButtonClick(), 0);
    ASSERT_FALSE(host.shown.empty());
    EXPECT_EQ(host.shown.back().caption, q("Ошибка"));
    EXPECT_EQ(host.shown.back().text, q("Неверный формат файла Kvelto.log"));
    EXPECT_EQ(host.shown.back().icon, MessageIcon::Error);
}

TEST_F(OperationsTest, WritingSendsTheRowsOfTheRange)
{
    // Names are set on rows 1..8, but only the four rows of the range 3..6 reach the driver. The
    // 50% hint appears after two of the four.
    start({3}, 3, 6);
    for (int n = 1; n <= 8; ++n)
        name(n, QStringLiteral("N%1").arg(n));

    EXPECT_EQ(ops->WriteBaseProc(), 0);

    ASSERT_EQ(driver->products.size(), 4u);
    for (int n = 3; n <= 6; ++n)
        EXPECT_EQ(driver->products[n].Name, QStringLiteral("N%1").arg(n));
    EXPECT_TRUE(host.hints.contains(q("Kvelto - запись базы. Завершено 50%")));
    EXPECT_FALSE(session->BaseModified); // a write changes nothing in the table
}

TEST_F(OperationsTest, AFailureKeepsWhatWasDoneBeforeAndIsReported)
{
    // The driver fails at product 2 with the given code. When that code is 0, the result falls
    // back to 2, the link error. The shared ExchangeError always ends equal to the result.
    struct Case {
        bool write;
        int code;            // left by the driver at product 2
        int result;
        const char *message;
    };
    const Case cases[] = {
        {false, 11, 11, "Не верный номер товара"},
        {false, 0, 2, "Ошибка связи с удаленной базой"},
        {true, 7, 7, "Не верное значение стоимости товара"},
        {true, 0, 2, "Ошибка связи с удаленной базой"},
    };
    // One base of kind 13 serves all four cases, with the driver and host reset between them.
    start({13}, 1, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.write ? "write " : "read ") << c.code);
        // Clearing the driver's products lets write cases see exactly what reached it, and read
        // cases refill them.
        driver->products.clear();
        driver->failAt = {{2, c.code}};
        host.shown.clear();
        for (int n = 1; n <= 3; ++n) {
            name(n, QStringLiteral("old %1").arg(n));
            if (!c.write)
                driver->products[n] = tovar(n);
        }

        const int result = c.write ? ops->WriteBaseButtonClick() : ops->ReadBaseButtonClick();

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ExchangeError, c.result);
        EXPECT_EQ(ops->state().AutomationResult, AutomationExchangeFailed);
        if (c.write) {
            // Product 1 was written before the failure at 2, and product 3 was never sent.
            EXPECT_EQ(driver->products.count(1), 1u);
            EXPECT_EQ(driver->products.count(2), 0u);
            EXPECT_EQ(driver->products.count(3), 0u);
        } else {
            EXPECT_EQ(row(1).Name, tovar(1).Name);
            EXPECT_EQ(row(2).Name, q("old 2"));
            EXPECT_EQ(row(3).Name, q("old 3"));
        }
        ASSERT_EQ(host.shown.size(), 1u);
        EXPECT_EQ(host.shown[0].caption, q("Информация"));
        EXPECT_EQ(host.shown[0].icon, MessageIcon::Error);
        EXPECT_EQ(host.shown[0].text, q(c.message));
        EXPECT_FALSE(ops->busy());
        // Begin and end of a run stay paired even when the run fails.
        EXPECT_EQ(host.runsBegun, host.runsEnded);
    }
}

TEST_F(OperationsTest, PortAndExtraTextMessages)
{
    start({3, 3}, 1, 3);
    // The port does not open: nothing is read.
    env.lineFactory = [](int, int) { return std::unique_ptr<SerialLine>(); };
    session->activeDevice().Port.ComNum = 12;
    EXPECT_EQ(ops->ReadBaseButtonClick(), 1);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, q("Неудачная попытка открыть порт COM 12\r\nВозможно порт занят другим приложением\r\n"
                                    "или не существует как физическое устройство."));
    EXPECT_EQ(host.shown[0].icon, MessageIcon::Error);
    EXPECT_EQ(driver->total(), 0);
    EXPECT_EQ(ops->state().AutomationResult, AutomationExchangeFailed);

    // Clearing accounting shows the same text with the information icon, and
    // a driver's detail follows the link error of a read.
    host.shown.clear();
    EXPECT_EQ(ops->ClearUchetButtonClick(), 2); // the shift question itself finds no port
    ops->state().ExtraErrorText = q("нет файла");
    // resultMessage builds the text for a code and result without running anything. ExtraErrorText
    // follows a read's link error after a blank line. A ClearUchet result of 11 gives no text,
    // while ReadUchet gives the product-number text.
    const Message m = ops->resultMessage(OperationCode::ReadBase, 2);
    EXPECT_EQ(m.text, q("Ошибка связи с удаленной базой\r\n\r\nнет файла"));
    EXPECT_EQ(ops->resultMessage(OperationCode::ClearUchet, 1).icon, MessageIcon::Information);
    EXPECT_TRUE(ops->resultMessage(OperationCode::ClearUchet, 11).text.isEmpty());
    EXPECT_EQ(ops->resultMessage(OperationCode::ReadUchet, 11).text, q("Не верный номер товара"));
}

// ---------------------------------------------------------------------------
// Stop

TEST_F(OperationsTest, StopEndsTheReadAfterTheCurrentProductWithoutAMessage)
{
    start({3}, 1, 10);
    for (int n = 1; n <= 10; ++n) {
        driver->products[n] = tovar(n);
        name(n, q("old"));
    }
    // The stop request comes from inside the third processEvents, in the middle of the read. The
    // run still returns 0 and shows no message.
    host.onEvents = [this](int event) {
        if (event == 3)
            ops->StopButtonClick();
    };

    EXPECT_EQ(ops->ReadBaseButtonClick(), 0);

    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(row(n).Name, tovar(n).Name) << n;
    for (int n = 4; n <= 10; ++n)
        EXPECT_EQ(row(n).Name, q("old")) << n;
    EXPECT_EQ(driver->calls["readTovar"], 4); // the fourth was fetched, then the stop seen
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(ops->state().AutomationResult, 0);
}

TEST_F(OperationsTest, StopDuringAWriteFlushesThePendingBlockBeforeThePortCloses)
{
    // Runs twice on a fresh session, once with the final flush succeeding and once with it
    // failing. The stop is raised at the sixth event, and the flush failure is switched on only at
    // that point.
    for (bool flushFails : {false, true}) {
        SCOPED_TRACE(flushFails);
        start({0}, 1, 10);
        // The driver stores written products only in blocks of 4, so products 5..7 are pending
        // when the stop comes.
        driver->blockSize = 4;
        driver->flushFails = false;
        driver->products.clear();
        host.shown.clear();
        host.onEvents = [this, flushFails](int event) {
            if (event == 6) {
                host.stop = true;
                driver->flushFails = flushFails;
            }
        };
        // The host outlives each iteration, so its counters and stop flag are reset by hand.
        host.events = 0;
        host.stop = false;

        const int result = ops->WriteBaseButtonClick();

        // The product under way when the stop came in completes.
        EXPECT_EQ(driver->calls["writeTovar"], 7);
        if (!flushFails) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(driver->lineOpenAtFlush);
            EXPECT_EQ(driver->products.size(), 7u); // 1..4 with block 2, 5..7 flushed
            EXPECT_TRUE(host.shown.empty());
        } else {
            EXPECT_EQ(result, 2);
            // The failed flush loses the pending products 5..7. Only the first block survives, and
            // the run ends with the link error.
            EXPECT_EQ(driver->products.size(), 4u);
            ASSERT_EQ(host.shown.size(), 1u);
            EXPECT_EQ(host.shown[0].text, q("Ошибка связи с удаленной базой"));
        }
        TearDown();
        registered.clear();
        driver->calls.clear();
    }
}

// ---------------------------------------------------------------------------
// Confirmations

TEST_F(OperationsTest, AnsweringNoChangesNothingAndOpensNoPort)
{
    // Each case pairs a confirmation switch with the entry point it guards and the question it
    // must ask.
    struct Case {
        const cfg::BoolKey &key;
        int (BaseOperations::*entry)();
        const char *question;
    };
    const Case cases[] = {
        {cfg::ConfirmRdB, &BaseOperations::ReadBaseButtonClick, "Читать содержимое удаленной базы ?"},
        {cfg::ConfirmWrB, &BaseOperations::WriteBaseButtonClick, "Запустить запись в удаленную базу ?"},
        {cfg::ConfirmRdU, &BaseOperations::ReadUchetButtonClick, "Читать товароучет из удаленной базы ?"},
        {cfg::ConfirmClU, &BaseOperations::ClearUchetButtonClick, "Сбросить товароучет в удаленной базе ?"},
        {cfg::ConfirmClT, &BaseOperations::ClearTableButtonClick, "Очистить таблицу ?"},
    };
    // All five switches are written before start, so the session reads them.
    for (const Case &c : cases) {
        set(c.key, true);
    }
    start({3}, 1, 10);
    for (int n = 1; n <= 10; ++n)
        driver->products[n] = tovar(n);
    name(5, q("как было"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.question);
        host.shown.clear();
        // Each entry point is answered No. It returns ResultNotRun after exactly one Yes/No
        // question. The checks after the loop show that no port opened, no driver call was made,
        // no run began and the table was not touched.
        host.answers = {MessageAnswer::No};
        EXPECT_EQ(((*ops).*c.entry)(), ResultNotRun);
        ASSERT_EQ(host.shown.size(), 1u);
        EXPECT_EQ(host.shown[0].caption, q("Подтверждение"));
        EXPECT_EQ(host.shown[0].text, q(c.question));
        EXPECT_EQ(host.shown[0].icon, MessageIcon::Question);
        EXPECT_EQ(host.shown[0].buttons, MessageButtons::YesNo);
    }
    EXPECT_EQ(linesMade, 0);
    EXPECT_EQ(driver->total(), 0);
    EXPECT_EQ(host.runsBegun, 0);
    EXPECT_EQ(row(5).Name, q("как было"));
    EXPECT_FALSE(session->BaseModified);

    // Yes goes on.
    host.answers = {MessageAnswer::Yes};
    EXPECT_EQ(ops->ReadBaseButtonClick(), 0);
    EXPECT_EQ(row(5).Name, tovar(5).Name);
}

// ---------------------------------------------------------------------------
// Accounting

TEST_F(OperationsTest, ReadsAndClearsTheAccountingOfTheRange)
{
    // The device holds accounting n×1.5 for products 1..5, but only the range 2..4 is read. Row 2
    // gets 3.0, row 4 gets 6.0, and rows 1 and 5 stay 0.
    start({3}, 2, 4);
    for (int n = 1; n <= 5; ++n)
        driver->uchet[n] = n * 1.5;

    EXPECT_EQ(ops->ReadUchetButtonClick(), 0);
    EXPECT_EQ(row(1).Uchet, 0);
    EXPECT_EQ(row(2).Uchet, 3.0);
    EXPECT_EQ(row(4).Uchet, 6.0);
    EXPECT_EQ(row(5).Uchet, 0);
    EXPECT_TRUE(session->BaseModified); // mirrors off: the mark stays
    EXPECT_TRUE(host.hints.contains(q("Kvelto - чтение учета. Завершено 100%")));

    // Clearing sets the device's values to zero only inside the range, leaving 1.5 and 7.5 at the
    // ends, and zeroes the table's accounting there too.
    EXPECT_EQ(ops->ClearUchetButtonClick(), 0);
    EXPECT_EQ(driver->uchet[1], 1.5);
    EXPECT_EQ(driver->uchet[2], 0);
    EXPECT_EQ(driver->uchet[4], 0);
    EXPECT_EQ(driver->uchet[5], 7.5);
    EXPECT_EQ(row(3).Uchet, 0);
    EXPECT_TRUE(host.hints.contains(q("Kvelto - сброс учета. Завершено 100%")));
    EXPECT_TRUE(host.shown.empty());
}

TEST_F(OperationsTest, AnOpenShiftRefusesClearingTheAccounting)
{
    // The driver reports an open shift. Clearing the accounting is refused before any clearUchet
    // call, and so is writing, with a message that differs only by the space before "!".
    start({16}, 1, 3);
    driver->shift = 1;
    EXPECT_EQ(ops->ClearUchetButtonClick(), ResultShiftOpen);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, q("Для изменения базы товаров необходимо закрыть смену !"));
    EXPECT_EQ(host.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(driver->calls["clearUchet"], 0);

    host.shown.clear();
    EXPECT_EQ(ops->WriteBaseButtonClick(), ResultShiftOpen);
    EXPECT_EQ(host.shown.at(0).text, q("Для изменения базы товаров необходимо закрыть смену!"));
    EXPECT_EQ(driver->calls["writeTovar"], 0);
}

// ---------------------------------------------------------------------------
// Table clearing

TEST_F(OperationsTest, ClearingASubRangeLeavesTheOtherRowsAlone)
{
    // Only rows 5..10 are reset to defaults: empty name, zero price, section 1, weighed type,
    // working life "0" and a volume that is not null, with each row's number kept. The gauge ends
    // at 6, one step per row, and no port is opened.
    start({3}, 5, 10);
    for (int n = 1; n <= 12; ++n) {
        name(n, QStringLiteral("N%1").arg(n));
        row(n).Price = Currency::fromRaw(10000);
        row(n).TovarType = kPiece;
    }

    EXPECT_EQ(ops->ClearTableButtonClick(), 0);

    for (int n : {1, 4, 11, 12}) {
        EXPECT_EQ(row(n).Name, QStringLiteral("N%1").arg(n));
        EXPECT_EQ(row(n).TovarType, kPiece);
    }
    for (int n = 5; n <= 10; ++n) {
        SCOPED_TRACE(n);
        const ProductRow &r = row(n);
        EXPECT_TRUE(r.Name.isEmpty());
        EXPECT_EQ(r.Price, Currency());
        EXPECT_EQ(r.Section, 1);
        EXPECT_EQ(r.TovarType, kWeighed);
        EXPECT_EQ(r.WorkingLife, QStringLiteral("0"));
        EXPECT_FALSE(r.isNull(BaseField::Volume));
        EXPECT_EQ(r.Number, n);
    }
    EXPECT_TRUE(session->BaseModified);
    EXPECT_EQ(host.position, 6);
    EXPECT_EQ(linesMade, 0);
    EXPECT_FALSE(ops->busy());
}

// ---------------------------------------------------------------------------
// Mirrors and the active base

TEST_F(OperationsTest, SwitchingBasesSwapsTheTableThroughTheMirrors)
{
    set(cfg::MirrorFiles, true);
    // Base 2's mirror is prepared before the session starts, so switching to it has a table to
    // load.
    QDir().mkpath(path(QStringLiteral("Base")));
    {
        BaseTable t;
        t.row(0).Name = q("Молоко");
        ASSERT_TRUE(SaveTableToFile(t, mirror(2), nullptr));
    }
    start({3, 12}, 1, 20000);
    EXPECT_EQ(session->RangeEnd, 20000);
    name(1, q("Сыр"));
    session->BaseModified = true;

    // The switch saves base 1's modified table to its mirror and loads base 2's mirror. It also
    // clears the mark and adopts kind 12, whose range end is limited to 900.
    session->switchBase(2);
    BaseTable saved;
    ASSERT_TRUE(LoadTableFromFile(saved, mirror(1), nullptr));
    EXPECT_EQ(saved.row(0).Name, q("Сыр"));
    EXPECT_EQ(row(1).Name, q("Молоко"));
    EXPECT_FALSE(session->BaseModified);
    EXPECT_EQ(session->activeKind(), 12);
    EXPECT_EQ(session->RangeEnd, 900); // "Весы Olvex L7"

    // A mirror that cannot be written keeps the mark.
    ASSERT_TRUE(QFile::remove(mirror(2)));
    ASSERT_TRUE(QDir().mkpath(mirror(2)));
    session->BaseModified = true;
    session->SaveMirror();
    EXPECT_TRUE(session->BaseModified);
}

// ---------------------------------------------------------------------------
// One operation at a time

TEST_F(OperationsTest, NoOperationStartsWhileAnotherRuns)
{
    start({3}, 1, 5);
    for (int n = 1; n <= 5; ++n) {
        driver->products[n] = tovar(n);
        name(n, QStringLiteral("N%1").arg(n));
    }
    int wakes = 0;
    // wake is called when a request is queued and again when an operation finishes, so the owner's
    // loop can run the queue.
    ops->wake = [&] { ++wakes; };

    // Posted while idle: queued until the owner's loop runs it.
    ASSERT_TRUE(ops->postRequest(AutomationRequest::WriteBase));
    EXPECT_EQ(wakes, 1);

    // At the second event of the read, every other entry point returns ResultNotRun and a second
    // post is refused. Running the queue there leaves the queued write waiting.
    host.onEvents = [&](int event) {
        if (event != 2)
            return;
        EXPECT_EQ(ops->WriteBaseProc(), ResultNotRun);
        EXPECT_EQ(ops->ReadUchetButtonClick(), ResultNotRun);
        EXPECT_EQ(ops->ClearTableProc(), ResultNotRun);
        EXPECT_FALSE(ops->postRequest(AutomationRequest::ClearUchet));
        ops->runQueuedRequests(); // the loop gets to the queued request: it waits
        EXPECT_EQ(ops->queuedRequests(), 1);
        EXPECT_EQ(ops->state().Operation, OperationCode::ReadBase);
    };
    EXPECT_EQ(ops->ReadBaseButtonClick(), 0);
    EXPECT_EQ(driver->calls["writeTovar"], 0);
    EXPECT_EQ(driver->calls["readUchet"], 0);
    EXPECT_EQ(row(1).Name, tovar(1).Name); // the table was not cleared under the read
    EXPECT_EQ(wakes, 2);                   // the finishing step woke the loop again

    // Once the read is over, running the queue performs the queued write of all five products
    // without showing any message.
    host.onEvents = nullptr;
    driver->products.clear();
    ops->runQueuedRequests();
    EXPECT_EQ(ops->queuedRequests(), 0);
    EXPECT_EQ(driver->calls["writeTovar"], 5);
    EXPECT_EQ(driver->products[3].Name, tovar(3).Name);
    EXPECT_EQ(ops->state().AutomationResult, 0);
    EXPECT_TRUE(host.shown.empty()); // automation runs show nothing
}

// ---------------------------------------------------------------------------
// Steps through parts outside the device object

TEST_F(OperationsTest, PartsNotYetBuiltFailWithALinkErrorAndNoTraffic)
{
    // The network scale's object is built but not registered here: error 18.
    qputenv("KVELTO_CLASS_REGISTRY", path(QStringLiteral("no-classes.txt")).toUtf8());
    // No outside parts are set. Kinds 21, 26 and 17 fail with these results and automation codes,
    // with no driver traffic, and the session is not left busy.
    struct Case { int kind; int result; int automation; };
    const Case cases[] = {{21, 18, 4}, {26, 2, 4}, {17, 15, 26}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        start({c.kind});
        EXPECT_EQ(ops->ReadBaseProc(), c.result);
        EXPECT_EQ(ops->state().AutomationResult, c.automation);
        EXPECT_EQ(driver->total(), 0);
        EXPECT_FALSE(ops->busy());
        TearDown();
        registered.clear();
    }
    // Unset so that later tests are not affected.
    qunsetenv("KVELTO_CLASS_REGISTRY");
}

TEST_F(OperationsTest, ACountTheDeviceReportsIsClampedToTheKindAndTheTable)
{
    // Each kind reports count products. 12000 is limited to 10000 for kind 26 and 30000 to 25000
    // for kind 23, 0 becomes 1, and 40 stays 40. The range is reset to start at 1, in place of the
    // 5..8 given to start.
    struct Case { int kind; int count; int last; };
    const Case cases[] = {{26, 12000, 10000}, {23, 30000, 25000}, {24, 0, 1}, {26, 40, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        start({c.kind}, 5, 8);
        ops->setExternalParts(parts);
        parts.count = c.count;
        driver->calls.clear();
        EXPECT_EQ(ops->ReadBaseProc(), 0);
        EXPECT_EQ(session->RangeBegin, 1);
        EXPECT_EQ(session->RangeEnd, c.last);
        EXPECT_EQ(driver->calls["readTovar"], c.last);
        TearDown();
        registered.clear();
    }
    EXPECT_EQ(parts.releases, 2); // the file devices let their copies go

    // A failing fetch: its detail follows the message.
    start({26});
    ops->setExternalParts(parts);
    // When the fetch fails, the read returns the link error and the parts' detail follows the
    // message after a blank line.
    parts.fetchFails = true;
    parts.detail = q("Файл Goods.dbf не получен");
    EXPECT_EQ(ops->ReadBaseButtonClick(), 2);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, q("Ошибка связи с удаленной базой\r\n\r\nФайл Goods.dbf не получен"));
}

TEST_F(OperationsTest, TheScaleIsReleasedOnEveryWayOut)
{
    // A kind-21 scale with outside parts, tried three ways: an ordinary run, a driver failure at
    // product 3 and a stop at event 2. Each write and each read adds exactly one disconnect and
    // one stop-exchange step.
    start({21}, 1, 5);
    ops->setExternalParts(parts);
    struct Case { int failAt; int stopAt; int result; };
    const Case cases[] = {{0, 0, 0}, {3, 0, 2}, {0, 2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.failAt << " " << c.stopAt);
        parts.disconnects = parts.stops = 0;
        driver->failAt.clear();
        if (c.failAt)
            driver->failAt[c.failAt] = 2;
        host.stop = false;
        host.events = 0;
        // The stop flag is true only at the chosen event. Events are counted from 1, so with
        // stopAt 0 it is never set.
        host.onEvents = [&](int event) { host.stop = event == c.stopAt; };
        EXPECT_EQ(ops->WriteBaseProc(), c.result);
        EXPECT_EQ(parts.disconnects, 1);
        EXPECT_EQ(parts.stops, 1);
        EXPECT_EQ(ops->ReadBaseProc(), c.result);
        EXPECT_EQ(parts.disconnects, 2);
        EXPECT_EQ(parts.stops, 2);
    }
}

} // namespace
