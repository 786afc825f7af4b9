/*
 * Installs the scale drivers of kinds 7, 14, 21 and 22 by calling each module's registration once.
 */
#include "drivers/scales/scales.h"

#include "drivers/scales/kvim.h"
#include "drivers/scales/larm.h"
#include "drivers/scales/lm30.h"
#include "drivers/scales/tirosv5.h"

namespace kvelto {

void registerScaleDrivers()
{
    registerLm30Driver();
    registerTirosV5Driver();
    registerLarmDriver();
    registerKvimDriver();
}

} // namespace kvelto
