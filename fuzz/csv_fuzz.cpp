// Arbitrary bytes as a CSV product file in every separator and quote mode:
// reading and validating must not crash, and values written by the CSV
// writer (the input cut at NUL bytes) must split back to the same bytes.

#include "core/codepage.h"
#include "services/exchangefiles.h"
#include "services/importexport.h"

#include <cstdint>
#include <cstdlib>

using namespace kvelto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char separators[] = {';', ':', '|', '/', '\\', '\t', ','};
    ExchangeOptions o;
    o.separator = separators[data[0] % 7];
    o.mark = data[0] & 0x08;
    o.dos866 = data[0] & 0x10;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);

    std::vector<ImportRecord> records = parseCsvRecords(bytes, defaultCsvLayout(), o);
    for (ImportRecord &r : records) {
        validateImportRecord(r, data[0] & 0x20);
        ProductRow row;
        importRecordToRow(r, true, row);
    }

    // Writer and reader agree on every value list.
    std::vector<QByteArray> values;
    for (QByteArrayView v : bytes.toByteArray().split('\0'))
        values.push_back(v.toByteArray());
    CsvLineWriter writer(o.separator, o.mark);
    QByteArray line;
    std::vector<QByteArray> expected;
    for (const QByteArray &v : values) {
        const QString text = codepage::fromCp1251(v);
        writer.append(text, false, line);
        expected.push_back(codepage::toCp1251(text));
    }
    writer.finish(line);
    line.chop(2);
    if (!o.mark && expected.back().isEmpty())
        return 0; // an empty last value gives no column
    const std::vector<QByteArray> columns = splitCsvLine(line, o.separator, o.mark);
    if (columns != expected)
        std::abort();
    return 0;
}
