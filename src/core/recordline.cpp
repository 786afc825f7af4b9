#include "core/recordline.h"

#include "core/atomicfile.h"
#include "core/codepage.h"
#include "core/messages.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstring>

// Value escapes
// -------------
// A record line holds "Name=value" items separated by the three characters
// quote, comma, quote, and one record per line. A value holding a line break
// or that separator would break the record apart when read back, so the
// writer escapes such values with DLE (0x10), a control character that no
// file of earlier versions contains:
//
//   DLE            -> DLE DLE
//   CR             -> DLE 'r'
//   LF             -> DLE 'n'
//   '"' before ',' -> DLE 'q'      (the comma itself is written as is)
//
// The last rule removes every quote-comma pair from a written value, which
// covers both a separator inside the value and a value ending in quote-comma
// (whose comma would otherwise join the quote after it). A value ending in a
// bare quote needs no escape: the separator that follows is found at the
// first position where all three characters match, which is after that quote.
// Every other character is written as is, so a file without such values is
// byte for byte what earlier versions wrote, and their files read unchanged.
//
// The reader splits the raw line first and undoes the escapes in each value
// afterwards. A DLE followed by any other character, and a DLE at the very
// end of a value, are kept as they stand.

namespace kvelto {

namespace {

constexpr char16_t kDle = 0x10;

bool needsEscape(QStringView v)
{
    const QChar *p = v.data();
    const qsizetype n = v.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c == kDle || c == u'\r' || c == u'\n')
            return true;
        if (c == u'"' && i + 1 < n && p[i + 1] == u',')
            return true;
    }
    return false;
}

void appendEscapedSlow(QStringView v, QString &out)
{
    const qsizetype n = v.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = v[i].unicode();
        switch (c) {
        case kDle:
            out += QChar(kDle);
            out += QChar(kDle);
            break;
        case u'\r':
            out += QChar(kDle);
            out += QLatin1Char('r');
            break;
        case u'\n':
            out += QChar(kDle);
            out += QLatin1Char('n');
            break;
        case u'"':
            if (i + 1 < n && v[i + 1] == u',') {
                out += QChar(kDle);
                out += QLatin1Char('q');
            } else {
                out += QLatin1Char('"');
            }
            break;
        default:
            out += QChar(c);
        }
    }
}

// Code page 1251 bytes of the characters U+0000..U+04FF (Latin and Cyrillic),
// built once; the few other characters of the code page go the long way.
const std::array<char, 0x500> &encodeTable()
{
    static const std::array<char, 0x500> table = [] {
        std::array<char, 0x500> t{};
        for (int u = 0; u < int(t.size()); ++u)
            t[size_t(u)] = codepage::toCp1251(QChar(char16_t(u)));
        return t;
    }();
    return table;
}

// Characters of the code page 1251 bytes.
const std::array<char16_t, 256> &decodeTable()
{
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        const QString text = codepage::fromCp1251(all);
        for (int b = 0; b < 256; ++b)
            t[size_t(b)] = text[b].unicode();
        return t;
    }();
    return table;
}

// Appends `text` in code page 1251 followed by CR LF to `bytes`, whose used
// length is `used`; grows `bytes` geometrically.
void appendEncodedLine(QStringView text, QByteArray &bytes, qsizetype &used)
{
    const qsizetype need = used + text.size() + 2;
    if (need > bytes.size())
        bytes.resize(std::max(need, bytes.size() * 2));
    const auto &table = encodeTable();
    char *d = bytes.data() + used;
    const QChar *s = text.data();
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        const char16_t c = s[i].unicode();
        d[i] = c < table.size() ? table[c] : codepage::toCp1251(QChar(c));
    }
    d[text.size()] = '\r';
    d[text.size() + 1] = '\n';
    used = need;
}

// Builds record lines into a reused buffer.
class LineWriter {
public:
    explicit LineWriter(const RecordTable &table) : m_table(table)
    {
        // What precedes each value: quote, name, '=' (for every field after
        // the first, the quote and comma closing the one before).
        const QStringList &names = table.fieldNames();
        for (qsizetype f = 0; f < names.size(); ++f)
            m_prefixes.push_back((f ? QStringLiteral("\",\"") : QStringLiteral("\"")) + names[f] + u'=');
    }

    // Appends the line of `row` (no line end) to `out`.
    void append(int row, QString &out)
    {
        for (size_t f = 0; f < m_prefixes.size(); ++f) {
            out += m_prefixes[f];
            const qsizetype start = out.size();
            m_table.appendText(row, int(f), out);
            const QStringView value = QStringView(out).mid(start);
            if (needsEscape(value)) {
                m_scratch.resize(0);
                m_scratch.append(value);
                out.truncate(start);
                appendEscapedSlow(m_scratch, out);
            }
        }
        if (!m_prefixes.empty())
            out += QLatin1Char('"');
    }

private:
    const RecordTable &m_table;
    std::vector<QString> m_prefixes;
    QString m_scratch;
};

// Splits record lines into field values, reusing its buffers from line to
// line.
class LineParser {
public:
    explicit LineParser(const QStringList &names)
        : m_names(names), m_values(size_t(names.size())), m_storage(size_t(names.size())),
          m_seen(size_t(names.size()))
    {
    }

    const std::vector<QStringView> &parse(QStringView line)
    {
        std::fill(m_values.begin(), m_values.end(), QStringView());
        std::fill(m_seen.begin(), m_seen.end(), char(0));
        m_expected = 0;
        // One pass over the line: separators, the first '=' of each piece and
        // whether its value holds an escape.
        const QChar *p = line.data();
        const qsizetype n = line.size();
        qsizetype start = 0, eq = -1;
        bool escaped = false;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = p[i].unicode();
            if (c == u'"') {
                if (i + 2 < n && p[i + 1] == u',' && p[i + 2] == u'"') {
                    takePiece(line, start, i, eq, escaped, false);
                    start = i + 3;
                    eq = -1;
                    escaped = false;
                    i += 2;
                }
            } else if (c == u'=') {
                if (eq < 0)
                    eq = i;
            } else if (c == kDle) {
                escaped = escaped || eq >= 0;
            }
        }
        takePiece(line, start, n, eq, escaped, true);
        return m_values;
    }

    // Whether value `f` of the last line was unescaped into the parser's own
    // storage (and so lives only as long as the parser).
    bool unescaped(size_t f) const { return m_seen[f] == 2; }
    QString &storage(size_t f) { return m_storage[f]; }

private:
    // Takes the piece [begin, end) of `line` whose first '=' is at `eq`
    // (-1: none). The first piece loses a leading quote, the last a trailing
    // one.
    void takePiece(QStringView line, qsizetype begin, qsizetype end, qsizetype eq, bool escaped, bool last)
    {
        if (begin == 0 && begin < end && line[begin] == u'"')
            ++begin;
        if (last && end > begin && line[end - 1] == u'"')
            --end;
        if (eq <= begin || eq >= end)
            return; // no name, or no '=' at all
        const size_t f = findField(line.mid(begin, eq - begin), m_expected);
        if (f >= m_values.size() || m_seen[f])
            return;
        const QStringView value = line.mid(eq + 1, end - eq - 1);
        if (escaped) {
            m_seen[f] = 2;
            m_storage[f] = recordline::unescape(value);
            m_values[f] = m_storage[f];
        } else {
            m_seen[f] = 1;
            m_values[f] = value;
        }
        m_expected = f + 1; // fields usually come in table order
    }

    static bool sameName(QStringView key, const QString &name, Qt::CaseSensitivity cs)
    {
        if (key.size() != name.size())
            return false;
        if (cs == Qt::CaseSensitive)
            return std::memcmp(key.data(), name.constData(), size_t(key.size()) * sizeof(QChar)) == 0;
        return key.compare(name, Qt::CaseInsensitive) == 0;
    }

    // The field named `key`, ignoring case; the size of the table when none.
    // Files name the fields in table order and spelling, so the field after
    // the last one found is tried first, and exact spellings before others.
    size_t findField(QStringView key, size_t expected) const
    {
        const size_t n = m_values.size();
        if (expected < n && sameName(key, m_names[qsizetype(expected)], Qt::CaseSensitive))
            return expected;
        for (auto cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
            for (size_t f = 0; f < n; ++f)
                if (sameName(key, m_names[qsizetype(f)], cs))
                    return f;
        return n;
    }

    const QStringList &m_names;
    std::vector<QStringView> m_values;
    std::vector<QString> m_storage;
    std::vector<char> m_seen;
    size_t m_expected = 0;
};

} // namespace

namespace recordline {

void appendEscaped(QStringView value, QString &out)
{
    if (needsEscape(value))
        appendEscapedSlow(value, out);
    else
        out += value;
}

QString unescape(QStringView value)
{
    if (!value.contains(QChar(kDle)))
        return value.toString();
    QString out;
    out.reserve(value.size());
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = value[i];
        if (c != QChar(kDle) || i + 1 == n) {
            out += c;
            continue;
        }
        switch (value[i + 1].unicode()) {
        case kDle: out += QChar(kDle); break;
        case u'r': out += QLatin1Char('\r'); break;
        case u'n': out += QLatin1Char('\n'); break;
        case u'q': out += QLatin1Char('"'); break;
        default:
            out += c; // unknown sequence: kept as it stands
            continue;
        }
        ++i;
    }
    return out;
}

QString formatLine(const RecordTable &table, int row)
{
    QString line;
    LineWriter(table).append(row, line);
    return line;
}

std::vector<QStringView> parseLine(QStringView line, const QStringList &fieldNames,
                                   std::vector<QString> &storage)
{
    LineParser parser(fieldNames);
    std::vector<QStringView> values = parser.parse(line);
    // Unescaped values live in the parser; hand them over to the caller.
    storage.assign(size_t(fieldNames.size()), QString());
    for (size_t f = 0; f < values.size(); ++f) {
        if (parser.unescaped(f)) {
            storage[f] = std::move(parser.storage(f));
            values[f] = storage[f];
        }
    }
    return values;
}

} // namespace recordline

bool SaveTableToFile(const RecordTable &table, const QString &path, MessageSink *sink)
{
    const int rows = table.rowCount();
    QByteArray bytes;
    qsizetype used = 0;
    QString line;
    LineWriter writer(table);
    for (int r = 0; r < rows; ++r) {
        line.resize(0);
        writer.append(r, line);
        if (r == 0) // a first guess at the size saves most of the regrowing
            bytes.resize((line.size() + 2) * qsizetype(rows) * 5 / 4 + 64);
        appendEncodedLine(line, bytes, used);
    }

    // Written next to the target and renamed over it once complete; a failure
    // removes the temporary file and leaves an existing file as it was.
    if (writeFileAtomically(path, QByteArrayView(bytes.constData(), used)))
        return true;
    if (sink)
        sink->error(QStringLiteral("Не удается создать файл ") + path);
    return false;
}

namespace {

// The lines of a file: [begin, end) of each, without its line end; text
// after the last line end is a line only when not empty.
template <class Take> // bool(qsizetype begin, qsizetype end): false stops
void forEachLine(const QByteArray &bytes, Take &&take)
{
    const char *data = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    while (start < n) {
        const void *nl = std::memchr(data + start, '\n', size_t(n - start));
        const qsizetype end = nl ? static_cast<const char *>(nl) - data : n;
        qsizetype stop = end;
        if (stop > start && data[stop - 1] == '\r')
            --stop;
        if (!take(start, stop))
            return;
        start = end + 1;
    }
}

} // namespace

LoadResult loadRecordFile(RecordTable &table, const QString &path, MessageSink *sink)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return LoadResult::Missing;
    QFile file(path);
    QByteArray bytes;
    if (info.isDir() || !file.open(QIODevice::ReadOnly)
        || (bytes = file.readAll(), file.error() != QFileDevice::NoError)) {
        if (sink)
            sink->error(QStringLiteral("Не удается открыть файл ") + path);
        return LoadResult::Unreadable;
    }
    file.close();
    const auto refuse = [&](const QString &why) {
        if (sink)
            sink->error(QStringLiteral("Неверный формат файла ") + path + QStringLiteral("\r\n") + why);
        return LoadResult::Refused;
    };

    // The whole file is checked before the table is touched: text, a first
    // record that names the table's first field, not more records than fit.
    if (std::memchr(bytes.constData(), '\0', size_t(bytes.size())))
        return refuse(QStringLiteral("Файл содержит двоичные данные"));
    const QStringList &names = table.fieldNames();
    const auto &decode = decodeTable();
    LineParser parser(names);
    QString line;
    line.reserve(1024);
    const auto decodeLine = [&](qsizetype start, qsizetype stop) {
        if (stop - start > line.capacity())
            line.reserve(2 * (stop - start));
        line.resize(stop - start);
        QChar *d = line.data();
        const char *data = bytes.constData();
        for (qsizetype i = start; i < stop; ++i)
            *d++ = QChar(decode[static_cast<unsigned char>(data[i])]);
    };
    qsizetype records = 0;
    bool firstChecked = false, firstOk = true;
    const qsizetype limit = table.maxRecords();
    forEachLine(bytes, [&](qsizetype start, qsizetype stop) {
        if (stop == start)
            return true;
        if (!firstChecked) {
            firstChecked = true;
            decodeLine(start, stop);
            firstOk = !names.isEmpty() && !parser.parse(line)[0].isNull();
        }
        return ++records <= limit;
    });
    if (!firstOk)
        return refuse(QStringLiteral("В первой записи нет поля ") + names.value(0));
    if (records > limit)
        return refuse(QStringLiteral("Записей в файле больше %1").arg(limit));

    // Line by line, each decoded into one reused buffer that stays in the
    // cache; the table copies what it keeps.
    table.beginLoad();
    QString why;
    qsizetype lineNo = 0, failedLine = 0;
    forEachLine(bytes, [&](qsizetype start, qsizetype stop) {
        ++lineNo;
        if (stop == start)
            return true;
        decodeLine(start, stop);
        if (table.loadRecord(parser.parse(line), why))
            return true;
        failedLine = lineNo;
        return false;
    });
    table.endLoad(failedLine == 0);
    if (failedLine)
        return refuse(QStringLiteral("Строка %1: ").arg(failedLine) + why);
    return LoadResult::Loaded;
}

bool LoadTableFromFile(RecordTable &table, const QString &path, MessageSink *sink)
{
    return loadRecordFile(table, path, sink) == LoadResult::Loaded;
}

} // namespace kvelto
