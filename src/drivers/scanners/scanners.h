#pragma once
// Installs the drivers of every scanner link family for their kinds.

namespace kvelto {

void registerScannerDrivers();

} // namespace kvelto
