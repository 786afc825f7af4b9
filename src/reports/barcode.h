#pragma once
// Barcodes of the label report, encoded by libzint: EAN-13 for 12 digits or
// for 13 digits whose check digit is right, Code 128 for anything else. A
// code no symbology can carry yields no bars; the caller shows the text.

#include <QFont>
#include <QRectF>
#include <QString>
#include <vector>

class QPainter;

namespace kvelto::reports {

enum class Symbology { Ean13, Code128 };

// The check digit of the first 12 digits of an EAN-13 code.
int ean13CheckDigit(QStringView twelveDigits);
Symbology chooseSymbology(const QString &code);

struct BarcodeImage {
    bool ok = false;
    Symbology symbology = Symbology::Code128;
    QString text;              // what the bars carry (EAN-13: all 13 digits)
    std::vector<QRectF> bars;  // in modules; x from 0, y from 0 to 1
    double modules = 0;        // width of the symbol in modules
    QString error;             // why there are no bars
};

BarcodeImage encodeBarcode(const QString &code);

// Draws the bars (with a quiet zone of 10 modules each side) in `rect`,
// the text under them when `showText`; a code without bars is written in
// the frame of `rect` instead. Modules are at most `maxModule` wide (0: no
// limit); narrower symbols are centred. Never fails.
void paintBarcode(QPainter &painter, const QRectF &rect, const BarcodeImage &image, bool showText, const QFont &font,
                  double maxModule = 0);
// The width of a module for a symbol in `width` with its quiet zones.
double barcodeModule(const BarcodeImage &image, double width, double maxModule);

} // namespace kvelto::reports
