/*
 * Runs the control-tape and free-sum operations on the session's active device and writes what
 * they read into the three row stores it was given. Each operator entry asks for confirmation if
 * the configuration says so, opens the progress frame, calls its core, and turns the core's
 * numeric result into a message. The automation entries ask nothing, open no frame and call the
 * same cores. A core refuses to start while the base operations are busy. It then sends the device
 * down the CE path, the terminal parts or the device's own read calls. Tape reads end through
 * tapeFinish and the base finish step; free sums and clearings use their own ending, which closes
 * the port and wakes a queued request. A running tape is read record by record, with each check
 * total folded into the lines above it; a block tape is read from one block, with each product
 * fetched from the device.
 */
#include "services/tapeoperations.h"

#include "core/basetable.h"
#include "core/config.h"
#include "exchange/device.h"
#include "drivers/scanners/tapecodec.h"
#include "exchange/terminallink.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/devicecall.h"
#include "services/externalparts.h"
#include "services/operationtexts.h"

#include <cmath>

namespace kvelto {

namespace {

// PrRet texts: prRetText maps 0 and 1 to these, while readBlockTape shows the return text for 1
// and the sale text for every other value.
const QString kSale = QStringLiteral("Продажа");
const QString kReturn = QStringLiteral("Возврат");

// Kind served through the terminal parts; in card mode it works without its port.
constexpr int kTerminalKind = 17;
// Kind whose block tape adds time, cashier, credit and a signed rate number to each line, and
// whose directory has a single block.
constexpr int kRegisterKind = 20;
// Pause after each directory block, free-sum section and clearing step.
constexpr int kBlockPauseMs = 50;
constexpr int kEndPauseMs = 100;
constexpr int kClearSteps = 8;
constexpr int kFreeSumGauge = 16;
// Automation code reported when the running tape's firmware version cannot be read.
constexpr int kAutomationOldFirmware = 10;
// Multiplier for sums of check-total kinds with NoComma set; for example, a sum of 12.5 becomes
// 1250.
constexpr int kNoKopecksFactor = 100;

// Kinds whose running tape signals its end with KLEnd and closes each check with a total record
// (KLReceipt), which is merged into the lines above it.
bool checkTotalKind(int kind) { return kind == 9 || kind == 18; }

// Sections a kind reports free sums for.
int freeSumSections(int kind) { return kind == 5 ? 16 : 8; }

// The firmware version that decides whether a running tape can be read;
// kinds without one always can.
const QString *tapeVersion(const TDevice &dev)
{
    // Only kinds 9 and 18 have a version to check; the returned pointer refers into dev and lives
    // only as long as dev does.
    if (dev.Kind == 9)
        return &dev.Version9;
    if (dev.Kind == 18)
        return &dev.Version18;
    return nullptr;
}

// A row with every cell empty; the paths fill theirs.
template <class Row>
Row emptyRow()
{
    Row r;
    // Every bit set means every cell is null; bit n belongs to the field whose enum value is n, so
    // the shift in filled needs field values below 32.
    r.nulls = ~0u;
    return r;
}

// Clears the null bit of each listed field so its cell is shown; for example, a field with value 3
// clears mask 0b1000. Listing a field twice does no harm.
template <class Row, class Field>
void filled(Row &r, std::initializer_list<Field> fields)
{
    for (Field f : fields)
        r.nulls &= ~(1u << int(f));
}

Currency money(double v) { return Currency::fromDouble(v); }

// Any PrRet other than 0 or 1 gives an empty text, so the cell is blank but not null.
QString prRetText(int prRet)
{
    if (prRet == 0)
        return kSale;
    if (prRet == 1)
        return kReturn;
    return QString();
}

} // namespace

TapeOperations::TapeOperations(BaseOperations &operations, RowStore<KLInfoRow> &directory, RowStore<KLRow> &lines,
                               RowStore<FreeSumRow> &freeSums)
    : m_ops(operations), m_directory(directory), m_lines(lines), m_freeSums(freeSums)
{
    // Registers with the base operations so that queued control-tape requests reach this object; a
    // later instance replaces the link.
    m_ops.m_tape = this;
}

TapeOperations::~TapeOperations()
{
    // Unlinks only while still registered, so destroying an older instance does not cut off a
    // newer one.
    if (m_ops.m_tape == this)
        m_ops.m_tape = nullptr;
}

// The count is both the number of blocks ReadKLInfoProc asks for and the gauge maximum.
int TapeOperations::directoryBlocks(int kind)
{
    if (oneOf(kind, {2, 3, 5, 9, 11}))
        return 8;
    return kind == kRegisterKind ? 1 : 0;
}

// These kinds are read by readRunningTape from record 0 and need no directory row before a read.
bool TapeOperations::runningTapeKind(int kind) { return oneOf(kind, {9, 10, 15, 18}); }

// ---------------------------------------------------------------------------
// Shared steps

void TapeOperations::frameBegin(const QString &statusText, int gaugeMaximum)
{
    // Clears a stop left over from an earlier run, so the stopping() checks in the loops start
    // fresh.
    m_ops.m_state.StopRequest = false;
    m_ops.m_host.progressBegin(gaugeMaximum);
    // The second argument is false exactly when the CE path serves the active device.
    m_ops.m_host.beginRun(statusText, !m_ops.ceServes(m_ops.m_session.activeDevice()), true);
}

// Ends every tape read, failed ones included: it scrolls the line grid to its top and re-enables
// the grids, then lets the base finish step record the result.
int TapeOperations::tapeFinish(int result, int automationCode)
{
    m_ops.m_host.showTapeRow(TapeTable::Lines, 0);
    m_ops.m_host.setTapeGridsEnabled(true);
    return m_ops.finish(result, automationCode);
}

// Results other than 1, 2, 4, 14 and 15, and the combinations filtered out below, leave the text
// empty, so nothing is shown.
Message TapeOperations::resultMessage(OperationCode operation, int result) const
{
    Message m{captions::Information, QString(), MessageIcon::Information, MessageButtons::Ok};
    const BaseSession &s = m_ops.m_session;
    switch (result) {
    case 1: m.text = m_ops.portFailureText(); break;
    case 2: m.text = texts::LinkError; break;
    case 4:
        // Only a running-tape read returns 4, when the firmware is too old.
        if (operation == OperationCode::ReadKL)
            m.text = QStringLiteral("Установленная в ДОРК версия ПО не поддерживает функцию\r\n"
                                    "чтения контрольных лент. Необходимо обновление ПО ДОРК!");
        break;
    case 14:
        // Result 14 comes from the CE path, which free-sum reads never take, so they get no text;
        // CE's own text wins over the generic exchange text.
        if (operation != OperationCode::ReadFreeSums) {
            m.caption = texts::CeCaption;
            m.text = m_ops.m_state.ResultText.isEmpty() ? exchangeErrorText(14) : m_ops.m_state.ResultText;
        }
        break;
    case 15:
        // In card mode, a tape read that returns 15 means the card holds no tape file; other
        // operations show the terminal's failure text.
        if (operation == OperationCode::ReadKL && s.cardMode())
            m.text = texts::TerminalDriverError
                + QStringLiteral("На SM-карте не найден файл контрольной ленты");
        else if (operation != OperationCode::ReadFreeSums)
            m.text = m_ops.terminalFailureText();
        break;
    default: break;
    }
    return m;
}

// ---------------------------------------------------------------------------
// Block directory

int TapeOperations::ReadKLInfoProc(int blocks, bool automatic)
{
    // Refused both when busy and when the base operations decline to start; in either case nothing
    // ran and no finish step is due.
    if (m_ops.busy())
        return ResultNotRun;
    if (!m_ops.beginCore(OperationCode::ReadKLInfo))
        return ResultNotRun;
    // Cleared so that a 14 result shows only this run's CE text.
    m_ops.m_state.ResultText.clear();
    BaseSession &s = m_ops.m_session;
    TDevice &dev = s.activeDevice();
    OperationHost &host = m_ops.m_host;
    ExternalParts &parts = *m_ops.m_parts;

    if (m_ops.ceServes(dev)) {
        QString text;
        const bool ok = parts.ceReadTape(dev, m_directory, m_lines, int(OperationCode::ReadKLInfo), 0, automatic, text);
        // m_blocksRead takes whatever size CE left in the directory, on failure too.
        m_blocksRead = m_directory.size();
        if (!ok) {
            m_ops.m_state.ResultText = text;
            return m_ops.finish(14, AutomationCeFailed);
        }
        return m_ops.finish(0, AutomationOk);
    }

    // A terminal in card mode needs no port, so a failed reopen stops only the other cases: the
    // terminal reports 15, any other kind reports 1.
    const bool cardMode = dev.Kind == kTerminalKind && s.cardMode();
    if (!m_ops.reopenPort(dev) && !cardMode)
        return dev.Kind == kTerminalKind ? m_ops.finish(15, AutomationTerminalFailed)
                                         : m_ops.finish(1, AutomationExchangeFailed);
    if (dev.Kind == kTerminalKind) {
        const bool ok = parts.terminalReadKLInfo(dev, s, m_ops.m_host, m_directory);
        m_blocksRead = m_directory.size();
        return ok ? m_ops.finish(0, AutomationOk) : m_ops.finish(15, AutomationTerminalFailed);
    }

    // Holds the highest block appended, so a link failure partway through still reports how many
    // blocks reached the directory.
    int last = 0;
    for (int block = 1; block <= blocks; ++block) {
        dev.KLBlockNo = uint8_t(block);
        if (!deviceCall([&] { return dev.ReadKLInfo(); })) {
            m_blocksRead = last;
            return m_ops.finish(2, AutomationExchangeFailed);
        }
        const TKLInfo &info = dev.KLInfo;
        // A KLNumber of 255 ends the directory without adding a row.
        if (info.KLNumber == 255)
            break;
        KLInfoRow row;
        row.Number = block;
        // KLNumber 0 is the current tape: it shows a fixed label instead of a number, and no date.
        row.KLNumber = info.KLNumber == 0 ? QStringLiteral("Текущая") : QString::number(info.KLNumber);
        row.KLDate = info.KLNumber == 0 ? QString() : info.KLDate;
        row.SaleCount = info.SaleCount;
        // Every cell but FileName is shown.
        row.nulls = 1u << int(KLInfoField::FileName);
        m_directory.appendRow(row);
        last = block;
        if (info.KLNumber == 0)
            break; // the current tape is the last block
        // Skipped after the current tape, because its break ends the loop; progressToEnd below
        // then fills the gauge.
        host.progressStep();
        host.processEvents();
        dev.clock().sleepMs(kBlockPauseMs);
    }
    m_blocksRead = last;
    // Fills the gauge when fewer blocks were read than asked for, for example 3 of 8.
    host.progressToEnd();
    dev.clock().sleepMs(kEndPauseMs);
    return m_ops.finish(0, AutomationOk);
}

int TapeOperations::ReadKLInfoMMClick()
{
    if (m_ops.busy())
        return ResultNotRun;
    BaseSession &s = m_ops.m_session;
    if (cfg::get(s.ini(), cfg::ConfirmRdKLI)
        && !m_ops.m_host.confirm(QStringLiteral("Читать информацию о блоках КЛ ?")))
        return ResultNotRun;
    // The kind's block count is the gauge maximum and the loop bound; for kinds with 0 blocks, the
    // device loop reads nothing and still succeeds.
    const int blocks = directoryBlocks(s.activeKind());
    frameBegin(QStringLiteral("Чтение блоков КЛ"), blocks);
    // The core only appends, so each entry clears the directory before calling it.
    m_directory.clear();
    const int result = ReadKLInfoProc(blocks, false);
    m_ops.m_host.endRun();
    const Message m = resultMessage(OperationCode::ReadKLInfo, result);
    // Success (0) stays silent, and resultMessage leaves the text empty for results it does not
    // describe.
    if (result > 0 && !m.text.isEmpty())
        m_ops.m_host.showMessage(m);
    return result;
}

// ---------------------------------------------------------------------------
// Tape

QString TapeOperations::barcodeOfRow(QString code) const
{
    // With Calc_CRC_EAN13 on, codes of 10 to 12 characters go through CompleteEan13; with it off,
    // a 13-character code loses its last character. Codes of any other length pass unchanged.
    if (m_calcEan13) {
        if (code.size() >= 10 && code.size() <= 12)
            CompleteEan13(code);
    } else if (code.size() == 13) {
        code.chop(1);
    }
    return code;
}

// Builds a line from the device's current KLRecord; index is 0-based, so record 0 becomes row 1.
KLRow TapeOperations::runningTapeRow(const TDevice &dev, int index) const
{
    const TKLRecord &rec = dev.KLRecord;
    const DeviceConfig &config = m_ops.m_session.activeConfig();
    KLRow row = emptyRow<KLRow>();
    using F = KLField;
    // Time, Name and the other fields not listed stay null; mergeCheckTotal may fill Time later.
    filled(row, {F::Number, F::NumInBase, F::CashierNo, F::Section, F::Date, F::PrRet, F::Credit, F::AddSumTag,
                 F::SubSumTag, F::TaraTag, F::AnnTag, F::KLNo, F::CheckNo, F::Kol, F::Price, F::Sum, F::Nalog,
                 F::NN, F::BarCode, F::Discount, F::DeviceNum, F::DeviceName});
    row.Number = index + 1;
    row.NumInBase = rec.NumInBase;
    row.CashierNo = rec.CashierNo;
    row.Section = rec.Section;
    row.Date = rec.DateTime;
    row.PrRet = prRetText(rec.PrRet);
    row.Credit = rec.Credit != 0;
    row.AddSumTag = rec.AddSumTag != 0;
    row.SubSumTag = rec.SubSumTag != 0;
    row.TaraTag = rec.TaraTag != 0;
    row.AnnTag = rec.AnnTag != 0;
    row.KLNo = rec.KLNo;
    row.CheckNo = rec.CheckNo;
    row.Kol = rec.Kol;
    row.Price = money(rec.Price);
    row.Sum = money(rec.Sum);
    row.Nalog = rec.Nalog;
    row.NN = rec.NN;
    row.BarCode = barcodeOfRow(rec.BarCode);
    row.Discount = rec.Discount;
    // Every row carries the active configuration's device number and user string.
    row.DeviceNum = config.DeviceNum;
    row.DeviceName = config.UserString;
    // Only a sum-only line (price 0, positive sum) on a NoComma check-total kind is scaled; for
    // example, a sum of 7 shows as 700.
    if (checkTotalKind(dev.Kind) && dev.NoComma && rec.Price == 0 && rec.Sum > 0)
        row.Sum = money(rec.Sum * kNoKopecksFactor);
    return row;
}

// Folds a check-total record into the lines already read. For example, with 10 lines and NumInBase
// 3, rows 9, 8 and 7 are visited, and only those whose CheckNo matches the total change. A
// negative NumInBase visits no row.
void TapeOperations::mergeCheckTotal(const TKLRecord &total)
{
    // The items of the check sit right above its total: as many rows as the
    // total counts, never beyond the first row.
    const int first = std::max(0, m_lines.size() - std::max(total.NumInBase, 0));
    // Discount is taken as a percentage of each line's sum.
    const double percent = total.Discount;
    for (int i = m_lines.size() - 1; i >= first; --i) {
        KLRow row = m_lines.row(i);
        if (row.CheckNo != total.CheckNo)
            continue;
        filled(row, {KLField::KLNo, KLField::CashierNo, KLField::Date, KLField::Time, KLField::Credit,
                     KLField::AnnTag, KLField::Discount, KLField::SumDisc});
        row.KLNo = total.KLNo;
        row.CashierNo = total.CashierNo;
        // The date comes from the last date line read, not from the total, and is empty until a
        // date line appears.
        row.Date = m_dateText;
        row.Time = total.DateTime;
        row.Credit = total.Credit != 0;
        row.AnnTag = total.AnnTag != 0;
        // Zeroed first, so the line keeps no discount when the total carries no percentage.
        row.Discount = 0;
        row.SumDisc = 0;
        if (percent != 0) {
            row.Discount = percent;
            // For example, a sum of 250.00 with 10 percent gives SumDisc 25.00 and a sum of
            // 275.00; a negative percentage lowers the sum.
            row.SumDisc = tape::roundTwoDecimals(row.Sum.toDouble() / 100.0 * percent);
            row.Sum = money(tape::roundTwoDecimals(row.Sum.toDouble() + row.SumDisc));
        }
        m_lines.setRow(i, row);
    }
    // Scrolls to the last line, where the merged check ends.
    m_ops.m_host.showTapeRow(TapeTable::Lines, m_lines.size() - 1);
}

int TapeOperations::readRunningTape(TDevice &dev)
{
    OperationHost &host = m_ops.m_host;
    const int kind = dev.Kind;
    // Kinds 9, 15 and 18 must first pass a connection check; a failure ends as a link error (2).
    if (oneOf(kind, {9, 15, 18}) && !deviceCall([&] { return dev.CheckConnection(); }))
        return tapeFinish(2, AutomationExchangeFailed);
    // "ДОРК - 52" speaks one of two link variants; the connection check finds
    // which one (its result is always false, the error code tells).
    if (kind == 10) {
        dev.CheckConnection();
        if (ExchangeError != 0)
            return tapeFinish(2, AutomationExchangeFailed);
    }
    // A version of "-1" or "0150" stops the read with result 4 and automation code 10.
    if (const QString *version = tapeVersion(dev);
        version && (*version == QLatin1String("-1") || *version == QLatin1String("0150")))
        return tapeFinish(4, kAutomationOldFirmware);
    if (!deviceCall([&] { return dev.ReadKLCount(); }))
        return tapeFinish(2, AutomationExchangeFailed);
    // KLCount is both the loop bound and the gauge maximum.
    const int count = dev.KLCount;
    host.setProgressMaximum(count);
    // Read once per run; the date is reset, so lines before the first date line get none.
    m_calcEan13 = cfg::get(m_ops.m_session.ini(), cfg::CalcCrcEan13);
    m_dateText.clear();

    for (int index = 0; index < count; ++index) {
        // A stop request ends the loop but still finishes with 0, keeping the lines read so far.
        if (m_ops.stopping())
            break;
        // Records are numbered from 0 here, while the block tape numbers them from 1.
        dev.KLRecordNo = index;
        if (!deviceCall([&] { return dev.ReadKLRecord(); }))
            return tapeFinish(2, AutomationExchangeFailed);
        // On kinds 9 and 18, KLEnd ends the tape before count is reached; the gauge is filled.
        if (checkTotalKind(kind) && dev.KLEnd) {
            host.progressToEnd();
            break;
        }
        const TKLRecord &rec = dev.KLRecord;
        // Kinds 10 and 15 keep every record; other kinds drop records whose KLNo, Price and Sum
        // are all zero, and on kinds 9 and 18 those records are date lines.
        if (oneOf(kind, {10, 15}) || rec.KLNo != 0 || rec.Price != 0 || rec.Sum != 0) {
            m_lines.appendRow(runningTapeRow(dev, index));
            if (checkTotalKind(kind) && dev.KLReceipt) {
                // The total itself is no line of the tape; it completes the
                // lines of its check.
                m_lines.removeRowAt(m_lines.size() - 1);
                mergeCheckTotal(rec);
            }
        } else if (checkTotalKind(kind)) {
            // A date line: its digits carry the date of the lines that follow.
            QString text = rec.BarCode;
            // For example, "51224" becomes "051224", and dots at 4 and then 2 give "05.12.24"; the
            // later position goes in first so the earlier index still holds. Other lengths are
            // kept as they are.
            if (text.size() == 5)
                text.prepend(QLatin1Char('0'));
            if (text.size() == 6) {
                text.insert(4, QLatin1Char('.'));
                text.insert(2, QLatin1Char('.'));
            }
            m_dateText = text;
        }
        host.progressStep();
        host.processEvents();
    }
    // The end pause runs only on the way to success; failures return without it.
    dev.clock().sleepMs(kEndPauseMs);
    return tapeFinish(0, AutomationOk);
}

int TapeOperations::readBlockTape(TDevice &dev, int block, int lines)
{
    OperationHost &host = m_ops.m_host;
    const int kind = dev.Kind;
    const DeviceConfig &config = m_ops.m_session.activeConfig();
    // The block selects which tape the device reads records from and, below, which row of the rate
    // tables applies.
    dev.KLBlockNo = uint8_t(block);
    if (kind == 5) {
        dev.CheckConnection(); // an unknown version only leaves the rates out
        // Rates are read only when the version is known; a failed rate read is a link error (2).
        if (dev.Version5 != QLatin1String("-1") && !deviceCall([&] { return dev.ReadKLRates(); }))
            return tapeFinish(2, AutomationExchangeFailed);
    }
    m_calcEan13 = cfg::get(m_ops.m_session.ini(), cfg::CalcCrcEan13);
    // Blocks outside 1 to 8 are clamped: block 0 uses row 0 and block 12 uses row 7.
    const size_t rateRow = size_t(std::clamp(block, 1, 8) - 1);

    // Records are numbered from 1 up to `lines`, which the operator entry takes from the
    // directory's sale count.
    for (int index = 1; index <= lines; ++index) {
        if (m_ops.stopping())
            break;
        dev.KLRecordNo = index;
        if (!deviceCall([&] { return dev.ReadKLRecord(); }))
            return tapeFinish(2, AutomationExchangeFailed);
        // A copy, so the row keeps this record's values whatever the later device calls change.
        const TKLRecord rec = dev.KLRecord;
        // Records with NumInBase -2 are skipped but still count toward progress.
        if (rec.NumInBase == -2) {
            host.progressStep();
            continue;
        }
        using F = KLField;
        KLRow row = emptyRow<KLRow>();
        filled(row, {F::Number, F::NumInBase, F::BarCode, F::Name, F::Vesi, F::PrRet, F::Sum, F::AddSumTag,
                     F::SubSumTag});
        row.Number = index;
        row.PrRet = rec.PrRet == 1 ? kReturn : kSale;
        row.Sum = money(rec.Sum);
        // NumInBase -1 is a line without a product: there is no product lookup, it shows 0 as its
        // number and "--" as its code.
        if (rec.NumInBase == -1) {
            row.NumInBase = 0;
            row.BarCode = QStringLiteral("--");
            row.Name = QStringLiteral("Свободная сумма");
            // On kind 20 a free sum shows its section, but an add or subtract tag names the line
            // after the tag, blanks PrRet and nulls the section again; AddSumTag wins when both
            // tags are set.
            if (kind == kRegisterKind) {
                filled(row, {F::Section});
                row.Section = rec.Section;
                if (rec.AddSumTag || rec.SubSumTag) {
                    row.Name = rec.AddSumTag ? QStringLiteral("Внесение суммы") : QStringLiteral("Снятие суммы");
                    row.AddSumTag = rec.AddSumTag != 0;
                    row.SubSumTag = rec.SubSumTag != 0;
                    row.PrRet.clear();
                    row.setNull(F::Section);
                }
            }
        } else {
            // Any other number is the product's index on the device: code, name, price, section,
            // TG and Vesi come from there, and only the quantity comes from the record.
            dev.ProductNo = rec.NumInBase;
            if (!deviceCall([&] { return dev.ReadTovar(); }))
                return tapeFinish(2, AutomationExchangeFailed);
            const TTovar &t = dev.Tovar;
            filled(row, {F::Price, F::Section, F::TG, F::Kol});
            row.NumInBase = rec.NumInBase;
            row.BarCode = t.Code;
            row.Name = t.Name.trimmed();
            row.Price = t.Price;
            row.Section = t.Section;
            row.TG = t.TG;
            row.Vesi = t.Vesi == 1;
            row.Kol = rec.Kol;
        }
        if (kind == kRegisterKind) {
            filled(row, {F::Time, F::CashierNo, F::Credit, F::Discount});
            row.Time = rec.DateTime;
            row.CashierNo = rec.CashierNo;
            row.Credit = rec.Credit != 0;
            // A markup record shows its rate number negated; for example, rate 3 with Markup shows
            // -3.
            row.Discount = rec.Markup ? -double(rec.RateNo) : double(rec.RateNo);
        }
        if (kind == 5) {
            filled(row, {F::Credit, F::Nalog, F::Discount});
            row.Credit = rec.Credit != 0;
            // The tax rate comes from the block's row, and only when the record's TaxFlag is set.
            row.Nalog = rec.TaxFlag ? dev.TaxRates[rateRow] : 0.0;
            // Rate numbers beyond the eight columns of the tables have no rate.
            const size_t column = rec.RateNo <= 8 ? rec.RateNo : 0;
            // For example, RateNo 3 in block 2 reads column 3 of row 1, and RateNo 9 falls back to
            // column 0; a markup rate is negated, as on kind 20.
            const double rate = (rec.Markup ? dev.MarkupRates : dev.DiscountRates)[rateRow][column];
            row.Discount = rec.Markup ? -rate : rate;
        }
        // Runs after both branches, so product codes and the "--" code, whose length falls under
        // no rule, pass through it alike.
        row.BarCode = barcodeOfRow(row.BarCode);
        row.DeviceNum = config.DeviceNum;
        row.DeviceName = config.UserString;
        m_lines.appendRow(row);
        host.progressStep();
        host.processEvents();
    }
    dev.clock().sleepMs(kEndPauseMs);
    return tapeFinish(0, AutomationOk);
}

int TapeOperations::ReadKlProc(int block, bool automatic, int lines)
{
    if (m_ops.busy())
        return ResultNotRun;
    if (!m_ops.beginCore(OperationCode::ReadKL))
        return ResultNotRun;
    m_ops.m_state.ResultText.clear();
    BaseSession &s = m_ops.m_session;
    TDevice &dev = s.activeDevice();
    ExternalParts &parts = *m_ops.m_parts;
    // Resets the device's loaded block before any path runs.
    dev.LoadedBlock = -1;
    dev.Block = TTovar28{};

    if (m_ops.ceServes(dev)) {
        QString text;
        if (!parts.ceReadTape(dev, m_directory, m_lines, int(OperationCode::ReadKL), block, automatic, text)) {
            m_ops.m_state.ResultText = text;
            // The CE path ends through tapeFinish, so the grids are re-enabled; its failure
            // reports AutomationExchangeFailed.
            return tapeFinish(14, AutomationExchangeFailed);
        }
        return tapeFinish(0, AutomationOk);
    }

    // As in the directory read, a terminal in card mode goes on without its port.
    const bool cardMode = dev.Kind == kTerminalKind && s.cardMode();
    if (!m_ops.reopenPort(dev) && !cardMode)
        return dev.Kind == kTerminalKind ? tapeFinish(15, AutomationTerminalFailed)
                                         : tapeFinish(1, AutomationExchangeFailed);
    if (dev.Kind == kTerminalKind) {
        const bool ok = parts.terminalReadKL(dev, s, m_ops.m_host, m_directory, block, m_lines);
        return ok ? tapeFinish(0, AutomationOk) : tapeFinish(15, AutomationTerminalFailed);
    }
    // Running tapes are read whole and ignore `block` and `lines`; every other kind reads one
    // block.
    if (runningTapeKind(dev.Kind))
        return readRunningTape(dev);
    return readBlockTape(dev, block, lines);
}

int TapeOperations::ReadKlMMClick(int selectedRow)
{
    if (m_ops.busy())
        return ResultNotRun;
    BaseSession &s = m_ops.m_session;
    OperationHost &host = m_ops.m_host;
    if (cfg::get(s.ini(), cfg::ConfirmRdKL) && !host.confirm(QStringLiteral("Читать выбранную контрольную ленту ?")))
        return ResultNotRun;
    const int kind = s.activeKind();
    // Block kinds need a directory row to read from; running kinds may read with an empty
    // directory, and block and lines then stay 0.
    if (!runningTapeKind(kind) && m_directory.size() == 0) {
        host.showMessage({captions::Information,
                          QStringLiteral("Во вкладке \"Информация о блоках КЛ\" необходимо выбрать контрольную ленту "),
                          MessageIcon::Information, MessageButtons::Ok});
        return ResultNotRun;
    }
    int block = 0, lines = 0;
    if (m_directory.size() > 0) {
        // Out-of-range rows are clamped: -1 takes row 0 (block 1), and 9 with 5 rows takes row 4.
        const int row = std::clamp(selectedRow, 0, m_directory.size() - 1);
        const KLInfoRow &info = m_directory.row(row);
        block = row + 1;
        lines = info.SaleCount;
        // The selection is stored whether or not the read succeeds.
        m_selected = {info.KLNumber, info.KLDate, info.SaleCount};
    }
    // The gauge maximum is the sale count; a running read resets it to KLCount.
    frameBegin(QStringLiteral("Чтение КЛ"), lines);
    m_lines.clear();
    host.setTapeGridsEnabled(false);
    const int result = ReadKlProc(block, false, lines);
    // tapeFinish already re-enables the grids; this covers results that never reach it, such as a
    // refused start.
    host.setTapeGridsEnabled(true);
    host.endRun();
    const Message m = resultMessage(OperationCode::ReadKL, result);
    if (result > 0 && !m.text.isEmpty())
        host.showMessage(m);
    return result;
}

// ---------------------------------------------------------------------------
// Free sums

int TapeOperations::ReadFreeSumProc()
{
    if (m_ops.busy())
        return ResultNotRun;
    OperationState &state = m_ops.m_state;
    // Set before beginCore, so a refused start leaves AutomationOk.
    state.AutomationResult = AutomationOk;
    if (!m_ops.beginCore(OperationCode::ReadFreeSums))
        return ResultNotRun;
    TDevice &dev = m_ops.m_session.activeDevice();
    OperationHost &host = m_ops.m_host;
    // Its own ending instead of the base finish: it closes the port, returns to idle, records the
    // automation code, lets a queued request run and leaves the result in ExchangeError.
    auto end = [&](int result, int automationCode) {
        dev.Port.Close();
        state.Busy = BusyIdle;
        state.Operation = OperationCode::None;
        state.AutomationResult = automationCode;
        m_ops.wakeIfQueued();
        ExchangeError = result;
        return result;
    };

    if (!m_ops.reopenPort(dev))
        return end(1, AutomationExchangeFailed);
    if (!deviceCall([&] { return dev.ReadFreeSums(); }))
        return end(2, AutomationExchangeFailed);

    // The frame opens only after the device has answered, so port and link failures end with no
    // frame shown.
    host.progressBegin(kFreeSumGauge);
    host.beginRun(QStringLiteral("Чтение сумм"), true, false);
    // For NoComma check-total kinds, raw values are scaled by 100; for example, raw 345 becomes
    // 34500.
    const bool noKopecks = checkTotalKind(dev.Kind) && dev.NoComma;
    // Kind 5 reports 16 sections and the others 8, while the gauge maximum stays 16.
    const int sections = freeSumSections(dev.Kind);
    for (int i = 0; i < sections; ++i) {
        const TFreeSum &sum = dev.FreeSums[size_t(i)];
        FreeSumRow row;
        row.Section = sum.Section;
        row.SaleSum = noKopecks ? Currency::fromRaw(sum.SaleSum.raw() * kNoKopecksFactor) : sum.SaleSum;
        row.RetSum = noKopecks ? Currency::fromRaw(sum.RetSum.raw() * kNoKopecksFactor) : sum.RetSum;
        m_freeSums.appendRow(row);
        host.progressStep();
        dev.clock().sleepMs(kBlockPauseMs);
    }
    host.showTapeRow(TapeTable::FreeSums, 0);
    host.runFinished();
    host.endRun();
    return end(0, AutomationOk);
}

int TapeOperations::FreeSumMMClick()
{
    if (m_ops.busy())
        return ResultNotRun;
    OperationHost &host = m_ops.m_host;
    if (cfg::get(m_ops.m_session.ini(), cfg::ConfirmFreeSum) && !host.confirm(QStringLiteral("Читать свободные суммы ?")))
        return ResultNotRun;
    m_freeSums.clear();
    const int result = ReadFreeSumProc();
    // Only port (1) and link (2) failures are shown; success and refusal stay silent.
    if (result == 1 || result == 2)
        host.showMessage(resultMessage(OperationCode::ReadFreeSums, result));
    return result;
}

// ---------------------------------------------------------------------------
// Clearing

void TapeOperations::beginClearing()
{
    // Busy like every device operation, so that no request uses the port
    // meanwhile.
    m_ops.m_state.Busy = BusyRunning;
    // Clearings skip beginCore; Busy and Operation are set here, and endClearing resets only Busy.
    m_ops.m_state.Operation = OperationCode::None;
}

// Ends every clearing path, success or failure: it closes the port, hands the text and icon to the
// caller when asked, returns to idle and wakes a queued request.
int TapeOperations::endClearing(TDevice &dev, int result, const QString &text, MessageIcon icon, Failure *failure)
{
    OperationHost &host = m_ops.m_host;
    host.runFinished();
    dev.Port.Close();
    // Success passes an empty text, so showFailure then shows nothing.
    if (failure)
        *failure = {text, icon};
    host.endRun();
    m_ops.m_state.Busy = BusyIdle;
    m_ops.wakeIfQueued();
    return result;
}

int TapeOperations::ClearKLProc(bool /*automatic*/, Failure *failure)
{
    if (m_ops.busy())
        return ResultNotRun;
    BaseSession &s = m_ops.m_session;
    OperationHost &host = m_ops.m_host;
    TDevice &dev = s.activeDevice();
    beginClearing();
    // Failures default to the error icon; port failures pass Information instead.
    auto end = [&](int result, const QString &text = QString(), MessageIcon icon = MessageIcon::Error) {
        return endClearing(dev, result, text, icon, failure);
    };

    if (!m_ops.reopenPort(dev) && !(dev.Kind == kTerminalKind && s.cardMode())) {
        const bool terminal = dev.Kind == kTerminalKind;
        return end(terminal ? 15 : 1, terminal ? m_ops.terminalFailureText() : m_ops.portFailureText(),
                   MessageIcon::Information);
    }
    if (oneOf(dev.Kind, {10, 15}))
        dev.CheckConnection(); // finds the variant; the clearing reports the link
    // The frame opens only once the port is ready or card mode applies.
    host.progressBegin(kClearSteps);
    host.beginRun(QStringLiteral("Сброс КЛ"), true, false);
    if (dev.Kind == kTerminalKind) {
        if (!m_ops.m_parts->terminalDeleteKL(dev, s, host))
            return end(15, QStringLiteral("Не удается удалить файл контрольной лены"));
    } else {
        if (!deviceCall([&] { return dev.ClearKL(); }))
            return end(2, texts::LinkError);
        // After ClearKL succeeds, the gauge steps 8 times with 50 ms pauses, about 400 ms in all.
        for (int i = 0; i < kClearSteps; ++i) {
            host.progressStep();
            dev.clock().sleepMs(kBlockPauseMs);
        }
    }
    // The directory and lines are emptied only after a successful clear.
    m_directory.clear();
    m_lines.clear();
    return end(0);
}

int TapeOperations::ClearKLMMClick()
{
    if (m_ops.busy())
        return ResultNotRun;
    if (cfg::get(m_ops.m_session.ini(), cfg::ConfirmClKL)
        && !m_ops.m_host.confirm(QStringLiteral("Очистить блок контрольных лент ?")))
        return ResultNotRun;
    Failure failure;
    const int result = ClearKLProc(false, &failure);
    // An empty text shows nothing, which covers success and ResultNotRun, where failure stays
    // default.
    showFailure(failure);
    return result;
}

int TapeOperations::ClearFreeSumProc(Failure *failure)
{
    if (m_ops.busy())
        return ResultNotRun;
    OperationHost &host = m_ops.m_host;
    TDevice &dev = m_ops.m_session.activeDevice();
    beginClearing();
    auto end = [&](int result, const QString &text = QString(), MessageIcon icon = MessageIcon::Error) {
        return endClearing(dev, result, text, icon, failure);
    };

    if (!m_ops.reopenPort(dev))
        return end(1, m_ops.portFailureText(), MessageIcon::Information);
    if (!deviceCall([&] { return dev.ClearFreeSums(); }))
        return end(2, texts::LinkError);
    // The frame opens only after the device has cleared, so failures end with no frame shown.
    host.progressBegin(kFreeSumGauge);
    host.beginRun(QStringLiteral("Сброс сумм"), true, false);
    // 16 steps of 50 ms, about 800 ms, after the device has cleared.
    for (int i = 0; i < kFreeSumGauge; ++i) {
        host.progressStep();
        dev.clock().sleepMs(kBlockPauseMs);
    }
    // The free-sum store is emptied only on success.
    m_freeSums.clear();
    return end(0);
}

int TapeOperations::ClearFreeSumMMClick()
{
    if (m_ops.busy())
        return ResultNotRun;
    if (cfg::get(m_ops.m_session.ini(), cfg::ConfirmClFreeSum)
        && !m_ops.m_host.confirm(QStringLiteral("Очистить блок свободных сумм ?")))
        return ResultNotRun;
    Failure failure;
    const int result = ClearFreeSumProc(&failure);
    showFailure(failure);
    return result;
}

void TapeOperations::showFailure(const Failure &failure)
{
    if (!failure.text.isEmpty())
        m_ops.m_host.showMessage({captions::Information, failure.text, failure.icon, MessageButtons::Ok});
}

// ---------------------------------------------------------------------------
// Automation

void TapeOperations::OLEReadKLInfo(int blocks)
{
    // Like the operator entry, it checks busy and clears the store first, but asks nothing, opens
    // no frame and discards the core's return value.
    if (m_ops.busy())
        return;
    m_ops.m_state.StopRequest = false;
    // A negative count gives a gauge of 0.
    m_ops.m_host.progressBegin(std::max(blocks, 0));
    m_directory.clear();
    ReadKLInfoProc(blocks, true);
}

void TapeOperations::OLEReadKL(int block, int lines)
{
    if (m_ops.busy())
        return;
    m_ops.m_state.StopRequest = false;
    m_ops.m_host.progressBegin(std::max(lines, 0));
    // A block outside the directory leaves the previous selection in place, and the read still
    // runs.
    if (block >= 1 && block <= m_directory.size()) {
        const KLInfoRow &info = m_directory.row(block - 1);
        m_selected = {info.KLNumber, info.KLDate, info.SaleCount};
    }
    m_lines.clear();
    ReadKlProc(block, true, lines);
}

void TapeOperations::OLEReadFreeSumm()
{
    if (m_ops.busy())
        return;
    // The core appends one row per section, so the store is cleared before each read.
    m_freeSums.clear();
    ReadFreeSumProc();
}

} // namespace kvelto
