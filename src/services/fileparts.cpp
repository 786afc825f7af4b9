// The file-device steps of the base operations: the drivers of drivers/files.
#include "services/externalparts.h"

#include "drivers/files/filedevices.h"
#include "exchange/device.h"

namespace kvelto {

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

} // namespace kvelto
