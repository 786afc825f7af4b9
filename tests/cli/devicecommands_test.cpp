// The small device functions of kvelto-cli against scales and a scanner
// emulated by kvelto-sim, both run as programs.

#include "core/codepage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace kvelto;

namespace {

// Runs kvelto-cli against two emulated scales and an emulated scanner on one kvelto-sim socket,
// and checks writing and reading of hot keys, the weight reading and the lock, unlock and barcode
// commands. The DeviceCommandsTest fixture writes Device.ini and Kvelto.ini in CP1251, with all
// three bases on COM1 mapped to the socket. It starts the emulator as a QProcess and waits for the
// socket file to appear. Each cli() call runs a fresh process with --home set to the fixture's
// work folder, so a key write is seen by the read that follows.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Builds a Device.ini record on COM1 at 9600 baud: n fills Number and the "Весы n" user string,
// and num fills both DeviceNum and KKMNum.
QString deviceLine(int n, const char *kind, int num)
{
    return QStringLiteral("\"Number=%1\",\"DeviceType=%2\",\"DeviceNum=%3\",\"KKMNum=%3\",\"ComNum=1\","
                          "\"BaudRate=9600\",\"UserString=Весы %1\"\r\n")
        .arg(n).arg(QString::fromUtf8(kind)).arg(num);
}

class DeviceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        const QString socket = m_dir.filePath(QStringLiteral("line.sock"));
        writeFile(m_home + QStringLiteral("/Device.ini"),
                  codepage::toCp1251(deviceLine(1, "Весы ЛМ-30", 5) + deviceLine(2, "Весы Kvim KR6 M2", 7)
                                     + deviceLine(3, "ДОРК - 20", 3)));
        writeFile(m_home + QStringLiteral("/Kvelto.ini"),
                  codepage::toCp1251(QStringLiteral("[Общие]\r\nActiveBase=1\r\n[Ports]\r\nCOM1=sim:%1\r\n").arg(socket)));
        m_sim.setProgram(QStringLiteral(KVELTO_SIM_PROGRAM));
        // One --model argument per emulated device, all on the same socket.
        m_sim.setArguments({QStringLiteral("--dir"), m_dir.filePath(QStringLiteral("sim")), QStringLiteral("--socket"),
                            socket, QStringLiteral("--model"), QStringLiteral("lm30:05"), QStringLiteral("--model"),
                            QStringLiteral("kvim:07,plain"), QStringLiteral("--model"), QStringLiteral("dork20:03")});
        m_sim.start();
        ASSERT_TRUE(m_sim.waitForStarted());
        // Polls for the socket file up to 100 times at 50 ms, 5 seconds in all, because the device
        // runs need the file in place.
        for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
            QThread::msleep(50);
        ASSERT_TRUE(QFile::exists(socket));
    }
    void TearDown() override
    {
        // Stops the emulator after each test and waits up to 5 seconds for it to end before the
        // temporary folder is removed.
        m_sim.terminate();
        m_sim.waitForFinished(5000);
    }

    struct Run {
        int exitCode = -1;
        QString err, out;
    };
    Run cli(QStringList args)
    {
        QProcess p;
        args.prepend(m_home);
        args.prepend(QStringLiteral("--home"));
        p.start(QStringLiteral(KVELTO_CLI_PROGRAM), args);
        EXPECT_TRUE(p.waitForStarted());
        EXPECT_TRUE(p.waitForFinished(120000));
        // A crash or kill gives exit code -1, so it cannot pass as any expected code. The run
        // waits up to 120 s, and both streams are decoded with the local 8-bit codec.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardError()), QString::fromLocal8Bit(p.readAllStandardOutput())};
    }
    QString path(const char *name) { return m_dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir m_dir;
    QString m_home;
    QProcess m_sim;
};

TEST_F(DeviceCommandsTest, HotKeysOfTheLabelScaleAndItsWeight)
{
    writeFile(path("keys.csv"), "KeyNum;TovNum\r\n1;500\r\n2;7\r\n70;1000\r\n");
    Run w = cli({QStringLiteral("write-keys"), QStringLiteral("--in"), path("keys.csv")});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    EXPECT_TRUE(w.err.contains(QStringLiteral("Параметры клавиатуры успешно записаны")));

    Run r = cli({QStringLiteral("read-keys")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The label scale lists a header and all 63 keys, including the keys the file never named.
    ASSERT_EQ(lines.size(), 64);
    EXPECT_EQ(lines[0], "KeyNum;TovNum");
    EXPECT_EQ(lines[1], "1;1"); // key 70 -> key 1, product 1000 -> 1, applied last
    EXPECT_EQ(lines[2], "2;7");
    EXPECT_EQ(lines[63], "63;63");

    Run g = cli({QStringLiteral("weight")});
    ASSERT_EQ(g.exitCode, 0) << g.err.toStdString();
    // weight prints the reading with three decimals and a newline.
    EXPECT_EQ(g.out, "1.250\n");

    Run l = cli({QStringLiteral("lock")});
    // lock is refused with 64 on this scale, while on the scanner in the next test it succeeds.
    EXPECT_EQ(l.exitCode, 64);
}

TEST_F(DeviceCommandsTest, KeyFilesThatCannotBeUsedChangeNothing)
{
    writeFile(path("empty.csv"), "");
    // A fixed non-text byte pattern for the binary case.
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 37);
    writeFile(path("binary.csv"), binary);
    // 2 << 20 bytes, which is 2 MiB of '1' characters with no line break.
    writeFile(path("huge.csv"), QByteArray(2 << 20, '1'));
    // The empty file is left out of this loop because it is accepted, as the second half shows.
    for (const char *name : {"missing.csv", "binary.csv", "huge.csv"}) {
        Run w = cli({QStringLiteral("write-keys"), QStringLiteral("--in"), path(name)});
        EXPECT_EQ(w.exitCode, 1) << name;
        EXPECT_FALSE(w.err.isEmpty()) << name;
    }
    Run r = cli({QStringLiteral("read-keys")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("\r\n1;0\r\n"))); // nothing was written: the fresh scale's keys

    // An empty key file succeeds and still changes the fresh scale: afterwards key 1 maps to 1 and
    // key 2 maps to 2.
    Run e = cli({QStringLiteral("write-keys"), QStringLiteral("--in"), path("empty.csv")});
    ASSERT_EQ(e.exitCode, 0) << e.err.toStdString();
    r = cli({QStringLiteral("read-keys"), QStringLiteral("--out"), path("out.csv")});
    ASSERT_EQ(r.exitCode, 0);
    QFile out(path("out.csv"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_TRUE(out.readAll().contains("\r\n1;1\r\n2;2\r\n"));
}

TEST_F(DeviceCommandsTest, KeysOfTheSecondScaleAndTheScannersLock)
{
    // LF line ends and no header line are accepted as well.
    writeFile(path("keys.csv"), "1;12\n3;3999\n");
    Run w = cli({QStringLiteral("--base"), QStringLiteral("2"), QStringLiteral("write-keys"), QStringLiteral("--in"),
                 path("keys.csv")});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    Run r = cli({QStringLiteral("--base"), QStringLiteral("2"), QStringLiteral("read-keys")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // This scale lists only the keys that were set, with no fill for the others.
    EXPECT_EQ(r.out, "KeyNum;TovNum\r\n1;12\r\n3;3999\r\n");
    Run g = cli({QStringLiteral("--base"), QStringLiteral("2"), QStringLiteral("weight")});
    // weight is refused with 64 on this scale model.
    EXPECT_EQ(g.exitCode, 64);

    Run l = cli({QStringLiteral("--base"), QStringLiteral("3"), QStringLiteral("lock")});
    ASSERT_EQ(l.exitCode, 0) << l.err.toStdString();
    EXPECT_TRUE(l.err.contains(QStringLiteral("База блокирована")));
    Run u = cli({QStringLiteral("--base"), QStringLiteral("3"), QStringLiteral("unlock")});
    ASSERT_EQ(u.exitCode, 0) << u.err.toStdString();
    EXPECT_TRUE(u.err.contains(QStringLiteral("База разблокирована")));
    Run b = cli({QStringLiteral("--base"), QStringLiteral("3"), QStringLiteral("barcode")});
    EXPECT_EQ(b.exitCode, 0) << b.err.toStdString();
}

} // namespace
