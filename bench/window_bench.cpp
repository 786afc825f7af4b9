// The main window on a full table, offscreen: each step an operator takes on
// 25000 rows, including the repaint that follows it. Figures per step:
//   ms      host time of one step;
//   ratio   that time divided by its target: one frame (16 ms), a base
//           switch (saving the edited base's mirror and loading the other's)
//           50 ms. Targets are met at a ratio under 1.

#include "app/basetablemodel.h"
#include "app/mainwindow.h"
#include "app/productgrid.h"
#include "app/searchdialog.h"
#include "app/selectionexport.h"
#include "fullbase.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <functional>

using namespace kvelto;
using namespace kvelto::bench;

namespace {

constexpr int kDorkKind = 9; // "ДОРК - 51": a base of 25000 products
const QString kLastName = QStringLiteral("Последний товар базы");

struct Window {
    Window()
        : folder({kDorkKind, kDorkKind}, 25000, kLastName),
          form(folder.dir.path(), &sink)
    {
        form.show();
        QApplication::processEvents();
    }
    FullBaseFolder folder;
    NullSink sink;
    TMainForm form;
};

Window &window()
{
    static Window *w = new Window; // lives until the process ends
    return *w;
}

// Times `step` (with the events it leaves, the repaint among them) after
// `prepare`, which is not timed. The ratio is taken on processor time: the
// machines the benchmarks run on are shared, and waiting for a processor is
// no part of the window's cost.
void measure(benchmark::State &state, double targetMs, const std::function<void()> &prepare,
             const std::function<void()> &step, const std::function<void()> &check = {})
{
    using Clock = std::chrono::steady_clock;
    double wallMs = 0, cpuMs = 0;
    for (auto _ : state) {
        prepare();
        QApplication::processEvents();
        const auto start = Clock::now();
        const std::clock_t cpuStart = std::clock();
        step();
        QApplication::processEvents();
        const double cpu = double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC;
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(wall / 1000.0);
        wallMs += wall;
        cpuMs += cpu;
        if (check)
            check();
    }
    const double n = double(state.iterations());
    state.counters["wall_ms"] = wallMs / n;
    state.counters["cpu_ms"] = cpuMs / n;
    state.counters["ratio"] = cpuMs / n / targetMs;
}

void fullRange()
{
    TMainForm &w = window().form;
    if (w.rangeBegin() != 1 || w.rangeEnd() != 25000)
        w.SetRange(1, 25000);
}

void BM_FindNextFromFirstToLastRow(benchmark::State &state)
{
    TMainForm &w = window().form;
    ProductGrid *grid = w.productGrid();
    FindParams params;
    params.text = kLastName;
    measure(state, 16, [&] {
        fullRange();
        grid->setCurrentSourceRow(0, BaseTableModel::columnOfField(BaseField::Number));
    }, [&] {
        if (!GridSearch::search(grid, params, window().sink) || grid->currentSourceRow() != 24999)
            state.SkipWithError("the last row was not found");
    });
}
BENCHMARK(BM_FindNextFromFirstToLastRow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SelectAllAndCopy(benchmark::State &state)
{
    TMainForm &w = window().form;
    ProductGrid *grid = w.productGrid();
    measure(state, 16, [&] {
        fullRange();
        grid->clearSelection();
        QGuiApplication::clipboard()->clear();
    }, [&] {
        selectAllRows(grid);
        copySelection(grid);
    }, [&] {
        // What a program pasting it receives (rendered on its request).
        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        if (!copied || copied->text().count(QLatin1Char('\n')) < 24999)
            state.SkipWithError("not every row was copied");
    });
}
BENCHMARK(BM_SelectAllAndCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ScrollToTheEnd(benchmark::State &state)
{
    TMainForm &w = window().form;
    ProductGrid *grid = w.productGrid();
    measure(state, 16, [&] {
        fullRange();
        grid->scrollToTop();
    }, [&] {
        grid->scrollToBottom();
        grid->viewport()->repaint();
    });
}
BENCHMARK(BM_ScrollToTheEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RangeChange(benchmark::State &state)
{
    TMainForm &w = window().form;
    measure(state, 16, [&] { fullRange(); }, [&] { w.SetRange(2, 24999); });
}
BENCHMARK(BM_RangeChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BaseSwitch(benchmark::State &state)
{
    TMainForm &w = window().form;
    int next = 2;
    measure(state, 50, [&] {
        w.table().row(7).Name = QStringLiteral("Правка %1").arg(next);
        w.setBaseModified(true); // the switch writes this base's mirror
    }, [&] {
        w.BasePMClick(next);
        if (w.activeBase() != next || w.table().row(24999).Name != kLastName)
            state.SkipWithError("the other base was not loaded");
        next = next == 2 ? 1 : 2;
    });
}
BENCHMARK(BM_BaseSwitch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    return kvelto::bench::runWindowBenchmarks(argc, argv);
}
