/*
 * Turns a code string into a vector barcode and draws it. chooseSymbology picks EAN-13 for 12
 * digits, or for 13 digits whose last one is the right check digit, and Code 128 for anything
 * else. encodeBarcode has libzint render the symbol as rectangles, then rescales them to module
 * units across and to 0..1 down, so each consumer can stretch them into any box. barcodeModule
 * fixes the module width with 20 modules kept for quiet zones, and paintBarcode centres the bars
 * in the box and writes the text beneath them.
 */
#include "reports/barcode.h"

#include <QPainter>
#include <algorithm>
#include <memory>
#include <zint.h>

namespace kvelto::reports {

namespace {

bool digitsOnly(const QString &s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

struct SymbolDeleter {
    void operator()(zint_symbol *s) const { ZBarcode_Delete(s); }
};

} // namespace

// Weights run 1,3,1,3… from the leftmost digit; d must hold at least 12 digits. Example
// 400638133393: the sum is 89, so (10 - 9) % 10 = 1; the outer % 10 turns a remainder of 0 into 0
// rather than 10.
int ean13CheckDigit(QStringView d)
{
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (d[i].unicode() - '0') * (i % 2 ? 3 : 1);
    return (10 - sum % 10) % 10;
}

Symbology chooseSymbology(const QString &code)
{
    if (!digitsOnly(code))
        return Symbology::Code128;
    if (code.size() == 12)
        return Symbology::Ean13;
    // digitsOnly has passed, so code[12] is 0..9. A 13-digit code with a wrong check digit is not
    // rejected; it falls through to Code 128.
    if (code.size() == 13 && code[12].unicode() - '0' == ean13CheckDigit(code))
        return Symbology::Ean13;
    return Symbology::Code128;
}

BarcodeImage encodeBarcode(const QString &code)
{
    BarcodeImage img;
    img.symbology = chooseSymbology(code);
    img.text = code;
    // A 12-digit code gets its check digit appended, so zint and the printed text both carry all
    // 13 digits.
    if (img.symbology == Symbology::Ean13 && code.size() == 12)
        img.text = code + QString::number(ean13CheckDigit(code));
    // An empty string counts as digits only and is sized 0, so it has already become Code 128 with
    // empty text.
    if (code.isEmpty()) {
        img.error = QStringLiteral("пустой код");
        return img;
    }
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) {
        img.error = QStringLiteral("нет памяти");
        return img;
    }
    symbol->symbology = img.symbology == Symbology::Ean13 ? BARCODE_EANX : BARCODE_CODE128;
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = 0;
    const QByteArray data = (img.symbology == Symbology::Ean13 ? img.text : code).toUtf8();
    const int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char *>(data.constData()),
                                                     int(data.size()), 0);
    // Codes from zint below ZINT_ERROR are warnings and still give bars.
    if (rc >= ZINT_ERROR || !symbol->vector || !symbol->vector->rectangles) {
        img.error = QString::fromLatin1(symbol->errtxt);
        return img;
    }
    // Bounding box of all bars, so the result starts at 0 whatever offset zint used.
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
    for (const zint_vector_rect *r = symbol->vector->rectangles; r; r = r->next) {
        minX = std::min<double>(minX, r->x);
        maxX = std::max<double>(maxX, r->x + r->width);
        minY = std::min<double>(minY, r->y);
        maxY = std::max<double>(maxY, r->y + r->height);
    }
    // The box width divided by the symbol's width in modules gives the size of one module.
    // Dividing by it turns zint's units into modules. A width of 0 is treated as 1.
    const int modules = symbol->width > 0 ? symbol->width : 1;
    const double unit = (maxX - minX) / modules;
    const double height = maxY - minY;
    if (unit <= 0 || height <= 0) {
        img.error = QStringLiteral("пустой символ");
        return img;
    }
    // x and width are in modules; y and height are fractions of the full bar height.
    for (const zint_vector_rect *r = symbol->vector->rectangles; r; r = r->next)
        img.bars.emplace_back((r->x - minX) / unit, (r->y - minY) / height, r->width / unit, r->height / height);
    img.modules = modules;
    img.ok = true;
    return img;
}

double barcodeModule(const BarcodeImage &image, double width, double maxModule)
{
    // The extra 20 modules keep a 10-module quiet zone on each side. An EAN-13 symbol has 95
    // modules, so in 57.5 mm it gets 57.5 / 115 = 0.5 mm per module.
    const double module = width / (image.modules + 20);
    return maxModule > 0 ? std::min(module, maxModule) : module;
}

void paintBarcode(QPainter &painter, const QRectF &rect, const BarcodeImage &image, bool showText, const QFont &font,
                  double maxModule)
{
    painter.save();
    painter.setClipRect(rect);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // A failed encoding is drawn as a frame with its text in it. For EAN-13 this is the completed
    // 13 digits.
    if (!image.ok) {
        painter.drawRect(rect);
        painter.drawText(rect, Qt::AlignCenter | Qt::TextWordWrap, image.text);
        painter.restore();
        return;
    }
    // The text band is one font line high, but never more than a third of the box.
    const double textHeight = showText ? std::min(rect.height() / 3, QFontMetricsF(font, painter.device()).height()) : 0;
    const double module = barcodeModule(image, rect.width(), maxModule);
    // When maxModule caps the module, the bars are narrower than the box and are centred in it.
    const double left = rect.left() + (rect.width() - image.modules * module) / 2;
    const QRectF area(left, rect.top(), image.modules * module, rect.height() - textHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (const QRectF &b : image.bars)
        painter.drawRect(QRectF(area.left() + b.left() * module, area.top() + b.top() * area.height(),
                                b.width() * module, b.height() * area.height()));
    if (showText) {
        painter.setPen(Qt::black);
        painter.drawText(QRectF(rect.left(), area.bottom(), rect.width(), textHeight), Qt::AlignCenter, image.text);
    }
    painter.restore();
}

} // namespace kvelto::reports
