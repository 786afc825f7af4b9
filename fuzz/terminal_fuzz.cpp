// Arbitrary bytes as what the POS terminal sends: a reply frame checked for
// each command and decoded as a product record in both protocol versions,
// and a journal file's text split into lines and fields as the tape reader
// splits them.

#include "core/codepage.h"
#include "mirtel/minipos.h"
#include "services/terminalclient.h"

#include <cstdint>
#include <cstdlib>

using namespace kvelto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (uint8_t command : {uint8_t(5), uint8_t(24), uint8_t(27)}) {
        const int code = mirtel::checkReply(bytes, 1, command);
        if (code != 0 && code != 31 && code != 33)
            std::abort();
        if (code == 0) {
            mirtel::Product p;
            for (int version : {0, 1})
                if (mirtel::decodeProduct(bytes, version, p) && (p.name.size() > 40 || p.barCode.size() > 13))
                    std::abort();
        }
    }
    const QString text = codepage::fromCp1251(bytes);
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QStringList f = terminal::journalFields(line);
        if (f.isEmpty())
            std::abort();
        (void)terminal::journalDate(line.left(12));
    }
    return 0;
}
