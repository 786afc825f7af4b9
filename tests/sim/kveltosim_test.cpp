// The kvelto-sim program, started as the operator would start it.

#include "core/ini.h"
#include "exchange/clock.h"
#include "exchange/socketline.h"
#include "exchange/termiosline.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <spawn.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Passed to posix_spawn so the child program runs with the test's own environment.
extern char **environ;

using namespace kvelto;

namespace {

using Bytes = std::vector<uint8_t>;

// Sent with space parity after the address byte in socketPing, whose write must report all 3 bytes
// sent.
const Bytes kPingFrame{0x01, 0x01, 0xFD};
const Bytes kPongReply{0x50, 0x4F, 0x4E, 0x47, 0xCB};

// The program as a child process, its standard output on a pipe.
class SimProcess {
public:
    // If the child is still running, it is killed with SIGKILL and reaped so it neither outlives
    // the test nor stays a zombie; after a successful finish() m_pid is -1 and nothing is killed.
    ~SimProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    // Returns false when either the pipe or the spawn fails; on success the child's standard
    // output arrives on m_out.
    bool start(const QStringList &args)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // In the child the pipe's write end becomes stdout, and both original descriptors are
        // closed there, so the child keeps only its stdout copy.
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        // store owns the argument bytes while argv points into them, so it must outlive
        // posix_spawn; argv[0] is the program path itself.
        std::vector<QByteArray> store{QByteArray(KVELTO_SIM_PROGRAM)};
        for (const QString &a : args)
            store.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &s : store)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, KVELTO_SIM_PROGRAM, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        m_out = fds[0];
        // A failed spawn resets m_pid to -1 so neither finish() nor the destructor signals or
        // waits on a stale pid; m_out is still kept and closed later.
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }

    // One line of the program's output, waiting at most `ms`.
    bool readLine(std::string &line, int ms = 5000)
    {
        // The deadline is fixed once, and each pass recomputes what is left, so several partial
        // reads together still stay within `ms`.
        const int64_t until = RealClock::instance().nowMs() + ms;
        for (;;) {
            // A complete line already buffered is returned without touching the pipe; the bytes
            // after the newline stay for the next call.
            const size_t nl = m_buf.find('\n');
            if (nl != std::string::npos) {
                line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                return true;
            }
            const int64_t left = until - RealClock::instance().nowMs();
            pollfd p{m_out, POLLIN, 0};
            // Running out of time, a poll time-out and a poll error all end the wait with false.
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                return false;
            char chunk[512];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            // End of file, meaning the child closed stdout, or a read error also ends the wait.
            if (n <= 0)
                return false;
            m_buf.append(chunk, size_t(n));
        }
    }

    // Exit code once the program has ended (after `sig`, when given);
    // -1 when it did not end within 5 s or ended otherwise.
    int finish(int sig = 0)
    {
        if (m_pid <= 0)
            return -1;
        if (sig)
            ::kill(m_pid, sig);
        auto &clock = RealClock::instance();
        const int64_t until = clock.nowMs() + 5000;
        int status = 0;
        // WNOHANG with 5 ms sleeps lets the 5 s limit be enforced; on time-out m_pid stays set, so
        // the destructor later kills the child.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (clock.nowMs() >= until)
                return -1;
            clock.sleepMs(5);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buf;
};

// One listing line split at tabs: the device as given on the command line, where it is reached,
// and its state folder.
struct Listed {
    QString device, where, folder;
};

// The listing: "kvelto-sim: <n> devices", then one tab-separated line each.
std::vector<Listed> readListing(SimProcess &sim)
{
    std::string line;
    std::vector<Listed> out;
    if (!sim.readLine(line))
        return out;
    int n = 0;
    // Without the header line the list is empty; lines that do not have exactly 3 fields are
    // skipped, so the result can hold fewer than n entries.
    if (std::sscanf(line.c_str(), "kvelto-sim: %d devices", &n) != 1)
        return out;
    for (int i = 0; i < n && sim.readLine(line); ++i) {
        const QStringList f = QString::fromLocal8Bit(line.c_str()).split(QLatin1Char('\t'));
        if (f.size() == 3)
            out.push_back({f[0], f[1], f[2]});
    }
    return out;
}

// The drivers' WaitBytes: polls the input queue until n bytes wait.
bool waitBytes(SerialLine &line, int n, int ms = 1000)
{
    auto &clock = RealClock::instance();
    const int64_t until = clock.nowMs() + ms;
    // Polls queued() every millisecond until at least n bytes wait or the deadline passes.
    while (line.queued() < n) {
        if (clock.nowMs() >= until)
            return false;
        clock.sleepMs(1);
    }
    return true;
}

Bytes readAll(SerialLine &line, int n)
{
    // A negative n gives an empty buffer; the buffer is then cut to what read() returned, so a
    // failed read also yields an empty result.
    Bytes out(size_t(std::max(n, 0)));
    out.resize(size_t(std::max(line.read(out), 0)));
    return out;
}

// A ping over a socket line, step by step as a parity-addressed driver does it.
Bytes socketPing(SerialLine &line, uint8_t address, int waitMs = 1000)
{
    Bytes seen;
    // Discards earlier input so leftovers from a previous ping are not counted in this one.
    line.purge();
    // Returns empty when nothing comes back within waitMs; the test expects the single returned
    // byte to be the address itself.
    if (!line.setParity(Parity::Mark) || line.write(Bytes{address}) != 1 || !waitBytes(line, 1, waitMs))
        return seen;
    seen = readAll(line, 1);
    if (!line.setParity(Parity::Space) || line.write(kPingFrame) != 3 || !waitBytes(line, 6))
        return seen;
    const Bytes rest = readAll(line, 6);
    seen.insert(seen.end(), rest.begin(), rest.end());
    return seen;
}

int pings(const QString &folder)
{
    // Returns 0 when the Echo section or Pings key is missing.
    return IniFile(folder + QStringLiteral("/state.ini")).readInteger(QStringLiteral("Echo"), QStringLiteral("Pings"), 0);
}

TEST(KveltoSim, ListsItsDevicesAndAnswersOverSocketAndPseudoTerminal)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString sock = tmp.filePath(QStringLiteral("line.sock"));
    const QString state = tmp.filePath(QStringLiteral("state"));

    SimProcess sim;
    // The first two models share the socket; --pty precedes the third, which gets its own pseudo
    // terminal.
    ASSERT_TRUE(sim.start({"--dir", state, "--socket", sock, "--model", "echo:12", "--model", "echo:13",
                           "--pty", "--model", "echo:000C"}));
    // The listing follows command-line order, and "echo:12" gets the folder "echo-12" under --dir.
    const std::vector<Listed> devs = readListing(sim);
    ASSERT_EQ(devs.size(), 3u);
    EXPECT_EQ(devs[0].device, QStringLiteral("echo:12"));
    EXPECT_EQ(devs[0].where, QStringLiteral("sim:") + sock);
    EXPECT_EQ(devs[0].folder, state + QStringLiteral("/echo-12"));
    EXPECT_EQ(devs[1].device, QStringLiteral("echo:13"));
    EXPECT_EQ(devs[1].where, QStringLiteral("sim:") + sock);
    EXPECT_EQ(devs[2].device, QStringLiteral("echo:000C"));
    EXPECT_TRUE(devs[2].where.startsWith(QStringLiteral("/dev/pts/"))) << devs[2].where.toStdString();
    for (const Listed &d : devs)
        EXPECT_TRUE(QFileInfo(d.folder).isDir()) << d.folder.toStdString();

    {
        // The scope destroys the rival before the line is opened; it must exit with 1 on its own
        // while the first instance holds the socket.
        SimProcess rival;
        ASSERT_TRUE(rival.start({"--dir", state, "--socket", sock, "--model", "echo:14"}));
        EXPECT_EQ(rival.finish(), 1) << "a socket another emulator serves";
    }

    SocketLine line(sock, QStringLiteral("COM1"), 9600, RealClock::instance());
    ASSERT_TRUE(line.open());
    SocketLine second(sock, QStringLiteral("COM2"), 9600, RealClock::instance());
    // Only one client may hold the socket line at a time.
    EXPECT_FALSE(second.open()) << "the line is in use";
    EXPECT_EQ(socketPing(line, 0x12), (Bytes{0x12, 0xFD, 0x50, 0x4F, 0x4E, 0x47, 0xCB}));
    EXPECT_EQ(socketPing(line, 0x13), (Bytes{0x13, 0xFD, 0x50, 0x4F, 0x4E, 0x47, 0xCB}));
    // The shorter 200 ms wait keeps the expected no-answer case quick.
    EXPECT_TRUE(socketPing(line, 0x14, 200).empty()) << "nobody at 0x14";

    // The rate travels with every character: at another rate nobody understands.
    ASSERT_TRUE(line.setBaudRate(19200));
    EXPECT_TRUE(socketPing(line, 0x12, 200).empty());
    line.close();

    TermiosLine pty(devs[2].where, QStringLiteral("COM3"), 9600, RealClock::instance());
    ASSERT_TRUE(pty.open());
    ASSERT_EQ(pty.write(Bytes{0x05, 0x00, 0x0C, 0x01, 0x12}), 5);
    ASSERT_TRUE(waitBytes(pty, 9));
    EXPECT_EQ(readAll(pty, 9), (Bytes{0x09, 0x00, 0x0C, 0x00, 0x50, 0x4F, 0x4E, 0x47, 0x49}));
    pty.close();

    // Each device counts exactly one ping: the unanswered 0x14 ping and the 19200-baud attempt add
    // nothing.
    EXPECT_EQ(sim.finish(SIGTERM), 0);
    EXPECT_FALSE(QFileInfo::exists(sock)) << "the socket goes with the program";
    EXPECT_EQ(pings(devs[0].folder), 1);
    EXPECT_EQ(pings(devs[1].folder), 1);
    EXPECT_EQ(pings(devs[2].folder), 1);

    // The state folder outlives the run.
    SimProcess again;
    // The same --dir reused, so echo:12's count goes from 1 to 2.
    ASSERT_TRUE(again.start({"--dir", state, "--socket", sock, "--model", "echo:12"}));
    ASSERT_EQ(readListing(again).size(), 1u);
    SocketLine line2(sock, QStringLiteral("COM1"), 9600, RealClock::instance());
    ASSERT_TRUE(line2.open());
    EXPECT_EQ(socketPing(line2, 0x12).size(), 7u);
    line2.close();
    EXPECT_EQ(again.finish(SIGINT), 0);
    EXPECT_EQ(pings(devs[0].folder), 2);
}

TEST(KveltoSim, RefusesBadCommandLines)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString sock = tmp.filePath(QStringLiteral("s.sock"));
    const QString dir = tmp.filePath(QStringLiteral("state"));
    // The first three command lines expect exit code 2; the last four (single-digit address,
    // unknown model, unparsable baud, a directory as socket) expect 1.
    struct Case { QStringList args; int code; } cases[] = {
        {{"--dir", dir}, 2},
        {{"--dir", dir, "--model", "echo:12", "--socket", sock}, 2},
        {{"--dir", dir, "--socket", sock}, 2},
        {{"--dir", dir, "--socket", sock, "--model", "echo:1"}, 1},
        {{"--dir", dir, "--socket", sock, "--model", "nope:12"}, 1},
        {{"--dir", dir, "--pty", "--model", "echo:12,baud=fast"}, 1},
        {{"--dir", dir, "--socket", tmp.path(), "--model", "echo:12"}, 1}, // a folder, not a socket
    };
    for (const Case &c : cases) {
        // Each failure report names the command line that produced it.
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        SimProcess sim;
        ASSERT_TRUE(sim.start(c.args));
        // Each bad command line must end by itself within 5 s, otherwise finish() returns -1 and
        // the case fails.
        EXPECT_EQ(sim.finish(), c.code);
    }
}

} // namespace
