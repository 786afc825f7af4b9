// kvelto-cli with "ККТ Тирос-13": the base written to and read from the
// register's FTP server on loopback, its accounting refused, a wrong
// password told without being shown.

#include "core/basetable.h"
#include "core/codepage.h"
#include "core/recordline.h"
#include "sim/files/tiros13server.h"
#include "support/programs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kvelto;
using namespace kvelto::sim;

namespace {

// Runs the kvelto-cli program as a separate process against a Tiros13Server on loopback, using a
// home folder that holds a hand-written Device.ini and Kvelto.ini in windows-1251. The tests check
// exit codes, the goods table on the server, the .bsd files written and read, and the error
// output. They also check that the configured password never appears in that output. Every test
// skips when the server cannot run.
QString q(const char *s) { return QString::fromUtf8(s); }

const QString kPassword = QStringLiteral("s3cr@t:pw");

class Tiros13Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reason is computed once per process, and a non-empty reason skips every test.
        static const QString reason = Tiros13Server::unavailableReason();
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        m_server = std::make_unique<Tiros13Server>(m_dir.filePath(QStringLiteral("register")), QStringLiteral("admin"),
                                                   kPassword);
        ASSERT_TRUE(m_server->start());
        // Device.ini names the register by its type name and gives the server's address with the
        // admin login and password in plain text.
        writeDevices(kPassword);
        QFile ini(m_home + QStringLiteral("/Kvelto.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Makes base 1 the active base, so the commands have a base to work on.
        ini.write(codepage::toCp1251(QStringLiteral("[Общие]\r\nActiveBase=1\r\n")));
    }

    void writeDevices(const QString &password)
    {
        QFile f(m_home + QStringLiteral("/Device.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // arg puts the server address in %1 and the password in %2, so a test can rewrite the file
        // with a different password.
        f.write(codepage::toCp1251(
            QStringLiteral("\"Number=1\",\"DeviceType=ККТ Тирос-13\",\"DeviceNum=1\",\"KKMNum=1\",\"ComNum=1\","
                           "\"BaudRate=9600\",\"UserString=Касса\",\"IPAddress=%1\",\"TAdminLogin=admin\","
                           "\"TAdminPassword=%2\"\r\n")
                .arg(m_server->address(), password)));
    }

    using Run = testsupport::ProgramRun;
    Run cli(const QStringList &args)
    {
        // Every run gets --home pointing at the test's home folder, ahead of its own arguments.
        return testsupport::runProgram(QStringLiteral(KVELTO_CLI_PROGRAM),
                                       QStringList{QStringLiteral("--home"), m_home} + args);
    }

    QTemporaryDir m_dir;
    QString m_home;
    std::unique_ptr<Tiros13Server> m_server;
};

TEST_F(Tiros13Cli, WritesReadsAndRefusesAccounting)
{
    BaseTable in;
    in.row(0).setText(BaseField::Code, QStringLiteral("4600700001"));
    in.row(0).setText(BaseField::Name, q("МОЛОКО"));
    in.row(0).setText(BaseField::Price, QStringLiteral("89.9"));
    in.row(0).setText(BaseField::Section, QStringLiteral("3"));
    in.row(0).setText(BaseField::GroupCode, QStringLiteral("15"));
    in.row(1).setText(BaseField::Name, q("ХЛЕБ"));
    in.row(1).setText(BaseField::Price, QStringLiteral("52"));
    const QString inPath = m_dir.filePath(QStringLiteral("in.bsd"));
    ASSERT_TRUE(SaveTableToFile(in, inPath, nullptr));
    // Index files are put in place so the write can be seen to remove them.
    m_server->writeIndexFiles();

    // Writes rows 1 and 2 of the table loaded from in.bsd.
    const Run w = cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("write-base"),
                       QStringLiteral("--in"), inPath});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    const auto goods = m_server->readGoods();
    ASSERT_TRUE(goods.has_value());
    ASSERT_EQ(goods->size(), 2u);
    EXPECT_EQ((*goods)[0].barcode, QStringLiteral("4600700001"));
    // GroupCode 15 goes into the table's code column, and 89.9 is written with five decimals.
    EXPECT_EQ((*goods)[0].code, QStringLiteral("15"));
    EXPECT_EQ((*goods)[0].price, QStringLiteral("89.90000"));
    EXPECT_EQ((*goods)[1].name, q("ХЛЕБ"));
    EXPECT_FALSE(m_server->hasIndexFile(QStringLiteral("goodBARCODE.idx")));
    // The work file in the home folder is gone after the write, and again after the read.
    EXPECT_FALSE(QFile::exists(m_home + QStringLiteral("/TempDBF.dbf")));

    const QString outPath = m_dir.filePath(QStringLiteral("out.bsd"));
    const Run r = cli({QStringLiteral("read-base"), QStringLiteral("--out"), outPath});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    BaseTable out;
    ASSERT_TRUE(LoadTableFromFile(out, outPath, nullptr));
    EXPECT_EQ(out.row(0).text(BaseField::Code), QStringLiteral("4600700001"));
    // 89.90000 reads back as raw 899000.
    EXPECT_EQ(out.row(0).Price, Currency::fromRaw(899000));
    EXPECT_EQ(out.row(0).GroupCode, 15);
    EXPECT_EQ(out.row(1).text(BaseField::Name).trimmed(), q("ХЛЕБ"));
    EXPECT_FALSE(QFile::exists(m_home + QStringLiteral("/TempDBF.dbf")));

    const Run u = cli({QStringLiteral("read-uchet")});
    // Accounting is refused with exit code 4 and the wrong-device-type message.
    EXPECT_EQ(u.exitCode, 4) << u.err.toStdString();
    EXPECT_TRUE(u.err.contains(q("Не верный тип прибора"))) << u.err.toStdString();
}

TEST_F(Tiros13Cli, FailuresExitWithTheirCodeAndStep)
{
    // A wrong password gives exit 2 with the authorisation message, and the password itself does
    // not appear in the error output.
    writeDevices(QStringLiteral("wrong:pw"));
    const Run r = cli({QStringLiteral("read-base")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(q("Ошибка связи с удаленной базой"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(q("Неверное имя пользователя или пароль."))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("wrong:pw")));

    // With the right password, the server still has no base/goods.dbf in this test, so the read
    // fails at the download, again without showing the password.
    writeDevices(kPassword);
    const Run m = cli({QStringLiteral("read-base")});
    EXPECT_EQ(m.exitCode, 2);
    EXPECT_TRUE(m.err.contains(q("Файл \"base/goods.dbf\" отсутствует на FTP-сервере"))) << m.err.toStdString();
    EXPECT_FALSE(m.err.contains(kPassword));
}

} // namespace
