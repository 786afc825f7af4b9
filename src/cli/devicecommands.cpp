/*
 * Runs the small device commands (hot keys, weight, barcode, lock and unlock) on the active base.
 * A fixed table pairs each command name with the menu bit a device kind must offer.
 * runDeviceCommand checks that bit, drives DeviceFunctions, and turns the result into an exit
 * status: 0 on success, 1 for negative results, and positive results passed through. Key tables
 * travel as "KeyNum;TovNum" lines: keyCsv writes them, readKeyFile parses them back, and
 * writeOutput sends data to standard output or to a file.
 */
#include "cli/devicecommands.h"

#include "core/atomicfile.h"

#include "cli/cli.h"
#include "core/devicekinds.h"
#include "exchange/exchangeerror.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/devicefunctions.h"

#include <QFile>

namespace kvelto::cli {

namespace {

constexpr qint64 kMaxKeyFile = 1 << 20; // far more than any key table

// One command with the menu bit that runDeviceCommand tests against the active kind's menus; lock
// and unlock share a bit, so a kind offers both or neither.
struct CommandInfo {
    const char *name;
    uint32_t menu; // the kinds offering it
};

const CommandInfo kCommands[] = {
    {"read-keys", MenuKeyboard}, {"write-keys", MenuKeyboard}, {"weight", MenuWeight},
    {"barcode", MenuLastBarcode}, {"lock", MenuLock},          {"unlock", MenuLock},
};

// Exact, case-sensitive match; nullptr for any other name, which isDeviceCommand reads as not a
// device command and runDeviceCommand as a usage error.
const CommandInfo *find(const QString &command)
{
    for (const CommandInfo &c : kCommands)
        if (command == QLatin1String(c.name))
            return &c;
    return nullptr;
}

QByteArray local(const QString &s) { return s.toLocal8Bit(); }

// The key table of FILE; false with a message when it cannot be read or a
// line is not two whole numbers.
bool readKeyFile(const QString &file, int kind, std::vector<HotKeyRow> &rows, FILE *err)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(err, "kvelto-cli: cannot read %s: %s\n", local(file).constData(), local(f.errorString()).constData());
        return false;
    }
    // The size is checked before readAll, so an oversized file is never loaded; exactly
    // kMaxKeyFile bytes still passes.
    if (f.size() > kMaxKeyFile) {
        std::fprintf(err, "kvelto-cli: %s is too large for a key table\n", local(file).constData());
        return false;
    }
    const QByteArray data = f.readAll();
    const QList<QByteArray> lines = data.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // trimmed drops a trailing '\r', so CRLF files from keyCsv read back. Blank lines are
        // skipped anywhere, but a header only on the first line; a later header fails as not two
        // numbers.
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty() || (i == 0 && line.startsWith("KeyNum")))
            continue;
        const QList<QByteArray> cells = line.split(';');
        bool okKey = false, okProduct = false;
        HotKeyRow r;
        // Exactly two cells are required. "5;12;7" or "5" leaves both flags false and fails the
        // whole file, even when earlier lines were good.
        if (cells.size() == 2) {
            r.KeyNum = cells[0].trimmed().toInt(&okKey);
            r.TovNum = cells[1].trimmed().toInt(&okProduct);
        }
        if (!okKey || !okProduct) {
            std::fprintf(err, "kvelto-cli: %s, line %lld: expected KeyNum;TovNum\n", local(file).constData(),
                         static_cast<long long>(i + 1));
            return false;
        }
        checkHotKeyRow(kind, r);
        rows.push_back(r);
    }
    return true;
}

QByteArray keyCsv(const std::vector<HotKeyRow> &rows)
{
    // The header is always written and lines end in CRLF, e.g. rows {1,42} give
    // "KeyNum;TovNum\r\n1;42\r\n".
    QByteArray csv = "KeyNum;TovNum\r\n";
    for (const HotKeyRow &r : rows)
        csv += QByteArray::number(r.KeyNum) + ';' + QByteArray::number(r.TovNum) + "\r\n";
    return csv;
}

} // namespace

bool writeOutput(const QByteArray &data, const QString &file, FILE *out, FILE *err)
{
    if (file.isEmpty()) {
        std::fwrite(data.constData(), 1, size_t(data.size()), out);
        return true;
    }
    QString why;
    if (writeFileAtomically(file, data, &why))
        return true;
    std::fprintf(err, "kvelto-cli: cannot write %s: %s\n", local(file).constData(), local(why).constData());
    return false;
}

bool isDeviceCommand(const QString &command) { return find(command) != nullptr; }

QStringList deviceCommandNames()
{
    QStringList names;
    for (const CommandInfo &c : kCommands)
        names << QLatin1String(c.name);
    return names;
}
bool deviceCommandTakesOut(const QString &command) { return command == QLatin1String("read-keys"); }
bool deviceCommandTakesIn(const QString &command) { return command == QLatin1String("write-keys"); }

int runDeviceCommand(const QString &command, const QString &file, BaseOperations &ops, OperationHost &host,
                     FILE *out, FILE *err)
{
    const CommandInfo *info = find(command);
    const int kind = ops.session().activeKind();
    if (!info)
        return ExitUsage;
    // A kind whose menus lack the bit is refused with status 64 before any device is contacted.
    if ((deviceKind(kind).menus & info->menu) == 0) {
        std::fprintf(err, "kvelto-cli: %s is not offered for \"%s\"\n", info->name, local(deviceKindName(kind)).constData());
        return ExitUsage;
    }
    DeviceFunctions functions(ops, host);
    if (command == QLatin1String("read-keys")) {
        std::vector<HotKeyRow> rows;
        const int result = functions.ReadKeybParamMMClick(rows);
        // A failed read writes nothing, not even the header.
        if (result != 0)
            return result < 0 ? 1 : result;
        return writeOutput(keyCsv(rows), file, out, err) ? 0 : 1;
    }
    if (command == QLatin1String("write-keys")) {
        std::vector<HotKeyRow> rows;
        // An unreadable key file stops here with status 1, and the device is not written.
        if (!file.isEmpty() && !readKeyFile(file, kind, rows, err))
            return 1;
        const int result = functions.WriteKeybParamMMClick(rows);
        return result < 0 ? 1 : result;
    }
    if (command == QLatin1String("weight")) {
        const auto kg = functions.readCurrentWeight();
        if (!kg) {
            // With no weight, the exchange error (2 when none is set) is both the message and the
            // exit status.
            const int code = ExchangeError != 0 ? ExchangeError : 2;
            std::fprintf(err, "kvelto-cli: %s\n", local(exchangeErrorText(code)).constData());
            return code;
        }
        std::fprintf(out, "%s\n", local(QString::number(*kg, 'f', 3)).constData());
        return 0;
    }
    if (command == QLatin1String("barcode")) {
        const int begun = functions.beginBarCodeCapture();
        if (begun != 0)
            return begun < 0 ? 1 : begun;
        const auto code = functions.readBarCode();
        // The error is taken before endBarCodeCapture, so the reported status is the one the
        // reading left.
        const int error = ExchangeError != 0 ? ExchangeError : 2;
        functions.endBarCodeCapture();
        if (!code) {
            std::fprintf(err, "kvelto-cli: %s\n", local(exchangeErrorText(error)).constData());
            return error;
        }
        std::fprintf(out, "%s\n", local(*code).constData());
        return 0;
    }
    // Only lock and unlock reach here, because every other table command has returned above.
    const int result = command == QLatin1String("lock") ? functions.LockBaseMMClick() : functions.UnlockBaseMMClick();
    return result < 0 ? 1 : result;
}

} // namespace kvelto::cli
