// Several bases at once: four "ДОРК - 50" bases, each on a line of its own,
// written by the runner of "kvelto-cli --base all" (one thread per line),
// through the operation cores, the real drivers and the emulators in
// virtual time.
//
// The lines share one clock that keeps the threads in step: virtual time
// moves on only when every thread waits, to the earliest moment one of them
// waits for, so it runs as the wall clock of lines working side by side
// would. Figures:
//   ratio         simulated time of the four bases at once divided by that
//                 of the slowest base written alone (target at most 1.1); a
//                 runner that worked the lines one after another would show
//                 about 4
//   simulated_s   simulated time of the four bases at once

#include "cli/multibase.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "drivers/alldrivers.h"
#include "exchange/simline.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "sim/borrowedline.h"
#include "sim/scanners/familybmodels.h"
#include "support/quiethost.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <array>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace kvelto;

namespace {

constexpr int kBases = 4;
constexpr int kProducts = 12288; // a full "ДОРК - 50" base
constexpr int kBaud = 9600;

// Virtual time shared by threads: a wait ends when virtual time reaches it,
// and time moves only once every joined thread waits (and all expected
// threads have joined), to the earliest wait's end.
class LockstepClock : public Clock {
public:
    explicit LockstepClock(int64_t startUs) : m_now(startUs) {}

    void expect(int threads)
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_expected = threads;
        m_joined = 0;
    }
    void join()
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        ++m_joined;
        ++m_running;
    }
    void leave()
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        --m_running;
        advance();
    }
    int64_t nowUs() const override
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return m_now;
    }
    void sleepUs(int64_t us) override
    {
        if (us <= 0)
            return;
        std::unique_lock<std::mutex> hold(m_mutex);
        const int64_t wake = m_now + us;
        m_wakes.insert(wake);
        --m_running;
        advance();
        m_moved.wait(hold, [&] { return m_now >= wake; });
        m_wakes.erase(m_wakes.find(wake));
        ++m_running;
    }

private:
    void advance()
    {
        if (m_running == 0 && m_joined >= m_expected && !m_wakes.empty() && *m_wakes.begin() > m_now) {
            m_now = *m_wakes.begin();
            m_moved.notify_all();
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_moved;
    int64_t m_now;
    int m_expected = 0, m_joined = 0, m_running = 0;
    std::multiset<int64_t> m_wakes;
};

struct Bench {
    Bench()
    {
        registerAllDrivers();
        DeviceConfigs d{};
        for (int i = 0; i < kBases; ++i) {
            d[size_t(i)].Used = true;
            d[size_t(i)].Kind = 3;
            d[size_t(i)].DeviceNum = i + 1;
            d[size_t(i)].ComNum = i + 1; // a line each
            d[size_t(i)].BaudRate = kBaud;
            models[size_t(i)] = std::make_unique<Dork50Model>(std::vector<uint8_t>{uint8_t(i + 1)});
            models[size_t(i)]->setAnswerDelayUs(100);
            lines[size_t(i)] = std::make_unique<SimLine>(clock, kBaud);
            lines[size_t(i)]->attach(*models[size_t(i)]);
        }
        configs = d;
        SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), nullptr, nullptr);
    }

    // Writes the bases, one thread per line group; the simulated time.
    int64_t run(const std::vector<int> &bases, benchmark::State &state)
    {
        const IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        const auto groups = cli::lineGroups(configs, ini, bases, false);
        clock.expect(int(groups.size()));
        const int64_t start = clock.nowUs();
        std::atomic_bool stop{false};
        const auto results = cli::runOnLines(
            groups,
            [&](int base) {
                clock.join();
                DeviceEnvironment env;
                env.clock = &clock;
                SimLine &line = *lines[size_t(base - 1)];
                env.lineFactory = [&line](int, int) { return std::make_unique<BorrowedLine>(line); };
                BaseSession session(dir.path(), nullptr, env);
                session.activate();
                session.switchBase(base);
                session.setRange(1, kProducts);
                for (int n = 1; n <= kProducts; ++n) {
                    ProductRow &r = session.table().row(n - 1);
                    r.Code = QString::number(460000000000LL + n);
                    r.Name = QStringLiteral("ТОВАР %1").arg(n);
                    r.Price = Currency::fromRaw(int64_t(n % 5000) * 105000);
                }
                testsupport::QuietHost host;
                BaseOperations ops(session, host);
                const int result = ops.WriteBaseProc();
                clock.leave();
                return result;
            },
            stop);
        if (cli::firstFailure(results) != 0)
            state.SkipWithError("a base write failed");
        return clock.nowUs() - start;
    }

    QTemporaryDir dir;
    LockstepClock clock{1'000'000};
    DeviceConfigs configs{};
    std::array<std::unique_ptr<Dork50Model>, kBases> models;
    std::array<std::unique_ptr<SimLine>, kBases> lines;
};

void BM_AllBasesOnFourLines(benchmark::State &state)
{
    Bench b;
    double ratio = 0, simulated = 0;
    for (auto _ : state) {
        int64_t slowest = 0;
        for (int base = 1; base <= kBases; ++base)
            slowest = std::max(slowest, b.run({base}, state));
        const int64_t all = b.run({1, 2, 3, 4}, state);
        ratio = double(all) / double(slowest);
        simulated = double(all) / 1e6;
    }
    state.counters["ratio"] = ratio;
    state.counters["simulated_s"] = simulated;
}

} // namespace

BENCHMARK(BM_AllBasesOnFourLines)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
