// kvelto-cli with the file-exchange registers: "ЧПМ Ранта-Е" and
// "ККМ Ранта-Г" on folders standing for their drives (KVELTO_VOLUMES), and
// "ЧПМ Ранта-Д" emulated by kvelto-sim.

#include "core/basetable.h"
#include "core/codepage.h"
#include "core/recordline.h"
#include "sim/files/usbdrive.h"
#include "support/programs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kvelto;
using namespace kvelto::sim;

namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

// The device list and settings files are written as CP1251 bytes, so the Cyrillic kind names and
// sections go to disk in that encoding.
void writeCp1251(const QString &path, const QString &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(codepage::toCp1251(text));
}

// n fills both Number and the user string; the port and baud rate are the same for every line.
QString deviceLine(int n, const char *kind, int num, int kkm)
{
    return QStringLiteral("\"Number=%1\",\"DeviceType=%2\",\"DeviceNum=%3\",\"KKMNum=%4\",\"ComNum=1\","
                          "\"BaudRate=9600\",\"UserString=Касса %1\"\r\n")
        .arg(n).arg(q(kind)).arg(num).arg(kkm);
}

// Each test gets its own home, socket path, drive folder, KVELTO_VOLUMES, device list, settings
// and running simulator.
class FileRegistersCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        m_socket = m_dir.filePath(QStringLiteral("line.sock"));
        // The drive folder is made with 123, base 1's KKMNum; base 2 has 456, and no folder is
        // made for it.
        m_drive = std::make_unique<UsbDriveFolder>(m_dir.filePath(QStringLiteral("usb")), 123);
        // This journal is what read-uchet later returns as 1.5 on row index 1, product 2.
        m_drive->writeJournal({{3, {{0, {{q("2"), q("1,5")}}}}}});
        // Two folders are listed, separated by ':'; the first, "none", is not created here, so
        // only the second holds a drive.
        qputenv("KVELTO_VOLUMES", (m_dir.filePath(QStringLiteral("none")) + QLatin1Char(':') + m_drive->folder()).toLocal8Bit());
        writeCp1251(m_home + QStringLiteral("/Device.ini"), deviceLine(1, "ЧПМ Ранта-Е", 1, 123)
                                                                + deviceLine(2, "ККМ Ранта-Г", 1, 456)
                                                                + deviceLine(3, "ЧПМ Ранта-Д", 5, 0));
        // COM1 is routed to the simulator's socket, which base 3 talks through.
        writeCp1251(m_home + QStringLiteral("/Kvelto.ini"),
                    QStringLiteral("[Общие]\r\nActiveBase=1\r\n[Ports]\r\nCOM1=sim:%1\r\n").arg(m_socket));
        // The simulated device is numbered 05, which matches DeviceNum 5 of base 3.
        ASSERT_TRUE(m_sim.start(QStringLiteral(KVELTO_SIM_PROGRAM), m_dir.filePath(QStringLiteral("sim")), m_socket,
                                {QStringLiteral("ranta_d:05,plain")}));
    }
    // The variable is removed so that later tests do not see it.
    void TearDown() override { qunsetenv("KVELTO_VOLUMES"); }

    using Run = testsupport::ProgramRun;
    Run cli(int base, const QStringList &args)
    {
        return testsupport::runProgram(
            QStringLiteral(KVELTO_CLI_PROGRAM),
            QStringList{QStringLiteral("--home"), m_home, QStringLiteral("--base"), QString::number(base)} + args);
    }
    // Two products: the first has every field filled and a dot-decimal price, the second only a
    // name and a price.
    QString input()
    {
        BaseTable in;
        in.row(0).setText(BaseField::Code, QStringLiteral("4600700001"));
        in.row(0).setText(BaseField::Name, q("МОЛОКО & КО"));
        in.row(0).setText(BaseField::Price, QStringLiteral("89.9"));
        in.row(0).setText(BaseField::Section, QStringLiteral("3"));
        in.row(1).setText(BaseField::Name, q("ХЛЕБ"));
        in.row(1).setText(BaseField::Price, QStringLiteral("52"));
        const QString path = m_dir.filePath(QStringLiteral("in.bsd"));
        EXPECT_TRUE(SaveTableToFile(in, path, nullptr));
        return path;
    }
    void expectReadBack(int base)
    {
        const QString outPath = m_dir.filePath(QStringLiteral("out.bsd"));
        // The range asks for products 1..10 although only two were written; only the first two
        // rows are checked.
        const Run r = cli(base, {QStringLiteral("--range"), QStringLiteral("1..10"), QStringLiteral("read-base"),
                                 QStringLiteral("--out"), outPath});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        BaseTable out;
        ASSERT_TRUE(LoadTableFromFile(out, outPath, nullptr));
        EXPECT_EQ(out.row(0).text(BaseField::Code), QStringLiteral("4600700001"));
        EXPECT_EQ(out.row(0).text(BaseField::Name).trimmed(), q("МОЛОКО & КО"));
        // 89.9 is 899000 raw, so the raw value counts ten-thousandths: 89.9 × 10000.
        EXPECT_EQ(out.row(0).Price, Currency::fromRaw(899000));
        EXPECT_EQ(out.row(0).Section, 3);
        EXPECT_EQ(out.row(1).text(BaseField::Name).trimmed(), q("ХЛЕБ"));
        EXPECT_EQ(out.row(1).Price, Currency::fromUnits(52));
    }

    QTemporaryDir m_dir;
    QString m_home, m_socket;
    std::unique_ptr<UsbDriveFolder> m_drive;
    testsupport::SimProgram m_sim;
};

TEST_F(FileRegistersCli, DriveRegisterWritesReadsAndCounts)
{
    const Run w = cli(1, {QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("write-base"),
                          QStringLiteral("--in"), input()});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    // Exactly two goods reach the drive, one for each product in the range 1..2.
    const auto goods = m_drive->readGoods();
    ASSERT_TRUE(goods.has_value());
    ASSERT_EQ(goods->size(), 2u);
    EXPECT_EQ((*goods)[0].name, q("МОЛОКО & КО"));
    expectReadBack(1);

    const QString uchetPath = m_dir.filePath(QStringLiteral("uchet.bsd"));
    const Run u = cli(1, {QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("read-uchet"),
                          QStringLiteral("--out"), uchetPath});
    ASSERT_EQ(u.exitCode, 0) << u.err.toStdString();
    BaseTable out;
    ASSERT_TRUE(LoadTableFromFile(out, uchetPath, nullptr));
    // The 1,5 in the journal comes back as 1.5.
    EXPECT_DOUBLE_EQ(out.row(1).Uchet, 1.5);
}

TEST_F(FileRegistersCli, MissingDriveFailsWithItsMessage)
{
    // No range is given; the run fails while looking for the drive.
    const Run r = cli(2, {QStringLiteral("read-base")});
    EXPECT_EQ(r.exitCode, 27); // the exchange error code
    EXPECT_TRUE(r.err.contains(q("Касса не обнаружена!"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(q("MSD-устройство"))) << r.err.toStdString();
}

TEST_F(FileRegistersCli, SerialPrinterWritesAndReadsBack)
{
    // Base 3 is served by the simulator over the emulated serial line rather than by a drive
    // folder.
    const Run w = cli(3, {QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("write-base"),
                          QStringLiteral("--in"), input()});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    expectReadBack(3);
}

} // namespace
