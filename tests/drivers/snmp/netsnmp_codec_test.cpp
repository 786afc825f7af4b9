// The drivers' codec against an independent SNMP peer: net-snmp's snmpget
// and snmpset send their requests to a loopback socket, the codec reads them
// and writes the answers the tools then print.

#include "drivers/snmp/ber.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace kvelto::snmp;

namespace {

// Answers each request with `answer`, and keeps what came.
class Peer {
public:
    // Runs net-snmp's command-line tools against an in-process UDP peer built on the codec, so
    // each direction is checked by an independent implementation. Peer binds a loopback socket to
    // a port the system picks and serves from its own thread. Each datagram that decodes is stored
    // under a mutex and answered with whatever the test's answer function makes of it. tool starts
    // a tool with MIB loading switched off and with numeric, hex output, and returns its merged
    // output with whitespace collapsed. The test reads what the peer received after each tool
    // exits and matches the printed lines against the values the peer sent.
    explicit Peer(std::function<Message(const Message &)> answer) : m_answer(std::move(answer))
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        // The address was bound with port 0 so the system chooses one. getsockname reads back
        // which port it was, and the tools are pointed at it.
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // serve sees m_stop within one 50 ms poll, so join returns promptly. The socket is closed only
    // after the thread has stopped using it.
    ~Peer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

    uint16_t port = 0;
    // Returns a copy taken under the lock, since serve may still be appending from its own thread.
    std::vector<Message> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void serve()
    {
        // Large enough for any UDP datagram, so recvfrom never truncates one.
        uint8_t buf[65536];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The 50 ms timeout lets the loop recheck m_stop instead of blocking in recvfrom.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            // An empty datagram, or one that does not decode, is neither recorded nor answered.
            const std::optional<Message> m = n > 0 ? decodeMessage(std::span(buf, size_t(n))) : std::nullopt;
            if (!m)
                continue;
            {
                std::lock_guard lock(m_mutex);
                m_received.push_back(*m);
            }
            const std::optional<Bytes> out = encodeMessage(m_answer(*m));
            // If the answer cannot be encoded, nothing is sent, and the tool runs into its own
            // timeout.
            if (out)
                ::sendto(m_fd, out->data(), out->size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }

    std::function<Message(const Message &)> m_answer;
    mutable std::mutex m_mutex;
    std::vector<Message> m_received;
    int m_fd = -1;
    // Atomic because the destructor writes it on the test thread while serve reads it on its own.
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

QString tool(const QString &name, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty MIBS and a missing MIBDIRS keep the tools from loading MIB files, so output is in
    // raw numeric form whatever the host has installed.
    env.insert(QStringLiteral("MIBS"), QString());
    env.insert(QStringLiteral("MIBDIRS"), QStringLiteral("/nonexistent"));
    p.setProcessEnvironment(env);
    // The options are -v1 for version 1, -On for numeric OIDs, -Ox for hex strings, -r0 for no
    // retries and -t2 for a 2-second timeout. A missing answer therefore ends the tool after one
    // try.
    p.start(name, QStringList{QStringLiteral("-v1"), QStringLiteral("-On"), QStringLiteral("-Ox"), QStringLiteral("-r0"),
                              QStringLiteral("-t2")} + args);
    EXPECT_TRUE(p.waitForFinished(20000));
    // simplified turns the line breaks the tool puts into a long hex dump into single spaces,
    // which is the form the expected text is built in.
    return QString::fromLocal8Bit(p.readAll()).simplified();
}

TEST(SnmpCodecInterop, NetSnmpRequestsReadAndAnswersPrinted)
{
    if (QStandardPaths::findExecutable(QStringLiteral("snmpget")).isEmpty())
        GTEST_SKIP() << "the net-snmp tools (package snmp) are not installed";

    // A 300-byte value makes every length around it long-form.
    Peer peer([](const Message &m) {
        Message r = m;
        r.pdu.type = tag::GetResponse;
        // Values are filled only for a GetRequest. A set is echoed back with the values it
        // carried, so the tool prints what it sent.
        for (size_t i = 0; i < r.pdu.bindings.size(); ++i)
            if (m.pdu.type == tag::GetRequest)
                r.pdu.bindings[i].value = Value::octets(Bytes(i == 0 ? 300 : 2, uint8_t(0xA0 + i)));
        return r;
    });
    const QString at = QStringLiteral("127.0.0.1:%1").arg(peer.port);
    const QString out = tool(QStringLiteral("snmpget"), {QStringLiteral("-c"), QStringLiteral("mivolt"), at,
                                                         QStringLiteral("1.3.6.1.4.1.32473.20.3.1.10000"),
                                                         QStringLiteral("1.3.6.1.4.1.32473.20.3.6")});
    const std::vector<Message> got = peer.received();
    ASSERT_EQ(got.size(), 1u) << out.toStdString();
    const Message &get = got[0];
    // A version field of 0 is SNMP version 1 on the wire.
    EXPECT_EQ(get.version, 0);
    EXPECT_EQ(get.community, (Bytes{'m', 'i', 'v', 'o', 'l', 't'}));
    EXPECT_EQ(get.pdu.type, tag::GetRequest);
    ASSERT_EQ(get.pdu.bindings.size(), 2u);
    EXPECT_EQ(oidText(get.pdu.bindings[0].name), QStringLiteral("1.3.6.1.4.1.32473.20.3.1.10000"));
    // The second name of the get arrives with a NULL value.
    EXPECT_EQ(get.pdu.bindings[1].value, Value::null());
    QString first = QStringLiteral(".1.3.6.1.4.1.32473.20.3.1.10000 = Hex-STRING:");
    for (int i = 0; i < 300; ++i)
        first += QStringLiteral(" A0");
    EXPECT_TRUE(out.contains(first)) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral(".1.3.6.1.4.1.32473.20.3.6 = Hex-STRING: A1 A1"))) << out.toStdString();

    // "i -129" sends an INTEGER that needs two content octets, and "x 00" sends a one-octet string
    // holding zero.
    const QString set = tool(QStringLiteral("snmpset"), {QStringLiteral("-c"), QStringLiteral("qorvex"), at,
                                                         QStringLiteral("1.3.6.1.4.1.32473.20.3.5.8"), QStringLiteral("i"),
                                                         QStringLiteral("-129"), QStringLiteral("1.3.6.1.4.1.32473.20.3.3"),
                                                         QStringLiteral("x"), QStringLiteral("00")});
    const std::vector<Message> all = peer.received();
    ASSERT_EQ(all.size(), 2u) << set.toStdString();
    const Message &s = all[1];
    EXPECT_EQ(s.pdu.type, tag::SetRequest);
    ASSERT_EQ(s.pdu.bindings.size(), 2u);
    EXPECT_EQ(s.pdu.bindings[0].value.toInteger(), -129);
    EXPECT_EQ(s.pdu.bindings[1].value, Value::octets(Bytes{0}));
    // The echoed INTEGER printed as -129 shows the codec re-encoded the negative value in a form
    // the tool reads.
    EXPECT_TRUE(set.contains(QStringLiteral("INTEGER: -129"))) << set.toStdString();
}

} // namespace
