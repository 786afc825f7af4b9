#pragma once
// The SNMP version 1 agent of the network scanners "ДОРК - 53" (kind 11)
// and "ДОРК - 55" (kind 18), as the devices answer on UDP port 161.
//
// Objects under 1.3.6.1.4.1.32473.20.3, every value an OCTET STRING:
//   ДОРК - 53   2.n    product n (1..12288), 32-byte image
//               1.n    accounting of product n, 4 bytes: 8 BCD digits,
//                      5 integer and 3 fraction
//               3.k    tape block k (1..8) information, 7 bytes
//               4.x    tape record, x = (k - 1) * 1500 + i, record i
//                      (1..count) of block k, 5 bytes
//   ДОРК - 55   1.n, 7.(n - 10000), 8.(n - 20000)   product n (1..25000),
//                      35-byte image
//               2.n, 9.(n - 10000), 10.(n - 20000)  accounting of n: the
//                      digits from b3 to b0 (bits 4..6 and 0..3 of b3, then
//                      b2, b1, b0), bit 7 of b3 the sign
//               3      tape record count: b0 0x30 | count bits 8..11, b1
//                      the count's low byte (at most 4095 records)
//               4.x    tape record x - 1 (16 bytes); 16 bytes 0xFF past
//                      the end, up to 4.4096
//               5.s    free sums of section s (1..8), 16 bytes: sales in
//                      hundredths 40-bit little-endian in b0..b4, returns in
//                      b8..b12
//               6      last barcode, 12 characters padded with '0' on the left
//
// GetRequest with the read or the write community, SetRequest with the write
// community; any other community, version or PDU type, or a message that is
// not well-formed: no answer. An object the device does not have: error
// status noSuchName (2) with the index of the first such binding and the
// bindings as they came. SetRequest is all or nothing: every binding is
// checked first (a product image of the right size, 4 accounting bytes or
// INTEGER 0 to clear the accounting, ДОРК - 53 4.1 := one zero byte or
// ДОРК - 55 3 := one zero byte to clear the tape, ДОРК - 55 5.s := INTEGER 0
// to clear a section's free sums); an object that cannot be set gives
// noSuchName, a value of the wrong type or size badValue (3); nothing
// changes unless all pass.
//
// Fault switches, each for a number of requests: drop (no answer, nothing
// done), late (the answer comes later), staleId (a spoiled answer with
// another request id comes first), errorStatus (the answer carries that
// status, a SetRequest changes nothing), shortValues (every octet-string
// value of the answer loses its last bytes).

#include "sim/snmp/agentber.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kvelto::snmpsim {

struct Answer {
    int64_t delayUs = 0; // from the request's arrival
    Bytes datagram;
};

struct AgentFaults {
    int drop = 0;
    int late = 0;
    int lateMs = 0;
    int staleId = 0;
    int errorStatus = 0;
    int errorStatusValue = 5; // genErr
    int shortValues = 0;
    int shortBy = 1;
};

class SnmpAgent {
public:
    static constexpr const char *Subtree = "1.3.6.1.4.1.32473.20.3";

    // kind 11 or 18.
    explicit SnmpAgent(int kind);

    int kind() const { return m_kind; }
    int productCount() const { return int(m_products.size()); }
    size_t imageSize() const { return m_kind == 11 ? 32 : 35; }

    void setCommunities(std::string read, std::string write);
    // Time from a request to its answer (1 ms unless set).
    void setAnswerDelayUs(int64_t us) { m_delayUs = us; }
    AgentFaults &faults() { return m_faults; }

    // One datagram from the host: the datagrams sent back.
    std::vector<Answer> handle(std::span<const uint8_t> datagram);

    // Requests understood (well-formed, right version and community), in order.
    const std::vector<Packet> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // The device's data, 1-based numbers.
    const Bytes &image(int n) const { return m_products.at(size_t(n - 1)); }
    bool setImage(int n, Bytes image);
    const std::array<uint8_t, 4> &accounting(int n) const { return m_accounting.at(size_t(n - 1)); }
    void setAccounting(int n, std::array<uint8_t, 4> bytes) { m_accounting.at(size_t(n - 1)) = bytes; }

    // ДОРК - 53: block 1..8 information (7 bytes) and records (5 bytes each).
    void setTapeBlock(int block, std::array<uint8_t, 7> info, std::vector<std::array<uint8_t, 5>> records);
    // ДОРК - 55: the running tape, the free sums, the last barcode.
    void setTape(std::vector<std::array<uint8_t, 16>> records) { m_tape = std::move(records); }
    const std::vector<std::array<uint8_t, 16>> &tape() const { return m_tape; }
    void setFreeSums(int section, int64_t sales, int64_t returns);
    std::array<uint8_t, 16> freeSums(int section) const { return m_freeSums.at(size_t(section - 1)); }
    void setBarcode(std::string barcode) { m_barcode = std::move(barcode); }
    bool tapeCleared() const { return m_tapeCleared; }

    // Blank product images: code "000000000000", price 0, section 1, name of
    // blanks.
    Bytes blankImage() const;

private:
    enum class Object : uint8_t { None, Product, Accounting, TapeInfo, TapeRecord, TapeCount, FreeSums, Barcode };
    struct Target {
        Object object = Object::None;
        int index = 0; // product, block, record, section (as the object needs)
    };
    Target resolve(const std::string &oid) const;
    std::optional<Bytes> read(const Target &t) const;
    // 0 when the binding could be set, else the error status.
    int checkSet(const Target &t, const Binding &b) const;
    void applySet(const Target &t, const Binding &b);
    Bytes answer(Packet p) const;

    int m_kind;
    std::string m_read = "mivolt";
    std::string m_write = "qorvex";
    int64_t m_delayUs = 1000;
    AgentFaults m_faults;
    std::vector<Packet> m_requests;

    std::vector<Bytes> m_products;
    std::vector<std::array<uint8_t, 4>> m_accounting;
    std::array<std::array<uint8_t, 7>, 8> m_blockInfo;
    std::array<std::vector<std::array<uint8_t, 5>>, 8> m_blockRecords;
    std::vector<std::array<uint8_t, 16>> m_tape;
    std::array<std::array<uint8_t, 16>, 8> m_freeSums{};
    std::string m_barcode;
    bool m_tapeCleared = false;
};

} // namespace kvelto::snmpsim
