#pragma once
// The "echo" emulator: a device that answers a ping, the smallest honest
// exchange on a line. It shows that a line, its addressing and its parity
// work before any real device kind is involved.
//
// On a multidrop line (ninth bit):
//   host:   address byte(s), ninth bit set          device: the same byte(s)
//   host:   N, command, parameters..., s            device: s
//           (ninth bit clear; N = number of bytes after N without s;
//           s = 0xFF - sum of the bytes before it)
//   command 1 (ping) is then answered with "PONG", r (r = 0xFF - sum of the
//   four bytes). Any other command is acknowledged only.
//   Busy: every address byte is answered with 0xFF and the device stays
//   unselected.
// On a line without ninth bit every frame carries the 16-bit address (a
// one-byte address is 0x00 followed by it):
//   host:   L, address high, address low, command, parameters..., s
//   device: L, address high, address low, status, data..., s
//   (L = total length; s = sum of the bytes before it; status 0 done,
//   0xFF busy; a ping is answered with the data "PONG".)
// A frame with a wrong checksum is ignored; a pause of more than 20 ms
// inside a frame starts a new one.
//
// State: the number of pings answered, kept in "state.ini" of the state
// folder (section "Echo", key "Pings").

#include "sim/devicemodel.h"

#include <array>

namespace kvelto {

class EchoModel : public DeviceModel {
public:
    static constexpr uint8_t kPing = 0x01;
    static constexpr std::array<uint8_t, 4> kPong{'P', 'O', 'N', 'G'};

    explicit EchoModel(std::vector<uint8_t> address, LineFormat format = {});

    int pings() const { return m_pings; }
    bool loadState() override;
    QString statePath() const;

protected:
    void onAddressed() override;
    void onDeselected() override { m_frame.clear(); }
    void onByte(uint8_t byte) override;
    void onFramingError() override { m_frame.clear(); }

private:
    void selectedFrameByte(uint8_t byte);
    void plainFrameByte(uint8_t byte);
    void pinged();

    std::vector<uint8_t> m_frame;
    int64_t m_lastByteUs = 0;
    int m_pings = 0;
};

} // namespace kvelto
