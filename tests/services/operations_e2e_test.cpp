// The base operations end to end: a session whose active base is a
// "ДОРК - 50" at device number 12, its real driver, and the scanner's
// emulator on an emulated line in virtual time.

#include "core/config.h"
#include "core/filelock.h"
#include "drivers/scanners/familyb.h"
#include "exchange/simline.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "sim/scanners/familybmodels.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace kvelto;

namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

// A host that only counts: nothing to show in these runs.
class QuietHost : public OperationHost {
public:
    std::vector<Message> shown;
    int events = 0;
    std::function<void(int)> onEvents;
    int maximum = 0, position = 0;
    MessageAnswer showMessage(const Message &m) override { shown.push_back(m); return MessageAnswer::Yes; }
    void progressBegin(int m) override { maximum = m; position = 0; }
    void setProgressMaximum(int m) override { maximum = m; }
    void setProgressPosition(int p) override { position = p; }
    int progressPosition() const override { return position; }
    int progressMaximum() const override { return maximum; }
    void setStatusText(const QString &) override {}
    void hideStatusText() override {}
    void setTrayHint(const QString &) override {}
    void processEvents() override
    {
        ++events;
        if (onEvents)
            onEvents(events);
    }
};

class Dork50Operations : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        registerFamilyBDrivers();
        env.clock = &clock;
        env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            ++linesMade;
            auto line = std::make_unique<SimLine>(clock, baud);
            line->attach(model);
            return line;
        };
        DeviceConfigs d{};
        d[0].Used = true;
        d[0].Kind = 3;
        d[0].DeviceNum = 12; // address 0x12
        d[0].ComNum = 1;
        d[0].BaudRate = 9600;
        d[0].UserString = q("Склад");
        auto secrets = makeFileSecretStore(dir.filePath(QStringLiteral(".secrets")));
        ASSERT_TRUE(SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), secrets.get(), nullptr));
        IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        cfg::set(ini, cfg::ActiveBase, 1);
        session = std::make_unique<BaseSession>(dir.path(), nullptr, env);
        session->activate();
        ops = std::make_unique<BaseOperations>(*session, host);
    }
    void TearDown() override
    {
        for (int k : familyb::Kinds)
            registerDriver(k, nullptr);
    }

    ProductRow &row(int number) { return session->table().row(number - 1); }
    void fill(int n)
    {
        ProductRow &r = row(n);
        r.Code = QString::number(460000000000LL + n);
        r.Name = QStringLiteral("ТОВАР %1").arg(n);
        r.Price = Currency::fromRaw(int64_t(n) * 105000); // n × 10.50
        r.Section = int16_t(n % 8 + 1);
        r.Vesi = n % 2 == 1;
    }

    QTemporaryDir dir;
    VirtualClock clock{10000000};
    DeviceEnvironment env;
    Dork50Model model{{0x12}};
    QuietHost host;
    int linesMade = 0;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<BaseOperations> ops;
};

TEST_F(Dork50Operations, WritesARangeAndReadsItBack)
{
    session->setRange(101, 140);
    for (int n = 101; n <= 140; ++n)
        fill(n);

    ASSERT_EQ(ops->WriteBaseButtonClick(), 0);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(model.frames(4), 40);
    EXPECT_EQ(model.rejectedFrames(), 0);
    // The device's memory holds the rows at their slots, nothing beside them.
    EXPECT_EQ(model.product(100).code, "460000000101");
    EXPECT_EQ(model.product(100).price, "0000106050");
    EXPECT_EQ(model.image(99), model.blankImage());
    EXPECT_EQ(model.image(140), model.blankImage());

    // Back from the device into emptied rows.
    BaseTable written = session->table();
    for (int n = 101; n <= 140; ++n)
        row(n) = initialRow(n);
    ASSERT_EQ(ops->ReadBaseButtonClick(), 0);
    EXPECT_EQ(model.frames(3), 40);
    for (int n = 101; n <= 140; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(row(n).Code, written.row(n - 1).Code);
        EXPECT_EQ(row(n).Name, written.row(n - 1).Name);
        EXPECT_EQ(row(n).Price, written.row(n - 1).Price);
        EXPECT_EQ(row(n).Section, written.row(n - 1).Section);
        EXPECT_EQ(row(n).Vesi, written.row(n - 1).Vesi);
    }
    EXPECT_EQ(linesMade, 2);
    EXPECT_EQ(host.events, 80);
}

TEST_F(Dork50Operations, AFailureAndAStopKeepTheRowsBefore)
{
    session->setRange(1, 10);
    for (int n = 1; n <= 10; ++n)
        fill(n);
    ASSERT_EQ(ops->WriteBaseProc(), 0);
    for (int n = 1; n <= 10; ++n)
        row(n).Name = q("старое");
    host.events = 0;

    // The scanner falls silent during product 4: rows 1..3 are read, then
    // the link's attempts run out.
    host.onEvents = [this](int event) {
        if (event == 3)
            model.faults().silence();
    };
    EXPECT_EQ(ops->ReadBaseButtonClick(), 2);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, q("Ошибка связи с удаленной базой"));
    EXPECT_EQ(row(3).Name, q("ТОВАР 3"));
    EXPECT_EQ(row(4).Name, q("старое"));

    // "Стоп" after product 2: no message, the rest untouched.
    model.faults().clear();
    host.shown.clear();
    host.events = 0;
    for (int n = 1; n <= 10; ++n)
        row(n).Name = q("старое");
    host.onEvents = [this](int event) {
        if (event == 2)
            ops->StopButtonClick();
    };
    EXPECT_EQ(ops->ReadBaseButtonClick(), 0);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(row(2).Name, q("ТОВАР 2"));
    EXPECT_EQ(row(3).Name, q("старое"));
}

// Another program exchanging with the base (a command line, a second window)
// holds its lock: the operation is refused with a message and sends nothing;
// the window holds the base only while it exchanges with it.
TEST_F(Dork50Operations, ABaseInUseElsewhereIsRefused)
{
    session->setRange(1, 5);
    for (int n = 1; n <= 5; ++n)
        fill(n);
    const QString lockFile = lockPathFor(dir.filePath(QStringLiteral("Base/Base1")));
    auto other = std::make_unique<FileLock>(lockFile);
    ASSERT_TRUE(other->tryLock());
    EXPECT_EQ(ops->WriteBaseButtonClick(), ResultNotRun);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, q("База 1 уже используется другой копией программы. Повторите операцию позже."));
    EXPECT_EQ(model.frames(4), 0);
    EXPECT_FALSE(ops->busy());

    other.reset();
    host.onEvents = [&](int) { EXPECT_FALSE(FileLock(lockFile).tryLock()); }; // held during the run
    ASSERT_EQ(ops->WriteBaseButtonClick(), 0);
    EXPECT_EQ(model.frames(4), 5);
    EXPECT_TRUE(FileLock(lockFile).tryLock()); // given back at the end
}

} // namespace
