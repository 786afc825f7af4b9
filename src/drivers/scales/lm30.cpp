/*
 * Drives the ЛМ-30 label scale (kind 7). The free functions in lm30 turn label records, extra
 * lines, the label format, the parameters and the hot keys into the fixed byte blocks the scale
 * keeps, and back again. exchange runs one framed command on the serial line. Lm30Driver ties
 * these together: each operation encodes from, or decodes into, the device's Label or LabelFormat
 * and passes the bytes to exchange through run. PLU, line, hot-key, accounting and weight commands
 * are retried through attempts, while the format and parameter commands are tried once. Every
 * failure ends in error 2.
 */
#include "drivers/scales/lm30.h"

#include "drivers/scales/scalefields.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/drivers.h"
#include "exchange/recordimage.h"
#include "exchange/serialline.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace kvelto {

namespace lm30 {

using namespace scales;

namespace {

// Width of each name field in the PLU record: name at bytes 13..36, name 2 at 37..60.
constexpr int NameSize = 24;
constexpr int MaxKopecks = 999999;  // 9999.99
// The tare goes out as grams in two bytes, so the largest tare of 5 kg is sent as 5000.
constexpr double MaxTareKg = 5.0;
// A day count above this, or any text that is not a strict date, goes out as three zero bytes.
constexpr int MaxDays = 999;

// Waits and pauses of each command.
constexpr Timing WriteFormatTiming{200, 250, 0, 0, 350, 3000};
// Fields follow Timing: address, command, PLU bytes, data, end mark, pause. Write commands have a
// zero data wait because they receive nothing, and commands without PLU bytes have a zero PLU
// wait.
constexpr Timing ReadFormatTiming{100, 150, 0, 250, 250, 1000};
constexpr Timing WritePluTiming{200, 250, 250, 0, 350, 200};
constexpr Timing WriteLineTiming{350, 350, 350, 0, 350, 0};
// This pause comes once after all extra lines are written; each line command itself has a zero
// pause.
constexpr int WriteLinesPauseMs = 80;
constexpr Timing ReadPluTiming{50, 250, 50, 150, 50, 65};
constexpr Timing ReadLineTiming{250, 250, 250, 150, 250, 0};
// This pause comes once after all extra lines are read.
constexpr int ReadLinesPauseMs = 65;
constexpr Timing ReadUchetTiming{50, 250, 150, 150, 150, 65};
constexpr Timing WriteKeysTiming{250, 250, 0, 0, 250, 1000};
constexpr Timing ReadKeysTiming{150, 150, 0, 200, 150, 1000};
constexpr Timing ReadWeightTiming{50, 250, 0, 150, 150, 65};
constexpr Timing WriteParamsTiming{200, 250, 0, 0, 600, 3000};
constexpr Timing ReadParamsTiming{100, 150, 0, 500, 500, 1000};

// Attempts of the PLU, extra-line, hot-key, accounting and weight commands;
// repetitions of a failed PLU record write and of the extra lines after it.
constexpr int CommandAttempts = 5;
// A PLU record write can therefore take up to 3 × 5 = 15 commands.
constexpr int WriteRepeats = 3;

// The code must be digits only and at most 6 characters, so it fits the 3-byte field. For example,
// "12345" gives 12345, while "1234567" or "12a" give 0.
uint32_t codeValue(const QString &code)
{
    const auto n = dayCount(code); // digits only
    return n && code.size() <= 6 ? uint32_t(*n) : 0;
}

// Shelf life: a strict date as yy, mm, dd; a number of days up to 999 as
// n mod 256, n div 256, 0; anything else as 0, 0, 0.
void putShelfLife(const QString &text, std::span<uint8_t, 3> out)
{
    // Zeroing first lets the fallback case return with no branch, and keeps the third byte 0 for a
    // day count.
    std::fill(out.begin(), out.end(), uint8_t(0));
    if (const auto date = strictDate(text)) {
        out[0] = uint8_t(date->year);
        out[1] = uint8_t(date->month);
        out[2] = uint8_t(date->day);
        return;
    }
    const auto days = dayCount(text);
    if (days && *days <= MaxDays) {
        // Example: 365 days gives 0x6D, 0x01, 0. decodePlu reads this back as days because the
        // third byte is 0.
        out[0] = uint8_t(*days & 0xFF);
        out[1] = uint8_t(*days >> 8);
    }
}

// Two digits of a date byte (its last two: a byte above 99 is no date part).
QString twoDigits(int v) { return QStringLiteral("%1").arg(v % 100, 2, 10, QLatin1Char('0')); }

// A name field: empty when it starts with 0xFF, else its non-zero bytes.
QString nameText(std::span<const uint8_t> bytes)
{
    if (bytes[0] == 0xFF)
        return {};
    // Zero bytes are dropped wherever they occur, not only at the end. The blank padding written
    // by putCp866 stays in the text.
    std::vector<uint8_t> kept;
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(kept), [](uint8_t b) { return b != 0; });
    return cp866Text(kept);
}

// Text up to the first zero byte.
QString zeroEnded(std::span<const uint8_t> bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return cp866Text(bytes.first(size_t(end - bytes.begin())));
}

} // namespace

// Any value outside the scale's range is sent as 0 instead of failing, so encoding never refuses a
// label. For example, price 12.34 goes out as 1234 kopecks and tare 0.125 kg as 125 grams.
PluRecord encodePlu(const TLabelRecord &label)
{
    PluRecord r{};
    r[0] = label.PieceFlag <= 1 ? label.PieceFlag : 0;
    r[1] = label.GroupCode <= 99 ? label.GroupCode : 0;
    putLe(std::span(r).subspan(2, 3), codeValue(label.Code));
    const int64_t kop = kopecks(label.Price);
    // This range check also turns a negative price into 0.
    putLe(std::span(r).subspan(5, 3), kop >= 0 && kop <= MaxKopecks ? uint32_t(kop) : 0);
    const double tare = label.Tare;
    const bool tareOk = std::isfinite(tare) && tare >= 0 && tare <= MaxTareKg;
    putLe(std::span(r).subspan(8, 2), tareOk ? uint32_t(std::lround(tare * 1000)) : 0);
    // An empty shelf life is taken as 0 days, which also produces three zero bytes.
    putShelfLife(label.ShelfLife.isEmpty() ? QStringLiteral("0") : label.ShelfLife, std::span(r).subspan<10, 3>());
    putCp866(label.Name, std::span(r).subspan(13, NameSize));
    putCp866(label.Name2, std::span(r).subspan(37, NameSize));
    return r;
}

// Reverses encodePlu, but the piece flag and group code are taken as they come, with no range
// check.
void decodePlu(std::span<const uint8_t, PluRecordSize> b, TLabelRecord &label)
{
    label.PieceFlag = b[0];
    label.GroupCode = b[1];
    const uint32_t code = getLe(b.subspan(2, 3));
    // A code of 0 reads back as empty. Longer numbers keep only their first five digits, so 123456
    // comes back as "12345".
    label.Code = code == 0 ? QString() : QString::number(code).left(5);
    label.Price = fromKopecks(getLe(b.subspan(5, 3)));
    label.Tare = getLe(b.subspan(8, 2)) / 1000.0;
    // A non-zero byte 12 means a date, printed dd.mm.yy from bytes 12, 11 and 10. Otherwise bytes
    // 10..11 hold a day count; for example, 0x6D 0x01 gives "365".
    if (b[12] != 0)
        label.ShelfLife = twoDigits(b[12]) + u'.' + twoDigits(b[11]) + u'.' + twoDigits(b[10]);
    else
        label.ShelfLife = QString::number(getLe(b.subspan(10, 2)));
    label.Name = nameText(b.subspan(13, NameSize));
    label.Name2 = nameText(b.subspan(37, NameSize));
}

LineBytes encodeLine(const QString &line)
{
    LineBytes out{};
    // The line is padded with blanks to 48 bytes, and longer text is cut.
    putCp866(line, out);
    return out;
}

QString decodeLine(std::span<const uint8_t, LineSize> bytes)
{
    return bytes[0] == 0xFF ? QString() : zeroEnded(bytes);
}

// Example: kind 0 with length 35 is reset to 30 and then raised to 40. Kind 2 with length 70 stays
// 70. Kind 3 always sends length 0, and kind 5 becomes kind 0.
std::array<uint8_t, FormatSize> encodeFormat(const TLabelFormat &f)
{
    const uint8_t kind = f.LabelKind <= 3 ? f.LabelKind : 0;
    uint8_t length = f.LabelLen;
    if (length < 30 || length > 90 || length % 10 != 0)
        length = 30;
    if (kind == 0 && length < 40)
        length = 40;
    if (kind == 3)
        length = 0;
    return {kind, length};
}

// The two bytes are read back with no range checks.
void decodeFormat(std::span<const uint8_t, FormatSize> b, TLabelFormat &f)
{
    f.LabelKind = b[0];
    f.LabelLen = b[1];
}

namespace {

// Describes one text field of the parameter block through a member pointer, so encodeParams and
// decodeParams share the same offsets.
struct TextField {
    QString TLabelFormat::*field;
    int offset, size;
};

// The five texts fill bytes 6..105 without gaps: 4 + 4 × 24 = 100 bytes after the six single-byte
// fields.
constexpr TextField kParamTexts[] = {
    {&TLabelFormat::CertCode, 6, 4},   {&TLabelFormat::Rekl1, 10, 24},     {&TLabelFormat::Rekl2, 34, 24},
    {&TLabelFormat::NotWrite1, 58, 24}, {&TLabelFormat::NotWrite2, 82, 24},
};

uint8_t upTo(uint8_t v, uint8_t max) { return v <= max ? v : 0; }

} // namespace

ParamsBytes encodeParams(const TLabelFormat &f)
{
    ParamsBytes b{};
    // Section numbers of 100 and above are sent as 0.
    b[0] = f.WeightTovSect < 100 ? f.WeightTovSect : 0;
    b[1] = f.PieceTovSect < 100 ? f.PieceTovSect : 0;
    b[2] = upTo(f.BarCodeKind, 11);
    b[3] = upTo(f.DateEnabled, 1);
    b[4] = upTo(f.PriceEnabled, 1);
    b[5] = upTo(f.CertEnabled, 1);
    for (const TextField &t : kParamTexts)
        putCp866(f.*t.field, std::span(b).subspan(size_t(t.offset), size_t(t.size)));
    return b;
}

void decodeParams(std::span<const uint8_t, ParamsSize> b, TLabelFormat &f)
{
    f.WeightTovSect = b[0];
    f.PieceTovSect = b[1];
    f.BarCodeKind = b[2];
    f.DateEnabled = b[3];
    f.PriceEnabled = b[4];
    f.CertEnabled = b[5];
    for (const TextField &t : kParamTexts)
        f.*t.field = zeroEnded(b.subspan(size_t(t.offset), size_t(t.size)));
}

// Keys beyond the 63rd are ignored, a shorter list leaves the remaining slots 0, and any key above
// MaxPlu is sent as 0.
std::array<uint8_t, KeyCount * 2> encodeKeys(const std::vector<uint16_t> &keys)
{
    std::array<uint8_t, KeyCount * 2> b{};
    for (size_t i = 0; i < KeyCount && i < keys.size(); ++i)
        putLe(std::span(b).subspan(2 * i, 2), keys[i] <= MaxPlu ? keys[i] : 0);
    return b;
}

std::vector<uint16_t> decodeKeys(std::span<const uint8_t, KeyCount * 2> b)
{
    // Always returns 63 keys, whatever values the scale sent.
    std::vector<uint16_t> keys(KeyCount);
    for (size_t i = 0; i < KeyCount; ++i)
        keys[i] = uint16_t(getLe(b.subspan(2 * i, 2)));
    return keys;
}

// Example: bytes 0x39 0x30 0x00 are 12345 thousandths, which is 12.345 kg.
double decodeValue(std::span<const uint8_t, ValueSize> b) { return getLe(b) / 1000.0; }

// Negative product numbers also map to PLU 1.
uint16_t pluNumber(int productNo) { return productNo < 1 || productNo > MaxPlu ? 1 : uint16_t(productNo); }

// The stages run in a fixed order, and each waits for its answer before the next goes out. The
// first failure returns false at once, skipping the pause.
bool exchange(SerialLine &line, Clock &clock, int address, uint8_t command, const Timing &t, const PluPart *plu,
              std::span<const uint8_t> send, std::span<uint8_t> receive)
{
    // Purging drops bytes left by an earlier failed attempt, so they cannot be mistaken for the
    // 0x77 answer.
    line.purge();
    if (!setParity(line, 1) || !writeByte(line, uint8_t(address)) || !expectByte(line, clock, AddressAck, t.addressMs))
        return false;
    if (!setParity(line, 0) || !writeByte(line, command) || !expectByte(line, clock, CommandAck, t.commandMs))
        return false;
    if (plu) {
        // The PLU number is sent low byte first, then high byte, then the part byte.
        const uint8_t bytes[] = {uint8_t(plu->plu & 0xFF), uint8_t(plu->plu >> 8), plu->part};
        if (!writeBytes(line, bytes) || !expectByte(line, clock, CommandAck, t.pluMs))
            return false;
    }
    // An empty span skips that data stage.
    if (!send.empty() && !writeBytes(line, send))
        return false;
    if (!receive.empty() && !receiveBytes(line, clock, receive, t.dataMs))
        return false;
    // The end mark is awaited after sending as well as after receiving.
    if (!expectByte(line, clock, EndMark, t.endMs))
        return false;
    clock.sleepMs(t.pauseMs);
    return true;
}

} // namespace lm30

namespace {

using namespace lm30;


// Calls once up to n times and stops at the first success. With n of 0 or less it returns false
// without calling.
bool attempts(int n, const std::function<bool()> &once)
{
    for (int i = 0; i < n; ++i)
        if (once())
            return true;
    return false;
}

// Before sending anything, every operation fails with error 2 when the context has no serial line.
class Lm30Driver : public KindDriver, public RecordImageSource {
public:
    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        QByteArray image = imageBytes(encodePlu(d.Label));
        // The label format gives the count of extra lines, and line i is taken from Lines[i - 1].
        // The image is the PLU record, one count byte, then each encoded line.
        const int lines = labelFormatLines(d.LabelFormat);
        image.append(char(lines));
        for (int i = 1; i <= lines; ++i)
            image.append(imageBytes(encodeLine(d.Label.Lines[size_t(i - 1)])));
        return image;
    }

    bool writeTovar(DriverContext &c) override
    {
        if (!c.line)
            return failWith(2);
        // An out-of-range product number writes to PLU 1.
        const uint16_t plu = pluNumber(c.productNo);
        const PluRecord record = encodePlu(c.device.Label);
        const PluPart recordPart{plu, PluRecordPart};
        // The inner loop makes 5 tries of one command, and the outer loop repeats that up to 3
        // times.
        if (!attempts(WriteRepeats, [&] {
                return attempts(CommandAttempts, [&] { return run(c, WritePluCommand, WritePluTiming, &recordPart, record, {}); });
            }))
            return failWith(2);
        // Lines are written only after the record succeeded. With no lines the method returns
        // early, without the closing pause.
        const int lines = labelFormatLines(c.device.LabelFormat);
        if (lines == 0)
            return true;
        if (!attempts(WriteRepeats, [&] {
                for (int i = 1; i <= lines; ++i) {
                    const LineBytes bytes = encodeLine(c.device.Label.Lines[size_t(i - 1)]);
                    const PluPart part{plu, uint8_t(i)};
                    if (!attempts(CommandAttempts, [&] {
                            pumpEvents(c);
                            return run(c, WritePluCommand, WriteLineTiming, &part, bytes, {});
                        }))
                        return false;
                }
                return true;
            }))
            return failWith(2);
        c.clock.sleepMs(WriteLinesPauseMs);
        return true;
    }

    bool readTovar(DriverContext &c) override
    {
        if (!c.line)
            return failWith(2);
        const uint16_t plu = pluNumber(c.productNo);
        PluRecord record{};
        const PluPart recordPart{plu, PluRecordPart};
        // Reads get a single round of 5 tries, unlike writes.
        if (!attempts(CommandAttempts, [&] { return run(c, ReadPluCommand, ReadPluTiming, &recordPart, {}, record); }))
            return failWith(2);
        TLabelRecord &label = c.device.Label;
        // The record fields are filled before any line is read, so a failed line read leaves the
        // label with the new record fields and only the lines read so far.
        decodePlu(record, label);
        const int lines = labelFormatLines(c.device.LabelFormat);
        for (int i = 1; i <= lines; ++i) {
            LineBytes bytes{};
            const PluPart part{plu, uint8_t(i)};
            if (!attempts(CommandAttempts, [&] {
                    pumpEvents(c);
                    return run(c, ReadPluCommand, ReadLineTiming, &part, {}, bytes);
                }))
                return failWith(2);
            label.Lines[size_t(i - 1)] = decodeLine(bytes);
        }
        // The closing pause follows only when lines were read.
        if (lines > 0)
            c.clock.sleepMs(ReadLinesPauseMs);
        return true;
    }

    bool readUchet(DriverContext &c) override
    {
        std::array<uint8_t, ValueSize> value{};
        // Accounting reads part 0x20 of the PLU and receives 3 bytes of thousandths of a kilogram.
        const PluPart part{pluNumber(c.productNo), UchetPart};
        if (!c.line || !attempts(CommandAttempts, [&] { return run(c, ReadPluCommand, ReadUchetTiming, &part, {}, value); }))
            return failWith(2);
        c.device.Uchet = decodeValue(value);
        return true;
    }

    bool readWeight(DriverContext &c, double &kg) override
    {
        std::array<uint8_t, ValueSize> value{};
        if (!c.line || !attempts(CommandAttempts, [&] { return run(c, ReadWeightCommand, ReadWeightTiming, nullptr, {}, value); }))
            return failWith(2);
        kg = decodeValue(value);
        return true;
    }

    bool writeHotKeys(DriverContext &c, const std::vector<uint16_t> &keys) override
    {
        // The keys are encoded before the line is checked, but nothing is sent without a line.
        const auto bytes = encodeKeys(keys);
        return c.line && attempts(CommandAttempts, [&] { return run(c, WriteKeysCommand, WriteKeysTiming, nullptr, bytes, {}); })
            ? true
            : failWith(2);
    }

    bool readHotKeys(DriverContext &c, std::vector<uint16_t> &keys) override
    {
        std::array<uint8_t, KeyCount * 2> bytes{};
        if (!c.line || !attempts(CommandAttempts, [&] { return run(c, ReadKeysCommand, ReadKeysTiming, nullptr, {}, bytes); }))
            return failWith(2);
        keys = decodeKeys(bytes);
        return true;
    }

    // The label format and parameters are sent or asked once.
    bool writeLabelFormat(DriverContext &c) override
    {
        const auto bytes = encodeFormat(c.device.LabelFormat);
        // A single try; a failure is error 2 at once.
        return c.line && run(c, WriteFormatCommand, WriteFormatTiming, nullptr, bytes, {}) ? true : failWith(2);
    }

    bool readLabelFormat(DriverContext &c) override
    {
        std::array<uint8_t, FormatSize> bytes{};
        if (!c.line || !run(c, ReadFormatCommand, ReadFormatTiming, nullptr, {}, bytes))
            return failWith(2);
        decodeFormat(bytes, c.device.LabelFormat);
        return true;
    }

    bool writeLabelParams(DriverContext &c) override
    {
        const ParamsBytes bytes = encodeParams(c.device.LabelFormat);
        return c.line && run(c, WriteParamsCommand, WriteParamsTiming, nullptr, bytes, {}) ? true : failWith(2);
    }

    bool readLabelParams(DriverContext &c) override
    {
        ParamsBytes bytes{};
        if (!c.line || !run(c, ReadParamsCommand, ReadParamsTiming, nullptr, {}, bytes))
            return failWith(2);
        decodeParams(bytes, c.device.LabelFormat);
        return true;
    }

private:
    // Passes the context's line, clock and address to exchange. Every caller has already checked
    // that c.line is non-null.
    static bool run(DriverContext &c, uint8_t command, const Timing &t, const PluPart *plu,
                    std::span<const uint8_t> send, std::span<uint8_t> receive)
    {
        return exchange(*c.line, c.clock, c.address, command, t, plu, send, receive);
    }

    // Does nothing when the environment has no processEvents handler.
    static void pumpEvents(DriverContext &c)
    {
        if (const auto &process = c.device.environment().processEvents)
            process();
    }
};

} // namespace

// Registers one shared instance as the driver for kind 7.
void registerLm30Driver() { registerDriver(7, std::make_shared<Lm30Driver>()); }

} // namespace kvelto
