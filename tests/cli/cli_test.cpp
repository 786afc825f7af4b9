// kvelto-cli against scanners emulated by kvelto-sim, both run as programs.

#include "core/basetable.h"
#include "core/codepage.h"
#include "core/ini.h"
#include "core/dbf.h"
#include "core/recordline.h"
#include "support/programs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace kvelto;

namespace {

void writeCp1251(const QString &path, const QString &text)
{
    QFile f(path);
    // ASSERT_TRUE here only leaves this helper on failure; the calling test goes on, and a later
    // check then reports the missing file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(codepage::toCp1251(text));
}

// Builds one Device.ini record ending in CRLF. n fills both Number and the "Склад n" user string,
// num fills both DeviceNum and KKMNum, and com gives ComNum. For example, deviceLine(2, "ДОРК -
// 30", 5, 9, 9600) puts base 2 on COM9, which ports() maps to a missing path.
QString deviceLine(int n, const char *kind, int num, int com, int baud)
{
    return QStringLiteral("\"Number=%1\",\"DeviceType=%2\",\"DeviceNum=%3\",\"KKMNum=%3\",\"ComNum=%4\","
                          "\"BaudRate=%5\",\"UserString=Склад %1\"\r\n")
        .arg(n).arg(QString::fromUtf8(kind)).arg(num).arg(com).arg(baud);
}

// The fixture gives each test its own temporary folder, its own work folder and an emulator
// started in SetUp with one emulated line per socket.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every path below lives inside m_dir, so a temporary folder that could not be made stops
        // the test before anything is written.
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        m_socket = m_dir.filePath(QStringLiteral("line.sock"));
        m_socket2 = m_dir.filePath(QStringLiteral("line2.sock"));
        // Base 1: a "ДОРК - 50" at address 1 on the emulated line; base 2
        // on a port that does not exist; base 3 a "ДОРК - 10" on a second
        // emulated line.
        writeCp1251(m_home + QStringLiteral("/Device.ini"),
                    deviceLine(1, "ДОРК - 50", 1, 1, 9600) + deviceLine(2, "ДОРК - 30", 5, 9, 9600)
                        + deviceLine(3, "ДОРК - 10", 3, 2, 10416));
        // ActiveBase=1 makes base 1 the one used when --base is not given. ports() ties the ComNum
        // values of Device.ini to real endpoints.
        writeCp1251(m_home + QStringLiteral("/Kvelto.ini"), QStringLiteral("[Общие]\r\nActiveBase=1\r\n") + ports());
        // Each socket carries its own emulated line: the first for the base 1 device, the second
        // for base 3 at the 10416 baud its Device.ini line sets.
        ASSERT_TRUE(m_sim.start(QStringLiteral(KVELTO_SIM_PROGRAM), m_dir.filePath(QStringLiteral("sim")),
                                {{m_socket, {QStringLiteral("dork50:01")}},
                                 {m_socket2, {QStringLiteral("dork10:0003,baud=10416")}}}));
    }

    // Returns the [Ports] section. COM1 and COM2 go to the emulator sockets with a sim: prefix,
    // and COM9 goes to a path in m_dir that is never created, so opening base 2 fails. Tests that
    // rewrite Kvelto.ini append this text so the port map survives.
    QString ports() const
    {
        return QStringLiteral("[Ports]\r\nCOM1=sim:%1\r\nCOM2=sim:%2\r\nCOM9=%3\r\n")
            .arg(m_socket, m_socket2, m_dir.filePath(QStringLiteral("no-such-tty")));
    }
    QString home(const QString &name) const { return m_home + QLatin1Char('/') + name; }
    // Reads a whole file and gives an empty array when the file cannot be opened, so a missing
    // file and an empty one compare equal.
    QByteArray bytes(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    using Run = testsupport::ProgramRun;
    // Runs the program in the fixture's work folder; stopAfterMs is passed through unchanged to
    // runProgram.
    Run cli(QStringList args, int stopAfterMs = -1) { return cliIn(m_home, args, stopAfterMs); }
    // kvelto-cli with "--home `home`" (none for a null text) and the arguments.
    Run cliIn(const QString &home, QStringList args, int stopAfterMs = -1,
              const std::function<void()> &inChild = {})
    {
        // The check is isNull, not isEmpty. A null text drops --home altogether, while an empty
        // text still passes "--home" with an empty argument, which TheWorkFolderMustBeAFolder
        // relies on.
        if (!home.isNull())
            args = QStringList{QStringLiteral("--home"), home} + args;
        // inChild is also handed to runProgram; AFailedWriteIsNeverASuccess passes a callable that
        // changes user ids.
        return testsupport::runProgram(QStringLiteral(KVELTO_CLI_PROGRAM), args, stopAfterMs, inChild);
    }

    QTemporaryDir m_dir;
    QString m_home, m_socket, m_socket2;
    testsupport::SimProgram m_sim;
};

// bases prints one tab-separated line per Device.ini record: the number, with * on the active
// base, then the device type, DeviceNum and the user string. ComNum and baud rate are not shown;
// for example, base 2 on COM9 prints as "2\tДОРК - 30\t5\tСклад 2".
TEST_F(CliTest, ListsTheConfiguredBases)
{
    const Run r = cli({QStringLiteral("bases")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("1*\tДОРК - 50\t1\tСклад 1"));
    EXPECT_EQ(lines[1], QStringLiteral("2\tДОРК - 30\t5\tСклад 2"));
    EXPECT_EQ(lines[2], QStringLiteral("3\tДОРК - 10\t3\tСклад 3"));
}

TEST_F(CliTest, WritesARangeAndReadsItBackFromTheDevice)
{
    BaseTable in;
    // Three products that mix Cyrillic and Latin names and whole and fractional prices, each in
    // its own section.
    struct P { const char *code, *name, *price; int section; };
    const P products[] = {{"4600700001", "МОЛОКО", "89.9", 1}, {"4600700002", "ХЛЕБ БОРОДИН", "52", 2},
                          {"4600700003", "SUGAR 1KG", "84.5", 3}};
    for (int i = 0; i < 3; ++i) {
        ProductRow &row = in.row(i);
        row.setText(BaseField::Code, QString::fromUtf8(products[i].code));
        row.setText(BaseField::Name, QString::fromUtf8(products[i].name));
        row.setText(BaseField::Price, QString::fromUtf8(products[i].price));
        row.setText(BaseField::Section, QString::number(products[i].section));
    }
    const QString inPath = m_dir.filePath(QStringLiteral("in.bsd"));
    // Saves the table as a .bsd file for write-base to read with --in.
    ASSERT_TRUE(SaveTableToFile(in, inPath, nullptr));

    // No --base is given, so the write goes to the active base 1; the read below names base 1
    // explicitly and so must see the same device.
    Run w = cli({QStringLiteral("--range"), QStringLiteral("1..3"), QStringLiteral("write-base"),
                 QStringLiteral("--in"), inPath});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();

    const QString outPath = m_dir.filePath(QStringLiteral("out.bsd"));
    // The range 1..4 reaches one slot past the three products written, to show that an unwritten
    // slot comes back empty.
    Run r = cli({QStringLiteral("--base"), QStringLiteral("1"), QStringLiteral("--range"), QStringLiteral("1..4"),
                 QStringLiteral("read-base"), QStringLiteral("--out"), outPath});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    BaseTable out;
    ASSERT_TRUE(LoadTableFromFile(out, outPath, nullptr));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out.row(i).text(BaseField::Code), QString::fromUtf8(products[i].code)) << i;
        // Names are trimmed before the comparison, so only whitespace at either end may differ
        // from what was written.
        EXPECT_EQ(out.row(i).text(BaseField::Name).trimmed(), QString::fromUtf8(products[i].name)) << i;
        // Prices are compared as the Price members of both tables, not as source strings such as
        // "89.9".
        EXPECT_EQ(out.row(i).Price, in.row(i).Price) << i;
        EXPECT_EQ(out.row(i).Section, products[i].section) << i;
    }
    EXPECT_TRUE(out.row(3).text(BaseField::Code).isEmpty()); // product 4 was never written
}

TEST_F(CliTest, WritesOnlyTheChangedProducts)
{
    BaseTable in;
    for (int i = 0; i < 6; ++i) {
        in.row(i).setText(BaseField::Code, QString::number(46010 + i)); // read back as written
        in.row(i).setText(BaseField::Name, QStringLiteral("ТОВАР %1").arg(i + 1));
        in.row(i).setText(BaseField::Price, QString::number(10 + i));
    }
    const QString first = m_dir.filePath(QStringLiteral("first.bsd"));
    ASSERT_TRUE(SaveTableToFile(in, first, nullptr));
    Run w = cli({QStringLiteral("--range"), QStringLiteral("1..6"), QStringLiteral("write-base"), QStringLiteral("--in"),
                 first});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();

    // Rows 1 and 4, which are products 2 and 5, change one field each, so the --changed run below
    // must count 2 of 6.
    in.row(1).setText(BaseField::Price, QStringLiteral("99"));
    in.row(4).setText(BaseField::Name, QStringLiteral("ДРУГОЙ"));
    const QString second = m_dir.filePath(QStringLiteral("second.bsd"));
    ASSERT_TRUE(SaveTableToFile(in, second, nullptr));
    Run c = cli({QStringLiteral("--range"), QStringLiteral("1..6"), QStringLiteral("write-base"),
                 QStringLiteral("--changed"), QStringLiteral("--in"), second});
    ASSERT_EQ(c.exitCode, 0) << c.err.toStdString();
    EXPECT_TRUE(c.err.contains(QStringLiteral("Будет записано измененных товаров: 2 из 6"))) << c.err.toStdString();

    const QString outPath = m_dir.filePath(QStringLiteral("changed.bsd"));
    // Reading all six back shows that the device holds the second file's values, for both the two
    // changed rows and the four untouched ones.
    Run r = cli({QStringLiteral("--range"), QStringLiteral("1..6"), QStringLiteral("read-base"), QStringLiteral("--out"),
                 outPath});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    BaseTable out;
    ASSERT_TRUE(LoadTableFromFile(out, outPath, nullptr));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out.row(i).Price, in.row(i).Price) << i;
        EXPECT_EQ(out.row(i).text(BaseField::Name).trimmed(), in.row(i).Name) << i;
    }
    // Nothing changed since the read: nothing to send, and since when that is known.
    Run none = cli({QStringLiteral("--range"), QStringLiteral("1..6"), QStringLiteral("write-base"),
                    QStringLiteral("--changed"), QStringLiteral("--in"), outPath});
    ASSERT_EQ(none.exitCode, 0) << none.err.toStdString();
    EXPECT_TRUE(none.err.contains(QStringLiteral("Будет записано измененных товаров: 0 из 6"))) << none.err.toStdString();
    EXPECT_TRUE(none.err.contains(QStringLiteral("Содержимое устройства известно на "))) << none.err.toStdString();
    // The option belongs to write-base alone.
    EXPECT_EQ(cli({QStringLiteral("read-base"), QStringLiteral("--changed")}).exitCode, 64);
}

TEST_F(CliTest, ReportsTheWindowsMessageAndResultCode)
{
    // Base 2 sits on COM9, a path that is never created, so opening the port fails with exit code
    // 1 and a message naming COM 9.
    Run r = cli({QStringLiteral("--base"), QStringLiteral("2"), QStringLiteral("read-base")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Неудачная попытка открыть порт COM 9"))) << r.err.toStdString();

    // A range whose lower bound 10 exceeds its upper bound 5 is refused as bad arguments, with
    // exit code 64.
    Run bad = cli({QStringLiteral("--range"), QStringLiteral("10..5"), QStringLiteral("read-base")});
    EXPECT_EQ(bad.exitCode, 64);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("Недопустимое значение границ диапазона базы")));

    // An unknown command is refused with the same code 64.
    EXPECT_EQ(cli({QStringLiteral("frobnicate")}).exitCode, 64);
}

TEST_F(CliTest, CtrlCStopsAndKeepsTheRowsRead)
{
    // One named product is written first, so the interrupted read has a known first row to check.
    BaseTable in;
    in.row(0).setText(BaseField::Name, QStringLiteral("КЕФИР"));
    in.row(0).setText(BaseField::Code, QStringLiteral("4600700009"));
    const QString inPath = m_dir.filePath(QStringLiteral("one.bsd"));
    ASSERT_TRUE(SaveTableToFile(in, inPath, nullptr));
    ASSERT_EQ(cli({QStringLiteral("--range"), QStringLiteral("1..1"), QStringLiteral("write-base"),
                   QStringLiteral("--in"), inPath}).exitCode, 0);

    const QString outPath = m_dir.filePath(QStringLiteral("partial.bsd"));
    // A wide range keeps the read going when runProgram is asked to stop the program after 1500
    // ms.
    Run r = cli({QStringLiteral("--range"), QStringLiteral("1..12288"), QStringLiteral("read-base"),
                 QStringLiteral("--out"), outPath},
                1500);
    // Exit code 130 marks the stop, yet the output file must still be written with the rows read
    // before it.
    EXPECT_EQ(r.exitCode, 130) << r.err.toStdString();
    BaseTable out;
    ASSERT_TRUE(LoadTableFromFile(out, outPath, nullptr));
    // The saved file holds the full BaseTable::RowCount rows, not just the rows read.
    EXPECT_EQ(out.rowCount(), BaseTable::RowCount);
    EXPECT_EQ(out.row(0).text(BaseField::Name).trimmed(), QStringLiteral("КЕФИР"));
    // A stop is not reported as a failure: no "Ошибка" may appear on standard error.
    EXPECT_FALSE(r.err.contains(QStringLiteral("Ошибка"))) << r.err.toStdString();
}

TEST_F(CliTest, ReadsAndClearsTheControlTape)
{
    // The emulator's demo tape: two closed shifts and the current one.
    Run info = cli({QStringLiteral("read-kl-info")});
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    // read-kl-info prints CRLF-separated lines: a header and one line per tape block. Here that is
    // two closed shifts and the current one, four lines in all.
    const QStringList blocks = info.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(blocks.size(), 4);
    EXPECT_EQ(blocks[0], QStringLiteral("Number;KLNumber;KLDate;SaleCount;FileName"));
    // Block 1 has tape number 41, a date, 4 sales and an empty file name; the current block shows
    // "Текущая" in place of a number.
    EXPECT_EQ(blocks[1], QStringLiteral("1;41;04.11.24;4;"));
    EXPECT_EQ(blocks[3], QStringLiteral("3;Текущая;;2;"));

    const QString outPath = m_dir.filePath(QStringLiteral("tape.csv"));
    // Exports block 1, whose 4 sales from the info line above become 4 records after the header, 5
    // lines in all.
    Run tape = cli({QStringLiteral("read-kl"), QStringLiteral("--block"), QStringLiteral("1"), QStringLiteral("--out"),
                    outPath});
    ASSERT_EQ(tape.exitCode, 0) << tape.err.toStdString();
    QFile f(outPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 5);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("Number;NumInBase;BarCode;Name;Price;")));
    // The last record is split at ';': index 0 holds its Number 4, index 1 holds NumInBase and
    // index 9 holds "Возврат" for that sale.
    const QStringList last = rows[4].split(QLatin1Char(';'));
    EXPECT_EQ(last[0], QStringLiteral("4"));
    EXPECT_EQ(last[1], QStringLiteral("1"));
    EXPECT_EQ(last[9], QStringLiteral("Возврат"));

    // Only blocks 1 to 3 exist, so block 5 is refused with exit code 64.
    EXPECT_EQ(cli({QStringLiteral("read-kl"), QStringLiteral("--block"), QStringLiteral("5")}).exitCode, 64);

    // After clear-kl, the info lists only its header and the current block.
    ASSERT_EQ(cli({QStringLiteral("clear-kl")}).exitCode, 0);
    Run after = cli({QStringLiteral("read-kl-info")});
    ASSERT_EQ(after.exitCode, 0) << after.err.toStdString();
    EXPECT_EQ(after.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).size(), 2); // the current tape, empty
}

TEST_F(CliTest, FreeSumsOfAScannerWithoutThemAreALinkError)
{
    // The emulated scanner on base 1 has no free sums, and the program reports this as a link
    // error with exit code 2, not as bad arguments.
    Run r = cli({QStringLiteral("read-free-sums")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Ошибка связи с удаленной базой"))) << r.err.toStdString();
}

// A lost, damaged or unreadable "Kvelto.ini" costs neither the device list
// nor a mirror; the first start keeps the list, makes base 1 active and
// records it, so that it runs once.
TEST_F(CliTest, ABadConfigurationFileCostsNoBaseAndNoMirror)
{
    // Sets the state the cases must not touch, with ActiveBase=2 and ЗеркалаБаз=1; a bases run
    // then makes the mirrors under Base/.
    writeCp1251(home(QStringLiteral("Kvelto.ini")), QStringLiteral("[Общие]\r\nActiveBase=2\r\nЗеркалаБаз=1\r\n") + ports());
    ASSERT_EQ(cli({QStringLiteral("bases")}).exitCode, 0);
    BaseTable edited;
    // Product 7, in row 6, gets a name in Base7.bsd, so this mirror differs from a freshly made
    // one and any rewrite of it would show.
    edited.row(6).Name = QStringLiteral("ЗЕРКАЛО");
    ASSERT_TRUE(SaveTableToFile(edited, home(QStringLiteral("Base/Base7.bsd")), nullptr));
    // Both files are captured as bytes, and each case must leave them byte for byte the same.
    const QByteArray deviceList = bytes(home(QStringLiteral("Device.ini")));
    const QByteArray mirror7 = bytes(home(QStringLiteral("Base/Base7.bsd")));

    // Each case replaces Kvelto.ini and runs bases. The cases are a missing file, binary bytes, a
    // file with no [Общие], an ActiveBase that names none of the 3 bases in Device.ini, and a
    // folder in the file's place. Only the folder stops the program, with exit code 74.
    const struct {
        const char *what;
        QByteArray ini; // the file's bytes; "<dir>": a folder
        // Exit code 0 also means that the switch to base 1 must be recorded and a second run must
        // be silent.
        int exitCode;
        const char *message; // UTF-8, on standard error
    } cases[] = {
        {"missing", QByteArray(), 0, nullptr},
        {"binary garbage", QByteArray("\x00\xff\x13\x37[\x01=\x02\r\n\x80\x81", 12).repeated(300), 0, nullptr},
        {"no [Общие]", codepage::toCp1251(ports()), 0, nullptr},
        {"ActiveBase=abc", codepage::toCp1251(QStringLiteral("[Общие]\r\nActiveBase=abc\r\n") + ports()), 0,
         "База \"abc\" не настроена. Активной стала база 1."},
        {"ActiveBase=7", codepage::toCp1251(QStringLiteral("[Общие]\r\nActiveBase=7\r\n") + ports()), 0,
         "База \"7\" не настроена. Активной стала база 1."},
        {"a folder", "<dir>", 74, "Не удается открыть файл "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString ini = home(QStringLiteral("Kvelto.ini"));
        // Clears whatever the previous case left, whether a file or a folder, so each case starts
        // from the same absence.
        QFile::remove(ini);
        QDir(ini).removeRecursively();
        // The bytes are compared with the "<dir>" marker; a null array, the missing case, writes
        // nothing at all.
        if (c.ini == "<dir>")
            ASSERT_TRUE(QDir().mkdir(ini));
        else if (!c.ini.isNull()) {
            QFile f(ini);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.ini);
        }
        const Run r = cli({QStringLiteral("bases")});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        // A case without a message must run silently, so any text on standard error fails it.
        if (c.message)
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        else
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        EXPECT_EQ(bytes(home(QStringLiteral("Device.ini"))), deviceList);
        EXPECT_EQ(bytes(home(QStringLiteral("Base/Base7.bsd"))), mirror7);
        // Base1.bsd to Base16.bsd must all still exist, whatever the configuration file held.
        for (int n = 1; n <= 16; ++n)
            EXPECT_TRUE(QFile::exists(home(QStringLiteral("Base/Base%1.bsd").arg(n)))) << n;
        // The folder case exits with 74 and has no listing or recorded base to check.
        if (c.exitCode != 0)
            continue;
        // Whatever ActiveBase held before, base 1 now carries the * mark.
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("1*\t"))) << r.out.toStdString();
        // The base established is recorded: the next run finds it, silently.
        EXPECT_EQ(IniFile(ini).readInteger(QStringLiteral("Общие"), QStringLiteral("ActiveBase"), -1), 1);
        // The second run finds ActiveBase=1 already recorded and so has no warning to give.
        const Run again = cli({QStringLiteral("bases")});
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_TRUE(again.err.isEmpty()) << again.err.toStdString();
    }

    // A file without [Общие] keeps its port map: base 1 still reads from
    // the emulator, and its mirror comes through.
    QDir(home(QStringLiteral("Kvelto.ini"))).removeRecursively();
    writeCp1251(home(QStringLiteral("Kvelto.ini")), ports());
    // Reading base 1 through COM1 must succeed and leave the edited mirror of base 7 as it was
    // captured.
    const Run read = cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("read-base")});
    EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_EQ(bytes(home(QStringLiteral("Base/Base7.bsd"))), mirror7);
}

TEST_F(CliTest, WithoutAnyDeviceListTheFirstStartMakesOneBase)
{
    // With neither Device.ini nor Kvelto.ini present, bases lists one default base and writes a
    // Device.ini for it.
    QFile::remove(home(QStringLiteral("Device.ini")));
    QFile::remove(home(QStringLiteral("Kvelto.ini")));
    const Run r = cli({QStringLiteral("bases")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The line ends in a tab and a newline because the default base has an empty user string.
    EXPECT_EQ(r.out, QStringLiteral("1*\tККТ Тирос-13\t1\t\n"));
    EXPECT_TRUE(QFile::exists(home(QStringLiteral("Device.ini"))));
}

// A short file rewrites only the rows it names: the products it does not
// name keep their values in the mirror and reach the device whole.
TEST_F(CliTest, AShortFileRewritesOnlyItsRowsAndNoProductIsLost)
{
    // Kvelto.ini is written with ЗеркалаБаз=1, like the other mirror tests; these runs are
    // expected to write the Base3.bsd counted below.
    writeCp1251(home(QStringLiteral("Kvelto.ini")), QStringLiteral("[Общие]\r\nActiveBase=1\r\nЗеркалаБаз=1\r\n") + ports());
    // 20 products, then a file of 10 lines over products 1..10 (the line
    // runs in real time at 10416 baud: kept within one block of the device).
    BaseTable all;
    for (int i = 0; i < 20; ++i) {
        all.row(i).setText(BaseField::Name, QStringLiteral("ТОВАР %1").arg(i + 1));
        all.row(i).setText(BaseField::Price, QString::number(10 + i));
    }
    // Presents rows first to first+count-1 of a BaseTable as a table of count rows, so
    // SaveTableToFile writes a file of exactly that many records. The loading hooks are left empty
    // because the view is only ever saved.
    class Rows final : public RecordTable {
    public:
        Rows(const BaseTable &t, int first, int count) : m_t(t), m_first(first), m_count(count) {}
        const QStringList &fieldNames() const override { return m_t.fieldNames(); }
        int rowCount() const override { return m_count; }
        // Row numbers are shifted by m_first, while field numbers pass through unchanged.
        void appendText(int row, int field, QString &out) const override { m_t.appendText(m_first + row, field, out); }
        void beginLoad() override {}
        bool loadRecord(const std::vector<QStringView> &, QString &) override { return false; }
        void endLoad(bool) override {}

    private:
        // Holds a reference, so the viewed BaseTable must outlive the view; here both live within
        // a single statement.
        const BaseTable &m_t;
        int m_first, m_count;
    };
    const QString fileAll = m_dir.filePath(QStringLiteral("all.bsd"));
    ASSERT_TRUE(SaveTableToFile(Rows(all, 0, 20), fileAll, nullptr));
    BaseTable shortTable;
    for (int i = 0; i < 10; ++i)
        shortTable.row(i).setText(BaseField::Name, QStringLiteral("НОВЫЙ %1").arg(i + 1));
    const QString fileShort = m_dir.filePath(QStringLiteral("short.bsd"));
    // The short file covers only rows 1..10 and sets only their names.
    ASSERT_TRUE(SaveTableToFile(Rows(shortTable, 0, 10), fileShort, nullptr));

    const QString base3 = QStringLiteral("3");
    // Base 3 gets three writes: all 20 products, then the short file over 1..10, then 1..20 with
    // no --in, which sends what the mirror holds. That last write only reaches the device whole if
    // the short file left products 11..20 in the mirror.
    Run w = cli({QStringLiteral("--base"), base3, QStringLiteral("--range"), QStringLiteral("1..20"),
                 QStringLiteral("write-base"), QStringLiteral("--in"), fileAll});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    w = cli({QStringLiteral("--base"), base3, QStringLiteral("--range"), QStringLiteral("1..10"),
             QStringLiteral("write-base"), QStringLiteral("--in"), fileShort});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    w = cli({QStringLiteral("--base"), base3, QStringLiteral("--range"), QStringLiteral("1..20"),
             QStringLiteral("write-base")});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();

    // The mirror keeps its 25000 rows.
    EXPECT_EQ(bytes(home(QStringLiteral("Base/Base3.bsd"))).count("\r\n"), BaseTable::RowCount);

    const QString outPath = m_dir.filePath(QStringLiteral("device.bsd"));
    // 1..21 again reaches one slot past the products, and that slot must come back with an empty
    // name.
    const Run r = cli({QStringLiteral("--base"), base3, QStringLiteral("--range"), QStringLiteral("1..21"),
                       QStringLiteral("read-base"), QStringLiteral("--out"), outPath});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    BaseTable device;
    ASSERT_TRUE(LoadTableFromFile(device, outPath, nullptr));
    for (int i = 0; i < 20; ++i) {
        // Products 1..10 carry the short file's new names and products 11..20 the first file's
        // names; for example, product 15 reads "ТОВАР 15".
        const QString want = i < 10 ? QStringLiteral("НОВЫЙ %1").arg(i + 1) : QStringLiteral("ТОВАР %1").arg(i + 1);
        EXPECT_EQ(device.row(i).Name.trimmed(), want) << "product " << i + 1;
    }
    // Product 16 keeps its price of 25 (10 + 15) from the first file.
    EXPECT_EQ(device.row(15).Price, all.row(15).Price);
    EXPECT_TRUE(device.row(20).Name.trimmed().isEmpty());
}

TEST_F(CliTest, AFileThatIsNoBaseFileIsRefusedAndChangesNothing)
{
    // Sets ЗеркалаБаз=1 and runs bases, so Base1.bsd can be captured for every case to compare
    // against.
    writeCp1251(home(QStringLiteral("Kvelto.ini")), QStringLiteral("[Общие]\r\nActiveBase=1\r\nЗеркалаБаз=1\r\n") + ports());
    ASSERT_EQ(cli({QStringLiteral("bases")}).exitCode, 0);
    const QByteArray mirror = bytes(home(QStringLiteral("Base/Base1.bsd")));

    QByteArray random(20000, Qt::Uninitialized);
    // Fills the buffer with a fixed byte pattern that is the same on every run and must be
    // recognised as binary.
    for (qsizetype i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 251);
    const QString binary = m_dir.filePath(QStringLiteral("random.bin"));
    const QString blank = m_dir.filePath(QStringLiteral("blank.txt"));
    // Named .txt: a .csv name would make it an exchange file, read through its mapping.
    const QString csv = m_dir.filePath(QStringLiteral("goods.txt"));
    const QString tooLong = m_dir.filePath(QStringLiteral("long.bsd"));
    // Writes four inputs: the byte pattern, 30000 blank CRLF lines, a semicolon table without a
    // Number field, and 25001 one-field records, one more than the 25000 named in the expected
    // message.
    for (const auto &[path, content] : {std::pair{binary, random}, std::pair{blank, QByteArray("\r\n").repeated(30000)},
                                        std::pair{csv, QByteArray("Code;Name;Price\r\n4600;Milk;50\r\n")},
                                        std::pair{tooLong, QByteArray("\"Number=1\"\r\n").repeated(25001)}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Each refused file has its own exit code: 65 for content that is no base file, 66 for a
    // missing file and 74 for a folder given as the file.
    const struct {
        QString file;
        int exitCode;
        const char *message;
    } cases[] = {
        {binary, 65, "Файл содержит двоичные данные"},
        {csv, 65, "В первой записи нет поля Number"},
        {tooLong, 65, "Записей в файле больше 25000"},
        {m_dir.filePath(QStringLiteral("absent.bsd")), 66, "does not exist"},
        {m_dir.path(), 74, "Не удается открыть файл"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const Run r = cli({QStringLiteral("--range"), QStringLiteral("1..20"), QStringLiteral("write-base"),
                           QStringLiteral("--in"), c.file});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        // A refused file must leave the base 1 mirror byte for byte as captured.
        EXPECT_EQ(bytes(home(QStringLiteral("Base/Base1.bsd"))), mirror);
    }
    // Blank lines name no product: the products of the range go out as the
    // mirror holds them.
    const Run r = cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("write-base"),
                       QStringLiteral("--in"), blank});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

TEST_F(CliTest, AFailedWriteIsNeverASuccess)
{
    // A --out path inside folders that do not exist cannot be created, and the run must end with
    // exit code 74 rather than success.
    Run r = cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("read-base"), QStringLiteral("--out"),
                 m_dir.filePath(QStringLiteral("no/such/folder/out.bsd"))});
    EXPECT_EQ(r.exitCode, 74);

    // The mirror of base 1 cannot be written: its name is taken by a folder.
    writeCp1251(home(QStringLiteral("Kvelto.ini")), QStringLiteral("[Общие]\r\nActiveBase=1\r\nЗеркалаБаз=1\r\n") + ports());
    ASSERT_TRUE(QDir().mkpath(home(QStringLiteral("Base/Base1.bsd"))));
    r = cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("read-base")});
    EXPECT_EQ(r.exitCode, 74);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не удается создать файл ") + home(QStringLiteral("Base/Base1.bsd"))))
        << r.err.toStdString();

    // A work folder nothing may be written in: the first start cannot make
    // "Device.ini".
    const QString locked = m_dir.filePath(QStringLiteral("locked"));
    // m_dir is opened to 0755 so a switched user can still reach locked, while locked itself
    // becomes 0555, which can be read but not written.
    ASSERT_TRUE(QDir().mkpath(locked));
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(locked).constData(), 0555);
    // Root ignores permission bits, so only a root run makes the child switch ids. The group
    // changes first, since after setuid it could no longer be changed, and exit code 99 marks a
    // failed switch.
    const bool root = ::geteuid() == 0;
    r = cliIn(locked, {QStringLiteral("bases")}, -1, [root] {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(99);
    });
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    // Write access was restored just above so that QTemporaryDir can remove the folder. The run
    // itself must have failed with 74 and named locked/Device.ini.
    EXPECT_EQ(r.exitCode, 74);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не удается создать файл ") + locked + QStringLiteral("/Device.ini")))
        << r.err.toStdString();
}

TEST_F(CliTest, TheWorkFolderMustBeAFolder)
{
    const QString file = m_dir.filePath(QStringLiteral("a-file"));
    writeCp1251(file, QStringLiteral("x"));
    // Each --home value that is not an existing folder is refused. A missing path exits with 66;
    // an empty text or a file, including /dev/null, exits with 64; and nothing is printed on
    // standard output.
    const struct {
        QString home;
        int exitCode;
        const char *message;
    } cases[] = {
        {m_dir.filePath(QStringLiteral("absent")), 66, "does not exist"},
        {QStringLiteral(""), 64, "--home takes a folder"},
        {file, 64, "is not a folder"},
        {QStringLiteral("/dev/null"), 64, "is not a folder"},
    };
    for (const auto &c : cases) {
        // cliIn is used here because cli() always passes the fixture's own work folder.
        const Run r = cliIn(c.home, {QStringLiteral("bases")});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.home.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // The refused run must not create the missing work folder.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("absent"))));
}

TEST_F(CliTest, ExchangeFilesInAndOutOfTheDevice)
{
    // CSV in the default layout: name, price, section, code.
    const QString in = m_dir.filePath(QStringLiteral("in.csv"));
    // Two CP1251 lines in name, price, section, code order, with a decimal comma in 89,9.
    writeCp1251(in, QStringLiteral("МОЛОКО;89,9;1;4600700001\r\nХЛЕБ;52;2;4600700002\r\n"));
    // The .csv extension makes write-base read the file as an exchange file rather than a base
    // file.
    Run w = cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("write-base"), QStringLiteral("--in"), in});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();

    const QString out = m_dir.filePath(QStringLiteral("out.csv"));
    // read-base writes the same layout back: each line starts with the four fields written and may
    // carry more fields after them.
    Run r = cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("read-base"), QStringLiteral("--out"), out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = codepage::fromCp1251(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("МОЛОКО;89,9;1;4600700001;"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("ХЛЕБ;52;2;4600700002;"))) << lines[1].toStdString();

    const QString tape = m_dir.filePath(QStringLiteral("blocks.dbf"));
    // export-kl-info writes the block list as a DBF file with three records. The first holds tape
    // number 41 in field 1, as read-kl-info showed, and the current block holds 0.
    Run k = cli({QStringLiteral("export-kl-info"), tape});
    ASSERT_EQ(k.exitCode, 0) << k.err.toStdString();
    const auto dbf = DbfTable::load(tape);
    ASSERT_TRUE(dbf);
    ASSERT_EQ(dbf->recordCount(), 3);
    EXPECT_EQ(dbf->number(0, 1), 41);
    EXPECT_EQ(dbf->number(2, 1), 0); // the current tape
    const QString lineFile = m_dir.filePath(QStringLiteral("tape.csv"));
    // export-kl of block 1 must produce a file with 4 CRLF line ends.
    ASSERT_EQ(cli({QStringLiteral("export-kl"), QStringLiteral("--block"), QStringLiteral("1"), lineFile}).exitCode, 0);
    QFile t(lineFile);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll().count("\r\n"), 4);
}

TEST_F(CliTest, BadExchangeFilesAreRefused)
{
    // A three-byte binary file that carries the .csv name.
    const QString binary = m_dir.filePath(QStringLiteral("binary.csv"));
    QFile b(binary);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write(QByteArray("\x00\x01\x02", 3));
    b.close();
    struct Case { QStringList args; int exit; const char *message; };
    // Two kinds of exit code appear: 64 when the arguments are wrong, such as an extension naming
    // no format or a missing FILE, and 1 when a file cannot be opened or created. A binary .csv
    // fails like a missing one.
    const Case cases[] = {
        {{QStringLiteral("import"), m_dir.filePath(QStringLiteral("none.csv"))}, 1, "Не удается открыть файл"},
        {{QStringLiteral("import"), binary}, 1, "Не удается открыть файл"},
        {{QStringLiteral("import"), m_dir.filePath(QStringLiteral("a.txt"))}, 64, "names no file format"},
        {{QStringLiteral("export-free-sums"), m_dir.filePath(QStringLiteral("a.kvt"))}, 64, "names no file format"},
        {{QStringLiteral("export")}, 64, "needs a FILE"},
        {{QStringLiteral("export"), m_dir.filePath(QStringLiteral("no/such/dir/x.csv"))}, 1, "Не удается создать файл"},
    };
    for (const Case &c : cases) {
        Run r = cli(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    }
}

} // namespace

namespace {

TEST_F(CliTest, UnpacksTheOperationLog)
{
    const QString logOut = m_dir.filePath(QStringLiteral("log.txt"));
    // Without a Kvelto.log in the work folder, log fails, names that file and writes no output
    // file.
    Run missing = cli({QStringLiteral("log"), QStringLiteral("--out"), logOut});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("Kvelto.log"))) << missing.err.toStdString();
    EXPECT_FALSE(QFile::exists(logOut));

    QFile ini(m_home + QStringLiteral("/Kvelto.ini"));
    // Appends a [Log] section with Rdb=1 after the existing port map; the read below is then
    // expected to show up in Kvelto.log.
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("[Log]\r\nRdb=1\r\n");
    ini.close();
    Run r = cli({QStringLiteral("--range"), QStringLiteral("1..2"), QStringLiteral("read-base")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    Run u = cli({QStringLiteral("log"), QStringLiteral("--out"), logOut});
    ASSERT_EQ(u.exitCode, 0) << u.err.toStdString();
    QFile text(logOut);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QString log = codepage::fromCp1251(text.readAll());
    // The unpacked text is CP1251 with CRLF lines, and it records the active base by its user
    // string and the range read.
    EXPECT_TRUE(log.contains(QStringLiteral("Активная база - Склад 1\r\nЧтение базы по диапазону 1 - 2\r\n")))
        << log.toStdString();
    text.close();

    // A damaged log: a message, a failure, and the earlier unpacked file kept.
    QFile archive(m_home + QStringLiteral("/Kvelto.log"));
    ASSERT_TRUE(archive.open(QIODevice::ReadWrite));
    // Cutting the last byte off the archive is enough for the unpacker to report damage.
    archive.resize(archive.size() - 1);
    archive.close();
    Run bad = cli({QStringLiteral("log"), QStringLiteral("--out"), logOut});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("Архив поврежден"))) << bad.err.toStdString();
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    // The earlier log.txt must remain as it was: the failed run neither overwrites nor empties it.
    EXPECT_EQ(codepage::fromCp1251(text.readAll()), log);
}

} // namespace
