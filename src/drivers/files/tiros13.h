#pragma once
// "ККТ Тирос-13" (kind 26): a networked register that keeps its product base
// as the dBASE table /base/goods.dbf on its own FTP server.
//
// A base write collects the products handed to WriteTovar in the work file
// "TempDBF.dbf" of the program's folder (the folder of Kvelto.ini) and
// sendProducts() uploads it whole, then deletes the register's index files
// so that it builds them again. A base read fetches the table into the work
// file with fetchProducts() and ReadTovar serves record n as product n; the
// work file goes once the last record has been read. The address, user name
// and password are the device's IPAddress ("host" or "host:port"),
// TAdminLogin and TAdminPassword.
//
// Failures: code 2 for the FTP steps, 29 for the work file and the table
// while writing, 30 while reading; the detail of the failure (which step,
// the server's reply) is kept for errorDetail().

#include "core/dbf.h"

#include <QString>

namespace kvelto {
class TDevice;
struct TTovar;
namespace files::tiros13 {

constexpr int Kind = 26;
// Time-out of every FTP call, counted from the last moment anything moved.
constexpr int DefaultTimeoutMs = 2000;
void setTimeoutMs(int ms);
int timeoutMs();

// The work file of this device's operations.
QString workFilePath(const TDevice &dev);

// Downloads the table into the work file; `count` its records.
bool fetchProducts(TDevice &dev, int &count);
// Uploads the products written since product 1, then deletes the index
// files (a reply of 521 to a deletion counts as done). The work file goes
// either way.
bool sendProducts(TDevice &dev);
// Drops the products written so far: the register keeps its old base.
// Always fails with error 29 and a detail saying so.
bool discardProducts(TDevice &dev);
// The detail of the device's last failure; empty after a success.
QString errorDetail(const TDevice &dev);

// The layout of goods.dbf, empty.
DbfTable emptyTable();
// Record `record` (0-based) of a goods.dbf table into `t`; false with the
// reason in `error` when a field is missing or a value cannot be read.
bool productFromTable(const DbfTable &table, int record, TTovar &t, QString &error);

void registerDriver();

} // namespace files::tiros13
} // namespace kvelto
