// kvelto-cli with the POS terminal "Терминал-ZT01": the terminal module
// loaded by name, talking to the terminal emulated by kvelto-sim (both run
// as programs), and the card mode on a folder.

#include "core/basetable.h"
#include "core/codepage.h"
#include "core/dbf.h"
#include "core/recordline.h"
#include "support/programs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

// Converts the text with codepage::toCp1251 before writing, so the Cyrillic names in the ini and
// journal files reach disk in that encoding. The ASSERT in this void helper ends only the helper
// on failure; the test goes on with the failure recorded.
void writeCp1251(const QString &path, const QString &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(codepage::toCp1251(text));
}

// Two days of journal: shift 12 (two sales checks, a return and a cash-out)
// and the cash-in that opens shift 13 with one sale.
const char *const kDay1 =
    "\"0\",\"04.11.24\",\"10:15\",\"1\",\"12\",\"1\",\"1\",\"1\",\"0%\",\"0\"\r\n"
    "\"1\",\"Молоко\",\"1\",\"4600700000011\",\"1\",\"2\",\"89.90\"\r\n"
    "\"1\",\"Хлеб\",\"2\",\"2200012\",\"x\",\"1\",\"45.5\"\r\n"
    "\"0\",\"04.11.24\",\"10:20\",\"2\",\"12\",\"2\",\"3\",\"2\",\"5.5%\",\"0\"\r\n"
    "\"1\",\"Молоко\",\"1\",\"4600700000011\",\"1\",\"0.5\",\"89.90\"\r\n"
    "\"0\",\"04.11.24\",\"18:00\",\"3\",\"12\",\"4\",\"1\",\"1\",\"0\",\"1000.00\"\r\n";
// Journal lines starting with "0" head a check: the second field is the date and the fifth the
// shift number. Lines starting with "1" are its items. The first item of kDay1 has 2 in its sixth
// field and a price of 89.90, which the tape shows as 179,8. Because kDay2 starts shift 13 in
// another file, the block of shift 12 lists both files.
const char *const kDay2 =
    "\"0\",\"05.11.24\",\"09:00\",\"1\",\"13\",\"3\",\"2\",\"1\",\"0\",\"500\"\r\n"
    "\"1\",\"Сыр\",\"3\",\"\",\"2\",\"1\",\"300\"\r\n";

// Each test gets a fresh temporary folder holding a home for the CLI, a class registry and a
// running simulator. The CLI itself runs as a separate process through cli(), so it sees only the
// files and environment set up here.
class TerminalCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        QDir().mkpath(card());
        // This is set before the module registers and before any CLI run. The child processes
        // inherit it, so they look the module up in the registry file inside this test's folder.
        // The last test points it at a file that is never created.
        qputenv("KVELTO_CLASS_REGISTRY", m_dir.filePath(QStringLiteral("classes.txt")).toUtf8());
        QLibrary mirtel(QStringLiteral(KVELTO_MIRTEL_MODULE));
        // resolve gives null when the library or the symbol is missing, and the assertion then
        // prints the loader's error.
        auto reg = reinterpret_cast<int (*)(const char *)>(mirtel.resolve("kvelto_register_server"));
        ASSERT_TRUE(reg) << mirtel.errorString().toStdString();
        // A return of 0 is taken as a successful registration.
        ASSERT_EQ(reg(KVELTO_MIRTEL_MODULE), 0);
        // Device 1 is declared as the terminal type on COM1 at 9600 baud. setIni then maps COM1 to
        // the simulator's socket.
        writeCp1251(m_home + QStringLiteral("/Device.ini"),
                    QStringLiteral("\"Number=1\",\"DeviceType=Терминал-ZT01\",\"DeviceNum=1\",\"KKMNum=0\","
                                   "\"ComNum=1\",\"BaudRate=9600\",\"UserString=Касса у входа\"\r\n"));
        setIni(QString());
        // The simulator gets its own folder "sim" and the device name zt01:01. card() is the card
        // folder it keeps under that folder.
        ASSERT_TRUE(m_sim.start(QStringLiteral(KVELTO_SIM_PROGRAM), m_dir.filePath(QStringLiteral("sim")), socket(),
                                {QStringLiteral("zt01:01")}));
    }
    // The variable is unset so it does not carry over into other tests in this process. The
    // temporary folder goes away with the fixture.
    void TearDown() override { qunsetenv("KVELTO_CLASS_REGISTRY"); }

    void setIni(const QString &extra)
    {
        writeCp1251(m_home + QStringLiteral("/Kvelto.ini"),
                    QStringLiteral("[Общие]\r\nActiveBase=1\r\n[Ports]\r\nCOM1=sim:%1\r\n").arg(socket()) + extra);
    }
    QString socket() const { return m_dir.filePath(QStringLiteral("line.sock")); }
    // Files here are what the emulated terminal holds on its card. The written DBF appears here,
    // and journal files can be placed here directly.
    QString card() const { return m_dir.filePath(QStringLiteral("sim/zt01-01/card")); }
    void putJournal(const QString &folder)
    {
        writeCp1251(folder + QStringLiteral("/04.11.24.CSV"), QString::fromUtf8(kDay1));
        writeCp1251(folder + QStringLiteral("/05.11.24.CSV"), QString::fromUtf8(kDay2));
        // REPORT.CSV is not named by a date, so it serves as the file clear-kl is expected to
        // keep.
        writeCp1251(folder + QStringLiteral("/REPORT.CSV"), QStringLiteral("\"1\",\"x\"\r\n"));
    }
    ProgramRun cli(const QStringList &args)
    {
        // --home comes first so every command reads this fixture's Device.ini and Kvelto.ini.
        return runProgram(QStringLiteral(KVELTO_CLI_PROGRAM), QStringList{QStringLiteral("--home"), m_home} + args);
    }
    // Rows 1..3 of a table written to the terminal.
    QString writeThree(const char *range = "1..3")
    {
        // Prices use a decimal comma: "89,9" is read back as raw 899000, so Currency keeps four
        // decimal places. The second row is weighed ("вес") and has section 2; expectThree checks
        // those values.
        BaseTable in;
        const char *rows[3][6] = {{"501", "4600700000011", "Молоко", "89,9", "1", "шт"},
                                  {"502", "2200012", "Сыр", "540", "2", "вес"},
                                  {"503", "", "Хлеб", "45,5", "3", "шт"}};
        for (int i = 0; i < 3; ++i) {
            ProductRow &row = in.row(i);
            row.setText(BaseField::GroupCode, QString::fromUtf8(rows[i][0]));
            row.setText(BaseField::Code, QString::fromUtf8(rows[i][1]));
            row.setText(BaseField::Name, QString::fromUtf8(rows[i][2]));
            row.setText(BaseField::Price, QString::fromUtf8(rows[i][3]));
            row.setText(BaseField::Section, QString::fromUtf8(rows[i][4]));
            row.setText(BaseField::TovarType, QString::fromUtf8(rows[i][5]));
            row.setText(BaseField::Name2, QStringLiteral("инфо %1").arg(i + 1));
        }
        const QString path = m_dir.filePath(QStringLiteral("in.bsd"));
        // This is EXPECT, not ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(SaveTableToFile(in, path, nullptr));
        // The range option goes before the command name, as in every call here.
        const ProgramRun w = cli({QStringLiteral("--range"), QString::fromLatin1(range), QStringLiteral("write-base"),
                                  QStringLiteral("--in"), path});
        EXPECT_EQ(w.exitCode, 0) << w.err.toStdString();
        return path;
    }
    BaseTable readBack(const char *range, int expectExit = 0)
    {
        // The old output is removed first, so a file left by an earlier call cannot be loaded as
        // this call's result. On an expected failure no file is read and an empty table is
        // returned.
        const QString out = m_dir.filePath(QStringLiteral("out.bsd"));
        QFile::remove(out);
        const ProgramRun r = cli({QStringLiteral("--range"), QString::fromLatin1(range), QStringLiteral("read-base"),
                                  QStringLiteral("--out"), out});
        EXPECT_EQ(r.exitCode, expectExit) << r.err.toStdString();
        BaseTable t;
        if (expectExit == 0) {
            EXPECT_EQ(loadRecordFile(t, out, nullptr), LoadResult::Loaded);
        }
        return t;
    }
    void expectThree(const BaseTable &t)
    {
        // Only fields that survive the trip through the terminal are compared: names, group code,
        // price, section and product type.
        EXPECT_EQ(t.row(0).Name, QStringLiteral("Молоко"));
        EXPECT_EQ(t.row(0).GroupCode, 501);
        EXPECT_EQ(t.row(0).Price, Currency::fromRaw(899000));
        EXPECT_EQ(t.row(1).Name, QStringLiteral("Сыр"));
        EXPECT_EQ(t.row(1).Section, 2);
        EXPECT_EQ(t.row(1).TovarType, QStringLiteral("вес"));
        EXPECT_EQ(t.row(2).TovarType, QStringLiteral("шт"));
    }

    QTemporaryDir m_dir;
    QString m_home;
    SimProgram m_sim;
};

TEST_F(TerminalCli, TheBaseGoesToTheCardAndComesBackThroughTheTerminal)
{
    writeThree();
    // The image on the card: three records, code page 1251, the fields the
    // terminal was told.
    const std::optional<DbfTable> image = DbfTable::load(card() + QStringLiteral("/KVELTO.DBF"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->recordCount(), 3);
    EXPECT_EQ(image->languageDriver(), 0xC9);
    EXPECT_EQ(image->fieldCount(), 8);
    EXPECT_EQ(image->text(0, image->fieldIndex(u"NAME")), QStringLiteral("Молоко"));
    // The weighed second row is stored with "F" in the TYPE field.
    EXPECT_EQ(image->text(1, image->fieldIndex(u"TYPE")), QStringLiteral("F"));
    // The write leaves no TempWrite.dbf behind in the home folder.
    EXPECT_FALSE(QFile::exists(m_home + QStringLiteral("/TempWrite.dbf")));

    // The terminal opened it: a read of 1..100 narrows to its 3 products.
    expectThree(readBack("1..100"));
    const ProgramRun bases = cli({QStringLiteral("bases")});
    EXPECT_EQ(bases.exitCode, 0);

    // A second write finds the base named already and only reopens it.
    writeThree();
    expectThree(readBack("1..3"));
}

TEST_F(TerminalCli, TheControlTapeComesFromTheJournalFiles)
{
    putJournal(card());
    const ProgramRun info = cli({QStringLiteral("read-kl-info")});
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    // The output has CRLF line ends. rows[0] comes before the two block rows, one per shift.
    const QStringList rows = info.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << info.out.toStdString();
    // The block of shift 12 names the file where shift 13 begins as well.
    EXPECT_EQ(rows[1], QStringLiteral("1;12;04.11.24;5;\"04.11.24.CSV;05.11.24.CSV\""));
    // Shift 13 starts and ends in 05.11.24.CSV, so its block names a single file without quotes.
    EXPECT_EQ(rows[2], QStringLiteral("2;13;05.11.24;1;05.11.24.CSV"));

    const ProgramRun tape = cli({QStringLiteral("read-kl"), QStringLiteral("--block"), QStringLiteral("1")});
    ASSERT_EQ(tape.exitCode, 0) << tape.err.toStdString();
    const QStringList lines = tape.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << tape.out.toStdString(); // header, 3 items, the cash-out
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Молоко"))) << lines[1].toStdString();
    // 2 × 89.90 = 179.80, printed with a decimal comma and no trailing zero.
    EXPECT_TRUE(lines[1].contains(QStringLiteral("179,8"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[3].contains(QStringLiteral("Возврат")));
    // The return's line carries 5,5 from the "5.5%" field of its header.
    EXPECT_TRUE(lines[3].contains(QStringLiteral("5,5")));
    // The last line is the cash-out, with 1000 taken from the last field of its header.
    EXPECT_TRUE(lines[4].contains(QStringLiteral("1000")));

    // Clearing deletes the dated journal files only.
    const ProgramRun clear = cli({QStringLiteral("clear-kl")});
    ASSERT_EQ(clear.exitCode, 0) << clear.err.toStdString();
    // Both dated CSV files are removed; REPORT.CSV stays.
    EXPECT_EQ(QDir(card()).entryList(QDir::Files), QStringList{QStringLiteral("REPORT.CSV")});
}

TEST_F(TerminalCli, CardModeWorksOnAFolder)
{
    const QString folder = m_dir.filePath(QStringLiteral("reader"));
    // Card mode points at a folder that does not exist yet. The terminal section is appended after
    // the ports section.
    setIni(QStringLiteral("[Терминал ZT-01]\r\nPosZT01CardMode=1\r\nPosZT01CardDir=%1\r\n").arg(folder));
    // A missing folder: the write fails, the directory read finds nothing.
    BaseTable in;
    const QString path = m_dir.filePath(QStringLiteral("none.bsd"));
    // With the folder missing, write-base exits with 15 and names the DBF it could not create.
    const ProgramRun w = cli({QStringLiteral("--range"), QStringLiteral("1..3"), QStringLiteral("write-base")});
    EXPECT_EQ(w.exitCode, 15);
    EXPECT_TRUE(w.err.contains(QStringLiteral("Ошибка при создании файла \"KVELTO.DBF\" на SM-карте"))) << w.err.toStdString();
    // read-kl-info still succeeds, because a missing folder holds no journal.
    EXPECT_EQ(cli({QStringLiteral("read-kl-info")}).exitCode, 0);

    QDir().mkpath(folder);
    writeThree();
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/KVELTO.DBF")));
    EXPECT_FALSE(QFile::exists(card() + QStringLiteral("/KVELTO.DBF"))); // the terminal is not touched
    expectThree(readBack("1..3"));

    putJournal(folder);
    const ProgramRun info = cli({QStringLiteral("read-kl-info")});
    // The folder gives the same three output rows as the terminal's card.
    EXPECT_EQ(info.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).size(), 3) << info.out.toStdString();
    EXPECT_EQ(cli({QStringLiteral("clear-kl")}).exitCode, 0);
    // entryList sorts by name, so the expected list is in that order. Only the dated journals are
    // removed; the DBF and REPORT.CSV remain.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{QStringLiteral("KVELTO.DBF"), QStringLiteral("REPORT.CSV")}));
}

TEST_F(TerminalCli, WithoutTheModuleTheTerminalFailsWithItsMessage)
{
    // empty.txt is never created, so the CLI finds no registered module. TearDown still unsets the
    // variable afterwards.
    qputenv("KVELTO_CLASS_REGISTRY", m_dir.filePath(QStringLiteral("empty.txt")).toUtf8());
    const ProgramRun r = cli({QStringLiteral("--range"), QStringLiteral("1..3"), QStringLiteral("read-base")});
    EXPECT_EQ(r.exitCode, 15);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не удается подключить модуль Mirtel.dll"))) << r.err.toStdString();
}

} // namespace
