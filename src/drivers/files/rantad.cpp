// "ЧПМ Ранта-Д" (kind 23): products sent one by one as XML fragments, the
// stored base and journal downloaded as files in 128-byte blocks.
//
// Frame (both ways): n, address, command or answer code, data..., checksum;
// n counts the bytes after itself, the checksum is the bitwise NOT of the sum
// of the bytes between n and itself.
#include "drivers/files/rantad.h"
#include "drivers/files/loadedfiles.h"
#include "drivers/files/xmldoc.h"

#include "core/codepage.h"
#include "exchange/device.h"
#include "exchange/recordimage.h"

#include <cmath>
#include <map>
#include <unordered_map>
#include <vector>

namespace kvelto::files::rantad {

namespace {

// Command codes go in a frame's third byte. An answer carries the same code with kAnswerBit set,
// and Link::answer checks for it.
constexpr uint8_t kCmdVersion = 0x02;
constexpr uint8_t kCmdFileInfo = 0x03;
constexpr uint8_t kCmdReadBlock = 0x04;
constexpr uint8_t kCmdReadLowBlock = 0x06;
constexpr uint8_t kCmdBeginBase = 0x60;
constexpr uint8_t kCmdWriteProduct = 0x61;
constexpr uint8_t kAnswerBit = 0x80;

// Timeouts in milliseconds: for the version answer's length byte, for the rest of that answer, for
// product writes, and for file info and each block.
constexpr int kVersionLengthMs = 1000;
constexpr int kVersionRestMs = 2500;
constexpr int kWriteMs = 5000;
constexpr int kFileMs = 2500;
// A read-block answer is n, address, code, 128 data bytes and checksum, which makes the 132 bytes
// that download waits for.
constexpr int kBlockBytes = 128;
// The length byte counts address, command, data and checksum, so 252 data bytes give n = 255, the
// most one byte holds.
constexpr int kMaxFragmentBytes = 252;
// File numbers sent with kCmdFileInfo. Only the base can be read with the low-block command.
constexpr uint8_t kBaseFileId = 8;
constexpr uint8_t kJournalFileId = 9;
// No base or journal of the printer comes near this; a larger size is a
// wrong answer, not a reason to allocate.
constexpr uint32_t kMaxFileBytes = 64u * 1024 * 1024;

// Codes passed to failWith: 2 for link or answer errors, 25 for a full base, 26 when no document
// or journal was parsed, 28 for firmware older than 1.02.
constexpr int kCodeLink = 2;
constexpr int kCodeFull = 25;
constexpr int kCodeFormat = 26;
constexpr int kCodeOldFirmware = 28;
// A product whose fragment does not fit a frame is refused before sending.
constexpr int kCodeProductRefused = 16;

// wrapped puts this in front of every fragment string before parsing, so the parser reads the
// bytes as Windows-1251.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";

// The journal file stores each tag as one byte. Byte b from 0x01 to 0x1A stands for entry b − 1,
// so 0x01 is "<check>" and 0x02 is "</check>". parseJournalFile expands them.
const char *const kJournalTags[] = {
    "<check>", "</check>", "<check_status>", "</check_status>", "<check_date>", "</check_date>",
    "<check_time>", "</check_time>", "<check_type>", "</check_type>", "<check_cashier>", "</check_cashier>",
    "<buy>", "</buy>", "<price>", "</price>", "<section>", "</section>", "<quantity>", "</quantity>",
    "<code>", "</code>", "<check_discount>", "</check_discount>", "<journal_stat>", "</journal_stat>",
};

// Per-device state. The version is kept so that download can pick the field width of the file-info
// answer.
struct State : LoadedFiles {
    // For example, version "1.05" is stored as 105. It stays 0 until checkVersion gets an answer,
    // which makes download use the narrow 2-byte layout.
    int versionHundredths = 0;  // firmware version × 100 once checked
};

// One state per device object. stateOf creates it on first use and release erases it.
std::map<const TDevice *, State> &states()
{
    static std::map<const TDevice *, State> s;
    return s;
}

State &stateOf(const TDevice &dev) { return states()[&dev]; }

// Sums with unsigned wraparound and keeps the low byte of the complement. For example, bytes 0x01
// and 0x02 sum to 3 and give 0xFC.
uint8_t checksum(const uint8_t *bytes, size_t count)
{
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return uint8_t(~sum);
}

// Borrows the device's serial line and clock for one operation and owns neither.
struct Link {
    SerialLine *line;
    Clock *clock;
    uint8_t address;

    bool send(uint8_t command, const QByteArray &data)
    {
        std::vector<uint8_t> frame;
        frame.reserve(size_t(data.size()) + 4);
        // n is the data size plus 3 (address, command, checksum). With no data the frame is n=3,
        // address, command, checksum.
        frame.push_back(uint8_t(data.size() + 3));
        frame.push_back(address);
        frame.push_back(command);
        for (char c : data)
            frame.push_back(uint8_t(c));
        // The checksum covers every byte after n, the address included; at this point it is not
        // yet in the frame.
        frame.push_back(checksum(frame.data() + 1, frame.size() - 1));
        // Stale input is dropped before writing, so the next receive sees only this command's
        // answer.
        line->purge();
        return line->write(frame) == int(frame.size());
    }

    // Waits for `count` bytes within `ms` and reads them.
    bool receive(std::vector<uint8_t> &out, int count, int ms)
    {
        // The buffer is sized first so that read fills exactly `count` bytes. On a timeout it
        // holds zeros and the caller must not use it.
        out.assign(size_t(count), 0);
        if (!line->waitQueued(count, ms, *clock))
            return false;
        return line->read(out) == count;
    }

    // An answer of exactly `total` bytes with the answer code of `command`.
    bool answer(uint8_t command, int total, int ms, std::vector<uint8_t> &out)
    {
        if (!receive(out, total, ms))
            return false;
        // The length byte must be total − 1. The checksum spans everything from the address up to
        // the byte before it, which is total − 2 bytes.
        return out[0] == uint8_t(total - 1) && out[1] == address && out[2] == uint8_t(command | kAnswerBit)
               && out[size_t(total) - 1] == checksum(out.data() + 1, size_t(total) - 2);
    }
};

// The device's open line; error 2 when there is none.
bool linkOf(TDevice &dev, Link &link)
{
    // The frame address is the low byte of DeviceNum, so 257 gives 1.
    link = Link{dev.Port.line(), &dev.clock(), uint8_t(dev.DeviceNum & 0xFF)};
    // failWith is called only when there is no line, and its result is then returned.
    return link.line != nullptr || failWith(kCodeLink);
}

// Reads the most significant byte first: bytes 01 02 with width 2 give 0x0102 = 258.
uint32_t bigEndian(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// The inverse of bigEndian: 258 with width 2 gives bytes 01 02. Higher bytes beyond `bytes` are
// dropped.
QByteArray bigEndianBytes(uint32_t v, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out += char(v >> (8 * i) & 0xFF);
    return out;
}

// Downloads file `id` (8 base, 9 journal) whole.
bool download(TDevice &dev, uint8_t id, const ProgressProc &progress, QByteArray &file)
{
    Link link{};
    if (!linkOf(dev, link))
        return false;
    // Firmware from 2.00 on answers with 4-byte start and size fields, a 12-byte answer (n,
    // address, code, 4, 4, checksum). Older firmware uses 2-byte fields and an 8-byte answer.
    const bool wide = stateOf(dev).versionHundredths >= 200;
    std::vector<uint8_t> a;
    if (!link.send(kCmdFileInfo, QByteArray(1, char(id))) || !link.answer(kCmdFileInfo, wide ? 12 : 8, kFileMs, a))
        return failWith(kCodeLink);
    const int width = wide ? 4 : 2;
    const uint32_t start = bigEndian(&a[3], width);
    const uint32_t size = bigEndian(&a[3 + size_t(width)], width);
    // A size over the limit counts as a link error before any memory is reserved.
    if (size > kMaxFileBytes)
        return failWith(kCodeLink);
    // Rounds up: a size of 300 gives 3 blocks and 384 bytes received, cut back to 300 at the end.
    const uint32_t blocks = (size + kBlockBytes - 1) / kBlockBytes;
    file.clear();
    file.reserve(qsizetype(blocks) * kBlockBytes);
    // Progress is first told the block count with 0 done, then told again after each block.
    if (progress)
        progress(int(blocks), 0);
    // Only the base at start address 0 uses the low-block command with offsets counted from 0.
    // Every other read uses start plus the block's position.
    const bool low = id == kBaseFileId && start == 0;
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint8_t cmd = low ? kCmdReadLowBlock : kCmdReadBlock;
        const uint32_t at = low ? kBlockBytes * i : start + kBlockBytes * i;
        const int atWidth = low ? 2 : width;
        // A 2-byte offset cannot hold positions above 0xFFFF, so a file that would need one fails
        // instead of wrapping.
        if (atWidth == 2 && at > 0xFFFF)
            return failWith(kCodeLink);
        // A failed block discards everything gathered, so the caller never sees a partial file.
        if (!link.send(cmd, bigEndianBytes(at, atWidth)) || !link.answer(cmd, 132, kFileMs, a)) {
            file.clear();
            return failWith(kCodeLink);
        }
        file.append(reinterpret_cast<const char *>(&a[3]), kBlockBytes);
        if (progress)
            progress(int(blocks), int(i + 1));
        // Runs the host's event hook between blocks when the host provides one.
        if (dev.environment().processEvents)
            dev.environment().processEvents();
    }
    // Drops the padding of the last block.
    file.truncate(qsizetype(size));
    return true;
}

// Turns a run of sibling fragments into one document with a single root.
QByteArray wrapped(const QByteArray &body)
{
    return QByteArray(kDeclaration) + "<root>" + body + "</root>";
}

// The journal's totals by product number; false on anything malformed.
bool journalTotals(const XmlNode *root, std::unordered_map<int64_t, Currency> &totals)
{
    // Every check element needs a check_type child that parses as an integer. A missing or
    // non-integer one rejects the whole journal.
    for (XmlNode *check = firstElement(root, "check"); check != nullptr; check = nextElement(check, "check")) {
        bool found = false;
        bool ok = false;
        const int checkType = childText(check, "check_type", &found).trimmed().toInt(&ok);
        if (!found || !ok)
            return false;
        // Checks of type 3 or 4 are skipped whole.
        if (checkType == 3 || checkType == 4)
            continue;
        // A check_type child met while walking the check changes the type for the buy elements
        // that follow it.
        int type = checkType;
        for (XmlNode *c = firstElement(check); c != nullptr; c = nextElement(c)) {
            if (hasName(c, "check_type")) {
                type = textOf(c).trimmed().toInt(&ok);
                if (!ok)
                    return false;
            } else if (hasName(c, "buy")) {
                // A buy without a code counts under product 0. A buy without a quantity counts as
                // 1.
                QString codeText = childText(c, "code", &found);
                if (!found)
                    codeText = QStringLiteral("0");
                const int64_t code = codeText.trimmed().toLongLong(&ok);
                if (!ok)
                    return false;
                const QString qText = childText(c, "quantity", &found);
                Currency q = Currency::fromUnits(1);
                if (found) {
                    const auto v = decimalOf(qText);
                    if (!v)
                        return false;
                    q = *v;
                }
                // The entry is created even when the type neither adds nor subtracts, so such a
                // product shows a zero total.
                Currency &total = totals[code];
                // Types 0 and 2 add the quantity and type 1 subtracts it. Buys of 2 and 3 in type
                // 0 checks and 1 in a type 1 check give a total of 4.
                if (type == 0 || type == 2)
                    total = total + q;
                else if (type == 1)
                    total = total - q;
            }
        }
    }
    return true;
}

// Kind 23's exchange: writes go straight to the printer, while reads walk the state filled by
// loadProducts and loadJournal.
class RantaDDriver : public KindDriver, public RecordImageSource {
public:
    // The product file (or the base begun with product 1) is replaced whole.
    bool rewritesWholeBase() const override { return true; }

    // Builds the product as a g element holding number, code, name, section and price (two
    // decimals, point separator). Text is escaped and converted to Windows-1251 before the length
    // is checked.
    bool writeTovar(DriverContext &ctx) override
    {
        TDevice &dev = ctx.device;
        const TTovar &t = dev.Tovar;
        const QString fragment = QStringLiteral("<g><c>") + QString::number(ctx.productNo) + QStringLiteral("</c><b>")
                                 + escapeXmlText(t.Code) + QStringLiteral("</b><n>") + escapeXmlText(t.Name)
                                 + QStringLiteral("</n><s>") + QString::number(t.Section) + QStringLiteral("</s><p>")
                                 + t.Price.toFixed(2, QLatin1Char('.')) + QStringLiteral("</p></g>");
        const QByteArray bytes = codepage::toCp1251(fragment);
        if (bytes.size() > kMaxFragmentBytes)
            return failWith(kCodeProductRefused);
        Link link{};
        if (!linkOf(dev, link))
            return false;
        std::vector<uint8_t> a;
        // Product 1 first begins a new base. That answer is the 4-byte frame with no data.
        if (ctx.productNo == 1 && (!link.send(kCmdBeginBase, {}) || !link.answer(kCmdBeginBase, 4, kWriteMs, a)))
            return failWith(kCodeLink);
        if (!link.send(kCmdWriteProduct, bytes) || !link.answer(kCmdWriteProduct, 5, kWriteMs, a))
            return failWith(kCodeLink);
        // The write answer carries one status byte, and 1 means the base is full. The message then
        // names product productNo − 1 as the last written, which is 0 when product 1 is refused.
        if (a[3] == 1) {
            setExchangeErrorText(kCodeFull, QStringLiteral("Нет свободного места в базе товаров\r\n\r\n"
                                                           "Последний записанный товар - №")
                                                + QString::number(ctx.productNo - 1));
            return failWith(kCodeFull);
        }
        return true;
    }

    bool readTovar(DriverContext &ctx) override
    {
        // Code comes from b, name from n, section from s with no fallback, price from p.
        return stateOf(ctx.device).readTovar(ctx, {"b", "n", "s", nullptr, "p"});
    }

    bool readUchet(DriverContext &ctx) override { return stateOf(ctx.device).readUchet(ctx); }
};

} // namespace

// Reads the firmware version and stores it in hundredths. Fails with 28 below 1.02.
bool checkVersion(TDevice &dev)
{
    Link link{};
    if (!linkOf(dev, link))
        return false;
    std::vector<uint8_t> n, rest;
    // The answer's length is not known in advance, so its n byte is read first. A value below 4 is
    // refused before the remaining n bytes are awaited.
    if (!link.send(kCmdVersion, {}) || !link.receive(n, 1, kVersionLengthMs) || n[0] < 4
        || !link.receive(rest, n[0], kVersionRestMs))
        return failWith(kCodeLink);
    // rest[0] is the address, and the last byte is the checksum over everything before it in rest.
    if (rest[0] != link.address || rest.back() != checksum(rest.data(), rest.size() - 1))
        return failWith(kCodeLink);
    // The text starts after address and answer code and spans n − 4 bytes.
    const QString text = codepage::fromCp1251(QByteArrayView(reinterpret_cast<const char *>(rest.data() + 2), qsizetype(n[0]) - 4));
    // The version number follows the first ten characters of that text.
    const QString version = text.mid(10).trimmed();
    bool ok = false;
    const double v = version.toDouble(&ok);
    // The bounds keep the conversion to hundredths within int range.
    if (!ok || !std::isfinite(v) || v < 0 || v > 1e6)
        return failWith(kCodeLink);
    // Rounding makes 1.02, which is slightly off in binary, still give 102.
    const int hundredths = int(std::lround(v * 100));
    // Stored even when the firmware is too old, so that download still picks the right field
    // width.
    stateOf(dev).versionHundredths = hundredths;
    if (hundredths < 102) {
        setExchangeErrorText(kCodeOldFirmware, QStringLiteral("В ЧПМ обнаружена устаревшая версия ПО ") + version
                                                   + QStringLiteral("\r\n\r\nДля корректной работы необходима установка "
                                                                    "версии 1.02 и выше"));
        return failWith(kCodeOldFirmware);
    }
    return succeedWith0();
}

bool loadProducts(TDevice &dev, const ProgressProc &progress)
{
    State &st = stateOf(dev);
    // Cleared before downloading, so a failed download leaves no old products to read.
    st.goods.clear();
    st.cursor = nullptr;
    QByteArray file;
    if (!download(dev, kBaseFileId, progress, file))
        return false;
    // The parse result is ignored, and a document that did not parse makes productCount report 26.
    parseBaseFile(file, st.goods); // a failure shows in productCount
    return succeedWith0();
}

bool productCount(TDevice &dev, int &count)
{
    State &st = stateOf(dev);
    if (!st.goods.loaded())
        return failWith(kCodeFormat);
    // Counts the root's elements, one per product fragment.
    count = elementCount(st.goods.root());
    return succeedWith0();
}

bool loadJournal(TDevice &dev, const ProgressProc &progress)
{
    State &st = stateOf(dev);
    // Cleared first, so that only a journal that downloads and parses completely is marked loaded.
    st.journalLoaded = false;
    st.totals.clear();
    QByteArray file;
    if (!download(dev, kJournalFileId, progress, file))
        return false;
    if (!parseJournalFile(file, st.totals))
        return failWith(kCodeFormat);
    st.journalLoaded = true;
    return succeedWith0();
}

void release(TDevice &dev)
{
    states().erase(&dev);
}

bool parseBaseFile(const QByteArray &file, XmlDocument &doc)
{
    // The base is one line of fragments.
    qsizetype end = file.indexOf('\n');
    // Cuts at whichever of '\n' and '\r' comes first. With neither, the whole file is used.
    const qsizetype cr = file.indexOf('\r');
    if (cr >= 0 && (end < 0 || cr < end))
        end = cr;
    return doc.parse(wrapped(end < 0 ? file : file.left(end)));
}

bool parseJournalFile(const QByteArray &file, std::unordered_map<int64_t, Currency> &totals)
{
    totals.clear();
    QByteArray text;
    text.reserve(file.size() * 2);
    for (const char c : file) {
        const auto b = uint8_t(c);
        // Bytes 0x01 to 0x1A become tags and 0x1B to 0x1F are dropped. Every other byte is copied,
        // 0x00 included.
        if (b >= 0x01 && b <= 0x1A)
            text += kJournalTags[b - 1];
        else if (b < 0x01 || b > 0x1F)
            text += c;
    }
    XmlDocument journal;
    if (!journal.parse(wrapped(text)) || !journalTotals(journal.root(), totals)) {
        // On any failure the totals are emptied, so no partial sums remain.
        totals.clear();
        return false;
    }
    return true;
}

void registerDriver()
{
    // Registers one driver instance for kind 23.
    kvelto::registerDriver(Kind, std::make_shared<RantaDDriver>());
}

} // namespace kvelto::files::rantad
