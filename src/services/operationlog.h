#pragma once
// The operation log: after a product-base read or write whose switch is on,
// an entry with the date, time, active base, range and every product of the
// range is appended to the text "KVTLog.txt", kept only packed as the single
// entry of "Kvelto.log" in the work folder.
//
// The text is unpacked into memory, never into the work folder; the new
// archive is written beside the old one and renamed over it. An archive that
// cannot be read (or whose first entry is not "KVTLog.txt") is never
// overwritten: the entry is dropped with a message at every attempt. When the
// new archive cannot be written, the old one stays as it was and the entry is
// kept in memory for the next write. Appends are made under the archive's
// lock (".Kvelto.log.lock"): read, extended and written by one writer at a time.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace kvelto {

class BaseTable;

class OperationLog {
public:
    static inline const QString EntryName = QStringLiteral("KVTLog.txt");
    static inline const QString FormatError = QStringLiteral("Неверный формат файла Kvelto.log");

    // `archivePath`: the log archive ("Kvelto.log" of the work folder).
    explicit OperationLog(QString archivePath) : m_path(std::move(archivePath)) {}

    // The lines of one entry, code page 1251 with CR LF: 46 hyphens, the date
    // and time, the three-line header, one line per product `first`..`last`
    // (row n is product n), an empty line.
    static QByteArray entry(const QString &header, const BaseTable &table, int first, int last,
                            const QDateTime &now);

    // Appends an entry; false with the message to show in `error`.
    bool write(const QString &header, const BaseTable &table, int first, int last, QString &error,
               const QDateTime &now = QDateTime::currentDateTime());

    // Entries that could not be written yet.
    bool hasPending() const { return !m_pending.isEmpty(); }

    // Unpacks the log text of `archivePath` to `target`: validated first,
    // written atomically; only the entry "KVTLog.txt" is taken, whatever
    // other names the archive holds.
    static bool unpack(const QString &archivePath, const QString &target, QString &error);
    // The log text of `archivePath`, validated.
    static bool logText(const QString &archivePath, QByteArray &text, QString &error);

private:
    // The log text of the archive (empty when there is none), or false.
    bool readText(QByteArray &text, QString &error) const;

    QString m_path;
    QByteArray m_pending;
};

} // namespace kvelto
