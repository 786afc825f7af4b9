/*
 * Connects the SNMP drivers to an emulated agent inside the test process, driven by a virtual
 * clock. The constructor installs a link factory that records each requested address and returns a
 * Link bound to this harness. Each Link hands every sent datagram straight to the agent and keeps
 * the answers in a queue ordered by the virtual time they become due. A receive advances the clock
 * to that time, or to the deadline.
 */
#pragma once
// The drivers of the network scanners talking to the emulated agent in
// process, on a virtual clock: every link the drivers open reaches the agent;
// answers arrive when their delay has passed, late ones during later waits.

#include "drivers/snmp/netscanners.h"
#include "drivers/snmp/snmpclient.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "sim/snmp/snmpagent.h"

#include <algorithm>
#include <deque>

namespace kvelto::test {

class AgentHarness {
public:
    explicit AgentHarness(int kind) : agent(kind), device(env)
    {
        env.clock = &clock;
        registerSnmpDrivers();
        // The factory captures this, so the harness must outlive every link it hands out; the
        // destructor removes the factory again.
        snmp::setLinkFactory([this](const QString &address) -> std::unique_ptr<snmp::DatagramLink> {
            addresses.push_back(address);
            return std::make_unique<Link>(*this);
        });
        device.Kind = kind;
        device.IPAddress = QStringLiteral("192.0.2.53");
    }
    // Tests that call setLinkFactory themselves are undone here too.
    ~AgentHarness() { snmp::setLinkFactory({}); }

    VirtualClock clock;
    snmpsim::SnmpAgent agent;
    DeviceEnvironment env;
    TDevice device;
    QStringList addresses;
    int datagramsSent = 0;

private:
    class Link : public snmp::DatagramLink {
    public:
        explicit Link(AgentHarness &h) : m_h(h) {}
        bool send(std::span<const uint8_t> d) override
        {
            ++m_h.datagramsSent;
            for (snmpsim::Answer &a : m_h.agent.handle(d))
                m_queue.push_back({m_h.clock.nowUs() + a.delayUs, std::move(a.datagram)});
            // A stable sort keeps answers due at the same time in the order the agent produced
            // them.
            std::stable_sort(m_queue.begin(), m_queue.end(), [](auto &x, auto &y) { return x.first < y.first; });
            return true;
        }
        std::optional<snmp::Bytes> receive(Clock &c, int64_t deadlineUs) override
        {
            // An answer due after the deadline stays queued, so a later receive can still take it
            // as a late answer.
            if (!m_queue.empty() && m_queue.front().first <= deadlineUs) {
                c.sleepUs(m_queue.front().first - c.nowUs());
                snmp::Bytes d = std::move(m_queue.front().second);
                m_queue.pop_front();
                return d;
            }
            // Nothing due in time: the whole wait until the deadline is spent on the clock before
            // reporting no answer.
            c.sleepUs(deadlineUs - c.nowUs());
            return std::nullopt;
        }

    private:
        AgentHarness &m_h;
        std::deque<std::pair<int64_t, snmp::Bytes>> m_queue;
    };
};

} // namespace kvelto::test
