#include "exchange/serialline.h"

#include "core/ini.h"
#include "exchange/termiosline.h"

namespace kvelto {

QString comPortName(int comNum)
{
    return (comNum < 10 ? QStringLiteral("COM") : QStringLiteral("\\\\.\\COM")) + QString::number(comNum);
}

QString resolvePortPath(const IniFile &ini, int comNum)
{
    const QString mapped =
        ini.readString(QStringLiteral("Ports"), QStringLiteral("COM") + QString::number(comNum));
    if (!mapped.isEmpty())
        return mapped;
    return QStringLiteral("/dev/ttyS") + QString::number(comNum - 1);
}

std::unique_ptr<SerialLine> makeSerialLine(const IniFile &ini, int comNum, int baud, Clock &clock)
{
    const QString path = resolvePortPath(ini, comNum);
    // A "sim:" entry names the socket of the device emulator program; that
    // line is built together with the emulator.
    if (path.startsWith(QLatin1String("sim:")))
        return nullptr;
    return std::make_unique<TermiosLine>(path, comPortName(comNum), baud, clock);
}

} // namespace kvelto
