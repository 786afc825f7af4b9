#pragma once
// The report engine: a template and a data source laid out into pages
// (headers repeated on every page, footer at the foot of each page, the
// summary after the last record), painted on any paint device, and exported
// to PDF, HTML, CSV and plain text.

#include "core/currency.h"
#include "reports/template.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QPagedPaintDevice;

namespace kvelto::reports {

struct Value {
    enum Type { Null, Integer, Money, Real, Boolean, Text } type = Null;
    int64_t integer = 0;
    Currency money;
    double real = 0;
    bool boolean = false;
    QString text;

    static Value of(int64_t v) { Value x; x.type = Integer; x.integer = v; return x; }
    static Value of(Currency v) { Value x; x.type = Money; x.money = v; return x; }
    static Value of(double v) { Value x; x.type = Real; x.real = v; return x; }
    static Value of(bool v) { Value x; x.type = Boolean; x.boolean = v; return x; }
    static Value of(const QString &v) { Value x; x.type = Text; x.text = v; return x; }
};

// A report table as the engine sees it.
class DataSource {
public:
    virtual ~DataSource() = default;
    virtual QString name() const = 0;          // e.g. "BaseRepFrDataSet"
    virtual QStringList fieldNames() const = 0;
    virtual int rowCount() const = 0;
    virtual Value value(int row, int field) const = 0;
};

// The report's own variables ("BaseCaption", "KLTitle"); names are compared
// without regard to case. nullopt: not a variable of the report.
using Variables = std::function<std::optional<QString>(const QString &name)>;

// Names the engine answers itself.
QStringList builtinNames(); // PAGE, PAGES, LINE, COUNT, DATE, TIME, SUM(field)

struct PlacedItem {
    ElementKind kind = ElementKind::Text;
    QRectF rect;        // mm on the page (lines: from top-left to bottom-right)
    QString text;       // resolved text; a barcode's code
    int band = 0;       // index of the template band
    int element = 0;    // index of the element in it
};

struct PlacedBand {
    BandKind kind;
    QRectF rect;        // mm on the page
    int firstItem = 0, itemCount = 0;
    bool repeated = false; // a page header, page footer or a column header after the first page
};

struct PreparedPage {
    std::vector<PlacedBand> bands;
    std::vector<PlacedItem> items;
};

struct PreparedReport {
    ReportTemplate tmpl; // owns the elements the items point to
    std::vector<PreparedPage> pages;
    QString title() const { return tmpl.title; }
    const Element &element(const PlacedItem &i) const { return tmpl.bands[size_t(i.band)].elements[size_t(i.element)]; }
};

// Lays the data out. `today` is the date and time shown by DATE and TIME.
// A template made for another data source is refused (nullopt, `error`).
std::optional<PreparedReport> prepareReport(const ReportTemplate &t, const DataSource &data,
                                            const Variables &variables, const QString &dateText,
                                            const QString &timeText, QString *error);

// Paints one page; the device's resolution decides the scale.
void paintPage(QPainter &painter, const PreparedReport &report, int page);
// Every page on a paged device (a printer, a PDF writer), one after another.
bool printReport(QPagedPaintDevice &device, const PreparedReport &report);

// Exports; the bytes of the file.
QByteArray exportPdf(const PreparedReport &report);
QByteArray exportHtml(const PreparedReport &report);
// Data bands one line each, cells ";"-separated in order of their left edge;
// page headers and footers and repeated column headers are left out.
QByteArray exportCsv(const PreparedReport &report);
// Every band one line, texts placed in columns of 2 mm; pages separated by a
// form feed.
QByteArray exportText(const PreparedReport &report);

enum class ExportFormat { Pdf, Html, Csv, Text };
// By the file name's extension: .pdf, .html/.htm, .csv, .txt.
std::optional<ExportFormat> exportFormatOf(const QString &path);
QByteArray exportReport(const PreparedReport &report, ExportFormat format);

} // namespace kvelto::reports
