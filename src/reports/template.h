#pragma once
// Report templates: a small XML format of bands (page header, title, column
// header, detail, summary, page footer) holding texts, lines and barcodes
// placed in millimetres, with [Name] references to fields and variables.
// The format is described in src/reports/templates/README.md.

#include <QByteArray>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kvelto::reports {

enum class BandKind { PageHeader, Title, ColumnHeader, Detail, Summary, PageFooter };
constexpr int BandKindCount = 6;
const char *bandKindName(BandKind k); // "pageHeader", ...

enum class ElementKind { Text, Line, Barcode };
enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

struct Element {
    ElementKind kind = ElementKind::Text;
    QRectF rect;          // mm, relative to the band (lines: from top-left to bottom-right)
    QString text;         // with [Name] references; a barcode's code
    double fontSize = 0;  // points; 0: the template's
    bool bold = false;
    bool italic = false;
    HAlign align = HAlign::Left;
    VAlign valign = VAlign::Center;
    bool wrap = false;
    bool frame = false;
    double lineWidth = 0.2; // mm, lines and frames
    int decimals = -1;      // fixed decimals for money and real values; -1: their own
    QString yes = QStringLiteral("Да"), no = QStringLiteral("Нет");
    bool showText = true;   // barcodes: the code written under the bars
};

struct Band {
    BandKind kind = BandKind::Detail;
    double height = 0;  // mm
    int columns = 1;    // detail only: records side by side (labels)
    double columnWidth = 0; // mm; 0: the page's width shared out
    std::vector<Element> elements;
};

struct ReportTemplate {
    QString title = QStringLiteral("Отчет");
    QString dataset;     // data source the template is made for; empty: any
    bool fitWidth = false; // preview zoomed to the page width
    QSizeF pageSize{210, 297}; // mm
    double marginLeft = 10, marginTop = 10, marginRight = 10, marginBottom = 10;
    QString fontFamily = QStringLiteral("DejaVu Sans");
    double fontSize = 9;
    std::vector<Band> bands; // at most one of each kind

    const Band *band(BandKind k) const;
    double contentWidth() const { return pageSize.width() - marginLeft - marginRight; }

    // Parses a template; nullopt with a message (line and reason) for text
    // that is not one. DTDs and entities are refused.
    static std::optional<ReportTemplate> parse(const QByteArray &xml, QString *error);
    // Every [Name] reference of the template, in order of appearance.
    QStringList references() const;
};

// The reference names in a text ("[[" stands for a literal "[").
QStringList referencesIn(const QString &text);

} // namespace kvelto::reports
