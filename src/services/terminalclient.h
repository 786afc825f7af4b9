#pragma once
// The program's side of the POS terminal "Терминал-ZT01" (kind 17): the
// terminal object of the run, the base written as "KVELTO.DBF" on the
// terminal's card, and the control tape read from the journal files the
// terminal keeps there. In card mode ("Терминал ZT-01"/"PosZT01CardMode")
// the card sits in a reader of the computer and every routine works on the
// folder "PosZT01CardDir" with plain file operations.

#include "exchange/terminallink.h"
#include "services/taperows.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

namespace kvelto {

class BaseSession;
class BaseTable;
class MessageSink;
class OperationHost;
class TerminalObject;
struct DeviceEnvironment;

namespace terminal {

inline constexpr const char *BaseFileName = "KVELTO.DBF";
inline constexpr const char *TempWriteName = "TempWrite.dbf";
inline constexpr const char *TempLogName = "TempLog.csv";

// ---- The terminal object of the run ----
// Creates the object unless a usable one exists (one whose ErrorCode can be
// read); a failure shows "Не удается подключить модуль Mirtel.dll ..." and
// leaves none. `progress` is registered on a new object (its error
// ignored). The module finds the work folder in $KVELTO_HOME, which is set
// to the session's folder first.
bool ensureObject(BaseSession &session, MessageSink *sink, TerminalProgress progress);
// The object (or a test's stand-in) put into `env`; released at exit.
void adoptObject(DeviceEnvironment &env, std::unique_ptr<TerminalObject> object, TerminalProgress progress = {});
// The progress procedure off while the block directory is read, and on again.
void progressOff(TerminalObject &object);
void progressOn(TerminalObject &object);

// ---- Journal files ----
// Date of a journal file from its 12-character name ("dd?mm?yy.CSV");
// invalid for any other name.
QDate journalDate(const QString &name);
// The fields of one journal line: split at "\",\"", the outer quotes gone.
QStringList journalFields(const QString &line);
// A card file name that may become part of a path on the computer: no "/",
// "\" or "..".
bool safeCardName(const QString &name);

// ---- The base image ----
// Writes products 1..`last` of the table as the terminal's base table
// (CODE, BARCODE, NAME, PRICE, SECTION, TYPE, INFO, REVISION; code page
// 1251). The image is built and checked whole before the file is written;
// a value that does not fit its field refuses the image and names the
// product in `error`. `step` is called once per product.
bool writeBaseImage(const BaseTable &table, int last, const QString &path, QString *error,
                    const std::function<void()> &step = {});

// Folder of the card in card mode, with a trailing '/'.
QString cardFolder(const BaseSession &session);

} // namespace terminal

} // namespace kvelto
