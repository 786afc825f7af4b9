#include "exchange/termiosline.h"

// The arbitrary-rate interface (struct termios2, BOTHER, TCGETS2/TCSETS2)
// comes from the kernel's own headers, which clash with the C library's
// <termios.h>. This file therefore talks to the terminal through ioctl()
// alone and must not include <termios.h>, directly or through another header.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>

namespace kvelto {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;

tcflag_t parityBits(Parity p)
{
    switch (p) {
    case Parity::Mark: return PARENB | CMSPAR | PARODD; // ninth bit always 1
    case Parity::Space: return PARENB | CMSPAR;         // ninth bit always 0
    case Parity::None: break;
    }
    return 0;
}

bool getSettings(int fd, termios2 &t)
{
    return ::ioctl(fd, TCGETS2, &t) == 0;
}

bool setSettings(int fd, const termios2 &t)
{
    int rc;
    do
        rc = ::ioctl(fd, TCSETS2, &t);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

// Adapters make a rate from a divisor of their own clock; what they report
// may differ a little from what was asked. A UART receiver tolerates a few
// per cent, more is a different rate.
bool rateClose(unsigned got, int want)
{
    const long diff = static_cast<long>(got) - want;
    return (diff < 0 ? -diff : diff) * 100 <= static_cast<long>(want) * 3;
}

// Pseudo-terminal slaves: Unix 98 (majors 136..143) and the old BSD kind (3).
bool isPtySlave(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned maj = major(st.st_rdev);
    return (maj >= 136 && maj <= 143) || maj == 3;
}

// Whole milliseconds until `until`, rounded up (poll() counts whole
// milliseconds and must not come back before the time is up); 0 when passed.
int msLeft(SteadyClock::time_point until)
{
    using namespace std::chrono;
    const auto left = duration_cast<microseconds>(until - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

// Waits up to `ms` for the line to become ready for `events`; false on a
// time-out, on a hang-up without data or on an error.
enum class Ready { Yes, TimedOut, Failed };

Ready waitFor(int fd, short events, int ms)
{
    pollfd pfd{fd, events, 0};
    for (;;) {
        const int rc = ::poll(&pfd, 1, ms);
        if (rc > 0)
            return (pfd.revents & events) ? Ready::Yes : Ready::Failed;
        if (rc == 0)
            return Ready::TimedOut;
        if (errno != EINTR)
            return Ready::Failed;
    }
}

} // namespace

TermiosLine::TermiosLine(QString devicePath, QString displayName, int baud, Clock &clock)
    : m_path(std::move(devicePath)), m_name(std::move(displayName)), m_baud(baud), m_clock(clock)
{
}

TermiosLine::~TermiosLine()
{
    close();
}

bool TermiosLine::open()
{
    if (m_fd >= 0)
        return true;
    if (m_baud <= 0)
        return false;

    const QByteArray path = QFile::encodeName(m_path);
    // Non-blocking for good: without carrier the open would otherwise wait,
    // and the reads and writes below bound their waits with poll().
    int fd;
    do
        fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    m_fd = fd;
    m_parity = Parity::None;

    auto fail = [this] {
        ::close(m_fd);
        m_fd = -1;
        return false;
    };

    if (!::isatty(fd))
        return fail();
    // Not shared. TIOCEXCL turns away later openers (but not the superuser);
    // the lock also turns away another copy of this program run as root.
    ::ioctl(fd, TIOCEXCL);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail();
    m_pty = isPtySlave(fd);

    termios2 t{};
    if (!getSettings(fd, t))
        return fail();
    // Raw: no input translation, no software flow control (XON and XOFF are
    // data here), no parity checking or marking of input bytes, no output
    // processing, no echo, canonical mode or signal characters.
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_line = 0; // the plain terminal line discipline
    // 8 data bits, one stop bit, no parity, receiver on, modem status lines
    // ignored. No RTS/CTS handshake: output must not stop on adapters and
    // cables without CTS wired. RTS is simply kept raised below, which is
    // the steady state of a receive handshake whose buffer never fills.
    t.c_cflag &= HUPCL;
    t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(m_baud); // input rate follows output (CIBAUD 0)
    // Non-blocking reads return at once with what is there.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (!setSettings(fd, t) || !getSettings(fd, t) || !rateClose(t.c_ospeed, m_baud))
        return fail();

    // A real port must carry the ninth bit; an adapter that silently drops
    // stick parity would make every addressed exchange fail later on.
    if (!m_pty && !probeStickParity())
        return fail();

    purge();
    // Modem lines: DTR off, RTS on. Pseudo-terminals have none; ignore that.
    int bits = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIC, &bits);
    bits = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &bits);
    return true;
}

bool TermiosLine::probeStickParity()
{
    return applyParity(Parity::Mark) && applyParity(Parity::Space) && applyParity(Parity::None);
}

void TermiosLine::close()
{
    if (m_fd < 0)
        return;
    // Dropping what is still queued also keeps close() from waiting for the
    // output to drain.
    purge();
    ::close(m_fd);
    m_fd = -1;
    m_parity = Parity::None;
}

bool TermiosLine::setBaudRate(int baud)
{
    if (baud <= 0)
        return false;
    if (m_fd < 0) {
        m_baud = baud;
        return true;
    }
    if (!applyBaudRate(baud))
        return false;
    m_baud = baud;
    return true;
}

bool TermiosLine::applyBaudRate(int baud)
{
    termios2 t{};
    if (!getSettings(m_fd, t))
        return false;
    if ((t.c_cflag & CBAUD) == BOTHER && t.c_ospeed == static_cast<speed_t>(baud)
        && (t.c_cflag & (CBAUD << IBSHIFT)) == 0)
        return true;
    if (!drain())
        return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER;
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(baud);
    return setSettings(m_fd, t) && getSettings(m_fd, t) && rateClose(t.c_ospeed, baud);
}

int TermiosLine::baudRate() const
{
    termios2 t{};
    if (m_fd >= 0 && getSettings(m_fd, t))
        return static_cast<int>(t.c_ospeed);
    return m_baud;
}

bool TermiosLine::setParity(Parity p)
{
    return m_fd >= 0 && applyParity(p);
}

bool TermiosLine::applyParity(Parity p)
{
    termios2 t{};
    if (!getSettings(m_fd, t))
        return false;
    const tcflag_t want = parityBits(p);
    if ((t.c_cflag & kParityBits) != want) {
        if (!drain())
            return false;
        t.c_cflag = (t.c_cflag & ~kParityBits) | want;
        if (!setSettings(m_fd, t))
            return false;
        // The kernel takes settings it cannot apply without complaint; only
        // reading them back tells. A pseudo-terminal always drops parity.
        if (!m_pty && (!getSettings(m_fd, t) || (t.c_cflag & kParityBits) != want))
            return false;
    }
    m_parity = p;
    return true;
}

int TermiosLine::write(std::span<const uint8_t> bytes)
{
    if (m_fd < 0)
        return 0;
    const auto until = SteadyClock::now()
        + std::chrono::milliseconds(m_timeouts.writePerByteMs * static_cast<int64_t>(bytes.size())
                                    + m_timeouts.writeTotalMs);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break;
        const int left = msLeft(until);
        if (left == 0 || waitFor(m_fd, POLLOUT, left) != Ready::Yes)
            break;
    }
    return static_cast<int>(done);
}

int TermiosLine::read(std::span<uint8_t> out)
{
    if (m_fd < 0 || out.empty())
        return 0;
    using std::chrono::milliseconds;
    const auto until = SteadyClock::now()
        + milliseconds(m_timeouts.readPerByteMs * static_cast<int64_t>(out.size()) + m_timeouts.readTotalMs);
    size_t got = 0;
    SteadyClock::time_point gapEnd{};
    while (got < out.size()) {
        const ssize_t n = ::read(m_fd, out.data() + got, out.size() - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            gapEnd = SteadyClock::now() + milliseconds(m_timeouts.readIntervalMs);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            break; // hung up
        int wait = msLeft(until);
        if (got > 0 && m_timeouts.readIntervalMs > 0) {
            const int gap = msLeft(gapEnd);
            wait = gap < wait ? gap : wait;
        }
        if (wait == 0 || waitFor(m_fd, POLLIN, wait) != Ready::Yes)
            break;
    }
    return static_cast<int>(got);
}

int TermiosLine::queued()
{
    int n = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

void TermiosLine::purge()
{
    if (m_fd >= 0)
        ::ioctl(m_fd, TCFLSH, TCIOFLUSH);
}

bool TermiosLine::drain()
{
    if (m_fd < 0)
        return false;
    int rc;
    do
        rc = ::ioctl(m_fd, TCSBRK, 1); // tcdrain(): waits until the transmitter is empty
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

} // namespace kvelto
