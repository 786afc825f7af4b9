// The file-device steps of the base operations: the drivers of drivers/files.
#include "services/externalparts.h"

#include "drivers/files/filedevices.h"
#include "drivers/files/tiros13.h"
#include "exchange/device.h"

namespace kvelto {

// Kinds 23, 24 and 25 go straight to the program's file-device drivers. Each step passes on the
// driver's result unchanged.
bool ExternalParts::fileLocate(TDevice &dev)
{
    return files::locateDevice(dev);
}

bool ExternalParts::fileLoadProducts(TDevice &dev, const ProgressProc &progress)
{
    return files::loadProducts(dev, progress);
}

bool ExternalParts::fileProductCount(TDevice &dev, int &count)
{
    return files::productCount(dev, count);
}

bool ExternalParts::fileLoadUchet(TDevice &dev, const ProgressProc &progress)
{
    return files::loadJournal(dev, progress);
}

bool ExternalParts::fileWriteProducts(TDevice &dev)
{
    return files::storeProducts(dev);
}

bool ExternalParts::fileDiscardProducts(TDevice &dev)
{
    return files::discardProducts(dev);
}

void ExternalParts::fileRelease(TDevice &dev)
{
    files::release(dev);
}

// The FTP register of kind 26 uses its own driver, which fills `count` with the products it
// fetched.
bool ExternalParts::ftpFetchProducts(TDevice &dev, int &count)
{
    return files::tiros13::fetchProducts(dev, count);
}

bool ExternalParts::ftpSendProducts(TDevice &dev)
{
    return files::tiros13::sendProducts(dev);
}

QString ExternalParts::errorDetail(const TDevice &dev) const
{
    // Only the FTP register's kind asks its driver, which names the file step that failed; every
    // other kind gets the text held in m_detail.
    return dev.Kind == files::tiros13::Kind ? files::tiros13::errorDetail(dev) : m_detail;
}

} // namespace kvelto
