#pragma once
// What a base operation needs from whoever runs it (the window, the command
// line, the automation server, a test), and the state every run leaves
// behind for the automation clients.

#include "core/messages.h"

#include <QString>

namespace kvelto {

// Codes of the current operation.
enum class OperationCode : int {
    None = 0,
    ReadBase = 1,
    WriteBase = 2,
    ReadUchet = 3,
    ClearUchet = 4,
    ReadKLInfo = 5,
    ReadKL = 6,
    ReadFreeSums = 7,
};

// The three control-tape tables.
enum class TapeTable { Directory, Lines, FreeSums };

// Busy state as the automation server reports it.
constexpr int BusyRunning = 1;
constexpr int BusyIdle = 2;

// Automation result codes left by the cores.
constexpr int AutomationOk = 0;
constexpr int AutomationExchangeFailed = 4;
constexpr int AutomationCeFailed = 25;       // "Ошибка при работе с Kvelto CE"
constexpr int AutomationTerminalFailed = 26;

// Results of an operator entry that did not get to report a core's result.
constexpr int ResultNotRun = -1;    // another operation runs, or the operator said No
constexpr int ResultShiftOpen = -2; // the register's shift is open: nothing was changed

struct OperationState {
    int Busy = BusyIdle;
    OperationCode Operation = OperationCode::None;
    int AutomationResult = AutomationOk;
    // Detail a driver adds to the message of a failed base read or write.
    QString ExtraErrorText;
    // Text the CE link returned for the last failed companion operation.
    QString ResultText;
    // Set by "Стоп", seen by the running core before the next product.
    bool StopRequest = false;
    // Progress of the running operation, 0..100.
    int PercentDone = 0;

    bool running() const { return Busy == BusyRunning; }
};

class OperationHost {
public:
    virtual ~OperationHost() = default;

    // A message box: caption, text, icon and buttons as MessageSink takes them.
    virtual MessageAnswer showMessage(const Message &message) = 0;
    // The question of a confirmation key: caption "Подтверждение", question
    // icon, Yes/No; true for Yes.
    bool confirm(const QString &question);

    // Progress gauge: minimum 0. progressBegin also puts the position to 0.
    virtual void progressBegin(int maximum) = 0;
    virtual void setProgressMaximum(int maximum) = 0;
    virtual void setProgressPosition(int position) = 0;
    virtual int progressPosition() const = 0;
    virtual int progressMaximum() const = 0;
    void progressStep() { setProgressPosition(progressPosition() + 1); }
    void progressToEnd() { setProgressPosition(progressMaximum()); }

    // Status text of the status bar: shown with a text, hidden by hideStatusText.
    virtual void setStatusText(const QString &text) = 0;
    virtual void hideStatusText() = 0;
    // Hint of the tray icon.
    virtual void setTrayHint(const QString &hint) = 0;
    // Lets pending events run (repaint, "Стоп", queued requests).
    virtual void processEvents() = 0;
    // A stop asked for outside the operation state (Ctrl+C, a test).
    virtual bool stopRequested() const { return false; }
    // Hourglass cursor around long single steps.
    virtual void setBusyCursor(bool /*on*/) {}

    // Frame of an operator run: the gauge, "Стоп" (when `stoppable`) and the
    // status text shown unless `showIndicators` is false; the operation
    // controls switched off; the grid detached from the table.
    virtual void beginRun(const QString & /*statusText*/, bool /*showIndicators*/, bool /*stoppable*/) {}
    // After the core of an operator run returned: controls back on.
    virtual void endRun() {}
    // The display part of the finishing step: gauge, "Стоп" and status text
    // hidden, buttons on, the grid re-attached to the (changed) table and on
    // its first row.
    virtual void runFinished() {}
    // The active base was re-applied by an operation (label scale): show it.
    virtual void activeBaseApplied() {}
    // An operation changed the range to what the device holds: show it.
    virtual void rangeChanged() {}
    // The grids of the block directory and the tape lines taken off while a
    // tape is read, and back on.
    virtual void setTapeGridsEnabled(bool /*on*/) {}
    // A tape table's current row put on `row` (0-based).
    virtual void showTapeRow(TapeTable /*table*/, int /*row*/) {}
};

} // namespace kvelto
