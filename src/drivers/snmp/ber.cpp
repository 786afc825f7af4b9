/*
 * Encodes and decodes SNMP messages in BER. A message is a SEQUENCE of version, community and a
 * PDU holding request id, error status, error index and a SEQUENCE of bindings, each binding an
 * OID name and a value of any tag. Encoding builds the innermost contents first and wraps each
 * with putElement, because a length must be known before it is written. Decoding nests Reader
 * objects, each bounded to one element's contents, and requires every level to be used up exactly;
 * any mismatch empties the whole result. Values stay as a tag and raw content; only integers are
 * interpreted.
 */
#include "drivers/snmp/ber.h"

#include <QStringList>

namespace kvelto::snmp {

namespace {

// ---------------------------------------------------------------------------
// Encoding

void putLength(Bytes &out, size_t n)
{
    // Short form below 0x80. Otherwise 0x80 with the octet count, then the length big-endian: 300
    // gives 0x82 0x01 0x2C.
    if (n < 0x80) {
        out.push_back(uint8_t(n));
        return;
    }
    int octets = 0;
    for (size_t v = n; v != 0; v >>= 8)
        ++octets;
    out.push_back(uint8_t(0x80 | octets));
    for (int i = octets - 1; i >= 0; --i)
        out.push_back(uint8_t(n >> (8 * i)));
}

void putElement(Bytes &out, uint8_t t, std::span<const uint8_t> content)
{
    out.push_back(t);
    putLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

Bytes integerContent(int64_t v)
{
    Bytes c;
    // Eight big-endian octets are trimmed to the shortest form: 127 gives 7F, 128 gives 00 80, -1
    // gives FF. At least one octet always remains.
    for (int i = 7; i >= 0; --i)
        c.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    // Shortest two's complement: drop a leading octet that only repeats the
    // sign of the next one.
    size_t skip = 0;
    while (skip + 1 < c.size()
           && ((c[skip] == 0x00 && (c[skip + 1] & 0x80) == 0) || (c[skip] == 0xFF && (c[skip + 1] & 0x80) != 0)))
        ++skip;
    return Bytes(c.begin() + ptrdiff_t(skip), c.end());
}

void putInteger(Bytes &out, int64_t v) { putElement(out, tag::Integer, integerContent(v)); }

void putBase128(Bytes &out, uint64_t v)
{
    // Ten seven-bit groups cover 64 bits. Groups go out most significant first, with bit 7 set on
    // all but the last: 300 gives 0x82 0x2C.
    uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1)
        out.push_back(uint8_t(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

bool validOid(const Oid &oid)
{
    // Needs at least two arcs with the first from 0 to 2. The second must be below 40 unless the
    // first is 2, because the two are combined as 40 × first + second.
    return oid.size() >= 2 && oid[0] <= 2 && (oid[0] == 2 || oid[1] < 40);
}

std::optional<Bytes> oidContent(const Oid &oid)
{
    if (!validOid(oid))
        return std::nullopt;
    Bytes c;
    // 1.3.6 gives 43, then 6.
    putBase128(c, uint64_t(oid[0]) * 40 + oid[1]);
    for (size_t i = 2; i < oid.size(); ++i)
        putBase128(c, oid[i]);
    return c;
}

// ---------------------------------------------------------------------------
// Decoding: a reader over the contents of one element.

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_pos == m_bytes.size(); }

    // The next element: its tag and contents. Empty when it does not fit.
    std::optional<std::pair<uint8_t, std::span<const uint8_t>>> element()
    {
        // The tag is taken as a single octet, followed by at least one length octet.
        if (m_bytes.size() - m_pos < 2)
            return std::nullopt;
        const uint8_t t = m_bytes[m_pos++];
        size_t length = m_bytes[m_pos++];
        if (length & 0x80) {
            const size_t octets = length & 0x7F;
            // Long-form lengths of 1-4 octets only; the indefinite form (0 octets) is rejected.
            // Every length is checked against the remaining bytes, and m_pos never passes the
            // size, so the subtractions cannot wrap.
            if (octets == 0 || octets > 4 || m_bytes.size() - m_pos < octets)
                return std::nullopt; // indefinite or absurd
            length = 0;
            for (size_t i = 0; i < octets; ++i)
                length = length << 8 | m_bytes[m_pos++];
        }
        if (m_bytes.size() - m_pos < length)
            return std::nullopt;
        const std::span<const uint8_t> content = m_bytes.subspan(m_pos, length);
        m_pos += length;
        return std::pair{t, content};
    }

    std::optional<std::span<const uint8_t>> element(uint8_t wanted)
    {
        const auto e = element();
        if (!e || e->first != wanted)
            return std::nullopt;
        return e->second;
    }

    std::optional<int64_t> integer()
    {
        const auto c = element(tag::Integer);
        if (!c)
            return std::nullopt;
        // Copies the contents into a Value so the sign-extension rules of toInteger apply.
        return Value{tag::Integer, Bytes(c->begin(), c->end())}.toInteger();
    }

    std::optional<int32_t> integer32()
    {
        const std::optional<int64_t> v = integer();
        if (!v || *v < INT32_MIN || *v > INT32_MAX)
            return std::nullopt;
        return int32_t(*v);
    }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_pos = 0;
};

std::optional<Oid> decodeOid(std::span<const uint8_t> c)
{
    Oid oid;
    uint64_t v = 0;
    bool inNumber = false;
    for (size_t i = 0; i < c.size(); ++i) {
        // An 0x80 starting a subidentifier is a non-minimal leading zero group.
        if (!inNumber && c[i] == 0x80)
            return std::nullopt; // a leading zero group
        v = v << 7 | (c[i] & 0x7F);
        // The bound leaves room for a first subidentifier of 80 + 2^32 - 1, whose second arc still
        // fits 32 bits, and keeps the next shift from overflowing.
        if (v > 0xFFFFFFFFull + 80)
            return std::nullopt;
        inNumber = (c[i] & 0x80) != 0;
        if (inNumber)
            continue;
        if (oid.empty()) {
            // 43 splits into 1.3, and 100 splits into 2.20.
            const uint32_t first = v < 40 ? 0 : v < 80 ? 1 : 2;
            const uint64_t second = v - 40ull * first;
            if (second > 0xFFFFFFFFull)
                return std::nullopt;
            oid.push_back(first);
            oid.push_back(uint32_t(second));
        } else {
            if (v > 0xFFFFFFFFull)
                return std::nullopt;
            oid.push_back(uint32_t(v));
        }
        v = 0;
    }
    // A truncated last subidentifier or empty contents fail.
    if (inNumber || oid.empty())
        return std::nullopt;
    return oid;
}

bool isPdu(uint8_t t)
{
    return t == tag::GetRequest || t == tag::GetNextRequest || t == tag::GetResponse || t == tag::SetRequest;
}

} // namespace

Oid parseOid(QStringView text)
{
    Oid oid;
    for (QStringView part : text.split(u'.')) {
        bool ok = false;
        const qulonglong v = part.toULongLong(&ok, 10);
        // Empty parts ("1..2") and parts not starting with a digit are rejected. Any bad part, or
        // an OID failing validOid, returns an empty Oid.
        if (!ok || part.isEmpty() || !part.front().isDigit() || v > 0xFFFFFFFFull)
            return {};
        oid.push_back(uint32_t(v));
    }
    return validOid(oid) ? oid : Oid{};
}

QString oidText(const Oid &oid)
{
    QStringList parts;
    for (uint32_t arc : oid)
        parts << QString::number(arc);
    return parts.join(QLatin1Char('.'));
}

Value Value::integer(int64_t v) { return {tag::Integer, integerContent(v)}; }

Value Value::octets(std::span<const uint8_t> bytes) { return {tag::OctetString, Bytes(bytes.begin(), bytes.end())}; }

std::optional<int64_t> Value::toInteger() const
{
    // Empty contents and contents over eight octets are rejected.
    if (tag != tag::Integer || content.empty() || content.size() > 8)
        return std::nullopt;
    // Sign-extends from the first octet: FF 7F gives -129.
    uint64_t v = (content[0] & 0x80) ? ~uint64_t(0) : 0;
    for (uint8_t b : content)
        v = v << 8 | b;
    return int64_t(v);
}

std::optional<Bytes> encodeMessage(const Message &m)
{
    Bytes list;
    // Each binding becomes a SEQUENCE of name and value inside list. One invalid OID makes the
    // whole message fail.
    for (const VarBind &b : m.pdu.bindings) {
        const std::optional<Bytes> name = oidContent(b.name);
        if (!name)
            return std::nullopt;
        Bytes pair;
        putElement(pair, tag::ObjectId, *name);
        putElement(pair, b.value.tag, b.value.content);
        putElement(list, tag::Sequence, pair);
    }
    Bytes pdu;
    putInteger(pdu, m.pdu.requestId);
    putInteger(pdu, m.pdu.errorStatus);
    putInteger(pdu, m.pdu.errorIndex);
    putElement(pdu, tag::Sequence, list);

    Bytes body;
    putInteger(body, m.version);
    putElement(body, tag::OctetString, m.community);
    // The PDU element uses pdu.type as its tag.
    putElement(body, m.pdu.type, pdu);
    Bytes out;
    putElement(out, tag::Sequence, body);
    return out;
}

std::optional<Message> decodeMessage(std::span<const uint8_t> bytes)
{
    Reader outer(bytes);
    // The outer SEQUENCE must fill every byte; trailing data is rejected.
    const auto body = outer.element(tag::Sequence);
    if (!body || !outer.atEnd())
        return std::nullopt;
    Reader r(*body);
    Message m;
    const std::optional<int32_t> version = r.integer32();
    // Each step runs only if the one before succeeded, so the first failure carries through to the
    // check below.
    const auto community = version ? r.element(tag::OctetString) : std::nullopt;
    const auto pdu = community ? r.element() : std::nullopt;
    // The PDU tag must be one of the four accepted types, and nothing may follow the PDU.
    if (!pdu || !isPdu(pdu->first) || !r.atEnd())
        return std::nullopt;
    m.version = *version;
    m.community.assign(community->begin(), community->end());
    m.pdu.type = pdu->first;

    Reader p(pdu->second);
    const std::optional<int32_t> id = p.integer32();
    const std::optional<int32_t> status = id ? p.integer32() : std::nullopt;
    const std::optional<int32_t> index = status ? p.integer32() : std::nullopt;
    const auto list = index ? p.element(tag::Sequence) : std::nullopt;
    if (!list || !p.atEnd())
        return std::nullopt;
    m.pdu.requestId = *id;
    m.pdu.errorStatus = *status;
    m.pdu.errorIndex = *index;

    Reader l(*list);
    // An empty binding list is accepted and gives no bindings.
    while (!l.atEnd()) {
        const auto pair = l.element(tag::Sequence);
        if (!pair)
            return std::nullopt;
        Reader b(*pair);
        const auto name = b.element(tag::ObjectId);
        const std::optional<Oid> oid = name ? decodeOid(*name) : std::nullopt;
        // The value element may have any tag; its contents are copied as they are.
        const auto value = oid ? b.element() : std::nullopt;
        if (!value || !b.atEnd())
            return std::nullopt;
        m.pdu.bindings.push_back({*oid, Value{value->first, Bytes(value->second.begin(), value->second.end())}});
    }
    return m;
}

} // namespace kvelto::snmp
