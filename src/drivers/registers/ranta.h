#pragma once
// Installs the drivers of the "Ранта" registers: kinds 6 "ККМ Ранта-А",
// 19 "ККМ Ранта-Б" and 16 "ККМ Ранта-В".

namespace kvelto {

void registerRantaDrivers();

} // namespace kvelto
