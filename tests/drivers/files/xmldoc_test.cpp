// The XML layer of the file-exchange registers: what it refuses and how it
// reads values and writes texts.

#include "drivers/files/xmldoc.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::files;

TEST(XmlDocument, RefusesDocumentsWithADtdAndBrokenText)
{
    XmlDocument doc;
    // A DTD is refused whether it defines entities or points to an outside file, as are unbalanced
    // tags, empty input, control bytes and an undefined entity; each failure leaves the document
    // not loaded.
    for (const char *bad : {
             "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><r>&b;</r>",
             "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"http://127.0.0.1:9/x.dtd\"><r/>",
             "<r><a></r>", "", "\x01\x02\x03", "<r>&undefined;</r>"}) {
        EXPECT_FALSE(doc.parse(QByteArray(bad))) << bad;
        EXPECT_FALSE(doc.loaded());
    }
    ASSERT_TRUE(doc.parse(QByteArrayLiteral("<r><a>1</a><!-- x --><b>2</b>text<a>3</a></r>")));
    // Only elements count, so the comment and the text between b and a are skipped; nextElement by
    // name then finds the second a.
    EXPECT_EQ(elementCount(doc.root()), 3);
    EXPECT_EQ(textOf(nextElement(firstElement(doc.root(), "a"), "a")), QStringLiteral("3"));
}

TEST(XmlDocument, ReadsCodePage1251)
{
    XmlDocument doc;
    // The declaration names windows-1251, so the six bytes after it are read in that code page
    // rather than as UTF-8.
    const QByteArray bytes = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<r><n>")
                             + QByteArray("\xcc\xee\xeb\xee\xea\xee") + QByteArrayLiteral("</n></r>");
    ASSERT_TRUE(doc.parse(bytes));
    EXPECT_EQ(childText(doc.root(), "n"), QString::fromUtf8("Молоко"));
}

TEST(XmlText, EscapesMarkupAndDropsControlCharacters)
{
    // Markup characters become entities, while tab, CR, LF and the 0x7f control character are
    // dropped.
    EXPECT_EQ(escapeXmlText(QString::fromUtf8("Чай \"Б&Б\" <1>\t\r\n'x'\x7f")),
              QString::fromUtf8("Чай &quot;Б&amp;Б&quot; &lt;1&gt;&apos;x&apos;"));
}

TEST(XmlText, ReadsNumbersAsTheDevicesWriteThem)
{
    // Comma and point both serve as the decimal separator and blanks are trimmed; Currency keeps
    // four decimals, so "12,50" is raw 125000. Text that is not a number, or empty text, gives
    // nullopt, and integerOr gives its fallback instead.
    EXPECT_EQ(decimalOf(QStringLiteral("12,50")), Currency::fromRaw(125000));
    EXPECT_EQ(decimalOf(QStringLiteral(" 2.5 ")), Currency::fromRaw(25000));
    EXPECT_EQ(decimalOf(QStringLiteral("abc")), std::nullopt);
    EXPECT_EQ(decimalOf(QString()), std::nullopt);
    EXPECT_EQ(integerOr(QStringLiteral("7"), 1), 7);
    EXPECT_EQ(integerOr(QStringLiteral("x"), 1), 1);
    EXPECT_EQ(integerOr(QString(), 1), 1);
}
