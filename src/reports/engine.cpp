/*
 * Lays a band template out over a data source into pages of placed items, then renders or exports
 * them. prepareReport first places band slots page by page: page header, a title on the first page
 * only, column header, detail rows in columns, summary, then footers. It then resolves every
 * element's bracketed references against the page and record of its slot, and keeps rectangles in
 * millimetres. paintPage and printReport draw the result in device pixels through the logical DPI.
 * The PDF, HTML, CSV and text exporters read the same PreparedReport and find each item's template
 * element through its band and element indices.
 */
#include "reports/engine.h"

#include "reports/barcode.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <map>

namespace kvelto::reports {

namespace {

// Replaces '.' in money and real values; the HTML coordinates made by num keep '.'.
constexpr QChar kDecimal = QLatin1Char(',');
constexpr double kMaxModule = 0.5; // mm: short codes are not drawn with giant bars

// A negative decimals prints up to 15 significant digits, e.g. 1234.5 gives "1234,5". Otherwise
// the value is rounded by roundHalfAway and printed with exactly that many decimals.
QString realText(double v, int decimals)
{
    QString s = decimals < 0 ? QString::number(v, 'g', 15) : QString::number(roundHalfAway(v, decimals), 'f', decimals);
    s.replace(QLatin1Char('.'), kDecimal);
    return s;
}

// Null gives empty text. Money falls back to 2 decimals when the element sets none, and booleans
// print the element's own yes/no texts.
QString valueText(const Value &v, const Element &e)
{
    switch (v.type) {
    case Value::Null: return QString();
    case Value::Integer: return QString::number(v.integer);
    case Value::Money: return v.money.toFixed(e.decimals < 0 ? 2 : e.decimals, kDecimal);
    case Value::Real: return realText(v.real, e.decimals);
    case Value::Boolean: return v.boolean ? e.yes : e.no;
    case Value::Text: return v.text;
    }
    return QString();
}

// What a reference resolves against.
struct Context {
    // References to prepareReport's arguments, so a Context must not outlive them.
    const DataSource &data;
    const Variables &variables;
    // Read once from the source; references match against it case-insensitively.
    QStringList fields;
    QString date, time;
    // Total page count for PAGES; page is 0-based and printed as page + 1.
    int pages = 0;
    int page = 0;
    int row = -1; // current record, -1 for none
};

// Linear case-insensitive search; with duplicate names the first one wins. Returns -1 when there
// is no match.
int fieldIndex(const QStringList &fields, const QString &name)
{
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The total keeps the type of the first numeric value and stays Null when no row is numeric, so
// SUM over an empty or text column prints empty. All three accumulators are summed, and valueText
// reads only the one of the chosen type.
Value sumOf(const DataSource &data, int field)
{
    Value total;
    for (int r = 0; r < data.rowCount(); ++r) {
        const Value v = data.value(r, field);
        if (v.type == Value::Integer || v.type == Value::Money || v.type == Value::Real) {
            if (total.type == Value::Null)
                total.type = v.type;
            total.integer += v.integer;
            total.money = total.money + v.money;
            total.real += v.real;
        }
    }
    return total;
}

// Fields are checked before the built-ins, so a field named PAGE hides the page number. A field
// asked for outside any record (row -1) gives empty text. The SUM argument is cut from the
// original name and trimmed, so "Sum( Amount )" sums field "Amount". Variables are asked last, and
// an unknown name resolves to empty text.
QString resolveName(const QString &name, const Element &e, const Context &c)
{
    const int field = fieldIndex(c.fields, name);
    if (field >= 0)
        return c.row >= 0 && c.row < c.data.rowCount() ? valueText(c.data.value(c.row, field), e) : QString();
    const QString upper = name.toUpper();
    if (upper == QLatin1String("PAGE"))
        return QString::number(c.page + 1);
    if (upper == QLatin1String("PAGES"))
        return QString::number(c.pages);
    if (upper == QLatin1String("LINE"))
        return c.row >= 0 ? QString::number(c.row + 1) : QString();
    if (upper == QLatin1String("COUNT"))
        return QString::number(c.data.rowCount());
    if (upper == QLatin1String("DATE"))
        return c.date;
    if (upper == QLatin1String("TIME"))
        return c.time;
    if (upper.startsWith(QLatin1String("SUM(")) && upper.endsWith(QLatin1Char(')'))) {
        const int f = fieldIndex(c.fields, name.mid(4, name.size() - 5).trimmed());
        return f >= 0 ? valueText(sumOf(c.data, f), e) : QString();
    }
    if (c.variables) {
        if (const auto v = c.variables(name))
            return *v;
    }
    return QString();
}

// Each "[name]" becomes its resolved value and "[[" is a literal '['. An unclosed '[' copies the
// rest of the text as it stands, and a lone ']' passes through. Example: "Page [PAGE] of [PAGES]
// [[x]" on page 1 of 3 gives "Page 1 of 3 [x]".
QString resolve(const Element &e, const Context &c)
{
    const QString &t = e.text;
    QString out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] != QLatin1Char('[')) {
            out += t[i];
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == QLatin1Char('[')) {
            out += QLatin1Char('[');
            ++i;
            continue;
        }
        const qsizetype end = t.indexOf(QLatin1Char(']'), i + 1);
        if (end < 0) {
            out += t.mid(i);
            break;
        }
        out += resolveName(t.mid(i + 1, end - i - 1).trimmed(), e, c);
        i = end;
    }
    return out;
}

// One band instance on a page before its text is resolved. row is the record its references see,
// and repeated marks header and footer copies, which the CSV export skips.
struct Slot {
    int templateBand;
    BandKind kind;
    QRectF rect;
    int row;
    bool repeated;
};

// 25.4 mm per inch: 10 mm at 96 dpi is about 37.8 pixels.
double mmToDevice(double mm, int dpi) { return mm * dpi / 25.4; }

// A positive element size overrides the template's font size; family always comes from the
// template.
QFont elementFont(const ReportTemplate &t, const Element &e)
{
    QFont f(t.fontFamily);
    f.setPointSizeF(e.fontSize > 0 ? e.fontSize : t.fontSize);
    f.setBold(e.bold);
    f.setItalic(e.italic);
    return f;
}

int qtAlign(const Element &e)
{
    const int h = e.align == HAlign::Left ? Qt::AlignLeft : e.align == HAlign::Center ? Qt::AlignHCenter : Qt::AlignRight;
    const int v = e.valign == VAlign::Top ? Qt::AlignTop : e.valign == VAlign::Center ? Qt::AlignVCenter : Qt::AlignBottom;
    return h | v | (e.wrap ? Qt::TextWordWrap : 0);
}


QString num(double v)
{
    QString s = QString::number(std::round(v * 100) / 100, 'f', 2);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

QString htmlEscape(const QString &s) { return s.toHtmlEscaped(); }

} // namespace

// The names resolveName knows besides fields and variables; the SUM entry shows its argument as a
// placeholder.
QStringList builtinNames()
{
    return {QStringLiteral("PAGE"), QStringLiteral("PAGES"), QStringLiteral("LINE"), QStringLiteral("COUNT"),
            QStringLiteral("DATE"), QStringLiteral("TIME"), QStringLiteral("SUM(поле)")};
}

std::optional<PreparedReport> prepareReport(const ReportTemplate &t, const DataSource &data,
                                            const Variables &variables, const QString &dateText,
                                            const QString &timeText, QString *error)
{
    // A template with no dataset accepts any source; otherwise names must match, ignoring case.
    if (!t.dataset.isEmpty() && t.dataset.compare(data.name(), Qt::CaseInsensitive) != 0) {
        if (error)
            *error = QStringLiteral("Шаблон составлен для набора данных %1, а не %2").arg(t.dataset, data.name());
        return std::nullopt;
    }
    // Only the first band of each kind is used.
    auto indexOf = [&](BandKind k) {
        for (size_t i = 0; i < t.bands.size(); ++i)
            if (t.bands[i].kind == k)
                return int(i);
        return -1;
    };
    const int ph = indexOf(BandKind::PageHeader), title = indexOf(BandKind::Title), ch = indexOf(BandKind::ColumnHeader),
              det = indexOf(BandKind::Detail), sum = indexOf(BandKind::Summary), pf = indexOf(BandKind::PageFooter);
    auto height = [&](int b) { return b >= 0 ? t.bands[size_t(b)].height : 0.0; };
    const double top = t.marginTop;
    // Body bands must end above this line. Without a footer band it is simply the bottom margin.
    const double footerTop = t.pageSize.height() - t.marginBottom - height(pf);

    std::vector<std::vector<Slot>> pages;
    double y = 0;
    // Last record placed so far, -1 before any detail. Headers and footers resolve against it.
    int lastRow = -1;
    bool bodyOnPage = false; // something besides the headers is on the page
    // Uses the current y, so callers advance y only after placing.
    auto place = [&](int b, double x, double w, int row, bool repeated) {
        pages.back().push_back({b, t.bands[size_t(b)].kind, QRectF(x, y, w, height(b)), row, repeated});
    };
    // The page header and column header go on every page and are marked repeated from page 2 on;
    // the title goes on the first page only. A header on page 2 sees the record that ended page 1.
    auto newPage = [&] {
        pages.emplace_back();
        const bool first = pages.size() == 1;
        y = top;
        bodyOnPage = false;
        if (ph >= 0) {
            place(ph, t.marginLeft, t.contentWidth(), lastRow, !first);
            y += height(ph);
        }
        if (first && title >= 0) {
            place(title, t.marginLeft, t.contentWidth(), lastRow, false);
            y += height(title);
        }
        if (ch >= 0) {
            place(ch, t.marginLeft, t.contentWidth(), lastRow, !first);
            y += height(ch);
        }
    };
    newPage();
    if (det >= 0) {
        const Band &d = t.bands[size_t(det)];
        // Each detail line holds up to d.columns records side by side. For example, 7 records in 3
        // columns make lines of records 0–2, 3–5 and 6, and the last line has one slot.
        const double colWidth = d.columnWidth > 0 ? d.columnWidth : t.contentWidth() / d.columns;
        for (int row = 0; row < data.rowCount(); row += d.columns) {
            // A band is always placed on a page that has no body yet, even if it overflows; this
            // stops an endless run of new pages for a band too tall to ever fit. The 1e-9 lets a
            // band ending exactly at footerTop stay.
            if (bodyOnPage && y + d.height > footerTop + 1e-9)
                newPage();
            for (int c = 0; c < d.columns && row + c < data.rowCount(); ++c) {
                lastRow = row + c;
                place(det, t.marginLeft + c * colWidth, colWidth, lastRow, false);
            }
            y += d.height;
            bodyOnPage = true;
        }
    }
    if (sum >= 0) {
        if (bodyOnPage && y + height(sum) > footerTop + 1e-9)
            newPage();
        // The summary resolves against the last record; y is not advanced because nothing follows
        // it.
        place(sum, t.marginLeft, t.contentWidth(), lastRow, false);
    }
    // Footers are added only once the page count is final, all at footerTop. Every one but the
    // last page's is marked repeated.
    if (pf >= 0) {
        for (size_t p = 0; p < pages.size(); ++p) {
            y = footerTop;
            pages[p].push_back({pf, BandKind::PageFooter, QRectF(t.marginLeft, footerTop, t.contentWidth(), height(pf)),
                                lastRow, p + 1 < pages.size()});
        }
    }

    PreparedReport report;
    report.tmpl = t;
    // PAGES can resolve on every page because the page count is already known here.
    Context ctx{data, variables, data.fieldNames(), dateText, timeText, int(pages.size()), 0, -1};
    for (size_t p = 0; p < pages.size(); ++p) {
        PreparedPage page;
        ctx.page = int(p);
        for (const Slot &s : pages[p]) {
            ctx.row = s.row;
            // firstItem and itemCount index page.items, so exporters can take each band's items as
            // a group.
            PlacedBand pb{s.kind, s.rect, int(page.items.size()), 0, s.repeated};
            const Band &b = t.bands[size_t(s.templateBand)];
            for (size_t e = 0; e < b.elements.size(); ++e) {
                const Element &el = b.elements[e];
                PlacedItem item;
                item.kind = el.kind;
                // Element rectangles are relative to their band; this moves them to page
                // millimetres.
                item.rect = el.rect.translated(s.rect.topLeft());
                item.text = el.kind == ElementKind::Line ? QString() : resolve(el, ctx);
                item.band = s.templateBand;
                item.element = int(e);
                page.items.push_back(std::move(item));
            }
            pb.itemCount = int(page.items.size()) - pb.firstItem;
            page.bands.push_back(pb);
        }
        report.pages.push_back(std::move(page));
    }
    return report;
}

// An out-of-range page draws nothing. Without a device, 96 dpi is assumed.
void paintPage(QPainter &painter, const PreparedReport &report, int pageIndex)
{
    if (pageIndex < 0 || pageIndex >= int(report.pages.size()))
        return;
    QPaintDevice *dev = painter.device();
    const int dpiX = dev ? dev->logicalDpiX() : 96, dpiY = dev ? dev->logicalDpiY() : 96;
    auto toDev = [&](const QRectF &r) {
        return QRectF(mmToDevice(r.left(), dpiX), mmToDevice(r.top(), dpiY), mmToDevice(r.width(), dpiX),
                      mmToDevice(r.height(), dpiY));
    };
    // Pen, font and metrics once per element of the template.
    struct Style {
        QPen pen;
        QFont font;
        std::optional<QFontMetricsF> metrics;
    };
    // Keyed by band and element, so a detail band repeated down the page builds its pen, font and
    // metrics once.
    std::map<std::pair<int, int>, Style> styles;
    auto styleOf = [&](const PlacedItem &item) -> Style & {
        auto [it, made] = styles.try_emplace({item.band, item.element});
        if (made) {
            const Element &e = report.element(item);
            it->second.pen = QPen(Qt::black);
            // A line width of 0 or less still draws one device pixel wide.
            it->second.pen.setWidthF(std::max(mmToDevice(e.lineWidth, dpiX), 1.0));
            it->second.font = elementFont(report.tmpl, e);
            it->second.metrics.emplace(it->second.font, dev);
        }
        return it->second;
    };
    // Matches the 0 0.5mm padding of text in the HTML export.
    const double padding = mmToDevice(0.5, dpiX);
    painter.setBrush(Qt::NoBrush);
    for (const PlacedItem &item : report.pages[size_t(pageIndex)].items) {
        const Element &e = report.element(item);
        const QRectF r = toDev(item.rect);
        Style &style = styleOf(item);
        painter.setPen(style.pen);
        switch (item.kind) {
        case ElementKind::Line:
            painter.drawLine(r.topLeft(), r.bottomRight());
            break;
        case ElementKind::Text: {
            if (e.frame)
                painter.drawRect(r);
            if (item.text.isEmpty())
                break;
            painter.setFont(style.font);
            const QRectF inner = r.adjusted(padding, 0, -padding, 0);
            // Text that may cross its box is clipped to it.
            const bool fits = !e.wrap && style.metrics->horizontalAdvance(item.text) <= inner.width()
                && style.metrics->height() <= inner.height();
            // Clipping costs a save/restore, so it is done only when the text may not fit.
            if (!fits) {
                painter.save();
                painter.setClipRect(r);
            }
            painter.drawText(inner, qtAlign(e), item.text);
            if (!fits)
                painter.restore();
            break;
        }
        case ElementKind::Barcode:
            if (e.frame)
                painter.drawRect(r);
            // The code is encoded again at each paint, and the module is capped at kMaxModule in
            // device units.
            paintBarcode(painter, r, encodeBarcode(item.text), e.showText, style.font, mmToDevice(kMaxModule, dpiX));
            break;
        }
    }
}

bool printReport(QPagedPaintDevice &device, const PreparedReport &report)
{
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    for (int p = 0; p < int(report.pages.size()); ++p) {
        // Every page after the first needs a new device page; a failure stops printing with false.
        if (p > 0 && !device.newPage())
            return false;
        paintPage(painter, report, p);
    }
    return painter.end();
}

// The page is the template's size in millimetres with no margins, so template coordinates map
// straight onto it. The writer lives in an inner scope, so it is gone before bytes is returned.
QByteArray exportPdf(const PreparedReport &report)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(report.tmpl.pageSize, QPageSize::Millimeter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(600);
        writer.setTitle(report.title());
        writer.setCreator(QStringLiteral("Kvelto"));
        if (!printReport(writer, report))
            return QByteArray();
    }
    return bytes;
}

// Each page is a relative div sized in millimetres. Text items are absolute flex divs, and lines
// and bars go into one svg per page whose viewBox is in millimetres, so svg user units are
// millimetres.
QByteArray exportHtml(const PreparedReport &report)
{
    const ReportTemplate &t = report.tmpl;
    QString h = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>\n"
                               "<style>body{background:#999;margin:0}"
                               ".p{position:relative;background:#fff;margin:8px auto;overflow:hidden}"
                               ".t{position:absolute;box-sizing:border-box;overflow:hidden;display:flex;padding:0 0.5mm;white-space:pre}"
                               ".w{white-space:pre-wrap}.f{border:solid #000}"
                               "svg{position:absolute;left:0;top:0}</style></head><body>\n")
                    .arg(htmlEscape(report.title()));
    const QString pageStyle = QStringLiteral("width:%1mm;height:%2mm").arg(num(t.pageSize.width()), num(t.pageSize.height()));
    for (const PreparedPage &page : report.pages) {
        h += QStringLiteral("<div class=\"p\" style=\"%1\">\n").arg(pageStyle);
        QString svg;
        for (const PlacedItem &item : page.items) {
            const Element &e = report.element(item);
            const QRectF &r = item.rect;
            if (item.kind == ElementKind::Line) {
                svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" stroke=\"#000\" stroke-width=\"%5\"/>")
                           .arg(num(r.left()), num(r.top()), num(r.right()), num(r.bottom()), num(e.lineWidth));
                continue;
            }
            if (item.kind == ElementKind::Barcode) {
                const BarcodeImage img = encodeBarcode(item.text);
                if (img.ok) {
                    // The text height is estimated as the font size in points times 0.45, taken as
                    // millimetres and capped at a third of the box: 10 pt gives 4.5 mm.
                    const double textH = e.showText ? std::min(r.height() / 3, (e.fontSize > 0 ? e.fontSize : t.fontSize) * 0.45) : 0;
                    const double module = barcodeModule(img, r.width(), kMaxModule);
                    const double left = r.left() + (r.width() - img.modules * module) / 2;
                    // Bar x and width keep 4 decimals because bars are fractions of a millimetre
                    // that num's 2 decimals would distort.
                    for (const QRectF &b : img.bars)
                        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"/>")
                                   .arg(QString::number(left + b.left() * module, 'f', 4), num(r.top() + b.top() * (r.height() - textH)))
                                   .arg(QString::number(b.width() * module, 'f', 4), num(b.height() * (r.height() - textH)));
                    if (!e.showText)
                        continue;
                    // The text goes under the bars as a text item.
                    const double fs = e.fontSize > 0 ? e.fontSize : t.fontSize;
                    h += QStringLiteral("<div class=\"t\" style=\"left:%1mm;top:%2mm;width:%3mm;height:%4mm;font:%5pt '%6';"
                                        "justify-content:center;align-items:center\">%7</div>\n")
                             .arg(num(r.left()), num(r.bottom() - textH), num(r.width()), num(textH), num(fs),
                                  htmlEscape(t.fontFamily), htmlEscape(img.text));
                    continue;
                }
            }
            const double fs = e.fontSize > 0 ? e.fontSize : t.fontSize;
            const char *justify = e.align == HAlign::Left ? "flex-start" : e.align == HAlign::Center ? "center" : "flex-end";
            const char *items = e.valign == VAlign::Top ? "flex-start" : e.valign == VAlign::Center ? "center" : "flex-end";
            QString cls = QStringLiteral("t");
            if (e.wrap)
                cls += QStringLiteral(" w");
            if (e.frame || item.kind == ElementKind::Barcode)
                cls += QStringLiteral(" f");
            // QString::arg takes at most nine values in one call, so %10 is filled by the second
            // arg.
            QString style = QStringLiteral("left:%1mm;top:%2mm;width:%3mm;height:%4mm;font:%5%6%7pt '%8';justify-content:%9;align-items:%10")
                                .arg(num(r.left()), num(r.top()), num(r.width()), num(r.height()),
                                     e.italic ? QStringLiteral("italic ") : QString(), e.bold ? QStringLiteral("bold ") : QString(),
                                     num(fs), htmlEscape(t.fontFamily), QLatin1String(justify))
                                .arg(QLatin1String(items));
            if (e.frame || item.kind == ElementKind::Barcode)
                style += QStringLiteral(";border-width:%1mm").arg(num(std::max(e.lineWidth, 0.1)));
            if (e.align != HAlign::Left)
                style += e.align == HAlign::Center ? QStringLiteral(";text-align:center") : QStringLiteral(";text-align:right");
            h += QStringLiteral("<div class=\"%1\" style=\"%2\">%3</div>\n").arg(cls, style, htmlEscape(item.text));
        }
        if (!svg.isEmpty())
            h += QStringLiteral("<svg width=\"%1mm\" height=\"%2mm\" viewBox=\"0 0 %1 %2\">%3</svg>\n")
                     .arg(num(t.pageSize.width()), num(t.pageSize.height()), svg);
        h += QStringLiteral("</div>\n");
    }
    h += QStringLiteral("</body></html>\n");
    return h.toUtf8();
}

QByteArray exportCsv(const PreparedReport &report)
{
    // Line breaks become blanks. Cells holding ';' or '"' are quoted with inner quotes doubled:
    // a"b;c becomes "a""b;c".
    auto cell = [](QString text) {
        text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')))
            text = QLatin1Char('"') + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
        return text;
    };
    QString out;
    for (const PreparedPage &page : report.pages) {
        for (const PlacedBand &band : page.bands) {
            // Repeated headers and footers are skipped, so each appears once: the headers of the
            // first page and the footer of the last.
            if (band.repeated)
                continue;
            std::vector<const PlacedItem *> items;
            for (int i = band.firstItem; i < band.firstItem + band.itemCount; ++i)
                if (page.items[size_t(i)].kind != ElementKind::Line)
                    items.push_back(&page.items[size_t(i)]);
            if (items.empty())
                continue;
            // Items are read top to bottom, then left to right. The stable sort keeps template
            // order for items at the same spot.
            std::stable_sort(items.begin(), items.end(), [](const PlacedItem *a, const PlacedItem *b) {
                return std::pair(a->rect.top(), a->rect.left()) < std::pair(b->rect.top(), b->rect.left());
            });
            QStringList cells;
            for (const PlacedItem *i : items)
                cells << cell(i->text);
            out += cells.join(QLatin1Char(';')) + QLatin1String("\r\n");
        }
    }
    return out.toUtf8();
}

QByteArray exportText(const PreparedReport &report)
{
    // Pages are split by form feeds. Items whose tops round to the same half millimetre share one
    // text line.
    constexpr double charWidth = 2.0; // mm
    QString out;
    for (size_t p = 0; p < report.pages.size(); ++p) {
        if (p > 0)
            out += QLatin1String("\f");
        // Text lines by the top of their items, in half millimetres.
        std::map<long, std::vector<const PlacedItem *>> lines;
        for (const PlacedItem &i : report.pages[p].items)
            if (i.kind != ElementKind::Line)
                lines[std::lround(i.rect.top() * 2)].push_back(&i);
        for (auto &[top, items] : lines) {
            std::sort(items.begin(), items.end(), [](const PlacedItem *a, const PlacedItem *b) { return a->rect.left() < b->rect.left(); });
            QString line;
            for (const PlacedItem *i : items) {
                const Element &e = report.element(*i);
                // Column and width count 2 mm per character from the left margin: a 25 mm item at
                // 30 mm from the margin starts at column 15 and is cut to 12 characters.
                const int col = int(std::lround((i->rect.left() - report.tmpl.marginLeft) / charWidth));
                const int width = std::max(1, int(i->rect.width() / charWidth));
                QString text = QString(i->text).replace(QLatin1Char('\n'), QLatin1Char(' ')).left(width);
                // text is never longer than width, so pad is never negative. Right-aligned text
                // gets all of it on the left, centred text half, and left-aligned text none.
                const int pad = width - int(text.size());
                if (e.align == HAlign::Right)
                    text = QString(pad, QLatin1Char(' ')) + text;
                else if (e.align == HAlign::Center)
                    text = QString(pad / 2, QLatin1Char(' ')) + text;
                // Texts that meet keep a blank between them.
                if (line.size() < col)
                    line += QString(col - line.size(), QLatin1Char(' '));
                else if (!line.isEmpty() && !line.endsWith(QLatin1Char(' ')) && !text.startsWith(QLatin1Char(' ')))
                    line += QLatin1Char(' ');
                line += text;
            }
            // Trailing blanks from padding are dropped before each CRLF.
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            out += line + QLatin1String("\r\n");
        }
    }
    return out.toUtf8();
}

std::optional<ExportFormat> exportFormatOf(const QString &path)
{
    // The extension is compared case-insensitively; any other extension gives no format.
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("pdf"))
        return ExportFormat::Pdf;
    if (ext == QLatin1String("html") || ext == QLatin1String("htm"))
        return ExportFormat::Html;
    if (ext == QLatin1String("csv"))
        return ExportFormat::Csv;
    if (ext == QLatin1String("txt"))
        return ExportFormat::Text;
    return std::nullopt;
}

QByteArray exportReport(const PreparedReport &report, ExportFormat format)
{
    switch (format) {
    case ExportFormat::Pdf: return exportPdf(report);
    case ExportFormat::Html: return exportHtml(report);
    case ExportFormat::Csv: return exportCsv(report);
    case ExportFormat::Text: return exportText(report);
    }
    // Reached only for a value outside the enum, which yields empty output.
    return QByteArray();
}

} // namespace kvelto::reports
