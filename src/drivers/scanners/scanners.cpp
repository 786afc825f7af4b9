/*
 * Registers the driver sets of families A, B and C/D, in that order.
 */
#include "drivers/scanners/scanners.h"

#include "drivers/scanners/familya.h"
#include "drivers/scanners/familyb.h"
#include "drivers/scanners/familycd.h"

namespace kvelto {

void registerScannerDrivers()
{
    registerFamilyADrivers();
    registerFamilyBDrivers();
    registerFamilyCDDrivers();
}

} // namespace kvelto
