/*
 * Emulates the echo device. onByte collects bytes into a frame and hands them to the multidrop or
 * the plain framing, chosen by the line format. A complete frame with a right checksum is echoed
 * or answered. Each answered ping raises a counter; pinged() writes it to state.ini at once, and
 * loadState() reads it back.
 */
#include "sim/echomodel.h"

#include "core/ini.h"

#include <QFileInfo>
#include <numeric>

namespace kvelto {

namespace {

constexpr int64_t kFrameGapUs = 20000;
const QString kSection = QStringLiteral("Echo");
const QString kPingsKey = QStringLiteral("Pings");

uint8_t sum8(const std::vector<uint8_t> &bytes, size_t count)
{
    // Sums the first count bytes and keeps the low 8 bits; count must not exceed bytes.size().
    return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count), 0u));
}

} // namespace

EchoModel::EchoModel(std::vector<uint8_t> address, LineFormat format)
    : DeviceModel(QStringLiteral("echo"), std::move(address), format)
{
}

QString EchoModel::statePath() const
{
    return stateFolder().isEmpty() ? QString() : stateFolder() + QStringLiteral("/state.ini");
}

bool EchoModel::loadState()
{
    m_pings = 0;
    const QString path = statePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return true;
    IniFile ini(path);
    // A missing key yields the default -1, so a missing count and a negative count are both
    // invalid: the count restarts at 0 and false is returned.
    m_pings = ini.readInteger(kSection, kPingsKey, -1);
    if (m_pings < 0) {
        m_pings = 0;
        return false;
    }
    return true;
}

void EchoModel::onAddressed()
{
    m_frame.clear();
    if (takeBusy()) {
        deselect();
        // Busy answers 0xFF for each address byte instead of the address itself.
        echo(std::vector<uint8_t>(address().size(), 0xFF));
        return;
    }
    echo(address());
}

void EchoModel::onByte(uint8_t byte)
{
    if (!m_frame.empty() && nowUs() - m_lastByteUs > kFrameGapUs)
        m_frame.clear();
    m_lastByteUs = nowUs();
    if (isMultidrop())
        selectedFrameByte(byte);
    else
        plainFrameByte(byte);
}

void EchoModel::selectedFrameByte(uint8_t byte)
{
    m_frame.push_back(byte);
    const size_t n = m_frame[0];
    if (n == 0) {
        m_frame.clear();
        return;
    }
    // The frame is complete at N + 2 bytes: N, the N bytes and s. Example: a ping is 01 01 FD,
    // since 0xFF - (1 + 1) = 0xFD.
    if (m_frame.size() < n + 2)
        return;
    const std::vector<uint8_t> frame = std::move(m_frame);
    m_frame.clear();
    const uint8_t s = static_cast<uint8_t>(0xFF - sum8(frame, n + 1));
    if (frame.back() != s)
        return;
    echo({s});
    if (frame[1] != kPing)
        return;
    std::vector<uint8_t> r(kPong.begin(), kPong.end());
    r.push_back(static_cast<uint8_t>(0xFF - sum8(r, r.size())));
    reply(std::move(r));
    pinged();
}

void EchoModel::plainFrameByte(uint8_t byte)
{
    m_frame.push_back(byte);
    const size_t len = m_frame[0];
    // The shortest plain frame is L, two address bytes, command and s, so an L below 5 cannot be
    // valid and the byte is dropped.
    if (len < 5) {
        m_frame.clear();
        return;
    }
    if (m_frame.size() < len)
        return;
    const std::vector<uint8_t> frame = std::move(m_frame);
    m_frame.clear();
    if (frame.back() != sum8(frame, len - 1))
        return;
    // With two or more address bytes the first two are read big-endian; a single byte is
    // zero-extended, so address 0x12 matches 00 12.
    const uint16_t mine = address().size() >= 2 ? uint16_t(address()[0] << 8 | address()[1])
                                                : uint16_t(address().empty() ? 0 : address()[0]);
    const uint16_t to = uint16_t(frame[1] << 8 | frame[2]);
    if (to != mine)
        return;
    std::vector<uint8_t> r{0, frame[1], frame[2], 0};
    // Busy is taken only for a frame addressed to this device. It sets the status to 0xFF, and the
    // PONG data and the ping count are skipped.
    const bool busy = takeBusy();
    if (busy)
        r[3] = 0xFF;
    else if (frame[3] == kPing)
        r.insert(r.end(), kPong.begin(), kPong.end());
    // L also counts the checksum still to be appended: a ping reply is 4 + 4 bytes plus s, so L =
    // 9.
    r[0] = static_cast<uint8_t>(r.size() + 1);
    r.push_back(sum8(r, r.size()));
    reply(std::move(r));
    if (!busy && frame[3] == kPing)
        pinged();
}

void EchoModel::pinged()
{
    ++m_pings;
    const QString path = statePath();
    if (!path.isEmpty())
        IniFile(path).writeInteger(kSection, kPingsKey, m_pings);
}

} // namespace kvelto
