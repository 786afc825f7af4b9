/*
 * Reads and writes the agent's SNMP messages with a small BER codec. parsePacket splits the input
 * into tag-length-value nodes with nodes() and descends level by level into message, PDU and
 * bindings, decoding INTEGER and OID bodies on the way. A node that does not fit, or a wrong tag
 * or child count, yields no packet at all. buildPacket builds each level from the inside out with
 * tlv(), so every length is known before its header is written.
 */
#include "sim/snmp/agentber.h"

namespace kvelto::snmpsim {

namespace {

// `body` points into the caller's buffer, so a node is valid only while that buffer lives.
struct Node {
    uint8_t tag = 0;
    std::span<const uint8_t> body;
};

// Splits `in` into its nodes; empty when one does not fit.
std::optional<std::vector<Node>> nodes(std::span<const uint8_t> in)
{
    std::vector<Node> out;
    size_t at = 0;
    while (at < in.size()) {
        if (in.size() - at < 2)
            return std::nullopt;
        Node n;
        n.tag = in[at];
        uint64_t len = in[at + 1];
        at += 2;
        // Long form: the low seven bits count the length octets that follow; 0x80 (indefinite) and
        // counts over 4 are refused, and 0x82 0x01 0x2C gives 300.
        if (len >= 0x80) {
            const size_t count = len - 0x80;
            if (count < 1 || count > 4 || in.size() - at < count)
                return std::nullopt;
            len = 0;
            for (size_t i = 0; i < count; ++i)
                len = (len << 8) + in[at++];
        }
        // A node running past the end refuses the whole split, so a truncated datagram yields
        // nothing.
        if (len > in.size() - at)
            return std::nullopt;
        n.body = in.subspan(at, size_t(len));
        at += size_t(len);
        out.push_back(n);
    }
    return out;
}

// Two's complement with the sign taken from the first octet: {0xFF, 0x7F} gives -1 * 256 | 0x7F =
// -129.
std::optional<int64_t> number(const Node &n)
{
    if (n.tag != kInteger || n.body.empty() || n.body.size() > 8)
        return std::nullopt;
    int64_t v = int8_t(n.body[0]);
    for (size_t i = 1; i < n.body.size(); ++i)
        v = int64_t(uint64_t(v) << 8 | n.body[i]);
    return v;
}

// A last octet with the high bit set is an unfinished subidentifier. The first subidentifier packs
// two arcs: 43 gives "1.3", and 80 or more is arc 2 with the rest, so 81 gives "2.1".
std::optional<std::string> oidString(std::span<const uint8_t> b)
{
    if (b.empty() || (b.back() & 0x80))
        return std::nullopt;
    std::string s;
    uint64_t acc = 0;
    bool first = true;
    for (uint8_t byte : b) {
        acc = (acc << 7) | (byte & 0x7F);
        if (acc > 0xFFFFFFFFull + 80)
            return std::nullopt;
        if (byte & 0x80)
            continue;
        if (first) {
            const uint64_t top = acc >= 80 ? 2 : acc / 40;
            s = std::to_string(top) + "." + std::to_string(acc - top * 40);
            first = false;
        } else {
            s += "." + std::to_string(acc);
        }
        acc = 0;
    }
    return s;
}

// Uses the fewest octets: 300 becomes 0x82 0x01 0x2C.
void appendLength(Bytes &out, size_t len)
{
    if (len < 128) {
        out.push_back(uint8_t(len));
        return;
    }
    Bytes digits;
    for (; len > 0; len >>= 8)
        digits.insert(digits.begin(), uint8_t(len & 0xFF));
    out.push_back(uint8_t(0x80 + digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

Bytes tlv(uint8_t tag, const Bytes &body)
{
    Bytes out{tag};
    appendLength(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// 128 gives 0x00 0x80, the leading zero keeping it positive; -129 gives 0xFF 0x7F.
Bytes intBody(int64_t v)
{
    Bytes b;
    // Big-endian octets until the rest is only sign extension.
    for (;;) {
        b.insert(b.begin(), uint8_t(v & 0xFF));
        const int64_t rest = v >> 8;
        if ((rest == 0 && !(b.front() & 0x80)) || (rest == -1 && (b.front() & 0x80)))
            return b;
        v = rest;
    }
}

// The first two arcs merge as first * 40 + second, then each value goes out in seven-bit groups
// with the high bit on all but the last: "1.3.6" gives 0x2B 0x06, and an arc of 300 gives 0x82
// 0x2C.
Bytes oidBody(const std::string &text)
{
    std::vector<uint64_t> arcs;
    uint64_t cur = 0;
    for (char ch : text + ".") {
        if (ch == '.') {
            arcs.push_back(cur);
            cur = 0;
        } else {
            cur = cur * 10 + uint64_t(ch - '0');
        }
    }
    std::vector<uint64_t> subs{arcs[0] * 40 + (arcs.size() > 1 ? arcs[1] : 0)};
    subs.insert(subs.end(), arcs.begin() + std::min<ptrdiff_t>(2, ptrdiff_t(arcs.size())), arcs.end());
    Bytes out;
    for (uint64_t v : subs) {
        Bytes groups{uint8_t(v & 0x7F)};
        for (v >>= 7; v > 0; v >>= 7)
            groups.insert(groups.begin(), uint8_t(0x80 | (v & 0x7F)));
        out.insert(out.end(), groups.begin(), groups.end());
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

// The message must be the only node in the buffer, so trailing bytes refuse it; the version is
// only read here, and handle() checks it.
std::optional<Packet> parsePacket(std::span<const uint8_t> bytes)
{
    const auto top = nodes(bytes);
    if (!top || top->size() != 1 || (*top)[0].tag != kSeq)
        return std::nullopt;
    const auto msg = nodes((*top)[0].body);
    if (!msg || msg->size() != 3 || (*msg)[1].tag != kOctets || (*msg)[2].tag < kGet || (*msg)[2].tag > kSet)
        return std::nullopt;
    Packet p;
    const auto version = number((*msg)[0]);
    if (!version)
        return std::nullopt;
    p.version = *version;
    p.community.assign((*msg)[1].body.begin(), (*msg)[1].body.end());
    p.pduType = (*msg)[2].tag;

    const auto pdu = nodes((*msg)[2].body);
    if (!pdu || pdu->size() != 4 || (*pdu)[3].tag != kSeq)
        return std::nullopt;
    const auto id = number((*pdu)[0]), status = number((*pdu)[1]), index = number((*pdu)[2]);
    if (!id || !status || !index)
        return std::nullopt;
    p.requestId = *id;
    p.errorStatus = *status;
    p.errorIndex = *index;

    const auto list = nodes((*pdu)[3].body);
    if (!list)
        return std::nullopt;
    for (const Node &item : *list) {
        // A value keeps any tag with its raw octets in `data`; an INTEGER is also decoded into
        // `number`, and one that cannot be refuses the whole packet.
        const auto pair = item.tag == kSeq ? nodes(item.body) : std::nullopt;
        if (!pair || pair->size() != 2 || (*pair)[0].tag != kOid)
            return std::nullopt;
        const auto oid = oidString((*pair)[0].body);
        if (!oid)
            return std::nullopt;
        Binding b;
        b.oid = *oid;
        b.type = (*pair)[1].tag;
        b.data.assign((*pair)[1].body.begin(), (*pair)[1].body.end());
        if (b.type == kInteger) {
            const auto v = number((*pair)[1]);
            if (!v)
                return std::nullopt;
            b.number = *v;
        }
        p.bindings.push_back(std::move(b));
    }
    return p;
}

// Mirrors the layout parsePacket reads; a NULL binding with empty `data` comes out as 0x05 0x00.
Bytes buildPacket(const Packet &p)
{
    Bytes list;
    for (const Binding &b : p.bindings) {
        const Bytes value = b.type == kInteger ? tlv(kInteger, intBody(b.number)) : tlv(b.type, b.data);
        const Bytes pair = tlv(kSeq, concat({tlv(kOid, oidBody(b.oid)), value}));
        list.insert(list.end(), pair.begin(), pair.end());
    }
    const Bytes pdu = concat({tlv(kInteger, intBody(p.requestId)), tlv(kInteger, intBody(p.errorStatus)),
                              tlv(kInteger, intBody(p.errorIndex)), tlv(kSeq, list)});
    const Bytes community(p.community.begin(), p.community.end());
    return tlv(kSeq, concat({tlv(kInteger, intBody(p.version)), tlv(kOctets, community), tlv(p.pduType, pdu)}));
}

} // namespace kvelto::snmpsim
