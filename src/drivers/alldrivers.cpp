#include "drivers/alldrivers.h"

#include "drivers/registers/tiros.h"
#include "drivers/scales/scales.h"
#include "drivers/scanners/scanners.h"

namespace kvelto {

void registerAllDrivers()
{
    registerScannerDrivers();
    registerTirosDrivers();
    registerScaleDrivers();
}

} // namespace kvelto
