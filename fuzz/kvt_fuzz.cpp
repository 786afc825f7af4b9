// Arbitrary bytes as a KVT file read into product rows.

#include "services/importexport.h"

#include <cstdint>

using namespace kvelto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<ProductRow> rows;
    if (parseKvtRows(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), rows))
        for (ProductRow &r : rows)
            validateRow(r, 0, 9);
    return 0;
}
