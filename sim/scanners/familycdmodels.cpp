/*
 * Emulates a family of data terminals holding 9999 product slots, per-slot accounting, a last
 * barcode, an identification block and an in-memory control tape, and converts image and
 * tape-record fields to and from their byte layouts. FamilyCdModel owns that memory and turns a
 * well-formed command into reply data through findCommand, slotOf and execute. The two link
 * classes collect bytes into frames, check length, checksum and address, call those helpers and
 * frame the reply. Setters and write commands mark the state dirty; saveState or the destructor
 * then writes slots.bin and state.ini, which loadState reads back.
 */
#include "sim/scanners/familycdmodels.h"

#include "core/ini.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace kvelto {

namespace {

// Largest length byte either link accepts; a first byte above it drops the frame.
constexpr size_t kMaxFrame = 64;
// Bytes per slot in slots.bin: 26 image bytes, the quantity as 4 bytes big-endian and the flag
// byte, 31 in all.
constexpr qsizetype kSlotRecord = 26 + 4 + 1;
const QString kDeviceSection = QStringLiteral("Device");
const QString kBarcodeKey = QStringLiteral("Barcode");
const QString kIdentificationKey = QStringLiteral("Identification");
// Maps a nibble to its character, so a BCD nibble above 9 decodes as 'A'..'F' instead of being
// rejected.
constexpr char kNibbleDigits[] = "0123456789ABCDEF";

// Shared zero image returned by image() for an out-of-range slot, so the returned reference stays
// valid.
const CdImage kEmptyImage{};

// Two address bytes, high first: a one-byte address is 0x00 followed by it.
std::vector<uint8_t> twoByteAddress(std::vector<uint8_t> address)
{
    // Example: {0x07} becomes {0x00, 0x07}; {0x01, 0x02, 0x03} keeps its last two bytes, {0x02,
    // 0x03}.
    while (address.size() < 2)
        address.insert(address.begin(), 0x00);
    if (address.size() > 2)
        address.erase(address.begin(), address.end() - 2);
    return address;
}

uint16_t be16At(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

// Digits as nibbles, high first, into out[0..].
void packDigits(const std::string &digits, uint8_t *out)
{
    // Writes digits.size() / 2 bytes, two digits each; every caller passes an even count (20, 12,
    // 6 or 14). Example: "1234" gives 0x12, 0x34.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out[i / 2] = uint8_t(((digits[i] - '0') << 4) | (digits[i + 1] - '0'));
}

// `count` digits from the nibbles at `in`, high first.
std::string unpackDigits(const uint8_t *in, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += kNibbleDigits[(i % 2 == 0 ? in[i / 2] >> 4 : in[i / 2]) & 0x0F];
    return out;
}

uint32_t digitsValue(const std::string &digits)
{
    uint32_t v = 0;
    // Base-10 accumulation in which a letter from an A..F nibble counts as 10..15. Example:
    // "0001999" gives 1999.
    for (char c : digits)
        v = v * 10 + uint32_t(c <= '9' ? c - '0' : c - 'A' + 10);
    return v;
}

// Digits only, zero padded on the left to `width` (the first `width` kept).
std::string paddedDigits(const std::string &text, size_t width)
{
    // Non-digits are dropped before padding. Example: width 13, "46-01234" gives "0000004601234";
    // a longer run keeps its first 13 digits.
    std::string d;
    for (char c : text)
        if (c >= '0' && c <= '9')
            d += c;
    if (d.size() > width)
        d.resize(width);
    return std::string(width - d.size(), '0') + d;
}

std::string paddedName(const std::string &name)
{
    // The name field is exactly 15 bytes: longer names are cut and shorter ones filled with
    // blanks.
    std::string n = name.substr(0, 15);
    n.resize(15, ' ');
    return n;
}

std::string trimmedName(const CdImage &image)
{
    std::string n(image.begin(), image.begin() + 15);
    // For an all-blank name find_last_not_of yields npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    n.erase(n.find_last_not_of(' ') + 1);
    return n;
}

std::string withoutLeadingZeros(std::string digits)
{
    const size_t first = digits.find_first_not_of('0');
    // An all-zero code yields an empty string, which paddedDigits turns back into 13 zeros on
    // encoding.
    return first == std::string::npos ? std::string() : digits.substr(first);
}

uint8_t sectionNibble(int section) { return uint8_t(section == 16 ? 0 : section & 0x0F); }
int sectionOf(uint8_t nibble) { return nibble == 0 ? 16 : nibble; }

// Default data of the identification reply for each model, replaceable through setIdentification
// or state.ini.
const std::array<uint8_t, 6> kDork52Identification{0x00, 0x52, 0x01, 0x00, 0x00, 0x00};
const std::array<uint8_t, 6> kDork54Identification{0x00, 0x54, 0x01, 0x00, 0x00, 0x00};

} // namespace

CdImage encodeDork52Image(const CdImageFields &f)
{
    CdImage image{};
    const std::string name = paddedName(f.name);
    std::copy(name.begin(), name.end(), image.begin());
    // The price keeps at most 7 decimal digits and is padded to 7, so code and price fill 20
    // digits in bytes 15..24, byte 21 shared by code digit 13 and price digit 1.
    const std::string price = std::to_string(f.kopecks % 10000000u);
    packDigits(paddedDigits(f.code, 13) + std::string(7 - price.size(), '0') + price, image.data() + 15);
    // Example: section 16, weighed, type 3 gives (0 << 4) | 0x08 | 3 = 0x0B.
    image[25] = uint8_t((sectionNibble(f.section) << 4) | (f.weighed ? 0x08 : 0) | (f.type & 0x07));
    return image;
}

CdImageFields decodeDork52Image(const CdImage &image)
{
    CdImageFields f;
    f.name = trimmedName(image);
    // The 20 nibbles hold 13 code digits followed by 7 price digits.
    const std::string digits = unpackDigits(image.data() + 15, 20);
    f.code = withoutLeadingZeros(digits.substr(0, 13));
    f.kopecks = digitsValue(digits.substr(13));
    f.section = sectionOf(image[25] >> 4);
    f.weighed = (image[25] & 0x08) != 0;
    f.type = image[25] & 0x07;
    return f;
}

CdImage encodeDork54Image(const CdImageFields &f)
{
    CdImage image{};
    const std::string name = paddedName(f.name);
    std::copy(name.begin(), name.end(), image.begin());
    // Price is 24 bits big-endian and higher bits are dropped. Example: 1999 kopecks = 0x0007CF
    // gives 0x00, 0x07, 0xCF.
    image[15] = uint8_t(f.kopecks >> 16);
    image[16] = uint8_t(f.kopecks >> 8);
    image[17] = uint8_t(f.kopecks);
    const std::string code = paddedDigits(f.code, 13);
    // Digits 1..12 fill bytes 18..23; digit 13 goes into the low nibble of byte 24, beside the
    // section.
    packDigits(code.substr(0, 12), image.data() + 18);
    image[24] = uint8_t((sectionNibble(f.section) << 4) | (code[12] - '0'));
    image[25] = uint8_t((f.weighed ? 0x02 : 0) | (f.type & 0x01));
    return image;
}

CdImageFields decodeDork54Image(const CdImage &image)
{
    CdImageFields f;
    f.name = trimmedName(image);
    f.kopecks = uint32_t(image[15] << 16 | image[16] << 8 | image[17]);
    // Rebuilds 13 digits: twelve from bytes 18..23 and the low nibble of byte 24 as the last.
    f.code = withoutLeadingZeros(unpackDigits(image.data() + 18, 12) + kNibbleDigits[image[24] & 0x0F]);
    f.section = sectionOf(image[24] >> 4);
    f.weighed = (image[25] & 0x02) != 0;
    f.type = image[25] & 0x01;
    return f;
}

namespace {

// Two decimal digits as BCD, tens in the high nibble; larger values keep their last two digits.
// Example: 2024 / 100 = 20 gives 0x20, 2024 % 100 = 24 gives 0x24.
uint8_t bcdByte(int value) { return uint8_t((value / 10 % 10) << 4 | value % 10); }

// Writes the low `bytes` bytes of value, high first, from r[at]. Example: putBe(r, 4, 2, 0x1234)
// sets r[4] = 0x12 and r[5] = 0x34.
void putBe(CdTapeRecord &r, size_t at, size_t bytes, uint64_t value)
{
    for (size_t i = 0; i < bytes; ++i)
        r[at + i] = uint8_t(value >> (8 * (bytes - 1 - i)));
}

// Keeps the low 40 bits of a sum, the width of the 5-byte sum fields.
constexpr uint64_t kMask40 = (uint64_t(1) << 40) - 1;

} // namespace

CdTapeRecord encodeDork52TapeRecord(const Dork52TapeFields &f)
{
    CdTapeRecord r{};
    r[0] = uint8_t((f.cashier & 0x0F) << 4 | sectionNibble(f.section));
    r[1] = uint8_t((f.annulled ? 0x01 : 0) | (f.operation & 0x07) << 1 | (f.discountMode & 0x07) << 5);
    // A null date-time leaves the time and date bytes zero.
    if (f.when.isValid()) {
        const QDate d = f.when.date();
        const QTime t = f.when.time();
        r[2] = bcdByte(t.hour());
        r[3] = bcdByte(t.minute());
        r[16] = bcdByte(d.day());
        r[17] = bcdByte(d.month());
        r[18] = bcdByte(d.year() / 100);
        r[19] = bcdByte(d.year() % 100);
    }
    putBe(r, 4, 2, uint16_t(f.numInBase));
    putBe(r, 6, 2, f.quantity);
    const uint64_t price = f.price & 0xFFFFFF;
    // Default sum is quantity × price, divided by 1000 with rounding when the quantity counts
    // thousandths. Example: 1500 × 1999 = 2998500, (2998500 + 500) / 1000 = 2999.
    uint64_t sum = uint64_t(f.quantity) * price;
    if (f.thousandths)
        sum = (sum + 500) / 1000;
    // An explicit sum replaces the computed one, for discount modes where they differ.
    putBe(r, 8, 5, (f.sum ? uint64_t(*f.sum) : sum) & kMask40);
    // Tax becomes 6 BCD digits in bytes 13..15.
    packDigits(paddedDigits(std::to_string(f.tax % 1000000), 6), r.data() + 13);
    putBe(r, 20, 2, uint16_t(f.shift));
    // Thirteen barcode digits plus a trailing '0' make 14 nibbles, filling bytes 22..28 with the
    // low nibble of byte 28 zero.
    packDigits(paddedDigits(f.barcode, 13) + '0', r.data() + 22);
    putBe(r, 29, 3, price);
    r[32] = f.thousandths ? 1 : 0;
    return r;
}

CdTapeRecord encodeDork54TapeRecord(const Dork54TapeFields &f)
{
    CdTapeRecord r{};
    // The cashier is stored less one in bits 4..6, so 1..8 fit; the operation takes the low
    // nibble.
    r[0] = uint8_t((f.operation & 0x0F) | ((f.cashier - 1) & 0x07) << 4);
    if (f.when.isValid()) {
        const QDate d = f.when.date();
        const QTime t = f.when.time();
        r[1] = uint8_t(t.minute());
        r[2] = uint8_t(t.hour());
        r[3] = uint8_t(d.day());
        r[4] = uint8_t(d.month());
        r[5] = uint8_t(d.year() % 100);
    }
    // Set after the minute is written, so the thousandths bit survives in byte 1.
    if (f.thousandths)
        r[1] |= 0x40;
    putBe(r, 6, 2, uint16_t(f.shift));
    putBe(r, 8, 2, uint16_t(f.check - 1));
    const std::string code = paddedDigits(f.barcode, 13);
    // Barcode digits 1..12 go to bytes 23..28; the 13th shares byte 12 with the section.
    packDigits(code.substr(0, 12), r.data() + 23);
    r[12] = uint8_t((code[12] - '0') << 4 | (f.section & 0x0F));
    r[13] = uint8_t(int8_t(f.discountPercent));
    putBe(r, 14, 2, f.quantity);
    putBe(r, 16, 2, uint16_t(f.numInBase));
    r[18] = uint8_t(f.tax);
    r[19] = uint8_t(f.accruedTax);
    putBe(r, 20, 3, f.price & 0xFFFFFF);
    // Cash in and out write the 40-bit sum over bytes 12..16 last, replacing the barcode digit,
    // section, discount and quantity written above.
    if (f.operation == 3 || f.operation == 4)
        putBe(r, 12, 5, uint64_t(f.sum) & kMask40);
    return r;
}

// FamilyCdModel

FamilyCdModel::FamilyCdModel(QString kind, std::vector<uint8_t> address, LineFormat format,
                             std::array<uint8_t, 6> identification)
    : DeviceModel(std::move(kind), twoByteAddress(std::move(address)), format),
      m_slots(kSlots),
      m_accounting(kSlots),
      m_identification(identification)
{
}

// Saves only when something changed since the last load or save; the result of saveState is not
// checked here.
FamilyCdModel::~FamilyCdModel()
{
    if (m_dirty)
        saveState();
}

QString FamilyCdModel::slotsPath() const
{
    // Empty when no state folder is set, which makes loadState and saveState do nothing and return
    // true.
    return stateFolder().isEmpty() ? QString() : stateFolder() + QStringLiteral("/slots.bin");
}

QString FamilyCdModel::statePath() const
{
    return stateFolder().isEmpty() ? QString() : stateFolder() + QStringLiteral("/state.ini");
}

namespace {

template <size_t N>
bool hexBytes(const QString &text, std::array<uint8_t, N> &out)
{
    // Needs exactly two hex characters per byte, 14 for the barcode and 12 for the identification;
    // all are checked before copying, so `out` is unchanged on failure.
    if (text.size() != qsizetype(2 * N))
        return false;
    for (QChar c : text)
        if (!c.isDigit() && !(c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F')))
            return false;
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

template <size_t N>
QString hexText(const std::array<uint8_t, N> &bytes)
{
    // Uppercase hex, two characters per byte, the form hexBytes reads back.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(N)).toHex().toUpper());
}

} // namespace

bool FamilyCdModel::loadState()
{
    const QString slotFile = slotsPath();
    if (slotFile.isEmpty())
        return true;
    // A missing slots file keeps the current memory and is not an error; a file of any size other
    // than 9999 × 31 bytes is rejected before any slot changes.
    if (QFileInfo::exists(slotFile)) {
        QFile f(slotFile);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray data = f.readAll();
        if (data.size() != kSlots * kSlotRecord)
            return false;
        for (int i = 0; i < kSlots; ++i) {
            const auto *r = reinterpret_cast<const uint8_t *>(data.constData()) + i * kSlotRecord;
            std::copy(r, r + 26, m_slots[size_t(i)].begin());
            // Quantity reassembled big-endian and reinterpreted as signed, mirroring saveState.
            m_accounting[size_t(i)].quantity = int32_t(uint32_t(r[26]) << 24 | uint32_t(r[27]) << 16 | uint32_t(r[28]) << 8 | r[29]);
            m_accounting[size_t(i)].flag = r[30];
        }
    }
    if (QFileInfo::exists(statePath())) {
        IniFile ini(statePath());
        const QString barcode = ini.readString(kDeviceSection, kBarcodeKey);
        const QString id = ini.readString(kDeviceSection, kIdentificationKey);
        // An empty or missing key keeps the current bytes; a malformed value fails the load.
        if ((!barcode.isEmpty() && !hexBytes(barcode, m_barcode)) || (!id.isEmpty() && !hexBytes(id, m_identification)))
            return false;
    }
    // The dirty flag is cleared only when the load completes.
    m_dirty = false;
    return true;
}

bool FamilyCdModel::saveState()
{
    const QString slotFile = slotsPath();
    if (slotFile.isEmpty())
        return true;
    // Every slot is written, empty ones included, so the file size always matches what loadState
    // expects.
    QByteArray data(kSlots * kSlotRecord, '\0');
    for (int i = 0; i < kSlots; ++i) {
        auto *r = reinterpret_cast<uint8_t *>(data.data()) + i * kSlotRecord;
        std::copy(m_slots[size_t(i)].begin(), m_slots[size_t(i)].end(), r);
        const auto q = uint32_t(m_accounting[size_t(i)].quantity);
        r[26] = uint8_t(q >> 24);
        r[27] = uint8_t(q >> 16);
        r[28] = uint8_t(q >> 8);
        r[29] = uint8_t(q);
        r[30] = m_accounting[size_t(i)].flag;
    }
    // QSaveFile writes to a temporary file and replaces slots.bin only on commit, so a failed
    // write leaves the previous file in place.
    QSaveFile f(slotFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        return false;
    IniFile ini(statePath());
    // On any failure m_dirty stays set, so the destructor tries again.
    if (!ini.writeString(kDeviceSection, kBarcodeKey, hexText(m_barcode))
        || !ini.writeString(kDeviceSection, kIdentificationKey, hexText(m_identification)))
        return false;
    m_dirty = false;
    return true;
}

// The constructor makes the address exactly two bytes, so reading two stays in range.
uint16_t FamilyCdModel::address16() const { return be16At(address().data()); }

const CdImage &FamilyCdModel::image(int slot) const
{
    return slot >= 0 && slot < kSlots ? m_slots[size_t(slot)] : kEmptyImage;
}

void FamilyCdModel::setImage(int slot, const CdImage &image)
{
    if (slot >= 0 && slot < kSlots) {
        // Out-of-range slots are ignored without marking the state dirty.
        m_slots[size_t(slot)] = image;
        m_dirty = true;
    }
}

CdAccounting FamilyCdModel::accounting(int slot) const
{
    return slot >= 0 && slot < kSlots ? m_accounting[size_t(slot)] : CdAccounting{};
}

void FamilyCdModel::setAccounting(int slot, CdAccounting a)
{
    if (slot >= 0 && slot < kSlots) {
        m_accounting[size_t(slot)] = a;
        m_dirty = true;
    }
}

void FamilyCdModel::setBarcodeBytes(const std::array<uint8_t, 7> &bytes)
{
    m_barcode = bytes;
    m_dirty = true;
}

void FamilyCdModel::setIdentification(const std::array<uint8_t, 6> &id)
{
    m_identification = id;
    m_dirty = true;
}

bool FamilyCdModel::setLastBarcode(std::string_view digits)
{
    // Rejects more than 13 characters or any non-digit before m_barcode is touched.
    if (digits.size() > 13 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // Example: "123" becomes ten zeros, 123 and a trailing 0, 14 digits packed into the 7 bytes
    // with the last low nibble zero; an empty string gives all zeros.
    const std::string d = std::string(13 - digits.size(), '0') + std::string(digits) + '0';
    packDigits(d, m_barcode.data());
    m_dirty = true;
    return true;
}

bool FamilyCdModel::appendTapeRecord(const CdTapeRecord &record)
{
    // The cap of 65535 keeps the count within the 2-byte TapeCount reply.
    if (m_tape.size() >= size_t(kTapeCapacity))
        return false;
    m_tape.push_back(record);
    return true;
}

bool FamilyCdModel::withholdsReply(const CommandInfo &c, const uint8_t *params) const
{
    // m_failIndex -1 never matches, because the 16-bit index read here is never negative.
    return c.code == ReadTapeRecord && m_failIndex >= 0 && be16At(params) == m_failIndex;
}

const FamilyCdModel::CommandInfo *FamilyCdModel::findCommand(uint8_t code)
{
    // Each entry holds code, parameter bytes, reply data bytes and whether the select link replies
    // after the echo. A select frame is parameters + 3 bytes and an addressed frame parameters +
    // 5, so WriteProduct takes 31 or 33 bytes.
    static const CommandInfo kCommands[] = {
        {ReadProduct, 2, 26, true},
        {WriteProduct, 28, 0, false},
        {ReadAccounting, 2, 5, true},
        {ClearTape, 2, 0, false},
        {ReadTapeRecord, 2, 33, true},
        {WriteAccounting, 6, 0, false},
        {TapeCount, 0, 2, true},
        {Identify, 0, 6, true},
        {ReadBarcode, 0, 7, true},
    };
    // Returns a pointer into the static table, valid for the life of the program.
    for (const CommandInfo &c : kCommands)
        if (c.code == code)
            return &c;
    return nullptr;
}

std::optional<int> FamilyCdModel::slotOf(const CommandInfo &c, const uint8_t *params, bool imageFirst)
{
    int slot = 0;
    switch (c.code) {
    case ReadProduct:
    case ReadAccounting:
    case WriteAccounting:
        slot = be16At(params);
        break;
    case WriteProduct:
        // The addressed-frame link puts the 26 image bytes before the slot, the select link puts
        // them after it.
        slot = be16At(imageFirst ? params + 26 : params);
        break;
    default:
        return 0; // no slot: always served
    }
    // Only the upper bound needs a check: a 16-bit value is never negative, so 9999..65535 are
    // refused.
    if (slot >= kSlots)
        return std::nullopt;
    return slot;
}

std::optional<std::vector<uint8_t>> FamilyCdModel::execute(const CommandInfo &c, const uint8_t *params, bool imageFirst)
{
    // Rechecks the slot so the slot arrays are never indexed out of range.
    const std::optional<int> slot = slotOf(c, params, imageFirst);
    if (!slot)
        return std::nullopt;
    const size_t s = size_t(*slot);
    switch (c.code) {
    case ReadProduct:
        return std::vector<uint8_t>(m_slots[s].begin(), m_slots[s].end());
    case WriteProduct: {
        const uint8_t *image = imageFirst ? params : params + 2;
        std::copy(image, image + 26, m_slots[s].begin());
        m_dirty = true;
        // An empty vector means answered without data, unlike nullopt, which means no answer at
        // all.
        return std::vector<uint8_t>{};
    }
    case ReadAccounting: {
        const auto q = uint32_t(m_accounting[s].quantity);
        return std::vector<uint8_t>{uint8_t(q >> 24), uint8_t(q >> 16), uint8_t(q >> 8), uint8_t(q), m_accounting[s].flag};
    }
    case WriteAccounting:
        // Writes the quantity only; the flag byte keeps its value.
        m_accounting[s].quantity = int32_t(uint32_t(params[2]) << 24 | uint32_t(params[3]) << 16 | uint32_t(params[4]) << 8 | params[5]);
        m_dirty = true;
        return std::vector<uint8_t>{};
    case ClearTape:
        if (params[0] != 0 || params[1] != 0)
            return std::nullopt;
        clearTape();
        return std::vector<uint8_t>{};
    case ReadTapeRecord: {
        const size_t index = be16At(params);
        if (index >= m_tape.size())
            return std::nullopt;
        return std::vector<uint8_t>(m_tape[index].begin(), m_tape[index].end());
    }
    case TapeCount:
        return std::vector<uint8_t>{uint8_t(m_tape.size() >> 8), uint8_t(m_tape.size() & 0xFF)};
    case Identify:
        return std::vector<uint8_t>(m_identification.begin(), m_identification.end());
    case ReadBarcode:
        return std::vector<uint8_t>(m_barcode.begin(), m_barcode.end());
    default:
        return std::nullopt;
    }
}

uint8_t FamilyCdModel::sum(const std::vector<uint8_t> &bytes, size_t count)
{
    // Sum of the first `count` bytes modulo 256. Example: {0x03, 0x0C} gives 0x0F.
    unsigned s = 0;
    for (size_t i = 0; i < count; ++i)
        s += bytes[i];
    return uint8_t(s);
}

// Dork52V0Model: the select link.

Dork52V0Model::Dork52V0Model(std::vector<uint8_t> address, LineFormat format)
    : FamilyCdModel(QStringLiteral("dork52"), std::move(address), LineFormat{format.baud, true}, kDork52Identification)
{
}

void Dork52V0Model::onAddressed()
{
    // A new selection drops any partial frame left from the previous one.
    m_frame.clear();
    ++m_selections;
    // With the busy fault the device answers 0xFF 0xFF and stays unselected, so the frame that
    // follows is not taken.
    if (takeBusy()) {
        deselect();
        echo({0xFF, 0xFF});
        return;
    }
    echo(address());
}

void Dork52V0Model::onByte(uint8_t byte)
{
    // A pause longer than kFrameGapUs between bytes starts a new frame, with this byte as its
    // length.
    if (!m_frame.empty() && nowUs() - m_lastByteUs > kFrameGapUs)
        m_frame.clear();
    m_lastByteUs = nowUs();
    m_frame.push_back(byte);
    const size_t length = m_frame[0];
    // The first byte is the length: below 3 leaves no room for command and sum, and above 64 is
    // refused; either way the frame is dropped and the selection ends.
    if (length < 3 || length > kMaxFrame) {
        m_frame.clear();
        deselect();
        return;
    }
    if (m_frame.size() == length)
        frameDone();
}

void Dork52V0Model::frameDone()
{
    // Moving out leaves m_frame in an unspecified state, hence the clear that follows.
    const std::vector<uint8_t> frame = std::move(m_frame);
    m_frame.clear();
    // Deselection comes before any check, so a bad frame also ends the selection.
    deselect(); // one frame per selection
    // A wrong checksum is neither echoed nor counted; the host times out.
    if (frame.back() != sum(frame, frame.size() - 1))
        return;
    ++m_frames;
    const CommandInfo *c = findCommand(frame[1]);
    if (!c || size_t(c->paramBytes) + 3 != frame.size())
        return;
    // A withheld tape record is counted and its checksum echoed, but no reply follows.
    if (withholdsReply(*c, frame.data() + 2)) {
        ++m_commandFrames[c->code];
        echo({frame.back()});
        return;
    }
    const std::optional<std::vector<uint8_t>> data = execute(*c, frame.data() + 2, false);
    // A command that is not answered (bad clear parameters, index past the tape) is not echoed
    // either.
    if (!data)
        return;
    ++m_commandFrames[c->code];
    echo({frame.back()});
    if (!c->selectReply)
        return;
    // Example: TapeCount with 2 records: frame 0x03 0x0C 0x0F, echo 0x0F, reply 0x0C 0x00 0x02
    // 0x0E.
    std::vector<uint8_t> r{c->code};
    r.insert(r.end(), data->begin(), data->end());
    r.push_back(sum(r, r.size()));
    reply(std::move(r));
}

// AddressedFrameModel: the addressed-frame link.

AddressedFrameModel::AddressedFrameModel(QString kind, std::vector<uint8_t> address, LineFormat format,
                                         std::array<uint8_t, 6> identification)
    : FamilyCdModel(std::move(kind), std::move(address), LineFormat{format.baud, false}, identification)
{
}

void AddressedFrameModel::onByte(uint8_t byte)
{
    if (!m_frame.empty() && nowUs() - m_lastByteUs > kFrameGapUs)
        m_frame.clear();
    m_lastByteUs = nowUs();
    m_frame.push_back(byte);
    const size_t length = m_frame[0];
    // Below 5 leaves no room for address, command and sum; with no selection on this link, the
    // frame is only dropped.
    if (length < 5 || length > kMaxFrame) {
        m_frame.clear();
        return;
    }
    if (m_frame.size() == length)
        frameDone();
}

void AddressedFrameModel::frameDone()
{
    const std::vector<uint8_t> frame = std::move(m_frame);
    m_frame.clear();
    // Frames with a wrong sum or another device's address get no reply and are not counted.
    if (frame.back() != sum(frame, frame.size() - 1) || be16At(frame.data() + 1) != address16())
        return;
    ++m_frames;
    const CommandInfo *c = findCommand(frame[3]);
    // An out-of-range slot is refused here, before the busy check, so it stays unanswered even
    // under the busy fault.
    if (!c || size_t(c->paramBytes) + 5 != frame.size() || !slotOf(*c, frame.data() + 4, true))
        return;
    // Reply header: length (set below), the address bytes as received, and status 0.
    std::vector<uint8_t> r{0x00, frame[1], frame[2], 0x00};
    if (takeBusy()) {
        r[3] = 0xFF;
        // The busy reply keeps the real reply's length, its data bytes zero.
        r.resize(r.size() + size_t(c->replyBytes), 0x00);
    } else if (withholdsReply(*c, frame.data() + 4)) {
        ++m_commandFrames[c->code];
        return;
    } else {
        const std::optional<std::vector<uint8_t>> data = execute(*c, frame.data() + 4, true);
        if (!data)
            return;
        ++m_commandFrames[c->code];
        r.insert(r.end(), data->begin(), data->end());
    }
    // A configured data length cuts the data or pads it with 0xA5, busy replies included, before
    // length and sum are set.
    if (const auto changed = m_replyData.find(c->code); changed != m_replyData.end())
        r.resize(4 + size_t(changed->second), 0xA5);
    // Changes only the returned address low byte; the sum is computed afterwards and so stays
    // right.
    if (faults().takeWrongEcho())
        r[2] = uint8_t(r[2] + 1);
    // The length counts every byte, the sum appended next included. Example: Identify gives 4
    // header + 6 data + 1 sum = 11.
    r[0] = uint8_t(r.size() + 1);
    r.push_back(sum(r, r.size()));
    reply(std::move(r));
}

void AddressedFrameModel::setReplyDataLength(uint8_t command, int dataBytes)
{
    // A negative count removes the override; any other count, zero included, replaces it.
    if (dataBytes < 0)
        m_replyData.erase(command);
    else
        m_replyData[command] = dataBytes;
}

// Differs from Dork54Model only in the kind name and the default identification; both use the
// addressed-frame link.
Dork52V1Model::Dork52V1Model(std::vector<uint8_t> address, LineFormat format)
    : AddressedFrameModel(QStringLiteral("dork52v1"), std::move(address), format, kDork52Identification)
{
}

Dork54Model::Dork54Model(std::vector<uint8_t> address, LineFormat format)
    : AddressedFrameModel(QStringLiteral("dork54"), std::move(address), format, kDork54Identification)
{
}

} // namespace kvelto
