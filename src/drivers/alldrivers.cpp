#include "drivers/alldrivers.h"

#include "drivers/scanners/scanners.h"

namespace kvelto {

void registerAllDrivers()
{
    registerScannerDrivers();
}

} // namespace kvelto
