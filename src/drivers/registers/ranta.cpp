/*
 * Installs the three Ranta drivers, A, B and V, one after another.
 */
#include "drivers/registers/ranta.h"

#include "drivers/registers/ranta_a.h"
#include "drivers/registers/ranta_b.h"
#include "drivers/registers/ranta_v.h"

namespace kvelto {

void registerRantaDrivers()
{
    rantaa::registerDriver();
    rantab::registerDriver();
    rantav::registerDriver();
}

} // namespace kvelto
