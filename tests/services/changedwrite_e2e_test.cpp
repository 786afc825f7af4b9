// Writing only the changed products, end to end: a session whose active base
// is a device of each family, its real driver and its emulator in virtual
// time. What the emulator received and holds shows what was sent.

#include "core/config.h"
#include "core/ini.h"
#include "drivers/files/filedevices.h"
#include "drivers/registers/tiros.h"
#include "drivers/scales/kvim.h"
#include "drivers/scanners/familya.h"
#include "drivers/scanners/familyb.h"
#include "exchange/simline.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/fingerprints.h"
#include "sim/registers/tirosmodels.h"
#include "sim/scales/kvimmodel.h"
#include "sim/scanners/dork10model.h"
#include "sim/scanners/familybmodels.h"
#include "sim/snmp/agentharness.h"
#include "support/quiethost.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <iterator>
#include <set>

using namespace kvelto;

namespace {

// End-to-end tests for writing only the changed products. Each test first writes the whole active
// base to an emulated device of one family, then changes some products and checks what a
// changed-only write sends. Each Rig subclass registers a family's drivers, fills that family's
// fields in the device config, and says what counts as a write and what the emulator stores per
// product. Session builds a temporary work folder with Device.ini and Kvelto.ini, activates base 1
// on the rig's environment, and wraps it in BaseOperations with a host that can look at the files
// mid-operation. Tests compare plan() results and stored bytes before and after each write, and
// the last two tests check the plan's kind rule and the fingerprint file format.
QByteArray bytesOf(const auto &b) { return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())); }

// One device of a family on its emulated link.
class Rig {
public:
    // Virtual so that the unique_ptr<Rig> returned by Family::make destroys the derived rig
    // together with its emulator.
    virtual ~Rig() = default;
    // Fills the kind and addressing fields of the one used device config; Session calls it before
    // Device.ini is saved.
    virtual void configure(DeviceConfig &d) const = 0;
    // The environment handed to BaseSession; Session afterwards points its ini at the session's
    // own ini.
    virtual DeviceEnvironment &env() = 0;
    // Product writes the device received (block writes for the block kinds).
    virtual int writes() const = 0;
    // What the device holds for product n.
    virtual QByteArray stored(int n) const = 0;
    // Products per block written at once (1: product by product).
    virtual int blockSize() const { return 1; }
    // Undoes the constructor's driver registration by registering null for each kind, so drivers
    // from one family are not left registered for the next test.
    virtual void unregister() const = 0;
};

// The serial kinds: a model on an emulated line.
class SerialRig : public Rig {
public:
    SerialRig()
    {
        // Lines and the environment share one virtual clock, so waits on the emulated line advance
        // virtual time rather than real time.
        m_env.clock = &m_clock;
        // The port number is ignored; every line opened gets a new SimLine attached to whatever
        // model holds at that moment, so replacing model makes the next opened line reach the new
        // emulator.
        m_env.lineFactory = [this](int, int baud) -> std::unique_ptr<SerialLine> {
            auto line = std::make_unique<SimLine>(m_clock, baud);
            line->attach(*model);
            return line;
        };
    }
    DeviceEnvironment &env() override { return m_env; }
    // Public so that a test can swap the emulator; each subclass's m() downcasts it, so a
    // replacement must be of the same model type.
    std::unique_ptr<DeviceModel> model;

protected:
    VirtualClock m_clock{10000000};
    DeviceEnvironment m_env;
};

class Dork50Rig : public SerialRig {
public:
    Dork50Rig()
    {
        registerFamilyBDrivers();
        model = std::make_unique<Dork50Model>(std::vector<uint8_t>{0x12});
    }
    Dork50Model &m() const { return static_cast<Dork50Model &>(*model); }
    void configure(DeviceConfig &d) const override { d.Kind = 3, d.DeviceNum = 12, d.BaudRate = 9600; }
    int writes() const override { return m().frames(4); }
    // The emulator's image is indexed from zero while products are numbered from one, hence n - 1.
    QByteArray stored(int n) const override { return bytesOf(m().image(n - 1)); }
    void unregister() const override
    {
        // Clears every kind listed in familyb::Kinds, not only kind 3, which configure uses.
        for (int k : familyb::Kinds)
            registerDriver(k, nullptr);
    }
};

class Dork10Rig : public SerialRig {
public:
    Dork10Rig()
    {
        registerFamilyADrivers();
        auto d = std::make_unique<Dork10Model>(std::vector<uint8_t>{0x00, 0x12});
        d->setDeviceCode(0x1234);
        model = std::move(d);
    }
    Dork10Model &m() const { return static_cast<Dork10Model &>(*model); }
    void configure(DeviceConfig &d) const override { d.Kind = 0, d.DeviceNum = 12, d.KKMNum = 51234; }
    int writes() const override { return m().blocksWritten(); }
    QByteArray stored(int n) const override { return bytesOf(m().image(n - 1)); }
    // This family writes whole blocks of kBlockSlots products, so writes() counts blocks, and the
    // tests divide product counts by this.
    int blockSize() const override { return Dork10Model::kBlockSlots; }
    void unregister() const override { registerDriver(0, nullptr); }
};

class Tiros20Rig : public SerialRig {
public:
    Tiros20Rig()
    {
        registerTirosDrivers();
        model = std::make_unique<TirosModel>(TirosModel::Variant::Tiros20, std::vector<uint8_t>{0xFA},
                                             LineFormat{9600, true});
    }
    TirosModel &m() const { return static_cast<TirosModel &>(*model); }
    void configure(DeviceConfig &d) const override { d.Kind = 4, d.KKMNum = 105, d.DeviceNum = 3, d.BaudRate = 9600; }
    int writes() const override { return m().frames(1); }
    QByteArray stored(int n) const override { return bytesOf(m().image(n - 1)); }
    void unregister() const override
    {
        // Clears kinds 4, 8 and 20, although configure uses only kind 4.
        for (int k : {4, 8, 20})
            registerDriver(k, nullptr);
    }
};

class KvimRig : public SerialRig {
public:
    KvimRig()
    {
        registerKvimDriver();
        model = std::make_unique<KvimModel>(std::vector<uint8_t>{7}, LineFormat{9600, false});
    }
    KvimModel &m() const { return static_cast<KvimModel &>(*model); }
    void configure(DeviceConfig &d) const override { d.Kind = 22, d.DeviceNum = 7, d.BaudRate = 9600; }
    int writes() const override { return m().writes(); }
    QByteArray stored(int n) const override
    {
        // A product the scale does not hold reads back as an empty array, so it still compares
        // against the earlier value.
        const auto r = m().plu(n);
        return r ? bytesOf(*r) : QByteArray();
    }
    void unregister() const override { registerDriver(22, nullptr); }
};

// "ДОРК - 53": the SNMP agent in process; a block goes out as one SetRequest.
class Dork53Rig : public Rig {
public:
    void configure(DeviceConfig &d) const override { d.Kind = 11, d.IPAddress = QStringLiteral("192.0.2.53"); }
    DeviceEnvironment &env() override { return m_h.env; }
    int writes() const override
    {
        // Only SetRequests are counted: each block goes out as one, while other requests the agent
        // sees are not writes.
        int sets = 0;
        for (const snmpsim::Packet &p : m_h.agent.requests())
            sets += p.pduType == snmpsim::kSet ? 1 : 0;
        return sets;
    }
    QByteArray stored(int n) const override { return bytesOf(m_h.agent.image(n)); }
    // 28 products travel in one SetRequest, so a full 12288-product base takes (12288 + 27) / 28 =
    // 439 sets.
    int blockSize() const override { return 28; }
    void unregister() const override
    {
        for (int k : {11, 18})
            registerDriver(k, nullptr);
    }

private:
    // Built with 11, the same value configure uses as Kind.
    test::AgentHarness m_h{11};
};

struct Family {
    const char *name;
    int count; // products of the base
    // A fresh rig for each test, so emulator state and counters never carry over from one test to
    // the next.
    std::function<std::unique_ptr<Rig>()> make;
};

std::ostream &operator<<(std::ostream &os, const Family &f) { return os << f.name; }

const Family kFamilies[] = {
    {"SerialScanner", 12288, [] { return std::make_unique<Dork50Rig>(); }},
    {"BlockScanner", 4096, [] { return std::make_unique<Dork10Rig>(); }},
    {"Register", 4000, [] { return std::make_unique<Tiros20Rig>(); }},
    {"LabelScale", 3999, [] { return std::make_unique<KvimRig>(); }},
    {"NetworkScanner", 12288, [] { return std::make_unique<Dork53Rig>(); }},
};

// The quiet host with a look at the files while an operation runs.
class WatchingHost : public testsupport::QuietHost {
public:
    std::function<void()> whileRunning;
    // After each ordinary event pass, whileRunning, when it is set, lets a test inspect the
    // fingerprint file while a write is still under way.
    void processEvents() override
    {
        QuietHost::processEvents();
        if (whileRunning)
            whileRunning();
    }
};

class Session {
public:
    explicit Session(Rig &rig) : rig(rig)
    {
        EXPECT_TRUE(dir.isValid());
        // Only device 0 is used, on COM1; configure then adds the family-specific fields before
        // the list is saved with its secret store.
        DeviceConfigs d{};
        d[0].Used = true;
        d[0].ComNum = 1;
        d[0].UserString = QStringLiteral("Склад");
        rig.configure(d[0]);
        auto secrets = makeFileSecretStore(dir.filePath(QStringLiteral(".secrets")));
        EXPECT_TRUE(SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), secrets.get(), nullptr));
        IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        cfg::set(ini, cfg::ActiveBase, 1);
        session = std::make_unique<BaseSession>(dir.path(), nullptr, rig.env());
        // Set after the session exists and before activate(), so the environment reads the
        // session's ini, including the Ports section that one test edits.
        rig.env().ini = &session->ini();
        session->activate();
        ops = std::make_unique<BaseOperations>(*session, host);
    }
    // Runs the rig's unregister, so a family's drivers last only as long as the session that used
    // them.
    ~Session() { rig.unregister(); }

    // Product numbers are one-based and table rows zero-based.
    ProductRow &row(int n) { return session->table().row(n - 1); }
    void fill(int n)
    {
        ProductRow &r = row(n);
        r = initialRow(n);
        r.Code = QString::number(n);
        r.Name = QStringLiteral("ТОВАР %1").arg(n);
        // Prices repeat every 5000 products and sections cycle through 1 to 8; for example, n = 9
        // gives raw 50000 and section 2.
        r.Price = Currency::fromRaw(int64_t(n % 5000 + 1) * 5000); // n × 0.50
        r.Section = int16_t(n % 8 + 1);
    }
    // Adding raw 10000 changes the product's record, and with it its fingerprint, for every
    // family.
    void change(int n) { row(n).Price = row(n).Price + Currency::fromRaw(10000); }
    ChangedWritePlan plan(std::vector<int> *numbers = nullptr)
    {
        // When numbers is given, it receives the numbers of the products the plan would send.
        return planChangedWrite(*session, false, numbers);
    }
    QString fingerprintPath() const { return ProductFingerprints::pathFor(session->workFolder(), 1); }

    Rig &rig;
    QTemporaryDir dir;
    WatchingHost host;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<BaseOperations> ops;
};

class ChangedWrite : public ::testing::TestWithParam<Family> {};

TEST_P(ChangedWrite, SendsOnlyTheChangedProductsAndKeepsTheirBlocks)
{
    const std::unique_ptr<Rig> rig = GetParam().make();
    Session s(*rig);
    const int n = GetParam().count;
    const int block = rig->blockSize();
    s.session->setRange(1, n);
    for (int i = 1; i <= n; ++i)
        s.fill(i);
    // Before any write nothing is known: everything goes.
    EXPECT_EQ(s.plan().mode, ChangedWritePlan::Mode::NoFingerprints);
    ASSERT_EQ(s.ops->WriteBaseProc(), 0);
    const int fullWrites = rig->writes();
    // A full write costs ceil(n / block) writes: n product writes for per-product kinds, and 439
    // sets for the network scanner's 12288 products in blocks of 28.
    EXPECT_EQ(fullWrites, (n + block - 1) / block);

    // Slot 0 stays unused so that products index the vector directly.
    std::vector<QByteArray> before(size_t(n + 1));
    for (int i = 1; i <= n; ++i)
        before[size_t(i)] = rig->stored(i);
    // Three products in three blocks, one of them the block's first slot.
    const std::set<int> changed = {2, block * (n / block / 2) + 1, n - 1};
    for (int i : changed)
        s.change(i);

    s.host.shown.clear();
    ASSERT_EQ(s.ops->WriteChangedButtonClick(), 0);
    // Exactly one message is shown, and it reports 3 products sent out of the whole base.
    ASSERT_EQ(s.host.shown.size(), 1u);
    EXPECT_TRUE(s.host.shown[0].text.contains(QStringLiteral("3 из %1").arg(n))) << s.host.shown[0].text.toStdString();
    // Three more writes: one per product, or one per block for block kinds, since each changed
    // product sits in its own block.
    EXPECT_EQ(rig->writes() - fullWrites, 3);
    for (int i = 1; i <= n; ++i) {
        if (changed.count(i))
            EXPECT_NE(rig->stored(i), before[size_t(i)]) << i;
        else
            ASSERT_EQ(rig->stored(i), before[size_t(i)]) << i; // block neighbours as they were
    }
    // After the write the fingerprints match the table, so the plan is Changed with nothing left
    // to send.
    EXPECT_EQ(s.plan().toSend, 0);
    EXPECT_EQ(s.plan().mode, ChangedWritePlan::Mode::Changed);
}

TEST_P(ChangedWrite, AStoppedWriteRecordsExactlyWhatWasSent)
{
    const std::unique_ptr<Rig> rig = GetParam().make();
    Session s(*rig);
    const int block = rig->blockSize();
    // Ten blocks, with the first product of each changed, so every changed product needs a
    // separate write.
    const int n = 10 * block;
    s.session->setRange(1, n);
    for (int i = 1; i <= n; ++i)
        s.fill(i);
    ASSERT_EQ(s.ops->WriteBaseProc(), 0);
    std::vector<QByteArray> before(size_t(n + 1));
    std::set<int> changed;
    for (int b = 0; b < 10; ++b) {
        changed.insert(b * block + 1);
        s.change(b * block + 1);
    }
    // Taken after the full write and before any changed-only write, so this is what the device
    // held before the stop.
    for (int i = 1; i <= n; ++i)
        before[size_t(i)] = rig->stored(i);

    // Stops the operation four host events later, partway through the ten writes; the test still
    // expects WriteChangedProc to return 0.
    s.host.stopAfterEvents = s.host.events + 4;
    EXPECT_EQ(s.ops->WriteChangedProc(), 0);
    std::set<int> sent;
    for (int i = 1; i <= n; ++i)
        if (rig->stored(i) != before[size_t(i)])
            sent.insert(i);
    ASSERT_FALSE(sent.empty());
    // Some of the changed products, but not all, reached the device before the stop.
    ASSERT_LT(sent.size(), changed.size());

    std::vector<int> numbers;
    s.plan(&numbers);
    std::set<int> left(numbers.begin(), numbers.end());
    std::set<int> expected;
    std::set_difference(changed.begin(), changed.end(), sent.begin(), sent.end(), std::inserter(expected, expected.end()));
    // The products still to send must be exactly the changed ones that did not arrive, so the
    // fingerprints record just what was sent.
    EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(Families, ChangedWrite, ::testing::ValuesIn(kFamilies),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// "ДОРК - 50" alone: what makes the fingerprints useless, and reads.

class ChangedWriteDork50 : public ::testing::Test {
protected:
    void SetUp() override
    {
        s.session->setRange(1, 30);
        for (int i = 1; i <= 30; ++i)
            s.fill(i);
    }
    Dork50Model &model() { return rig.m(); }

    // Declared before s so the rig exists when Session takes its reference, and outlives s so
    // unregister runs on a live rig.
    Dork50Rig rig;
    Session s{rig};
};

TEST_F(ChangedWriteDork50, AnotherDeviceNumberForcesAFullWriteAndSaysSo)
{
    ASSERT_EQ(s.ops->WriteBaseProc(), 0);
    // The base now names device 13: a device the fingerprints say nothing of.
    DeviceConfig c = s.session->configs()[0];
    c.DeviceNum = 13;
    s.session->configs()[0] = c;
    s.session->Devices[1].applyConfig(c);
    // A new emulator answering as device 13; the line factory attaches it to the next line opened.
    rig.model = std::make_unique<Dork50Model>(std::vector<uint8_t>{0x13});

    s.host.shown.clear();
    ASSERT_EQ(s.ops->WriteChangedButtonClick(), 0);
    ASSERT_FALSE(s.host.shown.empty());
    EXPECT_TRUE(s.host.shown[0].text.contains(QStringLiteral("другого устройства"))) << s.host.shown[0].text.toStdString();
    // The full write covers all 30 products of the range.
    EXPECT_TRUE(s.host.shown[0].text.contains(QStringLiteral("полная запись (30 товаров)")));
    // The replaced emulator starts its count at zero, so 30 frames means every product went to the
    // new device.
    EXPECT_EQ(model().frames(4), 30);
    EXPECT_EQ(s.plan().toSend, 0);
}

TEST_F(ChangedWriteDork50, EveryPartOfTheDevicesIdentityCounts)
{
    ASSERT_EQ(s.ops->WriteBaseProc(), 0);
    TDevice &dev = s.session->Devices[1];
    const std::function<void(TDevice &)> changes[] = {
        [](TDevice &d) { d.DeviceNum = 13; },     [](TDevice &d) { d.KKMNum = 2; },
        [](TDevice &d) { d.Port.ComNum = 2; },    [](TDevice &d) { d.IPAddress = QStringLiteral("10.0.0.1"); },
        [](TDevice &d) { d.Kind = 2; },
    };
    for (const auto &change : changes) {
        // The config is copied before each change so that applyConfig can restore the device,
        // which must bring the plan back to Changed.
        const DeviceConfig c = s.session->configs()[0];
        change(dev);
        EXPECT_EQ(s.plan().mode, ChangedWritePlan::Mode::OtherDevice);
        EXPECT_EQ(s.plan().toSend, 30);
        dev.applyConfig(c);
        EXPECT_EQ(s.plan().mode, ChangedWritePlan::Mode::Changed);
    }
    // The same port number leading elsewhere is another device too.
    s.session->ini().writeString(QStringLiteral("Ports"), QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB7"));
    EXPECT_EQ(s.plan().mode, ChangedWritePlan::Mode::OtherDevice);
}

TEST_F(ChangedWriteDork50, AReadRecordsWhatTheDeviceHolds)
{
    ASSERT_EQ(s.ops->WriteBaseProc(), 0);
    // With the fingerprint file removed, the plan has no record of what the device holds.
    ASSERT_TRUE(QFile::remove(s.fingerprintPath()));
    EXPECT_EQ(s.plan().mode, ChangedWritePlan::Mode::NoFingerprints);
    // Product 5 changed on the device itself: a read sees it.
    FamilyBProduct p = model().product(4);
    p.price = "0000000777";
    ASSERT_TRUE(model().setProduct(4, p));
    ASSERT_EQ(s.ops->ReadBaseProc(), 0);
    EXPECT_EQ(s.row(5).Price, Currency::fromRaw(77700));
    // A read records fingerprints for what the device holds, so the table and the device agree and
    // nothing is left to send.
    EXPECT_EQ(s.plan().toSend, 0);
    // The table's old product 5 is no longer what the device holds.
    s.fill(5);
    std::vector<int> numbers;
    // Refilling product 5 restores the table's old price, which the device no longer holds, so
    // only that product is sent.
    EXPECT_EQ(s.plan(&numbers).toSend, 1);
    EXPECT_EQ(numbers, std::vector<int>{5});
}

TEST_F(ChangedWriteDork50, ChangesTheImageCannotHoldAreNoChanges)
{
    ASSERT_EQ(s.ops->WriteBaseProc(), 0);
    // The name is cut to 12 characters and padded with blanks.
    s.row(7).Name = s.row(7).Name.leftJustified(12, QLatin1Char(' ')) + QStringLiteral("ПОСЛЕ ОБРЕЗКИ");
    s.row(8).TG = 5;                                // no field of this kind
    s.row(9).Name2 = QStringLiteral("ЛЮБОЙ");
    // None of these three edits changes what the device's record holds, so the plan has nothing to
    // send.
    EXPECT_EQ(s.plan().toSend, 0);
    s.row(10).Name = QStringLiteral("ДРУГОЙ");
    std::vector<int> numbers;
    s.plan(&numbers);
    EXPECT_EQ(numbers, std::vector<int>{10});
}

TEST_F(ChangedWriteDork50, WhileAWriteRunsTheFileClaimsNothingOfWhatItSends)
{
    ASSERT_EQ(s.ops->WriteBaseProc(), 0);
    for (int i : {4, 5, 6})
        s.change(i);
    // Cut short at any moment, the program leaves a file that knows nothing
    // of the products being sent, or knows what they became.
    int looks = 0;
    s.host.whileRunning = [&] {
        // Every host event pass must find a file that loads; a half-written file would fail this.
        ProductFingerprints fp;
        ASSERT_EQ(fp.load(s.fingerprintPath()), ProductFingerprints::Load::Loaded);
        for (int i : {4, 5, 6}) {
            if (!fp.has(i))
                continue;
            // Builds the record from the table's current row into the active device's buffers, so
            // recordFingerprint gives the new value to compare against.
            RowToRecord(s.row(i), 3, s.session->activeDevice().Tovar, s.session->activeDevice().Label);
            EXPECT_EQ(fp.value(i), recordFingerprint(s.session->activeDevice())) << i;
        }
        EXPECT_TRUE(fp.has(1) && fp.has(30)); // what is not sent stays known
        ++looks;
    };
    ASSERT_EQ(s.ops->WriteChangedProc(), 0);
    // The write ran three host event passes, one per changed product.
    EXPECT_EQ(looks, 3);
}

TEST_F(ChangedWriteDork50, AFailedProductIsNoLongerKnown)
{
    ASSERT_EQ(s.ops->WriteBaseProc(), 0);
    const ProductRow old = s.row(3);
    s.change(3);
    // From the frame echo onward the emulator stops answering, so the write fails with code 2.
    model().silenceFrom(FamilyBModel::Step::FrameEcho);
    EXPECT_EQ(s.ops->WriteChangedProc(), 2);
    model().silenceFrom(std::nullopt);
    // The table goes back to what the device held before: whether the failed
    // write reached the device is not known, so the product is still sent.
    s.row(3) = old;
    std::vector<int> numbers;
    s.plan(&numbers);
    EXPECT_EQ(numbers, std::vector<int>{3});
}

TEST_F(ChangedWriteDork50, AFileThatCannotBeReadMeansAFullWrite)
{
    ASSERT_EQ(s.ops->WriteBaseProc(), 0);
    for (const QByteArray &content : {QByteArray(), QByteArray("\x00\xff\x13garbage", 10),
                                      QByteArray("KveltoFingerprints 1\nDevice=3;12;0;1;;\n5=zz;1\n"),
                                      QByteArray("KveltoFingerprints 1\nDevice=3;12;0;1;;\n") + QByteArray(4 << 20, '\n')}) {
        QFile f(s.fingerprintPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        EXPECT_EQ(s.plan().mode, ChangedWritePlan::Mode::Unreadable);
        EXPECT_EQ(s.plan().toSend, 30);
    }
    // The next write replaces it with what it sent.
    ASSERT_EQ(s.ops->WriteChangedProc(), 0);
    // 30 frames from the full write plus 30 from this write, which sent the whole range.
    EXPECT_EQ(model().frames(4), 60);
    EXPECT_EQ(s.plan().toSend, 0);
}

TEST_F(ChangedWriteDork50, AnotherBaseOnTheSameDeviceLosesItsFingerprints)
{
    // Base 2 names the same device: once base 1 wrote it, what base 2 knew
    // of the device is no longer true.
    DeviceConfig c = s.session->configs()[0];
    // Copies base 1's config into base 2, so both bases name the same device.
    s.session->configs()[1] = c;
    s.session->Devices[2].applyConfig(c);
    const QString other = ProductFingerprints::pathFor(s.session->workFolder(), 2);
    ProductFingerprints fp;
    // Base 2's fingerprint file is written under that shared identity, so a write of base 1 makes
    // it stale.
    fp.reset(identityOf(s.session->Devices[2]));
    fp.set(1, 0x1234567890ULL, 1);
    ASSERT_TRUE(fp.save(other));
    ASSERT_EQ(s.ops->WriteBaseProc(), 0);
    // A write of base 1 removes the file of any other base naming the same device.
    EXPECT_FALSE(QFile::exists(other));
}

TEST(ChangedWritePlan, KindsThatTakeTheirBaseWholeAreWrittenWhole)
{
    files::registerFileDrivers();
    registerTirosDrivers();
    for (int kind : {17, 20, 23, 24, 25, 26}) {
        TDevice dev;
        dev.Kind = kind;
        // These kinds never write product by product, so a changed-only write of them sends the
        // whole base.
        EXPECT_FALSE(writesProductByProduct(dev, false)) << kind;
    }
    TDevice dev;
    dev.Kind = 4;
    EXPECT_TRUE(writesProductByProduct(dev, false));
    EXPECT_FALSE(writesProductByProduct(dev, true)); // served by the CE companion
    // Unregisters the kinds registered above, so later tests start without them.
    for (int kind : {4, 8, 20, 23, 24, 25, 26})
        registerDriver(kind, nullptr);
}

TEST(ProductFingerprintsFile, ReadsBackWhatItWrites)
{
    ProductFingerprints fp;
    // The identity strings contain ';' and '%', so the round trip shows the file format keeps them
    // apart from its own separators.
    fp.reset({11, 12, 3, 4, QStringLiteral("sim:/tmp/a;b"), QStringLiteral("192.0.2.1; x=%")});
    fp.set(1, 0xFEDCBA9876543210ULL, 1700000000);
    // Product 25000 is the highest number the format accepts; the 25001 line below is refused.
    fp.set(25000, 0x0000000000000002ULL, 5);
    ProductFingerprints back;
    ASSERT_TRUE(back.parse(fp.serialize()));
    EXPECT_EQ(back.identity(), fp.identity());
    EXPECT_EQ(back.value(1), 0xFEDCBA9876543210ULL);
    EXPECT_EQ(back.takenAt(1), 1700000000);
    EXPECT_EQ(back.value(25000), 2u);
    EXPECT_EQ(back.count(), 2);
    // Out of order, out of range, a refused value: no fingerprint file.
    for (const char *bad : {"KveltoFingerprints 1\nDevice=1;2;3;4;;\n5=0000000000000009;1\n4=0000000000000009;1\n",
                            "KveltoFingerprints 1\nDevice=1;2;3;4;;\n25001=0000000000000009;1\n",
                            "KveltoFingerprints 1\nDevice=1;2;3;4;;\n5=0000000000000001;1\n",
                            "KveltoFingerprints 1\nDevice=1;2;3;4;;\n5=0000000000000009;1"}) {
        EXPECT_FALSE(back.parse(QByteArray(bad))) << bad;
    }
    // A refused parse leaves the previously parsed content in place.
    EXPECT_EQ(back.count(), 2); // a refused text changes nothing
}

} // namespace
