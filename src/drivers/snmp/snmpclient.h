#pragma once
// The SNMP version 1 client of the network scanners: one request, its
// attempts and its time-out, over a datagram link.
//
// Every attempt carries a new random request id; while it waits, the client
// takes only a GetResponse with that id, version 1 and the request's
// community, so a stale or late answer to an earlier attempt or request is
// dropped. An answer with an error status other than 0, or without a value
// the caller needs (missing, not an octet string, shorter than the caller's
// layout) fails the attempt like silence does. Waits go through the Clock.

#include "drivers/snmp/ber.h"

#include <QString>
#include <functional>
#include <memory>

namespace kvelto {

class Clock;

namespace snmp {

inline constexpr uint16_t DefaultPort = 161;

// One datagram endpoint talking to one peer.
class DatagramLink {
public:
    virtual ~DatagramLink() = default;
    virtual bool send(std::span<const uint8_t> datagram) = 0;
    // The next datagram from the peer that arrives before `deadlineUs` on
    // `clock`; empty once the deadline has passed.
    virtual std::optional<Bytes> receive(Clock &clock, int64_t deadlineUs) = 0;
};

// "host", "host:port", "[v6 address]:port" or a bare IPv6 address; the port
// is 161 unless given. False for an empty host or a port outside 1..65535.
bool splitHostPort(const QString &address, QString &host, uint16_t &port);

// A UDP socket connected to the address; null when it cannot be resolved or
// opened.
std::unique_ptr<DatagramLink> openUdpLink(const QString &address);

// How the drivers reach a device address. The program uses UDP; a test
// installs its own (an in-process agent on a virtual clock). Empty restores
// UDP.
using LinkFactory = std::function<std::unique_ptr<DatagramLink>(const QString &address)>;
void setLinkFactory(LinkFactory factory);
std::unique_ptr<DatagramLink> openLink(const QString &address);

// A fresh request id, 1..2^31-1, never the one handed out just before.
int32_t newRequestId();

class Client {
public:
    // How a request ended: answered as wanted, never answered, or answered
    // with an error status or without the values wanted.
    enum class Outcome : uint8_t { Ok, NoAnswer, Refused };

    Client(DatagramLink &link, Clock &clock) : m_link(link), m_clock(clock) {}

    // GetRequest of `names` (NULL values) with `community`; the octet-string
    // value of each name in order, each at least `minSize` bytes. Empty after
    // `attempts` failed attempts of `timeoutMs` each.
    std::optional<std::vector<Bytes>> get(const Bytes &community, const std::vector<Oid> &names, size_t minSize,
                                          int timeoutMs, int attempts = 1, Outcome *outcome = nullptr);
    // SetRequest of the bindings; true when the device confirmed it with
    // error status 0.
    bool set(const Bytes &community, const std::vector<VarBind> &bindings, int timeoutMs, int attempts = 1);

private:
    // One attempt: the response with the request's id, or empty.
    std::optional<Message> attempt(const Bytes &community, uint8_t type, const std::vector<VarBind> &bindings,
                                   int timeoutMs);

    DatagramLink &m_link;
    Clock &m_clock;
};

} // namespace snmp
} // namespace kvelto
