/*
 * Emulates a serial line in the time of a Clock. Host writes wait in m_pending, and startPending
 * fixes each character's ninth bit and rate as it starts. process() then delivers, in order of
 * their end times up to a given moment, the characters on the two wire queues. Devices answer
 * through a Sender into m_toHost, and the bytes the host takes collect in m_rx for read(). Nothing
 * advances by itself: every public call first runs process() up to the clock's present, and each
 * delivered character is appended to m_trace.
 */
#include "exchange/simline.h"

#include "exchange/clock.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace kvelto {

namespace {

// Stands for "no event", so an empty queue never wins a minimum, and read() can tell that nothing
// will ever come.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

char ninthLetter(Parity p)
{
    switch (p) {
    case Parity::Mark: return 'M';
    case Parity::Space: return 'S';
    case Parity::None: break;
    }
    // Reached for None, and for any value the switch does not name.
    return 'N';
}

} // namespace

int symbolBits(Parity ninth)
{
    return ninth == Parity::None ? 10 : 11;
}

int64_t symbolTimeUs(Parity ninth, int baud)
{
    // Guards the division below against a zero or negative rate.
    if (baud <= 0)
        return 0;
    const int64_t num = int64_t(symbolBits(ninth)) * 1000000;
    // Adding baud to twice the numerator before dividing by twice baud rounds to the nearest
    // microsecond, with halves going up. For 10 bits at 9600 baud: 20009600 / 19200 = 1042.
    return (num * 2 + baud) / (int64_t(baud) * 2);
}

std::string formatTrace(const std::vector<TraceEntry> &entries)
{
    std::string out;
    char buf[160];
    for (const TraceEntry &e : entries) {
        const WireSymbol &s = e.symbol;
        const bool toHost = e.dir == Direction::ToHost;
        std::snprintf(buf, sizeof buf, "%lld..%lld %c %02X %c %d", static_cast<long long>(s.startUs),
                      static_cast<long long>(s.endUs), toHost ? '<' : '>', s.byte, ninthLetter(s.ninth), s.baud);
        out += buf;
        // Only characters toward the host carry the name of the device that sent them.
        if (toHost && !e.device.isEmpty()) {
            out += ' ';
            out += e.device.toStdString();
        }
        if (e.framingError)
            out += " !";
        out += '\n';
    }
    return out;
}

// Hands one device's answers to the line, never earlier than the moment the
// device heard what it answers.
class SimLine::Sender : public SimTransmitter {
public:
    Sender(SimLine &line, QString device, int64_t nowUs) : m_line(line), m_device(std::move(device)), m_now(nowUs) {}
    void transmit(uint8_t byte, Parity ninth, int baud, int64_t notBeforeUs) override
    {
        // A device may ask for an earlier start, but the max keeps its answer from starting before
        // the end of the character it heard.
        m_line.scheduleToHost(byte, ninth, baud, std::max(notBeforeUs, m_now), m_device);
    }

private:
    SimLine &m_line;
    QString m_device;
    int64_t m_now;
};

SimLine::SimLine(Clock &clock, int baud, QString name) : m_clock(clock), m_name(std::move(name)), m_baud(baud)
{
    // Both directions start free at construction time, so no character is placed in the past.
    m_txFreeUs = m_hostLineFreeUs = m_clock.nowUs();
}

SimLine::~SimLine() = default;

void SimLine::attach(SimDevice &device)
{
    // Attaching the same device twice has no effect; a device still hears each character only
    // once.
    if (std::find(m_devices.begin(), m_devices.end(), &device) == m_devices.end())
        m_devices.push_back(&device);
}

void SimLine::detach(SimDevice &device)
{
    m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), &device), m_devices.end());
}

bool SimLine::open()
{
    if (m_open)
        return true;
    if (m_baud <= 0)
        return false;
    // Runs before m_open is set, so characters that reach the host while the line is closed are
    // traced but never enter m_rx.
    process(m_clock.nowUs());
    m_open = true;
    m_parity = Parity::None;
    m_rx.clear();
    return true;
}

void SimLine::close()
{
    if (!m_open)
        return;
    purge();
    m_open = false;
    m_parity = Parity::None;
}

bool SimLine::setBaudRate(int baud)
{
    if (baud <= 0)
        return false;
    // A closed line only records the new rate; there is nothing to drain.
    if (m_open && !drain())
        return false;
    m_baud = baud;
    return true;
}

bool SimLine::setParity(Parity p)
{
    if (!m_open || !drain())
        return false;
    m_parity = p;
    return true;
}

void SimLine::setParityNoDrain(Parity p)
{
    // Runs process() first, so characters already started keep the old setting and only those
    // still pending take the new one.
    process(m_clock.nowUs());
    m_parity = p;
}

void SimLine::setBaudRateNoDrain(int baud)
{
    process(m_clock.nowUs());
    if (baud > 0)
        m_baud = baud;
}

int SimLine::write(std::span<const uint8_t> bytes)
{
    if (!m_open)
        return 0;
    const int64_t now = m_clock.nowUs();
    // Runs process() before queuing, so characters due earlier start with their own times. The
    // second run starts the first new character at once if the line is free.
    process(now);
    for (uint8_t b : bytes)
        m_pending.push_back({b, now});
    process(now);
    return static_cast<int>(bytes.size());
}

int SimLine::queued()
{
    if (!m_open)
        return 0;
    process(m_clock.nowUs());
    return static_cast<int>(m_rx.size());
}

bool SimLine::waitQueued(int n, int timeoutMs, Clock &)
{
    if (!m_open)
        return false;
    const int64_t deadline = m_clock.nowUs() + int64_t(timeoutMs) * 1000;
    for (;;) {
        const int64_t now = m_clock.nowUs();
        process(now);
        if (int(m_rx.size()) >= n)
            return true;
        if (now >= deadline)
            return false;
        // Moves at least 1 µs forward so the loop cannot stall, and never past the deadline. When
        // no event is due, kNever clamps to the deadline.
        const int64_t next = std::clamp(nextEventUs(), now + 1, deadline);
        m_clock.sleepUs(next - now);
    }
}

int SimLine::read(std::span<uint8_t> out)
{
    if (!m_open || out.empty())
        return 0;
    // For example, with 20 ms per byte and 100 ms in total, reading 4 bytes may take up to 180 ms.
    const int64_t deadline = m_clock.nowUs()
        + (int64_t(m_timeouts.readPerByteMs) * int64_t(out.size()) + m_timeouts.readTotalMs) * 1000;
    const int64_t intervalUs = int64_t(m_timeouts.readIntervalMs) * 1000;
    size_t got = 0;
    // End time of the last byte taken; the idle gap is counted from here.
    int64_t lastEnd = 0;
    for (;;) {
        int64_t now = m_clock.nowUs();
        process(now);
        while (got < out.size() && !m_rx.empty()) {
            out[got++] = m_rx.front().byte;
            lastEnd = m_rx.front().endUs;
            m_rx.pop_front();
        }
        if (got == out.size() || now >= deadline)
            break;
        int64_t target = std::min(nextEventUs(), deadline);
        if (got > 0 && intervalUs > 0) {
            const int64_t gapEnd = lastEnd + intervalUs;
            // A character toward the host that starts within the gap keeps the read going.
            const bool nextInTime = !m_toHost.empty() && m_toHost.front().symbol.startUs <= gapEnd;
            if (!nextInTime) {
                // Nothing toward the host starts in time; something the host
                // still sends might make a device answer before the gap ends.
                if (now >= gapEnd)
                    break;
                target = std::min(target, gapEnd);
            }
        }
        if (target == kNever)
            break; // nothing can ever come; would wait out the whole time-out
        m_clock.sleepUs(target - now);
        // Stops the loop when a sleep does not move the clock.
        if (m_clock.nowUs() <= now)
            break; // a clock that does not move
    }
    // With nothing on its way a real read waits its time-out out in full.
    if (got < out.size()) {
        const int64_t now = m_clock.nowUs();
        int64_t until = deadline;
        // The wait ends at the end of the gap, or at the deadline if that comes first. It never
        // ends before now.
        if (got > 0 && intervalUs > 0)
            until = std::min(until, std::max(lastEnd + intervalUs, now));
        if (until > now) {
            m_clock.sleepUs(until - now);
            process(m_clock.nowUs());
        }
    }
    return static_cast<int>(got);
}

void SimLine::purge()
{
    process(m_clock.nowUs());
    // Clears only these two queues; characters on the wire in either direction still arrive.
    m_pending.clear();
    m_rx.clear();
}

int64_t SimLine::outputEndUs() const
{
    // With m_txFreeUs 1000 and two characters queued at 500, at 9600 baud without a ninth bit, the
    // result is 2042 and then 3084.
    int64_t t = m_txFreeUs;
    const int64_t dur = symbolTimeUs(m_parity, m_baud);
    for (const Pending &p : m_pending)
        t = std::max(t, p.queuedUs) + dur;
    return t;
}

bool SimLine::drain()
{
    if (!m_open)
        return false;
    process(m_clock.nowUs());
    const int64_t end = outputEndUs();
    const int64_t now = m_clock.nowUs();
    if (end > now)
        m_clock.sleepUs(end - now);
    process(m_clock.nowUs());
    // True when every written character has started.
    return m_pending.empty();
}

void SimLine::update()
{
    process(m_clock.nowUs());
}

void SimLine::runUntil(int64_t us)
{
    const int64_t now = m_clock.nowUs();
    if (us > now)
        m_clock.sleepUs(us - now);
    process(m_clock.nowUs());
}

void SimLine::runFor(int64_t us)
{
    runUntil(m_clock.nowUs() + us);
}

std::vector<TraceEntry> SimLine::trace(Direction dir) const
{
    std::vector<TraceEntry> out;
    for (const TraceEntry &e : m_trace)
        if (e.dir == dir)
            out.push_back(e);
    return out;
}

std::vector<uint8_t> SimLine::traceBytes(Direction dir) const
{
    std::vector<uint8_t> out;
    for (const TraceEntry &e : m_trace)
        if (e.dir == dir)
            out.push_back(e.symbol.byte);
    return out;
}

// Characters whose start bit has come by `untilUs` take the host's present
// setting; the setting cannot change inside one process() call.
void SimLine::startPending(int64_t untilUs)
{
    while (!m_pending.empty()) {
        // A character starts when it was written or when the previous one ends, whichever is
        // later.
        const int64_t start = std::max(m_txFreeUs, m_pending.front().queuedUs);
        if (start > untilUs)
            break;
        WireSymbol s;
        s.byte = m_pending.front().byte;
        s.ninth = m_parity;
        s.baud = m_baud;
        s.startUs = start;
        s.endUs = start + symbolTimeUs(m_parity, m_baud);
        m_txFreeUs = s.endUs;
        m_toDevice.push_back(s);
        m_pending.pop_front();
    }
}

void SimLine::process(int64_t untilUs)
{
    startPending(untilUs);
    for (;;) {
        const int64_t dev = m_toDevice.empty() ? kNever : m_toDevice.front().endUs;
        const int64_t host = m_toHost.empty() ? kNever : m_toHost.front().symbol.endUs;
        // When both ends fall at the same moment, the character toward the devices goes first. An
        // answer it triggers is delivered in this same loop if it is already due.
        if (dev <= untilUs && dev <= host)
            deliverToDevices();
        else if (host <= untilUs)
            deliverToHost();
        else
            break;
    }
}

void SimLine::deliverToDevices()
{
    const WireSymbol s = m_toDevice.front();
    m_toDevice.pop_front();
    bool framingError = false;
    // A device may attach or detach others while it handles a character.
    const std::vector<SimDevice *> devices = m_devices;
    for (SimDevice *d : devices) {
        Sender sender(*this, d->deviceName(), s.endUs);
        if (!d->receive(s, sender))
            framingError = true;
    }
    m_trace.push_back({Direction::ToDevice, s, framingError, QString()});
}

void SimLine::deliverToHost()
{
    Outgoing o = std::move(m_toHost.front());
    m_toHost.pop_front();
    // Only the rate decides whether the host takes the byte; the ninth bit is ignored.
    const bool framingError = o.symbol.baud != m_baud;
    if (m_open && !framingError)
        m_rx.push_back({o.symbol.byte, o.symbol.startUs, o.symbol.endUs});
    m_trace.push_back({Direction::ToHost, o.symbol, framingError, std::move(o.device)});
}

void SimLine::scheduleToHost(uint8_t byte, Parity ninth, int baud, int64_t notBeforeUs, const QString &device)
{
    Outgoing o;
    o.symbol.byte = byte;
    o.symbol.ninth = ninth;
    o.symbol.baud = baud;
    // Answers are serialised: each one starts no earlier than the end of the previous character
    // toward the host.
    o.symbol.startUs = std::max(notBeforeUs, m_hostLineFreeUs);
    o.symbol.endUs = o.symbol.startUs + symbolTimeUs(ninth, baud);
    o.device = device;
    m_hostLineFreeUs = o.symbol.endUs;
    m_toHost.push_back(std::move(o));
}

int64_t SimLine::nextEventUs() const
{
    int64_t t = kNever;
    if (!m_toDevice.empty())
        t = std::min(t, m_toDevice.front().endUs);
    if (!m_toHost.empty())
        t = std::min(t, m_toHost.front().symbol.endUs);
    if (!m_pending.empty())
        t = std::min(t, std::max(m_txFreeUs, m_pending.front().queuedUs) + symbolTimeUs(m_parity, m_baud));
    return t;
}

} // namespace kvelto
