/*
 * Parses XML from memory with libxml2 into a document owned by XmlDocument, and offers free
 * functions that walk its elements and read their text and attributes. parse() sets up libxml2
 * once, reads the bytes without network access, and refuses any document that has a document type
 * declaration or no root element. The nodes handed out by root() and by the walkers point into
 * that document, so they live only as long as it stays loaded. The value helpers turn element text
 * into decimals and integers, and escapeXmlText prepares text for writing between tags.
 */
#include "drivers/files/xmldoc.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>

namespace kvelto::files {

namespace {

// Silences libxml2's default error printing to stderr for the whole program.
void quietErrors(void *, const char *, ...) {}

bool nameIs(const xmlNode *node, const char *name)
{
    // A null name matches any element; otherwise the node's UTF-8 name must match byte for byte,
    // case included.
    return name == nullptr || std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

} // namespace

void XmlDocument::Free::operator()(_xmlDoc *doc) const
{
    xmlFreeDoc(doc);
}

bool XmlDocument::parse(const QByteArray &bytes)
{
    // The old document is dropped first, so a failed parse leaves loaded() false.
    m_doc.reset();
    // xmlReadMemory takes an int length.
    if (bytes.size() > INT_MAX)
        return false;
    // A function-local static runs this set-up once, even with several threads; the error handler
    // it installs holds for the whole process.
    static const bool init = [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, quietErrors);
        return true;
    }();
    (void)init;
    // Without XML_PARSE_NOENT entities stay references; without
    // XML_PARSE_DTDLOAD nothing outside is read; XML_PARSE_NONET forbids the
    // network even so.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    xmlDoc *doc = xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr, options);
    if (doc == nullptr)
        return false;
    // Either subset being present means the text carried a document type declaration.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr || xmlDocGetRootElement(doc) == nullptr) {
        xmlFreeDoc(doc);
        return false;
    }
    m_doc.reset(doc);
    return true;
}

XmlNode *XmlDocument::root() const
{
    return m_doc ? xmlDocGetRootElement(m_doc.get()) : nullptr;
}

XmlNode *firstElement(const XmlNode *node, const char *name)
{
    if (node == nullptr)
        return nullptr;
    for (xmlNode *c = node->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE && nameIs(c, name))
            return c;
    return nullptr;
}

XmlNode *nextElement(const XmlNode *node, const char *name)
{
    if (node == nullptr)
        return nullptr;
    for (xmlNode *c = node->next; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE && nameIs(c, name))
            return c;
    return nullptr;
}

int elementCount(const XmlNode *node)
{
    int n = 0;
    for (XmlNode *c = firstElement(node); c != nullptr; c = nextElement(c))
        ++n;
    return n;
}

bool hasName(const XmlNode *node, const char *name)
{
    return node != nullptr && nameIs(node, name);
}

QString textOf(const XmlNode *node)
{
    if (node == nullptr)
        return {};
    // Only text and CDATA below the node: entity references are not
    // expanded (their text is not part of the value).
    QByteArray bytes;
    // Recurses through child elements by way of the self parameter, so <a>x<b>y</b>z</a> yields
    // xyz.
    const auto collect = [&](const xmlNode *n, auto &&self) -> void {
        for (const xmlNode *c = n->children; c != nullptr; c = c->next) {
            if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr)
                bytes += reinterpret_cast<const char *>(c->content);
            else if (c->type == XML_ELEMENT_NODE)
                self(c, self);
        }
    };
    collect(node, collect);
    return QString::fromUtf8(bytes);
}

QString childText(const XmlNode *node, const char *name, bool *found)
{
    const XmlNode *child = firstElement(node, name);
    if (found != nullptr)
        *found = child != nullptr;
    return textOf(child);
}

QString attributeOf(const XmlNode *node, const char *name)
{
    if (node == nullptr)
        return {};
    // The value is a copy that must be released with xmlFree; only an attribute without a
    // namespace is matched.
    xmlChar *value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar *>(name));
    if (value == nullptr)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return text;
}

std::optional<Currency> decimalOf(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return Currency::parse(t);
}

int integerOr(const QString &text, int fallback)
{
    bool ok = false;
    // " 42 " gives 42; "4x" or "" gives the fallback.
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

QString escapeXmlText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tab, newline and carriage return are below 0x20, so they are dropped too.
        if (u < 0x20 || u == 0x7F)
            continue;
        switch (u) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        case u'\'': out += QStringLiteral("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace kvelto::files
