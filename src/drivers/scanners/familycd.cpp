/*
 * Runs the scanner operations of kinds 10 and 15 over the two link families and converts their
 * 26-byte product images. The table kOps gives each operation its command, reply size, time-outs
 * and attempts. exchangeC (selection, frame, echo, reply) and exchangeD (addressed frame, judged
 * reply) look up that row and repeat whole attempts. DorkDriver picks the family per device,
 * builds the parameters from the encoders, be16Param and the slot, and turns every failed exchange
 * or undecodable reply into ExchangeError 2. Image checks return their own codes 6 to 9.
 */
#include "drivers/scanners/familycd.h"

#include "core/codepage.h"
#include "core/tovar.h"
#include "drivers/scanners/scannerlink.h"
#include "drivers/scanners/tapecodec.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/recordimage.h"
#include "exchange/serialline.h"

#include <algorithm>

namespace kvelto::familycd {

namespace sl = kvelto::scanner;

// ---------------------------------------------------------------------------
// Commands, time-outs and attempts

namespace {

// op, command, parameter bytes,
//   family C: reply data, reply sum checked, echo ms, reply ms, attempts,
//   family D: reply data, attempts.
constexpr OpInfo kOps[] = {
    {Op::ReadProduct, CmdReadProduct, 2, ImageSize, true, 200, 250, 5, ImageSize, 5},
    {Op::WriteProduct, CmdWriteProduct, ImageSize + 2, NoReply, false, 250, 0, 5, 0, 5},
    {Op::ReadAccounting, CmdReadAccounting, 2, 5, true, 200, 250, 5, 5, 5},
    {Op::ClearAccounting, CmdWriteAccounting, 6, NoReply, false, 200, 0, 5, 0, 5},
    {Op::ClearTape, CmdClearTape, 2, NoReply, false, 250, 0, 5, 0, 5},
    {Op::ReadTapeRecord, CmdReadTapeRecord, 2, 33, true, 200, 350, 5, 33, 5},
    {Op::TapeRecordCount, CmdTapeRecordCount, 0, 2, false, 200, 200, 5, 2, 5},
    {Op::Identify, CmdIdentify, 0, 6, true, 200, 500, 5, 0, 5},
    {Op::ReadBarCode, CmdReadBarCode, 0, 7, true, 200, 200, 3, 7, 3},
};

} // namespace

// Linear search of the table; an Op missing from kOps gets the first row (ReadProduct) instead of
// failing.
const OpInfo &opInfo(Op op)
{
    for (const OpInfo &info : kOps)
        if (info.op == op)
            return info;
    return kOps[0];
}

// ---------------------------------------------------------------------------
// Frames and replies

uint8_t checksum(std::span<const uint8_t> bytes) { return sl::sum8(bytes); }

// Example: 300 gives {0x01, 0x2C}; only the low 16 bits of the value are kept.
std::array<uint8_t, 2> be16Param(int value) { return {sl::hi(unsigned(value)), sl::lo(unsigned(value))}; }

Bytes frameC(uint8_t command, std::span<const uint8_t> params)
{
    Bytes f;
    f.reserve(params.size() + 3);
    // The length byte counts itself, the command, the parameters and the checksum, so two
    // parameter bytes give 5. The checksum then covers the length byte as well.
    f.push_back(uint8_t(params.size() + 3));
    f.push_back(command);
    f.insert(f.end(), params.begin(), params.end());
    f.push_back(checksum(f));
    return f;
}

Bytes frameD(uint16_t address, uint8_t command, std::span<const uint8_t> params)
{
    Bytes f;
    f.reserve(params.size() + 5);
    // Same counting as frameC plus the two address bytes: two parameter bytes give a length of 7.
    f.push_back(uint8_t(params.size() + 5));
    f.push_back(sl::hi(address));
    f.push_back(sl::lo(address));
    f.push_back(command);
    f.insert(f.end(), params.begin(), params.end());
    f.push_back(checksum(f));
    return f;
}

bool replyCSumOk(std::span<const uint8_t> reply)
{
    // An empty reply is rejected rather than summing an empty prefix.
    return !reply.empty() && checksum(reply.first(reply.size() - 1)) == reply.back();
}

// 5 is replyLengthD(0), a bare status reply; a shorter length byte could not hold address, status
// and checksum.
bool lengthAcceptableD(uint8_t lengthByte) { return lengthByte >= replyLengthD(0); }

ReplyD judgeReplyD(std::span<const uint8_t> reply, uint16_t address, int minimumLength)
{
    // The declared length must match the bytes actually read, and the reply must hold at least
    // length, address, status and checksum.
    if (reply.size() < size_t(replyLengthD(0)) || reply[0] != reply.size())
        return ReplyD::WrongLength;
    if (checksum(reply.first(reply.size() - 1)) != reply.back())
        return ReplyD::BadChecksum;
    if (sl::be16(&reply[1]) != address)
        return ReplyD::WrongAddress;
    // Busy is judged before the data-length check, so a bare busy reply of 5 bytes is accepted as
    // Busy and not as WrongLength.
    if (reply[3] == kBusyStatus)
        return ReplyD::Busy;
    // Example: ReadAccounting uses 5 data bytes, so the reply must be at least 10 bytes; longer
    // replies pass, and the extra bytes are ignored by attemptD.
    if (int(reply.size()) < minimumLength)
        return ReplyD::WrongLength;
    return ReplyD::Done;
}

// ---------------------------------------------------------------------------
// Exchanges

bool selectC(Link &link)
{
    // Only a busy answer leads to another try; a time-out, a read error or a wrong address ends
    // selection at once.
    for (int attempt = 0; attempt < kSelection.tries; ++attempt) {
        link.line.purge();
        // The two address bytes go out with the ninth bit set (mark parity); the frame that
        // follows needs parity 0, which every exit that reports success restores.
        sl::setParity(link.line, 1);
        sl::writeByte(link.line, sl::hi(link.address));
        sl::sendByte(link.line, sl::lo(link.address));
        if (!sl::waitBytes(link.line, link.clock, 2, kSelection.echoMs))
            return false;
        uint8_t word[2] = {};
        if (!sl::readBytes(link.line, word))
            return false;
        const uint16_t answer = sl::be16(word);
        // While busy, queued window messages get a chance to run before the 500 ms pause;
        // processEvents may be empty and is then skipped.
        if (answer == kBusyWord) {
            if (link.processEvents)
                link.processEvents();
            sl::setParity(link.line, 0);
            sl::pause(link.clock, kSelection.busyPauseMs);
            continue;
        }
        if (answer != link.address)
            return false;
        sl::setParity(link.line, 0);
        return true;
    }
    return false;
}

namespace {

bool attemptC(Link &link, const OpInfo &info, const Bytes &frame, Bytes *data)
{
    // Every attempt starts with a fresh selection, since the device expects the address before
    // each frame.
    if (!selectC(link) || !sl::sendBytes(link.line, frame))
        return false;
    if (!sl::waitBytes(link.line, link.clock, 1, info.echoMsC))
        return false;
    uint8_t echo = 0;
    // The device acknowledges by echoing the frame's last byte, its checksum; any other byte fails
    // this attempt.
    if (!sl::readBytes(link.line, std::span<uint8_t>(&echo, 1)) || echo != frame.back())
        return false;
    if (info.replyDataC == NoReply)
        return true;
    // Reply is header, data and checksum, hence two bytes more than replyDataC.
    const int length = info.replyDataC + 2;
    if (!sl::waitBytes(link.line, link.clock, length, info.replyMsC))
        return false;
    const auto reply = sl::readBytes(link.line, length);
    // Operations whose replySumC is false (the record count) accept the reply without checking its
    // sum.
    if (!reply || (info.replySumC && !replyCSumOk(*reply)))
        return false;
    // Only the data between header and checksum is handed back; `data` is left as it was when the
    // attempt fails earlier.
    if (data)
        data->assign(reply->begin() + 1, reply->end() - 1);
    return true;
}

enum class AttemptD { Done, Busy, Failed };

AttemptD attemptD(Link &link, const Bytes &frame, int dataUsed, Bytes *data)
{
    link.line.purge();
    // -1 is the no-parity setting family D runs with, set anew on every attempt because a family C
    // exchange may have changed it.
    sl::setParity(link.line, -1);
    if (!sl::sendBytes(link.line, frame))
        return AttemptD::Failed;
    if (!sl::waitBytes(link.line, link.clock, 1, kFrameD.lengthMs))
        return AttemptD::Failed;
    Bytes reply(1);
    if (!sl::readBytes(link.line, reply) || !lengthAcceptableD(reply[0]))
        return AttemptD::Failed;
    // The length byte counts itself, so one byte fewer is still to come.
    const int rest = reply[0] - 1;
    if (!sl::waitBytes(link.line, link.clock, rest, kFrameD.restMs))
        return AttemptD::Failed;
    // The buffer grows to the declared size and the rest is read behind the length byte already
    // held.
    reply.resize(size_t(reply[0]));
    if (!sl::readBytes(link.line, std::span<uint8_t>(reply).subspan(1)))
        return AttemptD::Failed;
    switch (judgeReplyD(reply, link.address, replyLengthD(dataUsed))) {
    case ReplyD::Done:
        // Data starts after length, two address bytes and status, at offset 4; judgeReplyD has
        // guaranteed at least dataUsed bytes there.
        if (data)
            data->assign(reply.begin() + 4, reply.begin() + 4 + dataUsed);
        return AttemptD::Done;
    case ReplyD::Busy:
        return AttemptD::Busy;
    default:
        return AttemptD::Failed;
    }
}

} // namespace

bool exchangeC(Link &link, Op op, std::span<const uint8_t> params, Bytes *data)
{
    const OpInfo &info = opInfo(op);
    const Bytes frame = frameC(info.command, params);
    for (int attempt = 0; attempt < info.attemptsC; ++attempt)
        if (attemptC(link, info, frame, data))
            return true;
    // A failed selection can leave mark parity on the line, so space parity is restored before
    // giving up.
    sl::setParity(link.line, 0);
    return false;
}

bool exchangeD(Link &link, Op op, std::span<const uint8_t> params, Bytes *data, bool pauseAfterEveryFailure,
               int dataUsed)
{
    const OpInfo &info = opInfo(op);
    const Bytes frame = frameD(link.address, info.command, params);
    // A negative dataUsed means the operation's own replyDataD from the table.
    if (dataUsed < 0)
        dataUsed = info.replyDataD;
    for (int attempt = 0; attempt < info.attemptsD; ++attempt) {
        const AttemptD result = attemptD(link, frame, dataUsed, data);
        if (result == AttemptD::Done)
            return true;
        // After a busy status the device gets 500 ms before the next attempt; other failures retry
        // immediately unless the caller asked for the pause every time.
        if (result == AttemptD::Busy || pauseAfterEveryFailure)
            sl::pause(link.clock, kFrameD.busyPauseMs);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Images

QByteArray nameToDevice(QStringView name)
{
    // Example: code page 1251 'А' (0xC0) becomes 0x80 and 'р' (0xF0) becomes 0xE0; bytes below
    // 0xC0 pass unchanged.
    QByteArray bytes = codepage::toCp1251(name);
    for (char &c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0xC0 && b <= 0xEF)
            c = char(b - 0x40);
        else if (b >= 0xF0)
            c = char(b - 0x10);
    }
    return bytes;
}

// Reverses nameToDevice: 0x80..0xAF go back up by 0x40 and 0xE0..0xEF by 0x10 before the code page
// 1251 decoding.
QString nameFromDevice(QByteArrayView bytes)
{
    QByteArray out(bytes.data(), bytes.size());
    for (char &c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b <= 0xAF)
            c = char(b + 0x40);
        else if (b >= 0xE0 && b <= 0xEF)
            c = char(b + 0x10);
    }
    return codepage::fromCp1251(out);
}

int ean13CheckDigit(QStringView digits)
{
    int total = 0;
    // Only the first twelve characters count, and non-digits are not checked here; the caller has
    // already run checkCode.
    for (qsizetype i = 0; i < digits.size() && i < 12; ++i) {
        const int d = digits[i].unicode() - u'0';
        total += (i % 2 == 1) ? 3 * d : d; // 1-based even positions weigh 3
    }
    // Example: "000000000001" has the 1 at a weight-3 position, total 3, check digit 7; a total
    // that is a multiple of 10 gives 0 through the outer modulo.
    return (10 - total % 10) % 10;
}

namespace {

constexpr int NameSize = 15;
constexpr int CodeDigits = 13;
constexpr Currency kAdmittedMaxPrice = Currency::fromRaw(9999999900); // 999999.99

bool allDigits(QStringView s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Checks shared by both images, in their order; 0 when the record passes.
// The price is checked by the caller between code and section.
int checkCode(const TTovar &t) { return allDigits(t.Code) ? 0 : 6; }
// Negative prices are refused here; the upper bound is wider than either image, so each encoder
// checks its own field size afterwards.
int checkPriceRange(const TTovar &t)
{
    return t.Price < Currency() || t.Price > kAdmittedMaxPrice ? 7 : 0;
}
int checkSectionAndType(const TTovar &t)
{
    // Section 16 is legal and travels as nibble 0; see sectionNibble.
    if (t.Section < 1 || t.Section > 16)
        return 8;
    if (t.TovarType < 0 || t.TovarType > 2)
        return 9;
    return 0;
}

void putName(const TTovar &t, Image &out)
{
    QByteArray name = nameToDevice(QStringView(t.Name).left(NameSize));
    // Names are cut to 15 characters before conversion and padded with spaces to exactly 15 bytes,
    // so bytes 0..14 are always written.
    name = name.leftJustified(NameSize, ' ', true);
    std::copy(name.begin(), name.end(), out.begin());
}

uint8_t sectionNibble(int section) { return uint8_t(section == 16 ? 0 : section); }
int sectionFromNibble(int nibble) { return nibble == 0 ? 16 : nibble; }
int vesiBit(const TTovar &t) { return t.Vesi != 0 ? 1 : 0; }

// Thirteen digits as a number and back: leading zeros vanish, 0 is empty.
QString codeFromDigits(QStringView digits)
{
    // Example: "0004600000012" gives "4600000012"; thirteen zeros, or text that does not parse,
    // give an empty code.
    bool ok = false;
    const qint64 v = digits.toLongLong(&ok, 10);
    return ok && v != 0 ? QString::number(v) : QString();
}

// A slot whose first name byte is 0 reads as this empty product: no code, no name, price 0,
// section 1.
void emptyRecord(TTovar &t)
{
    t.Code.clear();
    t.Name.clear();
    t.Price = Currency();
    t.Section = 1;
    t.TovarType = 0;
    t.TG = 0;
    t.Vesi = 0;
}

} // namespace

int encodeImage10(const TTovar &t, Image &out)
{
    // Order of the checks decides which error code the caller sees: code 6, then price 7, then
    // section 8 and type 9.
    if (int e = checkCode(t))
        return e;
    if (int e = checkPriceRange(t))
        return e;
    // An empty result, a price the BCD field cannot take, is refused with 7 as well.
    const std::optional<QString> price = sl::priceDigits(t.Price, 5, 2);
    if (!price)
        return 7;
    if (int e = checkSectionAndType(t))
        return e;

    Image img{};
    putName(t, img);
    QString code = t.Code;
    // A 12-digit code becomes EAN-13 by adding its check digit; shorter codes are zero-padded on
    // the left below, and an empty code becomes thirteen zeros.
    if (code.size() == 12)
        code += QChar(u'0' + ean13CheckDigit(code));
    // With truncation on, a code longer than 13 digits keeps only its first 13.
    code = code.rightJustified(CodeDigits, QLatin1Char('0'), true);
    // Code digits 1..13 and price digits 1..7 fill bytes 15..24.
    sl::packBcd(code + *price, std::span<uint8_t>(img).subspan(15, 10));
    // Example: section 3, weighed, product type 1 gives 0x30 | 0x08 | 1 = 0x39; section 16 puts 0
    // in the high nibble.
    img[25] = uint8_t(sectionNibble(t.Section) << 4 | vesiBit(t) << 3 | t.TovarType);
    out = img;
    return 0;
}

int encodeImage15(const TTovar &t, Image &out)
{
    if (int e = checkCode(t))
        return e;
    if (int e = checkPriceRange(t))
        return e;
    // The price is rounded to kopecks first. Example: 12.34 gives 1234, stored below as 0x00 0x04
    // 0xD2.
    const int64_t kopecks = t.Price.rounded(2).raw() / (Currency::Scale / 100);
    // 0xFFFFFF kopecks, 167772.15, is all that three bytes carry.
    if (kopecks > 0xFFFFFF)
        return 7;
    if (int e = checkSectionAndType(t))
        return e;

    Image img{};
    putName(t, img);
    img[15] = uint8_t(kopecks >> 16);
    img[16] = uint8_t(kopecks >> 8);
    img[17] = uint8_t(kopecks);
    const QString code = t.Code.rightJustified(CodeDigits, QLatin1Char('0'), true);
    sl::packBcd(QStringView(code).left(12), std::span<uint8_t>(img).subspan(18, 6));
    // Unlike kind 10, no check digit is added: twelve BCD digits go in bytes 18..23 and the
    // thirteenth in the low nibble of byte 24, under the section nibble.
    img[24] = uint8_t(sectionNibble(t.Section) << 4 | (code[12].unicode() - u'0'));
    img[25] = uint8_t(2 * vesiBit(t) + t.TovarType);
    out = img;
    return 0;
}

bool decodeImage10(std::span<const uint8_t, ImageSize> img, TTovar &tovar)
{
    // The empty-slot test runs before any BCD decoding, so an empty slot never fails.
    if (img[0] == 0) {
        emptyRecord(tovar);
        return true;
    }
    const std::optional<QString> digits = sl::bcdDigits(img.subspan(15, 10));
    if (!digits)
        return false;
    // Digits 14..20 of the twenty are the price, with two fraction digits.
    const std::optional<Currency> price = sl::priceFromDigits(QStringView(*digits).mid(CodeDigits), 2);
    if (!price)
        return false;
    tovar.Name = nameFromDevice(QByteArrayView(reinterpret_cast<const char *>(img.data()), NameSize));
    tovar.Code = codeFromDigits(QStringView(*digits).left(CodeDigits));
    tovar.Price = *price;
    tovar.Section = sectionFromNibble(img[25] >> 4);
    // Bits 0..2 hold the product type and bit 3 the weighed flag, matching encodeImage10.
    tovar.TovarType = img[25] & 0x07;
    tovar.Vesi = (img[25] & 0x08) ? 1 : 0;
    tovar.TG = 0;
    return true;
}

bool decodeImage15(std::span<const uint8_t, ImageSize> img, TTovar &tovar)
{
    if (img[0] == 0) {
        emptyRecord(tovar);
        return true;
    }
    std::optional<QString> digits = sl::bcdDigits(img.subspan(18, 6));
    // The thirteenth code digit sits outside the six BCD bytes and needs its own range check.
    const int thirteenth = img[24] & 0x0F;
    if (!digits || thirteenth > 9)
        return false;
    *digits += QChar(u'0' + thirteenth);
    const int64_t kopecks = int64_t(img[15]) << 16 | int64_t(img[16]) << 8 | img[17];
    tovar.Name = nameFromDevice(QByteArrayView(reinterpret_cast<const char *>(img.data()), NameSize));
    tovar.Code = codeFromDigits(*digits);
    tovar.Price = Currency::fromRaw(kopecks * (Currency::Scale / 100));
    tovar.Section = sectionFromNibble(img[24] >> 4);
    // Kind 15 keeps the product type in bit 0 and the weighed flag in bit 1 of byte 25.
    tovar.TovarType = img[25] & 0x01;
    tovar.Vesi = (img[25] & 0x02) ? 1 : 0;
    tovar.TG = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Accounting, barcode

double accountingValue(std::span<const uint8_t, 5> data, FlagRule rule)
{
    // Signed big-endian value. Example: 00 00 04 D2 with flag 1 under EqualsOne gives 1.234; flag
    // 3 gives 1234 under EqualsOne but 1.234 under BitZero.
    const auto raw = int32_t(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3]);
    const bool thousandths = rule == FlagRule::EqualsOne ? data[4] == 1 : (data[4] & 0x01) != 0;
    return thousandths ? double(raw) / 1000.0 : double(raw);
}

std::optional<QString> barcodeFromData(std::span<const uint8_t, 7> data)
{
    // Twelve digits come from six bytes and the thirteenth from the high nibble of byte 6; its low
    // nibble is ignored.
    std::optional<QString> digits = sl::bcdDigits(data.first(6));
    const int last = data[6] >> 4;
    if (!digits || last > 9)
        return std::nullopt;
    *digits += QChar(u'0' + last);
    // Every leading zero is removed, not only one: "0046000000123" gives "46000000123", and all
    // zeros give an empty string.
    qsizetype zeros = 0;
    while (zeros < digits->size() && (*digits)[zeros] == u'0')
        ++zeros;
    return digits->mid(zeros);
}

// ---------------------------------------------------------------------------
// Drivers

namespace {

bool linkFailure()
{
    // Code 2 covers both a failed exchange and reply data that does not decode.
    ExchangeError = 2;
    return false;
}

// "ДОРК - 52" (kind 10: family C for Variant 0, D for Variant 1) and
// "ДОРК - 54" (kind 15: family D).
class DorkDriver final : public KindDriver, public RecordImageSource {
public:
    explicit DorkDriver(int kind) : m_kind(kind) {}

    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        Image image{};
        const int error = m_kind == 15 ? encodeImage15(d.Tovar, image) : encodeImage10(d.Tovar, image);
        // A failed check yields an empty byte array, not an empty optional.
        return error == 0 ? imageBytes(image) : QByteArray();
    }

    bool writeTovar(DriverContext &c) override
    {
        Image image{};
        const int error = m_kind == 15 ? encodeImage15(c.device.Tovar, image) : encodeImage10(c.device.Tovar, image);
        if (error != 0) {
            ExchangeError = error;
            return false;
        }
        const auto slot = be16Param(c.slot);
        Bytes params;
        // Family D sends the image before the slot and family C the slot before the image.
        if (familyD(c)) {
            params.assign(image.begin(), image.end());
            params.insert(params.end(), slot.begin(), slot.end());
        } else {
            params.assign(slot.begin(), slot.end());
            params.insert(params.end(), image.begin(), image.end());
        }
        return run(c, Op::WriteProduct, params, nullptr);
    }

    bool readTovar(DriverContext &c) override
    {
        Bytes data;
        // Kind 15 pauses after every failed product-read attempt, not only after a busy one.
        if (!run(c, Op::ReadProduct, be16Param(c.slot), &data, m_kind == 15))
            return false;
        // Decoding goes into a copy, so a reply that does not decode leaves the device's product
        // as it was.
        TTovar tovar = c.device.Tovar;
        const std::span<const uint8_t, ImageSize> image(data.data(), ImageSize);
        if (!(m_kind == 15 ? decodeImage15(image, tovar) : decodeImage10(image, tovar)))
            return linkFailure();
        c.device.Tovar = tovar;
        return true;
    }

    bool readUchet(DriverContext &c) override
    {
        Bytes data;
        if (!run(c, Op::ReadAccounting, be16Param(c.slot), &data))
            return false;
        c.device.Uchet = accountingValue(std::span<const uint8_t, 5>(data.data(), 5),
                                         m_kind == 15 ? FlagRule::BitZero : FlagRule::EqualsOne);
        return true;
    }

    bool clearUchet(DriverContext &c) override
    {
        const auto slot = be16Param(c.slot);
        // Slot followed by four zero bytes: writing a quantity of 0 is what clears the accounting.
        const uint8_t params[6] = {slot[0], slot[1], 0, 0, 0, 0};
        return run(c, Op::ClearAccounting, params, nullptr);
    }

    bool readBarCode(DriverContext &c) override
    {
        // Only kind 10 drops the previous barcode before asking, so a failed read leaves it empty;
        // kind 15 keeps the old one.
        if (m_kind == 10)
            c.device.LastBarCode.clear();
        Bytes data;
        if (!run(c, Op::ReadBarCode, {}, &data))
            return false;
        const std::optional<QString> code = barcodeFromData(std::span<const uint8_t, 7>(data.data(), 7));
        if (!code)
            return linkFailure();
        c.device.LastBarCode = *code;
        return true;
    }

    bool identify(DriverContext &c, int variant) override
    {
        // The family comes from the `variant` argument, not the device's Variant, so
        // identification can probe either family.
        return run(c, Op::Identify, {}, nullptr, false, m_kind == 15 || variant == 1);
    }

    bool readKLRecord(DriverContext &c) override
    {
        Bytes data;
        // Family C always carries the 33 data bytes; a family D record of
        // "ДОРК - 54" is used up to d28.
        const int used = m_kind == 15 ? int(tape::Record15Size) : int(tape::Record10Size);
        // The used size only matters for family D; exchangeC ignores it and takes the table's 33
        // bytes.
        if (!run(c, Op::ReadTapeRecord, be16Param(c.device.KLRecordNo), &data, false, familyD(c), used))
            return false;
        const bool ok = m_kind == 15 ? tape::decodeRecord15(data, c.device.KLRecord)
                                     : tape::decodeRecord10(data, c.device.KLRecord);
        return ok || linkFailure();
    }

    bool readKLCount(DriverContext &c) override
    {
        Bytes data;
        if (!run(c, Op::TapeRecordCount, {}, &data))
            return false;
        const std::optional<int> count = tape::decodeRecordCount(data);
        if (!count)
            return linkFailure();
        c.device.KLCount = *count;
        return true;
    }

    bool clearKL(DriverContext &c) override
    {
        const uint8_t params[2] = {0, 0};
        return run(c, Op::ClearTape, params, nullptr);
    }

private:
    // Kind 15 always uses family D; kind 10 uses it only with Variant 1.
    bool familyD(const DriverContext &c) const { return m_kind == 15 || c.device.Variant == 1; }

    bool run(DriverContext &c, Op op, std::span<const uint8_t> params, Bytes *data, bool pauseAfterEveryFailure = false)
    {
        return run(c, op, params, data, pauseAfterEveryFailure, familyD(c));
    }

    bool run(DriverContext &c, Op op, std::span<const uint8_t> params, Bytes *data, bool pauseAfterEveryFailure,
             bool useD, int dataUsedD = -1)
    {
        // Without an open line no exchange is tried, and the failure is reported like a link
        // failure.
        if (!c.line)
            return linkFailure();
        Link link{*c.line, c.clock, uint16_t(c.address), c.device.environment().processEvents};
        const bool ok = useD ? exchangeD(link, op, params, data, pauseAfterEveryFailure, dataUsedD)
                             : exchangeC(link, op, params, data);
        return ok ? true : linkFailure();
    }

    int m_kind;
};

} // namespace

} // namespace kvelto::familycd

namespace kvelto {

void registerFamilyCDDrivers()
{
    // One driver object per kind, each shared by every device registered under that kind.
    registerDriver(10, std::make_shared<familycd::DorkDriver>(10));
    registerDriver(15, std::make_shared<familycd::DorkDriver>(15));
}

} // namespace kvelto
