/*
 * Formats operation-log entries as code page 1251 text and appends them to the single entry of a
 * packed archive. write takes the archive's file lock, reads the whole text into memory through
 * readText, adds any pending entries and the new one, and has WriteSingle replace the archive. If
 * the write fails, the added bytes stay in m_pending and go first in the next write. logText and
 * unpack read the log text from any archive, looking for the entry by name.
 */
#include "services/operationlog.h"

#include "core/atomicfile.h"
#include "core/basetable.h"
#include "core/codepage.h"
#include "core/filelock.h"
#include "services/logarchive.h"

#include <QFileInfo>

namespace kvelto {

namespace {

// The fields written for each product, in this order, each followed by ';'.
constexpr BaseField kLoggedFields[] = {BaseField::Number, BaseField::Name, BaseField::Price, BaseField::Section,
                                       BaseField::Code,   BaseField::TG,   BaseField::Vesi,  BaseField::Uchet};

// Opens the archive and checks that its first entry is the log text.
bool openLog(TZLBArchive &archive, const QString &path)
{
    ArchiveEntry first;
    // GetEntry runs only after a successful open. A first entry with another name makes readText
    // fail, so write never replaces an archive of that kind.
    return archive.OpenArchive(path) && archive.GetEntry(0, first) && first.name == OperationLog::EntryName;
}

} // namespace

QByteArray OperationLog::entry(const QString &header, const BaseTable &table, int first, int last,
                               const QDateTime &now)
{
    QString text = QString(46, QLatin1Char('-')) + QStringLiteral("\r\n");
    text += now.toString(QStringLiteral("dd.MM.yy")) + QStringLiteral("  ") + now.toString(QStringLiteral("hh:mm"))
            + QStringLiteral("\r\n");
    text += header + QStringLiteral("\r\n");
    // Product numbers are 1-based. Numbers with no row are skipped: first = 0, last = 3 on a
    // two-row table gives rows 0 and 1 only.
    for (int number = first; number <= last; ++number) {
        const int row = number - 1;
        if (row < 0 || row >= table.rowCount())
            continue;
        for (BaseField f : kLoggedFields) {
            table.row(row).appendText(f, text);
            text += QLatin1Char(';');
        }
        text += QStringLiteral("\r\n");
    }
    text += QStringLiteral("\r\n");
    return codepage::toCp1251(text);
}

bool OperationLog::readText(QByteArray &text, QString &error) const
{
    text.clear();
    // A missing archive counts as an empty log, so the first write creates it.
    if (!QFileInfo::exists(m_path))
        return true;
    TZLBArchive archive;
    if (!openLog(archive, m_path) || !archive.ExtractToMemory(0, text)) {
        error = FormatError;
        return false;
    }
    return true;
}

bool OperationLog::write(const QString &header, const BaseTable &table, int first, int last, QString &error,
                         const QDateTime &now)
{
    // Read, appended to and written under the log's lock, so that entries
    // of programs (or bases worked on side by side) writing at once all stay.
    const FileLockGuard guard(m_path);
    QByteArray text;
    if (!readText(text, error))
        return false;
    // Pending entries keep their order ahead of the new one. A failed read returns before this
    // line, so the new entry is dropped and the pending ones stay as they were.
    const QByteArray added = m_pending + entry(header, table, first, last, now);
    TZLBArchive archive;
    if (!archive.WriteSingle(m_path, EntryName, text + added)) {
        // All of `added` is kept, both the older pending entries and the new one.
        m_pending = added;
        error = archive.errorText();
        return false;
    }
    m_pending.clear();
    return true;
}

bool OperationLog::logText(const QString &archivePath, QByteArray &text, QString &error)
{
    TZLBArchive archive;
    if (!archive.OpenArchive(archivePath)) {
        error = archive.errorText();
        return false;
    }
    // Unlike readText, the entry is found by name in any position.
    const int index = archive.FindEntry(EntryName);
    if (index < 0 || !archive.ExtractToMemory(index, text)) {
        error = FormatError;
        return false;
    }
    return true;
}

bool OperationLog::unpack(const QString &archivePath, const QString &target, QString &error)
{
    QByteArray text;
    if (!logText(archivePath, text, error))
        return false;
    if (!writeFileAtomically(target, text)) {
        error = QStringLiteral("Не могу открыть файл (%1)").arg(target);
        return false;
    }
    return true;
}

} // namespace kvelto
