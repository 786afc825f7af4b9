/*
 * Uses the CE companion, through a CeLink, as the source of base, accounting and control-tape
 * reads and as the path of base writes. A read refreshes the companion's device list and downloads
 * the device's files. The operator, or the automation values CEDateTime and CEDelFileAfterRead,
 * then picks one of the "From*" data files in the work folder's "CE" folder, which is streamed
 * record by record into onRecord. onRecord fills the product table, the tape directory or the tape
 * lines according to the record type and the operation, using the per-read state that
 * ReadFromKveltoCE sets just before the stream. cePrepareWrite registers the device and drops
 * leftover pending products, and ceBaseWritten sends them; failures leave their code in
 * CeErrorCode and CeErrorText or in ExchangeError.
 */
#include "services/ceparts.h"

#include "core/basetable.h"
#include "drivers/ce/cerecords.h"
#include "drivers/scanners/tapecodec.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "services/basesession.h"
#include "services/operationhost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <initializer_list>

namespace kvelto {

namespace {

// A directory record whose tape number equals this is skipped.
constexpr uint32_t NoBlock = 0xFFFF;
// The one DownloadAll error that does not end the read (see its use below).
constexpr int32_t NoFilesCode = int32_t(0x99100007);
// Pauses in milliseconds, taken on the active device's clock: after each companion stage text, and
// after each directory block.
constexpr int ProgressPauseMs = 50;
constexpr int BlockPauseMs = 50;

// Tape number text for block 0. The tape-line read compares against it to find the lines of that
// block.
const QString kCurrent = QStringLiteral("Текущая");

// Status text of each read operation; any other code gives an empty text.
QString statusOf(int operation)
{
    switch (OperationCode(operation)) {
    case OperationCode::ReadBase: return QStringLiteral("Чтение базы");
    case OperationCode::ReadUchet: return QStringLiteral("Чтение учета");
    case OperationCode::ReadKLInfo: return QStringLiteral("Чтение блоков КЛ");
    case OperationCode::ReadKL: return QStringLiteral("Чтение КЛ");
    default: return QString();
    }
}

template <class Row, class Field>
void markFilled(Row &r, std::initializer_list<Field> fields)
{
    for (Field f : fields)
        r.nulls &= ~(1u << int(f));
}

// Multiplies kopecks by Scale/100 to get Currency's raw units. For example, if Scale were 10000,
// 150 kopecks would give raw 15000, that is 1.50.
Currency kopecks(int64_t value) { return Currency::fromRaw(value * (Currency::Scale / 100)); }

} // namespace

CeParts::CeParts(CeLink &link, BaseSession &session, OperationHost &host, std::function<bool()> stopRequested)
    : m_link(link), m_session(session), m_host(host), m_stop(std::move(stopRequested))
{
}

bool CeParts::connectAtStart(QString &text)
{
    if (!m_link.Connect(text))
        return false;
    // Each stage of the companion's work shows in the status bar for a moment.
    m_link.SetProgressHandler([this](int stage) {
        m_host.setStatusText(ce::stageText(stage));
        m_host.processEvents();
        m_session.activeDevice().clock().sleepMs(ProgressPauseMs);
        m_host.hideStatusText();
    });
    return true;
}

// Common failure exit: the message goes both to the caller's text and to CeErrorCode/CeErrorText,
// and false lets callers write `return fail(...)`.
bool CeParts::fail(QString &text, const QString &message, int32_t code)
{
    text = message;
    CeErrorCode = code;
    CeErrorText = message;
    return false;
}

bool CeParts::failWithLink(QString &text)
{
    const int32_t code = m_link.LastErrorCode();
    return fail(text, m_link.LastErrorText(), code);
}

// The device and table parameters are unused. The read works on the session's active base and its
// table.
bool CeParts::ceRead(TDevice &, BaseTable &, int operation, bool automatic, QString &text)
{
    // The base read starts the link again (and waits for it); the
    // accounting read uses it as it is.
    if (operation == int(OperationCode::ReadBase) && !m_link.Connect(text))
        return fail(text, text, 0);
    return ReadFromKveltoCE(text, automatic, operation);
}

// Passes the directory and line stores on for onRecord to fill. `block` is the 1-based directory
// row whose lines are wanted.
bool CeParts::ceReadTape(TDevice &, RowStore<KLInfoRow> &directory, RowStore<KLRow> &lines, int operation, int block,
                         bool automatic, QString &text)
{
    return ReadFromKveltoCE(text, automatic, operation, &directory, &lines, block);
}

bool CeParts::ReadFromKveltoCE(QString &text, bool automatic, int operation, RowStore<KLInfoRow> *directory,
                               RowStore<KLRow> *lines, int block)
{
    BaseSession &s = m_session;
    const int kind = s.activeKind();
    const int number = s.activeConfig().DeviceNum;
    const int type = ce::ceTypeOfKind(kind);

    if (!m_link.RefreshDevices())
        return failWithLink(text);
    // Needs the list refreshed just above. -1 means the active base's device is not registered
    // with the companion.
    if (m_link.FindDevice(type, number) == -1)
        return fail(text,
                    QStringLiteral("В списке устройств Kvelto CE отсутствует прибор ") + ce::ceDeviceName(kind)
                        + QStringLiteral(" №") + QString::number(number),
                    0);

    m_files.clear();
    // A failed download ends the read unless its code is NoFilesCode. That code is still stored in
    // CeErrorCode, and the read goes on with the files already in the folder.
    if (!m_link.DownloadAll(type, number)) {
        const int32_t code = m_link.LastErrorCode();
        CeErrorCode = code;
        // Nothing new on the handheld: the files already here are read.
        if (code != NoFilesCode)
            return failWithLink(text);
    }

    // Only the companion's data files are offered, oldest name first.
    m_files.clear();
    m_dateTimes.clear();
    const QDir folder(s.workFolder().file(QStringLiteral("CE")));
    // QDir::Name sorts by file name. Only names that dataFileStamp accepts are taken, and m_files
    // and m_dateTimes stay index-aligned.
    for (const QFileInfo &f : folder.entryInfoList({QStringLiteral("From*")}, QDir::Files, QDir::Name)) {
        if (const auto stamp = ce::dataFileStamp(f.fileName())) {
            m_files << f.absoluteFilePath();
            m_dateTimes << *stamp;
        }
    }

    int chosen = -1;
    bool deleteAfter = false;
    // In an operator read, a missing chooser, a cancel or an out-of-range choice ends the read as
    // success with nothing read and no error text.
    if (!automatic) {
        if (!m_chooser)
            return true;
        const std::optional<CeFileChoice> choice = m_chooser(m_dateTimes);
        // OK without a selection counts as a cancel.
        if (!choice || choice->index < 0 || choice->index >= m_files.size())
            return true;
        chosen = choice->index;
        deleteAfter = choice->deleteAfter;
    } else {
        // In an automatic read, the file is found by an exact match of its stamp with CEDateTime,
        // and it is deleted afterwards only when CEDelFileAfterRead is 1.
        chosen = int(m_dateTimes.indexOf(CEDateTime));
        if (chosen < 0)
            return fail(text, QStringLiteral("Файл не найден"), 0);
        deleteAfter = CEDelFileAfterRead == 1;
    }
    const QString file = m_files[chosen];

    bool holdsBase = false;
    int count = 0;
    if (!m_link.GetFileInfo(file, holdsBase, count))
        return failWithLink(text);
    const bool tape = operation == int(OperationCode::ReadKL);
    // Base and accounting reads need products in the file; a tape read goes on without them.
    if (!tape && (!holdsBase || count == 0))
        return fail(text,
                    QStringLiteral("В файле за ") + m_dateTimes[chosen]
                        + QStringLiteral(" отсутствует база товаров из прибора №") + QString::number(number),
                    0);

    // What the file says it holds is bounded by the kind and the table.
    // A tape file may report no products: the range then stays as it is.
    int last = std::clamp(count, 0, MaxRows);
    if (const int limit = ce::ceProductLimit(kind); limit > 0)
        last = std::min(last, limit);
    if (last >= 1) {
        s.setRange(1, last);
        m_host.rangeChanged();
    }
    m_host.setStatusText(statusOf(operation));
    // The maximum is end minus begin, and each accepted record steps the gauge once.
    m_host.setProgressMaximum(std::max(0, s.RangeEnd - s.RangeBegin));
    m_host.setProgressPosition(0);
    m_host.processEvents();

    // Per-read state for onRecord. The store pointers are reset after the stream whether or not it
    // succeeded.
    m_operation = operation;
    m_row = 0;
    m_directory = directory;
    m_lines = lines;
    m_block = block;
    const bool read = m_link.ReadDataFile(file, [this](const uint8_t *record, int type) { return onRecord(record, type); });
    m_directory = nullptr;
    m_lines = nullptr;
    if (!read)
        return failWithLink(text);
    // The chosen file is removed only after a successful read.
    if (deleteAfter)
        QFile::remove(file);
    return true;
}

// Advances to the next table row and steps the gauge. Only base and accounting records use it,
// since tape rows are appended instead.
void CeParts::nextRow()
{
    ++m_row;
    m_host.progressStep();
    m_host.processEvents();
}

bool CeParts::onRecord(const uint8_t *record, int type)
{
    // A stop request makes the callback answer false to ReadDataFile.
    if (m_stop && m_stop())
        return false;
    BaseSession &s = m_session;
    const ce::CeData d = ce::decodeData(record);
    const auto op = OperationCode(m_operation);
    // A nonzero ProductType means weighed goods, whose quantities are counted in thousandths.
    const bool weighed = d.ProductType != 0;

    if (type == 1 && op == OperationCode::ReadBase) {
        // m_row starts at 0, so table rows 0..RangeEnd-1 are filled. With RangeEnd 100, the 101st
        // record and later are skipped, and true keeps the stream going.
        if (m_row >= s.RangeEnd)
            return true; // past the range the file's records are ignored
        ProductRow &row = s.table().row(m_row);
        QString code = d.Code;
        // Leading zeros are stripped: "000123" becomes "123", and an all-zero code becomes empty.
        while (code.startsWith(QLatin1Char('0')))
            code.remove(0, 1);
        row.Code = code;
        row.Name = d.Name.trimmed();
        row.Price = kopecks(d.PriceKop);
        row.Section = int16_t(d.Section);
        row.Vesi = d.Vesi != 0;
        row.TovarType = weighed ? kWeighed : kPiece;
        for (BaseField f : {BaseField::Code, BaseField::Name, BaseField::Price, BaseField::Section, BaseField::Vesi,
                            BaseField::TovarType})
            row.setNull(f, false);
        nextRow();
    } else if (type == 2 && op == OperationCode::ReadUchet) {
        if (m_row >= s.RangeEnd)
            return true;
        ProductRow &row = s.table().row(m_row);
        // Example: a weighed product with Uchet 1500 reads as 1.5, a piece product as 1500.
        row.Uchet = weighed ? d.Uchet / 1000.0 : double(d.Uchet);
        row.setNull(BaseField::Uchet, false);
        nextRow();
    } else if (type == 3 && op == OperationCode::ReadKLInfo && m_directory) {
        if (d.TapeNo == NoBlock)
            return true;
        KLInfoRow row;
        // Directory rows are numbered 1, 2, ... in arrival order, and m_block later refers to this
        // number.
        row.Number = m_directory->size() + 1;
        // Tape 0 is shown as kCurrent and gets no date.
        row.KLNumber = d.TapeNo == 0 ? kCurrent : QString::number(d.TapeNo);
        row.KLDate = d.TapeNo == 0 ? QString() : ce::tapeDateText(d.TapeDate);
        row.SaleCount = int(d.SaleCount);
        // Only FileName stays null; every other field counts as filled.
        row.nulls = 1u << int(KLInfoField::FileName);
        m_directory->appendRow(row);
        m_host.progressStep();
        m_host.processEvents();
        s.activeDevice().clock().sleepMs(BlockPauseMs);
    } else if ((type == 4 || type == 5) && op == OperationCode::ReadKL && m_lines) {
        const int kind = s.activeKind();
        KLRow row;
        // Every field starts null, and only those filled below are marked.
        row.nulls = ~0u;
        row.Number = m_lines->size() + 1;
        row.PrRet = d.Return ? QStringLiteral("Возврат") : QStringLiteral("Продажа");
        using F = KLField;
        // Kind 3 keeps only the lines of the chosen directory block, matched by tape number
        // (kCurrent for 0). Product details come from the base row with that number, and nothing
        // is copied when no such row exists.
        if (kind == 3) {
            if (!m_directory || m_block < 1 || m_block > m_directory->size())
                return true;
            const QString &blockNumber = m_directory->row(m_block - 1).KLNumber;
            const bool belongs = (blockNumber == kCurrent && d.TapeNo == 0) || blockNumber == QString::number(d.TapeNo);
            if (!belongs)
                return true;
            // Stored one higher than the record's product number, and looked up in the table by
            // that value.
            row.NumInBase = int(d.ProductNo) + 1;
            const int baseRow = s.table().rowOfNumber(row.NumInBase);
            if (baseRow >= 0) {
                const ProductRow &p = s.table().row(baseRow);
                row.BarCode = p.Code;
                row.Name = p.Name.trimmed();
                row.Price = p.Price;
                row.Section = p.Section;
                row.TG = p.TG;
                row.Vesi = p.Vesi;
                markFilled(row, {F::BarCode, F::Name, F::Price, F::Section, F::TG, F::Vesi});
            }
            // For this kind the quantity is always taken in thousandths, weighed or not.
            row.Kol = d.Quantity / 1000.0;
            markFilled(row, {F::Number, F::NumInBase, F::Kol, F::PrRet});
        } else if (kind == 10 || kind == 15) {
            row.NumInBase = int(d.ProductNo);
            row.Kol = weighed ? d.Quantity / 1000.0 : double(d.Quantity);
            row.CashierNo = int(d.Cashier);
            row.Section = int(d.Section);
            row.Date = d.DateTime;
            row.Credit = d.Credit;
            row.AddSumTag = d.AddSum;
            row.SubSumTag = d.SubSum;
            row.TaraTag = d.Tara;
            row.AnnTag = d.Annul;
            row.KLNo = int(d.TapeNo);
            row.Price = kopecks(d.PriceKop);
            row.Sum = kopecks(int64_t(d.SumKop));
            row.Nalog = d.TaxKop / 100.0;
            row.BarCode = d.Code;
            // A line with AddSum, SubSum or Tara set keeps no number, quantity, credit, price, tax
            // or code. Its section is kept only when Tara is set.
            if (d.AddSum || d.SubSum || d.Tara) {
                row.Number = 0;
                row.PrRet.clear();
                row.Kol = 0;
                row.Credit = false;
                row.Price = Currency();
                row.Nalog = 0;
                row.BarCode.clear();
                if (!d.Tara) {
                    row.TaraTag = false;
                    row.Section = 0;
                }
            }
            row.Discount = 0;
            // The discount is the sum minus the rounded quantity times price, rounded to two
            // decimals. For example, Kol 2, Price 1.25 and Sum 2.00 give 2.00 - 2.50 = -0.50.
            if (d.Discount && row.Kol != 0 && row.Price != Currency())
                row.Discount = tape::roundTwoDecimals(
                    row.Sum.toDouble() - tape::roundTwoDecimals(row.Kol * row.Price.toDouble()));
            markFilled(row, {F::Number, F::NumInBase, F::Kol, F::PrRet, F::CashierNo, F::Section, F::Date, F::Credit,
                             F::AddSumTag, F::SubSumTag, F::TaraTag, F::AnnTag, F::KLNo, F::Price, F::Sum, F::Nalog,
                             F::BarCode, F::Discount});
        } else {
            // Other kinds add no line.
            return true;
        }
        m_lines->appendRow(row);
        m_host.progressStep();
        m_host.processEvents();
    }
    return true;
}

bool CeParts::cePrepareWrite(TDevice &dev, QString &text)
{
    if (!m_link.Connect(text))
        return false;
    const int type = ce::ceTypeOfKind(dev.Kind);
    if (m_link.FindDevice(type, dev.DeviceNum) == -1) {
        // A device unknown to the companion is registered from the device object's settings, and
        // the companion's list is saved before the write.
        CeDevice &d = m_link.Selected();
        d.DevType = type;
        d.DevNum = dev.DeviceNum;
        d.DevBaud = dev.Port.BaudRate;
        d.DevFlags = {dev.CE_ReadBase, dev.CE_ReadUchet, dev.CE_ReadKL, dev.CE_ClearUchet, dev.CE_ClearKL,
                      dev.CE_WriteBase};
        d.DevName = dev.UserString;
        if (!m_link.AddSelectedDevice() || !m_link.SaveDevices()) {
            text = m_link.LastErrorText();
            return false;
        }
    }
    // Products left from an earlier write are not carried along.
    if (m_link.PendingCount() > 0)
        m_link.RemovePending(1, MaxRows);
    return true;
}

bool CeParts::ceBaseWritten(TDevice &dev)
{
    if (m_link.SendPending(ce::ceTypeOfKind(dev.Kind), dev.DeviceNum)) {
        ExchangeError = 0;
        return true;
    }
    const int32_t code = m_link.LastErrorCode();
    // A failed send that reports no error code is recorded as 14, so ExchangeError is nonzero on
    // every failure.
    ExchangeError = code != 0 ? code : 14;
    return false;
}

} // namespace kvelto
