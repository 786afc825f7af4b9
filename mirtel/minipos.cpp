/*
 * Drives the terminal over a serial line with framed request and reply exchanges. The free
 * functions build and check frames and decode product records. Most operations of TMiniPos go
 * through exchange: it purges the line, writes a frame from buildRequest, and has receive read the
 * whole reply into m_reply. The operations then pick fields out of m_reply at fixed offsets and
 * report through the public fields and ErrorCode, which fail and succeed set. The two card
 * transfers loop block by block and set m_transfer, so admitted refuses other operations until
 * they end; they check m_break between blocks.
 */
#include "mirtel/minipos.h"

#include "core/codepage.h"
#include "core/currency.h"

#include <QFile>
#include <QSaveFile>
#include <cmath>

namespace mirtel {

namespace {

// Texts of codes 0 to 17, indexed by code. A nonzero terminal status byte is passed through as
// ErrorCode by statusExchange, so these are also the texts of the terminal's statuses.
const char *const kTexts[] = {
    "Операция завершена успешно",
    "Файл не найден",
    "Ошибка чтения файла",
    "Ошибка записи файла",
    "Файл уже существует",
    "Нет места на SM карте",
    "Ошибка записи на SM карту",
    "Нет памяти для открытия файла",
    "База товаров не открыта",
    "Файл не закрыт",
    "Нет SM карты",
    "Слишком много открытых файлов",
    "Код товара не уникален",
    "Штрих-код товара не уникален",
    "Товар не найден",
    "Ошибка чтения файлов текущей базы товаров",
    "Несоответствия названия полей текущей базы товаров",
    "Несоответствия типов полей текущей базы товаров",
};

// Texts of the module's own codes 31 to 44, at index code minus 31. Codes 18 to 30 and codes from
// 45 up have no text.
const char *const kLinkTexts[] = {
    "Неверный формат или параметры команды",          // 31
    "Не удается открыть COM-порт",                    // 32
    "Нет связи с терминалом",                         // 33
    "Неверное значение кода товара",                  // 34
    "Неверное значение штрих-кода товара",            // 35
    "Ошибка при работе файловой системы терминала",   // 36
    "Не удается создать файл",                        // 37
    "Операция прервана",                              // 38
    "Имя текущей базы не определено",                 // 39
    "Ошибка записи во флэш",                          // 40
    "Имя поля не определено",                         // 41
    "Поле не найдено",                                // 42
    "Не удается открыть файл",                        // 43
    "В буфере SM-карты нет свободного места",         // 44
};

// Wait for each later part of a reply. The first byte has its own per-command wait.
constexpr int kReplyWaitMs = 3000;
// Offsets in a whole reply frame: 0x00, LEN, net, command, then the status at 4 and data from 5.
constexpr int kStatusOffset = 4;
constexpr int kDataOffset = 5;

// Most significant byte first; char() keeps the low eight bits of each shift, e.g. 0x01020304
// appends 01 02 03 04.
void putBe32(QByteArray &out, uint32_t v)
{
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

void putBe16(QByteArray &out, uint16_t v)
{
    out += char(v >> 8);
    out += char(v);
}

// Reads four bytes at `at` as big-endian; the caller must have checked that the frame is long
// enough.
uint32_t be32(const QByteArray &b, int at)
{
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8
        | uint32_t(uint8_t(b[at + 3]));
}

uint16_t be16(const QByteArray &b, int at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }

// A text parameter: its bytes and one 0x00.
QByteArray text(const QString &s)
{
    QByteArray out = kvelto::codepage::toCp1251(s);
    out += '\0';
    return out;
}

// A fixed field: the text cut to `width`, the rest 0x00.
QByteArray fixed(const QString &s, int width)
{
    QByteArray out = kvelto::codepage::toCp1251(s.left(width));
    // Pads a short text with 0x00 up to exactly `width` bytes, e.g. "AB" at width 4 gives 41 42 00
    // 00.
    out.resize(width, '\0');
    return out;
}

// Bytes [from, to) as text, ended by the first 0x00.
QString textAt(const QByteArray &b, int from, int to)
{
    // std::max gives an empty view when `to` is before `from`. With no 0x00 in the range, the
    // whole range is taken.
    QByteArrayView v(b.constData() + from, std::max(0, to - from));
    const qsizetype nul = v.indexOf('\0');
    return kvelto::codepage::fromCp1251(nul < 0 ? v : v.first(nul));
}

// Product code text as a 16-bit number; false when it is none.
bool productCode(const QString &code, uint16_t &out)
{
    bool ok = false;
    // Leading and trailing blanks are dropped. "42" gives 42, while "-1", "70000" or "" give
    // false, since the code travels as two bytes.
    const qlonglong v = code.trimmed().toLongLong(&ok);
    if (!ok || v < 0 || v > 0xFFFF)
        return false;
    out = uint16_t(v);
    return true;
}

} // namespace

QString resultText(int code)
{
    if (code >= 0 && code < int(std::size(kTexts)))
        return QString::fromUtf8(kTexts[code]);
    if (code >= 31 && code < 31 + int(std::size(kLinkTexts)))
        return QString::fromUtf8(kLinkTexts[code - 31]);
    return {};
}

// 35 s for the size query, reload, base open and commit; 5 s for a write block; 3 s for anything
// else.
int firstByteTimeoutMs(uint8_t command)
{
    switch (command) {
    case cmd::GetFileSize:
    case cmd::ReloadBase:
    case cmd::OpenProdBase:
    case cmd::CommitBlock:
        return 35000;
    case cmd::WriteBlock:
        return 5000;
    default:
        return 3000;
    }
}

QByteArray buildRequest(uint8_t net, uint8_t command, const QByteArray &params)
{
    // Bytes: 0x00, LEN, net, command, params, checksum. LEN counts everything after itself, so it
    // is total minus 2 and params may be at most 250 bytes.
    const qsizetype total = 4 + params.size() + 1;
    if (total > 255)
        return {};
    QByteArray f;
    f.reserve(total);
    f += '\0';
    f += char(total - 2);
    f += char(net);
    f += char(command);
    f += params;
    // Sums net, command and params modulo 256. Example: net 1, command 27 and no params give 00 03
    // 01 1B 1C.
    uint8_t sum = 0;
    for (qsizetype i = 2; i < f.size(); ++i)
        sum = uint8_t(sum + uint8_t(f[i]));
    f += char(sum);
    return f;
}

int checkReply(const QByteArray &f, uint8_t net, uint8_t command)
{
    // At least 0x00, LEN, net, command and checksum, and the frame must be exactly LEN bytes after
    // the LEN byte.
    if (f.size() < 5 || f[0] != '\0' || uint8_t(f[1]) + 2 != f.size())
        return codes::NoLink;
    uint8_t sum = 0;
    for (qsizetype i = 2; i < f.size() - 1; ++i)
        sum = uint8_t(sum + uint8_t(f[i]));
    if (sum != uint8_t(f[f.size() - 1]))
        return codes::NoLink;
    // Rejection is tested before net and command are matched, so an 0xFF reply is code 31 whatever
    // its net number.
    if (uint8_t(f[3]) == 0xFF)
        return codes::BadCommand;
    // A reply carries the command plus 0x80, e.g. 0x9B for GetStatus (27).
    if (uint8_t(f[2]) != net || uint8_t(f[3]) != uint8_t(command + 0x80))
        return codes::NoLink;
    return codes::Ok;
}

bool decodeProduct(const QByteArray &f, int protVersion, Product &p)
{
    // Record layout: number 5..8, deletion mark 9, code 10..11, name 12..51, barcode 52..64, price
    // in kopecks 65..68, section 69, type 70, and information 71..90 when protVersion is above 0.
    // The checksum must follow the last field.
    const int end = protVersion > 0 ? 91 : 71; // fields end before this offset
    if (f.size() - 1 < end)
        return false;
    p = Product();
    p.num = int32_t(be32(f, 5));
    // A blank (0x20) marks a live product; any other byte counts as deleted.
    p.delMark = uint8_t(f[9]) == 0x20 ? 0 : 1;
    p.code = QString::number(be16(f, 10));
    p.name = textAt(f, 12, 52);
    p.barCode = textAt(f, 52, 65);
    // E.g. a raw 1234 is a price of 12.34.
    p.price = double(be32(f, 65)) / 100.0;
    p.section = uint8_t(f[69]);
    p.type = uint8_t(f[70]);
    if (protVersion > 0)
        p.info = textAt(f, 71, 91);
    return true;
}

// ---------------------------------------------------------------------------

TMiniPos::TMiniPos(LineMaker makeLine, kvelto::Clock &clock) : m_makeLine(std::move(makeLine)), m_clock(clock) {}

TMiniPos::~TMiniPos()
{
    // Pending bytes are dropped before the port closes.
    if (m_line) {
        m_line->purge();
        m_line->close();
    }
}

bool TMiniPos::fail(int code)
{
    ErrorCode = code;
    return false;
}

bool TMiniPos::succeed()
{
    ErrorCode = codes::Ok;
    return true;
}

// The transfers run processEvents between blocks, so a call can arrive from an event handler while
// one is under way. Such a call is refused with 31.
bool TMiniPos::admitted() { return m_transfer ? fail(codes::BadCommand) : true; }

bool TMiniPos::exchange(uint8_t command, const QByteArray &params)
{
    const QByteArray frame = buildRequest(uint8_t(NetNum), command, params);
    if (frame.isEmpty())
        return fail(codes::BadCommand);
    if (!m_line)
        return fail(codes::NoLink);
    // Drops any bytes left from an earlier exchange, so the reply read next begins at its own
    // 0x00.
    m_line->purge();
    if (m_line->write(std::span(reinterpret_cast<const uint8_t *>(frame.constData()), size_t(frame.size())))
        != frame.size())
        return fail(codes::NoLink);
    return receive(command);
}

bool TMiniPos::receive(uint8_t command)
{
    m_reply.clear();
    // Waits for n bytes and appends them to m_reply, so m_reply grows into the whole frame.
    auto take = [this](int n, int timeoutMs) {
        if (!m_line->waitQueued(n, timeoutMs, m_clock))
            return false;
        const qsizetype at = m_reply.size();
        m_reply.resize(at + n);
        return m_line->read(std::span(reinterpret_cast<uint8_t *>(m_reply.data() + at), size_t(n))) == n;
    };
    // Only the first byte gets the per-command wait; the LEN byte and the body each get
    // kReplyWaitMs.
    if (!take(1, firstByteTimeoutMs(command)) || m_reply[0] != '\0')
        return fail(codes::NoLink);
    if (!take(1, kReplyWaitMs))
        return fail(codes::NoLink);
    const int len = uint8_t(m_reply[1]);
    // A LEN below 3 cannot hold the net, command and checksum that checkReply needs.
    if (len < 3 || !take(len, kReplyWaitMs))
        return fail(codes::NoLink);
    const int code = checkReply(m_reply, uint8_t(NetNum), command);
    return code == codes::Ok ? true : fail(code);
}

// Needs a status byte and the checksum after it, i.e. at least six bytes.
int TMiniPos::status() const { return m_reply.size() > kStatusOffset + 1 ? uint8_t(m_reply[kStatusOffset]) : -1; }

// Requires fieldsEnd bytes ahead of the checksum, e.g. 8 means offsets 0..7 exist.
bool TMiniPos::needReply(int fieldsEnd) { return m_reply.size() - 1 >= fieldsEnd ? true : fail(codes::NoLink); }

bool TMiniPos::statusExchange(uint8_t command, const QByteArray &params)
{
    if (!exchange(command, params))
        return false;
    const int st = status();
    if (st < 0)
        return fail(codes::NoLink);
    // A nonzero status becomes ErrorCode unchanged, so its text is the terminal's entry in kTexts.
    return st == 0 ? succeed() : fail(st);
}

bool TMiniPos::productExchange(uint8_t command, const QByteArray &params)
{
    if (!statusExchange(command, params))
        return false;
    Product p;
    if (!decodeProduct(m_reply, ProtVersion, p))
        return fail(codes::NoLink);
    // Copies only after decoding succeeded, so a short reply leaves the previous product fields as
    // they were.
    ProdNum = p.num;
    ProdDelMark = p.delMark;
    ProdCode = p.code;
    ProdName = p.name;
    ProdBarCode = p.barCode;
    ProdPrice = p.price;
    ProdSection = p.section;
    ProdType = p.type;
    ProdInfo = p.info;
    return succeed();
}

// ---------------------------------------------------------------------------
// Port and status

bool TMiniPos::Connect()
{
    if (!admitted())
        return false;
    if (!m_line) {
        // A line the maker returns already open is used as it is. A missing maker or a line that
        // fails to open gives 32.
        std::unique_ptr<kvelto::SerialLine> line = m_makeLine ? m_makeLine(PortNum, BaudRate) : nullptr;
        if (!line || (!line->isOpen() && !line->open()))
            return fail(codes::NoPort);
        line->purge();
        m_line = std::move(line);
    }
    // The first status exchange checks the link and fills the mode fields.
    return GetStatus();
}

bool TMiniPos::Disconnect()
{
    if (!admitted())
        return false;
    if (m_line) {
        m_line->purge();
        m_line->close();
        m_line.reset();
    }
    return succeed();
}

bool TMiniPos::GetStatus()
{
    if (!admitted() || !exchange(cmd::GetStatus, {}) || !needReply(8))
        return false;
    PTMode = uint8_t(m_reply[4]);
    // The high nibble of the mode byte is the protocol version. Above 0, product records carry the
    // 20-byte information field.
    ProtVersion = PTMode >> 4;
    BaseStatus = uint8_t(m_reply[5]);
    BaseMode = uint8_t(m_reply[6]) & 3;
    return succeed();
}

// ---------------------------------------------------------------------------
// Products

bool TMiniPos::GetProdCount()
{
    if (!admitted() || !statusExchange(cmd::GetProdCount, {}) || !needReply(9))
        return false;
    // The count follows the status byte; needReply(9) guarantees its four bytes.
    ProdCount = int32_t(be32(m_reply, kDataOffset));
    return succeed();
}

bool TMiniPos::GetProdOnNum()
{
    if (!admitted())
        return false;
    QByteArray p;
    putBe32(p, uint32_t(SlotNum));
    return productExchange(cmd::GetProdOnNum, p);
}

bool TMiniPos::GetProdOnCode()
{
    if (!admitted())
        return false;
    uint16_t code = 0;
    if (!productCode(ProdCode, code))
        return fail(codes::BadProductCode);
    QByteArray p;
    putBe16(p, code);
    return productExchange(cmd::GetProdOnCode, p);
}

bool TMiniPos::GetProdOnBarCode()
{
    return admitted() && productExchange(cmd::GetProdOnBarCode, text(ProdBarCode));
}

bool TMiniPos::SetProdOnNum()
{
    if (!admitted())
        return false;
    uint16_t code = 0;
    if (!productCode(ProdCode, code))
        return fail(codes::BadProductCode);
    if (!std::isfinite(ProdPrice) || std::fabs(ProdPrice) > 1e12)
        return fail(codes::BadCommand);
    // Converts the price to whole kopecks through Currency rounded to two decimals, e.g. 12.34
    // gives 1234. The finite and 1e12 checks above keep the conversion in range.
    const int64_t kopecks = kvelto::Currency::fromDouble(ProdPrice).rounded(2).raw() / (kvelto::Currency::Scale / 100);
    if (kopecks < 0 || kopecks > int64_t(UINT32_MAX) || ProdSection < 0 || ProdSection > 255 || ProdType < 0
        || ProdType > 255)
        return fail(codes::BadCommand);
    // Parameters: code 2 bytes, name 40, barcode 13, price 4, section 1, type 1, information 20
    // when the protocol has it, slot number 4. That is 85 bytes at most, under the 250-byte limit.
    QByteArray p;
    putBe16(p, code);
    p += fixed(ProdName, 40);
    p += fixed(ProdBarCode, 13);
    putBe32(p, uint32_t(kopecks));
    p += char(ProdSection);
    p += char(ProdType);
    if (ProtVersion > 0)
        p += fixed(ProdInfo, 20);
    putBe32(p, uint32_t(SlotNum));
    return statusExchange(cmd::SetProdOnNum, p);
}

bool TMiniPos::DelProdOnNum()
{
    if (!admitted())
        return false;
    QByteArray p;
    putBe32(p, uint32_t(SlotNum));
    return statusExchange(cmd::DelProdOnNum, p);
}

// ---------------------------------------------------------------------------
// Base

bool TMiniPos::OpenProdBase() { return admitted() && exchange(cmd::OpenProdBase, {}) && succeed(); }

// Open and close check only the frame; the reply's contents are not read.
bool TMiniPos::CloseProdBase() { return admitted() && exchange(cmd::CloseProdBase, {}) && succeed(); }

bool TMiniPos::ReloadBase() { return admitted() && statusExchange(cmd::ReloadBase, {}); }

bool TMiniPos::GetCurrentBaseName()
{
    if (!admitted() || !exchange(cmd::GetCurrentBaseName, {}))
        return false;
    const int st = status();
    if (st < 0)
        return fail(codes::NoLink);
    // Status 1 means the terminal has no base name, reported as 39.
    if (st != 0)
        return fail(st == 1 ? codes::NoBaseName : st);
    FileName = textAt(m_reply, kDataOffset, int(m_reply.size()) - 1);
    return succeed();
}

bool TMiniPos::SetCurrentBaseName()
{
    if (!admitted() || !exchange(cmd::SetCurrentBaseName, text(FileName)))
        return false;
    const int st = status();
    if (st < 0)
        return fail(codes::NoLink);
    return st == 0 ? succeed() : fail(st == 1 ? codes::FlashWrite : st);
}

bool TMiniPos::GetFieldNames()
{
    if (!admitted())
        return false;
    // Asks field by field. A failure stops the loop and leaves the names read so far already
    // replaced.
    for (int f = 0; f < int(FieldNames.size()); ++f) {
        if (!exchange(cmd::GetFieldName, QByteArray(1, char(f))))
            return false;
        const int st = status();
        if (st < 0)
            return fail(codes::NoLink);
        if (st == 2)
            return fail(codes::NoField);
        if (st != 0 && st != 1)
            return fail(st);
        // Status 1 is an undefined field name and leaves that name empty.
        FieldNames[size_t(f)] = st == 1 ? QString() : textAt(m_reply, kDataOffset, int(m_reply.size()) - 1);
    }
    return succeed();
}

bool TMiniPos::SetFieldNames()
{
    if (!admitted())
        return false;
    for (int f = 0; f < int(FieldNames.size()); ++f) {
        if (!exchange(cmd::SetFieldName, QByteArray(1, char(f)) + text(FieldNames[size_t(f)])))
            return false;
        const int st = status();
        if (st < 0)
            return fail(codes::NoLink);
        // Status 1 is a flash write error (40), status 2 a missing field (42).
        if (st != 0)
            return fail(st == 1 ? codes::FlashWrite : st == 2 ? codes::NoField : st);
    }
    return succeed();
}

bool TMiniPos::lockExchange(bool lock)
{
    // The parameter is one byte, 1 to lock or 0 to unlock, followed by UserMessage as text.
    return admitted() && exchange(cmd::Lock, QByteArray(1, char(lock ? 1 : 0)) + text(UserMessage)) && succeed();
}

bool TMiniPos::Lock() { return lockExchange(true); }

bool TMiniPos::Unlock() { return lockExchange(false); }

// ---------------------------------------------------------------------------
// Card files

bool TMiniPos::find(uint8_t command, const QByteArray &params)
{
    if (!admitted() || !exchange(command, params) || !needReply(8))
        return false;
    // These replies carry a 32-bit handle where others have their status byte, so statusExchange
    // is not used.
    const int32_t handle = int32_t(be32(m_reply, 4));
    if (handle == -2)
        return fail(codes::FileSystem);
    // Not found counts as a success, with FileIsFound 0 and an empty FileName.
    if (handle == -1) {
        FileIsFound = 0;
        FileName.clear();
        return succeed();
    }
    m_findHandle = handle;
    FileIsFound = 1;
    // The name follows the handle and runs up to the checksum.
    FileName = textAt(m_reply, 8, int(m_reply.size()) - 1).trimmed();
    return succeed();
}

bool TMiniPos::FindFirstFileOnSMCard() { return find(cmd::FindFirst, text(FileName)); }

bool TMiniPos::FindNextFileOnSMCard()
{
    QByteArray p;
    putBe32(p, uint32_t(m_findHandle));
    // Continues the search of the last successful find, whose handle m_findHandle keeps.
    return find(cmd::FindNext, p + text(FileName));
}

bool TMiniPos::GetFileSize()
{
    if (!admitted() || !statusExchange(cmd::GetFileSize, text(FileName)) || !needReply(9))
        return false;
    FileSize = int32_t(be32(m_reply, kDataOffset));
    return succeed();
}

bool TMiniPos::DelFileOnSMCard() { return admitted() && statusExchange(cmd::DelFile, text(FileName)); }

bool TMiniPos::CloseFileOnSMCard() { return admitted() && exchange(cmd::CloseFile, text(FileName)) && succeed(); }

bool TMiniPos::progressStep(int total, int done)
{
    // Always returns true; both callbacks are optional.
    if (progress)
        progress(0, total, done);
    if (processEvents)
        processEvents();
    return true;
}

namespace {

// Marks a transfer for its lifetime.
struct TransferGuard {
    bool &flag;
    // Set on construction and cleared by the destructor on any way out of the transfer, so
    // admitted refuses calls only while the transfer runs.
    explicit TransferGuard(bool &f) : flag(f) { flag = true; }
    ~TransferGuard() { flag = false; }
};

} // namespace

bool TMiniPos::readBlock(int32_t offset, int count, int &got, bool &end)
{
    got = 0;
    end = false;
    QByteArray p;
    // Parameters: offset 4 bytes, byte count 1 byte, source name.
    putBe32(p, uint32_t(offset));
    p += char(count);
    p += text(SourceFileName);
    if (!exchange(cmd::ReadBlock, p))
        return false;
    const int st = status();
    if (st < 0)
        return fail(codes::NoLink);
    // Status 3 is end of file: a success with end set and no data.
    if (st == 3) {
        end = true;
        return succeed();
    }
    if (st != 0)
        return fail(st);
    // The data lies between the status and the checksum, e.g. a 206-byte frame holds 200 data
    // bytes.
    got = int(m_reply.size()) - 6; // LEN - 4 data bytes from offset 5
    if (got <= 0 || got > count)
        return fail(codes::NoLink);
    return succeed();
}

bool TMiniPos::ReadFileFromSMCard()
{
    if (!admitted())
        return false;
    // GetFileSize sends FileName, so FileName is set to the source first.
    FileName = SourceFileName;
    if (!GetFileSize())
        return false;
    if (FileSize < 0)
        return fail(codes::FileSystem);
    // QSaveFile replaces the destination only on commit, so a failure return leaves any existing
    // file untouched.
    QSaveFile dest(DestFileName);
    if (DestFileName.isEmpty() || !dest.open(QIODevice::WriteOnly))
        return fail(codes::CannotCreate);
    TransferGuard guard(m_transfer);
    // Cleared here so that a Break made before the transfer does not end it.
    m_break = false;
    // Block count rounded up, e.g. 450 bytes in 200-byte blocks give 3.
    const int total = int((int64_t(FileSize) + ReadBlockSize - 1) / ReadBlockSize);
    int32_t offset = 0;
    int done = 0;
    bool retried = false;
    while (offset < FileSize) {
        if (m_break)
            return fail(codes::Broken);
        const int count = int(std::min<int64_t>(ReadBlockSize, int64_t(FileSize) - offset));
        int got = 0;
        bool end = false;
        if (!readBlock(offset, count, got, end)) {
            // `retried` is never reset, so at most one close-and-retry happens per transfer.
            if (ErrorCode != 2 || retried)
                return false;
            // The file is open in a way that does not let it be read: close
            // it and ask for the same block once more.
            retried = true;
            FileName = SourceFileName;
            if (!exchange(cmd::CloseFile, text(FileName)))
                return false;
            continue;
        }
        // End of file stops the loop early even when fewer than FileSize bytes came. The file is
        // then closed and committed with what arrived.
        if (end)
            break;
        if (dest.write(m_reply.constData() + kDataOffset, got) != got)
            return fail(codes::CannotCreate);
        offset += got;
        progressStep(total, ++done);
    }
    // The card file is closed before the local file is committed. A failed close returns without
    // committing.
    FileName = SourceFileName;
    if (!exchange(cmd::CloseFile, text(FileName)))
        return false;
    if (!dest.commit())
        return fail(codes::CannotCreate);
    return succeed();
}

bool TMiniPos::commit(int32_t offset, int count)
{
    QByteArray p;
    putBe32(p, uint32_t(offset));
    // Parameters: offset in the card file 4 bytes, byte count 2 bytes, destination name. The
    // terminal stores its buffered bytes there.
    putBe16(p, uint16_t(count));
    p += text(DestFileName);
    return statusExchange(cmd::CommitBlock, p);
}

bool TMiniPos::WriteFileToSMCard()
{
    if (!admitted())
        return false;
    QFile src(SourceFileName);
    if (SourceFileName.isEmpty() || !src.open(QIODevice::ReadOnly))
        return fail(codes::CannotOpen);
    TransferGuard guard(m_transfer);
    m_break = false;
    // Progress counts source chunks, e.g. 250 bytes make 3. A resend after a commit adds no step.
    const int total = int((src.size() + WriteBlockSize - 1) / WriteBlockSize);
    int32_t fileOffset = 0;
    int buffered = 0;
    int sent = 0;
    // Sends one chunk along with the count already buffered. Returns the terminal's status, or -1
    // with ErrorCode set when the exchange fails.
    auto send = [&](int inBuffer, const QByteArray &chunk) {
        QByteArray p;
        putBe16(p, uint16_t(inBuffer));
        p += char(chunk.size());
        p += chunk;
        if (!exchange(cmd::WriteBlock, p))
            return -1;
        const int st = status();
        if (st < 0) {
            fail(codes::NoLink);
            return -1;
        }
        return st;
    };
    for (;;) {
        if (m_break)
            return fail(codes::Broken);
        const QByteArray chunk = src.read(WriteBlockSize);
        if (chunk.isEmpty()) {
            if (!src.atEnd())
                return fail(codes::CannotOpen);
            // At end of input, whatever the terminal still buffers is committed at fileOffset. An
            // empty source succeeds with nothing sent.
            return buffered > 0 ? commit(fileOffset, buffered) : succeed();
        }
        const int st = send(buffered, chunk);
        if (st < 0)
            return false;
        progressStep(total, ++sent);
        // Status 0: the chunk joined the buffer.
        if (st == 0) {
            buffered += int(chunk.size());
            continue;
        }
        if (st != 1)
            return fail(st);
        // The terminal's buffer is full: store what it holds, then the
        // same block again into the emptied buffer.
        if (buffered == 0)
            return fail(codes::BufferNoRoom);
        // With nothing buffered, a full buffer means the chunk alone never fits, hence 44 above.
        // Example: three 120-byte chunks are buffered and the fourth gets status 1. Then 360 bytes
        // are committed at offset 0, fileOffset becomes 360, and the fourth chunk starts the
        // emptied buffer.
        if (!commit(fileOffset, buffered))
            return false;
        fileOffset += buffered;
        const int again = send(0, chunk);
        if (again < 0)
            return false;
        // A second refusal into an empty buffer is reported as 44.
        if (again != 0)
            return fail(again == 1 ? codes::BufferNoRoom : again);
        buffered = int(chunk.size());
    }
}

} // namespace mirtel
