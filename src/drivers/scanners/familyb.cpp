/*
 * Drives the kinds 1, 2, 3, 5, 9 and 13 over a two-step link. The address byte goes out with
 * parity set to 1 and must be echoed; the frame then goes out with parity 0, is optionally echoed
 * by its last byte, and a fixed-length reply follows and is checked as its ReplyCheck says.
 * operationEntry joins two per-kind tables, one for command shape and one for waits and attempts.
 * buildFrame makes [N, code, parameters, checksum] and exchange retries attempt. FamilyBDriver
 * maps each driver call to an operation and chooses, per kind, the slot numbering, the image codec
 * and whether a failure sets error 2.
 */
#include "drivers/scanners/familyb.h"

#include "drivers/scanners/familyb_images.h"
#include "drivers/scanners/scannerlink.h"
#include "drivers/scanners/tapecodec.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/drivers.h"
#include "exchange/recordimage.h"
#include "exchange/serialline.h"

#include "core/codepage.h"

#include <algorithm>
#include <functional>

namespace kvelto::familyb {

namespace {

// ---------------------------------------------------------------------------
// Commands

// Bits of the kinds of the family in the tables below.
enum KindBit : uint8_t { K1 = 1, K2 = 2, K3 = 4, K5 = 8, K9 = 16, K13 = 32 };
// Kinds 2 and 3 share every command row and one timing column.
constexpr uint8_t K23 = K2 | K3;

// Gives 0 for any kind outside the family, which isFamilyBKind and operationEntry treat as
// unsupported.
uint8_t kindBit(int kind)
{
    switch (kind) {
    case 1: return K1;
    case 2: return K2;
    case 3: return K3;
    case 5: return K5;
    case 9: return K9;
    case 13: return K13;
    default: return 0;
    }
}

// One command shape shared by every kind whose bit is in `kinds`; operationEntry takes the first
// row that matches both the operation and the kind.
struct CommandRow {
    Operation op;
    uint8_t kinds;
    Command command;
};

using RC = ReplyCheck;

// Code, frame length N, frame echo, reply length after the echo, reply check.
constexpr CommandRow kCommands[] = {
    {Operation::ReadAccounting, K1, {1, 3, true, 7, RC::Sum16}},
    {Operation::ReadAccounting, K23 | K5 | K9, {1, 4, true, 5, RC::Sum8}},
    {Operation::ClearAccounting, K1, {2, 3, true, 3, RC::Ack}},
    {Operation::ClearAccounting, K23 | K5 | K9 | K13, {2, 4, true, 0, RC::None}},
    {Operation::ReadProduct, K1, {3, 3, true, 27, RC::Sum16}},
    {Operation::ReadProduct, K23, {3, 3, true, 33, RC::Sum8}},
    {Operation::ReadProduct, K5 | K9, {3, 3, true, 36, RC::Sum8}},
    {Operation::ReadProduct, K13, {3, 3, true, 35, RC::Sum8}},
    {Operation::WriteProduct, K1, {4, 0x1B, true, 3, RC::Ack}},
    {Operation::WriteProduct, K23, {4, 0x23, true, 0, RC::None}},
    {Operation::WriteProduct, K5 | K9, {4, 0x26, true, 0, RC::None}},
    {Operation::WriteProduct, K13, {4, 0x25, true, 0, RC::None}},
    {Operation::ReadBarcode, K1, {5, 3, true, 16, RC::Plain}},
    {Operation::TapeBlockInfo, K23 | K5, {5, 2, true, 8, RC::Sum8}},
    {Operation::TapeRecordCount, K9, {5, 1, true, 2, RC::Plain}},
    {Operation::Lock, K1, {6, 3, true, 3, RC::Ack}},
    // Kind 5 with version "0140" or "0150": 7 bytes; the control tape sets it.
    {Operation::TapeRecord, K23 | K5, {6, 5, true, 6, RC::Sum8}},
    {Operation::TapeRecord, K9, {6, 3, true, 17, RC::Sum8}},
    {Operation::Unlock, K1, {7, 3, true, 3, RC::Ack}},
    {Operation::ClearTape, K23 | K5 | K9, {7, 1, true, 0, RC::None}},
    {Operation::ReadBarcode, K23 | K5 | K9 | K13, {8, 1, false, 13, RC::Plain}},
    {Operation::FreeSums, K5 | K9, {10, 2, true, 17, RC::Sum8}},
    {Operation::ClearFreeSums, K5 | K9, {11, 1, true, 0, RC::None}},
    {Operation::Version, K5, {12, 1, true, 6, RC::Sum8}},
    {Operation::Version, K9, {12, 1, true, 8, RC::SixOrEight}},
    {Operation::TapeRates, K5, {13, 3, true, 35, RC::Sum8}},
    {Operation::SetClock, K13, {31, 8, true, 8, RC::Ignored}},
};

// ---------------------------------------------------------------------------
// Time-outs and attempts

// Columns: kind 1, kinds 2 and 3, kind 5, kind 9, kind 13.
int column(int kind)
{
    switch (kind) {
    case 1: return 0;
    case 2:
    case 3: return 1;
    case 5: return 2;
    case 9: return 3;
    case 13: return 4;
    default: return -1;
    }
}

// X marks a step with no wait of its own, and None, with 0 attempts, marks an operation the kind
// lacks.
constexpr int X = NoStep;
constexpr Timing None{};
// Argument order: address echo ms, frame echo ms, reply ms, attempts.
constexpr Timing T(int a, int f, int r, int n) { return {a, f, r, n}; }

// Address echo / frame echo / reply, attempts.
constexpr std::array<std::array<Timing, 5>, OperationCount> kTimings{{
    //                  1                     2, 3                 5                    9                    13
    /* ReadProduct */ {{T(200, 200, 200, 3), T(200, 200, 400, 5), T(200, 200, 200, 5), T(200, 250, 500, 5), T(200, 200, 200, 5)}},
    /* WriteProduct */ {{T(200, 200, 200, 3), T(200, 400, X, 5), T(20, 250, X, 5), T(250, 500, X, 5), T(20, 250, X, 5)}},
    /* ReadAccounting */ {{T(200, 200, 200, 3), T(100, 300, 400, 5), T(20, 200, 250, 5), T(20, 250, 500, 5), None}},
    /* ClearAccounting */ {{T(200, 200, 200, 3), T(100, 100, X, 5), T(20, 200, X, 5), T(250, 500, X, 5), T(20, 200, X, 5)}},
    /* ReadBarcode */ {{T(200, 200, 200, 1), T(100, X, 200, 1), T(100, X, 200, 1), T(100, X, 200, 5), T(100, X, 200, 1)}},
    /* Lock */ {{T(300, 200, 200, 1), None, None, None, None}},
    /* Unlock */ {{T(200, 200, 200, 1), None, None, None, None}},
    /* TapeBlockInfo */ {{None, T(100, 100, 150, 5), T(100, 100, 150, 3), None, None}},
    /* TapeRecord */ {{None, T(100, 200, 150, 5), T(100, 200, 150, 3), T(100, 500, 500, 3), None}},
    /* TapeRecordCount */ {{None, None, None, T(100, 500, X, 1), None}},
    /* ClearTape */ {{None, T(100, 500, X, 1), T(100, 500, X, 1), T(100, 500, X, 1), None}},
    /* FreeSums */ {{None, None, T(20, 200, 200, 1), T(20, 200, 200, 1), None}},
    /* ClearFreeSums */ {{None, None, T(20, 200, X, 1), T(20, 200, X, 1), None}},
    /* Version */ {{None, None, T(20, 200, 200, 1), T(20, 200, 50, 5), None}},
    /* TapeRates */ {{None, None, T(20, 250, 250, 1), None, None}},
    /* SetClock */ {{None, None, None, None, T(100, 200, 500, 5)}},
}};

// Bytes read by the reply with a fixed wait before it.
constexpr int SixOrEightRequest = 8;

} // namespace

// Pause after the free sums were cleared.
constexpr int ClearFreeSumsPauseMs = 100;

namespace {

bool checkSum8(std::span<const uint8_t> reply)
{
    // The last byte must equal the inverted 8-bit sum of the bytes before it; an empty reply
    // fails.
    return !reply.empty() && scanner::invertedSum8(reply.first(reply.size() - 1)) == reply.back();
}

bool checkSum16(std::span<const uint8_t> reply)
{
    // The last two bytes hold the inverted 16-bit sum, low byte first; fewer than two bytes fail.
    if (reply.size() < 2)
        return false;
    const size_t n = reply.size() - 2;
    return scanner::invertedSum16(reply.first(n)) == scanner::le16(reply.data() + n);
}

std::optional<std::vector<uint8_t>> readReply(SerialLine &line, Clock &clock, const Command &c, const Timing &t,
                                              bool &badChecksum)
{
    // The kind-9 version reply has no fixed length. After the fixed reply wait, whatever has come,
    // up to 8 bytes, is read, and only 6 or 8 are accepted. A checksum failure here does not set
    // badChecksum.
    if (c.check == ReplyCheck::SixOrEight) {
        scanner::pause(clock, t.replyMs);
        std::vector<uint8_t> reply(SixOrEightRequest);
        const int n = line.read(reply);
        if (n != 6 && n != 8)
            return std::nullopt;
        reply.resize(size_t(n));
        if (!checkSum8(reply))
            return std::nullopt;
        // The checksum byte is dropped, leaving 5 or 7 bytes; decodeVersion uses only the first
        // two.
        reply.pop_back();
        return reply;
    }

    // A reply without its own wait is read at once.
    if (t.replyMs != NoStep && !scanner::waitBytes(line, clock, c.replyLength, t.replyMs))
        return std::nullopt;
    // Reads exactly replyLength bytes. With no wait (reply ms X) the bytes must already be there.
    std::optional<std::vector<uint8_t>> reply = scanner::readBytes(line, c.replyLength);
    if (!reply)
        return std::nullopt;
    if (!c.frameEcho)
        reply->erase(reply->begin()); // the echo byte that stands in for the echo step
    switch (c.check) {
    case ReplyCheck::Sum8:
        if (!checkSum8(*reply)) {
            // Flagging the checksum lets exchange stop retrying for callers that ask for that,
            // apart from a reply that did not come.
            badChecksum = true;
            return std::nullopt;
        }
        // Callers get data only. For example, kinds 5 and 9 read 36 product bytes and keep 35, and
        // accounting for kinds 2..9 reads 5 and keeps 4.
        reply->pop_back();
        break;
    case ReplyCheck::Sum16:
        if (!checkSum16(*reply)) {
            badChecksum = true;
            return std::nullopt;
        }
        // Kind 1 read product gives 27 bytes minus 2, the 25 that readTovar checks; kind 1
        // accounting gives 7 minus 2, the 5 that decodeAccounting expects.
        reply->resize(reply->size() - 2);
        break;
    case ReplyCheck::Ack:
        // The first byte must be 0x01; the reply is passed on unchanged.
        if (reply->empty() || reply->front() != 0x01)
            return std::nullopt;
        break;
    default:
        break;
    }
    return reply;
}

} // namespace

bool isFamilyBKind(int kind) { return kindBit(kind) != 0; }

std::optional<OperationEntry> operationEntry(int kind, Operation op)
{
    const uint8_t bit = kindBit(kind);
    if (bit == 0)
        return std::nullopt;
    const Timing &timing = kTimings[size_t(op)][size_t(column(kind))];
    if (timing.attempts == 0)
        return std::nullopt;
    for (const CommandRow &row : kCommands) {
        if (row.op == op && (row.kinds & bit) != 0)
            return OperationEntry{row.command, timing};
    }
    return std::nullopt;
}

std::vector<uint8_t> buildFrame(const Command &command, std::span<const uint8_t> parameters)
{
    // A wrong parameter count gives an empty frame, which exchange refuses before touching the
    // line.
    if (int(parameters.size()) != command.parameterCount())
        return {};
    std::vector<uint8_t> frame;
    frame.reserve(parameters.size() + 3);
    frame.push_back(command.frameLength);
    frame.push_back(command.code);
    frame.insert(frame.end(), parameters.begin(), parameters.end());
    // The checksum covers N, the code and every parameter. Reading product slot 5 sends 03 03 05
    // 00, then the inverted sum of those four bytes.
    frame.push_back(scanner::invertedSum8(frame));
    return frame;
}

// Low byte first; the slot is truncated to 16 bits.
std::array<uint8_t, 2> slotBytes(int slot) { return {scanner::lo(unsigned(slot)), scanner::hi(unsigned(slot))}; }

std::optional<std::vector<uint8_t>> attempt(SerialLine &line, Clock &clock, uint8_t address, const Command &command,
                                            const Timing &timing, std::span<const uint8_t> frame, bool *badChecksum)
{
    bool checksumWrong = false;
    // Reset at the start of each attempt, so a checksum flag from an earlier attempt cannot stop
    // retries after a later failure of another kind.
    if (badChecksum)
        *badChecksum = false;
    uint8_t echo = 0;
    line.purge();
    // Every wait below starts when what it answers has left the line.
    if (!scanner::setParity(line, 1) || !scanner::sendByte(line, address))
        return std::nullopt;
    if (!scanner::waitBytes(line, clock, 1, timing.addressEchoMs) || !scanner::readBytes(line, {&echo, 1})
        || echo != address)
        return std::nullopt;

    // The frame goes with parity 0, and its echo, when the command has one, must be its last byte,
    // the checksum.
    if (!scanner::setParity(line, 0) || !scanner::sendBytes(line, frame))
        return std::nullopt;
    if (command.frameEcho) {
        if (!scanner::waitBytes(line, clock, 1, timing.frameEchoMs) || !scanner::readBytes(line, {&echo, 1})
            || echo != frame.back())
            return std::nullopt;
    }
    // Commands without a reply succeed with an empty, but present, vector.
    if (command.check == ReplyCheck::None)
        return std::vector<uint8_t>{};
    auto reply = readReply(line, clock, command, timing, checksumWrong);
    if (badChecksum)
        *badChecksum = checksumWrong;
    return reply;
}

std::optional<std::vector<uint8_t>> exchange(SerialLine &line, Clock &clock, uint8_t address, const Command &command,
                                             const Timing &timing, std::span<const uint8_t> frame, bool *badChecksum)
{
    // An empty frame comes from buildFrame's parameter-count check.
    if (frame.empty())
        return std::nullopt;
    for (int i = 0; i < timing.attempts; ++i) {
        if (auto reply = attempt(line, clock, address, command, timing, frame, badChecksum))
            return reply;
        // Stops early only when the caller passed badChecksum and this attempt failed on a
        // checksum; otherwise every attempt of the timing is used.
        if (badChecksum && *badChecksum)
            break;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Reply decoders

std::optional<double> decodeAccounting(int kind, std::span<const uint8_t> data)
{
    switch (kind) {
    case 1: {
        if (data.size() != 5)
            return std::nullopt;
        // Kind 1 skips data[0] and reads data[1..4] as a signed big-endian value in thousandths:
        // 00 00 00 30 39 gives 12345, then 12.345.
        const int32_t v = int32_t(uint32_t(data[1]) << 24 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 8 | data[4]);
        return double(v) / 1000.0;
    }
    case 2:
    case 3: {
        if (data.size() != 4)
            return std::nullopt;
        const std::optional<QString> digits = scanner::bcdDigits(data);
        if (!digits)
            return std::nullopt;
        // Kinds 2 and 3 hold 8 BCD digits in thousandths, for example "00012500" is 12.5.
        return double(digits->toLongLong()) / 1000.0;
    }
    case 5:
    case 9: {
        if (data.size() != 4)
            return std::nullopt;
        // Kinds 5 and 9 use the top bit of data[0] as sign, bits 4..6 as the first digit (0..7),
        // the low nibble as the second, then 6 BCD digits. Example: 81 23 45 67 gives -1234567,
        // then -1234.567.
        const int first = (data[0] >> 4) & 0x07, second = data[0] & 0x0F;
        const std::optional<QString> rest = scanner::bcdDigits(data.subspan(1));
        if (second > 9 || !rest)
            return std::nullopt;
        const int64_t v = (int64_t(first) * 10 + second) * 1000000 + rest->toLongLong();
        return double((data[0] & 0x80) != 0 ? -v : v) / 1000.0;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> decodeBarcode(int kind, std::span<const uint8_t> data)
{
    // Kind 1 barcodes are 16 bytes and the others 12; leading '0' characters are removed in both
    // cases.
    const size_t length = kind == 1 ? 16 : 12;
    if (!isFamilyBKind(kind) || data.size() != length)
        return std::nullopt;
    QString code = codepage::fromCp1251(QByteArrayView(reinterpret_cast<const char *>(data.data()), qsizetype(length)));
    qsizetype zeros = 0;
    while (zeros < code.size() && code[zeros] == u'0')
        ++zeros;
    return code.mid(zeros);
}

std::optional<QString> decodeVersion(std::span<const uint8_t> data)
{
    if (data.size() < 2)
        return std::nullopt;
    // The first two bytes read as four BCD digits, so 01 40 gives "0140". A non-decimal nibble
    // gives an empty result.
    return scanner::bcdDigits(data.first(2));
}

std::optional<std::array<uint8_t, 7>> clockParameters(const QTime &time, const QDate &date)
{
    // Invalid values and negative years are refused, so setClock fails with error 2 before any
    // traffic.
    if (!time.isValid() || !date.isValid() || date.year() < 0)
        return std::nullopt;
    // Keeps the two low decimal digits as one BCD byte. The order is seconds, minutes, hours, a 0
    // byte, day, month, year % 100, so 14:05:09 starts 09 05 14 00.
    auto bcd = [](int v) { return uint8_t((v / 10 % 10) << 4 | v % 10); };
    return std::array<uint8_t, 7>{bcd(time.second()), bcd(time.minute()), bcd(time.hour()), 0,
                                  bcd(date.day()),    bcd(date.month()),  bcd(date.year() % 100)};
}

} // namespace kvelto::familyb

// ---------------------------------------------------------------------------
// Drivers

namespace kvelto {

namespace {

using namespace familyb;

// One instance per kind; m_kind selects the timing column, the image format, the slot numbering
// and which failures set error 2.
class FamilyBDriver : public KindDriver, public RecordImageSource {
public:
    explicit FamilyBDriver(int kind) : m_kind(kind) {}

    bool writeTovar(DriverContext &c) override;
    std::optional<QByteArray> recordImage(const TDevice &d) const override;
    bool readTovar(DriverContext &c) override;
    bool readUchet(DriverContext &c) override;
    bool clearUchet(DriverContext &c) override;
    bool readBarCode(DriverContext &c) override;
    bool lockBase(DriverContext &c) override { return lockExchange(c, Operation::Lock); }
    bool unlockBase(DriverContext &c) override { return lockExchange(c, Operation::Unlock); }
    bool readVersion(DriverContext &c) override;
    bool setClock(DriverContext &c, const QTime &time, const QDate &date) override;

    bool readKLInfo(DriverContext &c) override;
    bool readKLRecord(DriverContext &c) override;
    bool clearKL(DriverContext &c) override;
    bool readKLCount(DriverContext &c) override;
    bool readKLRates(DriverContext &c) override;
    bool readFreeSums(DriverContext &c) override;
    bool clearFreeSums(DriverContext &c) override;

private:
    // The exchange of an operation; empty on a link failure (ExchangeError
    // is then the caller's business). `adjust` may change the command of the
    // table (a reply length that depends on the firmware); `badChecksum`:
    // see exchange().
    std::optional<std::vector<uint8_t>> run(DriverContext &c, Operation op, std::span<const uint8_t> parameters,
                                            const std::function<void(Command &)> &adjust = {},
                                            bool *badChecksum = nullptr) const;
    // As run(), with a link failure giving error 2.
    std::optional<std::vector<uint8_t>> runOr2(DriverContext &c, Operation op, std::span<const uint8_t> parameters) const;
    bool lockExchange(DriverContext &c, Operation op) const;
    // "ТР-4" takes the 1-based product number and uses it less one.
    int slot(const DriverContext &c) const { return m_kind == 13 ? c.productNo - 1 : c.slot; }
    // True when both tables give the kind this operation.
    bool hasOperation(Operation op) const { return operationEntry(m_kind, op).has_value(); }

    int encode(const TDevice &d, const TTovar &t, std::vector<uint8_t> &out) const;

    // Kind number from familyb::Kinds, fixed at construction.
    int m_kind;
};

std::optional<std::vector<uint8_t>> FamilyBDriver::run(DriverContext &c, Operation op,
                                                       std::span<const uint8_t> parameters,
                                                       const std::function<void(Command &)> &adjust,
                                                       bool *badChecksum) const
{
    // operationEntry returns a copy, so `adjust` changes only this call's command and never the
    // table.
    std::optional<OperationEntry> entry = operationEntry(m_kind, op);
    // An unsupported operation or a closed line returns empty without touching ExchangeError.
    if (!entry || !c.line)
        return std::nullopt;
    if (adjust)
        adjust(entry->command);
    const std::vector<uint8_t> frame = buildFrame(entry->command, parameters);
    return exchange(*c.line, c.clock, uint8_t(c.address), entry->command, entry->timing, frame, badChecksum);
}

std::optional<std::vector<uint8_t>> FamilyBDriver::runOr2(DriverContext &c, Operation op,
                                                          std::span<const uint8_t> parameters) const
{
    auto reply = run(c, op, parameters);
    // Every failure of run, including an unsupported operation, becomes error 2 here.
    if (!reply)
        ExchangeError = 2;
    return reply;
}

// The image of the kind for `t`; its failure code, or 0.
int FamilyBDriver::encode(const TDevice &d, const TTovar &t, std::vector<uint8_t> &out) const
{
    // Appends after whatever `out` already holds, so writeTovar's slot bytes stay in front of the
    // image.
    auto put = [&](const auto &image) { out.insert(out.end(), image.begin(), image.end()); };
    int error = 0;
    switch (m_kind) {
    case 1: {
        std::array<uint8_t, Image24Size> image{};
        error = encodeImage24(t, image);
        put(image);
        break;
    }
    case 2:
    case 3: {
        std::array<uint8_t, Image32Size> image{};
        error = encodeImage32(t, image);
        put(image);
        break;
    }
    case 5:
    case 9: {
        std::array<uint8_t, Image35Size> image{};
        // Kinds 5 and 9 pick their price coding from the stored Version9.
        error = encodeImage35(m_kind, t, priceCodingOfVersion9(d.Version9), image);
        // The image is appended even when the encoder reports an error; callers then discard
        // `out`.
        put(image);
        break;
    }
    case 13: {
        std::array<uint8_t, Image34Size> image{};
        error = encodeImage34(t, image);
        put(image);
        break;
    }
    default:
        return 2;
    }
    return error;
}

std::optional<QByteArray> FamilyBDriver::recordImage(const TDevice &d) const
{
    std::vector<uint8_t> image;
    // Always returns a value: empty bytes when encoding fails.
    return encode(d, d.Tovar, image) == 0 ? imageBytes(image) : QByteArray();
}

bool FamilyBDriver::writeTovar(DriverContext &c)
{
    const auto s = slotBytes(slot(c));
    std::vector<uint8_t> parameters{s[0], s[1]};
    // A kind without an image size is reported through missing() before any encoding.
    if (imageSize(m_kind) == 0)
        return missing();
    // The encoder's own code, such as a price or code that cannot be sent, becomes the operation's
    // error.
    if (const int error = encode(c.device, c.device.Tovar, parameters))
        return failWith(error);
    return runOr2(c, Operation::WriteProduct, parameters).has_value();
}

bool FamilyBDriver::readTovar(DriverContext &c)
{
    const auto s = slotBytes(slot(c));
    const std::optional<std::vector<uint8_t>> data = runOr2(c, Operation::ReadProduct, s);
    if (!data)
        return false;
    const std::span<const uint8_t> bytes(*data);
    // Decoding into a copy keeps fields the image lacks, and leaves the device's record untouched
    // when decoding fails.
    TTovar t = c.device.Tovar;
    bool ok = false;
    switch (m_kind) {
    // The 25 bytes are a leading byte followed by the 24-byte image.
    case 1: ok = bytes.size() == 25 && decodeImage24(bytes.subspan(1), t); break; // a leading byte, then the image
    case 2:
    case 3: ok = decodeImage32(bytes, t); break;
    case 5:
    case 9: ok = decodeImage35(m_kind, bytes, priceCodingOfVersion9(c.device.Version9), t); break;
    case 13: ok = decodeImage34(bytes, t); break;
    default: break;
    }
    // A reply that fails to decode is error 2 even though the exchange itself succeeded.
    if (!ok)
        return failWith(2);
    c.device.Tovar = t;
    return true;
}

bool FamilyBDriver::readUchet(DriverContext &c)
{
    const auto s = slotBytes(slot(c));
    std::vector<uint8_t> parameters{s[0], s[1]};
    // Every kind but 1 sends a third parameter byte 1, matching the table's 4-byte frame length
    // for those kinds.
    if (m_kind != 1)
        parameters.push_back(1);
    const std::optional<std::vector<uint8_t>> data = runOr2(c, Operation::ReadAccounting, parameters);
    if (!data)
        return false;
    const std::optional<double> value = decodeAccounting(m_kind, *data);
    if (!value)
        return failWith(2);
    c.device.Uchet = *value;
    return true;
}

bool FamilyBDriver::clearUchet(DriverContext &c)
{
    const auto s = slotBytes(slot(c));
    std::vector<uint8_t> parameters{s[0], s[1]};
    if (m_kind != 1)
        parameters.push_back(1);
    return runOr2(c, Operation::ClearAccounting, parameters).has_value();
}

bool FamilyBDriver::readBarCode(DriverContext &c)
{
    std::vector<uint8_t> parameters;
    // Kind 1 sends two zero parameter bytes; the other kinds send the bare command.
    if (m_kind == 1)
        parameters = {0, 0};
    const std::optional<std::vector<uint8_t>> data = runOr2(c, Operation::ReadBarcode, parameters);
    if (!data)
        return false;
    const std::optional<QString> code = decodeBarcode(m_kind, *data);
    if (!code)
        return failWith(2);
    c.device.LastBarCode = *code;
    return true;
}

bool FamilyBDriver::lockExchange(DriverContext &c, Operation op) const
{
    // Only kind 1 has Lock and Unlock; other kinds go to missing().
    if (!hasOperation(op))
        return missing();
    const uint8_t parameters[] = {0, 0};
    return runOr2(c, op, parameters).has_value();
}

bool FamilyBDriver::readVersion(DriverContext &c)
{
    if (!hasOperation(Operation::Version))
        return missing();
    // A link failure of the version query of "ДОРК - 70" leaves the error
    // code as it was.
    const std::optional<std::vector<uint8_t>> data =
        m_kind == 5 ? run(c, Operation::Version, {}) : runOr2(c, Operation::Version, {});
    if (!data)
        return false;
    const std::optional<QString> version = decodeVersion(*data);
    if (!version)
        return failWith(2);
    (m_kind == 5 ? c.device.Version5 : c.device.Version9) = *version;
    return true;
}

bool FamilyBDriver::setClock(DriverContext &c, const QTime &time, const QDate &date)
{
    if (!hasOperation(Operation::SetClock))
        return missing();
    const std::optional<std::array<uint8_t, 7>> parameters = clockParameters(time, date);
    if (!parameters)
        return failWith(2);
    return runOr2(c, Operation::SetClock, *parameters).has_value();
}

// ---- Control tape and free sums ----

bool FamilyBDriver::readKLInfo(DriverContext &c)
{
    if (!hasOperation(Operation::TapeBlockInfo))
        return missing();
    // The requested block number comes from KLBlockNo.
    const uint8_t parameters[] = {c.device.KLBlockNo};
    const std::optional<std::vector<uint8_t>> data = runOr2(c, Operation::TapeBlockInfo, parameters);
    if (!data)
        return false;
    return tape::decodeBlockInfo(m_kind, *data, c.device.KLInfo) || failWith(2);
}

bool FamilyBDriver::readKLRecord(DriverContext &c)
{
    TDevice &dev = c.device;
    const unsigned index = unsigned(dev.KLRecordNo);
    // Kind 9 addresses a record by a 16-bit index alone, with every failure giving error 2.
    if (m_kind == 9) {
        const uint8_t parameters[] = {scanner::lo(index), scanner::hi(index)};
        const std::optional<std::vector<uint8_t>> data = runOr2(c, Operation::TapeRecord, parameters);
        if (!data)
            return false;
        // The end and receipt flags are written back only when the record decodes.
        bool end = dev.KLEnd, receipt = dev.KLReceipt;
        if (!tape::decodeRecord9(*data, dev.KLRecord, end, receipt))
            return failWith(2);
        dev.KLEnd = end;
        dev.KLReceipt = receipt;
        return true;
    }
    if (!hasOperation(Operation::TapeRecord))
        return missing();

    const bool longRecord = m_kind == 5 && tape::longRecord5(dev.Version5);
    // The other kinds send block, index low, index high and a constant 1.
    const uint8_t parameters[] = {dev.KLBlockNo, scanner::lo(index), scanner::hi(index), 1};
    auto adjust = [longRecord](Command &command) {
        if (longRecord)
            command.replyLength = int(tape::BlockRecordSize5V) + 1;
    };
    // "ДОРК - 30" and "ДОРК - 50" give up at once on a record with a wrong
    // checksum and leave the error code as it was.
    bool badChecksum = false;
    const bool giveUpOnChecksum = m_kind == 2 || m_kind == 3;
    const std::optional<std::vector<uint8_t>> data =
        run(c, Operation::TapeRecord, parameters, adjust, giveUpOnChecksum ? &badChecksum : nullptr);
    // badChecksum can only be set for kinds 2 and 3, because the others pass no flag.
    if (!data)
        return badChecksum ? false : failWith(2);
    return tape::decodeBlockRecord(m_kind, dev.Version5, *data, dev.KLRecord) || failWith(2);
}

bool FamilyBDriver::clearKL(DriverContext &c)
{
    if (!hasOperation(Operation::ClearTape))
        return missing();
    return runOr2(c, Operation::ClearTape, {}).has_value();
}

bool FamilyBDriver::readKLCount(DriverContext &c)
{
    // The entry is also read for the trailing reply length and the frame-echo wait used below.
    const std::optional<OperationEntry> entry = operationEntry(m_kind, Operation::TapeRecordCount);
    if (!entry)
        return missing();
    // The echo completes the exchange; the two bytes that follow it carry
    // nothing the program uses, so they are taken when they come and their
    // absence is no failure.
    auto echoOnly = [](Command &command) { command.check = ReplyCheck::None; };
    // run returns empty without an open line, so the dereference of c.line below happens only with
    // a line.
    if (!run(c, Operation::TapeRecordCount, {}, echoOnly))
        return failWith(2);
    if (scanner::waitBytes(*c.line, c.clock, entry->command.replyLength, entry->timing.frameEchoMs))
        scanner::readBytes(*c.line, entry->command.replyLength);
    // The count is a fixed value, not taken from the device.
    c.device.KLCount = tape::Kind9RecordCount;
    return true;
}

bool FamilyBDriver::readKLRates(DriverContext &c)
{
    if (!hasOperation(Operation::TapeRates))
        return missing();
    TDevice &dev = c.device;
    const int block = dev.KLBlockNo;
    // Blocks beyond 1..8 are asked for but have no row to keep the rates in.
    const bool kept = block >= 1 && block <= 8;
    // Markup rates (type 1) are asked for first, then discount rates (type 0). If the second
    // request fails, the markup row already updated stays.
    for (int type : {1, 0}) {
        const uint8_t parameters[] = {uint8_t(block), uint8_t(type)};
        // A failure leaves the error code as it was.
        const std::optional<std::vector<uint8_t>> data = run(c, Operation::TapeRates, parameters);
        if (!data)
            return false;
        std::array<double, 9> rates{};
        double tax = 0;
        // A decode failure also returns false without setting an error code.
        if (!tape::decodeRates(type, *data, rates, tax))
            return false;
        if (!kept)
            continue;
        TRateTable &table = type == 1 ? dev.MarkupRates : dev.DiscountRates;
        // Element 0 of each decoded table is not copied, so index 0 of the stored row keeps its
        // old value. Rows are indexed by block - 1.
        std::copy(rates.begin() + 1, rates.end(), table[size_t(block - 1)].begin() + 1);
        if (type == 0)
            dev.TaxRates[size_t(block - 1)] = tax;
    }
    return true;
}

bool FamilyBDriver::readFreeSums(DriverContext &c)
{
    if (!hasOperation(Operation::FreeSums))
        return missing();
    // "ДОРК - 70" leaves the error code as it was on a failure.
    auto failure = [this] { return m_kind == 5 ? false : failWith(2); };
    // One exchange per section, numbered from 1. The first failure stops the loop, and sections
    // read before it keep their new values.
    for (int section = 1; section <= int(c.device.FreeSums.size()); ++section) {
        const uint8_t parameters[] = {uint8_t(section)};
        const std::optional<std::vector<uint8_t>> data = run(c, Operation::FreeSums, parameters);
        if (!data || !tape::decodeFreeSum(m_kind, section, *data, c.device.FreeSums[size_t(section - 1)]))
            return failure();
    }
    return true;
}

bool FamilyBDriver::clearFreeSums(DriverContext &c)
{
    if (!hasOperation(Operation::ClearFreeSums))
        return missing();
    if (!run(c, Operation::ClearFreeSums, {}))
        return m_kind == 5 ? false : failWith(2);
    // The pause follows only a successful clear.
    scanner::pause(c.clock, ClearFreeSumsPauseMs);
    return true;
}

} // namespace

void registerFamilyBDrivers()
{
    // Each kind of familyb::Kinds gets its own driver instance with that kind.
    for (int kind : familyb::Kinds)
        registerDriver(kind, std::make_shared<FamilyBDriver>(kind));
}

} // namespace kvelto
