// Arbitrary bytes as a dBASE file. A file that is read must give every value
// without crashing, survive a pack, and write out to bytes that read back to
// the same fields and records.

#include "core/dbf.h"

#include <cstdint>
#include <cstdlib>

using namespace kvelto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto table = DbfTable::fromBytes(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!table)
        return 0;
    for (int r = 0; r < table->recordCount() && r < 64; ++r) {
        for (int f = 0; f < table->fieldCount(); ++f) {
            (void)table->text(r, f);
            (void)table->number(r, f);
            (void)table->currency(r, f);
            (void)table->logical(r, f);
            (void)table->date(r, f);
        }
    }
    const QByteArray again = table->toBytes(QDate(2026, 1, 1));
    const auto back = DbfTable::fromBytes(again);
    if (!back || back->recordCount() != table->recordCount() || back->fieldCount() != table->fieldCount())
        std::abort();
    for (int r = 0; r < table->recordCount() && r < 64; ++r)
        for (int f = 0; f < table->fieldCount(); ++f)
            if (back->raw(r, f) != table->raw(r, f))
                std::abort();
    table->pack();
    for (int r = 0; r < table->recordCount(); ++r)
        if (table->isDeleted(r))
            std::abort();
    return 0;
}
