/*
 * Calls each device family's register function once, in a fixed order: scanners, Tiros, SNMP,
 * Ranta, scales, then file devices.
 */
#include "drivers/alldrivers.h"

#include "drivers/files/filedevices.h"
#include "drivers/registers/tiros.h"
#include "drivers/registers/ranta.h"
#include "drivers/scales/scales.h"
#include "drivers/scanners/scanners.h"
#include "drivers/snmp/netscanners.h"

namespace kvelto {

void registerAllDrivers()
{
    registerScannerDrivers();
    registerTirosDrivers();
    registerSnmpDrivers();
    registerRantaDrivers();
    registerScaleDrivers();
    files::registerFileDrivers();
}

} // namespace kvelto
