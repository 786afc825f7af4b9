/*
 * Builds and exports one report for the command line. It checks the output file's extension,
 * installs the default templates into the reports folder and, when --in was given, loads that
 * input first. It then picks the rows by kind (the base range, labels for that range, the tape
 * just read, the free sums just read), fills the kind's template with variables from the selected
 * tape and writes the exported bytes to the output file atomically. Loading and device reads come
 * in as callbacks. Failures with a message go to the sink, and a bad extension goes to `err`.
 */
#include "cli/reportcommand.h"

#include "cli/cli.h"
#include "core/atomicfile.h"
#include "core/messages.h"
#include "reports/reportdata.h"
#include "services/basesession.h"
#include "services/tapeoperations.h"
#include "services/taperows.h"

#include <QDir>
#include <numeric>

namespace kvelto::cli {

using namespace reports;

namespace {
// Paths go to fprintf in the local 8-bit encoding.
QByteArray local(const QString &s) { return s.toLocal8Bit(); }
// The report builders format decimals with a comma.
constexpr QChar kDecimal = QLatin1Char(',');
} // namespace

bool isReportKind(const QString &w)
{
    // The four kinds the report command accepts; any other word is not a report kind.
    return w == QLatin1String("base") || w == QLatin1String("kl") || w == QLatin1String("free-sums")
        || w == QLatin1String("labels");
}

// Only the kinds built from the table's range take --in, since a loaded file replaces that table.
bool reportTakesIn(const QString &kind) { return kind == QLatin1String("base") || kind == QLatin1String("labels"); }

int runReport(const ReportRequest &rq, BaseSession &session, MessageSink &sink, TapeOperations &tape,
              const RowVector<KLRow> &lines, const RowVector<FreeSumRow> &freeSums,
              const std::function<int()> &loadInput, const std::function<int()> &readTape,
              const std::function<int()> &readFreeSums, FILE *err)
{
    // The format is checked before anything else, so a bad extension ends with ExitUsage before
    // templates are written or the device is read.
    const std::optional<ExportFormat> format = exportFormatOf(rq.out);
    if (!format) {
        std::fprintf(err, "kvelto-cli: the extension of %s names no report format (.pdf, .html, .csv, .txt)\n",
                     local(rq.out).constData());
        return ExitUsage;
    }
    QString message;
    // Shows whatever text a builder left in `message` as an error box, then returns the given
    // status.
    const auto refuse = [&](int status) {
        sink.show({captions::Information, message, MessageIcon::Error, MessageButtons::Ok});
        return status;
    };
    if (!installDefaultTemplates(session.workFolder().reportsFolder(), &message)) {
        sink.error(message);
        return ExitIoError;
    }
    // The input is loaded before the rows are built, so the report covers the loaded file rather
    // than the table as it was.
    if (!rq.in.isEmpty()) {
        if (const int r = loadInput(); r != 0)
            return r;
    }
    const QString caption = session.activeConfig().UserString;
    const IniFile &ini = session.ini();
    std::unique_ptr<DataSource> data;
    ReportKind kind = ReportKind::Base;
    if (rq.kind == QLatin1String("base") || rq.kind == QLatin1String("labels")) {
        if (rq.kind == QLatin1String("base")) {
            const auto rows = buildBaseReport(session.table(), session.RangeBegin, session.RangeEnd,
                                              ReportSettings::read(ini, false), kDecimal, &message);
            if (!rows)
                return refuse(ExitDataError);
            data = std::make_unique<RowsData<BaseRepRow>>(baseReportData(*rows));
        } else {
            kind = ReportKind::Labels;
            // Zero-based row indices of the 1-based range: RangeBegin 3, RangeEnd 5 gives {2, 3,
            // 4}; when RangeEnd is below RangeBegin the list is empty rather than negative in
            // size.
            std::vector<int> range(size_t(std::max(0, session.RangeEnd - session.RangeBegin + 1)));
            std::iota(range.begin(), range.end(), session.RangeBegin - 1);
            data = std::make_unique<RowsData<LabelRow>>(labelData(buildLabels(session.table(), range)));
        }
    } else if (rq.kind == QLatin1String("kl")) {
        kind = ReportKind::Tape;
        // A negative read result becomes exit status 1; a positive one is passed through as it is.
        if (const int r = readTape(); r != 0)
            return r < 0 ? 1 : r;
        const auto rows = buildTapeReport(lines.rows(), ReportSettings::read(ini, true), kDecimal, &message);
        if (!rows)
            return refuse(ExitDataError);
        data = std::make_unique<RowsData<KLRepRow>>(tapeReportData(*rows));
    } else {
        kind = ReportKind::FreeSums;
        if (const int r = readFreeSums(); r != 0)
            return r < 0 ? 1 : r;
        data = std::make_unique<RowsData<FreeSumRow>>(freeSumData(freeSums.rows()));
    }
    const auto &t = tape.selectedTape();
    const QString path = templatePath(session.workFolder(), ini, kind);
    const std::optional<PreparedReport> report
        = makeReport(path, *data, reportVariables(kind, caption, {t.KLNumber, t.KLDate, t.SaleCount}), &message);
    // A missing template file means ExitNoInput; a template that exists but could not be filled
    // means ExitDataError.
    if (!report)
        return refuse(QFileInfo::exists(path) ? ExitDataError : ExitNoInput);
    const QByteArray bytes = exportReport(*report, *format);
    QString why;
    // An empty export counts as a failed write, so no empty file replaces an existing one.
    if (bytes.isEmpty() || !writeFileAtomically(rq.out, bytes, &why)) {
        sink.error(QStringLiteral("Не удалось записать файл %1 %2").arg(QDir::toNativeSeparators(rq.out), why));
        return ExitIoError;
    }
    return 0;
}

} // namespace kvelto::cli
