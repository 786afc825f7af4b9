#pragma once
// Single-byte code pages of files and device lines: 1251 (files, INI, most
// devices), 866 (some device images and exchange files) and KOI-7 N2 (names
// in the images of the older scanners).

#include <QByteArray>
#include <QString>

namespace kvelto::codepage {

// Code page 1251. Characters the code page lacks are written as '?'.
QString fromCp1251(QByteArrayView bytes);
// The same into `out`, reusing its memory (for loops over many values).
void fromCp1251(QByteArrayView bytes, QString &out);
QByteArray toCp1251(QStringView text);
char toCp1251(QChar c); // one character; '?' when unmappable

// Code page 866.
QString fromCp866(QByteArrayView bytes);
void fromCp866(QByteArrayView bytes, QString &out);
QByteArray toCp866(QStringView text);

// KOI-7 N2: Cyrillic letters (either case) to 0x60..0x7F, Latin a..z to
// upper case, everything else unchanged (Ё and ё included). Input and output
// are code page 1251 bytes on the host side.
QByteArray cp1251ToKoi7N2(QByteArrayView cp1251);
QByteArray koi7N2ToCp1251(QByteArrayView koi7);

} // namespace kvelto::codepage
