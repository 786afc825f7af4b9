/*
 * Emulates the register's storage for tests by pairing a live FTP server with a codec for its
 * product table. start() launches a Python FTP script over the folder's root. It passes the user
 * name, a control file and a command log on the command line and the password in the environment,
 * then polls for the port file the script writes. inject() and commands() reach the running server
 * only through those two files. writeGoods() and readGoods() encode and decode base/goods.dbf as a
 * dBASE III table laid out by kLayout. The destructor stops the process.
 */
#include "sim/files/tiros13server.h"

#include "core/codepage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <cstring>

namespace kvelto::sim {

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// One dBASE field: name, type letter ('C' text, 'N' numeric), width in bytes, decimal places and
// the TirosGoods member holding its text. The pointer to member lets both codec directions loop
// over the fields.
struct Layout {
    const char *name;
    char type;
    int length;
    int decimals;
    QString TirosGoods::*field;
};

// This order is the column order writeGoods produces. readGoods matches columns by name, so it
// also accepts other orders. The widths sum to 163 bytes.
const Layout kLayout[] = {
    {"BARCODE", 'C', 13, 0, &TirosGoods::barcode},  {"CODE", 'N', 10, 0, &TirosGoods::code},
    {"NAME", 'C', 72, 0, &TirosGoods::name},        {"PRICE", 'N', 20, 5, &TirosGoods::price},
    {"SECTION_", 'N', 4, 0, &TirosGoods::section},  {"ALCOTYPE", 'C', 4, 0, &TirosGoods::alcoType},
    {"VOLUME", 'N', 20, 5, &TirosGoods::volume},    {"ALCO", 'N', 20, 5, &TirosGoods::alco},
};

// Each byte goes through uint8_t first, so a byte of 0x80 or more in a signed char cannot
// sign-extend into the high bits.
unsigned le16(const char *p) { return unsigned(uint8_t(p[0])) | unsigned(uint8_t(p[1])) << 8; }

uint32_t le32(const char *p)
{
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16
           | uint32_t(uint8_t(p[3])) << 24;
}

// Writes the low `bytes` bytes of v, least significant first. A header length of 289 with bytes 2
// gives 0x21, 0x01, and higher bits are dropped.
void putLe(char *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = char(v >> (8 * i) & 0xFF);
}

// Creates the parent folder first, since base/ may be missing. A file that cannot be opened is
// silently left unwritten.
void writeWhole(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace

Tiros13Server::Tiros13Server(QString folder, QString user, QString password)
    : m_folder(std::move(folder)), m_user(std::move(user)), m_password(std::move(password))
{
    QDir().mkpath(storage() + QStringLiteral("/base"));
}

Tiros13Server::~Tiros13Server()
{
    stop();
}

QString Tiros13Server::unavailableReason()
{
    if (!QFile::exists(kPython))
        return kPython + QStringLiteral(" is not installed");
    QProcess p;
    p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")});
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return kPython + QStringLiteral(" has no pyftpdlib (Debian package python3-pyftpdlib)");
    return {};
}

bool Tiros13Server::start(const QStringList &inject)
{
    // m_process is reused, so a second start() ends the running server first.
    stop();
    const QString portFile = m_folder + QStringLiteral("/port");
    // A port file left by an earlier run would end the wait below at once, with a stale port.
    QFile::remove(portFile);
    QStringList args{QStringLiteral(KVELTO_TIROS13_FTP_SCRIPT),
                     QStringLiteral("--root"), storage(),
                     QStringLiteral("--user"), m_user,
                     QStringLiteral("--port-file"), portFile,
                     QStringLiteral("--control"), m_folder + QStringLiteral("/control"),
                     QStringLiteral("--log"), m_folder + QStringLiteral("/commands")};
    for (const QString &i : inject)
        args << QStringLiteral("--inject") << i;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KVELTO_FTP_PASSWORD"), m_password);
    m_process.setProcessEnvironment(env);
    // The server's stderr appears on this process's stderr; its stdout is captured by QProcess and
    // never read here.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(kPython, args);
    if (!m_process.waitForStarted())
        return false;
    // The server writes its port once it listens.
    QElapsedTimer waited;
    waited.start();
    // Polls every 20 ms and gives up if the server exits or 20 s pass, so a server that never
    // listens cannot block the caller forever.
    while (!QFile::exists(portFile)) {
        if (m_process.state() != QProcess::Running || waited.elapsed() > 20000)
            return false;
        QThread::msleep(20);
    }
    QFile f(portFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // toInt() yields 0 for empty or non-numeric text, which the check below turns into failure.
    m_port = f.readAll().trimmed().toInt();
    return m_port > 0;
}

void Tiros13Server::stop()
{
    // Returns at once when nothing runs, so the destructor and start() may always call it.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Sends terminate and waits 5 s, then kills and waits up to 5 s more.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString Tiros13Server::address() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(m_port);
}

void Tiros13Server::inject(const QString &command, const QString &reply)
{
    // Appends "COMMAND reply" in Latin-1 to the file the server got as --control. Lines accumulate
    // until clearInjections() removes the file.
    QFile f(m_folder + QStringLiteral("/control"));
    if (f.open(QIODevice::Append))
        f.write((command + QLatin1Char(' ') + reply + QLatin1Char('\n')).toLatin1());
}

void Tiros13Server::clearInjections()
{
    QFile::remove(m_folder + QStringLiteral("/control"));
}

QStringList Tiros13Server::commands() const
{
    // Reads the server's --log file. A missing file, as after clearCommands(), gives an empty
    // list; blank lines are dropped.
    QFile f(m_folder + QStringLiteral("/commands"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void Tiros13Server::clearCommands()
{
    QFile::remove(m_folder + QStringLiteral("/commands"));
}

void Tiros13Server::writeGoods(const std::vector<TirosGoods> &records) const
{
    // One byte for the deletion flag plus every field width: 1 + 163 = 164.
    int recordLength = 1;
    for (const Layout &l : kLayout)
        recordLength += l.length;
    const int fields = int(std::size(kLayout));
    // A 32-byte file header, one 32-byte descriptor per field and a terminating 0x0D: 32 + 32 × 8
    // + 1 = 289. Header bytes not set below stay zero.
    const int headerLength = 32 + 32 * fields + 1;
    QByteArray out(headerLength, '\0');
    out[0] = 0x03;
    out[1] = char(125); // 2025-06-01
    out[2] = 6;
    out[3] = 1;
    // Bytes 4–7 hold the record count, 8–9 the header length and 10–11 the record length, all
    // little-endian.
    putLe(out.data() + 4, uint32_t(records.size()), 4);
    putLe(out.data() + 8, uint32_t(headerLength), 2);
    putLe(out.data() + 10, uint32_t(recordLength), 2);
    out[29] = char(0x65);
    for (int i = 0; i < fields; ++i) {
        char *d = out.data() + 32 + 32 * i;
        // The name is copied without its NUL, and the zero-filled descriptor pads it. Byte 11
        // holds the type, byte 16 the width and byte 17 the decimals.
        std::memcpy(d, kLayout[i].name, std::strlen(kLayout[i].name));
        d[11] = kLayout[i].type;
        d[16] = char(kLayout[i].length);
        d[17] = char(kLayout[i].decimals);
    }
    out[headerLength - 1] = 0x0D;
    for (const TirosGoods &g : records) {
        QByteArray rec(1, g.deleted ? '*' : ' ');
        for (const Layout &l : kLayout) {
            // Encodes to code page 866 and cuts to the field width, so overlong text loses its
            // tail. Text fields are padded on the right, numeric ones on the left: "12.5" becomes
            // 16 spaces and "12.5" in the 20-byte PRICE.
            const QByteArray value = codepage::toCp866(g.*l.field).left(l.length);
            rec += l.type == 'C' ? value.leftJustified(l.length, ' ') : value.rightJustified(l.length, ' ');
        }
        out += rec;
    }
    out += char(0x1A);
    writeGoodsBytes(out);
}

void Tiros13Server::writeGoodsBytes(const QByteArray &bytes) const
{
    writeWhole(path(QStringLiteral("goods.dbf")), bytes);
}

std::optional<std::vector<TirosGoods>> Tiros13Server::readGoods() const
{
    QFile f(path(QStringLiteral("goods.dbf")));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray b = f.readAll();
    // 33 bytes is the least that holds a header and its terminator. The first byte must be the
    // 0x03 that writeGoods writes.
    if (b.size() < 33 || b[0] != 0x03)
        return std::nullopt;
    const qsizetype count = le32(b.constData() + 4);
    const qsizetype headerLength = le16(b.constData() + 8);
    const qsizetype recordLength = le16(b.constData() + 10);
    // Where each field of the layout sits in a record.
    std::vector<qsizetype> at(std::size(kLayout), -1);
    // Offsets start at 1 because byte 0 of each record is the deletion flag.
    qsizetype offset = 1;
    // Walks descriptors until 0x0D or the header's end. Columns missing from kLayout still advance
    // the offset, so extra columns are skipped. A name that appears twice takes its later offset.
    for (qsizetype d = 32; d + 32 <= headerLength && b[d] != 0x0D; d += 32) {
        const QByteArray name = QByteArray(b.constData() + d, 11).left(b.indexOf('\0', d) - d);
        const int length = uint8_t(b[d + 16]);
        for (size_t i = 0; i < std::size(kLayout); ++i) {
            if (name == kLayout[i].name) {
                // A layout field with another type, width or decimal count rejects the whole
                // table.
                if (b[d + 11] != kLayout[i].type || length != kLayout[i].length
                    || uint8_t(b[d + 17]) != kLayout[i].decimals)
                    return std::nullopt;
                at[i] = offset;
            }
        }
        offset += length;
    }
    // Rejects the table when the widths don't sum to the stated record length, a layout field is
    // absent, or the records would run past the file's end. The closing 0x1A is not checked.
    if (offset != recordLength || std::find(at.begin(), at.end(), -1) != at.end()
        || headerLength + count * recordLength > b.size())
        return std::nullopt;
    std::vector<TirosGoods> out;
    for (qsizetype r = 0; r < count; ++r) {
        // Record r starts at headerLength + r × recordLength; with the written layout, the third
        // is at 289 + 2 × 164 = 617.
        const char *rec = b.constData() + headerLength + r * recordLength;
        TirosGoods g;
        g.deleted = rec[0] == '*';
        for (size_t i = 0; i < std::size(kLayout); ++i)
            g.*kLayout[i].field = codepage::fromCp866(QByteArray(rec + at[i], kLayout[i].length)).trimmed();
        out.push_back(g);
    }
    return out;
}

bool Tiros13Server::hasGoods() const
{
    return QFile::exists(path(QStringLiteral("goods.dbf")));
}

// hasIndexFile() checks only existence, so the fixed 512-byte contents written here are never read
// back.
void Tiros13Server::writeIndexFiles() const
{
    writeWhole(path(QStringLiteral("goodBARCODE.idx")), QByteArray(512, '\x01'));
    writeWhole(path(QStringLiteral("goodCODE.idx")), QByteArray(512, '\x02'));
}

bool Tiros13Server::hasIndexFile(const QString &name) const
{
    return QFile::exists(path(name));
}

} // namespace kvelto::sim
