/*
 * Connects a device environment to the running program: the real clock, lines built from the ini
 * file, and Qt event processing.
 */
#include "services/programenvironment.h"

#include "exchange/device.h"

#include <QCoreApplication>

namespace kvelto {

void installProgramEnvironment(DeviceEnvironment &env, const IniFile &ini)
{
    env.clock = &RealClock::instance();
    env.lineFactory = iniLineFactory(ini, RealClock::instance());
    env.processEvents = [] { QCoreApplication::processEvents(); };
    env.ini = &ini;
}

} // namespace kvelto
