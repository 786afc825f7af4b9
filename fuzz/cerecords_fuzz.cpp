// Arbitrary bytes as the records the CE companion library hands over (data
// records, device records, file information) and as the names of its data
// files. Every decoder must take any input; a decoded device record must
// encode to the same fields, a data file name gives a date-time text
// of eleven characters.

#include "drivers/ce/cerecords.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kvelto;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> rec(ce::DataRecSize, 0);
    std::memcpy(rec.data(), data, std::min(size, rec.size()));

    const ce::CeData d = ce::decodeData(rec.data());
    check(d.Code.size() <= 14 && d.Name.size() <= 12 && d.DateTime.size() <= 20, "text fields stay in their sizes");
    check(ce::tapeDateText(d.TapeDate).size() >= 8, "a date text has three pairs");

    const CeDevice dev = ce::decodeDevice(rec.data());
    check(dev.DevName.size() <= 20, "a description holds 20 characters");
    const ce::DeviceRecBytes again = ce::encodeDevice(dev);
    const CeDevice back = ce::decodeDevice(again.b);
    check(back.DevType == dev.DevType && back.DevNum == dev.DevNum && back.DevBaud == dev.DevBaud
              && back.DevFlags == dev.DevFlags && back.DevName.size() == dev.DevName.size(),
          "a device record round-trips");

    (void)ce::decodeFileInfo(rec.data());

    const QString name = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(std::min<size_t>(size, 300)));
    if (const auto stamp = ce::dataFileStamp(name))
        check(stamp->size() == 11, "a stamp text has eleven characters");
    return 0;
}
