// Full-range base reads and writes of the serial scanners, through the
// operation cores, the real drivers and the emulators on an emulated line in
// virtual time. Two figures per run:
//   ratio       the run's simulated duration divided by the floor that the
//               link's definition sets for the operation: every character
//               its exchanges must carry (address byte, frame, echoes,
//               reply), 11 bits each at 9600 baud, plus the fixed waits the
//               operation must keep (target at most 1.02). The floor is
//               counted from the protocol, not from the line's trace, so a
//               redundant exchange or a needless wait shows. The emulators
//               answer 100 microseconds after a request; that turnaround is
//               the device's and counts against the ratio;
//   us/item     host time per product or tape record (target under 30
//               microseconds).
// The write of changed products reports instead
//   ratio_to_full  the simulated time of a write of 1 % of a 12288-product
//               "ДОРК - 50" base divided by that of the full write (target at
//               most 0.02).

#include "core/config.h"
#include "core/devicelist.h"
#include "drivers/alldrivers.h"
#include "exchange/simline.h"
#include "services/baseoperations.h"
#include "services/basesession.h"
#include "services/tapeoperations.h"
#include "sim/borrowedline.h"
#include "sim/scanners/familybmodels.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>

using namespace kvelto;

namespace {

constexpr int64_t kAnswerDelayUs = 100;
constexpr int kBaud = 9600;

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

// Every character carries a start bit, 8 data bits, the ninth (address) bit
// and a stop bit.
constexpr int kBitsPerCharacter = 11;

double wireUs(int64_t characters) { return double(characters) * kBitsPerCharacter * 1e6 / kBaud; }

// One exchange of the parity-addressed link as its definition counts it,
// made `count` times: the address byte and its echo, the frame (N + 2 bytes:
// N, the N bytes after it, the checksum) and its echo, then the reply; or,
// with `waitUs`, a fixed wait after the echo that the reply falls into.
struct Exchange {
    int64_t count;
    int frameN;
    int replyBytes = 0;
    int64_t waitUs = 0;

    double us() const
    {
        const int request = 1 + 1 + (frameN + 2) + 1;
        return double(count) * (waitUs > 0 ? wireUs(request) + double(waitUs) : wireUs(request + replyBytes));
    }
};

double floorUs(std::initializer_list<Exchange> exchanges, int64_t fixedWaitsUs)
{
    double us = double(fixedWaitsUs);
    for (const Exchange &e : exchanges)
        us += e.us();
    return us;
}

// The waits of the operation cores: 500 ms at the end of a base read or
// write, 100 ms at the end of a tape read.
constexpr int64_t kBaseEndWaitUs = 500'000;
constexpr int64_t kTapeEndWaitUs = 100'000;

// "ДОРК - 51" asks its firmware version before a base or tape transfer:
// command 12 (N = 1), then a fixed 50 ms wait into which its reply falls.
constexpr Exchange kVersion9{1, 1, 6, 50'000};

// A session whose active base is the emulated scanner at device number 1.
template <class Model>
struct BenchSession {
    explicit BenchSession(int kind)
    {
        registerAllDrivers();
        model.setAnswerDelayUs(kAnswerDelayUs);
        line.attach(model);
        env.clock = &clock;
        env.lineFactory = [this](int, int) { return std::make_unique<BorrowedLine>(line); };
        DeviceConfigs d{};
        d[0].Used = true;
        d[0].Kind = kind;
        d[0].DeviceNum = 1;
        d[0].ComNum = 1;
        d[0].BaudRate = kBaud;
        SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), nullptr, nullptr);
        IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        cfg::set(ini, cfg::ActiveBase, 1);
        session = std::make_unique<BaseSession>(dir.path(), nullptr, env);
        session->activate();
        ops = std::make_unique<BaseOperations>(*session, host);
    }

    // Runs `operation` once per iteration: ratio of its simulated time to
    // `floor`, and host time per item.
    template <class Operation>
    void measure(benchmark::State &state, int items, double floor, Operation &&operation)
    {
        double ratio = 0, usPerItem = 0;
        for (auto _ : state) {
            line.clearTrace();
            const int64_t start = clock.nowUs();
            const auto t0 = std::chrono::steady_clock::now();
            if (operation() != 0)
                state.SkipWithError("the operation failed");
            const auto t1 = std::chrono::steady_clock::now();
            ratio = double(clock.nowUs() - start) / floor;
            usPerItem = std::chrono::duration<double, std::micro>(t1 - t0).count() / items;
        }
        state.counters["ratio"] = ratio;
        state.counters["us_per_item"] = usPerItem;
        state.counters["simulated_s"] = double(clock.nowUs() - 1'000'000) / 1e6;
    }

    QTemporaryDir dir;
    VirtualClock clock{1'000'000};
    Model model{{0x01}};
    SimLine line{clock, kBaud};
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
    // One exchange per product: read product (N = 3) with its reply of the
    // image and a checksum, or write product (N = 2 + the image) echoed only.
    const int image = kind == 9 ? 35 : 32;
    const Exchange transfer = write ? Exchange{products, 3 + image} : Exchange{products, 3, image + 1};
    const double floor = kind == 9 ? floorUs({kVersion9, transfer}, kBaseEndWaitUs) : floorUs({transfer}, kBaseEndWaitUs);
    b.measure(state, products, floor, [&] { return write ? b.ops->WriteBaseProc() : b.ops->ReadBaseProc(); });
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
    // The version query, the record count (N = 1, two bytes after the
    // echo), then one record read (N = 3, 16 data bytes and a checksum) per
    // record and one for the end mark.
    const double floor = floorUs({kVersion9, {1, 1, 2}, {records + 1, 3, 17}}, kTapeEndWaitUs);
    b.measure(state, records, floor, [&] {
        lines.clear();
        return tape.ReadKlProc(0, true, 0);
    });
}

// 1 % of the products changed after a full write, then written alone.
void BM_Dork50_WriteChanged(benchmark::State &state)
{
    constexpr int kProducts = 12288;
    BenchSession<Dork50Model> b(3);
    b.session->setRange(1, kProducts);
    auto fill = [&](int n, int round) {
        ProductRow &r = b.session->table().row(n - 1);
        r.Code = QString::number(460000000000LL + n);
        r.Name = QStringLiteral("ТОВАР %1").arg(n);
        r.Price = Currency::fromRaw(int64_t(n % 5000 + round) * 105000);
        r.Section = int16_t(n % 8 + 1);
    };
    for (int n = 1; n <= kProducts; ++n)
        fill(n, 0);
    const int64_t start = b.clock.nowUs();
    if (b.ops->WriteBaseProc() != 0)
        state.SkipWithError("the full write failed");
    const double fullUs = double(b.clock.nowUs() - start);
    const int changed = kProducts / 100;
    double ratio = 0, usPerItem = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int k = 0; k < changed; ++k)
            fill(1 + k * (kProducts / changed), round);
        const int64_t t0 = b.clock.nowUs();
        const auto h0 = std::chrono::steady_clock::now();
        if (b.ops->WriteChangedProc() != 0 || b.model.frames(4) != kProducts + round * changed)
            state.SkipWithError("the write of changed products failed or sent other products");
        const auto h1 = std::chrono::steady_clock::now();
        ratio = double(b.clock.nowUs() - t0) / fullUs;
        usPerItem = std::chrono::duration<double, std::micro>(h1 - h0).count() / kProducts;
    }
    state.counters["ratio_to_full"] = ratio;
    state.counters["us_per_item"] = usPerItem;
}

void BM_Dork50_Read(benchmark::State &s) { runFullRange<Dork50Model>(s, 3, 12288, false); }
void BM_Dork50_Write(benchmark::State &s) { runFullRange<Dork50Model>(s, 3, 12288, true); }
void BM_Dork51_Read(benchmark::State &s) { runFullRange<Dork51Model>(s, 9, 25000, false); }
void BM_Dork51_Write(benchmark::State &s) { runFullRange<Dork51Model>(s, 9, 25000, true); }

} // namespace

BENCHMARK(BM_Dork50_Read)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dork50_Write)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dork50_WriteChanged)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dork51_Read)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dork51_Write)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dork51_TapeRead)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
