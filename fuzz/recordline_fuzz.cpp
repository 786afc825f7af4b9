// Arbitrary bytes as a record-line file read into the product table. A file
// the table refuses changes no row; what was read must save and read back to
// the same cell texts, and saving that again must give the same bytes.

#include "core/basetable.h"
#include "core/messages.h"
#include "core/recordline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kvelto;

namespace {

class CountingSink : public MessageSink {
public:
    MessageAnswer show(const Message &) override
    {
        ++count;
        return MessageAnswer::Ok;
    }
    int count = 0;
};

QString scratchFolder()
{
    // tmpfs keeps the per-input file writes (and their syncs) cheap.
    static const QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                       ? QStringLiteral("/dev/shm/recordline_fuzz-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/recordline_fuzz-XXXXXX"));
    return dir.path();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    return f.readAll();
}

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// Some rows of a table, as a table of their own for saving.
class RowsOf final : public RecordTable {
public:
    RowsOf(const BaseTable &table, const std::vector<int> &rows) : m_table(table), m_rows(rows) {}
    const QStringList &fieldNames() const override { return m_table.fieldNames(); }
    int rowCount() const override { return int(m_rows.size()); }
    void appendText(int row, int field, QString &out) const override { m_table.appendText(m_rows[size_t(row)], field, out); }
    void beginLoad() override {}
    bool loadRecord(const std::vector<QStringView> &, QString &) override { return false; }
    void endLoad(bool) override {}

private:
    const BaseTable &m_table;
    const std::vector<int> &m_rows;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString folder = scratchFolder();
    const QString input = folder + QStringLiteral("/input.txt");
    const QString first = folder + QStringLiteral("/first.bsd");
    const QString second = folder + QStringLiteral("/second.bsd");
    {
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    CountingSink sink;
    static BaseTable loaded, again;
    loaded.fillInitial();
    // A file the table refuses leaves every row as it was, and says why.
    if (loadRecordFile(loaded, input, &sink) != LoadResult::Loaded) {
        check(sink.count == 1, "one message for a refused file");
        for (int r = 0; r < loaded.rowCount(); ++r)
            check(loaded.row(r) == initialRow(r + 1), "a refused file changes nothing");
        return 0;
    }
    check(sink.count == 0, "no message for a loaded file");
    // Only the rows the input changed go through the round trip; the others
    // are the start rows.
    std::vector<int> changed;
    for (int r = 0; r < loaded.rowCount(); ++r) {
        check(loaded.row(r).Number == r + 1, "rows keep their numbers");
        if (!(loaded.row(r) == initialRow(r + 1)))
            changed.push_back(r);
    }

    check(SaveTableToFile(RowsOf(loaded, changed), first, &sink), "first save");
    again.fillInitial();
    check(LoadTableFromFile(again, first, &sink), "load of the first save");
    for (int r : changed) {
        for (int f = 0; f < BaseFieldCount; ++f) {
            const BaseField field = BaseField(f);
            check(again.row(r).text(field) == loaded.row(r).text(field), "cell text");
            check(again.row(r).isNull(field) == loaded.row(r).isNull(field), "empty cell");
        }
    }

    check(SaveTableToFile(RowsOf(again, changed), second, &sink), "second save");
    check(readAll(first) == readAll(second), "bytes of the two saves");
    return 0;
}
