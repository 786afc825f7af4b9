// Full-range base reads and writes of the serial scanners, through the
// operation cores, the real drivers and the emulators on an emulated line in
// virtual time. Two figures per run:
//   ratio       the run's simulated duration divided by the protocol's floor:
//               the wire time of every character both ways, plus the
//               emulator's answer delay before each answer, plus the fixed
//               waits of the operation (target at most 1.02);
//   us/item     host time per product or tape record (target under 30
//               microseconds).

#include "core/config.h"
#include "core/devicelist.h"
#include "drivers/alldrivers.h"
#include "exchange/simline.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/tapeoperations.h"
#include "sim/scanners/familybmodels.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>

using namespace kvelto;

namespace {

constexpr int64_t kAnswerDelayUs = 500;

class QuietHost : public OperationHost {
public:
    MessageAnswer showMessage(const Message &) override { return MessageAnswer::Yes; }
    void progressBegin(int m) override { maximum = m; position = 0; }
    void setProgressMaximum(int m) override { maximum = m; }
    void setProgressPosition(int p) override { position = p; }
    int progressPosition() const override { return position; }
    int progressMaximum() const override { return maximum; }
    void setStatusText(const QString &) override {}
    void hideStatusText() override {}
    void setTrayHint(const QString &) override {}
    void processEvents() override {}
    int maximum = 0, position = 0;
};

// The device port opens and closes once per operation; the emulated line
// lives on so its trace covers the whole run.
class LineHandle : public SerialLine {
public:
    explicit LineHandle(SimLine &line) : m_line(line) {}
    bool open() override { return m_line.open(); }
    void close() override { m_line.close(); }
    bool isOpen() const override { return m_line.isOpen(); }
    bool setBaudRate(int baud) override { return m_line.setBaudRate(baud); }
    bool setParity(Parity p) override { return m_line.setParity(p); }
    int baudRate() const override { return m_line.baudRate(); }
    Parity parity() const override { return m_line.parity(); }
    int write(std::span<const uint8_t> b) override { return m_line.write(b); }
    int read(std::span<uint8_t> out) override { return m_line.read(out); }
    int queued() override { return m_line.queued(); }
    bool waitQueued(int n, int timeoutMs, Clock &clock) override { return m_line.waitQueued(n, timeoutMs, clock); }
    void purge() override { m_line.purge(); }
    bool drain() override { return m_line.drain(); }
    QString name() const override { return m_line.name(); }

private:
    SimLine &m_line;
};

// Wire time of every character plus the answer delay before every answer.
int64_t lineFloorUs(const SimLine &line)
{
    int64_t us = 0;
    Direction previous = Direction::ToDevice;
    for (const TraceEntry &e : line.trace()) {
        us += e.symbol.endUs - e.symbol.startUs;
        if (e.dir == Direction::ToHost && previous == Direction::ToDevice)
            us += kAnswerDelayUs;
        previous = e.dir;
    }
    return us;
}

// A session whose active base is the emulated scanner at device number 1.
template <class Model>
struct BenchSession {
    explicit BenchSession(int kind)
    {
        registerAllDrivers();
        model.setAnswerDelayUs(kAnswerDelayUs);
        line.attach(model);
        env.clock = &clock;
        env.lineFactory = [this](int, int) { return std::make_unique<LineHandle>(line); };
        DeviceConfigs d{};
        d[0].Used = true;
        d[0].Kind = kind;
        d[0].DeviceNum = 1;
        d[0].ComNum = 1;
        d[0].BaudRate = 9600;
        SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), nullptr, nullptr);
        IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        cfg::set(ini, cfg::ActiveBase, 1);
        session = std::make_unique<BaseSession>(dir.path(), nullptr, env);
        session->activate();
        ops = std::make_unique<BaseOperations>(*session, host);
    }

    // Runs `operation` once per iteration: ratio of its simulated time to
    // the line's floor plus `fixedUs`, and host time per item.
    template <class Operation>
    void measure(benchmark::State &state, int items, int64_t fixedUs, Operation &&operation)
    {
        double ratio = 0, usPerItem = 0;
        for (auto _ : state) {
            line.clearTrace();
            const int64_t start = clock.nowUs();
            const auto t0 = std::chrono::steady_clock::now();
            if (operation() != 0)
                state.SkipWithError("the operation failed");
            const auto t1 = std::chrono::steady_clock::now();
            ratio = double(clock.nowUs() - start) / double(lineFloorUs(line) + fixedUs);
            usPerItem = std::chrono::duration<double, std::micro>(t1 - t0).count() / items;
        }
        state.counters["ratio"] = ratio;
        state.counters["us_per_item"] = usPerItem;
        state.counters["simulated_s"] = double(clock.nowUs() - 1'000'000) / 1e6;
    }

    QTemporaryDir dir;
    VirtualClock clock{1'000'000};
    Model model{{0x01}};
    SimLine line{clock, 9600};
    DeviceEnvironment env;
    QuietHost host;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<BaseOperations> ops;
};

template <class Model>
void runFullRange(benchmark::State &state, int kind, int products, bool write)
{
    BenchSession<Model> b(kind);
    b.session->setRange(1, products);
    for (int n = 1; n <= products; ++n) {
        ProductRow &r = b.session->table().row(n - 1);
        r.Code = QString::number(460000000000LL + n);
        r.Name = QStringLiteral("ТОВАР %1").arg(n);
        r.Price = Currency::fromRaw(int64_t(n % 5000) * 105000);
        r.Section = int16_t(n % 8 + 1);
    }
    // The fixed waits: 500 ms at the end of both cores; the firmware version
    // query of kind 9 before the transfer waits 50 ms for its reply.
    const int64_t fixedUs = 500'000 + (kind == 9 ? 50'000 : 0);
    b.measure(state, products, fixedUs, [&] { return write ? b.ops->WriteBaseProc() : b.ops->ReadBaseProc(); });
}

// A full "ДОРК - 51" tape: items in checks of three with their totals, up to
// the end mark.
void BM_Dork51_TapeRead(benchmark::State &state)
{
    BenchSession<Dork51Model> b(9);
    b.model.setVersion("0160");
    int records = 0;
    for (int check = 1; records + 4 <= Dork51Model::kTapeCapacity; ++check) {
        for (int i = 0; i < 3; ++i, ++records)
            b.model.appendTapeItem({.check = check % 4000 + 1, .barcode = "460000000001", .price = 1050, .numInBase = i});
        b.model.appendTapeTotal({.check = check % 4000 + 1, .shift = 1, .totalBefore = 3150, .total = 3150, .itemCount = 3});
        ++records;
    }
    RowVector<KLInfoRow> directory;
    RowVector<KLRow> lines;
    RowVector<FreeSumRow> sums;
    TapeOperations tape(*b.ops, directory, lines, sums);
    // The version query waits 50 ms for its reply, the core 100 ms at its end.
    b.measure(state, records, 150'000, [&] {
        lines.clear();
        return tape.ReadKlProc(0, true, 0);
    });
}

void BM_Dork50_Read(benchmark::State &s) { runFullRange<Dork50Model>(s, 3, 12288, false); }
void BM_Dork50_Write(benchmark::State &s) { runFullRange<Dork50Model>(s, 3, 12288, true); }
void BM_Dork51_Read(benchmark::State &s) { runFullRange<Dork51Model>(s, 9, 25000, false); }
void BM_Dork51_Write(benchmark::State &s) { runFullRange<Dork51Model>(s, 9, 25000, true); }

} // namespace

BENCHMARK(BM_Dork50_Read)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dork50_Write)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dork51_Read)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dork51_Write)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dork51_TapeRead)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
