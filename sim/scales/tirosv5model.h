#pragma once
// The "tirosv5" emulator: a scale "Весы Тирос-В5" on a plain line (no ninth
// bit); its one-byte address travels inside the frames.
//
// Frame: L (total length), address, command, ..., s (sum of the bytes
// before it, modulo 256).
//   read  [6, address, 0x02, slot hi, slot lo, s]
//         answer [6, address, 0x02, slot hi, slot lo, s] for an empty slot,
//         else the 36-byte product frame with command byte 0x02
//   write the 36-byte product frame, command byte 0x01; the product is kept
//         and answered [4, address, 0x01, s]
// Product frame: 36, address, command, slot (big-endian), code (3 bytes,
// big-endian), name (21 bytes), price in kopecks (3 bytes, big-endian),
// day, month, year (BCD), s. Slots 0..999.
// A frame with a wrong sum, another address, an unknown command or length,
// or a slot outside 0..999 is not answered; a pause of more than 50 ms
// inside a frame starts over.
//
// Faults: every answer is a reply (silence, late, short, bad checksum,
// trailing garbage); busy requests are not answered.

#include "sim/devicemodel.h"

#include <array>
#include <map>
#include <optional>

namespace kvelto {

class TirosV5Model : public DeviceModel {
public:
    static constexpr int kSlots = 1000;
    static constexpr int kFrameSize = 36;
    static constexpr int64_t kFrameGapUs = 50000;

    using Frame = std::array<uint8_t, kFrameSize>;

    TirosV5Model(std::vector<uint8_t> address, LineFormat format);

    // The stored product frame of a slot (as written), if any.
    std::optional<Frame> slot(int n) const;
    void setSlot(int n, const Frame &f) { m_slots[n] = f; }
    void clearSlot(int n) { m_slots.erase(n); }
    int writes() const { return m_writes; }

protected:
    void onByte(uint8_t byte) override;

private:
    void handle();

    std::map<int, Frame> m_slots;
    std::vector<uint8_t> m_frame;
    int64_t m_lastByteUs = -1;
    int m_writes = 0;
};

} // namespace kvelto
