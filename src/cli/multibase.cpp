/*
 * Runs one command on several bases at once. runSeveralBases reads the device list through a probe
 * session and picks the listed, configured bases. lineGroups groups those bases by the serial line
 * they use, and runOnLines gives each group its own thread, running the bases within a group one
 * after another. Kinds that go through per-process state, and every base in CE mode, form one
 * group on the calling thread. Each base reports progress and messages through its own BoardHost
 * and BoardSink into one shared, mutex-guarded ProgressBoard. Afterwards a summary line is printed
 * per base, and the exit status comes from the base that failed first in time.
 */
#include "cli/multibase.h"

#include "cli/cli.h"
#include "core/devicekinds.h"
#include "core/messages.h"
#include "exchange/exchangeerror.h"
#include "exchange/serialline.h"
#include "services/basesession.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace kvelto::cli {

namespace {

// Kinds that reach their device through what the program keeps once per
// process (the terminal module, the scale maker's object, the state of the
// file, FTP and network registers), never through a serial line of their own.
constexpr int kOneAtATimeKinds[] = {11, 17, 18, 21, 24, 25, 26};

QByteArray local(const QString &s) { return s.toLocal8Bit(); }

// The text of a base's exit status in the summary.
QString resultText(int code)
{
    // The program's own exit statuses get fixed texts. Any other code is an operation result and
    // takes the exchange error text, or the generic text when that text is empty.
    switch (code) {
    case ExitUsage:
        return QStringLiteral("Неверная команда");
    case ExitDataError:
        return QStringLiteral("Входной файл не подходит");
    case ExitNoInput:
        return QStringLiteral("Входной файл не найден");
    case ExitIoError:
        return QStringLiteral("Ошибка записи или чтения файла");
    case ExitBusy:
        return QStringLiteral("База занята другой копией программы");
    case ExitStopped:
        return QStringLiteral("Операция остановлена");
    default:
        break;
    }
    const QString text = exchangeErrorText(code);
    return text.isEmpty() ? QStringLiteral("Ошибка") : text;
}

// The progress lines of the bases, one per base, redrawn in place on a
// terminal; messages are written above them. Shared by the bases' threads.
class ProgressBoard {
public:
    ProgressBoard(FILE *err, bool live, std::vector<QString> lines) : m_err(err), m_live(live), m_lines(std::move(lines))
    {
        draw();
    }

    // Progress is redrawn a few times a second at most; `now` draws at once.
    void setLine(int slot, const QString &text, bool now = false)
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        if (m_lines[size_t(slot)] == text)
            return;
        m_lines[size_t(slot)] = text;
        const auto t = std::chrono::steady_clock::now();
        // Off a terminal only the text is kept. On a terminal, a change within 100 ms of the last
        // drawing is stored and appears with the next drawing, which is why the final result line
        // passes `now`.
        if (!m_live || (!now && t - m_drawnAt < std::chrono::milliseconds(100)))
            return;
        erase();
        draw();
    }
    void message(const QString &text)
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        // The board is erased, the message printed where it stood, and the board drawn again
        // below, so messages scroll above the progress lines.
        erase();
        std::fprintf(m_err, "%s\n", local(text).constData());
        draw();
    }
    // The lines stay as they are last; what follows goes below them.
    void close()
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        erase();
        draw();
        // Zeroing m_drawn and m_live after the last drawing keeps later erase and draw calls from
        // moving the cursor over the summary printed below.
        m_drawn = 0;
        m_live = false;
    }

private:
    void erase()
    {
        // Moves the cursor up over the lines last drawn, returns to column one and clears to the
        // end of the screen; with nothing drawn it prints nothing.
        if (m_drawn > 0)
            std::fprintf(m_err, "\033[%dA\r\033[J", m_drawn);
        m_drawn = 0;
    }
    void draw()
    {
        if (!m_live)
            return;
        for (const QString &line : m_lines)
            std::fprintf(m_err, "%s\033[K\n", local(line).constData());
        std::fflush(m_err);
        m_drawn = int(m_lines.size());
        m_drawnAt = std::chrono::steady_clock::now();
    }

    std::mutex m_mutex;
    FILE *m_err;
    bool m_live;
    std::vector<QString> m_lines;
    int m_drawn = 0;
    std::chrono::steady_clock::time_point m_drawnAt;
};

// Messages of one base, questions answered yes as on a single base.
class BoardSink : public MessageSink {
public:
    BoardSink(ProgressBoard &board, int base) : m_board(board), m_base(base) {}
    MessageAnswer show(const Message &m) override
    {
        m_board.message(QStringLiteral("База %1: %2: %3")
                            .arg(m_base)
                            .arg(m.caption, QString(m.text).replace(QLatin1String("\r\n"), QLatin1String("\n"))));
        // No one can be asked while bases run side by side, so a yes/no question is answered yes
        // and anything else is acknowledged.
        return m.buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    }

private:
    ProgressBoard &m_board;
    int m_base;
};

class BoardHost : public ProgressLineHost {
public:
    BoardHost(ProgressBoard &board, BoardSink &sink, int slot, int base, const std::atomic_bool &stop)
        : ProgressLineHost(sink, stop), m_board(board), m_slot(slot), m_base(base) {}

protected:
    void showLine(const QString &line) override { m_board.setLine(m_slot, QStringLiteral("База %1: ").arg(m_base) + line); }

private:
    ProgressBoard &m_board;
    int m_slot, m_base;
};

} // namespace

std::optional<BaseList> parseBaseList(const QString &text)
{
    BaseList list;
    // Only the exact word "all" selects all; the list of numbers then stays empty and
    // runSeveralBases picks the configured bases.
    if (text == QLatin1String("all")) {
        list.all = true;
        return list;
    }
    for (const QString &item : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int base = item.toInt(&ok);
        // One bad item fails the whole text: an empty text or "1,,2" fails because an empty item
        // does not parse. Duplicates are dropped below, so "3,1,3" gives {1, 3}.
        if (!ok || base < 1 || base > MaxBases)
            return std::nullopt;
        list.bases.push_back(base);
    }
    std::sort(list.bases.begin(), list.bases.end());
    list.bases.erase(std::unique(list.bases.begin(), list.bases.end()), list.bases.end());
    return list;
}

bool takesSeveralBases(const QString &command)
{
    static const QStringList commands = {
        QStringLiteral("read-base"),  QStringLiteral("write-base"), QStringLiteral("read-uchet"),
        QStringLiteral("clear-uchet"), QStringLiteral("clear-table"), QStringLiteral("clear-kl"),
        QStringLiteral("clear-free-sums"), QStringLiteral("write-keys"), QStringLiteral("lock"),
        QStringLiteral("unlock")};
    return commands.contains(command);
}

std::vector<LineGroup> lineGroups(const DeviceConfigs &configs, const IniFile &ini, const std::vector<int> &bases,
                                  bool ceMode)
{
    std::vector<LineGroup> groups;
    std::map<QString, size_t> byLine;
    for (int base : bases) {
        const DeviceConfig &c = configs[size_t(base - 1)];
        // In CE mode every base, and otherwise the kinds listed above, get the empty key and so
        // share one group that runs on the calling thread.
        const bool once = ceMode
            || std::find(std::begin(kOneAtATimeKinds), std::end(kOneAtATimeKinds), c.Kind) != std::end(kOneAtATimeKinds);
        // The "port:" prefix keeps a port key apart from the empty key even when the path resolves
        // empty. Bases whose numbers resolve to the same path share a group and run one after
        // another.
        const QString line = once ? QString() : QStringLiteral("port:") + resolvePortPath(ini, c.ComNum);
        const auto [it, added] = byLine.try_emplace(line, groups.size());
        if (added)
            groups.push_back({{}, once});
        groups[it->second].bases.push_back(base);
    }
    return groups;
}

std::vector<BaseResult> runOnLines(const std::vector<LineGroup> &groups, const std::function<int(int base)> &work,
                                   const std::atomic_bool &stop)
{
    // Results are laid out group by group in the order of groups, so each group owns one
    // contiguous slice that runGroup walks by index.
    std::vector<BaseResult> results;
    for (const LineGroup &group : groups)
        for (int base : group.bases)
            results.push_back({base, 0, 0});
    std::atomic_int order{0};
    const auto runGroup = [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; ++i) {
            BaseResult &r = results[i]; // each group fills only its own
            // A stop set before a base begins gives that base ExitStopped without calling work; a
            // base already running finishes its call.
            r.code = stop ? ExitStopped : work(r.base);
            // finished counts from 1 across all threads and records the order in which bases
            // ended, for firstFailure.
            r.finished = ++order;
        }
    };
    std::vector<std::thread> threads;
    size_t first = 0, callingFirst = 0, callingCount = 0;
    for (const LineGroup &group : groups) {
        if (group.callingThread) {
            callingFirst = first;
            callingCount = group.bases.size();
        } else {
            threads.emplace_back(runGroup, first, group.bases.size());
        }
        first += group.bases.size();
    }
    // The calling-thread group runs here while the others run on their threads; with no such group
    // the count is 0 and nothing runs.
    runGroup(callingFirst, callingCount);
    for (std::thread &t : threads)
        t.join();
    std::sort(results.begin(), results.end(), [](const BaseResult &a, const BaseResult &b) { return a.base < b.base; });
    return results;
}

int firstFailure(const std::vector<BaseResult> &results)
{
    const BaseResult *first = nullptr;
    for (const BaseResult &r : results)
        if (r.code != 0 && (!first || r.finished < first->finished))
            first = &r;
    return first ? first->code : 0;
}

MessageAnswer ProgressLineHost::showMessage(const Message &m)
{
    beforeMessage();
    return m_sink.show(m);
}

QString progressLine(const QString &status, int position, int maximum)
{
    // Clamps only with a positive maximum. Position 7 of 4 gives "4 из 4 (100%)", 1 of 3 gives 33%
    // by integer division, and maximum 0 gives 0% with the position unchanged.
    position = maximum > 0 ? std::min(position, maximum) : position; // the last step may pass the gauge's end
    const int percent = maximum > 0 ? int(qint64(position) * 100 / maximum) : 0;
    return QStringLiteral("%1: %2 из %3 (%4%)").arg(status).arg(position).arg(maximum).arg(percent);
}

int runSeveralBases(const QString &home, const BaseList &list, std::atomic_bool &stop, FILE *err, bool progress,
                    const BaseWork &work)
{
    class PlainSink : public MessageSink {
    public:
        explicit PlainSink(FILE *err) : m_err(err) {}
        MessageAnswer show(const Message &m) override
        {
            std::fprintf(m_err, "%s: %s\n", local(m.caption).constData(), local(m.text).constData());
            return MessageAnswer::Ok;
        }
        FILE *m_err;
    } plain(err);
    // The device list as the bases' own sessions will read it.
    const BaseSession probe(home, &plain);
    // A probe that fails to start ends the run with ExitIoError before any base is worked on.
    if (probe.startFailed())
        return ExitIoError;
    std::vector<int> bases;
    for (int n = 1; n <= MaxBases; ++n) {
        const bool listed = list.all || std::find(list.bases.begin(), list.bases.end(), n) != list.bases.end();
        if (!listed)
            continue;
        // With "all", unused bases are skipped; a base named explicitly but unused stops the whole
        // run with a usage error before any work.
        if (!probe.configs()[size_t(n - 1)].Used) {
            if (list.all)
                continue;
            std::fprintf(err, "kvelto-cli: base %d is not configured\n", n);
            return ExitUsage;
        }
        bases.push_back(n);
    }
    if (bases.empty()) {
        std::fputs("kvelto-cli: no base is configured\n", err);
        return ExitUsage;
    }

    std::map<int, int> slotOf;
    std::vector<QString> lines;
    for (size_t i = 0; i < bases.size(); ++i) {
        slotOf[bases[i]] = int(i);
        lines.push_back(QStringLiteral("База %1: ждет своей очереди").arg(bases[i]));
    }
    ProgressBoard board(err, progress, std::move(lines));
    const auto results = runOnLines(
        lineGroups(probe.configs(), probe.ini(), bases, probe.ceMode()),
        [&](int base) {
            BoardSink sink(board, base);
            BoardHost host(board, sink, slotOf.at(base), base, stop);
            const int code = work(base, sink, host);
            // Drawn at once, bypassing the throttle, so each base's outcome shows even when
            // nothing changes after it.
            board.setLine(slotOf.at(base), QStringLiteral("База %1: %2").arg(base).arg(resultText(code)), true);
            return code;
        },
        stop);
    // Closed before the summary, so the summary lines go below the board and no later redraw
    // erases them.
    board.close();

    for (const BaseResult &r : results) {
        QString line = QStringLiteral("База %1 \"%2\": %3")
                           .arg(r.base)
                           .arg(probe.configs()[size_t(r.base - 1)].UserString, resultText(r.code));
        if (r.code != 0)
            line += QStringLiteral(" (код %1)").arg(r.code);
        std::fprintf(err, "%s\n", local(line).constData());
    }
    return firstFailure(results);
}

} // namespace kvelto::cli
