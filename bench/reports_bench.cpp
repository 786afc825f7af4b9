// The product base report over a full base of 25000 filled rows: building
// the report table (walk, filter, sort), laying it out with the shipped
// template, and writing its PDF. Figures per run:
//   us/row   host time per report row;
//   pages    pages of the prepared report;
//   ratio    (build only) the build's time over a bare walk copying the same
//            rows, the floor of any report table: the cost of the filter
//            and the sort on top of touching every row.

#include "fullbase.h"
#include "reports/reportdata.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace kvelto;
using namespace kvelto::reports;

namespace {

QApplication &app()
{
    static int argc = 1;
    static char name[] = "reports_bench";
    static char *argv[] = {name, nullptr};
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

const BaseTable &fullTable()
{
    static BaseTable *t = [] {
        auto *table = new BaseTable;
        bench::fillFull(*table);
        return table;
    }();
    return *t;
}

// Every mask a row can meet that keeps most rows, and a sort by name.
ReportSettings busySettings()
{
    ReportSettings s;
    s.SectionMask = true;
    s.SectionMaskText = QStringLiteral("1-6;8");
    s.PriceMask = true;
    s.PriceMaskText = QStringLiteral("0-4000,99");
    s.NameMask = true;
    s.NameMask2 = true;
    s.NameMaskText = QStringLiteral("товар");
    s.SortMask = true;
    s.SortIndex = 0;
    return s;
}

double bareWalkSeconds(const BaseTable &t)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<BaseRepRow> rows;
    rows.reserve(BaseTable::RowCount);
    for (int i = 0; i < BaseTable::RowCount; ++i) {
        const ProductRow &p = t.row(i);
        rows.push_back({p.Number, p.Name.left(51), p.Price, p.Section, p.Code.left(12), p.TG, p.Vesi, p.Uchet});
    }
    benchmark::DoNotOptimize(rows.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BaseReportBuild(benchmark::State &state)
{
    const BaseTable &t = fullTable();
    const ReportSettings s = busySettings();
    size_t rows = 0;
    double built = 0, bare = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = buildBaseReport(t, 1, BaseTable::RowCount, s, QLatin1Char(','), nullptr);
        built += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rows = r->size();
        state.PauseTiming();
        bare += bareWalkSeconds(t);
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
    state.counters["us/row"] = built / double(state.iterations()) / double(rows) * 1e6;
    state.counters["ratio"] = built / bare;
}
BENCHMARK(BM_BaseReportBuild)->Unit(benchmark::kMillisecond);

void BM_BaseReportLayoutAndPdf(benchmark::State &state)
{
    app();
    QTemporaryDir dir;
    installDefaultTemplates(dir.path(), nullptr);
    const auto rows = buildBaseReport(fullTable(), 1, BaseTable::RowCount, ReportSettings{}, QLatin1Char(','), nullptr);
    const auto data = baseReportData(*rows);
    const Variables vars = reportVariables(ReportKind::Base, QStringLiteral("Склад"), {});
    const bool pdf = state.range(0) != 0;
    size_t pages = 0, bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QString message;
        const auto report = makeReport(dir.filePath(QStringLiteral("Base.frf")), data, vars, &message);
        pages = report->pages.size();
        if (pdf)
            bytes = size_t(exportPdf(*report).size());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["pages"] = double(pages);
    if (pdf)
        state.counters["MB"] = double(bytes) / 1e6;
    state.counters["us/row"] = seconds / double(state.iterations()) / double(rows->size()) * 1e6;
}
BENCHMARK(BM_BaseReportLayoutAndPdf)->Arg(0)->Arg(1)->ArgNames({"pdf"})->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
