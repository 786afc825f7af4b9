#pragma once
// Installs the drivers of every device family for their kinds. Each family
// folder offers one register function; this is the only place that lists them.

namespace kvelto {

void registerAllDrivers();

} // namespace kvelto
