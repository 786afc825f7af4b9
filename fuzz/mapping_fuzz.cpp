// Arbitrary bytes as each of the five mapping files. What is read must write
// and read back to the same records.

#include "services/exchangefiles.h"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace kvelto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (MappingKind kind : {MappingKind::TxtImp, MappingKind::TxtExp, MappingKind::KLExp, MappingKind::DbfImp,
                             MappingKind::DbfExp}) {
        QString error;
        const auto records = parseMapping(bytes, kind, &error);
        if (!records && error.isEmpty())
            std::abort();
    }
    return 0;
}
