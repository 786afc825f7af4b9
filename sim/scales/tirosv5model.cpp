/*
 * Emulates the scale's framed exchange. onByte gathers bytes into m_frame, starting over after a
 * pause longer than kFrameGapUs, and hands each frame that reaches its length byte to handle.
 * handle checks the sum, address and slot, then serves a read from m_slots or stores a written
 * product frame. Each answer is sealed with sumOf.
 */
#include "sim/scales/tirosv5model.h"

#include <numeric>

namespace kvelto {

namespace {

// sumOf adds the first n bytes modulo 256; for example, 6+1+2+0+5 gives 14.
uint8_t sumOf(const std::vector<uint8_t> &b, size_t n)
{
    return uint8_t(std::accumulate(b.begin(), b.begin() + std::ptrdiff_t(n), 0u) & 0xFF);
}

std::vector<uint8_t> sealed(std::vector<uint8_t> b)
{
    b.push_back(sumOf(b, b.size()));
    return b;
}

} // namespace

TirosV5Model::TirosV5Model(std::vector<uint8_t> address, LineFormat format)
    : DeviceModel(QStringLiteral("tirosv5"), std::move(address), LineFormat{format.baud, false})
{
}

std::optional<TirosV5Model::Frame> TirosV5Model::slot(int n) const
{
    const auto it = m_slots.find(n);
    if (it == m_slots.end())
        return std::nullopt;
    return it->second;
}

void TirosV5Model::onByte(uint8_t byte)
{
    if (!m_frame.empty() && nowUs() - m_lastByteUs > kFrameGapUs)
        m_frame.clear();
    m_lastByteUs = nowUs();
    m_frame.push_back(byte);
    // Only 6 or 36 can start a frame; any other first byte is dropped at once, so the next byte is
    // tried as a start.
    if (m_frame[0] != 6 && m_frame[0] != kFrameSize) {
        m_frame.clear();
        return;
    }
    if (m_frame.size() == m_frame[0]) {
        handle();
        m_frame.clear();
    }
}

void TirosV5Model::handle()
{
    const std::vector<uint8_t> &f = m_frame;
    const size_t n = f.size();
    // The sum covers every byte but the last, and the address is compared with the first address
    // byte only.
    if (sumOf(f, n - 1) != f[n - 1] || f[1] != address()[0])
        return;
    const int slotNo = (f[3] << 8) | f[4];
    if (slotNo >= kSlots || takeBusy())
        return;
    if (n == 6 && f[2] == 0x02) {
        const auto it = m_slots.find(slotNo);
        if (it == m_slots.end()) {
            // An empty slot is answered with the request's own bytes, resealed.
            reply(sealed({6, f[1], 0x02, f[3], f[4]}));
            return;
        }
        // The stored frame keeps the writer's address, command and sum, so its sum is dropped and
        // the first two are rewritten before resealing.
        std::vector<uint8_t> out(it->second.begin(), it->second.end() - 1);
        out[1] = f[1];
        out[2] = 0x02;
        reply(sealed(out));
        return;
    }
    if (n == kFrameSize && f[2] == 0x01) {
        Frame stored{};
        std::copy(f.begin(), f.end(), stored.begin());
        m_slots[slotNo] = stored;
        ++m_writes;
        reply(sealed({4, f[1], 0x01}));
    }
}

} // namespace kvelto
