// The report engine: pagination, references, exports and the PDF.
#include "reports/engine.h"
#include "reports/reportdata.h"

#include <QProcess>
#include <QTemporaryDir>
#include "support/guiapp.h"
#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::reports;

namespace {

struct Item {
    QString name;
    Currency price;
    double qty;
    bool flag;
};

// Test data with n rows numbered from 1: row i is named "Товар i", is priced at i × 12500 raw
// units, which prints as 1,25 for row 1, has a quantity of i/4 and a flag set on even rows;
// value() serves fields in the order of fieldNames, any index past 2 giving the flag.
class Items : public DataSource {
public:
    explicit Items(int n)
    {
        for (int i = 1; i <= n; ++i)
            rows.push_back({QStringLiteral("Товар %1").arg(i), Currency::fromRaw(i * 12500), i / 4.0, i % 2 == 0});
    }
    QString name() const override { return QStringLiteral("Items"); }
    QStringList fieldNames() const override { return {"Name", "Price", "Qty", "Flag"}; }
    int rowCount() const override { return int(rows.size()); }
    Value value(int row, int field) const override
    {
        const Item &r = rows[size_t(row)];
        switch (field) {
        case 0: return Value::of(r.name);
        case 1: return Value::of(r.price);
        case 2: return Value::of(r.qty);
        default: return Value::of(r.flag);
        }
    }
    std::vector<Item> rows;
};

// A 100 x 60 mm page: 6 detail rows fit between the headers and the footer.
const char *kSmall = R"(<?xml version="1.0" encoding="UTF-8"?>
<report title="Тест" dataset="Items">
  <page width="100" height="60" margin="5" font-size="8"/>
  <band kind="pageHeader" height="10"><text left="0" top="0" width="90" height="10" align="center">Заголовок [Caption]</text></band>
  <band kind="columnHeader" height="5">
    <text left="0" top="0" width="10" height="5">№</text><text left="10" top="0" width="40" height="5">Имя</text>
    <text left="50" top="0" width="20" height="5" align="right">Цена</text>
  </band>
  <band kind="detail" height="5">
    <text left="0" top="0" width="10" height="5">[LINE]</text><text left="10" top="0" width="40" height="5">[Name]</text>
    <text left="50" top="0" width="20" height="5" align="right">[Price]</text>
    <text left="70" top="0" width="10" height="5" decimals="1">[Qty]</text>
    <text left="80" top="0" width="10" height="5" yes="+" no="-">[flag]</text>
  </band>
  <band kind="summary" height="5"><text left="0" top="0" width="90" height="5">Итого [COUNT]: [SUM(Price)] [[x]</text></band>
  <band kind="pageFooter" height="5"><line x1="0" y1="0" x2="90" y2="0"/><text left="60" top="0" width="30" height="5" align="right">[PAGE]/[PAGES]</text></band>
</report>
)";

// Parses the template, then prepares it over Items with a Caption variable matched
// case-insensitively, any other name left unresolved, and a fixed date and time so the output is
// the same on every run; the GUI application is made first.
PreparedReport prepared(const char *xml, int rows)
{
    testsupport::guiApp();
    QString error;
    const auto t = ReportTemplate::parse(QByteArray(xml), &error);
    EXPECT_TRUE(t) << error.toStdString();
    const Variables vars = [](const QString &n) -> std::optional<QString> {
        if (n.compare(QLatin1String("caption"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("Склад");
        return std::nullopt;
    };
    auto r = prepareReport(*t, Items(rows), vars, QStringLiteral("01.01.2026"), QStringLiteral("10:00:00"), &error);
    EXPECT_TRUE(r) << error.toStdString();
    return std::move(*r);
}

// Returns, for each band placed on the page in order, the texts of its items, a band's items being
// the slice of the page's items starting at firstItem; every band kind is included, headers and
// footer too.
std::vector<QStringList> detailTexts(const PreparedReport &r, int page)
{
    std::vector<QStringList> out;
    const PreparedPage &p = r.pages[size_t(page)];
    for (const PlacedBand &b : p.bands) {
        QStringList texts;
        for (int i = b.firstItem; i < b.firstItem + b.itemCount; ++i)
            texts << p.items[size_t(i)].text;
        out.push_back(texts);
    }
    return out;
}

// Counts pages by writing the PDF to a temporary file and reading the Pages line that pdfinfo
// prints; -1 means no such line was found, as when pdfinfo cannot run.
int pdfPages(const QByteArray &pdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.pdf"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(pdf);
    f.close();
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    p.waitForFinished(30000);
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

} // namespace

// The printable height is 60 − 2 × 5 = 50 mm; headers take 15 and the footer 5, leaving 30 mm for
// 6 rows of 5 mm, so 14 rows give 6, 6 and 2 and the footer's top is 55 − 5 = 50.
TEST(Pagination, RowsPerPageHeadersRepeatedFooterOnEveryPage)
{
    const PreparedReport r = prepared(kSmall, 14);
    ASSERT_EQ(r.pages.size(), 3u);
    const int perPage[] = {6, 6, 2};
    for (int p = 0; p < 3; ++p) {
        const PreparedPage &page = r.pages[size_t(p)];
        int details = 0;
        std::vector<BandKind> kinds;
        for (const PlacedBand &b : page.bands) {
            kinds.push_back(b.kind);
            details += b.kind == BandKind::Detail;
        }
        EXPECT_EQ(details, perPage[p]) << p;
        EXPECT_EQ(kinds.front(), BandKind::PageHeader);
        EXPECT_EQ(kinds[1], BandKind::ColumnHeader);
        EXPECT_EQ(kinds.back(), BandKind::PageFooter);
        EXPECT_EQ(page.bands.back().rect.top(), 50.0); // pinned to the foot of the page
        // Page headers on pages after the first are marked as repeats.
        EXPECT_EQ(page.bands.front().repeated, p > 0);
        EXPECT_EQ(page.items.back().text, QStringLiteral("%1/3").arg(p + 1));
    }
    // The first row of page 2 is the seventh; rows follow the page header and column header.
    const auto texts = detailTexts(r, 1);
    EXPECT_EQ(texts[0], QStringList{QStringLiteral("Заголовок Склад")});
    // Row 7 costs 7 × 12500 = 87500 raw, printed 8,75; its quantity 1,75 with one decimal rounds
    // up to 1,8, and being odd its flag prints the no text, the lowercase [flag] still finding the
    // Flag field.
    EXPECT_EQ(texts[2], (QStringList{"7", "Товар 7", "8,75", "1,8", "-"}));
    // Detail rows start at 5 + 10 + 5 = 20 mm, below the margin, page header and column header.
    EXPECT_EQ(r.pages[1].bands[2].rect.top(), 20.0);
    // The summary follows the last row on the last page.
    const auto last = detailTexts(r, 2);
    // The sum of 1 to 14 is 105, and 105 × 1,25 gives 131,25; the doubled opening bracket prints
    // as one.
    EXPECT_EQ(last[4], QStringList{QStringLiteral("Итого 14: 131,25 [x]")});
}

TEST(Pagination, ASummaryThatDoesNotFitStartsAPageAndNoRowsStillGiveOne)
{
    // 17 rows leave 5 on page 3 with room for the summary, 30 mm in all; 18 rows fill page 3 and
    // push the summary to a fourth page. With no rows one page still holds headers, summary and
    // footer, the sum printing as nothing.
    EXPECT_EQ(prepared(kSmall, 18).pages.size(), 4u);
    EXPECT_EQ(prepared(kSmall, 17).pages.size(), 3u);
    const PreparedReport empty = prepared(kSmall, 0);
    ASSERT_EQ(empty.pages.size(), 1u);
    EXPECT_EQ(detailTexts(empty, 0)[2], QStringList{QStringLiteral("Итого 0:  [x]")});
}

TEST(Pagination, LabelsFillColumnsAcrossThenDown)
{
    const char *labels = R"(<report dataset="Items"><page width="100" height="60" margin="5"/>
      <band kind="detail" height="20" columns="3"><text left="1" top="1" width="20" height="5">[Name]</text></band></report>)";
    // The usable 90 mm width splits into three 30 mm columns and the 50 mm height into two 20 mm
    // lines, so a page holds 6 labels: the second starts at 5 + 30 = 35, the fourth at top 5 + 20
    // = 25, and 10 rows leave 4 for page 2. With one text per label, item 4 belongs to the fifth
    // label.
    const PreparedReport r = prepared(labels, 10);
    ASSERT_EQ(r.pages.size(), 2u); // 2 lines of 3 per page
    ASSERT_EQ(r.pages[0].bands.size(), 6u);
    EXPECT_EQ(r.pages[0].bands[1].rect.left(), 35.0);
    EXPECT_EQ(r.pages[0].bands[3].rect.top(), 25.0);
    EXPECT_EQ(r.pages[0].items[4].text, QStringLiteral("Товар 5"));
    EXPECT_EQ(r.pages[1].bands.size(), 4u);
}

TEST(Exports, CsvHoldsEachBandOnceInReadingOrder)
{
    // Page 2's repeated headers and page 1's footer are not exported; fields are joined by
    // semicolons, lines end in CRLF, and the one footer written is the last page's 2/2.
    const QByteArray csv = exportCsv(prepared(kSmall, 7));
    EXPECT_EQ(QString::fromUtf8(csv),
              QStringLiteral("Заголовок Склад\r\n№;Имя;Цена\r\n"
                             "1;Товар 1;1,25;0,3;-\r\n2;Товар 2;2,50;0,5;+\r\n3;Товар 3;3,75;0,8;-\r\n"
                             "4;Товар 4;5,00;1,0;+\r\n5;Товар 5;6,25;1,3;-\r\n6;Товар 6;7,50;1,5;+\r\n"
                             "7;Товар 7;8,75;1,8;-\r\nИтого 7: 35,00 [x]\r\n2/2\r\n"));
}

TEST(Exports, PlainTextPlacesTextsInColumnsPageByPage)
{
    // The page header is centred in 45 characters, 15 spaces before its 15 letters, the page
    // number is right-aligned to end at column 44, and pages are separated by a form feed.
    const QByteArray text = exportText(prepared(kSmall, 7));
    // 2 mm to a character: the right-aligned price ends at column 34, the
    // quantity follows at 35 with a blank kept between them.
    const QString expected = QStringLiteral(
        "               Заголовок Склад\r\n"
        "№    Имя                       Цена\r\n"
        "1    Товар 1                   1,25 0,3 -\r\n"
        "2    Товар 2                   2,50 0,5 +\r\n"
        "3    Товар 3                   3,75 0,8 -\r\n"
        "4    Товар 4                   5,00 1,0 +\r\n"
        "5    Товар 5                   6,25 1,3 -\r\n"
        "6    Товар 6                   7,50 1,5 +\r\n"
        "                                          1/2\r\n"
        "\f               Заголовок Склад\r\n"
        "№    Имя                       Цена\r\n"
        "7    Товар 7                   8,75 1,8 -\r\n"
        "Итого 7: 35,00 [x]\r\n"
        "                                          2/2\r\n");
    EXPECT_EQ(QString::fromUtf8(text), expected);
}

TEST(Exports, HtmlPlacesEveryItemOnItsPage)
{
    const char *one = R"(<report title="A &amp; B" dataset="Items"><page width="50" height="30" margin="5" font-size="8"/>
      <band kind="detail" height="5"><text left="0" top="0" width="20" height="5" bold="true" frame="true" align="right">[Name]</text>
      <line x1="0" y1="5" x2="40" y2="5" line-width="0.3"/></band></report>)";
    // Positions add the 5 mm margin, so the line at y 5 lands at 10; bold, frame and right
    // alignment become the font, class f with a 0.2 mm border and flex-end, and the title stays
    // escaped.
    const QString html = QString::fromUtf8(exportHtml(prepared(one, 1)));
    const QString expected = QStringLiteral(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>A &amp; B</title>\n"
        "<style>body{background:#999;margin:0}.p{position:relative;background:#fff;margin:8px auto;overflow:hidden}"
        ".t{position:absolute;box-sizing:border-box;overflow:hidden;display:flex;padding:0 0.5mm;white-space:pre}"
        ".w{white-space:pre-wrap}.f{border:solid #000}svg{position:absolute;left:0;top:0}</style></head><body>\n"
        "<div class=\"p\" style=\"width:50mm;height:30mm\">\n"
        "<div class=\"t f\" style=\"left:5mm;top:5mm;width:20mm;height:5mm;font:bold 8pt 'DejaVu Sans';"
        "justify-content:flex-end;align-items:center;border-width:0.2mm;text-align:right\">Товар 1</div>\n"
        "<svg width=\"50mm\" height=\"30mm\" viewBox=\"0 0 50 30\"><line x1=\"5\" y1=\"10\" x2=\"45\" y2=\"10\" stroke=\"#000\" stroke-width=\"0.3\"/></svg>\n"
        "</div>\n</body></html>\n");
    EXPECT_EQ(html, expected);
}

TEST(Exports, PdfHasOnePagePerPreparedPage)
{
    // 1, 14 and 18 rows give 1, 3 and 4 pages.
    for (int rows : {1, 14, 18}) {
        const PreparedReport r = prepared(kSmall, rows);
        const QByteArray pdf = exportPdf(r);
        ASSERT_TRUE(pdf.startsWith("%PDF-")) << rows;
        EXPECT_EQ(pdfPages(pdf), int(r.pages.size())) << rows;
    }
}

TEST(Exports, FormatFromTheFileName)
{
    // The extension decides in any letter case, htm also meaning HTML; an unknown extension or
    // none gives no format.
    EXPECT_EQ(exportFormatOf(QStringLiteral("a.PDF")), ExportFormat::Pdf);
    EXPECT_EQ(exportFormatOf(QStringLiteral("a.htm")), ExportFormat::Html);
    EXPECT_EQ(exportFormatOf(QStringLiteral("a.csv")), ExportFormat::Csv);
    EXPECT_EQ(exportFormatOf(QStringLiteral("a.txt")), ExportFormat::Text);
    EXPECT_FALSE(exportFormatOf(QStringLiteral("a.doc")));
    EXPECT_FALSE(exportFormatOf(QStringLiteral("pdf")));
}

TEST(Templates, ParseErrorsNameTheLine)
{
    // Each error names the line it was found on; the last case shows that with the page defaults a
    // header 297 mm high leaves no room for rows.
    const struct { const char *xml; const char *error; } cases[] = {
        {"", "строка 1: файл пуст"},
        {"<rep/>", "строка 1: корневой элемент должен быть <report>"},
        {"<report>\n<band kind=\"detail\"/></report>", "строка 2: у полосы нет height"},
        {"<report>\n<band kind=\"body\" height=\"5\"/></report>", "строка 2: kind: ожидается одно из pageHeader, title, columnHeader, detail, summary, pageFooter"},
        {"<report><band kind=\"detail\" height=\"5\"/>\n<band kind=\"detail\" height=\"5\"/></report>", "строка 2: полоса detail задана дважды"},
        {"<report><band kind=\"detail\" height=\"5\"><text left=\"x\"/></band></report>", "строка 1: left: ожидается число от 0 до 210"},
        {"<!DOCTYPE r [<!ENTITY a \"b\">]><report/>", "строка 1: DTD и сущности не допускаются"},
        {"<report><page/><band kind=\"pageHeader\" height=\"297\"/></report>", "строка 1: заголовки и подвал страницы не оставляют места для строк"},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_FALSE(ReportTemplate::parse(QByteArray(c.xml), &error)) << c.xml;
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.xml;
    }
    // Binary input is refused even with no place to put the message.
    EXPECT_FALSE(ReportTemplate::parse(QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), nullptr));
}

TEST(Templates, TheShippedTemplatesParseAndUseOnlyTheirNames)
{
    for (ReportKind k : {ReportKind::Base, ReportKind::Tape, ReportKind::FreeSums, ReportKind::Labels}) {
        QString error;
        const auto t = ReportTemplate::parse(defaultTemplate(k), &error);
        ASSERT_TRUE(t) << templateFileName(k).toStdString() << ": " << error.toStdString();
        const auto data = emptyData(k);
        EXPECT_EQ(t->dataset, data->name());
        // A reference is accepted if it names, in any case, a field of the data, a variable of
        // that report kind, one of the built-ins or SUM of a field; the template's dataset must
        // also match the empty data's name.
        QStringList known = data->fieldNames() + variableNames(k) + QStringList{"PAGE", "PAGES", "COUNT", "DATE", "TIME"};
        for (const QString &f : data->fieldNames())
            known << QStringLiteral("SUM(%1)").arg(f);
        for (const QString &ref : t->references())
            EXPECT_TRUE(known.contains(ref, Qt::CaseInsensitive)) << templateFileName(k).toStdString() << ": " << ref.toStdString();
    }
}

TEST(Templates, ATemplateForAnotherDataSourceIsRefused)
{
    testsupport::guiApp();
    QString error;
    const auto t = ReportTemplate::parse(defaultTemplate(ReportKind::Labels), &error);
    ASSERT_TRUE(t);
    // The Labels template names its own dataset, so preparing it over Items is refused with a
    // message naming both.
    EXPECT_FALSE(prepareReport(*t, Items(1), {}, {}, {}, &error));
    EXPECT_EQ(error, QStringLiteral("Шаблон составлен для набора данных BarCodeRepDS, а не Items"));
}
