#pragma once
// Record-line text files: one table record per line, each field written as
// "Name=value" in double quotes, items separated by commas, code page 1251,
// CR LF line ends. Shared by the device list, the base mirror files and the
// exchange mapping files.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <limits>
#include <vector>

namespace kvelto {

class MessageSink;

// A table as the record-line files see it: named fields in order, rows of
// display texts.
class RecordTable {
public:
    virtual ~RecordTable() = default;
    virtual const QStringList &fieldNames() const = 0;
    virtual int rowCount() const = 0;
    // Appends the display text of one cell to `out` (nothing for an empty cell).
    virtual void appendText(int row, int field, QString &out) const = 0;

    // Loading a file, all or nothing: beginLoad(), loadRecord() for every
    // record of the file, then endLoad(true) to put the records in force or
    // endLoad(false) to keep the table as it was before beginLoad().
    // The most records a file may hold.
    virtual int maxRecords() const { return std::numeric_limits<int>::max(); }
    virtual void beginLoad() = 0;
    // values[i] belongs to fieldNames()[i], a null view for a field the
    // record does not hold. Values that do not parse leave the cell empty.
    // False refuses the whole file; `why` then says why.
    virtual bool loadRecord(const std::vector<QStringView> &values, QString &why) = 0;
    virtual void endLoad(bool keep) = 0;
};

// Writes every row of `table` to `path` atomically. On failure shows
// "Не удается создать файл <path>" (caption "Ошибка") through `sink` when it
// is given, leaves any existing file untouched and returns false.
bool SaveTableToFile(const RecordTable &table, const QString &path, MessageSink *sink);

enum class LoadResult {
    Loaded,
    Missing,    // no such file: nothing shown
    Unreadable, // "Не удается открыть файл <path>"
    Refused,    // not a record-line file of this table: "Неверный формат файла <path>" and why
};

// Loads the records of `path` into `table` (see RecordTable). Blank lines
// are no records. A file is refused, leaving the table as it was, when it
// holds binary data (a NUL byte), when its first record lacks the table's
// first field (the number of every record-line table), when it holds more
// records than the table takes, or when the table refuses a record. Every
// outcome but Loaded and Missing is shown through `sink` (caption "Ошибка").
LoadResult loadRecordFile(RecordTable &table, const QString &path, MessageSink *sink);

// loadRecordFile, true when loaded.
bool LoadTableFromFile(RecordTable &table, const QString &path, MessageSink *sink);

namespace recordline {
// One line (without its line end) from the texts of one row.
QString formatLine(const RecordTable &table, int row);
// Splits one line into the values of `fieldNames`: views into `line`, or into
// `storage` for the values whose escapes were undone. A field the line does
// not hold gives a null view.
std::vector<QStringView> parseLine(QStringView line, const QStringList &fieldNames,
                                   std::vector<QString> &storage);
// Value escapes, see recordline.cpp.
void appendEscaped(QStringView value, QString &out);
QString unescape(QStringView value);
} // namespace recordline

} // namespace kvelto
