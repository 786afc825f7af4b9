/*
 * Emulates the terminal's side of the line. onByte collects bytes into frames and checks each
 * frame's length, checksum and net number, then passes it to handle. handle dispatches on the
 * command byte and replies through answer, which frames and checksums the reply. Product slots are
 * held in memory; loadBase fills them from a dBASE III table on the card folder through the seven
 * field names, and record serialises one slot. The base name and field names persist in state.txt
 * (hex values), written by saveState on each change and read by loadState. File commands track
 * open files in m_open; command 29 fills m_buffer and command 30 commits it.
 */
#include "sim/terminal/zt01model.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <cmath>

namespace kvelto::sim {

namespace {

// A gap longer than this between two bytes discards a partly received frame. onByte compares it
// with differences of nowUs(), so the unit is microseconds: 20 ms.
constexpr int64_t kFrameGapUs = 20000;

// Appends v most significant byte first; for example, 0x01020304 gives the bytes 01 02 03 04.
void be32(QByteArray &out, uint32_t v)
{
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

void be16(QByteArray &out, uint16_t v)
{
    out += char(v >> 8);
    out += char(v);
}

// Reads the four bytes at `at` as big-endian, so the caller must make sure at + 3 lies inside b.
// Each byte passes through uint8_t first so that a negative char cannot set the high bits.
uint32_t getBe32(const QByteArray &b, int at)
{
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8
        | uint32_t(uint8_t(b[at + 3]));
}

uint16_t getBe16(const QByteArray &b, int at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }

// A 0x00-ended text starting at `at`; `end` receives the offset after the 0x00.
QByteArray cText(const QByteArray &b, int at, int *end = nullptr)
{
    // Without a 0x00 the text runs to the end of b and end becomes b.size(). For example, "AB\0C"
    // read from 0 gives "AB" with end 3.
    const qsizetype nul = b.indexOf('\0', at);
    const qsizetype stop = nul < 0 ? b.size() : nul;
    if (end)
        *end = int(nul < 0 ? b.size() : nul + 1);
    return b.mid(at, stop - at);
}

// Cuts text to width bytes or pads it with 0x00 to exactly width bytes, for the fixed-width fields
// of a record.
QByteArray padded(const QByteArray &text, int width)
{
    QByteArray out = text.left(width);
    out.resize(width, '\0');
    return out;
}

// Takes the bytes before the first 0x00, or the whole of b when it has none.
QByteArray untilNul(const QByteArray &b) { return b.left(b.indexOf('\0') < 0 ? b.size() : b.indexOf('\0')); }

QString upper(const QByteArray &name) { return QString::fromLatin1(name).toUpper(); }

// ---- A dBASE III table, just enough to open the terminal's base ----

struct Table {
    // offset counts from the byte after the deletion flag, because records are stored without that
    // flag.
    struct Field { QByteArray name; char type; int offset; int length; };
    std::vector<Field> fields;
    std::vector<QByteArray> records; // without the deletion flag
    // Linear search by field name, ignoring case; -1 when the name is absent.
    int find(const QByteArray &name) const
    {
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].name.toUpper() == name.toUpper())
                return int(i);
        return -1;
    }
    // Does no bounds checks: field must be a valid column index. A deleted record is stored empty,
    // so its cells come out empty.
    QByteArray cell(int record, int field) const
    {
        const Field &f = fields[size_t(field)];
        return records[size_t(record)].mid(f.offset, f.length);
    }
};

// Parses a dBASE III file. The record count is little-endian at bytes 4..7, the header length at
// 8..9 and the record length at 10..11, followed by 32-byte field descriptors. Returns null for
// fewer than 33 bytes, a record length under 1, or a header length outside 33..size.
std::optional<Table> readTable(const QByteArray &b)
{
    if (b.size() < 33)
        return std::nullopt;
    const uint32_t count = uint32_t(uint8_t(b[4])) | uint32_t(uint8_t(b[5])) << 8 | uint32_t(uint8_t(b[6])) << 16
        | uint32_t(uint8_t(b[7])) << 24;
    const int headerLength = uint8_t(b[8]) | uint8_t(b[9]) << 8;
    const int recordLength = uint8_t(b[10]) | uint8_t(b[11]) << 8;
    if (recordLength < 1 || headerLength < 33 || headerLength > b.size())
        return std::nullopt;
    Table t;
    int offset = 0;
    // Descriptors begin at offset 32 and stop at a 0x0D byte or at the header end. Each holds a
    // 0x00-padded name in its first 11 bytes, the type at byte 11 and the length at byte 16.
    // Offsets accumulate, so lengths 10 and 8 give offsets 0 and 10.
    for (int at = 32; at + 32 <= headerLength && uint8_t(b[at]) != 0x0D; at += 32) {
        Table::Field f{untilNul(b.mid(at, 11)), b[at + 11], offset, uint8_t(b[at + 16])};
        offset += f.length;
        t.fields.push_back(f);
    }
    // When the file is shorter than its count says, reading stops after the last complete record
    // instead of failing.
    for (uint32_t r = 0; r < count; ++r) {
        const qsizetype at = headerLength + qsizetype(r) * recordLength;
        if (at + recordLength > b.size())
            break;
        if (b[at] == '*')
            t.records.push_back(QByteArray()); // a deleted record keeps its place
        else
            t.records.push_back(b.mid(at + 1, recordLength - 1));
    }
    return t;
}

} // namespace

// Only the baud rate is taken from format: the parity flag is always passed as false.
Zt01Model::Zt01Model(std::vector<uint8_t> address, LineFormat format)
    : DeviceModel(QStringLiteral("zt01"), std::move(address), {format.baud, false})
{
}

Zt01Model::~Zt01Model() = default;

// With a state folder, the card is its "card" subfolder. Otherwise a temporary directory is made
// on the first call and kept for the model's lifetime, so later calls return the same path.
QString Zt01Model::cardFolder() const
{
    if (!stateFolder().isEmpty())
        return stateFolder() + QStringLiteral("/card");
    if (!m_tempCard)
        const_cast<Zt01Model *>(this)->m_tempCard = std::make_unique<QTemporaryDir>();
    return m_tempCard->path();
}

QStringList Zt01Model::openFiles() const
{
    QStringList out;
    for (const auto &[name, mode] : m_open)
        out << name;
    return out;
}

// Returns true when there is no state folder or no state.txt. Returns false only when the card
// folder cannot be made or the file cannot be opened. Lines without '=' are skipped and values are
// hex-decoded. Field keys whose number falls outside 0..6 are ignored.
bool Zt01Model::loadState()
{
    if (stateFolder().isEmpty())
        return true;
    if (!QDir().mkpath(cardFolder()))
        return false;
    QFile f(stateFolder() + QStringLiteral("/state.txt"));
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = QByteArray::fromHex(line.mid(eq + 1));
        if (key == "base")
            m_baseName = value;
        else if (key.startsWith("field") && key.mid(5).toInt() >= 0 && key.mid(5).toInt() < 7)
            m_fields[size_t(key.mid(5).toInt())] = value;
    }
    return true;
}

// Writes the base name and each set field name as hex, one key=value per line, so names may hold
// any bytes. If the file cannot be opened, the save is silently lost.
void Zt01Model::saveState() const
{
    if (stateFolder().isEmpty())
        return;
    QByteArray out = "base=" + m_baseName.toHex() + '\n';
    for (int i = 0; i < 7; ++i)
        if (m_fields[size_t(i)])
            out += "field" + QByteArray::number(i) + '=' + m_fields[size_t(i)]->toHex() + '\n';
    QFile f(stateFolder() + QStringLiteral("/state.txt"));
    if (f.open(QIODevice::WriteOnly))
        f.write(out);
}

QStringList Zt01Model::cardNames() const
{
    // Lists only regular files, sorted by name with case ignored.
    QStringList names = QDir(cardFolder()).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    return names;
}

QString Zt01Model::findCard(const QByteArray &name) const
{
    // Matching ignores case, so "BASE.DBF" finds "base.dbf". The result is empty when no file
    // matches.
    const QString wanted = upper(name);
    for (const QString &n : cardNames())
        if (n.toUpper() == wanted)
            return cardFolder() + QLatin1Char('/') + n;
    return {};
}

QString Zt01Model::cardPath(const QByteArray &name) const
{
    const QString existing = findCard(name);
    // A new file takes the case of the requested name; an existing file keeps its stored name.
    return existing.isEmpty() ? cardFolder() + QLatin1Char('/') + QString::fromLatin1(name) : existing;
}

void Zt01Model::onByte(uint8_t byte)
{
    // A frame must begin with 0x00, and other bytes arriving outside a frame are dropped.
    if (!m_frame.isEmpty() && nowUs() - m_lastByteUs > kFrameGapUs)
        m_frame.clear();
    m_lastByteUs = nowUs();
    if (m_frame.isEmpty() && byte != 0x00)
        return; // not the start of a frame
    m_frame += char(byte);
    // m_frame[1] is LEN, so collection ends after LEN + 2 bytes; for example, LEN 5 gives a 7-byte
    // frame.
    if (m_frame.size() < 2 || m_frame.size() < uint8_t(m_frame[1]) + 2)
        return;
    QByteArray frame;
    frame.swap(m_frame);
    // The shortest frame accepted is 0x00, LEN, net number, command and checksum.
    if (frame.size() < 5)
        return;
    // Sums from the net number to the byte before the checksum, wrapping modulo 256.
    uint8_t sum = 0;
    for (qsizetype i = 2; i < frame.size() - 1; ++i)
        sum = uint8_t(sum + uint8_t(frame[i]));
    // Only the last byte of the model's address is compared with the net number.
    if (sum != uint8_t(frame.back()) || uint8_t(frame[2]) != address().back())
        return;
    handle(frame);
}

void Zt01Model::answer(uint8_t command, const QByteArray &data)
{
    QByteArray f;
    f += '\0';
    // LEN counts the net number, command, data and checksum, hence data size + 3; two data bytes
    // give LEN 5.
    f += char(data.size() + 3);
    f += char(address().back());
    f += char(command);
    f += data;
    uint8_t sum = 0;
    for (qsizetype i = 2; i < f.size(); ++i)
        sum = uint8_t(sum + uint8_t(f[i]));
    f += char(sum);
    reply(std::vector<uint8_t>(f.begin(), f.end()));
}

// The slot number goes out one-based, so slot 0 is sent as number 1. The record is 66 bytes, or 86
// with the info field, which is added from protocol version 1.
QByteArray Zt01Model::record(int slot) const
{
    const Slot &s = m_slots[size_t(slot)];
    QByteArray r;
    be32(r, uint32_t(slot + 1));
    r += char(s.deleted ? 0x2A : 0x20);
    be16(r, s.code);
    r += padded(s.name, 40);
    r += padded(s.barCode, 13);
    be32(r, s.kopecks);
    r += char(s.section);
    r += char(s.type);
    if (m_protVersion > 0)
        r += padded(s.info, 20);
    return r;
}

void Zt01Model::loadBase()
{
    // m_baseOpen is cleared first, so any failure leaves the base closed while the previous slots
    // stay in memory. Failures are no base name, no such file on the card, an unreadable file, or
    // a file that is not a table.
    m_baseOpen = false;
    const QString path = findCard(m_baseName);
    if (m_baseName.isEmpty() || path.isEmpty())
        return;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const std::optional<Table> t = readTable(f.readAll());
    if (!t)
        return;
    int col[7];
    for (int i = 0; i < 7; ++i)
        col[i] = m_fields[size_t(i)] ? t->find(*m_fields[size_t(i)]) : -1;
    std::vector<Slot> loaded;
    for (int r = 0; r < int(t->records.size()); ++r) {
        Slot s;
        if (t->records[size_t(r)].isEmpty()) {
            s.deleted = true;
            loaded.push_back(s);
            continue;
        }
        auto cell = [&](int field) { return col[field] < 0 ? QByteArray() : t->cell(r, col[field]).trimmed(); };
        s.name = cell(0).left(40);
        // The price text is in whole units and is rounded to hundredths; for example, "12.35"
        // gives 1235.
        s.kopecks = uint32_t(std::llround(cell(1).toDouble() * 100));
        s.section = uint8_t(cell(2).toInt());
        s.code = uint16_t(cell(3).toInt());
        s.barCode = cell(4).left(13);
        const QByteArray type = cell(5).toUpper();
        s.type = type == "T" || type == "Y" ? 0 : 1; // piece goods 0, weighed 1
        s.info = cell(6).left(20);
        loaded.push_back(s);
    }
    m_slots = std::move(loaded);
    m_baseOpen = true;
    // On success, the base file is marked open for reading under its upper-case name.
    m_open[upper(m_baseName)] = 'r';
}

void Zt01Model::handle(const QByteArray &frame)
{
    // Every command is logged before anything else, including those answered as busy.
    const uint8_t command = uint8_t(frame[3]);
    m_commands.push_back(command);
    if (takeBusy()) {
        answer(0xFF, {});
        return;
    }
    // The payload is the bytes between the command and the checksum.
    const QByteArray p = frame.mid(4, frame.size() - 5);
    const uint8_t re = uint8_t(command + 0x80);
    // Answers carry command + 0x80. status puts one status byte in front of any data.
    auto status = [&](int st, const QByteArray &data = {}) { answer(re, QByteArray(1, char(st)) + data); };
    auto reject = [&] { answer(0xFF, {}); };
    // Gives status 8 when the base is closed, status 14 when the slot is out of range, and
    // otherwise the record.
    auto productAnswer = [&](int slot) {
        if (!m_baseOpen)
            return status(8);
        if (slot < 0 || slot >= int(m_slots.size()))
            return status(14);
        status(0, record(slot));
    };

    switch (command) {
    case 4: {
        if (!m_baseOpen)
            return status(8);
        QByteArray d;
        be32(d, uint32_t(m_slots.size()));
        return status(0, d);
    }
    case 5:
        if (p.size() != 4)
            return reject();
        // The request's slot number is zero-based, while record() reports it one-based.
        return productAnswer(int(getBe32(p, 0)));
    case 6:
    case 7: {
        if ((command == 6 && p.size() != 2) || (command == 7 && !p.endsWith('\0')))
            return reject();
        if (!m_baseOpen)
            return status(8);
        // Deleted slots never match, and the first match wins.
        for (int i = 0; i < int(m_slots.size()); ++i) {
            const Slot &s = m_slots[size_t(i)];
            if (!s.deleted && (command == 6 ? s.code == getBe16(p, 0) : s.barCode == cText(p, 0)))
                return productAnswer(i);
        }
        return status(14);
    }
    case 8: {
        // The layout is code 2, name 40, barcode 13, price 4, section, type, optional info 20 and
        // slot 4, which totals 65 or 85 bytes.
        const int expected = m_protVersion > 0 ? 85 : 65;
        if (p.size() != expected)
            return reject();
        if (!m_baseOpen)
            return status(8);
        Slot s;
        s.code = getBe16(p, 0);
        s.name = untilNul(p.mid(2, 40));
        s.barCode = untilNul(p.mid(42, 13));
        s.kopecks = getBe32(p, 55);
        s.section = uint8_t(p[59]);
        s.type = uint8_t(p[60]);
        if (m_protVersion > 0)
            s.info = untilNul(p.mid(61, 20));
        // The slot number is read from the payload's last four bytes.
        const uint32_t slot = getBe32(p, expected - 4);
        if (slot >= 100000)
            return status(14);
        // A code used by another slot that is not deleted gives status 12. Rewriting a slot with
        // its own code is allowed.
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (i != slot && !m_slots[i].deleted && m_slots[i].code == s.code)
                return status(12);
        // Writing past the end grows the list with deleted slots. For example, slot 5 written into
        // 3 slots adds deleted slots 3 and 4, then sets slot 5.
        if (slot >= m_slots.size()) {
            Slot empty;
            empty.deleted = true;
            m_slots.resize(slot + 1, empty);
        }
        m_slots[slot] = s;
        return status(0);
    }
    case 11: {
        if (p.size() != 4)
            return reject();
        const uint32_t slot = getBe32(p, 0);
        if (!m_baseOpen)
            return status(8);
        if (slot >= m_slots.size())
            return status(14);
        // A delete only marks the slot, so command 4 still counts it.
        m_slots[slot].deleted = true;
        return status(0);
    }
    case 14:
        return m_baseName.isEmpty() ? status(1) : status(0, m_baseName + '\0');
    case 15:
        // Setting the name does not reload the base; the slots stay as they are until command 26
        // or 28.
        m_baseName = cText(p, 0);
        saveState();
        return status(0);
    case 16: {
        if (p.size() != 1)
            return reject();
        const int n = uint8_t(p[0]);
        if (n > 6)
            return status(2);
        // A field with no name set gives status 1.
        if (!m_fields[size_t(n)])
            return status(1);
        return status(0, *m_fields[size_t(n)] + '\0');
    }
    case 17: {
        if (p.size() < 2)
            return reject();
        const int n = uint8_t(p[0]);
        if (n > 6)
            return status(2);
        // Takes the text after the field number and persists it at once.
        m_fields[size_t(n)] = cText(p, 1);
        saveState();
        return status(0);
    }
    case 19: {
        const QByteArray name = cText(p, 0);
        const QString path = findCard(name);
        if (path.isEmpty())
            return status(1);
        // Marks the file open for reading unless it is already open; a file open for writing stays
        // 'w'.
        if (!m_open.count(upper(name)))
            m_open[upper(name)] = 'r';
        QByteArray d;
        // The size is truncated to 32 bits.
        be32(d, uint32_t(QFileInfo(path).size()));
        return status(0, d);
    }
    case 21: {
        if (p.size() < 6)
            return reject();
        const uint32_t offset = getBe32(p, 0);
        const int count = uint8_t(p[4]);
        const QByteArray name = cText(p, 5);
        const QString path = findCard(name);
        if (path.isEmpty())
            return status(1);
        const auto open = m_open.find(upper(name));
        // A file open for writing refuses reads with status 2. Otherwise the read marks the file
        // open for reading.
        if (open != m_open.end() && open->second == 'w')
            return status(2);
        m_open[upper(name)] = 'r';
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return status(2);
        // An offset at or past the end, or a count of 0, gives status 3. A read near the end
        // returns fewer bytes than asked.
        if (offset >= f.size() || count == 0)
            return status(3);
        f.seek(offset);
        return status(0, f.read(count));
    }
    case 23: {
        const QByteArray name = cText(p, 0);
        const QString path = findCard(name);
        if (path.isEmpty())
            return status(1);
        // Any open file, whether reading or writing, blocks deletion with status 9, and a failed
        // removal gives status 6.
        if (m_open.count(upper(name)))
            return status(9);
        return status(QFile::remove(path) ? 0 : 6);
    }
    case 24:
    case 25: {
        // Both commands answer with a handle and a name and no status byte. Command 24 takes a
        // snapshot of the matching card names at once, and command 25 continues through it by
        // handle.
        Search search;
        int32_t handle = 0;
        if (command == 24) {
            QString mask = QString::fromLatin1(cText(p, 0));
            // "*.*" becomes "*" so that names without a dot match too.
            if (mask == QLatin1String("*.*"))
                mask = QStringLiteral("*");
            const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(mask),
                                        QRegularExpression::CaseInsensitiveOption);
            for (const QString &n : cardNames())
                if (re.match(n).hasMatch())
                    search.names << n;
            // Handles count up from 1 and are never reused.
            handle = m_nextHandle++;
        } else {
            if (p.size() < 5)
                return reject();
            handle = int32_t(getBe32(p, 0));
            const auto it = m_searches.find(handle);
            // An unknown handle is answered with -2 and no name.
            if (it == m_searches.end()) {
                QByteArray d;
                be32(d, uint32_t(-2));
                return answer(re, d);
            }
            search = it->second;
        }
        QByteArray d;
        // When the search is exhausted, its handle is dropped and the answer is -1 followed by an
        // empty name.
        if (search.next >= search.names.size()) {
            m_searches.erase(handle);
            be32(d, uint32_t(-1));
            d += '\0';
            return answer(re, d);
        }
        const QByteArray name = search.names[search.next++].toLatin1();
        // Stores the search with its position moved on, ready for the next command 25.
        m_searches[handle] = search;
        be32(d, uint32_t(handle));
        return answer(re, d + name + '\0');
    }
    case 26:
        loadBase();
        // A failed reload gives status 15, while a failed open (command 28) gives status 8.
        return status(m_baseOpen ? 0 : 15);
    case 27: {
        QByteArray d;
        // The protocol version fills the upper four bits and the low bit is always set; version 1
        // gives 0x11.
        d += char(m_protVersion << 4 | 0x01);
        d += char(m_baseOpen ? 1 : 0);
        d += char(0x02);
        d += '\0';
        return answer(re, d);
    }
    case 28:
        loadBase();
        return status(m_baseOpen ? 0 : 8);
    case 29: {
        // The payload is the buffered count (2), the data length (1) and the data, and its size
        // must match exactly.
        if (p.size() < 3 || p.size() != 3 + uint8_t(p[2]))
            return reject();
        // A buffered count of 0 starts a new run. Any other count must equal the bytes already
        // held, so after two 100-byte blocks the next must say 200, or status 3 results.
        if (getBe16(p, 0) == 0)
            m_buffer.clear(); // a new run of blocks
        else if (getBe16(p, 0) != m_buffer.size())
            return status(3);
        const QByteArray data = p.mid(3);
        // A block that would overflow is refused whole, and the buffer keeps its contents.
        if (m_buffer.size() + data.size() > m_capacity) {
            QByteArray d;
            be16(d, uint16_t(m_capacity));
            return status(1, d);
        }
        m_buffer += data;
        return status(0);
    }
    case 30: {
        if (p.size() < 7)
            return reject();
        const uint32_t offset = getBe32(p, 0);
        const int count = getBe16(p, 4);
        const QByteArray name = cText(p, 6);
        // Cannot commit more than is buffered.
        if (count > m_buffer.size() || name.isEmpty())
            return status(3);
        // Adds the current sizes of all card files to count and compares the total with
        // m_cardSpace, so overwritten bytes are counted as new.
        qint64 used = 0;
        for (const QFileInfo &fi : QDir(cardFolder()).entryInfoList(QDir::Files))
            used += fi.size();
        if (used + count > m_cardSpace)
            return status(5);
        QFile f(cardPath(name));
        // ReadWrite creates a missing file. Bytes are written from offset, and the file is
        // extended when offset lies past its end.
        if (!f.open(QIODevice::ReadWrite) || !f.seek(offset) || f.write(m_buffer.left(count)) != count)
            return status(6);
        // Committed bytes leave the front of the buffer, so the rest can go out in a later command
        // 30. The file stays marked open for writing until command 31.
        m_buffer.remove(0, count);
        m_open[upper(name)] = 'w';
        return status(0);
    }
    case 31:
        // Clears the buffer whatever name is given, and closing a file that is not open still
        // gives status 0.
        m_open.erase(upper(cText(p, 0)));
        m_buffer.clear();
        return status(0);
    case 64:
        if (p.isEmpty())
            return reject();
        // Any nonzero flag locks; the message text follows from byte 1.
        m_locked = p[0] != 0;
        m_lockMessage = cText(p, 1);
        return status(0);
    case 65:
        // Removes the read mark of the base file; the slots stay in memory.
        if (m_baseOpen)
            m_open.erase(upper(m_baseName));
        m_baseOpen = false;
        return status(0);
    default:
        return reject();
    }
}

} // namespace kvelto::sim
