#pragma once
// dBASE III tables (.dbf) of our own: the header with its field descriptors
// and language-driver (code page) byte, records with their deletion flag,
// and the values of character (C), numeric (N), logical (L) and date (D)
// fields. Numbers are read and written with '.' and never through the
// locale. A table lives in memory; files are read whole and written
// atomically.

#include "core/currency.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvelto {

// Language-driver bytes of the two code pages the program writes.
enum class DbfCodePage : uint8_t { None = 0x00, Cp866 = 0x65, Cp1251 = 0xC9 };

struct DbfField {
    QString name;      // up to 10 characters
    char type = 'C';   // 'C', 'N', 'L' or 'D'
    int length = 1;    // 1..254 ('L' 1, 'D' 8)
    int decimals = 0;  // below the length
    int offset = 0;    // in the record, after the deletion flag
};

class DbfTable {
public:
    DbfTable() = default;
    explicit DbfTable(DbfCodePage codePage) : m_codePage(uint8_t(codePage)) {}

    // ---- Layout ----
    // Adds a field; only while the table has no records. Refuses (false, with
    // the reason in `error`) an empty or too long name, a duplicate name
    // (ignoring case), an unknown type, a length outside 1..254 (L: 1, D: 8)
    // and decimals not below the length.
    bool addField(const QString &name, char type, int length, int decimals = 0, QString *error = nullptr);
    int fieldCount() const { return int(m_fields.size()); }
    const DbfField &field(int i) const { return m_fields[size_t(i)]; }
    // Index of the field named `name` ignoring case; -1 when none.
    int fieldIndex(QStringView name) const;
    int recordLength() const { return m_recordLength; }

    uint8_t languageDriver() const { return m_codePage; }
    void setLanguageDriver(uint8_t ldid) { m_codePage = ldid; }
    // Texts are in code page 866 when the byte says so, else in 1251.
    bool is866() const { return m_codePage == uint8_t(DbfCodePage::Cp866) || m_codePage == 0x26; }
    QDate lastUpdate() const { return m_lastUpdate; }

    // ---- Records ----
    int recordCount() const { return m_recordCount; }
    void reserve(int records);
    // Appends a record of blanks; returns its index.
    int appendRecord();
    // Appends `count` records of blanks at once; returns the first index.
    int appendRecords(int count);
    // Drops every record (keeping the memory for the next ones).
    void clearRecords();
    bool isDeleted(int record) const;
    void setDeleted(int record, bool deleted);
    // Removes the deleted records.
    void pack();

    // ---- Values ----
    // The field's bytes as stored.
    QByteArrayView raw(int record, int field) const;
    // Character text without trailing blanks; other types: the stored text
    // without surrounding blanks.
    QString text(int record, int field) const;
    // Numbers: empty or unreadable cells give nothing.
    std::optional<double> number(int record, int field) const;
    std::optional<Currency> currency(int record, int field) const;
    // Logical: T/t/Y/y true, F/f/N/n false, anything else nothing.
    std::optional<bool> logical(int record, int field) const;
    QDate date(int record, int field) const;

    // Setters return false and leave the cell as it was when the value does
    // not fit the field (text longer than a character field, more whole digits
    // than a numeric field holds). Numbers are rounded half away from zero to
    // the field's decimals and written right-aligned with '.'.
    bool setText(int record, int field, QStringView text);
    bool setCurrency(int record, int field, Currency value);
    bool setNumber(int record, int field, double value);
    bool setInteger(int record, int field, int64_t value);
    bool setLogical(int record, int field, bool value);
    bool setDate(int record, int field, QDate value);
    void setNull(int record, int field); // blanks

    // ---- Files ----
    // The whole file: header (last update `date`), records, end mark 0x1A.
    QByteArray toBytes(QDate date = QDate::currentDate()) const;
    // The parts of that file, for writing it without putting it together:
    // the header with its end mark, the records as stored, the end mark.
    // A file written a slice of records at a time takes the header with the
    // file's `recordCount` (-1: the table's own).
    QByteArray headerBytes(QDate date = QDate::currentDate(), int recordCount = -1) const;
    QByteArrayView recordBytes() const { return m_records; }
    static constexpr QByteArrayView FileEnd{"\x1a", 1};
    // Reads a file image. A wrong-kind or damaged image gives nothing, with
    // the reason in `error`.
    static std::optional<DbfTable> fromBytes(QByteArrayView bytes, QString *error = nullptr);
    // The same without copying the records: they stay in `bytes` (a mapped
    // file, say), which must outlive the table. Setting a value copies them.
    static std::optional<DbfTable> viewBytes(QByteArrayView bytes, QString *error = nullptr);
    // Atomic write; false with the system's reason in `error`.
    bool save(const QString &path, QString *error = nullptr, QDate date = QDate::currentDate()) const;
    static std::optional<DbfTable> load(const QString &path, QString *error = nullptr);

private:
    static std::optional<DbfTable> parse(QByteArrayView bytes, QString *error, bool borrow);
    char *cell(int record, int field);
    const char *cell(int record, int field) const;
    bool putRightAligned(int record, int field, const char *digits, size_t n);

    std::vector<DbfField> m_fields;
    int m_recordLength = 1;
    int m_recordCount = 0;
    QByteArray m_records; // recordCount * recordLength bytes
    uint8_t m_codePage = uint8_t(DbfCodePage::Cp1251);
    QDate m_lastUpdate;
};

// Text of a number with `decimals` digits after '.', rounded half away from
// zero; no grouping, no exponent, no "-0".
QByteArray dbfNumberText(double value, int decimals);
QByteArray dbfNumberText(Currency value, int decimals);

} // namespace kvelto
