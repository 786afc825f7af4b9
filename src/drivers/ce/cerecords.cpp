/*
 * Packs and unpacks the companion's records at fixed byte offsets through little-endian helpers,
 * converting texts to and from code page 1251. The encoders start from a zeroed record, so every
 * byte they skip and every text tail stays zero. The remaining functions map device kinds to
 * companion type codes, names and product limits, and turn data-file names, tape dates and stage
 * codes into display texts.
 */
#include "drivers/ce/cerecords.h"

#include "core/codepage.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstring>

namespace kvelto::ce {

uint32_t getLe32(const uint8_t *p)
{
    // Byte 0 is the least significant; each byte is widened before shifting, so bytes 01 02 00 00
    // give 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int64_t getLe64(const uint8_t *p)
{
    // Low word first; the unsigned result is cast, so a top byte of 0xFF gives a negative value.
    return int64_t(uint64_t(getLe32(p)) | uint64_t(getLe32(p + 4)) << 32);
}

void putLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void putLe64(uint8_t *p, int64_t v)
{
    putLe32(p, uint32_t(uint64_t(v)));
    putLe32(p + 4, uint32_t(uint64_t(v) >> 32));
}

namespace {

// Text of a field of `size` bytes, up to its first zero.
QString fieldText(const uint8_t *p, int size)
{
    // Without a zero the text takes all `size` bytes.
    const auto end = std::find(p, p + size, uint8_t(0));
    return codepage::fromCp1251(QByteArrayView(p, end - p));
}

// Copies the text into a field of `size` bytes; the rest stays zero.
void putText(uint8_t *p, int size, const QString &text)
{
    const QByteArray bytes = codepage::toCp1251(text);
    // Longer texts are cut to `size` bytes with no closing zero; shorter ones rely on the record
    // already being zeroed.
    std::memcpy(p, bytes.constData(), size_t(std::min<qsizetype>(bytes.size(), size)));
}

// The eight line parameters the companion keeps for a device.
constexpr uint32_t LineParameters[8] = {8, 3, 0, 1, 1, 10, 10, 1};

} // namespace

DeviceRecBytes encodeDevice(const CeDevice &d)
{
    // Zeroed so that unused bytes and the ends of texts are zero.
    DeviceRecBytes r{};
    putLe32(r.b + 0, uint32_t(d.DevType));
    putLe32(r.b + 4, uint32_t(d.DevNum));
    putLe32(r.b + 8, uint32_t(d.DevBaud));
    // Bytes 12..43 hold the line parameters, 44..67 the six flags and 68..87 the name, filling all
    // 88 bytes.
    for (int i = 0; i < 8; ++i)
        putLe32(r.b + 12 + 4 * i, LineParameters[i]);
    for (int i = 0; i < 6; ++i)
        putLe32(r.b + 44 + 4 * i, uint32_t(d.DevFlags[size_t(i)]));
    putText(r.b + 68, 20, d.DevName.left(20));
    return r;
}

CeDevice decodeDevice(const uint8_t *rec)
{
    CeDevice d;
    // The line parameters are not read back.
    d.DevType = int32_t(getLe32(rec + 0));
    d.DevNum = int32_t(getLe32(rec + 4));
    d.DevBaud = int32_t(getLe32(rec + 8));
    for (int i = 0; i < 6; ++i)
        d.DevFlags[size_t(i)] = int32_t(getLe32(rec + 44 + 4 * i));
    d.DevName = fieldText(rec + 68, 20);
    return d;
}

PendingRecBytes encodePending(const CePendingRec &p)
{
    PendingRecBytes r{};
    putLe32(r.b + 0, uint32_t(p.ProductNo));
    putLe32(r.b + 4, uint32_t(p.Section));
    putLe32(r.b + 12, uint32_t(p.TG));
    // Name and code arrive at the widths of the base's kind (12 and 12, or
    // 15 and 13); the fields end where the next begins.
    putText(r.b + 92, 15, p.Name.left(15));
    putText(r.b + 127, 13, p.Code.left(13));
    // Each of these takes a single byte; bytes 8..11 and the gaps between fields stay zero.
    r.b[140] = p.Vesi;
    r.b[141] = p.TovarType;
    // The price fills the last eight bytes, 144..151.
    putLe64(r.b + 144, p.PriceKop);
    return r;
}

CeData decodeData(const uint8_t *rec)
{
    CeData d;
    // Bytes 28..31, 36..39 and the other gaps between these fields are not read.
    d.TapeNo = getLe32(rec + 0);
    d.TapeDate = getLe32(rec + 4);
    d.SaleCount = getLe32(rec + 8);
    d.ProductNo = getLe32(rec + 12);
    d.Quantity = getLe32(rec + 16);
    d.SumKop = getLe32(rec + 20);
    d.TaxKop = getLe32(rec + 24);
    d.Cashier = getLe32(rec + 32);
    d.Section = getLe32(rec + 40);
    d.Uchet = getLe32(rec + 44);
    // Each flag is a four-byte word; any nonzero value counts as set.
    d.Discount = getLe32(rec + 108) != 0;
    d.Credit = getLe32(rec + 124) != 0;
    d.Return = getLe32(rec + 128) != 0;
    d.AddSum = getLe32(rec + 132) != 0;
    d.SubSum = getLe32(rec + 136) != 0;
    d.Tara = getLe32(rec + 140) != 0;
    d.Annul = getLe32(rec + 144) != 0;
    d.Vesi = rec[148];
    d.ProductType = rec[149];
    d.DateTime = fieldText(rec + 154, 20);
    d.Code = fieldText(rec + 174, 14);
    d.Name = fieldText(rec + 188, 12);
    d.PriceKop = getLe64(rec + 248);
    return d;
}

CeFileInfo decodeFileInfo(const uint8_t *rec)
{
    return {getLe32(rec + 0) != 0, int32_t(getLe32(rec + 16))};
}

int ceTypeOfKind(int kind)
{
    // Any kind outside 0..20, e.g. 25 or -1, is served as type code 3.
    return kind >= 0 && kind <= 20 ? kind : 3;
}

std::optional<int> kindOfCeType(int typeCode)
{
    // Codes 0..20 come back unchanged as kinds.
    if (typeCode < 0 || typeCode > 20)
        return std::nullopt;
    return typeCode;
}

QString ceDeviceName(int kind)
{
    static const char *const names[17] = {"ДОРК-10", "ДОРК-20", "ДОРК-30", "ДОРК-50", "Тирос-20", "ДОРК-70",
                                          "Ранта-А", "ЛМ-30",   "Тирос-11", "ДОРК-51", "ДОРК-52", "ДОРК-53",
                                          "Olvex L7", "ТР-4",   nullptr,    "ДОРК-54", "Ранта-В"};
    // Kind 14 has no entry and takes the default name, as kinds outside 0..16 do.
    if (kind >= 0 && kind < 17 && names[kind])
        return QString::fromUtf8(names[kind]);
    return QStringLiteral("ДОРК 50");
}

int ceProductLimit(int kind)
{
    struct Limit {
        int kind, limit;
    };
    static constexpr Limit limits[] = {{0, 4096},   {1, 4096},  {2, 12288},  {3, 12288}, {11, 12288},
                                       {4, 4000},   {5, 11234}, {8, 200},    {9, 25000}, {18, 25000},
                                       {10, 9999},  {15, 9999}, {12, 1000},  {13, 15000}};
    // Kinds not in the table, e.g. 6 or 7, get 0.
    for (const Limit &l : limits)
        if (l.kind == kind)
            return l.limit;
    return 0;
}

std::optional<QString> dataFileStamp(const QString &fileName)
{
    // Built once and matched case-insensitively; the greedy ".*" makes the capture the last
    // "dddd_dddd" right before ".dat".
    static const QRegularExpression pattern(QStringLiteral("^From.*(\\d{4}_\\d{4})\\.dat$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(fileName);
    if (!m.hasMatch())
        return std::nullopt;
    QString text = m.captured(1);
    // "0203_1545" becomes "0203 1545", then "02.03 1545" after the dot, then "02.03 15:45" after
    // the colon.
    text.replace(4, 1, QLatin1Char(' '));
    text.insert(2, QLatin1Char('.'));
    text.insert(8, QLatin1Char(':'));
    return text;
}

QString tapeDateText(uint32_t dateNumber)
{
    // Padding to six digits, e.g. 50324 gives "050324" and so "05.03.24".
    const QString digits = QString::number(dateNumber).rightJustified(6, QLatin1Char('0'));
    return digits.mid(0, 2) + QLatin1Char('.') + digits.mid(2, 2) + QLatin1Char('.') + digits.mid(4, 2);
}

QString stageText(int stage)
{
    static const char *const texts[] = {"Инициализация WCE устройства ...", "Деинициализация WCE устройства ...",
                                        "Удаление файлов ...", "Подготовка списков файлов ...",
                                        "Проверка свободного места на получателе ...", "Копирование файлов ..."};
    // Stage codes outside 1..6 give an empty text.
    return stage >= 1 && stage <= 6 ? QString::fromUtf8(texts[stage - 1]) : QString();
}

} // namespace kvelto::ce
