/*
 * Turns a table view's selection into a SelectionTable of display texts and renders it as tab
 * text, CSV, HTML, RTF or an XML spreadsheet, for files and for the clipboard. selectionShape
 * decides which rows and columns count. selectionTable then fills their cells at once, while
 * selectionSnapshot defers the cells so that SelectionMimeData builds them only when another
 * program reads the clipboard. Every renderer reads the captions, numeric flags and widths column
 * by column, so those vectors must line up with each row's cells. saveSelectionAs runs the dialog,
 * remembers its folder in a process-wide static and hands over to saveSelection, which asks before
 * replacing a file and writes through writeSelectionFile.
 */
#include "app/selectionexport.h"

#include "app/basetablemodel.h"
#include "app/tapetables.h"
#include "core/codepage.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMimeData>
#include <QSaveFile>
#include <QTableView>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kvelto {

namespace {

// Line end of every file format and of the HTML clipboard table; the plain clipboard text uses a
// bare '\n' instead.
const QString kCrLf = QStringLiteral("\r\n");

// Whether a column holds numbers. A numeric column is right-aligned in HTML and RTF, and its cells
// become Number cells in the spreadsheet. Only the product model and MemTableModel are recognised;
// the columns of any other model count as text.
bool columnIsNumeric(const QAbstractItemModel *model, int column)
{
    if (qobject_cast<const BaseTableModel *>(model)) {
        // The column is mapped to a product field first, so the index here is a model column, not
        // a grid position.
        switch (baseFieldInfo(BaseTableModel::fieldOfColumn(column)).type) {
        case FieldType::UInt16: case FieldType::Int16: case FieldType::Int64:
        case FieldType::Currency: case FieldType::Double:
            return true;
        default:
            return false;
        }
    }
    if (auto *mem = qobject_cast<const MemTableModel *>(model)) {
        switch (mem->fieldInfo(column).type) {
        case MemFieldType::Integer: case MemFieldType::Currency: case MemFieldType::Double:
            return true;
        default:
            return false;
        }
    }
    return false;
}

// A product grid cell as the grid shows it, the check box as "True"/"False".
QString productCellText(const ProductRow &r, int column)
{
    const BaseField field = BaseTableModel::fieldOfColumn(column);
    if (field != BaseField::Vesi)
        return BaseTableModel::displayText(r, field);
    // A null check-box field reads as "False", the same as an unchecked one.
    return !r.isNull(field) && r.Vesi ? QStringLiteral("True") : QStringLiteral("False");
}

// The export text of one cell. For any model but the product model this is the display text; when
// that is empty, a valid check state gives "True" or "False", and a cell with neither gives an
// empty string.
QString cellText(const QAbstractItemModel *model, const QModelIndex &index)
{
    // The product table's own texts, without a detour through variants: a
    // copy of every row reads 25000 of them.
    if (auto *base = qobject_cast<const BaseTableModel *>(model))
        return productCellText(base->table()->row(base->sourceRow(index.row())), index.column());
    QString s = model->data(index, Qt::DisplayRole).toString();
    if (s.isEmpty()) {
        const QVariant check = model->data(index, Qt::CheckStateRole);
        if (check.isValid())
            return check.toInt() == Qt::Checked ? QStringLiteral("True") : QStringLiteral("False");
    }
    return s;
}

// The row's cells joined by tabs; tabs and line breaks inside a cell would
// break the line structure of plain text and become blanks.
void appendFlatLine(QString &out, const QStringList &row)
{
    for (qsizetype c = 0; c < row.size(); ++c) {
        if (c > 0)
            out += QLatin1Char('\t');
        // Only the characters appended for this cell are scanned, so the tab separators already in
        // out stay. Example: the row {"a\tb", "c\nd"} appends "a b\tc d".
        const qsizetype start = out.size();
        out += row[c];
        // The pointer is taken after the append, because the append may have reallocated the
        // buffer of out.
        QChar *p = out.data() + start;
        for (QChar *end = out.data() + out.size(); p != end; ++p)
            if (*p == QLatin1Char('\t') || *p == QLatin1Char('\r') || *p == QLatin1Char('\n'))
                *p = QLatin1Char(' ');
    }
}

// Characters XML 1.0 does not allow: controls other than tab and line
// breaks, unpaired surrogates, U+FFFE, U+FFFF. Steps `i` over the second half
// of a surrogate pair.
bool xmlBad(const QString &s, qsizetype &i)
{
    const char16_t c = s.at(i).unicode();
    // A high surrogate is good only with a low surrogate right after it. A lone one counts as bad
    // and i stays put, so only that one character becomes '?'.
    if (QChar::isHighSurrogate(c)) {
        if (i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            ++i; // the pair stays
            return false;
        }
        return true;
    }
    // A low surrogate that reaches here has no high surrogate before it, since a proper pair was
    // already stepped over above.
    return (c < 0x20 && c != u'\t' && c != u'\r' && c != u'\n') || c == 0xFFFE || c == 0xFFFF
        || QChar::isLowSurrogate(c);
}

// Those characters become '?'.
QString xmlSafe(const QString &text)
{
    QString s = text;
    // xmlBad may move i on by one. The saved position at is what gets replaced, so the string's
    // length never changes.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const qsizetype at = i;
        if (xmlBad(s, i))
            s[at] = QLatin1Char('?');
    }
    return s;
}

// Appends the text escaped for HTML, with what XML does not allow as '?'.
void appendHtmlEscaped(QString &out, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype at = i;
        if (xmlBad(text, i)) {
            out += QLatin1Char('?');
            continue;
        }
        // xmlBad moved i forward, so both halves are copied unchanged and escaping is skipped for
        // them.
        if (i != at) { // a surrogate pair
            out += text.at(at);
            out += text.at(i);
            continue;
        }
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        // CR LF, a lone CR and a lone LF each give one <br/>, so a Windows line break is not
        // doubled.
        case u'\r':
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("<br/>");
            break;
        case u'\n': out += QLatin1String("<br/>"); break;
        default: out += c;
        }
    }
}

// An HTML table of the cells, with the captions as a header row when asked. Files use it inside a
// full page with captions; the clipboard uses it alone without them.
QString htmlTable(const SelectionTable &t, bool withCaptions)
{
    QString s = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n");
    if (withCaptions) {
        s += QLatin1String("<tr>");
        for (const QString &caption : t.captions) {
            s += QLatin1String("<th>");
            appendHtmlEscaped(s, caption);
            s += QLatin1String("</th>");
        }
        s += QLatin1String("</tr>\r\n");
    }
    for (const QStringList &row : t.rows) {
        s += QLatin1String("<tr>");
        for (qsizetype c = 0; c < row.size(); ++c) {
            // numeric is indexed by the cell's column, so it needs an entry for each cell of the
            // row; selectionShape builds both from the same column list.
            s += t.numeric[size_t(c)] ? QLatin1String("<td align=\"right\">") : QLatin1String("<td>");
            appendHtmlEscaped(s, row[c]);
            s += QLatin1String("</td>");
        }
        s += QLatin1String("</tr>\r\n");
    }
    s += QLatin1String("</table>");
    return s;
}

// Code page 1251; what the code page lacks as numeric character references.
QByteArray toCp1251WithCharRefs(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // ASCII passes through unchanged, which keeps all of the page's markup as it is.
        if (c.unicode() < 0x80) {
            out += char(c.unicode());
            continue;
        }
        const char b = codepage::toCp1251(c);
        // A '?' from codepage::toCp1251 is taken to mean the code page lacks the character; a real
        // '?' is ASCII and never reaches here.
        if (b != '?') {
            out += b;
            continue;
        }
        char32_t cp = c.unicode();
        // A surrogate pair is combined into one code point, so a character above U+FFFF gives one
        // reference instead of two. Example: U+4E2D gives "&#20013;".
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            cp = QChar::surrogateToUcs4(c, text[++i]);
        out += "&#" + QByteArray::number(uint(cp)) + ';';
    }
    return out;
}

// Tab-separated lines, captions first, with CR LF after every line including the last, in code
// page 1251.
QByteArray renderText(const SelectionTable &t)
{
    QString s;
    auto line = [&](const QStringList &row) {
        appendFlatLine(s, row);
        s += kCrLf;
    };
    line(t.captions);
    for (const QStringList &row : t.rows)
        line(row);
    return codepage::toCp1251(s);
}

// Quotes a cell only when it holds ';', '"', CR or LF. Example: a;b"c becomes "a;b""c", while a
// cell holding a tab stays unquoted.
QString csvCell(const QString &cell)
{
    static const QString special = QStringLiteral(";\"\r\n");
    bool quote = false;
    for (QChar c : cell)
        if (special.contains(c)) {
            quote = true;
            break;
        }
    if (!quote)
        return cell;
    QString q = cell;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QByteArray renderCsv(const SelectionTable &t)
{
    QString s;
    auto line = [&s](const QStringList &cells) {
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i)
                s += QLatin1Char(';');
            s += csvCell(cells[i]);
        }
        s += kCrLf;
    };
    line(t.captions);
    for (const QStringList &row : t.rows)
        line(row);
    return codepage::toCp1251(s);
}

QByteArray renderHtml(const SelectionTable &t)
{
    QString s = QStringLiteral(
        "<html>\r\n<head>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"/>\r\n"
        "</head>\r\n<body>\r\n");
    s += htmlTable(t, true);
    s += QLatin1String("\r\n</body>\r\n</html>\r\n");
    // The page declares windows-1251, and characters outside that code page survive as references
    // rather than as '?'.
    return toCp1251WithCharRefs(s);
}

void appendRtfText(QByteArray &out, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': out += "\\\\"; continue;
        case u'{': out += "\\{"; continue;
        case u'}': out += "\\}"; continue;
        case u'\t': out += "\\tab "; continue;
        // CR LF, a lone CR and a lone LF each give one \line.
        case u'\r':
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += "\\line ";
            continue;
        case u'\n': out += "\\line "; continue;
        default: break;
        }
        // Other control characters are dropped without a trace.
        if (u < 0x20)
            continue;
        if (u < 0x80) {
            out += char(u);
            continue;
        }
        const char b = codepage::toCp1251(c);
        if (b != '?') {
            // Example: the code page byte 0xC0 is written as \'c0.
            static const char hex[] = "0123456789abcdef";
            const auto v = uint8_t(b);
            out += "\\'";
            out += hex[v >> 4];
            out += hex[v & 15];
        } else {
            // Signed 16-bit value; the code page has no fallback, hence "?".
            out += "\\u" + QByteArray::number(int(int16_t(u))) + '?';
        }
    }
}

QByteArray renderRtf(const SelectionTable &t)
{
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049"
                     "{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\r\n"
                     "\\uc1\\pard\\plain\\f0\\fs18\r\n";
    // One row definition with a bordered cell per column, repeated before the caption row and
    // before every data row.
    QByteArray rowDef = "\\trowd\\trgaph60\\trleft0";
    int right = 0;
    for (int w : t.widths) {
        // \cellx takes each cell's right edge from the row's left, so the widths accumulate.
        // Example: widths 100 and 10 px give edges 1500 and 1800 twips, because a column narrower
        // than 20 px is widened to 20.
        right += std::max(w, 20) * 15; // pixels to twips
        rowDef += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10"
                  "\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10\\cellx"
                + QByteArray::number(right);
    }
    rowDef += "\r\n";
    auto row = [&](const QStringList &cells, bool caption) {
        out += rowDef;
        for (qsizetype c = 0; c < cells.size(); ++c) {
            out += "\\pard\\intbl";
            // Captions are always left-aligned and bold; data cells of numeric columns are
            // right-aligned.
            out += (!caption && t.numeric[size_t(c)]) ? "\\qr " : "\\ql ";
            if (caption)
                out += "{\\b ";
            appendRtfText(out, cells[c]);
            if (caption)
                out += '}';
            out += "\\cell\r\n";
        }
        out += "\\row\r\n";
    };
    row(t.captions, true);
    for (const QStringList &r : t.rows)
        row(r, false);
    // The table is closed with an empty paragraph outside it, before the document's closing brace.
    out += "\\pard\\par\r\n}\r\n";
    return out;
}

// A numeric cell's display text as an XML number ("12,50" -> "12.50"), or
// an empty string when it is not a finite number.
QString xmlNumber(const QString &cell)
{
    // The comma becomes a dot before the C-locale parse. A grouped value such as "1 234,5" fails
    // the parse and stays text. The returned string is the cleaned input, not a reformatted
    // number.
    QString s = cell.trimmed();
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(s, &ok);
    // Infinite or NaN results are refused too, so such a cell is written as a String cell.
    return ok && std::isfinite(v) ? s : QString();
}

// Writes the whole workbook through QXmlStreamWriter into a byte array in UTF-8: a Default style
// and a bold Caption style, column widths, the caption row and then one row per data row.
QByteArray renderXls(const SelectionTable &t)
{
    QByteArray out;
    // One line per row; no indentation inside the rows.
    QXmlStreamWriter w(&out);
    // These newlines, written as character data between elements, are the only layout, so each row
    // stays on one line.
    const QString newline = QStringLiteral("\n");
    w.writeStartDocument();
    w.writeCharacters(newline);
    w.writeProcessingInstruction(QStringLiteral("mso-application"), QStringLiteral("progid=\"Excel.Sheet\""));
    w.writeCharacters(newline);
    w.writeStartElement(QStringLiteral("Workbook"));
    w.writeAttribute(QStringLiteral("xmlns"), QStringLiteral("urn:schemas-microsoft-com:office:spreadsheet"));
    w.writeAttribute(QStringLiteral("xmlns:o"), QStringLiteral("urn:schemas-microsoft-com:office:office"));
    w.writeAttribute(QStringLiteral("xmlns:x"), QStringLiteral("urn:schemas-microsoft-com:office:excel"));
    w.writeAttribute(QStringLiteral("xmlns:ss"), QStringLiteral("urn:schemas-microsoft-com:office:spreadsheet"));
    w.writeAttribute(QStringLiteral("xmlns:html"), QStringLiteral("http://www.w3.org/TR/REC-html40"));
    w.writeCharacters(newline);

    w.writeStartElement(QStringLiteral("Styles"));
    w.writeStartElement(QStringLiteral("Style"));
    w.writeAttribute(QStringLiteral("ss:ID"), QStringLiteral("Default"));
    w.writeAttribute(QStringLiteral("ss:Name"), QStringLiteral("Normal"));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("Style"));
    w.writeAttribute(QStringLiteral("ss:ID"), QStringLiteral("Caption"));
    w.writeEmptyElement(QStringLiteral("Font"));
    w.writeAttribute(QStringLiteral("ss:Bold"), QStringLiteral("1"));
    w.writeEndElement();
    w.writeEndElement(); // Styles
    w.writeCharacters(newline);

    w.writeStartElement(QStringLiteral("Worksheet"));
    w.writeAttribute(QStringLiteral("ss:Name"), QStringLiteral("Sheet1"));
    w.writeStartElement(QStringLiteral("Table"));
    w.writeCharacters(newline);
    for (int width : t.widths) {
        w.writeEmptyElement(QStringLiteral("Column"));
        // Pixels are turned into points at 0.75, with at least one pixel. Example: 100 px gives
        // "75.00".
        w.writeAttribute(QStringLiteral("ss:Width"), QString::number(std::max(width, 1) * 0.75, 'f', 2));
        w.writeCharacters(newline);
    }
    // An empty text becomes an empty Cell with no Data; this also covers the unselected cells of a
    // cell selection.
    auto cell = [&w](const QString &text, bool number, bool caption) {
        if (text.isEmpty()) {
            w.writeEmptyElement(QStringLiteral("Cell"));
            return;
        }
        w.writeStartElement(QStringLiteral("Cell"));
        if (caption)
            w.writeAttribute(QStringLiteral("ss:StyleID"), QStringLiteral("Caption"));
        w.writeStartElement(QStringLiteral("Data"));
        // Text in a numeric column that does not parse falls back to a String cell. String text
        // has the characters XML forbids replaced by '?' first.
        const QString value = number ? xmlNumber(text) : QString();
        if (!value.isEmpty()) {
            w.writeAttribute(QStringLiteral("ss:Type"), QStringLiteral("Number"));
            w.writeCharacters(value);
        } else {
            w.writeAttribute(QStringLiteral("ss:Type"), QStringLiteral("String"));
            w.writeCharacters(xmlSafe(text));
        }
        w.writeEndElement(); // Data
        w.writeEndElement(); // Cell
    };
    w.writeStartElement(QStringLiteral("Row"));
    for (const QString &caption : t.captions)
        cell(caption, false, true);
    w.writeEndElement();
    w.writeCharacters(newline);
    for (const QStringList &row : t.rows) {
        w.writeStartElement(QStringLiteral("Row"));
        for (qsizetype c = 0; c < row.size(); ++c)
            cell(row[c], t.numeric[size_t(c)], false);
        w.writeEndElement();
        w.writeCharacters(newline);
    }
    w.writeEndElement(); // Table
    w.writeCharacters(newline);
    w.writeEndElement(); // Worksheet
    w.writeCharacters(newline);
    w.writeEndElement(); // Workbook
    w.writeEndDocument();
    return out;
}

// The folder the save dialog opens in. It is a function-local static shared by every save in the
// process, and it is empty until a save dialog is accepted.
QString &lastSaveFolder()
{
    static QString folder;
    return folder;
}

} // namespace

// ----------------------------------------------------------------- selection

namespace {

// Which cells of a grid a selection takes: the rows (in table order), the
// columns (in grid order) and their captions.
struct SelectionShape {
    // The captions, numeric flags and widths in head have one entry per entry of columns, in the
    // same order.
    SelectionTable head; // captions, numeric, widths; no rows
    // Logical model columns, in the header's visual order.
    std::vector<int> columns;
    // Model rows in ascending order.
    std::vector<int> rows;
    // True when the view selects whole rows or nothing is selected; then the cells of every listed
    // column are taken.
    bool wholeRows = true;
    // Kept so that each cell can be tested for membership when only cells are selected.
    QItemSelection selection;
};

SelectionShape selectionShape(const QTableView &view)
{
    SelectionShape s;
    const QAbstractItemModel *model = view.model();
    if (!model)
        return s;
    const int rowCount = model->rowCount();
    const int columnCount = model->columnCount();
    // A view without a selection model is treated as having nothing selected.
    s.selection = view.selectionModel() ? view.selectionModel()->selection() : QItemSelection();
    s.wholeRows = view.selectionBehavior() == QAbstractItemView::SelectRows || s.selection.isEmpty();

    std::vector<char> rowSelected(size_t(rowCount), 0);
    std::vector<char> columnSelected(size_t(columnCount), 0);
    // Each range marks its rows and its columns separately. Example: rows 1-2 in column 0 plus row
    // 5 in column 3 give rows 1, 2, 5 and columns 0, 3. selectionTable later blanks the cells
    // outside the ranges.
    for (const QItemSelectionRange &r : s.selection) {
        // Ranges of another model are skipped, because their bounds would not fit these arrays.
        if (!r.isValid() || r.model() != model)
            continue;
        std::fill(rowSelected.begin() + r.top(), rowSelected.begin() + r.bottom() + 1, 1);
        std::fill(columnSelected.begin() + r.left(), columnSelected.begin() + r.right() + 1, 1);
    }
    // With nothing selected only the current row is taken, and it counts whole because wholeRows
    // is already true.
    if (s.selection.isEmpty()) {
        const QModelIndex current = view.currentIndex();
        if (current.isValid())
            rowSelected[size_t(current.row())] = 1;
    }

    const QHeaderView *h = view.horizontalHeader();
    // Walking the visual positions and mapping each to its logical column gives the columns in the
    // order the user arranged them; hidden sections are left out.
    for (int v = 0; v < h->count(); ++v) {
        const int c = h->logicalIndex(v);
        if (c < 0 || c >= columnCount || h->isSectionHidden(c))
            continue;
        if (!s.wholeRows && !columnSelected[size_t(c)])
            continue;
        s.columns.push_back(c);
        s.head.captions << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        s.head.numeric.push_back(columnIsNumeric(model, c));
        // The width on screen in pixels, read later by the RTF and spreadsheet renderers.
        s.head.widths.push_back(h->sectionSize(c));
    }
    // Rows are collected from the flags, so rows covered by several ranges appear once and follow
    // the model's order.
    for (int r = 0; r < rowCount; ++r)
        if (rowSelected[size_t(r)])
            s.rows.push_back(r);
    return s;
}

} // namespace

// Fills the shape's cells now; the captions, numeric flags and widths pass through unchanged from
// selectionShape.
SelectionTable selectionTable(const QTableView &view)
{
    SelectionShape s = selectionShape(view);
    const QAbstractItemModel *model = view.model();
    SelectionTable &t = s.head;
    for (int r : s.rows) {
        QStringList cells;
        cells.reserve(qsizetype(s.columns.size()));
        for (int c : s.columns) {
            const QModelIndex index = model->index(r, c);
            // Cells outside the selection stay empty strings, which keeps every row as wide as the
            // caption list.
            cells << (s.wholeRows || s.selection.contains(index) ? cellText(model, index) : QString());
        }
        t.rows.push_back(std::move(cells));
    }
    return t;
}

// For any model but the product model, the table is built at once and copied into the function.
// For the product model only the shape, the rows' data and a per-cell selection map are taken now.
std::function<SelectionTable()> selectionSnapshot(const QTableView &view)
{
    auto *base = qobject_cast<const BaseTableModel *>(view.model());
    if (!base)
        return [t = selectionTable(view)] { return t; };
    // The product rows themselves are kept (their texts are shared, not
    // copied); the cells are made from them when asked for.
    SelectionShape s = selectionShape(view);
    std::vector<ProductRow> products;
    // Left empty for a whole-row selection, which the function reads as every cell chosen.
    std::vector<std::vector<char>> chosen; // per row and column, for a cell selection
    products.reserve(s.rows.size());
    for (int r : s.rows) {
        // Each grid row is mapped through sourceRow to the table row it shows.
        products.push_back(base->table()->row(base->sourceRow(r)));
        if (!s.wholeRows) {
            std::vector<char> cells;
            for (int c : s.columns)
                cells.push_back(s.selection.contains(base->index(r, c)));
            chosen.push_back(std::move(cells));
        }
    }
    // The lambda owns its copies of the head, the column list, the rows and the selection map; the
    // view is not read again when it runs.
    return [head = std::move(s.head), columns = std::move(s.columns), products = std::move(products),
            chosen = std::move(chosen)] {
        SelectionTable t = head;
        t.rows.reserve(products.size());
        for (size_t r = 0; r < products.size(); ++r) {
            QStringList cells;
            cells.reserve(qsizetype(columns.size()));
            for (size_t c = 0; c < columns.size(); ++c)
                cells << (chosen.empty() || chosen[r][c] ? productCellText(products[r], columns[c]) : QString());
            t.rows.push_back(std::move(cells));
        }
        return t;
    };
}

// ------------------------------------------------------------------- formats

QString selectionFormatExtension(SelectionFormat format)
{
    switch (format) {
    case SelectionFormat::Text: return QStringLiteral("txt");
    case SelectionFormat::Csv: return QStringLiteral("csv");
    case SelectionFormat::Html: return QStringLiteral("htm");
    case SelectionFormat::Rtf: return QStringLiteral("rtf");
    case SelectionFormat::Xls: return QStringLiteral("xls");
    }
    // A value outside the enum falls through to an empty extension.
    return {};
}

QString selectionFileName(const QString &chosen, SelectionFormat format)
{
    const QString ext = selectionFormatExtension(format);
    // Example: "report" with Csv gives "report.csv", while "report.CSV" is kept as chosen.
    if (chosen.right(3).compare(ext, Qt::CaseInsensitive) == 0)
        return chosen;
    return chosen + QLatin1Char('.') + ext;
}

QByteArray renderSelection(const SelectionTable &table, SelectionFormat format)
{
    switch (format) {
    case SelectionFormat::Text: return renderText(table);
    case SelectionFormat::Csv: return renderCsv(table);
    case SelectionFormat::Html: return renderHtml(table);
    case SelectionFormat::Rtf: return renderRtf(table);
    case SelectionFormat::Xls: return renderXls(table);
    }
    // A format outside the enum gives empty bytes.
    return {};
}

// Only the rows, with no caption line, joined by '\n' and with no break after the last row.
QString selectionClipboardText(const SelectionTable &table)
{
    QString text;
    for (size_t r = 0; r < table.rows.size(); ++r) {
        if (r > 0)
            text += QLatin1Char('\n');
        appendFlatLine(text, table.rows[r]);
    }
    return text;
}

QString selectionClipboardHtml(const SelectionTable &table)
{
    return htmlTable(table, false);
}

namespace {

// The copied cells, rendered as text or HTML only when a program asks the
// clipboard for them: the copy itself stays within a frame on a full table.
class SelectionMimeData : public QMimeData {
public:
    // The snapshot function is held until the first read of either format.
    explicit SelectionMimeData(std::function<SelectionTable()> snapshot) : m_snapshot(std::move(snapshot)) {}

    // Only text/plain and text/html are offered, and hasFormat answers from the same list.
    QStringList formats() const override { return {QStringLiteral("text/plain"), QStringLiteral("text/html")}; }
    bool hasFormat(const QString &mimeType) const override { return formats().contains(mimeType); }

protected:
    // Any other type yields an invalid variant.
    QVariant retrieveData(const QString &mimeType, QMetaType) const override
    {
        const bool text = mimeType == QLatin1String("text/plain");
        if (!text && mimeType != QLatin1String("text/html"))
            return {};
        // The snapshot runs once, on the first request for either format, and is dropped at once
        // to free the rows it holds; later requests reuse the cached table.
        if (!m_table) {
            m_table = m_snapshot();
            m_snapshot = {};
        }
        return text ? selectionClipboardText(*m_table) : selectionClipboardHtml(*m_table);
    }

private:
    // Both members are mutable because the caching happens inside the const retrieveData.
    mutable std::function<SelectionTable()> m_snapshot;
    mutable std::optional<SelectionTable> m_table;
};

} // namespace

// Wraps a table already built; the function only returns a copy of it.
QMimeData *selectionMimeData(const SelectionTable &table)
{
    return new SelectionMimeData([table] { return table; });
}

// QSaveFile writes to a temporary file and commit moves it into place, so a failed write leaves
// any existing file at path as it was. When error is given, it receives the file's error text.
bool writeSelectionFile(const QString &path, const SelectionTable &table, SelectionFormat format, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = renderSelection(table, format);
    // A short write counts as a failure too, and cancelWriting then discards the temporary file.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

// ------------------------------------------------------------------- entries

void selectAllRows(QTableView *view)
{
    if (!view)
        return;
    view->setFocus();
    const QAbstractItemView::SelectionMode mode = view->selectionMode();
    // selectAll runs only in modes that allow more than one row, so a single-selection grid keeps
    // its selection.
    if (mode == QAbstractItemView::ExtendedSelection || mode == QAbstractItemView::MultiSelection)
        view->selectAll();
}

void copySelection(QTableView *view)
{
    if (!view)
        return;
    view->setFocus();
    // The clipboard takes ownership of the data object. Only the snapshot is made here; the texts
    // are built when another program asks for them.
    QGuiApplication::clipboard()->setMimeData(new SelectionMimeData(selectionSnapshot(*view)));
}

std::unique_ptr<QFileDialog> createSelectionSaveDialog(QWidget *parent)
{
    // Opens in the folder of the last accepted save, or in the dialog's default while there is
    // none.
    auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("Сохранение выделения"), lastSaveFolder());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The dialog must not confirm overwriting, because the extension is appended later;
    // saveSelection asks about the completed name instead.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setNameFilters({
        QStringLiteral("Text files (*.txt)"),
        QStringLiteral("Comma separated values (*.csv)"),
        QStringLiteral("HTML file (*.htm)"),
        QStringLiteral("Rich Text Format (*.rtf)"),
        QStringLiteral("Microsoft Excel Workbook (*.xls)"),
    });
    dialog->selectFile(QStringLiteral("File1"));
    return dialog;
}

bool saveSelection(QTableView *view, const QString &chosenName, int filterIndex, MessageSink &sink)
{
    // filterIndex must be 1 to 5, matching the dialog's filter order and the enum values; the 0
    // that an unmatched filter produces is refused here.
    if (!view || chosenName.isEmpty() || filterIndex < 1 || filterIndex > 5)
        return false;
    const auto format = SelectionFormat(filterIndex);
    const QString path = selectionFileName(chosenName, format);
    // Existence is checked on the completed name, so "report" with the CSV filter asks about
    // report.csv.
    if (QFileInfo::exists(path)) {
        const Message question{captions::Confirmation,
                               QStringLiteral("Файл ") + QDir::toNativeSeparators(path)
                                   + QStringLiteral(" уже существует.\r\nЗаменить его ?"),
                               MessageIcon::Question, MessageButtons::YesNo};
        if (sink.show(question) != MessageAnswer::Yes)
            return false;
    }
    QString error;
    // The table is built at save time from the view's current selection.
    if (!writeSelectionFile(path, selectionTable(*view), format, &error)) {
        sink.error(QStringLiteral("Ошибка записи файла ") + QDir::toNativeSeparators(path) + kCrLf + error);
        return false;
    }
    return true;
}

void saveSelectionAs(QWidget *parent, QTableView *view, MessageSink &sink)
{
    if (!view)
        return;
    view->setFocus();
    const std::unique_ptr<QFileDialog> dialog = createSelectionSaveDialog(parent);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        return;
    // The folder is remembered as soon as a file is chosen, even when the save is then declined or
    // fails.
    lastSaveFolder() = dialog->directory().absolutePath();
    // The filter's position plus one is its format number; a filter text that is not found gives
    // 0, which saveSelection rejects.
    const int filterIndex = int(dialog->nameFilters().indexOf(dialog->selectedNameFilter())) + 1;
    saveSelection(view, files.first(), filterIndex, sink);
}

} // namespace kvelto
