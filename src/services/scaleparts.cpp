// The network scale's steps of the base operations: its object, bound by
// name, is connected before the products and released after them.

#include "drivers/scales/larm.h"
#include "services/externalparts.h"

namespace kvelto {

bool ExternalParts::scaleConnect(TDevice &dev) { return larm::connect(dev); }

void ExternalParts::scaleDisconnect(TDevice &) { larm::disconnect(); }

bool ExternalParts::scaleBeginExchange(TDevice &) { return larm::beginExchange(); }

void ExternalParts::scaleStopExchange(TDevice &) { larm::stopExchange(); }

} // namespace kvelto
