/*
 * Simulates a family of scanner devices (kinds 1, 2, 3, 5, 9 and 13) that answer framed commands
 * after being addressed on a multidrop serial link. A per-kind table supplies the slot count, the
 * product-image size and the command table, and these decide how images, accounting values and
 * replies are laid out. Bytes collect in onByte until the length byte says the frame is whole.
 * frameComplete then checks the checksum, the command and its fixed parameters, and execute
 * dispatches by action. Control-tape commands go through a virtual controlTapeCommand that
 * BlockTapeModel, Dork70Model and Dork51Model extend. Images, accounting, barcode, lock, version
 * and clock persist to a binary file and an INI file in the state folder.
 */
#include "sim/scanners/familybmodels.h"

#include "core/ini.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <limits>
#include <numeric>

namespace kvelto {

namespace familybsim {

// Sums the bytes in an unsigned int and keeps the low byte of 0xFF minus the sum, which is the
// one's complement of the byte sum; e.g. bytes 03 01 sum to 4, giving 0xFB.
uint8_t checksum8(std::span<const uint8_t> bytes)
{
    return static_cast<uint8_t>(0xFF - std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Same rule as checksum8 kept to 16 bits; e.g. a single byte 01 gives 0xFFFE.
uint16_t checksum16(std::span<const uint8_t> bytes)
{
    return static_cast<uint16_t>(0xFFFF - std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Byte 0 holds the parameter count plus one, so it counts the command byte; then come the command,
// the parameters and a checksum8 over everything before it. With two parameters the frame is 5
// bytes and byte 0 is 3, which matches the n + 2 length that onByte waits for.
Bytes frame(uint8_t command, std::span<const uint8_t> params)
{
    Bytes f(params.size() + 3, 0);
    f[0] = static_cast<uint8_t>(params.size() + 1);
    f[1] = command;
    std::copy(params.begin(), params.end(), f.begin() + 2);
    f.back() = checksum8(std::span(f).first(f.size() - 1));
    return f;
}

namespace {
// Only digits and uppercase 'A' to 'F' map to their values; any other character yields the low
// four bits of its distance from '0'.
uint8_t nibble(char c)
{
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    return static_cast<uint8_t>((c - '0') & 0x0F);
}
} // namespace

// Packs two characters per byte, the first in the high nibble; an odd trailing character is
// dropped, so "12345" packs to 12 34.
Bytes packDigits(std::string_view digits)
{
    Bytes out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
    return out;
}

// Two digits per byte, high nibble first; any nibble above 9 turns the whole result into nullopt,
// and an empty span gives an empty string.
std::optional<std::string> unpackDigits(std::span<const uint8_t> bytes)
{
    std::string out;
    for (uint8_t b : bytes) {
        if ((b >> 4) > 9 || (b & 0x0F) > 9)
            return std::nullopt;
        out.push_back(static_cast<char>('0' + (b >> 4)));
        out.push_back(static_cast<char>('0' + (b & 0x0F)));
    }
    return out;
}

} // namespace familybsim

namespace {

using familybsim::Bytes;
using A = FamilyBModel::Action;
using Command = FamilyBModel::Command;

// The commands of each kind: code, frame byte 0, what it does.
constexpr Command kDork20Commands[] = {
    {1, 3, A::ReadAccounting}, {2, 3, A::ClearAccounting}, {3, 3, A::ReadProduct},
    {4, 0x1B, A::WriteProduct}, {5, 3, A::ReadBarcode},   {6, 3, A::Lock},
    {7, 3, A::Unlock},
};
// Kinds 2 and 3 both use this table.
constexpr Command kDork30Commands[] = {
    {1, 4, A::ReadAccounting}, {2, 4, A::ClearAccounting}, {3, 3, A::ReadProduct},
    {4, 0x23, A::WriteProduct}, {5, 2, A::ControlTape},    {6, 5, A::ControlTape},
    {7, 1, A::ControlTape},    {8, 1, A::ReadBarcode},
};
// Kind 5 table: on top of the kind 2 commands it adds free sums (10, 11), a version read (12) and
// the rates read (13).
constexpr Command kDork70Commands[] = {
    {1, 4, A::ReadAccounting}, {2, 4, A::ClearAccounting}, {3, 3, A::ReadProduct},
    {4, 0x26, A::WriteProduct}, {5, 2, A::ControlTape},    {6, 5, A::ControlTape},
    {7, 1, A::ControlTape},    {8, 1, A::ReadBarcode},     {10, 2, A::ControlTape},
    {11, 1, A::ControlTape},   {12, 1, A::ReadVersion},    {13, 3, A::ControlTape},
};
// Kind 9 table: command 5 is a record count instead of a control-tape command, and 6 and 7 act on
// the running tape.
constexpr Command kDork51Commands[] = {
    {1, 4, A::ReadAccounting}, {2, 4, A::ClearAccounting}, {3, 3, A::ReadProduct},
    {4, 0x26, A::WriteProduct}, {5, 1, A::RecordCount},    {6, 3, A::ControlTape},
    {7, 1, A::ControlTape},    {8, 1, A::ReadBarcode},     {10, 2, A::ControlTape},
    {11, 1, A::ControlTape},   {12, 1, A::ReadVersion},
};
// Kind 13 table: it has no accounting read, and SetClock (code 31, n = 8) carries seven parameter
// bytes.
constexpr Command kTr4Commands[] = {
    {2, 4, A::ClearAccounting}, {3, 3, A::ReadProduct}, {4, 0x25, A::WriteProduct},
    {8, 1, A::ReadBarcode},     {31, 8, A::SetClock},
};

// slotCount sizes the image buffer and the accounting array. imageSize picks the field layout in
// blankImage, product and composeImage. commands is the table that findCommand and maxN search.
struct KindFacts {
    int kind;
    int slotCount;
    size_t imageSize;
    std::span<const Command> commands;
};

// Kinds 2 and 3 share every fact, so they differ only in their kind number and name.
constexpr KindFacts kKinds[] = {
    {1, 4096, 24, kDork20Commands},
    {2, 12288, 32, kDork30Commands},
    {3, 12288, 32, kDork30Commands},
    {5, 11234, 35, kDork70Commands},
    {9, 25000, 35, kDork51Commands},
    {13, 15000, 34, kTr4Commands},
};

// Linear lookup; an unknown kind falls back to the first row, so such a model gets kind 1 sizes
// and commands while m_kind keeps the unknown value.
const KindFacts &factsOf(int kind)
{
    for (const KindFacts &f : kKinds)
        if (f.kind == kind)
            return f;
    return kKinds[0];
}

// A frame gap longer than this (or three characters, at slow rates) drops
// the bytes before it.
constexpr int64_t kFrameGapUs = 20000;

// INI section and keys shared by saveState and loadState.
const QString kSection = QStringLiteral("Device");
const QString kBarcodeKey = QStringLiteral("Barcode");
const QString kLockedKey = QStringLiteral("Locked");
const QString kVersionKey = QStringLiteral("Version");
const QString kClockKey = QStringLiteral("Clock");
// Four-byte tag that opens slots.bin; loadState rejects a file that does not start with it.
constexpr char kMagic[4] = {'K', 'V', 'F', 'B'};
// Format byte at offset 4 of slots.bin; loadState requires an exact match.
constexpr uint8_t kFileVersion = 1;

// Right-aligns s by padding on the left; a longer string keeps only its first width characters.
// E.g. ("42", 5, '0') gives "00042", and ("1234567", 5, '0') gives "12345".
std::string fitLeft(std::string_view s, size_t width, char pad)
{
    if (s.size() >= width)
        return std::string(s.substr(0, width));
    return std::string(width - s.size(), pad) + std::string(s);
}

// Left-aligns s by padding on the right, with the same cut to the first width characters when s is
// too long.
std::string fitRight(std::string_view s, size_t width, char pad)
{
    if (s.size() >= width)
        return std::string(s.substr(0, width));
    return std::string(s) + std::string(width - s.size(), pad);
}

// No bounds check: the caller must keep offset plus the length inside image.
void put(Bytes &image, size_t offset, std::string_view chars)
{
    std::copy(chars.begin(), chars.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

void put(Bytes &image, size_t offset, const Bytes &bytes)
{
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Raw bytes read as text, padding included, so names come back with their trailing spaces.
std::string chars(const Bytes &image, size_t offset, size_t size)
{
    return std::string(reinterpret_cast<const char *>(image.data()) + offset, size);
}

// Unpacks size BCD bytes into 2 * size digits; a byte with a non-decimal nibble yields an empty
// string rather than a failure.
std::string digits(const Bytes &image, size_t offset, size_t size)
{
    return familybsim::unpackDigits(std::span(image).subspan(offset, size)).value_or(std::string());
}

// Uppercase hex, two characters per byte; used for the version and clock values in the INI file.
QString hexText(std::span<const uint8_t> bytes)
{
    const QByteArray raw(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    return QString::fromLatin1(raw.toHex().toUpper());
}

// Strict inverse of hexText: an odd length or any non-hex character gives nullopt, because
// QByteArray::fromHex on its own skips invalid characters. An empty string gives an empty vector.
std::optional<Bytes> fromHex(const QString &text)
{
    const QByteArray raw = text.toLatin1();
    if (raw.size() % 2 != 0)
        return std::nullopt;
    for (char c : raw)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    const QByteArray bin = QByteArray::fromHex(raw);
    return Bytes(bin.begin(), bin.end());
}

} // namespace

// Each of the m_slots accounting entries starts as four zero bytes. The default version data reads
// through version() as "0150".
FamilyBModel::FamilyBModel(QString name, int kind, std::vector<uint8_t> address, LineFormat format)
    // One address byte: the last one given.
    : DeviceModel(std::move(name), std::vector<uint8_t>{address.empty() ? uint8_t(0) : address.back()}, format),
      m_kind(kind), m_slots(factsOf(kind).slotCount), m_imageSize(factsOf(kind).imageSize),
      m_accounting(size_t(m_slots), std::array<uint8_t, 4>{}),
      m_versionData{0x01, 0x50, 0x00, 0x00, 0x00}
{
    // blankImage depends on m_imageSize, which the initializer list has already set. The slots lie
    // end to end, so slot i starts at i * m_imageSize.
    const Bytes blank = blankImage();
    m_images.reserve(size_t(m_slots) * m_imageSize);
    for (int i = 0; i < m_slots; ++i)
        m_images.insert(m_images.end(), blank.begin(), blank.end());
}

// Saves only while m_dirty is set and a state folder exists; saveState and loadState clear
// m_dirty. A failed save is ignored here.
FamilyBModel::~FamilyBModel()
{
    if (m_dirty && !stateFolder().isEmpty())
        saveState();
}

// The table is looked up from m_kind on each call, so an unknown kind sees the kind 1 table
// through factsOf.
std::span<const Command> FamilyBModel::commands() const
{
    return factsOf(m_kind).commands;
}

// The tables are static, so the returned pointer stays valid; nullptr means the code is not in
// this kind's table.
const Command *FamilyBModel::findCommand(uint8_t code) const
{
    for (const Command &c : commands())
        if (c.code == code)
            return &c;
    return nullptr;
}

// Largest byte 0 value of any command of this kind, e.g. 0x1B for kind 1. onByte rejects a larger
// first byte at once.
uint8_t FamilyBModel::maxN() const
{
    uint8_t n = 0;
    for (const Command &c : commands())
        n = std::max(n, c.n);
    return n;
}

// --- images -----------------------------------------------------------------

Bytes FamilyBModel::blankImage() const
{
    Bytes img(m_imageSize, 0);
    // Blank layouts use the same offsets product() reads. A 24-byte blank has section 1 at byte 11
    // and a blank name. A 32-byte blank has twelve '0' characters of code, 12 at byte 13 and
    // section 1 at byte 31. A 35-byte blank has a '0' code and 1 in the section byte. A 34-byte
    // blank stays all zero.
    switch (m_imageSize) {
    case 24:
        img[11] = 1;
        put(img, 12, std::string(12, ' '));
        break;
    case 32:
        put(img, 0, std::string(12, '0'));
        img[13] = 12;
        put(img, 19, std::string(12, ' '));
        img[31] = 1;
        break;
    case 35:
        put(img, 0, std::string(12, '0'));
        img[12] = 1;
        put(img, 18, std::string(17, ' '));
        break;
    default: // 34: all zero
        break;
    }
    return img;
}

// Returns a copy of the slot's bytes; an out-of-range slot gives an empty vector, which product()
// turns into a default product.
Bytes FamilyBModel::image(int slot) const
{
    if (slot < 0 || slot >= m_slots)
        return {};
    const auto begin = m_images.begin() + static_cast<std::ptrdiff_t>(size_t(slot) * m_imageSize);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(m_imageSize));
}

// A wrong slot or a wrong image size changes nothing; on success the slot is overwritten in place
// and touch() is called.
bool FamilyBModel::setImage(int slot, std::span<const uint8_t> image)
{
    if (slot < 0 || slot >= m_slots || image.size() != m_imageSize)
        return false;
    std::copy(image.begin(), image.end(), m_images.begin() + static_cast<std::ptrdiff_t>(size_t(slot) * m_imageSize));
    touch();
    return true;
}

// Decodes the slot by image size. Depending on the layout, each field is packed BCD, a raw byte or
// space-padded text.
FamilyBProduct FamilyBModel::product(int slot) const
{
    FamilyBProduct p;
    const Bytes img = image(slot);
    if (img.empty())
        return p;
    switch (m_imageSize) {
    case 24:
        // 24-byte layout: 6 BCD bytes of code (12 digits), 5 of price (10 digits), the section at
        // byte 11 and the name at bytes 12 to 23.
        p.code = digits(img, 0, 6);
        p.price = digits(img, 6, 5);
        p.section = img[11];
        p.name = chars(img, 12, 12);
        break;
    case 32:
        p.code = chars(img, 0, 12);
        p.vesi = img[12];
        p.codeZeros = img[13];
        p.price = digits(img, 14, 5);
        p.name = chars(img, 19, 12);
        p.section = img[31];
        break;
    case 35:
        p.code = chars(img, 0, 12);
        // Byte 12 holds the section in its low seven bits and the vesi flag in its top bit.
        p.section = img[12] & 0x7F;
        p.vesi = img[12] >> 7;
        p.tg = img[13];
        // The same four price bytes are read both as 8 BCD digits and as a big-endian number;
        // price is empty when they are not valid BCD. E.g. 00 00 30 39 gives price "00003039" and
        // priceBinary 12345.
        p.price = digits(img, 14, 4);
        p.priceBinary = uint32_t(img[14]) << 24 | uint32_t(img[15]) << 16 | uint32_t(img[16]) << 8 | img[17];
        p.name = chars(img, 18, 17);
        break;
    default: // 34
        p.code = chars(img, 0, 12);
        p.price = digits(img, 12, 5);
        p.name = chars(img, 17, 16);
        break;
    }
    return p;
}

// Inverse of product(): each field is padded or cut to its width, so a code longer than 12
// characters keeps only its first 12.
Bytes FamilyBModel::composeImage(const FamilyBProduct &p) const
{
    Bytes img(m_imageSize, 0);
    switch (m_imageSize) {
    case 24:
        put(img, 0, familybsim::packDigits(fitLeft(p.code, 12, '0')));
        // The price is padded to 10 digits and packs to 5 bytes, filling bytes 6 to 10 right up to
        // the section byte.
        put(img, 6, familybsim::packDigits(fitLeft(p.price, 10, '0')));
        img[11] = static_cast<uint8_t>(p.section);
        put(img, 12, fitRight(p.name, 12, ' '));
        break;
    case 32:
        put(img, 0, fitLeft(p.code, 12, '0'));
        img[12] = static_cast<uint8_t>(p.vesi);
        img[13] = static_cast<uint8_t>(p.codeZeros);
        put(img, 14, familybsim::packDigits(fitLeft(p.price, 10, '0')));
        put(img, 19, fitRight(p.name, 12, ' '));
        img[31] = static_cast<uint8_t>(p.section);
        break;
    case 35:
        put(img, 0, fitLeft(p.code, 12, '0'));
        img[12] = static_cast<uint8_t>((p.section & 0x7F) | (p.vesi ? 0x80 : 0));
        img[13] = static_cast<uint8_t>(p.tg);
        // An empty price string selects the binary price, written big-endian; otherwise the price
        // packs as 8 BCD digits into the same four bytes.
        if (p.price.empty())
            put(img, 14, Bytes{uint8_t(p.priceBinary >> 24), uint8_t(p.priceBinary >> 16),
                               uint8_t(p.priceBinary >> 8), uint8_t(p.priceBinary)});
        else
            put(img, 14, familybsim::packDigits(fitLeft(p.price, 8, '0')));
        put(img, 18, fitRight(p.name, 17, ' '));
        break;
    default: // 34
        // In the 34-byte layout an empty code or name leaves its bytes zero, as in the blank
        // image, instead of padding them with '0' or spaces.
        if (!p.code.empty())
            put(img, 0, fitLeft(p.code, 12, '0'));
        put(img, 12, familybsim::packDigits(fitLeft(p.price, 10, '0')));
        if (!p.name.empty())
            put(img, 17, fitRight(p.name, 16, ' '));
        break;
    }
    return img;
}

// --- accounting -------------------------------------------------------------

std::array<uint8_t, 4> FamilyBModel::accountingBytes(int slot) const
{
    // Raw stored bytes, or four zeros for an out-of-range slot.
    if (slot < 0 || slot >= m_slots)
        return {};
    return m_accounting[size_t(slot)];
}

// Stores the bytes without checking their encoding, so accounting() can later return nullopt for
// non-BCD bytes on BCD kinds.
bool FamilyBModel::setAccountingBytes(int slot, std::array<uint8_t, 4> bytes)
{
    if (slot < 0 || slot >= m_slots)
        return false;
    m_accounting[size_t(slot)] = bytes;
    touch();
    return true;
}

// Kind 1 stores a big-endian two's-complement int32. The other kinds store 8 BCD digits, and kinds
// 5 and 9 use the top bit of byte 0 as a sign. E.g. on kind 5, bytes 80 00 12 34 give -1234.
std::optional<int64_t> FamilyBModel::accounting(int slot) const
{
    if (slot < 0 || slot >= m_slots)
        return std::nullopt;
    const std::array<uint8_t, 4> &b = m_accounting[size_t(slot)];
    if (m_kind == 1)
        return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    std::array<uint8_t, 4> v = b;
    bool negative = false;
    if (m_kind == 5 || m_kind == 9) {
        negative = (v[0] & 0x80) != 0;
        v[0] &= 0x7F;
    }
    const std::optional<std::string> d = familybsim::unpackDigits(v);
    if (!d)
        return std::nullopt;
    // At most eight digits, so the value is at most 99999999 and stoll cannot overflow.
    const int64_t value = std::stoll(*d);
    return negative ? -value : value;
}

// Inverse of accounting(). Kind 1 takes any int32. Kinds 5 and 9 take up to ±79999999, because the
// first digit must stay below 8 to leave byte 0's top bit free for the sign. The other kinds take
// only 0 to 99999999.
bool FamilyBModel::setAccounting(int slot, int64_t thousandths)
{
    std::array<uint8_t, 4> b{};
    if (m_kind == 1) {
        if (thousandths < std::numeric_limits<int32_t>::min() || thousandths > std::numeric_limits<int32_t>::max())
            return false;
        const auto u = static_cast<uint32_t>(static_cast<int32_t>(thousandths));
        b = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
    } else {
        const bool signedKind = m_kind == 5 || m_kind == 9;
        const int64_t magnitude = thousandths < 0 ? -thousandths : thousandths;
        if ((thousandths < 0 && !signedKind) || magnitude > (signedKind ? 79999999 : 99999999))
            return false;
        // E.g. 1234 pads to "00001234" and packs to 00 00 12 34; a negative value then sets 0x80
        // in byte 0.
        const Bytes packed = familybsim::packDigits(fitLeft(std::to_string(magnitude), 8, '0'));
        std::copy(packed.begin(), packed.end(), b.begin());
        if (thousandths < 0)
            b[0] |= 0x80;
    }
    // The value is encoded first, so an out-of-range slot fails only at this store.
    return setAccountingBytes(slot, b);
}

// --- barcode, lock, version, clock ------------------------------------------

void FamilyBModel::setLastBarcode(std::string barcode)
{
    m_barcode = std::move(barcode);
    touch();
}

Bytes FamilyBModel::barcodeField() const
{
    // The stored barcode is left-padded with '0' or cut to its first barcodeWidth() characters,
    // and sent as ASCII bytes.
    const std::string field = fitLeft(m_barcode, barcodeWidth(), '0');
    return Bytes(field.begin(), field.end());
}

void FamilyBModel::setLocked(bool on)
{
    m_locked = on;
    touch();
}

void FamilyBModel::setVersionReplyData(Bytes data)
{
    m_versionData = std::move(data);
    touch();
}

// Packs four decimal digits into the first two bytes of the version data. Shorter data grows to
// two bytes, and any later bytes are kept. E.g. "0140" writes 01 40.
bool FamilyBModel::setVersion(std::string_view fourDigits)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (fourDigits.size() != 4 || !std::all_of(fourDigits.begin(), fourDigits.end(), digit))
        return false;
    if (m_versionData.size() < 2)
        m_versionData.resize(2, 0);
    const Bytes packed = familybsim::packDigits(fourDigits);
    std::copy(packed.begin(), packed.end(), m_versionData.begin());
    touch();
    return true;
}

void FamilyBModel::setVersionReplyLength(int bytes)
{
    // The data becomes one byte shorter than the given length, with zero padding when it grows;
    // e.g. 6 gives 5 bytes. A length of 1 or less empties it, after which version() returns an
    // empty string.
    m_versionData.resize(size_t(std::max(bytes - 1, 0)), 0);
    touch();
}

std::string FamilyBModel::version() const
{
    // Four BCD digits come from the first two bytes; data shorter than two bytes, or a non-decimal
    // nibble, gives an empty string.
    if (m_versionData.size() < 2)
        return {};
    return familybsim::unpackDigits(std::span(m_versionData).first(2)).value_or(std::string());
}

bool Dork51Model::binaryPrices() const
{
    const std::string v = version();
    // The version is compared as a number: "0150", which the default data gives, is 150 and so
    // true, while "0015" or an empty version gives false.
    return !v.empty() && std::stoi(v) > 15;
}

std::optional<QDateTime> FamilyBModel::clockDateTime() const
{
    // The first seven clock bytes are BCD: seconds, minutes and hours at bytes 0 to 2, then day,
    // month and two-digit year at bytes 4 to 6. Byte 3 is skipped. E.g. 30 15 09 00 24 12 05 gives
    // 09:15:30 on 24 December 2005. A non-BCD byte, or an impossible date or time, gives nullopt.
    const std::optional<std::string> d = familybsim::unpackDigits(m_clock);
    if (!d)
        return std::nullopt;
    auto two = [&](int i) { return std::stoi(d->substr(size_t(i) * 2, 2)); };
    const QTime time(two(2), two(1), two(0));
    const QDate date(2000 + two(6), two(5), two(4));
    if (!time.isValid() || !date.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

// --- the link ---------------------------------------------------------------

void FamilyBModel::onAddressed()
{
    // A new selection drops any partial frame, counts itself and echoes the address, unless
    // silence starts at the AddressEcho step.
    m_frame.clear();
    ++m_selections;
    answerAt(Step::AddressEcho, address());
}

void FamilyBModel::answerAt(Step step, Bytes bytes)
{
    // Once m_silentFrom is set, every step at or after it in Step's declared order is suppressed.
    // Reply goes out through reply() and every other step through echo().
    if (m_silentFrom && step >= *m_silentFrom)
        return;
    if (step == Step::Reply)
        reply(std::move(bytes));
    else
        echo(std::move(bytes));
}

void FamilyBModel::onDeselected()
{
    m_frame.clear();
}

void FamilyBModel::onFramingError()
{
    // A framing error ends the whole exchange, so the device must be addressed again.
    endExchange();
}

void FamilyBModel::endExchange()
{
    // The partial frame is dropped and the device deselected, so the next command needs a new
    // addressing.
    m_frame.clear();
    deselect();
}

void FamilyBModel::onByte(uint8_t byte)
{
    // Without a ninth bit no address can be heard: the device stays silent.
    if (!isMultidrop())
        return;
    // The gap allowed between bytes is the larger of 20 ms and three character times at the
    // current baud, so slow rates are not cut short by the fixed gap.
    const int64_t gap = std::max(kFrameGapUs, 3 * symbolTimeUs(Parity::Space, format().baud));
    // A byte that arrives after a longer pause starts a new frame; the stale bytes are discarded
    // first.
    if (!m_frame.empty() && nowUs() - m_lastByteUs > gap)
        m_frame.clear();
    m_lastByteUs = nowUs();
    m_frame.push_back(byte);
    // Byte 0 gives the frame length: length, command, n - 1 parameters and a checksum make n + 2
    // bytes. A zero, or a value above every command's n, ends the exchange on the first byte
    // instead of waiting for bytes that may not come.
    const size_t n = m_frame[0];
    if (n == 0 || n > maxN()) {
        ++m_rejected;
        endExchange();
        return;
    }
    if (m_frame.size() < n + 2)
        return;
    // The frame is moved out before endExchange clears m_frame, so frameComplete works on its own
    // copy and runs after the exchange has ended.
    const Bytes f = std::move(m_frame);
    endExchange();
    frameComplete(f);
}

void FamilyBModel::frameComplete(const Bytes &f)
{
    const size_t n = f[0];
    const uint8_t s = f.back();
    const Command *c = findCommand(f[1]);
    const std::span<const uint8_t> params = std::span(f).subspan(2, n - 1);
    // The checksum covers the first n + 1 bytes. An unknown code, a table n that differs from byte
    // 0, wrong fixed parameters or a failed execute each count as rejected. The short-circuit
    // means execute runs only after every check passes, and only a success adds to m_frameCount
    // for that code.
    if (s != familybsim::checksum8(std::span(f).first(n + 1)) || !c || c->n != n || !fixedParamsRight(*c, params)
        || !execute(*c, params, s)) {
        ++m_rejected;
        return;
    }
    ++m_frameCount[c->code];
}

// Indexes params without a size check; frameComplete has already matched byte 0 to the table n, so
// each branch reads only bytes that exist. On kind 1, accounting commands have only two
// parameters, and the m_kind test skips params[2]. On other kinds, barcode reads have none, and
// the m_kind test skips params[0] and params[1].
bool FamilyBModel::fixedParamsRight(const Command &c, std::span<const uint8_t> params) const
{
    switch (c.action) {
    case A::ReadAccounting:
    case A::ClearAccounting:
        return m_kind == 1 || params[2] == 1;
    case A::ReadBarcode:
    case A::Lock:
    case A::Unlock:
        return m_kind != 1 || (params[0] == 0 && params[1] == 0);
    case A::SetClock:
        return params[3] == 0;
    default:
        return true;
    }
}

Bytes FamilyBModel::withChecksum(Bytes data) const
{
    // Kind 1 appends a 16-bit checksum, low byte first; other kinds append one checksum8 byte.
    // E.g. data 01 becomes 01 FE FF on kind 1 and 01 FE elsewhere.
    if (m_kind == 1) {
        const uint16_t cs = familybsim::checksum16(data);
        data.push_back(uint8_t(cs & 0xFF));
        data.push_back(uint8_t(cs >> 8));
    } else {
        data.push_back(familybsim::checksum8(data));
    }
    return data;
}

Bytes FamilyBModel::statusReply() const
{
    return withChecksum({0x01});
}

bool FamilyBModel::execute(const Command &c, std::span<const uint8_t> params, uint8_t s)
{
    // The slot number is little-endian from the first two parameters, or 0 when there are fewer
    // than two. Only the four slot actions check it, and an out-of-range slot rejects the frame
    // with no answer.
    const int slot = params.size() >= 2 ? params[0] | params[1] << 8 : 0;
    const bool hasSlot = c.action == A::ReadAccounting || c.action == A::ClearAccounting
                         || c.action == A::ReadProduct || c.action == A::WriteProduct;
    if (hasSlot && slot >= m_slots)
        return false;
    const size_t at = size_t(slot);

    // Most actions pass the frame's checksum byte s to frameEcho and then send a reply. Clear and
    // write send only the echo, except on kind 1, which also sends statusReply.
    switch (c.action) {
    case A::ReadAccounting: {
        // On kind 1 a 01 status byte goes before the data; the kind's checksum closes the reply.
        Bytes data(m_accounting[at].begin(), m_accounting[at].end());
        if (m_kind == 1)
            data.insert(data.begin(), 0x01);
        frameEcho(s);
        sendReply(withChecksum(std::move(data)));
        return true;
    }
    case A::ClearAccounting:
        m_accounting[at] = {};
        touch();
        frameEcho(s);
        if (m_kind == 1)
            sendReply(statusReply());
        return true;
    case A::ReadProduct: {
        Bytes data = image(slot);
        if (m_kind == 1)
            data.insert(data.begin(), 0x01);
        frameEcho(s);
        sendReply(withChecksum(std::move(data)));
        return true;
    }
    case A::WriteProduct:
        // The table n values make the parameter count exactly 2 + m_imageSize; e.g. kind 1: 0x1B -
        // 1 = 26 = 2 + 24, and kind 13: 0x25 - 1 = 36 = 2 + 34.
        setImage(slot, params.subspan(2, m_imageSize));
        frameEcho(s);
        if (m_kind == 1)
            sendReply(statusReply());
        return true;
    case A::ReadBarcode:
        if (m_kind == 1) {
            frameEcho(s);
            // Kind 1 sends the barcode field after its echo, with no checksum appended.
            sendReply(barcodeField());
        } else {
            // No separate echo step: the echo byte heads the reply.
            Bytes r{s};
            const Bytes field = barcodeField();
            r.insert(r.end(), field.begin(), field.end());
            sendReply(std::move(r));
        }
        return true;
    case A::Lock:
    case A::Unlock:
        setLocked(c.action == A::Lock);
        frameEcho(s);
        sendReply(statusReply());
        return true;
    case A::ReadVersion:
        frameEcho(s);
        sendReply(withChecksum(m_versionData));
        return true;
    case A::RecordCount: {
        const int count = controlTapeRecordCount();
        frameEcho(s);
        // Two bytes, low first, with no checksum appended.
        sendReply({uint8_t(count & 0xFF), uint8_t((count >> 8) & 0xFF)});
        return true;
    }
    case A::SetClock:
        // SetClock's n of 8 gives seven parameter bytes; they become the clock and are sent back
        // with a checksum.
        std::copy(params.begin(), params.begin() + 7, m_clock.begin());
        ++m_clockSets;
        touch();
        frameEcho(s);
        sendReply(withChecksum(Bytes(m_clock.begin(), m_clock.end())));
        return true;
    case A::ControlTape: {
        // nullopt rejects the frame. Otherwise the Answer says whether to echo and which reply
        // bytes, if any, to send.
        std::optional<Answer> a = controlTapeCommand(c.code, params);
        if (!a)
            return false;
        if (a->echo)
            frameEcho(s);
        if (!a->reply.empty())
            sendReply(std::move(a->reply));
        return true;
    }
    }
    return false;
}

// --- free sums --------------------------------------------------------------

namespace {

// 14 BCD digits, lowest pair first.
std::optional<Bytes> bcdLowFirst(int64_t value)
{
    // E.g. 12345 pads to 14 digits, packs to 00 00 00 00 01 23 45 and is reversed to 45 23 01 00
    // 00 00 00.
    if (value < 0 || value > 99999999999999)
        return std::nullopt;
    Bytes packed = familybsim::packDigits(fitLeft(std::to_string(value), 14, '0'));
    std::reverse(packed.begin(), packed.end());
    return packed;
}

// 40 bits, low byte first.
std::optional<Bytes> binaryLowFirst(int64_t value)
{
    // Accepts 0 up to 2^40 - 1, which fits five bytes.
    if (value < 0 || value >= (int64_t(1) << 40))
        return std::nullopt;
    Bytes out;
    for (int i = 0; i < 5; ++i)
        out.push_back(uint8_t((value >> (8 * i)) & 0xFF));
    return out;
}

// Free sums cover sections 1 to 16, stored at index section - 1.
bool validSection(int section) { return section >= 1 && section <= 16; }

} // namespace

bool FamilyBModel::setFreeSum(int section, int64_t sales, int64_t returns)
{
    // Kind 5 encodes both values as 7 BCD bytes, other kinds as 5 binary bytes. Sales start at
    // byte 0 and returns at byte 8, and the rest of the entry stays zero. Either value out of
    // range rejects both.
    const auto encode = m_kind == 5 ? bcdLowFirst : binaryLowFirst;
    const std::optional<Bytes> s = encode(sales), r = encode(returns);
    if (!validSection(section) || !s || !r)
        return false;
    FreeSumBytes b{};
    std::copy(s->begin(), s->end(), b.begin());
    std::copy(r->begin(), r->end(), b.begin() + 8);
    return setFreeSumBytes(section, b);
}

// Stores the raw bytes with no touch() call; saveState does not write free sums.
bool FamilyBModel::setFreeSumBytes(int section, const FreeSumBytes &bytes)
{
    if (!validSection(section))
        return false;
    m_freeSums[size_t(section - 1)] = bytes;
    return true;
}

FreeSumBytes FamilyBModel::freeSumBytes(int section) const
{
    return validSection(section) ? m_freeSums[size_t(section - 1)] : FreeSumBytes{};
}

void FamilyBModel::clearFreeSums()
{
    m_freeSums = {};
}

std::optional<FamilyBModel::Answer> FamilyBModel::controlTapeCommand(uint8_t command, std::span<const uint8_t> params)
{
    // Free sums: the kinds whose command table has 10 and 11 get here.
    if (command == 10) {
        // Command 10 sends the section's free-sum entry with a checksum after the echo. Command 11
        // clears every section and returns a default Answer. Any other code rejects the frame.
        if (!validSection(params[0]))
            return std::nullopt;
        const FreeSumBytes &b = m_freeSums[size_t(params[0] - 1)];
        return Answer{true, withChecksum(Bytes(b.begin(), b.end()))};
    }
    if (command == 11) {
        clearFreeSums();
        return Answer{};
    }
    return std::nullopt;
}

// --- block tapes -------------------------------------------------------------

namespace {

// Returned by blockBytes for an invalid block number, so the caller still gets a reference.
const BlockTapeBytes kNoBlock{};

bool validBlock(int block) { return block >= 1 && block <= BlockTapeModel::kBlocks; }

// Two decimal digits become one packed byte, e.g. 24 gives 0x24; only 0 to 99 gives valid BCD.
uint8_t bcd(int twoDigits) { return uint8_t((twoDigits / 10) << 4 | twoDigits % 10); }

} // namespace

BlockTapeModel::BlockTapeModel(QString name, int kind, std::vector<uint8_t> address, LineFormat format)
    : FamilyBModel(std::move(name), kind, std::move(address), format)
{
}

// Other kinds store day, month and year as three BCD bytes. Kind 5 puts a carry of 0 to 3 in the
// top two bits of the day byte and stores the year minus that carry. By default the carry is yy %
// 4, so 2023 gives carry 3 and year byte 0x20. The day byte is at most 0x31, so those two bits are
// free.
std::optional<std::array<uint8_t, 3>> BlockTapeModel::composeDate(QDate date, int yearCarry) const
{
    if (!date.isValid() || date.year() < 2000 || date.year() > 2099)
        return std::nullopt;
    const int yy = date.year() % 100;
    if (deviceKind() != 5)
        return std::array<uint8_t, 3>{bcd(date.day()), bcd(date.month()), bcd(yy)};
    const int carry = yearCarry < 0 ? yy % 4 : yearCarry;
    if (carry > 3 || carry > yy)
        return std::nullopt;
    return std::array<uint8_t, 3>{uint8_t(carry << 6 | bcd(date.day())), bcd(date.month()), bcd(yy - carry)};
}

// Kinds other than 5 accept only plain product lines with no flags and rate 0. A free-sum line
// sets 0x40 in byte 0 and spreads 8 BCD digits over bytes 1, 4, 3 and 2; e.g. 12345678 gives
// r[1]=12, r[4]=34, r[3]=56, r[2]=78. A product line stores product - 1 big-endian in bytes 0 and
// 1, and the quantity as 6 BCD digits in bytes 2 to 4.
std::optional<Bytes> BlockTapeModel::composeLine(const BlockTapeLine &l) const
{
    const bool kind5 = deviceKind() == 5;
    if (!kind5 && (l.freeSum || l.credit || l.taxed || l.markup || l.rateNo != 0))
        return std::nullopt;
    if (l.rateNo < 0 || l.rateNo > 15)
        return std::nullopt;
    Bytes r(6, 0);
    if (l.freeSum) {
        if (l.sum < 0 || l.sum > 99999999)
            return std::nullopt;
        const Bytes d = familybsim::packDigits(fitLeft(std::to_string(l.sum), 8, '0'));
        r[0] = 0x40;
        r[1] = d[0];
        r[4] = d[1];
        r[3] = d[2];
        r[2] = d[3];
    } else {
        if (l.product < 1 || l.product > slotCount() || l.quantity < 0 || l.quantity > 999999)
            return std::nullopt;
        const int raw = l.product - 1;
        // With at most 12288 slots, raw is at most 0x2FFF, so byte 0 stays below 0x40. That keeps
        // 0x40 and 0x80 free for the free-sum and return marks.
        r[0] = uint8_t(raw >> 8);
        r[1] = uint8_t(raw & 0xFF);
        put(r, 2, familybsim::packDigits(fitLeft(std::to_string(l.quantity), 6, '0')));
    }
    if (l.isReturn)
        r[0] |= 0x80;
    // Byte 5 holds the credit, taxed and markup flags in its upper bits and the rate number (0 to
    // 15) in its low nibble.
    r[5] = uint8_t((l.credit ? 0x80 : 0) | (l.taxed ? 0x40 : 0) | (l.markup ? 0x10 : 0) | l.rateNo);
    return r;
}

// An Empty block must have no lines and yields default bytes. Otherwise each line is composed in
// order, and any failure rejects the whole block.
std::optional<BlockTapeBytes> BlockTapeModel::composeBlock(const BlockTapeBlock &b) const
{
    BlockTapeBytes out;
    if (b.tapeNumber == BlockTapeBlock::Empty)
        return b.lines.empty() ? std::optional(out) : std::nullopt;
    if (b.lines.size() > 0xFFFF || b.tapeNumber < 0 || b.tapeNumber > 0xFFFE)
        return std::nullopt;
    for (const BlockTapeLine &l : b.lines) {
        std::optional<Bytes> r = composeLine(l);
        if (!r)
            return std::nullopt;
        out.records.push_back(std::move(*r));
    }
    std::array<uint8_t, 3> date{};
    // Current writes FF 00 as the tape number and leaves the date zero. A numbered block stores
    // its number low byte first and its closing date. Info bytes 5 and 6 hold the line count, low
    // first.
    if (b.tapeNumber == BlockTapeBlock::Current) {
        out.info[0] = 0xFF;
        out.info[1] = 0x00;
    } else {
        const std::optional<std::array<uint8_t, 3>> d = composeDate(b.closed, b.yearCarry);
        if (!d)
            return std::nullopt;
        date = *d;
        out.info[0] = uint8_t(b.tapeNumber & 0xFF);
        out.info[1] = uint8_t(b.tapeNumber >> 8);
    }
    std::copy(date.begin(), date.end(), out.info.begin() + 2);
    out.info[5] = uint8_t(b.lines.size() & 0xFF);
    out.info[6] = uint8_t(b.lines.size() >> 8);
    return out;
}

bool BlockTapeModel::setBlock(int block, const BlockTapeBlock &b)
{
    // An invalid block number skips composing; the block is stored only if composing succeeds.
    std::optional<BlockTapeBytes> bytes = validBlock(block) ? composeBlock(b) : std::nullopt;
    return bytes && setBlockBytes(block, std::move(*bytes));
}

bool BlockTapeModel::setBlockBytes(int block, BlockTapeBytes b)
{
    if (!validBlock(block))
        return false;
    // Raw records may be five or six bytes; command 6 later pads or cuts each to tapeRecordSize().
    for (const Bytes &r : b.records)
        if (r.size() != 5 && r.size() != 6)
            return false;
    m_blocks[size_t(block - 1)] = std::move(b);
    return true;
}

const BlockTapeBytes &BlockTapeModel::blockBytes(int block) const
{
    return validBlock(block) ? m_blocks[size_t(block - 1)] : kNoBlock;
}

// After a clear, block 1 holds a Current block with no lines, so its info reports FF 00 and zero
// lines; all other blocks are default.
void BlockTapeModel::clearTape()
{
    m_blocks = {};
    BlockTapeBlock current;
    current.tapeNumber = BlockTapeBlock::Current;
    setBlock(1, current);
}

// Command 6 then answers that one record with a default Answer and no data bytes.
void BlockTapeModel::failTapeRecordAt(int block, int index)
{
    m_failBlock = block;
    m_failIndex = index;
}

std::optional<FamilyBModel::Answer> BlockTapeModel::controlTapeCommand(uint8_t command,
                                                                       std::span<const uint8_t> params)
{
    // Command 5 sends a block's info bytes. Command 6 sends one record: a 1-based index,
    // little-endian in params[1] and params[2], with params[3] equal to 1. Command 7 clears the
    // tape. Other codes go to the free-sum handler.
    switch (command) {
    case 5: {
        if (!validBlock(params[0]))
            return std::nullopt;
        const auto &info = m_blocks[size_t(params[0] - 1)].info;
        return Answer{true, withChecksum(Bytes(info.begin(), info.end()))};
    }
    case 6: {
        const int block = params[0];
        const int index = params[1] | params[2] << 8;
        if (!validBlock(block) || params[3] != 1)
            return std::nullopt;
        const std::vector<Bytes> &records = m_blocks[size_t(block - 1)].records;
        if (index < 1 || size_t(index) > records.size())
            return std::nullopt;
        if (block == m_failBlock && index == m_failIndex)
            return Answer{};
        Bytes data = records[size_t(index - 1)];
        // The stored record is zero-padded or cut to tapeRecordSize() before the checksum is
        // added.
        data.resize(tapeRecordSize(), 0);
        return Answer{true, withChecksum(std::move(data))};
    }
    case 7:
        clearTape();
        return Answer{};
    default:
        return FamilyBModel::controlTapeCommand(command, params);
    }
}

// --- rates of "ДОРК - 70" ----------------------------------------------------

bool Dork70Model::longTapeRecords() const
{
    // Only the versions "0140" and "0150" count; the default version data gives "0150".
    const std::string v = version();
    return v == "0140" || v == "0150";
}

bool Dork70Model::setRates(int block, const BlockTapeRates &rates)
{
    // Every rate must be 0 to 9999. A missing tax is written as FF FF.
    const auto fits = [](int r) { return r >= 0 && r <= 9999; };
    if (!validBlock(block) || !std::all_of(rates.markups.begin(), rates.markups.end(), fits)
        || !std::all_of(rates.discounts.begin(), rates.discounts.end(), fits) || (rates.tax && !fits(*rates.tax)))
        return false;
    // A table holds eight rates, each as four ASCII digits, in bytes 0 to 31, followed by a
    // two-byte tail at bytes 32 and 33.
    const auto table = [](const std::array<int, 8> &values, std::array<uint8_t, 2> tail) {
        TapeRatesBytes b{};
        for (size_t k = 0; k < values.size(); ++k) {
            const std::string digits = fitLeft(std::to_string(values[k]), 4, '0');
            std::copy(digits.begin(), digits.end(), b.begin() + static_cast<std::ptrdiff_t>(4 * k));
        }
        b[32] = tail[0];
        b[33] = tail[1];
        return b;
    };
    std::array<uint8_t, 2> tax{0xFF, 0xFF};
    if (rates.tax) {
        // The tax packs as BCD into the discount table's tail, e.g. 1800 gives 18 00; the markup
        // table's tail is FF FF.
        const Bytes d = familybsim::packDigits(fitLeft(std::to_string(*rates.tax), 4, '0'));
        tax = {d[0], d[1]};
    }
    // Type 0 holds discounts and type 1 markups; command 13 picks one by params[1].
    m_rates[size_t(block - 1)][0] = table(rates.discounts, tax);
    m_rates[size_t(block - 1)][1] = table(rates.markups, {0xFF, 0xFF});
    return true;
}

bool Dork70Model::setRatesBytes(int block, int type, const TapeRatesBytes &bytes)
{
    // Only types 0 and 1 exist; the raw bytes are stored unchecked.
    if (!validBlock(block) || (type != 0 && type != 1))
        return false;
    m_rates[size_t(block - 1)][size_t(type)] = bytes;
    return true;
}

TapeRatesBytes Dork70Model::ratesBytes(int block, int type) const
{
    if (!validBlock(block) || (type != 0 && type != 1))
        return {};
    return m_rates[size_t(block - 1)][size_t(type)];
}

std::optional<FamilyBModel::Answer> Dork70Model::controlTapeCommand(uint8_t command, std::span<const uint8_t> params)
{
    if (command != 13)
        return BlockTapeModel::controlTapeCommand(command, params);
    // Command 13 sends the table of type params[1] (0 or 1) for block params[0] after the echo;
    // other codes go to the block-tape handler.
    if (!validBlock(params[0]) || params[1] > 1)
        return std::nullopt;
    const TapeRatesBytes &b = m_rates[size_t(params[0] - 1)][params[1]];
    return Answer{true, withChecksum(Bytes(b.begin(), b.end()))};
}

// --- the running tape of "ДОРК - 51" -----------------------------------------

namespace {

// Quantity digits in the order b10, b9, b8 of the record.
bool putQuantity(Dork51TapeRecord &r, int64_t thousandths)
{
    // Accepts 0 to 999999 thousandths; e.g. 1500 packs to 00 15 00, stored as r[10]=00, r[9]=15,
    // r[8]=00.
    if (thousandths < 0 || thousandths > 999999)
        return false;
    const Bytes d = familybsim::packDigits(fitLeft(std::to_string(thousandths), 6, '0'));
    r[10] = d[0];
    r[9] = d[1];
    r[8] = d[2];
    return true;
}

// Big-endian write to bytes at to at + 3.
void putBe32(Dork51TapeRecord &r, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        r[at + i] = uint8_t(v >> (24 - 8 * i));
}

bool putBarcode(Dork51TapeRecord &r, const std::string &digits)
{
    // Up to 12 decimal digits, left-padded with '0' and packed into bytes 2 to 7; an empty barcode
    // packs to zeros.
    if (digits.size() > 12 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const Bytes d = familybsim::packDigits(fitLeft(digits, 12, '0'));
    std::copy(d.begin(), d.end(), r.begin() + 2);
    return true;
}

} // namespace

bool Dork51Model::appendTapeItem(const Dork51TapeItem &item)
{
    Dork51TapeRecord r{};
    if (item.check < 1 || item.check > 4096 || item.section < 1 || item.section > 8 || item.numInBase < 0
        || item.numInBase > 63 || item.price < 0)
        return false;
    // check - 1 takes 12 bits: byte 0 and the low nibble of byte 1. Bits 4 to 6 of byte 1 hold
    // section - 1, and the top bit marks a return. E.g. check 4096 gives FF and a low nibble of F.
    const int check = item.check - 1;
    r[0] = uint8_t(check & 0xFF);
    r[1] = uint8_t((check >> 8) | (item.section - 1) << 4 | (item.isReturn ? 0x80 : 0));
    // Free-sum items skip the barcode and quantity fields, which stay zero.
    if (!item.freeSum && (!putBarcode(r, item.barcode) || !putQuantity(r, item.quantity)))
        return false;
    if (item.bcdPrice) {
        if (item.price > 9999999)
            return false;
        // Seven digits: the first goes into the low nibble of byte 11 under an F high nibble, and
        // the other six pack into bytes 12 to 14. E.g. 1234567 gives F1 23 45 67.
        const std::string d = fitLeft(std::to_string(item.price), 7, '0');
        const Bytes packed = familybsim::packDigits(d.substr(1));
        r[11] = uint8_t(0xF0 | (d[0] - '0'));
        std::copy(packed.begin(), packed.end(), r.begin() + 12);
    } else {
        // A binary price below F0000000 keeps byte 11's high nibble below F, unlike the BCD form.
        if (item.price >= 0xF0000000)
            return false;
        putBe32(r, 11, uint32_t(item.price));
    }
    // Item records set 0x80 in byte 15 and total records do not; 0x40 marks a free sum and the low
    // bits carry numInBase.
    r[15] = uint8_t(0x80 | (item.freeSum ? 0x40 : 0) | item.numInBase);
    return appendTapeRecord(r);
}

bool Dork51Model::appendTapeDate(QDate date)
{
    if (!date.isValid() || date.year() < 2000 || date.year() > 2099)
        return false;
    Dork51TapeItem line;
    // A date line is an item whose barcode field holds the date as ddMMyy with quantity zero, e.g.
    // 24 December 2005 becomes "241205". The other fields keep Dork51TapeItem's defaults, which
    // appendTapeItem must accept.
    line.barcode = date.toString(QStringLiteral("ddMMyy")).toStdString();
    line.quantity = 0;
    return appendTapeItem(line);
}

bool Dork51Model::appendTapeTotal(const Dork51TapeTotal &t)
{
    const auto fits32 = [](int64_t v) { return v >= 0 && v <= 0xFFFFFFFF; };
    if (t.check < 0 || t.check > 4095 || t.cashier < 1 || t.cashier > 8 || t.shift < 0 || t.shift > 0xFFFF
        || t.discountPercent < 0 || t.discountPercent > 127 || !fits32(t.totalBefore) || !fits32(t.total)
        || t.itemCount < 0 || t.itemCount > 63)
        return false;
    Dork51TapeRecord r{};
    // Unlike item records, the check is stored as given, not minus one; cashier - 1 and the return
    // flag share byte 1 as section and return do in items.
    r[0] = uint8_t(t.check & 0xFF);
    r[1] = uint8_t((t.check >> 8) | (t.cashier - 1) << 4 | (t.isReturn ? 0x80 : 0));
    // An invalid time leaves bytes 2 and 3 zero; otherwise they hold the hour and minute in BCD.
    if (t.time.isValid()) {
        r[2] = bcd(t.time.hour());
        r[3] = bcd(t.time.minute());
    }
    // Shift is little-endian in bytes 4 and 5. Byte 6 holds the credit flag and the discount
    // percent, and both totals are big-endian in bytes 7 to 10 and 11 to 14.
    r[4] = uint8_t(t.shift & 0xFF);
    r[5] = uint8_t(t.shift >> 8);
    r[6] = uint8_t((t.credit ? 0x80 : 0) | t.discountPercent);
    putBe32(r, 7, uint32_t(t.totalBefore));
    putBe32(r, 11, uint32_t(t.total));
    r[15] = uint8_t((t.annulled ? 0x40 : 0) | t.itemCount);
    return appendTapeRecord(r);
}

bool Dork51Model::appendTapeRecord(const Dork51TapeRecord &record)
{
    // The tape holds at most kTapeCapacity records; a full tape refuses more, and the caller gets
    // false.
    if (m_tape.size() >= size_t(kTapeCapacity))
        return false;
    m_tape.push_back(record);
    return true;
}

std::optional<FamilyBModel::Answer> Dork51Model::controlTapeCommand(uint8_t command, std::span<const uint8_t> params)
{
    switch (command) {
    case 6: {
        // Here the index is 0-based, unlike block tapes. An index equal to m_failIndex gets a
        // default Answer with no data.
        const int index = params[0] | params[1] << 8;
        if (index == m_failIndex)
            return Answer{};
        Dork51TapeRecord r;
        r.fill(0xFF); // past the end: the end mark
        // An index inside the tape replaces the FF fill with the stored record.
        if (size_t(index) < m_tape.size())
            r = m_tape[size_t(index)];
        return Answer{true, withChecksum(Bytes(r.begin(), r.end()))};
    }
    case 7:
        clearTape();
        return Answer{};
    default:
        return FamilyBModel::controlTapeCommand(command, params);
    }
}

// --- state ------------------------------------------------------------------

QString FamilyBModel::slotsPath() const
{
    return stateFolder() + QStringLiteral("/slots.bin");
}

QString FamilyBModel::iniPath() const
{
    return stateFolder() + QStringLiteral("/state.ini");
}

// slots.bin starts with a 12-byte header: the tag, the format byte, the kind, the slot count as
// four bytes low first and the image size as two bytes low first. Every image and then every
// accounting entry's four bytes follow; e.g. kind 1 gives 12 + 98304 + 16384 = 114700 bytes.
bool FamilyBModel::saveState() const
{
    if (stateFolder().isEmpty())
        return false;
    QByteArray out;
    out.reserve(qsizetype(12 + m_images.size() + 4 * m_accounting.size()));
    out.append(kMagic, 4);
    out.append(char(kFileVersion));
    out.append(char(m_kind));
    for (int i = 0; i < 4; ++i)
        out.append(char((uint32_t(m_slots) >> (8 * i)) & 0xFF));
    out.append(char(m_imageSize & 0xFF));
    out.append(char((m_imageSize >> 8) & 0xFF));
    out.append(reinterpret_cast<const char *>(m_images.data()), qsizetype(m_images.size()));
    for (const auto &a : m_accounting)
        out.append(reinterpret_cast<const char *>(a.data()), 4);
    // QSaveFile replaces the file only on commit, so a failed write leaves the old file. The INI
    // file is written afterwards in one batch, and m_dirty clears only when both parts succeed.
    QSaveFile f(slotsPath());
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit())
        return false;

    IniFile ini(iniPath());
    ini.beginBatch();
    ini.writeString(kSection, kBarcodeKey, QString::fromLatin1(m_barcode.data(), qsizetype(m_barcode.size())));
    ini.writeBool(kSection, kLockedKey, m_locked);
    ini.writeString(kSection, kVersionKey, hexText(m_versionData));
    ini.writeString(kSection, kClockKey, hexText(m_clock));
    if (!ini.endBatch())
        return false;
    m_dirty = false;
    return true;
}

bool FamilyBModel::loadState()
{
    // A model without a state folder has nothing to load and reports success.
    if (stateFolder().isEmpty())
        return true;
    if (QFileInfo::exists(slotsPath())) {
        QFile f(slotsPath());
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray in = f.readAll();
        const size_t header = 12;
        const size_t expected = header + m_images.size() + 4 * m_accounting.size();
        auto u8 = [&](int i) { return uint8_t(in[i]); };
        // The size is checked before any header byte is read, so indexes 0 to 11 are in range.
        // Every header field must match this model exactly; any mismatch returns false with the
        // images and accounting unchanged.
        if (size_t(in.size()) != expected || !in.startsWith(QByteArray(kMagic, 4)) || u8(4) != kFileVersion
            || u8(5) != m_kind || (u8(6) | u8(7) << 8 | u8(8) << 16 | uint32_t(u8(9)) << 24) != uint32_t(m_slots)
            || (u8(10) | u8(11) << 8) != int(m_imageSize))
            return false;
        const auto *p = reinterpret_cast<const uint8_t *>(in.constData()) + header;
        std::copy(p, p + m_images.size(), m_images.begin());
        p += m_images.size();
        for (auto &a : m_accounting) {
            std::copy(p, p + 4, a.begin());
            p += 4;
        }
    }
    // A missing INI file keeps the current values. A bad version or clock hex returns false after
    // the slots, the barcode and the lock flag have already been replaced.
    if (QFileInfo::exists(iniPath())) {
        IniFile ini(iniPath());
        m_barcode = ini.readString(kSection, kBarcodeKey).toLatin1().toStdString();
        m_locked = ini.readBool(kSection, kLockedKey, false);
        if (ini.hasKey(kSection, kVersionKey)) {
            const std::optional<Bytes> v = fromHex(ini.readString(kSection, kVersionKey));
            if (!v)
                return false;
            m_versionData = *v;
        }
        if (ini.hasKey(kSection, kClockKey)) {
            const std::optional<Bytes> c = fromHex(ini.readString(kSection, kClockKey));
            // The clock hex must decode to exactly m_clock's size; a bad version hex fails on its
            // own, but any decodable length is accepted.
            if (!c || c->size() != m_clock.size())
                return false;
            std::copy(c->begin(), c->end(), m_clock.begin());
        }
    }
    // Also reached when neither file exists, and m_dirty is still cleared.
    m_dirty = false;
    return true;
}

// --- the kinds --------------------------------------------------------------

Dork20Model::Dork20Model(std::vector<uint8_t> address, LineFormat format)
    : FamilyBModel(QStringLiteral("dork20"), 1, std::move(address), format)
{
}

// Kind 2.
Dork30Model::Dork30Model(std::vector<uint8_t> address, LineFormat format)
    : BlockTapeModel(QStringLiteral("dork30"), 2, std::move(address), format)
{
}

// Lets Dork50Model reuse this class under its own name and kind.
Dork30Model::Dork30Model(QString name, int kind, std::vector<uint8_t> address, LineFormat format)
    : BlockTapeModel(std::move(name), kind, std::move(address), format)
{
}

// Kind 3 shares every fact and the command table with kind 2.
Dork50Model::Dork50Model(std::vector<uint8_t> address, LineFormat format)
    : Dork30Model(QStringLiteral("dork50"), 3, std::move(address), format)
{
}

Dork70Model::Dork70Model(std::vector<uint8_t> address, LineFormat format)
    : BlockTapeModel(QStringLiteral("dork70"), 5, std::move(address), format)
{
    // Each block's discount and markup tables are filled through setRates from a default
    // BlockTapeRates.
    for (int block = 1; block <= kBlocks; ++block)
        setRates(block, {});
}

// Kind 9, a running tape in place of block tapes.
Dork51Model::Dork51Model(std::vector<uint8_t> address, LineFormat format)
    : FamilyBModel(QStringLiteral("dork51"), 9, std::move(address), format)
{
}

// Kind 13, the only kind here that has SetClock.
Tr4Model::Tr4Model(std::vector<uint8_t> address, LineFormat format)
    : FamilyBModel(QStringLiteral("tr4"), 13, std::move(address), format)
{
}

} // namespace kvelto
