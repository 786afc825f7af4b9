/*
 * Emulates a scale speaking a byte-by-byte protocol that onByte runs as an Idle, Command and Data
 * state machine. Its own address byte starts an exchange; the next byte picks the command, and
 * dataSize says how many data bytes to collect before handle answers. Products are kept by PLU
 * number in a map and hot keys in a fixed array, and a pause longer than kGapUs drops a
 * half-received exchange.
 */
#include "sim/scales/kvimmodel.h"

namespace kvelto {

namespace {

constexpr uint8_t kStarted = 0x80;
constexpr uint8_t kConfirmed = 0xAA;
constexpr uint8_t kRefused = 0x55;
constexpr uint8_t kBusy = 0x00;

} // namespace

KvimModel::KvimModel(std::vector<uint8_t> address, LineFormat format)
    : DeviceModel(QStringLiteral("kvim"), std::move(address), LineFormat{format.baud, false})
{
    // Every hot key starts at 4000, which handle reports as no product.
    m_keys.fill(kMaxPlu);
}

std::optional<KvimModel::Record> KvimModel::plu(int n) const
{
    const auto it = m_plus.find(n);
    if (it == m_plus.end())
        return std::nullopt;
    return it->second;
}

size_t KvimModel::dataSize() const
{
    switch (m_command) {
    // Bytes of data each command expects; 0 means an unknown command, which returns to Idle
    // unanswered.
    case 0x81: return 4;
    case 0x82: return kRecordSize;
    case 0x8B: return 5;
    case 0x96: return 1;
    default: return 0;
    }
}

void KvimModel::onByte(uint8_t byte)
{
    // Only a pause in the middle of an exchange resets it; in Idle any byte but the address is
    // ignored.
    if (m_state != State::Idle && nowUs() - m_lastByteUs > kGapUs)
        m_state = State::Idle;
    m_lastByteUs = nowUs();
    switch (m_state) {
    case State::Idle:
        if (byte == address()[0]) {
            m_state = State::Command;
            echo({byte, kStarted});
        }
        return;
    case State::Command:
        m_command = byte;
        m_data.clear();
        m_state = dataSize() == 0 ? State::Idle : State::Data;
        return;
    case State::Data:
        m_data.push_back(byte);
        if (m_data.size() == dataSize()) {
            m_state = State::Idle;
            handle();
        }
        return;
    }
}

void KvimModel::handle()
{
    if (takeBusy()) {
        reply({kBusy});
        return;
    }
    const std::vector<uint8_t> &d = m_data;
    switch (m_command) {
    case 0x81: {
        // Refused unless a record is stored under that number; a found record is padded with zeros
        // to 100 bytes after 0xAA.
        const auto it = m_plus.find(d[0] | (d[1] << 8));
        if (it == m_plus.end()) {
            reply({kRefused});
            return;
        }
        std::vector<uint8_t> out{kConfirmed};
        out.insert(out.end(), it->second.begin(), it->second.end());
        out.resize(1 + 100, 0);
        reply(std::move(out));
        return;
    }
    case 0x82: {
        const int n = d[0] | (d[1] << 8);
        if (n < 1 || n > kMaxPlu) {
            reply({kRefused});
            return;
        }
        Record r{};
        std::copy(d.begin(), d.end(), r.begin());
        // The PLU bytes stay inside the stored record.
        m_plus[n] = r;
        ++m_writes;
        reply({kConfirmed});
        return;
    }
    case 0x8B:
        if (d[4] < 1 || d[4] > kKeys) {
            reply({kRefused});
            return;
        }
        // Checks only the key; the PLU is stored unchecked.
        m_keys[size_t(d[4] - 1)] = uint16_t(d[0] | (d[1] << 8));
        reply({kConfirmed});
        return;
    case 0x96: {
        if (d[0] < 1 || d[0] > kKeys) {
            reply({kRefused});
            return;
        }
        const uint16_t p = m_keys[size_t(d[0] - 1)];
        // A never-set key answers AA A0 0F 00 00, that is PLU 4000.
        reply({kConfirmed, uint8_t(p & 0xFF), uint8_t(p >> 8), 0, 0});
        return;
    }
    default:
        return;
    }
}

} // namespace kvelto
