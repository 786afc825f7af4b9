/*
 * Writes the control-tape tables to CSV or dBASE files: the block directory, the tape lines and
 * the free sums. Each Save…Click command picks the path and the format, then calls the matching
 * export. The tape can take the configured file name after a yes/no question instead of the
 * chooseFile dialog. Every export hands a per-row callback to writeRows, which either grows the
 * CSV text line by line or appends records to a DbfTable built from a fixed column array. The file
 * is written at once, and only when no row failed, so a value that does not fit its DBF field
 * stops the export with a message and leaves no partial file.
 */
#include "services/klexport.h"

#include "core/atomicfile.h"
#include "core/config.h"
#include "core/dbf.h"
#include "core/messages.h"
#include "services/basesession.h"
#include "services/operationhost.h"


namespace kvelto {

namespace {

// Progress moves and events are processed only every 64 rows, e.g. after rows 64 and 128 but not
// 65 to 127, so long exports stay responsive without a host call per row.
constexpr int kEventsEvery = 64;


// Pairs a caption with its field; tapeCaptions keeps this order, so a caption's index in that list
// is also its index here.
struct TapeCaption { const char *caption; KLField field; };
constexpr TapeCaption kTapeCaptions[] = {
    {"Номер", KLField::Number},           {"Номер в базе", KLField::NumInBase},
    {"Штрих-код", KLField::BarCode},      {"Наименование", KLField::Name},
    {"Стоимость", KLField::Price},        {"Отдел", KLField::Section},
    {"Товарная группа", KLField::TG},     {"Признак весов", KLField::Vesi},
    {"Количество", KLField::Kol},         {"Признак возврата", KLField::PrRet},
    {"Сумма", KLField::Sum},              {"Безнал", KLField::Credit},
    {"Налог", KLField::Nalog},            {"Скидка/Надбавка", KLField::Discount},
    {"Сумма скидки", KLField::SumDisc},   {"Номер КЛ", KLField::KLNo},
    {"Номер чека", KLField::CheckNo},     {"Внесение", KLField::AddSumTag},
    {"Снятие", KLField::SubSumTag},       {"Аннуляция", KLField::AnnTag},
    {"Тара", KLField::TaraTag},           {"Кассир", KLField::CashierNo},
    {"Дата", KLField::Date},              {"Время", KLField::Time},
    {"Номер базы (ДОРК)", KLField::DeviceNum}, {"Наименование базы", KLField::DeviceName},
};

// Columns of a CSV tape export when the KLExp mapping file has no records.
constexpr KLField kDefaultTapeLayout[] = {
    KLField::Number, KLField::NumInBase, KLField::BarCode, KLField::Name, KLField::Price, KLField::Section,
    KLField::TG, KLField::Vesi, KLField::Kol, KLField::PrRet, KLField::Sum, KLField::Credit, KLField::Nalog,
    KLField::Discount, KLField::CashierNo, KLField::AddSumTag, KLField::SubSumTag, KLField::TaraTag,
    KLField::AnnTag, KLField::KLNo, KLField::Date, KLField::CheckNo, KLField::Time, KLField::SumDisc,
    KLField::DeviceNum, KLField::DeviceName,
};

using DbfColumn = TapeExport::DbfColumn;
// KLDATE is written without the decimal count 2 the layout once gave this
// character field: readers take that byte as the high byte of a character
// field's length and would read a 520-byte field.
constexpr DbfColumn kDirectoryDbf[] = {{"NUMBER", 'N', 4, 0, KLField::Number}, {"KLNUM", 'N', 4, 0, KLField::Number},
                                       {"KLDATE", 'C', 8, 0, KLField::Number}, {"SCOUNT", 'N', 4, 0, KLField::Number}};
// Field order matches FreeSumRow's texts 0 to 2: the section, then the two currency sums.
constexpr DbfColumn kFreeSumDbf[] = {{"SECTION", 'N', 2, 0, KLField::Number}, {"SALESUM", 'N', 10, 2, KLField::Number},
                                     {"RETSUM", 'N', 10, 2, KLField::Number}};
// dbfTable adds the fields in this order, so field f of the table is described by kTapeDbf[f];
// exportTape relies on that. BarCode, Date and Time are character fields and are written as the
// row's text.
constexpr DbfColumn kTapeDbf[] = {
    {"NUMBER", 'N', 4, 0, KLField::Number},     {"NUMINBAS", 'N', 4, 0, KLField::NumInBase},
    {"BARCODE", 'C', 13, 0, KLField::BarCode},  {"NAME", 'C', 34, 0, KLField::Name},
    {"PRICE", 'N', 10, 2, KLField::Price},      {"SECTION", 'N', 2, 0, KLField::Section},
    {"TG", 'N', 3, 0, KLField::TG},             {"VESI", 'N', 1, 0, KLField::Vesi},
    {"KOL", 'N', 10, 3, KLField::Kol},          {"PRRET", 'C', 7, 0, KLField::PrRet},
    {"SUM", 'N', 10, 2, KLField::Sum},          {"CREDIT", 'N', 1, 0, KLField::Credit},
    {"NALOG", 'N', 5, 2, KLField::Nalog},       {"DISCOUNT", 'N', 5, 2, KLField::Discount},
    {"CASHNO", 'N', 2, 0, KLField::CashierNo},  {"ADDSUM", 'N', 1, 0, KLField::AddSumTag},
    {"SUBSUM", 'N', 1, 0, KLField::SubSumTag},  {"TARA", 'N', 1, 0, KLField::TaraTag},
    {"ANN", 'N', 1, 0, KLField::AnnTag},        {"KLNO", 'N', 4, 0, KLField::KLNo},
    {"DATE", 'C', 20, 0, KLField::Date},        {"CHECKNO", 'N', 4, 0, KLField::CheckNo},
    {"TIME", 'C', 8, 0, KLField::Time},         {"DEVNUM", 'N', 4, 0, KLField::DeviceNum},
    {"DEVNAME", 'C', 50, 0, KLField::DeviceName}, {"SUMDISC", 'N', 10, 2, KLField::SumDisc},
};

// The numeric value of a tape field that is not a currency.
double tapeNumber(const KLRow &r, KLField f)
{
    // exportTape writes Price and Sum as currency, so they never reach this switch from there.
    switch (f) {
    case KLField::Number: return r.Number;
    case KLField::NumInBase: return r.NumInBase;
    case KLField::Section: return r.Section;
    case KLField::TG: return r.TG;
    case KLField::Kol: return r.Kol;
    case KLField::Nalog: return r.Nalog;
    case KLField::Discount: return r.Discount;
    case KLField::CashierNo: return r.CashierNo;
    case KLField::KLNo: return r.KLNo;
    case KLField::CheckNo: return r.CheckNo;
    case KLField::NN: return r.NN;
    case KLField::DeviceNum: return r.DeviceNum;
    case KLField::SumDisc: return r.SumDisc;
    // Every other field is read as a flag, so Vesi, Credit and the tag fields give 1 or 0.
    default: return r.boolValue(int(f)) ? 1 : 0;
    }
}

// In CSV, these are the texts that are re-encoded to 866 when the dos866 option is on.
bool isTapeText(KLField f) { return f == KLField::Name || f == KLField::PrRet || f == KLField::DeviceName; }

} // namespace

const QStringList &tapeCaptions()
{
    // Built once on first use, from the UTF-8 captions of kTapeCaptions.
    static const QStringList l = [] {
        QStringList r;
        for (const TapeCaption &c : kTapeCaptions)
            r << QString::fromUtf8(c.caption);
        return r;
    }();
    return l;
}

int tapeFieldOfCaption(QStringView caption)
{
    // The lookup is exact; a caption not in the list gives -1, which exportTape treats as a
    // skipped column.
    const qsizetype i = tapeCaptions().indexOf(caption.toString());
    return i < 0 ? -1 : int(kTapeCaptions[i].field);
}

// Entry 1 of the filter is CSV and entry 2 is DBF; choose maps the dialog's 1-based index that
// way.
const QString TapeExport::TapeFilter =
    QStringLiteral("Comma separated values (*.csv)|*.csv") + QStringLiteral("|dBase III+ file (*.dbf)|*.dbf|");

TapeExport::TapeExport(BaseSession &session, OperationHost &host) : m_session(session), m_host(host) {}

QString TapeExport::choose(ExchangeFormat &format)
{
    // The last chosen type is offered again; m_filterIndex starts at 1 (CSV).
    int index = m_filterIndex;
    const QString path = chooseFile ? chooseFile(true, TapeFilter, index) : QString();
    if (path.isEmpty())
        return QString();
    // An index outside 1..2 from the dialog is clamped, e.g. 0 becomes 1 and so CSV.
    m_filterIndex = std::clamp(index, 1, 2);
    format = m_filterIndex == 2 ? ExchangeFormat::Dbf : ExchangeFormat::Csv;
    // The chosen name is passed through withExtension for the chosen format.
    return withExtension(path, format);
}

bool TapeExport::SaveBlockKLMMClick(const RowStore<KLInfoRow> &rows)
{
    ExchangeFormat format = ExchangeFormat::Csv;
    const QString path = choose(format);
    // An empty path (cancelled, or no dialog set) returns false without writing.
    return !path.isEmpty() && exportDirectory(rows, path, format);
}

bool TapeExport::SaveFreeSumMMClick(const RowStore<FreeSumRow> &rows)
{
    ExchangeFormat format = ExchangeFormat::Csv;
    const QString path = choose(format);
    return !path.isEmpty() && exportFreeSums(rows, path, format);
}

bool TapeExport::SaveKLMMClick(const RowStore<KLRow> &rows)
{
    const IniFile &ini = m_session.ini();
    ExchangeFormat format = ExchangeFormat::Csv;
    QString path;
    // With KLQuery on, the operator picks the file. Otherwise the KLExtFileName setting is used
    // after a yes/no question, and KLFormat 1 selects DBF while any other value selects CSV.
    if (cfg::get(ini, cfg::KLQuery)) {
        path = choose(format);
    } else {
        const QString name = cfg::get(ini, cfg::KLExtFileName);
        const Message question{QStringLiteral("Экспорт КЛ в файл"), QStringLiteral("Экспортировать КЛ в файл ") + name,
                               MessageIcon::Question, MessageButtons::YesNo};
        if (m_host.showMessage(question) != MessageAnswer::Yes)
            return false;
        format = cfg::get(ini, cfg::KLFormat) == 1 ? ExchangeFormat::Dbf : ExchangeFormat::Csv;
        path = withExtension(name, format);
    }
    return !path.isEmpty() && exportTape(rows, path, format);
}

void TapeExport::begin(int rows)
{
    // begin and end bracket every writeRows call; end runs even when a row fails.
    m_host.progressBegin(rows);
    m_host.beginRun(QStringLiteral("Экспорт данных"), true, false);
    m_host.setStatusText(QStringLiteral("Экспорт данных"));
}

void TapeExport::end()
{
    m_host.progressToEnd();
    m_host.hideStatusText();
    m_host.runFinished();
    m_host.endRun();
}

void TapeExport::step(int done)
{
    if (done % kEventsEvery == 0) {
        m_host.setProgressPosition(done);
        m_host.processEvents();
    }
}

bool TapeExport::write(const QString &path, const QByteArray &bytes)
{
    QString error;
    // On failure, the reason that writeFileAtomically reports is shown together with the path.
    if (writeFileAtomically(path, bytes, &error))
        return true;
    m_host.showMessage({captions::Error, QStringLiteral("Не удается создать файл ") + path + QStringLiteral(":\r\n") + error,
                        MessageIcon::Error, MessageButtons::Ok});
    return false;
}

bool TapeExport::overflow(int row, const QString &field, const QString &value, const QString &path)
{
    m_host.showMessage({captions::Error,
                        QStringLiteral("Строка %1: значение \"%2\" не помещается в поле %3 файла %4.\r\nФайл не записан.")
                            .arg(row + 1).arg(value, field, path),
                        MessageIcon::Error, MessageButtons::Ok});
    // Always false, so a row callback can return this result directly and stop writeRows.
    return false;
}

DbfTable TapeExport::dbfTable(std::span<const DbfColumn> columns) const
{
    // The code page follows the dos866 exchange option: 866 when set, 1251 otherwise. Fields are
    // added in array order.
    DbfTable dbf(readExchangeOptions(m_session.ini()).dos866 ? DbfCodePage::Cp866 : DbfCodePage::Cp1251);
    for (const DbfColumn &c : columns)
        dbf.addField(QLatin1String(c.name), c.type, c.length, c.decimals);
    return dbf;
}

bool TapeExport::writeRows(int count, const QString &path, ExchangeFormat format, const DbfTable &dbf,
                           const std::function<bool(int row, QByteArray &line)> &addRow)
{
    begin(count);
    bool ok = true;
    QByteArray bytes, line;
    // The loop stops at the first callback that returns false; nothing is then written and the
    // bytes built so far are dropped.
    for (int i = 0; i < count && ok; ++i) {
        line.resize(0);
        ok = addRow(i, line);
        // In DBF mode the callback leaves the line empty and fills the table instead, so bytes
        // stays empty.
        bytes += line;
        step(i + 1);
    }
    // DBF output is serialized from the whole table once, dated with dbfDate when valid and with
    // today's date otherwise.
    if (ok)
        ok = write(path, format == ExchangeFormat::Dbf ? dbf.toBytes(dbfDate.isValid() ? dbfDate : QDate::currentDate())
                                                       : bytes);
    end();
    return ok;
}

bool TapeExport::exportDirectory(const RowStore<KLInfoRow> &rows, const QString &path, ExchangeFormat format)
{
    DbfTable dbf = dbfTable(kDirectoryDbf);
    CsvLineWriter writer(readExchangeOptions(m_session.ini()).separator, false);
    return writeRows(rows.size(), path, format, dbf, [&](int i, QByteArray &line) {
        const KLInfoRow &r = rows.row(i);
        if (format != ExchangeFormat::Dbf) {
            for (KLInfoField f : {KLInfoField::Number, KLInfoField::KLNumber, KLInfoField::KLDate, KLInfoField::SaleCount})
                writer.append(r.text(int(f)), false, line);
            line += "\r\n"; // the separator after the last value stays
            return true;
        }
        const int rec = dbf.appendRecord();
        bool isNumber = false;
        // KLNumber is text; a value that does not parse as an integer, e.g. "12a", is stored as 0.
        const int klNumber = r.KLNumber.toInt(&isNumber);
        // Field indexes 0 to 3 follow kDirectoryDbf.
        if (!dbf.setInteger(rec, 0, r.Number))
            return overflow(i, dbf.field(0).name, r.text(int(KLInfoField::Number)), path);
        if (!dbf.setInteger(rec, 1, isNumber ? klNumber : 0))
            return overflow(i, dbf.field(1).name, r.KLNumber, path);
        if (!dbf.setText(rec, 2, r.KLDate))
            return overflow(i, dbf.field(2).name, r.KLDate, path);
        if (!dbf.setInteger(rec, 3, r.SaleCount))
            return overflow(i, dbf.field(3).name, r.text(int(KLInfoField::SaleCount)), path);
        return true;
    });
}

bool TapeExport::exportFreeSums(const RowStore<FreeSumRow> &rows, const QString &path, ExchangeFormat format)
{
    DbfTable dbf = dbfTable(kFreeSumDbf);
    CsvLineWriter writer(readExchangeOptions(m_session.ini()).separator, false);
    return writeRows(rows.size(), path, format, dbf, [&](int i, QByteArray &line) {
        const FreeSumRow &r = rows.row(i);
        if (format != ExchangeFormat::Dbf) {
            for (int f = 0; f < 3; ++f)
                writer.append(r.text(f), false, line);
            line += "\r\n";
            return true;
        }
        const int rec = dbf.appendRecord();
        // Field 0 is the section and fields 1 and 2 are the currency sums, as in kFreeSumDbf.
        if (!dbf.setInteger(rec, 0, r.Section))
            return overflow(i, dbf.field(0).name, r.text(0), path);
        for (int f = 1; f < 3; ++f)
            if (!dbf.setCurrency(rec, f, r.currencyValue(f)))
                return overflow(i, dbf.field(f).name, r.text(f), path);
        return true;
    });
}

bool TapeExport::exportTape(const RowStore<KLRow> &rows, const QString &path, ExchangeFormat format)
{
    const ExchangeOptions options = readExchangeOptions(m_session.ini());
    std::vector<int> layout; // KLField per column, -1 for nothing
    // Only CSV reads the KLExp column mapping; DBF always uses the fixed kTapeDbf fields.
    if (format == ExchangeFormat::Csv) {
        HostSink sink(m_host);
        const auto mapping = loadMapping(m_session.workFolder().file(mappingFileName(MappingKind::KLExp)),
                                         MappingKind::KLExp, &sink);
        // A mapping that cannot be loaded stops the export before any file is written; loadMapping
        // reports through a sink bound to the host.
        if (!mapping)
            return false;
        for (const MappingRecord &m : *mapping)
            layout.push_back(tapeFieldOfCaption(m.Name));
        // A mapping file with no records falls back to kDefaultTapeLayout.
        if (mapping->empty())
            for (KLField f : kDefaultTapeLayout)
                layout.push_back(int(f));
    }
    DbfTable dbf = dbfTable(kTapeDbf);
    CsvLineWriter writer(options.separator, options.mark);
    return writeRows(rows.size(), path, format, dbf, [&](int i, QByteArray &line) {
        const KLRow &r = rows.row(i);
        if (format != ExchangeFormat::Dbf) {
            // Columns mapped to -1 are left out of the line entirely.
            for (int f : layout)
                if (f >= 0)
                    writer.append(r.text(f), options.dos866 && isTapeText(KLField(f)), line);
            writer.finish(line);
            return true;
        }
        const int rec = dbf.appendRecord();
        for (int f = 0; f < dbf.fieldCount(); ++f) {
            const DbfColumn &c = kTapeDbf[f];
            bool done = true;
            // Null values become DBF nulls. Character fields take the row text, Price and Sum go
            // in as currency, and the rest go through tapeNumber.
            if (r.isNull(c.field))
                dbf.setNull(rec, f);
            else if (c.type == 'C')
                done = dbf.setText(rec, f, r.text(int(c.field)));
            else if (c.field == KLField::Price || c.field == KLField::Sum)
                done = dbf.setCurrency(rec, f, r.currencyValue(int(c.field)));
            else
                done = dbf.setNumber(rec, f, tapeNumber(r, c.field));
            // A value that does not fit ends the export with a message that names the DBF field.
            if (!done)
                return overflow(i, dbf.field(f).name, r.text(int(c.field)), path);
        }
        return true;
    });
}

} // namespace kvelto
