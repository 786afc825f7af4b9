/*
 * Lists a computer folder and the terminal card, and runs copy, move and delete over chosen rows
 * in either direction. Every card step goes through onTerminal, which opens the device's link,
 * runs one piece of work on the terminal object, checks its ErrorCode, reports a failure through
 * the hooks and closes the link again, so each file gets its own link session. The run functions
 * take their indices from chosenRows and ask about replacing through askReplace. After each file
 * they call nextFile, which moves the gauge, lets events run and stops the run once cancelled
 * answers true.
 */
#include "services/terminalfiles.h"

#include "exchange/device.h"
#include "exchange/terminallink.h"
#include "services/terminalclient.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace kvelto::posfiles {

namespace {

// The base file's name, matched ignoring case against the card names found while listing.
const QString kBase = QString::fromLatin1(terminal::BaseFileName);

void say(const FileRunHooks &h, const QString &text)
{
    // Any hook may be empty; with no error hook the message is dropped.
    if (h.error)
        h.error(text);
}

bool cancelled(const FileRunHooks &h) { return h.cancelled && h.cancelled(); }

// After each file: the gauge, pending events, and whether the run goes on.
bool nextFile(const FileRunHooks &h)
{
    if (h.step)
        h.step();
    if (h.processEvents)
        h.processEvents();
    // Checked after the gauge and events, so a cancel given while this file ran stops the run
    // before the next file starts.
    return !cancelled(h);
}

// Runs `work` on the terminal with the link opened around it; false (the
// failure shown) when the link or the terminal failed.
template <class Work>
bool onTerminal(TDevice &dev, const FileRunHooks &h, Work &&work)
{
    // Without a terminal object the message carries empty text and the link is never opened.
    TerminalObject *t = dev.environment().terminal;
    if (!t) {
        say(h, terminalError(QString()));
        return false;
    }
    const bool open = dev.Port.Open();
    // The work runs only on an open link; a work returning false skips the ErrorCode check but
    // still counts as a failure, and the object's ErrorMsg is shown either way.
    const bool done = open && work(*t) && t->ErrorCode() == 0;
    if (!done)
        say(h, terminalError(t->ErrorMsg()));
    // Closed after success and failure alike, also when Open itself failed.
    dev.Port.Close();
    return done;
}

QString runWord(FileRunKind kind)
{
    // Delete never reaches here, so anything but Move reads as a copy.
    return kind == FileRunKind::Move ? QStringLiteral("Перемещение файла: ") : QStringLiteral("Копирование файла: ");
}

ReplaceAnswer askReplace(const FileRunHooks &h, const QString &name)
{
    // With no hook an existing file is replaced without asking.
    return h.askReplace ? h.askReplace(name) : ReplaceAnswer::Yes;
}

} // namespace

QString withSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString terminalError(const QString &text) { return QStringLiteral("Ошибка при работе с терминалом:\r\r\n") + text; }

std::vector<PcFileRow> listComputer(const QString &folder)
{
    const QString dir = withSlash(folder);
    std::vector<PcFileRow> folders, files;
    // NoDot drops "." but keeps "..", so the list offers the way up; the listing is left unsorted
    // because only the folders are sorted below.
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDot | QDir::Hidden | QDir::System,
                                                          QDir::Unsorted);
    for (const QFileInfo &fi : entries) {
        PcFileRow row;
        row.FullName = dir + fi.fileName();
        row.FileDate = fi.lastModified().toString(QStringLiteral("dd.MM.yy  hh:mm"));
        if (fi.isDir()) {
            row.DirTag = 1;
            row.FileName = fi.fileName();
            folders.push_back(row);
        } else {
            // A file's FileName loses only its last extension: "archive.tar.gz" gives
            // "archive.tar" and "gz"; a name without a point gets an empty extension.
            row.FileName = fi.fileName() == fi.suffix() ? fi.fileName() : fi.completeBaseName();
            row.FileExt = fi.fileName().contains(QLatin1Char('.')) ? fi.suffix() : QString();
            row.FileSize = fi.size();
            files.push_back(row);
        }
    }
    // Folders are sorted by name ignoring case; files are appended after them in the order
    // entryInfoList returned them.
    std::stable_sort(folders.begin(), folders.end(), [](const PcFileRow &a, const PcFileRow &b) {
        return a.FileName.compare(b.FileName, Qt::CaseInsensitive) < 0;
    });
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

QString cardName(const PcFileRow &row)
{
    // Only the name part is cut to eight characters; the extension keeps its length:
    // "longfilename" with "dat" gives "LONGFILE.DAT".
    const QString base = row.FileName.left(8);
    return (row.FileExt.isEmpty() ? base : base + QLatin1Char('.') + row.FileExt).toUpper();
}

bool listTerminal(TDevice &dev, std::vector<PosFileRow> &rows, QString &error)
{
    rows.clear();
    error.clear();
    TerminalObject *t = dev.environment().terminal;
    dev.Port.Close();
    // Without an object, `error` stays empty; a failed Open gives the object's message.
    if (!t || !dev.Port.Open()) {
        error = t ? t->ErrorMsg() : QString();
        dev.Port.Close();
        return false;
    }
    const QString pattern = QStringLiteral("*.*");
    // Each terminal failure leaves with the object's message and the link closed; rows gathered so
    // far stay in `rows`.
    auto failed = [&] {
        error = t->ErrorMsg();
        dev.Port.Close();
        return false;
    };
    t->setFileName(pattern);
    t->FindFirstFileOnSMCard();
    if (t->ErrorCode() != 0)
        return failed();
    // No file found means an empty card: true with an empty list.
    if (t->FileIsFound() == 0) {
        dev.Port.Close(); // a card without files: no message
        return true;
    }
    // The walk goes on while FileIsFound is 1; any other value ends it.
    while (t->FileIsFound() == 1) {
        const QString name = t->FileName();
        t->GetFileSize();
        if (t->ErrorCode() != 0)
            return failed();
        PosFileRow row;
        row.FullName = name;
        // Split at the last point: "KVELTO.DBF" gives "KVELTO" and "DBF".
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        row.FileName = dot < 0 ? name : name.left(dot);
        row.FileExt = dot < 0 ? QString() : name.mid(dot + 1);
        row.FileSize = t->FileSize();
        // The base file stays open: the terminal works with it.
        if (name.compare(kBase, Qt::CaseInsensitive) != 0) {
            // Every other file is closed right after its size is read.
            t->setFileName(name);
            t->CloseFileOnSMCard();
            if (t->ErrorCode() != 0)
                return failed();
        }
        rows.push_back(row);
        if (dev.environment().processEvents)
            dev.environment().processEvents();
        // The name was set to the found file for its close, so the pattern is set again before the
        // search continues.
        t->setFileName(pattern);
        t->FindNextFileOnSMCard();
        if (t->ErrorCode() != 0)
            return failed();
    }
    // Reached only after a full walk; an empty card or a failure returns before this.
    t->OpenProdBase();
    dev.Port.Close();
    // Stable and by FileName only, so names differing just in extension keep the card's order.
    std::stable_sort(rows.begin(), rows.end(), [](const PosFileRow &a, const PosFileRow &b) {
        return a.FileName.compare(b.FileName, Qt::CaseInsensitive) < 0;
    });
    return true;
}

template <class Row>
std::vector<int> chosen(const std::vector<Row> &rows, int current, const std::function<bool(const Row &)> &isFile)
{
    // Selected rows that pass isFile, in list order; only when none qualify is the current row
    // taken, if it is in range and passes; -1 gives an empty result.
    std::vector<int> out;
    for (int i = 0; i < int(rows.size()); ++i)
        if (rows[size_t(i)].Selected && isFile(rows[size_t(i)]))
            out.push_back(i);
    if (out.empty() && current >= 0 && current < int(rows.size()) && isFile(rows[size_t(current)]))
        out.push_back(current);
    return out;
}

std::vector<int> chosenRows(const std::vector<PcFileRow> &rows, int current)
{
    return chosen<PcFileRow>(rows, current, [](const PcFileRow &r) { return r.DirTag == 0; });
}

std::vector<int> chosenRows(const std::vector<PosFileRow> &rows, int current)
{
    return chosen<PosFileRow>(rows, current, [](const PosFileRow &) { return true; });
}

void runFromTerminal(TDevice &dev, FileRunKind kind, std::vector<PosFileRow> &rows, const std::vector<int> &chosen,
                     const QString &computerFolder, const FileRunHooks &h)
{
    for (int i : chosen) {
        PosFileRow &row = rows[size_t(i)];
        const QString name = row.FullName;
        if (kind == FileRunKind::Delete) {
            if (h.label)
                h.label(QStringLiteral("Удаление файла: ") + name);
            onTerminal(dev, h, [&](TerminalObject &t) {
                t.setFileName(name);
                return t.DelFileOnSMCard();
            });
        } else if (!terminal::safeCardName(name)) {
            say(h, terminalError(QStringLiteral("недопустимое имя файла ") + name));
        } else {
            const QString target = withSlash(computerFolder) + name;
            bool go = true;
            // An existing target asks first: No skips this file, Cancel ends the whole run at
            // once, leaving this row and the later ones selected.
            if (QFileInfo::exists(target)) {
                const ReplaceAnswer a = askReplace(h, name);
                if (a == ReplaceAnswer::Cancel)
                    return;
                go = a == ReplaceAnswer::Yes;
            }
            if (go) {
                if (h.label)
                    h.label(runWord(kind) + name);
                // Read and close share one link session; the close runs only after a read that
                // succeeded.
                const bool copied = onTerminal(dev, h, [&](TerminalObject &t) {
                    t.setSourceFileName(name);
                    t.setDestFileName(target);
                    if (!t.ReadFileFromSMCard())
                        return false;
                    t.setFileName(name);
                    return t.CloseFileOnSMCard();
                });
                // The card file is deleted in a second link session, and only after the copy
                // succeeded.
                if (copied && kind == FileRunKind::Move)
                    onTerminal(dev, h, [&](TerminalObject &t) {
                        t.setFileName(name);
                        return t.DelFileOnSMCard();
                    });
            }
        }
        // When the run stops here, the row just handled keeps its selection.
        if (!nextFile(h))
            return;
        row.Selected = false;
    }
}

void runFromComputer(TDevice &dev, FileRunKind kind, std::vector<PcFileRow> &rows, const std::vector<int> &chosen,
                     const std::vector<PosFileRow> &terminalRows, const FileRunHooks &h)
{
    // terminalRows is the listing from before the run and cannot show files this run wrote; this
    // set catches two sources with one card name, e.g. "report2008.txt" and "report2009.txt" both
    // become "REPORT20.TXT".
    QSet<QString> written; // card names of this run
    for (int i : chosen) {
        PcFileRow &row = rows[size_t(i)];
        if (kind == FileRunKind::Delete) {
            if (h.label)
                h.label(QStringLiteral("Удаление файла: ") + row.FileName + QLatin1Char('.') + row.FileExt);
            // A path that is no longer a file is skipped quietly; only a failed removal is
            // reported.
            if (QFileInfo(row.FullName).isFile() && !QFile::remove(row.FullName))
                say(h, QStringLiteral("Не удается удалить файл ") + row.FullName);
        } else {
            const QString card = cardName(row);
            bool go = true;
            if (written.contains(card)) {
                // Two files of this run with one card name: the second would
                // replace the first.
                say(h, QStringLiteral("Файл %1 получает на карте имя %2, уже занятое другим файлом этой операции; он не скопирован")
                           .arg(row.FullName, card));
                go = false;
            } else if (std::any_of(terminalRows.begin(), terminalRows.end(), [&](const PosFileRow &r) {
                           return r.FullName.compare(card, Qt::CaseInsensitive) == 0;
                       })) {
                const ReplaceAnswer a = askReplace(h, card);
                if (a == ReplaceAnswer::Cancel)
                    return;
                go = a == ReplaceAnswer::Yes;
            }
            if (go) {
                if (h.label)
                    h.label(runWord(kind) + card);
                const bool copied = onTerminal(dev, h, [&](TerminalObject &t) {
                    t.setSourceFileName(row.FullName);
                    t.setDestFileName(card);
                    if (!t.WriteFileToSMCard())
                        return false;
                    t.setFileName(card);
                    return t.CloseFileOnSMCard();
                });
                // Recorded only after a write that succeeded, so a failed file does not block a
                // later one with the same card name.
                if (copied)
                    written.insert(card);
                // The source is removed only after a successful copy; a failed removal is not
                // reported.
                if (copied && kind == FileRunKind::Move && QFileInfo::exists(row.FullName))
                    QFile::remove(row.FullName);
            }
        }
        if (!nextFile(h))
            return;
        row.Selected = false;
    }
}

} // namespace kvelto::posfiles
