#pragma once
// Several bases at once: "kvelto-cli --base 1,3,5 COMMAND", "--base all".
//
// The bases are put in groups by the line that reaches them: bases on one
// serial port (a multidrop line) take it in turn, bases on different ports
// go side by side, one thread per line. The kinds that work through what the
// program keeps once per process (the terminal module, the scale maker's
// object, the file, FTP and network registers) share one group, on the
// program's own thread, and in CE mode every base does (one companion link).
//
// Each base is worked on as a command on that base alone would be, with a
// session, device objects and a line of its own. Progress shows one line
// per base on a terminal; every message carries its base's number; at the
// end a summary lists each base's result. The exit status is the code of
// the base that failed first, 0 when every base succeeded.

#include "core/devicelist.h"
#include "services/operationhost.h"

#include <QString>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace kvelto {
class IniFile;
class MessageSink;
} // namespace kvelto

namespace kvelto::cli {

struct BaseList {
    bool all = false;       // "all": every configured base
    std::vector<int> bases; // otherwise these, ascending, each once
};

// "3", "1,3,5" or "all"; nothing for anything else (a number outside
// 1..16, an empty item).
std::optional<BaseList> parseBaseList(const QString &text);

// Whether a command may run on several bases: the ones that leave their
// result in the base's own files and on its device, not on standard output
// or in one output file.
bool takesSeveralBases(const QString &command);

struct LineGroup {
    std::vector<int> bases; // ascending, worked on one after the other
    // The group of the kinds kept once per process (and of CE mode) runs on
    // the calling thread, where their objects and the keyring live.
    bool callingThread = false;
};

// The bases grouped by the line that reaches them; groups in the order of
// their first base.
std::vector<LineGroup> lineGroups(const DeviceConfigs &configs, const IniFile &ini, const std::vector<int> &bases,
                                  bool ceMode);

struct BaseResult {
    int base = 0;
    int code = 0;
    int finished = 0; // 1 for the base that ended first, 2 for the next, ...
};

// Runs work(base) for every base of `groups`: a thread per group (the
// calling thread for the group that asks for it), its bases one after the
// other; a base whose turn comes after `stop` was set is not started and
// counts as stopped (ExitStopped). Results in base order.
std::vector<BaseResult> runOnLines(const std::vector<LineGroup> &groups,
                                   const std::function<int(int base)> &work, const std::atomic_bool &stop);

// The code of the base that failed first; 0 when none failed.
int firstFailure(const std::vector<BaseResult> &results);

// "Запись базы: 10 из 100 (10%)".
QString progressLine(const QString &status, int position, int maximum);

// The host of a command on a base: messages to its sink, the gauge and the
// status text followed and shown as one progress line by showLine(), the
// stop flag of Ctrl+C.
class ProgressLineHost : public OperationHost {
public:
    ProgressLineHost(MessageSink &sink, const std::atomic_bool &stop) : m_sink(sink), m_stop(stop) {}

    MessageAnswer showMessage(const Message &m) override;
    void progressBegin(int maximum) override { m_max = maximum; m_pos = 0; draw(); }
    void setProgressMaximum(int maximum) override { m_max = maximum; draw(); }
    void setProgressPosition(int position) override { m_pos = position; draw(); }
    int progressPosition() const override { return m_pos; }
    int progressMaximum() const override { return m_max; }
    void setStatusText(const QString &text) override { m_status = text; draw(); }
    void hideStatusText() override { m_status.clear(); }
    void beginRun(const QString &statusText, bool, bool) override { setStatusText(statusText); }
    void setTrayHint(const QString &) override {}
    void processEvents() override {}
    bool stopRequested() const override { return m_stop; }

protected:
    // The progress line changed (only while a status text is shown).
    virtual void showLine(const QString &line) = 0;
    // A message is about to be shown.
    virtual void beforeMessage() {}

private:
    void draw()
    {
        if (!m_status.isEmpty())
            showLine(progressLine(m_status, m_pos, m_max));
    }

    MessageSink &m_sink;
    const std::atomic_bool &m_stop;
    int m_max = 0, m_pos = 0;
    QString m_status;
};

// The work of one base with its own message sink and host (messages and
// progress of that base), returning its exit status.
using BaseWork = std::function<int(int base, MessageSink &sink, OperationHost &host)>;

// The whole command on the bases of `list` in the work folder `home`: the
// bases checked against the device list, grouped by line, worked on, the
// summary written to `err`. Returns the exit status.
int runSeveralBases(const QString &home, const BaseList &list, std::atomic_bool &stop, FILE *err, bool progress,
                    const BaseWork &work);

} // namespace kvelto::cli
