// Export and import of a full 25000-row product range in each exchange
// format, beside the same files read by Python's csv module and dbfread in
// the same run. Each import benchmark reports "best_ms" (our best run),
// "python_ms" (the best of three Python reads) and "x_faster" (Python's best
// over ours).

#include "core/config.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "core/messages.h"
#include "services/basesession.h"
#include "services/importexport.h"
#include "services/operationhost.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>

using namespace kvelto;

namespace {

// Answers every message with Yes and keeps its text in `last`, so a failed export or import can
// pass that text to SkipWithError. Progress values are only stored, and status and tray calls do
// nothing.
class QuietHost : public OperationHost {
public:
    MessageAnswer showMessage(const Message &m) override
    {
        last = m.text;
        return MessageAnswer::Yes;
    }
    void progressBegin(int m) override { max = m; }
    void setProgressMaximum(int m) override { max = m; }
    void setProgressPosition(int p) override { pos = p; }
    int progressPosition() const override { return pos; }
    int progressMaximum() const override { return max; }
    void setStatusText(const QString &) override {}
    void hideStatusText() override {}
    void setTrayHint(const QString &) override {}
    void processEvents() override {}
    QString last;
    int max = 0, pos = 0;
};

// Shared by every benchmark: a temporary work folder with a device list, an ini naming base 1, a
// session whose range covers the whole table, a DBF mapping, one exported file per format and
// Python's reference timings.
struct Fixture {
    QTemporaryDir dir;
    QuietHost host;
    std::unique_ptr<BaseSession> session;
    std::unique_ptr<ProductExchange> exchange;
    // Only Csv and Dbf get an entry, so the Kvt import reports no Python comparison.
    std::map<int, double> pythonMs; // by format

    Fixture()
    {
        // The device list and ActiveBase are saved before BaseSession is built, so that activate()
        // finds base 1 configured.
        DeviceConfigs d{};
        d[0].Used = true;
        d[0].Kind = 9;
        d[0].DeviceNum = 1;
        d[0].ComNum = 1;
        auto secrets = makeFileSecretStore(dir.filePath(QStringLiteral(".secrets")));
        SaveDeviceList(d, dir.filePath(QStringLiteral("Device.ini")), secrets.get(), nullptr);
        IniFile ini(dir.filePath(QStringLiteral("Kvelto.ini")));
        cfg::set(ini, cfg::ActiveBase, 1);
        session = std::make_unique<BaseSession>(dir.path(), nullptr);
        session->activate();
        // The range spans every row, so export and import cover the whole table.
        session->setRange(1, BaseTable::RowCount);
        static const char *const words[] = {"Молоко", "Хлеб ржаной", "Сыр \"Российский\"", "Чай черный", "Кофе молотый"};
        for (int i = 0; i < BaseTable::RowCount; ++i) {
            ProductRow &r = session->table().row(i);
            r.Name = QString::fromUtf8(words[i % 5]) + QStringLiteral(" %1г").arg(i % 997);
            // For example, i = 3 gives 111 * 100 = 11100 raw; the modulo keeps the product below
            // 10^9.
            r.Price = Currency::fromRaw(int64_t(i) * 37 % 10000000 * 100);
            r.Section = int16_t(i % 8 + 1);
            // Gives 13 digits, for example 4600000000014 at i = 2; i * 7 is at most about 175000,
            // so int does not overflow.
            r.Code = QString::number(4600000000000LL + i * 7);
            r.TG = int16_t(i % 101);
            // For example, i = 1005 gives 5 / 8 = 0.625.
            r.Uchet = (i % 1000) / 8.0;
            r.WorkingLife = QString::number(i % 365);
            r.Name2 = QStringLiteral("Склад %1").arg(i % 40);
            // Only rows with i divisible by 3 get an extra-information text, and it holds a CRLF
            // line break.
            r.ExtInfo = i % 3 ? QString() : QStringLiteral("Состав: вода\r\nГОСТ 32263");
        }
        // "DbfImp.ini" reading the default DBF layout's main fields.
        std::vector<MappingRecord> m;
        const std::pair<const char *, const char *> fields[] = {
            {"Наименование", "NAME"}, {"Стоимость", "PRICE"}, {"Отдел", "SECTION"}, {"Штрих-код", "BARCODE"},
            {"Товарная группа", "TG"}, {"Признак весов", "VESI"}, {"Тип товара", "TOVTYPE"},
            {"Срок годности", "WORKLIFE"}, {"Наименование2", "NAME2"}, {"Доп. инф-ция стр.1", "EXTINF1"}};
        for (const auto &[caption, field] : fields) {
            MappingRecord r;
            r.DestName = QString::fromUtf8(caption);
            r.SourceName = QLatin1String(field);
            m.push_back(r);
        }
        saveMapping(dir.filePath(QStringLiteral("DbfImp.ini")), MappingKind::DbfImp, m, nullptr);
        exchange = std::make_unique<ProductExchange>(*session, host);
        // Each format is exported once here so the import benchmarks and the Python reads have
        // files; these results are not checked.
        for (ExchangeFormat f : {ExchangeFormat::Csv, ExchangeFormat::Kvt, ExchangeFormat::Dbf})
            exchange->exportFile(file(f), f);
        // Python runs in the constructor, so its timings are taken once per process, before the
        // first benchmark loop.
        pythonMs[int(ExchangeFormat::Csv)] = python(QStringLiteral(
            "import csv\nrows = list(csv.reader(open(sys.argv[1], encoding='cp1251', newline=''), delimiter=';'))\n"));
        pythonMs[int(ExchangeFormat::Dbf)] = python(QStringLiteral(
            "from dbfread import DBF\nrows = list(DBF(sys.argv[1], load=True).records)\n"),
            ExchangeFormat::Dbf);
    }
    // Export, import and the Python reads all use this one path per format: base name "bench" in
    // the work folder, with the extension withExtension chooses.
    QString file(ExchangeFormat f) const { return withExtension(dir.filePath(QStringLiteral("bench")), f); }

    // The best of three runs of `body` on the file, in milliseconds; -1 when
    // Python or its module is missing.
    double python(const QString &body, ExchangeFormat f = ExchangeFormat::Csv) const
    {
        // Each newline in `body` becomes a newline plus four spaces, which keeps the body inside
        // the loop. The body must end with a newline so that "best = min(...)" also lands in the
        // loop, while print stays outside it.
        const QString script = QStringLiteral("import sys, time\nbest = 1e9\nfor _ in range(3):\n"
                                              "    t = time.perf_counter()\n")
                               + QStringLiteral("    ") + QString(body).replace(QLatin1Char('\n'), QStringLiteral("\n    "))
                               + QStringLiteral("best = min(best, time.perf_counter() - t)\nprint(best * 1000)\n");
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, file(f)});
        // Gives -1 after a 300-second timeout or a non-zero exit; report() ignores any value that
        // is not positive.
        if (!p.waitForFinished(300000) || p.exitCode() != 0)
            return -1;
        return p.readAllStandardOutput().trimmed().toDouble();
    }
};

Fixture &fixture()
{
    // Built on the first benchmark call and then reused by all of them, so the exported files and
    // Python timings are shared.
    static Fixture f;
    return f;
}

void report(benchmark::State &state, double ourMs, ExchangeFormat f)
{
    Fixture &fx = fixture();
    state.counters["bytes"] = double(QFileInfo(fx.file(f)).size());
    const auto it = fx.pythonMs.find(int(f));
    if (it != fx.pythonMs.end() && it->second > 0) {
        state.counters["python_ms"] = it->second;
        // For example, Python 300 ms against our 60 ms gives 5.
        state.counters["x_faster"] = it->second / ourMs;
    }
}

void BM_Export(benchmark::State &state)
{
    Fixture &f = fixture();
    // The argument is cast straight to ExchangeFormat, so 0, 1 and 2 must match the order in the
    // "csv0_kvt1_dbf2" label.
    const auto format = ExchangeFormat(state.range(0));
    for (auto _ : state)
        if (!f.exchange->exportFile(f.file(format), format))
            state.SkipWithError(f.host.last.toUtf8().constData());
    // Measured after the loop from the last file written.
    state.counters["bytes"] = double(QFileInfo(f.file(format)).size());
}
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->Arg(2)->ArgName("csv0_kvt1_dbf2")->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State &state)
{
    Fixture &f = fixture();
    const auto format = ExchangeFormat(state.range(0));
    // Python's time is its best of three runs; ours is compared the same way.
    double bestMs = 1e9;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        // A run also counts as failed if the import writes a row count other than RowCount.
        if (!f.exchange->importFile(f.file(format), format) || f.exchange->lastImport().written != BaseTable::RowCount)
            state.SkipWithError(f.host.last.toUtf8().constData());
        bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    state.counters["best_ms"] = bestMs;
    // The best run is passed, so x_faster compares best with best.
    report(state, bestMs, format);
}
BENCHMARK(BM_Import)->Arg(0)->Arg(1)->Arg(2)->ArgName("csv0_kvt1_dbf2")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
