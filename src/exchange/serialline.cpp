/*
 * Provides the default polling wait of a serial line, the port names used in messages, and the
 * choice of line from the "Ports" map in Kvelto.ini. A "sim:" path gives a socket line to the
 * emulator; any other path gives a termios line.
 */
#include "exchange/serialline.h"

#include <algorithm>

#include "core/ini.h"
#include "exchange/clock.h"
#include "exchange/socketline.h"
#include "exchange/termiosline.h"

namespace kvelto {

bool SerialLine::waitQueued(int n, int timeoutMs, Clock &clock)
{
    // With timeoutMs 50 and a clock at 1000 µs, the deadline is 51000 µs.
    const int64_t deadline = clock.nowUs() + int64_t(timeoutMs) * 1000;
    for (;;) {
        // The count is checked before the deadline, so a zero time-out still returns true when
        // enough bytes are already waiting.
        if (queued() >= n)
            return true;
        const int64_t now = clock.nowUs();
        if (now >= deadline)
            return false;
        // Sleeps 100 µs at a time, and less near the end, so the last sleep stops at the deadline.
        clock.sleepUs(std::min<int64_t>(100, deadline - now));
    }
}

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
    // Without an entry, COM1 maps to /dev/ttyS0 and COM n to ttyS n-1.
    return QStringLiteral("/dev/ttyS") + QString::number(comNum - 1);
}

std::unique_ptr<SerialLine> makeSerialLine(const IniFile &ini, int comNum, int baud, Clock &clock)
{
    const QString path = resolvePortPath(ini, comNum);
    // A "sim:" entry names the socket of a line served by the device
    // emulator program (kvelto-sim); that line carries the ninth bit.
    if (path.startsWith(QLatin1String("sim:")))
        return std::make_unique<SocketLine>(path.mid(4), comPortName(comNum), baud, clock);
    return std::make_unique<TermiosLine>(path, comPortName(comNum), baud, clock);
}

} // namespace kvelto
