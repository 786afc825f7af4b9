// kvelto-cli against network scanners emulated by kvelto-sim on loopback
// UDP, both run as programs: products, accounting, control tape, free sums.

#include "sim/snmp/simprocess.h"

#include "core/basetable.h"
#include "core/codepage.h"
#include "core/recordline.h"

#include <QDir>
#include <QFile>

using namespace kvelto;
using kvelto::test::SnmpSimProcess;

namespace {

// ASSERT_TRUE only returns from this helper, so the caller goes on after a failed open unless it
// checks for failures itself.
void writeCp1251(const QString &path, const QString &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(codepage::toCp1251(text));
}

// %1 is used twice, so n=2 gives both Number=2 and UserString=Зал 2; kind and address then fill %2
// and %3. Each record ends in CRLF.
QString deviceLine(int n, const char *kind, const QString &address)
{
    return QStringLiteral("\"Number=%1\",\"DeviceType=%2\",\"DeviceNum=1\",\"KKMNum=1\",\"ComNum=1\","
                          "\"BaudRate=9600\",\"UserString=Зал %1\",\"IPAddress=%3\"\r\n")
        .arg(n).arg(QString::fromUtf8(kind), address);
}

class NetScannersCli : public ::testing::Test {
protected:
    // m_sim is built before SetUp runs, so the two emulated agents are already up. Device 1 is
    // given the first address and device 2 the second, which makes base 1 the "dork53" agent and
    // base 2 the "dork55" one. ActiveBase=1 sends commands without --base to device 1.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // One address per emulated kind; if there are not two, the test stops here.
        ASSERT_EQ(m_sim.addresses.size(), 2);
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        writeCp1251(m_home + QStringLiteral("/Device.ini"),
                    deviceLine(1, "ДОРК - 53", m_sim.addresses[0]) + deviceLine(2, "ДОРК - 55", m_sim.addresses[1]));
        writeCp1251(m_home + QStringLiteral("/Kvelto.ini"),
                    QStringLiteral("[Общие]\r\nActiveBase=1\r\n[ДОРК-53]\r\nTimeOut=3000\r\n"));
    }

    struct Run {
        int exitCode = -1;
        QString err, out;
    };
    // The two prepends run in reverse order, so every call starts with "--home <home>" followed by
    // the caller's arguments.
    Run cli(QStringList args)
    {
        QProcess p;
        args.prepend(m_home);
        args.prepend(QStringLiteral("--home"));
        p.start(QStringLiteral(KVELTO_CLI_PROGRAM), args);
        EXPECT_TRUE(p.waitForStarted());
        EXPECT_TRUE(p.waitForFinished(120000));
        // A crash reports -1, which never matches the exit codes 0 or 2 that the tests expect.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardError()), QString::fromLocal8Bit(p.readAllStandardOutput())};
    }

    // Writes `count` products from 1 to base `base`, reads them back and
    // checks them.
    void roundTrip(int base, int count)
    {
        BaseTable in;
        for (int i = 0; i < count; ++i) {
            ProductRow &row = in.row(i);
            // The codes are 46007 followed by the number in five digits, so i=0 gives 4600700001.
            // Prices go 10.50, 11.50 and so on, and sections cycle through 1..8.
            row.setText(BaseField::Code, QStringLiteral("46007%1").arg(i + 1, 5, 10, QLatin1Char('0')));
            row.setText(BaseField::Name, QStringLiteral("ТОВАР %1").arg(i + 1));
            row.setText(BaseField::Price, QStringLiteral("%1.50").arg(10 + i));
            row.setText(BaseField::Section, QString::number(1 + i % 8));
        }
        const QString inPath = m_dir.filePath(QStringLiteral("in.bsd"));
        ASSERT_TRUE(SaveTableToFile(in, inPath, nullptr));
        const QString range = QStringLiteral("1..%1").arg(count);
        const QString b = QString::number(base);
        Run w = cli({QStringLiteral("--base"), b, QStringLiteral("--range"), range, QStringLiteral("write-base"),
                     QStringLiteral("--in"), inPath});
        ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();

        const QString outPath = m_dir.filePath(QStringLiteral("out.bsd"));
        // The read covers one product more than was written, so row count can be checked as an
        // untouched product.
        Run r = cli({QStringLiteral("--base"), b, QStringLiteral("--range"), QStringLiteral("1..%1").arg(count + 1),
                     QStringLiteral("read-base"), QStringLiteral("--out"), outPath});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        BaseTable out;
        ASSERT_TRUE(LoadTableFromFile(out, outPath, nullptr));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(out.row(i).text(BaseField::Code), in.row(i).text(BaseField::Code)) << i;
            // The device may hand names back padded with blanks, so only the trimmed name is
            // compared.
            EXPECT_EQ(out.row(i).text(BaseField::Name).trimmed(), in.row(i).text(BaseField::Name)) << i;
            EXPECT_EQ(out.row(i).Price, in.row(i).Price) << i;
            EXPECT_EQ(out.row(i).Section, in.row(i).Section) << i;
        }
        EXPECT_TRUE(out.row(count).text(BaseField::Code).isEmpty()); // never written
    }

    // Members are initialised in declaration order, so the emulators start before the temporary
    // directory exists and are destroyed after it.
    SnmpSimProcess m_sim{{QStringLiteral("dork53"), QStringLiteral("dork55")}};
    QTemporaryDir m_dir;
    QString m_home;
};

TEST_F(NetScannersCli, Dork53ProductsAccountingAndTape)
{
    // Thirty products cross the 28-product block of this kind, so products 29 and 30 go through a
    // second block.
    roundTrip(1, 30);

    const QString uchet = m_dir.filePath(QStringLiteral("uchet.bsd"));
    Run u = cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("read-uchet"), QStringLiteral("--out"), uchet});
    ASSERT_EQ(u.exitCode, 0) << u.err.toStdString();
    BaseTable t;
    ASSERT_TRUE(LoadTableFromFile(t, uchet, nullptr));
    EXPECT_DOUBLE_EQ(t.row(0).Uchet, 2.0); // the demo's accounting of product 1
    // Clearing only product 1 and reading 1..2 again shows the clear reached the device.
    ASSERT_EQ(cli({QStringLiteral("--range"), QStringLiteral("1..1"), QStringLiteral("clear-uchet")}).exitCode, 0);
    ASSERT_EQ(cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("read-uchet"), QStringLiteral("--out"),
                   uchet}).exitCode,
              0);
    ASSERT_TRUE(LoadTableFromFile(t, uchet, nullptr));
    EXPECT_DOUBLE_EQ(t.row(0).Uchet, 0.0);

    Run info = cli({QStringLiteral("read-kl-info")});
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    const QStringList blocks = info.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The first line is not checked; the other two describe tape blocks 1 and 2.
    ASSERT_EQ(blocks.size(), 3) << info.out.toStdString();
    EXPECT_EQ(blocks[1], QStringLiteral("1;41;04.11.24;2;"));
    EXPECT_EQ(blocks[2], QStringLiteral("2;Текущая;;1;"));

    Run tape = cli({QStringLiteral("read-kl"), QStringLiteral("--block"), QStringLiteral("1")});
    ASSERT_EQ(tape.exitCode, 0) << tape.err.toStdString();
    const QStringList rows = tape.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << tape.out.toStdString();
    // The second record of block 1 refers to product 2, which roundTrip wrote as ТОВАР 2.
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("2;2;"))) << rows[2].toStdString();
    EXPECT_TRUE(rows[2].contains(QStringLiteral("ТОВАР 2"))) << rows[2].toStdString();

    ASSERT_EQ(cli({QStringLiteral("clear-kl")}).exitCode, 0);
    Run after = cli({QStringLiteral("read-kl-info")});
    ASSERT_EQ(after.exitCode, 0) << after.err.toStdString();
    // After clearing, the listing has one line fewer than before.
    EXPECT_EQ(after.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).size(), 2) << after.out.toStdString();
}

TEST_F(NetScannersCli, Dork55ProductsAcrossBlocksAndFreeSums)
{
    // Twenty-seven products cross the 25-product block of this kind.
    roundTrip(2, 27);

    Run sums = cli({QStringLiteral("--base"), QStringLiteral("2"), QStringLiteral("read-free-sums")});
    ASSERT_EQ(sums.exitCode, 0) << sums.err.toStdString();
    const QStringList rows = sums.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The first line is followed by one line for each of the eight sections.
    ASSERT_EQ(rows.size(), 9) << sums.out.toStdString();
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("1;233"))) << sums.out.toStdString(); // 233.80
    EXPECT_EQ(rows[3], QStringLiteral("3;150;15"));
    ASSERT_EQ(cli({QStringLiteral("--base"), QStringLiteral("2"), QStringLiteral("clear-free-sums")}).exitCode, 0);
    Run cleared = cli({QStringLiteral("--base"), QStringLiteral("2"), QStringLiteral("read-free-sums")});
    ASSERT_EQ(cleared.exitCode, 0);
    // The CRLFs on both sides make this match a whole line for section 1.
    EXPECT_TRUE(cleared.out.contains(QStringLiteral("\r\n1;0;0\r\n"))) << cleared.out.toStdString();
    EXPECT_FALSE(cleared.out.contains(QStringLiteral("3;150;15"))) << cleared.out.toStdString();

    ASSERT_EQ(cli({QStringLiteral("--base"), QStringLiteral("2"), QStringLiteral("clear-kl")}).exitCode, 0);
}

TEST_F(NetScannersCli, ADeviceThatDoesNotAnswerIsAnError)
{
    // A 300 ms time-out and a read community the emulator does not answer. The read must fail with
    // exit code 2 and the link error message, and stderr must not show the community.
    writeCp1251(m_home + QStringLiteral("/Kvelto.ini"),
                QStringLiteral("[Общие]\r\nActiveBase=1\r\n[ДОРК-53]\r\nTimeOut=300\r\nReadCommunity=nobody\r\n"));
    Run r = cli({QStringLiteral("--range"), QStringLiteral("1..5"), QStringLiteral("read-base")});
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Ошибка связи с удаленной базой"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("nobody")));
}

} // namespace
