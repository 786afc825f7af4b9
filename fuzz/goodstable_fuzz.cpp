// Arbitrary bytes as the product table of "ККТ Тирос-13" (goods.dbf): every
// record of a table that reads gives a product or a reason, never a crash,
// and a product read is one the table's columns can hold.

#include "drivers/files/tiros13.h"
#include "fuzzsupport.h"

#include "core/tovar.h"

#include <cstdint>

using namespace kvelto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto table = DbfTable::fromBytes(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!table)
        return 0;
    for (int r = 0; r < table->recordCount() && r < 64; ++r) {
        TTovar t;
        QString error;
        const bool ok = files::tiros13::productFromTable(*table, r, t, error);
        fuzz::check(ok || !error.isEmpty(), "a refused record names its reason");
        if (ok)
            fuzz::check(t.Code == t.Code.trimmed() && t.Name == t.Name.trimmed(), "texts come trimmed");
    }
    return 0;
}
