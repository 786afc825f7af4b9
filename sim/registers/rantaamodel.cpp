/*
 * Emulates the Ranta-A register over two 64 KiB memory areas, and holds the request-gathering and
 * state-file logic that all Ranta emulators share. RantaModelBase::onByte collects line bytes into
 * one request, restarts it after a pause longer than kGapUs, and offers the run to the subclass's
 * take() after every byte. Product records and journal lines are encoded into the same main and
 * extended byte vectors that line requests read and write, so test setters and the line see one
 * memory. Every mutation calls changed(), and saveIfChanged() in the destructor writes the blobs
 * listed by blobs() to the state folder.
 */
#include "sim/registers/rantamodels.h"

#include "sim/registers/rantabytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace kvelto {

// ---------------------------------------------------------------------------
// RantaModelBase

RantaModelBase::RantaModelBase(QString kind, std::vector<uint8_t> address, int baud)
    : DeviceModel(std::move(kind), std::move(address), LineFormat{baud, false})
{
}

RantaModelBase::~RantaModelBase() = default;

void RantaModelBase::saveIfChanged()
{
    if (m_dirty)
        saveState();
}

bool RantaModelBase::loadState()
{
    // With no state folder there is nothing to read, and the call succeeds with memory as
    // constructed.
    if (stateFolder().isEmpty())
        return true;
    for (const Blob &b : blobs()) {
        const QString path = QDir(stateFolder()).filePath(QString::fromLatin1(b.file));
        // A missing file is not an error: that area keeps its constructed contents.
        if (!QFileInfo::exists(path))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray data = f.readAll();
        // A fixed-size blob must match exactly (main.bin must be 65536 bytes); a variable blob
        // takes whatever length the file has.
        if (b.fixedSize && size_t(data.size()) != b.bytes->size())
            return false;
        b.bytes->assign(data.begin(), data.end());
    }
    m_dirty = false;
    return true;
}

bool RantaModelBase::saveState()
{
    if (stateFolder().isEmpty())
        return true;
    for (const Blob &b : blobs()) {
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // write leaves the previous file in place.
        QSaveFile f(QDir(stateFolder()).filePath(QString::fromLatin1(b.file)));
        const QByteArray data(reinterpret_cast<const char *>(b.bytes->data()), qsizetype(b.bytes->size()));
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
            return false;
    }
    m_dirty = false;
    return true;
}

void RantaModelBase::onByte(uint8_t byte)
{
    // A gap longer than kGapUs since the last byte means the partial request was abandoned, so it
    // is dropped before the new byte starts a fresh one.
    if (!m_request.empty() && nowUs() - m_lastUs > kGapUs)
        m_request.clear();
    m_lastUs = nowUs();
    m_request.push_back(byte);
    // take() returns true once it has consumed a complete request, whether or not it answered, so
    // the buffer is emptied for the next one.
    if (take(m_request))
        m_request.clear();
}

// ---------------------------------------------------------------------------
// Ranta-A records

namespace {

using rantasim::invertedSum;
using rantasim::sumOf;
void putBigEndian(uint8_t *p, size_t n, uint64_t v)
{
    // Writes the low n bytes of v, most significant first: n = 3, v = 0x012345 gives 01 23 45;
    // higher bits are discarded.
    for (size_t i = n; i-- > 0; v >>= 8)
        p[i] = uint8_t(v);
}

uint64_t bigEndian(const uint8_t *p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Packs two decimal digits: 45 becomes 0x45; values above 99 keep only their last two digits.
uint8_t toBcd(int v) { return uint8_t((v / 10 % 10) << 4 | v % 10); }

constexpr int kMainProducts = 500;
constexpr int kMainProductBase = 0x0598;
constexpr int kShiftTime = 0x379D, kShiftFlag = 0x37B1, kJournalStatus = 0x37B4, kShiftDate = 0x37B7;
constexpr int kBitmap = 0x37C1, kBitmapBytes = 315, kJournal = 0x3A3D;

} // namespace

RantaARecord encodeRantaARecord(const RantaAProduct &p)
{
    RantaARecord r{};
    // The name is space padded to 15 bytes and cut beyond 15.
    std::fill_n(r.begin(), 15, uint8_t(' '));
    std::copy_n(p.name.begin(), std::min<size_t>(p.name.size(), 15), r.begin());
    putBigEndian(r.data() + 15, 5, p.codeNumber);
    putBigEndian(r.data() + 20, 3, p.kopecks & 0xFFFFFF);
    // Section 1..16 is stored as 0..15 in the high nibble, so section 3 with last digit 7 gives
    // 0x27.
    r[23] = uint8_t(((p.section - 1) & 0x0F) << 4 | (p.lastDigit & 0x0F));
    // sumOf already wraps to 8 bits; adding 1 for weighed goods and keeping 7 bits frees bit 7 for
    // the flag, e.g. a byte sum of 0xFE gives 0x7E, or 0xFF when weighed.
    const unsigned sum = sumOf(r.data(), 24) + (p.weighed ? 1 : 0);
    r[24] = uint8_t((p.weighed ? 0x80 : 0) | (sum & 0x7F));
    return r;
}

std::optional<RantaAProduct> decodeRantaARecord(const RantaARecord &r)
{
    // Only byte 0 marks an empty slot; the sum byte is not checked here.
    if (r[0] == 0xFF)
        return std::nullopt;
    RantaAProduct p;
    p.name.assign(r.begin(), r.begin() + 15);
    p.codeNumber = bigEndian(r.data() + 15, 5);
    p.kopecks = uint32_t(bigEndian(r.data() + 20, 3));
    p.section = (r[23] >> 4) + 1;
    p.lastDigit = r[23] & 0x0F;
    p.weighed = (r[24] & 0x80) != 0;
    return p;
}

bool rantaARecordSumOk(const RantaARecord &r)
{
    const bool weighed = (r[24] & 0x80) != 0;
    return ((sumOf(r.data(), 24) + (weighed ? 1u : 0u)) & 0x7F) == (r[24] & 0x7Fu);
}

std::array<uint8_t, 11> encodeRantaAJournalLine(const RantaAJournalLine &l)
{
    std::array<uint8_t, 11> b{};
    b[0] = uint8_t((l.type & 0x07) << 2);
    // Types 3 and 4 carry a 5-byte amount in bytes 3..7; other types hold a 3-byte amount, then
    // product number and quantity as 16-bit big-endian values.
    if (l.type == 3 || l.type == 4) {
        putBigEndian(b.data() + 3, 5, l.amount);
    } else {
        putBigEndian(b.data() + 3, 3, l.amount & 0xFFFFFF);
        putBigEndian(b.data() + 6, 2, uint16_t(l.productNo));
        putBigEndian(b.data() + 8, 2, uint16_t(l.quantity));
    }
    if (l.cancelled)
        b[10] |= 0x80;
    return b;
}

// ---------------------------------------------------------------------------
// RantaAModel

RantaAModel::RantaAModel(std::vector<uint8_t> address, LineFormat format)
    : RantaModelBase(QStringLiteral("ranta_a"), std::move(address), format.baud), m_main(0x10000, 0x00), m_extended(0x10000, 0xFF)
{
    // The id comes from the first four address bytes; a shorter address leaves the remaining id
    // bytes 0.
    const std::vector<uint8_t> &a = this->address();
    for (size_t i = 0; i < 4 && i < a.size(); ++i)
        m_id[i] = a[i];
    // All 500 main product slots start empty; the extended area is already 0xFF from its
    // construction.
    std::fill_n(m_main.begin() + kMainProductBase, 25 * kMainProducts, uint8_t(0xFF));
    clearJournal();
    setShift(QDate(2024, 11, 5), QTime(9, 0));
}

RantaAModel::~RantaAModel() { saveIfChanged(); }

bool RantaAModel::loadState()
{
    if (!RantaModelBase::loadState())
        return false;
    // The journal count is kept in no file, so it is rebuilt from the bitmap that main.bin just
    // supplied.
    recountJournal();
    return true;
}

std::vector<RantaModelBase::Blob> RantaAModel::blobs()
{
    return {{"main.bin", &m_main, true}, {"extended.bin", &m_extended, true}};
}

namespace {

// Products 1..500 live in main memory from kMainProductBase and the rest in extended memory from
// 0: n = 500 is main 0x0598 + 12475, n = 501 is extended 0, n = 1800 is extended 32475.
std::pair<std::vector<uint8_t> *, size_t> place(std::vector<uint8_t> &main, std::vector<uint8_t> &ext, int n)
{
    if (n <= kMainProducts)
        return {&main, size_t(kMainProductBase + 25 * (n - 1))};
    return {&ext, size_t(25 * (n - kMainProducts - 1))};
}

} // namespace

RantaARecord RantaAModel::record(int n) const
{
    RantaARecord r;
    r.fill(0xFF);
    // A number outside 1..kProducts reads as an empty record.
    if (n < 1 || n > kProducts)
        return r;
    auto [mem, at] = place(const_cast<std::vector<uint8_t> &>(m_main), const_cast<std::vector<uint8_t> &>(m_extended), n);
    std::copy_n(mem->begin() + qsizetype(at), 25, r.begin());
    return r;
}

void RantaAModel::setRecord(int n, const RantaARecord &r)
{
    if (n < 1 || n > kProducts)
        return;
    auto [mem, at] = place(m_main, m_extended, n);
    std::copy(r.begin(), r.end(), mem->begin() + qsizetype(at));
    changed();
}

void RantaAModel::clearRecord(int n)
{
    RantaARecord r;
    r.fill(0xFF);
    setRecord(n, r);
}

void RantaAModel::setShiftFlagCopies(uint8_t a, uint8_t b, uint8_t c)
{
    m_main[kShiftFlag] = a;
    m_main[kShiftFlag + 1] = b;
    m_main[kShiftFlag + 2] = c;
    changed();
}

void RantaAModel::setJournalStatus(uint8_t a, uint8_t b, uint8_t c)
{
    m_main[kJournalStatus] = a;
    m_main[kJournalStatus + 1] = b;
    m_main[kJournalStatus + 2] = c;
    changed();
}

void RantaAModel::setShiftBytes(std::array<uint8_t, 4> date, std::array<uint8_t, 2> time)
{
    std::copy(date.begin(), date.end(), m_main.begin() + kShiftDate);
    std::copy(time.begin(), time.end(), m_main.begin() + kShiftTime);
    changed();
}

void RantaAModel::setShift(const QDate &d, const QTime &t)
{
    setShiftBytes({toBcd(d.day()), toBcd(d.month()), toBcd(d.year() / 100), toBcd(d.year() % 100)},
                  {toBcd(t.hour()), toBcd(t.minute())});
}

bool RantaAModel::appendJournal(const RantaAJournalLine &line)
{
    if (m_journalCount >= kJournalCapacity)
        return false;
    const auto bytes = encodeRantaAJournalLine(line);
    const int r = m_journalCount; // 0-based
    std::copy(bytes.begin(), bytes.end(), m_main.begin() + kJournal + 11 * r);
    // Records fill in order from m_journalCount; record index 10 goes to kJournal + 110 and clears
    // bit 0x20 of bitmap byte 1, since a 0 bit means used.
    m_main[size_t(kBitmap + r / 8)] &= uint8_t(~(0x80 >> (r % 8)));
    ++m_journalCount;
    changed();
    return true;
}

void RantaAModel::clearJournal()
{
    // Only the bitmap is reset to all free; old record bytes stay in memory but no longer count.
    std::fill_n(m_main.begin() + kBitmap, kBitmapBytes, uint8_t(0xFF));
    m_journalCount = 0;
    changed();
}

void RantaAModel::recountJournal()
{
    // The count is one past the highest used record, not the number of used bits, so free records
    // below a used one are still counted.
    int used = 0;
    for (int r = 0; r < kJournalCapacity; ++r)
        if ((m_main[size_t(kBitmap + r / 8)] & (0x80 >> (r % 8))) == 0)
            used = r + 1;
    m_journalCount = used;
}

std::array<uint8_t, 11> RantaAModel::header(uint8_t cmd, uint8_t rw, const std::vector<uint8_t> &request) const
{
    std::array<uint8_t, 11> h{};
    // The reply repeats count, address and register id from the request; only command, direction
    // and header sum change.
    std::copy_n(request.begin(), 10, h.begin());
    h[0] = cmd;
    h[1] = rw;
    h[10] = invertedSum(h.data(), 10);
    return h;
}

bool RantaAModel::take(std::vector<uint8_t> &req)
{
    if (req.size() < 11)
        return false;
    // A bad header sum, an unknown command or a direction other than 0/1 can never become valid,
    // so the bytes are dropped.
    if (req[10] != invertedSum(req.data(), 10) || (req[0] != 0x01 && req[0] != 0x08) || req[1] > 1) {
        req.clear();
        return false;
    }
    const size_t count = size_t(req[2]) << 8 | req[3];
    const size_t address = size_t(req[4]) << 8 | req[5];
    const bool write = req[1] == 1;
    // A write is complete only with its count data bytes and the data sum after the 11-byte
    // header.
    if (write && req.size() < 11 + count + 1)
        return false;
    // Another register's request, or one beyond the memory: not answered.
    if (!std::equal(m_id.begin(), m_id.end(), req.begin() + 6) || address + count > 0x10000)
        return true;
    std::vector<uint8_t> &mem = req[0] == 0x01 ? m_main : m_extended;
    std::vector<uint8_t> answer;
    if (write) {
        // A write with a wrong data sum is consumed but neither applied nor answered.
        if (sumOf(req.data() + 11, count) != req[11 + count])
            return true;
        std::copy_n(req.begin() + 11, count, mem.begin() + qsizetype(address));
        // A write overlapping the bitmap at 0x37C1..0x38FB can change which records are used, so
        // the journal count is recomputed.
        if (&mem == &m_main && address + count > size_t(kBitmap) && address < size_t(kBitmap + kBitmapBytes))
            recountJournal();
        ++m_writes;
        changed();
        answer = {0x2A, 0, 0, 0, 0, 0, m_id[0], m_id[1], m_id[2], m_id[3], 0};
        answer[10] = invertedSum(answer.data(), 10);
    } else {
        if (req[0] == 0x08 && count > 32)
            return true;
        ++m_reads;
        // Main reads answer with command 0x15, extended reads with 0x1C.
        const auto h = header(req[0] == 0x01 ? 0x15 : 0x1C, 0x01, req);
        answer.assign(h.begin(), h.end());
        answer.insert(answer.end(), mem.begin() + qsizetype(address), mem.begin() + qsizetype(address + count));
        answer.push_back(sumOf(mem.data() + address, count));
    }
    // When the wrongEcho fault fires, the last id byte is bumped and the header sum recomputed.
    if (faults().takeWrongEcho())
        rantasim::nameAnotherRegister(answer);
    reply(std::move(answer));
    return true;
}

} // namespace kvelto
