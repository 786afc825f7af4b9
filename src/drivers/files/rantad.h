#pragma once
// "ЧПМ Ранта-Д" (kind 23): the steps of filedevices.h over its serial line.

#include "core/currency.h"
#include "exchange/drivers.h"

#include <QByteArray>
#include <unordered_map>

namespace kvelto {
class TDevice;
namespace files {
class XmlDocument;
}
namespace files::rantad {

constexpr int Kind = 23;

bool checkVersion(TDevice &dev);
bool loadProducts(TDevice &dev, const ProgressProc &progress);
bool productCount(TDevice &dev, int &count);
bool loadJournal(TDevice &dev, const ProgressProc &progress);
void release(TDevice &dev);

// The downloaded base file as a document: its first line between a root
// element's tags. False when that is not well-formed.
bool parseBaseFile(const QByteArray &file, XmlDocument &doc);
// The downloaded journal (tags as bytes 0x01..0x1A) summed per product
// number; false when it is not a journal the program understands.
bool parseJournalFile(const QByteArray &file, std::unordered_map<int64_t, Currency> &totals);
void registerDriver();

} // namespace files::rantad
} // namespace kvelto
