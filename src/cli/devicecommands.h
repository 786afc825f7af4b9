#pragma once
// The small device functions on the command line:
//   read-keys [--out FILE]  the hot-key table of a label scale as CSV
//                           ("KeyNum;TovNum"), on standard output without FILE
//   write-keys [--in FILE]  writes the keys: FILE holds the table in the same
//                           CSV (the header line optional); without it the
//                           scale's own defaults are sent
//   weight                  one reading of the current weight, "0.000" kg
//   barcode                 the last barcode scanned on the terminal
//   lock, unlock            the device's product base

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace kvelto {
class BaseOperations;
class OperationHost;
}

namespace kvelto::cli {

// DATA to FILE (written whole or not at all), or to `out` without FILE;
// false with a message on `err`.
bool writeOutput(const QByteArray &data, const QString &file, FILE *out, FILE *err);

bool isDeviceCommand(const QString &command);
QStringList deviceCommandNames();
bool deviceCommandTakesOut(const QString &command);
bool deviceCommandTakesIn(const QString &command);
// Runs the command on the active base; the exit status.
int runDeviceCommand(const QString &command, const QString &file, BaseOperations &ops, OperationHost &host,
                     FILE *out, FILE *err);

} // namespace kvelto::cli
