// The SNMP version 1 codec and client of the network scanners, byte by byte.

#include "drivers/snmp/ber.h"
#include "drivers/snmp/snmpclient.h"
#include "exchange/clock.h"

#include <gtest/gtest.h>

#include <deque>

using namespace kvelto;
using namespace kvelto::snmp;

namespace {

// Checks the SNMP version 1 message codec, the text form of object identifiers, host and port
// parsing, and the retrying client. The codec tests compare encodeMessage with hand-laid BER
// octets and decode the result back to an equal Message. They then feed damaged copies to
// decodeMessage, and each copy must be refused as a whole. The client tests swap the network for
// ScriptedLink, which decodes every request, lets a per-test onSend callback queue timed answers,
// and hands them out in time order on a VirtualClock, so timeouts cost no real time. responseTo
// builds those answers from the request itself, so names and community match unless a case changes
// them.
Bytes community(const char *text) { return Bytes(text, text + std::strlen(text)); }

// Every product OID shares this prefix and differs only in its last arc. For n up to 127 that arc
// is one octet, so each encoded name takes 14 octets: tag, length and 12 content octets.
Oid productOid(uint32_t n) { return {1, 3, 6, 1, 4, 1, 32473, 20, 3, 2, n}; }

TEST(SnmpBer, GetRequestOfOneProductByteByByte)
{
    Message m;
    m.community = community("mivolt");
    m.pdu.type = tag::GetRequest;
    m.pdu.requestId = 0x1234;
    m.pdu.bindings = {{productOid(29), Value::null()}};
    // The lengths nest. The binding holds the 14-octet OID and the 2-octet NULL (16 = 0x10). The
    // bindings list adds one 2-octet header (18 = 0x12). The PDU content is request id 4, error
    // status 3, index 3 and the 20-octet list (30 = 0x1E). The message is version 3, community 8
    // and the 32-octet PDU (43 = 0x2B). In the OID, 1.3 folds into 0x2B (40×1+3), and 32473 spans
    // three base-128 groups, 0x81 0xFD 0x59, with the top bit set on all but the last.
    const Bytes want{
        0x30, 0x2B,                                     // message
        0x02, 0x01, 0x00,                               // version 1
        0x04, 0x06, 'm', 'i', 'v', 'o', 'l', 't',       // community
        0xA0, 0x1E,                                     // GetRequest
        0x02, 0x02, 0x12, 0x34,                         // request id
        0x02, 0x01, 0x00, 0x02, 0x01, 0x00,             // error status, index
        0x30, 0x12, 0x30, 0x10,                         // bindings, one binding
        0x06, 0x0C, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59, 0x14, 0x03, 0x02, 0x1D, // ...32473.20.3.2.29
        0x05, 0x00,                                     // NULL
    };
    const std::optional<Bytes> got = encodeMessage(m);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
    // Decoding the encoder's own output must give an equal Message, so no field is lost or changed
    // in a round trip.
    const std::optional<Message> back = decodeMessage(*got);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
}

TEST(SnmpBer, IntegersInTheirShortestTwosComplement)
{
    // Only the content octets are compared, without tag and length. The shortest two's complement
    // must keep the sign bit right: 128 needs a leading 0x00 to stay positive, -129 needs 0xFF
    // before 0x7F to stay negative, and 127 and -128 each fit one octet.
    const struct {
        int64_t v;
        Bytes content;
    } cases[] = {
        {0, {0x00}}, {127, {0x7F}}, {128, {0x00, 0x80}}, {256, {0x01, 0x00}}, {-1, {0xFF}},
        {-128, {0x80}}, {-129, {0xFF, 0x7F}}, {INT32_MAX, {0x7F, 0xFF, 0xFF, 0xFF}},
        {INT32_MIN, {0x80, 0x00, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        const Value v = Value::integer(c.v);
        EXPECT_EQ(v.content, c.content) << c.v;
        EXPECT_EQ(v.toInteger(), c.v);
    }
    // An INTEGER with no content octets gives no integer rather than zero, and so does a value
    // carrying another tag.
    EXPECT_FALSE((Value{tag::Integer, {}}.toInteger()));
    EXPECT_FALSE(Value::octets(Bytes{1}).toInteger());
}

TEST(SnmpBer, ABlockOfBindingsTakesALongFormLength)
{
    Message m;
    m.community = community("qorvex");
    m.pdu.type = tag::SetRequest;
    m.pdu.requestId = 77;
    // Each binding is 50 octets: a 14-octet name, a 34-octet value and a 2-octet header. The 28
    // bindings alone fill 1400 octets, which pushes every enclosing length past the one-octet
    // short form.
    for (uint32_t n = 1; n <= 28; ++n)
        m.pdu.bindings.push_back({productOid(n), Value::octets(Bytes(32, uint8_t(n)))});
    const std::optional<Bytes> got = encodeMessage(m);
    ASSERT_TRUE(got);
    ASSERT_GT(got->size(), 1000u);
    EXPECT_EQ((*got)[0], 0x30);
    EXPECT_EQ((*got)[1], 0x82); // two length octets
    // The two length octets are big-endian and count everything after the 4-octet header.
    EXPECT_EQ(size_t((*got)[2]) << 8 | (*got)[3], got->size() - 4);
    const std::optional<Message> back = decodeMessage(*got);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);

    // A length of 0x81 nn is as good as the short form.
    const Bytes longNull{0x30, 0x81, 0x1A, 0x02, 0x01, 0x00, 0x04, 0x01, 'x', 0xA2, 0x12, 0x02, 0x01, 0x05,
                         0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x07, 0x30, 0x05, 0x06, 0x01, 0x2B, 0x05, 0x00};
    // 0x81 0x1A announces 26 content octets in long form, although 26 would fit the short form.
    // The decoder takes it, and the lone OID octet 0x2B reads back as 1.3.
    const std::optional<Message> r = decodeMessage(longNull);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pdu.type, tag::GetResponse);
    EXPECT_EQ(r->pdu.requestId, 5);
    EXPECT_EQ(oidText(r->pdu.bindings.at(0).name), QStringLiteral("1.3"));
}

TEST(SnmpBer, MalformedMessagesAreRefusedWhole)
{
    Message m;
    m.community = community("mivolt");
    m.pdu.type = tag::GetResponse;
    m.pdu.requestId = 9;
    m.pdu.bindings = {{productOid(1), Value::octets(Bytes{1, 2, 3})}};
    // good begins with 30 LL 02 01 00 04 06 and the six community octets, so octet 13 is the PDU
    // tag. It ends with the OID's last arc 0x01 and the value 04 03 01 02 03, which is where the
    // offsets below point.
    const Bytes good = *encodeMessage(m);
    ASSERT_TRUE(decodeMessage(good));

    // Copies good and replaces a single octet, so each case differs from a valid message in one
    // place only.
    auto changed = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes cut = good;
    cut.pop_back();
    const Bytes cases[] = {
        {},
        cut,                     // the value runs past the end
        trailing,                // octets after the message
        changed(0, 0x31),        // not a SEQUENCE
        changed(1, 0x80),        // indefinite length
        changed(1, 0x85),        // five length octets
        changed(2, 0x04),        // version not an INTEGER
        changed(13, 0x30),       // no PDU tag
        changed(good.size() - 4, 0x7F), // the value claims more than its binding holds
        {0x30, 0x03, 0x02, 0x01}, // an element longer than its container
    };
    // The streamed index shows which case decoded when it should not have.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_FALSE(decodeMessage(cases[i])) << i;

    // An OID whose last octet says more follows.
    Bytes oidCut = good;
    const size_t oidEnd = good.size() - 6; // before the value 04 03 01 02 03
    ASSERT_EQ(oidCut[oidEnd], 0x01);
    // 0x81 sets the continuation bit on the OID's final octet, so an arc is still open when the
    // OID's stated length runs out.
    oidCut[oidEnd] = 0x81;
    EXPECT_FALSE(decodeMessage(oidCut));
}

TEST(SnmpBer, ObjectIdentifierText)
{
    EXPECT_EQ(parseOid(u"1.3.6.1.4.1.32473.20.3.8.5000"), (Oid{1, 3, 6, 1, 4, 1, 32473, 20, 3, 8, 5000}));
    EXPECT_EQ(oidText({1, 3, 6, 1, 4, 1, 32473, 20, 3, 7, 1}), QStringLiteral("1.3.6.1.4.1.32473.20.3.7.1"));
    // Each of these must give an empty Oid: empty text, a single arc, an empty arc, a trailing
    // dot, a first arc of 3, a second arc of 40 under first arc 1, a letter, an arc beyond 32 bits
    // and a sign.
    for (const char16_t *bad : {u"", u"1", u"1..3", u"1.3.", u"3.1", u"1.40", u"1.3.x", u"1.3.4294967296", u"1.-3"})
        EXPECT_TRUE(parseOid(bad).empty()) << QString::fromUtf16(bad).toStdString();
    // Arcs of 32 bits travel in five groups.
    Message m;
    // Under first arc 2 the second arc may pass 39. The first two arcs fold into 2×40+999 = 1079,
    // which takes two groups, and 4294967295 uses all 32 bits, so it needs five 7-bit groups.
    m.pdu.bindings = {{{2, 999, 4294967295u}, Value::null()}};
    const std::optional<Message> back = decodeMessage(*encodeMessage(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pdu.bindings[0].name, (Oid{2, 999, 4294967295u}));
}

TEST(SnmpAddress, HostAndPort)
{
    // A missing port means 161, and surrounding spaces are trimmed. An IPv6 address takes a port
    // only inside brackets, so fe80::1 is all host. An empty port, port 0, a port above 65535, or
    // text after the bracket that is not :port all fail.
    const struct {
        const char *text;
        bool ok;
        const char *host;
        uint16_t port;
    } cases[] = {
        {"192.168.1.20", true, "192.168.1.20", 161},
        {"192.168.1.20:16161", true, "192.168.1.20", 16161},
        {" scanner.local ", true, "scanner.local", 161},
        {"[::1]:1161", true, "::1", 1161},
        {"fe80::1", true, "fe80::1", 161},
        {"", false, "", 0},
        {"10.0.0.1:", false, "", 0},
        {"10.0.0.1:0", false, "", 0},
        {"10.0.0.1:70000", false, "", 0},
        {"[::1]x", false, "", 0},
    };
    for (const auto &c : cases) {
        QString host;
        uint16_t port = 0;
        // Host and port are checked only on success, because a failing call makes no promise about
        // them.
        ASSERT_EQ(splitHostPort(QString::fromUtf8(c.text), host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, QString::fromUtf8(c.host)) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    // For this text no link object is made, and the caller gets null.
    EXPECT_EQ(openUdpLink(QStringLiteral("no host here:1")), nullptr);
}

// A peer that answers what the test scripts, on a virtual clock.
class ScriptedLink : public DatagramLink {
public:
    // A datagram that receive will hand out once the virtual clock reaches atUs.
    struct Arrival {
        int64_t atUs;
        Bytes datagram;
    };
    std::vector<Message> sent;
    std::deque<Arrival> arrivals;
    // Called for each request sent: may queue arrivals.
    std::function<void(const Message &, int64_t nowUs)> onSend;
    // send reads it, so it must be set before the client's first request.
    VirtualClock *clock = nullptr;

    // Every outgoing datagram must decode, or the test fails. After onSend has queued its answers,
    // the stable sort puts all pending arrivals in time order, and arrivals with equal times keep
    // the order they were queued in.
    bool send(std::span<const uint8_t> d) override
    {
        std::optional<Message> m = decodeMessage(d);
        EXPECT_TRUE(m);
        sent.push_back(*m);
        if (onSend)
            onSend(*m, clock->nowUs());
        std::stable_sort(arrivals.begin(), arrivals.end(), [](auto &a, auto &b) { return a.atUs < b.atUs; });
        return true;
    }
    // Hands out the earliest arrival that is due by the deadline, first advancing the caller's
    // clock to its time. Otherwise it advances the clock to the deadline and reports nothing,
    // which is how a client timeout passes without real waiting.
    std::optional<Bytes> receive(Clock &c, int64_t deadlineUs) override
    {
        if (!arrivals.empty() && arrivals.front().atUs <= deadlineUs) {
            c.sleepUs(arrivals.front().atUs - c.nowUs());
            Bytes d = std::move(arrivals.front().datagram);
            arrivals.pop_front();
            return d;
        }
        c.sleepUs(deadlineUs - c.nowUs());
        return std::nullopt;
    }
};

// Copies the request and turns it into a GetResponse with the given id and error status. Every
// binding's value is replaced by size octets of fill, so a test can tell answers apart by their
// fill byte.
Bytes responseTo(const Message &request, int32_t id, uint8_t fill, size_t size = 4, int32_t status = 0)
{
    Message r = request;
    r.pdu.type = tag::GetResponse;
    r.pdu.requestId = id;
    r.pdu.errorStatus = status;
    for (VarBind &b : r.pdu.bindings)
        b.value = Value::octets(Bytes(size, fill));
    return *encodeMessage(r);
}

TEST(SnmpClient, TakesOnlyTheAnswerToTheCurrentAttempt)
{
    VirtualClock clock;
    ScriptedLink link;
    link.clock = &clock;
    // The first attempt is answered late, during the second; a stale copy and
    // a late answer to attempt 1 arrive before the one for attempt 2.
    link.onSend = [&](const Message &m, int64_t now) {
        // Attempt 1 leaves at 0 s and its answer is scheduled at 5.5 s, after the 5-second wait
        // ends at 5.0 s and attempt 2 has been sent.
        if (link.sent.size() == 1) {
            link.arrivals.push_back({now + 5'500'000, responseTo(m, m.pdu.requestId, 0x11)});
        } else {
            // For attempt 2, sent at 5.0 s: at 5.0001 s comes an answer whose id differs in the
            // low bit, at 5.5 s the late answer to attempt 1, and at 5.9 s the right answer.
            link.arrivals.push_back({now + 100, responseTo(m, m.pdu.requestId ^ 1, 0x22)});
            link.arrivals.push_back({now + 900'000, responseTo(m, m.pdu.requestId, 0x33)});
        }
    };
    Client client(link, clock);
    // The arguments are the community, the names, 4 to match the answers' 4-octet values (a
    // 3-octet value is refused below), 5000 as the per-attempt wait (the 5-second step on the
    // clock), and 2 attempts.
    const auto values = client.get(community("mivolt"), {productOid(1)}, 4, 5000, 2);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->at(0), Bytes(4, 0x33));
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_NE(link.sent[0].pdu.requestId, link.sent[1].pdu.requestId);
    // A reading of 5.9 s shows that the client skipped both earlier datagrams and stopped at the
    // third, instead of waiting out attempt 2.
    EXPECT_EQ(clock.nowUs(), 5'900'000);
}

TEST(SnmpClient, ErrorStatusShortValuesAndOtherCommunitiesFailTheAttempt)
{
    const struct {
        const char *what;
        std::function<Bytes(const Message &)> answer;
        Client::Outcome outcome;
    } cases[] = {
        {"error status", [](const Message &m) { return responseTo(m, m.pdu.requestId, 1, 4, GenErr); },
         Client::Outcome::Refused},
        {"short value", [](const Message &m) { return responseTo(m, m.pdu.requestId, 1, 3); }, Client::Outcome::Refused},
        {"another community",
         [](const Message &m) {
             Message r = m;
             r.community = community("public");
             r.pdu.type = tag::GetResponse;
             return *encodeMessage(r);
         },
         Client::Outcome::NoAnswer},
        {"a request, not a response",
         [](const Message &m) { return *encodeMessage(m); }, Client::Outcome::NoAnswer},
        {"garbage", [](const Message &) { return Bytes{0x30, 0x00}; }, Client::Outcome::NoAnswer},
    };
    for (const auto &c : cases) {
        VirtualClock clock;
        ScriptedLink link;
        link.clock = &clock;
        // Each request is answered 10 µs after it is sent.
        link.onSend = [&](const Message &m, int64_t now) { link.arrivals.push_back({now + 10, c.answer(m)}); };
        Client client(link, clock);
        Client::Outcome outcome{};
        // Each case still sends two requests, since a bad answer fails only that attempt. Refused
        // marks a matching response that carried an error status or a short value. NoAnswer covers
        // datagrams that are ignored: another community, a request instead of a response, or
        // octets that do not decode.
        EXPECT_FALSE(client.get(community("mivolt"), {productOid(1)}, 4, 5000, 2, &outcome)) << c.what;
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(link.sent.size(), 2u) << c.what;
    }
}

TEST(SnmpClient, RequestIdsChangeEveryTime)
{
    int32_t last = newRequestId();
    for (int i = 0; i < 1000; ++i) {
        const int32_t id = newRequestId();
        // Ids stay positive, and each one differs from the one just before it.
        EXPECT_GT(id, 0);
        EXPECT_NE(id, last);
        last = id;
    }
}

} // namespace
