#pragma once
// The base operations on the active base: reading and writing the product
// base, reading and clearing the accounting, clearing the table; their
// operator entries (confirmation, preparation, frame, result message), their
// automation entries (queued requests run on the caller's thread between
// events) and the common finishing step.
//
// Everything runs on the calling thread. A core walks the range product by
// product through the active base's device object, lets pending events run
// between products, stops before the next product when asked, and keeps what
// it did when it stops or fails. Operations never nest: a core asked to start
// while another runs does nothing and returns ResultNotRun.

#include "services/operationhost.h"
#include "services/operationlog.h"

#include <QString>
#include <deque>
#include <functional>

namespace kvelto::cfg {
struct BoolKey;
}

namespace kvelto {

class BaseSession;
class ExternalParts;
class TDevice;
class TapeOperations;

enum class AutomationRequest { ReadBase, WriteBase, WriteChanged, ReadUchet, ClearUchet, ReadKLInfo, ReadKL, ReadFreeSums };

class BaseOperations {
public:
    // `session` and `host` must outlive the operations.
    BaseOperations(BaseSession &session, OperationHost &host);

    OperationState &state() { return m_state; }
    const OperationState &state() const { return m_state; }
    bool busy() const { return m_state.running(); }
    BaseSession &session() const { return m_session; }
    OperationHost &host() const { return m_host; }

    // The steps through objects outside the device object (default: none built).
    void setExternalParts(ExternalParts &parts) { m_parts = &parts; }

    // Appends an entry for the range to the operation log; a failure is
    // shown as an error message.
    void WriteToLogFile(const QString &header);

    // ---- Operator entries ----
    // Confirmation, per-kind preparation, frame, core, result message. Each
    // returns the core's result, or ResultNotRun / ResultShiftOpen, or 2 when
    // a preparation exchange failed (its message already shown).
    int ReadBaseButtonClick();
    int WriteBaseButtonClick();
    // "Записать изменения": the write of changed products, its confirmation
    // saying how many products will be sent and since when the device's
    // state is known (or why every product is sent).
    int WriteChangedButtonClick();
    int ReadUchetButtonClick();
    int ClearUchetButtonClick();
    int ClearTableButtonClick();
    // Stop request: the terminal's transfer broken off, the running core
    // told to end before the next product.
    void StopButtonClick();

    // ---- Cores ----
    int ReadBaseProc(bool automatic = false);
    int WriteBaseProc();
    // The write of the products whose record differs from what the device
    // was last known to hold (all of them when that is not known).
    int WriteChangedProc();
    int ReadUchetProc(bool automatic = false);
    int ClearUchetProc();
    int ClearTableProc();
    // The common finishing step.
    void Sval();

    // ---- Automation ----
    // Runs the cores without questions or messages; the result stays in the
    // operation state.
    void OLEReadBase();
    void OLEWriteBase();
    void OLEWriteChanged();
    void OLEReadUchet();
    void OLEClearUchet();
    // Queues a request for the caller's thread with its two parameters (the
    // control-tape requests: number of blocks; block and number of lines).
    // Refused (false) while an operation runs. `wake` is called so that the
    // owner runs runQueuedRequests() from its event loop. The control-tape
    // requests need the tape operations; without them they are refused.
    bool postRequest(AutomationRequest request, int first = 0, int second = 0);
    // Runs the queued requests one after the other; a request that finds an
    // operation running stays queued until that operation has finished.
    void runQueuedRequests();
    int queuedRequests() const { return int(m_queue.size()); }
    std::function<void()> wake;

    // The message of a core's result for an operator entry (reporting table).
    // `operation` 1..4; an empty text means nothing is shown.
    Message resultMessage(OperationCode operation, int result) const;

    // ---- Preparation steps, without messages (the automation server) ----
    // The label scale's format and parameters read into "ЛМ30" and the
    // active base re-applied (its range follows the label capacity); false
    // when the port did not open or a read failed (port closed).
    bool readLabelScaleSettings();
    // The label format built from "ЛМ30" and written with the parameters.
    bool writeLabelScaleSettings();
    // Whether the register's shift is open: 0 closed, 1 open, 2 no answer
    // (or the port did not open).
    int shiftState();
    // The CE companion made ready for a base write; `text` the failure.
    bool prepareCeWrite(QString &text);
    // Whether the CE companion serves this device (CE mode, a CE base).
    bool ceServes(const TDevice &dev) const;

    // "Неудачная попытка открыть порт COM n ..." of the active base.
    QString portFailureText() const;
    // "Ошибка драйвера терминала ..." with the terminal's error code and
    // message.
    QString terminalFailureText() const;

private:
    friend class TapeOperations;

    struct QueuedRequest {
        AutomationRequest request;
        int first;
        int second;
    };

    int finish(int result, int automationCode);
    int writeBase(bool changedOnly);
    // The label format from "ЛМ30" into the label scale's device object.
    void applyLabelFormat();
    // The operator entry of a base write: the shift check and the per-kind
    // preparation, then the core; `question` is asked when the write's
    // confirmation is on (always when `changedOnly`).
    int writeBaseEntry(bool changedOnly);
    bool stopping() const;
    void step(const char *hintPrefix, int done, int count);
    // The state of a starting core, the active base held (see
    // BaseSession::holdBase) until the finishing step; false, with a
    // message, when another program holds that base.
    bool beginCore(OperationCode code);
    // Close and open the active device's port; false when it did not open.
    bool reopenPort(TDevice &dev);
    int runFrame(const QString &statusText, int (BaseOperations::*core)(bool), bool automatic);
    int runFrame(const QString &statusText, int (BaseOperations::*core)());
    int frameGaugeMaximum() const;
    void report(OperationCode operation, int result);
    int shiftCheck(const QString &openText);
    // Shows "Ошибка связи с удаленной базой"; false.
    bool linkFailed();
    void applyDeviceCount(int count);
    void wakeIfQueued();
    // The log entry of a base read or write when its switch `key` is on.
    void logOperation(const cfg::BoolKey &key, const QString &operationText, const QString &dataLabel);

    BaseSession &m_session;
    OperationHost &m_host;
    ExternalParts *m_parts;
    OperationState m_state;
    std::deque<QueuedRequest> m_queue;
    TapeOperations *m_tape = nullptr;
    int m_lastPercent = -1;
    OperationLog m_log;
    bool m_baseHeldByCore = false; // given back by the finishing step
};

} // namespace kvelto
