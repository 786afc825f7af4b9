/*
 * Tests exporting the selected rows of a grid: the clipboard copy as tab-separated text plus an
 * HTML table, the save dialog and file-name completion, the five file formats and the save flow
 * that asks before replacing a file. Each fixture builds a model and a view offscreen, selects
 * rows and turns the view into a SelectionTable with selectionTable; its captions and cells follow
 * the visible columns in header order. The file tests write that one table in each format and
 * check the bytes or parse them back. The QApplication must exist before any widget, so each
 * fixture's first member calls app().
 */
#include "app/basetablemodel.h"
#include "app/productgrid.h"
#include "app/selectionexport.h"
#include "app/tapetables.h"
#include "core/codepage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMimeData>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>

using namespace kvelto;

// Readable failure messages.
void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// fromUtf8 decodes the UTF-8 source literals, so Cyrillic text compares as written.
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

// Creates the single QApplication on the first call and returns it on every later one. The
// offscreen platform is set only when QT_QPA_PLATFORM is unset, so the tests need no display while
// a platform chosen outside still applies. argc and argv are static because QApplication keeps
// referring to them for its whole life.
QApplication &app()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "selectionexport_test";
    static char *argv[] = {name, nullptr};
    static QApplication *a = new QApplication(argc, argv); // never destroyed
    return *a;
}

// Records every message. It answers Yes/No questions with `answer` and everything else with Ok, so
// each test chooses how the replace question in the save flow is answered.
struct RecordingSink : MessageSink {
    MessageAnswer show(const Message &m) override
    {
        shown.push_back(m);
        return m.buttons == MessageButtons::YesNo ? answer : MessageAnswer::Ok;
    }
    MessageAnswer answer = MessageAnswer::Yes;
    std::vector<Message> shown;
};

// Gives an empty array when the file cannot be opened, so a missing file fails any comparison with
// non-empty expected content.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Rows of cell texts of the first table of an XML document: the texts of the
// `cellName` elements (their whole text content) inside each `rowName`.
// Fails the test when the document is not well-formed.
std::vector<QStringList> xmlRows(const QString &xml, const QString &rowName, const QStringList &cellNames,
                                 QString *rootNamespace = nullptr)
{
    std::vector<QStringList> rows;
    QXmlStreamReader r(xml);
    bool rootSeen = false;
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement())
            continue;
        // Only the first start element is the root, so its namespace is reported once and later
        // elements cannot overwrite it.
        if (!rootSeen && rootNamespace)
            *rootNamespace = r.namespaceUri().toString();
        rootSeen = true;
        // name() is the local name, so the namespaced Row and Cell of the spreadsheet match too. A
        // cell seen before any row is dropped because rows is still empty, and
        // IncludeChildElements joins nested text, so a td wrapping a b element holding "x" gives
        // "x".
        if (r.name() == rowName)
            rows.emplace_back();
        else if (cellNames.contains(r.name().toString()) && !rows.empty())
            rows.back() << r.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString() << " at line " << r.lineNumber();
    return rows;
}

// ------------------------------------------------------------- file names

TEST(SelectionFileName, AppendsTheFiltersExtensionUnlessTheNameEndsInIt)
{
    // The extension check ignores case: "a.CSV" stays as it is, while "a.txt" gets ".csv" because
    // only the chosen filter's extension counts. "notxt" ends in "txt", so nothing is added.
    struct Case { const char *chosen; SelectionFormat format; const char *result; };
    const Case cases[] = {
        {"/tmp/File1", SelectionFormat::Csv, "/tmp/File1.csv"},
        {"/tmp/a.CSV", SelectionFormat::Csv, "/tmp/a.CSV"},
        {"/tmp/a.txt", SelectionFormat::Csv, "/tmp/a.txt.csv"},
        {"/tmp/report", SelectionFormat::Xls, "/tmp/report.xls"},
        {"/tmp/page.html", SelectionFormat::Html, "/tmp/page.html.htm"},
        {"/tmp/notxt", SelectionFormat::Text, "/tmp/notxt"}, // only the last three characters count
        {"/tmp/x.Rtf", SelectionFormat::Rtf, "/tmp/x.Rtf"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(selectionFileName(u(c.chosen), c.format), u(c.result)) << c.chosen;
}

TEST(SelectionSaveDialog, CaptionNameAndFilters)
{
    app();
    const auto dialog = createSelectionSaveDialog(nullptr);
    EXPECT_EQ(dialog->windowTitle(), u("Сохранение выделения"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(),
              QStringList({u("Text files (*.txt)"), u("Comma separated values (*.csv)"), u("HTML file (*.htm)"),
                           u("Rich Text Format (*.rtf)"), u("Microsoft Excel Workbook (*.xls)")}));
    // Only the file name is compared; the folder part depends on the directory the dialog starts
    // in.
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), u("File1"));
}

// ------------------------------------------------------------------ copy

// The block directory grid: Number, KLNumber, KLDate, SaleCount; FileName
// never shown.
class BlockGridTest : public ::testing::Test {
protected:
    // Row 2's KLNumber holds XML special characters to check escaping in the clipboard HTML, and
    // row 4 holds Cyrillic. Number runs 1..4, SaleCount 10..40, and FileName is filled only to
    // show that it is left out.
    BlockGridTest()
    {
        const char *numbers[] = {"0001", "a<&>\"b", "0003", "Текущая"};
        for (int i = 0; i < 4; ++i) {
            KLInfoRow r;
            r.Number = i + 1;
            r.KLNumber = u(numbers[i]);
            r.KLDate = QStringLiteral("0%1.02.2024").arg(i + 1);
            r.SaleCount = 10 * (i + 1);
            r.FileName = QStringLiteral("kl%1.bin").arg(i);
            blocks.appendRow(r);
        }
        view.setModel(&blocks);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        resetMemTableColumns(view);
    }

    // Clears first so that rows from an earlier call do not stay selected, then selects each row
    // whole through its column-0 index.
    void selectRows(std::initializer_list<int> rows)
    {
        view.clearSelection();
        for (int r : rows)
            view.selectionModel()->select(blocks.index(r, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    QApplication &qt = app(); // before any widget
    KLInfoMemTable blocks;
    QTableView view;
};

TEST_F(BlockGridTest, CopyPutsTheSelectedRowsVisibleColumnsInGridOrderOnTheClipboard)
{
    // SaleCount moved before KLNumber, KLDate hidden, FileName never shown;
    // rows 4 and 2 selected (out of order, not adjacent).
    QHeaderView *h = view.horizontalHeader();
    h->moveSection(h->visualIndex(int(KLInfoField::SaleCount)), h->visualIndex(int(KLInfoField::KLNumber)));
    view.setColumnHidden(int(KLInfoField::KLDate), true);
    // View rows 3 and 1 are products 4 and 2. The expected text lists product 2 first, so the
    // output follows row order, not the order of selection.
    selectRows({3, 1});

    copySelection(&view);
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    // Columns come out as Number, SaleCount, KLNumber. Tabs separate the cells, a newline
    // separates the rows with none after the last, and the special characters stay raw in the
    // plain text.
    EXPECT_EQ(mime->text(), u("2\t20\ta<&>\"b\n4\t40\tТекущая"));

    ASSERT_TRUE(mime->hasHtml());
    // The HTML is read as XML, so it must be well-formed, with the text of row 2 escaped. The
    // expected rows hold only the two data rows, so no tr of captions is written.
    const std::vector<QStringList> rows = xmlRows(mime->html(), u("tr"), {u("td"), u("th")});
    const std::vector<QStringList> expected = {{u("2"), u("20"), u("a<&>\"b")}, {u("4"), u("40"), u("Текущая")}};
    EXPECT_EQ(rows, expected);
}

TEST_F(BlockGridTest, SelectAllTakesEveryRow)
{
    selectAllRows(&view);
    const SelectionTable t = selectionTable(view);
    ASSERT_EQ(t.rows.size(), 4u);
    // With no column moved or hidden, the captions come in model order and FileName is still
    // missing.
    EXPECT_EQ(t.captions, QStringList({u("Номер"), u("Номер КЛ"), u("Дата вывода"), u("Кол-во покупок")}));
    EXPECT_EQ(t.rows[3], QStringList({u("4"), u("Текущая"), u("04.02.2024"), u("40")}));

    // A grid without multiple selection keeps its selection.
    view.clearSelection();
    // With single selection, selectAllRows leaves the grid with no selection at all.
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    selectAllRows(&view);
    EXPECT_FALSE(view.selectionModel()->hasSelection());
}

TEST(ProductSelection, CheckBoxesAsTrueFalseAndTheKindsHiddenColumnsLeftOut)
{
    app();
    BaseTable table;
    table.fillInitial();
    BaseTableModel model(&table);
    model.setRange(1, 100);
    ProductGrid grid(&model);
    // applyKind(0) hides some product columns; the assertion below depends on at least one being
    // hidden.
    grid.applyKind(0);
    table.row(1).Vesi = true;
    // The raw value 15000 is shown as "1,50", checked after the loop.
    table.row(1).Price = Currency::fromRaw(15000);
    grid.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    const SelectionTable t = selectionTable(grid);
    ASSERT_EQ(t.rows.size(), 1u);
    // Walks the header's visual positions and maps each one to its logical column, so the expected
    // order follows the header and not the model.
    const std::vector<int> shown = [&] {
        std::vector<int> c;
        for (int v = 0; v < BaseTableModel::ColumnCount; ++v)
            if (!grid.isColumnHidden(grid.horizontalHeader()->logicalIndex(v)))
                c.push_back(grid.horizontalHeader()->logicalIndex(v));
        return c;
    }();
    ASSERT_LT(shown.size(), size_t(BaseTableModel::ColumnCount)); // the kind hides some
    ASSERT_FALSE(grid.isColumnHidden(BaseTableModel::columnOfField(BaseField::Vesi)));
    ASSERT_EQ(t.captions.size(), qsizetype(shown.size()));
    for (size_t i = 0; i < shown.size(); ++i) {
        const BaseField f = BaseTableModel::fieldOfColumn(shown[i]);
        // The weighed check box is exported as "True"; every other field uses the model's display
        // text and caption.
        const QString expected = f == BaseField::Vesi ? u("True") : model.displayText(1, f);
        EXPECT_EQ(t.rows[0][qsizetype(i)], expected) << baseFieldInfo(f).name;
        EXPECT_EQ(t.captions[qsizetype(i)], model.caption(f));
    }
    EXPECT_TRUE(t.rows[0].contains(u("1,50")));
}

// ----------------------------------------------------------------- files

// Tape lines with four visible columns: Name (text), Price (money),
// Vesi (check box), Kol (real).
class FileFormatTest : public ::testing::Test {
protected:
    // Row a holds a semicolon and quotes for CSV quoting. Row b holds U+2153, which code page 1251
    // lacks, plus HTML specials and a null price for an empty cell. Only the four columns stay
    // visible, and the table is taken once here, so every format writes the same content.
    FileFormatTest()
    {
        KLRow a;
        a.Name = u("Молоко; \"Домик\"");
        a.Price = Currency::fromRaw(125000);
        a.Vesi = true;
        a.Kol = 1.5;
        KLRow b;
        b.Name = u("Хлеб \u2153 <1&2>"); // a character code page 1251 lacks
        b.setNull(KLField::Price);
        b.Vesi = false;
        b.Kol = 2;
        tape.appendRow(a);
        tape.appendRow(b);
        view.setModel(&tape);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        for (int c = 0; c < int(KLRow::fields().size()); ++c) {
            const auto f = KLField(c);
            view.setColumnHidden(c, !(f == KLField::Name || f == KLField::Price || f == KLField::Vesi || f == KLField::Kol));
        }
        view.selectAll();
        table = selectionTable(view);
    }

    // Uses EXPECT because gtest's ASSERT cannot return from a non-void function. The path is
    // returned even after a failed write, so the test then fails on the content read back.
    QString write(SelectionFormat format)
    {
        const QString path = dir.filePath(QStringLiteral("out.") + selectionFormatExtension(format));
        QString error;
        EXPECT_TRUE(writeSelectionFile(path, table, format, &error)) << error.toStdString();
        return path;
    }

    QApplication &qt = app(); // before any widget
    KLMemTable tape;
    QTableView view;
    SelectionTable table;
    QTemporaryDir dir;
};

TEST_F(FileFormatTest, TextAndCsvInCodePage1251)
{
    ASSERT_EQ(table.captions, QStringList({u("Наименование"), u("Цена"), u("Признак весов"), u("Количество")}));
    // Tab-separated with CRLF after every line, the last one included: money keeps two decimals
    // ("12,50"), the real number has none padded ("1,5"), the null price is empty and the missing
    // character is written as "?".
    const QString text = u("Наименование\tЦена\tПризнак весов\tКоличество\r\n"
                           "Молоко; \"Домик\"\t12,50\tTrue\t1,5\r\n"
                           "Хлеб ? <1&2>\t\tFalse\t2\r\n");
    EXPECT_EQ(readFile(write(SelectionFormat::Text)), codepage::toCp1251(text));

    // Semicolons separate the cells. A cell holding ';' or '"' is quoted with its inner quotes
    // doubled, while row b has neither and stays bare even with its "<&>".
    const QString csv = u("Наименование;Цена;Признак весов;Количество\r\n"
                          "\"Молоко; \"\"Домик\"\"\";12,50;True;1,5\r\n"
                          "Хлеб ? <1&2>;;False;2\r\n");
    EXPECT_EQ(readFile(write(SelectionFormat::Csv)), codepage::toCp1251(csv));
}

TEST_F(FileFormatTest, HtmlIsWellFormedAndKeepsEveryCharacter)
{
    const QByteArray bytes = readFile(write(SelectionFormat::Html));
    // The page declares windows-1251 and writes U+2153 as the reference &#8531;, so decoding from
    // 1251 and parsing as XML brings the character back.
    EXPECT_TRUE(bytes.contains("charset=windows-1251"));
    EXPECT_TRUE(bytes.contains("&#8531;"));
    const std::vector<QStringList> rows = xmlRows(codepage::fromCp1251(bytes), u("tr"), {u("td"), u("th")});
    const std::vector<QStringList> expected = {
        table.captions,
        {u("Молоко; \"Домик\""), u("12,50"), u("True"), u("1,5")},
        {u("Хлеб \u2153 <1&2>"), u(""), u("False"), u("2")},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(FileFormatTest, XlsIsAnXmlSpreadsheetWithNumberCells)
{
    // An XML Spreadsheet in UTF-8 whose number cells use '.' as the decimal point: "12.50" and
    // "1.5" instead of the grid's commas.
    const QByteArray bytes = readFile(write(SelectionFormat::Xls));
    ASSERT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    const QString xml = QString::fromUtf8(bytes);

    QString ns;
    const std::vector<QStringList> rows = xmlRows(xml, u("Row"), {u("Cell")}, &ns);
    EXPECT_EQ(ns, u("urn:schemas-microsoft-com:office:spreadsheet"));
    const std::vector<QStringList> expected = {
        table.captions,
        {u("Молоко; \"Домик\""), u("12.50"), u("True"), u("1.5")},
        {u("Хлеб \u2153 <1&2>"), u(""), u("False"), u("2")},
    };
    EXPECT_EQ(rows, expected);

    // Types of the Data elements in document order, captions first.
    QStringList types;
    QXmlStreamReader r(xml);
    while (!r.atEnd())
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == u"Data")
            types << r.attributes().value(u("urn:schemas-microsoft-com:office:spreadsheet"), u("Type")).toString();
    // Price and Kol are Number and everything else String, True/False included. The null price has
    // a Cell but no Data, so row b has three types.
    const QStringList expectedTypes = {
        u("String"), u("String"), u("String"), u("String"),
        u("String"), u("Number"), u("String"), u("Number"),
        u("String"), /* empty price: no Data */ u("String"), u("Number"),
    };
    EXPECT_EQ(types, expectedTypes);
}

TEST_F(FileFormatTest, RtfTableInCodePage1251)
{
    const QByteArray rtf = readFile(write(SelectionFormat::Rtf));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1251"));
    EXPECT_TRUE(rtf.contains("\\fcharset204"));
    EXPECT_EQ(rtf.count("\\row"), 3);             // captions and two rows
    EXPECT_EQ(rtf.count("\\cell\r\n"), 3 * 4);
    EXPECT_TRUE(rtf.contains("\\u8531?"));         // outside the code page
    // Cyrillic as \'hh escapes of code page 1251 ("Х" is 0xD5), nothing above 0x7F.
    EXPECT_TRUE(rtf.contains("\\'d5"));
    EXPECT_TRUE(std::all_of(rtf.begin(), rtf.end(), [](char c) { return uint8_t(c) < 0x80; }));
    // Skips the character after each backslash so that escaped braces are not counted. Depth may
    // never drop below zero and must end at zero.
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') { ++i; continue; }
        depth += rtf[i] == '{' ? 1 : rtf[i] == '}' ? -1 : 0;
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
}

// ------------------------------------------------------------ save flow

TEST_F(FileFormatTest, SaveCompletesTheNameAndAsksBeforeReplacing)
{
    // The third argument is the 1-based index in the dialog's filter list (Text, CSV, HTML, RTF,
    // XLS), so 2 picks CSV, 5 XLS and 1 Text.
    RecordingSink sink;
    // "File1" with the CSV filter gives File1.csv, without a question.
    ASSERT_TRUE(saveSelection(&view, dir.filePath(u("File1")), 2, sink));
    const QString csvPath = dir.filePath(u("File1.csv"));
    EXPECT_EQ(readFile(csvPath), renderSelection(table, SelectionFormat::Csv));
    EXPECT_TRUE(sink.shown.empty());

    // Existing file, answer No: untouched.
    QFile old(dir.filePath(u("File1.xls")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    sink.answer = MessageAnswer::No;
    // "File1" with the XLS filter becomes File1.xls, which exists, so the question is asked. With
    // No, the file keeps "old" and the call returns false.
    EXPECT_FALSE(saveSelection(&view, dir.filePath(u("File1")), 5, sink));
    EXPECT_EQ(readFile(old.fileName()), QByteArray("old"));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].caption, u("Подтверждение"));
    EXPECT_EQ(sink.shown[0].icon, MessageIcon::Question);
    EXPECT_EQ(sink.shown[0].buttons, MessageButtons::YesNo);
    // The question names the file with native separators.
    EXPECT_TRUE(sink.shown[0].text.contains(QDir::toNativeSeparators(old.fileName())));

    // Answer Yes: replaced.
    sink.answer = MessageAnswer::Yes;
    // The name already ends in .xls, so nothing is added. Answering Yes replaces the file, and one
    // more question is recorded.
    EXPECT_TRUE(saveSelection(&view, dir.filePath(u("File1.xls")), 5, sink));
    EXPECT_EQ(readFile(old.fileName()), renderSelection(table, SelectionFormat::Xls));
    EXPECT_EQ(sink.shown.size(), 2u);

    // A folder that does not exist: an error message, no file.
    EXPECT_FALSE(saveSelection(&view, dir.filePath(u("missing/File1")), 1, sink));
    ASSERT_EQ(sink.shown.size(), 3u);
    EXPECT_EQ(sink.shown[2].caption, u("Ошибка"));
    EXPECT_EQ(sink.shown[2].icon, MessageIcon::Error);
}

} // namespace
