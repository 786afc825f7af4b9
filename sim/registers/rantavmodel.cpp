/*
 * Emulates a register whose memory is a flat byte array, persisted as memory.bin, holding 14-byte
 * product records from kRecordBase plus a shift byte. encodeRantaVRecord and decodeRantaVRecord
 * convert RantaVProduct fields to and from that 14-byte layout, and record and setRecord address
 * the records from 1. take parses one host request: a read copies memory into the answer, a write
 * copies request data into memory, and both answers repeat the 11-byte header.
 */
#include "sim/registers/rantamodels.h"

#include "sim/registers/rantabytes.h"

#include <algorithm>

namespace kvelto {

namespace {

using rantasim::invertedSum;
using rantasim::sumOf;

// Even i takes the high nibble of byte i/2 and odd i the low one, so i = 0..11 walks six packed
// bytes.
int nibbleAt(const uint8_t *p, int i) { return i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2] & 0x0F; }

} // namespace

RantaVRecord encodeRantaVRecord(const RantaVProduct &p)
{
    // Starts zeroed because the code digits are OR-ed into bytes 3..8; both amounts keep only
    // their low 24 bits, big-endian.
    RantaVRecord r{};
    r[0] = uint8_t(p.kopecks >> 16);
    r[1] = uint8_t(p.kopecks >> 8);
    r[2] = uint8_t(p.kopecks);
    std::string code = p.code.substr(0, 13);
    // The code is cut or padded with '0' to 13 digits: twelve go two per byte into bytes 3..8, the
    // thirteenth into the high nibble of byte 9.
    code.resize(13, '0');
    for (int i = 0; i < 12; ++i)
        r[size_t(3 + i / 2)] |= uint8_t(i % 2 == 0 ? (code[size_t(i)] - '0') << 4 : code[size_t(i)] - '0');
    // The section is stored minus one, so sections 1..16 become 0..15.
    r[9] = uint8_t((code[12] - '0') << 4 | ((p.section - 1) & 0x0F));
    r[10] = uint8_t(p.thousandths >> 16);
    r[11] = uint8_t(p.thousandths >> 8);
    r[12] = uint8_t(p.thousandths);
    r[13] = uint8_t(sumOf(r.data(), 13) | 0x01);
    return r;
}

RantaVProduct decodeRantaVRecord(const RantaVRecord &r)
{
    // Hex letters keep nibbles above 9 readable: an all-0xFF record decodes to code
    // "FFFFFFFFFFFFF" and section 16.
    static const char digits[] = "0123456789ABCDEF";
    RantaVProduct p;
    p.kopecks = uint32_t(r[0] << 16 | r[1] << 8 | r[2]);
    p.code.clear();
    for (int i = 0; i < 12; ++i)
        p.code += digits[nibbleAt(r.data() + 3, i)];
    p.code += digits[r[9] >> 4];
    p.section = (r[9] & 0x0F) + 1;
    p.thousandths = uint32_t(r[10] << 16 | r[11] << 8 | r[12]);
    return p;
}

RantaVModel::RantaVModel(std::vector<uint8_t> address, LineFormat format)
    : RantaModelBase(QStringLiteral("ranta_v"), rantasim::lastBytes(std::move(address), 4), format.baud), m_memory(kMemory, 0x00)
{
    // Only the record area, 14 bytes per product plus one, starts as 0xFF; the rest of memory
    // starts zeroed.
    std::fill_n(m_memory.begin() + kRecordBase, 14 * kProducts + 1, uint8_t(0xFF));
}

RantaVModel::~RantaVModel() { saveIfChanged(); }

std::vector<RantaModelBase::Blob> RantaVModel::blobs() { return {{"memory.bin", &m_memory, true}}; }

uint32_t RantaVModel::registerNumber() const
{
    const auto &a = address();
    return uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
}

RantaVRecord RantaVModel::record(int n) const
{
    RantaVRecord r;
    r.fill(0xFF);
    // An out-of-range number returns all 0xFF, the same as a never-written record.
    if (n >= 1 && n <= kProducts)
        std::copy_n(m_memory.begin() + kRecordBase + 14 * (n - 1), r.size(), r.begin());
    return r;
}

void RantaVModel::setRecord(int n, const RantaVRecord &r)
{
    if (n < 1 || n > kProducts)
        return;
    std::copy(r.begin(), r.end(), m_memory.begin() + kRecordBase + 14 * (n - 1));
    changed();
}

void RantaVModel::setShiftByte(uint8_t value)
{
    m_memory[kShiftAddress] = value;
    changed();
}

bool RantaVModel::take(std::vector<uint8_t> &req)
{
    // A wrong first byte discards the buffer; a short buffer with the right first byte is returned
    // untouched.
    if (req[0] != 0xA1) {
        req.clear();
        return false;
    }
    if (req.size() < 11)
        return false;
    if (req[10] != invertedSum(req.data(), 10) || req[1] > 1) {
        req.clear();
        return false;
    }
    const size_t count = req[3];
    const size_t address = size_t(req[4]) << 8 | req[5];
    const bool write = req[1] == 1;
    // A write carries count data bytes and their sum after the header, so it needs 11 + count + 1
    // bytes.
    if (write && req.size() < 11 + count + 1)
        return false;
    // A frame for another register or one reaching past memory is consumed but gets no reply.
    if (!std::equal(req.begin() + 6, req.begin() + 10, this->address().begin()) || address + count > size_t(kMemory))
        return true;
    std::vector<uint8_t> answer(req.begin(), req.begin() + 11);
    if (write) {
        if (sumOf(req.data() + 11, count) != req[11 + count])
            return true;
        std::copy_n(req.begin() + 11, count, m_memory.begin() + qsizetype(address));
        ++m_writes;
        changed();
    } else {
        ++m_reads;
        answer.insert(answer.end(), m_memory.begin() + qsizetype(address), m_memory.begin() + qsizetype(address + count));
        answer.push_back(sumOf(m_memory.data() + address, count));
    }
    if (faults().takeWrongEcho())
        rantasim::nameAnotherRegister(answer);
    reply(std::move(answer));
    return true;
}

} // namespace kvelto
