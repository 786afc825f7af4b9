/*
 * Drives the Ranta-A register over a serial line. Products are fixed-size records in two memory
 * areas, read and written through 11-byte request headers that carry a packed register number and
 * a checksum. Pure helpers build and check these frames and encode and decode product and journal
 * records; the Driver class turns them into product reads and writes, a shift-state query and
 * sales totals. Totals come from a journal scan: readUchetAll reads the journal and sums
 * quantities per product into the shared Instance, and readUchet then serves only those sums. Each
 * operation that touches the line calls prepare first, which rebuilds the Instance when the
 * register number changes.
 */
#include "drivers/registers/ranta_a.h"

#include "core/codepage.h"
#include "drivers/registers/rantalink.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/recordimage.h"
#include "exchange/serialline.h"

#include <algorithm>
#include <bit>

namespace kvelto::rantaa {

namespace {

constexpr uint16_t MainProductBase = 0x0598;
constexpr int MainProducts = 500;
constexpr uint8_t CmdMain = 0x01, CmdExtended = 0x08;
constexpr uint8_t AnswerMain = 0x15, AnswerExtended = 0x1C;
constexpr uint8_t Confirmation = 0x2A;
constexpr int NameBytes = 15;
constexpr int MaxCodeDigits = 12;
constexpr int MaxRegisterDigits = 8;

// Pauses of the driver.
constexpr int AfterPortInitMs = 5;
constexpr int BetweenReadsMs = 10;
constexpr int BeforeChunkMs = 5;
constexpr int BeforeFlagReadMs = 6;

// Requests to the extended area use the other command byte; readAnswerData maps each command to
// its own answer code.
uint8_t command(Area a) { return a == Area::Main ? CmdMain : CmdExtended; }

// Packed decimal byte to 0..99, or -1 when either nibble is above 9: 0x47 gives 47, and 0x4A gives
// -1.
int bcd(uint8_t b) { return (b >> 4) > 9 || (b & 0x0F) > 9 ? -1 : (b >> 4) * 10 + (b & 0x0F); }

bool allDigits(QStringView s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

// ---------------------------------------------------------------------------
// Frames

Place productPlace(int n)
{
    // Products up to 500 go in the main area from 0x0598; later ones count from 0 in the extended
    // area. So product 1 is at 0x0598 and product 501 at extended address 0.
    if (n <= MainProducts)
        return {Area::Main, uint16_t(MainProductBase + RecordBytes * (n - 1))};
    return {Area::Extended, uint16_t(RecordBytes * (n - MainProducts - 1))};
}

// Journal record r (1-based) lies in the main area, JournalRecordBytes apart, starting at
// JournalAddress.
Place journalPlace(int r) { return {Area::Main, uint16_t(JournalAddress + JournalRecordBytes * (r - 1))}; }

// Packs the decimal digits two per byte, high nibble first, starting at id[0], and leaves unused
// nibbles zero. 1234 gives 12 34 00 00, and 123 gives 12 30 00 00. A negative number, or one of
// more than eight digits, gets no id.
std::optional<Id> registerId(int number)
{
    if (number < 0)
        return std::nullopt;
    const QString digits = QString::number(number);
    if (digits.size() > MaxRegisterDigits)
        return std::nullopt;
    Id id{};
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const int d = digits[i].unicode() - u'0';
        id[size_t(i / 2)] |= uint8_t(i % 2 == 0 ? d << 4 : d);
    }
    return id;
}

Header requestHeader(Area area, bool write, uint16_t count, uint16_t address, const Id &id)
{
    // Eleven bytes: the command; 1 for a write or 0 for a read; the byte count and the address,
    // both big-endian; the four id bytes; and a checksum over the first ten bytes.
    Header h{command(area), uint8_t(write ? 1 : 0), uint8_t(count >> 8), uint8_t(count), uint8_t(address >> 8),
             uint8_t(address), id[0], id[1], id[2], id[3], 0};
    h[10] = ranta::invertedSum8(std::span(h).first(10));
    return h;
}

Header confirmationFrame(const Id &id)
{
    Header h{Confirmation, 0, 0, 0, 0, 0, id[0], id[1], id[2], id[3], 0};
    h[10] = ranta::invertedSum8(std::span(h).first(10));
    return h;
}

std::vector<uint8_t> readRequest(Area area, uint16_t address, uint16_t count, const Id &id)
{
    const Header h = requestHeader(area, false, count, address, id);
    return {h.begin(), h.end()};
}

std::vector<uint8_t> writeRequest(Area area, uint16_t address, std::span<const uint8_t> data, const Id &id)
{
    const Header h = requestHeader(area, true, uint16_t(data.size()), address, id);
    return ranta::withData(h, data);
}

std::optional<std::vector<uint8_t>> readAnswerData(std::span<const uint8_t> request, std::span<const uint8_t> answer)
{
    if (request.size() < 11)
        return std::nullopt;
    // The byte count is taken back from the request header. The answer must be exactly the 11-byte
    // echoed header, count data bytes and one data checksum, so a 25-byte read expects 37 bytes.
    const size_t count = size_t(request[2]) << 8 | request[3];
    if (answer.size() != 12 + count)
        return std::nullopt;
    std::array<uint8_t, 11> expected;
    std::copy_n(request.begin(), 11, expected.begin());
    // The register echoes the request with the answer command and 0x01 in byte 1, and the checksum
    // is recomputed over that changed header.
    expected[0] = request[0] == CmdMain ? AnswerMain : AnswerExtended;
    expected[1] = 0x01;
    expected[10] = ranta::invertedSum8(std::span(expected).first(10));
    if (!std::equal(expected.begin(), expected.end(), answer.begin()))
        return std::nullopt;
    const std::span<const uint8_t> data = answer.subspan(11, count);
    // The trailing byte is a plain sum8 of the data alone, unlike the header's inverted sum.
    if (ranta::sum8(data) != answer.back())
        return std::nullopt;
    return std::vector<uint8_t>(data.begin(), data.end());
}

bool writeConfirmed(Area area, std::span<const uint8_t> answer, const Id &id)
{
    const Header c = confirmationFrame(id);
    // A write counts as confirmed when the answer is the confirmation frame with the same id; in
    // the main area, byte 4 may differ.
    if (answer.size() != c.size())
        return false;
    for (size_t i = 0; i < c.size(); ++i)
        if (answer[i] != c[i] && !(area == Area::Main && i == 4))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Values

std::optional<uint8_t> vote(std::span<const uint8_t, 3> v)
{
    // Majority of three stored copies: 5 7 5 gives 5, 7 5 5 gives 5, and three different values
    // give nothing.
    if (v[0] == v[1] || v[0] == v[2])
        return v[0];
    if (v[1] == v[2])
        return v[1];
    return std::nullopt;
}

// The journal counts as readable when at least two of the three status copies are zero.
bool journalReadable(std::span<const uint8_t, 3> v) { return std::count(v.begin(), v.end(), 0) >= 2; }

int journalCount(std::span<const uint8_t> bitmap)
{
    // Counts back from the capacity. Each trailing 0xFF byte removes eight records, then the first
    // byte from the end that is not 0xFF removes its run of low one bits, and the walk stops. If
    // the bitmap ends with 0x07 FF FF, the count is the capacity less 19; it never goes below 0.
    int count = JournalCapacity;
    for (size_t i = bitmap.size(); i-- > 0;) {
        if (bitmap[i] == 0xFF) {
            count -= 8;
            continue;
        }
        count -= std::countr_one(bitmap[i]);
        break;
    }
    return std::max(count, 0);
}

std::optional<QDate> shiftDate(std::span<const uint8_t, 4> b)
{
    // Four packed decimal bytes: day, month, century and year within the century. A bad nibble, or
    // a day that does not exist, gives nothing.
    const int day = bcd(b[0]), month = bcd(b[1]), century = bcd(b[2]), year = bcd(b[3]);
    if (day < 0 || month < 0 || century < 0 || year < 0)
        return std::nullopt;
    const QDate d(century * 100 + year, month, day);
    return d.isValid() ? std::optional(d) : std::nullopt;
}

std::optional<QTime> shiftTime(std::span<const uint8_t, 2> b)
{
    // Hour and minute in packed decimal; seconds are always 0.
    const int hour = bcd(b[0]), minute = bcd(b[1]);
    if (hour < 0 || minute < 0 || !QTime::isValid(hour, minute, 0))
        return std::nullopt;
    return QTime(hour, minute);
}

// Check digit over twelve digits: weights 1 and 3 alternate from the first digit, and the result
// brings the sum up to a multiple of ten. For 000000000001 the sum is 3, giving 7.
int ean13CheckDigit(QStringView digits)
{
    int total = 0;
    for (qsizetype i = 0; i < digits.size(); ++i)
        total += (digits[i].unicode() - u'0') * (i % 2 == 0 ? 1 : 3);
    return (10 - total % 10) % 10;
}

Encoded encodeRecord(const TTovar &t)
{
    Encoded e;
    Record &r = e.record;
    // Price in kopecks: rounded to two places, then the raw value is divided by a hundredth of the
    // scale, so 12.34 becomes 1234.
    const int64_t kopecks = t.Price.rounded(2).raw() / (Currency::Scale / 100);
    // On error 7 (price) or error 8 (section) the record is left unfilled; callers check error
    // before using it.
    if (kopecks < 0 || kopecks > int64_t(MaxPriceKopecks)) {
        e.error = 7;
        return e;
    }
    if (t.Section < 1 || t.Section > 16) {
        e.error = 8;
        return e;
    }
    const bool weighed = t.Vesi == 1;

    // The name fills bytes 0 to 14 in code page 866, padded with spaces, taken from its first 15
    // characters.
    std::fill_n(r.begin(), NameBytes, uint8_t(' '));
    const QByteArray name = codepage::toCp866(QStringView(t.Name).left(NameBytes));
    std::copy(name.begin(), name.end(), r.begin());

    // Only an all-digit code is stored. Twelve digits go whole into the number, with the computed
    // check digit in the nibble. A shorter code keeps its last digit in the nibble and the rest as
    // the number, so 4607 stores 460 and 7, and 7 stores 0 and 7. Any other code stores 0 and 0.
    const QString code = t.Code.trimmed().left(MaxCodeDigits);
    uint64_t number = 0;
    int nibble = 0;
    if (!code.isEmpty() && allDigits(code)) {
        if (code.size() == MaxCodeDigits) {
            number = code.toULongLong();
            nibble = ean13CheckDigit(code);
        } else {
            nibble = code.back().unicode() - u'0';
            number = code.chopped(1).toULongLong(); // 0 when nothing is left
        }
    }
    // Bytes 15 to 19 hold the number big-endian; bytes 20 to 22 hold the price in kopecks.
    ranta::putBe(std::span(r).subspan(15, 5), number);
    ranta::putBe(std::span(r).subspan(20, 3), uint64_t(kopecks));
    // Byte 23 holds the section minus one in its high nibble and the code nibble in its low one,
    // so section 3 with nibble 7 gives 0x27.
    r[23] = uint8_t((t.Section - 1) << 4 | nibble);
    // Byte 24 carries the weighed flag in bit 7. Its bits 0 to 6 hold the sum8 of bytes 0 to 23,
    // plus one for a weighed product.
    const unsigned sum = ranta::sum8(std::span(r).first(24)) + (weighed ? 1u : 0u);
    r[24] = uint8_t((weighed ? 0x80 : 0) | (sum & 0x7F));
    return e;
}

void decodeRecord(std::span<const uint8_t, RecordBytes> r, TTovar &t)
{
    // Fields are reset first, so an empty slot (first byte 0xFF) reads as a product with no name
    // or code, price 0 and section 1.
    t.Code.clear();
    t.Name.clear();
    t.Price = Currency();
    t.Section = 1;
    t.Vesi = 0;
    t.TG = 0;
    if (r[0] == 0xFF)
        return;
    t.Name = codepage::fromCp866(QByteArrayView(r.data(), NameBytes));
    const uint64_t number = ranta::getBe(r.subspan(15, 5));
    // Reverses encodeRecord's split: a number shorter than twelve digits gets the low nibble back
    // as its last digit, so 460 and 7 give 4607. A twelve-digit number keeps its digits and leaves
    // the nibble out.
    QString code = number == 0 ? QString() : QString::number(number);
    if (code.size() < MaxCodeDigits)
        code += QChar(u'0' + (r[23] & 0x0F) % 10);
    t.Code = code;
    // Three big-endian bytes of kopecks, scaled back to the currency's raw units.
    t.Price = Currency::fromRaw(int64_t(ranta::getBe(r.subspan(20, 3))) * (Currency::Scale / 100));
    t.Section = (r[23] >> 4) + 1;
    t.Vesi = (r[24] & 0x80) ? 1 : 0;
}

JournalLine decodeJournalLine(std::span<const uint8_t, JournalRecordBytes> b)
{
    JournalLine l;
    // The type is in bits 2 to 4 of byte 0. The product number is in bytes 6 and 7 and the
    // quantity in bytes 8 and 9, both big-endian. The cancel mark is bit 7 of byte 10.
    l.type = (b[0] >> 2) & 0x07;
    l.productNo = int(ranta::getBe(b.subspan(6, 2)));
    l.quantity = int(ranta::getBe(b.subspan(8, 2)));
    l.cancelled = (b[10] & 0x80) != 0;
    return l;
}

// Only lines of types 0 to 2 that carry a product number change a product's total.
bool countsForProduct(const JournalLine &l) { return l.type <= 2 && l.productNo != 0; }

double lineQuantity(const JournalLine &l, bool weighed)
{
    // Weighed quantities are in thousandths, so 1500 is 1.5. Type 1 lines and cancelled lines
    // subtract, so a cancelled 1500 on a weighed product gives -1.5.
    const double q = weighed ? l.quantity / 1000.0 : double(l.quantity);
    return l.cancelled || l.type == 1 ? -q : q;
}

// Progress steps of scan for k records: the date read, one per chunk (k divided by ChunkRecords,
// rounded up), one per decoded record and one per accounted record. k = 0 gives 1.
int scanSteps(int k) { return 2 * k + k / ChunkRecords + 1 + (k % ChunkRecords != 0 ? 1 : 0); }

// ---------------------------------------------------------------------------
// The driver

namespace {

// The register the driver serves, with what its journal scans learnt.
struct Instance {
    // The register number whose id the frames carry; prepare rebuilds the instance when it
    // changes.
    int number = 0;
    Id id{};
    // Indexed by product number, so slot 0 is unused; scan fills a slot the first time a journal
    // line needs it.
    std::array<uint8_t, ProductCount + 1> weighed{}; // 0xFF unknown, 0 piece, 1 weighed
    // Running sum of lineQuantity per product over every journal record accounted in the current
    // shift.
    std::array<double, ProductCount + 1> totals{};
    // The number of records already accounted. Together with the shift date and time, it decides
    // whether the next scan can continue or must start over.
    int journalCount = 0;
    QDate shiftDate{1900, 1, 1};
    QTime shiftTime{0, 0};
    std::vector<JournalLine> entries;
    const SerialLine *bulkLine = nullptr; // line of the last successful bulk read

    void forgetScan()
    {
        weighed.fill(0xFF);
        totals.fill(0);
        entries.clear();
        journalCount = 0;
        shiftDate = QDate(1900, 1, 1);
        shiftTime = QTime(0, 0);
        bulkLine = nullptr;
    }
};

class Driver : public KindDriver, public RecordImageSource {
public:
    Driver() { m_instance.forgetScan(); }

    bool readTovar(DriverContext &c) override
    {
        // prepare runs before the range check; any failure reports error 2.
        if (!prepare(c) || c.productNo < 1 || c.productNo > ProductCount)
            return failWith(2);
        Link link{c, m_instance.id};
        c.clock.sleepMs(AfterPortInitMs);
        const Place p = productPlace(c.productNo);
        const auto data = link.read(p.area, p.address, RecordBytes);
        if (!data)
            return failWith(2);
        // Overwrites every field of the device's Tovar, TG included.
        decodeRecord(std::span<const uint8_t, RecordBytes>(data->data(), RecordBytes), c.device.Tovar);
        return true;
    }

    std::optional<QByteArray> recordImage(const TDevice &d) const override
    {
        const Encoded e = encodeRecord(d.Tovar);
        // An unencodable product gives an empty image rather than no image.
        return e.error == 0 ? imageBytes(e.record) : QByteArray();
    }

    bool writeTovar(DriverContext &c) override
    {
        // Encoding comes before prepare, so a price or section error is reported without touching
        // the line.
        const Encoded e = encodeRecord(c.device.Tovar);
        if (e.error != 0)
            return failWith(e.error);
        if (!prepare(c) || c.productNo < 1 || c.productNo > ProductCount)
            return failWith(2);
        Link link{c, m_instance.id};
        c.clock.sleepMs(AfterPortInitMs);
        const Place p = productPlace(c.productNo);
        return link.write(p.area, p.address, e.record) || failWith(2);
    }

    int shiftState(DriverContext &c) override
    {
        if (!prepare(c))
            return 2;
        Link link{c, m_instance.id};
        const auto copies = link.read(Area::Main, ShiftFlagAddress, 3);
        if (!copies)
            return 2;
        // The shift flag is stored three times, and the vote survives one damaged copy.
        const auto flag = vote(std::span<const uint8_t, 3>(copies->data(), 3));
        if (!flag)
            return 2;
        // 1 means open and 0 closed; 2 means the flag could not be read or the copies disagreed.
        return *flag == ShiftOpen ? 1 : 0;
    }

    bool readUchetAll(DriverContext &c, const ProgressProc &progress) override
    {
        if (!prepare(c))
            return failWith(2);
        // Cleared first so that readUchet refuses both while the scan runs and after it fails.
        m_instance.bulkLine = nullptr;
        if (!scanJournal(c, progress)) {
            // Partial totals must not be added to again: the next read starts over.
            m_instance.forgetScan();
            return failWith(2);
        }
        m_instance.bulkLine = c.line;
        return true;
    }

    bool readUchet(DriverContext &c) override
    {
        // Totals are served only after a successful readUchetAll on the same line; no journal is
        // read here.
        if (!prepare(c) || m_instance.bulkLine == nullptr || m_instance.bulkLine != c.line || c.productNo < 1
            || c.productNo > ProductCount)
            return failWith(2);
        c.device.Uchet = m_instance.totals[size_t(c.productNo)];
        return true;
    }

private:
    // Memory reads and writes with their attempts.
    struct Link {
        DriverContext &c;
        const Id &id;

        std::optional<std::vector<uint8_t>> read(Area area, uint16_t address, int count)
        {
            // Extended reads above MaxExtendedRead are refused before anything is sent.
            if (area == Area::Extended && count > MaxExtendedRead)
                return std::nullopt;
            const std::vector<uint8_t> request = readRequest(area, address, uint16_t(count), id);
            // The buffer is sized to the full answer, so receiveEach must fill all 12 + count
            // bytes.
            std::vector<uint8_t> answer(size_t(12 + count));
            std::optional<std::vector<uint8_t>> data;
            // The check stores the parsed data as it tests it, so data holds the answer of the
            // attempt that passed, or stays empty.
            exchange(request, answer, [&] { return (data = readAnswerData(request, answer)).has_value(); });
            return data;
        }

        bool write(Area area, uint16_t address, std::span<const uint8_t> data)
        {
            std::array<uint8_t, 11> answer{};
            return exchange(writeRequest(area, address, data, id), answer,
                            [&] { return writeConfirmed(area, answer, id); });
        }

        // Up to 15 attempts of the request until a whole answer passes `ok`.
        template <class Check>
        bool exchange(const std::vector<uint8_t> &request, std::span<uint8_t> answer, Check &&ok)
        {
            for (int attempt = 0; attempt < Attempts; ++attempt) {
                // Each retry first calls ranta::settle on the line before sending again.
                if (attempt > 0)
                    ranta::settle(*c.line, c.clock);
                // An attempt passes only when the send succeeds, every answer byte arrives within
                // FirstByteMs and PerByteMs, and the answer passes the check.
                if (ranta::send(*c.line, request)
                    && ranta::receiveEach(*c.line, c.clock, answer, FirstByteMs, PerByteMs) == int(answer.size())
                    && ok())
                    return true;
            }
            return false;
        }
    };

    // The instance for the device's register and the line at 9600 baud.
    bool prepare(DriverContext &c)
    {
        if (c.line == nullptr)
            return false;
        // The instance is rebuilt on first use and whenever the address changes, which drops every
        // scan result of the previous register.
        if (m_instance.number != c.address || !m_ready) {
            const std::optional<Id> id = registerId(c.address);
            if (!id)
                return false;
            m_instance = Instance{};
            // Instance{} leaves weighed at zero, which means piece goods; forgetScan marks every
            // product unknown so that scan reads the real flag.
            m_instance.forgetScan();
            m_instance.number = c.address;
            m_instance.id = *id;
            m_ready = true;
        }
        // Parity and speed are applied on every call, not only after a rebuild, and prepare
        // succeeds only if both settings succeed.
        return c.line->setParity(Parity::None) && c.line->setBaudRate(LineBaud);
    }

    bool scanJournal(DriverContext &c, const ProgressProc &progress)
    {
        Instance &in = m_instance;
        Link link{c, in.id};
        // Reads the status copies, the record bitmap, the shift date and the shift time, in that
        // order and with pauses between.
        const auto status = link.read(Area::Main, JournalStatusAddress, 3);
        if (!status || !journalReadable(std::span<const uint8_t, 3>(status->data(), 3)))
            return false;
        c.clock.sleepMs(BetweenReadsMs);
        const auto bitmap = link.read(Area::Main, BitmapAddress, BitmapBytes);
        if (!bitmap)
            return false;
        const int count = journalCount(*bitmap);
        c.clock.sleepMs(BetweenReadsMs);
        const auto date = readDate(link);
        c.clock.sleepMs(BetweenReadsMs);
        const auto timeBytes = link.read(Area::Main, ShiftTimeAddress, 2);
        if (!date || !timeBytes)
            return false;
        const auto time = shiftTime(std::span<const uint8_t, 2>(timeBytes->data(), 2));
        if (!time)
            return false;

        // Same shift and no fewer records than before means only the new records are scanned. With
        // 40 accounted and 52 now, records 41 to 52 are read and added to the totals.
        if (*date == in.shiftDate && *time == in.shiftTime && count >= in.journalCount) {
            if (count != in.journalCount) {
                if (!scan(c, link, in.journalCount + 1, count - in.journalCount, progress))
                    return false;
                in.journalCount = count;
            }
            return true;
        }
        // Another shift, the first scan, or fewer records than counted before.
        in.forgetScan();
        // The journal count, date and time are stored only after the full scan succeeds.
        if (!scan(c, link, 1, count, progress))
            return false;
        in.journalCount = count;
        in.shiftDate = *date;
        in.shiftTime = *time;
        return true;
    }

    static std::optional<QDate> readDate(Link &link)
    {
        const auto bytes = link.read(Area::Main, ShiftDateAddress, 4);
        if (!bytes)
            return std::nullopt;
        return shiftDate(std::span<const uint8_t, 4>(bytes->data(), 4));
    }

    // Records first .. first + k - 1.
    bool scan(DriverContext &c, Link &link, int first, int k, const ProgressProc &progress)
    {
        Instance &in = m_instance;
        const int total = scanSteps(k);
        int step = 0;
        auto advance = [&] {
            ++step;
            if (progress)
                progress(total, step);
        };
        // The shift date is read again as the first progress step; failing this read fails the
        // scan.
        if (!readDate(link))
            return false;
        advance();
        std::vector<uint8_t> records;
        records.reserve(size_t(k) * JournalRecordBytes);
        // Records are fetched ChunkRecords at a time, starting at journalPlace of each chunk's
        // first record; a short last chunk reads only what is left.
        for (int done = 0; done < k; done += ChunkRecords) {
            const int n = std::min(ChunkRecords, k - done);
            c.clock.sleepMs(BeforeChunkMs);
            const Place p = journalPlace(first + done);
            const auto chunk = link.read(p.area, p.address, n * JournalRecordBytes);
            if (!chunk)
                return false;
            records.insert(records.end(), chunk->begin(), chunk->end());
            advance();
        }
        // Only entries appended by this scan are accounted, so an incremental scan does not add
        // earlier records again.
        const size_t firstNew = in.entries.size();
        for (int i = 0; i < k; ++i) {
            in.entries.push_back(decodeJournalLine(
                std::span<const uint8_t, JournalRecordBytes>(records.data() + size_t(i) * JournalRecordBytes,
                                                             JournalRecordBytes)));
            advance();
        }
        for (size_t i = firstNew; i < in.entries.size(); ++i) {
            const JournalLine &line = in.entries[i];
            // Lines of numbers the register cannot hold are not accounted.
            if (countsForProduct(line) && line.productNo <= ProductCount) {
                const size_t n = size_t(line.productNo);
                // A product's weighed flag is read once per instance. Two bytes are read from
                // offset 23 of its record; the second is byte 24, which holds the weighed bit. Two
                // 0xFF bytes mean an empty slot, and the scan fails.
                if (in.weighed[n] == 0xFF) {
                    c.clock.sleepMs(BeforeFlagReadMs);
                    const Place p = productPlace(line.productNo);
                    const auto flag = link.read(p.area, uint16_t(p.address + 23), 2);
                    if (!flag || ((*flag)[0] == 0xFF && (*flag)[1] == 0xFF))
                        return false;
                    in.weighed[n] = ((*flag)[1] & 0x80) ? 1 : 0;
                }
                in.totals[n] += lineQuantity(line, in.weighed[n] == 1);
            }
            advance();
        }
        // A final report brings the progress up to the total.
        if (progress)
            progress(total, total);
        return true;
    }

    Instance m_instance;
    bool m_ready = false;
};

} // namespace

// A single Driver is registered for this kind, so its Instance keeps scan results between
// operations.
void registerDriver() { kvelto::registerDriver(Kind, std::make_shared<Driver>()); }

} // namespace kvelto::rantaa
