#include "drivers/alldrivers.h"

#include "drivers/registers/tiros.h"
#include "drivers/registers/ranta.h"
#include "drivers/scanners/scanners.h"

namespace kvelto {

void registerAllDrivers()
{
    registerScannerDrivers();
    registerTirosDrivers();
    registerRantaDrivers();
}

} // namespace kvelto
