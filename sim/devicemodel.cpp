/*
 * Implements the counting fault switches and the receiving and answering side of the emulator
 * base. receive() records the character's end time and the transmitter, then sends the character
 * to onFramingError(), onByte() or the address matching in markByte(). The transmitter pointer is
 * held only during that call, so echo() and reply() from a handler reach answer(). answer()
 * applies the switches and sends the bytes after the answer delay.
 */
#include "sim/devicemodel.h"

namespace kvelto {

// A positive count is used up by one per use, Always (-1) stays negative and so holds every time,
// and zero means the switch is off.
bool FaultSwitches::take(int &times)
{
    if (times == 0)
        return false;
    if (times > 0)
        --times;
    return true;
}

FaultSwitches &FaultSwitches::silence(int times)
{
    m_silence = times;
    return *this;
}

FaultSwitches &FaultSwitches::lateReply(int ms, int times)
{
    m_late = times;
    m_lateMs = ms;
    return *this;
}

FaultSwitches &FaultSwitches::shortReply(int droppedBytes, int times)
{
    m_short = times;
    m_shortBytes = droppedBytes;
    return *this;
}

FaultSwitches &FaultSwitches::wrongEcho(int times)
{
    m_wrongEcho = times;
    return *this;
}

FaultSwitches &FaultSwitches::badChecksum(int times)
{
    m_badChecksum = times;
    return *this;
}

FaultSwitches &FaultSwitches::busy(int times)
{
    m_busy = times;
    return *this;
}

FaultSwitches &FaultSwitches::trailingGarbage(std::vector<uint8_t> bytes, int times)
{
    m_garbage = times;
    m_garbageBytes = std::move(bytes);
    return *this;
}

bool FaultSwitches::takeLateReply(int &ms)
{
    if (!take(m_late))
        return false;
    ms = m_lateMs;
    return true;
}

bool FaultSwitches::takeShortReply(int &droppedBytes)
{
    if (!take(m_short))
        return false;
    droppedBytes = m_shortBytes;
    return true;
}

bool FaultSwitches::takeTrailingGarbage(std::vector<uint8_t> &bytes)
{
    if (!take(m_garbage))
        return false;
    bytes = m_garbageBytes;
    return true;
}

DeviceModel::DeviceModel(QString kind, std::vector<uint8_t> address, LineFormat format)
    : m_kind(std::move(kind)), m_address(std::move(address)), m_format(format)
{
    m_name = m_kind + QLatin1Char(':') + addressText();
}

QString DeviceModel::addressText() const
{
    QString out;
    // Each byte becomes two uppercase hex digits, so the bytes 0x00, 0x0C give "000C".
    for (uint8_t b : m_address)
        out += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

QString DeviceModel::deviceName() const
{
    // Asked for every character on the line: made once.
    return m_name;
}

bool DeviceModel::understands(const WireSymbol &s) const
{
    if (s.baud != m_format.baud)
        return false;
    return m_format.ninthBit ? s.ninth != Parity::None : s.ninth == Parity::None;
}

bool DeviceModel::receive(const WireSymbol &s, SimTransmitter &out)
{
    m_now = s.endUs;
    m_out = &out;
    const bool ok = understands(s);
    // A framing error returns false and never reaches onByte().
    if (!ok) {
        ++m_framingErrors;
        onFramingError();
    } else if (!m_format.ninthBit) {
        onByte(s.byte);
    } else if (s.ninth == Parity::Mark) {
        markByte(s.byte);
    } else {
        // A space character throws away any partial address, so the next mark character starts a
        // new run.
        m_markRun.clear();
        if (m_selected)
            onByte(s.byte);
    }
    m_out = nullptr;
    return ok;
}

void DeviceModel::markByte(uint8_t byte)
{
    const bool wasSelected = m_selected;
    m_selected = false;
    m_markRun.push_back(byte);
    // Selection is lost at the first mark character, so with a two-byte address onDeselected()
    // fires then and not when the run completes.
    if (m_markRun.size() < m_address.size()) {
        if (wasSelected)
            onDeselected();
        return;
    }
    // The run is compared only at full length. For example, with address 00 0C and marks 00 0D the
    // run is cleared and the device stays unselected.
    const bool mine = m_markRun == m_address;
    m_markRun.clear();
    if (mine) {
        m_selected = true;
        onAddressed();
    } else if (wasSelected) {
        onDeselected();
    }
}

void DeviceModel::echo(std::vector<uint8_t> bytes)
{
    answer(AnswerKind::Echo, std::move(bytes));
}

void DeviceModel::reply(std::vector<uint8_t> bytes)
{
    answer(AnswerKind::Reply, std::move(bytes));
}

void DeviceModel::answer(AnswerKind kind, std::vector<uint8_t> bytes)
{
    // Outside a handler m_out is null and the answer is dropped, and an empty answer consumes no
    // switch.
    if (!m_out || bytes.empty())
        return;
    // Silence is tested first, so a silenced answer leaves the other switches' counts untouched.
    if (m_faults.takeSilence())
        return;
    int64_t delay = m_answerDelayUs;
    if (kind == AnswerKind::Echo) {
        if (m_faults.takeWrongEcho())
            bytes.back() = static_cast<uint8_t>(bytes.back() + 1);
    } else {
        if (m_faults.takeBadChecksum())
            bytes.back() = static_cast<uint8_t>(~bytes.back());
        int dropped = 0;
        // The checksum byte is inverted before truncation. A 5-byte reply with shortReply(2) sends
        // 3 bytes, and dropping more than the reply holds leaves only any garbage.
        if (m_faults.takeShortReply(dropped))
            bytes.resize(bytes.size() > size_t(dropped) ? bytes.size() - size_t(dropped) : 0);
        std::vector<uint8_t> garbage;
        if (m_faults.takeTrailingGarbage(garbage))
            bytes.insert(bytes.end(), garbage.begin(), garbage.end());
        int lateMs = 0;
        if (m_faults.takeLateReply(lateMs))
            delay += int64_t(lateMs) * 1000;
    }
    // A multidrop device sends with the ninth bit clear.
    const Parity ninth = m_format.ninthBit ? Parity::Space : Parity::None;
    for (uint8_t b : bytes)
        m_out->transmit(b, ninth, m_format.baud, m_now + delay);
}

} // namespace kvelto
