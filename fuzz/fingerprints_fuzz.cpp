// Arbitrary bytes as a file of product fingerprints: reading must not crash;
// a text it takes must write back to a text that reads the same, and a text
// it refuses must leave what was read before untouched.

#include "fuzzsupport.h"
#include "services/fingerprints.h"

#include <QByteArray>

#include <cstdint>

using namespace kvelto;
using kvelto::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    ProductFingerprints fp;
    fp.reset({1, 2, 3, 4, QStringLiteral("/dev/ttyS0"), QStringLiteral("x")});
    fp.set(7, 0x1234, 1);
    const QByteArray before = fp.serialize();
    if (!fp.parse(input)) {
        check(fp.serialize() == before, "a refused text changed the fingerprints");
        return 0;
    }
    const QByteArray written = fp.serialize();
    ProductFingerprints back;
    check(back.parse(written), "a written text does not read back");
    check(back.serialize() == written, "a written text reads back otherwise");
    return 0;
}
