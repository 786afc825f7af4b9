// kvelto-cli against the three "Ранта" registers emulated by kvelto-sim,
// both run as programs, each register on its own socket line. The
// registers' memory is prepared (and inspected) through the emulators' own
// state files.

#include "core/basetable.h"
#include "core/codepage.h"
#include "core/recordline.h"
#include "sim/registers/rantamodels.h"
#include "support/programs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

// Writes `text` encoded as CP1251. Because this is a void helper, a failed ASSERT returns only
// from here.
void writeCp1251(const QString &path, const QString &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(codepage::toCp1251(text));
}

// `kind` is the UTF-8 DeviceType, `num` the DeviceNum and `kkm` the register number passed as
// text, with baud defaulting to 9600. For example, base 5 repeats base 1's COM1 and DeviceNum 1
// but gives a nine-digit KKMNum.
QString deviceLine(int n, const char *kind, int num, const char *kkm, int com, int baud = 9600)
{
    return QStringLiteral("\"Number=%1\",\"DeviceType=%2\",\"DeviceNum=%3\",\"KKMNum=%4\",\"ComNum=%5\","
                          "\"BaudRate=%6\",\"UserString=Касса %1\"\r\n")
        .arg(n).arg(QString::fromUtf8(kind)).arg(num).arg(QString::fromLatin1(kkm)).arg(com).arg(baud);
}

// Five bases over four registers: each of bases 1 to 4 has its own socket line and emulator
// process, and base 5 points at base 1's line.
class RantaCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        m_simDir = m_dir.filePath(QStringLiteral("sim"));
        QDir().mkpath(m_home);
        // Register states the emulators start from.
        {
            // The four bytes match the folder name, the emulator argument "ranta_a:12345678" and
            // the KKMNum of base 1.
            RantaAModel a({0x12, 0x34, 0x56, 0x78});
            a.setStateFolder(folder(QStringLiteral("ranta_a-12345678")));
            // Records 1799 and 1800 become table rows 1798 and 1799. The journal sells product
            // 1799 three times, then adds a type 1 entry of 1, and the test expects 2 for it.
            a.setRecord(1799, encodeRantaARecord({.name = "A", .kopecks = 100}));
            a.setRecord(1800, encodeRantaARecord({.name = "B", .kopecks = 100, .weighed = true}));
            a.appendJournal({.productNo = 1799, .quantity = 3});
            a.appendJournal({.productNo = 1800, .quantity = 1250});
            a.appendJournal({.type = 1, .productNo = 1799, .quantity = 1});
            ASSERT_TRUE(a.saveState());
            // Product 2's weighed entry of 2500 is read back as 2.5, so weighed quantities are
            // counted in thousandths.
            RantaBModel b({0x0C});
            b.setStateFolder(folder(QStringLiteral("ranta_b-0C")));
            b.appendJournal({.productNo = 2, .quantity = 2500, .weighed = true});
            b.appendJournal({.productNo = 3, .quantity = 0});
            ASSERT_TRUE(b.saveState());
            RantaVModel v({0x0C});
            v.setStateFolder(folder(QStringLiteral("ranta_v-0000000C")));
            // thousandths = 1750 is expected back as 1.75 in row 98, the row for record 99.
            v.setRecord(99, encodeRantaVRecord({.kopecks = 500, .code = "2200000000000", .thousandths = 1750}));
            ASSERT_TRUE(v.saveState());
            // A second "Ранта-В" with shift byte 1, used as the register whose shift is open.
            RantaVModel open({0x0D});
            open.setStateFolder(folder(QStringLiteral("ranta_v-0000000D")));
            open.setShiftByte(1);
            ASSERT_TRUE(open.saveState());
        }
        // Bases 1 to 4 each use their own COM port. Base 5 reuses COM1 with a nine-digit register
        // number.
        writeCp1251(m_home + QStringLiteral("/Device.ini"),
                    deviceLine(1, "ККМ Ранта-А", 1, "12345678", 1) + deviceLine(2, "ККМ Ранта-Б", 12, "5", 2)
                        + deviceLine(3, "ККМ Ранта-В", 12, "12", 3, 115200) + deviceLine(4, "ККМ Ранта-В", 13, "13", 4)
                        + deviceLine(5, "ККМ Ранта-А", 1, "123456789", 1));
        // Only COM1..COM4 are mapped, each to its own socket, so base 5 goes to the same socket as
        // base 1.
        QString ports;
        for (int i = 1; i <= 4; ++i)
            ports += QStringLiteral("COM%1=sim:%2\r\n").arg(i).arg(socket(i));
        writeCp1251(m_home + QStringLiteral("/Kvelto.ini"),
                    QStringLiteral("[Общие]\r\nActiveBase=1\r\n[Ports]\r\n") + ports);
        // Emulator i serves socket i + 1. The 115200 baud of the third must match base 3's
        // BaudRate.
        const char *models[] = {"ranta_a:12345678", "ranta_b:0C", "ranta_v:0C,baud=115200", "ranta_v:0D"};
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(m_sims[size_t(i)].start(QStringLiteral(KVELTO_SIM_PROGRAM), m_simDir, socket(i + 1),
                                                {QString::fromLatin1(models[i])}));
    }

    // Puts each state folder inside m_simDir, the folder every SimProgram is started with.
    QString folder(const QString &name)
    {
        const QString f = m_dir.filePath(QStringLiteral("sim/") + name);
        QDir().mkpath(f);
        return f;
    }
    QString socket(int i) const { return m_dir.filePath(QStringLiteral("line%1.sock").arg(i)); }

    using Run = ProgramRun;
    Run cli(QStringList args)
    {
        return runProgram(QStringLiteral(KVELTO_CLI_PROGRAM), QStringList{QStringLiteral("--home"), m_home} + args);
    }
    // The command comes last here, so callers append its own options, --in or --out, after it.
    QStringList args(int base, const char *range, const char *command)
    {
        return {QStringLiteral("--base"), QString::number(base), QStringLiteral("--range"), QString::fromLatin1(range),
                QString::fromLatin1(command)};
    }
    // Writes rows `first`.. of `products` to the base and reads the range back.
    BaseTable writeAndRead(int base, const char *range, int first, const std::vector<std::array<const char *, 4>> &products)
    {
        BaseTable in;
        for (size_t i = 0; i < products.size(); ++i) {
            // Row index first - 1 + i: products[0] lands in row `first - 1`. For example, first =
            // 1799 fills rows 1798 and 1799.
            ProductRow &row = in.row(first - 1 + int(i));
            row.setText(BaseField::Code, QString::fromUtf8(products[i][0]));
            row.setText(BaseField::Name, QString::fromUtf8(products[i][1]));
            row.setText(BaseField::Price, QString::fromUtf8(products[i][2]));
            row.setText(BaseField::Section, QString::fromUtf8(products[i][3]));
        }
        const QString inPath = m_dir.filePath(QStringLiteral("in.bsd"));
        // EXPECT rather than ASSERT, so a failed save or write still goes on to the read and shows
        // what the register holds.
        EXPECT_TRUE(SaveTableToFile(in, inPath, nullptr));
        const Run w = cli(args(base, range, "write-base") << QStringLiteral("--in") << inPath);
        EXPECT_EQ(w.exitCode, 0) << w.err.toStdString();
        return read(base, range, "read-base");
    }
    BaseTable read(int base, const char *range, const char *command)
    {
        // The old output is removed first, so a failed run cannot leave an earlier table to be
        // loaded.
        const QString outPath = m_dir.filePath(QStringLiteral("out.bsd"));
        QFile::remove(outPath);
        const Run r = cli(args(base, range, command) << QStringLiteral("--out") << outPath);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        BaseTable out;
        EXPECT_TRUE(LoadTableFromFile(out, outPath, nullptr));
        return out;
    }

    QTemporaryDir m_dir;
    QString m_home, m_simDir;
    std::array<SimProgram, 4> m_sims;
};

TEST_F(RantaCli, RantaAWritesReadsAndSumsItsJournal)
{
    const BaseTable out = writeAndRead(1, "1799..1800", 1799, {{"4601234567893", "МОЛОКО", "89.9", "2"},
                                                               {"12345", "СЫР", "540", "16"}});
    EXPECT_EQ(out.row(1798).text(BaseField::Code), QStringLiteral("460123456789")); // the check digit is not kept
    EXPECT_EQ(out.row(1798).text(BaseField::Name).trimmed(), QStringLiteral("МОЛОКО"));
    // The price written as "89.9" comes back with a decimal comma.
    EXPECT_EQ(out.row(1798).text(BaseField::Price), QStringLiteral("89,9"));
    EXPECT_EQ(out.row(1799).text(BaseField::Code), QStringLiteral("12345"));
    EXPECT_EQ(out.row(1799).Section, 16);

    const BaseTable uchet = read(1, "1799..1800", "read-uchet");
    EXPECT_DOUBLE_EQ(uchet.row(1798).Uchet, 2);
    EXPECT_DOUBLE_EQ(uchet.row(1799).Uchet, 1250); // written as piece goods now

    // The range of this kind ends at its base size.
    EXPECT_EQ(cli(args(1, "1..3", "read-base")).exitCode, 64);
}

TEST_F(RantaCli, ATooLongRegisterNumberLeavesItsBaseUnconfigured)
{
    // stdout lists one line per configured base, four in all. Base 5 is reported only on stderr
    // with its rejected register number, and any command on it ends with 64.
    const Run r = cli({QStringLiteral("bases")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 4) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("База 5 (ККМ Ранта-А): номер ККМ 123456789"))) << r.err.toStdString();
    EXPECT_EQ(cli({QStringLiteral("--base"), QStringLiteral("5"), QStringLiteral("read-base")}).exitCode, 64);
}

TEST_F(RantaCli, RantaBWritesReadsAndSumsItsJournal)
{
    // The second product has no code and the top price, 99999.99. Row 2 was not in the input and
    // reads back empty.
    const BaseTable out = writeAndRead(2, "1..3", 1, {{"12345678", "ХЛЕБ", "52", "3"}, {"", "ВЕС", "99999.99", "1"}});
    EXPECT_EQ(out.row(0).text(BaseField::Code), QStringLiteral("12345678"));
    EXPECT_EQ(out.row(0).Section, 3);
    EXPECT_EQ(out.row(1).text(BaseField::Price), QStringLiteral("99999,99"));
    EXPECT_TRUE(out.row(2).text(BaseField::Name).isEmpty());

    const BaseTable uchet = read(2, "1..3", "read-uchet");
    EXPECT_DOUBLE_EQ(uchet.row(0).Uchet, 0);
    EXPECT_DOUBLE_EQ(uchet.row(1).Uchet, 2.5);
    EXPECT_DOUBLE_EQ(uchet.row(2).Uchet, 1);

    // The lambda writes a one-row file priced 100000, one step above 99999.99, and passes its path
    // to --in.
    const Run bad = cli(args(2, "1..1", "write-base") << QStringLiteral("--in")
                                                     << [&] {
                                                            BaseTable t;
                                                            t.row(0).setText(BaseField::Price, QStringLiteral("100000"));
                                                            const QString p = m_dir.filePath(QStringLiteral("dear.bsd"));
                                                            SaveTableToFile(t, p, nullptr);
                                                            return p;
                                                        }());
    // The register refuses the price with code 7 and the "стоимости товара" message.
    EXPECT_EQ(bad.exitCode, 7) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.contains(QStringLiteral("Не верное значение стоимости товара"))) << bad.err.toStdString();
}

TEST_F(RantaCli, RantaVWritesReadsAndClearsItsAccounting)
{
    // The range of this kind is always the whole base.
    EXPECT_EQ(cli(args(3, "99..100", "read-uchet")).exitCode, 64);
    // The whole base, rows 1..100, is read; record 99's thousandths come back in row 98.
    const BaseTable uchet = read(3, "1..100", "read-uchet");
    EXPECT_DOUBLE_EQ(uchet.row(98).Uchet, 1.75);

    // 100 rows, all with empty code, price 0 and section 1, except rows 98 and 99.
    std::vector<std::array<const char *, 4>> products(100, {"", "", "0", "1"});
    products[98] = {"123", "", "12.5", "4"};
    products[99] = {"4601234567893", "", "1", "1"};
    const BaseTable out = writeAndRead(3, "1..100", 1, products);
    // An empty code comes back as thirteen zeros, and "123" comes back padded on the right with
    // zeros to thirteen digits.
    EXPECT_EQ(out.row(0).text(BaseField::Code), QStringLiteral("0000000000000"));
    EXPECT_EQ(out.row(98).text(BaseField::Code), QStringLiteral("1230000000000"));
    EXPECT_EQ(out.row(98).Section, 4);
    EXPECT_EQ(out.row(99).text(BaseField::Code), QStringLiteral("4601234567893"));

    // After clear-uchet, row 98's accounting that was 1.75 reads 0.
    ASSERT_EQ(cli(args(3, "1..100", "clear-uchet")).exitCode, 0);
    EXPECT_DOUBLE_EQ(read(3, "1..100", "read-uchet").row(98).Uchet, 0);

    // A register whose shift is open keeps its base and its accounting.
    const Run w = cli(args(4, "1..100", "write-base"));
    // Only a nonzero exit is required, with the register's demand to close the shift. No --in is
    // given, and the shift check alone is asserted.
    EXPECT_NE(w.exitCode, 0);
    EXPECT_TRUE(w.err.contains(QStringLiteral("Для изменения базы товаров необходимо закрыть смену!"))) << w.err.toStdString();
    // Clearing accounting on the open-shift register is refused as well, with its own message
    // text.
    const Run c = cli(args(4, "1..100", "clear-uchet"));
    EXPECT_NE(c.exitCode, 0);
    EXPECT_TRUE(c.err.contains(QStringLiteral("необходимо закрыть смену !"))) << c.err.toStdString();
}

} // namespace
