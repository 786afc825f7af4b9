/*
 * Emulates the register's USB-drive folder. The writers build JOURNAL.XML and GOODS.XML as text by
 * concatenation, and writeFile() prefixes a windows-1251 declaration and encodes the text in code
 * page 1251. readGoods() parses whatever GOODS.XML is in the folder, ignoring its declared
 * encoding. The index files are only written and tested for existence.
 */
#include "sim/files/usbdrive.h"

#include "core/codepage.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

namespace kvelto::sim {

namespace {

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";

void writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QByteArray(kDecl) + codepage::toCp1251(text));
}

// Escapes only &, < and >, with & first so the entities added after it are not escaped again.
// Quotes stay, as escaped values go only into element text.
QString esc(const QString &s)
{
    QString o = s;
    o.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    o.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    o.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return o;
}

} // namespace

UsbDriveFolder::UsbDriveFolder(QString folder, int registerNumber) : m_folder(std::move(folder)), m_number(registerNumber)
{
    QDir().mkpath(m_folder);
}

QString UsbDriveFolder::path(const char *name) const
{
    return m_folder + QLatin1Char('/') + QString::fromLatin1(name);
}

void UsbDriveFolder::writeJournal(const std::vector<DriveDay> &days) const
{
    // The register number is zero-padded to 8 digits: 1234 gives kkm="00001234".
    QString t = QStringLiteral("<journal kkm=\"%1\">\r\n").arg(m_number, 8, 10, QLatin1Char('0'));
    for (const DriveDay &d : days) {
        t += QStringLiteral("<wday status=\"%1\">\r\n").arg(d.status);
        for (const DriveCheck &c : d.checks) {
            t += QStringLiteral("<check type=\"%1\">").arg(c.type);
            for (const DriveRec &r : c.recs) {
                t += QStringLiteral("<rec><code>") + esc(r.code) + QStringLiteral("</code>");
                // The quantity element is written only when the optional holds a value.
                if (r.quantity)
                    t += QStringLiteral("<quantity>") + esc(*r.quantity) + QStringLiteral("</quantity>");
                t += QStringLiteral("</rec>");
            }
            t += QStringLiteral("</check>\r\n");
        }
        t += QStringLiteral("</wday>\r\n");
    }
    t += QStringLiteral("</journal>\r\n");
    writeFile(path("JOURNAL.XML"), t);
}

void UsbDriveFolder::writeGoods(const std::vector<DriveProduct> &products) const
{
    QString t = QStringLiteral("<dataroot>\r\n");
    for (const DriveProduct &p : products) {
        t += QStringLiteral("<GOODS><CODE>%1</CODE>").arg(p.number);
        // Goes by hasBarcode alone: an empty barcode with the flag set still gives an empty
        // BARCODE element.
        if (p.hasBarcode)
            t += QStringLiteral("<BARCODE>") + esc(p.barcode) + QStringLiteral("</BARCODE>");
        t += QStringLiteral("<PRICE>") + esc(p.price) + QStringLiteral("</PRICE><NAME>") + esc(p.name)
             + QStringLiteral("</NAME><SECTION_>") + esc(p.section) + QStringLiteral("</SECTION_></GOODS>\r\n");
    }
    t += QStringLiteral("</dataroot>\r\n");
    writeFile(path("GOODS.XML"), t);
}

void UsbDriveFolder::writeIndexFiles() const
{
    for (const char *n : {"CODE.IDX", "BARCODE.IDX"}) {
        QFile f(path(n));
        if (f.open(QIODevice::WriteOnly))
            f.write("IDX");
    }
}

bool UsbDriveFolder::hasIndexFiles() const
{
    // True when either index file exists.
    return QFile::exists(path("CODE.IDX")) || QFile::exists(path("BARCODE.IDX"));
}

QByteArray UsbDriveFolder::goodsBytes() const
{
    QFile f(path("GOODS.XML"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::optional<std::vector<DriveProduct>> UsbDriveFolder::readGoods() const
{
    QFile f(path("GOODS.XML"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    // The register reads the file as code page 1251, whatever it declares.
    const qsizetype declEnd = bytes.indexOf("?>");
    // The file must start with "<?xml" and contain "?>". Only what follows the first "?>" is
    // decoded from code page 1251 and parsed, so the declared encoding never applies.
    if (!bytes.startsWith("<?xml") || declEnd < 0)
        return std::nullopt;
    QXmlStreamReader xml(codepage::fromCp1251(bytes.mid(declEnd + 2)));
    std::vector<DriveProduct> out;
    DriveProduct cur;
    QString field;
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            // Depth 1 is the root, whatever its name, and each depth-2 element begins a product.
            // hasBarcode is cleared so that a product without BARCODE reads back as having none.
            if (depth == 2) {
                cur = DriveProduct{};
                cur.hasBarcode = false;
            } else if (depth == 3) {
                field = xml.name().toString();
                // readElementText() consumes the field's end tag, which therefore never reaches
                // the end branch; depth is lowered here instead. A field with child elements makes
                // the reader fail, and the result is nothing.
                const QString text = xml.readElementText();
                --depth;
                // A non-numeric CODE reads as 0, unknown names are ignored, and any name starting
                // with SECTION fills section.
                if (field == QLatin1String("CODE"))
                    cur.number = text.toInt();
                else if (field == QLatin1String("BARCODE")) {
                    cur.barcode = text;
                    cur.hasBarcode = true;
                } else if (field == QLatin1String("PRICE"))
                    cur.price = text;
                else if (field == QLatin1String("NAME"))
                    cur.name = text;
                else if (field.startsWith(QLatin1String("SECTION")))
                    cur.section = text;
            }
        } else if (xml.isEndElement()) {
            // A product is kept when its own end tag closes it at depth 2.
            if (depth == 2)
                out.push_back(cur);
            --depth;
        }
    }
    if (xml.hasError())
        return std::nullopt;
    return out;
}

} // namespace kvelto::sim
