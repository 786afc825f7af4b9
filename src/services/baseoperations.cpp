/*
 * Runs the device operations on the active product base: reading and writing products, reading and
 * clearing accounting quantities, and clearing the table. Each core (the …Proc methods) claims the
 * base in beginCore, drives the active TDevice product by product over the session's range while
 * step advances the progress, and leaves through finish. finish runs Sval, which closes the port,
 * saves the mirror, releases the base and wakes any queued requests. Operator entries
 * (…ButtonClick) confirm, check the shift and label settings, wrap the core in runFrame and then
 * show resultMessage. Automation entries call the cores directly or are queued by postRequest and
 * drained by runQueuedRequests. A Cleanup holds the steps each core must undo on every way out.
 */
#include "services/baseoperations.h"

#include "core/config.h"
#include "core/devicekinds.h"
#include "exchange/exchangeerror.h"
#include "exchange/terminallink.h"
#include "services/basesession.h"
#include "services/devicecall.h"
#include "services/externalparts.h"
#include "services/fingerprints.h"
#include "services/operationtexts.h"
#include "services/tapeoperations.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

namespace kvelto {

namespace {

const QString kCeConnecting = QStringLiteral("Подключение к Kvelto CE ...");
const QString kCrLf2 = QStringLiteral("\r\n\r\n");

// The label kinds of the label scale, 0..3.
const QString kLabelKinds[] = {QStringLiteral("Вид A"), QStringLiteral("Вид B"), QStringLiteral("Вид C"),
                               QStringLiteral("Вид D")};
const QString kBarCodeKindNone = QStringLiteral("Вид 0 (не печатается)");
const QString kBarCodeKindPrefix = QStringLiteral("Вид ");

constexpr int kTerminalKind = 17;
constexpr int kLabelScaleKind = 7;
constexpr int kPirnLarmKind = 21;
constexpr int kFtpRegisterKind = 26;
constexpr int kTerminalNoBaseFile = 8; // the terminal's error code: no product file on its card
// Pause after the last product of a successful read or write, before finishing; clearing uses the
// shorter kClearEndPauseMs.
constexpr int kEndPauseMs = 500;
constexpr int kClearEndPauseMs = 100;

// Kinds whose products go through fileLocate/fileRelease and are loaded or handed over as a whole.
bool fileDeviceKind(int kind) { return oneOf(kind, {23, 24, 25}); }
// Kinds whose written products wait in dev's block buffer until FlushBlock sends them.
bool blockBufferKind(int kind) { return oneOf(kind, {0, 11, 18}); }

// Steps that must run on every way out of a core (scale disconnect,
// temporary copies, the card table), latest first.
class Cleanup {
public:
    Cleanup() = default;
    // Not copyable, so no step can be run from two copies.
    Cleanup(const Cleanup &) = delete;
    Cleanup &operator=(const Cleanup &) = delete;
    // Runs whatever steps are left when the core returns without calling run.
    ~Cleanup() { run(); }
    void add(std::function<void()> step) { m_steps.push_back(std::move(step)); }
    // Each step is popped before it is called, so a second run (the end lambda, then the
    // destructor) does nothing more. Steps run latest first: kind 21 adds disconnect, then stop
    // exchange, so the exchange stops before the disconnect.
    void run()
    {
        while (!m_steps.empty()) {
            std::function<void()> step = std::move(m_steps.back());
            m_steps.pop_back();
            step();
        }
    }

private:
    std::vector<std::function<void()>> m_steps;
};

// A row of the range as the table clearing leaves it.
void clearRow(ProductRow &r)
{
    // The product number is left alone; Section goes back to 1 rather than 0.
    r.Code.clear();
    r.Name.clear();
    r.Price = Currency();
    r.Section = 1;
    r.TG = 0;
    r.Vesi = false;
    r.TovarType = kWeighed;
    r.GroupCode = 0;
    r.MassOfCont = 0;
    r.WorkingLife = QStringLiteral("0");
    r.Name2.clear();
    r.ExtInfo.clear();
    r.Uchet = 0;
    r.Volume = Currency();
    r.AlcCode.clear();
    r.AlcVolume = Currency();
    // The numeric fields are marked not null, so they hold the cleared values rather than empty
    // ones.
    for (BaseField f : {BaseField::Price, BaseField::Section, BaseField::TG, BaseField::Vesi, BaseField::GroupCode,
                        BaseField::MassOfCont, BaseField::Uchet, BaseField::Volume, BaseField::AlcVolume})
        r.setNull(f, false);
}

QString cardTablePath(const QString &folder)
{
    QString path = folder;
    // A separator is added only when the folder lacks one: "card" becomes "card/KVELTO.DBF". An
    // empty folder gives "/KVELTO.DBF".
    if (!path.endsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('\\')))
        path += QLatin1Char('/');
    return path + QStringLiteral("KVELTO.DBF");
}

} // namespace

ExternalParts &ExternalParts::none()
{
    // One static instance, used as m_parts by the constructor.
    static ExternalParts parts;
    return parts;
}

bool OperationHost::confirm(const QString &question)
{
    // Only a Yes answer counts as confirmation.
    return showMessage({captions::Confirmation, question, MessageIcon::Question, MessageButtons::YesNo})
        == MessageAnswer::Yes;
}

BaseOperations::BaseOperations(BaseSession &session, OperationHost &host)
    : m_session(session), m_host(host), m_parts(&ExternalParts::none()),
      m_log(session.workFolder().logArchivePath())
{
}

void BaseOperations::WriteToLogFile(const QString &header)
{
    QString error;
    // Failure is shown to the operator and not returned.
    if (!m_log.write(header, m_session.table(), m_session.RangeBegin, m_session.RangeEnd, error))
        m_host.showMessage({captions::Error, error, MessageIcon::Error, MessageButtons::Ok});
}

void BaseOperations::logOperation(const cfg::BoolKey &key, const QString &operationText, const QString &dataLabel)
{
    BaseSession &s = m_session;
    // Nothing is logged unless the key is set. The header holds the active base's string, the
    // operation text with the range, and the data label.
    if (cfg::get(s.ini(), key))
        WriteToLogFile(QStringLiteral("Активная база - ") + s.activeConfig().UserString + QStringLiteral("\r\n")
                       + operationText + QStringLiteral("%1 - %2\r\n").arg(s.RangeBegin).arg(s.RangeEnd) + dataLabel);
}

// ---------------------------------------------------------------------------
// Shared steps

bool BaseOperations::ceServes(const TDevice &dev) const
{
    // Both the session's CE mode and the device's CE flag must be set.
    return m_session.ceMode() && dev.CE;
}

bool BaseOperations::stopping() const
{
    // True for this object's own flag, set by StopButtonClick, or for the host's stop request.
    return m_state.StopRequest || m_host.stopRequested();
}

namespace {

// The label format and shop parameters of the label scale as "ЛМ30" keeps
// them.
TLabelFormat labelFormatFromConfig(const IniFile &ini)
{
    TLabelFormat f;
    const QString labelKind = cfg::get(ini, cfg::LabelKind);
    // An unmatched text leaves the default kind of TLabelFormat.
    for (uint8_t k = 0; k < 4; ++k)
        if (labelKind == kLabelKinds[k])
            f.LabelKind = k;
    // An absent key gives 40, while a present but empty or non-numeric value gives 0.
    if (!ini.hasKey(QString::fromUtf8(cfg::LabelLen.section), QString::fromUtf8(cfg::LabelLen.key)))
        f.LabelLen = 40;
    else
        f.LabelLen = uint8_t(cfg::get(ini, cfg::LabelLen).trimmed().toInt()); // empty or not a number: 0
    f.WeightTovSect = uint8_t(cfg::get(ini, cfg::WeightTovSect));
    f.PieceTovSect = uint8_t(cfg::get(ini, cfg::PieceTovSect));
    const QString barCodeKind = cfg::get(ini, cfg::BarCodeKind);
    // Example: "Вид 5" gives 5, "Вид 12" gives 12, which lies outside 0..11 and becomes 0, and
    // text without digits gives 0. At most three digits are read.
    if (barCodeKind.startsWith(kBarCodeKindPrefix)) {
        // "Вид N" read by its number, whatever follows it.
        QStringView rest = QStringView(barCodeKind).mid(kBarCodeKindPrefix.size());
        qsizetype digits = 0;
        while (digits < rest.size() && digits < 3 && rest[digits] >= u'0' && rest[digits] <= u'9')
            ++digits;
        const int n = rest.left(digits).toInt();
        f.BarCodeKind = uint8_t(n >= 0 && n <= 11 ? n : 0);
    }
    f.DateEnabled = cfg::get(ini, cfg::DateEnabled) ? 1 : 0;
    f.PriceEnabled = cfg::get(ini, cfg::PriceEnabled) ? 1 : 0;
    f.CertEnabled = cfg::get(ini, cfg::CertEnabled) ? 1 : 0;
    // Texts are cut to the format's field widths of 4 and 24 characters.
    f.CertCode = cfg::get(ini, cfg::CertCode).left(4);
    f.Rekl1 = cfg::get(ini, cfg::Rekl1).left(24);
    f.Rekl2 = cfg::get(ini, cfg::Rekl2).left(24);
    f.NotWrite1 = cfg::get(ini, cfg::NotWrite1).left(24);
    f.NotWrite2 = cfg::get(ini, cfg::NotWrite2).left(24);
    return f;
}

} // namespace

bool BaseOperations::beginCore(OperationCode code)
{
    const int base = m_session.activeBase();
    // The base is taken only if not already held. m_baseHeldByCore records that this core took it,
    // so Sval releases only a base the core itself claimed.
    if (m_session.heldBase() != base) {
        if (!m_session.holdBase(base)) {
            m_host.showMessage({captions::Error, BaseSession::baseBusyText(base), MessageIcon::Error, MessageButtons::Ok});
            return false;
        }
        m_baseHeldByCore = true;
    }
    m_state.Busy = BusyRunning;
    m_state.Operation = code;
    // A text a driver put in place of a code's own applies to that failure only.
    resetExchangeErrorTexts();
    m_state.PercentDone = 0;
    m_lastPercent = -1;
    // Applied here so that automation entries, which skip the operator's label steps, also use the
    // stored format.
    applyLabelFormat();
    return true;
}

void BaseOperations::applyLabelFormat()
{
    // The label scale's products follow the format kept in "ЛМ30" (read from
    // the scale or sent to it by the operator entries; the automation entries
    // come here without those steps).
    if (m_session.activeKind() == kLabelScaleKind)
        m_session.activeDevice().LabelFormat = labelFormatFromConfig(m_session.ini());
}

int BaseOperations::finish(int result, int automationCode)
{
    Sval();
    // Set after Sval, so the automation result is read once the core has fully finished.
    m_state.AutomationResult = automationCode;
    // Closing the port in the finishing step reset the code; the caller
    // reads the core's result there.
    ExchangeError = result;
    return result;
}

bool BaseOperations::reopenPort(TDevice &dev)
{
    // Closed first, so the port is opened anew even if an earlier step left it open.
    dev.Port.Close();
    return dev.Port.Open();
}

void BaseOperations::step(const char *hintPrefix, int done, int count)
{
    m_host.progressStep();
    // Example: 3 of 7 done gives 300 / 7 = 42 percent. The 64-bit product keeps done × 100 from
    // overflowing, and count 0 shows 100.
    const int percent = count > 0 ? int(int64_t(done) * 100 / count) : 100;
    m_state.PercentDone = percent;
    if (percent != m_lastPercent) { // the tray hint changes a hundred times, not once per product
        m_lastPercent = percent;
        m_host.setTrayHint(QString::fromUtf8(hintPrefix) + QString::number(percent) + QLatin1Char('%'));
    }
    m_host.processEvents();
}

void BaseOperations::applyDeviceCount(int count)
{
    // What a device says it holds is bounded by the table and the kind.
    const int kindLimit = deviceKind(m_session.activeKind()).selectLimit;
    // Example: a device count of 800, a 500-row table and a kind limit of 300 give the range
    // 1..300. A count of 0 becomes 1, and the final max keeps the range non-empty even for an
    // empty table.
    int n = std::max(count, 1);
    n = std::min(n, m_session.table().rowCount());
    if (kindLimit > 0)
        n = std::min(n, kindLimit);
    m_session.setRange(1, std::max(n, 1));
    m_host.rangeChanged();
}

int BaseOperations::frameGaugeMaximum() const
{
    // Example: range 1..200 gives 199; the FTP kind adds (199 + 1) / 100 + 2 = 4, giving 203.
    int maximum = m_session.RangeEnd - m_session.RangeBegin;
    if (m_session.activeKind() == kFtpRegisterKind)
        maximum += (maximum + 1) / 100 + 2;
    return maximum;
}

void BaseOperations::Sval()
{
    // Order matters: the port is closed and the run ends before the mirror is saved and the base
    // released; the queue is woken last, once Busy is idle.
    m_session.activeDevice().Port.Close();
    m_host.runFinished();
    m_session.SaveMirror();
    if (m_baseHeldByCore)
        m_session.releaseBase();
    m_baseHeldByCore = false;
    m_state.Busy = BusyIdle;
    m_state.Operation = OperationCode::None;
    m_host.setTrayHint(QStringLiteral("Kvelto"));
    wakeIfQueued();
}

// ---------------------------------------------------------------------------
// Read base

int BaseOperations::ReadBaseProc(bool automatic)
{
    if (busy())
        return ResultNotRun;
    if (!beginCore(OperationCode::ReadBase))
        return ResultNotRun;
    m_state.ExtraErrorText.clear();
    m_state.ResultText.clear();

    BaseSession &s = m_session;
    TDevice &dev = s.activeDevice();
    const int kind = dev.Kind;
    Cleanup cleanup;
    // What the device was found to hold, product by product.
    std::optional<FingerprintRecorder> recorder;
    if (writesProductByProduct(dev, ceServes(dev)))
        recorder.emplace(s, dev);
    // Cleanup runs before the fingerprints are saved. A parts error detail is fetched only on
    // failure, and only when no other detail has been set.
    auto end = [&](int result, int automationCode) {
        cleanup.run();
        if (recorder)
            recorder->save();
        if (result != 0 && m_state.ExtraErrorText.isEmpty())
            m_state.ExtraErrorText = m_parts->errorDetail(dev);
        return finish(result, automationCode);
    };

    // The CE companion reads the whole base itself; its failure text goes to ResultText and the
    // result is 14.
    if (ceServes(dev)) {
        m_host.setStatusText(kCeConnecting);
        QString text;
        const bool ok = m_parts->ceRead(dev, s.table(), int(OperationCode::ReadBase), automatic, text);
        m_host.hideStatusText();
        if (!ok) {
            m_state.ResultText = text;
            return end(14, AutomationCeFailed);
        }
        s.BaseModified = true;
        m_host.progressToEnd();
        dev.clock().sleepMs(kEndPauseMs);
        return end(0, AutomationOk);
    }

    // A terminal in card mode reads a file, so a port that fails to open does not stop it.
    const bool cardMode = kind == kTerminalKind && s.cardMode();
    if (!reopenPort(dev) && !cardMode)
        return kind == kTerminalKind ? end(15, AutomationTerminalFailed) : end(1, AutomationExchangeFailed);

    int cardRecords = 0;
    if (kind == kTerminalKind && !cardMode) {
        m_host.setStatusText(QStringLiteral("Открытие базы"));
        int count = 0;
        if (!m_parts->terminalOpenBase(dev, count))
            return end(15, AutomationTerminalFailed);
        // The range shrinks only when the terminal holds fewer products than the range end.
        if (std::max(count, 1) < s.RangeEnd)
            applyDeviceCount(count);
        m_host.setProgressMaximum(s.RangeEnd);
    } else if (cardMode) {
        const QString path = cardTablePath(cfg::get(s.ini(), cfg::PosZT01CardDir));
        // A missing card file and an open failure both give result 15; the card table is closed by
        // cleanup from here on.
        if (!QFile::exists(path) || !m_parts->cardOpen(path, cardRecords))
            return end(15, AutomationTerminalFailed);
        cleanup.add([this] { m_parts->cardClose(); });
    }

    if (kind == kPirnLarmKind) {
        // Cleanup has no disconnect step yet, so a failed connect disconnects here.
        if (!deviceCall([&] { return m_parts->scaleConnect(dev); })) {
            const int code = failureCode();
            m_parts->scaleDisconnect(dev);
            return end(code, AutomationExchangeFailed);
        }
        cleanup.add([this, &dev] { m_parts->scaleDisconnect(dev); });
        if (!deviceCall([&] { return m_parts->scaleBeginExchange(dev); }))
            return end(failureCode(), AutomationExchangeFailed);
        cleanup.add([this, &dev] { m_parts->scaleStopExchange(dev); });
    }

    if (oneOf(kind, {9, 10, 15, 18}))
        dev.CheckConnection(); // refreshes the version or variant; its result does not matter here

    // Kind 13 has its clock set before any product is read; failure gives result 2.
    if (kind == 13 && !deviceCall([&] { return dev.SetClock(QTime::currentTime(), QDate::currentDate()); }))
        return end(2, AutomationExchangeFailed);

    if (fileDeviceKind(kind)) {
        if (!deviceCall([&] { return m_parts->fileLocate(dev); }))
            return end(failureCode(), AutomationExchangeFailed);
        cleanup.add([this, &dev] { m_parts->fileRelease(dev); });
        // Only kind 23 shows the load progress.
        const ProgressProc progress = [this, kind](int maximum, int position) {
            if (kind == 23) {
                m_host.setProgressMaximum(maximum);
                m_host.setProgressPosition(position);
            }
        };
        if (!deviceCall([&] { return m_parts->fileLoadProducts(dev, progress); }))
            return end(kind == 23 ? 2 : failureCode(), AutomationExchangeFailed);
        int count = 0;
        if (!deviceCall([&] { return m_parts->fileProductCount(dev, count); }))
            return end(kind == 23 ? 26 : failureCode(), AutomationExchangeFailed);
        // The range then follows the number of products the file holds.
        applyDeviceCount(count);
        m_host.progressBegin(frameGaugeMaximum());
    } else if (kind == kFtpRegisterKind) {
        m_host.setBusyCursor(true);
        int count = 0;
        const bool ok = deviceCall([&] { return m_parts->ftpFetchProducts(dev, count); });
        m_host.setBusyCursor(false);
        if (!ok)
            return end(failureCode(), AutomationExchangeFailed);
        applyDeviceCount(count);
        m_host.progressBegin(frameGaugeMaximum());
    }

    // Resets the device's block state before the loop, so no block from an earlier run is treated
    // as loaded.
    dev.LoadedBlock = -1;
    dev.Block.fill(TTovar{});
    const bool calcEan13 = cfg::get(s.ini(), cfg::CalcCrcEan13);
    BaseTable &table = s.table();
    const int first = s.RangeBegin;
    const int last = s.RangeEnd;
    const int count = last - first + 1;

    for (int i = first; i <= last; ++i) {
        if (cardMode) {
            // A card with fewer records than the range ends the loop at its last record and still
            // succeeds.
            if (cardRecords < i) {
                m_host.progressToEnd();
                break;
            }
            CardRecord rec;
            if (!m_parts->cardRecord(i, rec))
                return end(15, AutomationTerminalFailed);
            // Checked after the record is fetched but before it is stored, so the product read at
            // the moment of "Стоп" is not put into the table.
            if (stopping())
                break;
            const int r = table.rowOfNumber(i);
            // Numbers without a table row are read but not stored; they still count for progress.
            if (r >= 0) {
                ProductRow &row = table.row(r);
                row.GroupCode = rec.GroupCode;
                row.Code = rec.Code;
                row.Name = rec.Name;
                row.Price = rec.Price;
                row.Section = int16_t(rec.Section);
                row.TovarType = rec.Piece ? kPiece : kWeighed;
                row.Name2 = rec.Name2;
                for (BaseField f : {BaseField::GroupCode, BaseField::Price, BaseField::Section})
                    row.setNull(f, false);
                s.BaseModified = true;
            }
        } else {
            dev.ProductNo = i;
            if (!deviceCall([&] { return dev.ReadTovar(); }))
                return end(failureCode(), AutomationExchangeFailed);
            if (stopping())
                break;
            const int r = table.rowOfNumber(i);
            if (r >= 0) {
                // The fingerprint is taken from the device record before it is converted into the
                // row.
                if (recorder)
                    recorder->record(i, recordFingerprint(dev));
                RecordToRow(table.row(r), dev.Tovar, dev.Label, kind, calcEan13);
                s.BaseModified = true;
            }
        }
        step("Kvelto - чтение базы. Завершено ", i - first + 1, count);
    }

    // Running cleanup before the pause disconnects and closes early; the later run in end finds
    // nothing left to do.
    cleanup.run();
    m_host.progressToEnd();
    dev.clock().sleepMs(kEndPauseMs);
    return end(0, AutomationOk);
}

// ---------------------------------------------------------------------------
// Write base

int BaseOperations::WriteBaseProc() { return writeBase(false); }

int BaseOperations::WriteChangedProc() { return writeBase(true); }

int BaseOperations::writeBase(bool changedOnly)
{
    if (busy())
        return ResultNotRun;
    if (!beginCore(OperationCode::WriteBase))
        return ResultNotRun;

    BaseSession &s = m_session;
    TDevice &dev = s.activeDevice();
    const int kind = dev.Kind;
    Cleanup cleanup;
    // What the device is made to hold, product by product; a kind that
    // takes its base whole is always written whole.
    std::optional<FingerprintRecorder> recorder;
    // Kinds that take the base whole lose their stored fingerprints and always get a full write.
    if (writesProductByProduct(dev, ceServes(dev))) {
        recorder.emplace(s, dev);
    } else {
        changedOnly = false;
        forgetFingerprints(s);
    }
    auto end = [&](int result, int automationCode) {
        cleanup.run();
        if (recorder)
            recorder->save();
        if (result != 0 && m_state.ExtraErrorText.isEmpty())
            m_state.ExtraErrorText = m_parts->errorDetail(dev);
        return finish(result, automationCode);
    };
    // Products handed to a block buffer reach the device only with the
    // block: a run that ends early still writes what it handed over.
    auto flushPending = [&] {
        if (blockBufferKind(kind) && dev.DirtyBlock != -1)
            dev.FlushBlock();
    };

    dev.LoadedBlock = -1;
    dev.Port.Close();
    m_state.ExtraErrorText.clear();
    const bool cardMode = kind == kTerminalKind && s.cardMode();
    // A base served by the CE companion does not use its own line.
    const bool throughCe = ceServes(dev);
    // Opening can fail without ending the run only when the base goes through CE or the terminal
    // is in card mode.
    if (!throughCe && !dev.Port.Open() && !cardMode)
        return kind == kTerminalKind ? end(15, AutomationTerminalFailed) : end(1, AutomationExchangeFailed);

    if (!throughCe && oneOf(kind, {9, 10, 18}))
        dev.CheckConnection(); // result ignored
    if (kind == 13 && !deviceCall([&] { return dev.SetClock(QTime::currentTime(), QDate::currentDate()); }))
        return end(2, AutomationExchangeFailed);

    if (kind == kTerminalKind) {
        const bool ok = m_parts->terminalWriteBase(dev, s, m_host);
        // The temporary file is removed whatever the outcome.
        QFile::remove(s.workFolder().file(QStringLiteral("TempWrite.dbf")));
        return ok ? end(0, AutomationOk) : end(15, AutomationTerminalFailed);
    }

    if (kind == kPirnLarmKind) {
        // Connect and begin exchange form one call; on failure the disconnect happens here,
        // because cleanup does not hold it yet.
        if (!deviceCall([&] { return m_parts->scaleConnect(dev) && m_parts->scaleBeginExchange(dev); })) {
            const int code = failureCode();
            m_parts->scaleDisconnect(dev);
            return end(code, AutomationExchangeFailed);
        }
        cleanup.add([this, &dev] { m_parts->scaleDisconnect(dev); });
        // Added after the disconnect, so the exchange is stopped first on the way out.
        cleanup.add([this, &dev] { m_parts->scaleStopExchange(dev); });
    }
    if (fileDeviceKind(kind)) {
        if (!deviceCall([&] { return m_parts->fileLocate(dev); }))
            return end(failureCode(), AutomationExchangeFailed);
        cleanup.add([this, &dev] { m_parts->fileRelease(dev); });
    }

    BaseTable &table = s.table();
    const int first = s.RangeBegin;
    const int last = s.RangeEnd;
    // The products to send: the range, or those of it whose record differs
    // from what the device was last known to hold (planned after the
    // connection check, which may change how a kind writes its records).
    std::vector<int> numbers;
    if (changedOnly) {
        // The plan fills numbers with the changed products; the gauge maximum is their count less
        // one, never below 0.
        planChangedWrite(s, ceServes(dev), &numbers);
        m_host.progressBegin(std::max(int(numbers.size()) - 1, 0));
    } else {
        for (int i = first; i <= last; ++i)
            numbers.push_back(i);
    }
    const int count = int(numbers.size());
    if (recorder)
        recorder->beforeWriting(numbers);
    // Block kinds hold a product in their buffer until its block is written.
    const auto dirtyBlock = [&] { return blockBufferKind(kind) ? int(dev.DirtyBlock) : -1; };

    bool stopped = false;
    for (int k = 0; k < count; ++k) {
        const int i = numbers[size_t(k)];
        // The table holds every number a kind's range can reach.
        const int r = table.rowOfNumber(i);
        if (r < 0)
            break;
        RowToRecord(table.row(r), kind, dev.Tovar, dev.Label);
        // Taken after RowToRecord and before the write, so it describes exactly the record sent.
        const uint64_t fingerprint = recorder ? recordFingerprint(dev) : 0;
        dev.ProductNo = i;
        // On failure the recorder learns which product failed, and the buffered products are
        // flushed before ending.
        if (!deviceCall([&] { return dev.WriteTovar(); })) {
            const int code = failureCode();
            if (recorder)
                recorder->failed(i);
            flushPending();
            return end(code, AutomationExchangeFailed);
        }
        // The dirty block tells the recorder whether this product is still waiting in the buffer.
        if (recorder)
            recorder->handed(i, fingerprint, dirtyBlock());
        if (stopping()) {
            stopped = true;
            break;
        }
        step("Kvelto - запись базы. Завершено ", k + 1, count);
    }

    // Also after "Стоп": the pending block goes out before the port closes.
    if (blockBufferKind(kind) && !deviceCall([&] { return dev.FlushBlock(); })) {
        // A failed final flush is reported to the recorder as failed(0).
        if (recorder)
            recorder->failed(0);
        return end(failureCode(), AutomationExchangeFailed);
    }
    if (recorder)
        recorder->settle(-1);
    // A product file is handed over whole or not at all: after "Стоп" the
    // device keeps its old base, and the operator is told so.
    if (oneOf(kind, {24, 25, kFtpRegisterKind}) && stopped) {
        deviceCall([&] { return m_parts->fileDiscardProducts(dev); });
        return end(failureCode(), AutomationExchangeFailed);
    }
    if (oneOf(kind, {24, 25}) && !deviceCall([&] { return m_parts->fileWriteProducts(dev); }))
        return end(failureCode(), AutomationExchangeFailed);
    if (kind == kFtpRegisterKind) {
        m_host.setBusyCursor(true);
        const bool ok = deviceCall([&] { return m_parts->ftpSendProducts(dev); });
        m_host.setBusyCursor(false);
        if (!ok)
            return end(failureCode(), AutomationExchangeFailed);
    }
    // The CE companion is told the write is complete only after every product has been handed
    // over.
    if (ceServes(dev) && !deviceCall([&] { return m_parts->ceBaseWritten(dev); }))
        return end(failureCode(), AutomationExchangeFailed);

    m_host.progressToEnd();
    dev.clock().sleepMs(kEndPauseMs);
    return end(0, AutomationOk);
}

// ---------------------------------------------------------------------------
// Read accounting

int BaseOperations::ReadUchetProc(bool automatic)
{
    if (busy())
        return ResultNotRun;
    if (!beginCore(OperationCode::ReadUchet))
        return ResultNotRun;

    BaseSession &s = m_session;
    TDevice &dev = s.activeDevice();
    const int kind = dev.Kind;
    Cleanup cleanup;
    // Unlike the base cores, there are no fingerprints and no error detail here.
    auto end = [&](int result, int automationCode) {
        cleanup.run();
        return finish(result, automationCode);
    };

    if (ceServes(dev)) {
        QString text;
        if (!m_parts->ceRead(dev, s.table(), int(OperationCode::ReadUchet), automatic, text)) {
            m_state.ResultText = text;
            return end(14, AutomationCeFailed);
        }
        s.BaseModified = true;
        m_host.progressToEnd();
        dev.clock().sleepMs(kEndPauseMs);
        return end(0, AutomationOk);
    }

    if (!reopenPort(dev))
        return end(1, AutomationExchangeFailed);
    if (oneOf(kind, {10, 15}))
        dev.CheckConnection();

    const ProgressProc progress = [this](int maximum, int position) {
        m_host.setProgressMaximum(maximum);
        m_host.setProgressPosition(position);
    };
    if (oneOf(kind, {6, 8, 19, 20})) {
        // The register's journal scan ends early on "Стоп" and takes the
        // request: the totals scanned so far still go into the table.
        DeviceEnvironment &env = dev.environment();
        // The device's previous takeStopRequest hook is restored on every way out.
        cleanup.add([&env, saved = env.takeStopRequest] { env.takeStopRequest = saved; });
        // The hook clears m_state.StopRequest when it takes the request, so stopping() stays false
        // in the loop below (unless the host still asks to stop) and the scanned totals are
        // stored.
        env.takeStopRequest = [this] {
            if (!stopping())
                return false;
            m_state.StopRequest = false;
            return true;
        };
        // A failed journal scan always reports 2, not failureCode.
        if (!deviceCall([&] { return dev.ReadUchetAll(progress); }))
            return end(2, AutomationExchangeFailed);
        m_host.progressBegin(frameGaugeMaximum());
    } else if (fileDeviceKind(kind)) {
        if (!deviceCall([&] { return m_parts->fileLocate(dev); }))
            return end(failureCode(), AutomationExchangeFailed);
        cleanup.add([this, &dev] { m_parts->fileRelease(dev); });
        if (!deviceCall([&] { return m_parts->fileLoadUchet(dev, progress); }))
            return end(failureCode(), AutomationExchangeFailed);
        m_host.progressBegin(frameGaugeMaximum());
    }

    dev.LoadedBlock = -1;
    BaseTable &table = s.table();
    const int first = s.RangeBegin;
    const int last = s.RangeEnd;
    const int count = last - first + 1;
    for (int i = first; i <= last; ++i) {
        dev.ProductNo = i;
        if (!deviceCall([&] { return dev.ReadUchet(); }))
            return end(failureCode(), AutomationExchangeFailed);
        if (stopping())
            break;
        const int r = table.rowOfNumber(i);
        // Only numbers with a table row get the quantity, which is marked not null.
        if (r >= 0) {
            table.row(r).Uchet = dev.Uchet;
            table.row(r).setNull(BaseField::Uchet, false);
            s.BaseModified = true;
        }
        step("Kvelto - чтение учета. Завершено ", i - first + 1, count);
    }

    cleanup.run();
    dev.clock().sleepMs(kEndPauseMs);
    return end(0, AutomationOk);
}

// ---------------------------------------------------------------------------
// Clear accounting

int BaseOperations::ClearUchetProc()
{
    if (busy())
        return ResultNotRun;
    if (!beginCore(OperationCode::ClearUchet))
        return ResultNotRun;

    BaseSession &s = m_session;
    TDevice &dev = s.activeDevice();
    const int kind = dev.Kind;
    // Kind 18 clears a block in its buffer and commits it as a whole.
    auto commit = [&] { return kind != 18 || deviceCall([&] { return dev.FlushUchet(); }); };

    // No Cleanup here: each exit calls finish directly.
    if (!reopenPort(dev))
        return finish(1, AutomationExchangeFailed);
    if (oneOf(kind, {10, 15}))
        dev.CheckConnection();
    if (kind == 13 && !deviceCall([&] { return dev.SetClock(QTime::currentTime(), QDate::currentDate()); }))
        return finish(2, AutomationExchangeFailed);

    dev.LoadedBlock = -1;
    BaseTable &table = s.table();
    const int first = s.RangeBegin;
    const int last = s.RangeEnd;
    const int count = last - first + 1;
    for (int i = first; i <= last; ++i) {
        dev.ProductNo = i;
        dev.Uchet = 0; // "ККМ Ранта-В" rewrites the record with this quantity
        // On failure a dirty block is still committed, yet the result is 2 whatever the commit
        // returns.
        if (!deviceCall([&] { return dev.ClearUchet(); })) {
            if (dev.DirtyBlock != -1)
                commit();
            return finish(2, AutomationExchangeFailed);
        }
        if (stopping())
            break;
        const int r = table.rowOfNumber(i);
        if (r >= 0) {
            table.row(r).Uchet = 0;
            table.row(r).setNull(BaseField::Uchet, false);
            s.BaseModified = true;
        }
        step("Kvelto - сброс учета. Завершено ", i - first + 1, count);
    }

    // Runs after "Стоп" too, so any block cleared so far is committed.
    if (!commit())
        return finish(2, AutomationExchangeFailed);
    dev.clock().sleepMs(kClearEndPauseMs);
    return finish(0, AutomationOk);
}

// ---------------------------------------------------------------------------
// Clear table

int BaseOperations::ClearTableProc()
{
    if (busy())
        return ResultNotRun;
    // No beginCore: the base is not held, and no device or port is used.
    m_state.Busy = BusyRunning; // no device, but nothing else may start meanwhile

    BaseSession &s = m_session;
    m_host.progressBegin(s.RangeEnd - s.RangeBegin);
    m_host.beginRun(QStringLiteral("Очистка таблицы"), true, false);
    BaseTable &table = s.table();
    for (int i = s.RangeBegin; i <= s.RangeEnd; ++i) {
        const int r = table.rowOfNumber(i);
        if (r >= 0)
            clearRow(table.row(r));
        m_host.progressStep();
    }
    // Marked modified even when the range held no rows; the core does not call finish and always
    // returns 0.
    s.BaseModified = true;
    m_host.runFinished();
    s.SaveMirror();
    m_host.endRun();
    m_state.Busy = BusyIdle;
    wakeIfQueued();
    return 0;
}

// ---------------------------------------------------------------------------
// Operator entries

int BaseOperations::runFrame(const QString &statusText, int (BaseOperations::*core)(bool), bool automatic)
{
    // Clears any earlier stop request before the gauge and run begin; the core's result is
    // returned after endRun.
    m_state.StopRequest = false;
    m_host.progressBegin(frameGaugeMaximum());
    m_host.beginRun(statusText, !ceServes(m_session.activeDevice()), true);
    const int result = (this->*core)(automatic);
    m_host.endRun();
    return result;
}

// The same frame for cores that take no automatic flag.
int BaseOperations::runFrame(const QString &statusText, int (BaseOperations::*core)())
{
    m_state.StopRequest = false;
    m_host.progressBegin(frameGaugeMaximum());
    m_host.beginRun(statusText, !ceServes(m_session.activeDevice()), true);
    const int result = (this->*core)();
    m_host.endRun();
    return result;
}

void BaseOperations::report(OperationCode operation, int result)
{
    const Message m = resultMessage(operation, result);
    // An empty text means there is nothing to show, as for results of 0 or less.
    if (!m.text.isEmpty())
        m_host.showMessage(m);
}

QString BaseOperations::portFailureText() const
{
    return QStringLiteral("Неудачная попытка открыть порт COM ") + QString::number(m_session.activeDevice().Port.ComNum)
        + QStringLiteral("\r\nВозможно порт занят другим приложением\r\n"
                         "или не существует как физическое устройство.");
}

QString BaseOperations::terminalFailureText() const
{
    const TerminalObject *term = m_session.environment().terminal;
    if (!term)
        return exchangeErrorText(15); // no terminal object: the code's own text
    return texts::TerminalDriverError + QString::number(term->ErrorCode()) + QStringLiteral(" - ") + term->ErrorMsg();
}

Message BaseOperations::resultMessage(OperationCode operation, int result) const
{
    Message m{captions::Information, QString(), MessageIcon::Error, MessageButtons::Ok};
    // Results of 0 or less produce no text.
    if (result <= 0)
        return m;
    const bool readOrWrite = operation == OperationCode::ReadBase || operation == OperationCode::WriteBase;
    const bool clearing = operation == OperationCode::ClearUchet;
    TDevice &dev = m_session.activeDevice();
    // Only read and write add the extra error text.
    auto withExtra = [&](QString text) {
        if (readOrWrite && !m_state.ExtraErrorText.isEmpty())
            text += kCrLf2 + m_state.ExtraErrorText;
        return text;
    };

    // A CE write shows its result as information, whatever the code.
    if (operation == OperationCode::WriteBase && ceServes(dev)) {
        m.caption = texts::CeCaption;
        m.icon = MessageIcon::Information;
        m.text = m_state.ResultText.isEmpty() ? exchangeErrorText(result) : m_state.ResultText;
        return m;
    }
    if (result == 1) {
        m.text = portFailureText();
        if (clearing)
            m.icon = MessageIcon::Information;
        return m;
    }
    if (result == 2) {
        m.text = withExtra(texts::LinkError);
        if (clearing)
            m.icon = MessageIcon::Information;
        return m;
    }
    // Example: clearing that ends with 15 shows nothing, while reading base with 15 on a terminal
    // does.
    if (clearing)
        return m; // clearing reports only the port and the link
    if (result == 14 && (operation == OperationCode::ReadBase || operation == OperationCode::ReadUchet)) {
        m.caption = texts::CeCaption;
        m.icon = MessageIcon::Question;
        m.text = m_state.ResultText.isEmpty() ? exchangeErrorText(14) : m_state.ResultText;
        return m;
    }
    // A terminal read with driver error code 8 gets the no-base-file text. Card mode names the
    // card file instead, and other errors use the driver's own code and message.
    if (result == 15 && readOrWrite && dev.Kind == kTerminalKind) {
        const TerminalObject *term = dev.environment().terminal;
        if (m_session.cardMode())
            m.text = texts::TerminalDriverError
                + (operation == OperationCode::ReadBase
                       ? QStringLiteral("Ошибка чтения файла \"KVELTO.DBF\" с SM-карты")
                       : QStringLiteral("Ошибка при создании файла \"KVELTO.DBF\" на SM-карте"));
        else if (term && operation == OperationCode::ReadBase && term->ErrorCode() == kTerminalNoBaseFile)
            m.text = QStringLiteral("На карте терминала не найден файл базы товаров.\r\n"
                                    "Сначала необходимо произвести операцию записи базы.");
        else
            m.text = terminalFailureText();
        m.text = withExtra(m.text);
        return m;
    }
    m.text = withExtra(exchangeErrorText(result));
    return m;
}

// Reads the label format and parameters of the label scale into "ЛМ30" and
// re-applies the active base, whose range follows the label capacity.
bool BaseOperations::readLabelScaleSettings()
{
    TDevice &dev = m_session.activeDevice();
    // Every failure hides the status and closes the port, and returns false.
    auto fail = [&] {
        m_host.hideStatusText();
        dev.Port.Close();
        return false;
    };
    if (!reopenPort(dev))
        return fail();
    m_host.setStatusText(QStringLiteral("Чтение формата этикетки"));
    if (!deviceCall([&] { return dev.ReadLabelFormat(); }))
        return fail();
    m_host.setStatusText(QStringLiteral("Чтение параметров этикетки"));
    if (!deviceCall([&] { return dev.ReadLabelParams(); }))
        return fail();
    dev.Port.Close();

    const TLabelFormat &f = dev.LabelFormat;
    IniFile &ini = m_session.ini();
    // The keys are written as one batch.
    ini.beginBatch();
    // A label kind above 3 is stored as the first kind.
    cfg::set(ini, cfg::LabelKind, kLabelKinds[f.LabelKind < 4 ? f.LabelKind : 0]);
    cfg::set(ini, cfg::LabelLen, QString::number(f.LabelLen));
    cfg::set(ini, cfg::WeightTovSect, int(f.WeightTovSect));
    cfg::set(ini, cfg::PieceTovSect, int(f.PieceTovSect));
    // Stored under the text the settings dialog offers for it.
    cfg::set(ini, cfg::BarCodeKind,
             f.BarCodeKind == 0 ? kBarCodeKindNone : kBarCodeKindPrefix + QString::number(f.BarCodeKind));
    cfg::set(ini, cfg::DateEnabled, f.DateEnabled == 1);
    cfg::set(ini, cfg::PriceEnabled, f.PriceEnabled == 1);
    cfg::set(ini, cfg::CertEnabled, f.CertEnabled == 1);
    cfg::set(ini, cfg::CertCode, f.CertCode);
    cfg::set(ini, cfg::Rekl1, f.Rekl1);
    cfg::set(ini, cfg::Rekl2, f.Rekl2);
    cfg::set(ini, cfg::NotWrite1, f.NotWrite1);
    cfg::set(ini, cfg::NotWrite2, f.NotWrite2);
    ini.endBatch();

    m_host.hideStatusText();
    // The base is re-applied after the settings are saved, so it uses the new values.
    m_session.SelectBase();
    m_host.activeBaseApplied();
    return true;
}

// Builds the label format from "ЛМ30" and writes it with the parameters.
bool BaseOperations::writeLabelScaleSettings()
{
    TDevice &dev = m_session.activeDevice();
    // The format is built before the port opens, so it is set in the device even if writing fails.
    dev.LabelFormat = labelFormatFromConfig(m_session.ini());
    auto fail = [&] {
        m_host.hideStatusText();
        dev.Port.Close();
        return false;
    };
    if (!reopenPort(dev))
        return fail();
    m_host.setStatusText(QStringLiteral("Запись формата этикетки"));
    if (!deviceCall([&] { return dev.WriteLabelFormat(); }))
        return fail();
    m_host.setStatusText(QStringLiteral("Запись параметров этикетки"));
    if (!deviceCall([&] { return dev.WriteLabelParams(); }))
        return fail();
    dev.Port.Close();
    m_host.hideStatusText();
    return true;
}

int BaseOperations::shiftState()
{
    TDevice &dev = m_session.activeDevice();
    if (!reopenPort(dev)) {
        dev.Port.Close();
        return 2;
    }
    const int state = dev.ShiftState();
    dev.Port.Close();
    // A port failure or any state other than 0 or 1 gives 2.
    return state == 0 || state == 1 ? state : 2;
}

// The shift check of an operator entry. 0: go on; otherwise the entry ends
// with the message shown.
int BaseOperations::shiftCheck(const QString &openText)
{
    const int state = shiftState();
    if (state == 0)
        return 0;
    m_host.showMessage({captions::Information, state == 1 ? openText : texts::LinkError, MessageIcon::Information,
                        MessageButtons::Ok});
    // Example: state 1 shows openText and returns ResultShiftOpen; state 2 shows the link error
    // and returns 2.
    return state == 1 ? ResultShiftOpen : 2;
}

bool BaseOperations::linkFailed()
{
    // Always returns false, so in "!readLabelScaleSettings() && !linkFailed()" a settings failure
    // shows the message and the entry returns 2.
    m_host.showMessage({captions::Information, texts::LinkError, MessageIcon::Information, MessageButtons::Ok});
    return false;
}

bool BaseOperations::prepareCeWrite(QString &text)
{
    m_host.setStatusText(kCeConnecting);
    const bool ok = m_parts->cePrepareWrite(m_session.activeDevice(), text);
    m_host.hideStatusText();
    // Kept in ResultText so resultMessage can show the companion's text after the write.
    m_state.ResultText = text;
    return ok;
}

int BaseOperations::ReadBaseButtonClick()
{
    if (busy())
        return ResultNotRun;
    BaseSession &s = m_session;
    // Any edit in progress is posted before the core reads into the table.
    if (s.postPendingEdit)
        s.postPendingEdit();
    if (cfg::get(s.ini(), cfg::ConfirmRdB) && !m_host.confirm(QStringLiteral("Читать содержимое удаленной базы ?")))
        return ResultNotRun;
    if (s.activeKind() == kLabelScaleKind && !readLabelScaleSettings() && !linkFailed())
        return 2;
    const int result = runFrame(QStringLiteral("Чтение базы"), &BaseOperations::ReadBaseProc, false);
    report(OperationCode::ReadBase, result);
    // Logged whatever the result.
    logOperation(cfg::LogRdb, QStringLiteral("Чтение базы по диапазону "), QStringLiteral("Прочитанные данные:"));
    return result;
}

int BaseOperations::WriteBaseButtonClick() { return writeBaseEntry(false); }

int BaseOperations::WriteChangedButtonClick() { return writeBaseEntry(true); }

int BaseOperations::writeBaseEntry(bool changedOnly)
{
    if (busy())
        return ResultNotRun;
    BaseSession &s = m_session;
    if (s.postPendingEdit)
        s.postPendingEdit();
    if (changedOnly) {
        // Applied before planning, since beginCore would apply the stored format only once the
        // core runs.
        applyLabelFormat();
        const ChangedWritePlan plan = planChangedWrite(s, ceServes(s.activeDevice()));
        if (!m_host.confirm(plan.text() + QStringLiteral("\r\n\r\nЗапустить запись изменений в удаленную базу ?")))
            return ResultNotRun;
    } else if (cfg::get(s.ini(), cfg::ConfirmWrB)
               && !m_host.confirm(QStringLiteral("Запустить запись в удаленную базу ?"))) {
        return ResultNotRun;
    }
    const int kind = s.activeKind();
    // Only these kinds need a closed shift before their base is written.
    if (oneOf(kind, {6, 8, 16, 20})) {
        const int shift = shiftCheck(QStringLiteral("Для изменения базы товаров необходимо закрыть смену!"));
        if (shift != 0)
            return shift;
    }
    if (kind == kLabelScaleKind && !writeLabelScaleSettings() && !linkFailed())
        return 2;
    if (ceServes(s.activeDevice())) {
        QString text;
        // A failed CE preparation returns 14 without running the core.
        if (!prepareCeWrite(text)) {
            m_host.showMessage({texts::CeCaption, text, MessageIcon::Information, MessageButtons::Ok});
            return 14;
        }
    }
    const int result = changedOnly
        ? runFrame(QStringLiteral("Запись изменений"), &BaseOperations::WriteChangedProc)
        : runFrame(QStringLiteral("Запись базы"), &BaseOperations::WriteBaseProc);
    report(OperationCode::WriteBase, result);
    // The window's write is logged under its own switch, with the heading of
    // the automation write but without "через OLE".
    logOperation(cfg::LogWrb,
                 changedOnly ? QStringLiteral("Запись изменений по диапазону ") : QStringLiteral("Запись базы по диапазону "),
                 QStringLiteral("Записанные данные:"));
    return result;
}

int BaseOperations::ReadUchetButtonClick()
{
    if (busy())
        return ResultNotRun;
    BaseSession &s = m_session;
    if (s.postPendingEdit)
        s.postPendingEdit();
    if (cfg::get(s.ini(), cfg::ConfirmRdU) && !m_host.confirm(QStringLiteral("Читать товароучет из удаленной базы ?")))
        return ResultNotRun;
    if (s.activeKind() == kLabelScaleKind && !readLabelScaleSettings() && !linkFailed())
        return 2;
    const int result = runFrame(QStringLiteral("Чтение учета"), &BaseOperations::ReadUchetProc, false);
    report(OperationCode::ReadUchet, result);
    return result;
}

int BaseOperations::ClearUchetButtonClick()
{
    if (busy())
        return ResultNotRun;
    BaseSession &s = m_session;
    if (s.postPendingEdit)
        s.postPendingEdit();
    if (cfg::get(s.ini(), cfg::ConfirmClU) && !m_host.confirm(QStringLiteral("Сбросить товароучет в удаленной базе ?")))
        return ResultNotRun;
    // Clearing checks the shift for every kind.
    const int shift = shiftCheck(QStringLiteral("Для изменения базы товаров необходимо закрыть смену !"));
    if (shift != 0)
        return shift;
    const int result = runFrame(QStringLiteral("Сброс учета"), &BaseOperations::ClearUchetProc);
    report(OperationCode::ClearUchet, result);
    return result;
}

int BaseOperations::ClearTableButtonClick()
{
    if (busy())
        return ResultNotRun;
    BaseSession &s = m_session;
    if (s.postPendingEdit)
        s.postPendingEdit();
    if (cfg::get(s.ini(), cfg::ConfirmClT) && !m_host.confirm(QStringLiteral("Очистить таблицу ?")))
        return ResultNotRun;
    // No runFrame and no report: clearing the table has no device result to show.
    return ClearTableProc();
}

void BaseOperations::StopButtonClick()
{
    if (TerminalObject *term = m_session.environment().terminal)
        term->Break(); // a card transfer ends between blocks; its errors do not matter here
    // Read by stopping() in the core's loop.
    m_state.StopRequest = true;
}

// ---------------------------------------------------------------------------
// Automation

void BaseOperations::OLEReadBase()
{
    // A busy object ignores the call silently; automation entries show no message and no run
    // frame.
    if (busy())
        return;
    m_state.StopRequest = false;
    m_host.progressBegin(frameGaugeMaximum());
    ReadBaseProc(true);
    // Logged under the automation switch, whatever the result.
    logOperation(cfg::LogRdbOLE, QStringLiteral("Чтение базы через OLE по диапазону "), QStringLiteral("Прочитанные данные:"));
}

void BaseOperations::OLEWriteBase()
{
    if (busy())
        return;
    m_state.StopRequest = false;
    m_host.progressBegin(frameGaugeMaximum());
    WriteBaseProc();
    logOperation(cfg::LogWrbOLE, QStringLiteral("Запись базы через OLE по диапазону "), QStringLiteral("Записанные данные:"));
}

void BaseOperations::OLEWriteChanged()
{
    if (busy())
        return;
    m_state.StopRequest = false;
    m_host.progressBegin(frameGaugeMaximum());
    WriteChangedProc();
    logOperation(cfg::LogWrbOLE, QStringLiteral("Запись изменений через OLE по диапазону "),
                 QStringLiteral("Записанные данные:"));
}

void BaseOperations::OLEReadUchet()
{
    if (busy())
        return;
    m_state.StopRequest = false;
    m_host.progressBegin(frameGaugeMaximum());
    // Accounting reads are not logged.
    ReadUchetProc(true);
}

void BaseOperations::OLEClearUchet()
{
    if (busy())
        return;
    m_state.StopRequest = false;
    m_host.progressBegin(frameGaugeMaximum());
    ClearUchetProc();
}

bool BaseOperations::postRequest(AutomationRequest request, int first, int second)
{
    const bool tapeRequest = request == AutomationRequest::ReadKLInfo || request == AutomationRequest::ReadKL
        || request == AutomationRequest::ReadFreeSums;
    // Refused while a core runs, and tape requests are refused when no tape operations are
    // attached.
    if (busy() || (tapeRequest && !m_tape))
        return false;
    // Queued in order; wake, when set, lets the host call runQueuedRequests.
    m_queue.push_back({request, first, second});
    if (wake)
        wake();
    return true;
}

void BaseOperations::runQueuedRequests()
{
    // Drains in order until the queue empties or a core leaves the object busy; Sval's
    // wakeIfQueued resumes the queue later.
    while (!m_queue.empty() && !busy()) {
        const QueuedRequest queued = m_queue.front();
        m_queue.pop_front();
        switch (queued.request) {
        case AutomationRequest::ReadBase: OLEReadBase(); break;
        case AutomationRequest::WriteBase: OLEWriteBase(); break;
        case AutomationRequest::WriteChanged: OLEWriteChanged(); break;
        case AutomationRequest::ReadUchet: OLEReadUchet(); break;
        case AutomationRequest::ClearUchet: OLEClearUchet(); break;
        case AutomationRequest::ReadKLInfo: m_tape->OLEReadKLInfo(queued.first); break;
        case AutomationRequest::ReadKL: m_tape->OLEReadKL(queued.first, queued.second); break;
        case AutomationRequest::ReadFreeSums: m_tape->OLEReadFreeSumm(); break;
        }
    }
}

void BaseOperations::wakeIfQueued()
{
    // Wakes only when requests are waiting and a wake callback is set.
    if (!m_queue.empty() && wake)
        wake();
}

} // namespace kvelto
