#pragma once
// Registers and receipt printers that keep their product base and sales
// journal as XML files: "ЧПМ Ранта-Д" (kind 23), which sends them over its
// serial line, and "ЧПМ Ранта-Е" (kind 24) and "ККМ Ранта-Г" (kind 25),
// which show up as a removable drive in their "MSD-устройство" mode.
//
// Around the per-product operations of the device object a base operation
// runs the steps below: find the device, load its product file or journal,
// and, after a base write, hand the new product file over. Each step returns
// whether it succeeded and leaves ExchangeError. The state of a device (its
// drive, the loaded document and its cursor, the products written so far)
// lives from its first step until release().

#include "exchange/drivers.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace kvelto {

class TDevice;

namespace files {

// The folders where removable volumes are mounted, in search order. Tests
// can replace the lister; without one the folders the environment variable
// KVELTO_VOLUMES lists (separated by ':') are searched, and without that the
// mount points below /media, /run/media and /mnt.
using VolumeLister = std::function<QStringList()>;
void setVolumeLister(VolumeLister lister);
QStringList mountedVolumes();

// Kind 23: checks the firmware version on the open line (error 28 below
// 1.02, error 2 without an answer). Kinds 24, 25: finds the drive whose
// JOURNAL.XML carries the device's register number (KKMNum); error 27 when
// none does.
bool locateDevice(TDevice &dev);
// Kind 23: downloads the base file (error 2), `progress` advancing per
// block. Kinds 24, 25: reads GOODS.XML from the drive (errors 30 and 26).
// The products are then read in ascending order by ReadTovar.
bool loadProducts(TDevice &dev, const ProgressProc &progress = {});
// Number of products in the loaded product file (error 26 without one).
bool productCount(TDevice &dev, int &count);
// Kind 23: downloads and converts the journal file (errors 2 and 26).
// Kinds 24, 25: reads JOURNAL.XML from the drive (errors 30 and 26). The
// totals are then read by ReadUchet.
bool loadJournal(TDevice &dev, const ProgressProc &progress = {});
// Puts the products handed to WriteTovar on the drive as GOODS.XML, in place
// of the old file only once the new one is complete and on the medium, and
// removes the device's index files (error 29).
bool storeProducts(TDevice &dev);
// Drops the products handed to WriteTovar: the device keeps its old base.
// Always fails with error 29 and a text saying so (kind 26: with the text
// as the detail of tiros13::errorDetail()).
bool discardProducts(TDevice &dev);
// Forgets the device's drive, documents and pending products.
void release(TDevice &dev);

// Installs the drivers of kinds 23, 24, 25 and 26 (tiros13.h).
void registerFileDrivers();

} // namespace files
} // namespace kvelto
