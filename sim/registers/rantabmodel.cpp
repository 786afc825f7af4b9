/*
 * Emulates the Ranta-B register, whose frames start with 0x00 and a length byte and carry a
 * one-byte device address. Products sit in m_products as 1800 slots of 38 bytes, a presence byte
 * followed by the 37-byte image that encodeRantaBImage and decodeRantaBImage convert; journal
 * records are appended as 32-byte blocks to m_journal. take() checks a frame, dispatches on its
 * code and replies through answer(), which builds the frame and applies the busy and wrongEcho
 * faults.
 */
#include "sim/registers/rantamodels.h"

#include "sim/registers/rantabytes.h"

#include <algorithm>

namespace kvelto {

namespace {

constexpr size_t kSlot = 38;     // presence, image
constexpr size_t kJournalRecord = 32; // frame bytes 5..36

using rantasim::sumOf;

} // namespace

RantaBImage encodeRantaBImage(const RantaBProduct &p)
{
    RantaBImage im{};
    std::fill_n(im.begin(), 15, uint8_t(' '));
    std::copy_n(p.name.begin(), std::min<size_t>(p.name.size(), 15), im.begin());
    // The code is cut to 13 characters and zero padded on the left: "123" becomes "0000000000123".
    const std::string code = std::string(13 - std::min<size_t>(p.code.size(), 13), '0') + p.code.substr(0, 13);
    std::copy(code.begin(), code.end(), im.begin() + 15);
    // The price becomes seven digit values, most significant first, in bytes 28..34: 12345 kopecks
    // gives 0 0 1 2 3 4 5; larger prices keep only their low seven digits.
    uint32_t k = p.kopecks % 10000000u;
    for (int i = 6; i >= 0; --i, k /= 10)
        im[size_t(28 + i)] = uint8_t(k % 10);
    im[35] = p.sectionByte;
    im[36] = p.type;
    return im;
}

RantaBProduct decodeRantaBImage(const RantaBImage &im)
{
    RantaBProduct p;
    p.name.assign(im.begin(), im.begin() + 15);
    p.code.assign(im.begin() + 15, im.begin() + 28);
    for (int i = 0; i < 7; ++i)
        p.kopecks = p.kopecks * 10 + im[size_t(28 + i)];
    p.sectionByte = im[35];
    p.type = im[36];
    return p;
}

// Only the last address byte is kept, or 0x00 for an empty address, so address8() always has a
// byte.
RantaBModel::RantaBModel(std::vector<uint8_t> address, LineFormat format)
    : RantaModelBase(QStringLiteral("ranta_b"), rantasim::lastBytes(std::move(address), 1), format.baud),
      m_products(kProducts * kSlot, 0)
{
}

RantaBModel::~RantaBModel() { saveIfChanged(); }

std::vector<RantaModelBase::Blob> RantaBModel::blobs()
{
    return {{"products.bin", &m_products, true}, {"journal.bin", &m_journal, false}};
}

bool RantaBModel::present(int n) const
{
    // Slot n starts at (n - 1) × 38; its first byte is 1 once a product has been written there.
    return n >= 1 && n <= kProducts && m_products[size_t(n - 1) * kSlot] == 1;
}

RantaBImage RantaBModel::image(int n) const
{
    RantaBImage im{};
    if (n >= 1 && n <= kProducts)
        std::copy_n(m_products.begin() + qsizetype(size_t(n - 1) * kSlot + 1), im.size(), im.begin());
    return im;
}

void RantaBModel::setImage(int n, const RantaBImage &im)
{
    if (n < 1 || n > kProducts)
        return;
    const size_t at = size_t(n - 1) * kSlot;
    m_products[at] = 1;
    std::copy(im.begin(), im.end(), m_products.begin() + qsizetype(at + 1));
    changed();
}

void RantaBModel::clearProduct(int n)
{
    if (n < 1 || n > kProducts)
        return;
    std::fill_n(m_products.begin() + qsizetype(size_t(n - 1) * kSlot), kSlot, uint8_t(0));
    changed();
}

void RantaBModel::appendJournal(const RantaBJournalLine &l)
{
    // Frame bytes 5..36: 5..10 date and time, 28.. the line.
    std::array<uint8_t, kJournalRecord> r{};
    const uint8_t when[6] = {0x05, 0x11, 0x24, 0x10, 0x15, 0x00};
    std::copy(std::begin(when), std::end(when), r.begin());
    // The record holds frame bytes 5..36, so frame byte 28 maps to r[23].
    auto at = [&r](size_t frameByte) -> uint8_t & { return r[frameByte - 5]; };
    at(28) = uint8_t(l.productNo >> 8);
    at(29) = uint8_t(l.productNo);
    at(30) = uint8_t(l.quantity >> 8);
    at(31) = uint8_t(l.quantity);
    at(32) = uint8_t(l.type);
    // Only the low 16 bits of the price are stored, high byte first.
    at(33) = uint8_t(l.kopecks >> 8);
    at(34) = uint8_t(l.kopecks);
    at(35) = l.weighed ? 1 : 0;
    m_journal.insert(m_journal.end(), r.begin(), r.end());
    changed();
}

void RantaBModel::clearJournal()
{
    m_journal.clear();
    changed();
}

void RantaBModel::answer(uint8_t code, std::vector<uint8_t> data)
{
    uint8_t addr = address8();
    if (faults().takeWrongEcho())
        addr = uint8_t(addr + 1);
    // A busy fault turns any non-error answer into code 0xFF with one 0 data byte.
    if (code != 0xFF && takeBusy()) {
        code = 0xFF;
        data = {0};
    }
    // The length byte counts address, code, data and sum, so one data byte gives 4.
    std::vector<uint8_t> f{0x00, uint8_t(data.size() + 3), addr, code};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(sumOf(f.data() + 2, f.size() - 2));
    reply(std::move(f));
}

bool RantaBModel::take(std::vector<uint8_t> &req)
{
    // A frame must begin with 0x00; any other first byte is dropped so the next byte can start
    // one.
    if (req[0] != 0x00) {
        req.clear();
        return false;
    }
    if (req.size() < 2)
        return false;
    const size_t a = req[1];
    // A length below 3 cannot hold address, code and sum.
    if (a < 3) {
        req.clear();
        return false;
    }
    // The whole frame is a + 2 bytes: reading product 5 from device 0x0C is 00 05 0C 08 00 05 s
    // with a = 5.
    if (req.size() < a + 2)
        return false;
    // A wrong sum or another device's frame is consumed without an answer.
    if (sumOf(req.data() + 2, a - 1) != req[a + 1] || req[2] != address8())
        return true;
    const uint8_t code = req[3];
    const uint8_t *data = req.data() + 4;
    const size_t n = a - 3;
    // Counted for every addressed frame with a good sum, including ones that end in the 0xFF
    // answer.
    ++m_requests[code];
    auto number = [&](size_t at) { return int(data[at] << 8 | data[at + 1]); };
    switch (code) {
    case 0x08:
        if (n == 2 && number(0) >= 1 && number(0) <= kProducts) {
            ++m_reads;
            const size_t at = size_t(number(0) - 1) * kSlot;
            std::vector<uint8_t> d(m_products.begin() + qsizetype(at), m_products.begin() + qsizetype(at + kSlot));
            // An absent slot is answered as all zeros, so presence reads 0.
            if (d[0] != 1)
                std::fill(d.begin(), d.end(), uint8_t(0));
            answer(0x88, std::move(d));
            return true;
        }
        break;
    case 0x09:
        // Data is the 37-byte image followed by the product number at offset 37.
        if (n == 39) {
            const int p = number(37);
            const bool ok = p >= 1 && p <= kProducts;
            if (ok) {
                ++m_writes;
                RantaBImage im;
                std::copy_n(data, im.size(), im.begin());
                setImage(p, im);
            }
            answer(0x89, {uint8_t(ok ? 1 : 0)});
            return true;
        }
        break;
    case 0x0A:
        if (n == 0) {
            const int count = journalCount();
            answer(0x8A, {0, 0, 0, 0, uint8_t(count >> 8), uint8_t(count)});
            return true;
        }
        break;
    case 0x12:
        if (n == 2) {
            const int i = number(0);
            std::vector<uint8_t> d(1 + kJournalRecord, 0);
            // A 0-based index past the journal, or equal to m_failIndex, answers presence 0 with
            // 32 zero bytes.
            if (i < journalCount() && i != m_failIndex) {
                d[0] = 1;
                std::copy_n(m_journal.begin() + qsizetype(size_t(i) * kJournalRecord), kJournalRecord, d.begin() + 1);
            }
            answer(0x8B, std::move(d));
            return true;
        }
        break;
    default:
        break;
    }
    // Unknown codes and known codes with the wrong data length end here.
    answer(0xFF, {0});
    return true;
}

} // namespace kvelto
