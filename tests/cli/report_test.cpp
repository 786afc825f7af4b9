// kvelto-cli report: the reports of the window written to files, run as a
// program (with kvelto-sim for the control tape).

#include "core/basetable.h"
#include "core/codepage.h"
#include "core/recordline.h"
#include "support/programs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kvelto;

namespace {

// A single "ДОРК - 50" base on COM1 mapped to m_socket. No emulator is started here; only the tape
// test starts one.
class ReportCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        m_socket = m_dir.filePath(QStringLiteral("line.sock"));
        write(home("Device.ini"), codepage::toCp1251(QStringLiteral(
            "\"Number=1\",\"DeviceType=ДОРК - 50\",\"DeviceNum=1\",\"KKMNum=1\",\"ComNum=1\",\"BaudRate=9600\","
            "\"UserString=Склад 1\"\r\n")));
        setIni(QString());
    }
    // Rewrites Kvelto.ini whole on every call and appends `extra` after [Ports]. Its range 1..4 is
    // why the CSV lists a fourth, empty row and "Всего товаров: 4".
    void setIni(const QString &extra)
    {
        write(home("Kvelto.ini"), codepage::toCp1251(QStringLiteral("[Общие]\r\nActiveBase=1\r\nНачало диапазона=1\r\n"
                                                                    "Конец диапазона=4\r\n[Ports]\r\nCOM1=sim:%1\r\n")
                                                         .arg(m_socket) + extra));
    }
    // home() points inside the --home folder, while file() points beside it in the temporary
    // folder.
    QString home(const char *name) const { return m_home + QLatin1Char('/') + QString::fromUtf8(name); }
    QString file(const char *name) const { return m_dir.filePath(QString::fromUtf8(name)); }
    // A failed ASSERT in this helper returns only from the helper, not from the test.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // An unreadable file yields an empty array, so comparisons fail instead of stopping the test.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Three products as a mirror file.
    QString products()
    {
        BaseTable t;
        const struct { const char *name, *code, *price; int section; } p[] = {
            {"МОЛОКО", "460123456789", "89,9", 1}, {"ХЛЕБ", "4607001234562", "52", 2}, {"САХАР", "", "84,5", 3}};
        for (int i = 0; i < 3; ++i) {
            t.row(i).setText(BaseField::Name, QString::fromUtf8(p[i].name));
            t.row(i).setText(BaseField::Code, QString::fromUtf8(p[i].code));
            t.row(i).setText(BaseField::Price, QString::fromUtf8(p[i].price));
            // Section is set as a field directly, not through setText.
            t.row(i).Section = int16_t(p[i].section);
        }
        const QString path = file("in.bsd");
        EXPECT_TRUE(SaveTableToFile(t, path, nullptr));
        return path;
    }
    testsupport::ProgramRun cli(const QStringList &args)
    {
        return testsupport::runProgram(QStringLiteral(KVELTO_CLI_PROGRAM),
                                       QStringList{QStringLiteral("--home"), m_home} + args);
    }
    // Runs pdftotext with -layout to stdout, waiting up to 60 s. A failure is only recorded, and
    // whatever output came back is returned.
    static QString pdfText(const QString &pdf)
    {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        EXPECT_TRUE(p.waitForFinished(60000)) << "pdftotext (Debian poppler-utils) did not run";
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // Collapses runs of spaces from the -layout columns, so a row compares as single-spaced words.
    static QString simplified(const QString &s) { return QString(s).simplified(); }

    QTemporaryDir m_dir;
    QString m_home, m_socket;
};

} // namespace

TEST_F(ReportCli, BaseReportPdfHoldsTheFilteredRowsAndTheTemplatesAreInstalled)
{
    // The section mask "1;3" leaves out ХЛЕБ, and SortIndex 0 sorts by name, so МОЛОКО comes
    // before САХАР.
    setIni(QStringLiteral("[BaseRepProp]\r\nSectionMask=1\r\nSectionMaskText=1;3\r\nSortMask=1\r\nSortIndex=0\r\n"));
    const QString pdf = file("base.pdf");
    const auto r = cli({QStringLiteral("report"), QStringLiteral("base"), QStringLiteral("--in"), products(),
                        QStringLiteral("--out"), pdf});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Running a report installs these four templates into home/Reports.
    for (const char *name : {"Base.frf", "KL.frf", "FS.frf", "Barcode.frf"})
        EXPECT_TRUE(QFile::exists(home("Reports/") + QString::fromUtf8(name))) << name;
    const QStringList lines = pdfText(pdf).split(QLatin1Char('\n'));
    QStringList rows;
    // Only the lines carrying a product name are kept as report rows.
    for (const QString &l : lines)
        if (l.contains(QStringLiteral("МОЛОКО")) || l.contains(QStringLiteral("ХЛЕБ")) || l.contains(QStringLiteral("САХАР")))
            rows << simplified(l);
    // Sorted by name, section 2 left out; the code cut to 12 characters.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("1 МОЛОКО 89,90 1 460123456789 0 0"), QStringLiteral("3 САХАР 84,50 3 0 0")}));
    EXPECT_TRUE(pdfText(pdf).contains(QStringLiteral("Склад 1")));
    // The mirror of the base is not touched by a report's input file.
    EXPECT_FALSE(QFile::exists(home("Base/Base1.bsd")));
}

TEST_F(ReportCli, ExportsByExtensionAndLabelsForTheRange)
{
    const QString in = products();
    const QString csv = file("base.csv");
    // The output format is taken from the .csv extension.
    ASSERT_EQ(cli({QStringLiteral("report"), QStringLiteral("base"), QStringLiteral("--in"), in, QStringLiteral("--out"), csv}).exitCode, 0);
    const QStringList lines = QString::fromUtf8(read(csv)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[0], QStringLiteral("Отчет по базе товаров;Склад 1"));
    EXPECT_EQ(lines[1], QStringLiteral("№;Наименование;Цена;Отдел;Штрих-код;Т.гр.;Вес;Учет"));
    // ХЛЕБ's 13-digit code is listed cut to its first 12 digits, and the price gets two decimals.
    EXPECT_EQ(lines[3], QStringLiteral("2;ХЛЕБ;52,00;2;460700123456;0;;0"));
    // Row 4 comes from the range 1..4 in Kvelto.ini although only three products exist, so it has
    // no name, price 0,00 and section 1.
    EXPECT_EQ(lines[5], QStringLiteral("4;;0,00;1;;0;;0"));
    EXPECT_EQ(lines[6], QStringLiteral("Всего товаров: 4"));

    const QString labels = file("labels.pdf");
    // --range 1..3 here takes the place of the range in Kvelto.ini.
    const auto r = cli({QStringLiteral("--range"), QStringLiteral("1..3"), QStringLiteral("report"), QStringLiteral("labels"),
                        QStringLiteral("--in"), in, QStringLiteral("--out"), labels});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString text = pdfText(labels);
    EXPECT_TRUE(text.contains(QStringLiteral("4601234567893"))) << text.toStdString(); // the EAN-13 with its check digit
    EXPECT_TRUE(text.contains(QStringLiteral("89,90 руб.")));
    // Without --in the labels still run, and the .html extension gives an HTML document.
    EXPECT_EQ(cli({QStringLiteral("report"), QStringLiteral("labels"), QStringLiteral("--out"), file("l.html")}).exitCode, 0);
    EXPECT_TRUE(read(file("l.html")).startsWith("<!DOCTYPE html>"));
}

TEST_F(ReportCli, BadInputsAreRefusedWithTheirExitStatus)
{
    const QString out = file("r.pdf");
    const QString binary = file("binary.bsd");
    // A 12-byte pattern repeated 400000 times makes 4.8 MB with no valid record in it.
    write(binary, QByteArray("\x00\x01\xff\xfe\x80garbage", 12).repeated(400000)); // about 5 MB
    const QString empty = file("empty.bsd");
    write(empty, QByteArray());
    // The last case has an empty message, which any error output contains, so only its exit code
    // is checked.
    const struct { QStringList args; int exitCode; const char *message; } cases[] = {
        {{"report"}, 64, "report needs"},
        {{"report", "base"}, 64, "report needs"},
        {{"report", "sums", "--out", "x.pdf"}, 64, "unknown argument"},
        {{"report", "base", "--out", "x.doc"}, 64, "names no report format"},
        {{"report", "kl", "--in", "x.bsd", "--out", "x.pdf"}, 64, "does not belong"},
        {{"report", "base", "--in", file("none.bsd"), "--out", out}, 66, "does not exist"},
        {{"report", "base", "--in", binary, "--out", out}, 65, "Неверный формат файла"},
        {{"report", "base", "--in", m_dir.path(), "--out", out}, 74, ""},
    };
    for (const auto &c : cases) {
        const auto r = cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        // For every refused case, the output file must not have been created.
        EXPECT_FALSE(QFile::exists(out));
    }
    // An empty product file changes nothing: the report of the range as it is.
    EXPECT_EQ(cli({QStringLiteral("report"), QStringLiteral("base"), QStringLiteral("--in"), empty, QStringLiteral("--out"), out}).exitCode, 0);
    // Checks only that a PDF was produced, by its leading "%PDF-".
    EXPECT_TRUE(read(out).startsWith("%PDF-"));
}

TEST_F(ReportCli, TemplateAndMaskFailuresAreMessagesNotFiles)
{
    const QString out = file("r.pdf");
    // A label template named in the settings that is not there.
    const QString missing = file("nowhere/Labels.frf");
    // The template path lies in a folder that does not exist, and the run ends with 66.
    setIni(QStringLiteral("[Common]\r\nBarcodeRep=%1\r\n").arg(missing));
    auto r = cli({QStringLiteral("report"), QStringLiteral("labels"), QStringLiteral("--out"), out});
    EXPECT_EQ(r.exitCode, 66);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Информация: Не найден файл ") + missing)) << r.err.toStdString();

    // A template file that is not one is refused and kept as it is.
    setIni(QString());
    QDir().mkpath(home("Reports"));
    // sizeof - 1 drops the literal's closing NUL, while the NULs inside are kept because the array
    // is built with an explicit length.
    static const char foreignBytes[] = "FRF\x00\x01\x02 binary template of some other program";
    const QByteArray foreign(foreignBytes, sizeof foreignBytes - 1);
    write(home("Reports/Base.frf"), foreign);
    r = cli({QStringLiteral("report"), QStringLiteral("base"), QStringLiteral("--out"), out});
    EXPECT_EQ(r.exitCode, 65);
    EXPECT_TRUE(r.err.contains(QStringLiteral("не является шаблоном отчета"))) << r.err.toStdString();
    // The foreign file must still hold exactly its own bytes after the refusal.
    EXPECT_EQ(read(home("Reports/Base.frf")), foreign);
    // Removed so the mask case that follows starts without the foreign template.
    QFile::remove(home("Reports/Base.frf"));

    // A list item that is not a number.
    setIni(QStringLiteral("[BaseRepProp]\r\nPriceMask=1\r\nPriceMaskText=1,5,5\r\n"));
    r = cli({QStringLiteral("report"), QStringLiteral("base"), QStringLiteral("--out"), out});
    EXPECT_EQ(r.exitCode, 65);
    // "1,5,5" is not one number with a decimal comma, so the price mask is refused with 65 before
    // any output is written.
    EXPECT_TRUE(r.err.contains(QStringLiteral("Значение \"1,5,5\" в маске стоимости не является числом"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

TEST_F(ReportCli, TapeReportOfTheBlockReadNow)
{
    testsupport::SimProgram sim;
    // The only emulator in this file: one dork50 device at address 01 on base 1's socket.
    ASSERT_TRUE(sim.start(QStringLiteral(KVELTO_SIM_PROGRAM), file("sim"), m_socket, {QStringLiteral("dork50:01")}));
    const QString txt = file("kl.txt");
    const auto r = cli({QStringLiteral("report"), QStringLiteral("kl"), QStringLiteral("--block"), QStringLiteral("1"),
                        QStringLiteral("--out"), txt});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString text = QString::fromUtf8(read(txt));
    // The header line must match with its exact spacing, because the text output is not
    // simplified.
    EXPECT_TRUE(text.contains(QStringLiteral("КЛ №41     Дата вывода - 04.11.24     Кол-во покупок - 4"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Возврат")));
    // "Строк: 4" must appear along with the header's "Кол-во покупок - 4".
    EXPECT_TRUE(text.contains(QStringLiteral("Строк: 4")));

    // The free sums of a scanner without them: the link error of the read.
    EXPECT_EQ(cli({QStringLiteral("report"), QStringLiteral("free-sums"), QStringLiteral("--out"), file("fs.pdf")}).exitCode, 2);
}
