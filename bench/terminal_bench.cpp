// The POS terminal's card transfers in virtual time: the base image of the
// terminal's 10000 products written to the card and read back through the
// link, against the emulator at 115200 baud. The ratio is the simulated
// time over the wire time of the file's own bytes (10 bits each); host time
// per kilobyte is reported beside it.

#include "core/basetable.h"
#include "exchange/simline.h"
#include "mirtel/minipos.h"
#include "services/terminalclient.h"
#include "sim/borrowedline.h"
#include "sim/terminal/zt01model.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>

using namespace kvelto;

namespace {

// The same rate is given to the line, the terminal model and the link, and it sets the wire-time
// floor in measure.
constexpr int kBaud = 115200;
constexpr int kProducts = 10000;

// Members are built in declaration order, which this layout relies on: the line needs the clock,
// the link's factory captures this and hands out the line, and image needs dir.
struct Rig {
    QTemporaryDir dir;
    VirtualClock clock{1'000'000};
    SimLine line{clock, kBaud};
    sim::Zt01Model term{{0x01}, {kBaud, false}};
    // The factory ignores both of its int arguments, so every line the link opens is a
    // BorrowedLine over the one SimLine.
    mirtel::TMiniPos link{[this](int, int) { return std::make_unique<BorrowedLine>(line); }, clock};
    QString image = dir.filePath(QStringLiteral("KVELTO.DBF"));

    Rig()
    {
        term.setAnswerDelayUs(500);
        line.attach(term);
        link.BaudRate = kBaud;
        BaseTable table;
        // Rows are numbered from 1 but stored from index 0. For n = 1 the code is "4600000000001",
        // the section is 2 and the raw price is 105000; for n = 5000 the raw price is 0.
        for (int n = 1; n <= kProducts; ++n) {
            ProductRow &r = table.row(n - 1);
            r.Code = QString::number(4600000000000LL + n);
            r.Name = QStringLiteral("ТОВАР %1").arg(n);
            r.Price = Currency::fromRaw(int64_t(n % 5000) * 105000);
            r.Section = int16_t(n % 8 + 1);
            r.GroupCode = n;
        }
        // The image is written once, at rig construction, and measure reads its size from disk.
        terminal::writeBaseImage(table, kProducts, image, nullptr);
        link.Connect();
    }
};

template <class Transfer>
void measure(benchmark::State &state, Rig &r, Transfer &&transfer)
{
    const double bytes = double(QFileInfo(r.image).size());
    // This floor counts 10 bits per byte. A 1,152,000-byte image gives 1,152,000 × 10 × 1e6 /
    // 115200 = 100,000,000 µs, or 100 s.
    const double floorUs = bytes * 10 * 1e6 / kBaud;
    double ratio = 0, usPerKb = 0;
    for (auto _ : state) {
        const int64_t start = r.clock.nowUs();
        const auto t0 = std::chrono::steady_clock::now();
        if (!transfer())
            state.SkipWithError("the transfer failed");
        const auto t1 = std::chrono::steady_clock::now();
        // Only the last iteration's values reach the counters; each benchmark runs one iteration.
        ratio = double(r.clock.nowUs() - start) / floorUs;
        usPerKb = std::chrono::duration<double, std::micro>(t1 - t0).count() / (bytes / 1024);
    }
    state.counters["ratio"] = ratio;
    state.counters["us_per_kb"] = usPerKb;
    state.counters["file_kb"] = bytes / 1024;
}

void BM_Terminal_WriteBaseImage(benchmark::State &state)
{
    Rig r;
    measure(state, r, [&] {
        r.link.SourceFileName = r.image;
        r.link.DestFileName = QStringLiteral("KVELTO.DBF");
        // The comma expression sets FileName before the close, and the close runs only after a
        // successful write.
        return r.link.WriteFileToSMCard() && (r.link.FileName = QStringLiteral("KVELTO.DBF"), r.link.CloseFileOnSMCard());
    });
}

void BM_Terminal_ReadBaseImage(benchmark::State &state)
{
    // The read benchmark first puts the image on the card untimed, and the results of that upload
    // are not checked.
    Rig r;
    r.link.SourceFileName = r.image;
    r.link.DestFileName = QStringLiteral("KVELTO.DBF");
    r.link.WriteFileToSMCard();
    r.link.FileName = QStringLiteral("KVELTO.DBF");
    r.link.CloseFileOnSMCard();
    measure(state, r, [&] {
        r.link.SourceFileName = QStringLiteral("KVELTO.DBF");
        r.link.DestFileName = r.dir.filePath(QStringLiteral("back.dbf"));
        return r.link.ReadFileFromSMCard();
    });
}

} // namespace

BENCHMARK(BM_Terminal_WriteBaseImage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Terminal_ReadBaseImage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
