// Arbitrary bytes as SNMP messages from a network scanner. A message that
// decodes must encode again and decode to the same message. Then the bytes
// become the values of the answers the drivers of kinds 11 and 18 get:
// nothing may crash, and every value is read only within its bytes.

#include "drivers/snmp/ber.h"
#include "drivers/snmp/netscanners.h"
#include "drivers/snmp/snmpclient.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "tapechecks.h"

#include <deque>

using namespace kvelto;
using namespace kvelto::snmp;
using kvelto::fuzzing::check;

namespace {

// Answers every request with its own id and values cut from the input.
class FuzzLink : public DatagramLink {
public:
    explicit FuzzLink(std::span<const uint8_t> &data) : m_data(data) {}

    bool send(std::span<const uint8_t> d) override
    {
        std::optional<Message> m = decodeMessage(d);
        check(m.has_value(), "the drivers send well-formed requests");
        m->pdu.type = tag::GetResponse;
        for (VarBind &b : m->pdu.bindings) {
            const size_t n = m_data.empty() ? 0 : std::min<size_t>(m_data[0] % 40, m_data.size() - 1);
            b.value = Value::octets(m_data.empty() ? std::span<const uint8_t>() : m_data.subspan(1, n));
            m_data = m_data.empty() ? m_data : m_data.subspan(1 + n);
        }
        m_answers.push_back(*encodeMessage(*m));
        return true;
    }
    std::optional<Bytes> receive(Clock &clock, int64_t deadlineUs) override
    {
        if (m_answers.empty()) {
            clock.sleepUs(deadlineUs - clock.nowUs());
            return std::nullopt;
        }
        Bytes d = std::move(m_answers.front());
        m_answers.pop_front();
        return d;
    }

private:
    std::span<const uint8_t> &m_data;
    std::deque<Bytes> m_answers;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const uint8_t> in(data, size);
    if (const std::optional<Message> m = decodeMessage(in)) {
        const std::optional<Bytes> again = encodeMessage(*m);
        check(again.has_value(), "a decoded message encodes");
        const std::optional<Message> back = decodeMessage(*again);
        check(back && *back == *m, "encoded again it decodes the same");
    }

    static bool registered = (registerSnmpDrivers(), true);
    (void)registered;
    std::span<const uint8_t> rest = in;
    setLinkFactory([&rest](const QString &) { return std::make_unique<FuzzLink>(rest); });
    VirtualClock clock;
    DeviceEnvironment env;
    env.clock = &clock;
    for (int kind : {11, 18}) {
        TDevice d(env);
        d.Kind = kind;
        d.IPAddress = QStringLiteral("192.0.2.1");
        d.ProductNo = kind == 11 ? 12288 : 10001;
        d.ReadTovar();
        d.ReadUchet();
        d.KLBlockNo = 1;
        d.KLRecordNo = 1;
        d.ReadKLInfo();
        d.ReadKLRecord();
        d.ReadKLCount();
        d.ReadFreeSums();
        d.ReadBarCode();
        check(d.LastBarCode.size() <= 12, "barcode of 12 characters");
        check(d.KLCount >= 0 && d.KLCount <= 4095, "record count of 12 bits");
    }
    setLinkFactory({});
    return 0;
}
