#pragma once
// What the terminal file window does, without its widgets: the listing of
// a computer folder and of the terminal's card, and the runs that copy,
// move and delete the selected files in either direction. The card is
// reached through the terminal object over the link of the active base's
// device object, opened and closed around every file.

#include <QString>
#include <functional>
#include <vector>

namespace kvelto {

class TDevice;

// A row of the computer list (PCFilesMT).
struct PcFileRow {
    QString FileName;   // the name without its last extension; a folder's whole name
    QString FileExt;    // the extension without its point
    qint64 FileSize = 0;
    QString FileDate;   // "dd.mm.yy  hh:nn"
    int DirTag = 0;     // 1 folder, 0 file
    QString FullName;   // folder and name
    bool Selected = false;
};

// A row of the terminal list (POSFilesMT).
struct PosFileRow {
    int Icon = 0;
    QString FileName;   // up to the last point
    QString FileExt;    // after it
    qint64 FileSize = 0;
    QString FullName;   // the card name
    bool Selected = false;
};

enum class FileRunKind { Copy, Move, Delete };
enum class ReplaceAnswer { Yes, No, Cancel };

// What a run asks and shows; every member may be left empty.
struct FileRunHooks {
    std::function<ReplaceAnswer(const QString &name)> askReplace; // "Файл ... уже существует. Заменить?"
    std::function<void(const QString &text)> label;               // the progress window's file label
    std::function<void()> step;                                   // the master gauge
    std::function<void(const QString &text)> error;               // a message box (caption "Kvelto")
    std::function<bool()> cancelled;
    std::function<void()> processEvents;
};

namespace posfiles {

// A folder with a trailing '/'.
QString withSlash(QString folder);
// Every entry of `folder` but "." (".." included): folders first by name
// ignoring case, then files in the order the system lists them.
std::vector<PcFileRow> listComputer(const QString &folder);
// The card name of a computer file: the name cut to 8 characters, its
// extension, in upper case ("Report2008.txt" -> "REPORT20.TXT").
QString cardName(const PcFileRow &row);
// "Ошибка при работе с терминалом:\r\r\n" + the text.
QString terminalError(const QString &text);

// The card's files through the device's terminal object, sorted by name
// ignoring case; false when the link or the terminal failed (`error` its
// message text, empty for no link at all).
bool listTerminal(TDevice &dev, std::vector<PosFileRow> &rows, QString &error);

// The rows a command works on: the selected ones, or else the current row
// (a folder of the computer list is never one).
std::vector<int> chosenRows(const std::vector<PcFileRow> &rows, int current);
std::vector<int> chosenRows(const std::vector<PosFileRow> &rows, int current);

// Runs over `chosen` rows (gauge maximum: their number). Each failure of
// the terminal is reported through hooks.error and the run goes on with the
// next file; a move deletes its source only after a copy that succeeded.
void runFromTerminal(TDevice &dev, FileRunKind kind, std::vector<PosFileRow> &rows, const std::vector<int> &chosen,
                     const QString &computerFolder, const FileRunHooks &hooks);
void runFromComputer(TDevice &dev, FileRunKind kind, std::vector<PcFileRow> &rows, const std::vector<int> &chosen,
                     const std::vector<PosFileRow> &terminalRows, const FileRunHooks &hooks);

} // namespace posfiles

} // namespace kvelto
