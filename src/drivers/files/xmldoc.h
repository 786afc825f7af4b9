#pragma once
// XML files of the file-exchange registers, read with libxml2.
//
// A document is parsed from memory with no network access, no entity
// substitution and no DTD at all: a document carrying a document type
// declaration is refused, so no entity of the file can grow into more text.
// Element walks skip text, comments and processing instructions.

#include "core/currency.h"

#include <QByteArray>
#include <QString>
#include <memory>

struct _xmlDoc;
struct _xmlNode;

namespace kvelto::files {

using XmlNode = _xmlNode;

class XmlDocument {
public:
    XmlDocument() = default;
    // Parses `bytes` (any encoding its declaration names); false when the
    // text is not a well-formed document without a DTD.
    bool parse(const QByteArray &bytes);
    void clear() { m_doc.reset(); }
    bool loaded() const { return m_doc != nullptr; }
    XmlNode *root() const;

private:
    struct Free { void operator()(_xmlDoc *doc) const; };
    std::unique_ptr<_xmlDoc, Free> m_doc;
};

// The first element child of `node` (named `name` when given), or null.
XmlNode *firstElement(const XmlNode *node, const char *name = nullptr);
// The next element sibling of `node` (named `name` when given), or null.
XmlNode *nextElement(const XmlNode *node, const char *name = nullptr);
// Number of element children.
int elementCount(const XmlNode *node);
bool hasName(const XmlNode *node, const char *name);
// Text content of `node` (empty for null).
QString textOf(const XmlNode *node);
// Text content of the first child element named `name`; `found` tells
// whether it exists.
QString childText(const XmlNode *node, const char *name, bool *found = nullptr);
// Value of attribute `name`, empty when absent.
QString attributeOf(const XmlNode *node, const char *name);

// A decimal number written with "." or "," as the decimal point; nullopt when
// the text is not one.
std::optional<Currency> decimalOf(const QString &text);
// An integer as the devices write it; `fallback` when the text is not one.
int integerOr(const QString &text, int fallback);

// Text made safe to place between tags: control characters (below 0x20 and
// 0x7F) dropped, the five markup characters written as entities.
QString escapeXmlText(const QString &text);

} // namespace kvelto::files
