// Arbitrary bytes as "Kvelto.ini" read for its [Ports] map: every port
// number resolves to a path (the map's value, or /dev/ttyS<n-1> without
// one) and a line is made for it without opening anything.

#include "core/ini.h"
#include "exchange/clock.h"
#include "exchange/serialline.h"
#include "exchange/socketline.h"
#include "fuzzsupport.h"

#include <algorithm>

using namespace kvelto;
using kvelto::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const IniFile ini(fuzz::inputFile("ports_fuzz", "Kvelto.ini", data, size));
    static VirtualClock clock;
    uint32_t extra = 0;
    for (size_t i = 0; i < std::min<size_t>(size, 4); ++i)
        extra = extra * 256 + data[i];
    for (int com : {1, 2, 9, 10, 16, 99999, int(extra % 100000), -1, 0}) {
        const QString resolved = resolvePortPath(ini, com);
        check(!resolved.isEmpty(), "every port resolves");
        const QString mapped = ini.readString(QStringLiteral("Ports"), QStringLiteral("COM") + QString::number(com));
        check(mapped.isEmpty() ? resolved == QStringLiteral("/dev/ttyS") + QString::number(com - 1) : resolved == mapped,
              "the map's value, else the default device");
        const auto line = makeSerialLine(ini, com, 9600, clock);
        check(line && !line->isOpen(), "a line, not opened");
        check(line->name() == comPortName(com), "named after the port number");
        if (resolved.startsWith(QLatin1String("sim:"))) {
            const auto *socket = dynamic_cast<const SocketLine *>(line.get());
            check(socket && socket->socketPath() == resolved.mid(4), "an emulator line on the socket named");
        }
    }
    return 0;
}
