// The terminal steps of the base and tape operations (the ExternalParts
// entries of kind 17) and the terminal object of the run.
#include "services/terminalclient.h"

#include "core/basetable.h"
#include "core/codepage.h"
#include "core/config.h"
#include "core/dbf.h"
#include "core/messages.h"
#include "drivers/terminal/offlineobject.h"
#include "exchange/device.h"
#include "services/basesession.h"
#include "services/externalparts.h"
#include "services/operationhost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace kvelto {

namespace terminal {

namespace {

// The single terminal object of the process lives in this static; `adoptObject` puts only its raw
// pointer into the device environment, so that pointer is valid until the next adoption replaces
// the object.
std::unique_ptr<TerminalObject> &theObject()
{
    static std::unique_ptr<TerminalObject> object;
    return object;
}

// The last installed progress callback, kept so that `progressOn` can reinstall it after
// `progressOff`.
TerminalProgress &theProgress()
{
    static TerminalProgress progress;
    return progress;
}

// `kPattern` is the mask for card file searches; journal and base files alike are matched by it,
// and callers separate them by name.
const QString kPattern = QStringLiteral("*.CSV");
const QString kBase = QString::fromLatin1(BaseFileName);

// Numbers of journal lines: 0 when they do not convert.
int integer(const QString &s, int fallback = 0)
{
    // Whitespace is trimmed first: " 12 " gives 12, while "" or "x" gives the fallback.
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

// Accepts a comma or a point as separator: "1,50" gives 1.5. Unparsable text, an infinity or NaN
// gives 0.
double decimal(QString s)
{
    s = s.trimmed();
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = s.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

// A journal file name paired with the date parsed from it, used for sorting.
struct JournalFile {
    QDate date;
    QString name;
};

// The lines of a journal file in code page 1251; false when it cannot be read.
bool journalLines(const QString &path, QStringList &lines)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The whole file is decoded at once. A trailing CR is cut from each line, so CRLF and LF files
    // give the same lines. A final newline leaves an empty last entry, which the callers skip.
    lines = codepage::fromCp1251(f.readAll()).split(QLatin1Char('\n'));
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return true;
}

// Runs a file search through the object; false on an error code.
bool searchCard(TerminalObject &t, QStringList &names)
{
    // The FileName property that carries the search mask also returns each found name, so the mask
    // is set again before every `FindNext`.
    names.clear();
    t.setFileName(kPattern);
    t.FindFirstFileOnSMCard();
    while (t.ErrorCode() == 0 && t.FileIsFound() == 1) {
        names << t.FileName();
        t.setFileName(kPattern);
        t.FindNextFileOnSMCard();
    }
    // A search that runs out of files ends with code 0 and gives true. Any error code gives false,
    // though the names already found stay in `names`.
    return t.ErrorCode() == 0;
}

// Fetches a card file into `dest`; false on an error code.
bool fetch(TerminalObject &t, const QString &name, const QString &dest)
{
    // The card file is copied to `dest` and then closed on the card; an error code from either
    // step gives false.
    t.setSourceFileName(name);
    t.setDestFileName(dest);
    t.ReadFileFromSMCard();
    if (t.ErrorCode() != 0)
        return false;
    t.setFileName(name);
    t.CloseFileOnSMCard();
    return t.ErrorCode() == 0;
}

} // namespace

// The configured folder with backslashes turned to slashes and a trailing slash added, so a bare
// name can be appended: "C:\card" becomes "C:/card/".
QString cardFolder(const BaseSession &session)
{
    QString dir = cfg::get(session.ini(), cfg::PosZT01CardDir);
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// Refuses empty names and names holding a slash, a backslash or "..", so that a name appended to
// `cardFolder` stays in that folder.
bool safeCardName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QLatin1String(".."));
}

// A journal name has exactly 12 characters, DD?MM?YY followed by four more. "05.03.24.CSV" gives 5
// March 2024. Characters 2 and 5 are not checked. An impossible day or month gives an invalid
// `QDate`, which callers drop.
QDate journalDate(const QString &name)
{
    if (name.size() != 12)
        return {};
    bool d = false, m = false, y = false;
    const int day = name.mid(0, 2).toInt(&d);
    const int month = name.mid(3, 2).toInt(&m);
    const int year = name.mid(6, 2).toInt(&y);
    // The space checks refuse any of the three parts that starts with a space.
    if (!d || !m || !y || name[0].isSpace() || name[3].isSpace() || name[6].isSpace())
        return {};
    return QDate(2000 + year, month, day);
}

QStringList journalFields(const QString &line)
{
    // Splits a quoted CSV line on "," and then strips the outer quote from the first and last
    // parts: "0","01.02.24","x" gives 0, 01.02.24 and x. `split` always gives at least one part,
    // so `first()` and `last()` exist.
    QStringList f = line.split(QStringLiteral("\",\""));
    if (!f.first().isEmpty())
        f.first().remove(0, 1);
    if (!f.last().isEmpty())
        f.last().chop(1);
    return f;
}

// Writes a DBF image in code page 1251 with eight columns and one record for each product number
// 1..last that has a row; REVISION is declared but never set. Text is cut to the column width. A
// code, price or section that does not fit aborts before saving, and `error` names the product
// number and the field. `step` runs once per record written.
bool writeBaseImage(const BaseTable &table, int last, const QString &path, QString *error,
                    const std::function<void()> &step)
{
    DbfTable t(DbfCodePage::Cp1251);
    t.addField(QStringLiteral("CODE"), 'N', 5);
    t.addField(QStringLiteral("BARCODE"), 'C', 13);
    t.addField(QStringLiteral("NAME"), 'C', 35);
    t.addField(QStringLiteral("PRICE"), 'N', 8, 2);
    t.addField(QStringLiteral("SECTION"), 'N', 2);
    t.addField(QStringLiteral("TYPE"), 'L', 1);
    t.addField(QStringLiteral("INFO"), 'C', 20);
    t.addField(QStringLiteral("REVISION"), 'C', 20);
    // `last` is limited to 0..RowCount. Numbers without a row are skipped, so records hold no gaps
    // and follow number order.
    last = std::clamp(last, 0, BaseTable::RowCount);
    t.reserve(last);
    for (int n = 1; n <= last; ++n) {
        const int r = table.rowOfNumber(n);
        if (r < 0)
            continue;
        const ProductRow &row = table.row(r);
        const int rec = t.appendRecord();
        // Fills `error` if given and returns false, so each failed numeric setter ends the whole
        // write.
        auto refuse = [&](const QString &what) {
            if (error)
                *error = QStringLiteral("Товар %1: %2 не помещается в файл базы терминала").arg(n).arg(what);
            return false;
        };
        if (!t.setInteger(rec, 0, row.GroupCode))
            return refuse(QStringLiteral("код"));
        t.setText(rec, 1, row.Code.left(13));
        t.setText(rec, 2, row.Name.left(35));
        if (!t.setCurrency(rec, 3, row.Price))
            return refuse(QStringLiteral("цена"));
        if (!t.setInteger(rec, 4, row.Section))
            return refuse(QStringLiteral("секция"));
        // TYPE is true for piece goods and false for anything else.
        t.setLogical(rec, 5, row.TovarType == kPiece);
        t.setText(rec, 6, row.Name2.left(20));
        if (step)
            step();
    }
    // The save failure text is passed on unchanged.
    QString why;
    if (!t.save(path, &why)) {
        if (error)
            *error = why;
        return false;
    }
    return true;
}

bool ensureObject(BaseSession &session, MessageSink *sink, TerminalProgress progress)
{
    DeviceEnvironment &env = session.environment();
    // An existing object is reused while its error code is not negative; otherwise a new one is
    // created.
    if (env.terminal && env.terminal->ErrorCode() >= 0)
        return true;
    // The work folder root is put into the environment before the object is created.
    qputenv("KVELTO_HOME", session.workFolder().root().toUtf8());
    std::unique_ptr<TerminalObject> object = createTerminalObject();
    // When creation fails, both the environment pointer and the held object are cleared, so no
    // stale pointer remains. The message is shown only when a sink is given.
    if (!object) {
        env.terminal = nullptr;
        theObject().reset();
        if (sink)
            sink->show({captions::Program,
                        QStringLiteral("Не удается подключить модуль Mirtel.dll\r\n"
                                       "для работы с устройством \"Терминал-ZT01\""),
                        MessageIcon::Error, MessageButtons::Ok});
        return false;
    }
    adoptObject(env, std::move(object), std::move(progress));
    return true;
}

void adoptObject(DeviceEnvironment &env, std::unique_ptr<TerminalObject> object, TerminalProgress progress)
{
    // Replacing the static object destroys the previous one; ownership stays here.
    theObject() = std::move(object);
    env.terminal = theObject().get();
    theProgress() = std::move(progress);
    if (env.terminal && theProgress())
        env.terminal->SetOnProgress(theProgress()); // an error here is of no consequence
}

// Turns off callbacks during the many short card calls of a directory search.
void progressOff(TerminalObject &object) { object.SetOnProgress({}); }

// Reinstalls the stored callback only if one was set.
void progressOn(TerminalObject &object)
{
    if (theProgress())
        object.SetOnProgress(theProgress());
}

} // namespace terminal

// ---------------------------------------------------------------------------
// The steps of the operations

using namespace terminal;

// The product count is read only after the base has opened. `count` is assigned even when
// `GetProdCount` reports an error, and the result is then false.
bool ExternalParts::terminalOpenBase(TDevice &dev, int &count)
{
    TerminalObject *t = dev.environment().terminal;
    if (!t)
        return false;
    t->OpenProdBase();
    if (t->ErrorCode() != 0)
        return false;
    t->GetProdCount();
    count = t->ProdCount();
    return t->ErrorCode() == 0;
}

bool ExternalParts::cardOpen(const QString &path, int &recordCount)
{
    // The whole DBF is loaded, and it replaces any card opened before.
    std::optional<DbfTable> t = DbfTable::load(path);
    if (!t)
        return false;
    m_card = std::make_shared<DbfTable>(std::move(*t));
    recordCount = m_card->recordCount();
    return true;
}

bool ExternalParts::cardRecord(int recordNo, CardRecord &rec)
{
    // `recordNo` is 1-based. It is refused when no card is open or the number is outside
    // 1..recordCount.
    if (!m_card || recordNo < 1 || recordNo > m_card->recordCount())
        return false;
    const DbfTable &t = *m_card;
    const int r = recordNo - 1;
    auto text = [&](const char *name) {
        const int f = t.fieldIndex(QString::fromLatin1(name));
        return f < 0 ? QString() : t.text(r, f);
    };
    auto number = [&](const char *name) {
        const int f = t.fieldIndex(QString::fromLatin1(name));
        return f < 0 ? std::optional<double>() : t.number(r, f);
    };
    rec = CardRecord();
    // Columns are found by name on each call, so their order in the file does not matter. A
    // missing column gives a default: CODE 0, SECTION 1, a zero PRICE, TYPE false, and empty text.
    rec.GroupCode = int64_t(number("CODE").value_or(0));
    rec.Code = text("BARCODE");
    rec.Name = text("NAME");
    const int price = t.fieldIndex(QStringLiteral("PRICE"));
    rec.Price = price < 0 ? Currency() : t.currency(r, price).value_or(Currency());
    rec.Section = int(number("SECTION").value_or(1));
    const int type = t.fieldIndex(QStringLiteral("TYPE"));
    rec.Piece = type >= 0 && t.logical(r, type).value_or(false);
    rec.Name2 = text("INFO");
    return true;
}

void ExternalParts::cardClose() { m_card.reset(); }

bool ExternalParts::terminalWriteBase(TDevice &dev, BaseSession &s, OperationHost &host)
{
    // Cleared so that `m_detail` holds only this call's failure text.
    m_detail.clear();
    const auto step = [&host] {
        host.progressStep();
        host.processEvents();
    };
    // In card mode the image is written straight into the card folder under the base name, with no
    // terminal calls.
    if (s.cardMode()) {
        const QString folder = cardFolder(s);
        if (!QFileInfo(folder).isDir())
            return false;
        return writeBaseImage(s.table(), s.RangeEnd, folder + kBase, &m_detail, step);
    }
    TerminalObject *t = dev.environment().terminal;
    if (!t)
        return false;
    // The image first: a base that cannot be written leaves the terminal's
    // own base open and the terminal unlocked.
    const QString image = s.workFolder().file(QString::fromLatin1(TempWriteName));
    // Uses the same image format as card mode, staged as a temporary file in the work folder.
    if (!writeBaseImage(s.table(), s.RangeEnd, image, &m_detail, step))
        return false;
    auto ok = [t] { return t->ErrorCode() == 0; };
    // The terminal's base is closed before the card file it uses is replaced.
    t->CloseProdBase();
    if (!ok())
        return false;
    t->setUserMessage(QStringLiteral("Обновление базы товаров.\n       Подождите!      "));
    t->Lock();
    if (!ok())
        return false;
    // From here on a failure unlocks the terminal again; the first error
    // is the one reported.
    auto failLocked = [t] {
        // Code and text are taken before `Unlock`, and `keepError` puts them back afterwards.
        // `Unlock`'s own outcome is therefore dropped.
        const int code = t->ErrorCode();
        const QString text = t->ErrorMsg();
        t->Unlock();
        t->keepError(code, text);
        return false;
    };
    // An existing base file is closed and deleted before the new one is written; when the search
    // finds none, both steps are skipped.
    t->setFileName(kBase);
    t->FindFirstFileOnSMCard();
    if (!ok())
        return failLocked();
    if (t->FileIsFound() == 1) {
        t->setFileName(kBase);
        t->CloseFileOnSMCard();
        if (!ok())
            return failLocked();
        t->setFileName(kBase);
        t->DelFileOnSMCard();
        if (!ok())
            return failLocked();
    }
    t->setSourceFileName(image);
    t->setDestFileName(kBase);
    t->WriteFileToSMCard();
    if (!ok())
        return failLocked();
    t->setFileName(kBase);
    t->CloseFileOnSMCard();
    if (!ok())
        return failLocked();
    t->Unlock();
    if (!ok())
        return false;
    t->GetCurrentBaseName();
    const int code = t->ErrorCode();
    // Error code 39 from this query is accepted, and every other nonzero code fails.
    if (code != 0 && code != 39)
        return false;
    // On code 39, or when the current base has another name, the base name is set. The field names
    // are set to match the columns that `writeBaseImage` declares; a change to one must be made in
    // the other.
    if (code == 39 || t->FileName() != kBase) {
        t->setFileName(kBase);
        t->SetCurrentBaseName();
        if (!ok())
            return false;
        t->setProdCodeFieldName(QStringLiteral("CODE"));
        t->setProdBarCodeFieldName(QStringLiteral("BARCODE"));
        t->setProdNameFieldName(QStringLiteral("NAME"));
        t->setProdPriceFieldName(QStringLiteral("PRICE"));
        t->setProdSectionFieldName(QStringLiteral("SECTION"));
        t->setProdTypeFieldName(QStringLiteral("TYPE"));
        t->setProdInfoFieldName(QStringLiteral("INFO"));
        t->SetFieldNames();
        if (!ok())
            return false;
    }
    // The base is left open, as `terminalOpenBase` expects on its next use.
    t->OpenProdBase();
    return ok();
}

// Builds the block directory. It lists journal files from the card through the terminal, or from
// the card folder in card mode. It keeps dated, acceptable names sorted by date, then reads each
// file and counts lines per shift. A row closes when the shift changes after counted lines, or at
// the last file.
bool ExternalParts::terminalReadKLInfo(TDevice &dev, BaseSession &s, OperationHost &host,
                                       RowStore<KLInfoRow> &directory)
{
    directory.clear();
    // In card mode the terminal is never touched, even when one is attached.
    TerminalObject *t = s.cardMode() ? nullptr : dev.environment().terminal;
    if (!s.cardMode() && !t)
        return false;
    QStringList names;
    if (t) {
        progressOff(*t);
        const bool found = searchCard(*t, names);
        if (!found) {
            progressOn(*t);
            return false;
        }
    } else {
        names = QDir(cardFolder(s)).entryList({kPattern}, QDir::Files, QDir::Name);
    }
    std::vector<JournalFile> files;
    for (const QString &n : names)
        if (const QDate d = journalDate(n); d.isValid() && safeCardName(n))
            files.push_back({d, n});
    // A stable sort keeps files of the same date in listing order.
    std::stable_sort(files.begin(), files.end(), [](const JournalFile &a, const JournalFile &b) { return a.date < b.date; });

    host.setProgressMaximum(int(files.size()));
    // Rows are numbered from 1. A shift of -1 means none has been seen yet. `pending` gathers the
    // names of earlier files whose lines belong to the block still open.
    int lineCount = 0, block = 1, shift = -1;
    QString dateText, pending;
    // The row's FileName is the ';'-joined list of the files of its block, and KLNumber is the
    // shift number as text.
    auto appendRow = [&](const QString &fileList) {
        KLInfoRow row;
        row.Number = block;
        row.KLNumber = QString::number(shift);
        row.KLDate = dateText;
        row.SaleCount = lineCount;
        row.FileName = fileList;
        directory.appendRow(row);
    };
    // The temporary file of the terminal path is removed once, after the loop.
    const QString temp = s.workFolder().file(QString::fromLatin1(TempLogName));
    bool result = true;
    // A stop request ends the loop quietly with true. A fetch failure ends it with false; rows
    // already appended stay in the directory in both cases.
    for (size_t i = 0; i < files.size() && !host.stopRequested(); ++i) {
        const QString &name = files[i].name;
        QString path = cardFolder(s) + name;
        if (t) {
            if (!fetch(*t, name, temp)) {
                result = false;
                break;
            }
            path = temp;
        }
        QStringList lines;
        // A file that cannot be read is skipped, with no failure.
        if (journalLines(path, lines)) {
            for (const QString &line : lines) {
                if (line.isEmpty())
                    continue;
                const QStringList f = journalFields(line);
                // Header lines ("0") of types 3 and 4 count as lines themselves; item lines ("1")
                // always count.
                if (f[0] == QLatin1String("0")) {
                    if (f.value(5) == QLatin1String("3") || f.value(5) == QLatin1String("4"))
                        ++lineCount;
                    const int lineShift = integer(f.value(4));
                    // A shift change closes the open block only if it counted lines. In a file A
                    // holding shift 5 then shift 6, the row for shift 5 gets FileName A (or the
                    // pending list;A), the count restarts and the block number grows. The date of
                    // the new shift comes from field 1.
                    if (lineShift != shift) {
                        if (shift != -1 && lineCount > 0) {
                            appendRow(pending.isEmpty() ? name : pending + QLatin1Char(';') + name);
                            lineCount = 0;
                            pending.clear();
                            ++block;
                        }
                        dateText = f.value(1);
                        shift = lineShift;
                    }
                } else if (f[0] == QLatin1String("1")) {
                    ++lineCount;
                }
            }
            // A file that added lines to the open block joins `pending`. A file in which a block
            // closed can therefore appear in two rows.
            if (lineCount > 0)
                pending = pending.isEmpty() ? name : pending + QLatin1Char(';') + name;
        }
        // The last file closes the final block with the `pending` list, even if that file itself
        // could not be read.
        if (i + 1 == files.size() && lineCount > 0) {
            appendRow(pending);
            lineCount = 0;
        }
        host.progressStep();
        host.processEvents();
    }
    if (t) {
        QFile::remove(temp);
        progressOn(*t);
    }
    // A short pause through the device clock, only on success.
    if (result)
        dev.clock().sleepMs(50);
    return result;
}

bool ExternalParts::terminalReadKL(TDevice &dev, BaseSession &s, OperationHost &host,
                                   const RowStore<KLInfoRow> &directory, int block, RowStore<KLRow> &lines)
{
    // `block` is a 1-based index into the directory.
    if (block < 1 || block > directory.size())
        return false;
    const KLInfoRow &info = directory.row(block - 1);
    // The shift to collect is the block's KLNumber.
    const int sought = integer(info.KLNumber);
    QStringList files;
    // Reads one file name, or the first 12 characters and the 12 after the first ';'; at most two
    // files are read.
    const qsizetype semicolon = info.FileName.indexOf(QLatin1Char(';'));
    if (semicolon < 0) {
        files << info.FileName;
    } else {
        files << info.FileName.left(12) << info.FileName.mid(semicolon + 1, 12);
    }
    TerminalObject *t = s.cardMode() ? nullptr : dev.environment().terminal;
    if (!s.cardMode() && !t)
        return false;
    const QString temp = s.workFolder().file(QString::fromLatin1(TempLogName));

    // `number` numbers the rows made. The other variables carry the last sale header's date-time,
    // shift, check, cashier, discount, payment and return flag to the item lines after it.
    int number = 1;
    QString when;
    int shift = 0, check = 0, cashier = 0;
    double discount = 0;
    bool cashless = false, isReturn = false;
    using F = KLField;
    // Marks every column null and then clears the listed ones, so only the columns filled below
    // show text.
    auto filled = [](KLRow &row, std::initializer_list<F> fields) {
        row.nulls = ~0u;
        for (F f : fields)
            row.setNull(f, false);
    };
    for (const QString &name : files) {
        // Names from the directory are checked again before being joined to the folder; a refused
        // name fails the whole read.
        if (!safeCardName(name))
            return false;
        QString path = cardFolder(s) + name;
        if (t) {
            if (!fetch(*t, name, temp))
                return false;
            path = temp;
        }
        QStringList text;
        // The temporary copy is removed right after reading, before the result is checked.
        const bool read = journalLines(path, text);
        if (t)
            QFile::remove(temp);
        if (!read)
            return false;
        for (const QString &line : text) {
            if (line.isEmpty())
                continue;
            const QStringList f = journalFields(line);
            // Header types 1 and 2 set the state for the item lines that follow. Types 3 and 4
            // each make a row of their own, and any other type is skipped without changing the
            // state.
            if (f[0] == QLatin1String("0")) {
                const QString type = f.value(5);
                const bool sale = type == QLatin1String("1") || type == QLatin1String("2");
                const bool cash = type == QLatin1String("3") || type == QLatin1String("4");
                if (!sale && !cash)
                    continue;
                when = f.value(1) + QLatin1Char(' ') + f.value(2);
                shift = integer(f.value(4));
                check = integer(f.value(3));
                cashier = integer(f.value(6));
                if (sale) {
                    QString d = f.value(8);
                    // One '%' and one "р" are cut before parsing: "5%" gives 5 and "-10р" gives
                    // -10. When a character is absent, the removal has length 0 and changes
                    // nothing.
                    d.remove(d.indexOf(QLatin1Char('%')), d.contains(QLatin1Char('%')) ? 1 : 0);
                    d.remove(d.indexOf(QChar(0x0440)), d.contains(QChar(0x0440)) ? 1 : 0); // "р"
                    discount = decimal(d);
                    // Credit is set for any value of field 7 other than "1".
                    cashless = f.value(7) != QLatin1String("1");
                    isReturn = type == QLatin1String("2");
                    continue;
                }
                // Sale headers update the state whatever their shift, but type 3 and 4 rows are
                // kept only for the sought shift.
                if (shift != sought)
                    continue;
                KLRow row;
                filled(row, {F::Number, F::NumInBase, F::CashierNo, F::Date, F::AddSumTag, F::SubSumTag, F::KLNo,
                             F::CheckNo, F::Sum});
                row.Number = number++;
                row.CashierNo = cashier;
                row.Date = when;
                row.AddSumTag = type == QLatin1String("3");
                row.SubSumTag = type == QLatin1String("4");
                row.KLNo = shift;
                row.CheckNo = check;
                row.Sum = Currency::fromDouble(decimal(f.value(9)));
                lines.appendRow(row);
            } else if (f[0] == QLatin1String("1") && shift == sought) {
                const double quantity = decimal(f.value(5));
                const double price = decimal(f.value(6));
                KLRow row;
                filled(row, {F::Number, F::NumInBase, F::CashierNo, F::Section, F::Date, F::PrRet, F::Name, F::Credit,
                             F::AddSumTag, F::SubSumTag, F::TaraTag, F::AnnTag, F::KLNo, F::CheckNo, F::Kol, F::Price,
                             F::Sum, F::Nalog, F::NN, F::BarCode, F::Discount});
                row.Number = number++;
                row.NumInBase = integer(f.value(2));
                row.CashierNo = cashier;
                // The section defaults to 1 when it does not parse.
                row.Section = integer(f.value(4), 1);
                row.Date = when;
                row.PrRet = isReturn ? QStringLiteral("Возврат") : QStringLiteral("Продажа");
                row.Name = f.value(1);
                row.Credit = cashless;
                row.KLNo = shift;
                row.CheckNo = check;
                row.Kol = quantity;
                row.Price = Currency::fromDouble(price);
                // Sum is quantity × price rounded to two decimals. The discount is stored but not
                // applied to Sum.
                row.Sum = Currency::fromDouble(quantity * price).rounded(2);
                row.BarCode = f.value(3);
                row.Discount = discount;
                lines.appendRow(row);
                // Progress advances per item line only.
                host.progressStep();
                host.processEvents();
            }
        }
    }
    return true;
}

bool ExternalParts::terminalDeleteKL(TDevice &dev, BaseSession &s, OperationHost &host)
{
    // Only files whose names carry a date are deleted, and any other file in the folder stays. The
    // first failure returns false, and earlier deletions stand.
    if (s.cardMode()) {
        // Only the journal files: names that carry a date.
        QStringList names;
        for (const QString &n : QDir(cardFolder(s)).entryList({kPattern}, QDir::Files, QDir::Name))
            if (journalDate(n).isValid())
                names << n;
        // The pause after each deletion slows the loop on purpose.
        host.progressBegin(int(names.size()));
        for (const QString &n : names) {
            if (!QFile::remove(cardFolder(s) + n))
                return false;
            host.progressStep();
            dev.clock().sleepMs(100);
        }
        return true;
    }
    TerminalObject *t = dev.environment().terminal;
    if (!t)
        return false;
    QStringList names;
    // A failed search fails before anything is deleted.
    if (!searchCard(*t, names))
        return false;
    names.erase(std::remove_if(names.begin(), names.end(), [](const QString &n) { return !journalDate(n).isValid(); }),
                names.end());
    host.progressBegin(int(names.size()));
    for (const QString &n : names) {
        // Each file is closed before it is deleted, and the delete runs only if the close
        // succeeded. An error from either step stops with false.
        t->setFileName(n);
        t->CloseFileOnSMCard();
        if (t->ErrorCode() == 0)
            t->DelFileOnSMCard();
        if (t->ErrorCode() != 0)
            return false;
        host.progressStep();
        host.processEvents();
    }
    return true;
}

} // namespace kvelto
