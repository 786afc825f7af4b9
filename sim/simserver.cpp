/*
 * Serves simulated devices over lines, which are Unix-domain sockets or pseudo-terminals, and SNMP
 * agents over UDP, all from one poll loop in one thread. Each line keeps two timed queues of wire
 * symbols, host to devices and devices to host, where a character is passed on only once its wire
 * time at its baud has elapsed. run alternates between delivering what is due, working out a poll
 * timeout from the earliest due time and any per-line cap, building the poll set (stop pipe first,
 * then each line, then the agents) and dispatching what poll reports. stop writes into a self-pipe
 * so that a signal handler can end the loop. A line must be added before its devices, because each
 * device attaches to the most recently added line.
 */
#include "sim/simserver.h"

#include "sim/models.h"
#include "sim/snmp/snmpudp.h"
#include "exchange/clock.h"
#include "exchange/socketline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace kvelto {

namespace {

// Sentinel for "nothing scheduled", used as the identity when taking the minimum of due times.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// How often a pseudo-terminal nobody holds open is looked at again.
constexpr int kHungUpRetryMs = 20;

// Microseconds from the real clock; every wire time on every line is measured on this one base.
int64_t nowUs()
{
    return RealClock::instance().nowUs();
}

// Reads errno, so it must be called right after the failing call and before anything else can
// overwrite errno.
QString sysError(const QString &what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Adds O_NONBLOCK to the existing status flags rather than replacing them.
bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Each pair of hex digits becomes one byte, in order: "0A1F" gives {0x0A, 0x1F}. On a bad pair it
// returns false, and out may still hold the bytes parsed before it.
bool parseAddress(const QString &text, std::vector<uint8_t> &out)
{
    // Up to four address bytes (the registers addressed by a 32-bit number).
    if (text.isEmpty() || text.size() % 2 != 0 || text.size() > 8)
        return false;
    out.clear();
    for (qsizetype i = 0; i < text.size(); i += 2) {
        bool ok = false;
        const uint v = text.mid(i, 2).toUInt(&ok, 16);
        if (!ok)
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

} // namespace

// Parses KIND:ADDRESS[,option...], where "plain" turns off the ninth bit the line would otherwise
// carry and "baud=N" sets a positive rate. Options are checked before the kind is looked up, so a
// bad option is reported even for an unknown kind. On failure it returns nullptr and, if error is
// given, stores a message naming the device text.
std::unique_ptr<DeviceModel> makeDeviceModel(const QString &deviceText, bool ninthBitLine, QString *error)
{
    auto fail = [&](const QString &why) -> std::unique_ptr<DeviceModel> {
        if (error)
            *error = QStringLiteral("device \"%1\": %2").arg(deviceText, why);
        return nullptr;
    };
    const qsizetype colon = deviceText.indexOf(QLatin1Char(':'));
    // Rejects both a missing colon (-1) and an empty kind (colon at 0).
    if (colon <= 0)
        return fail(QStringLiteral("expected KIND:ADDRESS"));
    const QString kind = deviceText.left(colon);
    const QStringList parts = deviceText.mid(colon + 1).split(QLatin1Char(','));
    std::vector<uint8_t> address;
    // split always yields at least one element, so front() exists; an empty address fails in
    // parseAddress.
    if (!parseAddress(parts.front(), address))
        return fail(QStringLiteral("the address must be 2, 4, 6 or 8 hexadecimal digits"));
    LineFormat format;
    // The ninth bit defaults to whatever the line carries; the baud keeps LineFormat's default
    // unless an option sets it.
    format.ninthBit = ninthBitLine;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &opt = parts[i];
        if (opt == QLatin1String("plain")) {
            format.ninthBit = false;
        } else if (opt.startsWith(QLatin1String("baud="))) {
            bool ok = false;
            format.baud = opt.mid(5).toInt(&ok);
            if (!ok || format.baud <= 0)
                return fail(QStringLiteral("bad rate \"%1\"").arg(opt.mid(5)));
        } else {
            return fail(QStringLiteral("unknown option \"%1\"").arg(opt));
        }
    }
    // The first registered kind whose name matches exactly builds the model, and it takes
    // ownership of the address bytes.
    for (const ModelKind &k : modelKinds())
        if (kind == QLatin1String(k.name))
            return k.make(std::move(address), format);
    return fail(QStringLiteral("unknown kind \"%1\" (known: %2)").arg(kind, deviceModelKinds().join(QStringLiteral(", "))));
}

QStringList deviceModelKinds()
{
    QStringList out;
    for (const ModelKind &k : modelKinds())
        out << QLatin1String(k.name);
    return out;
}

// One served line: its devices and the wire both ways, in real time.
class SimServer::Line : public SimTransmitter {
public:
    ~Line() override = default;

    virtual QString where() const = 0;
    virtual bool carriesNinthBit() const = 0;
    // Adds this line's descriptors to the poll set.
    virtual void addPollFds(std::vector<pollfd> &fds) = 0;
    virtual void handlePollFds(const std::vector<pollfd> &fds) = 0;
    // Upper bound of the next poll wait, ms; -1: none.
    virtual int pollCapMs() const { return -1; }

    // models and folders run in parallel: folders[i] is the state folder of models[i], and
    // addModel always pushes to both together.
    std::vector<std::unique_ptr<DeviceModel>> models;
    std::vector<QString> folders;

    // A character from the host has come off the transport at `atUs`; it
    // reaches the devices when it has taken its wire time.
    void fromHost(uint8_t byte, Parity ninth, int baud, int64_t atUs)
    {
        // A host character starts no earlier than the end of the one before it, so a burst read
        // all at once is spread over its wire time. If symbolTimeUs gives 1000, three bytes
        // arriving at 1000 end at 2000, 3000 and 4000.
        WireSymbol s;
        s.byte = byte;
        s.ninth = ninth;
        s.baud = baud;
        s.startUs = std::max(atUs, m_inFreeUs);
        s.endUs = s.startUs + symbolTimeUs(ninth, baud);
        m_inFreeUs = s.endUs;
        m_in.push_back(s);
    }

    // The host purged its output: characters not yet started are dropped.
    void purgeFromHost(int64_t atUs)
    {
        // Only characters that start after the purge are dropped, taken from the back; a character
        // already on the wire stays queued. The next free time then becomes the end of the last
        // kept character, or the purge time if none is left.
        while (!m_in.empty() && m_in.back().startUs > atUs)
            m_in.pop_back();
        m_inFreeUs = m_in.empty() ? atUs : m_in.back().endUs;
    }

    // Used whenever the host side changes (new client, dropped client, hang-up): pending symbols
    // in both directions are discarded and timing restarts from zero.
    void resetWire()
    {
        m_in.clear();
        m_out.clear();
        m_inFreeUs = m_outFreeUs = 0;
    }

    // Each queue is in end-time order, since every start is at least the previous end, so the
    // heads hold the earliest times; returns kNever when both are empty.
    int64_t nextDueUs() const
    {
        int64_t t = kNever;
        if (!m_in.empty())
            t = std::min(t, m_in.front().endUs);
        if (!m_out.empty())
            t = std::min(t, m_out.front().endUs);
        return t;
    }

    // Merges the two queues by end time, taking on a tie the host-to-device character first. It
    // loops until neither head is due, and models that receive a character may queue replies
    // through transmit meanwhile.
    void runDue(int64_t now)
    {
        for (;;) {
            const int64_t in = m_in.empty() ? kNever : m_in.front().endUs;
            const int64_t out = m_out.empty() ? kNever : m_out.front().endUs;
            if (in <= now && in <= out) {
                const WireSymbol s = m_in.front();
                m_in.pop_front();
                // Remembers when the last host character finished, so a reply transmitted in
                // response never starts before it.
                m_heardUs = s.endUs;
                // Every model on the line hears every character, as on a shared bus.
                for (auto &m : models)
                    m->receive(s, *this);
            } else if (out <= now) {
                const WireSymbol s = m_out.front();
                m_out.pop_front();
                sendToHost(s);
            } else {
                break;
            }
        }
    }

    // A device character starts at the latest of the requested time, the end of the last heard
    // host character and the end of the previous device character. With notBefore 5000, heard 5200
    // and previous end 4800, it starts at 5200.
    void transmit(uint8_t byte, Parity ninth, int baud, int64_t notBeforeUs) override
    {
        WireSymbol s;
        s.byte = byte;
        s.ninth = ninth;
        s.baud = baud;
        s.startUs = std::max({notBeforeUs, m_heardUs, m_outFreeUs});
        s.endUs = s.startUs + symbolTimeUs(ninth, baud);
        m_outFreeUs = s.endUs;
        m_out.push_back(s);
    }

protected:
    // A device character has taken its wire time and reaches the host.
    virtual void sendToHost(const WireSymbol &s) = 0;

private:
    std::deque<WireSymbol> m_in;
    std::deque<WireSymbol> m_out;
    int64_t m_inFreeUs = 0;
    int64_t m_outFreeUs = 0;
    int64_t m_heardUs = 0;
};

// Serves a line on a Unix stream socket for one client at a time, exchanging symbol records that
// carry the ninth bit and baud, and greets each accepted client.
class SimServer::SocketServedLine : public SimServer::Line {
public:
    explicit SocketServedLine(QString path) : m_path(std::move(path)) {}

    // The socket path is unlinked only if listen succeeded, so a failed listen leaves another
    // emulator's socket in place.
    ~SocketServedLine() override
    {
        dropClient();
        if (m_listen >= 0) {
            ::close(m_listen);
            ::unlink(QFile::encodeName(m_path).constData());
        }
    }

    // Refuses a path that is not a socket, and refuses a socket that accepts a connection. An
    // existing socket that refuses one is removed before binding. The path needs room for the
    // terminating NUL, hence the >= check.
    bool listen(QString *error)
    {
        const QByteArray path = QFile::encodeName(m_path);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof addr.sun_path) {
            *error = QStringLiteral("socket path \"%1\" is empty or too long").arg(m_path);
            return false;
        }
        std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));

        struct stat st {};
        if (::lstat(path.constData(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) {
                *error = QStringLiteral("\"%1\" exists and is not a socket").arg(m_path);
                return false;
            }
            // A live socket belongs to another emulator; a dead one is left over.
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The probe is a blocking connect; only success counts as live.
            const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
            if (probe >= 0)
                ::close(probe);
            if (live) {
                *error = QStringLiteral("\"%1\" is served by another emulator").arg(m_path);
                return false;
            }
            ::unlink(path.constData());
        }
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(m_listen, 4) != 0) {
            *error = sysError(QStringLiteral("cannot listen on \"%1\"").arg(m_path));
            if (m_listen >= 0)
                ::close(m_listen);
            m_listen = -1;
            return false;
        }
        return true;
    }

    QString where() const override { return QStringLiteral("sim:") + m_path; }
    bool carriesNinthBit() const override { return true; }

    // Records where its two entries start: the listener at m_index and the client at m_index + 1;
    // handlePollFds depends on that order.
    void addPollFds(std::vector<pollfd> &fds) override
    {
        m_index = fds.size();
        fds.push_back({m_listen, POLLIN, 0});
        fds.push_back({m_client, POLLIN, 0}); // a negative fd is skipped by poll()
    }

    void handlePollFds(const std::vector<pollfd> &fds) override
    {
        // The client first: one that has gone must not keep a newcomer out.
        if (m_client >= 0 && fds[m_index + 1].revents)
            readClient();
        if (fds[m_index].revents & POLLIN)
            accept();
    }

protected:
    // Sent without waiting; with no client connected the character is simply lost.
    void sendToHost(const WireSymbol &s) override
    {
        if (m_client < 0)
            return;
        const auto rec = encodeSymbolRecord({s.byte, s.ninth, s.baud, false});
        // A host that does not read loses characters, as a real receiver would.
        (void)!::send(m_client, rec.data(), rec.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

private:
    // Drains every pending connection. While a client is held, each newcomer is closed, unless a
    // read first shows the held client has gone.
    void accept()
    {
        for (;;) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            if (m_client >= 0)
                readClient(); // notices a client that has hung up meanwhile
            if (m_client >= 0) {
                ::close(fd); // the line is in use
                continue;
            }
            // A new client starts with an empty record reader and empty wire queues, so nothing
            // from an earlier host leaks into its session.
            m_client = fd;
            m_reader.clear();
            resetWire();
            (void)!::send(m_client, kGreeting.data(), kGreeting.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }

    void dropClient()
    {
        if (m_client >= 0)
            ::close(m_client);
        m_client = -1;
        m_reader.clear();
        resetWire();
    }

    // Reads until EAGAIN. Every record from one recv shares that recv's arrival time, and fromHost
    // spaces them out. recv returning 0, or any error other than EINTR and EAGAIN, drops the
    // client.
    void readClient()
    {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::recv(m_client, buf, sizeof buf, 0);
            if (n > 0) {
                const int64_t at = nowUs();
                m_reader.feed(buf, size_t(n), [&](const SymbolRecord &r) {
                    if (r.purge)
                        purgeFromHost(at);
                    else
                        fromHost(r.byte, r.ninth, r.baud, at);
                });
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            dropClient(); // the host closed the line
            return;
        }
    }

    QString m_path;
    int m_listen = -1;
    int m_client = -1;
    // Position of this line's first entry in the poll set built for the current pass.
    size_t m_index = 0;
    SymbolRecordReader m_reader;
};

// Serves a line on a raw pseudo-terminal as plain bytes with no ninth bit, so host characters
// carry no parity and use the first model's rate.
class SimServer::PtyServedLine : public SimServer::Line {
public:
    ~PtyServedLine() override
    {
        if (m_master >= 0)
            ::close(m_master);
    }

    // Opens the master, unlocks the slave, marks the master close-on-exec and non-blocking, and
    // opens the slave once to switch it to raw. On a failure m_master may stay open; the
    // destructor closes it.
    bool create(QString *error)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            *error = sysError(QStringLiteral("cannot make a pseudo-terminal"));
            return false;
        }
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        const char *name = ::ptsname(m_master);
        if (!name || !setNonBlocking(m_master)) {
            *error = sysError(QStringLiteral("cannot make a pseudo-terminal"));
            return false;
        }
        m_slavePath = QFile::decodeName(name);
        // Raw from the start, so nothing is echoed or translated before the
        // host sets the line up itself; the setting outlives this open.
        const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave >= 0) {
            termios t{};
            if (::tcgetattr(slave, &t) == 0) {
                ::cfmakeraw(&t);
                ::tcsetattr(slave, TCSANOW, &t);
            }
            ::close(slave);
        }
        return true;
    }

    QString where() const override { return m_slavePath; }
    bool carriesNinthBit() const override { return false; }

    void addPollFds(std::vector<pollfd> &fds) override
    {
        // Nobody holds the slave open: the master reports a hang-up without
        // end. Look again a little later.
        if (m_hungUp && nowUs() - m_hungUpAtUs >= kHungUpRetryMs * 1000)
            m_hungUp = false;
        m_index = fds.size();
        fds.push_back({m_hungUp ? -1 : m_master, POLLIN, 0});
    }

    void handlePollFds(const std::vector<pollfd> &fds) override
    {
        // Input is handled before a hang-up, so bytes written just before the slave closed are
        // still read.
        const short ev = fds[m_index].revents;
        if (ev & POLLIN) {
            uint8_t buf[4096];
            for (;;) {
                // Reads until read returns 0 or fails with anything but EINTR, which includes
                // EAGAIN on the non-blocking master.
                const ssize_t n = ::read(m_master, buf, sizeof buf);
                if (n > 0) {
                    const int64_t at = nowUs();
                    for (ssize_t i = 0; i < n; ++i)
                        fromHost(buf[i], Parity::None, lineBaud(), at);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
        } else if (ev & (POLLHUP | POLLERR)) {
            m_hungUp = true;
            m_hungUpAtUs = nowUs();
            resetWire();
        }
    }

    // Keeps the poll wait short enough that the hung-up master gets looked at again.
    int pollCapMs() const override { return m_hungUp ? kHungUpRetryMs : -1; }

protected:
    // One byte per write; if it cannot be written the character is lost.
    void sendToHost(const WireSymbol &s) override { (void)!::write(m_master, &s.byte, 1); }

private:
    // Host characters take the first model's rate, or 9600 while the line has no model.
    int lineBaud() const { return models.empty() ? 9600 : models.front()->format().baud; }

    int m_master = -1;
    QString m_slavePath;
    bool m_hungUp = false;
    int64_t m_hungUpAtUs = 0;
    size_t m_index = 0;
};

SimServer::SimServer(QString stateRoot) : m_root(std::move(stateRoot))
{
    // If the pipe cannot be made both ends are -1, and run then refuses to start.
    if (::pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_stopPipe[0] = m_stopPipe[1] = -1;
}

SimServer::~SimServer()
{
    // Lines are destroyed first, closing their descriptors and unlinking socket paths, before the
    // stop pipe is closed.
    m_lines.clear();
    for (int fd : m_stopPipe)
        if (fd >= 0)
            ::close(fd);
}

bool SimServer::addSocketLine(const QString &path, QString *error)
{
    // The path is made absolute, so the unlink in the destructor does not depend on the working
    // directory.
    auto line = std::make_unique<SocketServedLine>(QFileInfo(path).absoluteFilePath());
    QString why;
    if (!line->listen(&why)) {
        if (error)
            *error = why;
        return false;
    }
    m_lines.push_back(std::move(line));
    return true;
}

bool SimServer::addPtyLine(QString *error)
{
    auto line = std::make_unique<PtyServedLine>();
    QString why;
    if (!line->create(&why)) {
        if (error)
            *error = why;
        return false;
    }
    m_lines.push_back(std::move(line));
    return true;
}

// Attaches the device to the most recently added line, defaulting its ninth bit to what that line
// carries. The state folder is KIND-ADDRESS under the root; clashes get a counter, e.g. a second
// "x-0A" becomes "x-0A-2". m_folders spans all lines.
bool SimServer::addModel(const QString &deviceText, QString *error)
{
    if (m_lines.empty()) {
        if (error)
            *error = QStringLiteral("device \"%1\" comes before any line").arg(deviceText);
        return false;
    }
    Line &line = *m_lines.back();
    std::unique_ptr<DeviceModel> model = makeDeviceModel(deviceText, line.carriesNinthBit(), error);
    if (!model)
        return false;
    const QString base = QDir(m_root).absoluteFilePath(model->kind() + QLatin1Char('-') + model->addressText());
    QString folder = base;
    for (int n = 2; m_folders.contains(folder); ++n)
        folder = base + QLatin1Char('-') + QString::number(n);
    // On any failure from here on the model is discarded; a folder already made stays on disk but
    // is not recorded in m_folders.
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot make the state folder \"%1\"").arg(folder);
        return false;
    }
    model->setStateFolder(folder);
    if (!model->loadState()) {
        if (error)
            *error = QStringLiteral("the state in \"%1\" is unreadable").arg(folder);
        return false;
    }
    m_folders.insert(folder);
    line.models.push_back(std::move(model));
    line.folders.push_back(folder);
    return true;
}

bool SimServer::addSnmpAgent(const QString &where, const QString &deviceText, QString *error)
{
    // The endpoint is built even for an unknown device, but bind is only tried while why is still
    // empty.
    std::unique_ptr<snmpsim::SnmpAgent> agent = snmpsim::makeDemoAgent(deviceText);
    QString why;
    if (!agent)
        why = QStringLiteral("unknown network device \"%1\" (known: %2)")
                  .arg(deviceText, snmpsim::agentKinds().join(QStringLiteral(", ")));
    auto endpoint = std::make_unique<snmpsim::UdpAgentEndpoint>(deviceText, std::move(agent));
    if (why.isEmpty() && endpoint->bind(where, &why)) {
        m_agents.push_back(std::move(endpoint));
        return true;
    }
    if (error)
        *error = why;
    return false;
}

snmpsim::UdpAgentEndpoint *SimServer::snmpAgent(int index) const
{
    // Returns nullptr for any index outside the agents added so far.
    return index >= 0 && size_t(index) < m_agents.size() ? m_agents[size_t(index)].get() : nullptr;
}

// One entry per model with its line's location and state folder, then one per agent with an empty
// folder.
std::vector<SimServer::Listing> SimServer::listing() const
{
    std::vector<Listing> out;
    for (const auto &line : m_lines)
        for (size_t i = 0; i < line->models.size(); ++i)
            out.push_back({line->models[i]->deviceName(), line->where(), line->folders[i]});
    for (const auto &a : m_agents)
        out.push_back({a->name(), a->where(), QString()});
    return out;
}

int SimServer::modelCount(int line) const
{
    // Gives 0 for a line out of range, so model's single check against this count also covers a
    // bad line.
    return line >= 0 && line < lineCount() ? static_cast<int>(m_lines[size_t(line)]->models.size()) : 0;
}

DeviceModel *SimServer::model(int line, int index) const
{
    if (index < 0 || index >= modelCount(line))
        return nullptr;
    return m_lines[size_t(line)]->models[size_t(index)].get();
}

// Does nothing but write one byte, so it can be called from the signal handler; if the pipe is
// full it is still readable and the stop is still seen.
void SimServer::stop()
{
    if (m_stopPipe[1] >= 0) {
        const char c = 's';
        (void)!::write(m_stopPipe[1], &c, 1);
    }
}

namespace {
// Set only while runUntilSignalled runs, so a later signal reaches no server.
SimServer *g_signalled = nullptr;
void onStopSignal(int)
{
    if (g_signalled)
        g_signalled->stop();
}
} // namespace

// SIGINT and SIGTERM stop the loop, and SIGPIPE is ignored so writing to a vanished peer fails
// instead of ending the process. The handlers stay installed after return.
bool SimServer::runUntilSignalled(QString *error)
{
    g_signalled = this;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const bool ok = run(error);
    g_signalled = nullptr;
    return ok;
}

bool SimServer::run(QString *error)
{
    if (m_stopPipe[0] < 0) {
        if (error)
            *error = QStringLiteral("cannot make the stop pipe");
        return false;
    }
    std::vector<pollfd> fds;
    for (;;) {
        // Due work is done before the timeout is computed, so poll only waits until the next
        // symbol falls due.
        const int64_t now = nowUs();
        int64_t next = kNever;
        int cap = -1;
        for (auto &line : m_lines) {
            line->runDue(now);
            next = std::min(next, line->nextDueUs());
            const int c = line->pollCapMs();
            if (c >= 0)
                cap = cap < 0 ? c : std::min(cap, c);
        }
        for (auto &a : m_agents) {
            a->sendDue(now);
            next = std::min(next, a->nextDueUs());
        }
        int timeout = -1;
        if (next != kNever) {
            const int64_t left = next - nowUs();
            // Rounds up to whole milliseconds so poll never wakes early: 1500 µs left gives 2 ms.
            // The wait is capped at 60 s, and a time already past gives 0.
            timeout = left > 0 ? static_cast<int>(std::min<int64_t>((left + 999) / 1000, 60000)) : 0;
        }
        if (cap >= 0)
            timeout = timeout < 0 ? cap : std::min(timeout, cap);

        fds.clear();
        // The stop pipe is entry 0, each line records its own entries, and the agents follow from
        // agentFds in m_agents order.
        fds.push_back({m_stopPipe[0], POLLIN, 0});
        for (auto &line : m_lines)
            line->addPollFds(fds);
        const size_t agentFds = fds.size();
        for (auto &a : m_agents)
            fds.push_back({a->fd(), POLLIN, 0});
        const int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0) {
            // A signal interrupts poll; its stop byte is then seen on the next pass.
            if (errno == EINTR)
                continue;
            if (error)
                *error = sysError(QStringLiteral("poll"));
            return false;
        }
        // A stop returns before any other event is handled; the byte is left in the pipe.
        if (fds[0].revents & POLLIN)
            return true;
        // With rc 0 nothing is ready and the next pass only delivers due symbols.
        if (rc > 0) {
            for (auto &line : m_lines)
                line->handlePollFds(fds);
            for (size_t i = 0; i < m_agents.size(); ++i)
                if (fds[agentFds + i].revents & POLLIN)
                    m_agents[i]->readDatagrams(nowUs());
        }
    }
}

} // namespace kvelto
