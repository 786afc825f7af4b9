/*
 * Puts an SnmpAgent on a nonblocking UDP socket and gives the demo agents their starting data.
 * readDatagrams() drains the socket and queues the agent's answers in m_pending ordered by due
 * time. nextDueUs() tells a caller how long it may wait, and sendDue() sends whatever has come
 * due, which is how the agent's answer delays take effect.
 */
#include "sim/snmp/snmpudp.h"

#include <QDate>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <unistd.h>

namespace kvelto::snmpsim {

namespace {

// Writes code, price and name into a blank image in the kind's layout. On kind 11 the price is ten
// BCD digits, so 8990 gives bytes 14..18 = 00 00 00 89 90; on kind 18 it is 32-bit big-endian at
// 14..17, so 8990 gives 00 00 23 1E.
Bytes textImage(SnmpAgent &a, const std::string &code, int priceKop, const std::string &name, int section)
{
    Bytes img = a.blankImage();
    std::string c = code;
    c.insert(0, 12 - c.size(), '0');
    std::copy(c.begin(), c.end(), img.begin());
    if (a.kind() == 11) {
        // Price BCD in bytes 14..18 (10 digits, kopecks last); name already upper-case Latin.
        std::string digits = std::to_string(priceKop);
        digits.insert(0, 10 - digits.size(), '0');
        for (int i = 0; i < 5; ++i)
            img[size_t(14 + i)] = uint8_t((digits[size_t(2 * i)] - '0') << 4 | (digits[size_t(2 * i + 1)] - '0'));
        // Cut to 12 bytes here and to 17 on kind 18, so a name never reaches the section byte or
        // runs past the image.
        std::copy_n(name.begin(), std::min<size_t>(name.size(), 12), img.begin() + 19);
        img[31] = uint8_t(section);
    } else {
        img[12] = uint8_t(section);
        for (int i = 0; i < 4; ++i)
            img[size_t(14 + i)] = uint8_t(uint32_t(priceKop) >> (24 - 8 * i));
        std::copy_n(name.begin(), std::min<size_t>(name.size(), 17), img.begin() + 18);
    }
    return img;
}

// Demo content: a few products, a short tape, free sums, a barcode.
void fillDemo(SnmpAgent &a)
{
    a.setImage(1, textImage(a, "4600700001", 8990, "MILK", 1));
    a.setImage(2, textImage(a, "4600700002", 5200, "BREAD", 2));
    if (a.kind() == 11) {
        a.setAccounting(1, {0x00, 0x00, 0x20, 0x00}); // 2.000
        a.setTapeBlock(1, {0x29, 0x00, 0x04, 0x11, 0x24, 0x02, 0x00}, {{0x00, 0x00, 0x00, 0x20, 0x00}, {0x00, 0x01, 0x00, 0x10, 0x00}});
        a.setTapeBlock(2, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, {{0x80, 0x00, 0x00, 0x10, 0x00}});
    } else {
        a.setAccounting(1, {0x00, 0x20, 0x00, 0x00}); // 2.000
        a.setFreeSums(1, 23380, 0);
        a.setFreeSums(3, 15000, 1500);
        a.setBarcode("4600700001");
    }
}

} // namespace

std::unique_ptr<SnmpAgent> makeDemoAgent(const QString &name)
{
    int kind = 0;
    if (name == QLatin1String("dork53"))
        kind = 11;
    else if (name == QLatin1String("dork55"))
        kind = 18;
    else
        return nullptr;
    auto a = std::make_unique<SnmpAgent>(kind);
    fillDemo(*a);
    return a;
}

QStringList agentKinds() { return {QStringLiteral("dork53"), QStringLiteral("dork55")}; }

UdpAgentEndpoint::UdpAgentEndpoint(QString name, std::unique_ptr<SnmpAgent> agent)
    : m_name(std::move(name)), m_agent(std::move(agent))
{
}

UdpAgentEndpoint::~UdpAgentEndpoint()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UdpAgentEndpoint::bind(const QString &where, QString *error)
{
    // The last colon splits host from port; with none, the whole text is the port and the host is
    // 127.0.0.1. Port 0 lets the system choose, which where() then reports.
    const qsizetype colon = where.lastIndexOf(QLatin1Char(':'));
    const QString host = colon >= 0 ? where.left(colon) : QStringLiteral("127.0.0.1");
    bool ok = false;
    const uint port = where.mid(colon + 1).toUInt(&ok);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    if (!ok || port > 65535 || ::inet_pton(AF_INET, host.toLatin1().constData(), &addr.sin_addr) != 1) {
        *error = QStringLiteral("bad UDP address \"%1\" (expected [IPV4:]PORT)").arg(where);
        return false;
    }
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        *error = QStringLiteral("cannot listen on UDP %1: %2").arg(where, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// Reads the bound address back from the socket, so after binding port 0 it names the real port.
QString UdpAgentEndpoint::where() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return QStringLiteral("udp:%1:%2").arg(QString::fromLatin1(text)).arg(ntohs(addr.sin_port));
}

// Reads until recvfrom fails for any reason other than an interrupt, which on this nonblocking
// socket includes running out of datagrams. Each answer is queued for the sender's address, due at
// `nowUs` plus its delay.
void UdpAgentEndpoint::readDatagrams(int64_t nowUs)
{
    Bytes buf(65536);
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (Answer &a : m_agent->handle(std::span(buf).first(size_t(n))))
            m_pending.push_back({nowUs + a.delayUs, from, fromLength, std::move(a.datagram)});
        // Stable, so answers due at the same time keep the agent's order, which the stale-id fault
        // needs to send its spoiled answer first.
        std::stable_sort(m_pending.begin(), m_pending.end(),
                         [](const Pending &x, const Pending &y) { return x.dueUs < y.dueUs; });
    }
}

// The largest int64_t when nothing waits, so a caller taking the minimum over endpoints ignores an
// idle one.
int64_t UdpAgentEndpoint::nextDueUs() const
{
    return m_pending.empty() ? std::numeric_limits<int64_t>::max() : m_pending.front().dueUs;
}

void UdpAgentEndpoint::sendDue(int64_t nowUs)
{
    // Sends everything due by `nowUs` in due order; a failed send is not retried, and the answer
    // is gone like a lost datagram.
    while (!m_pending.empty() && m_pending.front().dueUs <= nowUs) {
        const Pending &p = m_pending.front();
        (void)!::sendto(m_fd, p.datagram.data(), p.datagram.size(), 0, reinterpret_cast<const sockaddr *>(&p.to),
                        p.toLength);
        m_pending.pop_front();
    }
}

} // namespace kvelto::snmpsim
