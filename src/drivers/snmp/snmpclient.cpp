/*
 * Sends SNMP requests over a DatagramLink and matches their answers, with a UDP implementation of
 * the link underneath. openLink uses a LinkFactory installed through setLinkFactory when one is
 * set; otherwise it resolves the address through splitHostPort and openUdpLink. Client::get and
 * Client::set repeat Client::attempt up to the caller's count. Each attempt encodes a message with
 * a fresh id from newRequestId, sends it once, then reads datagrams until one matches or the
 * attempt's deadline on the Clock passes. The factory and the last request id are process-wide
 * statics shared by every client.
 */
#include "drivers/snmp/snmpclient.h"

#include "exchange/clock.h"

#include <algorithm>
#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace kvelto::snmp {

namespace {

// The largest UDP payload; receive allocates this much so no datagram is cut short, then shrinks
// the buffer to the real length.
constexpr size_t MaxDatagram = 65535;

class UdpLink final : public DatagramLink {
public:
    explicit UdpLink(int fd) : m_fd(fd) {}
    ~UdpLink() override { ::close(m_fd); }

    bool send(std::span<const uint8_t> datagram) override
    {
        for (;;) {
            // MSG_NOSIGNAL stops a send on a broken socket from raising SIGPIPE. On a datagram
            // socket a short count is reported as failure rather than continued, and EINTR or
            // ECONNREFUSED sends the whole datagram again.
            const ssize_t n = ::send(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
            if (n >= 0)
                return size_t(n) == datagram.size();
            // A port-unreachable notice from an earlier datagram surfaces here once.
            if (errno != EINTR && errno != ECONNREFUSED)
                return false;
        }
    }

    std::optional<Bytes> receive(Clock &clock, int64_t deadlineUs) override
    {
        Bytes buf(MaxDatagram);
        for (;;) {
            const int64_t left = deadlineUs - clock.nowUs();
            pollfd p{m_fd, POLLIN, 0};
            // The remaining microseconds are rounded up to whole milliseconds, so a wait of 1..999
            // us still sleeps 1 ms instead of spinning with 0. Example: 2500 us left gives (2500 +
            // 999) / 1000 = 3 ms. Each poll is capped at 60000 ms, and the loop then recomputes
            // what is left. Once the deadline has passed, poll runs with 0, so a datagram already
            // queued is still returned.
            const int rc = ::poll(&p, 1, left > 0 ? int(std::min<int64_t>((left + 999) / 1000, 60000)) : 0);
            if (rc < 0 && errno == EINTR)
                continue;
            // rc 0 is the time-out; a poll error other than EINTR also ends the wait empty.
            if (rc <= 0)
                return std::nullopt;
            // The socket is non-blocking, so an EAGAIN here after poll reported input goes back to
            // poll instead of blocking.
            const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
            if (n >= 0) {
                buf.resize(size_t(n));
                return buf;
            }
            // Refused or interrupted: keep waiting for the deadline.
            if (errno != EINTR && errno != ECONNREFUSED && errno != EAGAIN)
                return std::nullopt;
        }
    }

private:
    int m_fd;
};

// A function-local static is constructed on first use, whatever the order of static
// initialisation; it starts empty, which selects UDP.
LinkFactory &factory()
{
    static LinkFactory f;
    return f;
}

// The values a response must carry for the requested names.
std::optional<std::vector<Bytes>> valuesOf(const Message &response, const std::vector<Oid> &names, size_t minSize)
{
    std::vector<Bytes> out;
    out.reserve(names.size());
    for (const Oid &name : names) {
        // Each requested name is looked up anywhere in the response, so the answer's order need
        // not match the request; if a name appears twice, the first binding wins. The output keeps
        // the order of `names`, and a single missing, non-octet or too-short value makes the whole
        // result empty.
        const auto it = std::find_if(response.pdu.bindings.begin(), response.pdu.bindings.end(),
                                     [&](const VarBind &b) { return b.name == name; });
        if (it == response.pdu.bindings.end() || !it->value.isOctets() || it->value.content.size() < minSize)
            return std::nullopt;
        out.push_back(it->value.content);
    }
    return out;
}

} // namespace

bool splitHostPort(const QString &address, QString &host, uint16_t &port)
{
    const QString a = address.trimmed();
    QString portText;
    // Bracketed form: "[::1]:162" gives host "::1" and port 162. Text after ']' must be empty or
    // begin with ':'.
    if (a.startsWith(QLatin1Char('['))) {
        const qsizetype close = a.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = a.mid(1, close - 1);
        const QString rest = a.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            portText = rest.mid(1);
        }
    } else if (a.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = a.indexOf(QLatin1Char(':'));
        host = a.left(colon);
        portText = a.mid(colon + 1);
    } else {
        host = a; // a name, an IPv4 address or a bare IPv6 address
    }
    port = DefaultPort;
    // A trailing colon with no digits ("host:") still enters this branch, and toUInt of empty text
    // fails, so that form is rejected.
    if (portText.size() > 0 || a.endsWith(QLatin1Char(':'))) {
        bool ok = false;
        const uint v = portText.toUInt(&ok, 10);
        if (!ok || v < 1 || v > 65535)
            return false;
        port = uint16_t(v);
    }
    // Inputs such as "[]" or ":161" parse but leave the host empty, and are refused here.
    return !host.isEmpty();
}

std::unique_ptr<DatagramLink> openUdpLink(const QString &address)
{
    QString host;
    uint16_t port = 0;
    if (!splitHostPort(address, host, port))
        return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // The port is always passed as digits, so AI_NUMERICSERV skips any service-name lookup.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &list) != 0)
        return nullptr;
    int fd = -1;
    // Resolved addresses are tried in order until a socket both opens and connects. Connecting a
    // UDP socket fixes its peer, so send and recv need no address and the kernel drops datagrams
    // from other sources.
    for (addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0)
        return nullptr;
    return std::make_unique<UdpLink>(fd);
}

void setLinkFactory(LinkFactory f) { factory() = std::move(f); }

std::unique_ptr<DatagramLink> openLink(const QString &address)
{
    return factory() ? factory()(address) : openUdpLink(address);
}

int32_t newRequestId()
{
    static std::mt19937 gen{std::random_device{}()};
    static int32_t last = 0;
    // The range 1..INT32_MAX never yields 0 or a negative id. Redrawing while the draw equals the
    // previous id guarantees that consecutive calls differ.
    std::uniform_int_distribution<int32_t> dist(1, INT32_MAX);
    int32_t id;
    do
        id = dist(gen);
    while (id == last);
    last = id;
    return id;
}

std::optional<Message> Client::attempt(const Bytes &community, uint8_t type, const std::vector<VarBind> &bindings,
                                       int timeoutMs)
{
    Message request;
    request.community = community;
    request.pdu.type = type;
    request.pdu.requestId = newRequestId();
    request.pdu.bindings = bindings;
    const std::optional<Bytes> bytes = encodeMessage(request);
    // The deadline is taken before sending, so the time the send takes counts against timeoutMs.
    const int64_t deadline = m_clock.nowUs() + int64_t(timeoutMs) * 1000;
    // An encoding failure or a failed send ends the attempt at once, without waiting; the caller
    // counts it as a used attempt.
    if (!bytes || !m_link.send(*bytes))
        return std::nullopt;
    // Datagrams that fail to decode, or that carry another version (0 is SNMPv1 on the wire),
    // community, PDU type or request id, are dropped, and the wait continues until the same
    // deadline.
    while (std::optional<Bytes> datagram = m_link.receive(m_clock, deadline)) {
        std::optional<Message> m = decodeMessage(*datagram);
        if (m && m->version == 0 && m->community == community && m->pdu.type == tag::GetResponse
            && m->pdu.requestId == request.pdu.requestId)
            return m;
    }
    return std::nullopt;
}

std::optional<std::vector<Bytes>> Client::get(const Bytes &community, const std::vector<Oid> &names, size_t minSize,
                                              int timeoutMs, int attempts, Outcome *outcome)
{
    std::vector<VarBind> bindings;
    for (const Oid &name : names)
        bindings.push_back({name, Value::null()});
    // The outcome starts at NoAnswer and becomes Refused once any attempt gets a matching
    // response; later silent attempts do not reset it. Example: with three attempts, where the
    // first is answered with a nonzero error status and the other two are silent, the outcome is
    // Refused.
    Outcome result = Outcome::NoAnswer;
    // attempts <= 0 sends nothing and reports NoAnswer.
    for (int i = 0; i < attempts; ++i) {
        const std::optional<Message> m = attempt(community, tag::GetRequest, bindings, timeoutMs);
        if (!m)
            continue;
        result = Outcome::Refused;
        if (m->pdu.errorStatus != NoError)
            continue;
        // A response without an error status but with missing or short values is retried like an
        // error response.
        if (std::optional<std::vector<Bytes>> values = valuesOf(*m, names, minSize)) {
            if (outcome)
                *outcome = Outcome::Ok;
            return values;
        }
    }
    if (outcome)
        *outcome = result;
    return std::nullopt;
}

bool Client::set(const Bytes &community, const std::vector<VarBind> &bindings, int timeoutMs, int attempts)
{
    for (int i = 0; i < attempts; ++i) {
        const std::optional<Message> m = attempt(community, tag::SetRequest, bindings, timeoutMs);
        // Only the error status is judged; the values echoed in the response are not compared with
        // the request.
        if (m && m->pdu.errorStatus == NoError)
            return true;
    }
    return false;
}

} // namespace kvelto::snmp
