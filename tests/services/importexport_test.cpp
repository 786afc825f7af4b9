// Product import and export (CSV, KVT, DBF) and the control-tape export on a
// session in a temporary work folder, with a host that records what the
// operator would see. Every DBF written here is also read back by an
// independent reader (Python's dbfread).

#include "core/codepage.h"
#include "core/config.h"
#include "core/dbf.h"
#include "core/devicelist.h"
#include "core/recordline.h"
#include "services/basesession.h"
#include "services/importexport.h"
#include "services/klexport.h"
#include "services/operationhost.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <deque>
#include <memory>

using namespace kvelto;

namespace {

// Turns a UTF-8 literal, such as the Cyrillic captions and messages, into a QString.
QString q(const char *s) { return QString::fromUtf8(s); }

// Keeps every message shown. An Ok-only message is answered Ok; any other takes the next answer
// from the queue, or Yes once the queue is empty. Progress calls are stored so tests can read them
// back, and rangeChanged is counted.
class RecordingHost : public OperationHost {
public:
    std::vector<Message> shown;
    std::deque<MessageAnswer> answers;
    int maximum = -1, position = 0, ranges = 0;
    MessageAnswer showMessage(const Message &m) override
    {
        shown.push_back(m);
        if (m.buttons == MessageButtons::Ok)
            return MessageAnswer::Ok;
        if (answers.empty())
            return MessageAnswer::Yes;
        const MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void progressBegin(int m) override { maximum = m; position = 0; }
    void setProgressMaximum(int m) override { maximum = m; }
    void setProgressPosition(int p) override { position = p; }
    int progressPosition() const override { return position; }
    int progressMaximum() const override { return maximum; }
    void setStatusText(const QString &) override {}
    void hideStatusText() override {}
    void setTrayHint(const QString &) override {}
    void processEvents() override {}
    void rangeChanged() override { ++ranges; }
    // Empty when nothing has been shown, so a test can compare it even before any message.
    QString lastText() const { return shown.empty() ? QString() : shown.back().text; }
};

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, the same as an empty file, so tests
    // that care about existence check QFile::exists.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // ASSERT in a void helper returns only from this helper; the calling test goes on after the
    // recorded failure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every record of a DBF file as dbfread sees it: {"fields": [...], "records": [[...]]}.
QJsonObject readWithDbfread(const QString &path)
{
    // Strict decoding makes any byte that is invalid in the table's encoding fail the script, and
    // ensure_ascii escapes every non-ASCII character in the printed JSON.
    static const char *script = R"(
import json, sys
from dbfread import DBF
t = DBF(sys.argv[1], load=True, char_decode_errors='strict')
out = {"encoding": t.encoding,
       "fields": [[f.name, f.type, f.length, f.decimal_count] for f in t.fields],
       "records": [[v for v in r.values()] for r in t.records]}
print(json.dumps(out, ensure_ascii=True))
)";
    QProcess p;
    // Needs python3 at that path with the dbfread package. If either is missing, the exit code is
    // not 0 and the error output is printed with the failure.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Output that is not JSON gives an empty object, so later lookups yield empty arrays and the
    // record check fails.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString &name) const { return dir.filePath(name); }
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
    // Each setter opens the ini file in the work folder for a single key.
    void set(const cfg::BoolKey &k, bool v) { IniFile f(path("Kvelto.ini")); cfg::set(f, k, v); }
    void set(const cfg::IntKey &k, int v) { IniFile f(path("Kvelto.ini")); cfg::set(f, k, v); }
    void set(const cfg::StringKey &k, const QString &v) { IniFile f(path("Kvelto.ini")); cfg::set(f, k, v); }

    // Builds a single base of the given kind on COM 1, stores the range both in the settings and
    // on the session, and creates the product and tape exchanges over that session.
    void start(int kind = 9, int first = 1, int last = 100)
    {
        DeviceConfigs d{};
        d[0].Used = true;
        d[0].Kind = kind;
        d[0].DeviceNum = 1;
        d[0].ComNum = 1;
        d[0].BaudRate = 9600;
        d[0].UserString = QStringLiteral("Склад");
        auto secrets = makeFileSecretStore(path(".secrets"));
        ASSERT_TRUE(SaveDeviceList(d, path("Device.ini"), secrets.get(), nullptr));
        set(cfg::ActiveBase, 1);
        set(cfg::RangeBegin, first);
        set(cfg::RangeEnd, last);
        session = std::make_unique<BaseSession>(dir.path(), nullptr);
        session->activate();
        session->setRange(first, last);
        exchange = std::make_unique<ProductExchange>(*session, host);
        exchange->dbfDate = QDate(2026, 12, 13);
        tape = std::make_unique<TapeExport>(*session, host);
        tape->dbfDate = QDate(2026, 12, 13);
    }
    // Product numbers are 1-based; table rows are 0-based.
    ProductRow &row(int number) { return session->table().row(number - 1); }

    // A product every field of which the files carry.
    void fill(int number)
    {
        // Every value is derived from the number so rows differ. For 1 that gives price raw 100,
        // section 2, TG 1, Vesi 1, Uchet 0.5, piece type, group code 1, tare mass 0.001, working
        // life "12.05.09", two ExtInfo lines, no alcohol code, volume raw 10 and alcohol volume
        // raw 4000. Multiples of 3 are weighed, multiples of 4 have no ExtInfo, and multiples of 7
        // get an alcohol code.
        ProductRow &r = row(number);
        r.Name = QStringLiteral("Товар №%1 ЁЖИКИ ёж").arg(number);
        r.Price = Currency::fromRaw(int64_t(number) * 100);
        r.Section = int16_t(number % 8 + 1);
        r.Code = QString::number(4600000000000LL + number);
        r.TG = int16_t(number % 101);
        r.Vesi = number % 2;
        r.Uchet = number * 0.5;
        r.TovarType = number % 3 ? kPiece : kWeighed;
        r.GroupCode = number % 21;
        r.MassOfCont = (number % 5000) / 1000.0;
        r.WorkingLife = number % 2 ? QStringLiteral("12.05.09") : QString::number(number % 1000);
        r.Name2 = QStringLiteral("строка %1").arg(number);
        r.ExtInfo = number % 4 ? QStringLiteral("Состав: молоко\r\nХранить при +4") : QString();
        r.AlcCode = number % 7 ? QString() : QStringLiteral("A%1").arg(number % 100);
        // The null flags of Volume and AlcVolume are cleared so the values set here count as
        // present in the row.
        r.setNull(BaseField::Volume, false);
        r.Volume = Currency::fromRaw(int64_t(number % 1000) * 10);
        r.setNull(BaseField::AlcVolume, false);
        r.AlcVolume = Currency::fromRaw(4000);
    }

    void writeMapping(MappingKind kind, const std::vector<MappingRecord> &records)
    {
        ASSERT_TRUE(saveMapping(path(mappingFileName(kind)), kind, records, nullptr));
    }
    // "DbfImp.ini" reading every field of the default DBF export layout.
    void mapDefaultDbfImport()
    {
        // Only EXTINF1 and EXTINF2 are read back, enough for the two ExtInfo lines fill writes,
        // and no caption reads UCHET.
        const std::pair<const char *, const char *> fields[] = {
            {"Наименование", "NAME"}, {"Стоимость", "PRICE"}, {"Отдел", "SECTION"}, {"Штрих-код", "BARCODE"},
            {"Товарная группа", "TG"}, {"Признак весов", "VESI"}, {"Тип товара", "TOVTYPE"},
            {"Групповой код", "GRCODE"}, {"Масса тары", "MASSTAR"}, {"Срок годности", "WORKLIFE"},
            {"Наименование2", "NAME2"}, {"Вид алк. продукции", "ALCCODE"}, {"Емкость тары", "VOLUME"},
            {"Содерж. спирта", "ALCVOL"}, {"Доп. инф-ция стр.1", "EXTINF1"}, {"Доп. инф-ция стр.2", "EXTINF2"}};
        std::vector<MappingRecord> m;
        for (const auto &[caption, field] : fields) {
            MappingRecord r;
            // Records are numbered from 1 in list order.
            r.Number = int(m.size()) + 1;
            r.DestName = q(caption);
            r.SourceName = QLatin1String(field);
            m.push_back(r);
        }
        writeMapping(MappingKind::DbfImp, m);
    }
    // A record with only its caption set, the form used by the column-choosing mappings for text
    // export and the tape.
    MappingRecord named(const char *caption)
    {
        MappingRecord r;
        r.Name = q(caption);
        return r;
    }

    QTemporaryDir dir;
    RecordingHost host;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<ProductExchange> exchange;
    std::unique_ptr<TapeExport> tape;
};

// ---------------------------------------------------------------------------
// Export

TEST_F(ExchangeTest, CsvDefaultLayoutWithAndWithoutQuoteMarks)
{
    // Only product 3 is in range, so the file holds one line. With marks each value is quoted,
    // fields are separated by ';', and the line ends in CRLF with no separator after the last
    // field.
    start();
    session->setRange(3, 3);
    ProductRow &r = row(3);
    r.Name = q("Чай");
    // Raw 125000 is written as "12,5", with a comma and no trailing zeros.
    r.Price = Currency::fromRaw(125000);
    r.Code = QStringLiteral("4600000000003");
    r.WorkingLife = QStringLiteral("30");
    r.ExtInfo = q("стр1\r\nстр2");
    const QString out = path("p.csv");
    set(cfg::Mark, true);
    ASSERT_TRUE(exchange->exportFile(out, ExchangeFormat::Csv));
    QString expected = q("\"Чай\";\"12,5\";\"1\";\"4600000000003\";\"0\";\"False\";\"шт\";\"0\";\"0\";\"30\";\"\";"
                         "\"стр1\";\"стр2\";");
    for (int i = 3; i <= 12; ++i)
        expected += QStringLiteral("\"\";");
    expected += QStringLiteral("\"0\";\"\";\"\";\"\"\r\n");
    EXPECT_EQ(readBytes(out), codepage::toCp1251(expected));

    set(cfg::Mark, false);
    ASSERT_TRUE(exchange->exportFile(out, ExchangeFormat::Csv));
    // Without marks the expected text is the same with every quote mark removed.
    expected.remove(QLatin1Char('"'));
    EXPECT_EQ(readBytes(out), codepage::toCp1251(expected));

    // A mapping picks and orders the columns; unknown captions give nothing;
    // the 866 conversion touches the texts only.
    set(cfg::CodePage, QStringLiteral("Dos866"));
    set(cfg::Separator, QStringLiteral("Tab"));
    writeMapping(MappingKind::TxtExp, {named("Номер"), named("Наименование"), named("Нет такого"), named("Тип товара")});
    ASSERT_TRUE(exchange->exportFile(out, ExchangeFormat::Csv));
    // The number is written bare, and the unit column is expected in 1251 bytes even with Dos866
    // set.
    EXPECT_EQ(readBytes(out), QByteArray("3\t\x97\xA0\xA9\t") + codepage::toCp1251(q("шт")) + "\r\n");
}

TEST_F(ExchangeTest, ValuesHoldingTheSeparatorOrLineBreaksSurviveARoundTrip)
{
    start();
    session->setRange(1, 3);
    // The values hold the separator, quote marks, a CRLF and a control character. Each pass
    // exports, clears the table with fillInitial and imports back, once for each mark setting.
    row(1).Name = QStringLiteral("a;b\";\"c");
    row(2).Name = QStringLiteral("two\r\nlines\x10");
    row(3).Name = QStringLiteral("\"quoted\"");
    for (bool mark : {false, true}) {
        set(cfg::Mark, mark);
        ASSERT_TRUE(exchange->exportFile(path("e.csv"), ExchangeFormat::Csv));
        // Three CRLFs for three records show that the line break inside the second name is not
        // written as a raw CRLF.
        EXPECT_EQ(readBytes(path("e.csv")).count("\r\n"), 3);
        session->table().fillInitial();
        ASSERT_TRUE(exchange->importFile(path("e.csv"), ExchangeFormat::Csv));
        EXPECT_EQ(row(1).Name, QStringLiteral("a;b\";\"c")) << mark;
        EXPECT_EQ(row(2).Name, QStringLiteral("two\r\nlines\x10")) << mark;
        EXPECT_EQ(row(3).Name, QStringLiteral("\"quoted\"")) << mark;
    }
}

TEST_F(ExchangeTest, FullTableRoundTripsInEveryFormatAndCodePage)
{
    // All RowCount products are filled and in range. Each of the three formats is written and read
    // back in both code pages, six passes in all, and every row must equal its saved copy.
    start(9, 1, BaseTable::RowCount);
    for (int n = 1; n <= BaseTable::RowCount; ++n)
        fill(n);
    mapDefaultDbfImport();
    const auto all = session->table().rows();
    // Copied because the table is reset with fillInitial before each import.
    const std::vector<ProductRow> before(all.begin(), all.end());
    for (ExchangeFormat format : {ExchangeFormat::Csv, ExchangeFormat::Kvt, ExchangeFormat::Dbf}) {
        for (const char *cp : {"Win1251", "Dos866"}) {
            set(cfg::CodePage, QLatin1String(cp));
            const QString file = withExtension(path("all"), format);
            ASSERT_TRUE(exchange->exportFile(file, format)) << host.lastText().toStdString();
            session->table().fillInitial();
            ASSERT_TRUE(exchange->importFile(file, format)) << host.lastText().toStdString();
            EXPECT_EQ(exchange->lastImport().written, BaseTable::RowCount);
            EXPECT_EQ(session->table().rowCount(), BaseTable::RowCount);
            for (int i = 0; i < BaseTable::RowCount; ++i) {
                ProductRow expected = before[size_t(i)];
                if (format == ExchangeFormat::Dbf)
                    expected.Uchet = 0; // not taken from DBF files
                ASSERT_EQ(session->table().row(i), expected) << int(format) << cp << " row " << i + 1;
            }
        }
    }
}

TEST_F(ExchangeTest, DefaultDbfLayoutHeaderIsByteExact)
{
    start();
    set(cfg::NotNull, true); // every Uchet is 0: no records
    // With no records the file is just the 32-byte header, one 32-byte descriptor per field, the
    // 0x0d terminator and the 0x1a end marker.
    ASSERT_TRUE(exchange->exportFile(path("e.dbf"), ExchangeFormat::Dbf));
    const QByteArray b = readBytes(path("e.dbf"));
    struct F { const char *name; char type; int len, dec; };
    // The 16 default fields are followed by twelve 48-character EXTINF fields, 28 descriptors in
    // all.
    std::vector<F> fields = {{"NUMBER", 'N', 5, 0}, {"NAME", 'C', 34, 0},   {"PRICE", 'N', 10, 2},
                             {"SECTION", 'N', 2, 0}, {"BARCODE", 'C', 13, 0}, {"TG", 'N', 3, 0},
                             {"VESI", 'N', 1, 0},    {"UCHET", 'N', 12, 3},  {"TOVTYPE", 'C', 3, 0},
                             {"GRCODE", 'N', 4, 0},  {"MASSTAR", 'N', 5, 3}, {"WORKLIFE", 'C', 8, 0},
                             {"NAME2", 'C', 24, 0},  {"ALCCODE", 'C', 5, 0}, {"VOLUME", 'N', 12, 3},
                             {"ALCVOL", 'N', 12, 3}};
    static const char *ext[] = {"EXTINF1", "EXTINF2", "EXTINF3", "EXTINF4", "EXTINF5", "EXTINF6",
                                "EXTINF7", "EXTINF8", "EXTINF9", "EXTINF10", "EXTINF11", "EXTINF12"};
    for (const char *e : ext)
        fields.push_back({e, 'C', 48, 0});
    // Starts at 1 for the deletion-flag byte that every record carries.
    int recordLength = 1;
    QByteArray expected = QByteArray::fromHex("037e0c0d00000000");
    QByteArray descriptors;
    for (const F &f : fields) {
        // Each descriptor holds the zero-padded name, the type letter at offset 11, the length at
        // 16 and the decimal count at 17.
        QByteArray d(32, '\0');
        d.replace(0, qsizetype(strlen(f.name)), f.name);
        d[11] = f.type;
        d[16] = char(f.len);
        d[17] = char(f.dec);
        descriptors += d;
        recordLength += f.len;
    }
    // For 28 fields this gives 32 + 896 + 1 = 929 bytes, and the record length sums to 730. Both
    // are stored low byte first, as A1 03 and DA 02.
    const int headerLength = 32 + int(descriptors.size()) + 1;
    expected += char(headerLength & 0xFF);
    expected += char(headerLength >> 8);
    expected += char(recordLength & 0xFF);
    expected += char(recordLength >> 8);
    // Zero bytes and one set byte fill the header out to 32 bytes before the descriptors.
    expected += QByteArray(17, '\0') + '\xc9' + QByteArray(2, '\0') + descriptors + "\x0d\x1a";
    EXPECT_EQ(b.toHex(' '), expected.toHex(' '));
    EXPECT_EQ(recordLength, 1 + 5 + 34 + 10 + 2 + 13 + 3 + 1 + 12 + 3 + 4 + 5 + 8 + 24 + 5 + 12 + 12 + 12 * 48);
}

TEST_F(ExchangeTest, AValueThatDoesNotFitStopsTheDbfExportAndWritesNothing)
{
    start();
    session->setRange(1, 2);
    // 123456789.99 needs more than the 10 characters, 2 of them decimals, that PRICE has, so
    // product 2 stops the export.
    row(2).Price = Currency::parse(QStringLiteral("123456789.99")).value();
    // The file already there must survive: the export fails without replacing it, and the message
    // names the product and the field.
    writeBytes(path("keep.dbf"), "old");
    EXPECT_FALSE(exchange->exportFile(path("keep.dbf"), ExchangeFormat::Dbf));
    EXPECT_EQ(readBytes(path("keep.dbf")), QByteArray("old"));
    EXPECT_TRUE(host.lastText().contains(QStringLiteral("PRICE"))) << host.lastText().toStdString();
    EXPECT_TRUE(host.lastText().startsWith(q("Товар 2:"))) << host.lastText().toStdString();
}

TEST_F(ExchangeTest, NotNullWritesAnEmptyCsvAndNoKvt)
{
    start();
    set(cfg::NotNull, true);
    // With NotNull every product is zero and so skipped. The KVT export then removes the existing
    // file instead of writing an empty one, while the CSV export leaves an empty file.
    writeBytes(path("old.kvt"), "\"Number=1\"\r\n");
    ASSERT_TRUE(exchange->exportFile(path("old.kvt"), ExchangeFormat::Kvt));
    EXPECT_FALSE(QFile::exists(path("old.kvt")));
    ASSERT_TRUE(exchange->exportFile(path("n.csv"), ExchangeFormat::Csv));
    EXPECT_TRUE(QFile::exists(path("n.csv")));
    EXPECT_TRUE(readBytes(path("n.csv")).isEmpty());
    // One product with accounting 2 gives exactly one KVT line.
    row(5).Uchet = 2;
    ASSERT_TRUE(exchange->exportFile(path("n.kvt"), ExchangeFormat::Kvt));
    EXPECT_EQ(readBytes(path("n.kvt")).count("\r\n"), 1);
}

TEST_F(ExchangeTest, PredefinedFilesAndTheDialogChoice)
{
    // With ExpQuery off the export goes to ExpExtFileName in format 2 after a confirmation.
    // Answering No cancels and returns false. The second call, with the queue empty, gets Yes and
    // writes pre.dbf.
    start();
    set(cfg::ExpQuery, false);
    set(cfg::ExpExtFileName, path("pre"));
    set(cfg::ExpFormat, 2);
    host.answers = {MessageAnswer::No};
    EXPECT_FALSE(exchange->ExportMMClick());
    EXPECT_EQ(host.lastText(), q("Экспортировать данные в файл ") + path("pre"));
    EXPECT_EQ(host.shown.back().caption, q("Экспорт в файл"));
    EXPECT_TRUE(exchange->ExportMMClick());
    EXPECT_TRUE(DbfTable::load(path("pre.dbf")));

    set(cfg::ImpQuery, true);
    set(cfg::ImportFilterIndex, 2);
    int offered = 0;
    // The file chooser hook receives the index kept in ImportFilterIndex, and returning an empty
    // name cancels the import.
    exchange->chooseFile = [&](bool save, const QString &filter, int &index) {
        EXPECT_FALSE(save);
        EXPECT_EQ(filter, ProductExchange::ProductFilter);
        offered = index;
        index = 3;
        return QString(); // cancelled
    };
    EXPECT_FALSE(exchange->ImportMMClick());
    EXPECT_EQ(offered, 2);
}

// ---------------------------------------------------------------------------
// Import

TEST_F(ExchangeTest, ImportValidationReplacesBadValues)
{
    // Each case sets one value and checks whether it validates and what is stored; the last flag
    // marks a DBF import. Sections outside 1..16 become 1, and TG above 100 becomes 0. An empty
    // type is bad text but a valid piece in DBF. Working life takes a dd.mm.yy date or a number
    // such as 30 but not 1000. Uchet "x" is refused except for DBF.
    struct Case { ProductValue value; const char *text; bool good; const char *stored; bool dbf; };
    const Case cases[] = {
        {ProductValue::Price, "12,5", true, "12,5", false},     {ProductValue::Price, "abc", false, "0", false},
        {ProductValue::Price, "", false, "0", false},            {ProductValue::Section, "16", true, "16", false},
        {ProductValue::Section, "17", false, "1", false},        {ProductValue::Section, "0", false, "1", false},
        {ProductValue::TG, "100", true, "100", false},           {ProductValue::TG, "101", false, "0", false},
        {ProductValue::Vesi, "1", true, "1", false},             {ProductValue::Vesi, "yes", false, "False", false},
        {ProductValue::TovarType, "вес", true, "вес", false},     {ProductValue::TovarType, "кг", false, "вес", false},
        {ProductValue::TovarType, "", false, "вес", false},      {ProductValue::TovarType, "", true, "шт", true},
        {ProductValue::GroupCode, "7", true, "7", false},        {ProductValue::GroupCode, "7.5", false, "0", false},
        {ProductValue::MassOfCont, "2,5", true, "2,5", false},   {ProductValue::MassOfCont, "", false, "0", false},
        {ProductValue::MassOfCont, "", true, "0", true},         {ProductValue::WorkingLife, "12.05.09", true, "12.05.09", false},
        {ProductValue::WorkingLife, "30", true, "30", false},    {ProductValue::WorkingLife, "1000", false, "0", false},
        {ProductValue::WorkingLife, "12.5.09", false, "0", false}, {ProductValue::WorkingLife, "", true, "0", false},
        {ProductValue::Uchet, "x", false, "0", false},           {ProductValue::Uchet, "x", true, "x", true},
        {ProductValue::AlcCode, "12345", true, "12345", false},  {ProductValue::AlcCode, "123456", false, "", false},
        {ProductValue::Volume, "", true, "0", false},            {ProductValue::AlcVolume, "4%", false, "0", false},
    };
    for (const Case &c : cases) {
        ImportRecord r;
        // reset gives every value its default, so only the value under test can fail.
        r.reset();
        r[c.value] = q(c.text);
        EXPECT_EQ(validateImportRecord(r, c.dbf), c.good) << int(c.value) << " " << c.text;
        EXPECT_EQ(r[c.value], q(c.stored)) << int(c.value) << " " << c.text;
    }
}

TEST_F(ExchangeTest, SkipLeavesNoGapAndReplaceKeepsTheRecord)
{
    start(9, 1, 10);
    // Four lines: a good record, one with section 17, another good record and an empty line.
    // Without Replace the bad record is skipped and the next one moves up into its row, so no gap
    // appears.
    writeBytes(path("s.csv"), codepage::toCp1251(q("Первый;1\r\nПлохой;2;17\r\nВторой;3\r\n\r\n")));
    ASSERT_TRUE(exchange->importFile(path("s.csv"), ExchangeFormat::Csv));
    EXPECT_EQ(row(1).Name, q("Первый"));
    EXPECT_EQ(row(2).Name, q("Второй"));
    EXPECT_EQ(row(2).Price, Currency::fromUnits(3));
    // The empty line is a record of defaults.
    EXPECT_EQ(row(3).Name, QString());
    EXPECT_EQ(row(3).Section, 1);
    EXPECT_EQ(row(3).TovarType, kPiece);
    EXPECT_EQ(exchange->lastImport().skipped, 1);
    EXPECT_TRUE(session->BaseModified);

    set(cfg::Replace, true);
    // With Replace the bad record keeps its row with section reset to 1, so the following record
    // is pushed back down to row 3.
    ASSERT_TRUE(exchange->importFile(path("s.csv"), ExchangeFormat::Csv));
    EXPECT_EQ(row(2).Name, q("Плохой"));
    EXPECT_EQ(row(2).Section, 1);
    EXPECT_EQ(row(3).Name, q("Второй"));
    EXPECT_EQ(exchange->lastImport().replaced, 1);
}

TEST_F(ExchangeTest, RangeBoundsTheImportAndMarksStripTheOuterCharacters)
{
    // The range 5..6 sets where the import starts and how many records it takes, so the third line
    // is never written and rows 4 and 7 stay as they were.
    start(9, 5, 6);
    row(7).Name = QStringLiteral("keep");
    set(cfg::Mark, true);
    // The second line, quoted value by value, splits into the name and price 2 as usual.
    writeBytes(path("r.csv"), "abc;1\r\n\"def\";\"2\"\r\nxyz\r\n");
    ASSERT_TRUE(exchange->importFile(path("r.csv"), ExchangeFormat::Csv));
    EXPECT_EQ(row(5).Name, QStringLiteral("bc;")); // one column: its first and last characters go
    EXPECT_EQ(row(6).Name, QStringLiteral("def"));
    EXPECT_EQ(row(6).Price, Currency::fromUnits(2));
    EXPECT_EQ(row(7).Name, QStringLiteral("keep"));
    EXPECT_EQ(row(4).Name, QString());
    EXPECT_EQ(exchange->lastImport().written, 2);
}

TEST_F(ExchangeTest, KindWithRangeFromTheFileSetsTheRangeFirst)
{
    // Kind 26 takes its range from the file. 120 lines replace the range 1..10 with 1..120 before
    // the products are written, and the host hears of the change once.
    start(26, 1, 10);
    QByteArray lines;
    for (int i = 0; i < 120; ++i)
        lines += "p;1\r\n";
    writeBytes(path("k.csv"), lines);
    ASSERT_TRUE(exchange->importFile(path("k.csv"), ExchangeFormat::Csv));
    EXPECT_EQ(session->RangeBegin, 1);
    EXPECT_EQ(session->RangeEnd, 120);
    EXPECT_EQ(host.ranges, 1);
    EXPECT_EQ(row(120).Name, QStringLiteral("p"));
}

TEST_F(ExchangeTest, DbfImportNeedsAMappingAndEveryFieldItNames)
{
    start();
    // Three records with padded names, codes carrying text after '|' and a logical field; record
    // index 1 is then marked deleted.
    DbfTable t;
    t.addField(QStringLiteral("NAME"), 'C', 20);
    t.addField(QStringLiteral("CODE"), 'C', 20);
    t.addField(QStringLiteral("W"), 'L', 1);
    for (int i = 0; i < 3; ++i) {
        const int r = t.appendRecord();
        t.setText(r, 0, QStringLiteral("  Имя %1 ").arg(i));
        t.setText(r, 1, QStringLiteral("460%1|extra").arg(i));
        t.setLogical(r, 2, i == 2);
    }
    t.setDeleted(1, true);
    ASSERT_TRUE(t.save(path("in.dbf")));

    // With no DbfImp mapping the import refuses and asks for the setup.
    EXPECT_FALSE(exchange->importFile(path("in.dbf"), ExchangeFormat::Dbf));
    EXPECT_EQ(host.lastText(), q("Необходимо произвести настройку DBF файла импорта в окне настройки прграммы."));

    MappingRecord a, b, c, missing;
    a.DestName = q("Наименование");
    // The lowercase "name" still finds field NAME.
    a.SourceName = QStringLiteral("name");
    b.DestName = q("Штрих-код");
    b.SourceName = QStringLiteral("CODE");
    c.DestName = q("Признак весов");
    c.SourceName = QStringLiteral("W");
    // A mapping naming SECT, a field the file lacks, stops the import before any row is changed.
    missing.DestName = q("Отдел");
    missing.SourceName = QStringLiteral("SECT");
    writeMapping(MappingKind::DbfImp, {a, b, c, missing});
    EXPECT_FALSE(exchange->importFile(path("in.dbf"), ExchangeFormat::Dbf));
    EXPECT_EQ(host.lastText(), q("Поле SECT указано в настройке файлов,\r\nно в файле ") + path("in.dbf")
                                   + q(" его не существует"));
    EXPECT_EQ(row(1).Name, QString());

    writeMapping(MappingKind::DbfImp, {a, b, c});
    // The name loses its surrounding spaces, and the code keeps only "4600" from "4600|extra".
    // Because the deleted record is skipped, the third record fills row 2.
    ASSERT_TRUE(exchange->importFile(path("in.dbf"), ExchangeFormat::Dbf));
    EXPECT_EQ(row(1).Name, q("Имя 0"));
    EXPECT_EQ(row(1).Code, QStringLiteral("4600"));
    EXPECT_FALSE(row(1).Vesi);
    EXPECT_EQ(row(2).Name, q("Имя 2")); // the deleted record is not imported
    EXPECT_TRUE(row(2).Vesi);
}

TEST_F(ExchangeTest, UnreadableFilesChangeNothing)
{
    start();
    row(1).Name = QStringLiteral("keep");
    mapDefaultDbfImport();
    writeBytes(path("empty.csv"), "");
    writeBytes(path("binary.csv"), QByteArray("\x00\x01\x02;\x03", 5));
    writeBytes(path("binary.kvt"), QByteArray("\x7f" "ELF\x00\x00", 6));
    writeBytes(path("text.kvt"), "just some text\r\n");
    writeBytes(path("text.dbf"), "Name;Price\r\n");
    // A folder named like a CSV file must fail like a file that cannot be opened.
    QDir(dir.path()).mkdir(QStringLiteral("folder.csv"));
    // Missing files, binary bytes, plain text where KVT or DBF is expected, and a folder each fail
    // with the same cannot-open message and leave row 1 untouched.
    const std::pair<const char *, ExchangeFormat> bad[] = {
        {"missing.csv", ExchangeFormat::Csv}, {"missing.kvt", ExchangeFormat::Kvt}, {"missing.dbf", ExchangeFormat::Dbf},
        {"binary.csv", ExchangeFormat::Csv},  {"binary.kvt", ExchangeFormat::Kvt},   {"text.kvt", ExchangeFormat::Kvt},
        {"text.dbf", ExchangeFormat::Dbf},    {"folder.csv", ExchangeFormat::Csv},
    };
    for (const auto &[name, format] : bad) {
        host.shown.clear();
        EXPECT_FALSE(exchange->importFile(path(name), format)) << name;
        EXPECT_TRUE(host.lastText().startsWith(q("Не удается открыть файл ") + path(name))) << name;
        EXPECT_EQ(row(1).Name, QStringLiteral("keep")) << name;
    }
    // An empty file imports nothing and is no error.
    EXPECT_TRUE(exchange->importFile(path("empty.csv"), ExchangeFormat::Csv));
    EXPECT_EQ(exchange->lastImport().read, 0);
    EXPECT_EQ(row(1).Name, QStringLiteral("keep"));
}

TEST_F(ExchangeTest, AHugeFileIsReadOnlyAsFarAsTheRangeGoes)
{
    start(9, 1, 5);
    const QByteArray line = "Товар;1;1;4600000000001\r\n";
    // 300000 lines, but with range 1..5 only five are read. The KVT file ends in 1 MiB of 'x'
    // after five records, and its import still succeeds with five written.
    writeBytes(path("huge.csv"), line.repeated(300000));
    writeBytes(path("huge.kvt"), QByteArray("\"Name=a\"\r\n").repeated(5) + QByteArray(1 << 20, 'x'));
    ASSERT_TRUE(exchange->importFile(path("huge.csv"), ExchangeFormat::Csv));
    EXPECT_EQ(exchange->lastImport().read, 5);
    ASSERT_TRUE(exchange->importFile(path("huge.kvt"), ExchangeFormat::Kvt)); // the tail is never parsed
    EXPECT_EQ(exchange->lastImport().written, 5);
    EXPECT_EQ(row(5).Name, QStringLiteral("a"));
}

// ---------------------------------------------------------------------------
// Mapping files

TEST(Mapping, DbfExportRecordsAreCheckedLineByLine)
{
    struct Case { const char *line; const char *error; char type; int len; };
    // A logical type forces length 1 even when 34 is given, and an all-empty record defaults to a
    // 34-character text field. Length 255, a precision as large as the length, and a non-numeric
    // length are refused.
    const Case cases[] = {
        {"\"Number=1\",\"SourceName=Стоимость\",\"DestName=PRICE\",\"FieldType=N\",\"FieldLen=10\",\"FieldPrec=2\"",
         nullptr, 'N', 10},
        {"\"Number=1\",\"SourceName=Наименование\",\"DestName=NAME\",\"FieldType=С\",\"FieldLen=20\",\"FieldPrec=0\"",
         nullptr, 'C', 20},
        {"\"Number=1\",\"SourceName=Признак весов\",\"DestName=VESI\",\"FieldType=L\",\"FieldLen=34\",\"FieldPrec=0\"",
         nullptr, 'L', 1},
        {"\"Number=1\",\"SourceName=\",\"DestName=\",\"FieldType=\",\"FieldLen=\",\"FieldPrec=\"", nullptr, 'C', 34},
        {"\"Number=1\",\"SourceName=Стоимость\",\"DestName=PRICE\",\"FieldType=N\",\"FieldLen=255\",\"FieldPrec=2\"",
         "длина", 0, 0},
        {"\"Number=1\",\"SourceName=Стоимость\",\"DestName=PRICE\",\"FieldType=N\",\"FieldLen=4\",\"FieldPrec=4\"",
         "знаков", 0, 0},
        {"\"Number=1\",\"SourceName=Стоимость\",\"DestName=PRICE\",\"FieldType=N\",\"FieldLen=x\",\"FieldPrec=0\"",
         "не число", 0, 0},
    };
    for (const Case &c : cases) {
        QString error;
        const QByteArray bytes = codepage::toCp1251(QStringLiteral("\r\n") + q(c.line) + QStringLiteral("\r\n"));
        const auto records = parseMapping(bytes, MappingKind::DbfExp, &error);
        if (c.error) {
            EXPECT_FALSE(records) << c.line;
            EXPECT_TRUE(error.contains(q("строке 2 файла DbfExp.ini"))) << error.toStdString();
            EXPECT_TRUE(error.contains(q(c.error))) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(records) << error.toStdString();
        ASSERT_EQ(records->size(), 1u);
        EXPECT_EQ(records->front().FieldType, c.type) << c.line;
        EXPECT_EQ(records->front().FieldLen, c.len) << c.line;
    }
    QString error;
    // PRICE1234 and price1239 differ in letter case and in the last character, yet the second line
    // is refused as a name given twice.
    const QByteArray twice = codepage::toCp1251(
        q("\"Number=1\",\"SourceName=Стоимость\",\"DestName=PRICE1234\"\r\n"
          "\"Number=2\",\"SourceName=Отдел\",\"DestName=price1239\"\r\n"));
    EXPECT_FALSE(parseMapping(twice, MappingKind::DbfExp, &error));
    EXPECT_TRUE(error.contains(q("строке 2"))) << error.toStdString();
    EXPECT_TRUE(error.contains(q("дважды"))) << error.toStdString();
}

TEST_F(ExchangeTest, MappingFilesRoundTripAndAnEmptyListDeletesTheFile)
{
    start();
    MappingRecord r;
    r.Number = 1;
    r.SourceName = q("Стоимость");
    r.DestName = QStringLiteral("PRICE");
    r.FieldType = 'N';
    r.FieldLen = 10;
    r.FieldPrec = 2;
    const QString file = path("DbfExp.ini");
    // One record saves as a single cp1251 line of quoted key=value pairs ending in CRLF and loads
    // back. Saving an empty list removes the file.
    ASSERT_TRUE(saveMapping(file, MappingKind::DbfExp, {r}, nullptr));
    EXPECT_EQ(readBytes(file), codepage::toCp1251(q("\"Number=1\",\"SourceName=Стоимость\",\"DestName=PRICE\","
                                                    "\"FieldType=N\",\"FieldLen=10\",\"FieldPrec=2\"\r\n")));
    const auto back = loadMapping(file, MappingKind::DbfExp, nullptr);
    ASSERT_TRUE(back && back->size() == 1);
    EXPECT_EQ(back->front().SourceName, r.SourceName);
    ASSERT_TRUE(saveMapping(file, MappingKind::DbfExp, {}, nullptr));
    EXPECT_FALSE(QFile::exists(file));
}

// ---------------------------------------------------------------------------
// Control tape and free sums

TEST_F(ExchangeTest, TapeTablesAsCsv)
{
    start();
    RowVector<KLInfoRow> directory;
    KLInfoRow closed;
    closed.Number = 1;
    closed.KLNumber = QStringLiteral("41");
    closed.KLDate = QStringLiteral("04.11.24");
    closed.SaleCount = 4;
    KLInfoRow current;
    current.Number = 2;
    current.KLNumber = q("Текущая");
    current.SaleCount = 2;
    directory.appendRow(closed);
    directory.appendRow(current);
    RowVector<FreeSumRow> sums;
    // Raw 1000000 is written as 100 and raw 125000 as 12,5.
    FreeSumRow s;
    s.Section = 3;
    s.SaleSum = Currency::fromRaw(1000000);
    s.RetSum = Currency::fromRaw(125000);
    sums.appendRow(s);
    RowVector<KLRow> lines;
    KLRow line;
    line.Number = 7;
    line.Name = q("Хлеб");
    line.PrRet = q("Продажа");
    line.Sum = Currency::fromRaw(520000);
    line.DeviceName = q("Склад");
    lines.appendRow(line);

    set(cfg::Separator, QStringLiteral("Tab"));
    ASSERT_TRUE(tape->exportFreeSums(sums, path("f.csv"), ExchangeFormat::Csv));
    // The tab after 12,5 is part of the expected line.
    EXPECT_EQ(readBytes(path("f.csv")), QByteArray("3\t100\t12,5\t\r\n"));
    set(cfg::Separator, QStringLiteral(";"));
    set(cfg::CodePage, QStringLiteral("Dos866")); // no effect on the directory
    ASSERT_TRUE(tape->exportDirectory(directory, path("d.csv"), ExchangeFormat::Csv));
    // Both directory lines end with the separator. The closed tape gives its number and date, and
    // the current one leaves the date empty.
    EXPECT_EQ(readBytes(path("d.csv")), codepage::toCp1251(q("1;41;04.11.24;4;\r\n2;Текущая;;2;\r\n")));

    set(cfg::Mark, true);
    // The KLExp mapping picks columns by caption; with marks set, number 7 and sum 52 come out
    // quoted.
    writeMapping(MappingKind::KLExp, {named("Номер"), named("Сумма")});
    ASSERT_TRUE(tape->exportTape(lines, path("t.csv"), ExchangeFormat::Csv));
    EXPECT_EQ(readBytes(path("t.csv")), QByteArray("\"7\";\"52\"\r\n"));
    writeMapping(MappingKind::KLExp, {named("Наименование"), named("Признак возврата"), named("Наименование базы"),
                                      named("Сумма")});
    ASSERT_TRUE(tape->exportTape(lines, path("t.csv"), ExchangeFormat::Csv));
    // The text columns are expected in 866 here, unlike the directory above, while the sum stays
    // plain digits.
    EXPECT_EQ(readBytes(path("t.csv")),
              codepage::toCp866(q("\"Хлеб\";\"Продажа\";\"Склад\";")) + "\"52\"\r\n");

    // The predefined tape file in DBF gets ".dbf" even after ".csv".
    set(cfg::KLQuery, false);
    set(cfg::KLFormat, 1);
    set(cfg::KLExtFileName, path("pre.csv"));
    // The confirmation is answered Yes from the empty queue.
    ASSERT_TRUE(tape->SaveKLMMClick(lines));
    EXPECT_EQ(host.shown.back().caption, q("Экспорт КЛ в файл"));
    EXPECT_TRUE(DbfTable::load(path("pre.csv.dbf")));
}

TEST_F(ExchangeTest, EveryDbfWrittenReadsBackInAnIndependentReader)
{
    // Three filled products are exported to DBF in both code pages. A mapped layout, a tape
    // directory, free sums and a tape line are then each written, and the first record of every
    // file is compared with what dbfread reads.
    start(9, 1, 3);
    for (int n = 1; n <= 3; ++n)
        fill(n);
    std::vector<std::pair<QString, QJsonArray>> expectations; // file, first record as dbfread gives it

    for (const char *cp : {"Win1251", "Dos866"}) {
        set(cfg::CodePage, QLatin1String(cp));
        const QString file = path(QStringLiteral("products-%1.dbf").arg(QLatin1String(cp)));
        ASSERT_TRUE(exchange->exportFile(file, ExchangeFormat::Dbf)) << host.lastText().toStdString();
        // Product 1 as fill makes it, with raw amounts scaled by 10000: price 0.01, tare 0.001,
        // volume 0.001 and alcohol volume 0.4. The two ExtInfo lines fill EXTINF1 and EXTINF2, and
        // the other ten are empty.
        QJsonArray first = {1, row(1).Name, 0.01, 2, row(1).Code, 1, 1, 0.5, q("шт"), 1, 0.001, q("12.05.09"),
                            row(1).Name2, QString(), 0.001, 0.4, q("Состав: молоко"), q("Хранить при +4")};
        for (int i = 3; i <= 12; ++i)
            first.append(QString());
        expectations.emplace_back(file, first);
    }
    // A mapping with a logical and a character field for the flag.
    set(cfg::CodePage, QStringLiteral("Win1251"));
    // The weight flag goes both to a logical field, read as true, and to a one-character field,
    // read as "1". The price goes to N(8,4), read as 0.01.
    MappingRecord l, c, n;
    l.SourceName = q("Признак весов");
    l.DestName = QStringLiteral("FLAG");
    l.FieldType = 'L';
    c.SourceName = q("Признак весов");
    c.DestName = QStringLiteral("FLAGC");
    c.FieldLen = 1;
    n.SourceName = q("Стоимость");
    n.DestName = QStringLiteral("COST");
    n.FieldType = 'N';
    n.FieldLen = 8;
    n.FieldPrec = 4;
    writeMapping(MappingKind::DbfExp, {l, c, n});
    ASSERT_TRUE(exchange->exportFile(path("mapped.dbf"), ExchangeFormat::Dbf));
    expectations.emplace_back(path("mapped.dbf"), QJsonArray{true, QStringLiteral("1"), 0.01});

    RowVector<KLInfoRow> directory;
    KLInfoRow current;
    current.Number = 3;
    current.KLNumber = q("Текущая");
    current.SaleCount = 2;
    directory.appendRow(current);
    ASSERT_TRUE(tape->exportDirectory(directory, path("dir.dbf"), ExchangeFormat::Dbf));
    // The KLNumber "Текущая" is expected as 0 in the second field, followed by an empty date.
    expectations.emplace_back(path("dir.dbf"), QJsonArray{3, 0, QString(), 2});

    RowVector<FreeSumRow> sums;
    FreeSumRow s;
    s.Section = 1;
    s.SaleSum = Currency::fromRaw(1234500);
    s.RetSum = Currency::fromRaw(125000);
    sums.appendRow(s);
    ASSERT_TRUE(tape->exportFreeSums(sums, path("sums.dbf"), ExchangeFormat::Dbf));
    expectations.emplace_back(path("sums.dbf"), QJsonArray{1, 123.45, 12.5});
    // The return sum sits right-aligned in its 10-character field with two decimals.
    EXPECT_TRUE(readBytes(path("sums.dbf")).contains("     12.50"));

    RowVector<KLRow> lines;
    KLRow t;
    t.Number = 1;
    t.NumInBase = 15;
    t.BarCode = QStringLiteral("4600000000015");
    t.Name = q("Сыр Ёлочка");
    t.Price = Currency::fromRaw(1999000);
    t.Section = 2;
    t.Vesi = true;
    t.Kol = 0.75;
    t.PrRet = q("Возврат");
    t.Sum = Currency::fromRaw(1499300);
    t.Discount = -5;
    t.CashierNo = 3;
    t.KLNo = 41;
    t.CheckNo = 12;
    t.Date = QStringLiteral("04.11.24");
    t.Time = QStringLiteral("12:30:00");
    t.DeviceNum = 1;
    t.DeviceName = q("Склад");
    t.SumDisc = 7.5;
    lines.appendRow(t);
    set(cfg::CodePage, QStringLiteral("Dos866"));
    // The tape is written with Dos866 set, which dbfread must report as cp866; this is checked
    // after the loop.
    ASSERT_TRUE(tape->exportTape(lines, path("tape.dbf"), ExchangeFormat::Dbf));
    expectations.emplace_back(path("tape.dbf"),
                              QJsonArray{1, 15, t.BarCode, t.Name, 199.9, 2, 0, 1, 0.75, t.PrRet, 149.93, 0, 0, -5,
                                         3, 0, 0, 0, 0, 41, t.Date, 12, t.Time, 1, t.DeviceName, 7.5});

    for (const auto &[file, expected] : expectations) {
        const QJsonObject got = readWithDbfread(file);
        const QJsonArray records = got.value(QStringLiteral("records")).toArray();
        ASSERT_FALSE(records.isEmpty()) << file.toStdString();
        const QJsonArray first = records.first().toArray();
        ASSERT_EQ(first.size(), expected.size()) << file.toStdString();
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QJsonValue e = expected[i], g = first[i];
            // Numbers must match within 1e-9, and a non-numeric value reads as -1e9 and fails. An
            // empty expected string accepts a null or an empty value, and any other value must be
            // equal.
            if (e.isDouble())
                EXPECT_NEAR(g.toDouble(-1e9), e.toDouble(), 1e-9) << file.toStdString() << " field " << i;
            else if (e.isString() && e.toString().isEmpty())
                EXPECT_TRUE(g.isNull() || g.toString().isEmpty()) << file.toStdString() << " field " << i;
            else
                EXPECT_EQ(g, e) << file.toStdString() << " field " << i << " " << g.toString().toStdString();
        }
    }
    EXPECT_EQ(readWithDbfread(path("tape.dbf")).value(QStringLiteral("encoding")).toString(), QStringLiteral("cp866"));
}

} // namespace
