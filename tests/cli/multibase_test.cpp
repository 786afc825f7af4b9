// kvelto-cli on several bases of one work folder: bases side by side in one
// program, and two programs at once, against scanners emulated by kvelto-sim.

#include "core/basetable.h"
#include "core/codepage.h"
#include "core/filelock.h"
#include "core/recordline.h"
#include "services/operationlog.h"
#include "support/programs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace kvelto;

namespace {

// Builds one CRLF-terminated Device.ini record: base `n` named "Склад n", with `address` filling
// both DeviceNum and KKMNum (the %2 appears twice) and `com` as ComNum. For example, deviceLine(3,
// 3, 1) puts base 3 on COM1, the same port as base 1.
QString deviceLine(int n, int address, int com)
{
    return QStringLiteral("\"Number=%1\",\"DeviceType=ДОРК - 50\",\"DeviceNum=%2\",\"KKMNum=%2\",\"ComNum=%3\","
                          "\"BaudRate=115200\",\"UserString=Склад %1\"\r\n")
        .arg(n).arg(address).arg(com);
}

// `count` products whose names tell their base apart.
BaseTable products(int base, int count)
{
    BaseTable t;
    for (int n = 1; n <= count; ++n) {
        ProductRow &r = t.row(n - 1);
        // Codes are 4600000000000 + base·100000 + n, so they stay distinct across bases while
        // count is under 100000. For example, base 2, row 7 gives 4600000200007.
        r.setText(BaseField::Code, QString::number(4600000000000LL + base * 100000 + n));
        r.setText(BaseField::Name, QStringLiteral("ТОВАР %1-%2").arg(base).arg(n));
        // n % 900 is zero at n = 900, and adding `base` keeps every price at least 1.
        r.setText(BaseField::Price, QString::number(n % 900 + base));
        r.setText(BaseField::Section, QString::number(base));
    }
    return t;
}

// Each test gets a fresh home folder holding Device.ini and Kvelto.ini, one running kvelto-sim
// serving two socket lines, and a 1000-row input file for each of bases 1..3. Base 4 has no input
// file.
class MultiBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        // Bases 1 and 2 each on a line of their own, base 3 beside base 1
        // on its multidrop line, base 4 on a port that does not exist.
        const QString lines[] = {m_dir.filePath(QStringLiteral("l1.sock")), m_dir.filePath(QStringLiteral("l2.sock"))};
        // Base 4 names COM9, and Kvelto.ini maps COM9 to a path that is never created. The summary
        // test relies on this for its single failure.
        writeFile(QStringLiteral("Device.ini"), deviceLine(1, 1, 1) + deviceLine(2, 2, 2) + deviceLine(3, 3, 1)
                                                    + deviceLine(4, 4, 9));
        // The written bytes are kept in m_ini so a test can compare Kvelto.ini byte for byte after
        // the programs have run.
        m_ini = codepage::toCp1251(QStringLiteral("; kept by hand\r\n[Общие]\r\nActiveBase=1\r\nЗеркалаБаз=1\r\n"
                                                  "[Log]\r\nWrb=1\r\n[Ports]\r\nCOM1=sim:%1\r\nCOM2=sim:%2\r\nCOM9=%3\r\n")
                                       .arg(lines[0], lines[1], m_dir.filePath(QStringLiteral("no-such-tty"))));
        QFile ini(home(QStringLiteral("Kvelto.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(m_ini);
        ini.close();
        // A single emulator process serves both lines. l1 carries the devices at addresses 01 and
        // 03, as bases 1 and 3 share COM1, and l2 carries 02.
        ASSERT_TRUE(m_sim.start(QStringLiteral(KVELTO_SIM_PROGRAM), m_dir.filePath(QStringLiteral("sim")),
                                {{lines[0], {QStringLiteral("dork50:01,baud=115200"), QStringLiteral("dork50:03,baud=115200")}},
                                 {lines[1], {QStringLiteral("dork50:02,baud=115200")}}}));
        for (int base = 1; base <= 3; ++base)
            ASSERT_TRUE(SaveTableToFile(products(base, 1000), input(base), nullptr));
    }

    // The text is stored as CP1251, as the other settings files are. An ASSERT here returns only
    // from this helper, not from the test.
    void writeFile(const QString &name, const QString &text)
    {
        QFile f(home(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(codepage::toCp1251(text));
    }
    QString home(const QString &name) const { return m_home + QLatin1Char('/') + name; }
    QString input(int base) const { return m_dir.filePath(QStringLiteral("in%1.bsd").arg(base)); }
    QString mirror(int base) const { return home(QStringLiteral("Base/Base%1.bsd").arg(base)); }
    QStringList args(const QStringList &more) const { return QStringList{QStringLiteral("--home"), m_home} + more; }
    // `bases` is passed through as text, so lists such as "1,2" reach --base unchanged. `base`
    // only picks which input file is written, and the range is always 1..last.
    QStringList write(const QString &bases, int base, int last) const
    {
        return args({QStringLiteral("--base"), bases, QStringLiteral("--range"), QStringLiteral("1..%1").arg(last),
                     QStringLiteral("write-base"), QStringLiteral("--in"), input(base)});
    }
    // Returns once the process has started and does not wait for it to finish, so several programs
    // can run at once.
    void start(QProcess &p, const QStringList &arguments)
    {
        p.start(QStringLiteral(KVELTO_CLI_PROGRAM), arguments);
        ASSERT_TRUE(p.waitForStarted());
    }
    // The mirror of `base` holds exactly what its input file gave rows 1..last.
    void expectMirror(int base, int last)
    {
        // Only Name and Code are compared. The first mismatch stops the check and reports the base
        // and row number.
        BaseTable m, in;
        ASSERT_TRUE(LoadTableFromFile(m, mirror(base), nullptr)) << base;
        ASSERT_TRUE(LoadTableFromFile(in, input(base), nullptr));
        for (int n = 1; n <= last; ++n) {
            ASSERT_EQ(m.row(n - 1).text(BaseField::Name), in.row(n - 1).text(BaseField::Name)) << base << " " << n;
            ASSERT_EQ(m.row(n - 1).text(BaseField::Code), in.row(n - 1).text(BaseField::Code)) << base << " " << n;
        }
    }
    QString logText() const
    {
        QByteArray text;
        QString error;
        // A failed read is recorded but does not stop the test; whatever text came back is still
        // decoded from CP1251.
        EXPECT_TRUE(OperationLog::logText(home(QStringLiteral("Kvelto.log")), text, error)) << error.toStdString();
        return codepage::fromCp1251(text);
    }

    QTemporaryDir m_dir;
    QString m_home;
    QByteArray m_ini;
    testsupport::SimProgram m_sim;
};

TEST_F(MultiBaseTest, TwoProgramsWriteDifferentBasesAtOnce)
{
    // Both programs run at the same time on different bases and different lines, each given up to
    // 120000 ms to finish.
    QProcess a, b;
    start(a, write(QStringLiteral("1"), 1, 1000));
    start(b, write(QStringLiteral("2"), 2, 1000));
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();

    expectMirror(1, 1000);
    expectMirror(2, 1000);
    // Neither program had a key of its own to write: the file is as it was.
    QFile ini(home(QStringLiteral("Kvelto.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // Kvelto.ini must match m_ini byte for byte, including the hand-written comment line and the
    // CP1251 encoding.
    EXPECT_EQ(ini.readAll(), m_ini);
    // Both log entries, whole.
    const QString log = logText();
    // On failure, only the first 300 characters of the log are printed.
    EXPECT_TRUE(log.contains(QStringLiteral("Активная база - Склад 1"))) << log.left(300).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Активная база - Склад 2")));
    // The last product name followed by ';' shows that each program's log entry was written out to
    // its end.
    EXPECT_TRUE(log.contains(QStringLiteral("ТОВАР 1-1000;")));
    EXPECT_TRUE(log.contains(QStringLiteral("ТОВАР 2-1000;")));
}

TEST_F(MultiBaseTest, TheSameBaseTwiceIsRefused)
{
    QProcess a;
    start(a, write(QStringLiteral("1"), 1, 1000));
    // The first program holds base 1 once its lock file is there.
    const QString lock = home(QStringLiteral("Base/.Base1.lock"));
    // Polls every 25 ms, at most 400 times (10 s), and stops early if the first program exits
    // before its lock file appears.
    for (int i = 0; i < 400 && !QFile::exists(lock) && a.state() == QProcess::Running; ++i)
        QThread::msleep(25);
    ASSERT_TRUE(QFile::exists(lock));

    const testsupport::ProgramRun second = testsupport::runProgram(
        QStringLiteral(KVELTO_CLI_PROGRAM), args({QStringLiteral("--base"), QStringLiteral("1"), QStringLiteral("clear-table")}));
    // A second program asking for the locked base is expected to exit with 75 and name the base in
    // its message.
    EXPECT_EQ(second.exitCode, 75);
    EXPECT_TRUE(second.err.contains(QStringLiteral("База 1 уже используется другой копией программы")))
        << second.err.toStdString();
    // The same base inside a list is refused the same way; the other base goes on.
    const testsupport::ProgramRun list = testsupport::runProgram(
        QStringLiteral(KVELTO_CLI_PROGRAM), write(QStringLiteral("1,2"), 2, 10));

    ASSERT_TRUE(a.waitForFinished(120000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    expectMirror(1, 1000); // the refused table clear changed nothing
    // The list run exits with 75 as a whole, because base 1 in it was refused, yet its summary
    // shows base 2 finished. expectMirror(2, 10) then confirms rows 1..10 reached base 2's mirror.
    EXPECT_EQ(list.exitCode, 75) << list.err.toStdString();
    EXPECT_TRUE(list.err.contains(QStringLiteral("База 2 \"Склад 2\": Операция успешно завершена")))
        << list.err.toStdString();
    expectMirror(2, 10);
}

TEST_F(MultiBaseTest, SeveralBasesInOneProgramWithASummary)
{
    // Bases 2 and 3 (the latter on base 1's line) hold a product each.
    for (int base : {2, 3})
        ASSERT_EQ(testsupport::runProgram(QStringLiteral(KVELTO_CLI_PROGRAM), write(QString::number(base), base, 1)).exitCode,
                  0);
    // "all" covers every configured base, 1 through 4, and reads rows 1..40 of each.
    const testsupport::ProgramRun all = testsupport::runProgram(
        QStringLiteral(KVELTO_CLI_PROGRAM),
        args({QStringLiteral("--base"), QStringLiteral("all"), QStringLiteral("--range"), QStringLiteral("1..40"),
              QStringLiteral("read-base")}));
    // Base 4's port does not exist: the first (and only) failure, code 1.
    EXPECT_EQ(all.exitCode, 1) << all.err.toStdString();
    // Every base gets its own summary line in stderr, in the form "База N \"name\": result".
    for (const char *line : {"База 1 \"Склад 1\": Операция успешно завершена", "База 2 \"Склад 2\": Операция успешно завершена",
                             "База 3 \"Склад 3\": Операция успешно завершена", "База 4 \"Склад 4\": Ошибка открытия порта (код 1)"})
        EXPECT_TRUE(all.err.contains(QString::fromUtf8(line))) << line << "\n" << all.err.toStdString();
    EXPECT_TRUE(all.err.contains(QStringLiteral("База 4: "))) << all.err.toStdString(); // its message, marked
    // What each device holds came back into its own mirror.
    BaseTable m;
    for (int base : {2, 3}) {
        ASSERT_TRUE(LoadTableFromFile(m, mirror(base), nullptr));
        EXPECT_EQ(m.row(0).text(BaseField::Name).trimmed(), QStringLiteral("ТОВАР %1-1").arg(base)) << base;
    }
    // Base 1's mirror exists because read-base filled it from the device, but its first row has no
    // code.
    ASSERT_TRUE(LoadTableFromFile(m, mirror(1), nullptr));
    EXPECT_TRUE(m.row(0).text(BaseField::Code).isEmpty()); // nothing was written to base 1's device
}

TEST_F(MultiBaseTest, ListsAreCheckedBeforeAnythingRuns)
{
    // Each case gives the arguments, the exit code expected and a fragment the error output must
    // contain.
    struct Case {
        QStringList args;
        int exit;
        const char *says;
    } const cases[] = {
        {{QStringLiteral("--base"), QStringLiteral("1,x"), QStringLiteral("read-base")}, 64, "--base takes"},
        {{QStringLiteral("--base"), QStringLiteral("1,17"), QStringLiteral("read-base")}, 64, "--base takes"},
        {{QStringLiteral("--base"), QStringLiteral("1,2"), QStringLiteral("read-kl-info")}, 64, "takes one base"},
        {{QStringLiteral("--base"), QStringLiteral("all"), QStringLiteral("read-base"), QStringLiteral("--out"),
          QStringLiteral("x.bsd")}, 64, "takes one base"},
        {{QStringLiteral("--base"), QStringLiteral("1,5"), QStringLiteral("read-base")}, 64, "base 5 is not configured"},
    };
    // Every case is expected to end with 64 before any device work, which the final lock-file
    // check backs up.
    for (const Case &c : cases) {
        const testsupport::ProgramRun r = testsupport::runProgram(QStringLiteral(KVELTO_CLI_PROGRAM), args(c.args));
        EXPECT_EQ(r.exitCode, c.exit) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(home(QStringLiteral("Base/.Base1.lock")))); // nothing ran
}

} // namespace
