// Barcodes of the labels: the symbology rules, and a rendered label page
// read back by a real decoder (zbarimg).
#include "reports/barcode.h"
#include "reports/reportdata.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include "support/guiapp.h"
#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::reports;

namespace {

} // namespace

// Twelve digits gain a check digit and become EAN-13, thirteen only when the last digit matches
// the computed one; anything else, empty input and full-width digits included, falls back to Code
// 128.
TEST(Barcode, Ean13ForTwelveDigitsOrThirteenWithAValidCheckDigitElseCode128)
{
    const struct { const char *code; Symbology expected; } cases[] = {
        {"460123456789", Symbology::Ean13},
        {"4601234567893", Symbology::Ean13},
        {"4601234567890", Symbology::Code128}, // wrong check digit
        {"46012345678", Symbology::Code128},   // 11 digits
        {"46012345678931", Symbology::Code128},
        {"46012345678A", Symbology::Code128},
        {"0", Symbology::Code128},
        {"", Symbology::Code128},
        {"４６０１２３４５６７８９", Symbology::Code128}, // full-width digits are not digits here
    };
    for (const auto &c : cases)
        EXPECT_EQ(chooseSymbology(QString::fromUtf8(c.code)), c.expected) << c.code;
    // Weights 1 and 3 alternate from the left: 4+0+0+1+3+5 = 13 and 3 × (6+7+0+2+4+6) = 75 make
    // 88, and 10 − 8 gives 2.
    EXPECT_EQ(ean13CheckDigit(u"460700123456"), 2);
}

TEST(Barcode, EncodingGivesBarsOrAReasonNeverACrash)
{
    const BarcodeImage ean = encodeBarcode(QStringLiteral("460123456789"));
    ASSERT_TRUE(ean.ok) << ean.error.toStdString();
    EXPECT_EQ(ean.text, QStringLiteral("4601234567893"));
    // An EAN-13 symbol is 95 modules wide, and the check digit of the twelve digits, 3, is
    // appended to the text.
    EXPECT_EQ(ean.modules, 95);
    const BarcodeImage code128 = encodeBarcode(QStringLiteral("AB-12"));
    ASSERT_TRUE(code128.ok);
    EXPECT_EQ(code128.symbology, Symbology::Code128);
    // Code 128 covers ASCII only, so Cyrillic text yields an error and no bars, as does an empty
    // code.
    for (const char *bad : {"", "Молоко"}) {
        const BarcodeImage img = encodeBarcode(QString::fromUtf8(bad));
        EXPECT_FALSE(img.ok) << bad;
        EXPECT_FALSE(img.error.isEmpty()) << bad;
        EXPECT_TRUE(img.bars.empty());
    }
}

TEST(Barcode, ARenderedLabelPageDecodesBackToTheProductCodes)
{
    testsupport::guiApp();
    std::vector<LabelRow> labels = {
        {QStringLiteral("Молоко"), Currency::fromRaw(899000), QStringLiteral("460123456789")},
        {QStringLiteral("Хлеб"), Currency::fromRaw(520000), QStringLiteral("4607001234562")},
        {QStringLiteral("Весовой"), Currency(), QStringLiteral("0")},
        {QStringLiteral("Длинный код"), Currency(), QStringLiteral("46012345678901234")},
        {QStringLiteral("Кириллица"), Currency(), QStringLiteral("КОД-1")}, // no bars, the page still renders
        {QStringLiteral("Неверная КС"), Currency(), QStringLiteral("4601234567890")},
    };
    QTemporaryDir dir;
    const QString tmplPath = dir.filePath(QStringLiteral("Barcode.frf"));
    ASSERT_TRUE(installDefaultTemplates(dir.path(), nullptr));
    QString message;
    const auto report = makeReport(tmplPath, labelData(labels), reportVariables(ReportKind::Labels, {}, {}), &message);
    ASSERT_TRUE(report) << message.toStdString();
    ASSERT_EQ(report->pages.size(), 1u);

    const double dpi = 300;
    // An A4 page at 300 dpi is 2480 × 3507 pixels; the same resolution, 11811 dots per metre, is
    // recorded in the image.
    QImage page(int(210 / 25.4 * dpi), int(297 / 25.4 * dpi), QImage::Format_RGB32);
    page.setDotsPerMeterX(int(dpi / 0.0254));
    page.setDotsPerMeterY(int(dpi / 0.0254));
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        paintPage(painter, *report, 0);
    }
    const QString png = dir.filePath(QStringLiteral("labels.png"));
    ASSERT_TRUE(page.save(png));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("-q"), png});
    ASSERT_TRUE(zbar.waitForFinished(60000)) << "zbarimg (Debian zbar-tools) did not run";
    // zbarimg prints one line per symbol found, type then data, and sorting makes the order on the
    // page irrelevant; the Cyrillic label has no bars, the thirteen digits with a wrong check read
    // back as Code 128, and the twelve digits as EAN-13 with check digit 3.
    QStringList decoded = QString::fromUtf8(zbar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    decoded.sort();
    const QStringList expected{QStringLiteral("CODE-128:0"), QStringLiteral("CODE-128:4601234567890"),
                               QStringLiteral("CODE-128:46012345678901234"), QStringLiteral("EAN-13:4601234567893"),
                               QStringLiteral("EAN-13:4607001234562")};
    EXPECT_EQ(decoded, expected);
}
