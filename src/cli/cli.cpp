/*
 * Implements the `kvelto-cli` command line. `run` parses arguments into an `Options` value,
 * resolves and prepares the work folder, and either prints the help, unpacks the operation log,
 * fans the command out over several bases through `runSeveralBases`, or runs it once through
 * `runOnBase`. `runOnBase` opens a `BaseSession`, takes hold of the base, optionally applies a
 * product range, and sets up the CE companion link when the session is in CE mode. It then
 * dispatches to device commands, reports, exchange-file import and export, tape exports, or the
 * base and tape operations whose tables are written out as CSV. Messages and questions go to
 * standard error through `StderrSink`, which answers yes to every question, and `CliHost` draws
 * progress on one redrawn line. The exit status combines the operation result, failed writes, the
 * stop flag and whether a CE data file could be chosen.
 */
#include "cli/cli.h"

#include "cli/devicecommands.h"
#include "cli/multibase.h"
#include "cli/reportcommand.h"
#include "core/atomicfile.h"
#include "core/basetable.h"
#include "core/config.h"
#include "core/devicekinds.h"
#include "core/messages.h"
#include "core/recordline.h"
#include "core/workfolder.h"
#include "doc/kvelto_cli_help.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "drivers/alldrivers.h"
#include "drivers/ce/kveltoce.h"
#include "services/ceparts.h"
#include "services/operationtexts.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/operationlog.h"
#include "services/exchangefiles.h"
#include "services/importexport.h"
#include "services/klexport.h"
#include "services/tapeoperations.h"
#include "services/taperows.h"
#include "services/terminalclient.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <cstring>

namespace kvelto::cli {

namespace {

// Every path and message printed with `fprintf` passes through this conversion to the local 8-bit
// encoding.
QByteArray local(const QString &s) { return s.toLocal8Bit(); }

// Messages and questions of the operations on standard error. Questions are
// answered yes: a script that runs a command means it.
class StderrSink : public MessageSink {
public:
    explicit StderrSink(FILE *err) : m_err(err) {}
    MessageAnswer show(const Message &m) override
    {
        // CRLF in the text is turned into LF so each message line ends once on a terminal. The
        // caption becomes a prefix, giving lines like "Caption: text".
        std::fprintf(m_err, "%s: %s\n", local(m.caption).constData(),
                     local(QString(m.text).replace(QLatin1String("\r\n"), QLatin1String("\n"))).constData());
        // Yes/No questions get `Yes`; every other button set gets `Ok`.
        return m.buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    }

private:
    FILE *m_err;
};

// Progress on one line of standard error, redrawn in place (on a terminal).
class CliHost : public ProgressLineHost {
public:
    // When `progress` is false, `showLine` draws nothing, but messages still reach the sink.
    CliHost(StderrSink &sink, std::atomic_bool &stop, FILE *err, bool progress)
        : ProgressLineHost(sink, stop), m_err(err), m_progress(progress) {}
    // Ends any open progress line, so later output does not start mid-line.
    ~CliHost() override { beforeMessage(); }

protected:
    void showLine(const QString &line) override
    {
        // Identical lines are skipped, so repeated updates with the same text cause no redraw.
        if (!m_progress || line == m_lastLine)
            return;
        m_lastLine = line;
        // `\r` returns to the start of the line and `\033[K` erases the rest of the old text.
        // Without the erase, drawing "50%" over "100%" would leave "50%%" on screen.
        std::fprintf(m_err, "\r%s\033[K", local(line).constData());
        // Flushed by hand because the line carries no newline.
        std::fflush(m_err);
        m_open = true;
    }
    // The progress line ends before a message.
    void beforeMessage() override
    {
        // A newline is printed only while a progress line is open, so two messages in a row get no
        // blank line between them.
        if (m_open)
            std::fputc('\n', m_err);
        m_open = false;
        m_lastLine.clear();
    }

private:
    FILE *m_err;
    bool m_progress;
    QString m_lastLine;
    bool m_open = false;
};

// Filled in argument order by `parse`; some options are valid only once the command or report kind
// before them is known.
struct Options {
    // Either empty or the pair `{"--home", folder}`, passed unchanged to `resolveWorkFolder`. A
    // later `--home` replaces an earlier one.
    QStringList homeArgs;
    int base = 0;       // one base named by --base
    BaseList bases;     // --base: the bases named
    // Either part may be empty, because the pattern allows empty text on each side: "..100" gives
    // first "" and last "100".
    QString rangeFirst, rangeLast;
    bool hasRange = false;
    QString command;
    QString file; // --out or --in
    // 0 means no `--block`, in which case `readTape` takes the directory's last block. Parsed
    // values are always 1 or more.
    int block = 0; // --block of read-kl
    QString ceFile;        // --ce-file: date and time of the CE companion's data file
    bool ceDelete = false; // --ce-delete: the data file is deleted once read
    bool changed = false;  // --changed of write-base: only the products that changed
    QString reportKind; // report base|kl|free-sums|labels
    QString in;         // --in of report
};

// The synopsis of the help (its lines up to the first empty one) after a
// usage error.
void usage(FILE *err)
{
    // The synopsis ends at the first empty line, and the +1 keeps the newline after its last line.
    // If the help has no empty line, the whole help is written.
    const char *end = std::strstr(kveltoCliHelp, "\n\n");
    std::fwrite(kveltoCliHelp, 1, end ? size_t(end - kveltoCliHelp) + 1 : std::strlen(kveltoCliHelp), err);
    std::fputs("kvelto-cli --help lists the commands, options and exit statuses.\n", err);
}

// True for `all` or for two or more listed bases. Exactly one base goes to `o.base` and runs
// without the several-bases path.
bool severalBases(const Options &o) { return o.bases.all || o.bases.bases.size() > 1; }

// The command must come before the options that depend on it. For example, `--block 2 read-kl`
// fails because at `--block` the command is still empty, while `read-kl --block 2` is accepted.
bool parse(const QStringList &args, Options &o, FILE *err)
{
    // Built once, on the first call.
    static const QStringList commands = commandNames();
    static const QStringList fileCommands = {QStringLiteral("import"), QStringLiteral("export"),
                                             QStringLiteral("export-kl-info"), QStringLiteral("export-kl"),
                                             QStringLiteral("export-free-sums")};
    static const QStringList outCommands = {QStringLiteral("read-base"), QStringLiteral("read-uchet"),
                                            QStringLiteral("read-kl"), QStringLiteral("read-free-sums"),
                                            QStringLiteral("log"), QStringLiteral("report")};
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Takes the next argument and advances `i` past it so it is not parsed again. At the end
        // of the list it returns false and stores nothing.
        auto value = [&](QString &into) {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--home")) {
            if (!value(v) || v.isEmpty()) {
                std::fputs("kvelto-cli: --home takes a folder\n", err);
                return false;
            }
            o.homeArgs = {a, v};
        } else if (a == QLatin1String("--base")) {
            // A missing value and an unparsable list both yield `nullopt` and the same message.
            const std::optional<BaseList> list = value(v) ? parseBaseList(v) : std::nullopt;
            if (!list) {
                std::fputs("kvelto-cli: --base takes a base number 1..16, a list of them (1,3,5) or all\n", err);
                return false;
            }
            o.bases = *list;
            // `o.base` is set only for exactly one listed base; otherwise it is 0, and `run` hands
            // the list to `runSeveralBases`.
            o.base = !list->all && list->bases.size() == 1 ? list->bases.front() : 0;
        } else if (a == QLatin1String("--range")) {
            // Exactly one ".." with no dots on either side: "5..9" matches, while "1.5..9" and
            // "5...9" do not.
            static const QRegularExpression re(QStringLiteral("^([^.]*)\\.\\.([^.]*)$"));
            // A missing value is matched as an empty string, which fails, so it gets the same
            // message as a malformed one.
            const auto m = re.match(value(v) ? v : QString());
            if (!m.hasMatch()) {
                std::fputs("kvelto-cli: --range takes FIRST..LAST\n", err);
                return false;
            }
            o.rangeFirst = m.captured(1);
            o.rangeLast = m.captured(2);
            o.hasRange = true;
        } else if (a == QLatin1String("--out") || a == QLatin1String("--in")) {
            const bool in = a == QLatin1String("--in");
            const bool report = o.command == QLatin1String("report");
            const bool fits = in ? o.command == QLatin1String("write-base") || deviceCommandTakesIn(o.command)
                                       || (report && reportTakesIn(o.reportKind))
                                 : outCommands.contains(o.command) || deviceCommandTakesOut(o.command);
            // For `report`, `--in` fills `o.in`; in every other case, including `report --out` and
            // `write-base --in`, the path goes to `o.file`.
            if (!fits || !value(report && in ? o.in : o.file)) {
                std::fprintf(err, "kvelto-cli: %s does not belong here\n", local(a).constData());
                return false;
            }
        } else if (a == QLatin1String("--block")) {
            bool ok = false;
            const bool takesBlock = o.command == QLatin1String("read-kl") || o.command == QLatin1String("export-kl")
                || (o.command == QLatin1String("report") && o.reportKind == QLatin1String("kl"));
            // The comma expression stores the number before checking `ok`, so text such as "x" or
            // a value below 1 is refused after conversion.
            if (!takesBlock || !value(v) || (o.block = v.toInt(&ok), !ok) || o.block < 1) {
                std::fputs("kvelto-cli: --block takes a block number of read-kl\n", err);
                return false;
            }
        } else if (a == QLatin1String("--ce-file")) {
            if (!value(o.ceFile) || o.ceFile.isEmpty()) {
                std::fputs("kvelto-cli: --ce-file takes the date and time of a data file, \"DD.MM HH:MM\"\n", err);
                return false;
            }
        } else if (a == QLatin1String("--ce-delete")) {
            o.ceDelete = true;
        } else if (a == QLatin1String("--changed")) {
            o.changed = true;
        } else if (o.command == QLatin1String("report") && o.reportKind.isEmpty() && isReportKind(a)) {
            o.reportKind = a;
        } else if (fileCommands.contains(o.command) && o.file.isEmpty() && !a.startsWith(QLatin1String("--"))) {
            o.file = a;
        } else if (o.command.isEmpty() && commands.contains(a)) {
            o.command = a;
        } else {
            std::fprintf(err, "kvelto-cli: unknown argument %s\n", local(a).constData());
            return false;
        }
    }
    // Here `o.file` can only have come from `--out`, because a report's `--in` went to `o.in`.
    if (o.command == QLatin1String("report") && (o.reportKind.isEmpty() || o.file.isEmpty())) {
        std::fputs("kvelto-cli: report needs base, kl, free-sums or labels and --out FILE\n", err);
        return false;
    }
    if (o.changed && o.command != QLatin1String("write-base")) {
        std::fputs("kvelto-cli: --changed belongs to write-base\n", err);
        return false;
    }
    if (fileCommands.contains(o.command) && o.file.isEmpty()) {
        std::fprintf(err, "kvelto-cli: %s needs a FILE\n", local(o.command).constData());
        return false;
    }
    // Several bases share no output: only commands that leave their result
    // in each base's own files, reading at most one input file.
    const bool readsFile = o.command == QLatin1String("write-base") || deviceCommandTakesIn(o.command);
    // With several bases, a command that cannot take them is refused. So is one that would write
    // an output file, since each base would overwrite it. For example, `--base 1,2 read-kl --out
    // t.csv` prints "read-kl --out takes one base".
    if (severalBases(o) && !o.command.isEmpty()
        && (!takesSeveralBases(o.command) || (!o.file.isEmpty() && !readsFile))) {
        std::fprintf(err, "kvelto-cli: %s takes one base\n",
                     local(o.file.isEmpty() ? o.command : o.command + QStringLiteral(" --out")).constData());
        return false;
    }
    // Options without a command return false, so `run` prints the synopsis and exits with
    // `ExitUsage`.
    return !o.command.isEmpty();
}

} // namespace

// Used by `parse` to recognise command words. Device command names are appended after the built-in
// ones.
QStringList commandNames()
{
    return QStringList{QStringLiteral("bases"), QStringLiteral("read-base"), QStringLiteral("write-base"),
                       QStringLiteral("read-uchet"), QStringLiteral("clear-uchet"), QStringLiteral("clear-table"),
                       QStringLiteral("read-kl-info"), QStringLiteral("read-kl"), QStringLiteral("clear-kl"),
                       QStringLiteral("read-free-sums"), QStringLiteral("clear-free-sums"), QStringLiteral("log"),
                       QStringLiteral("import"), QStringLiteral("export"), QStringLiteral("export-kl-info"),
                       QStringLiteral("export-kl"), QStringLiteral("export-free-sums"), QStringLiteral("report")}
        + deviceCommandNames();
}

namespace {

void listBases(const BaseSession &session, FILE *out)
{
    // `configs()` is indexed from 0, so base n is entry n-1. Unused entries print nothing.
    for (int n = 1; n <= MaxBases; ++n) {
        const DeviceConfig &c = session.configs()[size_t(n - 1)];
        if (!c.Used)
            continue;
        // Tab-separated fields with a star after the active base's number, for example "3*"
        // followed by the kind name, device number and user string.
        const QString line = QStringLiteral("%1%2\t%3\t%4\t%5")
                                 .arg(n)
                                 .arg(n == session.activeBase() ? QStringLiteral("*") : QString())
                                 .arg(deviceKindName(c.Kind))
                                 .arg(c.DeviceNum)
                                 .arg(c.UserString);
        std::fprintf(out, "%s\n", local(line).constData());
    }
}

// A table as CSV: the field names, then one line per row; cells holding
// the separator, a quote or a line break are quoted.
template <class Row>
QByteArray tableCsv(const RowVector<Row> &rows)
{
    // The cell is taken by value, so `replace` never alters the row. Example: `a"b;c` becomes
    // `"a""b;c"`.
    auto cell = [](QString text) {
        if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'))
            || text.contains(QLatin1Char('\r')))
            text = QLatin1Char('"') + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
        return text;
    };
    // The header row is always present, so the result is never empty even with no rows. Lines end
    // in CRLF and the text is encoded as UTF-8.
    QString csv = memFieldNames(Row::fields()).join(QLatin1Char(';')) + QLatin1String("\r\n");
    const int fields = int(Row::fields().size());
    for (const Row &r : rows.rows()) {
        for (int f = 0; f < fields; ++f) {
            if (f > 0)
                csv += QLatin1Char(';');
            csv += cell(r.text(f));
        }
        csv += QLatin1String("\r\n");
    }
    return csv.toUtf8();
}

// The operation log's text (code page 1251, as kept) to FILE or `out`.
int unpackLog(const QString &archive, const QString &file, FILE *out, FILE *err)
{
    if (!QFileInfo::exists(archive)) {
        std::fprintf(err, "kvelto-cli: no operation log in %s\n", local(archive).constData());
        return 1;
    }
    QString error;
    QByteArray text;
    // Without FILE, the log text is read into memory and written to `out`. With FILE, it is
    // unpacked straight to that file, `text` stays empty, and the `fwrite` below writes nothing.
    if (file.isEmpty() ? !OperationLog::logText(archive, text, error) : !OperationLog::unpack(archive, file, error)) {
        std::fprintf(err, "kvelto-cli: %s\n", local(error).constData());
        return 1;
    }
    std::fwrite(text.constData(), 1, size_t(text.size()), out);
    return 0;
}

// The command on one base (o.base, else the active one) with the device
// environment `env`; the exit status.
int runOnBase(const Options &o, const QString &home, DeviceEnvironment &env, MessageSink &sink, OperationHost &host,
              std::atomic_bool &stop, FILE *out, FILE *err)
{
    BaseSession session(home, &sink, env);
    if (session.startFailed())
        return ExitIoError; // shown by the session; nothing was changed
    // The environment is filled only after the session exists, because the line factory is built
    // from the session's ini.
    env.clock = &RealClock::instance();
    env.lineFactory = iniLineFactory(session.ini(), *env.clock);
    env.ini = &session.ini();
    session.activate();
    session.saveActiveBase();
    // Every way out: a write that failed is never a success.
    const auto status = [&session](int result) {
        // Example: result 0 with two failed writes becomes `ExitIoError`, while a nonzero result
        // such as 3 is kept as it is.
        return result == 0 && session.failedWrites() > 0 ? ExitIoError : result;
    };

    // A named base must be configured, else `ExitUsage` before anything is held or changed.
    if (o.base != 0) {
        if (!session.configs()[size_t(o.base - 1)].Used) {
            std::fprintf(err, "kvelto-cli: base %d is not configured\n", o.base);
            return ExitUsage;
        }
        session.switchBase(o.base);
    }
    // `bases` is answered before `holdBase`, so the list prints even while another program holds
    // the active base.
    if (o.command == QLatin1String("bases")) {
        listBases(session, out);
        return status(0);
    }
    // The base is this program's until it ends: another program on the same
    // work folder (a window, a command line) is refused it meanwhile.
    if (!session.holdBase(session.activeBase())) {
        sink.error(BaseSession::baseBusyText(session.activeBase()));
        return ExitBusy;
    }
    // The range is checked against the session's current range and the base kind. Any message is
    // shown even when the range was applied; when it was not, the command stops with `ExitUsage`.
    if (o.hasRange) {
        const RangeChange r = checkRangeChange(o.rangeFirst, o.rangeLast, session.RangeBegin, session.RangeEnd,
                                               session.activeKind(), cfg::labelScaleBaseSize(session.ini()));
        if (!r.message.isEmpty())
            sink.info(r.message);
        if (!r.applied)
            return ExitUsage;
        session.setRange(r.first, r.last);
    }

    // The terminal kind works through the terminal module's object; its
    // card transfers report their blocks on the gauge.
    if (session.activeKind() == 17)
        terminal::ensureObject(session, &sink, [&host](int32_t, int32_t maximum, int32_t position) {
            host.setProgressMaximum(maximum);
            host.setProgressPosition(position);
        });
    BaseOperations ops(session, host);
    // CE mode: the companion's link, started as the window starts it.
    std::unique_ptr<TKveltoCE> ceLink;
    std::unique_ptr<CeParts> ceParts;
    bool ceUnchosen = false;
    // Declared after `ceLink`, so it is destroyed first. `Disconnect` therefore runs while the
    // link still exists, and `env` never keeps a pointer to a destroyed link on any return path.
    struct CeLinkEnd {
        DeviceEnvironment &env;
        ~CeLinkEnd()
        {
            if (env.ceLink)
                env.ceLink->Disconnect();
            env.ceLink = nullptr;
        }
    } ceLinkEnd{env};
    if (session.ceMode()) {
        QDir().mkpath(session.workFolder().file(QStringLiteral("CE")));
        ceLink = std::make_unique<TKveltoCE>(home, *env.clock);
        // The wait for the handheld link, shortened where the link is known
        // to be up at once (a test's fake companion).
        bool settled = false;
        // `KVELTO_CE_SETTLE_MS` is used only when set to a number of 0 or more; an unset or
        // negative value leaves the link's own wait.
        const int settleMs = qEnvironmentVariableIntValue("KVELTO_CE_SETTLE_MS", &settled);
        if (settled && settleMs >= 0)
            ceLink->setSettleMs(settleMs);
        env.ceLink = ceLink.get();
        ceParts = std::make_unique<CeParts>(*ceLink, session, host, [&host] { return host.stopRequested(); });
        ceParts->setChooser([&](const QStringList &texts) -> std::optional<CeFileChoice> {
            // Without `--ce-file` and with exactly one file on offer, that file is taken.
            // Otherwise the text must match one entry exactly, and no match gives -1, prints the
            // choices or the refusal, and sets `ceUnchosen`.
            int index = o.ceFile.isEmpty() && texts.size() == 1 ? 0 : int(texts.indexOf(o.ceFile));
            if (index < 0) {
                ceUnchosen = true;
                std::fprintf(err, "kvelto-cli: %s\n",
                             local(o.ceFile.isEmpty() ? QStringLiteral("name the companion's data file with --ce-file: ")
                                                            + texts.join(QStringLiteral(", "))
                                                      : QStringLiteral("the companion holds no data file of ") + o.ceFile)
                                 .constData());
                return std::nullopt;
            }
            return CeFileChoice{index, o.ceDelete};
        });
        ops.setExternalParts(*ceParts);
        QString text;
        // A failed start connection is only shown as information; the command still runs.
        if (!ceParts->connectAtStart(text))
            sink.show({texts::CeCaption, text, MessageIcon::Information, MessageButtons::Ok});
    }
    // A run that otherwise succeeded but could not choose a CE file ends with `ExitUsage`.
    const auto ceStatus = [&](int result) { return result == 0 && ceUnchosen ? ExitUsage : result; };
    if (isDeviceCommand(o.command))
        return runDeviceCommand(o.command, o.file, ops, host, out, err);
    RowVector<KLInfoRow> directory;
    RowVector<KLRow> lines;
    RowVector<FreeSumRow> freeSums;
    TapeOperations tape(ops, directory, lines, freeSums);
    QByteArray table; // the CSV of a tape command
    int result = 0;
    // The tape of block --block (the directory read first; default its last
    // block), or the running tape; ExitUsage for a block the directory lacks.
    const auto readTape = [&]() -> int {
        // Example with 5 directory blocks: `--block 2` reads row 1, no `--block` reads row 4, and
        // `--block 6` gives `ExitUsage`. For a running-tape kind, the directory is not read and
        // the row stays -1.
        int row = -1, r = 0;
        if (!TapeOperations::runningTapeKind(session.activeKind())) {
            r = tape.ReadKLInfoMMClick();
            if (r == 0 && o.block > directory.size()) {
                std::fprintf(err, "kvelto-cli: the directory has %d blocks\n", directory.size());
                return ExitUsage;
            }
            row = o.block > 0 ? o.block - 1 : directory.size() - 1;
        }
        return r == 0 ? tape.ReadKlMMClick(row) : r;
    };
    // Exchange files: the product range as CSV, KVT or DBF through the
    // mappings and options of "Импорт/Экспорт"; the tape tables as CSV or DBF.
    ProductExchange exchange(session, host);
    exchange.state = &ops.state();
    TapeExport tapeExport(session, host);
    // A product file given with --in into the table: an exchange file by its
    // extension, anything else as a mirror file. An exit status, 0 when loaded.
    const auto loadInput = [&](const QString &path) -> int {
        // A file whose extension names an exchange format is imported through `exchange`. Any
        // other file is loaded as a record file, and a refusal counts as `ExitDataError`.
        if (const std::optional<ExchangeFormat> f = formatOfPath(path))
            return exchange.importFile(path, *f) ? 0 : ExitDataError;
        switch (loadRecordFile(session.table(), path, &sink)) {
        case LoadResult::Loaded:
            return 0;
        case LoadResult::Missing:
            std::fprintf(err, "kvelto-cli: %s does not exist\n", local(path).constData());
            return ExitNoInput;
        case LoadResult::Unreadable:
            return ExitIoError;
        case LoadResult::Refused:
            break;
        }
        return ExitDataError;
    };
    if (o.command == QLatin1String("report")) {
        const int r = runReport({o.reportKind, o.file, o.in}, session, sink, tape, lines, freeSums,
                                [&] { return loadInput(o.in); }, readTape, [&] { return tape.FreeSumMMClick(); }, err);
        // A stop overrides whatever the report returned.
        return stop ? ExitStopped : status(r);
    }
    const std::optional<ExchangeFormat> fileFormat = formatOfPath(o.file);
    const bool tapeFile = o.command.startsWith(QLatin1String("export-"));
    // `import`, `export` and the `export-*` commands need a recognised extension, and a tape
    // export may not use KVT. For example, `export-kl tape.kvt` gives `ExitUsage`.
    if ((o.command == QLatin1String("import") || o.command == QLatin1String("export") || tapeFile)
        && (!fileFormat || (tapeFile && *fileFormat == ExchangeFormat::Kvt))) {
        std::fprintf(err, "kvelto-cli: the extension of %s names no file format of %s\n", local(o.file).constData(),
                     local(o.command).constData());
        return ExitUsage;
    }
    if (o.command == QLatin1String("import")) {
        if (!exchange.importFile(o.file, *fileFormat))
            return 1;
        const ImportStats &st = exchange.lastImport();
        std::fprintf(err, "%s\n", local(QStringLiteral("Импортировано записей: %1, пропущено: %2, с заменой значений: %3")
                                             .arg(st.written).arg(st.skipped).arg(st.replaced)).constData());
        // The mirror is saved only after a successful import.
        session.SaveMirror();
        return 0;
    }
    if (o.command == QLatin1String("export"))
        return exchange.exportFile(o.file, *fileFormat) ? 0 : 1;
    if (tapeFile) {
        if (o.command == QLatin1String("export-kl-info")) {
            result = tape.ReadKLInfoMMClick();
            if (result == 0 && !tapeExport.exportDirectory(directory, o.file, *fileFormat))
                return 1;
        } else if (o.command == QLatin1String("export-free-sums")) {
            result = tape.FreeSumMMClick();
            if (result == 0 && !tapeExport.exportFreeSums(freeSums, o.file, *fileFormat))
                return 1;
        } else {
            result = readTape();
            if (result == ExitUsage)
                return ExitUsage;
            if (result == 0 && !tapeExport.exportTape(lines, o.file, *fileFormat))
                return 1;
        }
        // Checked after the export so that a stop reports `ExitStopped` even if the tape read
        // finished.
        if (stop)
            return ExitStopped;
        // Negative operation results are reported as 1; positive ones are kept.
        return result < 0 ? 1 : result;
    }
    // `o.file` here is `--out` for read commands and `--in` for `write-base`.
    const std::optional<ExchangeFormat> inOutFormat = formatOfPath(o.file);
    if (o.command == QLatin1String("read-base")) {
        result = ops.ReadBaseButtonClick();
    } else if (o.command == QLatin1String("write-base")) {
        if (!o.file.isEmpty()) {
            if (const int r = loadInput(o.file); r != 0)
                return r;
            // Only a record-file load marks the base modified here; an exchange-format load leaves
            // the flag untouched at this point.
            if (!inOutFormat)
                session.BaseModified = true;
        }
        result = o.changed ? ops.WriteChangedButtonClick() : ops.WriteBaseButtonClick();
    } else if (o.command == QLatin1String("read-uchet")) {
        result = ops.ReadUchetButtonClick();
    } else if (o.command == QLatin1String("clear-uchet")) {
        result = ops.ClearUchetButtonClick();
    } else if (o.command == QLatin1String("clear-table")) {
        result = ops.ClearTableButtonClick();
    } else if (o.command == QLatin1String("read-kl-info")) {
        result = tape.ReadKLInfoMMClick();
        table = tableCsv(directory);
    } else if (o.command == QLatin1String("read-kl")) {
        result = readTape();
        if (result == ExitUsage)
            return ExitUsage;
        table = tableCsv(lines);
    } else if (o.command == QLatin1String("clear-kl")) {
        result = tape.ClearKLMMClick();
    } else if (o.command == QLatin1String("read-free-sums")) {
        result = tape.FreeSumMMClick();
        table = tableCsv(freeSums);
    } else if (o.command == QLatin1String("clear-free-sums")) {
        result = tape.ClearFreeSumMMClick();
    }
    // The tape CSV goes out first. Otherwise, an output file with an exchange extension is written
    // through `exchange`, and any other output file is saved as a mirror of the table.
    // `write-base` is excluded because its file was input. On a write failure, a nonzero operation
    // result is kept; otherwise the status is `ExitIoError`.
    if (!table.isEmpty()) {
        if (!writeOutput(table, o.file, out, err))
            return result > 0 ? result : ExitIoError;
    } else if (!o.file.isEmpty() && o.command != QLatin1String("write-base") && inOutFormat) {
        if (!exchange.exportFile(o.file, *inOutFormat))
            return result != 0 ? result : ExitIoError;
    } else if (!o.file.isEmpty() && o.command != QLatin1String("write-base")
               && !SaveTableToFile(session.table(), o.file, &sink)) {
        return result != 0 ? result : ExitIoError;
    }
    if (stop)
        return ExitStopped;
    // Order of mapping: a negative result becomes 1, then a missing CE choice turns success into
    // `ExitUsage`, then failed writes turn success into `ExitIoError`.
    return status(ceStatus(result < 0 ? 1 : result));
}

} // namespace

int run(const QStringList &args, std::atomic_bool &stop, FILE *out, FILE *err, bool progressOnErr)
{
    // `--help` anywhere wins, even alongside other or invalid arguments.
    if (args.contains(QLatin1String("--help"))) {
        std::fputs(kveltoCliHelp, out);
        return 0;
    }
    Options o;
    if (!parse(args, o, err)) {
        usage(err);
        return ExitUsage;
    }
    // A folder named on the command line must be there; the environment's
    // own is made on its first use.
    bool named = false;
    const QString home = resolveWorkFolder(o.homeArgs, &named);
    // Creation is allowed only for a folder not named with `--home`, so a named folder that is
    // absent gives `ExitNoInput`.
    switch (prepareWorkFolder(home, !named)) {
    case WorkFolderState::Ready:
    case WorkFolderState::Created:
        break;
    case WorkFolderState::Missing:
        std::fprintf(err, "kvelto-cli: the work folder %s does not exist\n", local(home).constData());
        return ExitNoInput;
    case WorkFolderState::NotAFolder:
        std::fprintf(err, "kvelto-cli: %s is not a folder\n", local(home).constData());
        return ExitUsage;
    case WorkFolderState::CannotCreate:
        std::fprintf(err, "kvelto-cli: cannot create the work folder %s\n", local(home).constData());
        return ExitIoError;
    }

    // The log is read without registering drivers or opening a session.
    if (o.command == QLatin1String("log"))
        return unpackLog(WorkFolder(home).logArchivePath(), o.file, out, err);

    registerAllDrivers();
    if (severalBases(o)) {
        // Each base gets its own copy of the options with `base` set, and its own
        // `DeviceEnvironment`. The sink and host come from `runSeveralBases`.
        return runSeveralBases(home, o.bases, stop, err, progressOnErr,
                               [&](int base, MessageSink &sink, OperationHost &host) {
                                   Options one = o;
                                   one.base = base;
                                   DeviceEnvironment env; // the base's own: its line, its clock
                                   return runOnBase(one, home, env, sink, host, stop, out, err);
                               });
    }
    StderrSink sink(err);
    CliHost host(sink, stop, err, progressOnErr);
    // A single base uses the shared environment together with this function's own stderr sink and
    // progress host.
    return runOnBase(o, home, DeviceEnvironment::shared(), sink, host, stop, out, err);
}

} // namespace kvelto::cli
