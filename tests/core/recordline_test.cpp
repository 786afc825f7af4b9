/*
 * Tests the record-line format, which stores product rows one per line as quoted "Field=value"
 * pairs in code page 1251. It covers escaping with the 0x10 character and parsing a line into
 * per-field views. It also drives SaveTableToFile, LoadTableFromFile and loadRecordFile on real
 * files. ProductList is a minimal RecordTable that keeps records in file order, BaseTable holds
 * its fixed RowCount rows, and RecordingSink collects every message so a test can check what the
 * user would see.
 */
#include "core/basetable.h"
#include "core/codepage.h"
#include "core/messages.h"
#include "core/recordline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace kvelto;

namespace kvelto {
// gtest finds PrintTo by argument-dependent lookup, so it must live in namespace kvelto beside
// ProductRow. Failures then print every field as name=text instead of raw bytes.
void PrintTo(const ProductRow &r, std::ostream *os)
{
    for (int f = 0; f < BaseFieldCount; ++f)
        *os << (f ? ", " : "") << baseFieldInfo(BaseField(f)).name << '=' << r.text(BaseField(f)).toStdString();
}
} // namespace kvelto

namespace {

class RecordingSink : public MessageSink {
public:
    // Every message is stored and answered Ok, so the code under test is never refused.
    MessageAnswer show(const Message &m) override
    {
        messages.push_back(m);
        return MessageAnswer::Ok;
    }
    std::vector<Message> messages;
};

// Returns an empty array when the file cannot be opened.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// kDle is the 0x10 character that begins each escape.
const QString kDle = QString(QChar(0x10));

// One full record line as earlier versions wrote it: code page 1251, every
// field, no escapes.
const QByteArray kKnownLine =
    "\"Number=7\",\"Name=\xD5\xEB\xE5\xE1 \xE1\xE5\xEB\xFB\xE9 \"\"\xCD\xE0\xF0\xE5\xE7\xED\xEE\xE9\"\"\","
    "\"Price=12,5\",\"Section=2\",\"Code=4600000000017\",\"TG=3\",\"Vesi=True\",\"Uchet=2,5\","
    "\"TovarType=\xF8\xF2\",\"GroupCode=-4\",\"MassOfCont=0,125\",\"WorkingLife=12.05.09\","
    "\"Name2=a=b\",\"ExtInfo=\",\"AlcCode=01\",\"Volume=\",\"AlcVolume=40\"\r\n";

// The row that kKnownLine must produce and be produced from. The line shows a raw price of 125000
// as "12,5", so one unit is 10000 raw. Fractions are written with a comma, and the null Volume and
// empty ExtInfo both come out as empty values.
ProductRow knownRow()
{
    ProductRow r;
    r.Number = 7;
    r.Name = QStringLiteral("Хлеб белый \"\"Нарезной\"\"");
    r.Price = Currency::fromRaw(125000);
    r.Section = 2;
    r.Code = QStringLiteral("4600000000017");
    r.TG = 3;
    r.Vesi = true;
    r.Uchet = 2.5;
    r.TovarType = kPiece;
    r.GroupCode = -4;
    r.MassOfCont = 0.125;
    r.WorkingLife = QStringLiteral("12.05.09");
    r.Name2 = QStringLiteral("a=b");
    r.AlcCode = QStringLiteral("01");
    r.setNull(BaseField::Volume);
    r.AlcVolume = Currency::fromUnits(40);
    return r;
}

// A plain list of product rows: one row per record, in file order.
class ProductList final : public RecordTable {
public:
    const QStringList &fieldNames() const override { return baseFieldNames(); }
    int rowCount() const override { return int(rows.size()); }
    // Rows are indexed as size_t, so row must already be in range.
    void appendText(int row, int field, QString &out) const override { rows[size_t(row)].appendText(BaseField(field), out); }
    // Clearing here makes a load replace the list instead of adding to it.
    void beginLoad() override { rows.clear(); }
    // values holds one view per field in fieldNames order, with null views for fields the line
    // lacks. The error text is never set, since every record is accepted.
    bool loadRecord(const std::vector<QStringView> &values, QString &) override
    {
        ProductRow &r = rows.emplace_back();
        for (size_t f = 0; f < values.size(); ++f)
            r.setText(BaseField(f), values[f]);
        return true;
    }
    void endLoad(bool) override {}
    std::vector<ProductRow> rows;
};

// Each test gets its own temporary folder and an empty sink.
class RecordLineFile : public ::testing::Test {
protected:
    QString file(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    RecordingSink sink;
};

} // namespace

// The cases show the escape rules: CR and LF become 0x10 plus r or n, 0x10 itself is doubled, and
// a quote right before a comma becomes 0x10 plus q. That keeps the quote-comma-quote field
// separator from appearing inside a value. Other quotes stay as they are.
TEST(RecordLineEscape, ValuesAndTheirEscapedForms)
{
    const QChar dle(0x10);
    struct Case {
        QString value, escaped;
    } cases[] = {
        {QStringLiteral("plain \"quoted\" text, with commas"), QStringLiteral("plain \"quoted\" text, with commas")},
        {QStringLiteral("line 1\r\nline 2"), QStringLiteral("line 1") + dle + u'r' + dle + u'n' + QStringLiteral("line 2")},
        {QStringLiteral("a\",\"b"), QStringLiteral("a") + dle + u'q' + QStringLiteral(",\"b")},
        {QStringLiteral("ends\","), QStringLiteral("ends") + dle + u'q' + u','},
        {QStringLiteral("ends\""), QStringLiteral("ends\"")},
        {QString(dle) + u'r', QString(dle) + dle + u'r'},
        {QStringLiteral("\n\r\n"), QString(dle) + u'n' + dle + u'r' + dle + u'n'},
    };
    for (const auto &c : cases) {
        // appendEscaped appends to out, so each case starts from "x" to check that existing text
        // is kept.
        QString out = QStringLiteral("x");
        recordline::appendEscaped(c.value, out);
        EXPECT_EQ(out, u'x' + c.escaped) << c.value.toStdString();
        EXPECT_EQ(recordline::unescape(c.escaped), c.value) << c.value.toStdString();
    }
    // Sequences the writer never makes are kept as they stand.
    EXPECT_EQ(recordline::unescape(QString(dle) + u'x' + u'y' + dle), QString(dle) + QStringLiteral("xy") + dle);
}

TEST_F(RecordLineFile, KnownRowIsWrittenByteForByteAndReadBack)
{
    ProductList t;
    t.rows.push_back(knownRow());
    ASSERT_TRUE(SaveTableToFile(t, file("known.bsd"), &sink));
    EXPECT_EQ(readBytes(file("known.bsd")), kKnownLine);

    // A file of the same bytes from an earlier version reads into the same row,
    // whatever its line ends.
    for (const QByteArray &bytes : {kKnownLine, kKnownLine + kKnownLine.chopped(2) + '\n' + kKnownLine.chopped(2)}) {
        writeBytes(file("old.bsd"), bytes);
        ProductList list;
        ASSERT_TRUE(LoadTableFromFile(list, file("old.bsd"), &sink));
        // ProductList gets one row per record, counted by the Number pairs in the bytes.
        ASSERT_EQ(list.rowCount(), bytes.count("\"Number=7\""));
        for (const ProductRow &r : list.rows)
            EXPECT_EQ(r, knownRow());
        BaseTable table;
        ASSERT_TRUE(LoadTableFromFile(table, file("old.bsd"), &sink));
        // BaseTable places a record by its number, so Number=7 lands in row 6. Row 7 is untouched
        // and keeps its initial contents.
        EXPECT_EQ(table.row(6), knownRow());
        EXPECT_EQ(table.row(7), initialRow(8));
    }
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(RecordLineFile, FullTableWithAwkwardValuesSurvivesSaveAndLoad)
{
    BaseTable t;
    ProductRow &a = t.row(0);
    a.Name = QStringLiteral("Сыр \"Российский\", 45%");
    a.ExtInfo = QStringLiteral("Строка 1\r\nСтрока 2\r\n\r\nСтрока 4");
    a.Name2 = QStringLiteral("a\",\"b");
    ProductRow &b = t.row(1);
    b.Name = QStringLiteral("ends with\",");
    b.ExtInfo = QStringLiteral("lone\nLF and lone\rCR");
    b.Name2 = QStringLiteral("\"");
    // Row 24999 is the last row of the table. It gets a negative price with a fraction, an
    // exponent-sized Uchet, a null Section and a Volume set from text.
    ProductRow &c = t.row(24999);
    c.Name = kDle + QStringLiteral("n is not a line break") + kDle;
    c.Code = QStringLiteral("\",\"");
    c.Price = Currency::fromRaw(-12345);
    c.Uchet = -1.5e-9;
    c.setNull(BaseField::Section);
    ASSERT_TRUE(c.setText(BaseField::Volume, u"0.0005"));
    ProductRow &d = t.row(500);
    d.Name = QStringLiteral("Ёлка ёжик №5 — «подарок»");

    const QString path = file("Base1.bsd");
    ASSERT_TRUE(SaveTableToFile(t, path, &sink));
    const QByteArray bytes = readBytes(path);
    // One line per row: no value left a line break or a lone LF in the file.
    EXPECT_EQ(bytes.count("\r\n"), BaseTable::RowCount);
    // Every LF in the file is part of a CRLF, so the lone LF and CR inside values were escaped.
    EXPECT_EQ(bytes.count('\n'), BaseTable::RowCount);

    BaseTable loaded;
    // Every Name is overwritten first, so equality proves the load replaced every row, including
    // rows whose Name is empty in the file.
    for (ProductRow &r : loaded.rows())
        r.Name = QStringLiteral("overwritten");
    ASSERT_TRUE(LoadTableFromFile(loaded, path, &sink));
    for (int i = 0; i < t.rowCount(); ++i)
        ASSERT_EQ(loaded.row(i), t.row(i)) << "row " << i;
    EXPECT_TRUE(sink.messages.empty());

    // Saving what was loaded gives the same bytes.
    ASSERT_TRUE(SaveTableToFile(loaded, file("again.bsd"), &sink));
    EXPECT_EQ(readBytes(file("again.bsd")), bytes);
}

TEST_F(RecordLineFile, FieldsAreFoundByNameInAnyOrderAndCase)
{
    struct Case {
        const char *line; // UTF-8, written in code page 1251
        std::vector<std::pair<BaseField, QString>> expected; // every other field empty
    } cases[] = {
        {"\"PRICE=3.5\",\"name=Молоко\",\"nUmBeR=5\"",
         {{BaseField::Price, "3,5"}, {BaseField::Name, "Молоко"}, {BaseField::Number, "5"}}},
        {"\"Number=1\",\"Colour=red\",\"Name=x\",\"Уценка=1\"", {{BaseField::Number, "1"}, {BaseField::Name, "x"}}},
        {"\"Name=first\",\"NAME=second\"", {{BaseField::Name, "first"}}},
        {"\"Name=a=b==c\",\"=orphan\",\"no equals sign\",\"Uchet=1,25\"",
         {{BaseField::Name, "a=b==c"}, {BaseField::Uchet, "1,25"}}},
        {"\"Uchet=1.25\",\"MassOfCont=0,5\",\"Vesi=true\",\"Volume=0.75\"",
         {{BaseField::Uchet, "1,25"}, {BaseField::MassOfCont, "0,5"}, {BaseField::Vesi, "True"},
          {BaseField::Volume, "0,75"}}},
        {"Name=no quotes at all", {{BaseField::Name, "no quotes at all"}}},
        {"\"Section=many\",\"TG=99999\",\"Price=\"", {}},
        {"", {}},
    };
    // The cases show that names match in any case and unknown names are dropped. The first of two
    // equal names wins, and a value is split at its first '='. Pairs without a name or '=' are
    // ignored, decimal points are read as commas, and a line without quotes still parses. Values
    // that do not fit a field leave it empty.
    QByteArray bytes;
    for (const auto &c : cases)
        bytes += codepage::toCp1251(QString::fromUtf8(c.line)) + "\r\n";
    writeBytes(file("m.bsd"), bytes);

    ProductList t;
    ASSERT_TRUE(LoadTableFromFile(t, file("m.bsd"), &sink));
    ASSERT_EQ(t.rowCount(), int(std::size(cases)) - 1); // the empty line is no record
    for (int i = 0; i < t.rowCount(); ++i) {
        for (int f = 0; f < BaseFieldCount; ++f) {
            QString want;
            for (const auto &[field, text] : cases[i].expected)
                if (field == BaseField(f))
                    want = text;
            // Fields a case does not list must read back as empty text.
            EXPECT_EQ(t.rows[size_t(i)].text(BaseField(f)), want) << "line " << i << " field " << f;
        }
    }
}

TEST(RecordLineParse, ViewsPointIntoTheLineOrTheStorage)
{
    const QStringList names = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    const QString line = QStringLiteral("\"b=x") + kDle + QStringLiteral("ny\",\"a=1\"");
    std::vector<QString> storage;
    // Views come back in names order, matched case-blind. The escaped value is unescaped into
    // storage, and a name the line lacks gives a null view.
    const auto values = recordline::parseLine(line, names, storage);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], u"1");
    EXPECT_EQ(values[1], u"x\ny");
    EXPECT_TRUE(values[2].isNull());
    // A fresh BaseTable's row 0 formats with Number=1 and an empty Name.
    EXPECT_EQ(recordline::formatLine(BaseTable(), 0).left(20), QStringLiteral("\"Number=1\",\"Name=\",\""));
}

TEST_F(RecordLineFile, FinalLineEndIsOptionalAndBlankLinesAreNoRecords)
{
    const struct {
        QByteArray bytes;
        int rows;
    } cases[] = {
        {"", 0},
        {"\"Number=1\"", 1},
        {"\"Number=1\"\r\n", 1},
        {"\"Number=1\"\n\"Number=2\"\n", 2},
        {"\r\n\n\"Number=1\"\r\n\r\n\"Number=3\"\r\n\r\n", 2},
    };
    for (const auto &c : cases) {
        writeBytes(file("f.bsd"), c.bytes);
        ProductList t;
        ASSERT_TRUE(LoadTableFromFile(t, file("f.bsd"), &sink));
        EXPECT_EQ(t.rowCount(), c.rows) << c.bytes.toStdString();
    }
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(RecordLineFile, MissingFileDoesNothing)
{
    BaseTable t;
    t.row(0).Name = QStringLiteral("kept");
    // A missing file returns false with no message and leaves the table as it was.
    EXPECT_FALSE(LoadTableFromFile(t, file("absent.bsd"), &sink));
    EXPECT_EQ(t.rowCount(), BaseTable::RowCount);
    EXPECT_EQ(t.row(0).Name, QStringLiteral("kept"));
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(RecordLineFile, UnreadableFileIsReportedAndTheTableKept)
{
    const QString path = file("Base2.bsd"); // exists, but is a folder
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Base2.bsd")));
    BaseTable t;
    t.row(3).Name = QStringLiteral("kept");
    EXPECT_FALSE(LoadTableFromFile(t, path, &sink));
    // Exactly one error message, naming the path, is shown, and the table keeps its rows.
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, QStringLiteral("Не удается открыть файл ") + path);
    EXPECT_EQ(sink.messages[0].caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(sink.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(t.rowCount(), BaseTable::RowCount);
    EXPECT_EQ(t.row(3).Name, QStringLiteral("kept"));
}

TEST_F(RecordLineFile, UncreatableFileIsReported)
{
    const QString path = file("no such folder/Base1.bsd");
    // Saving into a folder that does not exist fails with the create message and makes no file.
    EXPECT_FALSE(SaveTableToFile(BaseTable(), path, &sink));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, QStringLiteral("Не удается создать файл ") + path);
    EXPECT_EQ(sink.messages[0].caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(sink.messages[0].icon, MessageIcon::Error);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(RecordLineFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
#ifndef Q_OS_UNIX
    GTEST_SKIP() << "needs a file size limit";
#else
    const QString path = file("Base1.bsd");
    writeBytes(path, kKnownLine);

    // Files may not grow beyond 1000 bytes: the new file fails half-way.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // 1000 bytes is far below a full table, whose RowCount lines each begin with a Number pair.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = SaveTableToFile(BaseTable(), path, &sink);
    // The limit and handler are restored before any check, so later tests run normally.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, QStringLiteral("Не удается создать файл ") + path);
    EXPECT_EQ(readBytes(path), kKnownLine);
    // The old bytes are intact and the folder holds only that file, so the partial temporary file
    // was removed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Base1.bsd")});
#endif
}

TEST_F(RecordLineFile, MalformedRecordsLoadWithoutHarmOrAreRefused)
{
    // The records include stray quotes and '=', 0x10 at a value's end, high and control bytes,
    // numbers that do not fit their fields, and bare line ends.
    const QByteArray cases[] = {
        "\"",
        "\"\"",
        "\",\"",
        "\",\"\",\"\",\"",
        "=",
        "\"Name=\x10",
        "\"Name=\x10\"",
        "\"Name=a\x10\",\"Price=1\"",
        "\"Name=\x98\xFF\x01\x7F\",\"Code=\x1A\"",
        "\"Price=1e5\",\"Section=1.5\",\"GroupCode=99999999999999999999\",\"Uchet=1e999\"",
        "\r\r\r\n\n\r",
        "\"Vesi=maybe\",\"Price=9999999999999999999\",\"MassOfCont=,\",\"Volume=-\"",
    };
    const BaseTable start;
    int loaded = 0;
    for (const QByteArray &record : cases) {
        // Each in the record of a number.
        const QByteArray bytes = "\"Number=9\"," + record;
        writeBytes(file("bad.bsd"), bytes);
        BaseTable t;
        sink.messages.clear();
        // A refused load must show exactly one message and leave every row as it was at the start.
        if (loadRecordFile(t, file("bad.bsd"), &sink) != LoadResult::Loaded) {
            EXPECT_EQ(sink.messages.size(), 1u);
            for (int i = 0; i < t.rowCount(); ++i)
                ASSERT_EQ(t.row(i), start.row(i)) << bytes.toStdString();
            continue;
        }
        ++loaded;
        EXPECT_TRUE(sink.messages.empty());
        // The record names number 9, so row 0 must keep its initial contents.
        EXPECT_EQ(t.row(0), initialRow(1)) << bytes.toStdString();
        // Whatever was read saves and loads back to the same texts.
        ASSERT_TRUE(SaveTableToFile(t, file("re.bsd"), &sink));
        BaseTable again;
        ASSERT_TRUE(LoadTableFromFile(again, file("re.bsd"), &sink));
        for (int i = 0; i < t.rowCount(); ++i)
            ASSERT_EQ(again.row(i), t.row(i)) << bytes.toStdString();
    }
    // At least 8 of the 12 records must load, so refusing everything cannot pass.
    EXPECT_GE(loaded, 8);
}

TEST_F(RecordLineFile, AFileThatIsNoRecordFileOfTheTableIsRefusedAndChangesNothing)
{
    QByteArray tooMany;
    // RowCount+1 records with numbers 1 to RowCount and then 1 again: every number is valid and
    // only the count is wrong.
    for (int i = 0; i <= BaseTable::RowCount; ++i)
        tooMany += "\"Number=" + QByteArray::number(i % BaseTable::RowCount + 1) + "\"\r\n";
    const struct {
        QByteArray bytes;
        const char *why; // UTF-8
    } cases[] = {
        {QByteArrayLiteral("\"Number=1\",\"Name=\0\"\r\n"), "Файл содержит двоичные данные"},
        {"\"Name=Молоко\",\"Number=1\"\r\n", nullptr},
        {"\"Name=Кефир\"\r\n\"Number=2\"\r\n", "В первой записи нет поля Number"},
        {"\x89PNG\r\n\x1A\n", "В первой записи нет поля Number"},
        {"\"Number=1\"\r\n\r\n\"Number=25001\",\"Name=x\"\r\n", "Строка 3: нет номера товара от 1 до 25000"},
        {"\"Number=1\"\r\n\"Name=x\"\r\n", "Строка 2: нет номера товара от 1 до 25000"},
        {"\"Number=0\"\r\n", "Строка 1: нет номера товара от 1 до 25000"},
        {tooMany, "Записей в файле больше 25000"},
    };
    for (const auto &c : cases) {
        writeBytes(file("x.bsd"), c.bytes);
        BaseTable t;
        t.row(0).Name = QStringLiteral("kept");
        t.row(1).Name = QStringLiteral("kept");
        sink.messages.clear();
        const LoadResult result = loadRecordFile(t, file("x.bsd"), &sink);
        if (!c.why) { // a control case: the number need not come first
            EXPECT_EQ(result, LoadResult::Loaded);
            EXPECT_NE(t.row(0).Name, QStringLiteral("kept"));
            continue;
        }
        EXPECT_EQ(result, LoadResult::Refused) << c.why;
        ASSERT_EQ(sink.messages.size(), 1u) << c.why;
        EXPECT_EQ(sink.messages[0].caption, QStringLiteral("Ошибка"));
        // The message is the path, then CRLF, then the reason.
        EXPECT_EQ(sink.messages[0].text,
                  QStringLiteral("Неверный формат файла ") + file("x.bsd") + QStringLiteral("\r\n") + QString::fromUtf8(c.why));
        // Rows 0 and 1 are where the first records would land, so both must show that a refused
        // file changed nothing.
        EXPECT_EQ(t.row(0).Name, QStringLiteral("kept")) << c.why;
        EXPECT_EQ(t.row(1).Name, QStringLiteral("kept")) << c.why;
    }
}
