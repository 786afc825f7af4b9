// kvelto-cli against the select-link registers served by kvelto-sim, both
// run as programs: "ККМ Тирос-20" (register 5), "ККМ Тирос-11" (device 3,
// closed shift) and "ККМ Тирос-12" (device 4, an open shift with a short
// journal) on one emulated line.

#include "core/basetable.h"
#include "core/codepage.h"
#include "core/recordline.h"
#include "support/programs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kvelto;

namespace {

// Encodes the text as CP1251 and replaces the file's contents with it; a failed open stops only
// this helper, while the failed assertion still fails the test.
void writeCp1251(const QString &path, const QString &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(codepage::toCp1251(text));
}

// Builds one CRLF-ended Device.ini line, with num filling both DeviceNum and KKMNum; for example
// deviceLine(2, "ККМ Тирос-11", 3) gives "Number=2", "DeviceNum=3", "KKMNum=3" and
// "UserString=Касса 2", all on COM1 at 9600.
QString deviceLine(int n, const char *kind, int num)
{
    return QStringLiteral("\"Number=%1\",\"DeviceType=%2\",\"DeviceNum=%3\",\"KKMNum=%3\",\"ComNum=1\","
                          "\"BaudRate=9600\",\"UserString=Касса %1\"\r\n")
        .arg(n).arg(QString::fromUtf8(kind)).arg(num);
}

// Each test gets a fresh temporary home holding both ini files, plus a running kvelto-sim that
// serves three registers on one socket; every cli run then talks to that simulator.
class TirosCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every later path lives under this directory, so nothing can go on without it.
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        m_socket = m_dir.filePath(QStringLiteral("line.sock"));
        // The tests pass --base 1, 2 and 3, and each value is the Number= entry of one device
        // here: the Тирос-20, the Тирос-11 and the Тирос-12.
        writeCp1251(m_home + QStringLiteral("/Device.ini"), deviceLine(1, "ККМ Тирос-20", 5)
                                                                + deviceLine(2, "ККМ Тирос-11", 3)
                                                                + deviceLine(3, "ККМ Тирос-12", 4));
        // COM1 is mapped to the simulator's socket, and all three devices use ComNum=1, so they
        // share that one emulated line.
        writeCp1251(m_home + QStringLiteral("/Kvelto.ini"),
                    QStringLiteral("[Общие]\r\nActiveBase=1\r\n[Ports]\r\nCOM1=sim:%1\r\n").arg(m_socket));
        // The simulator must be listening before any cli call; its three register arguments carry
        // the address bytes the devices are served at.
        ASSERT_TRUE(m_sim.start(QStringLiteral(KVELTO_SIM_PROGRAM), m_dir.filePath(QStringLiteral("sim")), m_socket,
                                {QStringLiteral("tiros20:FA"), QStringLiteral("tiros11:03"),
                                 QStringLiteral("tiros12:04")}));
    }

    using Run = testsupport::ProgramRun;
    // Each call is a separate program run against the same home, so state carries between calls
    // only through the simulator's registers.
    Run cli(int base, const QStringList &args)
    {
        return testsupport::runProgram(
            QStringLiteral(KVELTO_CLI_PROGRAM),
            QStringList{QStringLiteral("--home"), m_home, QStringLiteral("--base"), QString::number(base)} + args);
    }

    // Writes a three-row product table to the test directory and returns its path: two Cyrillic
    // names and one Latin one, and sections 1 to 3 by row.
    QString products(const QString &name)
    {
        BaseTable in;
        const char *const codes[] = {"4600700001", "4600700002", "4600700003"};
        const char *const names[] = {"МОЛОКО", "ХЛЕБ", "SUGAR 1KG"};
        const char *const prices[] = {"89.9", "52", "84.5"};
        for (int i = 0; i < 3; ++i) {
            in.row(i).setText(BaseField::Code, QString::fromUtf8(codes[i]));
            in.row(i).setText(BaseField::Name, QString::fromUtf8(names[i]));
            in.row(i).setText(BaseField::Price, QString::fromUtf8(prices[i]));
            in.row(i).setText(BaseField::Section, QString::number(i + 1));
        }
        const QString path = m_dir.filePath(name);
        // EXPECT rather than ASSERT, so the path is still returned and the caller's own checks
        // report what follows.
        EXPECT_TRUE(SaveTableToFile(in, path, nullptr));
        return path;
    }

    // A file that fails to load yields an empty table alongside a failed expectation.
    BaseTable load(const QString &path)
    {
        BaseTable t;
        EXPECT_TRUE(LoadTableFromFile(t, path, nullptr));
        return t;
    }

    QTemporaryDir m_dir;
    QString m_home, m_socket;
    testsupport::SimProgram m_sim;
};

// Bases 1 and 2 each get rows 1 to 3 written, then rows 1 to 4 read back, so the read covers one
// product that was never written.
TEST_F(TirosCliTest, WritesAndReadsBackKinds4And8)
{
    const QString in = products(QStringLiteral("in.bsd"));
    for (int base : {1, 2}) {
        SCOPED_TRACE(base);
        Run w = cli(base, {QStringLiteral("--range"), QStringLiteral("1..3"), QStringLiteral("write-base"),
                           QStringLiteral("--in"), in});
        ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
        const QString out = m_dir.filePath(QStringLiteral("out%1.bsd").arg(base));
        Run r = cli(base, {QStringLiteral("--range"), QStringLiteral("1..4"), QStringLiteral("read-base"),
                           QStringLiteral("--out"), out});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const BaseTable got = load(out);
        const BaseTable want = load(in);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got.row(i).text(BaseField::Code), want.row(i).text(BaseField::Code)) << i;
            // The register pads names with spaces, so the name is trimmed before it is compared
            // with the written one.
            EXPECT_EQ(got.row(i).text(BaseField::Name).trimmed(), want.row(i).text(BaseField::Name)) << i;
            EXPECT_EQ(got.row(i).Price, want.row(i).Price) << i;
            EXPECT_EQ(got.row(i).Section, want.row(i).Section) << i;
        }
        // Product 4 was never written: base 1 reports a placeholder name for the empty slot, base
        // 2 an empty name.
        EXPECT_EQ(got.row(3).text(BaseField::Name).trimmed(),
                  base == 1 ? QStringLiteral("Некорр. запись") : QString());
    }
}

// The simulator starts this register with accounting already in it, so the first read finds
// non-zero values without any setup in the test.
TEST_F(TirosCliTest, Kind4AccountingIsReadAndCleared)
{
    const QString out = m_dir.filePath(QStringLiteral("uchet.bsd"));
    Run r = cli(1, {QStringLiteral("--range"), QStringLiteral("1..3"), QStringLiteral("read-uchet"),
                    QStringLiteral("--out"), out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    BaseTable t = load(out);
    EXPECT_DOUBLE_EQ(t.row(0).Uchet, 2.5); // the emulator's demo accounting
    EXPECT_DOUBLE_EQ(t.row(1).Uchet, 1.0);

    // Only products 1 and 2 are cleared; the second read checks that both have dropped to zero.
    ASSERT_EQ(cli(1, {QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("clear-uchet")}).exitCode, 0);
    r = cli(1, {QStringLiteral("--range"), QStringLiteral("1..3"), QStringLiteral("read-uchet"),
                QStringLiteral("--out"), out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    t = load(out);
    EXPECT_EQ(t.row(0).Uchet, 0.0);
    EXPECT_EQ(t.row(1).Uchet, 0.0);
}

// Base 3's register starts with sales in its journal, which leaves its shift open.
TEST_F(TirosCliTest, Kind20OpenShiftRefusesWritesAndServesTheJournal)
{
    // The demo journal holds sales: the shift is open, the base stays as it is.
    Run w = cli(3, {QStringLiteral("--range"), QStringLiteral("1..3"), QStringLiteral("write-base"),
                    QStringLiteral("--in"), products(QStringLiteral("in.bsd"))});
    // The refusal shows both in the exit code and in the message on standard error.
    EXPECT_NE(w.exitCode, 0);
    EXPECT_TRUE(w.err.contains(QStringLiteral("Для изменения базы товаров необходимо закрыть смену!")))
        << w.err.toStdString();

    // Accounting from the journal: 2 pieces of product 1, 0.45 kg of product 2.
    const QString out = m_dir.filePath(QStringLiteral("uchet.bsd"));
    Run u = cli(3, {QStringLiteral("--range"), QStringLiteral("1..3"), QStringLiteral("read-uchet"),
                    QStringLiteral("--out"), out});
    ASSERT_EQ(u.exitCode, 0) << u.err.toStdString();
    const BaseTable t = load(out);
    EXPECT_DOUBLE_EQ(t.row(0).Uchet, 2.0);
    EXPECT_DOUBLE_EQ(t.row(1).Uchet, 0.45);
    EXPECT_EQ(t.row(2).Uchet, 0.0);
    // Clearing is refused with exit code 1, rather than just any non-zero code.
    EXPECT_EQ(cli(3, {QStringLiteral("clear-uchet")}).exitCode, 1) << "refused while the shift is open";

    // The journal as the control tape: one current tape of three lines.
    Run info = cli(3, {QStringLiteral("read-kl-info")});
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    // CRLF-separated lines with empty ones skipped: a header, then one line per tape.
    const QStringList blocks = info.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[1], QStringLiteral("1;Текущая;;3;"));

    Run tape = cli(3, {QStringLiteral("read-kl")});
    ASSERT_EQ(tape.exitCode, 0) << tape.err.toStdString();
    // A header row plus three journal records, each row split into fields on ';'.
    const QStringList rows = tape.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 4) << tape.out.toStdString();
    const QStringList header = rows[0].split(QLatin1Char(';'));
    // Finds a column by its header name; an unknown name gives index -1, and value() then returns
    // an empty string instead of failing.
    auto field = [&](int row, const char *name) {
        return rows[row].split(QLatin1Char(';')).value(header.indexOf(QString::fromLatin1(name)));
    };
    EXPECT_EQ(field(1, "NumInBase"), QStringLiteral("1"));
    EXPECT_EQ(field(1, "Name"), QStringLiteral("MOLOKO"));
    EXPECT_EQ(field(1, "Time"), QStringLiteral("10:15"));
    EXPECT_EQ(field(2, "NumInBase"), QStringLiteral("2"));
    // The third record is a cash deposit line rather than a product sale.
    EXPECT_EQ(field(3, "Name"), QStringLiteral("Внесение суммы"));
}

} // namespace
