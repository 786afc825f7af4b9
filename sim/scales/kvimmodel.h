#pragma once
// The "kvim" emulator: a scale "Весы Kvim KR6 M2" on a plain line.
//
//   host:  address                     scale: address (echo), then 0x80
//   host:  command, data               scale: 0xAA, then the answer data
//   0x81 read product   PLU (LE 16), 0, 0   -> 0xAA + 100 bytes (the 83-byte
//                                              record, 17 zero bytes); a
//                                              PLU never written -> 0x55
//   0x82 write product  83-byte record      -> 0xAA (PLU 1..4000 from its
//                                              first two bytes; else 0x55)
//   0x8B write hot key  PLU (LE 16), 0, 0, key 1..54 -> 0xAA (0x55 for
//                                              another key)
//   0x96 read hot key   key 1..54           -> 0xAA + PLU (LE 16), 0, 0
// Another command is not answered; a pause of more than 50 ms starts over.
// Hot keys start at 4000 (no product).
//
// Faults: the address echo and 0x80 are one echo; 0xAA with the data that
// follows it is a reply. Busy requests are answered 0x00 instead of 0xAA.

#include "sim/devicemodel.h"

#include <array>
#include <map>
#include <optional>

namespace kvelto {

class KvimModel : public DeviceModel {
public:
    static constexpr int kRecordSize = 83;
    static constexpr int kKeys = 54;
    static constexpr int kMaxPlu = 4000;
    static constexpr int64_t kGapUs = 50000;

    using Record = std::array<uint8_t, kRecordSize>;

    KvimModel(std::vector<uint8_t> address, LineFormat format);

    std::optional<Record> plu(int n) const;
    void setPlu(int n, const Record &r) { m_plus[n] = r; }
    uint16_t hotKey(int key) const { return m_keys[size_t(key - 1)]; }
    void setHotKey(int key, uint16_t plu) { m_keys[size_t(key - 1)] = plu; }
    int writes() const { return m_writes; }

protected:
    void onByte(uint8_t byte) override;

private:
    enum class State { Idle, Command, Data };
    size_t dataSize() const;
    void handle();

    std::map<int, Record> m_plus;
    std::array<uint16_t, kKeys> m_keys;
    State m_state = State::Idle;
    uint8_t m_command = 0;
    std::vector<uint8_t> m_data;
    int64_t m_lastByteUs = -1;
    int m_writes = 0;
};

} // namespace kvelto
