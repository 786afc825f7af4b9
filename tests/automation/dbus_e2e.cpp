// The automation server on a private session bus, end to end: this program
// runs under dbus-run-session with XDG_DATA_HOME in the build folder (set by
// the test command); it registers the server there, lets the bus start the
// program for a client, drives a "ДОРК - 50" emulated by kvelto-sim only
// through the bus, and watches objects and the program go away.

#include "core/codepage.h"
#include "support/programs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>

using namespace kvelto;

namespace {

// Registers the server into the bus's data folder, lets the bus start it when a client calls
// CreateObject, and then drives the simulated device only through the returned object's methods
// and properties. Through that object it writes three products, reads them back, reads a single
// one and stops a long read. It then checks that a second client's object disappears with its
// connection, and that the last Release ends the server process before unregistering. The fixture
// writes the configuration files and starts the simulator before each test. The server's process
// id is kept so TearDown can terminate a server that a failed assertion left running, and every
// wait goes through waitFor, which keeps pumping Qt events between polls.
QString q(const char *s) { return QString::fromUtf8(s); }
const QString kName = QStringLiteral("Pelk.Server");
const QString kIface = QStringLiteral("Pelk.IServer");

// Writes the text in code page 1251; a failed open returns only from this void helper, because
// that is what ASSERT does, so the caller carries on and its later checks fail instead.
void writeCp1251(const QString &path, const QString &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(codepage::toCp1251(text));
}

// Waits (at most 60 s) for `done`, letting this program's own events run.
bool waitFor(const std::function<bool()> &done)
{
    // Polls every 20 ms and checks the 60000 ms limit only while done() is still false, so a
    // condition that already holds returns true at once.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

class AutomationBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // dbus-run-session sets this address; without it the test stops here.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        ASSERT_FALSE(data.isEmpty());
        // Clears the service and interface files an earlier run left, so the checks after
        // registration start from an empty dbus-1 folder; removeRecursively also reports success
        // when the folder does not exist.
        ASSERT_TRUE(QDir(data + QStringLiteral("/dbus-1")).removeRecursively());
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        const QString socket = m_dir.filePath(QStringLiteral("line.sock"));
        writeCp1251(m_home + QStringLiteral("/Device.ini"),
                    q("\"Number=1\",\"DeviceType=ДОРК - 50\",\"DeviceNum=1\",\"KKMNum=1\",\"ComNum=1\","
                      "\"BaudRate=9600\",\"UserString=Склад\"\r\n"));
        writeCp1251(m_home + QStringLiteral("/Kvelto.ini"),
                    q("[Общие]\r\nActiveBase=1\r\n[Ports]\r\nCOM1=sim:") + socket + QStringLiteral("\r\n"));
        // The simulator listens on the same socket path that Kvelto.ini names, with the device
        // argument dork50:01.
        ASSERT_TRUE(m_sim.start(QStringLiteral(KVELTO_SIM_PROGRAM), m_dir.filePath(QStringLiteral("sim")), socket,
                                {QStringLiteral("dork50:01")}));
        // --regserver must create this service file, and unregistration must remove it.
        m_service = data + QStringLiteral("/dbus-1/services/Pelk.Server.service");
    }

    void TearDown() override
    {
        // A server a failed test left behind.
        if (m_serverPid > 0)
            ::kill(pid_t(m_serverPid), SIGTERM);
    }

    // Runs the program to completion; only registration and unregistration use it, while the bus
    // starts the serving instance itself.
    testsupport::ProgramRun kvelto(const QStringList &args)
    {
        return testsupport::runProgram(QStringLiteral(KVELTO_PROGRAM), args);
    }
    // Asks the bus daemon whether the well-known name has an owner; the server's exit is detected
    // when this turns false.
    bool serverRunning(QDBusConnection &c) { return c.interface()->isServiceRegistered(kName).value(); }
    // Makes a blocking call and records a non-fatal failure naming the method and the bus error
    // text when the reply is not a normal reply.
    static QVariant call(QDBusInterface &o, const char *method, const QVariantList &args = {})
    {
        const QDBusMessage reply = o.callWithArgumentList(QDBus::Block, QString::fromLatin1(method), args);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method << ' ' << reply.errorMessage().toStdString();
        return reply.arguments().value(0);
    }
    static int value(QDBusInterface &o, const char *method, const QVariantList &args = {})
    {
        return call(o, method, args).toInt();
    }
    // Polls BaseStatus until the server is idle again; the percentages seen.
    static std::vector<int> waitIdle(QDBusInterface &o)
    {
        std::vector<int> percents;
        // GetPercentDone is sampled before BaseStatus on each poll, so the last sample is taken on
        // the poll that finds the server idle (status 2).
        EXPECT_TRUE(waitFor([&] {
            percents.push_back(value(o, "GetPercentDone"));
            return o.property("BaseStatus").toInt() == 2;
        }));
        return percents;
    }

    QTemporaryDir m_dir;
    QString m_home, m_service;
    // Pid of the bus-started server while it may still run; reset to zero once its exit has been
    // seen.
    uint m_serverPid = 0;
    testsupport::SimProgram m_sim;
};

TEST_F(AutomationBusTest, AClientStartsTheServerDrivesTheDeviceAndLetsItEnd)
{
    // Registration into the private data folder.
    const testsupport::ProgramRun reg = kvelto({QStringLiteral("--home"), m_home, QStringLiteral("--regserver")});
    ASSERT_EQ(reg.exitCode, 0) << reg.err.toStdString();
    ASSERT_TRUE(QFile::exists(m_service));
    const QString interfaces = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/dbus-1/interfaces/");
    QFile xml(interfaces + QStringLiteral("Pelk.IServer.xml"));
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QByteArray description = xml.readAll();
    EXPECT_TRUE(description.contains("<interface name=\"Pelk.IServer\">"));
    EXPECT_TRUE(description.contains("<method name=\"AddTovarLm\">"));
    EXPECT_TRUE(description.contains("<property name=\"Price\" type=\"x\" access=\"readwrite\"/>"));
    EXPECT_TRUE(QFile::exists(interfaces + QStringLiteral("Pelk.Server.xml")));

    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client1"));
    ASSERT_TRUE(client.isConnected());
    ASSERT_FALSE(serverRunning(client));

    // The first call starts the program.
    QDBusInterface factory(kName, QStringLiteral("/Pelk/Server"), kName, client);
    factory.setTimeout(60000);
    // The name has no owner yet, so this call makes the bus start the program from the registered
    // service file; the 60 s timeout covers that start.
    const QDBusReply<QDBusObjectPath> created = factory.call(QStringLiteral("CreateObject"));
    ASSERT_TRUE(created.isValid()) << created.error().message().toStdString();
    const QString path = created.value().path();
    EXPECT_EQ(path, QStringLiteral("/Pelk/Server/1"));
    // The pid comes from the bus so the process itself can be watched, and killed in TearDown,
    // apart from the bus name.
    const uint pid = client.interface()->servicePid(kName).value();
    ASSERT_GT(pid, 0u);
    m_serverPid = pid;

    QDBusInterface server(kName, path, kIface, client);
    server.setTimeout(60000);
    ASSERT_EQ(server.property("BaseStatus").toInt(), 2);
    EXPECT_EQ(server.property("ActiveBaseNo").toInt(), 1);
    EXPECT_EQ(value(server, "GetMaxRange"), 12288);

    // Three products filled and written.
    ASSERT_EQ(value(server, "SetRange", {1, 3}), 1);
    ASSERT_EQ(value(server, "SetTop", {0}), 1);
    const std::vector<std::tuple<QString, qlonglong, int, QString>> products = {
        {q("MOLOKO"), 899000, 1, q("460000000001")},
        {q("HLEB"), 520000, 2, q("460000000002")},
        {q("SAHAR"), 845000, 3, q("460000000003")}};
    for (const auto &[name, price, section, code] : products) {
        ASSERT_EQ(value(server, "AddTovar", {name, price, section, code}), 1);
        // The refused row is tried once, after the first product; the later read-back expects
        // exactly the three products in rows 1 to 3, which holds only if the refusal used no row.
        if (section == 1) { // a refused row leaves the cursor where it is
            EXPECT_EQ(value(server, "AddTovar", {q("X"), qlonglong(1), 17, q("1")}), 0);
            EXPECT_EQ(value(server, "GetBaseError"), 6);
            EXPECT_EQ(call(server, "GetBaseErrorMsg").toString(), q("Неверный номер отдела"));
        }
    }
    ASSERT_EQ(value(server, "WriteBase"), 1);
    waitIdle(server);
    ASSERT_EQ(value(server, "GetBaseError"), 0);

    // Emptied here, read back from the device, walked with the cursor.
    ASSERT_EQ(value(server, "ClearTable"), 1);
    ASSERT_EQ(value(server, "ReadBase"), 1);
    // Every sampled percentage must lie in 0..100, and the value right after the server is idle
    // must be exactly 100.
    const std::vector<int> percents = waitIdle(server);
    for (int p : percents)
        EXPECT_TRUE(p >= 0 && p <= 100) << p;
    EXPECT_EQ(value(server, "GetPercentDone"), 100);
    ASSERT_EQ(value(server, "GetBaseError"), 0);
    ASSERT_EQ(value(server, "SetTop", {0}), 1);
    for (const auto &[name, price, section, code] : products) {
        ASSERT_EQ(value(server, "GetNextTovar"), 1);
        EXPECT_EQ(server.property("Name").toString().trimmed(), name);
        EXPECT_EQ(server.property("Price").toLongLong(), price);
        EXPECT_EQ(server.property("Section").toInt(), section);
        EXPECT_EQ(server.property("Sh_Code").toString(), code);
    }
    // Past the third row the walk ends with 0 and base error 8.
    EXPECT_EQ(value(server, "GetNextTovar"), 0);
    EXPECT_EQ(value(server, "GetBaseError"), 8);

    // A transfer value written and read back; a single product through it.
    ASSERT_TRUE(server.setProperty("Number", 2));
    ASSERT_TRUE(server.setProperty("Name", q("ЧАЙ")));
    ASSERT_EQ(value(server, "ReadTovar"), 1);
    EXPECT_EQ(server.property("Sh_Code").toString(), q("460000000002"));

    // A long read refuses what comes meanwhile, and can be stopped.
    ASSERT_EQ(value(server, "SetRange", {1, 2000}), 1);
    ASSERT_EQ(value(server, "ReadBase"), 1);
    EXPECT_EQ(value(server, "ReadBase"), 0);
    EXPECT_EQ(value(server, "GetBaseError"), 1);
    EXPECT_EQ(value(server, "SetTop", {0}), 0);
    call(server, "StopProcess");
    waitIdle(server);
    EXPECT_EQ(value(server, "GetBaseError"), 0);

    // A second client's object goes with the client.
    QString secondPath;
    {
        // A separate named connection is used so that only this client goes away when it is
        // disconnected, and object 2 must then disappear.
        QDBusConnection second = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client2"));
        QDBusInterface secondFactory(kName, QStringLiteral("/Pelk/Server"), kName, second);
        const QDBusReply<QDBusObjectPath> other = secondFactory.call(QStringLiteral("CreateObject"));
        ASSERT_TRUE(other.isValid());
        secondPath = other.value().path();
        EXPECT_EQ(secondPath, QStringLiteral("/Pelk/Server/2"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client2"));
    }
    // A fresh interface on each poll; once the server has dropped object 2, a call on its path
    // returns an error message.
    ASSERT_TRUE(waitFor([&] {
        QDBusInterface gone(kName, secondPath, kIface, client);
        return gone.call(QStringLiteral("GetBaseError")).type() == QDBusMessage::ErrorMessage;
    }));
    EXPECT_TRUE(serverRunning(client)); // the first object still holds it

    // The last release ends the program the bus started.
    call(server, "Release");
    ASSERT_TRUE(waitFor([&] { return !serverRunning(client); }));
    ASSERT_TRUE(waitFor([&] { return ::kill(pid_t(pid), 0) != 0; }));
    // Cleared so TearDown does not signal a pid that may have been reused.
    m_serverPid = 0;

    // Uses the slash form of the option and no --home; the service file and the interface
    // description must both be gone afterwards.
    const testsupport::ProgramRun unreg = kvelto({QStringLiteral("/unregserver")});
    ASSERT_EQ(unreg.exitCode, 0) << unreg.err.toStdString();
    EXPECT_FALSE(QFile::exists(m_service));
    EXPECT_FALSE(QFile::exists(interfaces + QStringLiteral("Pelk.IServer.xml")));
    QDBusConnection::disconnectFromBus(QStringLiteral("client1"));
}

} // namespace

int main(int argc, char **argv)
{
    // The D-Bus connections and the processEvents loop in waitFor need a QCoreApplication to
    // exist.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
