#include "core/ini.h"

#include "core/atomicfile.h"
#include "core/codepage.h"
#include "core/filelock.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>

#include <sys/stat.h>

namespace kvelto {

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Trims the same ASCII blanks from a name given by the caller as
// QByteArray::trimmed() takes from the lines of the file.
QString trimBlanks(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b].unicode()))
        ++b;
    while (e > b && isBlank(s[e - 1].unicode()))
        --e;
    return s.mid(b, e - b);
}

bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool hasLineBreak(const QString &s) { return s.contains(u'\r') || s.contains(u'\n'); }

// A section name that reads back as itself from "[name]".
bool validSection(const QString &s) { return !hasLineBreak(s); }

// A key that reads back as itself from "key=value".
bool validKey(const QString &k)
{
    return !k.isEmpty() && !hasLineBreak(k) && !k.contains(u'=') && !k.startsWith(u'[') && !k.startsWith(u';');
}

// A file replaced by an atomic write is a new file: its inode tells it from
// the old one even when size and time stamp (coarse on some file systems)
// are the same.
struct DiskState {
    bool exists = false;
    qint64 size = -1;
    qint64 mtime = 0;
    quint64 inode = 0;
};

DiskState statFile(const QString &path)
{
    DiskState s;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.size = S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
    s.mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.inode = quint64(st.st_ino);
    return s;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal with an optional sign, or "$1F" / "0x1F" (up to 32 bits, taken as
// a signed 32-bit pattern, "$FFFFFFFF" being -1).
std::optional<int> parseInteger(QByteArrayView t)
{
    qsizetype i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        neg = t[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < t.size() && t[i] == '$') {
        hex = true;
        i += 1;
    } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= t.size())
        return std::nullopt;
    if (hex) {
        std::uint64_t v = 0;
        for (; i < t.size(); ++i) {
            const int d = hexDigit(t[i]);
            if (d < 0)
                return std::nullopt;
            v = v * 16 + std::uint64_t(d);
            if (v > 0xFFFFFFFFu)
                return std::nullopt;
        }
        std::uint32_t u = std::uint32_t(v);
        if (neg)
            u = 0u - u;
        return int(std::int32_t(u));
    }
    std::int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
        v = v * 10 + (t[i] - '0');
        if (v > std::int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    if (neg)
        v = -v;
    if (v > INT32_MAX)
        return std::nullopt;
    return int(v);
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

IniFile::Line IniFile::parseLine(QByteArray text, QByteArray eol)
{
    Line l;
    l.text = std::move(text);
    l.eol = std::move(eol);
    const QByteArray t = l.text.trimmed();
    if (t.startsWith('[')) {
        // "[name]": the name runs to the last ']'; a '[' without ']' is no header.
        const qsizetype close = t.lastIndexOf(']');
        if (close > 0) {
            l.kind = Kind::Section;
            l.name = codepage::fromCp1251(t.mid(1, close - 1).trimmed());
        }
        return l;
    }
    if (t.startsWith(';'))
        return l;
    const qsizetype eq = l.text.indexOf('=');
    if (eq < 0)
        return l;
    const QByteArray key = l.text.left(eq).trimmed();
    if (key.isEmpty())
        return l;
    l.kind = Kind::Key;
    l.name = codepage::fromCp1251(key);
    l.eq = eq;
    return l;
}

void IniFile::markDiskState() const
{
    const DiskState s = statFile(m_path);
    m_exists = s.exists;
    m_size = s.size;
    m_mtime = s.mtime;
    m_inode = s.inode;
    m_stateKnown = true;
}

void IniFile::load() const
{
    markDiskState(); // before reading: a change made meanwhile is seen next time
    m_lines.clear();
    m_readFailed = false;
    if (!m_exists)
        return;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) {
        m_readFailed = true;
        return;
    }
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        m_readFailed = true;
        return;
    }
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype nl = data.indexOf('\n', start);
        if (nl < 0) {
            m_lines.push_back(parseLine(data.mid(start), QByteArray()));
            break;
        }
        const bool crlf = nl > start && data[nl - 1] == '\r';
        const qsizetype end = crlf ? nl - 1 : nl;
        m_lines.push_back(parseLine(data.mid(start, end - start), crlf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n")));
        start = nl + 1;
    }
}

void IniFile::reloadIfChanged() const
{
    if (m_dirty)
        return; // unwritten batch changes are the truth until they are flushed
    if (!m_stateKnown) {
        load();
        return;
    }
    const DiskState s = statFile(m_path);
    if (s.exists != m_exists || s.size != m_size || s.mtime != m_mtime || s.inode != m_inode)
        load();
}

bool IniFile::unreadable() const
{
    reloadIfChanged();
    return m_readFailed;
}

IniFile::Range IniFile::findSection(const QString &section) const
{
    Range r;
    const qsizetype n = qsizetype(m_lines.size());
    for (qsizetype i = 0; i < n; ++i) {
        const Line &l = m_lines[size_t(i)];
        if (l.kind == Kind::Section && sameName(l.name, section)) {
            r.header = i;
            r.begin = i + 1;
            r.end = i + 1;
            while (r.end < n && m_lines[size_t(r.end)].kind != Kind::Section)
                ++r.end;
            break;
        }
    }
    return r;
}

qsizetype IniFile::findKey(const Range &r, const QString &key) const
{
    if (r.header < 0)
        return -1;
    for (qsizetype i = r.begin; i < r.end; ++i) {
        const Line &l = m_lines[size_t(i)];
        if (l.kind == Kind::Key && sameName(l.name, key))
            return i;
    }
    return -1;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    reloadIfChanged();
    const qsizetype i = findKey(findSection(trimBlanks(section)), trimBlanks(key));
    if (i < 0)
        return def;
    const Line &l = m_lines[size_t(i)];
    return codepage::fromCp1251(l.text.mid(l.eq + 1).trimmed());
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    reloadIfChanged();
    const qsizetype i = findKey(findSection(trimBlanks(section)), trimBlanks(key));
    if (i < 0)
        return def;
    const Line &l = m_lines[size_t(i)];
    return parseInteger(l.text.mid(l.eq + 1).trimmed()).value_or(def);
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    reloadIfChanged();
    const qsizetype i = findKey(findSection(trimBlanks(section)), trimBlanks(key));
    if (i < 0)
        return def;
    const Line &l = m_lines[size_t(i)];
    const QByteArray v = l.text.mid(l.eq + 1).trimmed();
    if (const auto n = parseInteger(v))
        return *n != 0;
    if (v.compare("true", Qt::CaseInsensitive) == 0)
        return true;
    if (v.compare("false", Qt::CaseInsensitive) == 0)
        return false;
    return def;
}

bool IniFile::hasKey(const QString &section, const QString &key) const
{
    reloadIfChanged();
    return findKey(findSection(trimBlanks(section)), trimBlanks(key)) >= 0;
}

bool IniFile::hasSection(const QString &section) const
{
    reloadIfChanged();
    return findSection(trimBlanks(section)).header >= 0;
}

QStringList IniFile::keys(const QString &section) const
{
    reloadIfChanged();
    QStringList out;
    const Range r = findSection(trimBlanks(section));
    if (r.header < 0)
        return out;
    for (qsizetype i = r.begin; i < r.end; ++i) {
        const Line &l = m_lines[size_t(i)];
        if (l.kind == Kind::Key && !out.contains(l.name, Qt::CaseInsensitive))
            out.append(l.name);
    }
    return out;
}

bool IniFile::writeString(const QString &sectionIn, const QString &keyIn, const QString &value)
{
    const QString section = trimBlanks(sectionIn);
    const QString key = trimBlanks(keyIn);
    if (!validSection(section) || !validKey(key) || hasLineBreak(value))
        return false;
    return edit({Edit::Write, section, key, value});
}

bool IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::deleteKey(const QString &sectionIn, const QString &keyIn)
{
    return edit({Edit::Delete, trimBlanks(sectionIn), trimBlanks(keyIn), QString()});
}

bool IniFile::eraseSection(const QString &sectionIn)
{
    return edit({Edit::Erase, trimBlanks(sectionIn), QString(), QString()});
}

bool IniFile::edit(const Edit &e)
{
    reloadIfChanged();
    if (m_readFailed)
        return false; // never replace a file we could not read
    if (!apply(e))
        return true; // the file already says so: left as it is
    m_edits.push_back(e);
    return changed();
}

bool IniFile::apply(const Edit &e)
{
    switch (e.op) {
    case Edit::Write:
        return applyWrite(e.section, e.key, e.value);
    case Edit::Delete:
        return applyDelete(e.section, e.key);
    case Edit::Erase:
        return applyErase(e.section);
    }
    return false;
}

bool IniFile::applyWrite(const QString &section, const QString &key, const QString &value)
{
    const QByteArray v = codepage::toCp1251(value);
    static const QByteArray crlf = QByteArrayLiteral("\r\n");
    const Range r = findSection(section);

    if (r.header < 0) {
        // A new section at the end of the file, after a blank line.
        if (!m_lines.empty()) {
            Line &last = m_lines.back();
            if (last.eol.isEmpty())
                last.eol = crlf;
            if (!last.text.trimmed().isEmpty())
                m_lines.push_back(parseLine(QByteArray(), crlf));
        }
        m_lines.push_back(parseLine('[' + codepage::toCp1251(section) + ']', crlf));
        m_lines.push_back(parseLine(codepage::toCp1251(key) + '=' + v, crlf));
        return true;
    }

    const qsizetype k = findKey(r, key);
    if (k >= 0) {
        Line &l = m_lines[size_t(k)];
        if (l.text.mid(l.eq + 1).trimmed() == v)
            return false; // the line already says so: left as it is
        l = parseLine(l.text.left(l.eq).trimmed() + '=' + v, crlf);
        return true;
    }

    // A new key after the last key line of the section (or its header).
    qsizetype at = r.header + 1;
    for (qsizetype i = r.begin; i < r.end; ++i)
        if (m_lines[size_t(i)].kind == Kind::Key)
            at = i + 1;
    Line &before = m_lines[size_t(at - 1)];
    if (before.eol.isEmpty())
        before.eol = crlf;
    m_lines.insert(m_lines.begin() + at, parseLine(codepage::toCp1251(key) + '=' + v, crlf));
    return true;
}

bool IniFile::applyDelete(const QString &section, const QString &key)
{
    const Range r = findSection(section);
    if (r.header < 0)
        return false;
    // Every line of the key in the section that is read, so none shows through.
    bool removed = false;
    for (qsizetype i = r.end - 1; i >= r.begin; --i) {
        const Line &l = m_lines[size_t(i)];
        if (l.kind == Kind::Key && sameName(l.name, key)) {
            m_lines.erase(m_lines.begin() + i);
            removed = true;
        }
    }
    return removed;
}

bool IniFile::applyErase(const QString &section)
{
    const auto named = [&](const Line &l) { return l.kind == Kind::Section && sameName(l.name, section); };
    if (std::none_of(m_lines.begin(), m_lines.end(), named))
        return false;
    // Every section of that name goes, with all its lines.
    std::vector<Line> kept;
    kept.reserve(m_lines.size());
    bool inErased = false;
    for (Line &l : m_lines) {
        if (l.kind == Kind::Section)
            inErased = named(l);
        if (!inErased)
            kept.push_back(std::move(l));
    }
    m_lines = std::move(kept);
    return true;
}

void IniFile::beginBatch()
{
    ++m_batch;
}

bool IniFile::endBatch()
{
    if (m_batch == 0)
        return true;
    if (--m_batch > 0)
        return true;
    return flush();
}

bool IniFile::changed()
{
    m_dirty = true;
    return m_batch > 0 ? true : flush();
}

bool IniFile::flush()
{
    if (!m_dirty)
        return true;
    m_dirty = false;
    // Read, change and write under the file's lock: another program (or
    // another thread's copy of this file) may have written keys of its own
    // since this copy was read, and those stay. The edits made here are
    // made again on the file as it is now.
    const FileLockGuard guard(m_path);
    std::vector<Edit> edits;
    edits.swap(m_edits);
    load();
    if (m_readFailed)
        return false;
    bool any = false;
    for (const Edit &e : edits)
        any = apply(e) || any;
    if (!any)
        return true; // the file already says all of it
    qsizetype total = 0;
    for (const Line &l : m_lines)
        total += l.text.size() + l.eol.size();
    QByteArray data;
    data.reserve(total);
    for (const Line &l : m_lines) {
        data += l.text;
        data += l.eol;
    }
    // Temporary file beside the old one, flushed and renamed over it; the
    // old file's permissions are carried over.
    const bool ok = writeFileAtomically(m_path, data);
    if (ok)
        markDiskState();
    else
        load(); // what is in memory is what is on disk
    return ok;
}

} // namespace kvelto
