/*
 * Holds the shared pieces of the text exchange files: splitting bytes into lines, choosing the
 * format from a path's extension, reading the separator and code-page options, and encoding or
 * decoding text as CP866 or CP1251. For CSV, CsvLineWriter escapes and quotes each value, and
 * splitCsvLine reverses this by splitting on the separator (or the quote-separator-quote
 * delimiter) and then unescaping. Both use the same DLE escapes. The mapping files are parsed with
 * recordline::parseLine and validated per kind. They are saved through SaveTableToFile with a
 * MappingTable view. An empty mapping is stored as no file, which loadMapping reads back as an
 * empty list.
 */
#include "services/exchangefiles.h"

#include "core/codepage.h"
#include "core/config.h"
#include "core/ini.h"
#include "core/messages.h"
#include "core/recordline.h"
#include "services/operationhost.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace kvelto {

namespace {

// DLE starts a two-byte escape in a CSV column. The second byte is DLE, r, n, q or s, which stand
// for DLE, CR, LF, the quote and the separator.
constexpr char kDle = 0x10;

QByteArray unescapeColumn(QByteArrayView v, char separator)
{
    QByteArray out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char c = v[i];
        // A DLE as the last byte has nothing to escape and is kept literally.
        if (c != kDle || i + 1 == v.size()) {
            out += c;
            continue;
        }
        switch (v[i + 1]) {
        case kDle: out += kDle; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 'q': out += '"'; break;
        case 's': out += separator; break;
        // An unknown escape keeps the DLE and does not skip the next byte, which is then read as
        // ordinary text. "\x10x" stays "\x10x".
        default: out += c; continue;
        }
        ++i;
    }
    return out;
}

// A mapping file as the record-line writer sees it.
class MappingTable : public RecordTable {
public:
    // Keeps a reference to `records`, so the vector must outlive the table. saveMapping uses it
    // only for the duration of one call.
    MappingTable(MappingKind kind, const std::vector<MappingRecord> &records)
        : m_kind(kind), m_names(mappingFieldNames(kind)), m_records(records) {}
    const QStringList &fieldNames() const override { return m_names; }
    int rowCount() const override { return int(m_records.size()); }
    void appendText(int row, int field, QString &out) const override
    {
        const MappingRecord &r = m_records[size_t(row)];
        const QString &name = m_names[field];
        // Fields are chosen by name, so the column order is whatever mappingFieldNames gives for
        // the kind.
        if (name == QLatin1String("Number"))
            out += QString::number(r.Number);
        else if (name == QLatin1String("Name"))
            out += r.Name;
        else if (name == QLatin1String("DestName"))
            out += r.DestName;
        else if (name == QLatin1String("SourceName"))
            out += r.SourceName;
        else if (name == QLatin1String("FieldType"))
            out += QLatin1Char(r.FieldType);
        else if (name == QLatin1String("FieldLen"))
            out += QString::number(r.FieldLen);
        else if (name == QLatin1String("FieldPrec"))
            out += QString::number(r.FieldPrec);
        Q_UNUSED(m_kind);
    }
    // Written only, never loaded.
    void beginLoad() override {}
    bool loadRecord(const std::vector<QStringView> &, QString &) override { return false; }
    void endLoad(bool) override {}

private:
    MappingKind m_kind;
    QStringList m_names;
    const std::vector<MappingRecord> &m_records;
};

} // namespace

MessageAnswer HostSink::show(const Message &m) { return m_host.showMessage(m); }

// Splits on LF and drops one CR before it, so "a\r\nb" gives "a" and "b". A final LF adds no empty
// line, but empty lines in the middle are kept. The views point into `bytes`, which must stay
// alive while they are used.
std::vector<QByteArrayView> textLines(QByteArrayView bytes)
{
    std::vector<QByteArrayView> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        qsizetype stop = end;
        if (stop > start && bytes[stop - 1] == '\r')
            --stop;
        lines.emplace_back(bytes.constData() + start, stop - start);
        start = end + 1;
    }
    return lines;
}

std::optional<ExchangeFormat> formatOfPath(const QString &path)
{
    // The comparison is case-insensitive, so "PRICE.CSV" is Csv. Any other extension, or none,
    // gives nothing.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return ExchangeFormat::Csv;
    if (suffix == QLatin1String("kvt"))
        return ExchangeFormat::Kvt;
    if (suffix == QLatin1String("dbf"))
        return ExchangeFormat::Dbf;
    return std::nullopt;
}

QString withExtension(const QString &path, ExchangeFormat format)
{
    // Indexed by the enum value, so this table must list the extensions in the order Csv, Kvt,
    // Dbf.
    static const char *const ext[] = {".csv", ".kvt", ".dbf"};
    const QString e = QLatin1String(ext[int(format)]);
    // A path already ending in the extension, in any case, is left as is, so "a.CSV" does not
    // become "a.CSV.csv".
    return path.endsWith(e, Qt::CaseInsensitive) ? path : path + e;
}

char separatorOf(const QString &text)
{
    // "Tab" in any case gives a tab. A single allowed character gives itself. Anything else, empty
    // or longer included, gives ';'.
    if (text.compare(QLatin1String("Tab"), Qt::CaseInsensitive) == 0)
        return '\t';
    static const QString allowed = QStringLiteral(";:|/\\,");
    if (text.size() == 1 && allowed.contains(text[0]))
        return char(text[0].unicode());
    return ';';
}

ExchangeOptions readExchangeOptions(const IniFile &ini)
{
    ExchangeOptions o;
    o.separator = separatorOf(cfg::get(ini, cfg::Separator));
    o.mark = cfg::get(ini, cfg::Mark);
    // Anything except exactly "Win1251" (case-sensitive) selects CP866.
    o.dos866 = cfg::get(ini, cfg::CodePage) != QLatin1String("Win1251");
    o.skip = cfg::get(ini, cfg::Skip);
    o.replace = cfg::get(ini, cfg::Replace);
    o.notNull = cfg::get(ini, cfg::NotNull);
    return o;
}

void appendEncoded(QStringView text, bool to866, QByteArray &out)
{
    if (to866) {
        out += codepage::toCp866(text);
        return;
    }
    // The CP1251 branch writes one byte per UTF-16 unit in place. ASCII is copied and every other
    // unit is converted separately.
    const qsizetype start = out.size();
    out.resize(start + text.size());
    char *d = out.data() + start;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        d[i] = c < 0x80 ? char(c) : codepage::toCp1251(QChar(c));
    }
}

QString decodeText(QByteArrayView bytes, bool from866)
{
    return from866 ? codepage::fromCp866(bytes) : codepage::fromCp1251(bytes);
}

// ---- CSV ----

void CsvLineWriter::append(QStringView value, bool to866, QByteArray &line)
{
    bool escape = false;
    // The first pass only decides whether escaping is needed, so that values with nothing to
    // escape are written without a copy.
    for (qsizetype i = 0; i < value.size() && !escape; ++i) {
        const char16_t c = value[i].unicode();
        // With quoting, only a quote directly followed by the separator is escaped, because that
        // pair begins the `"sep"` delimiter; a bare separator is left alone. Without quoting, the
        // separator itself is escaped.
        escape = c == kDle || c == u'\r' || c == u'\n'
                 || (m_mark ? c == u'"' && i + 1 < value.size() && value[i + 1] == QLatin1Char(m_sep)
                            : c == char16_t(m_sep));
    }
    if (escape) {
        m_scratch.resize(0);
        for (qsizetype i = 0; i < value.size(); ++i) {
            const char16_t c = value[i].unicode();
            if (c == kDle)
                m_scratch += QLatin1String("\x10\x10");
            else if (c == u'\r')
                m_scratch += QLatin1String("\x10r");
            else if (c == u'\n')
                m_scratch += QLatin1String("\x10n");
            else if (m_mark && c == u'"' && i + 1 < value.size() && value[i + 1] == QLatin1Char(m_sep))
                m_scratch += QLatin1String("\x10q");
            else if (!m_mark && c == char16_t(m_sep))
                m_scratch += QLatin1String("\x10s");
            else
                m_scratch += QChar(c);
        }
        // `value` now views m_scratch, which is reused for the next value, so the view is used
        // only within this call.
        value = m_scratch;
    }
    if (m_mark)
        line += '"';
    appendEncoded(value, to866, line);
    if (m_mark)
        line += '"';
    // Every value ends with a separator, and finish() removes the last one. Values "a" and "b"
    // give "a;b;" here and then "a;b\r\n". With quoting they give "\"a\";\"b\"\r\n".
    line += m_sep;
}

void CsvLineWriter::finish(QByteArray &line) const
{
    // An empty line has no separator to chop and becomes just CRLF.
    if (line.endsWith(m_sep))
        line.chop(1);
    line += "\r\n";
}

void splitCsvLine(QByteArrayView line, char separator, bool mark, std::vector<QByteArrayView> &columns,
                  std::vector<QByteArray> &scratch)
{
    // Both outputs are cleared, so one pair of vectors can be reused line after line.
    columns.clear();
    scratch.clear();
    const char delimiter[3] = {'"', separator, '"'};
    const QByteArrayView delim = mark ? QByteArrayView(delimiter, 3) : QByteArrayView(&separator, 1);
    qsizetype start = 0;
    while (start <= line.size()) {
        qsizetype at = -1;
        if (mark) {
            at = line.indexOf(delim, start);
        } else if (start < line.size()) {
            // A plain byte search: the general one costs more than the column.
            const void *hit = std::memchr(line.data() + start, separator, size_t(line.size() - start));
            at = hit ? static_cast<const char *>(hit) - line.data() : -1;
        }
        // Splitting stops after the last column. A line ending in a separator has no empty last
        // column, so "a;b;" gives "a" and "b", while "a;;b" gives "a", "" and "b". An empty line
        // gives no columns.
        if (at < 0) {
            if (start < line.size())
                columns.push_back(line.sliced(start));
            break;
        }
        columns.push_back(line.sliced(start, at - start));
        start = at + delim.size();
    }
    // With quoting, the delimiter takes only the inner quotes. This removes the opening quote of
    // the first column and the closing quote of the last, so "\"a\";\"b\"" gives a and b.
    if (mark && !columns.empty()) {
        if (!columns.front().isEmpty())
            columns.front() = columns.front().sliced(1);
        if (!columns.back().isEmpty())
            columns.back().chop(1);
    }
    // Unescaped columns live in `scratch`; its strings keep their data when
    // the vector grows.
    scratch.reserve(columns.size());
    for (QByteArrayView &c : columns) {
        // Unescaping runs after the split, so an escaped separator or quote never splits a column.
        if (!c.isEmpty() && std::memchr(c.data(), kDle, size_t(c.size()))) {
            scratch.push_back(unescapeColumn(c, separator));
            c = scratch.back();
        }
    }
}

std::vector<QByteArray> splitCsvLine(QByteArrayView line, char separator, bool mark)
{
    std::vector<QByteArrayView> views;
    std::vector<QByteArray> scratch;
    splitCsvLine(line, separator, mark, views, scratch);
    std::vector<QByteArray> out;
    out.reserve(views.size());
    // Copies each column out, so the result does not depend on `line` or on the scratch strings.
    for (QByteArrayView v : views)
        out.push_back(v.toByteArray());
    return out;
}

// ---- Mapping files ----

QString mappingFileName(MappingKind kind)
{
    // Indexed by the enum value, so the names must stay in the order of MappingKind.
    static const char *const names[] = {"TxtImp.ini", "TxtExp.ini", "KLExp.ini", "DbfImp.ini", "DbfExp.ini"};
    return QLatin1String(names[int(kind)]);
}

QStringList mappingFieldNames(MappingKind kind)
{
    switch (kind) {
    case MappingKind::DbfImp:
        return {QStringLiteral("Number"), QStringLiteral("DestName"), QStringLiteral("SourceName")};
    case MappingKind::DbfExp:
        return {QStringLiteral("Number"), QStringLiteral("SourceName"), QStringLiteral("DestName"),
                QStringLiteral("FieldType"), QStringLiteral("FieldLen"), QStringLiteral("FieldPrec")};
    default:
        return {QStringLiteral("Number"), QStringLiteral("Name")};
    }
}

const QString &MappingRecord::caption(MappingKind kind) const
{
    // The text shown for a record: the destination name on import, the source name on export, and
    // Name for the other kinds.
    switch (kind) {
    case MappingKind::DbfImp: return DestName;
    case MappingKind::DbfExp: return SourceName;
    default: return Name;
    }
}

std::optional<std::vector<MappingRecord>> parseMapping(QByteArrayView bytes, MappingKind kind, QString *error)
{
    const QStringList names = mappingFieldNames(kind);
    const QString file = mappingFileName(kind);
    std::vector<MappingRecord> records;
    std::vector<QString> storage;
    const auto fail = [&](int line, const QString &why) -> std::optional<std::vector<MappingRecord>> {
        if (error)
            *error = QStringLiteral("Ошибка в строке %1 файла %2: %3").arg(line).arg(file, why);
        return std::nullopt;
    };
    // Expects one view per field name. A field with a null view, meaning absent, reads as empty,
    // the same as blank.
    const auto field = [&](const std::vector<QStringView> &v, const char *name) {
        const qsizetype i = names.indexOf(QLatin1String(name));
        return i >= 0 && v[size_t(i)].data() ? v[size_t(i)].trimmed() : QStringView();
    };
    // lineNo counts every line, blank ones included, so error messages point at the real file
    // line. Number counts only the records.
    int lineNo = 0;
    for (QByteArrayView bytesOfLine : textLines(bytes)) {
        ++lineNo;
        const QString line = codepage::fromCp1251(bytesOfLine);
        if (line.trimmed().isEmpty())
            continue;
        const std::vector<QStringView> v = recordline::parseLine(line, names, storage);
        MappingRecord r;
        r.Number = int(records.size()) + 1;
        const QString gapCaption = QStringLiteral("Наименование");
        switch (kind) {
        case MappingKind::DbfImp:
            r.DestName = field(v, "DestName").toString();
            r.SourceName = field(v, "SourceName").toString();
            if (r.DestName.isEmpty())
                r.DestName = gapCaption;
            if (r.SourceName.isEmpty())
                r.SourceName = QStringLiteral("FIELD%1").arg(r.Number);
            break;
        case MappingKind::DbfExp: {
            r.SourceName = field(v, "SourceName").toString();
            if (r.SourceName.isEmpty())
                r.SourceName = gapCaption;
            // The name is cut to 8 characters before the empty and duplicate checks. "PRICE_OLD1"
            // and "PRICE_OLD2" both become "PRICE_OL" and fail as a duplicate.
            r.DestName = field(v, "DestName").left(8).toString();
            if (r.DestName.isEmpty())
                r.DestName = QStringLiteral("FIELD%1").arg(r.Number);
            const QStringView type = field(v, "FieldType");
            const QChar t = type.isEmpty() ? QLatin1Char('C') : type.front().toUpper();
            r.FieldType = t == u'N' ? 'N' : t == u'L' ? 'L' : 'C'; // the Cyrillic "С" and any other: 'C'
            bool ok = true;
            const QStringView len = field(v, "FieldLen"), prec = field(v, "FieldPrec");
            // A missing length means 34 and a missing precision means 0. Text that is not a number
            // stops the whole parse.
            r.FieldLen = len.isEmpty() ? 34 : len.toInt(&ok);
            if (!ok)
                return fail(lineNo, QStringLiteral("длина поля %1 не число").arg(r.DestName));
            r.FieldPrec = prec.isEmpty() ? 0 : prec.toInt(&ok);
            if (!ok)
                return fail(lineNo, QStringLiteral("число знаков поля %1 не число").arg(r.DestName));
            // Logical fields always become length 1 with no decimals, whatever was written.
            if (r.FieldType == 'L') {
                r.FieldLen = 1;
                r.FieldPrec = 0;
            }
            if (r.FieldLen < 1 || r.FieldLen > 254)
                return fail(lineNo, QStringLiteral("длина поля %1 должна быть от 1 до 254").arg(r.DestName));
            // A positive precision must be below the length. Length 10 with precision 9 passes,
            // precision 10 fails, and precision 0 always passes.
            if (r.FieldPrec < 0 || (r.FieldPrec > 0 && r.FieldPrec >= r.FieldLen))
                return fail(lineNo, QStringLiteral("число знаков после точки поля %1 должно быть меньше длины")
                                        .arg(r.DestName));
            // Compared case-insensitively against the records before this one. A generated name
            // also counts, so an explicit "FIELD2" on the first record clashes with an unnamed
            // second record.
            for (const MappingRecord &o : records)
                if (o.DestName.compare(r.DestName, Qt::CaseInsensitive) == 0)
                    return fail(lineNo, QStringLiteral("поле %1 указано дважды").arg(r.DestName));
            break;
        }
        default:
            r.Name = field(v, "Name").toString();
            if (r.Name.isEmpty())
                r.Name = gapCaption;
        }
        records.push_back(std::move(r));
    }
    return records;
}

std::optional<std::vector<MappingRecord>> loadMapping(const QString &path, MappingKind kind, MessageSink *sink)
{
    // A missing file is not an error and reads as an empty mapping, matching saveMapping, which
    // deletes the file for an empty one.
    if (!QFileInfo::exists(path))
        return std::vector<MappingRecord>();
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // Both an open failure and a read error return nothing. The message is shown only when a sink
    // is given.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        if (sink)
            sink->error(QStringLiteral("Не удается открыть файл ") + path);
        return std::nullopt;
    }
    QString error;
    auto records = parseMapping(bytes, kind, &error);
    if (!records && sink)
        sink->error(error);
    return records;
}

bool saveMapping(const QString &path, MappingKind kind, const std::vector<MappingRecord> &records, MessageSink *sink)
{
    // An empty mapping is stored by removing the file. The call succeeds when the file is already
    // absent.
    if (records.empty()) {
        if (!QFileInfo::exists(path) || QFile::remove(path))
            return true;
        if (sink)
            sink->error(QStringLiteral("Не удается удалить файл ") + path);
        return false;
    }
    return SaveTableToFile(MappingTable(kind, records), path, sink);
}

} // namespace kvelto
