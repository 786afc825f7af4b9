/*
 * Emulates the printer's request/reply link. onByte assembles length-prefixed frames and checks
 * their checksum and address. handle() then serves each known command through answer(), which
 * builds the reply frame. Fragments received after a begin-base command make up the base file,
 * unless setBaseFile has replaced it. Block reads serve 128-byte windows of a memory map that
 * holds the base and the journal, and rejected frames and block reads are counted for inspection.
 */
#include "sim/files/rantadmodel.h"

#include "core/codepage.h"

namespace kvelto::sim {

namespace {

constexpr int64_t kFrameGapUs = 20000;

uint8_t notSum(const std::vector<uint8_t> &bytes, size_t from, size_t to)
{
    unsigned s = 0;
    for (size_t i = from; i < to; ++i)
        s += bytes[i];
    // Returns the low 8 bits of the bitwise NOT of the sum of bytes [from, to).
    return uint8_t(~s);
}

uint32_t readBe(const std::vector<uint8_t> &f, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | f[at + size_t(i)];
    return v;
}

void putBe(std::vector<uint8_t> &out, uint32_t v, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

RantaDModel::RantaDModel(std::vector<uint8_t> address, LineFormat format)
    : DeviceModel(QStringLiteral("ranta_d"), std::move(address), format)
{
}

void RantaDModel::setBaseFile(const QByteArray &bytes)
{
    m_baseOverride = bytes;
    m_useOverride = true;
}

QByteArray RantaDModel::baseFile() const
{
    if (m_useOverride)
        return m_baseOverride;
    QByteArray out;
    for (const QByteArray &f : m_fragments)
        out += f;
    return out;
}

bool RantaDModel::wide() const
{
    // A version that is not a number reads as 0.0, which gives 16-bit addresses and sizes.
    return m_firmware.toDouble() >= 2.0;
}

uint8_t RantaDModel::memoryAt(uint32_t address) const
{
    const QByteArray base = baseFile();
    // The base is tested before the journal, so where the two ranges overlap the base wins; memory
    // outside both reads as 0xFF.
    if (address >= m_baseStart && address - m_baseStart < uint32_t(base.size()))
        return uint8_t(base[qsizetype(address - m_baseStart)]);
    if (address >= m_journalStart && address - m_journalStart < uint32_t(m_journal.size()))
        return uint8_t(m_journal[qsizetype(address - m_journalStart)]);
    return 0xFF;
}

void RantaDModel::onByte(uint8_t byte)
{
    if (!m_frame.empty() && nowUs() - m_lastByteUs > kFrameGapUs)
        m_frame.clear();
    m_lastByteUs = nowUs();
    m_frame.push_back(byte);
    // Byte 0 counts the bytes after it, so a frame is complete at n + 1 bytes.
    if (m_frame.size() < 2 || m_frame.size() < size_t(m_frame[0]) + 1)
        return;
    std::vector<uint8_t> frame;
    frame.swap(m_frame);
    // An n below 3 leaves no room for address, command and checksum; the checksum covers every
    // byte between n and itself.
    if (frame[0] < 3 || frame.back() != notSum(frame, 1, frame.size() - 1)) {
        ++m_rejected;
        return;
    }
    // A frame for another address is dropped without being counted as rejected.
    if (frame[1] != address().back())
        return;
    handle(frame);
}

void RantaDModel::answer(uint8_t command, std::vector<uint8_t> data)
{
    std::vector<uint8_t> out;
    // n counts the address, command and checksum besides the data.
    out.push_back(uint8_t(data.size() + 3));
    out.push_back(address().back());
    out.push_back(uint8_t(command | 0x80));
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(notSum(out, 1, out.size()));
    reply(std::move(out));
}

void RantaDModel::handle(const std::vector<uint8_t> &f)
{
    const uint8_t command = f[2];
    // The data lies between n, address and command at the front and the checksum at the end.
    const size_t dataLen = f.size() - 4;
    const int width = wide() ? 4 : 2;
    switch (command) {
    case 0x02: {
        QByteArray text = codepage::toCp1251(QStringLiteral("ВЕРСИЯ ПО ") + m_firmware);
        std::vector<uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        answer(command, std::move(data));
        break;
    }
    case 0x60:
        ++m_begins;
        m_fragments.clear();
        // Begin also ends any setBaseFile override, so baseFile() is rebuilt from the new
        // fragments.
        m_useOverride = false;
        answer(command, {});
        break;
    case 0x61: {
        // Once capacity fragments are stored, later ones are answered with 1 and not kept; with
        // capacity 2, the third fragment gets 1.
        const bool full = int(m_fragments.size()) >= m_capacity;
        if (!full)
            m_fragments.emplace_back(reinterpret_cast<const char *>(f.data() + 3), qsizetype(dataLen));
        answer(command, {uint8_t(full ? 1 : 0)});
        break;
    }
    case 0x03: {
        if (dataLen != 1 || (f[3] != 8 && f[3] != 9)) {
            ++m_rejected;
            return;
        }
        const bool base = f[3] == 8;
        std::vector<uint8_t> data;
        putBe(data, base ? m_baseStart : m_journalStart, width);
        // Example: with firmware 1.02 and the journal at 0x8000, file 9 answers start bytes 80 00
        // followed by a 2-byte size.
        putBe(data, uint32_t(base ? baseFile().size() : m_journal.size()), width);
        answer(command, std::move(data));
        break;
    }
    case 0x04:
    case 0x06: {
        // 0x06 always takes a 16-bit address, whatever the firmware.
        const int w = command == 0x06 ? 2 : width;
        if (dataLen != size_t(w)) {
            ++m_rejected;
            return;
        }
        const uint32_t at = readBe(f, 3, w);
        m_blockReads.push_back({command, at});
        std::vector<uint8_t> data;
        // Every read returns 128 bytes, whatever the file sizes.
        for (uint32_t i = 0; i < 128; ++i)
            data.push_back(memoryAt(at + i));
        answer(command, std::move(data));
        break;
    }
    default:
        ++m_rejected;
    }
}

} // namespace kvelto::sim
