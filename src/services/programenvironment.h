#pragma once
// What the device objects of the running program reach outside themselves:
// the serial ports of the port map, the machine's clock and the event loop.

namespace kvelto {

class IniFile;
struct DeviceEnvironment;

// Fills `env` for the program: lines through the "Ports" map of `ini`
// (which must outlive every use of `env`), the real clock, and
// QCoreApplication::processEvents for the drivers that let events run.
void installProgramEnvironment(DeviceEnvironment &env, const IniFile &ini);

} // namespace kvelto
