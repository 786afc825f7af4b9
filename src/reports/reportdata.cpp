/*
 * Exposes the report row tables to the engine as data sources, answers the report variables, and
 * finds, installs, loads and lays out template files. Each RowsData pairs a data-source name with
 * a static field table whose order gives the field indexes; emptyData builds the same sources with
 * no rows. installDefaultTemplates copies the templates embedded as Qt resources into the reports
 * folder. makeReport chains loadTemplate into prepareReport, passing the current date and time as
 * text.
 */
#include "reports/reportdata.h"

#include "core/atomicfile.h"
#include "core/config.h"
#include "core/ini.h"
#include "core/workfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Kept at global scope because Q_INIT_RESOURCE cannot be expanded inside a namespace. It registers
// the embedded "templates" resource so that ":/reports/" paths resolve.
static void initReportResources() { Q_INIT_RESOURCE(templates); }

namespace kvelto::reports {

namespace {

using BF = RowsData<BaseRepRow>::Field;
// Each entry's position is the field index the engine passes to value(), and its name is what
// fieldNames() reports. Integer columns are widened to int64_t to select the Integer overload of
// Value::of.
const BF kBaseFields[] = {
    {"Number", [](const BaseRepRow &r) { return Value::of(int64_t(r.Number)); }},
    {"Name", [](const BaseRepRow &r) { return Value::of(r.Name); }},
    {"Price", [](const BaseRepRow &r) { return Value::of(r.Price); }},
    {"Section", [](const BaseRepRow &r) { return Value::of(int64_t(r.Section)); }},
    {"Barcode", [](const BaseRepRow &r) { return Value::of(r.Barcode); }},
    {"TG", [](const BaseRepRow &r) { return Value::of(int64_t(r.TG)); }},
    {"Vesi", [](const BaseRepRow &r) { return Value::of(r.Vesi); }},
    {"Uchet", [](const BaseRepRow &r) { return Value::of(r.Uchet); }},
};

using KF = RowsData<KLRepRow>::Field;
// The tape table spells its barcode field "BarCode", unlike "Barcode" in the base table.
const KF kTapeFields[] = {
    {"Number", [](const KLRepRow &r) { return Value::of(int64_t(r.Number)); }},
    {"NumInBase", [](const KLRepRow &r) { return Value::of(int64_t(r.NumInBase)); }},
    {"BarCode", [](const KLRepRow &r) { return Value::of(r.BarCode); }},
    {"Name", [](const KLRepRow &r) { return Value::of(r.Name); }},
    {"Price", [](const KLRepRow &r) { return Value::of(r.Price); }},
    {"Section", [](const KLRepRow &r) { return Value::of(int64_t(r.Section)); }},
    {"TG", [](const KLRepRow &r) { return Value::of(int64_t(r.TG)); }},
    {"Vesi", [](const KLRepRow &r) { return Value::of(r.Vesi); }},
    {"Kol", [](const KLRepRow &r) { return Value::of(r.Kol); }},
    {"PrRet", [](const KLRepRow &r) { return Value::of(r.PrRet); }},
    {"Sum", [](const KLRepRow &r) { return Value::of(r.Sum); }},
};

using FF = RowsData<FreeSumRow>::Field;
const FF kFreeSumFields[] = {
    {"Section", [](const FreeSumRow &r) { return Value::of(int64_t(r.Section)); }},
    {"SaleSum", [](const FreeSumRow &r) { return Value::of(r.SaleSum); }},
    {"RetSum", [](const FreeSumRow &r) { return Value::of(r.RetSum); }},
};

using LF = RowsData<LabelRow>::Field;
const LF kLabelFields[] = {
    {"Name", [](const LabelRow &r) { return Value::of(r.Name); }},
    {"Price", [](const LabelRow &r) { return Value::of(r.Price); }},
    {"Barcode", [](const LabelRow &r) { return Value::of(r.Barcode); }},
};

// Used by both reportVariables and variableNames, so the names offered and the names answered
// agree.
bool usesTapeTitle(ReportKind k) { return k == ReportKind::Tape || k == ReportKind::FreeSums; }

} // namespace

// RowsData keeps the name as a raw pointer and the field table as a span, so both must be static
// like these literals and arrays.
RowsData<BaseRepRow> baseReportData(std::vector<BaseRepRow> rows) { return {"BaseRepFrDataSet", kBaseFields, std::move(rows)}; }
RowsData<KLRepRow> tapeReportData(std::vector<KLRepRow> rows) { return {"KLRepfrDataSet", kTapeFields, std::move(rows)}; }
RowsData<FreeSumRow> freeSumData(std::vector<FreeSumRow> rows) { return {"FSfrDataSet", kFreeSumFields, std::move(rows)}; }
RowsData<LabelRow> labelData(std::vector<LabelRow> rows) { return {"BarCodeRepDS", kLabelFields, std::move(rows)}; }

// Yields a source with the right name and field names but no rows; a kind outside the switch
// yields nullptr.
std::unique_ptr<DataSource> emptyData(ReportKind kind)
{
    switch (kind) {
    case ReportKind::Base: return std::make_unique<RowsData<BaseRepRow>>(baseReportData({}));
    case ReportKind::Tape: return std::make_unique<RowsData<KLRepRow>>(tapeReportData({}));
    case ReportKind::FreeSums: return std::make_unique<RowsData<FreeSumRow>>(freeSumData({}));
    case ReportKind::Labels: return std::make_unique<RowsData<LabelRow>>(labelData({}));
    }
    return nullptr;
}

Variables reportVariables(ReportKind kind, const QString &baseCaption, const TapeTitle &tape)
{
    const bool withTitle = usesTapeTitle(kind);
    // Captures by copy, so the function stays usable after the arguments are gone. The KLTitle
    // text is rebuilt on every lookup, and names compare without regard to case.
    return [=](const QString &name) -> std::optional<QString> {
        if (name.compare(QLatin1String("BaseCaption"), Qt::CaseInsensitive) == 0)
            return baseCaption;
        if (withTitle && name.compare(QLatin1String("KLTitle"), Qt::CaseInsensitive) == 0)
            return klTitle(tape.KLNumber, tape.KLDate, tape.SaleCount);
        return std::nullopt;
    };
}

QStringList variableNames(ReportKind kind)
{
    // BaseCaption is always first; KLTitle follows only for the tape and free-sum kinds.
    QStringList names{QStringLiteral("BaseCaption")};
    if (usesTapeTitle(kind))
        names << QStringLiteral("KLTitle");
    return names;
}

QString templateFileName(ReportKind kind)
{
    switch (kind) {
    case ReportKind::Base: return QStringLiteral("Base.frf");
    case ReportKind::Tape: return QStringLiteral("KL.frf");
    case ReportKind::FreeSums: return QStringLiteral("FS.frf");
    case ReportKind::Labels: return QStringLiteral("Barcode.frf");
    }
    return QString();
}

QString templatePath(const WorkFolder &folder, const IniFile &ini, ReportKind kind)
{
    const QString def = folder.reportsFolder() + QLatin1Char('/') + templateFileName(kind);
    // Only the labels' path can come from the ini, with the reports-folder path as the default;
    // the other kinds always resolve to the reports folder.
    if (kind == ReportKind::Labels)
        return cfg::get(ini, cfg::BarcodeRep, def);
    return def;
}

QByteArray defaultTemplate(ReportKind kind)
{
    // Registered before every read; a missing or unreadable resource gives empty bytes.
    initReportResources();
    QFile f(QStringLiteral(":/reports/") + templateFileName(kind));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool installDefaultTemplates(const QString &reportsFolder, QString *error)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(reportsFolder)) {
        if (error)
            *error = QStringLiteral("Не удалось создать папку %1").arg(QDir::toNativeSeparators(reportsFolder));
        return false;
    }
    for (ReportKind k : {ReportKind::Base, ReportKind::Tape, ReportKind::FreeSums, ReportKind::Labels}) {
        const QString path = reportsFolder + QLatin1Char('/') + templateFileName(k);
        // exists() follows links and is false for a dangling symlink, so isSymLink() is tested
        // too; an existing link is never replaced by a file.
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
            continue;
        QString why;
        // Stops at the first failure; templates written before it stay in place.
        if (!writeFileAtomically(path, defaultTemplate(k), &why)) {
            if (error)
                *error = QStringLiteral("Не удалось записать файл %1: %2").arg(QDir::toNativeSeparators(path), why);
            return false;
        }
    }
    return true;
}

std::optional<ReportTemplate> loadTemplate(const QString &path, QString *message)
{
    // Stores the message and returns nullopt, so every failure is a single return.
    auto say = [&](const QString &m) {
        if (message)
            *message = m;
        return std::nullopt;
    };
    const QFileInfo info(path);
    if (!info.exists())
        return say(QStringLiteral("Не найден файл ") + QDir::toNativeSeparators(path));
    QFile f(path);
    if (info.isDir() || !f.open(QIODevice::ReadOnly))
        return say(QStringLiteral("Не удалось прочитать файл %1").arg(QDir::toNativeSeparators(path)));
    // 4 << 20 is 4 MiB. Reading one byte past the cap tells an oversize file from one exactly at
    // the cap without reading all of it.
    constexpr qint64 maxSize = 4 << 20;
    const QByteArray data = f.read(maxSize + 1);
    // Tested before the size, so a read error is reported as unreadable rather than as too large
    // or malformed.
    if (f.error() != QFileDevice::NoError)
        return say(QStringLiteral("Не удалось прочитать файл %1").arg(QDir::toNativeSeparators(path)));
    if (data.size() > maxSize)
        return say(QStringLiteral("Файл %1 не является шаблоном отчета: он слишком велик").arg(QDir::toNativeSeparators(path)));
    QString why;
    std::optional<ReportTemplate> t = ReportTemplate::parse(data, &why);
    if (!t)
        return say(QStringLiteral("Файл %1 не является шаблоном отчета: %2").arg(QDir::toNativeSeparators(path), why));
    return t;
}

std::optional<PreparedReport> makeReport(const QString &templatePath, const DataSource &data,
                                         const Variables &variables, QString *message, const QDateTime &now)
{
    // The template is read from disk on every call; `message` receives either the load error or
    // the layout error.
    const std::optional<ReportTemplate> t = loadTemplate(templatePath, message);
    if (!t)
        return std::nullopt;
    // DATE is passed as day.month.four-digit year, and TIME as 24-hour hours:minutes:seconds.
    return prepareReport(*t, data, variables, now.date().toString(QStringLiteral("dd.MM.yyyy")),
                         now.time().toString(QStringLiteral("HH:mm:ss")), message);
}

} // namespace kvelto::reports
