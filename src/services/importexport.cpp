/*
 * Moves product rows between the session's base table and CSV, KVT and dBase files, in both
 * directions. The menu handlers get a path and format from chooseProductFile, which uses either a
 * dialog or the configured path. exportFile then gathers the table rows of the session range and
 * hands them to one writer per format. importFile maps the file, builds a reader for each record
 * and writes records into consecutive numbers of the range. CSV and DBF records pass as text
 * through an ImportRecord, which validateImportRecord checks before importRecordToRow copies it
 * into a row. KVT lines are parsed straight into rows before any row changes. Both directions read
 * the exchange options from the session's ini into m_options first, and wrap the work in host
 * progress and run calls plus a BusyGuard on `state`.
 */
#include "services/importexport.h"

#include "core/atomicfile.h"
#include "core/codepage.h"
#include "core/config.h"
#include "core/dbf.h"
#include "core/devicekinds.h"
#include "core/messages.h"
#include "core/recordline.h"
#include "services/basesession.h"
#include "services/operationhost.h"

#include <QFile>
#include <QFileInfo>

#include <climits>

namespace kvelto {

namespace {

const QString kImportCaption = QStringLiteral("Импорт из файла");
const QString kExportCaption = QStringLiteral("Экспорт в файл");
// Separates the lines of a row's ExtInfo, both when they are read (extLine) and when they are
// joined (importRecordToRow).
const QString kCrLf = QStringLiteral("\r\n");
constexpr int kEventsEvery = 64; // rows between two looks at pending events


// Any value without a case, such as None or Ext1..Ext12, maps to ExtInfo, so callers handle the
// extra lines themselves (appendValue) or skip them (importRecordToRow).
BaseField baseFieldOf(ProductValue v)
{
    switch (v) {
    case ProductValue::Number: return BaseField::Number;
    case ProductValue::Name: return BaseField::Name;
    case ProductValue::Price: return BaseField::Price;
    case ProductValue::Section: return BaseField::Section;
    case ProductValue::Code: return BaseField::Code;
    case ProductValue::Uchet: return BaseField::Uchet;
    case ProductValue::TG: return BaseField::TG;
    case ProductValue::Vesi: return BaseField::Vesi;
    case ProductValue::Name2: return BaseField::Name2;
    case ProductValue::TovarType: return BaseField::TovarType;
    case ProductValue::GroupCode: return BaseField::GroupCode;
    case ProductValue::MassOfCont: return BaseField::MassOfCont;
    case ProductValue::WorkingLife: return BaseField::WorkingLife;
    case ProductValue::AlcCode: return BaseField::AlcCode;
    case ProductValue::Volume: return BaseField::Volume;
    case ProductValue::AlcVolume: return BaseField::AlcVolume;
    default: return BaseField::ExtInfo;
    }
}

// Depends on Ext1..Ext12 being contiguous in the enum; appendValue, csvRecord and
// importRecordToRow index the extra lines by their offset from Ext1.
bool isExt(ProductValue v) { return v >= ProductValue::Ext1 && v <= ProductValue::Ext12; }
// These are the values encoded as CP866 when the dos866 option is set; every other value stays
// CP1251 in CSV.
bool isTextValue(ProductValue v)
{
    return v == ProductValue::Name || v == ProductValue::Name2 || isExt(v);
}

// Line `n` (0-based) of the extra information, empty when the row lacks it.
QStringView extLine(const QString &extInfo, int n)
{
    // Skips `n` CRLF separators. Example: for "a\r\nb" with n=1, the first separator is found at
    // 1, so start=3, no further separator exists and "b" is returned. With n=2, the second search
    // fails and the result is empty.
    qsizetype start = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype at = extInfo.indexOf(kCrLf, start);
        if (at < 0)
            return {};
        start = at + 2;
    }
    // A text ending in CRLF has no line after that separator: for "a\r\n" with n=1, start is 3,
    // which equals the size, so the result is empty.
    if (start > extInfo.size() || (start == extInfo.size() && n > 0))
        return {};
    const qsizetype end = extInfo.indexOf(kCrLf, start);
    return QStringView(extInfo).mid(start, end < 0 ? -1 : end - start);
}

void appendValue(const ProductRow &row, ProductValue v, QString &out)
{
    if (isExt(v))
        out += extLine(row.ExtInfo, int(v) - int(ProductValue::Ext1));
    else
        row.appendText(baseFieldOf(v), out, QLatin1Char(','));
}

// Accepts two shapes. The first is exactly 8 characters with dots at positions 2 and 5 and digits
// elsewhere, such as "12.34.56". The second is all digits with at most three left after the
// leading zeros: "0007" passes and "1000" fails.
bool validShelfLife(const QString &s)
{
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    if (s.contains(QLatin1Char('.'))) {
        if (s.size() != 8)
            return false;
        for (qsizetype i = 0; i < 8; ++i)
            if ((i == 2 || i == 5) ? s[i] != u'.' : !digit(s[i]))
                return false;
        return true;
    }
    if (s.isEmpty() || !std::all_of(s.begin(), s.end(), digit))
        return false;
    const QStringView t = QStringView(s).trimmed();
    qsizetype i = 0;
    // Keeps the last character even when it is a zero, so "000" counts as one digit.
    while (i + 1 < t.size() && t[i] == u'0')
        ++i;
    return t.size() - i <= 3;
}

// The trimmed text must parse and lie in [lo, hi], and an explicit plus sign is rejected: for
// 1..16, " 16 " passes while "+5" and "17" fail.
bool intInRange(const QString &s, int lo, int hi)
{
    const QStringView t = QStringView(s).trimmed();
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok && v >= lo && v <= hi && !t.startsWith(QLatin1Char('+'));
}

// The selected rows as a table of the KVT fields.
class KvtExport : public RecordTable {
public:
    // Keeps references only, so the table and the row list must outlive the object; exportKvt
    // passes a temporary that lasts for the SaveTableToFile call.
    KvtExport(const BaseTable &table, const std::vector<int> &rows) : m_table(table), m_rows(rows) {}
    // Each column index is a BaseField, and fieldNames gives their names in that order.
    const QStringList &fieldNames() const override { return baseFieldNames(); }
    int rowCount() const override { return int(m_rows.size()); }
    void appendText(int row, int field, QString &out) const override
    {
        // `row` counts the selected rows; m_rows turns it into the table row.
        m_table.row(m_rows[size_t(row)]).appendText(BaseField(field), out);
    }
    // Written only, never loaded.
    void beginLoad() override {}
    // Loading is refused for every record.
    bool loadRecord(const std::vector<QStringView> &, QString &) override { return false; }
    void endLoad(bool) override {}

private:
    const BaseTable &m_table;
    const std::vector<int> &m_rows;
};

// Marks the operation state busy for the life of the guard.
class BusyGuard {
public:
    // A null state is allowed, and then the guard does nothing.
    explicit BusyGuard(OperationState *state) : m_state(state)
    {
        if (m_state)
            m_state->Busy = BusyRunning;
    }
    // Sets the state back to idle on every exit, including the early returns of the exporters
    // inside exportFile's scope.
    ~BusyGuard()
    {
        if (m_state)
            m_state->Busy = BusyIdle;
    }

private:
    OperationState *m_state;
};


} // namespace

// ---- Captions ----

const QStringList &productCaptions()
{
    // Each caption's position is the ProductValue it names, because productValueOfCaption returns
    // the index cast to ProductValue. The list has 13 base captions, 12 extra-line captions and 3
    // more, 28 in all, so reordering it changes every mapping.
    static const QStringList captions = [] {
        QStringList l = {QStringLiteral("Номер"), QStringLiteral("Наименование"), QStringLiteral("Стоимость"),
                         QStringLiteral("Отдел"), QStringLiteral("Штрих-код"), QStringLiteral("Учет"),
                         QStringLiteral("Товарная группа"), QStringLiteral("Признак весов"),
                         QStringLiteral("Наименование2"), QStringLiteral("Тип товара"),
                         QStringLiteral("Групповой код"), QStringLiteral("Масса тары"),
                         QStringLiteral("Срок годности")};
        for (int i = 1; i <= 12; ++i)
            l << QStringLiteral("Доп. инф-ция стр.%1").arg(i);
        l << QStringLiteral("Вид алк. продукции") << QStringLiteral("Емкость тары") << QStringLiteral("Содерж. спирта");
        return l;
    }();
    return captions;
}

// Linear search for an exact match. An unknown caption gives None, which the exporters leave blank
// and the importers ignore.
ProductValue productValueOfCaption(QStringView caption)
{
    const QStringList &all = productCaptions();
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all[i] == caption)
            return ProductValue(i);
    return ProductValue::None;
}

// Used when a CSV mapping file has no records. It has 11 base columns, then Ext1..Ext12, then four
// more, 27 columns in all. The number is not among them, so a file imported with this layout never
// sets numbers.
const std::vector<ProductValue> &defaultCsvLayout()
{
    static const std::vector<ProductValue> layout = [] {
        std::vector<ProductValue> l = {ProductValue::Name, ProductValue::Price, ProductValue::Section,
                                       ProductValue::Code, ProductValue::TG, ProductValue::Vesi,
                                       ProductValue::TovarType, ProductValue::GroupCode, ProductValue::MassOfCont,
                                       ProductValue::WorkingLife, ProductValue::Name2};
        for (int i = 0; i < 12; ++i)
            l.push_back(ProductValue(int(ProductValue::Ext1) + i));
        l.insert(l.end(), {ProductValue::Uchet, ProductValue::AlcCode, ProductValue::Volume, ProductValue::AlcVolume});
        return l;
    }();
    return layout;
}

// ---- Import records ----

void ImportRecord::reset()
{
    // Resets every value, by index, to its default.
    for (int i = 0; i < ProductValueCount; ++i)
        resetValue(ProductValue(i));
}

void ImportRecord::resetValue(ProductValue v)
{
    // The size set to 0 rather than the text cleared: a record reused for
    // every line of a file keeps the memory of its values.
    QString &s = (*this)[v];
    s.resize(0);
    // Numeric values default to "0", the section to "1", Vesi to "False" and the goods type to
    // kPiece. All other values become empty, so a column the file lacks reads as these defaults.
    switch (v) {
    case ProductValue::Price:
    case ProductValue::TG:
    case ProductValue::GroupCode:
    case ProductValue::MassOfCont:
    case ProductValue::WorkingLife:
    case ProductValue::Uchet:
    case ProductValue::Volume:
    case ProductValue::AlcVolume:
        s.append(u'0');
        break;
    case ProductValue::Section:
        s.append(u'1');
        break;
    case ProductValue::Vesi:
        s.append(u"False");
        break;
    case ProductValue::TovarType:
        s.append(kPiece);
        break;
    default:
        break;
    }
}

// Each failed check overwrites the value with its replacement and clears `good`. The caller then
// either skips the record or keeps it with the replacements. With `dbf` set, an empty goods type
// and tare mass get defaults before the check and Uchet is not checked. Empty shelf life, Volume
// and AlcVolume become "0" for every format.
bool validateImportRecord(ImportRecord &r, bool dbf)
{
    bool good = true;
    // Only numbers are parsed into it, so one row serves every record.
    thread_local ProductRow scratch;
    const auto check = [&](ProductValue v, bool ok, const char *replacement) {
        if (!ok) {
            r[v] = QString::fromUtf8(replacement);
            good = false;
        }
    };
    // A blank or whitespace-only value fails; otherwise the row's own parser for that field
    // decides.
    const auto number = [&](ProductValue v) {
        return !QStringView(r[v]).trimmed().isEmpty() && scratch.setText(baseFieldOf(v), r[v]);
    };
    check(ProductValue::Price, number(ProductValue::Price), "0");
    check(ProductValue::Section, intInRange(r[ProductValue::Section], 1, 16), "1");
    check(ProductValue::TG, intInRange(r[ProductValue::TG], 0, 100), "0");
    const QString &vesi = r[ProductValue::Vesi];
    check(ProductValue::Vesi,
          vesi == u"1" || vesi == u"0" || vesi == u"True" || vesi == u"False", "False");
    if (dbf && r[ProductValue::TovarType].isEmpty())
        r[ProductValue::TovarType] = kPiece;
    check(ProductValue::TovarType, r[ProductValue::TovarType] == kPiece || r[ProductValue::TovarType] == kWeighed,
          "вес");
    check(ProductValue::GroupCode, number(ProductValue::GroupCode), "0");
    if (dbf && r[ProductValue::MassOfCont].isEmpty())
        r[ProductValue::MassOfCont] = QStringLiteral("0");
    check(ProductValue::MassOfCont, number(ProductValue::MassOfCont), "0");
    if (r[ProductValue::WorkingLife].isEmpty())
        r[ProductValue::WorkingLife] = QStringLiteral("0");
    check(ProductValue::WorkingLife, validShelfLife(r[ProductValue::WorkingLife]), "0");
    if (!dbf)
        check(ProductValue::Uchet, number(ProductValue::Uchet), "0");
    // An alcohol code longer than 5 characters is replaced by an empty one; the default DBF layout
    // also gives ALCCODE 5 characters.
    check(ProductValue::AlcCode, r[ProductValue::AlcCode].size() <= 5, "");
    for (ProductValue v : {ProductValue::Volume, ProductValue::AlcVolume}) {
        if (r[v].isEmpty())
            r[v] = QStringLiteral("0");
        check(v, number(v), "0");
    }
    return good;
}

void importRecordToRow(const ImportRecord &r, bool withUchet, ProductRow &row)
{
    // Starts at index 1, so the value at index 0 is never copied. Uchet is copied only when
    // `withUchet` is set, which importFile does for CSV alone.
    for (int i = 1; i < ProductValueCount; ++i) {
        const ProductValue v = ProductValue(i);
        if (isExt(v) || (v == ProductValue::Uchet && !withUchet))
            continue;
        row.setText(baseFieldOf(v), r[v]);
    }
    QString ext;
    // Empty extra lines are dropped, so later lines move up: Ext1 "a", Ext2 "" and Ext3 "c" give
    // "a\r\nc", which exports back as Ext1 "a" and Ext2 "c".
    for (int i = 0; i < 12; ++i) {
        const QString &line = r.values[size_t(int(ProductValue::Ext1) + i)];
        if (line.isEmpty())
            continue;
        if (!ext.isEmpty())
            ext += kCrLf;
        ext += line;
    }
    row.ExtInfo = ext;
}

void csvRecord(QByteArrayView line, const std::vector<ProductValue> &layout, const ExchangeOptions &options,
               ImportRecord &rec)
{
    // Buffers reused from line to line, so splitting does not allocate again for each line.
    thread_local std::vector<QByteArrayView> columns;
    thread_local std::vector<QByteArray> scratch;
    splitCsvLine(line, options.separator, options.mark, columns, scratch);
    // The values the line gives replace the record's whole; only the others
    // go back to their defaults.
    std::array<bool, ProductValueCount> given{};
    // Columns beyond the layout are ignored, and layout entries beyond the line's columns keep
    // their defaults. None and Number entries are never read.
    for (size_t c = 0; c < layout.size() && c < columns.size(); ++c) {
        const ProductValue v = layout[c];
        if (v == ProductValue::None || v == ProductValue::Number)
            continue;
        if (options.dos866 && isTextValue(v))
            codepage::fromCp866(columns[c], rec[v]);
        else
            codepage::fromCp1251(columns[c], rec[v]);
        given[size_t(v)] = true;
    }
    for (int i = 0; i < ProductValueCount; ++i)
        if (!given[size_t(i)])
            rec.resetValue(ProductValue(i));
}

std::vector<ImportRecord> parseCsvRecords(QByteArrayView bytes, const std::vector<ProductValue> &layout,
                                          const ExchangeOptions &options)
{
    // Each line gets its own record, so defaults never leak between lines.
    const auto lines = textLines(bytes);
    std::vector<ImportRecord> records(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        csvRecord(lines[i], layout, options, records[i]);
    return records;
}

bool kvtRow(QByteArrayView line, ProductRow &row, std::vector<QString> &storage)
{
    // KVT text is always decoded as CP1251, whatever the options say.
    const QString text = codepage::fromCp1251(line);
    const std::vector<QStringView> values = recordline::parseLine(text, baseFieldNames(), storage);
    bool any = false;
    for (int f = 0; f < BaseFieldCount; ++f) {
        // A field missing from the line has a null data pointer. The function returns false only
        // when the line yields no field at all, which is how a file that is not KVT is recognised.
        any = any || values[size_t(f)].data() != nullptr;
        row.setText(BaseField(f), values[size_t(f)]);
    }
    return any;
}

bool parseKvtRows(QByteArrayView bytes, std::vector<ProductRow> &rows)
{
    // Backing text for the parsed views, shared by all lines.
    std::vector<QString> storage;
    const auto lines = textLines(bytes);
    // Rows after the first line that fails keep their default state, because the loop returns
    // false there.
    rows.assign(lines.size(), ProductRow());
    for (size_t i = 0; i < lines.size(); ++i)
        if (!kvtRow(lines[i], rows[i], storage))
            return false;
    return true;
}

// ---- DBF layout ----

bool buildProductDbfLayout(const std::vector<MappingRecord> &mapping, DbfTable &table,
                           std::vector<ProductValue> &values, QString *error)
{
    // values[f] becomes the ProductValue of dbf field f. exportDbf indexes it by field number, so
    // `table` must start with no fields.
    values.clear();
    // With no mapping, a fixed layout of 16 fields plus EXTINF1..EXTINF12 of 48 characters each is
    // used, 28 fields in all.
    if (mapping.empty()) {
        struct Default { const char *name; char type; int len, dec; ProductValue value; };
        static const Default layout[] = {
            {"NUMBER", 'N', 5, 0, ProductValue::Number},    {"NAME", 'C', 34, 0, ProductValue::Name},
            {"PRICE", 'N', 10, 2, ProductValue::Price},     {"SECTION", 'N', 2, 0, ProductValue::Section},
            {"BARCODE", 'C', 13, 0, ProductValue::Code},    {"TG", 'N', 3, 0, ProductValue::TG},
            {"VESI", 'N', 1, 0, ProductValue::Vesi},        {"UCHET", 'N', 12, 3, ProductValue::Uchet},
            {"TOVTYPE", 'C', 3, 0, ProductValue::TovarType}, {"GRCODE", 'N', 4, 0, ProductValue::GroupCode},
            {"MASSTAR", 'N', 5, 3, ProductValue::MassOfCont}, {"WORKLIFE", 'C', 8, 0, ProductValue::WorkingLife},
            {"NAME2", 'C', 24, 0, ProductValue::Name2},     {"ALCCODE", 'C', 5, 0, ProductValue::AlcCode},
            {"VOLUME", 'N', 12, 3, ProductValue::Volume},   {"ALCVOL", 'N', 12, 3, ProductValue::AlcVolume},
        };
        for (const Default &d : layout) {
            table.addField(QLatin1String(d.name), d.type, d.len, d.dec);
            values.push_back(d.value);
        }
        for (int i = 1; i <= 12; ++i) {
            table.addField(QStringLiteral("EXTINF%1").arg(i), 'C', 48);
            values.push_back(ProductValue(int(ProductValue::Ext1) + i - 1));
        }
        return true;
    }
    // Stops at the first field the table rejects, with `error` filled. SourceName is a caption, so
    // an unknown one gives None and that field stays blank on export.
    for (const MappingRecord &m : mapping) {
        if (!table.addField(m.DestName, m.FieldType, m.FieldLen, m.FieldPrec, error))
            return false;
        values.push_back(productValueOfCaption(m.SourceName));
    }
    return true;
}

// ---- ProductExchange ----

const QString ProductExchange::ProductFilter =
    QStringLiteral("Comma separated values (*.csv)|*.csv|Kvelto file (*.kvt)|*.kvt") + QStringLiteral("|dBase III+ file (*.dbf)|*.dbf|");

ProductExchange::ProductExchange(BaseSession &session, OperationHost &host) : m_session(session), m_host(host) {}

// Progress and pending events are handled only every 64 rows: done=128 updates them, done=129 does
// not.
void ProductExchange::step(int done)
{
    if (done % kEventsEvery == 0) {
        m_host.setProgressPosition(done);
        m_host.processEvents();
    }
}

void ProductExchange::fileError(const QString &path, const QString &reason)
{
    // The reason follows on a new line only when one is given.
    m_host.showMessage({captions::Error, QStringLiteral("Не удается создать файл ") + path
                                             + (reason.isEmpty() ? QString() : QStringLiteral(":\r\n") + reason),
                        MessageIcon::Error, MessageButtons::Ok});
}

bool ProductExchange::writeFile(const QString &path, std::initializer_list<QByteArrayView> parts)
{
    QString error;
    // On failure the user sees the writer's error text.
    if (writeFileAtomically(path, parts, &error))
        return true;
    fileError(path, error);
    return false;
}

// The file of a command: the dialog (with the remembered file type) when
// `query` is set, else the predefined file after the operator's Yes.
std::optional<std::pair<QString, ExchangeFormat>> ProductExchange::chooseProductFile(bool save)
{
    IniFile &ini = m_session.ini();
    // The configuration chooses between the dialog and the predefined file, separately for export
    // and import.
    if (cfg::get(ini, save ? cfg::ExpQuery : cfg::ImpQuery)) {
        const cfg::IntKey &key = save ? cfg::ExportFilterIndex : cfg::ImportFilterIndex;
        int index = cfg::get(ini, key);
        // Without a chooseFile callback the path is empty, which cancels the command.
        const QString path = chooseFile ? chooseFile(save, ProductFilter, index) : QString();
        if (path.isEmpty())
            return std::nullopt;
        // The filter index is saved only once a path was chosen, so a cancelled dialog keeps the
        // saved one.
        cfg::set(ini, key, index);
        // Filter entries are listed CSV, KVT and dBase, 1-based. Clamping keeps odd indexes valid:
        // 0 acts as 1 and 5 as 3, and index 2 gives ExchangeFormat(1).
        return std::pair(path, ExchangeFormat(std::clamp(index, 1, 3) - 1));
    }
    const QString path = cfg::get(ini, save ? cfg::ExpExtFileName : cfg::ImpExtFileName);
    const Message question{save ? kExportCaption : kImportCaption,
                           (save ? QStringLiteral("Экспортировать данные в файл ")
                                 : QStringLiteral("Импортировать данные из файла ")) + path,
                           MessageIcon::Question, MessageButtons::YesNo};
    // Any answer but Yes cancels.
    if (m_host.showMessage(question) != MessageAnswer::Yes)
        return std::nullopt;
    return std::pair(path, ExchangeFormat(std::clamp(cfg::get(ini, save ? cfg::ExpFormat : cfg::ImpFormat), 0, 2)));
}

bool ProductExchange::ExportMMClick()
{
    const auto file = chooseProductFile(true);
    // The export path gets the format's extension through withExtension; import uses the path as
    // chosen.
    return file && exportFile(withExtension(file->first, file->second), file->second);
}

bool ProductExchange::ImportMMClick()
{
    const auto file = chooseProductFile(false);
    return file && importFile(file->first, file->second);
}

// ---- Export ----

bool ProductExchange::exportFile(const QString &path, ExchangeFormat format)
{
    // Options are read again for every run, so setting changes apply without a restart.
    m_options = readExchangeOptions(m_session.ini());
    const BaseTable &table = m_session.table();
    std::vector<int> rows;
    // Walks the numbers RangeBegin..RangeEnd. Numbers without a row are skipped, and with notNull
    // so are rows whose Uchet is 0.
    for (int n = m_session.RangeBegin; n <= m_session.RangeEnd; ++n) {
        const int r = table.rowOfNumber(n);
        if (r < 0 || (m_options.notNull && table.row(r).Uchet == 0))
            continue;
        rows.push_back(r);
    }
    // The progress maximum comes from the range, not from the selected row count that step
    // reports.
    m_host.progressBegin(std::max(0, m_session.RangeEnd - m_session.RangeBegin));
    m_host.beginRun(QStringLiteral("Экспорт данных"), true, false);
    m_host.setStatusText(QStringLiteral("Экспорт данных"));
    BusyGuard busy(state);
    bool ok = false;
    switch (format) {
    case ExchangeFormat::Csv: ok = exportCsv(path, rows); break;
    case ExchangeFormat::Kvt: ok = exportKvt(path, rows); break;
    case ExchangeFormat::Dbf: ok = exportDbf(path, rows); break;
    }
    // The host teardown runs whether or not the export succeeded.
    m_host.progressToEnd();
    m_host.hideStatusText();
    m_host.runFinished();
    m_host.endRun();
    return ok;
}

bool ProductExchange::exportCsv(const QString &path, const std::vector<int> &rows)
{
    HostSink sink(m_host);
    // An empty optional means the mapping could not be loaded; the sink has already reported why.
    const auto mapping = loadMapping(m_session.workFolder().file(mappingFileName(MappingKind::TxtExp)),
                                     MappingKind::TxtExp, &sink);
    if (!mapping)
        return false;
    std::vector<ProductValue> layout;
    for (const MappingRecord &m : *mapping)
        layout.push_back(productValueOfCaption(m.Name));
    if (mapping->empty())
        layout = defaultCsvLayout();

    const BaseTable &table = m_session.table();
    // The whole file is built in `bytes` and written once at the end.
    CsvLineWriter writer(m_options.separator, m_options.mark);
    QByteArray bytes, line;
    QString value;
    int done = 0;
    for (int r : rows) {
        const ProductRow &row = table.row(r);
        line.resize(0);
        for (ProductValue v : layout) {
            if (v == ProductValue::None)
                continue; // a caption that matches nothing contributes nothing
            value.resize(0);
            appendValue(row, v, value);
            // Only text values are encoded as CP866 under dos866.
            writer.append(value, m_options.dos866 && isTextValue(v), line);
        }
        writer.finish(line);
        bytes += line;
        step(++done);
    }
    return writeFile(path, {bytes});
}

bool ProductExchange::exportKvt(const QString &path, const std::vector<int> &rows)
{
    // An empty selection removes any existing file instead of writing an empty one. A file that
    // does not exist counts as success.
    if (rows.empty()) {
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            fileError(path, QString());
            return false;
        }
        return true;
    }
    HostSink sink(m_host);
    return SaveTableToFile(KvtExport(m_session.table(), rows), path, &sink);
}

bool ProductExchange::exportDbf(const QString &path, const std::vector<int> &rows)
{
    HostSink sink(m_host);
    const auto mapping = loadMapping(m_session.workFolder().file(mappingFileName(MappingKind::DbfExp)),
                                     MappingKind::DbfExp, &sink);
    if (!mapping)
        return false;
    // The table's code page follows the dos866 option.
    DbfTable dbf(m_options.dos866 ? DbfCodePage::Cp866 : DbfCodePage::Cp1251);
    std::vector<ProductValue> values;
    QString error;
    if (!buildProductDbfLayout(*mapping, dbf, values, &error)) {
        m_host.showMessage({captions::Error, error, MessageIcon::Error, MessageButtons::Ok});
        return false;
    }
    // The records go to the file a slice at a time, so the file is never
    // put together in memory; a value that does not fit leaves no file.
    constexpr int SliceRecords = 1024;
    AtomicFileWriter file(path);
    // The header states the full record count up front. That count holds because any value that
    // does not fit returns before the file is committed. dbfDate is used when it is valid,
    // otherwise today's date.
    file.write(dbf.headerBytes(dbfDate.isValid() ? dbfDate : QDate::currentDate(), int(rows.size())));
    const BaseTable &table = m_session.table();
    QString text;
    int done = 0;
    for (int r : rows) {
        // Once a slice holds 1024 records it is written and cleared before the next record. For
        // 2500 rows, slices of 1024 and 1024 go out here and the last 452 go out after the loop.
        if (dbf.recordCount() == SliceRecords) {
            file.write(dbf.recordBytes());
            dbf.clearRecords();
        }
        const ProductRow &row = table.row(r);
        const int rec = dbf.appendRecord();
        // The setter depends on the product value and the field type. Vesi follows the field type,
        // a null numeric value is stored as null, and prices and volumes use the currency setter.
        // Uchet and tare mass go in as numbers, and the number, section, TG and group code as
        // integers. Everything else, including these values in non-numeric fields, is written as
        // text.
        for (int f = 0; f < dbf.fieldCount(); ++f) {
            const ProductValue v = values[size_t(f)];
            if (v == ProductValue::None)
                continue;
            const char type = dbf.field(f).type;
            bool ok = true;
            if (v == ProductValue::Vesi) {
                ok = type == 'L' ? dbf.setLogical(rec, f, row.Vesi)
                     : type == 'N' ? dbf.setInteger(rec, f, row.Vesi ? 1 : 0)
                                   : dbf.setText(rec, f, row.Vesi ? u"1" : u"0");
            } else if (type == 'N' && !isExt(v) && row.isNull(baseFieldOf(v))) {
                dbf.setNull(rec, f);
            } else if (type == 'N' && (v == ProductValue::Price || v == ProductValue::Volume || v == ProductValue::AlcVolume)) {
                ok = dbf.setCurrency(rec, f, v == ProductValue::Price ? row.Price : v == ProductValue::Volume ? row.Volume : row.AlcVolume);
            } else if (type == 'N' && (v == ProductValue::Uchet || v == ProductValue::MassOfCont)) {
                ok = dbf.setNumber(rec, f, v == ProductValue::Uchet ? row.Uchet : row.MassOfCont);
            } else if (type == 'N' && (v == ProductValue::Number || v == ProductValue::Section || v == ProductValue::TG || v == ProductValue::GroupCode)) {
                ok = dbf.setInteger(rec, f, v == ProductValue::Number ? row.Number : v == ProductValue::Section ? row.Section
                                                : v == ProductValue::TG ? row.TG : row.GroupCode);
            } else {
                text.resize(0);
                appendValue(row, v, text);
                ok = dbf.setText(rec, f, text);
            }
            if (!ok) {
                // The text is rebuilt because the numeric branches never filled it.
                text.resize(0);
                appendValue(row, v, text);
                const DbfField &fd = dbf.field(f);
                m_host.showMessage({captions::Error,
                                    QStringLiteral("Товар %1: значение \"%2\" не помещается в поле %3 (%4 %5.%6) файла %7."
                                                   "\r\nФайл не записан.")
                                        .arg(row.Number).arg(text, fd.name, QString(QLatin1Char(fd.type)))
                                        .arg(fd.length).arg(fd.decimals).arg(path),
                                    MessageIcon::Error, MessageButtons::Ok});
                return false;
            }
        }
        step(++done);
    }
    // The last partial slice, then the end marker; the data reaches `path` only when commit
    // succeeds.
    file.write(dbf.recordBytes());
    file.write(DbfTable::FileEnd);
    if (file.commit(&error))
        return true;
    fileError(path, error);
    return false;
}

// ---- Import ----

bool ProductExchange::importFile(const QString &path, ExchangeFormat format)
{
    // Statistics start from zero on every import.
    m_stats = {};
    m_options = readExchangeOptions(m_session.ini());
    HostSink sink(m_host);
    // Always returns false, so callers can write `return cannotOpen(...)`.
    const auto cannotOpen = [&](const QString &detail = QString()) {
        m_host.showMessage({captions::Information,
                            QStringLiteral("Не удается открыть файл ") + path
                                + (detail.isEmpty() ? QString() : QStringLiteral("\r\n") + detail),
                            MessageIcon::Information, MessageButtons::Ok});
        return false;
    };

    // The file, mapped rather than read, so that a huge file costs only the
    // records the range takes.
    QFile file(path);
    QByteArrayView bytes;
    std::vector<QByteArrayView> lines;
    // An empty file leaves `bytes` empty and yields no lines. The mapping stays valid while `file`
    // exists, which keeps the views in `lines` and `dbf` valid until the function returns.
    const auto mapFile = [&] {
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            return cannotOpen();
        if (file.size() > 0) {
            const uchar *mapped = file.map(0, file.size());
            if (!mapped)
                return cannotOpen(file.errorString());
            bytes = QByteArrayView(reinterpret_cast<const char *>(mapped), file.size());
        }
        return true;
    };
    // Text formats are mapped at once, and a NUL byte anywhere rejects the file as not text.
    if (format != ExchangeFormat::Dbf) {
        if (!mapFile())
            return false;
        if (bytes.contains('\0'))
            return cannotOpen(QStringLiteral("Файл не является текстовым."));
        lines = textLines(bytes);
    }
    // How many numbers the range holds, for example 10..19 gives 10; it is never negative.
    const int rangeRows = std::max(0, m_session.RangeEnd - m_session.RangeBegin + 1);

    // How the i-th record of the file is read.
    int count = 0;
    // Used by CSV and DBF only; KVT reads from kvtRows.
    std::function<void(int, ImportRecord &)> recordAt;
    std::vector<ProductRow> kvtRows;
    std::vector<ProductValue> layout;
    std::optional<DbfTable> dbf;
    std::vector<int> dbfRecords; // the records not deleted
    std::vector<std::pair<int, ProductValue>> columns;
    if (format == ExchangeFormat::Csv) {
        const auto mapping = loadMapping(m_session.workFolder().file(mappingFileName(MappingKind::TxtImp)),
                                         MappingKind::TxtImp, &sink);
        if (!mapping)
            return false;
        for (const MappingRecord &m : *mapping)
            layout.push_back(productValueOfCaption(m.Name));
        if (mapping->empty())
            layout = defaultCsvLayout();
        // Capped at INT_MAX so the int loop counter cannot overflow.
        count = int(std::min<size_t>(lines.size(), INT_MAX));
        recordAt = [&](int i, ImportRecord &rec) { csvRecord(lines[size_t(i)], layout, m_options, rec); };
    } else if (format == ExchangeFormat::Kvt) {
        // Read whole before the table is touched: a file that turns out not
        // to be KVT changes nothing. KVT records use no row they do not fill.
        count = int(std::min<size_t>(lines.size(), INT_MAX));
        // Only the lines that can be written are parsed and checked: up to kind 26's base size
        // when that kind is active, otherwise up to the size of the range.
        const int used = m_session.activeKind() == 26 ? std::min(count, deviceKind(26).baseSize) : std::min(count, rangeRows);
        std::vector<QString> storage;
        kvtRows.resize(size_t(used));
        for (int i = 0; i < used; ++i)
            if (!kvtRow(lines[size_t(i)], kvtRows[size_t(i)], storage))
                return cannotOpen(QStringLiteral("Файл не является файлом Kvelto (*.kvt)."));
    } else {
        const auto mapping = loadMapping(m_session.workFolder().file(mappingFileName(MappingKind::DbfImp)),
                                         MappingKind::DbfImp, &sink);
        if (!mapping)
            return false;
        // DBF import needs an explicit mapping; unlike CSV, it has no default layout.
        if (mapping->empty()) {
            m_host.showMessage({captions::Information,
                                QStringLiteral("Необходимо произвести настройку DBF файла импорта в окне настройки прграммы."),
                                MessageIcon::Information, MessageButtons::Ok});
            return false;
        }
        if (!mapFile())
            return false;
        QString error;
        // The table reads its records straight from the mapped bytes.
        dbf = DbfTable::viewBytes(bytes, &error);
        if (!dbf)
            return cannotOpen(error);
        const uint8_t ldid = dbf->languageDriver();
        // A language driver outside the three accepted values is replaced by the code page the
        // options choose, so text decodes with it.
        if (ldid != uint8_t(DbfCodePage::Cp866) && ldid != 0x26 && ldid != uint8_t(DbfCodePage::Cp1251))
            dbf->setLanguageDriver(uint8_t(m_options.dos866 ? DbfCodePage::Cp866 : DbfCodePage::Cp1251));
        // Each mapping row pairs a file field (SourceName) with a product caption (DestName). A
        // field the file lacks stops the import before any row changes.
        for (const MappingRecord &m : *mapping) {
            const int f = dbf->fieldIndex(m.SourceName);
            if (f < 0) {
                m_host.showMessage({captions::Information,
                                    QStringLiteral("Поле ") + m.SourceName + QStringLiteral(" указано в настройке файлов,")
                                        + kCrLf + QStringLiteral("но в файле ") + path + QStringLiteral(" его не существует"),
                                    MessageIcon::Information, MessageButtons::Ok});
                return false;
            }
            columns.emplace_back(f, productValueOfCaption(m.DestName));
        }
        // Deleted records are skipped, so `count` counts live records only.
        for (int r = 0; r < dbf->recordCount(); ++r)
            if (!dbf->isDeleted(r))
                dbfRecords.push_back(r);
        count = int(dbfRecords.size());
        // Each record starts from the defaults; Number and Uchet are never taken from a DBF. A
        // null logical value becomes an empty string, which then fails the Vesi check.
        recordAt = [&](int i, ImportRecord &rec) {
            const int r = dbfRecords[size_t(i)];
            rec.reset();
            for (const auto &[f, v] : columns) {
                if (v == ProductValue::None || v == ProductValue::Number || v == ProductValue::Uchet)
                    continue;
                if (dbf->field(f).type == 'L') {
                    const auto b = dbf->logical(r, f);
                    rec[v] = b ? QString::fromLatin1(*b ? "True" : "False") : QString();
                } else {
                    rec[v] = dbf->text(r, f).trimmed();
                }
            }
            QString &code = rec[ProductValue::Code];
            // The barcode is cut at the first '|': "123|45" becomes "123".
            const qsizetype bar = code.indexOf(QLatin1Char('|'));
            if (bar >= 0)
                code.truncate(bar);
        };
    }

    const int kind = m_session.activeKind();
    // With kind 26 and a non-empty file, the range becomes 1..min(count, base size), and the host
    // is told before progress starts. For example, 500 records with a base size of 300 give
    // 1..300.
    if (kind == 26 && count > 0) {
        m_session.setRange(1, std::min(count, deviceKind(kind).baseSize));
        m_host.rangeChanged();
    }

    BaseTable &table = m_session.table();
    m_host.progressBegin(std::max(0, m_session.RangeEnd - m_session.RangeBegin));
    m_host.beginRun(QStringLiteral("Импорт данных"), true, false);
    m_host.setStatusText(QStringLiteral("Импорт данных"));
    BusyGuard busy(state);
    // One record is reused for every line, keeping its memory (see resetValue).
    ImportRecord record;
    // Records are written to consecutive numbers from RangeBegin. A skipped record does not
    // advance `number`, so the next record takes the same number.
    int number = m_session.RangeBegin;
    for (int i = 0; i < count && number <= m_session.RangeEnd; ++i) {
        ++m_stats.read;
        const int r = table.rowOfNumber(number);
        // A number without a row ends the import; the remaining records are not written.
        if (r < 0)
            break;
        ProductRow &row = table.row(r);
        if (format == ExchangeFormat::Kvt) {
            // kvtRows can be shorter than `count`, because only `used` lines were parsed.
            if (size_t(i) >= kvtRows.size())
                break;
            // The whole row is replaced, except its number and that number's null flag.
            const uint16_t keep = row.Number;
            const bool numberNull = row.isNull(BaseField::Number);
            row = std::move(kvtRows[size_t(i)]);
            row.Number = keep;
            row.setNull(BaseField::Number, numberNull);
        } else {
            recordAt(i, record);
            ImportRecord &rec = record;
            const bool good = validateImportRecord(rec, format == ExchangeFormat::Dbf);
            // Invalid records are either skipped or written with their replacement values, as the
            // replace option chooses.
            if (!good && !m_options.replace) {
                ++m_stats.skipped;
                continue;
            }
            if (!good)
                ++m_stats.replaced;
            importRecordToRow(rec, format == ExchangeFormat::Csv, row);
        }
        // Every written row is checked against the active kind, and the base is marked modified.
        validateRow(row, r, kind);
        m_session.BaseModified = true;
        ++m_stats.written;
        ++number;
        // Reports the count of rows written so far.
        step(number - m_session.RangeBegin);
    }
    m_host.progressToEnd();
    m_host.hideStatusText();
    m_host.runFinished();
    m_host.endRun();
    // Returns true even when no record was written; m_stats records what happened.
    return true;
}

} // namespace kvelto
