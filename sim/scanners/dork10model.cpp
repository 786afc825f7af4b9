/*
 * Emulates the scanner's side of its header link and keeps its product images, accounting, last
 * barcode, device code and written memory bytes. onByte buffers bytes, starting over after a pause
 * longer than kFrameGapUs. In Idle, scanIdle looks for a command header or a memory-write frame,
 * and header and memoryFrame check and answer them. These may switch m_phase so that blockData or
 * memoryData takes the bytes that follow. Changes are written at once when a state folder is set,
 * images to slots.bin and the rest to state.ini keys, and loadState reads both back.
 * encodeImage/decodeImage and toKoi7/fromKoi7 convert between a Product and its 32-byte image.
 */
#include "sim/scanners/dork10model.h"

#include "core/codepage.h"
#include "core/ini.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace kvelto {

namespace {

constexpr uint8_t kHeaderLead = 0xF1;
constexpr uint8_t kHeaderMark = 0xF2;
constexpr uint8_t kMemoryLead = 0xF0;
constexpr uint8_t kMemoryOp = 0x09;
constexpr size_t kHeaderSize = 10;
constexpr size_t kMemoryFrameSize = 13;
constexpr size_t kMemoryLeadCount = 6;
// 4 slots × 32 bytes gives 128, the data part of every block transfer.
constexpr size_t kBlockBytes = Dork10Model::kBlockSlots * Dork10Model::kImageSize;

const QString kSection = QStringLiteral("Dork10");
const QString kCodeKey = QStringLiteral("DeviceCode");
const QString kBarCodeKey = QStringLiteral("LastBarCode");
const QString kUchetSection = QStringLiteral("Uchet");
const QString kMemorySection = QStringLiteral("Memory");

// The 32 letters KOI-7 N2 puts at 0x60..0x7F, in that order.
const char16_t kKoi7Letters[32] = {
    u'Ю', u'А', u'Б', u'Ц', u'Д', u'Е', u'Ф', u'Г', u'Х', u'И', u'Й', u'К', u'Л', u'М', u'Н', u'О',
    u'П', u'Я', u'Р', u'С', u'Т', u'У', u'Ж', u'В', u'Ь', u'Ы', u'З', u'Ш', u'Э', u'Щ', u'Ч', u'Ъ',
};

unsigned sum(const uint8_t *p, size_t n)
{
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i)
        s += p[i];
    return s;
}

// Bytes summing to 0x134 give 0xFF - 0x34 = 0xCB.
uint8_t inverted8(const uint8_t *p, size_t n)
{
    return static_cast<uint8_t>(0xFF - (sum(p, n) & 0xFF));
}

uint16_t inverted16(const uint8_t *p, size_t n)
{
    return static_cast<uint16_t>(0xFFFF - (sum(p, n) & 0xFFFF));
}

// The checksum of every byte already in out is appended low byte first; {0x01} gets 0xFFFE, giving
// 01 FE FF, the fixed answer to a clear.
void appendInverted16(std::vector<uint8_t> &out)
{
    const uint16_t c = inverted16(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
}

bool validSlot(int slot)
{
    return slot >= 0 && slot < Dork10Model::kSlots;
}

// Short addresses are padded in front with zeros, so {0x12} becomes {0x00, 0x12}; longer ones keep
// their last two bytes.
std::vector<uint8_t> normalisedAddress(std::vector<uint8_t> a)
{
    while (a.size() < 2)
        a.insert(a.begin(), 0x00);
    if (a.size() > 2)
        a.erase(a.begin(), a.end() - 2);
    return a;
}

QString hex(unsigned v, int width)
{
    // The result is upper case and zero-padded: hex(0xF718, 4) gives "F718".
    return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0')).toUpper();
}

} // namespace

Dork10Model::Dork10Model(std::vector<uint8_t> address, LineFormat)
    : DeviceModel(QStringLiteral("dork10"), normalisedAddress(std::move(address)), LineFormat{kBaud, false}),
      m_memoryImages(size_t(kSlots) * kImageSize, 0), m_uchet(kSlots, UchetBytes{})
{
    // High and low bytes combine into the value isMine compares against.
    m_deviceAddress = static_cast<uint16_t>(this->address()[0] << 8 | this->address()[1]);
}

// ---- Product memory -------------------------------------------------------

Dork10Model::Image Dork10Model::image(int slot) const
{
    Image img{};
    // An out-of-range slot reads as an all-zero image.
    if (validSlot(slot))
        std::copy_n(m_memoryImages.begin() + std::ptrdiff_t(slot) * kImageSize, kImageSize, img.begin());
    return img;
}

void Dork10Model::setImage(int slot, const Image &img)
{
    if (!validSlot(slot))
        return;
    std::copy(img.begin(), img.end(), m_memoryImages.begin() + std::ptrdiff_t(slot) * kImageSize);
    // Every change rewrites the whole slots.bin.
    saveSlots();
}

Dork10Model::Image Dork10Model::encodeImage(const Product &p)
{
    Image img{};
    // The code keeps its last 12 Latin-1 characters; "4601" gets start 8 and becomes
    // "000000004601".
    QByteArray code = p.code.toLatin1().right(12);
    const int start = 12 - int(code.size());
    code = QByteArray(start, '0') + code;
    std::copy(code.begin(), code.end(), img.begin());
    img[12] = p.vesi;
    img[13] = static_cast<uint8_t>(start);
    // A negative price becomes 0, and only the lowest ten digits are kept. Bytes 18 down to 14
    // take two digits each, so 12345 kopecks fills bytes 14..18 with 00 00 00 01 23 45.
    int64_t kopecks = p.priceKopecks < 0 ? 0 : p.priceKopecks % 10000000000LL;
    for (int i = 18; i >= 14; --i) {
        const int lo = int(kopecks % 10);
        kopecks /= 10;
        const int hi = int(kopecks % 10);
        kopecks /= 10;
        img[size_t(i)] = static_cast<uint8_t>(hi << 4 | lo);
    }
    // The name is converted first, then cut to 12 bytes and blank-padded.
    QByteArray name = toKoi7(p.name).left(12);
    name.append(QByteArray(12 - name.size(), ' '));
    std::copy(name.begin(), name.end(), img.begin() + 19);
    img[31] = p.section;
    return img;
}

Dork10Model::Product Dork10Model::decodeImage(const Image &img)
{
    Product p;
    // The code is decoded only when byte 0 is non-zero and byte 13 is at most 11. Leading zeros
    // are stripped, so a code "0046" comes back as "46".
    if (img[0] != 0) {
        const int start = img[13];
        if (start <= 11) {
            QString code = QString::fromLatin1(reinterpret_cast<const char *>(img.data()) + start, 12 - start);
            qsizetype zeros = 0;
            while (zeros < code.size() && code[zeros] == QLatin1Char('0'))
                ++zeros;
            p.code = code.mid(zeros);
        }
    }
    p.vesi = img[12];
    int64_t price = 0;
    // Digits are read from byte 14 upward, and the first nibble above 9 makes the price -1.
    for (int i = 14; i <= 18; ++i) {
        const int hi = img[size_t(i)] >> 4, lo = img[size_t(i)] & 0x0F;
        if (hi > 9 || lo > 9) {
            price = -1;
            break;
        }
        price = price * 100 + hi * 10 + lo;
    }
    p.priceKopecks = price;
    // All 12 bytes are decoded, so the name keeps its blank padding.
    p.name = fromKoi7(QByteArrayView(img.data() + 19, 12));
    p.section = img[31];
    return p;
}

QByteArray Dork10Model::toKoi7(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Latin lower case becomes upper case. Cyrillic а..я moves to upper case by subtracting
        // 0x20 and is looked up in the letter table; a hit becomes 0x60 + index, and anything else
        // goes through CP1251.
        if (u >= u'a' && u <= u'z') {
            out.append(char(u - u'a' + 'A'));
            continue;
        }
        const QChar upper = (u >= u'а' && u <= u'я') ? QChar(char16_t(u - 0x20)) : c;
        int index = -1;
        for (int i = 0; i < 32; ++i)
            if (kKoi7Letters[i] == upper.unicode())
                index = i;
        out.append(index >= 0 ? char(0x60 + index) : codepage::toCp1251(c));
    }
    return out;
}

QString Dork10Model::fromKoi7(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const uint8_t b = static_cast<uint8_t>(ch);
        // 0x60..0x7F are the table's letters; every other byte is read as CP1251.
        if (b >= 0x60 && b <= 0x7F)
            out.append(QChar(kKoi7Letters[b - 0x60]));
        else
            out.append(codepage::fromCp1251(QByteArrayView(&ch, 1)));
    }
    return out;
}

// ---- Accounting, barcode, memory ----------------------------------------

Dork10Model::UchetBytes Dork10Model::uchetBytes(int slot) const
{
    return validSlot(slot) ? m_uchet[size_t(slot)] : UchetBytes{};
}

void Dork10Model::setUchetBytes(int slot, const UchetBytes &bytes)
{
    if (!validSlot(slot))
        return;
    m_uchet[size_t(slot)] = bytes;
    saveUchet(slot);
}

std::optional<int64_t> Dork10Model::uchet(int slot) const
{
    // Digits are read from d4 (index 3) down to d1. Bytes {00, 50, 12, 00} give 125000
    // thousandths, and any nibble above 9 gives empty.
    const UchetBytes b = uchetBytes(slot);
    int64_t v = 0;
    for (int i = 3; i >= 0; --i) {
        const int hi = b[size_t(i)] >> 4, lo = b[size_t(i)] & 0x0F;
        if (hi > 9 || lo > 9)
            return std::nullopt;
        v = v * 100 + hi * 10 + lo;
    }
    return v;
}

void Dork10Model::setUchet(int slot, int64_t thousandths)
{
    UchetBytes b{};
    // A negative value becomes 0 and only the lowest eight digits are kept; b[0] takes the lowest
    // two.
    int64_t v = thousandths < 0 ? 0 : thousandths % 100000000;
    for (size_t i = 0; i < 4; ++i) {
        const int lo = int(v % 10);
        v /= 10;
        const int hi = int(v % 10);
        v /= 10;
        b[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    setUchetBytes(slot, b);
}

void Dork10Model::setLastBarCode(const QByteArray &code)
{
    m_lastBarCode = code.right(16);
    // Stored only when a state folder is set, as with the other setters.
    if (!statePath().isEmpty())
        IniFile(statePath()).writeString(kSection, kBarCodeKey, QString::fromLatin1(m_lastBarCode));
}

void Dork10Model::setDeviceCode(uint16_t code)
{
    m_deviceCode = code;
    if (!statePath().isEmpty())
        IniFile(statePath()).writeString(kSection, kCodeKey, hex(code, 4));
}

std::optional<uint8_t> Dork10Model::memory(uint16_t address) const
{
    const auto it = m_memory.find(address);
    if (it == m_memory.end())
        return std::nullopt;
    return it->second;
}

int Dork10Model::headers(int command) const
{
    // Only commands 1..5 are counted; index 0 of m_headers is never used.
    return command >= 1 && command <= 5 ? m_headers[size_t(command)] : 0;
}

// ---- State ----------------------------------------------------------------

QString Dork10Model::slotsPath() const
{
    // An empty path means no state folder, and callers then skip reading or writing.
    return stateFolder().isEmpty() ? QString() : stateFolder() + QStringLiteral("/slots.bin");
}

QString Dork10Model::statePath() const
{
    return stateFolder().isEmpty() ? QString() : stateFolder() + QStringLiteral("/state.ini");
}

bool Dork10Model::loadState()
{
    const QString slotFile = slotsPath();
    // slots.bin must be exactly 4096 × 32 = 131072 bytes; a wrong size fails before the images
    // change, and a missing file leaves them erased.
    if (!slotFile.isEmpty() && QFileInfo::exists(slotFile)) {
        QFile f(slotFile);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray data = f.readAll();
        if (data.size() != qsizetype(m_memoryImages.size()))
            return false;
        std::copy(data.begin(), data.end(), m_memoryImages.begin());
    }
    const QString path = statePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return true;
    IniFile ini(path);
    bool ok = true;
    // A failure from here on returns false with the images and earlier keys already applied.
    const QString code = ini.readString(kSection, kCodeKey);
    if (!code.isEmpty()) {
        const uint v = code.toUInt(&ok, 16);
        if (!ok || v > 0xFFFF)
            return false;
        m_deviceCode = static_cast<uint16_t>(v);
    }
    m_lastBarCode = ini.readString(kSection, kBarCodeKey).toLatin1().right(16);
    // Uchet keys are decimal slots with up to eight hex digits, spread low byte first into d1..d4;
    // "00125000" gives {00, 50, 12, 00}.
    for (const QString &key : ini.keys(kUchetSection)) {
        const int slot = key.toInt(&ok);
        const QString value = ini.readString(kUchetSection, key);
        const uint digits = value.toUInt(&ok, 16);
        if (!ok || !validSlot(slot) || value.size() > 8)
            return false;
        for (size_t i = 0; i < 4; ++i)
            m_uchet[size_t(slot)][i] = static_cast<uint8_t>(digits >> (8 * i));
    }
    // Memory keys are hex addresses up to FFFF, and values must be at most FF.
    for (const QString &key : ini.keys(kMemorySection)) {
        bool okAddress = false;
        const uint address = key.toUInt(&okAddress, 16);
        const uint value = ini.readString(kMemorySection, key).toUInt(&ok, 16);
        if (!okAddress || !ok || address > 0xFFFF || value > 0xFF)
            return false;
        m_memory[static_cast<uint16_t>(address)] = static_cast<uint8_t>(value);
    }
    return true;
}

void Dork10Model::saveSlots() const
{
    const QString path = slotsPath();
    if (path.isEmpty())
        return;
    // QSaveFile replaces the file only on commit; open or write failures leave the old file and
    // report nothing.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(reinterpret_cast<const char *>(m_memoryImages.data()), qint64(m_memoryImages.size()));
    f.commit();
}

void Dork10Model::saveUchet(int slot) const
{
    const QString path = statePath();
    if (path.isEmpty())
        return;
    IniFile ini(path);
    const UchetBytes &b = m_uchet[size_t(slot)];
    // A zero value deletes the key, so the section lists only slots with non-zero accounting.
    const uint digits = uint(b[3]) << 24 | uint(b[2]) << 16 | uint(b[1]) << 8 | b[0];
    if (digits == 0)
        ini.deleteKey(kUchetSection, QString::number(slot));
    else
        ini.writeString(kUchetSection, QString::number(slot), hex(digits, 8));
}

void Dork10Model::saveMemory(uint16_t address) const
{
    const QString path = statePath();
    if (!path.isEmpty())
        IniFile(path).writeString(kMemorySection, hex(address, 4), hex(m_memory.at(address), 2));
}

// ---- The line ---------------------------------------------------------------

void Dork10Model::reset()
{
    // reset is called on gaps, framing errors and after each complete frame.
    m_phase = Phase::Idle;
    m_buf.clear();
}

void Dork10Model::onByte(uint8_t byte)
{
    // The pause check applies only while something is pending, so the first byte after a quiet
    // spell is never dropped.
    if ((m_phase != Phase::Idle || !m_buf.empty()) && nowUs() - m_lastByteUs > kFrameGapUs)
        reset();
    m_lastByteUs = nowUs();
    m_buf.push_back(byte);
    switch (m_phase) {
    case Phase::Idle:
        scanIdle();
        break;
    case Phase::BlockData:
        // A valid own header is recognised only when the buffer holds exactly 10 bytes, so it must
        // be the first thing sent after the block echo. The buffer is moved out and reset before
        // header runs, so header can set a new phase.
        if (m_buf.size() == kHeaderSize && isHeader(m_buf) && isMine(m_buf)) {
            const std::vector<uint8_t> h = std::move(m_buf);
            reset();
            header(h);
        } else if (m_buf.size() == kBlockBytes + 2) {
            blockData();
        }
        break;
    case Phase::MemoryData:
        // m_memCount is 1..255, from the frame's n.
        if (m_buf.size() == size_t(m_memCount))
            memoryData();
        break;
    }
}

bool Dork10Model::isHeader(const std::vector<uint8_t> &b)
{
    // s covers bytes 4..8: command, both parameter bytes, f and the zero byte.
    return b.size() == kHeaderSize && b[0] == kHeaderLead && b[2] == kHeaderMark && b[9] == inverted8(b.data() + 4, 5);
}

bool Dork10Model::isMine(const std::vector<uint8_t> &b) const
{
    // The address high byte is at index 1 and the low byte at index 3.
    return uint16_t(b[1] << 8 | b[3]) == m_deviceAddress;
}

// Finds a header or a memory-write frame in what has come in, dropping bytes
// from the front until one starts there. What follows a complete frame in the
// same run is dropped with it.
void Dork10Model::scanIdle()
{
    // Each pass either returns to wait for more bytes, returns after taking a frame, or drops the
    // front byte and tries again.
    while (!m_buf.empty()) {
        bool drop = false;
        if (m_buf[0] == kHeaderLead) {
            // A wrong marker at index 2 is rejected without waiting for all ten bytes.
            if (m_buf.size() >= 3 && m_buf[2] != kHeaderMark) {
                drop = true;
            } else if (m_buf.size() >= kHeaderSize) {
                std::vector<uint8_t> h(m_buf.begin(), m_buf.begin() + kHeaderSize);
                if (!isHeader(h)) {
                    drop = true;
                } else {
                    // The whole buffer is cleared, including bytes after the header; a valid
                    // header for another address is taken silently.
                    m_buf.clear();
                    if (isMine(h))
                        header(h);
                    return;
                }
            }
        } else if (m_buf[0] == kMemoryLead) {
            // Every lead byte received so far must be F0, and byte 6 must be 09.
            for (size_t i = 1; i < std::min(m_buf.size(), kMemoryLeadCount); ++i)
                if (m_buf[i] != kMemoryLead)
                    drop = true;
            if (m_buf.size() > kMemoryLeadCount && m_buf[kMemoryLeadCount] != kMemoryOp)
                drop = true;
            if (!drop && m_buf.size() >= kMemoryFrameSize) {
                std::vector<uint8_t> f(m_buf.begin(), m_buf.begin() + kMemoryFrameSize);
                // s covers bytes 6..11: op, n, address and device code.
                if (f[12] != inverted8(f.data() + kMemoryLeadCount, 6)) {
                    drop = true;
                } else {
                    m_buf.clear();
                    memoryFrame(f);
                    return;
                }
            }
        } else {
            drop = true;
        }
        if (!drop)
            return;
        m_buf.erase(m_buf.begin());
    }
}

void Dork10Model::header(const std::vector<uint8_t> &b)
{
    const uint8_t command = b[4];
    // The parameter is little-endian.
    const int parameter = b[5] | b[6] << 8;
    // Byte 7 must be 1 for commands 1 and 2 and 0 for the others, and byte 8 must be 0.
    if (b[8] != 0 || b[7] != ((command == ReadUchet || command == ClearUchet) ? 1 : 0))
        return;
    switch (command) {
    case ReadUchet:
    case ClearUchet:
        if (!validSlot(parameter))
            return;
        break;
    case ReadBlock:
    case WriteBlock:
        // Block starts must be multiples of 4 within 0..4095; 8 is accepted, 10 is not, and 4092
        // is the last.
        if (!validSlot(parameter) || parameter % kBlockSlots != 0)
            return;
        break;
    case ReadBarCode:
        if (parameter != 0)
            return;
        break;
    default:
        return;
    }
    // A header is counted only after every check passes, and its echo goes out before any reply.
    ++m_headers[command];
    echo({b[9]});
    switch (command) {
    case ReadUchet:
        replyUchet(parameter);
        break;
    case ClearUchet:
        // setUchetBytes also deletes the slot's Uchet key, since the value is zero.
        setUchetBytes(parameter, UchetBytes{});
        reply({0x01, 0xFE, 0xFF});
        break;
    case ReadBlock:
        replyBlock(parameter);
        break;
    case WriteBlock:
        // Write block answers nothing more until its 130 bytes arrive.
        m_phase = Phase::BlockData;
        m_blockSlot = parameter;
        break;
    case ReadBarCode:
        replyBarCode();
        break;
    }
}

void Dork10Model::memoryFrame(const std::vector<uint8_t> &f)
{
    // n is byte 7, the memory address is big-endian in bytes 8..9, and the device code is
    // little-endian in bytes 10..11.
    const int count = f[7];
    const uint16_t code = static_cast<uint16_t>(f[10] | f[11] << 8);
    if (code != m_deviceCode || count == 0)
        return;
    echo({f[12]});
    m_phase = Phase::MemoryData;
    m_memAddress = static_cast<uint16_t>(f[8] << 8 | f[9]);
    m_memCount = count;
}

void Dork10Model::blockData()
{
    // The data is moved out and the phase reset first, so either outcome returns to Idle.
    const std::vector<uint8_t> data = std::move(m_buf);
    const int first = m_blockSlot;
    reset();
    const uint16_t c = inverted16(data.data(), kBlockBytes);
    // A wrong checksum answers 00 and leaves memory untouched.
    if (data[kBlockBytes] != (c & 0xFF) || data[kBlockBytes + 1] != (c >> 8)) {
        reply({0x00});
        return;
    }
    // The first slot of the block times 32 gives the byte offset; slot 8 starts at byte 256.
    std::copy_n(data.begin(), kBlockBytes, m_memoryImages.begin() + std::ptrdiff_t(first) * kImageSize);
    ++m_blocksWritten;
    saveSlots();
    reply({0x01});
}

void Dork10Model::memoryData()
{
    const std::vector<uint8_t> data = std::move(m_buf);
    reset();
    for (size_t i = 0; i < data.size(); ++i) {
        // The address wraps at 16 bits: three bytes written at 0xFFFE land at FFFE, FFFF and 0000.
        const uint16_t at = static_cast<uint16_t>(m_memAddress + i);
        m_memory[at] = data[i];
        // Each byte is saved as its own key.
        saveMemory(at);
    }
    ++m_memoryWrites;
    // The answer is the low byte of the data's sum (01 02 gives 03), and the frame counts once
    // however many bytes it held.
    reply({static_cast<uint8_t>(sum(data.data(), data.size()) & 0xFF)});
}

void Dork10Model::replyUchet(int slot)
{
    const UchetBytes &b = m_uchet[size_t(slot)];
    // Status 0 comes first, then d1..d4 as stored; the checksum covers all five bytes.
    std::vector<uint8_t> r{0x00, b[0], b[1], b[2], b[3]};
    appendInverted16(r);
    reply(std::move(r));
}

void Dork10Model::replyBlock(int firstSlot)
{
    std::vector<uint8_t> r;
    r.reserve(1 + kBlockBytes + 2);
    r.push_back(0x00);
    const auto from = m_memoryImages.begin() + std::ptrdiff_t(firstSlot) * kImageSize;
    r.insert(r.end(), from, from + std::ptrdiff_t(kBlockBytes));
    appendInverted16(r);
    reply(std::move(r));
}

void Dork10Model::replyBarCode()
{
    // The code is left-padded with "0" to 16 characters, so "4601" goes out as "0000000000004601";
    // the setters and loadState keep it at most 16 long.
    QByteArray text = QByteArray(16 - m_lastBarCode.size(), '0') + m_lastBarCode;
    reply(std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace kvelto
