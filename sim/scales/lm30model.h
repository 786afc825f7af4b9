#pragma once
// The "lm30" emulator: a label-printing scale "Весы ЛМ-30" on a multidrop
// line (9 data bits). Its one-byte address (1..99) is sent with the ninth
// bit set; everything after it has the ninth bit clear.
//
//   host:  address (mark)            scale: 0x77
//   host:  command                   scale: 0x01 (0x00 while busy)
//   PLU commands (5, 6) only:
//   host:  PLU lo, PLU hi, part      scale: 0x01 (0x00: PLU outside 1..999,
//                                    or a part it does not know)
//   then, by command:
//     1  write label format     host sends 2 bytes (kind, length)
//     2  read label format      scale sends 2 bytes
//     5  write PLU part         host sends 61 bytes (part 0x21, the PLU
//                               record) or 48 bytes (part 1..12, an extra
//                               line)
//     6  read PLU part          scale sends 61 bytes (0x21), 48 (1..12), or
//                               the accounting, 3 bytes (0x20)
//     7  write hot keys         host sends 126 bytes (63 PLU numbers, LE)
//     8  read hot keys          scale sends 126 bytes
//     9  read current weight    scale sends 3 bytes (grams, 24-bit LE)
//    10  write parameters       host sends 106 bytes
//    11  read parameters        scale sends 106 bytes
//   and the scale ends the command with 0x10 (after the data it sent, or
//   after taking the data sent to it). An unknown command is not answered.
//   A new address character starts over at any point.
//
// Faults: the answer to the address and the 0x01 answers are echoes; the
// data the scale sends with its 0x10, and the 0x10 after taken data, are
// replies (a short reply loses the 0x10 first; a bad checksum garbles it).
// Busy answers 0x00 to the command byte.
//
// Memory starts erased: PLU records zero with 0xFF as the first byte of
// both names, extra lines 0xFF, everything else zero. State is kept in
// memory only.

#include "sim/devicemodel.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kvelto {

class Lm30Model : public DeviceModel {
public:
    static constexpr int kPlus = 999;
    static constexpr int kLines = 12;
    static constexpr int kRecordSize = 61;
    static constexpr int kLineSize = 48;
    static constexpr int kParamsSize = 106;
    static constexpr int kKeys = 63;

    using Record = std::array<uint8_t, kRecordSize>;
    using Line = std::array<uint8_t, kLineSize>;

    Lm30Model(std::vector<uint8_t> address, LineFormat format);

    // PLU 1..999.
    const Record &record(int plu) const { return m_plus[size_t(plu - 1)].record; }
    void setRecord(int plu, const Record &r) { m_plus[size_t(plu - 1)].record = r; }
    // Extra line 1..12 of a PLU.
    const Line &line(int plu, int n) const { return m_plus[size_t(plu - 1)].lines[size_t(n - 1)]; }
    void setLine(int plu, int n, const Line &l) { m_plus[size_t(plu - 1)].lines[size_t(n - 1)] = l; }
    // Accounting of a PLU and the weight on the platform, in grams.
    uint32_t uchetGrams(int plu) const { return m_plus[size_t(plu - 1)].uchet; }
    void setUchetGrams(int plu, uint32_t g) { m_plus[size_t(plu - 1)].uchet = g & 0xFFFFFF; }
    void setWeightGrams(uint32_t g) { m_weight = g & 0xFFFFFF; }

    std::array<uint8_t, 2> labelFormat() const { return m_format; }
    void setLabelFormat(uint8_t kind, uint8_t lengthMm) { m_format = {kind, lengthMm}; }
    const std::array<uint8_t, kParamsSize> &params() const { return m_params; }
    void setParams(const std::array<uint8_t, kParamsSize> &p) { m_params = p; }
    const std::array<uint16_t, kKeys> &hotKeys() const { return m_keys; }
    void setHotKeys(const std::array<uint16_t, kKeys> &k) { m_keys = k; }

    // Commands completed (0x10 sent), by command byte.
    int completed(uint8_t command) const { return m_completed[command & 0x0F]; }

protected:
    void onAddressed() override;
    void onDeselected() override;
    void onByte(uint8_t byte) override;

private:
    enum class State { Idle, Command, PluBytes, Data };
    struct Plu {
        Record record{};
        std::array<Line, kLines> lines{};
        uint32_t uchet = 0;
    };

    void afterCommand();
    void afterPlu();
    void takeData();
    void sendData();
    int dataSize() const;

    std::vector<Plu> m_plus;
    std::array<uint8_t, 2> m_format{};
    std::array<uint8_t, kParamsSize> m_params{};
    std::array<uint16_t, kKeys> m_keys{};
    uint32_t m_weight = 0;
    std::array<int, 16> m_completed{};

    State m_state = State::Idle;
    uint8_t m_command = 0;
    std::vector<uint8_t> m_buffer;
    int m_plu = 0;
    uint8_t m_part = 0;
};

} // namespace kvelto
