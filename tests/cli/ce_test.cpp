// kvelto-cli on a CE base: the fake companion library in the work folder,
// its handheld a folder; reading the base, the accounting and the tape and
// writing the base, run as a program.

#include "core/codepage.h"
#include "core/recordline.h"
#include "sim/ce/handheld.h"
#include "support/programs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kvelto;
using namespace kvelto::testsupport;
namespace handheld = kvelto::sim::handheld;

namespace {

// Runs kvelto-cli as a separate program against a home folder holding a copy of the fake companion
// library, an empty Cedrol.dll and settings for one CE-flagged device, with the handheld's files
// kept in a second temporary folder. Each run gets the handheld folder, a zero settle time and,
// when given, a failure spec through its environment. Tests place the companion's device list and
// data files on the handheld with the sim::handheld helpers. They then check exit codes, messages,
// the files written on the computer and the product file carried to the handheld.
void writeCp1251(const QString &path, const QString &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(codepage::toCp1251(text));
}

handheld::DataRecord product(const char *code, const char *name, int64_t kopecks)
{
    handheld::DataRecord r;
    r.type = 1;
    r.u32(40, 1).text(174, code).text(188, name).i64(248, kopecks);
    return r;
}

class CeCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid() && m_hand.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        // The second test shows the program needs KveltoCE.dll in its home folder; Cedrol.dll only
        // has to exist, and is created empty.
        ASSERT_TRUE(QFile::copy(QStringLiteral(KVELTO_FAKE_KVELTOCE), home("KveltoCE.dll")));
        QFile cedrol(home("Cedrol.dll"));
        ASSERT_TRUE(cedrol.open(QIODevice::WriteOnly));
        writeCp1251(home("Kvelto.ini"), QStringLiteral("[Общие]\r\nKveltoCE=1\r\nActiveBase=1\r\n[Common]\r\nConfirmRdB=0\r\n"));
        // Device number 5 is the one that listed() and waiting() use for the companion's list and
        // folder.
        writeCp1251(home("Device.ini"),
                    QStringLiteral("\"Number=1\",\"DeviceType=ДОРК - 50\",\"DeviceNum=5\",\"KKMNum=5\",\"ComNum=1\","
                                   "\"BaudRate=9600\",\"UserString=Склад\",\"CE=True\",\"CE_ReadBase=True\"\r\n"));
        m_handPath = m_hand.path().toStdString();
    }
    QString home(const char *name) const { return QDir(m_home).filePath(QString::fromUtf8(name)); }

    ProgramRun cli(const QStringList &args, const QByteArray &fail = {})
    {
        // The lambda sets the run's environment: the handheld folder, a zero settle delay and,
        // only when one is given, the failure spec; its values are captured by copy.
        return runProgram(QStringLiteral(KVELTO_CLI_PROGRAM), QStringList{QStringLiteral("--home"), m_home} + args, -1,
                          [hand = m_hand.path().toLocal8Bit(), fail] {
                              ::setenv("KVELTO_FAKE_CE_HANDHELD", hand.constData(), 1);
                              ::setenv("KVELTO_CE_SETTLE_MS", "0", 1);
                              if (!fail.isEmpty())
                                  ::setenv("KVELTO_FAKE_CE_FAIL", fail.constData(), 1);
                          });
    }
    // Puts device type 3 number 5 into the companion's list; without it, reading fails with the
    // message the second test checks.
    void listed() { ASSERT_TRUE(handheld::writeDevices(m_handPath, {handheld::deviceRecord(3, 5, 9600, {1, 0, 0, 0, 0, 0}, "x")})); }
    // Places a file in that device's folder on the handheld, creating the folder first.
    void waiting(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        const auto folder = handheld::deviceFolder(m_handPath, 3, 5);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(handheld::writeFile(folder / name, bytes));
    }

    QTemporaryDir m_dir, m_hand;
    QString m_home;
    std::filesystem::path m_handPath;
};

TEST_F(CeCli, ReadsTheBaseFromTheCompanionsFile)
{
    listed();
    waiting("From3_5_0203_1545.dat", handheld::dataFile(1, 2, {product("0042", "Tea", 990), product("7", "Salt", 50)}));
    waiting("From3_5_0204_0900.dat", handheld::dataFile(1, 1, {product("1", "Other", 1)}));

    // Two files: the program asks which.
    const ProgramRun ask = cli({QStringLiteral("read-base")});
    EXPECT_EQ(ask.exitCode, 64) << ask.err.toStdString();
    EXPECT_TRUE(ask.err.contains(QStringLiteral("02.03 15:45, 02.04 09:00"))) << ask.err.toStdString();

    const QString out = QDir(m_dir.path()).filePath(QStringLiteral("base.csv"));
    // Picking the first file by its time, with --ce-delete, reads it and removes only that file
    // from the home CE folder.
    const ProgramRun run = cli({QStringLiteral("read-base"), QStringLiteral("--ce-file"), QStringLiteral("02.03 15:45"),
                                QStringLiteral("--ce-delete"), QStringLiteral("--out"), out});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString csv = codepage::fromCp1251(f.readAll());
    EXPECT_TRUE(csv.contains(QStringLiteral("Tea"))) << csv.left(400).toStdString();
    EXPECT_TRUE(csv.contains(QStringLiteral("Salt")));
    EXPECT_FALSE(QFile::exists(home("CE/From3_5_0203_1545.dat")));
    EXPECT_TRUE(QFile::exists(home("CE/From3_5_0204_0900.dat")));
}

TEST_F(CeCli, FailuresOfTheCompanionAreMessagesAndExitStatus)
{
    // Not in the companion's list.
    const ProgramRun missing = cli({QStringLiteral("read-base")});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("В списке устройств Kvelto CE отсутствует прибор ДОРК-50 №5")))
        << missing.err.toStdString();

    // No companion library at all.
    ASSERT_TRUE(QFile::remove(home("KveltoCE.dll")));
    const ProgramRun none = cli({QStringLiteral("read-base")});
    EXPECT_NE(none.exitCode, 0);
    EXPECT_TRUE(none.err.contains(QStringLiteral("Не найден файл KveltoCE.dll"))) << none.err.toStdString();
}

TEST_F(CeCli, WritesTheBaseToTheHandheld)
{
    const QString in = QDir(m_dir.path()).filePath(QStringLiteral("in.bsd"));
    writeCp1251(in, QStringLiteral("\"Number=1\",\"Name=Чай\",\"Price=12,5\",\"Code=123\"\r\n"
                                   "\"Number=2\",\"Name=Соль\",\"Price=1\",\"Code=7\"\r\n"));
    const ProgramRun run = cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("write-base"),
                                QStringLiteral("--in"), in});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_EQ(handheld::readDevices(m_handPath).size(), 1u); // the base was added to the companion's list
    const std::vector<uint8_t> carried = handheld::readFile(handheld::productsFile(m_handPath, 3, 5));
    // The products file holds exactly one fixed-size record per product.
    ASSERT_EQ(carried.size(), 2 * handheld::ProductSize);
    EXPECT_EQ(std::string(carried.begin() + 92, carried.begin() + 104), "\xD7\xE0\xE9         "); // "Чай"
    // Code 123 is padded with leading zeros to 12 characters.
    EXPECT_EQ(std::string(carried.begin() + 127, carried.begin() + 139), "000000000123");
    // 12,5 with a decimal comma is 1250 kopecks, 0x04E2, stored low byte first.
    EXPECT_EQ(carried[144], 0xE2); // 1250 kopecks
    EXPECT_EQ(carried[145], 0x04);

    // The fake's KvtSaveToKpk is told to return 0x99200008, so the same write must end with a
    // non-zero status.
    const ProgramRun refused = cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("write-base")},
                                   "KvtSaveToKpk=0x99200008");
    EXPECT_NE(refused.exitCode, 0);
}

TEST_F(CeCli, ReadsTheAccountingAndTheTapeFromTheCompanionsFile)
{
    listed();
    handheld::DataRecord uchet, block, current, line;
    uchet.type = 2;
    // 2500 at offset 44 must come out as Uchet=2,5, so the value is written in thousandths.
    uchet.u32(44, 2500).u8(149, 1);
    block.type = 3;
    // Block 7 carries 150324, which read-kl-info must show as the date 15.03.24.
    block.u32(0, 7).u32(4, 150324).u32(8, 1);
    current.type = 3;
    current.u32(0, 0).u32(8, 0);
    line.type = 4;
    line.u32(0, 7).u32(12, 0).u32(16, 3000);
    waiting("From3_5_0203_1545.dat", handheld::dataFile(1, 1, {uchet}));
    waiting("From3_5_0204_1000.dat", handheld::dataFile(1, 3, {block, current, line}));

    const QString out = QDir(m_dir.path()).filePath(QStringLiteral("uchet.bsd"));
    const ProgramRun uchetRun = cli({QStringLiteral("read-uchet"), QStringLiteral("--ce-file"),
                                     QStringLiteral("02.03 15:45"), QStringLiteral("--out"), out});
    ASSERT_EQ(uchetRun.exitCode, 0) << uchetRun.err.toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(codepage::fromCp1251(f.readLine()).contains(QStringLiteral("\"Uchet=2,5\"")));

    const ProgramRun info = cli({QStringLiteral("read-kl-info"), QStringLiteral("--ce-file"), QStringLiteral("02.04 10:00")});
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains(QStringLiteral("15.03.24"))) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains(QString::fromUtf8("Текущая")));

    // read-kl --block 1 must print the type 4 line as a sale, Продажа.
    const ProgramRun tape = cli({QStringLiteral("read-kl"), QStringLiteral("--block"), QStringLiteral("1"),
                                 QStringLiteral("--ce-file"), QStringLiteral("02.04 10:00")});
    ASSERT_EQ(tape.exitCode, 0) << tape.err.toStdString();
    EXPECT_TRUE(tape.out.contains(QString::fromUtf8("Продажа"))) << tape.out.toStdString();
}

} // namespace
