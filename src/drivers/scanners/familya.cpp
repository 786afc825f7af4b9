/*
 * Builds, checks and decodes the frames of the kind-0 header link, and runs its exchanges on the
 * serial line. The familya functions make headers, memory-write frames, 32-byte product images and
 * 130-byte blocks, and decode block, accounting and barcode replies. Link wraps one operation: it
 * purges, forces no parity, sends the header, waits for its echoed last byte, and retries as a
 * HeaderExchange says. FamilyADriver keeps one block of four records in the device object (Cache,
 * CachedBlock, DirtyBlock). Writes fill the buffered block and send it later, and reads are served
 * from it while the slot stays in the same block.
 */
#include "drivers/scanners/familya.h"

#include "core/codepage.h"
#include "drivers/scanners/scannerlink.h"
#include "exchange/device.h"
#include "exchange/drivers.h"
#include "exchange/exchangeerror.h"
#include "exchange/recordimage.h"
#include "exchange/serialline.h"

#include <algorithm>
#include <cstdlib>

namespace kvelto {
namespace familya {

using namespace scanner;

namespace {

constexpr uint8_t HeaderMark1 = 0xF1;
constexpr uint8_t HeaderMark2 = 0xF2;
constexpr uint8_t MemoryWriteMark = 0xF0;
// Count of 0xF0 marks that open a memory-write frame; memoryWriteFrame puts command, count,
// addresses and checksum at bytes 6..12 after them.
constexpr int MemoryWriteMarks = 6;
constexpr uint8_t MemoryWriteCommand = 0x09;

// Image layout.
constexpr int CodeOffset = 0;
// The 12 code bytes are CP1251 digits padded with '0' on the left, so "123" is stored as
// "000000000123".
constexpr int CodeLength = 12;
constexpr int VesiOffset = 12;
// encodeImage always writes 0 here; decodeImage reads it as the index of the first code character
// inside the code field, and a value of 12 or more yields an empty code.
constexpr int CodeIndexOffset = 13;
constexpr int PriceOffset = 14;
// Five BCD bytes give ten digit nibbles; the first nibble is padding and decodeImage reads only
// the low nibble of the first byte plus the 8 digits after it, 9 digits in all.
constexpr int PriceBytes = 5;
constexpr int NameOffset = 19;
constexpr int NameLength = 12;
// Offsets add up to the 32-byte image: code 12, weighed flag 1, code index 1, price 5, name 12,
// section 1.
constexpr int SectionOffset = 31;
// A section outside 1..8 is sent as MinSection.
constexpr int MinSection = 1;
constexpr int MaxSection = 8;

// Price: 8 integer and 2 fraction digits sent; the device keeps the last 9.
constexpr int PriceIntDigits = 7;
constexpr int PriceFracDigits = 2;

// The accounting reply carries 8 BCD digits read with 3 fraction digits, so "00012500" gives 12.5.
constexpr int UchetFracDigits = 3;

} // namespace

// Address goes big-endian in bytes 1 and 3 around the marks, and the parameter little-endian in
// bytes 5 and 6. Example: address 0x0102, command 3, parameter 8 gives F1 01 F2 02 03 08 00 00 00,
// and byte 9 is 0xFF - 0x0B = 0xF4.
std::array<uint8_t, HeaderBytes> header(uint16_t address, uint8_t command, uint16_t parameter)
{
    // Byte 7 is 1 only for the read and clear accounting commands.
    const bool counted = command == ReadUchetCommand || command == ClearUchetCommand;
    std::array<uint8_t, HeaderBytes> h{HeaderMark1, hi(address), HeaderMark2, lo(address), command,
                                       lo(parameter), hi(parameter), uint8_t(counted ? 1 : 0), 0x00, 0x00};
    // The checksum covers bytes 4..8 only; the marks and the address stay outside it.
    h[9] = invertedSum8(std::span<const uint8_t>(h).subspan(4, 5));
    return h;
}

// The memory address is written high byte first and the device code low byte first. For the base
// lock, 0xF718 lands as F7 18 in bytes 8 and 9.
std::array<uint8_t, MemoryWriteFrameBytes> memoryWriteFrame(uint16_t memoryAddress, uint16_t deviceCode,
                                                           uint8_t dataCount)
{
    std::array<uint8_t, MemoryWriteFrameBytes> f{};
    for (int i = 0; i < MemoryWriteMarks; ++i)
        f[size_t(i)] = MemoryWriteMark;
    f[6] = MemoryWriteCommand;
    f[7] = dataCount;
    f[8] = hi(memoryAddress);
    f[9] = lo(memoryAddress);
    f[10] = lo(deviceCode);
    f[11] = hi(deviceCode);
    // Inverted sum of bytes 6..11 (command, count, both addresses); the six marks are not summed.
    f[12] = invertedSum8(std::span<const uint8_t>(f).subspan(6, 6));
    return f;
}

uint16_t deviceCode(int kkmNum)
{
    // Widening to 64 bits before llabs lets negative register numbers use the same digits. For
    // example, -51234 and 51234 both keep 1234 and give 0x1234.
    const int64_t magnitude = std::llabs(int64_t(kkmNum));
    return uint16_t(hexDigitsAddress(int(magnitude % 10000)));
}

// Uses the same digit test as encodeImage, so writeTovar can reject a price with error 7 before
// any line traffic.
bool priceFits(Currency price) { return priceDigits(price, PriceIntDigits, PriceFracDigits).has_value(); }

std::optional<Image> encodeImage(const TTovar &t)
{
    // An empty result means the price needs more than 7 integer digits or is negative; the whole
    // image is then refused.
    const std::optional<QString> price = priceDigits(t.Price, PriceIntDigits, PriceFracDigits);
    if (!price)
        return std::nullopt;
    Image img{};

    // Trim, pad to 12 with '0' on the left, then keep the first 12 characters. A code longer than
    // 12 therefore loses its tail, not its head.
    const QByteArray code =
        codepage::toCp1251(t.Code.trimmed().rightJustified(CodeLength, QLatin1Char('0')).left(CodeLength));
    for (int i = 0; i < CodeLength; ++i)
        img[size_t(CodeOffset + i)] = uint8_t(code[i]);
    // Any weighed flag other than 0 or 1 is sent as 0.
    img[VesiOffset] = uint8_t(t.Vesi == 0 || t.Vesi == 1 ? t.Vesi : 0);
    img[CodeIndexOffset] = 0;

    // Ten digits with a leading zero: the price field's first digit is unused.
    const QString digits = QLatin1Char('0') + *price;
    packBcd(digits, std::span<uint8_t>(img).subspan(PriceOffset, PriceBytes));

    // The name is cut to 12 characters first, then blank-padded, so every name fills exactly
    // NameLength bytes before the KOI-7 N2 conversion.
    const QByteArray name = codepage::cp1251ToKoi7N2(
        codepage::toCp1251(t.Name.left(NameLength).leftJustified(NameLength, QLatin1Char(' '))));
    for (int i = 0; i < NameLength; ++i)
        img[size_t(NameOffset + i)] = uint8_t(name[i]);
    img[SectionOffset] = uint8_t(t.Section >= MinSection && t.Section <= MaxSection ? t.Section : MinSection);
    return img;
}

std::optional<TTovar> decodeImage(std::span<const uint8_t, ImageSize> img)
{
    TTovar t;
    // A zero first code byte, as in an unused slot, leaves the code empty without reading the
    // index byte.
    if (img[CodeOffset] != 0) {
        const int first = img[CodeIndexOffset];
        if (first < CodeLength) {
            const auto *p = reinterpret_cast<const char *>(img.data() + CodeOffset + first);
            QString code = codepage::fromCp1251(QByteArrayView(p, CodeLength - first));
            qsizetype zeros = 0;
            // Leading zeros are stripped, so the stored "000000000123" comes back as "123", the
            // reverse of the padding in encodeImage.
            while (zeros < code.size() && code[zeros] == QLatin1Char('0'))
                ++zeros;
            t.Code = code.mid(zeros);
        }
    }
    // Weighed flag and section are taken raw, with none of the range folding that encodeImage
    // applies.
    t.Vesi = img[VesiOffset];

    const int firstDigit = img[PriceOffset] & 0x0F;
    const std::optional<QString> rest = bcdDigits(img.subspan(PriceOffset + 1, PriceBytes - 1));
    // A nibble above 9 anywhere in the price makes the whole record, and so the whole block read,
    // fail.
    if (firstDigit > 9 || !rest)
        return std::nullopt;
    const std::optional<Currency> price =
        priceFromDigits(QString(QChar(u'0' + firstDigit)) + *rest, PriceFracDigits);
    if (!price)
        return std::nullopt;
    t.Price = *price;

    const auto *name = reinterpret_cast<const char *>(img.data() + NameOffset);
    // The name keeps its blank padding; only the KOI-7 N2 to CP1251 conversion is undone.
    t.Name = codepage::fromCp1251(codepage::koi7N2ToCp1251(QByteArrayView(name, NameLength)));
    t.Section = img[SectionOffset];
    return t;
}

// The images sit back to back at 0, 32, 64 and 96. One record whose price does not fit refuses the
// whole block, so no partial block is sent.
std::optional<std::array<uint8_t, BlockFrameBytes>> encodeBlock(const Block &records)
{
    std::array<uint8_t, BlockFrameBytes> out{};
    for (int k = 0; k < RecordsPerBlock; ++k) {
        const std::optional<Image> img = encodeImage(records[size_t(k)]);
        if (!img)
            return std::nullopt;
        std::copy(img->begin(), img->end(), out.begin() + k * ImageSize);
    }
    const uint16_t sum = invertedSum16(std::span<const uint8_t>(out).first(BlockImageBytes));
    // The 16-bit checksum goes low byte first at bytes 128 and 129.
    out[BlockImageBytes] = lo(sum);
    out[BlockImageBytes + 1] = hi(sum);
    return out;
}

namespace {

// 0xFFFF - (16-bit sum of everything before the last two bytes), low first.
bool trailingSum16Ok(std::span<const uint8_t> reply, size_t length)
{
    // Checking the length first means both callers pass lengths of at least 2, so length - 2
    // cannot wrap.
    if (reply.size() != length)
        return false;
    const size_t data = length - 2;
    return invertedSum16(reply.first(data)) == le16(reply.data() + data);
}

} // namespace

// The block reply is 131 bytes; the checksum covers the status byte and the 128 image bytes.
bool blockReplyChecksumOk(std::span<const uint8_t> reply) { return trailingSum16Ok(reply, BlockReplyBytes); }

// Skips the leading status byte without examining it; images start at offset 1.
std::optional<Block> decodeBlockReply(std::span<const uint8_t> reply)
{
    if (reply.size() != size_t(BlockReplyBytes))
        return std::nullopt;
    Block block;
    for (int k = 0; k < RecordsPerBlock; ++k) {
        const std::optional<TTovar> t =
            decodeImage(std::span<const uint8_t, ImageSize>(reply.subspan(size_t(1 + k * ImageSize), ImageSize)));
        if (!t)
            return std::nullopt;
        block[size_t(k)] = *t;
    }
    return block;
}

bool uchetReplyChecksumOk(std::span<const uint8_t> reply) { return trailingSum16Ok(reply, UchetReplyBytes); }

std::optional<double> decodeUchetReply(std::span<const uint8_t> reply)
{
    if (reply.size() != size_t(UchetReplyBytes))
        return std::nullopt;
    // The value digits come from d4 down to d1. d0 is not part of the value, and bytes 5 and 6 are
    // the checksum. For example, d1..d4 = 00 25 01 00 gives "00012500", which is 12.5.
    const uint8_t ordered[4] = {reply[4], reply[3], reply[2], reply[1]};
    const std::optional<QString> digits = bcdDigits(ordered);
    if (!digits)
        return std::nullopt;
    const std::optional<Currency> value = priceFromDigits(*digits, UchetFracDigits);
    if (!value)
        return std::nullopt;
    return value->toDouble();
}

// All 16 bytes are decoded; a reply made only of '0' characters gives an empty barcode.
QString decodeBarCode(std::span<const uint8_t> reply)
{
    const QString text =
        codepage::fromCp1251(QByteArrayView(reinterpret_cast<const char *>(reply.data()), qsizetype(reply.size())));
    qsizetype zeros = 0;
    while (zeros < text.size() && text[zeros] == QLatin1Char('0'))
        ++zeros;
    return text.mid(zeros);
}

} // namespace familya

// ---------------------------------------------------------------------------
// The driver

namespace {

using namespace familya;

// The exchanges of one operation on the open line.
class Link {
public:
    // Binds the context's line by reference, so callers check c.line first and the Link must not
    // outlive the context. The address is truncated to 16 bits.
    explicit Link(DriverContext &c) : m_line(*c.line), m_clock(c.clock), m_address(uint16_t(c.address)) {}

    // Purge, the header byte by byte, its echo.
    bool sendHeader(const HeaderExchange &x, uint16_t parameter)
    {
        // Each attempt starts clean, so bytes left over from a failed attempt cannot be taken for
        // this echo.
        startExchange();
        const auto h = header(m_address, x.command, parameter);
        for (uint8_t b : h) {
            if (!writeByte(m_line, b))
                return false;
        }
        // Waiting only after drain makes the echo time-out count from when the last header byte
        // has left. receiveByte returns -1 on time-out, which never equals a byte, so the
        // comparison fails.
        return m_line.drain() && receiveByte(x.echoMs) == h.back();
    }

    // Runs a header exchange with its attempts; `afterHeader` does the rest
    // of one attempt and tells whether it succeeded.
    template <class AfterHeader>
    bool run(const HeaderExchange &x, uint16_t parameter, AfterHeader &&afterHeader)
    {
        // With headerOnlyRetried, the first echoed header makes afterHeader's result final, so a
        // clear is not sent twice. The failure pause also follows the last failed attempt: a block
        // write that never succeeds waits 5 ms five times.
        for (int attempt = 0; attempt < x.attempts; ++attempt) {
            if (sendHeader(x, parameter)) {
                if (x.headerOnlyRetried)
                    return afterHeader();
                if (afterHeader())
                    return true;
            }
            if (x.failurePauseMs > 0)
                pause(m_clock, x.failurePauseMs);
        }
        return false;
    }

    bool receive(std::span<uint8_t> out, int timeoutMs)
    {
        // Succeeds only when the whole span has arrived within the time-out.
        return waitBytes(m_line, m_clock, int(out.size()), timeoutMs) && readBytes(m_line, out);
    }

    // The byte received within the time-out, or -1.
    int receiveByte(int timeoutMs)
    {
        uint8_t b = 0;
        return receive(std::span<uint8_t>(&b, 1), timeoutMs) ? b : -1;
    }

    // The wait for the answer starts when the device has everything, and the
    // purge of a next attempt cannot cut a frame short.
    bool send(std::span<const uint8_t> bytes) { return sendBytes(m_line, bytes); }

    void startExchange()
    {
        // The purge drops stale input; parity is changed only when the line is not already at
        // none.
        m_line.purge();
        if (m_line.parity() != Parity::None)
            setParity(m_line, -1);
    }

private:
    SerialLine &m_line;
    Clock &m_clock;
    uint16_t m_address;
};

// The parameter is the first slot of the block, so block 3 is sent as 12.
uint16_t blockParameter(int block) { return uint16_t(block * RecordsPerBlock); }

// Reads block `block`; ExchangeError 2 and nothing when it fails.
std::optional<Block> readBlock(DriverContext &c, int block)
{
    Link link(c);
    std::array<uint8_t, BlockReplyBytes> reply{};
    // A checksum failure counts as a failed attempt and is retried like a time-out.
    const bool ok = link.run(ReadBlockExchange, blockParameter(block), [&] {
        return link.receive(reply, ReadBlockExchange.replyMs) && blockReplyChecksumOk(reply);
    });
    // The reply is decoded only after an exchange with a good checksum; link, checksum and digit
    // failures all end as ExchangeError 2.
    std::optional<Block> records = ok ? decodeBlockReply(reply) : std::nullopt;
    if (!records)
        ExchangeError = 2;
    return records;
}

// Writes the records as block `block`.
bool writeBlock(DriverContext &c, int block, const Block &records)
{
    const auto frame = encodeBlock(records);
    // A price that does not fit is error 7 before any line traffic; writeTovar has already checked
    // the current record, so this catches records read earlier into the buffer.
    if (!frame)
        return failWith(7);
    Link link(c);
    const bool ok = link.run(WriteBlockExchange, blockParameter(block), [&] {
        // After the echoed header the 130-byte frame is sent, and one answer byte must equal
        // AcceptedByte.
        return link.send(*frame) && link.receiveByte(WriteBlockExchange.replyMs) == AcceptedByte;
    });
    return ok || failWith(2);
}

// Writes the pending block of the buffer, if any.
bool flushPending(DriverContext &c)
{
    TDevice &d = c.device;
    // DirtyBlock -1 means nothing is pending.
    if (d.DirtyBlock == -1)
        return true;
    if (!writeBlock(c, d.DirtyBlock, d.Cache))
        return false;
    // Cleared only after a successful write, so a failed flush keeps the block pending for the
    // next call.
    d.DirtyBlock = -1;
    return true;
}

// One data byte written to device memory through the memory-write frame.
bool memoryWrite(DriverContext &c, uint16_t memoryAddress, uint8_t data)
{
    Link link(c);
    // The data count is 1, so exactly one data byte follows the echoed frame.
    const auto frame = memoryWriteFrame(memoryAddress, deviceCode(c.device.KKMNum), 1);
    bool echoed = false;
    // The frame is resent with a fresh purge until its checksum byte is echoed, up to
    // MemoryWrite.attempts times.
    for (int attempt = 0; attempt < MemoryWrite.attempts && !echoed; ++attempt) {
        link.startExchange();
        echoed = link.send(frame) && link.receiveByte(MemoryWrite.echoMs) == frame.back();
    }
    if (!echoed)
        return failWith(2);
    const uint8_t bytes[1] = {data};
    // The data byte is sent once. The answer must equal its 8-bit sum, so writing 1 expects 1 and
    // writing 0 expects 0.
    if (!link.send(bytes) || link.receiveByte(MemoryWrite.answerMs) != sum8(bytes))
        return failWith(2);
    return succeedWith0();
}

class FamilyADriver : public KindDriver, public RecordImageSource {
public:
    bool writeTovar(DriverContext &c) override
    {
        if (!c.line || c.slot < 0)
            return failWith(2);
        TDevice &d = c.device;
        if (!priceFits(d.Tovar.Price))
            return failWith(7);
        // Slot 9 is block 2, record 1.
        const int block = c.slot / RecordsPerBlock;
        const int k = c.slot % RecordsPerBlock;
        // Moving to another block first sends any pending one, then reads the target from the
        // device so its other three records keep their device values.
        if (d.DirtyBlock != block) {
            if (!flushPending(c))
                return false;
            std::optional<Block> records = readBlock(c, block);
            if (!records)
                return false;
            d.Cache = std::move(*records);
            d.DirtyBlock = block;
            // Setting CachedBlock too lets readTovar serve this block, including the pending
            // change, from the buffer.
            d.CachedBlock = block;
        }
        d.Cache[size_t(k)] = d.Tovar;
        // Setting the fourth record sends the block at once, so slots written in order 4b..4b+3
        // cost one read and one write per block.
        if (k == RecordsPerBlock - 1) {
            if (!writeBlock(c, block, d.Cache))
                return false;
            d.DirtyBlock = -1;
        }
        return succeedWith0();
    }

    // Always returns a value: an empty QByteArray when the price does not fit, otherwise the 32
    // image bytes.
    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        const std::optional<Image> image = priceFits(d.Tovar.Price) ? encodeImage(d.Tovar) : std::nullopt;
        return image ? imageBytes(*image) : QByteArray();
    }

    bool readTovar(DriverContext &c) override
    {
        if (!c.line || c.slot < 0)
            return failWith(2);
        TDevice &d = c.device;
        const int block = c.slot / RecordsPerBlock;
        // A slot in the buffered block is answered from the buffer without line traffic.
        if (d.CachedBlock != block) {
            // The buffer is about to be replaced: what it holds for the
            // device goes there first.
            if (!flushPending(c))
                return false;
            std::optional<Block> records = readBlock(c, block);
            if (!records)
                return false;
            d.Cache = std::move(*records);
            d.CachedBlock = block;
        }
        d.Tovar = d.Cache[size_t(c.slot % RecordsPerBlock)];
        return succeedWith0();
    }

    bool flushBlock(DriverContext &c) override
    {
        // Nothing pending succeeds even without an open line.
        if (c.device.DirtyBlock == -1)
            return succeedWith0();
        if (!c.line)
            return failWith(2);
        return flushPending(c) ? succeedWith0() : false;
    }

    bool readUchet(DriverContext &c) override
    {
        if (!c.line)
            return failWith(2);
        Link link(c);
        std::array<uint8_t, UchetReplyBytes> reply{};
        // The slot itself, truncated to 16 bits, is the header parameter.
        const bool ok = link.run(ReadUchetExchange, uint16_t(c.slot), [&] {
            return link.receive(reply, ReadUchetExchange.replyMs) && uchetReplyChecksumOk(reply);
        });
        const std::optional<double> value = ok ? decodeUchetReply(reply) : std::nullopt;
        if (!value)
            return failWith(2);
        c.device.Uchet = *value;
        return succeedWith0();
    }

    bool clearUchet(DriverContext &c) override
    {
        if (!c.line)
            return failWith(2);
        Link link(c);
        std::array<uint8_t, 3> reply{};
        const bool ok = link.run(ClearUchetExchange, uint16_t(c.slot), [&] {
            // Only the first of the three answer bytes is examined.
            return link.receive(reply, ClearUchetExchange.replyMs) && reply[0] == AcceptedByte;
        });
        return ok ? succeedWith0() : failWith(2);
    }

    bool readBarCode(DriverContext &c) override
    {
        // Cleared first, so any failure leaves no barcode from an earlier read.
        c.device.LastBarCode.clear();
        if (!c.line)
            return failWith(2);
        Link link(c);
        std::array<uint8_t, BarCodeBytes> reply{};
        const bool ok = link.run(ReadBarCodeExchange, 0,
                                 [&] { return link.receive(reply, ReadBarCodeExchange.replyMs); });
        if (!ok)
            return failWith(2);
        c.device.LastBarCode = decodeBarCode(reply);
        return succeedWith0();
    }

    // Lock writes 1 and unlock writes 0 to the lock byte through memoryWrite.
    bool lockBase(DriverContext &c) override { return c.line ? memoryWrite(c, LockMemoryAddress, 1) : failWith(2); }
    bool unlockBase(DriverContext &c) override { return c.line ? memoryWrite(c, LockMemoryAddress, 0) : failWith(2); }
};

} // namespace

// One shared driver instance serves every device of kind 0.
void registerFamilyADrivers() { registerDriver(0, std::make_shared<FamilyADriver>()); }

} // namespace kvelto
