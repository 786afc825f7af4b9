#pragma once
// Record-line text files: one table record per line, each field written as
// "Name=value" in double quotes, items separated by commas, code page 1251,
// CR LF line ends. Shared by the device list, the base mirror files and the
// exchange mapping files.

#include <QString>
#include <QStringList>
#include <QStringView>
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
    virtual void clearRows() = 0;
    // Appends one row; values[i] belongs to fieldNames()[i], an empty view for
    // a missing or empty value. Values that do not parse leave the cell empty.
    virtual void appendRow(const std::vector<QStringView> &values) = 0;
};

// Writes every row of `table` to `path` atomically. On failure shows
// "Не удается создать файл <path>" (caption "Ошибка") through `sink` when it
// is given, leaves any existing file untouched and returns false.
bool SaveTableToFile(const RecordTable &table, const QString &path, MessageSink *sink);

// Replaces the rows of `table` with the records of `path`. Does nothing and
// returns false when the file does not exist; when it cannot be read shows
// "Не удается открыть файл <path>" and returns false leaving the table as it was.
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
