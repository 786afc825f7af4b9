/*
 * Maps the exchange operations of kinds 11 and 18 onto SNMP get and set requests for objects under
 * one fixed prefix, converting the scanners' byte images to and from product records, accounting
 * quantities, tape records, free sums and barcodes. Products and accounting go through the
 * device's Block and BlockUchet buffers: useBlock reads the block that holds ProductNo through
 * loadBlock and, for a change, marks it pending through beforeChange. The LoadedBlock/LoadedBuffer
 * and DirtyBlock/DirtyBuffer fields of TDevice carry that state between calls; flushBlock and
 * flushUchet write whatever is pending. Every network call opens its own Session, so settings are
 * read afresh each time.
 */
#include "drivers/snmp/netscanners.h"

#include "core/codepage.h"
#include "core/config.h"
#include "drivers/scanners/familyb.h"
#include "drivers/scanners/familyb_images.h"
#include "drivers/scanners/tapecodec.h"
#include "drivers/snmp/snmpclient.h"
#include "exchange/device.h"
#include "exchange/recordimage.h"

#include <cmath>

namespace kvelto {

namespace {

using snmp::Bytes;
using snmp::Oid;

// ---------------------------------------------------------------------------
// Per-kind facts

struct NetKind {
    int kind;
    int blockSize;     // objects per block request
    // Highest product number; countOf uses it to shorten the last block, e.g. kind 11: block 438
    // starts at 12265 and holds 24 products.
    int maxProduct;
    size_t imageSize;  // product value
    // Passed as the attempt count of the block get in readBlock; single-object reads always make
    // one attempt.
    int readAttempts;  // product and accounting block reads
};

constexpr NetKind Dork53{11, 28, 12288, familyb::Image32Size, 1};
constexpr NetKind Dork55{18, 25, 25000, familyb::Image35Size, 2};

constexpr int SingleObjectTimeoutMs = 5000;
constexpr size_t AccountingSize = 4;
constexpr size_t RecordCountSize = 2;
// Smallest free-sum value accepted; readFreeSums pads or cuts it to the tape layout's size.
constexpr size_t FreeSumMinSize = 13;
constexpr size_t BarcodeSize = 12;
constexpr int TapeRecordAttempts = 2;
constexpr int TapeRecordFailPauseMs = 500;
constexpr int TapeRecordPauseMs = 15;
constexpr int FreeSumPauseMs = 250;
constexpr int FreeSumSections = 8;
// Records per tape block in kind 11's record index: object 4.((k-1)*1500+i).
constexpr int TapeBlockRecords = 1500;

// Appends the given arcs to 1.3.6.1.4.1.32473.20.3, e.g. object({2, 5}) gives
// 1.3.6.1.4.1.32473.20.3.2.5.
Oid object(std::initializer_list<uint32_t> arcs)
{
    Oid oid{1, 3, 6, 1, 4, 1, 32473, 20, 3};
    oid.insert(oid.end(), arcs);
    return oid;
}

// Kind 18 spreads its 25000 products and their accounting over three
// subtrees of 10000, 10000 and 5000.
Oid dork55Object(uint32_t first, uint32_t second, uint32_t third, int n)
{
    // Example with products (1, 7, 8): n=10000 gives 1.10000, n=10001 gives 7.1, n=25000 gives
    // 8.5000.
    if (n <= 10000)
        return object({first, uint32_t(n)});
    if (n <= 20000)
        return object({second, uint32_t(n - 10000)});
    return object({third, uint32_t(n - 20000)});
}

// Kind 11 keeps one subtree per object type; any other kind goes through dork55Object.
Oid productObject(int kind, int n) { return kind == 11 ? object({2, uint32_t(n)}) : dork55Object(1, 7, 8, n); }
Oid accountingObject(int kind, int n) { return kind == 11 ? object({1, uint32_t(n)}) : dork55Object(2, 9, 10, n); }

struct NetSettings {
    int blockTimeoutMs = cfg::NetTimeOut.def;
    Bytes readCommunity;
    Bytes writeCommunity;
};

// Communities travel as CP1251 octets.
Bytes bytesOf(const QString &text)
{
    const QByteArray b = codepage::toCp1251(text);
    return Bytes(b.begin(), b.end());
}

// Without an ini file the configuration defaults are used for the time-out and both communities.
NetSettings settingsOf(const TDevice &dev)
{
    NetSettings s;
    const IniFile *ini = dev.environment().ini;
    s.blockTimeoutMs = ini ? cfg::get(*ini, cfg::NetTimeOut) : cfg::NetTimeOut.def;
    s.readCommunity = bytesOf(ini ? cfg::get(*ini, cfg::NetReadCommunity) : QString::fromUtf8(cfg::NetReadCommunity.def));
    s.writeCommunity =
        bytesOf(ini ? cfg::get(*ini, cfg::NetWriteCommunity) : QString::fromUtf8(cfg::NetWriteCommunity.def));
    return s;
}

// ---------------------------------------------------------------------------
// Values

// Kind 11 writes the code as it stands (no blanks removed) and no padding
// count; the rest of the image is the 32-byte image of the serial scanners.
int encodeDork53Image(const TTovar &t, Bytes &out)
{
    // An error from the 32-byte encoder is returned as it stands and out stays untouched.
    std::array<uint8_t, familyb::Image32Size> image{};
    if (const int code = familyb::encodeImage32(t, image))
        return code;
    // Takes at most 12 characters and left-pads shorter codes with zeros, e.g. "123" becomes
    // "000000000123"; the blanks written first fill any of the 12 bytes the converted code does
    // not reach.
    const QByteArray code = codepage::toCp1251(t.Code.left(12).rightJustified(12, QLatin1Char('0')));
    std::fill_n(image.begin(), 12, uint8_t(' '));
    std::copy_n(code.begin(), std::min<qsizetype>(code.size(), 12), image.begin());
    // Byte 13 is zeroed, so no padding count is written.
    image[13] = 0;
    out.assign(image.begin(), image.end());
    return 0;
}

bool decodeProduct(const NetKind &k, const TDevice &dev, std::span<const uint8_t> value, TTovar &t)
{
    // Cleared first, so a failed decode leaves a default record rather than a mix of old values.
    t = TTovar{};
    // Only the first imageSize bytes are decoded; readBlock asked for at least that many, so
    // first() stays in range.
    if (k.kind == 11)
        return familyb::decodeImage32(value.first(familyb::Image32Size), t);
    // Kind 18's price coding depends on the device's Version18.
    return familyb::decodeImage35(18, value.first(familyb::Image35Size),
                                  familyb::priceCodingOfVersion18(dev.Version18), t);
}

// Returns 0 and fills out on success, otherwise the encoder's nonzero code.
int encodeProduct(const NetKind &k, const TDevice &dev, const TTovar &t, Bytes &out)
{
    if (k.kind == 11)
        return encodeDork53Image(t, out);
    std::array<uint8_t, familyb::Image35Size> image{};
    if (const int code = familyb::encodeImage35(18, t, familyb::priceCodingOfVersion18(dev.Version18), image))
        return code;
    out.assign(image.begin(), image.end());
    return 0;
}

// Kind 11: 8 BCD digits, 5 integer and 3 fraction, as the serial scanners.
// Kind 18: the same digits from the last byte to the first, the sign in bit
// 7 of the last byte.
std::optional<double> decodeAccounting(int kind, std::span<const uint8_t> value)
{
    // Needs at least four bytes; readBlock asks for AccountingSize as the minimum.
    const std::array<uint8_t, AccountingSize> v{value[0], value[1], value[2], value[3]};
    if (kind == 11)
        return familyb::decodeAccounting(2, v);
    const std::array<uint8_t, AccountingSize> reversed{v[3], v[2], v[1], v[0]};
    return familyb::decodeAccounting(9, reversed);
}

// Kind 18 only; empty for a quantity the four bytes cannot hold.
std::optional<Bytes> encodeDork55Accounting(double value)
{
    // Example: -12.345 gives 12345 thousandths, digits 0,0,0,1,2,3,4,5, bytes {0x45, 0x23, 0x01,
    // 0x00}, then 0x80 in the last byte for the sign. The limit keeps the top digit at 7 or below,
    // so bit 7 of the last byte stays free for the sign.
    const int64_t thousandths = std::llround(std::fabs(value) * 1000.0);
    if (thousandths > 79999999)
        return std::nullopt;
    uint8_t d[8];
    int64_t rest = thousandths;
    for (int i = 7; i >= 0; --i, rest /= 10)
        d[i] = uint8_t(rest % 10);
    const auto pair = [&](int i) { return uint8_t(d[i] << 4 | d[i + 1]); };
    Bytes out{pair(6), pair(4), pair(2), pair(0)};
    // A value that rounds to zero gets no sign bit.
    if (value < 0 && thousandths != 0)
        out[3] |= 0x80;
    return out;
}

// ---------------------------------------------------------------------------
// The driver

class NetScannerDriver final : public KindDriver, public RecordImageSource {
public:
    explicit NetScannerDriver(const NetKind &k) : m_k(k) {}

    bool readTovar(DriverContext &c) override;
    bool writeTovar(DriverContext &c) override;
    // Encodes the current Tovar with the device's settings; an encoding failure yields an empty
    // QByteArray, not an empty optional.
    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        Bytes image;
        return encodeProduct(m_k, d, d.Tovar, image) == 0 ? imageBytes(image) : QByteArray();
    }
    // A pending block marked Either is written as products here and as accounting by flushUchet.
    bool flushBlock(DriverContext &c) override { return flushPending(c, BlockBuffer::Products); }
    bool readUchet(DriverContext &c) override;
    bool clearUchet(DriverContext &c) override;
    bool flushUchet(DriverContext &c) override { return flushPending(c, BlockBuffer::Accounting); }
    bool readKLInfo(DriverContext &c) override;
    bool readKLRecord(DriverContext &c) override;
    bool readKLCount(DriverContext &c) override;
    bool clearKL(DriverContext &c) override;
    bool readFreeSums(DriverContext &c) override;
    bool clearFreeSums(DriverContext &c) override;
    bool readBarCode(DriverContext &c) override;

private:
    // One conversation with the device for the length of an operation.
    struct Session {
        std::unique_ptr<snmp::DatagramLink> link;
        NetSettings settings;
        // Built from *link in open; declared after link, so it is destroyed first.
        std::optional<snmp::Client> client;
    };
    // False (error 2) when the device's address does not resolve.
    static bool open(DriverContext &c, Session &s);

    // Product numbers start at 1: with blocks of 28, product 28 is block 0 slot 27 and product 29
    // is block 1 slot 0.
    int blockOf(int productNo) const { return (productNo - 1) / m_k.blockSize; }
    int slotOf(int productNo) const { return (productNo - 1) % m_k.blockSize; } // 0-based
    // Products of block b: first and count (the last block of kind 11 is short).
    int firstOf(int b) const { return b * m_k.blockSize + 1; }
    int countOf(int b) const { return std::min(m_k.blockSize, m_k.maxProduct - firstOf(b) + 1); }

    bool readBlock(DriverContext &c, BlockBuffer buffer, int b);
    // Failure: the error code of the first product check that fails (nothing
    // sent), or 2.
    int writeBlock(DriverContext &c, BlockBuffer buffer, int b);
    // Brings block b into `buffer`: nothing when it holds it; otherwise the
    // buffer's pending block is written first, then b is read.
    bool loadBlock(DriverContext &c, BlockBuffer buffer, int b);
    // A slot of `buffer` (holding b) is about to change: the other buffer's
    // pending block is written first.
    bool beforeChange(DriverContext &c, BlockBuffer buffer, int b);
    bool flushPending(DriverContext &c, BlockBuffer byDefault);
    // The block of ProductNo in `buffer` (pending when `change`); its
    // 0-based slot, or -1 after a failure.
    int useBlock(DriverContext &c, BlockBuffer buffer, bool change);
    // Writes the pending block whose last slot has changed.
    bool commitBlock(DriverContext &c, BlockBuffer buffer);
    // A buffer tag of Either matches either buffer, for the pending block as for the loaded one.
    static bool holds(const TDevice &d, BlockBuffer buffer, int b);

    // One object read: its value (at least minSize bytes). `silent`: no
    // answer at all leaves ExchangeError alone.
    std::optional<Bytes> getOne(DriverContext &c, const Oid &name, size_t minSize, bool silent = false);
    bool setOne(DriverContext &c, const Oid &name, const snmp::Value &value);

    const NetKind m_k;
};

// Reports error 2 through failWith when openLink gives no link; the client is created only after
// the link exists.
bool NetScannerDriver::open(DriverContext &c, Session &s)
{
    s.settings = settingsOf(c.device);
    s.link = snmp::openLink(c.device.IPAddress);
    if (!s.link)
        return failWith(2);
    s.client.emplace(*s.link, c.clock);
    return true;
}

bool NetScannerDriver::holds(const TDevice &d, BlockBuffer buffer, int b)
{
    const auto names = [buffer](BlockBuffer tag) { return tag == buffer || tag == BlockBuffer::Either; };
    return (d.DirtyBlock == b && names(d.DirtyBuffer)) || (d.LoadedBlock == b && names(d.LoadedBuffer));
}

bool NetScannerDriver::readBlock(DriverContext &c, BlockBuffer buffer, int b)
{
    Session s;
    if (!open(c, s))
        return false;
    TDevice &d = c.device;
    const bool products = buffer == BlockBuffer::Products;
    // One name per product of the block, in order, so value i belongs to product firstOf(b)+i.
    std::vector<Oid> names;
    for (int i = 0; i < countOf(b); ++i)
        names.push_back(products ? productObject(m_k.kind, firstOf(b) + i) : accountingObject(m_k.kind, firstOf(b) + i));
    const auto values = s.client->get(s.settings.readCommunity, names, products ? m_k.imageSize : AccountingSize,
                                      s.settings.blockTimeoutMs, m_k.readAttempts);
    if (!values)
        return failWith(2);
    // Decoded whole before the buffer changes.
    TTovar28 block{};
    std::array<double, 28> quantities{};
    for (size_t i = 0; i < values->size(); ++i) {
        if (products) {
            if (!decodeProduct(m_k, d, (*values)[i], block[i]))
                return failWith(2);
        } else {
            const std::optional<double> q = decodeAccounting(m_k.kind, (*values)[i]);
            if (!q)
                return failWith(2);
            quantities[i] = *q;
        }
    }
    // The whole array is replaced; slots beyond a short block keep their default values.
    if (products)
        d.Block = block;
    else
        d.BlockUchet = quantities;
    d.LoadedBlock = b;
    d.LoadedBuffer = buffer;
    return true;
}

int NetScannerDriver::writeBlock(DriverContext &c, BlockBuffer buffer, int b)
{
    TDevice &d = c.device;
    std::vector<snmp::VarBind> bindings;
    // Every binding is encoded before any connection is made, so a product or quantity that cannot
    // be encoded sends nothing.
    for (int i = 0; i < countOf(b); ++i) {
        const int n = firstOf(b) + i;
        Bytes value;
        if (buffer == BlockBuffer::Products) {
            if (const int code = encodeProduct(m_k, d, d.Block[size_t(i)], value))
                return code;
            bindings.push_back({productObject(m_k.kind, n), snmp::Value::octets(value)});
        } else {
            const std::optional<Bytes> bytes = encodeDork55Accounting(d.BlockUchet[size_t(i)]);
            if (!bytes)
                return 2;
            bindings.push_back({accountingObject(m_k.kind, n), snmp::Value::octets(*bytes)});
        }
    }
    Session s;
    if (!open(c, s))
        return 2;
    // All bindings go in one set request with the block time-out; any failure counts as error 2.
    return s.client->set(s.settings.writeCommunity, bindings, s.settings.blockTimeoutMs) ? 0 : 2;
}

bool NetScannerDriver::flushPending(DriverContext &c, BlockBuffer byDefault)
{
    TDevice &d = c.device;
    // Nothing pending is not an error.
    if (d.DirtyBlock == -1)
        return true;
    const BlockBuffer buffer = d.DirtyBuffer == BlockBuffer::Either ? byDefault : d.DirtyBuffer;
    // On failure the block stays marked pending, so a later flush tries it again.
    if (const int code = writeBlock(c, buffer, d.DirtyBlock))
        return failWith(code);
    d.DirtyBlock = -1;
    d.DirtyBuffer = BlockBuffer::Either;
    return true;
}

bool NetScannerDriver::loadBlock(DriverContext &c, BlockBuffer buffer, int b)
{
    TDevice &d = c.device;
    if (holds(d, buffer, b))
        return true;
    // Reading over a buffer with another block's changes would lose them.
    if (d.DirtyBlock != -1 && (d.DirtyBuffer == buffer || d.DirtyBuffer == BlockBuffer::Either)
        && !flushPending(c, buffer))
        return false;
    return readBlock(c, buffer, b);
}

bool NetScannerDriver::beforeChange(DriverContext &c, BlockBuffer buffer, int b)
{
    const TDevice &d = c.device;
    // At most one block across both buffers is pending: changing any other block, or the same
    // block in the other buffer, writes the pending one first.
    if (d.DirtyBlock == -1 || (d.DirtyBlock == b && (d.DirtyBuffer == buffer || d.DirtyBuffer == BlockBuffer::Either)))
        return true;
    return flushPending(c, buffer);
}

// Example, kind 18: ProductNo 26 loads block 1 and returns slot 0; with change set, block 1 of
// that buffer becomes the pending one.
int NetScannerDriver::useBlock(DriverContext &c, BlockBuffer buffer, bool change)
{
    TDevice &d = c.device;
    const int b = blockOf(d.ProductNo);
    if (!loadBlock(c, buffer, b) || (change && !beforeChange(c, buffer, b)))
        return -1;
    // Set here as well because loadBlock can succeed through the pending markers alone without
    // reading.
    d.LoadedBlock = b;
    d.LoadedBuffer = buffer;
    if (change) {
        d.DirtyBlock = b;
        d.DirtyBuffer = buffer;
    }
    return slotOf(d.ProductNo);
}

bool NetScannerDriver::commitBlock(DriverContext &c, BlockBuffer buffer)
{
    TDevice &d = c.device;
    // Uses DirtyBlock, which useBlock has just set to the block of the changed slot.
    if (const int code = writeBlock(c, buffer, d.DirtyBlock))
        return failWith(code); // the block stays pending
    d.DirtyBlock = -1;
    d.DirtyBuffer = BlockBuffer::Either;
    // For kind 18 the buffer is cleared and marked Neither, so holds no longer matches it and the
    // next use reads the block again.
    if (m_k.kind == 18) {
        // The buffer no longer holds the device's values.
        if (buffer == BlockBuffer::Products) {
            d.Tovar = TTovar{};
            std::fill_n(d.Block.begin(), 27, TTovar{});
        } else {
            std::fill_n(d.BlockUchet.begin(), 27, 0.0);
        }
        d.LoadedBuffer = BlockBuffer::Neither;
    }
    return true;
}

bool NetScannerDriver::readTovar(DriverContext &c)
{
    const int s = useBlock(c, BlockBuffer::Products, false);
    if (s < 0)
        return false;
    c.device.Tovar = c.device.Block[size_t(s)];
    return true;
}

bool NetScannerDriver::writeTovar(DriverContext &c)
{
    const int s = useBlock(c, BlockBuffer::Products, true);
    if (s < 0)
        return false;
    c.device.Block[size_t(s)] = c.device.Tovar;
    // Writes the block once its last slot changes; kind 11's short last block never reaches slot
    // 27, so it waits for flushBlock.
    return s + 1 < m_k.blockSize || commitBlock(c, BlockBuffer::Products);
}

bool NetScannerDriver::readUchet(DriverContext &c)
{
    const int s = useBlock(c, BlockBuffer::Accounting, false);
    if (s < 0)
        return false;
    c.device.Uchet = c.device.BlockUchet[size_t(s)];
    return true;
}

bool NetScannerDriver::clearUchet(DriverContext &c)
{
    TDevice &d = c.device;
    // Kind 11 clears one accounting object by setting INTEGER 0, without reading or marking the
    // block.
    if (m_k.kind == 11) {
        // One object at a time; a buffer holding the block follows.
        if (!setOne(c, accountingObject(11, d.ProductNo), snmp::Value::integer(0)))
            return false;
        // The buffer is updated only when it holds that block; otherwise it is left alone.
        if (holds(d, BlockBuffer::Accounting, blockOf(d.ProductNo)))
            d.BlockUchet[size_t(slotOf(d.ProductNo))] = 0;
        return true;
    }
    const int s = useBlock(c, BlockBuffer::Accounting, true);
    if (s < 0)
        return false;
    d.BlockUchet[size_t(s)] = 0;
    // As in writeTovar, the block is written when its last slot is cleared.
    return s + 1 < m_k.blockSize || commitBlock(c, BlockBuffer::Accounting);
}

std::optional<Bytes> NetScannerDriver::getOne(DriverContext &c, const Oid &name, size_t minSize, bool silent)
{
    Session s;
    if (!open(c, s))
        return std::nullopt;
    snmp::Client::Outcome outcome{};
    // One attempt with the 5000 ms single-object time-out; outcome tells a missing answer from
    // other failures.
    auto values = s.client->get(s.settings.readCommunity, {name}, minSize, SingleObjectTimeoutMs, 1, &outcome);
    if (values)
        return std::move(values->front());
    // Silent reads leave ExchangeError alone only when nothing answered; a malformed or error
    // answer still sets 2.
    if (!silent || outcome != snmp::Client::Outcome::NoAnswer)
        ExchangeError = 2;
    return std::nullopt;
}

bool NetScannerDriver::setOne(DriverContext &c, const Oid &name, const snmp::Value &value)
{
    Session s;
    if (!open(c, s))
        return false;
    return s.client->set(s.settings.writeCommunity, {{name, value}}, SingleObjectTimeoutMs) || failWith(2);
}

bool NetScannerDriver::readKLInfo(DriverContext &c)
{
    // Kind 11 only; a device that does not answer leaves ExchangeError alone.
    const std::optional<Bytes> v = getOne(c, object({3, c.device.KLBlockNo}), tape::BlockInfoSize, true);
    if (!v)
        return false;
    return tape::decodeBlockInfo(2, std::span(*v).first(tape::BlockInfoSize), c.device.KLInfo) || failWith(2);
}

bool NetScannerDriver::readKLRecord(DriverContext &c)
{
    TDevice &d = c.device;
    if (m_k.kind == 11) {
        // Example: block 2, record 5 gives index 1505 and object 4.1505; block 0 gives a negative
        // index and error 12.
        const int64_t index = (int64_t(d.KLBlockNo) - 1) * TapeBlockRecords + d.KLRecordNo;
        if (index < 0 || index > UINT32_MAX)
            return failWith(12); // no such object: block 0
        const std::optional<Bytes> v = getOne(c, object({4, uint32_t(index)}), tape::BlockRecordSize);
        return v && (tape::decodeBlockRecord(2, QStringLiteral("-1"), std::span(*v).first(tape::BlockRecordSize), d.KLRecord)
                     || failWith(2));
    }
    // Kind 18 numbers records from 1 on the device: record 0 is object 4.1.
    const int64_t index = int64_t(d.KLRecordNo) + 1;
    if (index < 0 || index > UINT32_MAX)
        return failWith(2);
    // Two attempts, 500 ms apart after a failure; a failed first attempt has already set
    // ExchangeError through getOne even when the second succeeds.
    for (int attempt = 0; attempt < TapeRecordAttempts; ++attempt) {
        const std::optional<Bytes> v = getOne(c, object({4, uint32_t(index)}), tape::Record9Size);
        if (!v) {
            c.clock.sleepMs(TapeRecordFailPauseMs);
            continue;
        }
        // A 15 ms pause follows each successful read before its record is decoded.
        c.clock.sleepMs(TapeRecordPauseMs);
        bool end = false, receipt = false;
        if (!tape::decodeRecord9(std::span(*v).first(tape::Record9Size), d.KLRecord, end, receipt))
            return failWith(2);
        d.KLEnd = end;
        // The receipt flag changes only on a record that is not the end marker.
        if (!end)
            d.KLReceipt = receipt;
        return true;
    }
    return failWith(2);
}

bool NetScannerDriver::readKLCount(DriverContext &c)
{
    const std::optional<Bytes> v = getOne(c, object({3}), RecordCountSize);
    if (!v)
        return false;
    // Twelve bits: the low four bits of the first byte, then the second, e.g. 0x12 0x34 gives
    // 2*256+52 = 564.
    c.device.KLCount = ((*v)[0] & 0x0F) * 256 + (*v)[1];
    return true;
}

bool NetScannerDriver::clearKL(DriverContext &c)
{
    // Both kinds clear the tape by writing a one-byte octet string 0x00, to different objects.
    const Bytes zero{0};
    return setOne(c, m_k.kind == 11 ? object({4, 1}) : object({3}), snmp::Value::octets(zero));
}

bool NetScannerDriver::readFreeSums(DriverContext &c)
{
    TDevice &d = c.device;
    // Sections are read in order 1..8; a failure stops the loop with the earlier sections already
    // stored in FreeSums.
    for (int s = 1; s <= FreeSumSections; ++s) {
        const std::optional<Bytes> v = getOne(c, object({5, uint32_t(s)}), FreeSumMinSize);
        if (!v)
            return false;
        std::array<uint8_t, tape::FreeSumSize> data{};
        // Values shorter than the layout are zero-padded, longer ones cut.
        std::copy_n(v->begin(), std::min(v->size(), data.size()), data.begin());
        if (!tape::decodeFreeSum(9, s, data, d.FreeSums[size_t(s - 1)]))
            return failWith(2);
        // A 250 ms pause follows each section, the last one included.
        c.clock.sleepMs(FreeSumPauseMs);
    }
    return true;
}

bool NetScannerDriver::clearFreeSums(DriverContext &c)
{
    for (int s = 1; s <= FreeSumSections; ++s) {
        if (!setOne(c, object({5, uint32_t(s)}), snmp::Value::integer(0)))
            return false;
        c.clock.sleepMs(FreeSumPauseMs);
    }
    return true;
}

bool NetScannerDriver::readBarCode(DriverContext &c)
{
    const std::optional<Bytes> v = getOne(c, object({6}), BarcodeSize);
    if (!v)
        return false;
    // The first 12 bytes as Latin-1, leading zeros removed: "000004600123" becomes "4600123", and
    // all zeros give an empty string.
    QString code = QString::fromLatin1(reinterpret_cast<const char *>(v->data()), qsizetype(BarcodeSize));
    qsizetype zeros = 0;
    while (zeros < code.size() && code[zeros] == u'0')
        ++zeros;
    c.device.LastBarCode = code.mid(zeros);
    return true;
}

} // namespace

// One shared driver instance per kind, each carrying its own NetKind facts.
void registerSnmpDrivers()
{
    registerDriver(11, std::make_shared<NetScannerDriver>(Dork53));
    registerDriver(18, std::make_shared<NetScannerDriver>(Dork55));
}

} // namespace kvelto
