/*
 * Registers the scanner drivers by calling each family's registration in turn: A, B, then CD.
 */
#include "exchange/scanners.h"

#include "exchange/familya.h"
#include "exchange/familyb.h"
#include "exchange/familycd.h"

namespace kvelto {

void registerScannerDrivers()
{
    registerFamilyADrivers();
    registerFamilyBDrivers();
    registerFamilyCDDrivers();
}

} // namespace kvelto
