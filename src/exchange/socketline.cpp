/*
 * Connects to a line of the device emulator over a Unix stream socket and carries each character
 * both ways as a fixed-size record of byte, ninth bit and baud rate. open() connects, switches the
 * socket to non-blocking and accepts the line only if the greeting arrives within a second.
 * write() sends its records at once but moves m_txFreeUs forward by their wire time; drain()
 * sleeps until then, and rate and parity changes drain first. pump() moves whole records from the
 * socket into m_rx, and read(), queued() and purge() call it before using m_rx.
 */
#include "exchange/socketline.h"

#include "exchange/clock.h"
#include "exchange/simline.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kvelto {

namespace {

int64_t nowUs()
{
    // All timing in this file uses the real clock singleton, not the Clock given to the
    // constructor.
    return RealClock::instance().nowUs();
}

// Whole milliseconds until `untilUs`, rounded up; 0 when passed.
int msUntil(int64_t untilUs)
{
    const int64_t left = untilUs - nowUs();
    // Rounding up keeps poll() from returning early: 1500 us left gives (1500 + 999) / 1000 = 2
    // ms.
    return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

bool waitFor(int fd, short events, int ms)
{
    pollfd pfd{fd, events, 0};
    for (;;) {
        const int rc = ::poll(&pfd, 1, ms);
        // A hang-up also counts as ready, so callers learn of it from their next recv() or send().
        if (rc > 0)
            return true; // ready, or hung up: the next call tells
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

void putLe32(uint8_t *p, uint32_t v)
{
    // Little-endian: 115200 (0x0001C200) becomes 00 C2 01 00.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t getLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

std::array<uint8_t, kSymbolRecordSize> encodeSymbolRecord(const SymbolRecord &r)
{
    std::array<uint8_t, kSymbolRecordSize> out{};
    out[0] = r.byte;
    // A purge record stores kPurgeRecord instead of the ninth bit.
    if (r.purge)
        out[1] = kPurgeRecord;
    else
        out[1] = r.ninth == Parity::Mark ? 1 : r.ninth == Parity::Space ? 2 : 0;
    // A negative baud is sent as 0.
    putLe32(out.data() + 2, static_cast<uint32_t>(std::max(r.baud, 0)));
    return out;
}

bool decodeSymbolRecord(std::span<const uint8_t, kSymbolRecordSize> bytes, SymbolRecord &r)
{
    // Resetting first means a purge record comes back with ninth None, and a rejected record
    // leaves no stale fields.
    r = SymbolRecord();
    r.byte = bytes[0];
    switch (bytes[1]) {
    case 0: r.ninth = Parity::None; break;
    case 1: r.ninth = Parity::Mark; break;
    case 2: r.ninth = Parity::Space; break;
    case kPurgeRecord: r.purge = true; break;
    default: return false;
    }
    const uint32_t baud = getLe32(bytes.data() + 2);
    // Values above INT_MAX are rejected so that the cast to int below cannot turn negative.
    if (baud > 0x7FFFFFFFu)
        return false;
    r.baud = static_cast<int>(baud);
    return true;
}

SocketLine::SocketLine(QString socketPath, QString displayName, int baud, Clock &clock)
    : m_path(std::move(socketPath)), m_name(std::move(displayName)), m_baud(baud), m_clock(clock)
{
}

SocketLine::~SocketLine()
{
    close();
}

bool SocketLine::open()
{
    if (m_fd >= 0)
        return true;
    if (m_baud <= 0)
        return false;
    const QByteArray path = QFile::encodeName(m_path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The name must leave at least one byte free so that the zero-initialised sun_path stays
    // NUL-terminated.
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    while (rc < 0 && errno == EINTR);
    // Non-blocking mode is set only after connect(), so the connect itself blocks.
    if (rc < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
        ::close(fd);
        return false;
    }

    // The greeting tells a line that is ours from one in use (closed at once).
    const int64_t until = nowUs() + 1000000;
    std::array<uint8_t, kGreeting.size()> hello{};
    size_t got = 0;
    while (got < hello.size()) {
        const ssize_t n = ::recv(fd, hello.data() + got, hello.size() - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int left = msUntil(until);
        // Gives up on end of stream (a line in use closes it), on any other error or when the
        // second is spent.
        if (n == 0 || errno != EAGAIN || left == 0 || !waitFor(fd, POLLIN, left))
            break;
    }
    if (got != hello.size() || hello != kGreeting) {
        ::close(fd);
        return false;
    }
    // Line state is reset only once the greeting has checked out.
    m_fd = fd;
    m_parity = Parity::None;
    m_reader.clear();
    m_rx.clear();
    m_txFreeUs = nowUs();
    return true;
}

void SocketLine::close()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    m_parity = Parity::None;
    m_reader.clear();
    m_rx.clear();
}

bool SocketLine::setBaudRate(int baud)
{
    if (baud <= 0)
        return false;
    if (m_fd >= 0) {
        if (!drain())
            return false;
        pump(); // what came so far came at the old rate
    }
    m_baud = baud;
    return true;
}

bool SocketLine::setParity(Parity p)
{
    // Unlike setBaudRate(), a closed line cannot take a parity change.
    if (m_fd < 0 || !drain())
        return false;
    m_parity = p;
    return true;
}

bool SocketLine::sendAll(const uint8_t *data, size_t size, int64_t untilUs)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(m_fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        const int left = msUntil(untilUs);
        if (left == 0 || !waitFor(m_fd, POLLOUT, left))
            return false;
    }
    return true;
}

int SocketLine::write(std::span<const uint8_t> bytes)
{
    if (m_fd < 0 || bytes.empty())
        return 0;
    // For example, writePerByteMs 2, ten bytes and writeTotalMs 50 give a deadline 70 ms from now.
    const int64_t until =
        nowUs() + (int64_t(m_timeouts.writePerByteMs) * int64_t(bytes.size()) + m_timeouts.writeTotalMs) * 1000;
    std::vector<uint8_t> records;
    records.reserve(bytes.size() * kSymbolRecordSize);
    for (uint8_t b : bytes) {
        const auto rec = encodeSymbolRecord({b, m_parity, m_baud, false});
        records.insert(records.end(), rec.begin(), rec.end());
    }
    // All or nothing: a partial send still reports 0 bytes written.
    if (!sendAll(records.data(), records.size(), until))
        return 0;
    const int64_t dur = symbolTimeUs(m_parity, m_baud);
    // Taking the later of m_txFreeUs and now keeps idle time from being counted as wire time; ten
    // characters of 1000 us each, written to an idle line, leave the wire 10 ms from now.
    m_txFreeUs = std::max(m_txFreeUs, nowUs()) + dur * int64_t(bytes.size());
    return static_cast<int>(bytes.size());
}

bool SocketLine::pump()
{
    if (m_fd < 0)
        return false;
    uint8_t buf[1024];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            const int64_t at = nowUs();
            // One timestamp per receive, so every character in the chunk gets the same arrival
            // time.
            m_reader.feed(buf, size_t(n), [&](const SymbolRecord &r) {
                if (r.purge)
                    return;
                // Compared with the rate at the moment of receipt, so characters that arrive after
                // a rate change count as framing errors.
                if (r.baud != m_baud)
                    ++m_framingErrors;
                else
                    m_rx.push_back({r.byte, at});
            });
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // True only when the socket is merely empty; end of stream or an error means the emulator
        // has gone.
        return n < 0 && errno == EAGAIN;
    }
}

int SocketLine::queued()
{
    if (m_fd < 0)
        return 0;
    pump();
    return static_cast<int>(m_rx.size());
}

int SocketLine::read(std::span<uint8_t> out)
{
    if (m_fd < 0 || out.empty())
        return 0;
    const int64_t deadline =
        nowUs() + (int64_t(m_timeouts.readPerByteMs) * int64_t(out.size()) + m_timeouts.readTotalMs) * 1000;
    // An idle gap: one character time (the longer kind) plus the interval.
    const int64_t gapUs = symbolTimeUs(Parity::Mark, m_baud) + int64_t(m_timeouts.readIntervalMs) * 1000;
    size_t got = 0;
    int64_t lastAt = 0;
    for (;;) {
        const bool alive = pump();
        // Bytes left beyond out's size stay in m_rx for the next read.
        while (got < out.size() && !m_rx.empty()) {
            out[got++] = m_rx.front().byte;
            lastAt = m_rx.front().atUs;
            m_rx.pop_front();
        }
        // When the emulator has gone, what was already received is still returned.
        if (got == out.size() || !alive)
            break;
        int64_t until = deadline;
        // The idle gap runs from the last byte's arrival time and starts only once a byte has
        // come.
        if (got > 0 && m_timeouts.readIntervalMs > 0)
            until = std::min(until, lastAt + gapUs);
        const int left = msUntil(until);
        if (left == 0)
            break;
        // The result is ignored; the next pump() and the deadline check decide what happens.
        waitFor(m_fd, POLLIN, left);
    }
    return static_cast<int>(got);
}

void SocketLine::purge()
{
    if (m_fd < 0)
        return;
    pump();
    m_rx.clear();
    // Characters not yet on the wire are dropped by the emulator; the one
    // being sent finishes.
    SymbolRecord r;
    r.purge = true;
    r.baud = m_baud;
    const auto rec = encodeSymbolRecord(r);
    // The purge record is sent with a 100 ms limit, and a failure is not reported.
    sendAll(rec.data(), rec.size(), nowUs() + 100000);
    // At most the character currently on the wire remains to be waited for.
    m_txFreeUs = std::min(m_txFreeUs, nowUs() + symbolTimeUs(m_parity, m_baud));
}

bool SocketLine::drain()
{
    if (m_fd < 0)
        return false;
    const int64_t left = m_txFreeUs - nowUs();
    // Sleeps the whole remaining wire time at once; nothing is received while it sleeps.
    if (left > 0)
        RealClock::instance().sleepUs(left);
    return true;
}

} // namespace kvelto
