/*
 * Emulates the scale's side of a multidrop exchange as a state machine fed one byte at a time.
 * Being addressed moves it to Command. A known command is acknowledged and then leads to one of
 * three paths: three PLU-selection bytes, a fixed amount of write data, or sending read data at
 * once. onByte routes each byte by m_state, and afterCommand and afterPlu choose the next state.
 * takeData or sendData finish the command, return to Idle and count it in m_completed. Per-PLU
 * records, lines and accounting live in m_plus, which the constructor erases; the other stores are
 * members that both the line and the public accessors read and set.
 */
#include "sim/scales/lm30model.h"

#include <algorithm>

namespace kvelto {

namespace {

constexpr uint8_t kAddressAnswer = 0x77;
constexpr uint8_t kOk = 0x01;
constexpr uint8_t kRefused = 0x00;
constexpr uint8_t kDone = 0x10;
constexpr uint8_t kRecordPart = 0x21;
constexpr uint8_t kUchetPart = 0x20;

// Commands 1, 2 and 5 through 11 are known; onByte drops any other command byte without an answer.
bool isKnown(uint8_t c) { return c == 1 || c == 2 || (c >= 5 && c <= 11); }
bool isPluCommand(uint8_t c) { return c == 5 || c == 6; }
// These are the commands whose data comes from the host, with lengths from dataSize; the other
// known commands send data instead.
bool isWrite(uint8_t c) { return c == 1 || c == 5 || c == 7 || c == 10; }

} // namespace

Lm30Model::Lm30Model(std::vector<uint8_t> address, LineFormat format)
    : DeviceModel(QStringLiteral("lm30"), std::move(address), format), m_plus(kPlus)
{
    // Erased memory sets bytes 13 and 37 of every record to 0xFF and fills every extra line with
    // 0xFF; all else stays zero.
    for (Plu &p : m_plus) {
        p.record[13] = 0xFF;
        p.record[37] = 0xFF;
        for (Line &l : p.lines)
            l.fill(0xFF);
    }
}

void Lm30Model::onAddressed()
{
    m_state = State::Command;
    // A new address drops any half-taken command, because the buffer and state start fresh.
    m_buffer.clear();
    echo({kAddressAnswer});
}

void Lm30Model::onDeselected() { m_state = State::Idle; }

void Lm30Model::onByte(uint8_t byte)
{
    switch (m_state) {
    case State::Idle:
        return;
    case State::Command:
        m_command = byte;
        // State drops to Idle before the checks, so a refused or unknown command leaves the scale
        // ignoring bytes until it is addressed again; afterCommand sets the next state only for an
        // accepted command.
        m_state = State::Idle;
        if (!isKnown(byte))
            return;
        // Busy is consulted only for a known command; it answers 0x00 and the command never runs.
        if (takeBusy()) {
            echo({kRefused});
            return;
        }
        echo({kOk});
        afterCommand();
        return;
    case State::PluBytes:
        m_buffer.push_back(byte);
        // The three bytes are PLU low, PLU high and part.
        if (m_buffer.size() == 3)
            afterPlu();
        return;
    case State::Data:
        m_buffer.push_back(byte);
        // Bytes collect until dataSize() of them arrive; for example, command 7 takes 63 × 2 =
        // 126.
        if (int(m_buffer.size()) == dataSize())
            takeData();
        return;
    }
}

void Lm30Model::afterCommand()
{
    m_buffer.clear();
    if (isPluCommand(m_command)) {
        m_state = State::PluBytes;
        return;
    }
    if (isWrite(m_command)) {
        m_state = State::Data;
        return;
    }
    sendData();
}

void Lm30Model::afterPlu()
{
    // The PLU number is little-endian: bytes E7 03 give 999.
    m_plu = m_buffer[0] | (m_buffer[1] << 8);
    m_part = m_buffer[2];
    m_buffer.clear();
    // Part 0x21 (record) and parts 1..12 (lines) work for both read and write, while 0x20
    // (accounting) is accepted only for command 6.
    const bool partKnown = m_part == kRecordPart || (m_part >= 1 && m_part <= kLines)
                           || (m_part == kUchetPart && m_command == 6);
    if (m_plu < 1 || m_plu > kPlus || !partKnown) {
        m_state = State::Idle;
        echo({kRefused});
        return;
    }
    echo({kOk});
    if (m_command == 5)
        m_state = State::Data;
    else
        sendData();
}

int Lm30Model::dataSize() const
{
    switch (m_command) {
    case 1: return 2;
    // Part 0x21 takes the 61-byte record; any other accepted part takes a 48-byte line.
    case 5: return m_part == kRecordPart ? kRecordSize : kLineSize;
    case 7: return kKeys * 2;
    case 10: return kParamsSize;
    default: return 0;
    }
}

void Lm30Model::takeData()
{
    m_state = State::Idle;
    const std::vector<uint8_t> &d = m_buffer;
    switch (m_command) {
    case 1:
        m_format = {d[0], d[1]};
        break;
    case 5: {
        Plu &p = m_plus[size_t(m_plu - 1)];
        if (m_part == kRecordPart)
            std::copy(d.begin(), d.end(), p.record.begin());
        else
            std::copy(d.begin(), d.end(), p.lines[size_t(m_part - 1)].begin());
        break;
    }
    case 7:
        for (size_t i = 0; i < kKeys; ++i)
            m_keys[i] = uint16_t(d[2 * i] | (d[2 * i + 1] << 8));
        break;
    case 10:
        std::copy(d.begin(), d.end(), m_params.begin());
        break;
    default:
        return;
    }
    // The low nibble indexes the 16 counters; every known command (at most 11) has its own entry.
    ++m_completed[m_command & 0x0F];
    reply({kDone});
}

void Lm30Model::sendData()
{
    m_state = State::Idle;
    std::vector<uint8_t> out;
    // value24 replaces out with the low three bytes of v, least significant first; 1500 g gives DC
    // 05 00.
    auto value24 = [&out](uint32_t v) {
        out = {uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF), uint8_t((v >> 16) & 0xFF)};
    };
    switch (m_command) {
    case 2:
        out.assign(m_format.begin(), m_format.end());
        break;
    case 6: {
        const Plu &p = m_plus[size_t(m_plu - 1)];
        if (m_part == kRecordPart)
            out.assign(p.record.begin(), p.record.end());
        else if (m_part == kUchetPart)
            value24(p.uchet);
        else
            out.assign(p.lines[size_t(m_part - 1)].begin(), p.lines[size_t(m_part - 1)].end());
        break;
    }
    case 8:
        for (uint16_t k : m_keys) {
            out.push_back(uint8_t(k & 0xFF));
            out.push_back(uint8_t(k >> 8));
        }
        break;
    case 9:
        value24(m_weight);
        break;
    case 11:
        out.assign(m_params.begin(), m_params.end());
        break;
    default:
        return;
    }
    // The closing 0x10 travels in the same reply as the data, after it.
    out.push_back(kDone);
    ++m_completed[m_command & 0x0F];
    reply(std::move(out));
}

} // namespace kvelto
