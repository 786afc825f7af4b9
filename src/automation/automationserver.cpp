/*
 * Implements the automation members that clients call on the product base, the control tape and
 * the free sums. A member returns 1 or 0 and usually stores a result code in the shared operation
 * state, which GetBaseError and GetBaseErrorMsg read back; most members first refuse with Busy
 * while an operation runs or waits in the queue. Long operations (base reads and writes,
 * accounting, tape blocks, free sums) are posted to BaseOperations and return at once, with the
 * table cursors reset. Device members exchange synchronously through m_functions. The table
 * members move m_cursor over the session range, copy rows to and from the transfer struct
 * `values`, and tell the window through the optional callbacks in `view`.
 */
#include "automation/automationserver.h"

#include "services/ceparts.h"

#include "core/basetable.h"
#include "core/config.h"
#include "core/shelflife.h"
#include "exchange/celink.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/ceparts.h"
#include "services/devicecall.h"
#include "services/fingerprints.h"
#include "services/tapeoperations.h"

#include <algorithm>
#include <optional>

namespace kvelto {

namespace automation {

// The array is indexed by result code, so its order has to match the codes up to LastCode; a code
// outside 0..LastCode gives an empty string.
QString errorText(int code)
{
    static const char *const texts[LastCode + 1] = {
        "Операция завершена успешно",
        "Kvelto недоступен",
        "Kvelto доступен",
        "Неверный диапазон базы",
        "Нет связи с удаленной базой",
        "Неверный номер ДОРК",
        "Неверный номер отдела",
        "Неверный формат цены",
        "Достигнут конец таблицы",
        "Неверное начальное значение базы",
        "Неверный тип прибора",
        "Неверный номер ККМ",
        "Неверное значение удаленной базы",
        "Несуществующий слот КЛ",
        "Неверный номер товара",
        "Неверный признак весов",
        "Неверная товарная группа",
        "Не прочитаны данные о свободных суммах по отделам",
        "Неверный номер базы",
        "На ККМ необходимо закрыть смену",
        "Неверное значение группового кода",
        "Неверное значение типа товара",
        "Неверное значение срока годности",
        "Неверное значение массы тары",
        "Неверный номер клавиши",
        "Ошибка при работе с Kvelto CE",
        "Ошибка драйвера терминала Терминал-ZT01",
        "Не удалось загрузить библиотеку Larm_TCP_Dll.dll",
        "Неизвестная ошибка весов (Pirn Larm)",
        "PLU принята весами, но не понята",
        "В весах нет свободной памяти, PLU не загружена",
        "Не установлено соединение с весами",
        "Нет готовности весов к обмену",
        "Нет ответа от весов на отправленную PLU",
    };
    return code >= 0 && code <= LastCode ? QString::fromUtf8(texts[code]) : QString();
}

} // namespace automation

using namespace automation;

namespace {

constexpr int kLabelScaleKind = 7;
constexpr int kTerminalKind = 17;
constexpr int kMaxKind = 26;
constexpr int kCaptionLength = 50;
constexpr int kIpAddressLength = 255;
constexpr int kAlcCodeLength = 5;
constexpr int kTgMax = 100;
constexpr int kHotKeyMax = 63;
constexpr int kHotKeyProductMax = 999;
constexpr double kTareMax = 5.0;
// Prices as raw ten-thousandths: 9 999 999.99 and 999 999.99.
constexpr int64_t kPriceMax = 99'999'999'900;
constexpr int64_t kLabelPriceMax = 9'999'999'900;

// The largest last number SetRange accepts for a kind; none: the table's end.
int rangeLimit(int kind)
{
    // A kind listed in a group gets that group's last number: kind 11 gives 12288, kind 20 gives
    // 9999. A kind in no group, such as 6, gets BaseTable::RowCount.
    struct Limit {
        std::array<int, 3> kinds; // -1: unused
        int last;
    };
    static constexpr Limit limits[] = {
        {{0, 1, -1}, 4096}, {{2, 3, 11}, 12288}, {{4, -1, -1}, 4000}, {{5, -1, -1}, 11234},
        {{8, -1, -1}, 200}, {{9, 18, -1}, 25000}, {{10, 17, 20}, 9999},
    };
    for (const Limit &l : limits)
        if (std::find(l.kinds.begin(), l.kinds.end(), kind) != l.kinds.end())
            return l.last;
    return BaseTable::RowCount;
}

int flag(bool b) { return b ? 1 : 0; }

// A text cut to the length of its table field.
QString fit(const QString &text, BaseField field)
{
    const int max = baseFieldInfo(field).maxLength;
    // A maxLength of 0 or less means the field has no limit, and the text is kept whole.
    return max > 0 ? text.left(max) : text;
}

} // namespace

AutomationServer::AutomationServer(BaseOperations &ops, TapeOperations &tape, RowStore<KLInfoRow> &directory,
                                   RowStore<KLRow> &lines, RowStore<FreeSumRow> &freeSums)
    : m_ops(ops), m_session(ops.session()), m_tape(tape), m_directory(directory), m_lines(lines),
      m_freeSums(freeSums), m_functions(ops, ops.host())
{
}

AutomationServer::~AutomationServer() = default;

// ---------------------------------------------------------------------------
// Results and state

int AutomationServer::setCode(int code)
{
    // The code stays in the shared state until the next member sets it. Members that return 1
    // without calling done (GetBaseParam, SetBaseParam, DisableGrid, EnableGrid, GetFreeSumm)
    // leave the earlier code visible.
    m_ops.state().AutomationResult = code;
    return code;
}

int AutomationServer::fail(int code)
{
    setCode(code);
    return 0;
}

int AutomationServer::done()
{
    setCode(Ok);
    return 1;
}

bool AutomationServer::busy() const
{
    // Queued requests count as busy too, so a member called right after a request was posted is
    // refused even before that request starts.
    return m_ops.busy() || m_ops.queuedRequests() > 0;
}

int AutomationServer::BaseStatus() const { return busy() ? StateRunning : StateIdle; }

int AutomationServer::GetBaseError() const { return m_ops.state().AutomationResult; }

QString AutomationServer::GetBaseErrorMsg() const { return errorText(GetBaseError()); }

int AutomationServer::GetPercentDone() const
{
    const OperationHost &host = m_ops.host();
    const int64_t maximum = host.progressMaximum();
    const int64_t position = host.progressPosition();
    // With no maximum, the result is 0 before any progress and 100 once the position moves.
    // Otherwise, for example, position 37 of 200 gives 3700 / 200 = 18 percent, clamped to 0..100.
    if (maximum <= 0)
        return position > 0 ? 100 : 0;
    return int(std::clamp<int64_t>(position * 100 / maximum, 0, 100));
}

void AutomationServer::StopProcess() { m_ops.StopButtonClick(); }

int AutomationServer::BeginBase() const { return m_session.RangeBegin; }
int AutomationServer::EndBase() const { return m_session.RangeEnd; }
int AutomationServer::ActiveBaseNo() const { return m_session.activeBase(); }
int AutomationServer::SlotKLCount() const { return m_tape.blocksRead(); }

// ---------------------------------------------------------------------------
// Bases and range

int AutomationServer::SetRange(int first, int last)
{
    if (busy())
        return fail(Busy);
    // Refused when the kind is the label scale, when a terminal range does not start at 1, when
    // first is below 1, when last is before first, or when last passes rangeLimit: for kind 4,
    // 1..4000 is accepted and 1..4001 refused.
    const int kind = m_session.activeKind();
    // The label scale's range follows its label format.
    if (kind == kLabelScaleKind || (kind == kTerminalKind && first != 1) || first <= 0 || last > rangeLimit(kind)
        || last < first)
        return fail(BadRange);
    // The table cursor goes back to the new range's first number, so GetNext and AddTovar start
    // from there.
    m_session.setRange(first, last);
    m_cursor = first;
    if (view.rangeApplied)
        view.rangeApplied();
    return done();
}

int AutomationServer::SelectBase(int base)
{
    if (busy())
        return fail(Busy);
    // Bases are numbered from 1 and index configs at base - 1; a base whose config is not Used is
    // refused.
    if (base < 1 || base > MaxBases || !m_session.configs()[size_t(base - 1)].Used)
        return fail(BadBase);
    m_session.switchBase(base); // the old base's mirror saved, the new one applied
    m_cursor = m_session.RangeBegin;
    if (view.baseSelected)
        view.baseSelected();
    return done();
}

int AutomationServer::GetMaxRange()
{
    // ExchangeError is saved and restored, so the size query leaves no exchange error for later
    // members to see.
    const int error = ExchangeError;
    const int size = m_session.activeDevice().MaxProductNo();
    ExchangeError = error;
    return size;
}

int AutomationServer::GetBaseParam(int base)
{
    if (base < 1 || base > MaxBases)
        return fail(BadBase);
    const DeviceConfig &c = m_session.configs()[size_t(base - 1)];
    values.bsDeviceType = c.Kind;
    values.bsDeviceNum = c.DeviceNum;
    values.bsKkmNum = c.KKMNum;
    values.bsPort = c.ComNum;
    values.bsCaption = c.UserString;
    values.bsEnabled = flag(c.Used);
    // As in GetMaxRange, reading the size does not change ExchangeError.
    const int error = ExchangeError;
    values.bsMaxSize = m_session.Devices[size_t(base)].MaxProductNo();
    ExchangeError = error;
    return 1;
}

int AutomationServer::SetBaseParam(int base, int enabled, int kind, const QString &caption, int deviceNum,
                                   int kkmNum, int port, int baudRate)
{
    if (busy())
        return fail(Busy);
    if (base < 1 || base > MaxBases)
        return fail(BadBase);
    if (kind < 0 || kind > kMaxKind)
        return fail(BadKind);
    DeviceConfig &c = m_session.configs()[size_t(base - 1)];
    c.Used = enabled != 0;
    c.Kind = kind;
    c.UserString = caption.left(kCaptionLength);
    c.DeviceNum = deviceNum;
    c.KKMNum = kkmNum;
    c.ComNum = port;
    c.BaudRate = baudRate;
    // The IP address comes from values.bsIPAddress, which the client sets before the call, and not
    // from a parameter.
    c.IPAddress = values.bsIPAddress.left(kIpAddressLength);
    m_session.Devices[size_t(base)].applyConfig(c);
    // The active base changed under the window: its panels and, for a
    // terminal, the terminal module's object follow.
    if (base == m_session.activeBase() && view.baseSelected)
        view.baseSelected();
    return 1;
}

// ---------------------------------------------------------------------------
// Asynchronous operations


int AutomationServer::startRequest(AutomationRequest request, int gaugeMaximum, const QString &statusText,
                                   bool showIndicators, int first, int second)
{
    OperationHost &host = m_ops.host();
    // Clears any earlier stop request, so a stop aimed at the previous operation does not end this
    // one at its start.
    m_ops.state().StopRequest = false;
    if (m_ceParts) {
        // The CE date and delete-after-read flag are copied from the transfer values before
        // posting, so the operation sees the values the client last set.
        m_ceParts->CEDateTime = values.CEDateTime;
        m_ceParts->CEDelFileAfterRead = values.CEDelFileAfterRead;
    }
    host.progressBegin(gaugeMaximum);
    if (!statusText.isEmpty()) {
        // The window's frame of a run; the finishing step takes it down.
        host.beginRun(statusText, showIndicators, true);
        host.endRun();
    }
    // A refused post is reported as Busy; the callers then return 0 as well.
    if (!m_ops.postRequest(request, first, second))
        return fail(Busy);
    // The operation ends on the first row of each table it fills.
    m_cursor = m_session.RangeBegin;
    m_blockCursor = 0;
    m_lineCursor = 0;
    return 1;
}

void AutomationServer::copyCeError()
{
    // With a CE link, its own error code and text are kept; without one, the global exchange error
    // and its text are kept.
    if (CeLink *link = m_session.environment().ceLink) {
        m_ceError = link->LastErrorCode();
        m_ceErrorText = link->LastErrorText();
    } else {
        m_ceError = ExchangeError;
        m_ceErrorText = exchangeErrorText(ExchangeError);
    }
}

int AutomationServer::labelScaleRead()
{
    // The label scale's format read first; the active base is re-applied,
    // its range following the format.
    if (m_session.activeKind() != kLabelScaleKind)
        return Ok;
    return m_ops.readLabelScaleSettings() ? Ok : NoLink;
}

int AutomationServer::startBaseOperation(AutomationRequest request, std::initializer_list<int> refusedKinds,
                                         const QString &statusText, bool ceHides, const std::function<int()> &prepare)
{
    if (busy())
        return fail(Busy);
    // Refused kinds fail with NotSupported before prepare, so nothing touches the device for them.
    if (oneOf(m_session.activeKind(), refusedKinds))
        return fail(NotSupported);
    // Any code prepare returns other than Ok becomes the member's result, and no request is
    // posted.
    if (prepare) {
        const int code = prepare();
        if (code != Ok)
            return fail(code);
    }
    // With ceHides, the indicators are hidden when the CE link serves the active device.
    const bool shown = !(ceHides && m_ops.ceServes(m_session.activeDevice()));
    // The gauge maximum is the range length: a range of 1..4096 gives 4095.
    if (!startRequest(request, m_session.RangeEnd - m_session.RangeBegin, statusText, shown))
        return 0;
    return done();
}

int AutomationServer::ReadBase()
{
    return startBaseOperation(AutomationRequest::ReadBase, {}, QStringLiteral("Чтение базы"), true,
                              [this] { return labelScaleRead(); });
}

int AutomationServer::WriteBase()
{
    return startBaseOperation(AutomationRequest::WriteBase, {}, QStringLiteral("Запись базы"), false,
                              [this] { return writePreparation(); });
}

int AutomationServer::WriteChanged()
{
    return startBaseOperation(AutomationRequest::WriteChanged, {}, QStringLiteral("Запись изменений"), false,
                              [this] { return writePreparation(); });
}

int AutomationServer::GetChangedCount()
{
    // While an operation runs, what the device holds is changing: -1.
    if (busy()) {
        // Returns -1 instead of 0, so a busy state cannot be mistaken for zero changed products.
        fail(Busy);
        return -1;
    }
    setCode(Ok);
    // The count of products to send comes from the same plan used for writing changed products,
    // computed with or without the CE link as the device is served.
    return planChangedWrite(m_session, m_ops.ceServes(m_session.activeDevice())).toSend;
}

int AutomationServer::writePreparation()
{
    const int kind = m_session.activeKind();
    // The label scale's settings are written before its base; a failure there is NoLink.
    if (kind == kLabelScaleKind && !m_ops.writeLabelScaleSettings())
        return int(NoLink);
    // The registers take no new base while their shift is open.
    if (oneOf(kind, {6, 8, 16, 20})) {
        // Any shift state other than 0 stops the write: 1 gives ShiftOpen, any other value NoLink.
        const int shift = m_ops.shiftState();
        if (shift != 0)
            return int(shift == 1 ? ShiftOpen : NoLink);
    }
    if (m_ops.ceServes(m_session.activeDevice())) {
        QString text;
        if (!m_ops.prepareCeWrite(text)) {
            copyCeError();
            // The link's own text wins; the text prepareCeWrite filled in is used only when the
            // link gives none.
            if (m_ceErrorText.isEmpty())
                m_ceErrorText = text;
            return int(CeFailed);
        }
    }
    return int(Ok);
}

int AutomationServer::ReadUchet()
{
    return startBaseOperation(AutomationRequest::ReadUchet, {17, 21, 22}, QStringLiteral("Чтение учета"), true,
                              [this] { return labelScaleRead(); });
}

int AutomationServer::ClearUchet()
{
    return startBaseOperation(AutomationRequest::ClearUchet, {6, 7, 17, 21, 22}, QStringLiteral("Сброс учета"),
                              false);
}

int AutomationServer::ReadBlockKL()
{
    if (busy())
        return fail(Busy);
    const int kind = m_session.activeKind();
    if (oneOf(kind, {0, 1, 4, 6, 7, 9, 10, 15, 21, 22}))
        return fail(NotSupported);
    // The block count serves both as the gauge maximum and as the request's first argument.
    const int blocks = TapeOperations::directoryBlocks(kind);
    const bool shown = !m_ops.ceServes(m_session.activeDevice());
    if (!startRequest(AutomationRequest::ReadKLInfo, blocks, QStringLiteral("Чтение блоков КЛ"), shown, blocks))
        return 0;
    return done();
}

int AutomationServer::ReadKL(int slot)
{
    if (busy())
        return fail(Busy);
    const int kind = m_session.activeKind();
    if (oneOf(kind, {0, 1, 4, 6, 7, 21, 22}))
        return fail(NotSupported);
    // The kinds keeping one running tape read it whole, whatever the slot.
    if (slot <= 0 || (!TapeOperations::runningTapeKind(kind) && slot > m_directory.size()))
        return fail(NoSlot);
    // The line count for the gauge comes from the directory's SaleCount for the slot; a
    // running-tape slot beyond the directory gets 0.
    const int lines = slot <= m_directory.size() ? m_directory.row(slot - 1).SaleCount : 0;
    const bool shown = !m_ops.ceServes(m_session.activeDevice());
    // The tape grids stay disabled while the read runs; they are enabled again here only when
    // posting fails.
    m_ops.host().setTapeGridsEnabled(false);
    if (!startRequest(AutomationRequest::ReadKL, lines, QStringLiteral("Чтение КЛ"), shown, slot, lines)) {
        m_ops.host().setTapeGridsEnabled(true);
        return 0;
    }
    return done();
}

int AutomationServer::ReadFreeSumm()
{
    if (busy())
        return fail(Busy);
    // With an empty status text, startRequest skips the window's run frame.
    if (!oneOf(m_session.activeKind(), {5, 9, 18}))
        return fail(NotSupported);
    // The core shows its own progress; the code stays as it was.
    return startRequest(AutomationRequest::ReadFreeSums, 0, QString(), true);
}

// ---------------------------------------------------------------------------
// Synchronous device members

int AutomationServer::exchange(const std::function<bool(TDevice &)> &call)
{
    // ResultNotRun means the exchange did not start and maps to Busy; 0 is success, and any other
    // result maps to NoLink.
    const int result = m_functions.exchange(call);
    if (result == ResultNotRun)
        return fail(Busy);
    return result == 0 ? done() : fail(NoLink);
}

int AutomationServer::ClearBlockKL()
{
    if (busy())
        return fail(Busy);
    if (oneOf(m_session.activeKind(), {0, 1, 4, 6, 7, 21, 22}))
        return fail(NotSupported);
    const int result = m_tape.ClearKLProc(true);
    if (result == ResultNotRun)
        return fail(Busy);
    // A clear result of 15 maps to TerminalFailed; other non-zero results map to NoLink.
    if (result == 15)
        return fail(TerminalFailed);
    return result == 0 ? done() : fail(NoLink);
}

int AutomationServer::ClearFreeSumm()
{
    if (busy())
        return fail(Busy);
    if (!oneOf(m_session.activeKind(), {5, 9, 18}))
        return fail(NotSupported);
    const int result = m_tape.ClearFreeSumProc();
    if (result == ResultNotRun)
        return fail(Busy);
    return result == 0 ? done() : fail(NoLink);
}

int AutomationServer::BlockKeyboardKKM(int lock)
{
    if (busy())
        return fail(Busy);
    if (oneOf(m_session.activeKind(), {2, 3, 5, 7, 9, 10, 11, 18}))
        return fail(NotSupported);
    // Only lock == 1 locks; any other value unlocks.
    return exchange([lock](TDevice &dev) { return lock == 1 ? dev.LockBase() : dev.UnlockBase(); });
}

int AutomationServer::ReadLastBarcode()
{
    if (busy())
        return fail(Busy);
    QString code;
    const int value = exchange([&code](TDevice &dev) {
        if (oneOf(dev.Kind, {10, 15}))
            dev.CheckConnection(); // the variant decides the command
        if (!dev.ReadBarCode())
            return false;
        code = dev.LastBarCode;
        return true;
    });
    // The barcode reaches the transfer values only when the read succeeded.
    if (value == 1)
        values.Sh_Code = code;
    return value;
}

int AutomationServer::WriteTovar()
{
    if (busy())
        return fail(Busy);
    const int kind = m_session.activeKind();
    // The row the transfer values make, converted as a base write converts it.
    ProductRow row = initialRow(std::clamp(values.Number, 1, BaseTable::RowCount));
    row.Code = values.Sh_Code;
    row.Name = values.Name;
    row.Price = values.Price;
    row.Section = int16_t(values.Section);
    row.TG = int16_t(values.TovGr);
    row.Vesi = values.PrVes != 0;
    row.WorkingLife = values.WorkingLife;
    row.TovarType = values.TovarType == 1 ? kWeighed : kPiece;
    // Only initialRow got the clamped number (0 becomes 1); the device is addressed with the
    // number as given.
    const int number = values.Number;
    // What the device holds of the product afterwards, for the writes of
    // changed products: the record written, or unknown after a failure.
    std::optional<FingerprintRecorder> recorder;
    const int value = exchange([&](TDevice &dev) {
        RowToRecord(row, kind, dev.Tovar, dev.Label);
        // The fingerprint is taken after conversion and before writing, so what gets recorded
        // describes the record actually sent.
        const uint64_t fingerprint = recordFingerprint(dev);
        if (writesProductByProduct(dev, m_ops.ceServes(dev))) {
            recorder.emplace(m_session, dev);
            recorder->beforeWriting({number});
        }
        dev.ProductNo = number;
        // A single product goes to the device at once, never only into the
        // block buffer of the kinds that write blocks.
        dev.LoadedBlock = -1;
        // Kinds 0, 11 and 18 also flush the block after the write, and the product counts as
        // written only when both steps succeed.
        const bool ok = dev.WriteTovar() && (!oneOf(kind, {0, 11, 18}) || dev.FlushBlock());
        if (recorder)
            ok ? recorder->record(number, fingerprint) : recorder->failed(number);
        return ok;
    });
    // The recorder exists only when the exchange reached the device, and it is saved whether the
    // write succeeded or failed.
    if (recorder)
        recorder->save();
    return value;
}

int AutomationServer::ReadTovar()
{
    if (busy())
        return fail(Busy);
    const int kind = m_session.activeKind();
    const int number = values.Number;
    const bool calcEan13 = cfg::get(m_session.ini(), cfg::CalcCrcEan13);
    ProductRow row = initialRow(std::clamp(number, 1, BaseTable::RowCount));
    const int value = exchange([&](TDevice &dev) {
        dev.LoadedBlock = -1; // read from the device, not from a block read before
        dev.ProductNo = number;
        if (!dev.ReadTovar())
            return false;
        RecordToRow(row, dev.Tovar, dev.Label, kind, calcEan13);
        return true;
    });
    if (value == 1) {
        values.Sh_Code = row.Code;
        values.Name = row.Name;
        values.Price = row.Price;
        values.Section = row.Section;
        values.TovGr = row.TG;
        values.PrVes = flag(row.Vesi);
        values.WorkingLife = row.WorkingLife;
        // A piece product is reported as 0 and any other as 1, matching WriteTovar, which reads 1
        // as weighed.
        values.TovarType = row.TovarType == kPiece ? 0 : 1;
    }
    return value;
}

int AutomationServer::WrKeybParamLm()
{
    if (busy())
        return fail(Busy);
    if (m_session.activeKind() != kLabelScaleKind)
        return fail(NotSupported);
    // The keys come from the window's hot-key table when it provides one, otherwise from the copy
    // kept here.
    const std::vector<uint16_t> keys = keysFromRows(kLabelScaleKind, hotKeys());
    return exchange([&keys](TDevice &dev) { return dev.WriteHotKeys(keys); });
}

int AutomationServer::RdKeybParamLm()
{
    if (busy())
        return fail(Busy);
    if (m_session.activeKind() != kLabelScaleKind)
        return fail(NotSupported);
    std::vector<uint16_t> keys;
    const int value = exchange([&keys](TDevice &dev) { return dev.ReadHotKeys(keys); });
    if (value == 1)
        setHotKeys(rowsFromKeys(kLabelScaleKind, keys));
    return value;
}

// ---------------------------------------------------------------------------
// Product table

int AutomationServer::ClearTable()
{
    if (busy())
        return fail(Busy);
    // A refused clear leaves the cursor where it was.
    if (m_ops.ClearTableProc() == ResultNotRun)
        return fail(Busy);
    m_cursor = m_session.RangeBegin;
    return done();
}

int AutomationServer::SetTop(int)
{
    if (busy())
        return fail(Busy);
    // The argument is ignored; the cursor always returns to the range's first number.
    m_cursor = m_session.RangeBegin;
    return done();
}

ProductRow *AutomationServer::cursorRow()
{
    // Null outside the range or for a number with no table row; this ends every cursor walk.
    if (m_cursor < m_session.RangeBegin || m_cursor > m_session.RangeEnd)
        return nullptr;
    const int r = m_session.table().rowOfNumber(m_cursor);
    return r >= 0 ? &m_session.table().row(r) : nullptr;
}

void AutomationServer::fillFromRow(const ProductRow &row, bool pieceIsOne)
{
    values.Number = row.Number;
    values.Name = row.Name;
    values.Price = row.Price;
    values.Section = row.Section;
    values.Sh_Code = row.Code;
    values.Uchet = row.Uchet;
    values.TovGr = row.TG;
    values.PrVes = flag(row.Vesi);
    values.Name2 = row.Name2;
    values.WorkingLife = row.WorkingLife;
    values.MassOfCont = row.MassOfCont;
    values.GroupCode = int(row.GroupCode);
    values.AlcCode = row.AlcCode;
    values.Volume = row.Volume;
    values.AlcVolume = row.AlcVolume;
    // With pieceIsOne (GetNext), any product that is not weighed reads 1; otherwise
    // (GetNextTovar), any product that is not piece reads 1.
    values.TovarType = pieceIsOne ? flag(row.TovarType != kWeighed) : flag(row.TovarType != kPiece);
    // ExtInfo lines split on CRLF fill the array in order; extra lines are dropped, and missing
    // ones become empty.
    const QStringList lines = row.ExtInfo.isEmpty() ? QStringList() : row.ExtInfo.split(QStringLiteral("\r\n"));
    // Every slot is written, so nothing from the previous row is left behind.
    for (size_t i = 0; i < values.ExtInfo.size(); ++i)
        values.ExtInfo[i] = qsizetype(i) < lines.size() ? lines[qsizetype(i)] : QString();
}

int AutomationServer::GetNext()
{
    if (busy())
        return fail(Busy);
    // Rows with no accounting are passed over.
    while (ProductRow *row = cursorRow()) {
        // The cursor moves past skipped rows too, so a walk never returns to them.
        if (row->Uchet != 0) {
            fillFromRow(*row, true);
            ++m_cursor;
            return done();
        }
        ++m_cursor;
    }
    return fail(EndOfTable);
}

int AutomationServer::GetNextTovar()
{
    if (busy())
        return fail(Busy);
    ProductRow *row = cursorRow();
    if (!row)
        return fail(EndOfTable);
    fillFromRow(*row, false);
    ++m_cursor;
    return done();
}

void AutomationServer::post(int number)
{
    const int r = m_session.table().rowOfNumber(number);
    // Each posted row is validated for the active kind and marks the base as modified before the
    // window is told which row changed.
    validateRow(m_session.table().row(r), r, m_session.activeKind());
    m_session.BaseModified = true;
    if (view.rowPosted)
        view.rowPosted(r);
}

int AutomationServer::fillRow(const QString &name, Currency price, int section, const QString &code,
                              const std::function<int(ProductRow &)> &more)
{
    if (busy())
        return fail(Busy);
    ProductRow *row = cursorRow();
    if (!row)
        return fail(EndOfTable);
    // Sections run from 1 to 16.
    if (section < 1 || section > 16)
        return fail(BadSection);
    // A negative price is refused as well as one above the maximum.
    if (price.raw() < 0 || price.raw() > kPriceMax)
        return fail(BadPrice);
    // The further checks pass before anything is written.
    ProductRow filled = *row;
    if (more) {
        const int code = more(filled);
        if (code != Ok)
            return fail(code);
    }
    filled.Name = fit(name, BaseField::Name);
    filled.Price = price;
    filled.Section = int16_t(section);
    filled.Code = fit(code, BaseField::Code);
    // Price and Section lose their empty marks, so a row that was empty shows them as values.
    for (BaseField f : {BaseField::Price, BaseField::Section})
        filled.setNull(f, false);
    *row = std::move(filled);
    // The cursor moves only after a successful fill, so successive calls fill consecutive numbers.
    post(m_cursor++);
    return done();
}

int AutomationServer::AddTovar(const QString &name, Currency price, int section, const QString &code)
{
    return fillRow(name, price, section, code, {});
}

int AutomationServer::AddTovarA(const QString &name, Currency price, int section, const QString &code, int tg,
                                int vesi, int tovType)
{
    return fillRow(name, price, section, code, [&](ProductRow &row) {
        if (tg < 0 || tg > kTgMax)
            return int(BadGroup);
        if (vesi != 0 && vesi != 1)
            return int(BadScaleFlag);
        if (tovType != 0 && tovType != 1)
            return int(BadProductType);
        row.TG = int16_t(tg);
        row.Vesi = vesi == 1;
        row.TovarType = tovType == 1 ? kWeighed : kPiece;
        // The group code, alcohol code and volumes come from the transfer values set beforehand,
        // not from parameters.
        row.GroupCode = values.TovCode;
        // The alcohol code is cut to five characters and then to its field's length.
        row.AlcCode = fit(values.AlcCode.left(kAlcCodeLength), BaseField::AlcCode);
        row.Volume = values.Volume;
        row.AlcVolume = values.AlcVolume;
        for (BaseField f : {BaseField::TG, BaseField::Vesi, BaseField::GroupCode, BaseField::Volume,
                            BaseField::AlcVolume})
            row.setNull(f, false);
        return int(Ok);
    });
}

int AutomationServer::AddTovarLm(const QString &code, const QString &name1, const QString &name2, Currency price,
                                 const QString &workingLife, double massOfCont, int groupCode, int tovarType,
                                 const std::array<QString, 12> &extInfo)
{
    if (busy())
        return fail(Busy);
    ProductRow *row = cursorRow();
    if (!row)
        return fail(EndOfTable);
    if (groupCode < 0)
        return fail(BadGroupCode);
    if (price.raw() < 0 || price.raw() > kLabelPriceMax)
        return fail(BadPrice);
    if (tovarType != 0 && tovarType != 1)
        return fail(BadProductType);
    // No shelf life given: none ("0").
    const QString life = workingLife.isEmpty() ? QStringLiteral("0") : workingLife;
    if (!validShelfLife(life))
        return fail(BadShelfLife);
    // Written as a negated range test, so a NaN tare is refused too.
    if (!(massOfCont >= 0 && massOfCont <= kTareMax))
        return fail(BadTare);
    row->Code = fit(code, BaseField::Code);
    row->Name = fit(name1, BaseField::Name);
    row->Name2 = fit(name2, BaseField::Name2);
    row->Price = price;
    // The section comes from values.Section, and no range check applies here.
    row->Section = int16_t(values.Section);
    row->WorkingLife = life;
    row->MassOfCont = massOfCont;
    row->GroupCode = groupCode;
    // Here any non-zero type means piece and 0 means weighed, the reverse of AddTovarA.
    row->TovarType = tovarType != 0 ? kPiece : kWeighed;
    // The twelve lines are joined with CRLF, the separator fillFromRow splits on, and the whole
    // text is cut to the field's length.
    row->ExtInfo = fit(QStringList(extInfo.begin(), extInfo.end()).join(QStringLiteral("\r\n")), BaseField::ExtInfo);
    for (BaseField f : {BaseField::Price, BaseField::Section, BaseField::MassOfCont, BaseField::GroupCode})
        row->setNull(f, false);
    post(m_cursor++);
    return done();
}

int AutomationServer::SetPrVes(int number, int prVes)
{
    if (busy())
        return fail(Busy);
    if (number < m_session.RangeBegin || number > m_session.RangeEnd)
        return fail(BadProduct);
    if (prVes != 0 && prVes != 1)
        return fail(BadScaleFlag);
    // The cursor moves to the product, so a later GetNext or AddTovar continues from it rather
    // than from where it was.
    m_cursor = number;
    ProductRow *row = cursorRow();
    row->Vesi = prVes == 1;
    row->setNull(BaseField::Vesi, false);
    post(number);
    return done();
}

int AutomationServer::SetTovGr(int number, int tovGr)
{
    if (busy())
        return fail(Busy);
    if (number < m_session.RangeBegin || number > m_session.RangeEnd)
        return fail(BadProduct);
    if (tovGr < 0 || tovGr > kTgMax)
        return fail(BadGroup);
    m_cursor = number;
    ProductRow *row = cursorRow();
    row->TG = int16_t(tovGr);
    row->setNull(BaseField::TG, false);
    post(number);
    return done();
}

int AutomationServer::DisableGrid()
{
    if (busy())
        return fail(Busy);
    // Returns 1 without setting a result code.
    if (view.setGridAttached)
        view.setGridAttached(false);
    return 1;
}

int AutomationServer::EnableGrid()
{
    if (busy())
        return fail(Busy);
    if (view.setGridAttached)
        view.setGridAttached(true);
    return 1;
}

void AutomationServer::Visible(int show)
{
    if (view.setWindowVisible)
        view.setWindowVisible(show != 0);
}

// ---------------------------------------------------------------------------
// Control tape and free sums

int AutomationServer::SetTopBlockKL()
{
    if (busy())
        return fail(Busy);
    m_blockCursor = 0;
    return done();
}

int AutomationServer::SetTopTovarKL()
{
    if (busy())
        return fail(Busy);
    m_lineCursor = 0;
    return done();
}

int AutomationServer::GetNextBlockKL()
{
    if (busy())
        return fail(Busy);
    if (m_blockCursor < 0 || m_blockCursor >= m_directory.size())
        return fail(EndOfTable);
    // The block cursor moves only when a row was there to read.
    const KLInfoRow &r = m_directory.row(m_blockCursor++);
    values.KLNumber = r.KLNumber.toInt(); // "Текущая" reads 0
    values.KLDate = r.KLDate;
    values.KLKolvo = r.SaleCount;
    return done();
}

int AutomationServer::GetNextTovarKL()
{
    if (busy())
        return fail(Busy);
    if (m_lineCursor < 0 || m_lineCursor >= m_lines.size())
        return fail(EndOfTable);
    const KLRow &r = m_lines.row(m_lineCursor++);
    values.Number = r.NumInBase;
    values.Name = r.Name;
    values.Price = r.Price;
    values.Section = r.Section;
    values.Sh_Code = r.BarCode;
    values.Uchet = r.Kol;
    values.TovGr = r.TG;
    values.PrVes = flag(r.Vesi);
    values.KLNumber = r.KLNo;
    // Only the text "Продажа" counts as no return; any other text reads 1.
    values.PrRet = flag(r.PrRet != QStringLiteral("Продажа"));
    values.SaleSumm = r.Sum;
    values.Credit = flag(r.Credit);
    values.AddSumTag = flag(r.AddSumTag);
    values.SubSumTag = flag(r.SubSumTag);
    values.TaraTag = flag(r.TaraTag);
    values.AnnTag = flag(r.AnnTag);
    values.Nalog = r.Nalog;
    values.Discount = r.Discount;
    values.CashierNo = r.CashierNo;
    values.CheckNumber = r.CheckNo;
    values.SaleDate = r.Date;
    values.SaleTime = r.Time;
    return done();
}

int AutomationServer::GetFreeSumm(int section)
{
    if (busy())
        return fail(Busy);
    const int kind = m_session.activeKind();
    if (!oneOf(kind, {5, 9, 18}))
        return fail(NotSupported);
    if (section < 1 || section > 16)
        return fail(BadSection);
    // Kind 5 needs 16 rows and kinds 9 and 18 need 8; fewer rows means the sums have not been
    // read.
    if (m_freeSums.size() < (kind == 5 ? 16 : 8))
        return fail(NoFreeSums);
    // Kinds 9 and 18 report eight sections.
    if (section > m_freeSums.size())
        return fail(BadSection);
    // For example, kind 9 with 8 rows refuses section 10 as BadSection, and section 3 reads row 2.
    const FreeSumRow &r = m_freeSums.row(section - 1);
    values.SaleSumm = r.SaleSum;
    values.RetSumm = r.RetSum;
    // Returns 1 without setting a result code.
    return 1;
}

// ---------------------------------------------------------------------------
// Hot keys of the label scale

std::vector<HotKeyRow> AutomationServer::hotKeys() const
{
    // The window's table, when the window provides one, wins over the copy kept here.
    return view.hotKeys ? view.hotKeys() : m_hotKeys;
}

void AutomationServer::setHotKeys(const std::vector<HotKeyRow> &rows)
{
    // The kept copy is updated first, so the keys are still held when no window is attached.
    m_hotKeys = rows;
    if (view.setHotKeys)
        view.setHotKeys(rows);
}

int AutomationServer::AddKeybParamLm(int keyNum, int tovNum)
{
    if (busy())
        return fail(Busy);
    if (m_session.activeKind() != kLabelScaleKind)
        return fail(NotSupported);
    if (keyNum < 0 || keyNum > kHotKeyMax)
        return fail(BadKey);
    if (tovNum < 0 || tovNum > kHotKeyProductMax)
        return fail(BadProduct);
    std::vector<HotKeyRow> rows = hotKeys();
    // A key number already present is appended again, not replaced.
    rows.push_back({keyNum, tovNum});
    setHotKeys(rows);
    return done();
}

int AutomationServer::ClearKeybParamLm()
{
    if (busy())
        return fail(Busy);
    if (m_session.activeKind() != kLabelScaleKind)
        return fail(NotSupported);
    setHotKeys({});
    return done();
}

} // namespace kvelto
