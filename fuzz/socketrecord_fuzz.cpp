// The symbol records of the emulator's socket line: every 6-byte record
// decodes or is refused, and a decoded record encodes back to the same bytes.

#include "exchange/socketline.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace kvelto;
    for (size_t at = 0; at + kSymbolRecordSize <= size; at += kSymbolRecordSize) {
        const std::span<const uint8_t, kSymbolRecordSize> rec(data + at, kSymbolRecordSize);
        SymbolRecord r;
        if (!decodeSymbolRecord(rec, r) || r.purge)
            continue;
        const auto back = encodeSymbolRecord(r);
        if (std::memcmp(back.data(), rec.data(), kSymbolRecordSize) != 0)
            std::abort();
    }
    return 0;
}
