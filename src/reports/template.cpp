/*
 * Parses the XML report template format into a ReportTemplate, using a single-pass Parser that
 * walks a QXmlStreamReader one start element at a time. run reads the attributes of the <report>
 * root, then each <page> and <band>; each band reads its <text>, <line> and <barcode> children
 * along with their character content. Any violation throws a private Failure whose text carries
 * the reader's current line number, and parse turns it into nullopt plus that message. Once the
 * elements are read, run checks that margins and repeating bands still leave room on the page.
 * referencesIn pulls the bracketed names out of a text, and references gathers them from every
 * element.
 */
#include "reports/template.h"

#include <QLocale>
#include <QXmlStreamReader>

namespace kvelto::reports {

namespace {

// Indexed by int(BandKind), so the order must match the enum: pageHeader, title, columnHeader,
// detail, summary, pageFooter.
const char *const kBandNames[BandKindCount] = {"pageHeader", "title", "columnHeader", "detail", "summary", "pageFooter"};

// Thrown by fail and caught only in ReportTemplate::parse, so any nesting depth can abandon
// parsing without passing error codes back up.
struct Failure {
    QString text;
};

class Parser {
public:
    // m_empty is taken from the raw bytes before the reader consumes anything; input of only
    // whitespace counts as empty.
    explicit Parser(const QByteArray &xml) : m_xml(xml), m_empty(xml.trimmed().isEmpty()) {}

    ReportTemplate run()
    {
        ReportTemplate t;
        // Checked first, so a blank file gets its own message instead of the missing-root one.
        if (m_empty)
            fail(QStringLiteral("файл пуст"));
        // nextElement skips whitespace and comments, so the first start element found must be
        // report or parsing stops.
        if (!nextElement() || m_xml.name() != QLatin1String("report"))
            fail(QStringLiteral("корневой элемент должен быть <report>"));
        // The attributes are read while the reader still sits on the <report> start tag; an absent
        // title keeps the default already in t.
        t.title = text(QStringLiteral("title"), t.title);
        t.dataset = text(QStringLiteral("dataset"), QString());
        // Only default and pageWidth are accepted; an absent zoom means default, so fitWidth stays
        // false.
        const QString zoom = text(QStringLiteral("zoom"), QStringLiteral("default"));
        if (zoom != QLatin1String("default") && zoom != QLatin1String("pageWidth"))
            fail(QStringLiteral("zoom: ожидается default или pageWidth"));
        t.fitWidth = zoom == QLatin1String("pageWidth");
        // One flag per BandKind enforces the at-most-one-band-of-each-kind rule.
        bool seen[BandKindCount] = {};
        // nextElement returns false at </report>, which ends the loop; nothing after the root
        // element is read.
        while (nextElement()) {
            if (m_xml.name() == QLatin1String("page"))
                readPage(t);
            else if (m_xml.name() == QLatin1String("band")) {
                // readBand consumes the band and all of its children up to </band>.
                Band b = readBand(t);
                if (seen[int(b.kind)])
                    fail(QStringLiteral("полоса %1 задана дважды").arg(QLatin1String(bandKindName(b.kind))));
                seen[int(b.kind)] = true;
                t.bands.push_back(std::move(b));
            } else
                fail(QStringLiteral("неизвестный элемент <%1>").arg(m_xml.name()));
        }
        // Reports a reader error that ended the loop through atEnd rather than through an Invalid
        // token.
        if (m_xml.hasError())
            fail(m_xml.errorString());
        // Only the bands printed on every page count: page header, column header and page footer.
        // Example: A4 height 297, margins 10 and 10, header 20, footer 10 gives 297 − 20 − 30 =
        // 247, which passes.
        double used = 0;
        for (const Band &b : t.bands)
            used += b.kind == BandKind::Detail || b.kind == BandKind::Summary || b.kind == BandKind::Title ? 0 : b.height;
        if (t.pageSize.height() - t.marginTop - t.marginBottom - used <= 0)
            fail(QStringLiteral("заголовки и подвал страницы не оставляют места для строк"));
        // Example: width 148 with left margin 80 and right margin 70 gives −2, which fails.
        if (t.contentWidth() <= 0)
            fail(QStringLiteral("поля страницы шире самой страницы"));
        return t;
    }

    // The line number comes from the reader's current position, so it points at the element being
    // read. [[noreturn]] lets callers such as choice end without a return.
    [[noreturn]] void fail(const QString &why)
    {
        throw Failure{QStringLiteral("строка %1: %2").arg(m_xml.lineNumber()).arg(why)};
    }

private:
    // The next start element inside the current one; false at its end.
    bool nextElement()
    {
        // Reaching the end of input returns false just as an end tag does, so run's loop also
        // stops on truncated input and the hasError check reports it.
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndElement:
                return false;
            // DTDs and entity references are refused outright rather than skipped.
            case QXmlStreamReader::DTD:
            case QXmlStreamReader::EntityReference:
                fail(QStringLiteral("DTD и сущности не допускаются"));
            // Whitespace between elements is ignored; any other text there is an error.
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace())
                    fail(QStringLiteral("текст вне элемента"));
                break;
            case QXmlStreamReader::Invalid:
                fail(m_xml.errorString());
            // Comments, processing instructions and the start-of-document token are skipped.
            default:
                break;
            }
        }
        return false;
    }

    // A present but empty attribute returns an empty string, not def.
    QString text(const QString &name, const QString &def)
    {
        const auto a = m_xml.attributes();
        return a.hasAttribute(name) ? a.value(name).toString() : def;
    }
    // Parsed in the C locale, so the decimal separator is always a dot, and surrounding spaces are
    // trimmed. The negated range test also rejects NaN. Example: height="0.4" against a minimum of
    // 0.5 fails.
    double number(const QString &name, double def, double min, double max)
    {
        const auto a = m_xml.attributes();
        if (!a.hasAttribute(name))
            return def;
        bool ok = false;
        const double v = QLocale::c().toDouble(a.value(name).trimmed(), &ok);
        if (!ok || !(v >= min && v <= max))
            fail(QStringLiteral("%1: ожидается число от %2 до %3").arg(name).arg(min).arg(max));
        return v;
    }
    // Only the exact lowercase words are accepted: "1" or "True" fail, and an absent attribute
    // gives def.
    bool flag(const QString &name, bool def)
    {
        const QString v = text(name, def ? QStringLiteral("true") : QStringLiteral("false"));
        if (v != QLatin1String("true") && v != QLatin1String("false"))
            fail(QStringLiteral("%1: ожидается true или false").arg(name));
        return v == QLatin1String("true");
    }
    // A value must match an option name exactly; the failure message lists all the names. def is
    // returned only when the attribute is absent, so it may lie outside the options, as readBand's
    // BandKind(-1) does.
    template <class E>
    E choice(const QString &name, E def, std::initializer_list<std::pair<const char *, E>> options)
    {
        const auto a = m_xml.attributes();
        if (!a.hasAttribute(name))
            return def;
        QStringList names;
        for (const auto &[n, e] : options) {
            if (a.value(name) == QLatin1String(n))
                return e;
            names << QLatin1String(n);
        }
        fail(QStringLiteral("%1: ожидается одно из %2").arg(name, names.join(QStringLiteral(", "))));
    }

    // The size preset comes first, then width and height override it, then orientation swaps them.
    // Example: size="A5" with orientation="landscape" gives 148×210 transposed to 210×148. A
    // second <page> builds on the values of the first.
    void readPage(ReportTemplate &t)
    {
        const QString size = text(QStringLiteral("size"), QString());
        if (size == QLatin1String("A4"))
            t.pageSize = {210, 297};
        else if (size == QLatin1String("A5"))
            t.pageSize = {148, 210};
        else if (!size.isEmpty())
            fail(QStringLiteral("size: ожидается A4 или A5 (или width и height)"));
        t.pageSize.setWidth(number(QStringLiteral("width"), t.pageSize.width(), 20, 2000));
        t.pageSize.setHeight(number(QStringLiteral("height"), t.pageSize.height(), 20, 2000));
        if (choice(QStringLiteral("orientation"), false, {{"portrait", false}, {"landscape", true}}))
            t.pageSize.transpose();
        // −1 is outside the allowed 0..500 and therefore marks an absent margin. Each side's own
        // attribute still wins: margin="5" with margin-left="20" gives left 20 and 5 for the
        // others.
        const double all = number(QStringLiteral("margin"), -1, 0, 500);
        t.marginLeft = number(QStringLiteral("margin-left"), all >= 0 ? all : t.marginLeft, 0, 500);
        t.marginTop = number(QStringLiteral("margin-top"), all >= 0 ? all : t.marginTop, 0, 500);
        t.marginRight = number(QStringLiteral("margin-right"), all >= 0 ? all : t.marginRight, 0, 500);
        t.marginBottom = number(QStringLiteral("margin-bottom"), all >= 0 ? all : t.marginBottom, 0, 500);
        t.fontFamily = text(QStringLiteral("font"), t.fontFamily);
        t.fontSize = number(QStringLiteral("font-size"), t.fontSize, 1, 200);
        // <page> must be empty; a false result here has consumed its end tag.
        if (nextElement())
            fail(QStringLiteral("<page> не содержит элементов"));
    }

    Band readBand(const ReportTemplate &t)
    {
        Band b;
        b.kind = choice(QStringLiteral("kind"), BandKind(-1),
                        {{"pageHeader", BandKind::PageHeader}, {"title", BandKind::Title},
                         {"columnHeader", BandKind::ColumnHeader}, {"detail", BandKind::Detail},
                         {"summary", BandKind::Summary}, {"pageFooter", BandKind::PageFooter}});
        // The −1 default from choice marks a band without kind.
        if (int(b.kind) < 0)
            fail(QStringLiteral("у полосы нет kind"));
        // Bounded by the page height as known when the band is read, so only <page> settings
        // placed before the bands take effect here.
        b.height = number(QStringLiteral("height"), -1, 0.5, t.pageSize.height());
        if (b.height < 0)
            fail(QStringLiteral("у полосы нет height"));
        // Truncated to int: "2.7" gives 2 columns.
        b.columns = int(number(QStringLiteral("columns"), 1, 1, 50));
        b.columnWidth = number(QStringLiteral("column-width"), 0, 0, t.pageSize.width());
        // Bands other than detail must keep the defaults of 1 column and width 0.
        if (b.kind != BandKind::Detail && (b.columns != 1 || b.columnWidth != 0))
            fail(QStringLiteral("columns и column-width есть только у полосы detail"));
        while (nextElement())
            b.elements.push_back(readElement(t));
        return b;
    }

    Element readElement(const ReportTemplate &t)
    {
        Element e;
        const auto name = m_xml.name();
        if (name == QLatin1String("text"))
            e.kind = ElementKind::Text;
        else if (name == QLatin1String("line"))
            e.kind = ElementKind::Line;
        else if (name == QLatin1String("barcode"))
            e.kind = ElementKind::Barcode;
        else
            fail(QStringLiteral("неизвестный элемент <%1>").arg(name));
        // Positions and sizes are limited to the page size as known at this point.
        const double w = t.pageSize.width(), h = t.pageSize.height();
        if (e.kind == ElementKind::Line) {
            // A line's rectangle is built from its two end points; any point left out defaults to
            // 0.
            e.rect = QRectF(QPointF(number(QStringLiteral("x1"), 0, 0, w), number(QStringLiteral("y1"), 0, 0, h)),
                            QPointF(number(QStringLiteral("x2"), 0, 0, w), number(QStringLiteral("y2"), 0, 0, h)));
        } else {
            // A box defaults to 10×5 mm at the band's top-left corner.
            e.rect = QRectF(number(QStringLiteral("left"), 0, 0, w), number(QStringLiteral("top"), 0, 0, h),
                            number(QStringLiteral("width"), 10, 0.1, w), number(QStringLiteral("height"), 5, 0.1, h));
        }
        // The default 0 lies outside 1..200 but is returned only when the attribute is absent; it
        // means the template's own font size.
        e.fontSize = number(QStringLiteral("font-size"), 0, 1, 200);
        e.bold = flag(QStringLiteral("bold"), false);
        e.italic = flag(QStringLiteral("italic"), false);
        e.align = choice(QStringLiteral("align"), HAlign::Left,
                         {{"left", HAlign::Left}, {"center", HAlign::Center}, {"right", HAlign::Right}});
        e.valign = choice(QStringLiteral("valign"), VAlign::Center,
                          {{"top", VAlign::Top}, {"center", VAlign::Center}, {"bottom", VAlign::Bottom}});
        e.wrap = flag(QStringLiteral("wrap"), false);
        e.frame = flag(QStringLiteral("frame"), false);
        e.lineWidth = number(QStringLiteral("line-width"), e.lineWidth, 0, 10);
        // −1 when absent; otherwise an integer from 0 to 4, truncated.
        e.decimals = int(number(QStringLiteral("decimals"), -1, 0, 4));
        e.yes = text(QStringLiteral("yes"), e.yes);
        e.no = text(QStringLiteral("no"), e.no);
        e.showText = flag(QStringLiteral("show-text"), true);
        // The content: text only, no child elements.
        QString content;
        // Character data is concatenated up to the element's own end tag; comments inside are
        // skipped.
        while (!m_xml.atEnd()) {
            const auto token = m_xml.readNext();
            if (token == QXmlStreamReader::Characters)
                content += m_xml.text();
            else if (token == QXmlStreamReader::EndElement)
                break;
            else if (token == QXmlStreamReader::StartElement)
                fail(QStringLiteral("<%1> не содержит элементов").arg(name));
            else if (token == QXmlStreamReader::EntityReference || token == QXmlStreamReader::DTD)
                fail(QStringLiteral("DTD и сущности не допускаются"));
            else if (token == QXmlStreamReader::Invalid)
                fail(m_xml.errorString());
        }
        e.text = content;
        return e;
    }

    QXmlStreamReader m_xml;
    bool m_empty;
};

} // namespace

// k must be a valid enumerator, since it indexes kBandNames directly.
const char *bandKindName(BandKind k) { return kBandNames[int(k)]; }

// Returns the first band of the kind, or nullptr; the parser guarantees there is at most one.
const Band *ReportTemplate::band(BandKind k) const
{
    for (const Band &b : bands)
        if (b.kind == k)
            return &b;
    return nullptr;
}

std::optional<ReportTemplate> ReportTemplate::parse(const QByteArray &xml, QString *error)
{
    Parser p(xml);
    try {
        return p.run();
    } catch (const Failure &f) {
        if (error)
            *error = f.text;
        return std::nullopt;
    }
}

// Example: "[[x] [Price]" skips the doubled bracket, passes the lone "]" and yields only "Price".
// An unclosed "[" ends the scan, names are trimmed, and "[]" yields an empty name.
QStringList referencesIn(const QString &text)
{
    QStringList out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('['))
            continue;
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('[')) {
            ++i;
            continue;
        }
        const qsizetype end = text.indexOf(QLatin1Char(']'), i + 1);
        if (end < 0)
            break;
        out << text.mid(i + 1, end - i - 1).trimmed();
        i = end;
    }
    return out;
}

// Order is band by band, then element by element within each band.
QStringList ReportTemplate::references() const
{
    QStringList out;
    for (const Band &b : bands)
        for (const Element &e : b.elements)
            out << referencesIn(e.text);
    return out;
}

} // namespace kvelto::reports
