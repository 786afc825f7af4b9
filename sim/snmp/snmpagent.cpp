/*
 * Serves the emulated scanner's SNMP requests from the device data held here. handle() parses and
 * admits a datagram, maps each binding's OID to a Target with resolve(), and answers a GetRequest
 * through read(). A SetRequest is checked in full with checkSet() and only then applied with
 * applySet(). The data sits in vectors and fixed arrays sized by the constructor from the kind,
 * each indexed from 1 through Target, and each counter in m_faults drops by one whenever it acts
 * on a request.
 */
#include "sim/snmp/snmpagent.h"

#include <algorithm>

namespace kvelto::snmpsim {

namespace {

constexpr int kNoSuchName = 2;
constexpr int kBadValue = 3;
constexpr int kTapeCapacity = 4096; // kind 18 records answered, end marks included
// Kind 11 record arc x lies in block (x - 1) / 1500 at record (x - 1) % 1500.
constexpr int kBlockRecords = 1500;

// "a.b.c" under the subtree -> its arcs; empty when outside or not numeric.
std::optional<std::vector<long long>> arcsUnder(const std::string &oid)
{
    // The trailing dot stops the subtree itself, and a sibling whose last arc merely starts with
    // the same digits, from matching.
    const std::string prefix = std::string(SnmpAgent::Subtree) + ".";
    if (!oid.starts_with(prefix))
        return std::nullopt;
    std::vector<long long> arcs;
    // -1 means no digit yet, so an empty arc, as in ".." or a trailing dot, is refused.
    long long cur = -1;
    for (size_t i = prefix.size(); i <= oid.size(); ++i) {
        if (i == oid.size() || oid[i] == '.') {
            if (cur < 0)
                return std::nullopt;
            arcs.push_back(cur);
            cur = -1;
        } else if (oid[i] >= '0' && oid[i] <= '9') {
            cur = (cur < 0 ? 0 : cur) * 10 + (oid[i] - '0');
            if (cur > 0xFFFFFFFFll)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return arcs;
}

} // namespace

// Any kind other than 18 becomes 11. Kind 11 holds 12288 products and kind 18 holds 25000, each
// starting as a blank image with zero accounting; every tape block's information starts as all
// 0xFF.
SnmpAgent::SnmpAgent(int kind) : m_kind(kind == 18 ? 18 : 11)
{
    const int count = m_kind == 11 ? 12288 : 25000;
    m_products.assign(size_t(count), blankImage());
    m_accounting.assign(size_t(count), {0, 0, 0, 0});
    m_blockInfo.fill({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

// Starts from spaces with the 12 code characters '0', then sets the kind's binary fields: bytes
// 12..18 and section byte 31 on kind 11, section byte 12 and price bytes 14..17 on kind 18.
Bytes SnmpAgent::blankImage() const
{
    Bytes img(imageSize(), uint8_t(' '));
    std::fill_n(img.begin(), 12, uint8_t('0'));
    if (m_kind == 11) {
        img[12] = 0;
        img[13] = 12;
        std::fill_n(img.begin() + 14, 5, uint8_t(0));
        img[31] = 1;
    } else {
        img[12] = 1;
        img[13] = 0;
        std::fill_n(img.begin() + 14, 4, uint8_t(0));
    }
    return img;
}

void SnmpAgent::setCommunities(std::string read, std::string write)
{
    m_read = std::move(read);
    m_write = std::move(write);
}

bool SnmpAgent::setImage(int n, Bytes image)
{
    // Refuses numbers outside 1..productCount() and images of another length, so every stored
    // image keeps imageSize().
    if (n < 1 || n > productCount() || image.size() != imageSize())
        return false;
    m_products[size_t(n - 1)] = std::move(image);
    return true;
}

void SnmpAgent::setTapeBlock(int block, std::array<uint8_t, 7> info, std::vector<std::array<uint8_t, 5>> records)
{
    m_blockInfo.at(size_t(block - 1)) = info;
    m_blockRecords.at(size_t(block - 1)) = std::move(records);
}

void SnmpAgent::setFreeSums(int section, int64_t sales, int64_t returns)
{
    std::array<uint8_t, 16> &b = m_freeSums.at(size_t(section - 1));
    b.fill(0);
    // Writes the low five bytes of each sum little-endian and leaves the rest zero: sales 23380
    // (0x5B54) gives b0 0x54 and b1 0x5B.
    for (int i = 0; i < 5; ++i) {
        b[size_t(i)] = uint8_t(uint64_t(sales) >> (8 * i));
        b[size_t(8 + i)] = uint8_t(uint64_t(returns) >> (8 * i));
    }
}

// Maps an OID to the object and 1-based index it names, or None. On kind 18 products and
// accountings are each split over three arcs, so 7.5 resolves to product 10005 and 10.1 to
// accounting 20001.
SnmpAgent::Target SnmpAgent::resolve(const std::string &oid) const
{
    const auto arcs = arcsUnder(oid);
    if (!arcs || arcs->empty())
        return {};
    const std::vector<long long> &a = *arcs;
    // Objects with an index: arc a[1] in 1..count, numbered from offset + 1.
    const auto indexed = [&](Object o, long long offset, long long count) -> Target {
        // An indexed object needs exactly one arc after its own, so "2" alone or "2.1.0" names
        // nothing.
        return a.size() == 2 && a[1] >= 1 && a[1] <= count ? Target{o, int(a[1] + offset)} : Target{};
    };
    const auto single = [&](Object o) { return a.size() == 1 ? Target{o, 0} : Target{}; };
    if (m_kind == 11) {
        switch (a[0]) {
        case 1: return indexed(Object::Accounting, 0, 12288);
        case 2: return indexed(Object::Product, 0, 12288);
        case 3: return indexed(Object::TapeInfo, 0, 8);
        case 4: return indexed(Object::TapeRecord, 0, 8LL * kBlockRecords);
        default: return {};
        }
    }
    switch (a[0]) {
    case 1: return indexed(Object::Product, 0, 10000);
    case 7: return indexed(Object::Product, 10000, 10000);
    case 8: return indexed(Object::Product, 20000, 5000);
    case 2: return indexed(Object::Accounting, 0, 10000);
    case 9: return indexed(Object::Accounting, 10000, 10000);
    case 10: return indexed(Object::Accounting, 20000, 5000);
    case 3: return single(Object::TapeCount);
    case 4: return indexed(Object::TapeRecord, 0, kTapeCapacity);
    case 5: return indexed(Object::FreeSums, 0, 8);
    case 6: return single(Object::Barcode);
    default: return {};
    }
}

std::optional<Bytes> SnmpAgent::read(const Target &t) const
{
    switch (t.object) {
    case Object::Product: return m_products[size_t(t.index - 1)];
    case Object::Accounting: {
        const auto &a = m_accounting[size_t(t.index - 1)];
        return Bytes(a.begin(), a.end());
    }
    case Object::TapeInfo: {
        const auto &b = m_blockInfo[size_t(t.index - 1)];
        return Bytes(b.begin(), b.end());
    }
    case Object::TapeRecord:
        if (m_kind == 11) {
            // x = 1502 is the second record of the second block; a record beyond what that block
            // was given reads as nothing, so a GetRequest gets noSuchName.
            const int block = (t.index - 1) / kBlockRecords, record = (t.index - 1) % kBlockRecords;
            const auto &records = m_blockRecords[size_t(block)];
            if (size_t(record) >= records.size())
                return std::nullopt;
            return Bytes(records[size_t(record)].begin(), records[size_t(record)].end());
        }
        if (size_t(t.index - 1) < m_tape.size())
            return Bytes(m_tape[size_t(t.index - 1)].begin(), m_tape[size_t(t.index - 1)].end());
        return Bytes(16, 0xFF);
    case Object::TapeCount: {
        // 300 records give 0x31 0x2C; the count is capped at 4095 because only 12 bits fit.
        const size_t n = std::min<size_t>(m_tape.size(), 4095);
        return Bytes{uint8_t(0x30 | (n >> 8)), uint8_t(n & 0xFF)};
    }
    case Object::FreeSums: {
        const auto &f = m_freeSums[size_t(t.index - 1)];
        return Bytes(f.begin(), f.end());
    }
    case Object::Barcode: {
        std::string code = m_barcode.substr(0, 12);
        code.insert(0, 12 - code.size(), '0');
        return Bytes(code.begin(), code.end());
    }
    case Object::None: break;
    }
    return std::nullopt;
}

// Changes nothing, so a SetRequest can be refused whole. Among tape records only kind 11's 4.1 can
// be set; tape information and the barcode cannot.
int SnmpAgent::checkSet(const Target &t, const Binding &b) const
{
    const bool zeroByte = b.type == kOctets && b.data == Bytes{0};
    const bool integerZero = b.type == kInteger && b.number == 0;
    switch (t.object) {
    case Object::Product: return b.type == kOctets && b.data.size() == imageSize() ? 0 : kBadValue;
    case Object::Accounting: return (b.type == kOctets && b.data.size() == 4) || integerZero ? 0 : kBadValue;
    case Object::TapeRecord:
        if (m_kind == 11 && t.index == 1)
            return zeroByte ? 0 : kBadValue;
        return kNoSuchName;
    case Object::TapeCount: return zeroByte ? 0 : kBadValue;
    case Object::FreeSums: return integerZero ? 0 : kBadValue;
    default: return kNoSuchName;
    }
}

void SnmpAgent::applySet(const Target &t, const Binding &b)
{
    switch (t.object) {
    case Object::Product: m_products[size_t(t.index - 1)] = b.data; break;
    case Object::Accounting: {
        auto &a = m_accounting[size_t(t.index - 1)];
        a = {0, 0, 0, 0};
        // INTEGER 0 leaves the accounting cleared; four octets replace it.
        if (b.type == kOctets)
            std::copy_n(b.data.begin(), 4, a.begin());
        break;
    }
    case Object::TapeRecord: // ДОРК - 53, 4.1: block 1 a current tape, the others empty
        m_blockInfo.fill({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        m_blockInfo[0] = {0xFF, 0x00, 0, 0, 0, 0, 0};
        for (auto &r : m_blockRecords)
            r.clear();
        m_tapeCleared = true;
        break;
    case Object::TapeCount:
        m_tape.clear();
        m_tapeCleared = true;
        break;
    case Object::FreeSums: m_freeSums[size_t(t.index - 1)].fill(0); break;
    default: break;
    }
}

Bytes SnmpAgent::answer(Packet p) const
{
    p.pduType = kResponse;
    return buildPacket(p);
}

std::vector<Answer> SnmpAgent::handle(std::span<const uint8_t> datagram)
{
    std::optional<Packet> req = parsePacket(datagram);
    // Only version 0 GetRequest and SetRequest get answers; anything else returns no datagrams.
    if (!req || req->version != 0 || (req->pduType != kGet && req->pduType != kSet))
        return {};
    const bool set = req->pduType == kSet;
    if (req->community != m_write && (set || req->community != m_read))
        return {};
    // A dropped request is neither recorded in requests() nor acted on.
    if (m_faults.drop > 0) {
        --m_faults.drop;
        return {};
    }
    m_requests.push_back(*req);

    Packet reply = *req;
    reply.errorStatus = 0;
    reply.errorIndex = 0;
    std::vector<Target> targets;
    // Stops at the first failing binding; its 1-based position becomes the error index, so a
    // failure on the second binding gives index 2.
    for (size_t i = 0; i < req->bindings.size() && reply.errorStatus == 0; ++i) {
        const Target t = resolve(req->bindings[i].oid);
        targets.push_back(t);
        std::optional<Bytes> value;
        // A GetRequest reads its value here for the reply; a SetRequest only checks, since nothing
        // may change until every binding passes.
        const int status = set ? checkSet(t, req->bindings[i]) : (value = read(t)) ? 0 : kNoSuchName;
        if (status != 0) {
            reply.errorStatus = status;
            reply.errorIndex = int64_t(i + 1);
        } else if (!set) {
            reply.bindings[i].type = kOctets;
            reply.bindings[i].data = *value;
        }
    }
    if (reply.errorStatus != 0) {
        // Restores the bindings as they came, undoing values already filled in for earlier
        // bindings.
        reply.bindings = req->bindings;
    } else if (m_faults.errorStatus > 0) {
        --m_faults.errorStatus;
        reply.errorStatus = m_faults.errorStatusValue;
        reply.errorIndex = 1;
    } else if (set) {
        for (size_t i = 0; i < targets.size(); ++i)
            applySet(targets[i], req->bindings[i]);
    }
    // Skipped while an error, real or injected, is reported, so an error answer keeps full values.
    if (!set && reply.errorStatus == 0 && m_faults.shortValues > 0) {
        --m_faults.shortValues;
        for (Binding &b : reply.bindings)
            b.data.resize(b.data.size() > size_t(m_faults.shortBy) ? b.data.size() - size_t(m_faults.shortBy) : 0);
    }

    std::vector<Answer> out;
    int64_t delay = m_delayUs;
    if (m_faults.late > 0) {
        --m_faults.late;
        delay += int64_t(m_faults.lateMs) * 1000;
    }
    // The spoiled copy, with another request id and its octet values overwritten, is queued before
    // the real answer with the same delay, so it is sent first.
    if (m_faults.staleId > 0) {
        --m_faults.staleId;
        Packet stale = reply;
        stale.requestId = reply.requestId ^ 0x2A5A;
        for (Binding &b : stale.bindings)
            if (b.type == kOctets)
                std::fill(b.data.begin(), b.data.end(), uint8_t(0x99));
        out.push_back({delay, answer(stale)});
    }
    out.push_back({delay, answer(reply)});
    return out;
}

} // namespace kvelto::snmpsim
