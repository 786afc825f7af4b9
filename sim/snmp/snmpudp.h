#pragma once
// An emulated network scanner served on a UDP socket, in real time, for
// kvelto-sim: datagrams in, the agent's answers out when they are due.

#include "sim/snmp/snmpagent.h"

#include <QString>
#include <deque>
#include <memory>
#include <sys/socket.h>

namespace kvelto::snmpsim {

// "dork53" or "dork55" with demo content; null for another name.
std::unique_ptr<SnmpAgent> makeDemoAgent(const QString &name);
QStringList agentKinds();

class UdpAgentEndpoint {
public:
    UdpAgentEndpoint(QString name, std::unique_ptr<SnmpAgent> agent);
    ~UdpAgentEndpoint();
    UdpAgentEndpoint(const UdpAgentEndpoint &) = delete;
    UdpAgentEndpoint &operator=(const UdpAgentEndpoint &) = delete;

    // "[HOST:]PORT": HOST an IPv4 address (127.0.0.1 unless given); port 0
    // takes a free one.
    bool bind(const QString &where, QString *error);
    // "udp:127.0.0.1:16161": the address for a device list is what follows "udp:".
    QString where() const;
    const QString &name() const { return m_name; }
    SnmpAgent &agent() { return *m_agent; }

    int fd() const { return m_fd; }
    // Takes every datagram waiting on the socket.
    void readDatagrams(int64_t nowUs);
    int64_t nextDueUs() const;
    void sendDue(int64_t nowUs);

private:
    struct Pending {
        int64_t dueUs;
        sockaddr_storage to;
        socklen_t toLength;
        Bytes datagram;
    };
    QString m_name;
    std::unique_ptr<SnmpAgent> m_agent;
    int m_fd = -1;
    std::deque<Pending> m_pending;
};

} // namespace kvelto::snmpsim
