#pragma once
// The emulated agent's own reading and writing of SNMP version 1 messages
// (RFC 1157, BER): a message is parsed into a tree of tag-length-value
// nodes, then checked against the layout
//   SEQUENCE { INTEGER version, OCTET STRING community,
//              PDU(0xA0..0xA3) { INTEGER id, INTEGER status, INTEGER index,
//                                SEQUENCE { SEQUENCE { OID, value } ... } } }
// Lengths: one octet below 128, else 0x80 | n and n big-endian octets
// (n 1..4 read; the writer uses the fewest). Anything else is refused.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvelto::snmpsim {

using Bytes = std::vector<uint8_t>;

enum : uint8_t {
    kInteger = 0x02,
    kOctets = 0x04,
    kNull = 0x05,
    kOid = 0x06,
    kSeq = 0x30,
    kGet = 0xA0,
    kGetNext = 0xA1,
    kResponse = 0xA2,
    kSet = 0xA3,
};

struct Binding {
    std::string oid;  // dotted decimal, "1.3.6.1.4.1.32473.20.3.2.29"
    uint8_t type = kNull;
    Bytes data;       // contents octets of the value
    int64_t number = 0; // the value of an INTEGER
};

struct Packet {
    int64_t version = 0;
    std::string community;
    uint8_t pduType = kGet;
    int64_t requestId = 0;
    int64_t errorStatus = 0;
    int64_t errorIndex = 0;
    std::vector<Binding> bindings;
};

std::optional<Packet> parsePacket(std::span<const uint8_t> bytes);
// An INTEGER binding takes `number`, the others `data`.
Bytes buildPacket(const Packet &p);

} // namespace kvelto::snmpsim
