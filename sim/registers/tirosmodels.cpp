/*
 * Emulates three register variants on a selection line, plus helpers that build 32-byte product
 * images and journal records for tests and demo content. onAddressed answers a selection with the
 * address, a status, or a busy or refusal byte, and clears any partial frame. onByte collects a
 * frame whose first byte N says how many bytes follow before the checksum, then deselects and
 * hands it to execute. execute checks the checksum, the command against its expected N and the
 * slot range, echoes the checksum as the acknowledgement, and dispatches on the command. Images,
 * accounting, journal and the traffic counters live in the model.
 */
#include "sim/registers/tirosmodels.h"

#include <algorithm>

namespace kvelto {

namespace tirossim {

namespace {

unsigned plainSum(std::span<const uint8_t> bytes)
{
    unsigned s = 0;
    for (uint8_t b : bytes)
        s += b;
    return s;
}

// Decimal digits, two per byte, high nibble first.
void putDigits(const std::string &digits, uint8_t *out)
{
    // Digits go in pairs, so an odd last digit is dropped; every caller pads to an even width.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out[i / 2] = uint8_t((digits[i] - '0') << 4 | (digits[i + 1] - '0'));
}

std::string padLeft(std::string s, size_t width, char c)
{
    // Longer strings keep their leftmost width characters, then shorter ones are padded on the
    // left: "4600700001" at width 12 becomes "004600700001".
    if (s.size() > width)
        s = s.substr(0, width);
    return std::string(width - s.size(), c) + s;
}

void putText(const std::string &text, size_t width, uint8_t *out)
{
    std::string t = text.substr(0, std::min(text.size(), width));
    t.append(width - t.size(), ' ');
    std::copy(t.begin(), t.end(), out);
}

void putUnsigned(uint64_t v, int bytes, uint8_t *out)
{
    // Writes big-endian into exactly bytes bytes, so bits above them are lost.
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        out[i] = uint8_t(v & 0xFF);
}

// Keeps the two lowest decimal digits as BCD: 15 gives 0x15 and 123 gives 0x23.
uint8_t bcdByte(int v) { return uint8_t((v / 10 % 10) << 4 | v % 10); }

} // namespace

// 0xFF minus the low byte of the sum has the same value as the low byte of its bitwise NOT, so
// inverted and notSum give equal results.
uint8_t inverted(std::span<const uint8_t> bytes) { return uint8_t(0xFF - (plainSum(bytes) & 0xFF)); }
uint8_t notSum(std::span<const uint8_t> bytes) { return uint8_t(~plainSum(bytes)); }

Bytes image4(const std::string &code, const std::string &name, int64_t kopecks, int section, int tg)
{
    // Layout: code in bytes 0..5, 0x01 in byte 6, name in 7..22, eight BCD price digits in 24..27,
    // section in 28, group in 29; the other bytes stay zero.
    Bytes img(32, 0);
    putDigits(padLeft(code, 12, '0'), img.data());
    img[6] = 0x01;
    putText(name, 16, img.data() + 7);
    putDigits(padLeft(std::to_string(kopecks), 8, '0'), img.data() + 24);
    img[28] = uint8_t(section);
    img[29] = uint8_t(tg);
    return img;
}

Bytes image8(const std::string &code, const std::string &name, uint32_t kopecks, int section)
{
    Bytes img(32, 0);
    putDigits(padLeft(code, 12, '0'), img.data());
    putText(name, 18, img.data() + 6);
    putUnsigned(kopecks, 4, img.data() + 24);
    img[28] = uint8_t(section);
    // Byte 31 checks bytes 0..30, after the code (0..5), name (6..23), price (24..27) and section
    // (28).
    img[31] = notSum(std::span<const uint8_t>(img).first(31));
    return img;
}

Bytes image20(const std::string &code, const std::string &name, uint64_t kopecks, int section, int type)
{
    Bytes img(32, 0);
    putDigits(padLeft(code, 12, '0'), img.data());
    putText(name, 18, img.data() + 6);
    // The price takes five bytes, 24..28, so section and type move to 29 and 30.
    putUnsigned(kopecks, 5, img.data() + 24);
    img[29] = uint8_t(section);
    img[30] = uint8_t(type);
    img[31] = notSum(std::span<const uint8_t>(img).first(31));
    return img;
}

std::array<uint8_t, 11> record8(const Line8 &l)
{
    std::array<uint8_t, 11> r{};
    r[0] = l.flags;
    // Bytes 1..2 and 7..8 stay zero; only the low byte of the product number fits in byte 9.
    putUnsigned(l.sumKop, 4, r.data() + 3);
    r[9] = uint8_t(l.product);
    r[10] = notSum(std::span<const uint8_t>(r).first(10));
    return r;
}

std::array<uint8_t, 15> record20(const Line20 &l)
{
    std::array<uint8_t, 15> r{};
    r[0] = l.flags;
    // Cashier in the high nibble and section minus one in the low: cashier 1, section 2 gives
    // 0x11.
    r[1] = uint8_t((l.cashier & 0x0F) << 4 | ((l.section - 1) & 0x0F));
    r[2] = uint8_t((l.discount & 0x7F) | (l.surcharge ? 0x80 : 0));
    putUnsigned(l.sumKop, 5, r.data() + 3);
    r[8] = bcdByte(l.hour);
    r[9] = bcdByte(l.minute);
    putUnsigned(uint64_t(l.product), 2, r.data() + 10);
    putUnsigned(uint64_t(l.quantity), 2, r.data() + 12);
    r[14] = notSum(std::span<const uint8_t>(r).first(14));
    return r;
}

} // namespace tirossim

using namespace tirossim;

namespace {

constexpr uint8_t Busy4 = 0x65;
constexpr uint16_t BarcodeArea = 0x2AD9;
constexpr int BarcodeChars = 12;
constexpr int BarcodeAreaBytes = 16;
constexpr int SlotsPerPage = 2000;

QString variantName(TirosModel::Variant v)
{
    switch (v) {
    case TirosModel::Variant::Tiros20: return QStringLiteral("tiros20");
    case TirosModel::Variant::Tiros11: return QStringLiteral("tiros11");
    case TirosModel::Variant::Tiros12: return QStringLiteral("tiros12");
    }
    return {};
}

} // namespace

TirosModel::TirosModel(Variant variant, std::vector<uint8_t> address, LineFormat format)
    : DeviceModel(variantName(variant), std::move(address), format), m_variant(variant)
{
    // Every slot starts as 32 bytes of 0xFF and is unwritten; only the first variant keeps
    // accounting, so accountingBytes and setAccounting fail their range check on the others.
    m_images.assign(size_t(slotCount()) * 32, 0xFF);
    m_written.assign(size_t(slotCount()), false);
    if (variant == Variant::Tiros20)
        m_accounting.assign(size_t(slotCount()), {0, 0, 0, 0});
}

int TirosModel::slotCount() const
{
    switch (m_variant) {
    case Variant::Tiros20: return 4000;
    case Variant::Tiros11: return 200;
    case Variant::Tiros12: return 9999;
    }
    return 0;
}

Bytes TirosModel::image(int slot) const
{
    if (slot < 0 || slot >= slotCount())
        return {};
    const auto first = m_images.begin() + slot * 32;
    return Bytes(first, first + 32);
}

bool TirosModel::setImage(int slot, std::span<const uint8_t> image)
{
    if (slot < 0 || slot >= slotCount() || image.size() != 32)
        return false;
    std::copy(image.begin(), image.end(), m_images.begin() + slot * 32);
    m_written[size_t(slot)] = true;
    return true;
}

// An out-of-range slot counts as not empty.
bool TirosModel::slotEmpty(int slot) const { return slot >= 0 && slot < slotCount() && !m_written[size_t(slot)]; }

std::array<uint8_t, 4> TirosModel::accountingBytes(int slot) const
{
    if (slot < 0 || size_t(slot) >= m_accounting.size())
        return {};
    return m_accounting[size_t(slot)];
}

bool TirosModel::setAccounting(int slot, int64_t thousandths)
{
    if (slot < 0 || size_t(slot) >= m_accounting.size() || thousandths < 0 || thousandths > 99999999)
        return false;
    uint8_t bytes[4];
    // Stores eight BCD digits, two per byte with the lowest pair last: 2500 becomes 00 00 25 00.
    for (int i = 3; i >= 0; --i, thousandths /= 100)
        bytes[i] = uint8_t((thousandths / 10 % 10) << 4 | thousandths % 10);
    std::copy(bytes, bytes + 4, m_accounting[size_t(slot)].begin());
    return true;
}

void TirosModel::setLastBarcode(const std::string &chars)
{
    m_barcode = chars.size() > size_t(BarcodeChars) ? chars.substr(0, BarcodeChars) : chars;
}

void TirosModel::appendJournal(std::span<const uint8_t> record)
{
    m_journal.insert(m_journal.end(), record.begin(), record.end());
    // Counts one record per call whatever its length; counter() reports this count plus one unless
    // overridden.
    ++m_records;
}

void TirosModel::onAddressed()
{
    ++m_selections;
    m_frame.clear();
    const uint8_t own = address().front();
    if (m_variant == Variant::Tiros20) {
        // Busy either from the busy fault or because a product write still holds the window set in
        // execute.
        if (takeBusy() || nowUs() < m_busyUntilUs) {
            ++m_busyAnswers;
            deselect();
            echo({Busy4});
            return;
        }
        echo({own});
        return;
    }
    const uint8_t number = uint8_t(own & 0x0F);
    // A negative m_refuse is never decremented, so it refuses every selection; refusal is checked
    // before busy.
    if (m_refuse != 0) {
        if (m_refuse > 0)
            --m_refuse;
        deselect();
        echo({uint8_t(number | 0x80)});
        return;
    }
    if (takeBusy()) {
        ++m_busyAnswers;
        deselect();
        echo({uint8_t(number | 0x40)});
        return;
    }
    echo({number});
}

void TirosModel::onByte(uint8_t byte)
{
    m_frame.push_back(byte);
    // The frame is complete at N + 2 bytes: N, N bytes of command and parameters, and the
    // checksum, so N = 3 waits for 5 bytes.
    if (m_frame.size() < size_t(m_frame[0]) + 2)
        return;
    // Moving leaves m_frame in an unspecified state, so it is cleared before the next frame.
    const Bytes f = std::move(m_frame);
    m_frame.clear();
    deselect();
    execute(f);
}

bool TirosModel::known(uint8_t command, size_t n) const
{
    switch (m_variant) {
    case Variant::Tiros20:
        switch (command) {
        case 0x01: return n == 35;
        case 0x02: return n == 3;
        case 0x03: return n == 8;
        case 0x04: return n == 4;
        case 0x06: return n == 4;
        case 0x0A: return n == 2;
        case 0x13: return n == 2;
        default: return false;
        }
    case Variant::Tiros11:
        switch (command) {
        case 0x01: return n == 34;
        case 0x02: return n == 2;
        case 0x06:
        case 0x16: return n == 4;
        default: return false;
        }
    case Variant::Tiros12:
        switch (command) {
        case 0x01: return n == 35;
        case 0x02:
        case 0x03:
        case 0x23: return n == (command == 0x02 ? 3u : 2u);
        case 0x06:
        case 0x16: return n == 4;
        default: return false;
        }
    }
    return false;
}

int TirosModel::slotOf(const Bytes &f) const
{
    // The first-variant-of-two-digit slots is one byte; the others read 16 bits, low byte first.
    return m_variant == Variant::Tiros11 ? f[2] : f[2] | f[3] << 8;
}

void TirosModel::answer(const Bytes &data)
{
    // The checksum covers the length byte too: answer({1}) sends 01 01 FD.
    Bytes a{uint8_t(data.size())};
    a.insert(a.end(), data.begin(), data.end());
    a.push_back(inverted(a));
    reply(a);
}

Bytes TirosModel::memory(uint16_t address, int count) const
{
    Bytes out;
    const int c = counter();
    const uint16_t counterAt = m_variant == Variant::Tiros11 ? 0x4B3E : 0x0C6A;
    for (int i = 0; i < count; ++i) {
        const int a = address + i;
        uint8_t b = 0;
        if (m_variant == Variant::Tiros20) {
            // Only the twelve bytes from 0x2AD9 are backed, by the padded barcode; every other
            // address reads zero, and the journal counter is not mapped here.
            const int k = a - BarcodeArea;
            if (k >= 0 && k < BarcodeChars)
                b = uint8_t(padLeft(m_barcode, BarcodeChars, '0')[size_t(k)]);
        } else if (a == counterAt) {
            b = uint8_t(c >> 8 & 0xFF);
        } else if (a == counterAt + 1) {
            b = uint8_t(c & 0xFF);
        }
        out.push_back(b);
    }
    return out;
}

Bytes TirosModel::journalBytes(uint16_t address, int count) const
{
    const int base = m_variant == Variant::Tiros11 ? 0x2500 : 0x0C00;
    Bytes out;
    for (int i = 0; i < count; ++i) {
        const int k = address + i - base;
        // Bytes past the stored journal read 0xFF: three 15-byte records end at 0x0C2C, so 0x0C2D
        // reads 0xFF.
        out.push_back(k >= 0 && size_t(k) < m_journal.size() ? m_journal[size_t(k)] : 0xFF);
    }
    return out;
}

void TirosModel::switchRate(uint8_t code)
{
    static const int rates4[] = {9600, 19200, 28800, 38400, 57600, 115200};
    static const int rates20[] = {9600, 19200, 38400, 0, 57600, 115200};
    // Codes above 5 are ignored, and so is a table entry of 0, code 3 outside the first variant.
    if (code > 5)
        return;
    const int rate = m_variant == Variant::Tiros20 ? rates4[code] : rates20[code];
    if (rate != 0)
        setBaud(rate);
}

void TirosModel::execute(const Bytes &f)
{
    const size_t n = f[0];
    const uint8_t command = f.size() > 1 ? f[1] : 0;
    // A frame too short, with a bad checksum, or with an N that does not match its command is
    // counted and left unacknowledged.
    if (f.size() < 3 || inverted(std::span<const uint8_t>(f).first(f.size() - 1)) != f.back() || !known(command, n)) {
        ++m_rejected;
        return;
    }
    // Commands 03 and 04 carry a slot only in the first variant; elsewhere 03 is the page erase.
    const bool slotCommand = command == 0x01 || command == 0x02 || (m_variant == Variant::Tiros20 && (command == 0x03 || command == 0x04));
    if (slotCommand && slotOf(f) >= slotCount()) {
        ++m_rejected;
        return;
    }
    if (m_variant == Variant::Tiros12 && command == 0x03 && f[2] > 4) {
        ++m_rejected;
        return;
    }
    // Counted only once the frame passes every check.
    ++m_frameCount[command];
    const uint8_t ack = f.back();
    // Parameters exclude the command, so they are the N - 1 bytes starting at f[2].
    const std::span<const uint8_t> params = std::span<const uint8_t>(f).subspan(2, n - 1);

    switch (command) {
    case 0x01: {
        const int slot = slotOf(f);
        // After the slot field: one byte in the two-digit variant, two bytes elsewhere.
        const size_t imageAt = m_variant == Variant::Tiros11 ? 1 : 2;
        echo({ack});
        if (m_variant == Variant::Tiros12) {
            if (m_writeStatus == 0)
                setImage(slot, params.subspan(imageAt, 32));
            answer({m_writeStatus});
            return;
        }
        setImage(slot, params.subspan(imageAt, 32));
        if (m_variant == Variant::Tiros20)
            m_busyUntilUs = nowUs() + int64_t(m_writeBusyMs) * 1000;
        return;
    }
    case 0x02: {
        const int slot = slotOf(f);
        echo({ack});
        if (m_variant == Variant::Tiros12 && slotEmpty(slot)) {
            answer({0x00}); // 01 00 FE
            return;
        }
        answer(image(slot));
        return;
    }
    case 0x03:
        echo({ack});
        if (m_variant == Variant::Tiros20) {
            // Parameter bytes 0..1 are the slot and 2 is the length, so the four accounting bytes
            // are 3..6.
            std::copy(params.begin() + 3, params.begin() + 7, m_accounting[size_t(slotOf(f))].begin());
            return;
        }
        if (m_eraseStatus != 0) {
            const int page = f[2];
            // Pages are 2000 slots, clipped at slotCount(): page 4 clears slots 8000..9998.
            for (int s = page * SlotsPerPage; s < std::min((page + 1) * SlotsPerPage, slotCount()); ++s) {
                std::fill(m_images.begin() + s * 32, m_images.begin() + s * 32 + 32, 0xFF);
                m_written[size_t(s)] = false;
            }
            m_erased.push_back(page);
        }
        answer({m_eraseStatus});
        return;
    case 0x04: {
        echo({ack});
        const auto &a = m_accounting[size_t(slotOf(f))];
        answer(Bytes(a.begin(), a.end()));
        return;
    }
    case 0x06:
        echo({ack});
        // Address low byte first, then a one-byte count.
        answer(memory(uint16_t(f[2] | f[3] << 8), f[4]));
        return;
    case 0x16:
        echo({ack});
        answer(journalBytes(uint16_t(f[2] | f[3] << 8), f[4]));
        return;
    case 0x0A:
        echo({ack});
        m_locked = f[2] != 0;
        return;
    case 0x13:
    case 0x23:
        echo({ack});
        // The acknowledgement is queued before the rate changes.
        switchRate(f[2]);
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// kvelto-sim entries

std::unique_ptr<DeviceModel> makeTiros20Model(std::vector<uint8_t> address, LineFormat format)
{
    auto m = std::make_unique<TirosModel>(TirosModel::Variant::Tiros20, std::move(address), format);
    // Read back as 00 00 25 00 and 00 00 10 00; the barcode reads back as "004600700001".
    m->setAccounting(0, 2500);
    m->setAccounting(1, 1000);
    m->setLastBarcode("4600700001");
    return m;
}

std::unique_ptr<DeviceModel> makeTiros11Model(std::vector<uint8_t> address, LineFormat format)
{
    auto m = std::make_unique<TirosModel>(TirosModel::Variant::Tiros11, std::move(address), format);
    m->setImage(0, image8("4600700001", "MOLOKO", 8990, 1));
    m->setImage(1, image8("4600700002", "KHLEB", 5200, 2));
    return m; // an empty journal: the shift is closed, the base can be written
}

std::unique_ptr<DeviceModel> makeTiros12Model(std::vector<uint8_t> address, LineFormat format)
{
    auto m = std::make_unique<TirosModel>(TirosModel::Variant::Tiros12, std::move(address), format);
    m->setImage(0, image20("4600700001", "MOLOKO", 8990, 1, 0));
    m->setImage(1, image20("2200012", "SYR", 45000, 2, 1));
    // Unset fields keep the Line20 defaults, so cashier 1 and section 1 give byte 1 the value
    // 0x10; three records make the counter report 4.
    m->appendJournal(record20({.sumKop = 17980, .hour = 10, .minute = 15, .product = 1, .quantity = 2}));
    m->appendJournal(record20({.flags = 0x01, .section = 2, .sumKop = 20250, .hour = 10, .minute = 20,
                               .product = 2, .quantity = 450}));
    m->appendJournal(record20({.flags = 0x08, .sumKop = 100000, .hour = 10, .minute = 30, .product = 0, .quantity = 0}));
    return m;
}

} // namespace kvelto
