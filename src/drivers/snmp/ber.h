#pragma once
// SNMP version 1 messages (RFC 1157) in the Basic Encoding Rules.
//
//   Message    SEQUENCE { version INTEGER (0), community OCTET STRING, PDU }
//   PDU        [0] GetRequest, [1] GetNextRequest, [2] GetResponse, [3] SetRequest:
//              IMPLICIT SEQUENCE { request-id INTEGER, error-status INTEGER,
//              error-index INTEGER, variable-bindings SEQUENCE OF
//              SEQUENCE { name OBJECT IDENTIFIER, value } }
//
// Every element is tag, length, contents. Lengths below 128 take one octet;
// longer ones 0x81..0x84 followed by 1..4 length octets, big-endian (the
// encoder writes the shortest form, the decoder takes any definite form).
// INTEGER contents are two's complement, big-endian, shortest form; OBJECT
// IDENTIFIER contents are 40 x arc1 + arc2, then one base-128 number per
// further arc (high groups first, bit 7 set on all but the last octet).
//
// The decoder takes only what lies inside each element's length: an element
// that claims more octets than its container holds, an indefinite length, a
// wrong tag where the message layout wants another, or octets left over make
// the whole message unreadable. Values of any other tag (counters, addresses)
// are kept as tag and contents.

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kvelto::snmp {

using Bytes = std::vector<uint8_t>;

namespace tag {
inline constexpr uint8_t Integer = 0x02;
inline constexpr uint8_t OctetString = 0x04;
inline constexpr uint8_t Null = 0x05;
inline constexpr uint8_t ObjectId = 0x06;
inline constexpr uint8_t Sequence = 0x30;
inline constexpr uint8_t GetRequest = 0xA0;
inline constexpr uint8_t GetNextRequest = 0xA1;
inline constexpr uint8_t GetResponse = 0xA2;
inline constexpr uint8_t SetRequest = 0xA3;
} // namespace tag

// error-status values of a response.
enum ErrorStatus : int32_t { NoError = 0, TooBig = 1, NoSuchName = 2, BadValue = 3, ReadOnly = 4, GenErr = 5 };

using Oid = std::vector<uint32_t>;

// "1.3.6.1.4.1.32473.20.3.2.29" -> arcs; empty for text that is not at
// least two decimal arcs of 32 bits (the first 0..2, the second below 40
// unless the first is 2).
Oid parseOid(QStringView text);
QString oidText(const Oid &oid);

struct Value {
    uint8_t tag = tag::Null;
    Bytes content; // the contents octets as they travel

    static Value null() { return {}; }
    static Value integer(int64_t v);
    static Value octets(std::span<const uint8_t> bytes);

    bool isOctets() const { return tag == tag::OctetString; }
    // The number of an INTEGER of 1..8 octets; empty for anything else.
    std::optional<int64_t> toInteger() const;

    bool operator==(const Value &) const = default;
};

struct VarBind {
    Oid name;
    Value value;
    bool operator==(const VarBind &) const = default;
};

struct Pdu {
    uint8_t type = tag::GetRequest;
    int32_t requestId = 0;
    int32_t errorStatus = NoError;
    int32_t errorIndex = 0;
    std::vector<VarBind> bindings;
    bool operator==(const Pdu &) const = default;
};

struct Message {
    int32_t version = 0; // 0: SNMP version 1
    Bytes community;
    Pdu pdu;
    bool operator==(const Message &) const = default;
};

// Empty when an OID of the message cannot be encoded (fewer than two arcs).
std::optional<Bytes> encodeMessage(const Message &message);
// Empty when the bytes are not exactly one well-formed message.
std::optional<Message> decodeMessage(std::span<const uint8_t> bytes);

} // namespace kvelto::snmp
