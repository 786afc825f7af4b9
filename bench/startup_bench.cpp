// Start-up of the main window, offscreen: from constructing the window to
// the idle window after its first activation and the start timer, in a work
// folder with mirror files on, all 16 mirrors present and the active base's
// mirror holding a full shop base of 25000 filled rows.

#include "app/mainwindow.h"
#include "fullbase.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace kvelto;
using namespace kvelto::bench;

namespace {

void BM_StartupToIdle(benchmark::State &state)
{
    static FullBaseFolder fixture({NewBaseKind}, 10000);
    NullSink sink;
    for (auto _ : state) {
        auto window = std::make_unique<TMainForm>(fixture.dir.path(), &sink);
        window->show();
        QApplication::processEvents(); // the start timer
        if (window->table().row(24999).Name.isEmpty()) {
            state.SkipWithError("the mirror was not loaded");
            break;
        }

        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupToIdle)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    return kvelto::bench::runWindowBenchmarks(argc, argv);
}
